// One folder of many small files under a FAT32 drive letter, beside mtools doing the same work on
// the same image, in one run:
//
//   ours:   a folder made under the letter, N files of 1 KiB created (CreateFileW, WriteFile),
//           listed (FindFirstFileW/FindNextFileW), each one's attributes read
//           (GetFileAttributesW), all deleted (DeleteFileW) and the folder removed; then the
//           letter removed (the volume holds everything then). The letter goes the way the
//           machine chooses (our FAT driver where FUSE works).
//   mtools: `mcopy -s` of a host folder of the same N files, `mdir -b` of it, `mdir` of it
//           (every entry's size and time), `mdel` of its files and `mrd` of it.
//
//   bench_fat_folder [file counts, default 100,1000,10000,20000] [volume sizes in GiB, default
//                    4,256] [rounds, default 2]
//
// The volumes are sparse images (a 256 GiB one costs little disk). Ours and mtools run in turn
// (A B A B ...); the medians of each and the median of the per-round ratios are printed, with
// ours per file for each step and how the per-file cost grows from the smallest count.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/Alternate.h"
#include "bench/BenchMachine.h"
#include "platform/disk/VolumeApi.h"
#include "platform/disk/VolumeFiles.h"
#include "platform/disk/Volumes.h"
#include "platform/fs/FileApi.h"
#include "platform/process/HostCommand.h"

