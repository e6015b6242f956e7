// The online renew download phases fetching one file from the loopback stand-in server, MD5
// check included, beside `curl -o` followed by `md5sum` of the same file in the same run:
//
//   resource  DownloadResourceSet with one record (into W\pe, verified, renamed)
//   image     DownloadSystemImage by its HTTP route (the P2SP library gives no task here, so
//             the phase hands over at once)
//   udisk     the same image phase on the USB-disk road (its prefixes, folder table and panels)
//
//   bench_online_downloads [sizes in MiB, comma-separated, default 64,256] [rounds, default 3]
//
// Our download runs in a child process (this program with --fetch), so that its peak resident
// memory is its own and not the server's; its clock does not sleep (the phases' fixed pauses
// before each file and between P2SP polls are not transfer time). Rounds alternate ours and
// theirs (A B A B); printed are the medians, the throughputs and the median ratio of
// throughputs (ours / curl + md5sum), and ours' peak resident memory.
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "UI/OnlineRenewDownload.h"
#include "bench/Alternate.h"
#include "bench/BenchFiles.h"
#include "bench/NoPauseClock.h"
#include "bench/SpawnChild.h"
#include "net/PartFileDownload.h"
#include "net/XLDownloaderHelper.h"
#include "platform/core/Clock.h"
#include "platform/core/Machine.h"
#include "standins/maker-api/MakerApiServer.h"

namespace fs = std::filesystem;

namespace {

class CNoSink : public online_renew::IDownloadErrorSink {
 public:
  void ShowError(int code) override { std::fprintf(stderr, "error %d\n", code); }
  void ShowDownloadError(const std::wstring&) override { std::fprintf(stderr, "download error\n"); }
  void ShowDownloadSpaceError(wchar_t, const std::wstring&) override { std::fprintf(stderr, "space error\n"); }
};

// The child: one phase into the machine named by SANDPIPER_MACHINE.
int FetchOnce(const std::string& mode, const std::string& url, std::uint64_t size, const std::string& md5) {
  curl_global_init(CURL_GLOBAL_ALL);
  platform::ScopedClock clock(std::make_shared<bench::CNoPauseClock>());
  // No library tasks: the image phase goes straight to its HTTP route.
  XlDownloadFunctions none;
  none.startTask = [](std::int64_t) { return 1; };
  XLDownloaderHelper::SetFunctionsForTests(none);
  online_renew::DownloadProgress progress;
  CNoSink sink;
  online_renew::DownloadWorkingSet set;
  set.workspace = L"C:\\$$Sandpiper$$";
  if (mode == "udisk") set.road = online_renew::UDiskRoad();
  set.progress = &progress;
  set.errors = &sink;
  bool ok = false;
  if (mode == "resource") {
    ResourceFileInfo info;
    info.key = "boot";
    info.url = url;
    info.file_name = "boot.wim";
    info.file_size = size;
    info.file_md5 = md5;
    set.resources["boot"] = info;
    set.resourceProgress.SetFileCount(1);
    ok = online_renew::DownloadResourceSet(set);
  } else {
    set.image.image.mirror_url = url;
    set.image.image.mirror_suffix = "iso";
    set.image.image.mirror_md5 = md5;
    set.image.image.mirror_size = static_cast<std::int64_t>(size);
    ok = online_renew::DownloadSystemImage(set);
  }
  XLDownloaderHelper::SetFunctionsForTests(std::nullopt);
  curl_global_cleanup();
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--fetch") == 0)
    return FetchOnce(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10), argv[5]);

