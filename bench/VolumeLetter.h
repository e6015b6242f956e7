// A drive letter for a partition of an image disk of the bench machine (the volume found by disk
// and partition number), as the USB benchmarks give the USB disk's data partition one.
#pragma once

#include "platform/disk/VolumeApi.h"
#include "platform/disk/Volumes.h"

namespace bench {

inline bool GiveLetter(const wchar_t* mountPoint, int disk = 0, DWORD partition = 1) {
  const auto v = platform::disk::FindVolumeByPartition(disk, partition);
  return v && platform::SetVolumeMountPointW(mountPoint, v->GuidName().c_str());
}

}  // namespace bench
