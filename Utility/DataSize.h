#pragma once
// Byte counts for display: a count of some unit, and the same count with the unit chosen for
// display, rendered as text such as "1.50GB". The units are binary (powers of 1024) with the
// suffixes B, KB, MB, GB and TB.
#include <cstdint>
#include <string>

namespace Utility {

struct DataSize {
  std::uint64_t count = 0;
  std::uint64_t unit = 1;         // bytes per counted item
  std::uint64_t displayUnit = 1;  // bytes per displayed unit

  // count x (unit / displayUnit) in fixed notation with `digits` decimals, then the suffix.
  std::string ToString(int digits) const;
  std::wstring ToStringW(int digits) const;
  // "B", "KB", "MB", "GB", "TB" for the five units; empty for any other value.
  static std::string UnitSuffix(std::uint64_t unit);
};

struct SizeInUnits {
  std::uint64_t unit = 1;   // bytes per counted item
  std::uint64_t count = 0;  // number of items

  SizeInUnits() = default;
  explicit SizeInUnits(std::uint64_t bytes) : unit(1), count(bytes) {}
  SizeInUnits(std::uint64_t unitBytes, std::uint64_t items) : unit(unitBytes), count(items) {}
  // A count of GiB (unit 2^30).
  static SizeInUnits FromGigabytes(std::uint64_t gigabytes) { return SizeInUnits(1ull << 30, gigabytes); }

  // The largest unit (up to TB) in which the truncated count still exceeds 1024 steps down;
  // exactly 1024 of a unit stays in that unit.
  DataSize ToAutoDataSize() const;
  DataSize ToMegabytes() const;
};

}  // namespace Utility
