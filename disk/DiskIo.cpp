/*
 * Formats sizes for log lines and seeks a disk, partition or image handle to an absolute offset.
 */
#include "disk/DiskIo.h"

#include "Utility/DataSize.h"
#include "platform/fs/FileApi.h"

namespace disk_io {

std::string SizeText(std::uint64_t bytes) { return Utility::SizeInUnits(bytes).ToAutoDataSize().ToString(2); }

bool SeekTo(HANDLE h, std::uint64_t offset) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  return platform::SetFilePointerEx(h, at, nullptr, FILE_BEGIN) != 0;
}

}  // namespace disk_io