  std::vector<std::size_t> sizes;
  {
    std::stringstream list(argc > 1 ? argv[1] : "64,256");
    std::string item;
    while (std::getline(list, item, ',')) sizes.push_back(std::strtoul(item.c_str(), nullptr, 10));
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (sizes.empty() || std::count(sizes.begin(), sizes.end(), 0u) || rounds <= 0) {
    std::fprintf(stderr, "usage: bench_online_downloads [sizes in MiB, comma-separated] [rounds]\n");
    return 2;
  }

  std::string tmpl = (fs::temp_directory_path() / "bench-online-downloads-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path folder = tmpl;
  const fs::path driveC = folder / "drives" / "C";
  const fs::path workspace = driveC / "$$Sandpiper$$";
  for (const char* sub : {"pe", "image", "wifi_backup"}) fs::create_directories(workspace / sub);
  fs::create_directories(driveC / "www");
  makerapi::CMakerApiServer server;
  server.ServeFolder("/files/", driveC / "www");
  server.Route("GET", "/probe", [](const makerapi::SApiRequest&, makerapi::SApiReply& reply) {
    reply.SetText(200, "up");
  });
  server.Start();
  std::ofstream(folder / "machine.ini") << "[drives]\nC=drives/C\n[program]\nPath=C:\\Sandpiper\\Sandpiper.exe\n"
                                        << "[maker]\nAppServerUrl=" << server.BaseUrl() << "/\nLogServerUrl="
                                        << server.BaseUrl() << "/\n[net]\nReachabilityUrl=" << server.BaseUrl()
                                        << "/probe\n";
  ::setenv("SANDPIPER_MACHINE", folder.c_str(), 1);
  platform::Machine::Reload();
  const std::string self = fs::canonical("/proc/self/exe").string();
  // The account module stand-in beside the program (the download headers ask it for settings).
  fs::create_directories(driveC / "Sandpiper");
  std::error_code copyError;
  fs::copy_file(fs::path(self).parent_path().parent_path() / "standins" / "modules" / "vip.dll",
                driveC / "Sandpiper" / "vip.dll", copyError);
  if (copyError) {
    std::fprintf(stderr, "the account module stand-in is not built: %s\n", copyError.message().c_str());
    return 1;
  }

  int result = 0;
  for (const std::size_t mib : sizes) {
    const fs::path source = driveC / "www" / "image.bin";
    bench::WriteSourceFile(source, mib);
    const std::string md5 = part_download::FileMd5(L"C:\\www\\image.bin", {});
    const std::string url = server.BaseUrl() + "/files/image.bin";
    const std::string bytes = std::to_string(static_cast<std::uint64_t>(mib) << 20);
    const fs::path curlOut = folder / "curl.bin";
    for (const std::string mode : {"resource", "image", "udisk"}) {
      const fs::path oursOut = mode == "resource" ? workspace / "pe" / "boot.wim" : workspace / "image" / (md5 + ".iso");
      long peakKiB = 0;
      bool same = true;
      const auto ours = [&] {
        fs::remove(oursOut);
        const bench::ChildRun run = bench::SpawnChild({self, "--fetch", mode, url, bytes, md5}, false);
        peakKiB = std::max(peakKiB, run.peakKiB);
        same = same && run.ok && bench::SameBytes(source, oursOut);
        return run.ok ? run.seconds : -1.0;
      };
      const auto theirs = [&] {
        fs::remove(curlOut);
        const bench::ChildRun get =
            bench::SpawnChild({"curl", "-q", "-s", "-f", "--noproxy", "*", "-o", curlOut.string(), url}, true);
        const bench::ChildRun sum = bench::SpawnChild({"md5sum", curlOut.string()}, true, true);
        same = same && get.ok && sum.ok && bench::SameBytes(source, curlOut);
        return get.ok && sum.ok ? get.seconds + sum.seconds : -1.0;
      };
      const bench::Alternated a = bench::Alternate(rounds, ours, theirs);
      if (!a.ok || !same) {
        std::fprintf(stderr, "%s %zu MiB: a download failed or differs from the source\n", mode.c_str(), mib);
        result = 1;
        continue;
      }
      const double size = static_cast<double>(mib);
      std::printf("%-8s %5zu MiB: ours %.3f s (%.1f MiB/s, peak RSS %.1f MiB); curl -o + md5sum %.3f s (%.1f MiB/s); "
                  "throughput ours/theirs median %.2fx over %d rounds\n",
                  mode.c_str(), mib, a.oursMedian, size / a.oursMedian, static_cast<double>(peakKiB) / 1024.0,
                  a.theirsMedian, size / a.theirsMedian, a.ratio > 0 ? 1.0 / a.ratio : 0.0, rounds);
      std::fflush(stdout);
    }
  }
  server.Stop();
  std::error_code ec;
  fs::remove_all(folder, ec);
  return result;
}
