// Source files for the download benchmarks: a file of pseudo-random bytes to serve, and a
// byte-for-byte comparison of a downloaded copy with it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace bench {

// Writes `mib` MiB of xorshift bytes (the same bytes every run).
inline void WriteSourceFile(const std::filesystem::path& path, std::size_t mib) {
  std::vector<char> block(1024 * 1024);
  std::uint32_t x = 0x12345678u;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw std::runtime_error("cannot write " + path.string());
  for (std::size_t i = 0; i < mib; ++i) {
    for (std::size_t j = 0; j < block.size(); j += 4) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      std::memcpy(&block[j], &x, 4);
    }
    std::fwrite(block.data(), 1, block.size(), file);
  }
  std::fclose(file);
}

inline bool SameBytes(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::ifstream fa(a, std::ios::binary);
  std::ifstream fb(b, std::ios::binary);
  std::vector<char> ba(1 << 20), bb(1 << 20);
  for (;;) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount()) return false;
    if (fa.gcount() == 0) return fa.eof() && fb.eof();
    if (std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(fa.gcount())) != 0) return false;
  }
}

}  // namespace bench
