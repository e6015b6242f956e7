/*
 * Implements skins that draw a control's background by state: image strips, nine-patch frames,
 * filled colour rectangles, gradient buttons and a scroll-bar sheet. Attributes from the UI
 * definition arrive through SetAttribute; each class handles its own keys and passes the rest to
 * its base class. Drawing enters through DrawByState, which checks the state range and combines
 * the caller's and the skin's alpha before calling the class's OnDraw. Scale clones a skin, and
 * OnScaleTo resizes its bitmap and pixel measures from the skin's own scale to the target, leaving
 * the original untouched.
 */
#include "toolkit/res/SSkin.h"

#include "Share/Log.h"
#include "toolkit/SApplication.h"
#include "toolkit/controls/SControlAttr.h"
#include "toolkit/res/SLayoutSize.h"
#include "toolkit/res/SNamedValue.h"

namespace SOUI {

namespace {

// Filter names match without case. Any other word yields nullopt, so the filter attribute returns
// E_INVALIDARG.
std::optional<FilterLevel> ParseFilter(const std::wstring& v) {
  if (EqualsNoCase(v, L"none")) return FilterLevel::None;
  if (EqualsNoCase(v, L"low")) return FilterLevel::Low;
  if (EqualsNoCase(v, L"medium")) return FilterLevel::Medium;
  if (EqualsNoCase(v, L"high")) return FilterLevel::High;
  return std::nullopt;
}

// Four integers "l,t,r,b" (or one for all, or two for x and y).
std::optional<CRect> ParseIntRect(const std::wstring& v) {
  std::vector<std::wstring> p = Split(v, L',');
  std::vector<int> n;
  for (const std::wstring& s : p) {
    auto i = ParseInt(s);
    // Each number must lie in 0..10000. One number fills all sides, and two give x then y, so
    // "4,6" yields left=right=4 and top=bottom=6.
    if (!i || *i < 0 || *i > 10000) return std::nullopt;
    n.push_back(static_cast<int>(*i));
  }
  if (n.size() == 1) return CRect(n[0], n[0], n[0], n[0]);
  if (n.size() == 2) return CRect(n[0], n[1], n[0], n[1]);
  if (n.size() == 4) return CRect(n[0], n[1], n[2], n[3]);
  return std::nullopt;
}

std::optional<CPoint> ParseCorner(const std::wstring& v) {
  std::vector<std::wstring> p = Split(v, L',');
  auto a = ParseInt(p[0]);
  // A single value serves for both radii: "6" gives (6,6) and "6,4" gives (6,4). Three or more
  // parts are rejected on the next line.
  auto b = p.size() == 2 ? ParseInt(p[1]) : a;
  if (p.size() > 2 || !a || !b || *a < 0 || *b < 0 || *a > 10000 || *b > 10000) return std::nullopt;
  return CPoint(static_cast<int>(*a), static_cast<int>(*b));
}

// Converts a value to 100 % and then to the target scale. For example, 10 going from 150 to 100
// becomes 6.667, which rounds to 7.
int ScaleInt(int v, int from, int to) { return ScaleValue(static_cast<float>(v) * 100.0f / from, to); }

}  // namespace

// ---- Base -----------------------------------------------------------------------------------

HRESULT SSkinObjBase::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  if (EqualsNoCase(name, L"name")) {
    name_ = value;
    return S_OK;
  }
  if (EqualsNoCase(name, L"alpha")) {
    auto v = ParseInt(value);
    // Alpha must be 0..255. It multiplies every alpha this skin draws with.
    if (!v || *v < 0 || *v > 255) return E_INVALIDARG;
    alpha_ = static_cast<BYTE>(*v);
    return S_OK;
  }
  if (EqualsNoCase(name, L"scale")) {
    auto v = ParseInt(value);
    // The scale the source art was made for, in percent, limited to 10..1000. Scale() compares
    // against it, and ScaleInt divides by it.
    if (!v || *v < 10 || *v > 1000) return E_INVALIDARG;
    scale_ = static_cast<int>(*v);
    return S_OK;
  }
  if (EqualsNoCase(name, L"states")) {
    auto v = ParseInt(value);
    // At least one state, so dividing the image into cells is always defined.
    if (!v || *v < 1 || *v > 1000) return E_INVALIDARG;
    states_ = static_cast<int>(*v);
    return S_OK;
  }
  // Keys that no class in the chain handles end up at ISkinObj.
  return ISkinObj::SetAttribute(name, value, loading);
}

