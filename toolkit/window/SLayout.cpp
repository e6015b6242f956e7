/*
 * Turns a child's layout attributes into SLayoutParam and provides three ILayout implementations
 * that CreateLayout picks by name: absolute, linear and grid. The absolute layout works out each
 * child's pos coordinates from the parent's room and from sibling rectangles already found. It
 * repeats passes until nothing new gets placed, then forces whatever is left. The linear and grid
 * layouts first measure their children, then share out the leftover room by weight, then move each
 * child. They place floating children afterwards by the absolute rules through PlaceFloat.
 * MeasureChildren only computes a size, while LayoutChildren calls Move on the children.
 */
#include "toolkit/window/SLayout.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "Share/Log.h"
#include "toolkit/core/SStringUtil.h"
#include "toolkit/window/SWindow.h"

namespace SOUI {

// ---- Parsing ----

std::optional<PosItem> ParsePosItem(std::wstring_view text) {
  // The first character picks the reference and no recognised prefix leaves kNear. For example
  // "[5" gives kPrevNear with 5, while "5" stays kNear with the whole text as its value.
  std::wstring t = Trim(text);
  if (t.empty()) return std::nullopt;
  PosItem item;
  switch (t[0]) {
    case L'|': item.ref = PosItem::kCenter; break;
    case L'[': item.ref = PosItem::kPrevNear; break;
    case L'{': item.ref = PosItem::kPrevFar; break;
    case L']': item.ref = PosItem::kNextNear; break;
    case L'}': item.ref = PosItem::kNextFar; break;
    case L'@': item.ref = PosItem::kSize; break;
    case L'-': item.ref = PosItem::kFar; break;
    default: break;
  }
  std::wstring_view rest = t;
  // The prefix is removed only when one was recognised, so an unprefixed value such as "12dp"
  // keeps its first character.
  if (item.ref != PosItem::kNear) rest.remove_prefix(1);
  if (!rest.empty() && rest.back() == L'%') {
    // A percentage is accepted only bare or after '-'. For example "|50%" and "[10%" return
    // nullopt.
    if (item.ref != PosItem::kNear && item.ref != PosItem::kFar) return std::nullopt;
    rest.remove_suffix(1);
    auto v = ParseFloat(Trim(rest));
    if (!v || !std::isfinite(*v) || *v < 0) return std::nullopt;
    item.value.fSize = static_cast<float>(*v);
    // The unit is left as px, but Coord's percent case reads fSize directly as the percentage.
    item.value.unit = LayoutUnit::px;
    // "-n%" counts from the far edge: the same as (100 - n)%.
    if (item.ref == PosItem::kFar) item.value.fSize = 100.0f - item.value.fSize;
    // Trace: "-30%" becomes 70, so in a room 200 wide starting at 10 it resolves to 10 + 140 =
    // 150.
    item.ref = PosItem::kPercent;
    return item;
  }
  auto size = SLayoutSize::Parse(rest);
  if (!size) return std::nullopt;
  // Only the centre and the sibling references take a signed value.
  if (size->fSize < 0 && item.ref != PosItem::kCenter && item.ref != PosItem::kPrevNear &&
      item.ref != PosItem::kPrevFar && item.ref != PosItem::kNextNear && item.ref != PosItem::kNextFar)
    return std::nullopt;
  item.value = *size;
  return item;
}

// ParsePos always returns 2 or 4 items. A wrong count sets *bad and resizes the parts: 1 part is
// padded to 2, 3 parts drop the third, and 5 or more are cut to 4. Padded parts are empty strings,
// which ParsePosItem rejects, so they become default items.
std::vector<PosItem> ParsePos(std::wstring_view text, bool* bad) {
  if (bad) *bad = false;
  std::vector<std::wstring> parts = Split(text, L',');
  std::vector<PosItem> out;
  if (parts.size() != 2 && parts.size() != 4) {
    if (bad) *bad = true;
    parts.resize(parts.size() < 2 ? 2 : (parts.size() < 4 ? 2 : 4));
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto item = ParsePosItem(parts[i]);
    // '@' is meaningful only for x2 and y2, so in x1 or y1 it is treated like an unreadable part.
    // The slot is filled with a default PosItem (kNear) so that indices keep their meaning.
    if (!item || (item->ref == PosItem::kSize && i < 2)) {
      if (bad) *bad = true;
      out.push_back(PosItem{});
      continue;
    }
    out.push_back(*item);
  }
  return out;
}

std::optional<Gravity> ParseGravity(std::wstring_view text) {
  std::wstring t = Trim(text);
  // The vertical words share the horizontal values, so one Gravity enum serves both axes. The
  // match ignores case after trimming.
  if (EqualsNoCase(t, L"left") || EqualsNoCase(t, L"top")) return kGravityLeft;
  if (EqualsNoCase(t, L"center") || EqualsNoCase(t, L"middle")) return kGravityCenter;
  if (EqualsNoCase(t, L"right") || EqualsNoCase(t, L"bottom")) return kGravityRight;
  if (EqualsNoCase(t, L"fill")) return kGravityFill;
  return std::nullopt;
}

namespace {

// Accepts a non-negative size or exactly one of the two sentinels (wrap, fill). Any other negative
// value is rejected.
std::optional<SLayoutSize> ParseSizeValue(std::wstring_view text) {
  auto s = SLayoutSize::Parse(text);
  if (!s) return std::nullopt;
  if (s->fSize < 0 && s->fSize != SLayoutSize::kWrapContent && s->fSize != SLayoutSize::kMatchParent)
    return std::nullopt;
  return s;
}

// Rejects text that does not parse, NaN, infinity and negative numbers.
std::optional<float> ParseNonNegFloat(std::wstring_view text) {
  auto v = ParseFloat(Trim(text));
  if (!v || !std::isfinite(*v) || *v < 0) return std::nullopt;
  return static_cast<float>(*v);
}

}  // namespace

// Names match without regard to case. E_FAIL means the name is not a layout attribute, so the
// caller can route it elsewhere. On E_INVALIDARG the field keeps its old value.
HRESULT SLayoutParam::SetAttribute(const std::wstring& name, const std::wstring& value) {
  auto is = [&](const wchar_t* n) { return EqualsNoCase(name, n); };
  if (is(L"pos")) {
    bool bad = false;
    auto p = ParsePos(value, &bad);
    if (bad) LOG_WARN(L"SLayoutParam::SetAttribute,bad pos,\"{}\",unreadable parts taken as 0", value);
    pos = std::move(p);
    // The parsed pos is stored even when bad. S_FALSE tells the caller that some coordinates were
    // replaced by defaults.
    return bad ? S_FALSE : S_OK;
  }
  if (is(L"size")) {
    auto parts = Split(value, L',');
    if (parts.size() != 2) return E_INVALIDARG;
    // Both halves must parse before either is assigned, so a bad "size" never changes only the
    // width.
    auto w = ParseSizeValue(parts[0]), h = ParseSizeValue(parts[1]);
    if (!w || !h) return E_INVALIDARG;
    width = *w, height = *h;
    return S_OK;
  }
  if (is(L"width") || is(L"height")) {
    auto v = ParseSizeValue(value);
    if (!v) return E_INVALIDARG;
    (is(L"width") ? width : height) = *v;
    return S_OK;
  }
  if (is(L"offset")) {
    auto parts = Split(value, L',');
    if (parts.size() != 2) return E_INVALIDARG;
    // Any float is accepted here, including negatives such as -0.5, which shift the window back by
    // half its size.
    auto x = ParseFloat(parts[0]), y = ParseFloat(parts[1]);
    if (!x || !y) return E_INVALIDARG;
    offsetX = static_cast<float>(*x), offsetY = static_cast<float>(*y);
    return S_OK;
  }
  if (is(L"weight")) {
    auto v = ParseNonNegFloat(value);
    if (!v) return E_INVALIDARG;
    weight = *v;
    return S_OK;
  }
  if (is(L"layout_gravity")) {
    auto g = ParseGravity(value);
    if (!g) return E_INVALIDARG;
    gravity = *g;
    return S_OK;
  }
  if (is(L"extend")) {
    auto r = SLayoutRect::Parse(value);
    if (!r) return E_INVALIDARG;
    extend = *r;
    return S_OK;
  }
  if (is(L"extend_left") || is(L"extend_top") || is(L"extend_right") || is(L"extend_bottom")) {
    // Unlike interval, an extend side has no sign check.
    auto v = SLayoutSize::Parse(value);
    if (!v) return E_INVALIDARG;
    (is(L"extend_left") ? extend.left : is(L"extend_top") ? extend.top : is(L"extend_right") ? extend.right : extend.bottom) = *v;
    return S_OK;
  }
  if (is(L"columnSpan") || is(L"rowSpan")) {
    auto v = ParseInt(Trim(value));
    // Spans are limited to 1 through 1000.
    if (!v || *v < 1 || *v > 1000) return E_INVALIDARG;
    (is(L"columnSpan") ? columnSpan : rowSpan) = static_cast<int>(*v);
    return S_OK;
  }
  if (is(L"columnWeight") || is(L"rowWeight")) {
    auto v = ParseNonNegFloat(value);
    if (!v) return E_INVALIDARG;
    (is(L"columnWeight") ? columnWeight : rowWeight) = *v;
    return S_OK;
  }
  if (is(L"layout_xGravity") || is(L"layout_yGravity")) {
    auto g = ParseGravity(value);
    if (!g) return E_INVALIDARG;
    (is(L"layout_xGravity") ? xGravity : yGravity) = *g;
    return S_OK;
  }
  return E_FAIL;
}

namespace {

// The size of a child along one axis from its layout parameter: fixed, or wrap (the desired
// size), or -2 for fill (the caller decides).
int ChildSize(SWindow* child, bool horz, int widthLimit, int heightLimit) {
  SLayoutParam& lp = child->GetLayoutParam();
  const SLayoutSize& s = horz ? lp.width : lp.height;
  // Fill returns its sentinel before anything is measured, so the limits are used only for wrap.
  if (s.fSize == SLayoutSize::kMatchParent) return SLayoutSize::kMatchParent;
  if (s.fSize == SLayoutSize::kWrapContent) {
    CSize d = child->GetDesiredSize(widthLimit, heightLimit);
    return horz ? d.cx : d.cy;
  }
  // A fixed size that converts to a negative pixel value is clamped to 0.
  return std::max(0, child->ToPixels(s));
}

// Fill and any other unlisted value place the child at start. Trace: start 10, room 100, size 30
// gives 45 for centre and 80 for right. When size exceeds room, centre overhangs both sides.
int Place(Gravity g, int start, int room, int size) {
  switch (g) {
    case kGravityCenter: return start + (room - size) / 2;
    case kGravityRight: return start + room - size;
    default: return start;
  }
}

// ---- Absolute layout ----

void PlaceFloat(SWindow* parent, SWindow* child);

class SouiLayout : public ILayout {
 public:
  const wchar_t* Name() const override { return L"soui"; }
  // This layout has no parent attributes, so every name returns E_FAIL.
  HRESULT SetAttribute(const std::wstring&, const std::wstring&) override { return E_FAIL; }

