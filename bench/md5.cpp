// File MD5 throughput: our streamed file digest beside md5sum on the same file, in one run.
//
//   bench_md5 [sizes in MiB, comma-separated, default 64,256] [rounds, default 3]
//
// The file is written to a fresh temporary folder and removed afterwards. Both tools read it
// once untimed so that each timed round finds it in the page cache; the rounds alternate (ours,
// md5sum, ours, md5sum, ...) and the medians count, with the median of the per-round ratios.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Utility/DigestText.h"
#include "Utility/TextConvert.h"
#include "bench/Alternate.h"
#include "bench/BenchMachine.h"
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

}  // namespace

int main(int argc, char** argv) {
  const std::vector<long> sizes = bench::Numbers(argc > 1 ? argv[1] : "64,256");
  const int rounds = argc > 2 ? static_cast<int>(std::strtol(argv[2], nullptr, 10)) : 3;
  if (sizes.empty() || rounds <= 0 || std::any_of(sizes.begin(), sizes.end(), [](long m) { return m <= 0; })) {
    std::fprintf(stderr, "usage: %s [sizes in MiB, comma-separated] [rounds]\n", argv[0]);
    return 2;
  }

  std::string tmpl = (std::filesystem::temp_directory_path() / "bench-md5-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  std::filesystem::path folder = tmpl;
  int status = 0;
  for (const long mib : sizes) {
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
    // Both read it once untimed, so each timed round finds it in the page cache.
    std::string theirs = md5sum(file);
    std::string ours = WideToUtf8(GetFileMd5HexW(widePath, 1));
    const bench::Alternated a = bench::Alternate(
        rounds,
        [&] { return bench::Seconds([&] { return !(ours = WideToUtf8(GetFileMd5HexW(widePath, 1))).empty(); }); },
        [&] { return bench::Seconds([&] { return !(theirs = md5sum(file)).empty(); }); });
    const double size = static_cast<double>(mib);
    std::printf("file: %ld MiB, %d rounds alternated (ours, md5sum, ...), medians\n", mib, rounds);
    if (!a.ok) {
      std::printf("  a run failed\n");
      status = 1;
      continue;
    }
    std::printf("  GetFileMd5HexW  %8.3f s  %8.1f MiB/s  %s\n", a.oursMedian, size / a.oursMedian, ours.c_str());
    std::printf("  md5sum          %8.3f s  %8.1f MiB/s  %s\n", a.theirsMedian, size / a.theirsMedian, theirs.c_str());
    std::printf("  time ratio (ours / md5sum), median of the rounds: %.2f\n", a.ratio);
    if (ours != theirs) {
      std::printf("  DIGESTS DIFFER\n");
      status = 1;
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return status;
}
