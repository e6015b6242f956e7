/*
 * Wraps the FAT32 boot-record variants for callers holding a handle pointer. Every public writer
 * goes through writer, which rejects null and any sector size but 512 before passing its layout
 * and the label offset 0x47 to WriteLayout. Every verifier goes through verifier, which only
 * rejects null. The two tests read fixed byte offsets, so on larger sectors they still look at the
 * same bytes.
 */
#include "bootrecord/fat32.h"

#include <initializer_list>

#include "bootrecord/pbr_blocks.h"

namespace {

constexpr std::uint64_t kLabel = 0x47;

// `name` only labels the log line, e.g. "write_fat32_pbr: FAT32 boot records need 512-byte
// sectors, the sector size is 4096".
int writer(const char* name, const BootRecordHandle* fp, const pbr_blocks::Layout& layout, int keepLabel) {
  if (fp == nullptr) return 0;
  // The FSInfo sector and the boot-code sectors sit at byte offsets of 512-byte sectors; with
  // larger sectors they would land inside sector 0.
  if (get_sector_size() != 512) {
    LogPrintf("%s: FAT32 boot records need 512-byte sectors, the sector size is %u", name, get_sector_size());
    return 0;
  }
  return pbr_blocks::WriteLayout(*fp, layout, kLabel, keepLabel);
}

// There is no sector-size check here, so on a 4096-byte-sector drive a verifier still compares the
// offsets laid out for 512-byte sectors.
int verifier(const BootRecordHandle* fp, const pbr_blocks::Layout& layout) {
  if (fp == nullptr) return 0;
  return pbr_blocks::MatchesLayout(*fp, layout);
}

}  // namespace

int write_fat32_pbr(const BootRecordHandle* fp, int keep_label) {
  return writer("write_fat32_pbr", fp, pbr_blocks::Fat32(), keep_label);
}
int write_fat32_ntldr_pbr(const BootRecordHandle* fp, int keep_label) {
  return writer("write_fat32_ntldr_pbr", fp, pbr_blocks::Fat32Ntldr(), keep_label);
}
int write_fat32_bootmgr_pbr(const BootRecordHandle* fp, int keep_label) {
  return writer("write_fat32_bootmgr_pbr", fp, pbr_blocks::Fat32Bootmgr(), keep_label);
}
int write_fat32_freedos_pbr(const BootRecordHandle* fp, int keep_label) {
  return writer("write_fat32_freedos_pbr", fp, pbr_blocks::Fat32FreeDos(), keep_label);
}
int write_fat32_freeldr_pbr(const BootRecordHandle* fp, int keep_label) {
  return writer("write_fat32_freeldr_pbr", fp, pbr_blocks::Fat32FreeLdr(), keep_label);
}
int write_fat32_kolibrios_pbr(const BootRecordHandle* fp, int keep_label) {
  return writer("write_fat32_kolibrios_pbr", fp, pbr_blocks::Fat32Kolibri(), keep_label);
}

int matches_fat32_pbr(const BootRecordHandle* fp) { return verifier(fp, pbr_blocks::Fat32()); }
int matches_fat32_ntldr_pbr(const BootRecordHandle* fp) { return verifier(fp, pbr_blocks::Fat32Ntldr()); }
int matches_fat32_bootmgr_pbr(const BootRecordHandle* fp) { return verifier(fp, pbr_blocks::Fat32Bootmgr()); }
int matches_fat32_freedos_pbr(const BootRecordHandle* fp) { return verifier(fp, pbr_blocks::Fat32FreeDos()); }
int matches_fat32_freeldr_pbr(const BootRecordHandle* fp) { return verifier(fp, pbr_blocks::Fat32FreeLdr()); }
int matches_fat32_kolibrios_pbr(const BootRecordHandle* fp) { return verifier(fp, pbr_blocks::Fat32Kolibri()); }

// The markers are tested in order, and the first missing one returns 0 without reading further.
// With 512-byte sectors, 0x1FE, 0x3FE and 0x5FE are the last two bytes of sectors 0, 1 and 2
// (0x3FE = 512 + 510).
int has_fat32_boot_record(const BootRecordHandle* fp) {
  if (fp == nullptr) return 0;
  static const std::uint8_t kMarker[2] = {0x55, 0xAA};
  for (std::uint64_t offset : {0x1FEull, 0x3FEull, 0x5FEull})
    if (!matches_data(*fp, offset, kMarker, 2)) return 0;
  // The OEM name is read only once all three markers are present.
  return matches_data(*fp, 0x003, "MSWIN4.1", 8);
}

int has_fat32_type(const BootRecordHandle* fp) {
  if (fp == nullptr) return 0;
  return matches_data(*fp, 0x052, "FAT32   ", 8);
}
