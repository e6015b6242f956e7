// The USB disk's two-partition layout made by the disk layer as the format dialog's worker makes
// it (table reset, "EFI System Partition" and "Main Data Partition" created, the ESP formatted FAT,
// the data partition FAT32 or NTFS, 32 KiB clusters), beside Debian's tools on the same ranges
// (mkfs.fat on the ESP's range, then mkfs.fat -F 32 or mkntfs -Q on the data partition's range,
// each on a sparse file of that range's size).
//
//   bench_usb_format [rounds, default 3] [sizes in GiB, default 8,16]
//
// Ours and theirs alternate (A B A B); the medians and the median ratio (ours / tools) are
// printed for each size and file system.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/Alternate.h"
#include "bench/BenchMachine.h"
#include "disk/DeviceHandles.h"
#include "disk/DiskOperationLock.h"
#include "disk/DriveLayout.h"
#include "disk/PartitionTables.h"
#include "disk/VolumeFormat.h"
#include "platform/core/Handles.h"
#include "platform/process/HostCommand.h"

namespace {

constexpr DWORD kDrive = 0x80;
constexpr DWORD kCluster = 32768;

bool run(std::vector<std::string> argv) {
  platform::process::HostCommand c;
  c.argv = std::move(argv);
  const auto r = platform::process::RunHostCommand(c);
  if (!r.Succeeded()) std::fprintf(stderr, "%s failed: %s%s\n", c.argv[0].c_str(), r.out.c_str(), r.err.c_str());
  return r.Succeeded();
}

// The worker's partition and format steps; the layout made goes to `layout`.
bool makeOurs(WORD dataFileSystem, DriveLayoutInfo* layout) {
  const auto lock = LockDiskOperations();
  DeletePartitionsVds(kDrive, 0);
  *layout = DriveLayoutInfo{};
  ReadDriveLayoutInfo(kDrive, layout);
  HANDLE disk = OpenPhysicalDrive(kDrive, FALSE, TRUE, TRUE);
  if (disk == INVALID_HANDLE_VALUE) return false;
  const bool made = EraseDiskEdges(disk, layout->FirstDataSector, static_cast<std::uint64_t>(layout->DiskSize),
                                   layout->SectorSize, TRUE) &&
                    ResetDriveLayout(disk) &&
                    CreateEspAndDataPartitions(disk, layout, kCluster, kPartitionStyleMbr, dataFileSystem, 0);
  platform::CloseHandle(disk);
  return made &&
         FormatDataPartition(kDrive, *layout, layout->Partition[0].Offset, kCluster, 0, "VeltrimPE", 0x10002) &&
         FormatDataPartition(kDrive, *layout, layout->Partition[1].Offset, kCluster, dataFileSystem, "VeltrimData",
                             0x30003);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const std::vector<long> sizes = argc > 2 ? bench::Numbers(argv[2]) : std::vector<long>{8, 16};
  const auto folder = bench::MakeMachine("bench-usb-format", "[disk.0]\nImage=usb.img\nBus=usb\nRemovable=1\n");
  if (!folder || rounds <= 0) return 2;
  std::printf("two-partition USB layout (ESP FAT + data), ours vs mkfs.fat/mkntfs -Q on the same ranges\n");
  std::vector<double> ratios;
  bool ok = true;
  for (long gib : sizes) {
    for (WORD fs : {WORD{1}, WORD{2}}) {
      const auto image = *folder / "usb.img";
      if (!bench::MakeSparseFile(image, static_cast<std::uint64_t>(gib) << 30)) return 1;
      DriveLayoutInfo layout{};
      if (!makeOurs(fs, &layout)) return 1;  // once untimed: the ranges the tools get
      const std::uint64_t espBytes = layout.Partition[0].Size, dataBytes = layout.Partition[1].Size;
      const auto esp = *folder / "esp.img", data = *folder / "data.img";
      const bench::Alternated a = bench::Alternate(
          rounds,
          [&] {
            DriveLayoutInfo l{};
            return bench::Seconds([&] { return makeOurs(fs, &l); });
          },
          [&] {
            if (!bench::MakeSparseFile(esp, espBytes) || !bench::MakeSparseFile(data, dataBytes)) return -1.0;
            return bench::Seconds([&] {
              return run({"mkfs.fat", "-s", "64", "-n", "VELTRIMPE", esp.string()}) &&
                     (fs == 1 ? run({"mkfs.fat", "-F", "32", "-s", "64", "-n", "VELTRIMDATA", data.string()})
                              : run({"mkntfs", "-Q", "-F", "-q", "-c", "32768", "-L", "VeltrimData", data.string()}));
            });
          });
      if (!a.ok) {
        ok = false;
        break;
      }
      std::printf("%3ld GiB %-5s: ours %7.3f s, tools %7.3f s (medians of %d), ratio %.2f\n", gib,
                  fs == 1 ? "FAT32" : "NTFS", a.oursMedian, a.theirsMedian, rounds, a.ratio);
      for (std::size_t i = 0; i < a.ours.size(); ++i) ratios.push_back(a.ours[i] / a.theirs[i]);
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(*folder, ec);
  if (!ok) return 1;
  std::printf("median ratio over all rounds (ours / tools): %.2f\n", bench::Median(ratios));
  return 0;
}
