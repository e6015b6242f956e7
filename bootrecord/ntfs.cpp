/*
 * Writes and checks the NTFS boot code as the two-block pbr_blocks layout, and patches single
 * fields of any partition boot record at fixed byte offsets through write_data and matches_data.
 */
#include "bootrecord/ntfs.h"

#include "bootrecord/pbr_blocks.h"

namespace {

constexpr std::uint8_t kFirstHardDisk = 0x80;

}  // namespace

// Label offset 0 makes WriteLayout skip the label step, so only the head block and the tail block
// are written.
int write_ntfs_pbr(const BootRecordHandle& fp) { return pbr_blocks::WriteLayout(fp, pbr_blocks::Ntfs(), 0, 1); }

int matches_ntfs_pbr(const BootRecordHandle& fp) { return pbr_blocks::MatchesLayout(fp, pbr_blocks::Ntfs()); }

int has_ntfs_boot_record(const BootRecordHandle& fp) {
  static const std::uint8_t kMarker[2] = {0x55, 0xAA};
  // Without the signature, the OEM name is not compared.
  if (!matches_data(fp, 0x1FE, kMarker, 2)) return 0;
  return has_ntfs_oem_id(fp);
}

int has_ntfs_oem_id(const BootRecordHandle& fp) { return matches_data(fp, 0x03, "NTFS    ", 8); }

int set_fat16_drive_number(const BootRecordHandle& fp) { return write_data(fp, 0x24, &kFirstHardDisk, 1); }

int set_fat32_drive_number(const BootRecordHandle& fp) { return write_data(fp, 0x40, &kFirstHardDisk, 1); }

int set_pbr_hidden_sectors(const BootRecordHandle& fp, std::uint32_t hidden_sectors) {
  if (hidden_sectors == 0) return 0;
  // Low byte first: 0x12345678 is written as 78 56 34 12.
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(hidden_sectors), static_cast<std::uint8_t>(hidden_sectors >> 8),
                             static_cast<std::uint8_t>(hidden_sectors >> 16),
                             static_cast<std::uint8_t>(hidden_sectors >> 24)};
  return write_data(fp, 0x1C, b, 4);
}

int set_pbr_heads(const BootRecordHandle& fp, std::uint16_t heads) {
  if (heads == 0) return 0;
  const std::uint8_t b[2] = {static_cast<std::uint8_t>(heads), static_cast<std::uint8_t>(heads >> 8)};
  return write_data(fp, 0x1A, b, 2);
}
