/*
 * A scrollable window that keeps, for each direction, a content total, a visible page and a
 * position, and shows a bar only when it is enabled and the total exceeds the page. Shown bars
 * take strips off the right and bottom of the client area, and their arrows, rails and thumb are
 * laid out proportionally from total, page and pos. Bars are drawn in non-client painting with a
 * scrollbar skin, or with flat fills when none resolves. SetScrollRange drives visibility; every
 * position change invalidates and reports through OnScroll. The mouse handlers pair up:
 * button-down hit-tests and captures, move drags the thumb or tracks hover, button-up ends the
 * drag.
 */
#include "toolkit/controls/SPanel.h"

#include <algorithm>

#include "toolkit/SApplication.h"
#include "toolkit/core/SStringUtil.h"

namespace SOUI {

SPanel::SPanel() = default;

HRESULT SPanel::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  auto is = [&](const wchar_t* n) { return EqualsNoCase(name, n); };
  auto size = [&](SLayoutSize& out) -> HRESULT {
    auto v = SLayoutSize::Parse(Trim(value));
    // Sizes that do not parse, or are negative, are rejected and leave the stored value unchanged.
    if (!v || v->fSize < 0) return E_INVALIDARG;
    out = *v;
    if (!loading) {
      UpdateBarVisibility();
      Invalidate();
    }
    return S_OK;
  };
  if (is(L"sbWidth")) return size(sbWidth_);
  if (is(L"sbArrowSize")) return size(sbArrowSize_);
  if (is(L"scrollSpeed")) return size(scrollSpeed_);
  if (is(L"sbSkin")) {
    SApplication* app = SApplication::getSingletonPtr();
    std::wstring skin = Trim(value);
    // The skin name is kept only when it resolves to an SSkinScrollbar at the current scale.
    if (!app || !sobj_cast<SSkinScrollbar>(app->GetSkin(skin, GetScale()))) return E_INVALIDARG;
    sbSkinName_ = skin;
    if (!loading) Invalidate();
    return S_OK;
  }
  if (is(L"sbEnable")) {
    std::wstring v = FoldName(Trim(value));
    // Values are folded first, so case does not matter; "1" enables only the vertical bar, while
    // "true" enables both.
    if (v == L"0" || v == L"false" || v == L"none") sbVert_ = sbHorz_ = false;
    else if (v == L"1" || v == L"vertical") sbVert_ = true, sbHorz_ = false;
    else if (v == L"horizontal") sbVert_ = false, sbHorz_ = true;
    else if (v == L"both" || v == L"true") sbVert_ = sbHorz_ = true;
    else return E_INVALIDARG;
    if (!loading) {
      UpdateBarVisibility();
      Invalidate();
    }
    return S_OK;
  }
  return SWindow::SetAttribute(name, value, loading);
}

// ---------------------------------------------------------------- geometry

CRect SPanel::ClientWithoutBars() const { return SWindow::GetClientRect(); }

CRect SPanel::GetClientRect() const {
  CRect rc = ClientWithoutBars();
  int w = GetSbWidth();
  // Clamping keeps a panel narrower than the bar from getting a negative width.
  if (vert_.shown) rc.right = std::max(rc.left, rc.right - w);
  if (horz_.shown) rc.bottom = std::max(rc.top, rc.bottom - w);
  return rc;
}

// When sbArrowSize_ holds a negative size, arrows are as long as the bar is wide.
int SPanel::ArrowSize() const { return sbArrowSize_.fSize < 0 ? GetSbWidth() : ToPixels(sbArrowSize_); }

CRect SPanel::GetScrollBarRect(bool vertical) const {
  const Bar& b = bar(vertical);
  if (!b.shown) return {};
  CRect all = ClientWithoutBars();
  int w = GetSbWidth();
  if (vertical) {
    CRect rc(all.right - w, all.top, all.right, all.bottom);
    // The vertical bar stops above the horizontal one, leaving the bottom-right square to neither
    // bar.
    if (horz_.shown) rc.bottom -= w;
    return rc;
  }
  CRect rc(all.left, all.bottom - w, all.right, all.bottom);
  if (vert_.shown) rc.right -= w;
  return rc;
}

