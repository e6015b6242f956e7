/*
 * Turns layout-size text into a number and a unit and back, and converts sizes to device pixels at
 * a scale percentage. Parse takes trailing letters as the unit, looks them up in the unit-name
 * table, and otherwise uses a process-wide default unit. toPixelSize rounds px values directly and
 * scales the other units through ScaleValue.
 */
#include "toolkit/res/SLayoutSize.h"

#include <atomic>
#include <cmath>

#include "toolkit/core/SStringUtil.h"

namespace SOUI {

namespace {
// The default unit is held as an atomic int, so it can be set and read from different threads
// without a data race.
std::atomic<int> g_defUnit{static_cast<int>(LayoutUnit::px)};
// The table is indexed by LayoutUnit's integer value (px=0, dp=1, dip=2, sp=3). Both UnitFromName
// and toString depend on this order.
const wchar_t* const kUnitNames[] = {L"px", L"dp", L"dip", L"sp"};
}  // namespace

void SLayoutSize::SetDefUnit(LayoutUnit unit) { g_defUnit = static_cast<int>(unit); }
LayoutUnit SLayoutSize::GetDefUnit() { return static_cast<LayoutUnit>(g_defUnit.load()); }

std::optional<LayoutUnit> SLayoutSize::UnitFromName(std::wstring_view name) {
  for (int i = 0; i < 4; ++i) {
    if (EqualsNoCase(name, kUnitNames[i])) return static_cast<LayoutUnit>(i);
  }
  return std::nullopt;
}

std::optional<SLayoutSize> SLayoutSize::Parse(std::wstring_view text) {
  std::wstring t = Trim(text);
  std::size_t end = t.size();
  while (end > 0 && ((t[end - 1] >= L'a' && t[end - 1] <= L'z') || (t[end - 1] >= L'A' && t[end - 1] <= L'Z'))) --end;
  SLayoutSize out;
  out.unit = GetDefUnit();
  if (end < t.size()) {
    auto unit = UnitFromName(std::wstring_view(t).substr(end));
    // An unknown suffix such as "em" rejects the whole text rather than falling back to the
    // default unit.
    if (!unit) return std::nullopt;
    out.unit = *unit;
  }
  auto v = ParseFloat(std::wstring_view(t).substr(0, end));
  // Rejects NaN, infinities and magnitudes above one million.
  if (!v || !std::isfinite(*v) || std::fabs(*v) > 1e6) return std::nullopt;
  out.fSize = static_cast<float>(*v);
  return out;
}

int ScaleValue(float value, int scale) {
  // Example: 12.5 at scale 150 gives 18.75; adding 0.5 gives 19.25, which floors to 19.
  return static_cast<int>(std::floor(value * static_cast<float>(scale) / 100.0f + 0.5f));
}

int SLayoutSize::toPixelSize(int scale) const {
  // The special sizes -1 and -2 pass through unscaled, so layout code still recognises them at any
  // scale.
  if (fSize == kWrapContent || fSize == kMatchParent) return static_cast<int>(fSize);
  if (unit == LayoutUnit::px) return static_cast<int>(std::floor(fSize + 0.5f));
  return ScaleValue(fSize, scale);
}

std::wstring SLayoutSize::toString() const {
  std::wstring n = std::to_wstring(fSize);
  while (!n.empty() && n.back() == L'0') n.pop_back();
  if (!n.empty() && n.back() == L'.') n.pop_back();
  return n + kUnitNames[static_cast<int>(unit)];
}

std::optional<SLayoutRect> SLayoutRect::Parse(std::wstring_view text) {
  std::vector<std::wstring> parts = Split(text, L',');
  std::vector<SLayoutSize> v;
  for (const std::wstring& p : parts) {
    auto s = SLayoutSize::Parse(p);
    if (!s) return std::nullopt;
    v.push_back(*s);
  }
  // One value fills all four sides. Two values give horizontal then vertical, so "4,8" yields
  // left=right=4 and top=bottom=8.
  if (v.size() == 1) return SLayoutRect{v[0], v[0], v[0], v[0]};
  if (v.size() == 2) return SLayoutRect{v[0], v[1], v[0], v[1]};
  if (v.size() == 4) return SLayoutRect{v[0], v[1], v[2], v[3]};
  return std::nullopt;
}

CRect SLayoutRect::toPixelRect(int scale) const {
  return {left.toPixelSize(scale), top.toPixelSize(scale), right.toPixelSize(scale), bottom.toPixelSize(scale)};
}

}  // namespace SOUI
