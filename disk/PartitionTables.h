#pragma once
// Wiping and rewriting a disk's partition table: every partition deleted through the Virtual Disk
// Service, the disk reset to RAW, and new MBR or GPT tables for the USB disk layouts (one data
// partition over the disk, or an EFI system partition of 500 MiB and a data partition behind it).
// The writers record the new partitions in the caller's DriveLayoutInfo (Name, Offset, Size of
// Partition[i]) so that the formatter and the boot-record writers find them.
//
// Plain functions: results are non-zero for success; failures are logged (LogPrintf).
#include <cstdint>

#include "disk/DriveLayout.h"
#include "platform/core/WinTypes.h"

constexpr DWORD kPartitionStyleMbr = 0;
constexpr DWORD kPartitionStyleGpt = 1;
constexpr DWORD kPartitionStyleSuperFloppy = 2;  // nothing is written

struct IVdsAdvancedDisk;

constexpr DWORD kVdsRescanRefresh = 0x1;
constexpr DWORD kVdsRescanReenumerate = 0x2;
constexpr DWORD kVdsLostDiskPauseMs = 1000;

constexpr std::uint64_t kEspSize = 0x1F400000;          // 500 MiB
constexpr std::uint64_t kFirstPartitionOffset = 0x100000;  // 1 MiB
constexpr DWORD kUefiDiskSignature = 0x49464555;        // "UEFI"

// A hidden area kept free at the end of the disk (CreatePartitionLayout only).
struct UdReserveOptions {
  std::uint64_t UdSize;  // bytes
  DWORD ReserveUd;       // non-zero asks for the area
};

// The MBR type byte of a file-system index ("FAT" 0x0E, "FAT32" 0x0C, "NTFS"/"UDF"/"exFAT"/"ReFS"
// 0x07, "ext2"/"ext3"/"ext4" 0x83); 0 (logged "Unsupported file system") above 8.
BYTE MbrTypeOfFileSystem(DWORD fileSystemIndex);

// Deletes the partitions of the disk that start at `offset` (every partition for 0); true when
// the last deletion tried succeeded (or none was tried).
BOOL DeletePartitionsVds(DWORD driveIndex, std::uint64_t offset);
// The VDS advanced-disk interface of "\\?\PhysicalDriveN" (the caller releases it). True without
// an interface when VDS does not list the disk; false when VDS could not be reached.
BOOL GetVdsAdvancedDisk(DWORD driveIndex, IVdsAdvancedDisk** disk);
// Bit 0: refresh, bit 1: re-enumerate; then a pause of `pauseMs`. True unless a step failed.
BOOL RescanVds(DWORD flags, DWORD pauseMs);

// IOCTL_DISK_CREATE_DISK with style RAW, then the properties update.
BOOL ResetDriveLayout(HANDLE disk);
BOOL UpdateDiskProperties(HANDLE disk);
// Writes `count` zero bytes at `offset` (4 attempts).
BOOL ZeroDiskRange(HANDLE disk, std::uint64_t offset, std::uint64_t count);

// "Main Data Partition" from 1 MiB to the end of the disk (whole tracks, then whole alignment
// units); MBR: not active, typed by the file-system index. `alignment` 0 means 512.
BOOL CreateSingleDataPartition(HANDLE disk, DriveLayoutInfo* layout, std::int64_t alignment, DWORD style,
                               DWORD fileSystemIndex, DWORD uefiMarker);
// "EFI System Partition" (500 MiB in whole tracks; at 1 MiB on GPT, at two tracks raised to the
// alignment on MBR) and "Main Data Partition" behind it (MBR: active, typed by the index).
BOOL CreateEspAndDataPartitions(HANDLE disk, DriveLayoutInfo* layout, std::int64_t alignment, DWORD style,
                                DWORD fileSystemIndex, DWORD uefiMarker);
// What the USB format step is about to make of a disk, for the checks made before it writes
// anything.
struct UsbFormatPlan {
  bool espAndData = false;       // CreateEspAndDataPartitions, else CreateSingleDataPartition
  std::int64_t alignment = 0;    // as the writers take it
  DWORD style = kPartitionStyleMbr;
  DWORD dataFileSystemIndex = 1;  // the data partition's (the ESP is always "FAT")
  DWORD clusterSize = 0;         // of the data partition, 0 for the default
  bool bootCode = true;          // boot code follows (it needs 512-byte sectors)
};
constexpr DWORD kFat32FileSystemIndex = 1;

// Everything about the disk `driveIndex` that can be known before its first byte is written (the
// step deletes the old partitions, erases the disk's edges and resets the table before it
// creates the new ones, so a refusal found only then leaves the disk wiped): 512-byte sectors
// when the plan writes boot code (the boot records), a size that is a whole number of sectors,
// partitions that fit the table (an MBR's 32-bit sector fields end at 2 TiB) and a size the
// writers accept, and a data partition that can hold FAT32 with the cluster size.
// False, logged, with ERROR_NOT_SUPPORTED (sector size) or ERROR_INVALID_PARAMETER (the rest) as
// the thread's last error. Reads only.
BOOL CheckUsbFormatPlan(DWORD driveIndex, const UsbFormatPlan& plan);

// One data partition that leaves the hidden area of `options` free at the end of the disk.
BOOL CreatePartitionLayout(HANDLE disk, DriveLayoutInfo* layout, std::int64_t alignment, DWORD style,
                           DWORD fileSystemIndex, const UdReserveOptions* options);
