#pragma once
// FAT12 and FAT16 partition boot records: writers that put a variant's boot code on a volume a
// formatter has made (keeping its BIOS parameter block and, on request, its label), verifiers
// that tell whether an area holds exactly that code, and tests of the type field and OEM name.
// Offsets are from the start of the area (the volume's first byte, area_offset). Every function
// needs the library sector size set for the drive first (set_sector_size) and returns 1 for
// success or a match, 0 otherwise.
#include "bootrecord/file.h"

// keep_label 0 writes "NO NAME    " over the label at 0x2B (the root folder's label instead
// where the volume has one, so the two agree); any other value keeps the label.
int write_fat12_pbr(const BootRecordHandle& fp, int keep_label);         // MS-DOS code, IO.SYS
int write_fat16_pbr(const BootRecordHandle& fp, int keep_label);         // MS-DOS code, IO.SYS
int write_fat16_freedos_pbr(const BootRecordHandle& fp, int keep_label); // KERNEL.SYS
int write_fat16_freeldr_pbr(const BootRecordHandle& fp, int keep_label); // FREELDR.SYS
int write_fat16_bootmgr_pbr(const BootRecordHandle& fp, int keep_label); // BOOTMGR, with our mark

// The head block (0x00-0x0A) and the tail block (0x3E-0x1FF); the label, the BIOS parameter
// block and the type field are not compared.
int matches_fat12_pbr(const BootRecordHandle& fp);
int matches_fat16_pbr(const BootRecordHandle& fp);
int matches_fat16_freedos_pbr(const BootRecordHandle& fp);
int matches_fat16_freeldr_pbr(const BootRecordHandle& fp);
int matches_fat16_bootmgr_pbr(const BootRecordHandle& fp);

int has_fat12_type(const BootRecordHandle& fp);         // "FAT12   " at 0x36
int has_fat16_type(const BootRecordHandle& fp);         // "FAT16   " at 0x36
int has_fat16_boot_record(const BootRecordHandle& fp);  // 0x55 0xAA at 0x1FE, then "MSWIN4.1" at 0x03
