#pragma once
// The removable disk the volume tests format and give letters to: a 320 MiB image with a
// partition of 200 MiB at 1 MiB and one of 100 MiB at 201 MiB.
#include <cstring>
#include <filesystem>
#include <string>

#include "disk/DriveLayout.h"
#include "platform/core/DebugOutput.h"
#include "platform/disk/VolumeFiles.h"
#include "tests/fixtures/DebugLog.h"
#include "tests/platform/disk/DiskTestSupport.h"

namespace sandpiper::test {

inline constexpr std::uint64_t kFirst = kMiB, kFirstBytes = 200 * kMiB, kSecond = 201 * kMiB,
                               kSecondBytes = 100 * kMiB;

// The layout facts the formatter is handed for that disk.
inline DriveLayoutInfo TwoPartitionLayout() {
  DriveLayoutInfo layout;
  std::memset(&layout, 0, sizeof(layout));
  layout.SectorSize = 512;
  layout.MediaType = 11;
  return layout;
}

// The disk in a machine of its own, with an empty debug log; letters given to its volumes are
// taken back when it goes.
struct TwoPartitions {
  TempMachine m{"[disk.0]\nImage=disks/u.img\nRemovable=1\n"};
  std::filesystem::path image = MakeImage(m, "u.img", 320 * kMiB);
  TwoPartitions() {
    MustRun({"sfdisk", "-q", image.string()}, "label: dos\n2048,409600,c\n,204800,7\n");
    platform::debug_output::Clear();
  }
  ~TwoPartitions() { platform::disk::DetachAllVolumeFiles(); }
};

// The partition at `offset` copied into a file of its own below the machine root, for the tools
// that take no offset.
inline std::filesystem::path ExtractPartition(TempMachine& m, const std::filesystem::path& image,
                                              std::uint64_t offset, std::uint64_t bytes,
                                              const std::string& name) {
  const auto out = m.Root() / name;
  MustRun({"dd", "if=" + image.string(), "of=" + out.string(), "bs=1M", "skip=" + std::to_string(offset / kMiB),
           "count=" + std::to_string(bytes / kMiB), "conv=sparse", "status=none"});
  return out;
}

}  // namespace sandpiper::test
