// File MD5 throughput: our streamed file digest beside md5sum on the same file, in one run.
//
//   bench_md5 [size in MiB, default 256] [rounds, default 3]
//
// The file is written to a fresh temporary folder and removed afterwards. Both tools read it
// once untimed so that each timed round finds it in the page cache; the best round counts.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Utility/DigestText.h"
#include "Utility/TextConvert.h"
#include "platform/fs/PathMap.h"
#include "platform/process/HostCommand.h"

namespace {

// md5sum's 32 hex digits for a file (empty on failure).
std::string md5sum(const std::filesystem::path& file) {
  platform::process::HostCommand command;
  command.argv = {"md5sum", file.string()};
  const std::string out = platform::process::RunHostCommand(command).out;
  return out.size() < 32 ? std::string() : out.substr(0, 32);
}

template <typename F>
double bestSeconds(int rounds, F&& run) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    run();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (s < best) best = s;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  long mib = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 256;
  int rounds = argc > 2 ? static_cast<int>(std::strtol(argv[2], nullptr, 10)) : 3;
  if (mib <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: %s [size in MiB] [rounds]\n", argv[0]);
    return 2;
  }

  std::string tmpl = (std::filesystem::temp_directory_path() / "bench-md5-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  std::filesystem::path folder = tmpl;
  std::filesystem::path file = folder / "data.bin";
  {
    std::mt19937_64 gen(42);
    std::vector<std::uint64_t> chunk(1 << 17);  // 1 MiB
    std::ofstream out(file, std::ios::binary);
    for (long i = 0; i < mib; ++i) {
      for (auto& w : chunk) w = gen();
      out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * 8));
    }
  }
  // A host file, named in the host-path form.
  std::wstring widePath = platform::fs::HostPathText(file);

  std::string theirs = md5sum(file);
  std::string ours = WideToUtf8(GetFileMd5HexW(widePath, 1));
  double oursSeconds = bestSeconds(rounds, [&] { ours = WideToUtf8(GetFileMd5HexW(widePath, 1)); });
  double theirsSeconds = bestSeconds(rounds, [&] { theirs = md5sum(file); });

  std::error_code ec;
  std::filesystem::remove_all(folder, ec);

  double size = static_cast<double>(mib);
  std::printf("file: %ld MiB, best of %d rounds\n", mib, rounds);
  std::printf("  GetFileMd5HexW  %8.3f s  %8.1f MiB/s  %s\n", oursSeconds, size / oursSeconds, ours.c_str());
  std::printf("  md5sum          %8.3f s  %8.1f MiB/s  %s\n", theirsSeconds, size / theirsSeconds, theirs.c_str());
  std::printf("  ratio (ours / md5sum): %.2f\n", oursSeconds / theirsSeconds);
  if (ours != theirs) {
    std::printf("  DIGESTS DIFFER\n");
    return 1;
  }
  return 0;
}
