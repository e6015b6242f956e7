/*
 * Loads the "iconex" control's icon by name and size and keeps it matched to the display scale. A
 * "src2" value is split into a resource name and a size at 100 %. The icon is loaded through the
 * application at that size times the current scale, and the scale used is recorded. Scale changes,
 * measuring and painting then reload the icon only when the scale differs from the recorded one.
 * SetIcon takes a caller's icon and clears src2, which stops all reloading. Painting fits the icon
 * into the client rectangle, keeping its aspect ratio and centring it.
 */
#include "uikit/SCtrlIConEx.h"

#include <algorithm>

#include "Share/Log.h"
#include "toolkit/SApplication.h"
#include "toolkit/core/SStringUtil.h"

namespace SOUI {

namespace {

// Rounds to the nearest pixel. For example, base 16 at scale 150 gives 16*150/100.0+0.5 = 24.5,
// which becomes 24, and at scale 125 gives 20.5, which becomes 20.
int ScaledSize(int base, int scale) { return static_cast<int>(base * scale / 100.0 + 0.5); }

}  // namespace

HRESULT SCtrlIConEx::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  if (!EqualsNoCase(name, L"src2")) return SIconWnd::SetAttribute(name, value, loading);
  LoadIconFromSrc2(value);
  return S_FALSE;
}

void SCtrlIConEx::LoadIconFromSrc2(const std::wstring& value) {
  std::wstring res = value;
  std::optional<int> size;
  // Only a colon brings a size. "NAME:24" gives the name "NAME" and size 24. "NAME:0", "NAME:abc"
  // and "NAME:300" log a warning and fall back to kDefaultSize. With no colon, size stays empty.
  if (auto colon = value.find(L':'); colon != std::wstring::npos) {
    res = value.substr(0, colon);
    auto v = ParseInt(Trim(std::wstring_view(value).substr(colon + 1)));
    if (v && *v >= 1 && *v <= kMaxSize) {
      size = static_cast<int>(*v);
    } else {
      LOG_WARN(L"SCtrlIConEx::LoadIconFromSrc2,bad icon size,{}", value);
      size = kDefaultSize;
    }
  }
  // The name must be stored before ReloadAtScale, which loads by it.
  src2_ = res;
  if (size) {
    baseSize_ = *size;
    ReloadAtScale();
    return;
  }
  // A name alone: the toolkit's default size, which then stays the base size.
  baseSize_ = kDefaultSize;
  ReloadAtScale();
  // The base size is worked back from the width actually loaded. An icon 24 px wide at scale 150
  // gives 24*100/150+0.5 = 16.5, which becomes 16. Later reloads then ask for what the resource
  // gave, and the max(1, …) terms keep a zero scale or width from dividing by zero or giving size
  // 0.
  if (GetIcon())
    baseSize_ = std::max(1, static_cast<int>(GetIcon()->Width() * 100.0 / std::max(1, GetScale()) + 0.5));
}

void SCtrlIConEx::ReloadAtScale() {
  SApplication* app = SApplication::getSingletonPtr();
  int px = std::max(1, ScaledSize(baseSize_, GetScale()));
  // Without an application or a name, no load is tried and the window is left with no icon.
  SAutoRefPtr<IBitmap> icon = app && !src2_.empty() ? app->LoadIcon(src2_, px, px) : nullptr;
  if (!icon) LOG_WARN(L"SCtrlIConEx::ReloadAtScale,no icon,{}:{}", src2_, px);
  // The name is saved and put back around the base's SetIcon, so the icon loaded here stays tied
  // to src2 and later scale changes still reload it.
  std::wstring keep = src2_;
  SIconWnd::SetIcon(icon);
  src2_ = keep;
  // Recorded even when loading failed, so a missing resource is not tried again on every paint,
  // only after the scale changes.
  loadedScale_ = GetScale();
  UpdateIconSize();
}

void SCtrlIConEx::ReloadIfScaleChanged() {
  // Runs before the icon is measured or drawn, so a scale that changed since the last load is
  // caught there too.
  if (!src2_.empty() && loadedScale_ != GetScale()) ReloadAtScale();
}

void SCtrlIConEx::OnScaleChanged(int scale) {
  SIconWnd::OnScaleChanged(scale);
  // Checked after the base has handled the change, so GetScale() already holds the new value. A
  // reload changes the icon's pixel size, hence the relayout.
  if (src2_.empty() || loadedScale_ == GetScale()) return;
  ReloadAtScale();
  RequestRelayout();
  Invalidate();
}

void SCtrlIConEx::SetIcon(IBitmap* icon) {
  // The same pointer leaves everything as it is, src2 included.
  if (icon == GetIcon()) return;
  src2_.clear();
  SIconWnd::SetIcon(icon);
  UpdateIconSize();
  Invalidate();
}

void SCtrlIConEx::UpdateIconSize() { iconSize_ = GetIcon() ? GetIcon()->Size() : CSize(); }

CSize SCtrlIConEx::MeasureContent(int widthLimit, int heightLimit) {
  ReloadIfScaleChanged();
  if (!GetIcon()) return SWindow::MeasureContent(widthLimit, heightLimit);
  return GetIcon()->Size();
}

void SCtrlIConEx::OnPaint(IRenderTarget* rt) {
  SWindow::OnPaint(rt);
  ReloadIfScaleChanged();
  IBitmap* icon = GetIcon();
  if (!icon) return;
  CRect rc = GetClientRect();
  // Example: a 32x16 icon in a 20x40 client area gives w = min(32,20) = 20 and h = min(16,40) =
  // 16. Since bw >= bh, h becomes 20/2 = 10, and the icon is drawn 20x10 with top offset (40-10)/2
  // = 15.
  int bw = iconSize_.cx, bh = iconSize_.cy;
  if (bw > 0 && bh > 0) {
    float ratio = static_cast<float>(bw) / static_cast<float>(bh);
    int w = std::min(bw, rc.Width()), h = std::min(bh, rc.Height());
    // A tall icon takes its width from the height. For example, 16x32 in a 40x20 client area gives
    // h = 20 and w = 20*0.5 = 10.
    if (bw < bh)
      w = static_cast<int>(static_cast<float>(h) * ratio);
    else
      h = static_cast<int>(static_cast<float>(w) / ratio);
    int left = rc.left + (rc.Width() - w) / 2, top = rc.top + (rc.Height() - h) / 2;
    rc = CRect(left, top, left + w, top + h);
  }
  // With a zero cached size, rc stays the whole client rectangle and the icon is stretched over
  // it.
  rt->DrawIconEx(rc.left, rc.top, icon, rc.Width(), rc.Height());
}

}  // namespace SOUI
