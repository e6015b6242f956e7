// Large-FAT32 format time: our formatter beside mkfs.fat -F 32, the same work on both sides.
//
//   bench_large_fat32 [rounds, default 5] [size in GiB ...; default 8 32]
//
// For each size both images are made once, untimed, as sparse files in a fresh machine folder
// under the temporary folder (removed afterwards): ours is disk 0 of that machine with one
// partition at 1 MiB laid out by sfdisk, the reference is a file as large as that partition.
// Each round then times one process per side, alternately (ours, mkfs.fat, ours, mkfs.fat...):
// ours is this program started again to format the partition (FormatLargeFat32Volume, label
// included), the reference is mkfs.fat -F 32 with the same label on its already-made file. The
// medians of each side and the median of the per-round ratios (ours / mkfs.fat) are printed.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchMachine.h"
#include "disk/LargeFat32Format.h"
#include "platform/process/HostCommand.h"

namespace {

constexpr const char* kFormatMode = "--format-partition";

// Runs a program to its end; the seconds it took, or a negative number when it failed.
double timed(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> environment = {}) {
  platform::process::HostCommand command;
  command.argv = std::move(argv);
  command.environment = std::move(environment);
  const auto start = std::chrono::steady_clock::now();
  const bool ok = platform::process::RunHostCommand(command).Succeeded();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return ok ? s : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::filesystem::path self() { return std::filesystem::read_symlink("/proc/self/exe"); }

// One size: false when something could not be made or a format failed.
bool benchSize(long gib, int rounds, std::vector<double>* allRatios) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "bench-fat32-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return false;
  }
  const std::filesystem::path folder = tmpl;
  std::ofstream(folder / "machine.ini") << "[disk.0]\nImage=ours.img\nRemovable=1\n";
  const std::uint64_t bytes = static_cast<std::uint64_t>(gib) << 30;
  const auto ours = folder / "ours.img", theirs = folder / "mkfs.img";
  platform::process::HostCommand layout;
  layout.argv = {"sfdisk", "-q", ours.string()};
  layout.input = "label: dos\n2048," + std::to_string(bytes / 512) + ",c\n";
  bool ok = bench::MakeSparseFile(ours, bytes + (1 << 20)) &&
            platform::process::RunHostCommand(layout).Succeeded() && bench::MakeSparseFile(theirs, bytes);
  std::vector<double> oursSeconds, theirSeconds, ratios;
  for (int i = 0; ok && i < rounds; ++i) {
    const double a = timed({self().string(), kFormatMode}, {{"SANDPIPER_MACHINE", folder.string()}});
    const double b = timed({"mkfs.fat", "-F", "32", "-n", "BENCH", theirs.string()});
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "a format failed (%s)\n", a < 0 ? "ours" : "mkfs.fat");
      ok = false;
      break;
    }
    oursSeconds.push_back(a);
    theirSeconds.push_back(b);
    ratios.push_back(a / b);
  }
  if (ok) {
    std::printf("%4ld GiB: ours %8.3f s, mkfs.fat %8.3f s (medians of %d), ratio %.2f\n", gib, median(oursSeconds),
                median(theirSeconds), rounds, median(ratios));
    allRatios->insert(allRatios->end(), ratios.begin(), ratios.end());
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // The child: formats the partition of disk 0 of the machine it was given.
  if (argc > 1 && std::strcmp(argv[1], kFormatMode) == 0)
    return FormatLargeFat32Volume(0x80, 1 << 20, 0, "FAT32", "BENCH") ? 0 : 1;

  const int rounds = argc > 1 ? static_cast<int>(std::strtol(argv[1], nullptr, 10)) : 5;
  std::vector<long> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::strtol(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {8, 32};
  if (rounds <= 0 || std::any_of(sizes.begin(), sizes.end(), [](long g) { return g <= 0 || g >= 2048; })) {
    std::fprintf(stderr, "usage: %s [rounds] [size in GiB, below 2048 ...]\n", argv[0]);
    return 2;
  }
  std::printf("FAT32 format of a partition of a sparse image, one process a format, alternated\n");
  std::vector<double> ratios;
  for (long gib : sizes)
    if (!benchSize(gib, rounds, &ratios)) return 1;
  std::printf("median ratio over all rounds (ours / mkfs.fat): %.2f\n", median(ratios));
  return 0;
}