  // All rectangles are computed once before any Move. Compute puts every child into the map, so
  // rects[child] never inserts a default rectangle.
  void LayoutChildren(SWindow* parent) override {
    CRect room = parent->GetChildrenLayoutRect();
    std::map<SWindow*, CRect> rects = Compute(parent, room, false);
    for (SWindow* child : parent->GetChildren()) {
      if (child->IsFloat() && child->GetLayoutParam().pos.empty()) {
        child->UpdateChildrenPosition();  // placed by code: keeps its rectangle
        continue;
      }
      child->Move(rects[child]);
    }
  }

  // Recomputes the whole absolute layout of all children in order to return one rectangle, so each
  // call costs as much as a full layout.
  static CRect RectOf(SWindow* parent, SWindow* child) {
    return Compute(parent, parent->GetChildrenLayoutRect(), false)[child];
  }

  CSize MeasureChildren(SWindow* parent, int widthLimit, int heightLimit) override {
    // An unknown limit of -1 becomes a room of 0, so fill children and percentages contribute
    // nothing to the measure.
    CRect room(0, 0, std::max(0, widthLimit), std::max(0, heightLimit));
    std::map<SWindow*, CRect> rects = Compute(parent, room, true);
    CSize need;
    // The need is the furthest right and bottom edge measured from the room's origin at 0,0.
    // Hidden children are computed but ignored.
    for (auto& [child, rc] : rects) {
      if (!child->IsVisible()) continue;
      need.cx = std::max(need.cx, rc.right);
      need.cy = std::max(need.cy, rc.bottom);
    }
    return need;
  }