CRect SPanel::GetSbPartRect(bool vertical, SbPart part) const {
  CRect rc = GetScrollBarRect(vertical);
  if (rc.IsRectEmpty()) return {};
  const Bar& b = bar(vertical);
  int len = vertical ? rc.Height() : rc.Width();
  // On a very short bar, each arrow takes at most half its length.
  int arrow = std::min(ArrowSize(), len / 2);
  int railStart = arrow, railLen = std::max(0, len - 2 * arrow);
  // Thumb length is the page's share of the total. Example: bar 200 long with 16-pixel arrows
  // leaves a 168 rail; total 1000 and page 200 give 168*200/1000 = 33.
  int thumbLen = b.total > 0 ? static_cast<int>(static_cast<long long>(railLen) * b.page / b.total) : railLen;
  // The thumb is at least half the bar width plus 4 pixels, but never longer than the rail.
  thumbLen = std::clamp(thumbLen, std::min(railLen, GetSbWidth() / 2 + 4), railLen);
  int maxPos = GetScrollMax(vertical);
  // With maxPos 800 and pos 400, the thumb starts at 16 + (168-33)*400/800 = 83, so it covers 83
  // to 116.
  int thumbStart = railStart + (maxPos > 0 ? static_cast<int>(static_cast<long long>(railLen - thumbLen) * b.pos / maxPos) : 0);
  int from = 0, to = 0;
  switch (part) {
    case kSbArrowBack: from = 0, to = arrow; break;
    case kSbArrowForward: from = len - arrow, to = len; break;
    case kSbRailBack: from = railStart, to = thumbStart; break;
    case kSbThumb: from = thumbStart, to = thumbStart + thumbLen; break;
    case kSbRailForward: from = thumbStart + thumbLen, to = railStart + railLen; break;
    default: return {};
  }
  if (vertical) return CRect(rc.left, rc.top + from, rc.right, rc.top + to);
  return CRect(rc.left + from, rc.top, rc.left + to, rc.bottom);
}

SPanel::SbPart SPanel::HitTestScrollBar(CPoint pt, bool* vertical) const {
  for (bool v : {true, false}) {
    if (!GetScrollBarRect(v).PtInRect(pt)) continue;
    if (vertical) *vertical = v;
    // The thumb is tested before the rails, so a click inside the thumb never counts as a page
    // step; a point inside the bar that hits no part returns kSbNone.
    for (SbPart p : {kSbArrowBack, kSbArrowForward, kSbThumb, kSbRailBack, kSbRailForward})
      if (GetSbPartRect(v, p).PtInRect(pt)) return p;
    return kSbNone;
  }
  return kSbNone;
}

// ---------------------------------------------------------------- scroll state

int SPanel::GetScrollMax(bool vertical) const {
  const Bar& b = bar(vertical);
  return std::max(0, b.total - b.page);
}

void SPanel::UpdateBarVisibility() {
  // A bar shows only when it is enabled and the content does not fit in the page.
  bool v = sbVert_ && vert_.total > vert_.page && vert_.page >= 0;
  bool h = sbHorz_ && horz_.total > horz_.page && horz_.page >= 0;
  // Layout is redone only when a bar actually appears or disappears, since that changes
  // GetClientRect.
  if (v == vert_.shown && h == horz_.shown) return;
  vert_.shown = v;
  horz_.shown = h;
  Invalidate();
  OnClientRectChanged();
}

void SPanel::SetScrollRange(bool vertical, int total, int page) {
  Bar& b = bar(vertical);
  // Negative totals and pages are stored as 0.
  b.total = std::max(0, total);
  b.page = std::max(0, page);
  UpdateBarVisibility();
  int old = b.pos;
  b.pos = std::clamp(b.pos, 0, GetScrollMax(vertical));
  // A bar that is hidden always goes back to position 0.
  if (!bar(vertical).shown) b.pos = 0;
  Invalidate();
  // OnScroll fires only when clamping or hiding moved the position.
  if (b.pos != old) OnScroll(vertical, kSbSetPos, b.pos);
}

bool SPanel::SetScrollPos(bool vertical, int pos) {
  Bar& b = bar(vertical);
  pos = std::clamp(pos, 0, GetScrollMax(vertical));
  if (pos == b.pos) return false;
  b.pos = pos;
  Invalidate();
  OnScroll(vertical, kSbSetPos, pos);
  return true;
}

