// What the benchmarks that work on a machine of their own share: a fresh machine folder under
// the temporary folder (machine.ini written, SANDPIPER_MACHINE pointing at it) and lists of
// figures given on the command line ("100,1000,10000").
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// The folder (removed by the caller), or nothing when it cannot be made.
inline std::optional<std::filesystem::path> MakeMachine(const std::string& prefix, const std::string& machineIni) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return std::nullopt;
  }
  const std::filesystem::path folder = tmpl;
  std::ofstream(folder / "machine.ini") << machineIni;
  ::setenv("SANDPIPER_MACHINE", folder.c_str(), 1);
  return folder;
}

// A sparse file of `bytes` (made anew); false when it cannot be made.
inline bool MakeSparseFile(const std::filesystem::path& file, std::uint64_t bytes) {
  std::filesystem::remove(file);
  std::ofstream(file).close();
  std::error_code ec;
  std::filesystem::resize_file(file, bytes, ec);
  return !ec;
}

// A file of `bytes` zeros whose blocks all exist in the host file system (kept as it is when it
// already has that size), on the disk when this returns: an image that stands for a real stick,
// where a write lands on a block that is there and a flush commits no allocation, as on a device.
// A sparse image would make each of the copy's flushes allocate blocks and commit the host file
// system's journal, a cost no USB disk has.
inline bool MakeWrittenFile(const std::filesystem::path& file, std::uint64_t bytes) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(file, ec) && std::filesystem::file_size(file, ec) == bytes && !ec) return true;
  std::filesystem::remove(file, ec);
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) return false;
  const std::vector<char> zeros(8u << 20);
  bool good = true;
  for (std::uint64_t done = 0; good && done < bytes; done += zeros.size()) {
    const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), bytes - done));
    good = std::fwrite(zeros.data(), 1, part, out) == part;
  }
  good = std::fflush(out) == 0 && good;
  good = ::fdatasync(::fileno(out)) == 0 && good;
  return std::fclose(out) == 0 && good;
}

// "64,256" as numbers (a part that is no number gives 0).
inline std::vector<long> Numbers(const std::string& list) {
  std::vector<long> out;
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t comma = std::min(list.find(',', at), list.size());
    out.push_back(std::strtol(list.substr(at, comma - at).c_str(), nullptr, 10));
    at = comma + 1;
  }
  return out;
}

// The USB benchmarks' command line: image sizes in MiB (comma-separated, each 1 to `maxMib`) and
// the rounds (at least 1); the usage line on stderr and false when they do not parse.
inline bool SizesAndRounds(int argc, char** argv, const char* defaultSizes, long maxMib, std::vector<long>& sizes,
                           int& rounds) {
  sizes = Numbers(argc > 1 ? argv[1] : defaultSizes);
  rounds = argc > 2 ? static_cast<int>(std::strtol(argv[2], nullptr, 10)) : 2;
  if (sizes.empty() || rounds <= 0 ||
      std::any_of(sizes.begin(), sizes.end(), [maxMib](long m) { return m <= 0 || m > maxMib; })) {
    std::fprintf(stderr, "usage: %s [sizes in MiB up to %ld, comma-separated] [rounds]\n", argv[0], maxMib);
    return false;
  }
  return true;
}

}  // namespace bench