 private:
  // One coordinate: nullopt while it names a sibling not placed yet.
  static std::optional<int> Coord(SWindow* self, const PosItem& it, bool horz, const CRect& room,
                                  const std::vector<SWindow*>& kids, std::size_t index,
                                  const std::map<SWindow*, CRect>& done, bool force) {
    // v is the item's value in pixels at this window's scale. The percent and sibling cases read
    // fSize or the neighbour's edges in addition to it.
    int v = self->ToPixels(it.value);
    int nearEdge = horz ? room.left : room.top, farEdge = horz ? room.right : room.bottom;
    auto sibling = [&](bool prev) -> std::optional<CRect> {
      // When no neighbour exists the lambda returns an empty rectangle rather than nullopt. The
      // callers test none themselves and use the parent's edge instead.
      if (prev ? index == 0 : index + 1 >= kids.size()) return CRect();  // none: the parent's edge
      SWindow* s = kids[prev ? index - 1 : index + 1];
      auto f = done.find(s);
      if (f == done.end()) return std::nullopt;
      return f->second;
    };
    switch (it.ref) {
      case PosItem::kNear: return nearEdge + v;
      // Trace: with room.left 10 and room.right 210, "-20" gives 190 and "|-15" gives 110 - 15 =
      // 95.
      case PosItem::kFar: return farEdge - v;
      case PosItem::kCenter: return (nearEdge + farEdge) / 2 + v;
      case PosItem::kPercent:
        // Trace: 25% of a room from 10 to 210 gives 10 + lround(200 * 25 / 100) = 60.
        return nearEdge + static_cast<int>(std::lround((farEdge - nearEdge) * it.value.fSize / 100.0f));
      case PosItem::kPrevNear:
      case PosItem::kPrevFar: {
        bool none = index == 0;
        auto r = sibling(true);
        // A neighbour not placed yet defers this child to a later pass. Under force the parent's
        // near edge is used instead.
        if (!r) return force ? std::optional<int>(nearEdge + v) : std::nullopt;
        if (none) return nearEdge + v;
        // For '[' the edge is the previous sibling's right or bottom, the side facing this child.
        // For '{' it is that sibling's left or top.
        int edge = it.ref == PosItem::kPrevNear ? (horz ? r->right : r->bottom) : (horz ? r->left : r->top);
        return edge + v;
      }
      case PosItem::kNextNear:
      case PosItem::kNextFar: {
        bool none = index + 1 >= kids.size();
        auto r = sibling(false);
        if (!r) return force ? std::optional<int>(farEdge - v) : std::nullopt;
        if (none) return farEdge - v;
        int edge = it.ref == PosItem::kNextNear ? (horz ? r->left : r->top) : (horz ? r->right : r->bottom);
        // Next-sibling references count backwards, so v is subtracted from the neighbour's edge.
        return edge - v;
      }
      case PosItem::kSize: return v;
    }
    return 0;
  }

