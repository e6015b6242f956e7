#pragma once
// The overall percent of a sequence of files processed one after the other, from the percent of
// the file being processed. Call NextFile when a file begins, before its first percent is asked
// for; percents are asked for only after the first NextFile and with a non-zero file count.
#include <cstdint>

class MultiFileProgress {
 public:
  MultiFileProgress() = default;

  void SetFileCount(std::uint32_t count) { file_count_ = count; }
  void NextFile() { ++current_file_; }

  // p / n + (100 / n) * (i - 1) in double precision, in exactly this order, truncated toward zero:
  // file i of n at p percent. The order matters for the last file of some counts: 23 files end at
  // 99 (the sum is 99.99999999999999); callers that need 100 at the end store it themselves.
  std::uint64_t GetTotalPercent(std::uint64_t file_percent) const;

  std::uint64_t FileCount() const { return file_count_; }
  std::uint64_t CurrentFile() const { return current_file_; }

 private:
  std::uint64_t file_count_ = 0;
  std::uint64_t current_file_ = 0;  // 0 before the first file, then 1-based
};
