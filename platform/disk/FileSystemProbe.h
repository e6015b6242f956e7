#pragma once
// What file system a volume holds, read from its own structures: the name, the label, the
// serial number, the size and the free space, as Windows's file-system drivers report them in
// GetVolumeInformation and GetDiskFreeSpaceEx.
#include <cstddef>
#include <functional>
#include <string>

#include "platform/core/WinTypes.h"

namespace platform::disk {

struct FileSystemInfo {
  // "FAT12", "FAT16", "FAT32", "exFAT", "NTFS", "ext2", "ext3", "ext4", "UDF", "ISO9660"; empty
  // when nothing is recognised.
  std::string name;
  std::wstring label;
  DWORD serial = 0;
  ULONGLONG totalBytes = 0;  // what the file system can hold (its clusters)
  ULONGLONG freeBytes = 0;
  bool freeKnown = false;    // the free space was counted
  // The volume's own fields break its format's limits or claim more than its range holds
  // (sizes, shifts, records that run past their end): `problem` says what; the sizes above are
  // then only what the range can hold, and the free space is not counted.
  bool damaged = false;
  std::string problem;
};

// Probes the volume that starts at `offset` and is `length` bytes long; `read` reads the disk
// (byte offsets from its start).
FileSystemInfo ProbeFileSystem(const std::function<bool(ULONGLONG, void*, std::size_t)>& read, ULONGLONG offset,
                               ULONGLONG length);

// The name GetVolumeInformation gives for a probed file system: "FAT" for FAT12 and FAT16,
// "CDFS" for ISO9660, "RAW" for what Windows does not read (the ext family, nothing).
std::wstring WindowsFileSystemName(const std::string& name);

}  // namespace platform::disk
