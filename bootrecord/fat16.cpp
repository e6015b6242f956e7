/*
 * Writes and verifies the FAT12 and FAT16 boot-record variants. Each function hands one pbr_blocks
 * layout to WriteLayout or MatchesLayout, and the field tests use matches_data. Unlike the FAT32
 * functions, these take a reference and make no sector-size check.
 */
#include "bootrecord/fat16.h"

#include "bootrecord/pbr_blocks.h"

namespace {

// The label offset passed to every writer here; the FAT32 writers pass 0x47 instead.
constexpr std::uint64_t kLabel = 0x2B;
// Eight bytes are compared, so the padding spaces count and the literal's terminator does not.
constexpr std::uint64_t kType = 0x36;

}  // namespace

int write_fat12_pbr(const BootRecordHandle& fp, int keep_label) {
  return pbr_blocks::WriteLayout(fp, pbr_blocks::Fat12(), kLabel, keep_label);
}
int write_fat16_pbr(const BootRecordHandle& fp, int keep_label) {
  return pbr_blocks::WriteLayout(fp, pbr_blocks::Fat16(), kLabel, keep_label);
}
int write_fat16_freedos_pbr(const BootRecordHandle& fp, int keep_label) {
  return pbr_blocks::WriteLayout(fp, pbr_blocks::Fat16FreeDos(), kLabel, keep_label);
}
int write_fat16_freeldr_pbr(const BootRecordHandle& fp, int keep_label) {
  return pbr_blocks::WriteLayout(fp, pbr_blocks::Fat16FreeLdr(), kLabel, keep_label);
}
int write_fat16_bootmgr_pbr(const BootRecordHandle& fp, int keep_label) {
  return pbr_blocks::WriteLayout(fp, pbr_blocks::Fat16Bootmgr(), kLabel, keep_label);
}

int matches_fat12_pbr(const BootRecordHandle& fp) { return pbr_blocks::MatchesLayout(fp, pbr_blocks::Fat12()); }
int matches_fat16_pbr(const BootRecordHandle& fp) { return pbr_blocks::MatchesLayout(fp, pbr_blocks::Fat16()); }
int matches_fat16_freedos_pbr(const BootRecordHandle& fp) {
  return pbr_blocks::MatchesLayout(fp, pbr_blocks::Fat16FreeDos());
}
int matches_fat16_freeldr_pbr(const BootRecordHandle& fp) {
  return pbr_blocks::MatchesLayout(fp, pbr_blocks::Fat16FreeLdr());
}
int matches_fat16_bootmgr_pbr(const BootRecordHandle& fp) {
  return pbr_blocks::MatchesLayout(fp, pbr_blocks::Fat16Bootmgr());
}

int has_fat12_type(const BootRecordHandle& fp) { return matches_data(fp, kType, "FAT12   ", 8); }
int has_fat16_type(const BootRecordHandle& fp) { return matches_data(fp, kType, "FAT16   ", 8); }

int has_fat16_boot_record(const BootRecordHandle& fp) {
  static const std::uint8_t kMarker[2] = {0x55, 0xAA};
  // The marker at 0x1FE (byte 510) is tested first; without it the OEM name is never read and the
  // result is 0.
  if (!matches_data(fp, 0x1FE, kMarker, 2)) return 0;
  return matches_data(fp, 0x03, "MSWIN4.1", 8);
}
