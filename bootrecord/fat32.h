#pragma once
// FAT32 partition boot records: writers that put a variant's boot code into the boot area of a
// volume a formatter has made FAT32 (keeping its BIOS parameter block, the FSInfo counters and,
// on request, its label), verifiers that tell whether an area holds exactly that code, and tests
// of the type field and of the OEM name with the three boot markers.
//
// The functions take a pointer to the caller's handle (null gives 0) and return 1 for success
// or a match, 0 otherwise. Offsets are fixed byte offsets from the start of the area: the
// volume's first byte for the primary boot record, six sectors on for the backup. They are laid
// out for 512-byte sectors, so the writers refuse (0, nothing written, a log line) when the
// library sector size is anything else; the verifiers and tests compare the same offsets
// whatever the size. Every function needs the library sector size set for the drive first.
#include "bootrecord/file.h"

// keep_label 0 writes "NO NAME    " over the label at 0x47 (the root folder's label instead
// where the volume has one, so the two agree); any other value keeps the label.
int write_fat32_pbr(const BootRecordHandle* fp, int keep_label);            // MS-DOS code, IO.SYS
int write_fat32_ntldr_pbr(const BootRecordHandle* fp, int keep_label);      // NTLDR
int write_fat32_bootmgr_pbr(const BootRecordHandle* fp, int keep_label);    // BOOTMGR
int write_fat32_freedos_pbr(const BootRecordHandle* fp, int keep_label);    // KERNEL.SYS
int write_fat32_freeldr_pbr(const BootRecordHandle* fp, int keep_label);    // FREELDR.SYS
int write_fat32_kolibrios_pbr(const BootRecordHandle* fp, int keep_label);  // MTLD_F32

// Every block of the variant; the label, the BIOS parameter block and the FSInfo counters are
// not compared.
int matches_fat32_pbr(const BootRecordHandle* fp);
int matches_fat32_ntldr_pbr(const BootRecordHandle* fp);
int matches_fat32_bootmgr_pbr(const BootRecordHandle* fp);
int matches_fat32_freedos_pbr(const BootRecordHandle* fp);
int matches_fat32_freeldr_pbr(const BootRecordHandle* fp);
int matches_fat32_kolibrios_pbr(const BootRecordHandle* fp);

// 0x55 0xAA at 0x1FE, 0x3FE and 0x5FE, then "MSWIN4.1" at 0x003.
int has_fat32_boot_record(const BootRecordHandle* fp);
// "FAT32   " at 0x052.
int has_fat32_type(const BootRecordHandle* fp);
