// HTTP download throughput: our client streaming a file from the loopback stand-in server into a
// file, beside `curl -o` of the same file from the same server, in one run.
//
//   bench_http_download [size in MiB, default 200] [rounds, default 3]
//
// The file is written to a fresh temporary folder and removed afterwards. The rounds alternate
// between the two; the best round of each counts. Both copies are compared with the original.
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "net/HttpClient.h"
#include "platform/process/HostCommand.h"
#include "bench/BenchFiles.h"
#include "standins/maker-api/MakerApiServer.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

using bench::SameBytes;
using bench::WriteSourceFile;

// Our client: a streamed GET whose write function appends to the output file.
bool OurDownload(const std::string& url, const std::filesystem::path& out) {
  std::FILE* file = std::fopen(out.c_str(), "wb");
  if (!file) return false;
  async_http_client::HttpClient client(url);
  const async_http_client::Response response = client.Get([file](const char* data, std::size_t size) {
    return std::fwrite(data, 1, size, file) == size;
  });
  const bool closed = std::fclose(file) == 0;
  return closed && response.CurlCode() == 0 && response.Data()->status == 200;
}

// curl -o, started from an argument vector.
bool CurlDownload(const std::string& url, const std::filesystem::path& out) {
  platform::process::HostCommand curl;
  curl.argv = {"curl", "-q", "-s", "-f", "--noproxy", "*", "-o", out.string(), url};
  return platform::process::RunHostCommand(curl).Succeeded();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (mib == 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: bench_http_download [size in MiB] [rounds]\n");
    return 2;
  }
  curl_global_init(CURL_GLOBAL_ALL);

  std::string tmpl = (std::filesystem::temp_directory_path() / "bench-http-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const std::filesystem::path folder = tmpl;
  const std::filesystem::path source = folder / "www" / "image.bin";
  std::filesystem::create_directories(source.parent_path());
  WriteSourceFile(source, mib);

  int result = 0;
  {
    makerapi::CMakerApiServer server;
    server.ServeFolder("/files/", source.parent_path());
    server.Start();
    const std::string url = server.BaseUrl() + "/files/image.bin";
    const auto oursOut = folder / "ours.bin";
    const auto curlOut = folder / "curl.bin";

    double oursBest = 1e300, curlBest = 1e300;
    bool ok = true;
    for (int round = 0; round < rounds && ok; ++round) {
      auto start = std::chrono::steady_clock::now();
      ok = OurDownload(url, oursOut);
      const double ours = Seconds(start);
      start = std::chrono::steady_clock::now();
      ok = CurlDownload(url, curlOut) && ok;
      const double theirs = Seconds(start);
      oursBest = std::min(oursBest, ours);
      curlBest = std::min(curlBest, theirs);
      std::printf("round %d: ours %.3f s, curl -o %.3f s\n", round + 1, ours, theirs);
    }
    server.Stop();
    if (!ok || !SameBytes(source, oursOut) || !SameBytes(source, curlOut)) {
      std::fprintf(stderr, "a download failed or differs from the source\n");
      result = 1;
    } else {
      const double size = static_cast<double>(mib);
      std::printf("http_download %zu MiB (best of %d): ours %.1f MiB/s (%.3f s), curl -o %.1f MiB/s (%.3f s), "
                  "ours/curl time %.2fx\n",
                  mib, rounds, size / oursBest, oursBest, size / curlBest, curlBest, oursBest / curlBest);
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  curl_global_cleanup();
  return result;
}
