#pragma once
// Our own partition-table reader: MBR (with the extended-partition chain), GPT (headers and entry
// arrays checked against their CRC-32, the backup copy read when the primary is damaged), a
// whole-disk file system without a table ("super-floppy"), or nothing (RAW).
#include <cstddef>
#include <functional>

#include "platform/disk/DiskModel.h"

namespace platform::disk {

// Reads `size` bytes at a byte offset of the disk; false when they cannot be read.
using ReadBytes = std::function<bool(ULONGLONG offset, void* buffer, std::size_t size)>;

// The table of a disk of the given geometry. A sector that cannot be read counts as one that
// holds nothing (a disk whose sector 0 cannot be read is RAW); what was passed over is noted in
// `problems`.
PartitionTable ReadPartitionTable(const ReadBytes& read, const Geometry& geometry);

// The MBR type Windows gives a whole-disk file system ("FAT12" 0x01, "FAT16" 0x06 (0x04 below
// 32 MiB), "FAT32" 0x0C, "NTFS" and "exFAT" 0x07); 0 for anything else.
BYTE SuperFloppyType(const std::string& fileSystem, ULONGLONG sizeBytes);

}  // namespace platform::disk
