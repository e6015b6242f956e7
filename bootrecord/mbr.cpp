/*
 * Writes and identifies master-boot-record kinds by putting mbr_blocks blocks at fixed offsets and
 * stamping or checking the boot marker. It also reads and writes the disk signature at 440 and the
 * word at 444. Every access goes through read_data, matches_data or write_data, so each field
 * costs its own read of the covering sectors, and each write its own read-modify-write.
 * mbr_kind_table pairs thirteen identifiers with display names.
 */
#include "bootrecord/mbr.h"

#include <cstring>

#include "bootrecord/mbr_blocks.h"

namespace {

using mbr_blocks::Block;

int writeBlock(const BootRecordHandle& fp, std::uint64_t offset, const Block& b) {
  return write_data(fp, offset, b.data(), b.size());
}

// Compares the first `len` bytes of the block at `offset`.
int matchesBlock(const BootRecordHandle& fp, std::uint64_t offset, const Block& b, std::size_t len) {
  return matches_data(fp, offset, b.data(), len);
}

// The block goes down before the marker; if the block write fails, the marker is left as the disk
// held it.
int writer(const BootRecordHandle& fp, const Block& b) {
  if (!writeBlock(fp, 0, b)) return 0;
  return write_boot_marker(fp);
}

// Compares only the first `len` bytes of the block, then the marker at 510. The prefix lengths
// passed by the matches_mbr_* functions, e.g. 300 for Win2000, can be shorter than the block.
int identifier(const BootRecordHandle& fp, const Block& b, std::size_t len) {
  if (!matchesBlock(fp, 0, b, len)) return 0;
  return has_boot_marker(fp);
}

}  // namespace

int write_boot_marker(const BootRecordHandle& fp) {
  static const std::uint8_t kMarker[2] = {0x55, 0xAA};
  // Writes one marker at the end of every 512-byte slice of the first sector. With 512-byte
  // sectors that is only 510; with 4096-byte sectors it is eight writes, at 510, 1022, ... 4094.
  for (std::uint64_t offset = 510; offset < get_sector_size(); offset += 512)
    if (!write_data(fp, offset, kMarker, 2)) return 0;
  return 1;
}

int has_boot_marker(const BootRecordHandle& fp) {
  static const std::uint8_t kMarker[2] = {0x55, 0xAA};
  // Only the first 512-byte slice is checked, whatever the sector size.
  return matches_data(fp, 510, kMarker, 2);
}

int has_lilo_signature(const BootRecordHandle& fp) {
  // Offset 6 is tried first, then offset 2; a match at either gives 1.
  if (matches_data(fp, 6, "LILO", 4)) return 1;
  return matches_data(fp, 2, "LILO", 4);
}

std::uint32_t read_disk_signature(const BootRecordHandle& fp) {
  std::uint8_t b[4];
  // Little-endian: bytes 78 56 34 12 give 0x12345678. A failed read returns 0, the same as a zero
  // signature.
  if (!read_data(fp, 440, b, 4)) return 0;
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

int write_disk_signature(const BootRecordHandle& fp, std::uint32_t signature) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(signature), static_cast<std::uint8_t>(signature >> 8),
                             static_cast<std::uint8_t>(signature >> 16), static_cast<std::uint8_t>(signature >> 24)};
  return write_data(fp, 440, b, 4);
}

