// The USB make as a whole: `UDiskRenewStartRenewHandler::MakeTask` from the local workspace onto
// a FAT32 volume of an image disk under a drive letter (the program folder, the configuration, the
// GUID file, the image copy with CopyFileExW and its verification by size and MD5 read back),
// beside `cp` of the same image to a host file followed by `md5sum` of the copy (the copy and the
// read-back check, without a file system of ours), alternated round by round:
//
//   bench_usb_make [sizes in MiB, comma-separated, default 256,1024] [rounds, default 2]
//
// The task's fixed pauses (1000 ms at its start and before the finished panel, the pacer's 50 ms
// steps after the program copy) go through the process clock, which here returns at once: the
// figure is the make's work. The page is a small one of this program that records the ending.
// Everything lives in a fresh machine folder under the temporary folder (TMPDIR), removed
// afterwards; a 1 GiB run needs about 3 GiB there at its peak.
#include <algorithm>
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
  void ShowFinished() override { ending = "finished"; }
  void SetStatusText(const std::wstring&) override {}
  bool IsSelectedDevicePresent() override { return true; }
  void SetPreparePercent(int) override {}
  void SetCopyPercent(int) override {}

  std::string ending;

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

// A fresh FAT32 partition of `partBytes` on the image disk (1 MiB in).
bool FreshFat32(const std::filesystem::path& image, std::uint64_t partBytes) {
  platform::disk::DetachAllVolumeFiles();
  if (!bench::MakeSparseFile(image, partBytes + 2 * MiB)) return false;
  return bench::RunHostOk({"sfdisk", "-q", image.string()}, "label: dos\n2048," + std::to_string(partBytes / 512) + ",c\n") &&
         bench::RunHostOk({"mkfs.fat", "-F", "32", "--offset", "2048", image.string(), std::to_string(partBytes / 1024)});
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> sizes;
  int rounds = 0;
  if (!bench::SizesAndRounds(argc, argv, "256,1024", 3000, sizes, rounds)) return 2;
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
  for (const long mib : sizes) {
    const std::uint64_t partBytes = (static_cast<std::uint64_t>(mib) + 256) * MiB;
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
    std::string theirsDigest;
    const bench::Alternated a = bench::Alternate(
        rounds,
        [&] {
          if (!FreshFat32(image, partBytes) || !bench::GiveLetter(L"V:\\")) return -1.0;
          return bench::Seconds([&] {
            UDiskRenewStartRenewHandler handler(nullptr);
            handler.SetMakePage(&page);
            handler.SetMakeInputsSource([&] { return inputs; });
            page.ending.clear();
            handler.MakeTask(std::make_shared<task_scheduler::Context>(nullptr));
            const bool unmounted = platform::DeleteVolumeMountPointW(L"V:\\") != FALSE;
            if (page.ending != "finished") std::fprintf(stderr, "make ended: %s\n", page.ending.c_str());
            return unmounted && page.ending == "finished";
          });
        },
        [&] {
          std::filesystem::remove(hostCopy);
          return bench::Seconds([&] {
            if (!bench::RunHostOk({"cp", named.string(), hostCopy.string()})) return false;
            const auto r = bench::RunHost({"md5sum", hostCopy.string()});
            theirsDigest = r.out.substr(0, 32);
            return r.Succeeded() && theirsDigest == inputs.image.image.mirror_md5;
          });
        });
    std::filesystem::remove(hostCopy);
    // The image on the volume, read back with mtools: the bytes of the source.
    const auto readBack = folder / "back.iso";
    std::filesystem::remove(readBack);
    const bool copiedBack = bench::RunHostOk({"mcopy", "-i", image.string() + "@@1M",
                                              "::/$$Sandpiper$$/image/" + inputs.image.image.mirror_md5 + ".iso",
                                              readBack.string()});
    const auto backDigest = bench::RunHost({"md5sum", readBack.string()});
    const bool same = copiedBack && backDigest.Succeeded() &&
                      backDigest.out.substr(0, 32) == inputs.image.image.mirror_md5 &&
                      std::filesystem::file_size(readBack) == static_cast<std::uintmax_t>(mib) * MiB;
    std::filesystem::remove(readBack);
    std::filesystem::remove(named);
    if (!a.ok || !same) {
      std::printf("%ld MiB: a run failed (%s)\n", mib, same ? "runs" : "the volume's copy differs");
      status = 1;
      continue;
    }
    const auto* way = platform::disk::ChooseVolumeFileWay("FAT32");
    const double size = static_cast<double>(mib);
    std::printf("FAT32 (way: %s), %ld MiB image, %d rounds alternated, medians\n", way ? way->name : "none", mib,
                rounds);
    std::printf("  ours (the whole make: program, config, GUID, image copy, size + MD5): %8.3f s  %8.1f MiB/s\n",
                a.oursMedian, size / a.oursMedian);
    std::printf("  cp + md5sum of the copy:                                             %8.3f s  %8.1f MiB/s\n",
                a.theirsMedian, size / a.theirsMedian);
    std::printf("  time ratio (ours / cp + md5sum), median of the rounds: %.3f\n", a.ratio);
  }
  platform::disk::DetachAllVolumeFiles();
  std::filesystem::remove_all(folder);
  return status;
}
