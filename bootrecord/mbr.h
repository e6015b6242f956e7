#pragma once
// Master boot records: writers and identifiers of the boot-code kinds the library knows, the
// kind table, the boot marker, the LILO signature, the disk signature and the copy-protect word.
// Offsets are from the start of the area (the whole disk, area_offset 0). Every function needs
// the library sector size set for the drive first (set_sector_size).
#include <cstdint>

#include "bootrecord/file.h"

int write_boot_marker(const BootRecordHandle& fp);
int has_boot_marker(const BootRecordHandle& fp);
int has_lilo_signature(const BootRecordHandle& fp);

std::uint32_t read_disk_signature(const BootRecordHandle& fp);
int write_disk_signature(const BootRecordHandle& fp, std::uint32_t signature);
std::uint16_t read_copy_protect_word(const BootRecordHandle& fp);
const char* copy_protect_text(const BootRecordHandle& fp);

int write_mbr_dos(const BootRecordHandle& fp);
int write_mbr_win95b(const BootRecordHandle& fp);
int write_mbr_win2000(const BootRecordHandle& fp);
int write_mbr_vista(const BootRecordHandle& fp);
int write_mbr_win7(const BootRecordHandle& fp);
int write_mbr_rufus(const BootRecordHandle& fp);
int write_mbr_syslinux(const BootRecordHandle& fp);
int write_mbr_syslinux_gpt(const BootRecordHandle& fp);
int write_mbr_reactos(const BootRecordHandle& fp);
int write_mbr_kolibrios(const BootRecordHandle& fp);
int write_mbr_grub4dos(const BootRecordHandle& fp);
int write_mbr_grub2(const BootRecordHandle& fp);
int write_mbr_zero(const BootRecordHandle& fp);
int write_mbr_protective_msg(const BootRecordHandle& fp);

int matches_mbr_dos(const BootRecordHandle& fp);
int matches_mbr_dos_f2(const BootRecordHandle& fp);
int matches_mbr_win95b(const BootRecordHandle& fp);
int matches_mbr_win2000(const BootRecordHandle& fp);
int matches_mbr_vista(const BootRecordHandle& fp);
int matches_mbr_win7(const BootRecordHandle& fp);
int matches_mbr_rufus(const BootRecordHandle& fp);
int matches_mbr_syslinux(const BootRecordHandle& fp);
int matches_mbr_reactos(const BootRecordHandle& fp);
int matches_mbr_kolibrios(const BootRecordHandle& fp);
int matches_mbr_grub4dos(const BootRecordHandle& fp);
int matches_mbr_grub2(const BootRecordHandle& fp);
int matches_mbr_zero(const BootRecordHandle& fp);
int matches_mbr_protective_msg(const BootRecordHandle& fp);
int matches_mbr_syslinux_gpt(const BootRecordHandle& fp);
int matches_mbr_zero_with_signature(const BootRecordHandle& fp);

struct MbrKind {
  int (*matches)(const BootRecordHandle& fp);
  const char* name;
};
constexpr int kMbrKindCount = 13;
extern const MbrKind mbr_kind_table[kMbrKindCount];
