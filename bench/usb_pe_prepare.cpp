// The USB make task's PE step (UDiskRenewStartRenewHandler::PrepareUDiskPe) on a WinPE archive
// whose pe\winpe.wim holds `size` MiB, by both routes, beside the same work done by hand with the
// host's tools in the same run:
//
//   ours, 7-Zip  "7z.exe" beside the program: unpack with 7z (through its front), the new files
//                into the image with 7z, the tree moved onto the PE drive
//   ours, DISM   no "7z.exe" there: unpack onto the PE drive, mount with the dism stand-in
//                (`wimlib-imagex mountrw`), write, unmount with commit (`wimlib-imagex unmount
//                --commit`: only what was written goes into the image)
//   reference    `7z x` of the archive, `wimlib-imagex update` of image 1 with the same staged
//                tree, `mv` of the tree onto the PE folder
//   by hand      (7-Zip route) the tools that route runs, by hand: `7z x` of the archive, the
//                staged tree into the image as the 7z front adds it (`wimlib-imagex update`), and
//                `cp -r` + `rm -r` of the tree onto the PE folder: the program's move crosses
//                volumes (C: to the USB disk's E:), which is a copy, where the reference's `mv`
//                within one folder tree is a rename
//
//   bench_usb_pe_prepare [sizes in MiB, comma-separated, default 64,512] [rounds, default 2]
//
// Each side runs as a child process (ours: this program with --prepare, its clock not sleeping:
// the step's fixed pause is no work) under GNU time, whose peak figure is the largest single
// process of the side (ours or a tool it waited for; the reference's shell or one of its tools).
// Rounds alternate ours and the reference (A B A B); printed are the medians, the median ratio
// (ours / reference) and the peak resident memory of each. The image is stored uncompressed
// (7-Zip rewrites a WIM without compression; the reference then has the same bytes to move).
// Everything lives in a fresh machine folder under the temporary folder, removed afterwards.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "UI/OnlineRenewDownload.h"
#include "UI/UDiskRenewStartRenewHandler.h"
#include "Utility/TextConvert.h"
#include "bench/Alternate.h"
#include "bench/BenchMachine.h"
#include "bench/HostTools.h"
#include "bench/SpawnChild.h"
#include "platform/core/Clock.h"
#include "platform/fs/Resource.h"

namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t MiB = 1ull << 20;

// The page of a make without a window: percents kept, page calls dropped, the disk present.
class BenchMakePage final : public IUDiskMakePage {
 public:
  HWND UiWindow() const override { return nullptr; }
  void ShowError(const std::wstring&) override {}
  void ShowDeviceMissing() override {}
  void ShowFinished() override {}
  void SetStatusText(const std::wstring&) override {}
  bool IsSelectedDevicePresent() override { return true; }
  void SetPreparePercent(int) override {}
  void SetCopyPercent(int) override {}
};

// Real time that does not sleep: the step's fixed pause (500 ms before the identifier) is no work.
class NoSleepClock final : public platform::IClock {
 public:
  std::uint64_t NowMs() override { return platform::RealClock()->NowMs(); }
  std::chrono::system_clock::time_point SystemNow() override { return std::chrono::system_clock::now(); }
  void SleepMs(std::uint64_t) override {}
};

// The child: one PE step on the machine SANDPIPER_MACHINE names; 0 when it went through.
int Prepare() {
  platform::ScopedClock clock(std::make_shared<NoSleepClock>());
  platform::resource::RegisterResource(L"RESDATA", L"#201", std::string("\x89PNG wallpaper zero"));
  platform::resource::RegisterResource(L"RESDATA", L"#202", std::string("\x89PNG wallpaper one"));
  UDiskMakeInputs inputs;
  inputs.workspacePath = L"C:\\ws";
  inputs.pePartitionRoot = L"E:\\";
  inputs.image.system_val = "win10";
  inputs.image.image.arch = "amdx64";
  inputs.image.image.mirror_suffix = "iso";
  inputs.image.image.mirror_md5 = "0123456789abcdef0123456789abcdef";
  ResourceFileInfo pe;
  pe.file_name = "pe.7z";
  inputs.resources[online_renew::UDiskPeKey(false)] = pe;
  inputs.resources[online_renew::UDiskPeKey(true)] = pe;
  BenchMakePage page;
  UDiskRenewStartRenewHandler handler(nullptr);
  handler.SetMakePage(&page);
  MultiFileProgress progress;
  progress.SetFileCount(4);
  progress.NextFile();
  progress.NextFile();
  auto context = std::make_shared<task_scheduler::Context>(std::make_shared<task_scheduler::TopTask>());
  UDiskPeStep step{&inputs, context, &progress, nullptr, L"{01234567-89AB-CDEF-0123-456789ABCDEF}"};
  return handler.PrepareUDiskPe(step) ? 0 : 1;
}