  static std::optional<CRect> Rect(SWindow* child, const CRect& room, const std::vector<SWindow*>& kids,
                                   std::size_t index, const std::map<SWindow*, CRect>& done, bool force,
                                   bool measuring) {
    SLayoutParam& lp = child->GetLayoutParam();
    const auto& pos = lp.pos;
    int x1 = room.left, y1 = room.top;
    // If any coordinate is unresolved the whole child is deferred, so a child is stored only with
    // all of its coordinates resolved.
    if (pos.size() >= 2) {
      auto x = Coord(child, pos[0], true, room, kids, index, done, force);
      auto y = Coord(child, pos[1], false, room, kids, index, done, force);
      if (!x || !y) return std::nullopt;
      x1 = *x, y1 = *y;
    }
    if (pos.size() == 4) {
      int x2, y2;
      if (pos[2].ref == PosItem::kSize) {
        // '@' is a width or height added to x1 or y1 rather than a coordinate, so Coord is not
        // used for it.
        x2 = x1 + child->ToPixels(pos[2].value);
      } else {
        auto x = Coord(child, pos[2], true, room, kids, index, done, force);
        if (!x) return std::nullopt;
        x2 = *x;
      }
      if (pos[3].ref == PosItem::kSize) {
        y2 = y1 + child->ToPixels(pos[3].value);
      } else {
        auto y = Coord(child, pos[3], false, room, kids, index, done, force);
        if (!y) return std::nullopt;
        y2 = *y;
      }
      // Far-edge coordinates mean nothing while measuring the content: keep the size only.
      if (measuring && (pos[2].ref != PosItem::kSize && pos[2].ref != PosItem::kNear)) x2 = x1;
      if (measuring && (pos[3].ref != PosItem::kSize && pos[3].ref != PosItem::kNear)) y2 = y1;
      // Inverted coordinates collapse to zero size instead of a negative rectangle. For example x1
      // 120 and x2 100 give width 0.
      return CRect(x1, y1, std::max(x1, x2), std::max(y1, y2));
    }
    // A floating child without pos keeps the rectangle that code gave it.
    if (pos.empty() && child->IsFloat()) return child->GetWindowRect();
    // The room left between x1,y1 and the room's far edges is both the wrap limit and the fill
    // size. For example room.right 300 and x1 100 give 200.
    int limitW = std::max(0, room.right - x1), limitH = std::max(0, room.bottom - y1);
    int w = ChildSize(child, true, measuring ? -1 : limitW, measuring ? -1 : limitH);
    int h = ChildSize(child, false, measuring ? -1 : limitW, measuring ? -1 : limitH);
    // While measuring, fill counts as 0 so that it cannot inflate the parent's measured size.
    if (w == SLayoutSize::kMatchParent) w = measuring ? 0 : limitW;
    if (h == SLayoutSize::kMatchParent) h = measuring ? 0 : limitH;
    CRect rc(x1, y1, x1 + w, y1 + h);
    // The offset is a fraction of the child's own size. For example w 80 and offsetX -0.5 shift it
    // left by 40.
    rc.OffsetRect(static_cast<int>(std::lround(lp.offsetX * w)), static_cast<int>(std::lround(lp.offsetY * h)));
    return rc;
  }

