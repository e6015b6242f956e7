/*
 * Chooses a display unit for a counted size and renders it as fixed-point text with a binary
 * suffix; the result keeps the original count and unit and changes only displayUnit.
 */
#include "Utility/DataSize.h"

#include <locale>
#include <sstream>


namespace Utility {

namespace {
constexpr std::uint64_t kKB = 1024ull;
constexpr std::uint64_t kMB = kKB * 1024;
constexpr std::uint64_t kGB = kMB * 1024;
constexpr std::uint64_t kTB = kGB * 1024;

std::uint64_t truncatedKilo(std::uint64_t count) {
  return static_cast<std::uint64_t>(static_cast<double>(count) / 1024.0);
}
}  // namespace

DataSize SizeInUnits::ToAutoDataSize() const {
  std::uint64_t c = count;
  std::uint64_t d = unit;
  // Each step applies only when the previous one landed on its unit. For 5,000,000 bytes: 4882 KB,
  // then 4 MB, which no longer exceeds 1024; two digits give "4.77MB". A unit other than 1, KB, MB
  // or GB skips every step.
  if (c > 1024 && d == 1) {
    c = truncatedKilo(c);
    d = kKB;
  }
  if (c > 1024 && d == kKB) {
    c = truncatedKilo(c);
    d = kMB;
  }
  if (c > 1024 && d == kMB) {
    c = truncatedKilo(c);
    d = kGB;
  }
  if (c > 1024 && d == kGB) d = kTB;
  return DataSize{count, unit, d};
}

DataSize SizeInUnits::ToMegabytes() const { return DataSize{count, unit, kMB}; }

std::string DataSize::UnitSuffix(std::uint64_t unit) {
  switch (unit) {
    case 1:
      return "B";
    case kKB:
      return "KB";
    case kMB:
      return "MB";
    case kGB:
      return "GB";
    case kTB:
      return "TB";
    default:
      return {};
  }
}

std::string DataSize::ToString(int digits) const {
  double value = static_cast<double>(count) * (static_cast<double>(unit) / static_cast<double>(displayUnit));
  std::ostringstream stream;
  // The classic locale keeps "." as the decimal point, with no digit grouping, whatever the global
  // locale is.
  stream.imbue(std::locale::classic());
  stream.setf(std::ios::fixed, std::ios::floatfield);
  stream.precision(digits);
  stream << value;
  return stream.str() + UnitSuffix(displayUnit);
}

std::wstring DataSize::ToStringW(int digits) const {
  // The text is ASCII: digits, ".", "-", and the suffix.
  std::string narrow = ToString(digits);
  return std::wstring(narrow.begin(), narrow.end());
}

}  // namespace Utility
