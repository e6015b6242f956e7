/*
 * Lets a panel's children lie out on a view that can be larger than the client area, and moves
 * them with the scroll positions. UpdateViewSize derives the view size from "viewSize" (fixed,
 * client-sized or measured from the children) and feeds it to the bars as ranges. A shown or
 * hidden bar changes the client size, so that computation repeats until the bars stop changing.
 * GetChildrenLayoutRect then places the view offset by the positions, and OnScroll re-lays the
 * children after each scroll. The updating_ flag keeps scrolls caused by the range updates from
 * re-laying out mid-computation.
 */
#include "toolkit/controls/SScrollView.h"

#include <algorithm>

#include "toolkit/core/SStringUtil.h"

namespace SOUI {

HRESULT SScrollView::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  if (EqualsNoCase(name, L"viewSize")) {
    auto parts = Split(value, L',');
    if (parts.size() != 2) return E_INVALIDARG;
    auto w = SLayoutSize::Parse(Trim(parts[0]));
    auto h = SLayoutSize::Parse(Trim(parts[1]));
    if (!w || !h) return E_INVALIDARG;
    for (auto* s : {&*w, &*h})
      if (s->fSize < 0 && s->fSize != SLayoutSize::kWrapContent && s->fSize != SLayoutSize::kMatchParent) return E_INVALIDARG;
    viewW_ = *w;
    viewH_ = *h;
    if (!loading) {
      RequestRelayout();
      UpdateChildrenPosition();
      Invalidate();
    }
    return S_OK;
  }
  return SPanel::SetAttribute(name, value, loading);
}

CRect SScrollView::GetChildrenLayoutRect() const {
  CRect client = GetClientRect();
  // The view starts scrolled back by the positions and is never smaller than the client: with
  // client (0,0,200,100), vertical position 30 and view 150x400, it spans (0,-30,200,370).
  CRect rc(client.left - GetScrollPos(false), client.top - GetScrollPos(true), 0, 0);
  rc.right = rc.left + std::max(view_.cx, client.Width());
  rc.bottom = rc.top + std::max(view_.cy, client.Height());
  return rc;
}

void SScrollView::UpdateViewSize() {
  // Stops re-entry while SetScrollRange is showing or hiding bars during the computation below.
  if (updating_) return;
  updating_ = true;
  // The bars depend on the view and the view (when it follows the client) on the bars: two
  // rounds settle it.
  for (int round = 0; round < 3; ++round) {
    CRect client = GetClientRect();
    int w = viewW_.fSize == SLayoutSize::kMatchParent ? client.Width() : viewW_.fSize >= 0 ? ToPixels(viewW_) : -1;
    int h = viewH_.fSize == SLayoutSize::kMatchParent ? client.Height() : viewH_.fSize >= 0 ? ToPixels(viewH_) : -1;
    // A size of -1 means the children decide, so the layout measures them, with the other
    // direction fixed when known.
    if ((w < 0 || h < 0) && GetLayout()) {
      CSize need = GetLayout()->MeasureChildren(this, w, h);
      if (w < 0) w = need.cx;
      if (h < 0) h = need.cy;
    }
    w = std::max(0, w);
    h = std::max(0, h);
    view_ = CSize(w, h);
    bool vShown = HasScrollBar(true), hShown = HasScrollBar(false);
    SetScrollRange(true, h, client.Height());
    SetScrollRange(false, w, client.Width());
    if (vShown == HasScrollBar(true) && hShown == HasScrollBar(false)) break;
  }
  updating_ = false;
}

CSize SScrollView::MeasureContent(int widthLimit, int heightLimit) {
  CSize need = SPanel::MeasureContent(widthLimit, heightLimit);
  if (heightLimit >= 0 && need.cy > heightLimit && IsScrollEnabled(true) &&
      GetLayoutParam().width.fSize == SLayoutSize::kWrapContent)
    need.cx += GetSbWidth();
  return need;
}

void SScrollView::UpdateChildrenPosition() {
  // The view size and bars are settled first, so the base layout uses the final client and view
  // rectangles.
  UpdateViewSize();
  SPanel::UpdateChildrenPosition();
}

void SScrollView::OnClientRectChanged() {
  // The bars came or went while the view was being computed; UpdateViewSize goes round again.
}

void SScrollView::OnScroll(bool vertical, int code, int pos) {
  (void)vertical, (void)code, (void)pos;
  // Scroll changes from clamping inside UpdateViewSize are skipped; the layout that follows it
  // places the children anyway.
  if (updating_) return;
  SPanel::UpdateChildrenPosition();
  Invalidate();
}

void SScrollView::EnsureVisible(SWindow* child) {
  if (!child || !child->IsDescendantOf(this)) return;
  CRect client = GetClientRect();
  CRect rc = child->GetWindowRect();
  for (bool v : {true, false}) {
    int lo = v ? rc.top - client.top : rc.left - client.left;
    int hi = v ? rc.bottom - client.bottom : rc.right - client.right;
    int pos = GetScrollPos(v);
    if (lo < 0) pos += lo;
    else if (hi > 0) pos += std::min(hi, lo);
    SetScrollPos(v, pos);
  }
}

}  // namespace SOUI
