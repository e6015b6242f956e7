#pragma once
// The NTFS partition boot record and the patches of single fields of a partition boot record.
// Offsets are fixed byte offsets from the start of the area (the volume's first byte,
// area_offset) whatever the sector size. Every function needs the library sector size set for
// the drive first (set_sector_size) and returns 1 for success or a match, 0 otherwise.
#include <cstdint>

#include "bootrecord/file.h"

// Writes the head block at 0x00 (jump and "NTFS    ") and the boot code at 0x54-0x1027 in one
// write; keeps the BIOS parameter block at 0x0B-0x53.
int write_ntfs_pbr(const BootRecordHandle& fp);
// Both blocks; 0x0B-0x53 are not compared.
int matches_ntfs_pbr(const BootRecordHandle& fp);
int has_ntfs_boot_record(const BootRecordHandle& fp);  // 0x55 0xAA at 0x1FE, then "NTFS    " at 0x03
int has_ntfs_oem_id(const BootRecordHandle& fp);       // "NTFS    " at 0x03

// The drive number the boot code hands to the BIOS: 0x80 (the first hard disk) at 0x24 of a
// FAT12/FAT16 boot record, at 0x40 of a FAT32 one.
int set_fat16_drive_number(const BootRecordHandle& fp);
int set_fat32_drive_number(const BootRecordHandle& fp);
// Hidden sectors (32 bits at 0x1C) and heads (16 bits at 0x1A), little-endian, at the same
// places in FAT12/FAT16, FAT32 and NTFS boot records. A count of 0 is refused (0, nothing
// written).
int set_pbr_hidden_sectors(const BootRecordHandle& fp, std::uint32_t hidden_sectors);
int set_pbr_heads(const BootRecordHandle& fp, std::uint16_t heads);