void SSkinObjBase::DrawByState(IRenderTarget* rt, const CRect& rc, int state, BYTE alpha) const {
  if (!rt) return;
  // An out-of-range state draws state 0 instead. warnedState_ keeps the log to one message per
  // skin.
  if (state < 0 || state >= GetStates()) {
    if (!warnedState_) {
      warnedState_ = true;
      LOG_ERROR(L"SSkin::DrawByState,state {} beyond the {} states of skin \"{}\",state 0 drawn", state, GetStates(),
                name_);
    }
    state = 0;
  }
  // Multiplies the two alphas: 200 from the caller with alpha_ 128 gives 200*128/255 = 100.
  OnDraw(rt, rc, state, static_cast<BYTE>(alpha * alpha_ / 255));
}

SAutoRefPtr<ISkinObj> SSkinObjBase::Scale(int scale) const {
  // The same scale, or a non-positive one, returns this skin itself rather than a copy.
  if (scale == scale_ || scale <= 0) return SAutoRefPtr<ISkinObj>(const_cast<SSkinObjBase*>(this));
  SSkinObjBase* copy = Clone();
  // OnScaleTo converts from the old scale_. scale_ is updated only afterwards, so a later Scale
  // compares against the new value.
  copy->OnScaleTo(scale_, scale);
  copy->scale_ = scale;
  return SAutoRefPtr<ISkinObj>::Adopt(copy);
}

// ---- Image list -----------------------------------------------------------------------------

HRESULT SSkinImgList::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  if (EqualsNoCase(name, L"src")) {
    src_ = value;
    SApplication* app = SApplication::getSingletonPtr();
    // The image loads as soon as the attribute is set. With no application object, or a failed
    // load, image_ stays null and OnDraw draws nothing.
    image_ = app ? app->LoadImage(value) : nullptr;
    if (!image_) {
      LOG_ERROR(L"SSkinImgList::SetAttribute,image \"{}\" of skin \"{}\" not loaded,the skin draws nothing", value,
                name_);
      return E_INVALIDARG;
    }
    return S_OK;
  }
  if (EqualsNoCase(name, L"vertical")) {
    vertical_ = ParseBool(value);
    return S_OK;
  }
  if (EqualsNoCase(name, L"tile")) {
    tile_ = ParseBool(value);
    return S_OK;
  }
  if (EqualsNoCase(name, L"filter")) {
    auto f = ParseFilter(value);
    if (!f) return E_INVALIDARG;
    filter_ = *f;
    return S_OK;
  }
  return SSkinObjBase::SetAttribute(name, value, loading);
}

CSize SSkinImgList::GetSkinSize() const {
  if (!image_) return {};
  int n = std::max(1, states_);
  // The image is cut into states_ equal cells along one axis. A 120x30 horizontal strip with 4
  // states gives 30x30 cells.
  return vertical_ ? CSize(image_->Width(), image_->Height() / n) : CSize(image_->Width() / n, image_->Height());
}

CRect SSkinImgList::StateRect(int state) const {
  CSize sz = GetSkinSize();
  // With 30x30 horizontal cells, state 2 maps to (60,0,90,30).
  return vertical_ ? CRect(0, state * sz.cy, sz.cx, (state + 1) * sz.cy)
                   : CRect(state * sz.cx, 0, (state + 1) * sz.cx, sz.cy);
}

