// The toolbox's file download (DownloadToolFile: size probe, transfer to the file with 100 ms
// progress reports) fetching one program file from the loopback stand-in server, beside
// `curl -o` of the same file from the same server, alternated (ours, curl, ours, curl ...) at
// each size: median seconds, the median of the per-round ratios (curl's throughput over ours as
// a fraction: 1.00 is curl's speed) and the peak resident memory of each process.
//
//   bench_toolbox_download [sizes in MiB, default 32,128] [rounds, default 3]
//
// Our download runs in a child process (this program with --fetch) so that its peak memory is
// its own. The machine has the account module stand-in beside the program (the download headers
// read its server settings). Every copy is compared with the original.
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "UI/ToolboxDownload.h"
#include "bench/Alternate.h"
#include "bench/BenchFiles.h"
#include "bench/BenchMachine.h"
#include "bench/SpawnChild.h"
#include "platform/core/Machine.h"
#include "standins/maker-api/MakerApiServer.h"

namespace fs = std::filesystem;

namespace {

// The child: one download into C:\bench\tool.exe.
int Fetch(const std::string& url) {
  curl_global_init(CURL_GLOBAL_ALL);
  DownloadToolFile(L"C:\\bench", L"tool.exe", url, [](std::int32_t, std::int32_t) { return true; });
  curl_global_cleanup();
  return toolbox::CompletedSize(L"C:\\bench\\tool.exe") > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--fetch") == 0) return Fetch(argv[2]);

  const std::vector<long> sizes = bench::Numbers(argc > 1 ? argv[1] : "32,128");
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  for (long s : sizes)
    if (s <= 0 || rounds <= 0) {
      std::fprintf(stderr, "usage: bench_toolbox_download [sizes in MiB, e.g. 32,128] [rounds]\n");
      return 2;
    }
  const auto machine = bench::MakeMachine(
      "bench-toolbox", "[program]\nPath=C:\\Program Files\\Sandpiper\\Sandpiper.exe\n[drives]\nC=drives/C\n");
  if (!machine) return 1;
  const fs::path folder = *machine;
  platform::Machine::Reload();
  const fs::path self = fs::canonical("/proc/self/exe");
  const fs::path programDir = folder / "drives" / "C" / "Program Files" / "Sandpiper";
  fs::create_directories(programDir);
  fs::create_directories(folder / "drives" / "C" / "bench");
  std::error_code ec;
  fs::copy_file(self.parent_path().parent_path() / "standins" / "modules" / "vip.dll", programDir / "vip.dll", ec);
  if (ec) {
    std::fprintf(stderr, "no account module stand-in beside the build: %s\n", ec.message().c_str());
    return 1;
  }

  int result = 0;
  makerapi::CMakerApiServer server;
  server.ServeFolder("/tools/", folder / "www");
  server.Start();
  for (long mib : sizes) {
    const fs::path source = folder / "www" / "tool.exe";
    fs::create_directories(source.parent_path());
    bench::WriteSourceFile(source, static_cast<std::size_t>(mib));
    const std::string url = server.BaseUrl() + "/tools/tool.exe";
    const fs::path ours = folder / "drives" / "C" / "bench" / "tool.exe";
    const fs::path theirs = folder / "curl.bin";
    long oursPeak = 0, theirsPeak = 0;
    bool same = true;
    const bench::Alternated a = bench::Alternate(
        rounds,
        [&] {
          fs::remove(ours, ec);
          fs::remove(fs::path(ours.string() + ".complete"), ec);
          const bench::ChildRun run = bench::SpawnChild({self.string(), "--fetch", url}, false);
          oursPeak = std::max(oursPeak, run.peakKiB);
          return run.ok ? run.seconds : -1.0;
        },
        [&] {
          fs::remove(theirs, ec);
          const bench::ChildRun run =
              bench::SpawnChild({"curl", "-q", "-s", "-f", "--noproxy", "*", "-o", theirs.string(), url}, true);
          theirsPeak = std::max(theirsPeak, run.peakKiB);
          return run.ok ? run.seconds : -1.0;
        });
    same = a.ok && bench::SameBytes(source, ours) && bench::SameBytes(source, theirs);
    if (!same) {
      std::fprintf(stderr, "%ld MiB: a download failed or differs from the source\n", mib);
      result = 1;
      continue;
    }
    for (std::size_t i = 0; i < a.ours.size(); ++i)
      std::printf("%ld MiB round %zu: ours %.3f s, curl -o %.3f s\n", mib, i + 1, a.ours[i], a.theirs[i]);
    std::printf("toolbox_download %ld MiB (median of %d alternated): ours %.3f s (%.1f MiB/s, peak RSS %.1f MiB), "
                "curl -o %.3f s (%.1f MiB/s, peak RSS %.1f MiB); ours/curl throughput %.2fx (median ratio)\n",
                mib, rounds, a.oursMedian, static_cast<double>(mib) / a.oursMedian, oursPeak / 1024.0,
                a.theirsMedian, static_cast<double>(mib) / a.theirsMedian, theirsPeak / 1024.0,
                a.ratio > 0 ? 1.0 / a.ratio : 0.0);
  }
  server.Stop();
  fs::remove_all(folder, ec);
  return result;
}
