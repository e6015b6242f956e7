#include "UI/MultiFileProgress.h"

#include <cstdint>

std::uint64_t MultiFileProgress::GetTotalPercent(std::uint64_t file_percent) const {
  const double count = static_cast<double>(file_count_);
  // The file number less one is formed in unsigned 64-bit arithmetic, then converted.
  const std::uint64_t done_files = current_file_ - 1;
  const double total =
      static_cast<double>(file_percent) / count + (100.0 / count) * static_cast<double>(done_files);
  // Truncation toward zero; values of 2^63 and above keep their unsigned meaning (the plain
  // conversion of a double above 2^63 to uint64 is defined up to 2^64, below it is UB, so guard).
  if (!(total >= 0.0)) return 0;
  if (total >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(total);
}
