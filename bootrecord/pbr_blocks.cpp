#include "bootrecord/pbr_blocks.h"

#include <cstdlib>

#include "bootrecord/diag.h"

// Images of the boot areas, assembled from pbr/*.asm (see CMakeLists.txt).
#define BOOT_IMAGE(name)                 \
  extern const std::uint8_t name[];      \
  extern const std::size_t name##_size;
BOOT_IMAGE(kFat12Image)
BOOT_IMAGE(kFat16Image)
BOOT_IMAGE(kFat16FreeDosImage)
BOOT_IMAGE(kFat16FreeLdrImage)
BOOT_IMAGE(kFat32Image)
BOOT_IMAGE(kFat32NtldrImage)
BOOT_IMAGE(kFat32BootmgrImage)
BOOT_IMAGE(kFat32FreeDosImage)
BOOT_IMAGE(kFat32FreeLdrImage)
BOOT_IMAGE(kFat32KolibriImage)
BOOT_IMAGE(kNtfsImage)
#undef BOOT_IMAGE

namespace pbr_blocks {

namespace {

constexpr std::size_t kHeadLen = 11;

struct Image {
  const std::uint8_t* data;
  std::size_t size;
};

// The piece of `image` that lies at [offset, offset + size) in the boot area. The images are
// built with every piece inside them; a short one is a build fault, not a run-time condition.
Piece cut(Image image, std::uint64_t offset, std::size_t size) {
  if (offset + size > image.size) {
    LogPrintf("pbr_blocks: boot-code image of %zu bytes lacks 0x%llx-0x%llx", image.size,
              static_cast<unsigned long long>(offset), static_cast<unsigned long long>(offset + size - 1));
    std::abort();
  }
  return Piece{offset, image.data + offset, size};
}

Layout fat1x(Image image) { return {{cut(image, 0, kHeadLen), cut(image, 0x3E, 450)}, 2}; }

// The block at 0x3F0 of the standard variant: the end of the FSInfo sector and sector 2, shared
// by the standard, NTLDR and BOOTMGR variants.
Piece sharedSector2() { return cut({kFat32Image, kFat32Image_size}, 0x3F0, 528); }

}  // namespace

const std::uint8_t kNoNameLabel[11] = {'N', 'O', ' ', 'N', 'A', 'M', 'E', ' ', ' ', ' ', ' '};

const Layout& Fat12() {
  static const Layout l = fat1x({kFat12Image, kFat12Image_size});
  return l;
}

const Layout& Fat16() {
  static const Layout l = fat1x({kFat16Image, kFat16Image_size});
  return l;
}

const Layout& Fat16FreeDos() {
  static const Layout l = fat1x({kFat16FreeDosImage, kFat16FreeDosImage_size});
  return l;
}

const Layout& Fat16FreeLdr() {
  static const Layout l = fat1x({kFat16FreeLdrImage, kFat16FreeLdrImage_size});
  return l;
}

const Layout& Fat32() {
  static const Image i{kFat32Image, kFat32Image_size};
  static const Layout l = {{cut(i, 0, kHeadLen), cut(i, 0x52, 918), sharedSector2()}, 3};
  return l;
}

const Layout& Fat32Ntldr() {
  static const Image i{kFat32NtldrImage, kFat32NtldrImage_size};
  static const Layout l = {{cut(i, 0, kHeadLen), cut(i, 0x52, 918), sharedSector2(), cut(i, 0x1800, 512)}, 4};
  return l;
}

const Layout& Fat32Bootmgr() {
  static const Image i{kFat32BootmgrImage, kFat32BootmgrImage_size};
  static const Layout l = {{cut(i, 0, kHeadLen), cut(i, 0x52, 918), sharedSector2(), cut(i, 0x1800, 512)}, 4};
  return l;
}

const Layout& Fat32FreeDos() {
  static const Image i{kFat32FreeDosImage, kFat32FreeDosImage_size};
  static const Layout l = {{cut(i, 0, kHeadLen), cut(i, 0x52, 918), cut(i, 0x3F0, 528)}, 3};
  return l;
}

const Layout& Fat32FreeLdr() {
  static const Image i{kFat32FreeLdrImage, kFat32FreeLdrImage_size};
  static const Layout l = {{cut(i, 0, kHeadLen), cut(i, 0x52, 918), cut(i, 0x3F0, 16), cut(i, 0x1C00, 512)}, 4};
  return l;
}

const Layout& Fat32Kolibri() {
  static const Image i{kFat32KolibriImage, kFat32KolibriImage_size};
  static const Layout l = {{cut(i, 0, kHeadLen), cut(i, 0x52, 430)}, 2};
  return l;
}

int WriteLayout(const BootRecordHandle& fp, const Layout& layout, std::uint64_t labelOffset, int keepLabel) {
  for (std::size_t i = 0; i < layout.size(); ++i) {
    if (!write_data(fp, layout[i].offset, layout[i].data, layout[i].size)) return 0;
    if (i == 0 && labelOffset != 0 && keepLabel == 0 &&
        !write_data(fp, labelOffset, kNoNameLabel, sizeof kNoNameLabel))
      return 0;
  }
  return 1;
}

int MatchesLayout(const BootRecordHandle& fp, const Layout& layout) {
  for (const Piece& p : layout)
    if (!matches_data(fp, p.offset, p.data, p.size)) return 0;
  return 1;
}

const Layout& Ntfs() {
  static const Image i{kNtfsImage, kNtfsImage_size};
  static const Layout l = {{cut(i, 0, kHeadLen), cut(i, 0x54, 4052)}, 2};
  return l;
}

}  // namespace pbr_blocks
