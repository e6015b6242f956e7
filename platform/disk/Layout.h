#pragma once
// The model in the records of the Windows control codes (DiskIoctl.h), and back.
#include <vector>

#include "platform/disk/DiskIoctl.h"
#include "platform/disk/DiskModel.h"

namespace platform::disk {

// IOCTL_DISK_GET_DRIVE_LAYOUT_EX's answer: the header and its entries. MBR: the four slots
// (empty ones included), then four entries for every extended boot record of the chain (its
// logical partition, the link to the next record, two empty ones); a super-floppy disk has one
// entry at offset 0. GPT: the used entries of the array. RAW: no entries. Partition numbers
// count the data partitions from 1, as the volume manager (Volumes.h) numbers them.
std::vector<PARTITION_INFORMATION_EX> LayoutEntries(const PartitionTable& table, const Geometry& geometry);
void LayoutHeader(const PartitionTable& table, const Geometry& geometry, DRIVE_LAYOUT_INFORMATION_EX& header);

// One partition's record (IOCTL_DISK_GET_PARTITION_INFO_EX).
PARTITION_INFORMATION_EX PartitionRecord(const PartitionTable& table, const Partition& partition, DWORD number,
                                         const Geometry& geometry);

// The table an IOCTL_DISK_SET_DRIVE_LAYOUT_EX record asks for (`count` entries after the header).
// MBR entries beyond the first four are logical partitions or links, which the writer refuses.
PartitionTable TableFromLayout(const DRIVE_LAYOUT_INFORMATION_EX& header, const PARTITION_INFORMATION_EX* entries,
                               DWORD count);

}  // namespace platform::disk
