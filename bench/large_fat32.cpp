// Large-FAT32 format time: our formatter beside mkfs.fat -F 32 on sparse images of the same
// size, in one run.
//
//   bench_large_fat32 [size in GiB, default 32] [rounds, default 3]
//
// Both images live in a fresh machine folder under the temporary folder, removed afterwards.
// Ours formats the one partition (at 1 MiB) of disk 0 of that machine, laid out once untimed by
// sfdisk; the reference runs mkfs.fat on a second image as large as that partition. The best
// round of each counts.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "disk/LargeFat32Format.h"
#include "platform/process/HostCommand.h"

namespace {

bool makeSparse(const std::filesystem::path& file, std::uint64_t bytes) {
  std::filesystem::remove(file);
  std::ofstream(file).close();
  std::error_code ec;
  std::filesystem::resize_file(file, bytes, ec);
  return !ec;
}

bool run(std::vector<std::string> argv) {
  platform::process::HostCommand command;
  command.argv = std::move(argv);
  return platform::process::RunHostCommand(command).Succeeded();
}

template <typename F>
double bestSeconds(int rounds, F&& once) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!once()) return -1;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (s < best) best = s;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const long gib = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 32;
  const int rounds = argc > 2 ? static_cast<int>(std::strtol(argv[2], nullptr, 10)) : 3;
  if (gib <= 0 || gib >= 2048 || rounds <= 0) {
    std::fprintf(stderr, "usage: %s [size in GiB, below 2048] [rounds]\n", argv[0]);
    return 2;
  }
  std::string tmpl = (std::filesystem::temp_directory_path() / "bench-fat32-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path folder = tmpl;
  std::ofstream(folder / "machine.ini") << "[disk.0]\nImage=ours.img\nRemovable=1\n";
  ::setenv("SANDPIPER_MACHINE", folder.c_str(), 1);
  const std::uint64_t bytes = static_cast<std::uint64_t>(gib) << 30;
  const auto ours = folder / "ours.img", theirs = folder / "mkfs.img";

  int status = 0;
  platform::process::HostCommand layout;
  layout.argv = {"sfdisk", "-q", ours.string()};
  layout.input = "label: dos\n2048," + std::to_string(bytes / 512) + ",c\n";
  if (!makeSparse(ours, bytes + (1 << 20)) || !platform::process::RunHostCommand(layout).Succeeded()) {
    std::fprintf(stderr, "could not prepare %s\n", ours.c_str());
    status = 1;
  } else {
    const double oursSeconds =
        bestSeconds(rounds, [] { return FormatLargeFat32Volume(0x80, 1 << 20, 0, "FAT32", "BENCH") != 0; });
    const double theirSeconds = bestSeconds(rounds, [&] {
      return makeSparse(theirs, bytes) && run({"mkfs.fat", "-F", "32", "-n", "BENCH", theirs.string()});
    });
    if (oursSeconds < 0 || theirSeconds < 0) {
      std::fprintf(stderr, "a format failed\n");
      status = 1;
    } else {
      std::printf("FAT32 format of a %ld GiB partition of a sparse image, best of %d\n", gib, rounds);
      std::printf("  ours (FormatLargeFat32Volume): %8.3f s\n", oursSeconds);
      std::printf("  mkfs.fat -F 32:                %8.3f s\n", theirSeconds);
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return status;
}
