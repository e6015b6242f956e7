#include "platform/core/FoldCase.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace platform {

namespace {

// Every stride-th code point from first to last maps to itself plus delta.
struct Run {
  std::uint16_t first;
  std::uint16_t last;
  std::int32_t delta;
  std::uint8_t stride;
};

constexpr Run kRuns[] = {
#include "platform/core/FoldCaseTable.inc"
};

}  // namespace

wchar_t FoldCase(wchar_t c) {
  const auto u = static_cast<std::uint32_t>(c);
  if (u < 0x80) return (u >= 'a' && u <= 'z') ? static_cast<wchar_t>(u - 0x20) : c;
  if (u > 0xFFFF) return c;
  // The first run that ends at or after u.
  auto run = std::lower_bound(std::begin(kRuns), std::end(kRuns), u,
                              [](const Run& r, std::uint32_t v) { return r.last < v; });
  if (run == std::end(kRuns) || u < run->first || (u - run->first) % run->stride != 0) return c;
  return static_cast<wchar_t>(static_cast<std::int32_t>(u) + run->delta);
}

std::wstring FoldCase(std::wstring_view text) {
  std::wstring out(text);
  for (auto& c : out) c = FoldCase(c);
  return out;
}

bool EqualNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

}  // namespace platform
