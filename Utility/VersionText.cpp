#include "Utility/VersionText.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace version_text {

namespace {

// The parts of a version text with their leading zeros dropped ("007" is "7", "0" is ""), or
// nothing when the text is not one.
std::optional<std::vector<std::wstring_view>> VersionParts(const std::wstring& text) {
  if (text.empty() || text.size() > kMaxLength) return std::nullopt;
  std::vector<std::wstring_view> parts;
  const std::wstring_view whole(text);
  std::size_t begin = 0;
  for (;;) {
    const std::size_t dot = whole.find(L'.', begin);
    const std::size_t end = dot == std::wstring_view::npos ? whole.size() : dot;
    std::wstring_view part = whole.substr(begin, end - begin);
    if (part.empty()) return std::nullopt;
    for (wchar_t c : part)
      if (c < L'0' || c > L'9') return std::nullopt;
    part.remove_prefix(std::min(part.find_first_not_of(L'0'), part.size()));
    parts.push_back(part);
    if (dot == std::wstring_view::npos) return parts;
    begin = dot + 1;
  }
}

// Two parts without leading zeros as numbers: the longer is the larger, else the digits decide.
int CompareParts(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int order = a.compare(b);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

}  // namespace

bool IsVersionText(const std::wstring& text) { return VersionParts(text).has_value(); }

std::optional<int> CompareVersions(const std::wstring& a, const std::wstring& b) {
  const auto first = VersionParts(a);
  const auto second = VersionParts(b);
  if (!first || !second) return std::nullopt;
  const std::size_t count = std::max(first->size(), second->size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::wstring_view x = i < first->size() ? (*first)[i] : std::wstring_view();
    const std::wstring_view y = i < second->size() ? (*second)[i] : std::wstring_view();
    if (const int order = CompareParts(x, y); order != 0) return order;
  }
  return 0;
}

bool IsNewerVersion(const std::wstring& newer, const std::wstring& current) {
  const std::optional<int> order = CompareVersions(newer, current);
  return order && *order > 0;
}

}  // namespace version_text