void SSkinImgList::OnDraw(IRenderTarget* rt, const CRect& rc, int state, BYTE alpha) const {
  if (!image_) return;
  rt->DrawBitmapEx(rc, image_, StateRect(state), tile_ ? EM_TILE : EM_STRETCH, alpha, filter_);
}

SSkinObjBase* SSkinImgList::Clone() const {
  auto* c = new SSkinImgList();
  c->CopyImgList(*this);
  return c;
}

void SSkinImgList::OnScaleTo(int fromScale, int toScale) {
  int n = std::max(1, states_);
  // A horizontal strip is n columns in one row; a vertical strip is one column of n rows.
  ScaleGrid(vertical_ ? 1 : n, vertical_ ? n : 1, fromScale, toScale);
}

void SSkinImgList::ScaleGrid(int cols, int rows, int fromScale, int toScale) {
  SApplication* app = SApplication::getSingletonPtr();
  // Skips scaling when the image is smaller than the grid, since a cell would then have zero size.
  if (!app || !image_ || image_->Width() < cols || image_->Height() < rows) return;
  int sw = image_->Width() / cols, sh = image_->Height() / rows;
  // Each cell is resampled on its own, so cell edges stay on whole pixels. A 120x30 strip of 4
  // cells going from 100 to 150 gives sw=30, cw=45 and a new 180x45 image.
  int cw = std::max(1, ScaleInt(sw, fromScale, toScale)), ch = std::max(1, ScaleInt(sh, fromScale, toScale));
  SAutoRefPtr<IRenderTarget> rt = app->GetRenderFactory()->CreateRenderTarget(cw * cols, ch * rows);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      rt->DrawBitmapEx(CRect(c * cw, r * ch, (c + 1) * cw, (r + 1) * ch), image_,
                       CRect(c * sw, r * sh, (c + 1) * sw, (r + 1) * sh), EM_STRETCH, 255, FilterLevel::High);
    }
  }
  // The scaled sheet, read back from the render target, replaces this skin's image.
  image_ = rt->GetSnapshot();
}

// ---- Image frame ----------------------------------------------------------------------------

HRESULT SSkinImgFrame::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  if (EqualsNoCase(name, L"margin")) {
    auto r = ParseIntRect(value);
    if (!r) return E_INVALIDARG;
    // margin holds the nine-patch border widths used when drawing.
    margin_ = *r;
    return S_OK;
  }
  // Sets one side of the margin, with the same 0..10000 range that ParseIntRect uses.
  auto side = [&](LONG& field) {
    auto v = ParseInt(value);
    if (!v || *v < 0 || *v > 10000) return E_INVALIDARG;
    field = static_cast<LONG>(*v);
    return S_OK;
  };
  if (EqualsNoCase(name, L"left")) return side(margin_.left);
  if (EqualsNoCase(name, L"top")) return side(margin_.top);
  if (EqualsNoCase(name, L"right")) return side(margin_.right);
  if (EqualsNoCase(name, L"bottom")) return side(margin_.bottom);
  return SSkinImgList::SetAttribute(name, value, loading);
}

void SSkinImgFrame::OnDraw(IRenderTarget* rt, const CRect& rc, int state, BYTE alpha) const {
  if (!image_) return;
  // The margins mark the parts of the cell kept at their size. The middle is tiled or stretched
  // according to tile_.
  rt->DrawBitmap9Patch(rc, image_, StateRect(state), margin_, tile_ ? EM_TILE : EM_STRETCH, alpha, filter_);
}

SSkinObjBase* SSkinImgFrame::Clone() const {
  auto* c = new SSkinImgFrame();
  c->CopyImgList(*this);
  c->margin_ = margin_;
  return c;
}

void SSkinImgFrame::OnScaleTo(int fromScale, int toScale) {
  // The image is scaled first, then the margins by the same ratio, so they still line up with the
  // resampled cells.
  SSkinImgList::OnScaleTo(fromScale, toScale);
  margin_ = CRect(ScaleInt(margin_.left, fromScale, toScale), ScaleInt(margin_.top, fromScale, toScale),
                  ScaleInt(margin_.right, fromScale, toScale), ScaleInt(margin_.bottom, fromScale, toScale));
}

