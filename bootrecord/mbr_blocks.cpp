/*
 * Cuts each boot-code block once from an image linked into the program, and hands out a reference
 * to that same vector on every later call. Function-local statics build each block on its first
 * call, and C++ makes that initialisation thread-safe; the references stay valid for the rest of
 * the program. DosF2 is derived from Dos, and both Win95b blocks come from one shared image.
 */
#include "bootrecord/mbr_blocks.h"

#include <cstddef>

// Images of the blocks, assembled from mbr/*.asm (see CMakeLists.txt).
#define MBR_IMAGE(name)                    \
  extern const std::uint8_t name[];        \
  extern const std::size_t name##_size;
MBR_IMAGE(kDosBlock)
MBR_IMAGE(kWin95bBlocks)
MBR_IMAGE(kWin2000Block)
MBR_IMAGE(kKolibriOSBlock)
MBR_IMAGE(kVistaBlock)
MBR_IMAGE(kWin7Block)
MBR_IMAGE(kRufusBlock)
MBR_IMAGE(kSyslinuxBlock)
MBR_IMAGE(kSyslinuxGptBlock)
MBR_IMAGE(kReactOSBlock)
MBR_IMAGE(kGrub4DosBlock)
MBR_IMAGE(kGrub2Block)
MBR_IMAGE(kProtectiveMsgBlock)
#undef MBR_IMAGE

namespace mbr_blocks {

namespace {

// Copies image[from, to) into a new vector, with `to` clamped to the image size; a 400-byte image
// cut to 440 gives a 400-byte block.
Block cut(const std::uint8_t* image, std::size_t imageSize, std::size_t from, std::size_t to) {
  if (to > imageSize) to = imageSize;
  return Block(image + from, image + to);
}

}  // namespace

const Block& Dos() {
  static const Block b = cut(kDosBlock, kDosBlock_size, 0, 440);
  return b;
}

const Block& DosF2() {
  static const Block b = [] {
    // Copies Dos(), building it first if needed, so the two blocks differ only at byte 22.
    Block d = Dos();
    d[22] = 0xF2;  // repne for rep: the same copy
    return d;
  }();
  return b;
}

// One image of the whole boot-code area; the six bytes between the blocks are not written.
const Block& Win95bFirst() {
  static const Block b = cut(kWin95bBlocks, kWin95bBlocks_size, 0, 218);
  return b;
}

const Block& Win95bSecond() {
  static const Block b = cut(kWin95bBlocks, kWin95bBlocks_size, 224, 440);
  return b;
}

const Block& Win2000() {
  static const Block b = cut(kWin2000Block, kWin2000Block_size, 0, 440);
  return b;
}

const Block& KolibriOS() {
  static const Block b = cut(kKolibriOSBlock, kKolibriOSBlock_size, 0, 440);
  return b;
}

const Block& Vista() {
  static const Block b = cut(kVistaBlock, kVistaBlock_size, 0, 440);
  return b;
}

const Block& Win7() {
  static const Block b = cut(kWin7Block, kWin7Block_size, 0, 440);
  return b;
}

const Block& Rufus() {
  static const Block b = cut(kRufusBlock, kRufusBlock_size, 0, 440);
  return b;
}

const Block& Syslinux() {
  static const Block b = cut(kSyslinuxBlock, kSyslinuxBlock_size, 0, 440);
  return b;
}

const Block& SyslinuxGpt() {
  static const Block b = cut(kSyslinuxGptBlock, kSyslinuxGptBlock_size, 0, 440);
  return b;
}

const Block& ReactOS() {
  static const Block b = cut(kReactOSBlock, kReactOSBlock_size, 0, 267);
  return b;
}

const Block& Grub4Dos() {
  static const Block b = cut(kGrub4DosBlock, kGrub4DosBlock_size, 0, 423);
  return b;
}

const Block& Grub2() {
  static const Block b = cut(kGrub2Block, kGrub2Block_size, 0, 432);
  return b;
}

const Block& Zero() {
  // Built from a count rather than an image: 446 zero bytes, six more than the 440-byte blocks, so
  // writing it also zeroes the fields at 440 and 444.
  static const Block b(446, 0);
  return b;
}

const Block& ProtectiveMsg() {
  static const Block b = cut(kProtectiveMsgBlock, kProtectiveMsgBlock_size, 0, 432);
  return b;
}

}  // namespace mbr_blocks
