// The USB make as a whole: `UDiskRenewStartRenewHandler::MakeTask` from the local workspace onto
// the data partition of an image disk under a drive letter, FAT32 (our FAT driver) and NTFS
// (ntfs-3g): the program folder, the configuration, the GUID file, the unbuffered image copy
// with its read-back check (size and MD5 of the bytes read back from the disk) and the letter's
// removal, beside `cp` of the same image to a host file followed by `md5sum` of the copy (the
// copy and the read-back check, without a file system of ours and without a flush), alternated
// round by round:
//
//   bench_usb_make [sizes in MiB, comma-separated, default 1024,4096] [rounds, default 2]
//                  [file systems, default FAT32,NTFS]
//
// A FAT32 file holds at most 4 GiB - 1 byte: a 4096 MiB image is 4095 MiB on FAT32. Our time is
// split into the steps before the image copy, the image copy with its check, and the letter's
// removal (medians). The task's fixed pauses (1000 ms at its start and before the finished
// panel, the pacer's 50 ms steps after the program copy) go through the process clock, which here
// returns at once: the figure is the make's work. The page is a small one of this program that
// records the ending. Everything lives in a fresh machine folder under the temporary folder
// (TMPDIR), removed afterwards; a 4 GiB run needs about 17 GiB there at its peak.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Share/MainThreadDispatcher.h"
#include "UI/UDiskRenewStartRenewHandler.h"
#include "Utility/TextConvert.h"
#include "bench/Alternate.h"
#include "bench/BenchFiles.h"
#include "bench/BenchMachine.h"
#include "bench/HostTools.h"
#include "bench/NoPauseClock.h"
#include "bench/VolumeLetter.h"
#include "platform/disk/VolumeApi.h"
#include "platform/disk/VolumeFiles.h"
#include "platform/window/Window.h"

namespace {

constexpr std::uint64_t MiB = 1ull << 20;

// The make task's page: a window of this thread runs the page calls (RunOnUiThread sends to it,
// and a send on the own thread runs at once); the ending is recorded.
class CBenchMakePage final : public IUDiskMakePage {
 public:
  CBenchMakePage() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &CBenchMakePage::Proc;
    wc.lpszClassName = L"SandpiperBenchMakePage";
    platform::RegisterClassExW(&wc);
    window_ = platform::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  }
  ~CBenchMakePage() override {
    if (window_) platform::DestroyWindow(window_);
  }
  HWND UiWindow() const override { return window_; }
  void ShowError(const std::wstring& text) override { ending = "error: " + WideToUtf8(text); }
  void ShowDeviceMissing() override { ending = "device missing"; }
  void ShowFinished() override {
    ending = "finished";
    finishedAt = std::chrono::steady_clock::now();
  }
  void SetStatusText(const std::wstring& text) override {
    if (text == UDiskRenewStartRenewHandler::kImageCopyStatus) imageCopyAt = std::chrono::steady_clock::now();
  }
  bool IsSelectedDevicePresent() override { return true; }
  void SetPreparePercent(int) override {}
  void SetCopyPercent(int) override {}

  std::string ending;
  std::chrono::steady_clock::time_point imageCopyAt, finishedAt;

 private:
  static LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_RUN_ON_UI_THREAD) {
      auto* task = reinterpret_cast<UiTask*>(wParam);
      (*task)();
      delete task;
      return 0;
    }
    return platform::DefWindowProcW(hwnd, message, wParam, lParam);
  }
  HWND window_ = nullptr;
};

// A fresh data partition of `partBytes` on the image disk (1 MiB in): FAT32 by mkfs.fat, NTFS by
// mkntfs on a loop device over the partition's range. The disk is written through once and kept
// from round to round, as a stick's blocks are all there.
bool FreshPartition(const std::filesystem::path& image, std::uint64_t partBytes, bool ntfs) {
  platform::disk::DetachAllVolumeFiles();
  if (!bench::MakeWrittenFile(image, partBytes + 2 * MiB)) return false;
  if (!bench::RunHostOk({"sfdisk", "-q", image.string()},
                        "label: dos\n2048," + std::to_string(partBytes / 512) + (ntfs ? ",7\n" : ",c\n")))
    return false;
  if (!ntfs)
    return bench::RunHostOk({"mkfs.fat", "-F", "32", "--offset", "2048", image.string(), std::to_string(partBytes / 1024)});
  const auto loop = bench::RunHost({"losetup", "-f", "--show", "--offset", std::to_string(MiB), "--sizelimit",
                                    std::to_string(partBytes), image.string()});
  if (!loop.Succeeded()) return false;
  const std::string device = loop.out.substr(0, loop.out.find('\n'));
  const bool made = bench::RunHostOk({"mkntfs", "-Q", "-F", "-q", "-L", "Data", device});
  return bench::RunHostOk({"losetup", "-d", device}) && made;
}