  // Within a pass children are visited in order, so previous-sibling references usually resolve in
  // the same pass and next-sibling references in the next one. Each pass that continues places at
  // least one child, so there are at most as many passes as children.
  static std::map<SWindow*, CRect> Compute(SWindow* parent, const CRect& room, bool measuring) {
    const std::vector<SWindow*>& kids = parent->GetChildren();
    std::map<SWindow*, CRect> done;
    // Siblings may name the next one: pass again while something new gets placed.
    bool progress = true;
    while (progress && done.size() < kids.size()) {
      progress = false;
      for (std::size_t i = 0; i < kids.size(); ++i) {
        if (done.count(kids[i])) continue;
        if (auto rc = Rect(kids[i], room, kids, i, done, false, measuring)) {
          done[kids[i]] = *rc;
          progress = true;
        }
      }
    }
    for (std::size_t i = 0; i < kids.size(); ++i) {
      if (done.count(kids[i])) continue;
      LOG_WARN(L"SouiLayout,pos names siblings in a circle,{},taken from the parent's edges", kids[i]->GetName());
      // With force set, Coord never returns nullopt, so Rect always has a value here. Children
      // forced earlier in this loop are already in done and can be referenced by later ones.
      done[kids[i]] = *Rect(kids[i], room, kids, i, done, true, measuring);
    }
    return done;
  }
};

// A floating child of a linear or grid parent: placed by its own pos, or left where code put it.
void PlaceFloat(SWindow* parent, SWindow* child) {
  // The rectangle comes from the absolute rules applied to all siblings. Sibling references
  // therefore use the siblings' absolute-rule rectangles, not the positions the linear or grid
  // layout gave them.
  if (child->GetLayoutParam().pos.empty()) {
    child->UpdateChildrenPosition();
    return;
  }
  child->Move(SouiLayout::RectOf(parent, child));
}

// ---- Linear layout ----

class LinearLayout : public ILayout {
 public:
  // The axis can still change later through the "orientation" attribute.
  explicit LinearLayout(bool vertical) : vertical_(vertical) {}
  const wchar_t* Name() const override { return vertical_ ? L"vbox" : L"hbox"; }

  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value) override {
    if (EqualsNoCase(name, L"orientation")) {
      if (EqualsNoCase(value, L"vertical")) vertical_ = true;
      else if (EqualsNoCase(value, L"horizontal")) vertical_ = false;
      else return E_INVALIDARG;
      return S_OK;
    }
    if (EqualsNoCase(name, L"interval")) {
      auto s = SLayoutSize::Parse(value);
      // A negative interval is rejected.
      if (!s || s->fSize < 0) return E_INVALIDARG;
      interval_ = *s;
      return S_OK;
    }
    if (EqualsNoCase(name, L"gravity")) {
      auto g = ParseGravity(value);
      if (!g) return E_INVALIDARG;
      gravity_ = *g;
      return S_OK;
    }
    return E_FAIL;
  }

