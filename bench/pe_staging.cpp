// The online renew PE preparation's heavy steps beside host tools doing the same work in the
// same run:
//
//   copy   the WinPE image copied into the PE folder P on C: (platform CopyFileW, as the
//          preparation copies it), beside `cp` of the same file
//   dism   the whole preparation in DISM mode (program and configuration copies, markers, the
//          image copied into P, image 1 mounted through the dism stand-in, the identifier, the
//          PE-side program and the wallpapers written, unmounted with the changes)
//   7z     the same in 7-Zip mode (two "7z.exe a" runs through the 7z front, which hands an add
//          into a WIM to `wimlib-imagex update`)
//          both beside `cp` of the image into P followed by one `wimlib-imagex update` adding
//          the same staged tree to image 1; the 7-Zip mode also beside the tools it runs, by
//          hand: `cp` and the two adds as the front makes them (two `wimlib-imagex update`)
//
//   bench_pe_staging [copy sizes in MiB, default 128,512] [image sizes in MiB, default 64,512]
//                    [rounds, default 3]
//
// Ours runs in a child process (this program with --copy or --prepare), so its peak resident
// memory is its own; the figure (GNU time's) is the largest single process of the run (ours or
// a tool it started and waited for), and the same for the reference pair. Rounds
// alternate ours and theirs (A B A B); printed are the medians and the median ratio of times
// (ours / theirs: above 1, ours is slower). The image holds incompressible files, so the tools'
// compression adds little and the figures are about moving bytes.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "UI/OnlineRenewPreparePe.h"
#include "UI/PeWallpapers.h"
#include "bench/Alternate.h"
#include "bench/BenchFiles.h"
#include "bench/BenchMachine.h"
#include "bench/SpawnChild.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/Resource.h"
#include "tests/UI/OnlineRenewPreparePeArgs.h"

namespace fs = std::filesystem;