double Since(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> sizes;
  int rounds = 0;
  if (!bench::SizesAndRounds(argc, argv, "1024,4096", 8192, sizes, rounds)) return 2;
  const std::string systems = argc > 3 ? argv[3] : "FAT32,NTFS";
  const auto machine = bench::MakeMachine(
      "bench-usb-make",
      "[disk.0]\nImage=disk.img\nRemovable=1\n[program]\nPath=C:\\Program Files\\Sandpiper\\Sandpiper.exe\n");
  if (!machine) return 1;
  const std::filesystem::path folder = *machine;
  const std::filesystem::path driveC = folder / "drives" / "C";
  std::filesystem::create_directories(driveC / "Program Files" / "Sandpiper");
  std::filesystem::create_directories(driveC / "ProgramData" / "Sandpiper");
  std::filesystem::create_directories(driveC / "ws" / "image");
  bench::WriteSourceFile(driveC / "Program Files" / "Sandpiper" / "Sandpiper.exe", 4);
  std::ofstream(driveC / "ProgramData" / "Sandpiper" / "config.ini") << "[App]\r\nuserid=u-1\r\nqdmid=m-1\r\n";
  const auto image = folder / "disk.img";
  const auto hostCopy = folder / "copy.iso";
  platform::ScopedClock clock(std::make_shared<bench::CNoPauseClock>());
  CBenchMakePage page;
  int status = 0;
  for (const long size : sizes) {
    for (const char* system : {"FAT32", "NTFS"}) {
      if (systems.find(system) == std::string::npos) continue;
      const bool ntfs = std::string(system) == "NTFS";
      // FAT32's largest file is 4 GiB - 1 byte.
      const long mib = !ntfs && size >= 4096 ? 4095 : size;
      // The data partition of an 8 GiB stick at least, as the program meets it: a file
      // system's choices follow the volume's size (FAT32's clusters, ntfs-3g's large writes).
      const std::uint64_t partBytes = std::max<std::uint64_t>((static_cast<std::uint64_t>(mib) + 256) * MiB, 8ull << 30);
      const auto source = driveC / "ws" / "image" / "source.iso";
      bench::WriteSourceFile(source, static_cast<std::size_t>(mib));
      const auto md5 = bench::RunHost({"md5sum", source.string()});
      if (!md5.Succeeded()) return 1;
      UDiskMakeInputs inputs;
      inputs.image.system_val = "win10";
      inputs.image.image.arch = "amdx64";
      inputs.image.image.mirror_md5 = md5.out.substr(0, 32);
      inputs.image.image.mirror_suffix = "iso";
      inputs.image.image.mirror_size = static_cast<std::int64_t>(mib) * static_cast<std::int64_t>(MiB);
      inputs.workspacePath = L"C:\\ws";
      inputs.udiskWorkspacePath = L"V:\\$$Sandpiper$$";
      inputs.pePartitionRoot = L"V:\\";
      const auto named = driveC / "ws" / "image" / (inputs.image.image.mirror_md5 + ".iso");
      std::filesystem::rename(source, named);
      std::vector<double> before, imageCopy, release;
      const bench::Alternated a = bench::Alternate(
          rounds,
          [&] {
            if (!FreshPartition(image, partBytes, ntfs) || !bench::GiveLetter(L"V:\\")) return -1.0;
            ::sync();  // no write-back of the set-up's files (or of the other side's) runs beside
            const auto start = std::chrono::steady_clock::now();
            return bench::Seconds([&] {
              UDiskRenewStartRenewHandler handler(nullptr);
              handler.SetMakePage(&page);
              handler.SetMakeInputsSource([&] { return inputs; });
              page.ending.clear();
              handler.MakeTask(std::make_shared<task_scheduler::Context>(nullptr));
              const auto made = std::chrono::steady_clock::now();
              const bool unmounted = platform::DeleteVolumeMountPointW(L"V:\\") != FALSE;
              before.push_back(Since(start, page.imageCopyAt));
              imageCopy.push_back(Since(page.imageCopyAt, made));
              release.push_back(Since(made, std::chrono::steady_clock::now()));
              if (page.ending != "finished") std::fprintf(stderr, "make ended: %s\n", page.ending.c_str());
              return unmounted && page.ending == "finished";
            });
          },
          [&] {
            std::filesystem::remove(hostCopy);
            ::sync();
            return bench::Seconds([&] {
              if (!bench::RunHostOk({"cp", named.string(), hostCopy.string()})) return false;
              const auto r = bench::RunHost({"md5sum", hostCopy.string()});
              return r.Succeeded() && r.out.substr(0, 32) == inputs.image.image.mirror_md5;
            });
          });
      std::filesystem::remove(hostCopy);
      // The image on the volume, checked by tools we did not write: the bytes of the source.
      bool same = false;
      if (a.ok) {
        // FAT32: mcopy out of the image; NTFS: ntfs-3g read-only on a loop device over the range.
        const auto readBack = folder / "back.iso";
        const auto mounted = folder / "check";
        const std::string inVolume = "$$Sandpiper$$/image/" + inputs.image.image.mirror_md5 + ".iso";
        std::filesystem::path copy = readBack;
        std::string device;
        bool readable = false;
        if (ntfs) {
          std::filesystem::create_directories(mounted);
          const auto loop = bench::RunHost({"losetup", "-f", "--show", "-r", "--offset", std::to_string(MiB),
                                            "--sizelimit", std::to_string(partBytes), image.string()});
          device = loop.Succeeded() ? loop.out.substr(0, loop.out.find('\n')) : "";
          // In a session of its own: the daemon outlives the command's process group.
          readable = !device.empty() &&
                     bench::RunHostOk({"setsid", "--wait", "ntfs-3g", "-o", "ro", device, mounted.string()});
          copy = mounted / inVolume;
        } else {
          readable = bench::RunHostOk({"mcopy", "-i", image.string() + "@@1M", "::/" + inVolume, readBack.string()});
        }
        const auto backDigest = bench::RunHost({"md5sum", copy.string()});
        if (!backDigest.Succeeded() || backDigest.out.substr(0, 32) != inputs.image.image.mirror_md5)
          std::fprintf(stderr, "read back with the tools: %s%s\n", backDigest.out.c_str(), backDigest.err.c_str());
        same = readable && backDigest.Succeeded() && backDigest.out.substr(0, 32) == inputs.image.image.mirror_md5 &&
               std::filesystem::file_size(copy) == static_cast<std::uintmax_t>(mib) * MiB;
        if (ntfs) {
          if (readable) bench::RunHostOk({"umount", mounted.string()});
          if (!device.empty()) bench::RunHostOk({"losetup", "-d", device});
        }
        std::filesystem::remove(readBack);
      }
      std::filesystem::remove(named);
      platform::disk::DetachAllVolumeFiles();  // the disk stays for the next run of the same size
      if (!a.ok || !same) {
        std::printf("%s, %ld MiB: a run failed (%s)\n", system, mib, a.ok ? "the volume's copy differs" : "runs");
        status = 1;
        continue;
      }
      const auto* way = platform::disk::ChooseVolumeFileWay(system);
      const double mb = static_cast<double>(mib);
      std::printf("%s (way: %s), %ld MiB image, %d rounds alternated, medians\n", system, way ? way->name : "none", mib,
                  rounds);
      std::printf("  ours (the whole make, letter removed):  %8.3f s  %8.1f MiB/s\n", a.oursMedian, mb / a.oursMedian);
      std::printf("    before the image (program, config, GUID): %.3f s; image copy + read-back check: %.3f s; "
                  "letter removal: %.3f s\n",
                  bench::Median(before), bench::Median(imageCopy), bench::Median(release));
      std::printf("  cp + md5sum of the copy:                %8.3f s  %8.1f MiB/s\n", a.theirsMedian,
                  mb / a.theirsMedian);
      std::printf("  time ratio (ours / cp + md5sum), median of the rounds: %.3f\n", a.ratio);
      std::fflush(stdout);
    }
  }
  platform::disk::DetachAllVolumeFiles();
  std::filesystem::remove_all(folder);
  return status;
}