bool SPanel::Scroll(bool vertical, int code) {
  Bar& b = bar(vertical);
  int pos = b.pos;
  // Line and page steps are at least 1, so a step always moves unless the bar is at its end; a
  // step that moves nothing returns false without OnScroll.
  int line = std::max(1, GetScrollLine());
  switch (code) {
    case kSbLineUp: pos -= line; break;
    case kSbLineDown: pos += line; break;
    case kSbPageUp: pos -= std::max(1, b.page); break;
    case kSbPageDown: pos += std::max(1, b.page); break;
    case kSbTop: pos = 0; break;
    case kSbBottom: pos = GetScrollMax(vertical); break;
    default: return false;
  }
  pos = std::clamp(pos, 0, GetScrollMax(vertical));
  if (pos == b.pos) return false;
  b.pos = pos;
  Invalidate();
  OnScroll(vertical, code, pos);
  return true;
}

// ---------------------------------------------------------------- painting

int SPanel::PartState(bool vertical, SbPart part) const {
  // States: 3 disabled, 2 pressed (being dragged), 1 hovered, 0 normal; the pressed state wins
  // over hover.
  if (IsDisabled(true)) return 3;
  if (dragPart_ == part && dragVert_ == vertical) return 2;
  if (hoverPart_ == part && hoverVert_ == vertical) return 1;
  return 0;
}

void SPanel::OnNcPaint(IRenderTarget* rt) {
  SWindow::OnNcPaint(rt);
  if (!vert_.shown && !horz_.shown) return;
  SApplication* app = SApplication::getSingletonPtr();
  auto* skin = app ? sobj_cast<SSkinScrollbar>(app->GetSkin(sbSkinName_, GetScale())) : nullptr;
  for (bool v : {true, false}) {
    if (!bar(v).shown) continue;
    CRect rc = GetScrollBarRect(v);
    if (!skin) {
      rt->FillSolidRect(rc, RGBA(0xF0, 0xF0, 0xF0, 255));
      rt->FillSolidRect(GetSbPartRect(v, kSbThumb), RGBA(0xC0, 0xC0, 0xC0, 255));
      continue;
    }
    // The rail shows pressed while either rail half is held; otherwise it is normal or disabled,
    // never hovered.
    int railState = (PartState(v, kSbRailBack) == 2 || PartState(v, kSbRailForward) == 2) ? 2 : IsDisabled(true) ? 3 : 0;
    skin->DrawPart(rt, SSkinScrollbar::kRail, railState, v, rc, GetAlpha());
    if (ArrowSize() > 0) {
      skin->DrawPart(rt, SSkinScrollbar::kLineBack, PartState(v, kSbArrowBack), v, GetSbPartRect(v, kSbArrowBack), GetAlpha());
      skin->DrawPart(rt, SSkinScrollbar::kLineForward, PartState(v, kSbArrowForward), v,
                     GetSbPartRect(v, kSbArrowForward), GetAlpha());
    }
    CRect thumb = GetSbPartRect(v, kSbThumb);
    if (!thumb.IsRectEmpty()) skin->DrawPart(rt, SSkinScrollbar::kThumb, PartState(v, kSbThumb), v, thumb, GetAlpha());
  }
  // The corner left out by both bars is filled so it does not show stale pixels.
  if (vert_.shown && horz_.shown) {
    CRect all = ClientWithoutBars();
    int w = GetSbWidth();
    rt->FillSolidRect(CRect(all.right - w, all.bottom - w, all.right, all.bottom), RGBA(0xF0, 0xF0, 0xF0, 255));
  }
}

// ---------------------------------------------------------------- mouse

BOOL SPanel::ProcessSwndMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (msg == WM_MOUSEWHEEL || msg == WM_MOUSEHWHEEL) {
    result = 0;
    // When OnMouseWheel takes the wheel, the base handling is skipped.
    if (OnMouseWheel(msg == WM_MOUSEHWHEEL, GET_WHEEL_DELTA_WPARAM(wParam))) return TRUE;
    return SWindow::ProcessSwndMessage(msg, wParam, lParam, result);
  }
  return SWindow::ProcessSwndMessage(msg, wParam, lParam, result);
}