// ---- Colour rectangle -----------------------------------------------------------------------

HRESULT SSkinColorRect::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  // The attribute's position in this list is the draw state whose colour it sets: normal is 0,
  // hover 1, pushed 2, disable 3.
  static const wchar_t* const kStates[] = {L"normal", L"hover", L"pushed", L"disable"};
  for (int i = 0; i < 4; ++i) {
    if (EqualsNoCase(name, kStates[i])) {
      auto c = ResolveColorAttr(value);
      if (!c) return E_INVALIDARG;
      colors_[i] = *c;
      return S_OK;
    }
  }
  if (EqualsNoCase(name, L"colorBorder")) {
    auto c = ResolveColorAttr(value);
    if (!c) return E_INVALIDARG;
    border_ = *c;
    return S_OK;
  }
  if (EqualsNoCase(name, L"borderWidth")) {
    auto v = ParseInt(value);
    // Border width must be 1..100 pixels.
    if (!v || *v < 1 || *v > 100) return E_INVALIDARG;
    borderWidth_ = static_cast<int>(*v);
    return S_OK;
  }
  if (EqualsNoCase(name, L"cornerSize")) {
    auto c = ParseCorner(value);
    if (!c) return E_INVALIDARG;
    corner_ = *c;
    return S_OK;
  }
  return SSkinObjBase::SetAttribute(name, value, loading);
}

COLORREF SSkinColorRect::StateColor(int state) const {
  COLORREF c = state >= 0 && state < 4 ? colors_[state] : CR_INVALID;
  // An unset or out-of-range state uses the normal colour. If that is also CR_INVALID, OnDraw
  // fills nothing.
  return c == CR_INVALID ? colors_[0] : c;
}

void SSkinColorRect::OnDraw(IRenderTarget* rt, const CRect& rc, int state, BYTE alpha) const {
  // Keeps the RGB bits and scales the colour's own alpha, held in the top byte, by the draw alpha.
  auto withAlpha = [alpha](COLORREF c) { return (c & 0x00FFFFFFu) | ((GetAValue(c) * alpha / 255) << 24); };
  COLORREF fill = StateColor(state);
  if (fill != CR_INVALID) {
    // Corners are rounded only when both radii are positive.
    if (corner_.x > 0 && corner_.y > 0) rt->FillRoundRect(rc, corner_, withAlpha(fill));
    else rt->FillSolidRect(rc, withAlpha(fill));
  }
  if (border_ != CR_INVALID) {
    SApplication* app = SApplication::getSingletonPtr();
    if (!app) return;
    SAutoRefPtr<IPen> pen = app->GetRenderFactory()->CreatePen(PS_SOLID, withAlpha(border_), borderWidth_);
    // The previous pen is put back after drawing, so the render target is left as it was.
    SAutoRefPtr<IPen> old = rt->SelectPen(pen);
    if (corner_.x > 0 && corner_.y > 0) rt->DrawRoundRect(rc, corner_);
    else rt->DrawRectangle(rc);
    rt->SelectPen(old);
  }
}

SSkinObjBase* SSkinColorRect::Clone() const {
  auto* c = new SSkinColorRect();
  c->CopyBase(*this);
  std::copy(std::begin(colors_), std::end(colors_), c->colors_);
  c->border_ = border_, c->borderWidth_ = borderWidth_, c->corner_ = corner_;
  return c;
}

void SSkinColorRect::OnScaleTo(int fromScale, int toScale) {
  corner_ = CPoint(ScaleInt(corner_.x, fromScale, toScale), ScaleInt(corner_.y, fromScale, toScale));
  // The border never scales below one pixel.
  borderWidth_ = std::max(1, ScaleInt(borderWidth_, fromScale, toScale));
}