namespace {

constexpr std::uint64_t MiB = 1ull << 20;
constexpr std::uint64_t GiB = 1ull << 30;

bool ok(std::vector<std::string> argv, const std::string& input = {}) {
  platform::process::HostCommand command;
  command.argv = std::move(argv);
  command.input = input;
  command.timeoutMs = 3'600'000;
  command.environment = {{"MTOOLS_SKIP_CHECK", "1"}, {"MTOOLSRC", "/dev/null"}, {"LC_ALL", "C.UTF-8"}};
  const auto r = platform::process::RunHostCommand(command);
  if (!r.Succeeded()) std::fprintf(stderr, "failed: %s %s", command.argv[0].c_str(), r.err.c_str());
  return r.Succeeded();
}

// Plain 8.3 names: mcopy gives long names numbered short names ("FILE00~1234") one by one,
// which makes it quadratic in the folder's size, while FAT itself does not need them.
std::wstring fileName(long i) {
  wchar_t name[32];
  std::swprintf(name, 32, L"F%07ld.DLL", i);
  return name;
}

// The steps of the last run through the letter, in seconds.
double phases[5];

bool throughLetter(long count, const std::string& bytes) {
  const auto v = platform::disk::FindVolumeByPartition(0, 1);
  if (!v || !platform::SetVolumeMountPointW(L"V:\\", v->GuidName().c_str())) return false;
  bench::Laps lap(phases);
  bool good = platform::CreateDirectoryW(L"V:\\System32", nullptr);
  for (long i = 0; good && i < count; ++i) {
    HANDLE h = platform::CreateFileW((L"V:\\System32\\" + fileName(i)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    good = platform::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) && n == bytes.size();
    good = platform::CloseHandle(h) && good;
  }
  lap();
  WIN32_FIND_DATAW data{};
  long seen = 0;
  HANDLE find = platform::FindFirstFileW(L"V:\\System32\\*", &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  do {
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++seen;
  } while (platform::FindNextFileW(find, &data));
  platform::FindClose(find);
  good = good && seen == count;
  lap();
  for (long i = 0; good && i < count; ++i) {
    const DWORD attributes = platform::GetFileAttributesW((L"V:\\System32\\" + fileName(i)).c_str());
    good = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
  lap();
  for (long i = 0; good && i < count; ++i) good = platform::DeleteFileW((L"V:\\System32\\" + fileName(i)).c_str());
  good = good && platform::RemoveDirectoryW(L"V:\\System32");
  lap();
  good = platform::DeleteVolumeMountPointW(L"V:\\") && good;
  lap();
  if (!good) std::fprintf(stderr, "a step under the letter failed\n");
  return good;
}

// mtools' steps, in seconds.
double toolPhases[4];

bool withMtools(const std::string& spec, const std::filesystem::path& source) {
  bench::Laps lap(toolPhases);
  bool good = ok({"mcopy", "-s", "-i", spec, source.string(), "::/"});
  lap();
  good = good && ok({"mdir", "-b", "-i", spec, "::/System32"});
  lap();
  good = good && ok({"mdir", "-i", spec, "::/System32"});
  lap();
  good = good && ok({"mdel", "-i", spec, "::/System32/*"}) && ok({"mrd", "-i", spec, "::/System32"});
  lap();
  return good;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<long> counts = bench::Numbers(argc > 1 ? argv[1] : "100,1000,10000,20000");
  const std::vector<long> volumes = bench::Numbers(argc > 2 ? argv[2] : "4,256");
  const int rounds = argc > 3 ? static_cast<int>(std::strtol(argv[3], nullptr, 10)) : 2;
  for (const long n : counts)
    if (n <= 0 || n > 30000) {
      std::fprintf(stderr, "usage: %s [file counts up to 30000] [volume GiB] [rounds]\n", argv[0]);
      return 2;
    }
  const auto machine = bench::MakeMachine("bench-fat-folder", "[disk.0]\nImage=disk.img\nRemovable=1\n");
  if (!machine) return 1;
  const std::filesystem::path folder = *machine;
  const auto image = folder / "disk.img";
  const std::string spec = image.string() + "@@" + std::to_string(MiB);
  const std::string bytes(1024, 'k');
  const auto* way = platform::disk::ChooseVolumeFileWay("FAT32");
  std::printf("FAT32 letter (way: %s) beside mtools; %d rounds alternated, medians; per file in microseconds\n",
              way ? way->name : "none", rounds);
  int status = 0;
  for (const long gib : volumes) {
    platform::disk::DetachAllVolumeFiles();
    std::filesystem::remove(image);
    std::ofstream(image).close();
    std::filesystem::resize_file(image, static_cast<std::uint64_t>(gib) * GiB + 2 * MiB);
    const std::uint64_t partKiB = static_cast<std::uint64_t>(gib) * GiB / 1024;
    if (!ok({"sfdisk", "-q", image.string()}, "label: dos\n2048,,c\n") ||
        !ok({"mkfs.fat", "-F", "32", "--offset", "2048", image.string(), std::to_string(partKiB)})) {
      std::fprintf(stderr, "could not prepare the volume\n");
      return 1;
    }
    std::printf("\n%ld GiB volume\n", gib);
    std::printf("  %6s | %9s %9s %9s %9s %9s %9s | %9s %9s %9s %9s %9s | %6s %7s\n", "files", "create", "list", "stat",
                "delete", "unletter", "total", "mcopy", "mdir -b", "mdir", "mdel", "total", "ratio", "growth");
    double firstPerFile = 0;
    for (const long n : counts) {
      const auto source = folder / "System32";
      std::filesystem::remove_all(source);
      std::filesystem::create_directories(source);
      for (long i = 0; i < n; ++i) {
        std::wstring w = fileName(i);
        std::ofstream(source / std::string(w.begin(), w.end()), std::ios::binary) << bytes;
      }
      double ours[5] = {}, theirs[4] = {};
      const bench::Alternated a = bench::Alternate(
          rounds,
          [&] {
            if (!throughLetter(n, bytes)) return -1.0;
            double total = 0;
            for (int i = 0; i < 5; ++i) total += (ours[i] = phases[i]);
            return total;
          },
          [&] {
            if (!withMtools(spec, source)) return -1.0;
            double total = 0;
            for (int i = 0; i < 4; ++i) total += (theirs[i] = toolPhases[i]);
            return total;
          });
      if (!a.ok) {
        std::printf("  %6ld | a run failed\n", n);
        status = 1;
        continue;
      }
      const double perFile = a.oursMedian / static_cast<double>(n);
      if (firstPerFile == 0) firstPerFile = perFile;
      auto us = [&](double s) { return s * 1e6 / static_cast<double>(n); };
      std::printf("  %6ld | %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f | %9.1f %9.1f %9.1f %9.1f %9.1f | %6.2f %7.2f\n", n,
                  us(ours[0]), us(ours[1]), us(ours[2]), us(ours[3]), us(ours[4]), us(a.oursMedian), us(theirs[0]),
                  us(theirs[1]), us(theirs[2]), us(theirs[3]), us(a.theirsMedian), a.ratio, perFile / firstPerFile);
      std::printf("         ours %.2f s in all, mtools %.2f s (medians)\n", a.oursMedian, a.theirsMedian);
      std::filesystem::remove_all(source);
    }
  }
  std::printf("\nstep columns: the last round; total: the median; ratio: ours / mtools (time); growth: ours per file "
              "against the smallest count\n");
  platform::disk::DetachAllVolumeFiles();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return status;
}