  // A first pass measures each member along the axis and collects weights. The room left after
  // sizes, extends and gaps is then shared by weight. A second pass sizes the cross axis and moves
  // the children in order.
  void LayoutChildren(SWindow* parent) override {
    CRect room = parent->GetChildrenLayoutRect();
    std::vector<SWindow*> kids = Members(parent);
    const bool horz = !vertical_;
    const int mainRoom = horz ? room.Width() : room.Height();
    const int crossRoom = horz ? room.Height() : room.Width();
    const int gap = parent->ToPixels(interval_);
    std::vector<int> main(kids.size());
    std::vector<float> weights(kids.size());
    int used = 0;
    float totalWeight = 0;
    for (std::size_t i = 0; i < kids.size(); ++i) {
      SWindow* c = kids[i];
      SLayoutParam& lp = c->GetLayoutParam();
      CRect ext = lp.extend.toPixelRect(c->GetScale());
      int extMain = horz ? ext.left + ext.right : ext.top + ext.bottom;
      int extCross = horz ? ext.top + ext.bottom : ext.left + ext.right;
      int crossLimit = std::max(0, crossRoom - extCross);
      // The main axis is measured without a limit (-1), and the cross axis within the cross room
      // less the child's extends.
      int s = ChildSize(c, horz, horz ? -1 : crossLimit, horz ? crossLimit : -1);
      float w = lp.weight;
      // Fill along the axis becomes a weighted child of size 0 and weight at least 1, so fill
      // children split the leftover room.
      if (s == SLayoutSize::kMatchParent) s = 0, w = w > 0 ? w : 1.0f;
      main[i] = s;
      weights[i] = w;
      totalWeight += w;
      used += s + extMain;
    }
    // n members have n - 1 gaps between them.
    if (!kids.empty()) used += gap * static_cast<int>(kids.size() - 1);
    // When the children overflow, nothing is shrunk. The leftover is 0 and the children run past
    // the room.
    int remain = std::max(0, mainRoom - used);
    if (totalWeight > 0) {
      int given = 0, lastWeighted = -1;
      for (std::size_t i = 0; i < kids.size(); ++i) {
        if (weights[i] <= 0) continue;
        // Trace: leftover 100 with weights 1 and 2 gives 33 and 66. The last weighted child then
        // gets the missing 1, making 67, so the shares always add up to the leftover.
        int share = static_cast<int>(remain * weights[i] / totalWeight);
        main[i] += share, given += share, lastWeighted = static_cast<int>(i);
      }
      if (lastWeighted >= 0) main[lastWeighted] += remain - given;
    }
    int at = horz ? room.left : room.top;
    for (std::size_t i = 0; i < kids.size(); ++i) {
      SWindow* c = kids[i];
      SLayoutParam& lp = c->GetLayoutParam();
      CRect ext = lp.extend.toPixelRect(c->GetScale());
      int extCrossNear = horz ? ext.top : ext.left, extCrossFar = horz ? ext.bottom : ext.right;
      int crossLimit = std::max(0, crossRoom - extCrossNear - extCrossFar);
      // A child that wraps its content gets no more than the room across (a multi-line text
      // then breaks its lines there).
      int cross = ChildSize(c, !horz, horz ? main[i] : crossLimit, horz ? crossLimit : main[i]);
      // Only wrap is clamped. A fixed cross size larger than crossLimit stays as given.
      if ((horz ? lp.height : lp.width).fSize == SLayoutSize::kWrapContent) cross = std::min(cross, crossLimit);
      Gravity g = lp.gravity != kGravityUnset ? lp.gravity : gravity_;
      // Fill, whether from the size or from the gravity, stretches to the cross room less the
      // extends.
      if (cross == SLayoutSize::kMatchParent || g == kGravityFill) cross = crossLimit;
      int crossStart = (horz ? room.top : room.left) + extCrossNear;
      int c0 = Place(g, crossStart, crossLimit, cross);
      at += horz ? ext.left : ext.top;
      CRect rc = horz ? CRect(at, c0, at + main[i], c0 + cross) : CRect(c0, at, c0 + cross, at + main[i]);
      c->Move(rc);
      // Each step advances past the child, its far extend and the gap. Its near extend was added
      // before placing it.
      at += main[i] + (horz ? ext.right : ext.bottom) + gap;
    }
    // Floating children are moved after all members, by the absolute rules.
    for (SWindow* c : parent->GetChildren())
      if (c->IsFloat()) PlaceFloat(parent, c);
  }

  // Returns the sum along the axis including extends and gaps, and the largest cross size plus
  // extends.
  CSize MeasureChildren(SWindow* parent, int widthLimit, int heightLimit) override {
    std::vector<SWindow*> kids = Members(parent);
    const bool horz = !vertical_;
    int mainSum = 0, crossMax = 0;
    for (SWindow* c : kids) {
      CRect ext = c->GetLayoutParam().extend.toPixelRect(c->GetScale());
      // Along the box a child is measured within the room across (a multi-line text is as high
      // as its broken lines).
      int crossRoom = horz ? heightLimit : widthLimit;
      // Only a known limit is reduced by the extends. -1 stays unknown.
      if (crossRoom >= 0) crossRoom = std::max(0, crossRoom - (horz ? ext.top + ext.bottom : ext.left + ext.right));
      int m = ChildSize(c, horz, horz ? -1 : crossRoom, horz ? crossRoom : -1);
      int x = ChildSize(c, !horz, horz ? -1 : widthLimit, horz ? heightLimit : -1);
      // Fill (-2) in either direction is replaced by the child's desired size with no limits.
      if (m < 0) m = horz ? c->GetDesiredSize(-1, -1).cx : c->GetDesiredSize(-1, -1).cy;
      if (x < 0) x = horz ? c->GetDesiredSize(-1, -1).cy : c->GetDesiredSize(-1, -1).cx;
      mainSum += m + (horz ? ext.left + ext.right : ext.top + ext.bottom);
      crossMax = std::max(crossMax, x + (horz ? ext.top + ext.bottom : ext.left + ext.right));
    }
    if (!kids.empty()) mainSum += parent->ToPixels(interval_) * static_cast<int>(kids.size() - 1);
    return horz ? CSize(mainSum, crossMax) : CSize(crossMax, mainSum);
  }

 private:
  // A child that is not visible but has IsDisplay false stays in the list and keeps its place.
  static std::vector<SWindow*> Members(SWindow* parent) {
    std::vector<SWindow*> out;
    for (SWindow* c : parent->GetChildren()) {
      if (c->IsFloat()) continue;
      if (!c->IsVisible() && c->IsDisplay()) continue;  // a hidden window gives up its place
      out.push_back(c);
    }
    return out;
  }

