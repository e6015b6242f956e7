#pragma once
// Small pieces the disk units share: how a size reads in their log lines and a seek to an
// absolute byte offset of a disk, partition or image handle.
#include <cstdint>
#include <string>

#include "platform/core/WinTypes.h"

namespace disk_io {

// "465.76 GB": the size in the largest unit that keeps it at or above one, two decimals.
std::string SizeText(std::uint64_t bytes);
// Moves the handle's file pointer to `offset` from the start; false when the handle refuses.
bool SeekTo(HANDLE h, std::uint64_t offset);

}  // namespace disk_io
