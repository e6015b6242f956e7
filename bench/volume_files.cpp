// Writing a large file under a drive letter of a disk volume, beside the volume's own tool
// doing the same work on the same image, in one run:
//
//   FAT32: ours = give the letter, write the file through the file calls, remove the letter
//          (the file is inside the file system then), the way the machine chooses (our FAT
//          driver where FUSE works); anchor = `mcopy` of the same bytes from a host file into
//          the same partition, then `fdatasync` of the image (the letter's removal leaves the
//          bytes written, so the anchor's do not stay in the page cache alone).
//   NTFS:  ours = the same through a letter; anchor = loop device, ntfs-3g mount, the same
//          writes with write(2), unmount, loop device freed, `fdatasync` of the image.
//
//   bench_volume_files [sizes in MiB, comma-separated, default 256,1024] [rounds, default 2]
//
// Needs root (loop devices, FUSE) for NTFS; FAT32 runs anywhere mtools does. Everything lives
// in a fresh machine folder under the temporary folder, removed afterwards. Ours and the anchor
// run in turn (A B A B ...); the medians and the median of the per-round ratios are printed.
// The file is deleted (untimed) after each run.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/Alternate.h"
#include "bench/BenchMachine.h"
#include "bench/HostTools.h"
#include "platform/core/Handles.h"
#include "platform/disk/VolumeApi.h"
#include "platform/disk/VolumeFiles.h"
#include "platform/disk/Volumes.h"
#include "platform/fs/FileApi.h"
#include "platform/process/HostCommand.h"

namespace {

constexpr std::uint64_t MiB = 1ull << 20;

platform::process::HostCommandResult run(std::vector<std::string> argv, const std::string& input = {}) {
  return bench::RunHost(std::move(argv), input);
}

bool ok(std::vector<std::string> argv, const std::string& input = {}) { return bench::RunHostOk(std::move(argv), input); }

// One block of pseudo-random bytes, written over and over.
std::vector<char> block() {
  std::vector<char> b(4 * MiB);
  std::uint32_t x = 0x9E3779B9u;
  for (std::size_t i = 0; i < b.size(); i += 4) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    std::memcpy(&b[i], &x, 4);
  }
  return b;
}

// The parts of the last run through a letter: giving it, writing, removing it (the flush).
double lastPhases[3];

// Gives the letter to the partition, writes the file under it, removes the letter.
bool throughLetter(int partition, std::uint64_t mib, const std::vector<char>& data) {
  auto t0 = std::chrono::steady_clock::now();
  int phase = 0;
  auto lap = [&](const char*) {
    const auto t = std::chrono::steady_clock::now();
    lastPhases[phase++] = std::chrono::duration<double>(t - t0).count();
    t0 = t;
  };
  const auto v = platform::disk::FindVolumeByPartition(0, static_cast<DWORD>(partition));
  if (!v || !platform::SetVolumeMountPointW(L"V:\\", v->GuidName().c_str())) return false;
  lap("letter");
  HANDLE h = platform::CreateFileW(L"V:\\big.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                   nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool good = true;
  for (std::uint64_t done = 0; good && done < mib * MiB; done += data.size()) {
    DWORD n = 0;
    good = platform::WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &n, nullptr) && n == data.size();
  }
  platform::CloseHandle(h);
  lap("write");
  const bool removed = platform::DeleteVolumeMountPointW(L"V:\\");
  lap("remove");
  return removed && good;
}

bool writeHost(const std::filesystem::path& file, std::uint64_t mib, const std::vector<char>& data) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool good = true;
  for (std::uint64_t done = 0; good && done < mib * MiB; done += data.size())
    good = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  return ::close(fd) == 0 && good;
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

bool syncImage(const std::filesystem::path& image) {
  const int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fdatasync(fd) == 0;
  return ::close(fd) == 0 && synced;
}