  bool vertical_;
  SLayoutSize interval_;
  // Used for every child whose layout_gravity is unset.
  Gravity gravity_ = kGravityLeft;
};

// ---- Grid layout ----

class GridLayout : public ILayout {
 public:
  const wchar_t* Name() const override { return L"gridLayout"; }

  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value) override {
    auto is = [&](const wchar_t* n) { return EqualsNoCase(name, n); };
    if (is(L"columnCount") || is(L"rowCount")) {
      auto v = ParseInt(Trim(value));
      // 0 is accepted. Arrange then uses 1 column, and 0 rows means the rows come only from the
      // children.
      if (!v || *v < 0 || *v > 1000) return E_INVALIDARG;
      (is(L"columnCount") ? columns_ : rows_) = static_cast<int>(*v);
      return S_OK;
    }
    if (is(L"xInterval") || is(L"yInterval") || is(L"interval")) {
      auto s = SLayoutSize::Parse(value);
      if (!s || s->fSize < 0) return E_INVALIDARG;
      // "interval" sets both gaps, while "xInterval" and "yInterval" set only their own.
      if (!is(L"yInterval")) xInterval_ = *s;
      if (!is(L"xInterval")) yInterval_ = *s;
      return S_OK;
    }
    if (is(L"xGravity") || is(L"yGravity")) {
      auto g = ParseGravity(value);
      if (!g) return E_INVALIDARG;
      (is(L"xGravity") ? xGravity_ : yGravity_) = *g;
      return S_OK;
    }
    return E_FAIL;
  }

  // Cell origins are running sums of the sizes plus one gap each.
  void LayoutChildren(SWindow* parent) override {
    CRect room = parent->GetChildrenLayoutRect();
    Grid g = Arrange(parent, room.Width(), room.Height(), false);
    std::vector<int> colX(g.colW.size() + 1), rowY(g.rowH.size() + 1);
    int gx = parent->ToPixels(xInterval_), gy = parent->ToPixels(yInterval_);
    colX[0] = room.left;
    for (std::size_t i = 0; i < g.colW.size(); ++i) colX[i + 1] = colX[i] + g.colW[i] + gx;
    rowY[0] = room.top;
    for (std::size_t i = 0; i < g.rowH.size(); ++i) rowY[i + 1] = rowY[i] + g.rowH[i] + gy;
    for (const Cell& cell : g.cells) {
      SWindow* c = cell.child;
      SLayoutParam& lp = c->GetLayoutParam();
      int cx = colX[cell.col], cy = rowY[cell.row];
      // Subtracting one gap makes a span include the inner gaps. Trace: columns 50 and 60, gap 10,
      // left 0 give colX 0, 60, 130. A two-column span is then 130 - 10 - 0 = 120.
      int cw = colX[cell.col + cell.colSpan] - gx - cx, ch = rowY[cell.row + cell.rowSpan] - gy - cy;
      Gravity xg = lp.xGravity != kGravityUnset ? lp.xGravity : xGravity_;
      Gravity yg = lp.yGravity != kGravityUnset ? lp.yGravity : yGravity_;
      int w = ChildSize(c, true, cw, ch), h = ChildSize(c, false, cw, ch);
      // Fill stretches to the whole cell span. Otherwise Place aligns the measured size within it.
      if (w == SLayoutSize::kMatchParent || xg == kGravityFill) w = cw;
      if (h == SLayoutSize::kMatchParent || yg == kGravityFill) h = ch;
      int x = Place(xg, cx, cw, w), y = Place(yg, cy, ch, h);
      c->Move(CRect(x, y, x + w, y + h));
    }
    for (SWindow* c : parent->GetChildren())
      if (c->IsFloat()) PlaceFloat(parent, c);
  }

  // The limits are ignored. The result is the unshared column and row sizes plus the gaps.
  CSize MeasureChildren(SWindow* parent, int, int) override {
    Grid g = Arrange(parent, -1, -1, true);
    int gx = parent->ToPixels(xInterval_), gy = parent->ToPixels(yInterval_);
    CSize need;
    for (int w : g.colW) need.cx += w;
    for (int h : g.rowH) need.cy += h;
    if (!g.colW.empty()) need.cx += gx * static_cast<int>(g.colW.size() - 1);
    if (!g.rowH.empty()) need.cy += gy * static_cast<int>(g.rowH.size() - 1);
    return need;
  }

 private:
  // row and col are the cell's top-left slot, and the spans count slots.
  struct Cell {
    SWindow* child;
    int row, col, rowSpan, colSpan;
  };
  struct Grid {
    std::vector<Cell> cells;
    std::vector<int> colW, rowH;
  };

