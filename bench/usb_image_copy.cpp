// The USB make task's image copy: a system image copied from the local workspace onto a FAT32
// volume under a drive letter, beside mtools doing the same work on the same image, in one run:
//
//   ours   = give the letter, CopyFileExW with COPY_FILE_NO_BUFFERING and a progress routine
//            that stores the percent per chunk (what the make task does), remove the letter
//            (the file is inside the file system then);
//   anchor = `mcopy` of the same host file into the same partition, then `fdatasync` of the
//            image.
// The digest check is timed on its own: our MD5 of the copy read back through the letter
// (`GetFileMd5HexW`, letter given and removed) beside `md5sum` of the source file (the bytes the
// copy must equal).
//
//   bench_usb_image_copy [sizes in MiB, comma-separated, default 256,1024] [rounds, default 2]
//
// Everything lives in a fresh machine folder under the temporary folder, removed afterwards.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Utility/DigestText.h"
#include "Utility/TextConvert.h"
#include "bench/Alternate.h"
#include "bench/BenchMachine.h"
#include "bench/HostTools.h"
#include "bench/VolumeLetter.h"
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

bool writeSource(const std::filesystem::path& file, std::uint64_t mib) {
  std::vector<char> b(4 * MiB);
  std::uint32_t x = 0x9E3779B9u;
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool good = true;
  for (std::uint64_t done = 0; good && done < mib * MiB; done += b.size()) {
    for (std::size_t i = 0; i < b.size(); i += 4) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      std::memcpy(&b[i], &x, 4);
    }
    good = ::write(fd, b.data(), b.size()) == static_cast<ssize_t>(b.size());
  }
  return ::close(fd) == 0 && good;
}

bool syncImage(const std::filesystem::path& image) {
  const int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fdatasync(fd) == 0;
  return ::close(fd) == 0 && synced;
}

std::atomic<int> copyPercent{0};

DWORD storePercent(LARGE_INTEGER total, LARGE_INTEGER done, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD reason, HANDLE,
                   HANDLE, void*) {
  if (reason == CALLBACK_CHUNK_FINISHED && total.QuadPart > 0)
    copyPercent = static_cast<int>(static_cast<double>(done.QuadPart) / static_cast<double>(total.QuadPart) * 100.0);
  return PROGRESS_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> sizes;
  int rounds = 0;
  if (!bench::SizesAndRounds(argc, argv, "256,1024", 3000, sizes, rounds)) return 2;
  const auto machine = bench::MakeMachine("bench-usb-copy", "[disk.0]\nImage=disk.img\nRemovable=1\n");
  if (!machine) return 1;
  const std::filesystem::path folder = *machine;
  std::filesystem::create_directories(folder / "drives" / "C");
  const auto image = folder / "disk.img";
  const auto source = folder / "drives" / "C" / "image.iso";
  int status = 0;
  for (const long mib : sizes) {
    const std::uint64_t partBytes = (static_cast<std::uint64_t>(mib) + 256) * MiB;
    platform::disk::DetachAllVolumeFiles();
    std::filesystem::remove(image);
    // Written through, as a stick's blocks are all there: the first round's writes allocate nothing.
    if (!bench::MakeWrittenFile(image, partBytes + 2 * MiB) ||
        !ok({"sfdisk", "-q", image.string()}, "label: dos\n2048," + std::to_string(partBytes / 512) + ",c\n") ||
        !ok({"mkfs.fat", "-F", "32", "--offset", "2048", image.string(), std::to_string(partBytes / 1024)}) ||
        !writeSource(source, static_cast<std::uint64_t>(mib))) {
      std::fprintf(stderr, "could not prepare the FAT32 partition\n");
      status = 1;
      continue;
    }
    const std::string spec = image.string() + "@@1M";
    auto drop = [&] { return ok({"mdel", "-i", spec, "::/image.iso"}); };
    const bench::Alternated a = bench::Alternate(
        rounds,
        [&] {
          return bench::Seconds([&] {
            if (!bench::GiveLetter(L"V:\\")) return false;
            const bool copied = platform::CopyFileExW(L"C:\\image.iso", L"V:\\image.iso", &storePercent, nullptr,
                                                      nullptr, COPY_FILE_NO_BUFFERING) != FALSE;
            return platform::DeleteVolumeMountPointW(L"V:\\") && copied && copyPercent == 100;
          });
        },
        [&] {
          return bench::Seconds([&] { return ok({"mcopy", "-i", spec, source.string(), "::/image.iso"}) && syncImage(image); });
        },
        drop);
    // The digest check, on its own: ours through the letter, md5sum of the source host file.
    std::string ours, theirs;
    const bench::Alternated d = bench::Alternate(
        rounds,
        [&] {
          return bench::Seconds([&] {
            if (!ok({"mcopy", "-o", "-i", spec, source.string(), "::/image.iso"}) || !bench::GiveLetter(L"V:\\")) return false;
            ours = WideToUtf8(GetFileMd5HexW(L"V:\\image.iso", 1));
            return platform::DeleteVolumeMountPointW(L"V:\\") != FALSE;
          });
        },
        [&] {
          return bench::Seconds([&] {
            const auto r = run({"md5sum", source.string()});
            theirs = r.out.substr(0, 32);
            return r.Succeeded();
          });
        });
    const auto* way = platform::disk::ChooseVolumeFileWay("FAT32");
    const double size = static_cast<double>(mib);
    if (!a.ok || !d.ok) {
      std::printf("%ld MiB: a run failed\n", mib);
      status = 1;
    } else {
      std::printf("FAT32 (way: %s), %ld MiB image, %d rounds alternated, medians\n", way ? way->name : "none", mib,
                  rounds);
      std::printf("  ours (CopyFileExW through a letter): %8.3f s  %8.1f MiB/s\n", a.oursMedian, size / a.oursMedian);
      std::printf("  mcopy + fdatasync:                   %8.3f s  %8.1f MiB/s\n", a.theirsMedian,
                  size / a.theirsMedian);
      std::printf("  time ratio (ours / mcopy), median of the rounds: %.3f\n", a.ratio);
      std::printf("  digest: ours (MD5 read back through a letter) %.3f s, md5sum of the source %.3f s, ratio %.3f, %s\n",
                  d.oursMedian, d.theirsMedian, d.ratio, ours == theirs ? "equal" : "DIFFERENT");
      if (ours != theirs) status = 1;
    }
  }
  platform::disk::DetachAllVolumeFiles();
  std::filesystem::remove_all(folder);
  return status;
}