bool SPanel::OnMouseWheel(bool horizontalWheel, int delta) {
  // A vertical wheel scrolls the vertical bar unless only the horizontal bar is shown; a
  // horizontal wheel always targets the horizontal bar.
  bool vertical = !horizontalWheel && (vert_.shown || !horz_.shown);
  if (!bar(vertical).shown || delta == 0) return false;
  // One notch (120) moves 3 lines; small deltas such as 20 still move one line in their direction.
  int lines = 3 * delta / WHEEL_DELTA;
  if (lines == 0) lines = delta > 0 ? 1 : -1;
  int old = bar(vertical).pos;
  SetScrollPos(vertical, old - lines * std::max(1, GetScrollLine()));
  // At an end the wheel is still the panel's: the parent does not scroll instead.
  return true;
}

void SPanel::SetHoverPart(bool vertical, SbPart part) {
  // Only a change of part or of bar repaints, and both bars are invalidated so the old hover state
  // is cleared too.
  if (part == hoverPart_ && vertical == hoverVert_) return;
  hoverPart_ = part;
  hoverVert_ = vertical;
  InvalidateRect(GetScrollBarRect(true));
  InvalidateRect(GetScrollBarRect(false));
}

void SPanel::OnLButtonDown(UINT flags, CPoint pt) {
  bool vertical = true;
  SbPart part = HitTestScrollBar(pt, &vertical);
  if (part == kSbNone) {
    SWindow::OnLButtonDown(flags, pt);
    return;
  }
  // Capture keeps moves and the button-up coming here while dragging outside the panel.
  SetCapture();
  dragPart_ = part;
  dragVert_ = vertical;
  dragStartPos_ = bar(vertical).pos;
  dragStartPt_ = pt;
  // Arrows and rails step once per press; a thumb press only records the start for dragging in
  // OnMouseMove.
  switch (part) {
    case kSbArrowBack: Scroll(vertical, kSbLineUp); break;
    case kSbArrowForward: Scroll(vertical, kSbLineDown); break;
    case kSbRailBack: Scroll(vertical, kSbPageUp); break;
    case kSbRailForward: Scroll(vertical, kSbPageDown); break;
    default: break;
  }
  InvalidateRect(GetScrollBarRect(vertical));
}

void SPanel::OnMouseMove(UINT flags, CPoint pt) {
  if (dragPart_ == kSbThumb) {
    CRect bar = GetScrollBarRect(dragVert_);
    int len = dragVert_ ? bar.Height() : bar.Width();
    int arrow = std::min(ArrowSize(), len / 2);
    CRect thumb = GetSbPartRect(dragVert_, kSbThumb);
    // free is the distance the thumb can travel: the rail length minus the thumb length.
    int free = (len - 2 * arrow) - (dragVert_ ? thumb.Height() : thumb.Width());
    int moved = dragVert_ ? pt.y - dragStartPt_.y : pt.x - dragStartPt_.x;
    int maxPos = GetScrollMax(dragVert_);
    if (free > 0) {
      // Pixels moved are scaled from the drag start: with free 135 and maxPos 800, a 27-pixel drag
      // adds 160 to the start position.
      int pos = dragStartPos_ + static_cast<int>(static_cast<long long>(moved) * maxPos / free);
      pos = std::clamp(pos, 0, maxPos);
      Bar& b = this->bar(dragVert_);
      if (pos != b.pos) {
        b.pos = pos;
        Invalidate();
        OnScroll(dragVert_, kSbThumbTrack, pos);
      }
    }
    return;
  }
  // While an arrow or rail is held, hover stays frozen and the base class does not see the moves.
  if (dragPart_ != kSbNone) return;
  bool vertical = true;
  SbPart part = HitTestScrollBar(pt, &vertical);
  SetHoverPart(vertical, part);
  SWindow::OnMouseMove(flags, pt);
}

void SPanel::OnLButtonUp(UINT flags, CPoint pt) {
  if (dragPart_ == kSbNone) {
    SWindow::OnLButtonUp(flags, pt);
    return;
  }
  // Any held part ends its drag here, and the base handler does not get this release.
  dragPart_ = kSbNone;
  ReleaseCapture();
  Invalidate();
}

void SPanel::OnMouseLeave() {
  // Leaving the panel clears the hover state on both bars.
  SetHoverPart(true, kSbNone);
  SWindow::OnMouseLeave();
}

}  // namespace SOUI
