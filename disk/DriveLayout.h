#pragma once
// What a disk is: geometry and sector size, partition style and partitions, which partitions
// count as data, the master-boot-record kind and the file system at an offset; and the machine's
// fixed drive letters with their file system and space.
//
// Every disk is opened with OpenPhysicalDrive (no lock, no write, shared write) and closed before
// the call returns. Results are non-zero for success; failures are logged (LogPrintf).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/WinTypes.h"

constexpr int kMaxLayoutPartitions = 16;

struct DriveLayoutPartition {
  WCHAR16 Name[36];             // GPT name; empty for MBR
  std::uint64_t Offset;         // start in bytes (0 for an empty MBR slot)
  std::uint64_t Size;           // length in bytes
  std::uint64_t LayoutOffset;   // start of layout entry i, empty MBR slots included
};

// One disk. Callers zero the whole record before use.
struct DriveLayoutInfo {
  std::int64_t DiskSize;
  DWORD DriveIndex;        // 0x80 + disk number, set once the disk was opened
  DWORD SectorsPerTrack;
  DWORD SectorSize;        // below 512 stored as 512
  DWORD FirstDataSector;   // smallest partition start in sectors; 0xFFFFFFFF until one is seen
  DWORD MediaType;         // 12 fixed, 11 removable
  DWORD PartitionStyle;    // 0 MBR (also super-floppy and RAW), 1 GPT
  DWORD PartitionCount;    // user partitions
  DriveLayoutPartition Partition[kMaxLayoutPartitions];
  DWORD HasProtectiveMbr;  // an 0xEE entry was seen
  DWORD HasUefiMarker;     // MBR disk signature 0x49464555 ("UEFI")
};

// One drive letter.
struct FixedDriveInfo {
  char Letter = 0;
  std::string RootPath;     // "X:\"
  std::string FileSystem;   // empty when it cannot be read
  std::uint64_t TotalBytes = 0;
  std::uint64_t FreeBytes = 0;
  DWORD DriveType = 0;
};

// Fills the layout and logs it; true when the disk holds a data partition (MBR FAT/NTFS/exFAT/EFI
// types, GPT basic data), false when it holds none or cannot be read.
BOOL ReadDriveLayoutInfo(DWORD driveIndex, DriveLayoutInfo* layout);
// Geometry only (FirstDataSector 2048, no partitions); nothing is logged.
BOOL ReadDriveGeometryInfo(DWORD driveIndex, DriveLayoutInfo* layout);
// Logs the kind of boot code in sector 0; false when it has no boot marker.
BOOL ReportMbrKind(HANDLE disk, const DriveLayoutInfo* layout, const char* name);
// The file system that starts at `offset` ("NTFS", "FAT32", "ext4", ...), "(Unrecognized)" when
// none is recognised or the disk cannot be read.
const char* DetectFileSystemName(HANDLE disk, std::uint64_t offset);
// The name of a GPT partition type, else its GUID text with braces (GuidToText's buffer).
const char* GptTypeName(const GUID* type);

struct GptTypeNameEntry {
  GUID type;
  const char* name;
};
constexpr int kGptTypeNameCount = 104;
extern const GptTypeNameEntry GptTypeNameTable[kGptTypeNameCount];

std::uint64_t GetPhysicalDriveSize(DWORD driveIndex);
BOOL HasMediaInDrive(DWORD driveIndex);
// FALSE only when the disk answers that it is write-protected (IOCTL_DISK_IS_WRITABLE).
BOOL IsDriveWritable(DWORD driveIndex);
BOOL HasEspPartition(DWORD driveIndex);
// A Windows Dev Drive: GPT with exactly an MSR and a basic-data partition of 20 GiB or more
// holding ReFS.
BOOL IsDevDriveDisk(DWORD driveIndex);

// Appends the fixed drives (letter, root, file system, total and free bytes); always true.
BOOL ListFixedDrives(std::vector<FixedDriveInfo>& drives);
// Appends the fixed and removable drives, without the file-system name; always true.
BOOL ListFixedAndRemovableDrives(std::vector<FixedDriveInfo>& drives);
// The root path of every drive whose type is known, in letter order.
std::vector<std::string> ListDriveRootPaths();