// ---- Drawn button ---------------------------------------------------------------------------

SSkinButton::SSkinButton() {
  // A drawn button always has four states, with grey gradient defaults and a darker border.
  states_ = 4;
  const COLORREF up[4] = {RGBA(0xEE, 0xEE, 0xEE, 255), RGBA(0xF6, 0xF6, 0xF6, 255), RGBA(0xCC, 0xCC, 0xCC, 255),
                          RGBA(0xEE, 0xEE, 0xEE, 255)};
  const COLORREF down[4] = {RGBA(0xD6, 0xD6, 0xD6, 255), RGBA(0xE0, 0xE0, 0xE0, 255), RGBA(0xE6, 0xE6, 0xE6, 255),
                            RGBA(0xDD, 0xDD, 0xDD, 255)};
  std::copy(std::begin(up), std::end(up), up_);
  std::copy(std::begin(down), std::end(down), down_);
  border_ = RGBA(0x8C, 0x8C, 0x8C, 255);
}

HRESULT SSkinButton::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  static const wchar_t* const kSuffix[] = {L"", L"Hover", L"Push", L"Disable"};
  for (int i = 0; i < 4; ++i) {
    for (int half = 0; half < 2; ++half) {
      // Builds names such as "colorUpHover" or "colorDownPush". i selects the state, and half
      // selects the top (up_) or bottom (down_) gradient colour.
      std::wstring attr = std::wstring(half ? L"colorDown" : L"colorUp") + kSuffix[i];
      if (EqualsNoCase(name, attr)) {
        auto c = ResolveColorAttr(value);
        if (!c) return E_INVALIDARG;
        (half ? down_ : up_)[i] = *c;
        return S_OK;
      }
    }
  }
  if (EqualsNoCase(name, L"colorBorder")) {
    auto c = ResolveColorAttr(value);
    if (!c) return E_INVALIDARG;
    border_ = *c;
    return S_OK;
  }
  if (EqualsNoCase(name, L"cornerSize")) {
    auto c = ParseCorner(value);
    if (!c) return E_INVALIDARG;
    corner_ = *c;
    return S_OK;
  }
  return SSkinObjBase::SetAttribute(name, value, loading);
}

void SSkinButton::OnDraw(IRenderTarget* rt, const CRect& rc, int state, BYTE alpha) const {
  SApplication* app = SApplication::getSingletonPtr();
  if (!app || rc.IsRectEmpty()) return;
  auto withAlpha = [alpha](COLORREF c) { return (c & 0x00FFFFFFu) | ((GetAValue(c) * alpha / 255) << 24); };
  // Out-of-range states are clamped here instead of going through DrawByState's check.
  int s = std::clamp(state, 0, 3);
  SAutoRefPtr<IRegion> rgn = app->GetRenderFactory()->CreateRegion();
  rgn->CombineRoundRect(rc, corner_, RGN_COPY);
  // The gradient is clipped to the rounded rectangle, and the clip is popped before the border is
  // drawn.
  rt->PushClipRegion(rgn, RGN_AND);
  rt->GradientFill(rc, true, withAlpha(up_[s]), withAlpha(down_[s]));
  rt->PopClip();
  if (border_ != CR_INVALID) {
    // The border is always one pixel wide, so OnScaleTo scales only the corners.
    SAutoRefPtr<IPen> pen = app->GetRenderFactory()->CreatePen(PS_SOLID, withAlpha(border_), 1);
    SAutoRefPtr<IPen> old = rt->SelectPen(pen);
    rt->DrawRoundRect(rc, corner_);
    rt->SelectPen(old);
  }
}

SSkinObjBase* SSkinButton::Clone() const {
  auto* c = new SSkinButton();
  c->CopyBase(*this);
  std::copy(std::begin(up_), std::end(up_), c->up_);
  std::copy(std::begin(down_), std::end(down_), c->down_);
  c->border_ = border_, c->corner_ = corner_;
  return c;
}