  // A cursor walks row by row. Each child takes the first place at or after the cursor where its
  // whole span is free. The cursor never moves back, so holes left behind are not refilled.
  Grid Arrange(SWindow* parent, int roomW, int roomH, bool measuring) {
    Grid g;
    int cols = columns_ > 0 ? columns_ : 1;
    std::vector<std::vector<bool>> used;
    auto occupied = [&](int r, int c) { return r < static_cast<int>(used.size()) && used[r][c]; };
    int r = 0, c = 0;
    for (SWindow* child : parent->GetChildren()) {
      if (child->IsFloat() || (!child->IsVisible() && child->IsDisplay())) continue;
      SLayoutParam& lp = child->GetLayoutParam();
      // columnSpan is clamped to the column count but rowSpan is not.
      int cs = std::min(lp.columnSpan, cols), rs = lp.rowSpan;
      for (;;) {
        // A span that would run past the last column wraps to the next row. The search ends
        // because rows beyond the occupancy grid are always free.
        if (c + cs > cols) c = 0, ++r;
        bool free = true;
        for (int i = 0; i < rs && free; ++i)
          for (int j = 0; j < cs && free; ++j) free = !occupied(r + i, c + j);
        if (free) break;
        ++c;
      }
      while (static_cast<int>(used.size()) < r + rs) used.emplace_back(cols, false);
      for (int i = 0; i < rs; ++i)
        for (int j = 0; j < cs; ++j) used[r + i][c + j] = true;
      g.cells.push_back({child, r, c, rs, cs});
      c += cs;
    }
    // The row count is at least rowCount. Extra rows start at height 0 and weight 0.
    int rows = std::max(static_cast<int>(used.size()), rows_);
    g.colW.assign(cols, 0);
    g.rowH.assign(rows, 0);
    std::vector<float> colWeight(cols, 0), rowWeight(rows, 0);
    for (const Cell& cell : g.cells) {
      SLayoutParam& lp = cell.child->GetLayoutParam();
      // Children are measured without limits. Fill (-2) and zero sizes do not size a track, and
      // neither do spanning children. A child's weight applies only to its first column and first
      // row.
      int w = ChildSize(cell.child, true, -1, -1), h = ChildSize(cell.child, false, -1, -1);
      if (cell.colSpan == 1 && w > 0) g.colW[cell.col] = std::max(g.colW[cell.col], w);
      if (cell.rowSpan == 1 && h > 0) g.rowH[cell.row] = std::max(g.rowH[cell.row], h);
      colWeight[cell.col] = std::max(colWeight[cell.col], lp.columnWeight);
      rowWeight[cell.row] = std::max(rowWeight[cell.row], lp.rowWeight);
    }
    if (!measuring) {
      // Room less the gaps is shared. While measuring, the tracks keep their content sizes.
      Share(g.colW, colWeight, roomW - parent->ToPixels(xInterval_) * (cols - 1));
      if (rows > 0) Share(g.rowH, rowWeight, roomH - parent->ToPixels(yInterval_) * (rows - 1));
    }
    return g;
  }

  // Adds the room left over to the weighted tracks in proportion to their weights. The last
  // weighted track gets the rounding remainder. Nothing happens when there is no room left or no
  // weight.
  static void Share(std::vector<int>& sizes, const std::vector<float>& weights, int room) {
    int used = 0;
    float total = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) used += sizes[i], total += weights[i];
    int remain = room - used;
    if (remain <= 0 || total <= 0) return;
    int given = 0, last = -1;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      if (weights[i] <= 0) continue;
      int share = static_cast<int>(remain * weights[i] / total);
      sizes[i] += share, given += share, last = static_cast<int>(i);
    }
    if (last >= 0) sizes[last] += remain - given;
  }

  int columns_ = 1, rows_ = 0;
  SLayoutSize xInterval_, yInterval_;
  Gravity xGravity_ = kGravityLeft, yGravity_ = kGravityLeft;
};

}  // namespace

ILayout* CreateLayout(std::wstring_view name) {
  std::wstring n = Trim(name);
  // The caller owns the returned object. "linear" starts horizontal until "orientation" says
  // otherwise.
  if (EqualsNoCase(n, L"soui") || EqualsNoCase(n, L"absolute")) return new SouiLayout();
  if (EqualsNoCase(n, L"vbox")) return new LinearLayout(true);
  if (EqualsNoCase(n, L"hbox") || EqualsNoCase(n, L"linear")) return new LinearLayout(false);
  if (EqualsNoCase(n, L"gridLayout") || EqualsNoCase(n, L"grid")) return new GridLayout();
  return nullptr;
}

}  // namespace SOUI
