#pragma once
// Layout sizes: a number with a unit ("30dp", "12", "1.5sp"). px are device pixels; dp, dip and
// sp are pixels at 100 % and grow with the window's scale (an integer percentage). A number
// without a unit takes the toolkit's default unit (px until the program sets another).
#include <optional>
#include <string>
#include <string_view>

#include "toolkit/core/STypes.h"

namespace SOUI {

enum class LayoutUnit : int { px = 0, dp = 1, dip = 2, sp = 3 };

struct SLayoutSize {
  float fSize = 0;
  LayoutUnit unit = LayoutUnit::px;

  static constexpr float kWrapContent = -1;  // "size" -1: as large as the content
  static constexpr float kMatchParent = -2;  // "size" -2: fill the parent

  // Parses "12", "12px", "12dp", "12dip", "12sp" (decimals allowed); nullopt for anything else.
  static std::optional<SLayoutSize> Parse(std::wstring_view text);
  // Pixels at `scale` percent, rounded half up. The special sizes -1 and -2 stay as they are.
  int toPixelSize(int scale) const;
  std::wstring toString() const;
  bool operator==(const SLayoutSize&) const = default;

  static void SetDefUnit(LayoutUnit unit);
  static LayoutUnit GetDefUnit();
  // "px", "dp", "dip", "sp" (any case); nullopt for another word.
  static std::optional<LayoutUnit> UnitFromName(std::wstring_view name);
};

// Scales a pixel value given at 100 % to `scale` percent, rounded half up.
int ScaleValue(float value, int scale);

// Four sizes: "a" (all four), "h,v" (left/right, top/bottom) or "l,t,r,b".
struct SLayoutRect {
  SLayoutSize left, top, right, bottom;
  static std::optional<SLayoutRect> Parse(std::wstring_view text);
  CRect toPixelRect(int scale) const;
};

}  // namespace SOUI
