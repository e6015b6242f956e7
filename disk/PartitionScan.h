#pragma once
// Questions about the disk behind a drive letter and about every partition of the machine:
// vendor recovery or boot partitions, BitLocker, the partition style of a volume's disk, and a
// scan of every partition of every physical drive (letter, size, file system, bus kind,
// primary or logical, BitLocker state).
//
// Probes report only through their results (a Win32 code, 0, an empty value); nothing is shown.
// Every handle opened is closed before the call returns.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/core/WinTypes.h"
#include "platform/disk/DiskIoctl.h"

constexpr DWORD kBitLockerUnknown = 0;
constexpr DWORD kBitLockerOn = 1;
constexpr DWORD kBitLockerOff = 2;
constexpr std::uint64_t kBitLockerProbeMinimum = 0x1000000;  // 16 MiB and less: never probed
constexpr int kMaxScannedDrives = 128;

// One partition found by ScanPhysicalDrives.
struct PartitionEntryInfo {
  char Letter = 0;              // 0 when the volume has no letter
  std::string RootPath;         // "X:\", empty without a letter
  std::uint64_t Size = 0;       // bytes
  DWORD DriveKind = 0;          // 2 removable or hot-plug, 3 fixed, 0 without a storage descriptor
  DWORD PartitionStyle = 0;     // 0 MBR, 1 GPT, 2 RAW
  DWORD DriveNumber = 0;        // no 0x80 offset
  DWORD PartitionNumber = 0;    // never 0
  std::string FileSystem;       // empty when not recognised
  DWORD BitLockerState = 0;     // kBitLocker*
  bool IsPrimary = true;        // false inside the extended container and for a RAW entry
};

// Whether the disk of the volume ("\\?\C:") has a vendor partition (MBR 0x12, 0x84, 0xDE, 0xFE,
// 0xA0; the Lenovo or Sony GPT boot partition). 0 once the layout was read, else the Win32 error;
// the flag is cleared first.
DWORD HasOemPartition(const wchar_t* volumePath, DWORD* hasOem);
// "-FVE-FS-" in the first sector of the volume's partition: 1; another first sector: 2; 0 when it
// cannot be told (also for a volume over several disks).
DWORD GetVolumeBitLockerState(const wchar_t* volumePath);
// The system's BitLocker status of a volume ("\\?\Volume{...}"): 1 protected, 2 not, 0 unknown
// (the status library is missing or does not answer).
DWORD QueryFveStatus(const wchar_t* volumePath);
DWORD GetDiskNumberOfVolumePath(const wchar_t* volumePath, DWORD* deviceNumber);
// "X:" to its device and partition numbers; ERROR_INVALID_DATA when the text is not two
// characters long.
DWORD GetDeviceAndPartitionNumber(const char* drive, DWORD* deviceNumber, DWORD* partitionNumber);
DWORD GetDeviceAndPartitionNumber(const wchar_t* drive, DWORD* deviceNumber, DWORD* partitionNumber);
// The first letter A-Z whose volume is that partition, as "X:" (3 characters with the NUL).
BOOL FindLetterOfPartition(DWORD deviceNumber, DWORD partitionNumber, char* drive);
// 0 MBR, 1 GPT, 2 RAW or not readable.
DWORD GetPartitionStyleOfVolume(const wchar_t* volumePath);
// The file system of the partition's volume; empty (logged) when none is known.
std::string GetPartitionFileSystem(DWORD driveIndex, std::uint64_t offset);
// Every partition of drives 0.. up to the first missing one; the unallocated bytes of drives
// whose partitions are all fixed. Always 0.
DWORD ScanPhysicalDrives(std::vector<PartitionEntryInfo>& partitions, std::map<DWORD, std::uint64_t>& unallocated);
// True unless the entry lies inside the extended container (a container entry itself is primary).
bool IsPrimaryPartitionEntry(const PARTITION_INFORMATION_EX& entry, const PARTITION_INFORMATION_EX* container);