bool writeRandom(const fs::path& file, std::uint64_t bytes) {
  std::vector<char> b(4 * MiB);
  std::uint32_t x = 0x2545F491u;
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool good = true;
  for (std::uint64_t done = 0; good && done < bytes; done += b.size()) {
    for (std::size_t i = 0; i < b.size(); i += 4) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      std::memcpy(&b[i], &x, 4);
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(b.size(), bytes - done));
    good = ::write(fd, b.data(), n) == static_cast<ssize_t>(n);
  }
  return ::close(fd) == 0 && good;
}

void writeText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Empties a folder (keeps it).
void clearFolder(const fs::path& folder) {
  std::error_code ec;
  if (fs::exists(folder))
    for (const auto& e : fs::directory_iterator(folder)) fs::remove_all(e.path(), ec);
  fs::create_directories(folder);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--prepare") return Prepare();
  const std::vector<long> sizes = bench::Numbers(argc > 1 ? argv[1] : "64,512");
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
  const fs::path self = fs::canonical("/proc/self/exe");
  const fs::path front = self.parent_path().parent_path() / "standins" / "tools" / "7z";
  const auto machine = bench::MakeMachine(
      "bench-usb-pe",
      "[program]\nPath=C:\\Program Files\\Sandpiper\\Sandpiper.exe\n[drives]\nE=drives/E\n[tools]\n7z.exe=" +
          front.string() + "\n");
  if (!machine) return 1;
  const fs::path root = *machine;
  const fs::path c = root / "drives" / "C";
  const fs::path programDir = c / "Program Files" / "Sandpiper";
  writeText(programDir / "Sandpiper.exe", "program");
  writeText(programDir / "x64" / "KitewingAppPE.exe", std::string(2 * MiB, 'k'));
  writeText(c / "Windows" / "System32" / "dism.exe", "");
  writeText(c / "ProgramData" / "Sandpiper" / "config.ini", "[App]\r\nsid=023\r\n");
  std::printf("PE step of the USB make (median of %d rounds; largest process's peak resident memory)\n", rounds);
  std::printf("%8s  %-8s %10s %10s %8s %12s %12s\n", "MiB", "route", "ours s", "ref s", "ratio", "ours KiB",
              "ref KiB");
  bool allOk = true;
  for (const long size : sizes) {
    // The archive: pe\winpe.wim of `size` MiB (one random file, uncompressed) and boot files.
    const fs::path tree = root / "petree";
    fs::remove_all(tree);
    writeText(tree / "Windows" / "System32" / "pecmd.ini", "EXEC X:\\start.cmd\r\n");
    fs::create_directories(tree / "sources");
    if (!writeRandom(tree / "sources" / "payload.bin", static_cast<std::uint64_t>(size) * MiB)) return 1;
    const fs::path archiveTree = root / "archive";
    fs::remove_all(archiveTree);
    fs::create_directories(archiveTree / "pe");
    writeText(archiveTree / "bootmgr", "bootmgr");
    writeText(archiveTree / "EFI" / "BOOT" / "BOOTX64.EFI", "efi");
    if (!bench::RunHostOk({"wimlib-imagex", "capture", tree.string(), (archiveTree / "pe" / "winpe.wim").string(),
                           "WinPE", "--compress=none"}))
      return 1;
    fs::remove_all(tree);
    fs::create_directories(c / "ws" / "pe");
    const fs::path archive = c / "ws" / "pe" / "pe.7z";
    fs::remove(archive);
    if (!bench::RunHostOk({"sh", "-c", "cd '" + archiveTree.string() + "' && 7z a -bd -mx0 '" + archive.string() +
                                           "' . >/dev/null"}))
      return 1;
    fs::remove_all(archiveTree);
    // The reference's staged tree: what the step puts into the image.
    const fs::path staged = root / "staged";
    fs::remove_all(staged);
    writeText(staged / "Program Files" / "VAZA" / "identifier", std::string(400, 'i'));
    writeText(staged / "Program Files" / "VAZA" / "KitewingAppPE.exe", std::string(2 * MiB, 'k'));
    writeText(staged / "Windows" / "Web" / "Wallpaper" / "Windows" / "img0.jpg", "\x89PNG wallpaper zero");
    writeText(staged / "Windows" / "Web" / "Wallpaper" / "Windows" / "img1.jpg", "\x89PNG wallpaper one");
    writeText(staged / "Windows" / "System32" / "pecmd.ini", "SET VTProductName=x\r\nEXEC X:\\start.cmd\r\n");
    const fs::path pe = root / "drives" / "E";
    const fs::path refTarget = root / "ref-unpack";
    const fs::path refPe = root / "ref-pe";
    long oursKiB = 0, refKiB = 0;
    const auto reference = [&] {
      fs::remove_all(refTarget);
      clearFolder(refPe);
      const std::string script = "7z x -y -bd '" + archive.string() + "' -o'" + refTarget.string() +
                                 "' >/dev/null && wimlib-imagex update '" + (refTarget / "pe" / "winpe.wim").string() +
                                 "' 1 --command=\"add '" + staged.string() + "' /\" >/dev/null && mv '" +
                                 refTarget.string() + "'/* '" + refPe.string() + "'/";
      const bench::ChildRun run = bench::SpawnChildMeasured({"sh", "-c", script}, true, true);
      refKiB = std::max(refKiB, run.peakKiB);
      return run.ok ? run.seconds : -1;
    };
    for (const bool sevenZip : {true, false}) {
      oursKiB = refKiB = 0;
      if (sevenZip) {
        writeText(programDir / "7z.exe", "");
      } else {
        fs::remove(programDir / "7z.exe");
      }
      const auto ours = [&] {
        clearFolder(pe);
        for (const auto& e : fs::directory_iterator(c / "ws" / "pe"))
          if (e.path().filename() != "pe.7z") fs::remove_all(e.path());
        const bench::ChildRun run = bench::SpawnChildMeasured({self.string(), "--prepare"}, false, true);
        oursKiB = std::max(oursKiB, run.peakKiB);
        return run.ok ? run.seconds : -1;
      };
      const bench::Alternated a = bench::Alternate(rounds, ours, reference);
      allOk = allOk && a.ok;
      std::printf("%8ld  %-8s %10.2f %10.2f %8.2f %12ld %12ld%s\n", size, sevenZip ? "7-Zip" : "DISM", a.oursMedian,
                  a.theirsMedian, a.ratio, oursKiB, refKiB, a.ok ? "" : "  (a run failed)");
      if (!sevenZip) continue;
      oursKiB = refKiB = 0;
      const auto byHand = [&] {
        fs::remove_all(refTarget);
        clearFolder(refPe);
        const std::string script = "7z x -y -bd '" + archive.string() + "' -o'" + refTarget.string() +
                                   "' >/dev/null && wimlib-imagex update '" + (refTarget / "pe" / "winpe.wim").string() +
                                   "' 1 --dereference --config=/dev/null --command=\"add '" + staged.string() +
                                   "' /\" >/dev/null && cp -r '" + refTarget.string() +
                                   "'/. '" + refPe.string() + "'/ && rm -r '" + refTarget.string() + "'";
        const bench::ChildRun run = bench::SpawnChildMeasured({"sh", "-c", script}, true, true);
        refKiB = std::max(refKiB, run.peakKiB);
        return run.ok ? run.seconds : -1;
      };
      const bench::Alternated h = bench::Alternate(rounds, ours, byHand);
      allOk = allOk && h.ok;
      std::printf("%8ld  %-8s %10.2f %10.2f %8.2f %12ld %12ld%s\n", size, "7z/hand", h.oursMedian, h.theirsMedian,
                  h.ratio, oursKiB, refKiB, h.ok ? "" : "  (a run failed)");
    }
  }
  fs::remove_all(root);
  return allOk ? 0 : 1;
}