void report(const char* what, const bench::Alternated& a, const char* theirName, std::uint64_t mib,
            const double* phases) {
  if (!a.ok) {
    std::printf("%s: a run failed\n", what);
    return;
  }
  const double size = static_cast<double>(mib);
  std::printf("%s, %llu MiB file, %zu rounds alternated, medians\n", what, static_cast<unsigned long long>(mib),
              a.ours.size());
  std::printf("  ours (through a drive letter): %8.3f s  %8.1f MiB/s\n", a.oursMedian, size / a.oursMedian);
  std::printf("    of which (last round): letter given %.3f s, file written %.3f s, letter removed %.3f s\n", phases[0],
              phases[1], phases[2]);
  std::printf("  %-29s %8.3f s  %8.1f MiB/s\n", (std::string(theirName) + ":").c_str(), a.theirsMedian,
              size / a.theirsMedian);
  std::printf("  time ratio (ours / anchor), median of the rounds: %.3f\n", a.ratio);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<long> sizes = bench::Numbers(argc > 1 ? argv[1] : "256,1024");
  const int rounds = argc > 2 ? static_cast<int>(std::strtol(argv[2], nullptr, 10)) : 2;
  if (sizes.empty() || rounds <= 0 || std::any_of(sizes.begin(), sizes.end(), [](long m) { return m <= 0 || m > 3000; })) {
    std::fprintf(stderr, "usage: %s [sizes in MiB up to 3000, comma-separated] [rounds]\n", argv[0]);
    return 2;
  }
  const auto machine = bench::MakeMachine("bench-volumes", "[disk.0]\nImage=disk.img\nRemovable=1\n");
  if (!machine) return 1;
  const std::filesystem::path folder = *machine;
  const auto image = folder / "disk.img";
  const std::vector<char> data = block();
  int status = 0;
  for (const long mib : sizes) {
    const std::uint64_t partBytes = (static_cast<std::uint64_t>(mib) + 512) * MiB;
    const std::uint64_t first = MiB, second = first + partBytes;
    platform::disk::DetachAllVolumeFiles();
    {
      std::filesystem::remove(image);
      std::ofstream(image).close();
      std::filesystem::resize_file(image, second + partBytes + MiB);
    }
    const std::string table = "label: dos\n2048," + std::to_string(partBytes / 512) + ",c\n," +
                              std::to_string(partBytes / 512) + ",7\n";
    if (!ok({"sfdisk", "-q", image.string()}, table) ||
        !ok({"mkfs.fat", "-F", "32", "--offset", "2048", image.string(), std::to_string(partBytes / 1024)})) {
      std::fprintf(stderr, "could not prepare the FAT32 partition\n");
      status = 1;
    } else {
      const std::string spec = image.string() + "@@" + std::to_string(first);
      const auto source = folder / "source.bin";
      writeHost(source, static_cast<std::uint64_t>(mib), data);
      auto drop = [&] { return ok({"mdel", "-i", spec, "::/big.bin"}); };
      double phases[3] = {};
      const bench::Alternated a = bench::Alternate(
          rounds,
          [&] {
            const double t =
                bench::Seconds([&] { return throughLetter(1, static_cast<std::uint64_t>(mib), data); });
            std::copy(lastPhases, lastPhases + 3, phases);
            return t;
          },
          [&] {
            return bench::Seconds(
                [&] { return ok({"mcopy", "-i", spec, source.string(), "::/big.bin"}) && syncImage(image); });
          },
          drop);
      const auto* way = platform::disk::ChooseVolumeFileWay("FAT32");
      report((std::string("FAT32 (way: ") + (way ? way->name : "none") + ")").c_str(), a, "mcopy + fdatasync",
             static_cast<std::uint64_t>(mib), phases);
      if (!a.ok) status = 1;
      std::filesystem::remove(source);
    }

    if (!platform::disk::ChooseVolumeFileWay("NTFS")) {
      std::printf("NTFS: skipped (needs root, loop devices and /dev/fuse)\n");
      continue;
    }
    const auto loop = run({"losetup", "--find", "--show", "--offset", std::to_string(second), "--sizelimit",
                           std::to_string(partBytes), image.string()});
    const std::string device = trim(loop.out);
    const bool made = loop.Succeeded() && ok({"mkntfs", "-Q", "-F", "-q", device});
    if (loop.Succeeded()) run({"losetup", "--detach", device});
    if (!made) {
      std::fprintf(stderr, "could not prepare the NTFS partition\n");
      status = 1;
      continue;
    }
    const auto mountPoint = folder / "ntfs";
    std::filesystem::create_directories(mountPoint);
    // The tool's own run: the same steps a letter takes, with plain writes.
    auto viaNtfs3g = [&](const std::function<bool(const std::string&)>& body) {
      const auto l = run({"losetup", "--find", "--show", "--offset", std::to_string(second), "--sizelimit",
                          std::to_string(partBytes), image.string()});
      const std::string dev = trim(l.out);
      if (!l.Succeeded()) return false;
      // With the option our letter gives it: the comparison is of our layer, not of the option.
      bool good = ok({"setsid", "--wait", "ntfs-3g", dev, mountPoint.string(), "-o", "big_writes"}) && body(dev);
      good = ok({"fusermount", "-u", mountPoint.string()}) && good;
      // ntfs-3g lets go of the device a moment after the unmount (60 s at most).
      for (int i = 0; i < 60000; ++i) {
        const int fd = ::open(dev.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
        if (fd >= 0) {
          ::close(fd);
          break;
        }
        ::usleep(1000);
      }
      return ok({"losetup", "--detach", dev}) && good;
    };
    auto drop = [&] {
      return viaNtfs3g([&](const std::string&) { return std::filesystem::remove(mountPoint / "big.bin"); });
    };
    double phases[3] = {};
    const bench::Alternated a = bench::Alternate(
        rounds,
        [&] {
          const double t = bench::Seconds([&] { return throughLetter(2, static_cast<std::uint64_t>(mib), data); });
          std::copy(lastPhases, lastPhases + 3, phases);
          return t;
        },
        [&] {
          return bench::Seconds([&] {
            return viaNtfs3g([&](const std::string&) {
                     return writeHost(mountPoint / "big.bin", static_cast<std::uint64_t>(mib), data);
                   }) &&
                   syncImage(image);
          });
        },
        drop);
    report("NTFS", a, "ntfs-3g + fdatasync", static_cast<std::uint64_t>(mib), phases);
    if (!a.ok) status = 1;
  }
  platform::disk::DetachAllVolumeFiles();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return status;
}
