#pragma once
// The boot-code blocks of the partition boot records: our own code (assembled from pbr/*.asm at
// build time), cut into the pieces the writers put on a volume. Every piece lies outside the
// formatter's BIOS parameter block, so writing the pieces keeps that block.
#include <cstddef>
#include <cstdint>

#include "bootrecord/file.h"

namespace pbr_blocks {

// One block: its byte offset from the start of the boot area and its bytes.
struct Piece {
  std::uint64_t offset;
  const std::uint8_t* data;
  std::size_t size;
};

// The blocks of one boot-code variant in the order they are written and compared; the first is
// always the 11-byte head block (jump and OEM name). Fixed storage: no allocation.
struct Layout {
  Piece pieces[4];
  std::size_t count;

  std::size_t size() const { return count; }
  const Piece& operator[](std::size_t i) const { return pieces[i]; }
  const Piece* begin() const { return pieces; }
  const Piece* end() const { return pieces + count; }
};

// The 11 bytes written over the label when the label is not kept and the volume has none.
extern const std::uint8_t kNoNameLabel[11];

// FAT12/FAT16: head at 0x00 (11 bytes), tail at 0x3E (450 bytes, through 0x1FF).
const Layout& Fat12();
const Layout& Fat16();
const Layout& Fat16FreeDos();
const Layout& Fat16FreeLdr();
const Layout& Fat16Bootmgr();

// FAT32: head at 0x000, main block at 0x052 (918 bytes; 430 for KolibriOS), the block at 0x3F0
// (528 bytes; 16 for FreeLoader; none for KolibriOS) and the extra sector (512 bytes at 0x1800
// for NTLDR and BOOTMGR, at 0x1C00 for FreeLoader).
const Layout& Fat32();
const Layout& Fat32Ntldr();
const Layout& Fat32Bootmgr();
const Layout& Fat32FreeDos();
const Layout& Fat32FreeLdr();
const Layout& Fat32Kolibri();

// NTFS: head at 0x00 (11 bytes), tail at 0x54 (4052 bytes, through 0x1027).
const Layout& Ntfs();

// Our boot-code mark: the kinds that load BOOTMGR (FAT16 and FAT32) carry it at this offset of
// the first sector; our secondary boot record starts the first partition that has it.
constexpr std::uint64_t kOurBootMarkOffset = 0x1F4;
constexpr char kOurBootMark[] = "TIDEPBR1";
constexpr std::size_t kOurBootMarkSize = 8;
// 1 when the boot record at the area carries the mark.
int HasOurBootMark(const BootRecordHandle& fp);

// Writes the head block, then the label field at `labelOffset` unless `keepLabel` is non-zero (or
// the variant has no label: labelOffset 0): "NO NAME    ", or the root folder's label where the
// volume has one (so the two agree), then the other blocks in order, each with its own
// write_data. Stops at the first failure: 1 when every write succeeded, else 0.
int WriteLayout(const BootRecordHandle& fp, const Layout& layout, std::uint64_t labelOffset, int keepLabel);

// Compares the blocks in order and stops at the first that differs or cannot be read: 1 only
// when all of them match.
int MatchesLayout(const BootRecordHandle& fp, const Layout& layout);

}  // namespace pbr_blocks