namespace {

constexpr char kPeName[] = "pe.wim";

std::string MachineIni(const fs::path& sevenZipFront) {
  return "[codepage]\nansi=936\noem=936\n"
         "[drives]\nC=drives/C\nD=drives/D\n"
         "[drive.C]\nType=fixed\n[drive.D]\nType=fixed\n"
         "[program]\nPath=C:\\Program Files\\Sandpiper\\Sandpiper.exe\n"
         "[host]\nroot=host\n"
         "[tools]\n7z.exe=" +
         sevenZipFront.string() + "\n";
}

class CNoSink : public online_renew::IDownloadErrorSink {
 public:
  void ShowError(int code) override { std::fprintf(stderr, "error %d\n", code); }
  void ShowDownloadError(const std::wstring&) override { std::fprintf(stderr, "preparation error\n"); }
  void ShowDownloadSpaceError(wchar_t, const std::wstring&) override { std::fprintf(stderr, "space error\n"); }
};

// The child: one copy of the image into P.
int CopyOnce() {
  const std::wstring source = L"D:\\$$Sandpiper$$\\pe\\pe.wim";
  const std::wstring target = L"C:\\$$SandpiperPE$$\\pe.wim";
  return platform::CopyFileW(source.c_str(), target.c_str(), FALSE) ? 0 : 1;
}

// The child: one whole preparation (the mode follows from 7z.exe in the program folder).
int PrepareOnce() {
  online_renew::RegisterPeWallpapers();
  std::atomic<bool> peReady{false};
  online_renew::DownloadProgress progress;
  CNoSink sink;
  const online_renew::PreparePeArgs args = online_renew_test::WorkspaceOnDPreparePeArgs(
      &peReady, std::make_shared<task_scheduler::Context>(std::make_shared<task_scheduler::TopTask>()), &progress,
      &sink);
  online_renew::PreparePe(args);
  return peReady.load() ? 0 : 1;
}

void WriteBytes(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ResourceBytes(int id) {
  HRSRC found = platform::FindResourceW(nullptr, MAKEINTRESOURCEW(id), L"RESDATA");
  if (!found) return {};
  const void* bytes = platform::LockResource(platform::LoadResource(nullptr, found));
  return std::string(static_cast<const char*>(bytes), platform::SizeofResource(nullptr, found));
}

// The machine of one image size: program folder, product data, workspace with pe.wim (made by
// wimlib-imagex capture of `mib` MiB of files) and boot.sdi, the PE folder, and the staged tree
// the reference adds.
bool LayOut(const fs::path& root, long mib) {
  const fs::path program = root / "drives/C/Program Files/Sandpiper";
  WriteBytes(program / "Sandpiper.exe", std::string(1 << 20, 'p'));
  const std::string peSide(2 << 20, 'k');
  WriteBytes(program / "x64/KitewingAppPE.exe", peSide);
  WriteBytes(program / "x86/KitewingAppPE.exe", peSide);
  WriteBytes(root / "drives/C/Windows/System32/dism.exe", "");
  WriteBytes(root / "drives/C/ProgramData/Sandpiper/config.ini", "[App]\r\nsid=777\r\n");
  WriteBytes(root / "drives/C/ProgramData/Sandpiper/appset.ini", "[Setting]\r\nA=1\r\n");
  fs::create_directories(root / "host");
  const fs::path workspace = root / "drives/D/$$Sandpiper$$";
  for (const char* sub : {"pe", "image", "main", "config", "driver", "guid", "upgrades", "wifi_backup"})
    fs::create_directories(workspace / sub);
  fs::create_directories(root / "drives/C/$$SandpiperPE$$");
  WriteBytes(workspace / "pe/boot.sdi", std::string(3 << 20, 'b'));

  const fs::path tree = root / "petree";
  fs::create_directories(tree / "Windows/System32");
  const long files = std::max(1L, mib / 8);
  for (long i = 0; i < files; ++i) {
    // Each file its own bytes (the same bytes would be stored once in the image).
    const fs::path part = tree / "Windows/System32" / ("part" + std::to_string(i) + ".bin");
    bench::WriteSourceFile(part, static_cast<std::size_t>(std::min(8L, mib - i * 8)));
    std::fstream(part, std::ios::in | std::ios::out | std::ios::binary) << "file " << i << " ";
  }
  WriteBytes(tree / "Windows/System32/winpeshl.ini", "[LaunchApps]\r\n");
  if (!bench::SpawnChild({"wimlib-imagex", "capture", tree.string(), (workspace / "pe" / kPeName).string(), "WinPE"},
                         true, true)
           .ok)
    return false;
  fs::remove_all(tree);

  // The staged tree as the preparation leaves it in M.
  const fs::path staged = root / "staged";
  WriteBytes(staged / "Program Files/VAZA/identifier", std::string(400, 'i'));
  WriteBytes(staged / "Program Files/VAZA/KitewingAppPE.exe", peSide);
  online_renew::RegisterPeWallpapers();
  WriteBytes(staged / "Windows/Web/Wallpaper/Windows/img0.jpg", ResourceBytes(201));
  WriteBytes(staged / "Windows/Web/Wallpaper/Windows/img1.jpg", ResourceBytes(202));
  return true;
}

// Leaves the machine as it was before a preparation (P emptied, staging folders removed).
bool Reset(const fs::path& root) {
  const fs::path pe = root / "drives/C/$$SandpiperPE$$";
  fs::remove_all(pe);
  fs::create_directories(pe);
  for (const auto& entry : fs::directory_iterator(root / "drives/D/$$Sandpiper$$/pe"))
    if (entry.is_directory()) fs::remove_all(entry.path());
  return true;
}

double Mib(long kib) { return static_cast<double>(kib) / 1024.0; }

void Print(const char* what, long mib, const bench::Alternated& a, long oursPeak, long theirsPeak, const char* theirs) {
  if (!a.ok) {
    std::printf("%-6s %5ld MiB  FAILED\n", what, mib);
    return;
  }
  std::printf("%-6s %5ld MiB  ours %7.3f s  %-22s %7.3f s  ratio %5.2f  peak ours %6.1f MiB  theirs %6.1f MiB\n", what,
              mib, a.oursMedian, theirs, a.theirsMedian, a.ratio, Mib(oursPeak), Mib(theirsPeak));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--copy") == 0) return CopyOnce();
  if (argc == 2 && std::strcmp(argv[1], "--prepare") == 0) return PrepareOnce();

  const std::vector<long> copySizes = bench::Numbers(argc > 1 ? argv[1] : "128,512");
  const std::vector<long> imageSizes = bench::Numbers(argc > 2 ? argv[2] : "64,512");
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const std::string self = fs::canonical("/proc/self/exe").string();
  const fs::path sevenZipFront = fs::path(self).parent_path().parent_path() / "standins/tools/7z";
  if (!fs::exists(sevenZipFront)) {
    std::fprintf(stderr, "the 7z front is missing: %s (build standin_7z)\n", sevenZipFront.c_str());
    return 1;
  }

  const auto machine = bench::MakeMachine("pe-staging", MachineIni(sevenZipFront));
  if (!machine) return 1;
  const fs::path root = *machine;
  const fs::path source = root / "drives/D/$$Sandpiper$$/pe" / kPeName;
  const fs::path target = root / "drives/C/$$SandpiperPE$$" / kPeName;
  const fs::path sevenZipMarker = root / "drives/C/Program Files/Sandpiper/7z.exe";
  int status = 0;

  std::printf("copy: CopyFileW of the image into P beside cp; %d rounds, medians\n", rounds);
  for (long mib : copySizes) {
    fs::create_directories(source.parent_path());
    fs::create_directories(target.parent_path());
    bench::WriteSourceFile(source, static_cast<std::size_t>(mib));
    long oursPeak = 0, theirsPeak = 0;
    const bench::Alternated a = bench::Alternate(
        rounds,
        [&] {
          const bench::ChildRun run = bench::SpawnChildMeasured({self, "--copy"}, false);
          oursPeak = std::max(oursPeak, run.peakKiB);
          return run.ok && bench::SameBytes(source, target) ? run.seconds : -1;
        },
        [&] {
          const bench::ChildRun run = bench::SpawnChildMeasured({"cp", source.string(), target.string()}, true);
          theirsPeak = std::max(theirsPeak, run.peakKiB);
          return run.ok && bench::SameBytes(source, target) ? run.seconds : -1;
        },
        [&] { return fs::remove(target); });
    Print("copy", mib, a, oursPeak, theirsPeak, "cp");
    if (!a.ok) status = 1;
  }
  fs::remove_all(root / "drives");

  std::printf("staging: the whole preparation beside cp + wimlib-imagex update of the same tree; %d rounds\n",
              rounds);
  for (long mib : imageSizes) {
    fs::remove_all(root / "drives");
    if (!LayOut(root, mib)) {
      std::fprintf(stderr, "the image of %ld MiB could not be made\n", mib);
      status = 1;
      continue;
    }
    for (const char* mode : {"dism", "7z"}) {
      if (std::strcmp(mode, "7z") == 0)
        WriteBytes(sevenZipMarker, "");
      else
        fs::remove(sevenZipMarker);
      long oursPeak = 0, theirsPeak = 0;
      const auto ours = [&] {
        const bench::ChildRun run = bench::SpawnChildMeasured({self, "--prepare"}, false);
        oursPeak = std::max(oursPeak, run.peakKiB);
        return run.ok ? run.seconds : -1;
      };
      const bench::Alternated a = bench::Alternate(
          rounds,
          ours,
          [&] {
            const bench::ChildRun copy = bench::SpawnChildMeasured({"cp", source.string(), target.string()}, true);
            const bench::ChildRun update = bench::SpawnChildMeasured(
                {"wimlib-imagex", "update", target.string(), "1", "--command=add '" + (root / "staged").string() + "' /"},
                true, true);
            theirsPeak = std::max({theirsPeak, copy.peakKiB, update.peakKiB});
            return copy.ok && update.ok ? copy.seconds + update.seconds : -1;
          },
          [&] { return Reset(root); });
      Print(mode, mib, a, oursPeak, theirsPeak, "cp + wimlib update");
      if (!a.ok) status = 1;
      if (std::strcmp(mode, "7z") != 0) continue;
      // The 7-Zip mode beside the tools it runs, by hand.
      oursPeak = theirsPeak = 0;
      const bench::Alternated b = bench::Alternate(
          rounds,
          ours,
          [&] {
            double seconds = 0;
            bool ok = true;
            const bench::ChildRun copy = bench::SpawnChildMeasured({"cp", source.string(), target.string()}, true);
            theirsPeak = std::max(theirsPeak, copy.peakKiB);
            ok = copy.ok;
            seconds += copy.seconds;
            for (const char* tree : {"Program Files", "Windows"}) {
              if (!ok) break;
              const bench::ChildRun add = bench::SpawnChildMeasured(
                  {"wimlib-imagex", "update", target.string(), "1", "--dereference", "--config=/dev/null",
                   "--command=add \"" + (root / "staged" / tree).string() + "\" \"/" + tree + "\""},
                  true, true);
              theirsPeak = std::max(theirsPeak, add.peakKiB);
              ok = add.ok;
              seconds += add.seconds;
            }
            return ok ? seconds : -1;
          },
          [&] { return Reset(root); });
      Print(mode, mib, b, oursPeak, theirsPeak, "cp + 2 wimlib update");
      if (!b.ok) status = 1;
    }
  }
  fs::remove_all(root);
  return status;
}
