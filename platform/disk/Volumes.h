#pragma once
// The volume manager: the volumes Windows would make of the machine's disks, with their names.
//
// - Every data partition of a disk (every MBR entry but the extended container, every GPT entry
//   but the Microsoft reserved one; a super-floppy disk's whole-disk file system) is a volume.
// - Volumes are numbered over all disks in disk-number and table order: the N-th is
//   "\Device\HarddiskVolumeN". Partitions are numbered per disk from 1 in table order, as
//   "\Device\HarddiskD\PartitionP" and the DOS name "HarddiskDPartitionP" give them.
// - A volume's GUID name ("\\?\Volume{...}\") is stable: it is made from what identifies the
//   partition on its disk (the GPT partition's own GUID; the MBR disk signature and the
//   partition's offset, with the disk number when the signature is 0), so it survives restarts
//   and is the same in every process.
// - Nothing is kept: every call reads the disks' tables afresh.
#include <optional>
#include <string>
#include <vector>

#include "platform/disk/DiskModel.h"
#include "platform/disk/FileSystemProbe.h"

namespace platform::disk {

struct Volume {
  int diskNumber = 0;
  DWORD partitionNumber = 0;  // 1-based on its disk
  DWORD volumeNumber = 0;     // N of "\Device\HarddiskVolumeN"
  TableStyle style = TableStyle::Mbr;
  Partition partition;        // its table entry (start, length, type, ...)
  GUID guid{};
  std::wstring GuidName() const;    // "\\?\Volume{GUID}\" (with the trailing backslash)
  std::wstring DevicePath() const;  // "\Device\HarddiskVolumeN"
};

// The disk's table as it is now; nothing when the disk does not exist or cannot be read.
std::optional<PartitionTable> ReadTable(const Device& device);

std::vector<Volume> ListVolumes();
// By GUID text ("{...}" or without braces, any case), by device path ("\Device\HarddiskVolumeN"),
// by disk and partition number.
std::optional<Volume> FindVolumeByGuid(const std::wstring& guidText);
std::optional<Volume> FindVolumeByDevicePath(const std::wstring& devicePath);
std::optional<Volume> FindVolumeByPartition(int diskNumber, DWORD partitionNumber);
// The partition device "\Device\HarddiskD\PartitionP" that every data partition has, with or
// without a volume: a partition without one (the Microsoft reserved partition) comes back with
// volumeNumber 0 and no GUID; it opens as its partition's bytes but is no volume (no GUID name,
// no letter, no mount point).
std::optional<Volume> FindPartitionDevice(int diskNumber, DWORD partitionNumber);

// What the volume's file system says of itself (read from the disk now).
FileSystemInfo ProbeVolume(const Volume& volume);

}  // namespace platform::disk