void SSkinButton::OnScaleTo(int fromScale, int toScale) {
  corner_ = CPoint(ScaleInt(corner_.x, fromScale, toScale), ScaleInt(corner_.y, fromScale, toScale));
}

// ---- Scroll bar -----------------------------------------------------------------------------

HRESULT SSkinScrollbar::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  // States and orientation are fixed by the sheet layout, so these attributes are ignored with
  // S_FALSE.
  if (EqualsNoCase(name, L"states") || EqualsNoCase(name, L"vertical")) return S_FALSE;  // fixed grid
  return SSkinImgFrame::SetAttribute(name, value, loading);
}

CSize SSkinScrollbar::GetSkinSize() const {
  if (!image_) return {};
  // The sheet is 4 columns (states) by 8 rows (parts).
  return {image_->Width() / 4, image_->Height() / 8};
}

CRect SSkinScrollbar::PartRect(Part part, int state, bool vertical) const {
  CSize cell = GetSkinSize();
  // Rows 0-3 hold vertical parts and rows 4-7 horizontal ones. For example, a horizontal part with
  // value 2 in state 1 uses row 6, column 1.
  int row = static_cast<int>(part) + (vertical ? 0 : 4);
  int col = std::clamp(state, 0, 3);
  return {col * cell.cx, row * cell.cy, (col + 1) * cell.cx, (row + 1) * cell.cy};
}

void SSkinScrollbar::DrawPart(IRenderTarget* rt, Part part, int state, bool vertical, const CRect& rc,
                              BYTE alpha) const {
  if (!rt || !image_) return;
  if (state < 0 || state > 3) {
    if (!warnedState_) {
      warnedState_ = true;
      LOG_ERROR(L"SSkinScrollbar::DrawPart,state {} beyond the 4 states of skin \"{}\",state 0 drawn", state, name_);
    }
    state = 0;
  }
  CRect src = PartRect(part, state, vertical);
  BYTE a = static_cast<BYTE>(alpha * alpha_ / 255);
  // The thumb and rail keep their margins through a nine-patch draw. The other parts are stretched
  // whole.
  if (part == kThumb || part == kRail) {
    rt->DrawBitmap9Patch(rc, image_, src, margin_, EM_STRETCH, a, filter_);
  } else {
    rt->DrawBitmapEx(rc, image_, src, EM_STRETCH, a, filter_);
  }
}

void SSkinScrollbar::OnDraw(IRenderTarget* rt, const CRect& rc, int state, BYTE alpha) const {
  // Draws only the rail, choosing vertical when the rectangle is at least as tall as it is wide.
  DrawPart(rt, kRail, state, rc.Height() >= rc.Width(), rc, alpha);
}

SSkinObjBase* SSkinScrollbar::Clone() const {
  auto* c = new SSkinScrollbar();
  c->CopyImgList(*this);
  c->margin_ = margin_;
  return c;
}

void SSkinScrollbar::OnScaleTo(int fromScale, int toScale) {
  // Scaling uses the fixed 4x8 grid, so every cell is resampled on its own.
  ScaleGrid(4, 8, fromScale, toScale);
  margin_ = CRect(ScaleInt(margin_.left, fromScale, toScale), ScaleInt(margin_.top, fromScale, toScale),
                  ScaleInt(margin_.right, fromScale, toScale), ScaleInt(margin_.bottom, fromScale, toScale));
}

// Registers the five built-in skin classes with the application. It does nothing when there is no
// application object.
void RegisterBuiltinSkins() {
  SApplication* app = SApplication::getSingletonPtr();
  if (!app) return;
  app->RegisterSkinClass<SSkinImgList>();
  app->RegisterSkinClass<SSkinImgFrame>();
  app->RegisterSkinClass<SSkinColorRect>();
  app->RegisterSkinClass<SSkinButton>();
  app->RegisterSkinClass<SSkinScrollbar>();
}

}  // namespace SOUI