std::uint16_t read_copy_protect_word(const BootRecordHandle& fp) {
  std::uint8_t b[2];
  // A failed read gives 0xFFFF, which copy_protect_text reports as "unknown value".
  if (!read_data(fp, 444, b, 2)) return 0xFFFF;
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

const char* copy_protect_text(const BootRecordHandle& fp) {
  switch (read_copy_protect_word(fp)) {
    case 0: return "not copy protected";
    case 0x5A5A: return "copy protected";
    default: return "unknown value";
  }
}

int write_mbr_dos(const BootRecordHandle& fp) { return writer(fp, mbr_blocks::Dos()); }
int write_mbr_win2000(const BootRecordHandle& fp) { return writer(fp, mbr_blocks::Win2000()); }
int write_mbr_vista(const BootRecordHandle& fp) { return writer(fp, mbr_blocks::Vista()); }
int write_mbr_win7(const BootRecordHandle& fp) { return writer(fp, mbr_blocks::Win7()); }
int write_mbr_rufus(const BootRecordHandle& fp) { return writer(fp, mbr_blocks::Rufus()); }
int write_mbr_syslinux(const BootRecordHandle& fp) { return writer(fp, mbr_blocks::Syslinux()); }
int write_mbr_syslinux_gpt(const BootRecordHandle& fp) { return writer(fp, mbr_blocks::SyslinuxGpt()); }
int write_mbr_reactos(const BootRecordHandle& fp) { return writer(fp, mbr_blocks::ReactOS()); }
int write_mbr_kolibrios(const BootRecordHandle& fp) { return writer(fp, mbr_blocks::KolibriOS()); }
int write_mbr_grub4dos(const BootRecordHandle& fp) { return writer(fp, mbr_blocks::Grub4Dos()); }
int write_mbr_grub2(const BootRecordHandle& fp) { return writer(fp, mbr_blocks::Grub2()); }
// Zero() is 446 bytes, so this also clears the disk signature at 440 and the word at 444 before
// the marker is written.
int write_mbr_zero(const BootRecordHandle& fp) { return writer(fp, mbr_blocks::Zero()); }
int write_mbr_protective_msg(const BootRecordHandle& fp) { return writer(fp, mbr_blocks::ProtectiveMsg()); }

int write_mbr_win95b(const BootRecordHandle& fp) {
  // Each block is its own read-modify-write, and a failure stops before the second block and the
  // marker.
  if (!writeBlock(fp, 0, mbr_blocks::Win95bFirst())) return 0;
  if (!writeBlock(fp, 224, mbr_blocks::Win95bSecond())) return 0;
  return write_boot_marker(fp);
}

int matches_mbr_dos(const BootRecordHandle& fp) { return identifier(fp, mbr_blocks::Dos(), 440); }
int matches_mbr_dos_f2(const BootRecordHandle& fp) { return identifier(fp, mbr_blocks::DosF2(), 440); }
int matches_mbr_win2000(const BootRecordHandle& fp) { return identifier(fp, mbr_blocks::Win2000(), 300); }
int matches_mbr_vista(const BootRecordHandle& fp) { return identifier(fp, mbr_blocks::Vista(), 354); }
int matches_mbr_win7(const BootRecordHandle& fp) { return identifier(fp, mbr_blocks::Win7(), 355); }
int matches_mbr_rufus(const BootRecordHandle& fp) { return identifier(fp, mbr_blocks::Rufus(), 440); }
int matches_mbr_syslinux(const BootRecordHandle& fp) { return identifier(fp, mbr_blocks::Syslinux(), 440); }
int matches_mbr_syslinux_gpt(const BootRecordHandle& fp) { return identifier(fp, mbr_blocks::SyslinuxGpt(), 440); }
int matches_mbr_reactos(const BootRecordHandle& fp) { return identifier(fp, mbr_blocks::ReactOS(), 267); }
int matches_mbr_kolibrios(const BootRecordHandle& fp) { return identifier(fp, mbr_blocks::KolibriOS(), 440); }
int matches_mbr_grub4dos(const BootRecordHandle& fp) { return identifier(fp, mbr_blocks::Grub4Dos(), 423); }
int matches_mbr_grub2(const BootRecordHandle& fp) { return identifier(fp, mbr_blocks::Grub2(), 432); }
int matches_mbr_protective_msg(const BootRecordHandle& fp) {
  return identifier(fp, mbr_blocks::ProtectiveMsg(), 432);
}

int matches_mbr_win95b(const BootRecordHandle& fp) {
  // The two prefixes cover bytes 0-217 and 224-439, so bytes 218-223 take no part in the
  // comparison.
  if (!matchesBlock(fp, 0, mbr_blocks::Win95bFirst(), 218)) return 0;
  if (!matchesBlock(fp, 224, mbr_blocks::Win95bSecond(), 216)) return 0;
  return has_boot_marker(fp);
}

// No marker check: a boot-code area of 440 zero bytes matches whether or not 0x55 0xAA is present,
// and the disk signature is not compared.
int matches_mbr_zero(const BootRecordHandle& fp) { return matchesBlock(fp, 0, mbr_blocks::Zero(), 440); }
// At 446 bytes, the disk signature and the word at 444 must be zero as well.
int matches_mbr_zero_with_signature(const BootRecordHandle& fp) {
  return matchesBlock(fp, 0, mbr_blocks::Zero(), 446);
}

// Thirteen entries, matching kMbrKindCount; the Syslinux GPT, protective-message and
// zero-with-signature identifiers are not listed.
const MbrKind mbr_kind_table[kMbrKindCount] = {
    {matches_mbr_dos, "DOS/NT/95A"},
    {matches_mbr_dos_f2, "DOS/NT/95A (F2)"},
    {matches_mbr_win95b, "Windows 95B/98/98SE/ME"},
    {matches_mbr_win2000, "Windows 2000/XP/2003"},
    {matches_mbr_vista, "Windows Vista"},
    {matches_mbr_win7, "Windows 7"},
    {matches_mbr_rufus, "Rufus"},
    {matches_mbr_syslinux, "Syslinux"},
    {matches_mbr_reactos, "ReactOS"},
    {matches_mbr_kolibrios, "KolibriOS"},
    {matches_mbr_grub4dos, "Grub4DOS"},
    {matches_mbr_grub2, "Grub 2.0"},
    {matches_mbr_zero, "Zeroed"},
};
