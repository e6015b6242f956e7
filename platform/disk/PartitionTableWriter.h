#pragma once
// Our own partition-table writer: the sectors that hold a table (PartitionTable of
// DiskModel.h) on a disk of a given geometry. What IOCTL_DISK_CREATE_DISK,
// IOCTL_DISK_SET_DRIVE_LAYOUT_EX and IOCTL_DISK_DELETE_DRIVE_LAYOUT write.
//
// - MBR: sector 0's boot code (bytes 0-439) is kept; the disk signature, the four slots (CHS
//   fields from the 255-head, 63-sector translation, 0xFE 0xFF 0xFF past cylinder 1023) and the
//   0x55 0xAA marker are written. Logical partitions are not written (ERROR_NOT_SUPPORTED).
// - GPT: a protective MBR (the boot code kept), the primary header and a 128-entry array after
//   it, the backup array and header at the end of the disk, CRCs filled in. Partitions must
//   lie in the usable area and not overlap.
// - RAW: the disk signature, the slots and the marker of sector 0 are cleared, and both GPT
//   headers, so the disk reads as RAW.
#include <vector>

#include "platform/disk/DiskModel.h"
#include "platform/disk/PartitionTableReader.h"

namespace platform::disk {

struct SectorWrite {
  ULONGLONG offset = 0;
  std::vector<unsigned char> bytes;
};

// The writes that put `table` on the disk, or a Windows error code (ERROR_INVALID_PARAMETER
// for partitions outside the disk or overlapping, ERROR_NOT_SUPPORTED for logical partitions).
// `read` gives sector 0's current boot code. For GPT, the table's usable area and entry count
// are filled in.
DWORD PlanTableWrites(PartitionTable& table, const Geometry& geometry, const ReadBytes& read,
                      std::vector<SectorWrite>& writes);

}  // namespace platform::disk
