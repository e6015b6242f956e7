#pragma once
// Layout of a window's children. Each window lays its children out with one of three layouts,
// chosen by its attribute "layout":
//
// - absolute (the default, "soui"): each child places itself with "pos", "size"/"width"/"height"
//   and "offset".
// - linear ("vbox", "hbox", or "linear" with "orientation"): children one after another along
//   the axis with "interval" between them; "weight" shares out the room that is left; the cross
//   axis follows the child's "layout_gravity", else the parent's "gravity".
// - grid ("gridLayout"): "columnCount" columns (and optionally "rowCount" rows), cells filled
//   row by row, "columnSpan"/"rowSpan", "xInterval"/"yInterval" (or "interval" for both),
//   "columnWeight"/"rowWeight" share out the room that is left, cells align by the child's
//   "layout_xGravity"/"layout_yGravity", else the parent's "xGravity"/"yGravity" ("left",
//   "center", "right", "fill"; "top", "bottom" likewise).
//
// Sizes are layout sizes (SLayoutSize: px, dp, dip, sp at the window's scale); -1 is "as large
// as the content" (wrap) and -2 "as large as the parent's room" (fill).
//
// "pos" holds 2 or 4 coordinates, x1,y1[,x2,y2], all inside the parent's client rectangle less
// its padding. A coordinate is a size with one optional prefix or suffix:
//   n     n from the parent's left (top)            -n    n from the parent's right (bottom);
//                                                         "-0" is the right (bottom) edge
//   |n    n from the parent's centre (n may be negative)
//   n%    n percent of the parent's width (height) from its left (top)
//   [n    n after the previous sibling's right (bottom) edge   {n  n after its left (top) edge
//   ]n    n before the next sibling's left (top) edge          }n  n before its right (bottom) edge
//   @n    (x2, y2 only) the width (height) is n
// A coordinate that names a missing sibling counts from the parent's edge. With two
// coordinates the size comes from "size" (or "width"/"height"; wrap when not given), and
// "offset"="fx,fy" moves the window by fx of its width and fy of its height ("-0.5,-0.5"
// centres it on x1,y1). A coordinate that cannot be read is logged and taken as 0.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/WinTypes.h"
#include "toolkit/core/STypes.h"
#include "toolkit/res/SLayoutSize.h"

namespace SOUI {

class SWindow;

struct PosItem {
  enum Ref : int { kNear, kFar, kCenter, kPercent, kPrevNear, kPrevFar, kNextNear, kNextFar, kSize };
  Ref ref = kNear;
  SLayoutSize value;
  bool operator==(const PosItem&) const = default;
};

// Parses a "pos" value: 2 or 4 coordinates. Unreadable coordinates become "0" and set *bad.
std::vector<PosItem> ParsePos(std::wstring_view text, bool* bad = nullptr);
std::optional<PosItem> ParsePosItem(std::wstring_view text);

enum Gravity : int { kGravityUnset = -1, kGravityLeft = 0, kGravityCenter = 1, kGravityRight = 2, kGravityFill = 3 };
// "left"/"top", "center"/"middle", "right"/"bottom", "fill"; nullopt for another word.
std::optional<Gravity> ParseGravity(std::wstring_view text);

// What a child tells its parent's layout (every layout reads the fields it knows).
struct SLayoutParam {
  std::vector<PosItem> pos;
  SLayoutSize width{SLayoutSize::kWrapContent};
  SLayoutSize height{SLayoutSize::kWrapContent};
  float offsetX = 0, offsetY = 0;
  float weight = 0;
  Gravity gravity = kGravityUnset;  // linear: "layout_gravity"
  SLayoutRect extend;               // linear: room kept around the child ("extend")
  int columnSpan = 1, rowSpan = 1;  // grid
  float columnWeight = 0, rowWeight = 0;
  Gravity xGravity = kGravityUnset, yGravity = kGravityUnset;

  // Takes the attribute when it is one of the layout's; S_OK, E_INVALIDARG, or E_FAIL for a name
  // that is not a layout attribute.
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value);
  bool IsWrap(bool horz) const { return (horz ? width : height).fSize == SLayoutSize::kWrapContent; }
  bool IsMatch(bool horz) const { return (horz ? width : height).fSize == SLayoutSize::kMatchParent; }
};

class ILayout {
 public:
  virtual ~ILayout() = default;
  virtual const wchar_t* Name() const = 0;
  // The parent's own attributes of this layout (interval, gravity, columnCount...): S_OK,
  // E_INVALIDARG, or E_FAIL when the name is not one of them.
  virtual HRESULT SetAttribute(const std::wstring& name, const std::wstring& value) = 0;
  // Moves every child of parent into its rectangle.
  virtual void LayoutChildren(SWindow* parent) = 0;
  // The room the children need (without the parent's padding); a limit of -1 is unknown.
  virtual CSize MeasureChildren(SWindow* parent, int widthLimit, int heightLimit) = 0;
};

// A new layout by the "layout" attribute's value: "soui"/"absolute", "vbox", "hbox", "linear",
// "gridLayout"/"grid" (any case); null for another.
ILayout* CreateLayout(std::wstring_view name);

}  // namespace SOUI
