// The business layer's file downloader (CBLLFileDownloader) fetching one large file from the
// loopback stand-in server, beside `curl -o` of the same file from the same server, in one run:
// throughput of each and the peak resident memory of each process. The downloader streams the
// body to the file and its digest, so its peak memory must stay far below the file's size.
//
//   bench_file_downloader [size in MiB, default 1024] [rounds, default 2]
//
// Our download runs in a child process (this program with --fetch), so that its peak resident
// memory is its own and not the server's. The rounds alternate between the two; the best round
// of each counts. Both copies are compared with the original.
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "RUV/CBLLFileDownloader.h"
#include "platform/core/Machine.h"
#include "bench/BenchFiles.h"
#include "bench/ChildProcess.h"
#include "standins/maker-api/MakerApiServer.h"

namespace fs = std::filesystem;

namespace {


using bench::ChildRun;
using bench::SameBytes;
using bench::SpawnChild;
using bench::WriteSourceFile;


// The child: one download into C:\bench\ours.bin of the machine named by SANDPIPER_MACHINE.
int Fetch(const std::string& url, std::uint64_t size) {
  curl_global_init(CURL_GLOBAL_ALL);
  CBLLFileDownloader downloader(std::wstring(url.begin(), url.end()));
  downloader.SetSaveDir(L"C:\\bench");
  downloader.SetSaveFileName(L"ours.bin");
  downloader.SetFileSize(size);
  std::wstring digest;
  const std::int32_t result = downloader.Download(digest);
  curl_global_cleanup();
  if (result != 0) std::fprintf(stderr, "download failed: %d\n", result);
  return result == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--fetch") == 0)
    return Fetch(argv[2], std::strtoull(argv[3], nullptr, 10));

  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
  if (mib == 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: bench_file_downloader [size in MiB] [rounds]\n");
    return 2;
  }
  curl_global_init(CURL_GLOBAL_ALL);

  std::string tmpl = (fs::temp_directory_path() / "bench-downloader-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path folder = tmpl;
  fs::create_directories(folder / "drives" / "C");
  std::ofstream(folder / "machine.ini") << "[drives]\nC=drives/C\n";
  ::setenv("SANDPIPER_MACHINE", folder.c_str(), 1);
  platform::Machine::Reload();
  const fs::path source = folder / "www" / "image.bin";
  fs::create_directories(source.parent_path());
  WriteSourceFile(source, mib);

  int result = 0;
  {
    makerapi::CMakerApiServer server;
    server.ServeFolder("/files/", source.parent_path());
    server.Start();
    const std::string url = server.BaseUrl() + "/files/image.bin";
    const fs::path oursOut = folder / "drives" / "C" / "bench" / "ours.bin";
    const fs::path curlOut = folder / "curl.bin";
    const std::string self = fs::canonical("/proc/self/exe").string();
    const std::string bytes = std::to_string(static_cast<std::uint64_t>(mib) << 20);

    ChildRun oursBest, curlBest;
    oursBest.seconds = curlBest.seconds = 1e300;
    bool ok = true;
    for (int round = 0; round < rounds && ok; ++round) {
      const ChildRun ours = SpawnChild({self, "--fetch", url, bytes}, false);
      const ChildRun theirs = SpawnChild({"curl", "-q", "-s", "-f", "--noproxy", "*", "-o", curlOut.string(), url}, true);
      ok = ours.ok && theirs.ok;
      if (ours.seconds < oursBest.seconds) oursBest = ours;
      if (theirs.seconds < curlBest.seconds) curlBest = theirs;
      std::printf("round %d: ours %.3f s (peak %ld KiB), curl -o %.3f s (peak %ld KiB)\n", round + 1, ours.seconds,
                  ours.peakKiB, theirs.seconds, theirs.peakKiB);
    }
    server.Stop();
    if (!ok || !SameBytes(source, oursOut) || !SameBytes(source, curlOut)) {
      std::fprintf(stderr, "a download failed or differs from the source\n");
      result = 1;
    } else {
      const double size = static_cast<double>(mib);
      const double oursRate = size / oursBest.seconds;
      const double curlRate = size / curlBest.seconds;
      std::printf("file_downloader %zu MiB (best of %d): ours %.1f MiB/s, peak RSS %.1f MiB; curl -o %.1f MiB/s, "
                  "peak RSS %.1f MiB; ours/curl throughput %.2fx\n",
                  mib, rounds, oursRate, static_cast<double>(oursBest.peakKiB) / 1024.0, curlRate,
                  static_cast<double>(curlBest.peakKiB) / 1024.0, oursRate / curlRate);
    }
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
  curl_global_cleanup();
  return result;
}
