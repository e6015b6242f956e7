#pragma once
// Formatting the partitions of a freshly laid-out disk: the dispatcher (FAT32 to the own
// large-FAT32 formatter, everything else to the system's format engine), the format through the
// engine with its callback, the clearing of a disk's edges before a new table, and the standard
// boot code for a new volume's boot sector.
#include <cstdint>
#include <string>

#include "disk/DriveLayout.h"
#include "platform/disk/FormatEngine.h"
#include "platform/core/WinTypes.h"

// The file-system index of the dispatcher: its position in this table is what callers pass.
constexpr const char* kFormatFileSystemNames[] = {"FAT", "FAT32", "NTFS", "UDF", "exFAT", "ReFS", "ext2", "ext3",
                                                  "ext4"};
constexpr WORD kFormatFileSystemCount = 9;

constexpr DWORD kFormatQuick = 0x2;             // quick format (else full)
constexpr DWORD kFormatEnableCompression = 0x4;  // NTFS compression on the volume root afterwards
constexpr DWORD kFormatDriveIndexLast = 0x100;
constexpr int kFormatAttempts = 4;
constexpr DWORD kFormatRetryPauseMs = 5000;

// Checks the arguments (ERROR_INVALID_PARAMETER for a drive index outside 0x80..0x100, a
// file-system index of 9 or more, a cluster size that is neither 0 nor a power of two) and
// formats the partition at `partitionOffset` of the drive.
BOOL FormatDataPartition(DWORD driveIndex, const DriveLayoutInfo& layout, std::uint64_t partitionOffset,
                         DWORD clusterSize, WORD fileSystemIndex, const char* label, DWORD flags);

// The format through the system's format engine, tried up to 4 times, 5 s apart; an attempt
// that found the media gone (command 20) is not repeated: FALSE at once with
// ERROR_DEVICE_NOT_CONNECTED.
BOOL FormatVolumeIfs(DWORD driveIndex, const DriveLayoutInfo& layout, std::uint64_t partitionOffset,
                     DWORD clusterSize, const char* fileSystemName, const char* label, DWORD flags);

// The engine's callback: true lets the format go on. Every call also sets the process-wide
// last-callback-failed flag that FormatVolumeIfs reads.
BOOLEAN FormatExCallback(DWORD command, DWORD subAction, void* data);
// The flag as the latest callback left it.
bool FormatLastCallbackFailed();
// True when the latest callback said the media is gone (command 20).
bool FormatLastCallbackLostMedia();

// Zeroes the head of the disk (up to its first data sector, at most 128 sectors past the
// optional mebibyte) and its last 128 sectors. True when the head was written.
BOOL EraseDiskEdges(HANDLE disk, DWORD firstDataSector, std::uint64_t diskSize, DWORD sectorSize,
                    BOOL addOneMebibyte);

// Puts the standard boot code into the boot sector of a new FAT16 (index 0), FAT32 (1) or NTFS
// (2) volume; the ext family needs none (true); others are refused.
BOOL WritePartitionBootRecord(HANDLE volume, const DriveLayoutInfo& layout, int fileSystemIndex);
// The same with the kind that loads BOOTMGR from the root folder and carries our boot-code mark
// (FAT16 index 0, FAT32 index 1; NTFS and the rest are refused): the USB disk's PE partition,
// which our secondary boot record starts before the active partition.
BOOL WriteBootmgrPartitionBootRecord(HANDLE volume, const DriveLayoutInfo& layout, int fileSystemIndex);
