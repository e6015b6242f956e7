/*
 * Draws a row of star skins and tracks how many are lit. Attributes store skin names and numbers.
 * RefreshSkins resolves the names to skins for the window's scale and runs before painting,
 * hit-testing and measuring, so the skins follow scale changes. Star i sits at client.left +
 * i*(width + gap) for both drawing and the hover test.
 */
#include "uikit/SStarsRating.h"

#include <algorithm>
#include <cwctype>

#include "toolkit/SApplication.h"
#include "toolkit/core/SStringUtil.h"

namespace SOUI {

int SStarsRating::ParseNumber(const std::wstring& text) {
  std::wstring_view v = text;
  while (!v.empty() && std::iswspace(v.front())) v.remove_prefix(1);
  bool negative = false;
  if (!v.empty() && (v.front() == L'-' || v.front() == L'+')) negative = v.front() == L'-', v.remove_prefix(1);
  int base = 10;
  // The prefix needs a digit after it: "0x" alone is read as decimal, stops at x and gives 0.
  if (v.size() > 2 && v[0] == L'0' && (v[1] == L'x' || v[1] == L'X')) base = 16, v.remove_prefix(2);
  long long n = 0;
  std::size_t used = 0;
  for (wchar_t c : v) {
    int d = c >= L'0' && c <= L'9' ? c - L'0'
            : base == 16 && c >= L'a' && c <= L'f' ? c - L'a' + 10
            : base == 16 && c >= L'A' && c <= L'F' ? c - L'A' + 10
                                                   : -1;
    if (d < 0) break;
    n = n * base + d;
    // Any magnitude beyond INT_MAX gives 0 for either sign. Example: " -0x1F" gives -31, and
    // "12abc" gives 12.
    if (n > 0x7FFFFFFFLL) return 0;
    ++used;
  }
  if (used == 0) return 0;
  return static_cast<int>(negative ? -n : n);
}

HRESULT SStarsRating::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  if (EqualsNoCase(name, L"starfore")) {
    foreName_ = value;
    // A new skin name zeroes the cached scale, so the next RefreshSkins looks the skins up again.
    skinScale_ = 0;
  } else if (EqualsNoCase(name, L"starchoose")) {
    chooseName_ = value;
    skinScale_ = 0;
  } else if (EqualsNoCase(name, L"stargap")) {
    gap_ = ParseNumber(value);
  } else if (EqualsNoCase(name, L"starnums")) {
    count_ = ParseNumber(value);
  } else if (EqualsNoCase(name, L"starchoosenums")) {
    chosen_ = ParseNumber(value);
  } else {
    return SWindow::SetAttribute(name, value, loading);
  }
  if (!loading) {
    RequestRelayout();
    Invalidate();
  }
  return S_OK;
}

void SStarsRating::RefreshSkins() {
  if (skinScale_ == GetScale()) return;
  SApplication* app = SApplication::getSingletonPtr();
  fore_ = app && !foreName_.empty() ? app->GetSkin(foreName_, GetScale()) : nullptr;
  choose_ = app && !chooseName_.empty() ? app->GetSkin(chooseName_, GetScale()) : nullptr;
  skinScale_ = GetScale();
}

void SStarsRating::OnPaint(IRenderTarget* rt) {
  // Background and text first, the stars over them.
  SWindow::OnPaint(rt);
  RefreshSkins();
  CRect client = GetClientRect();
  auto row = [&](ISkinObj* skin, int n) {
    if (!skin) return;
    CSize sz = skin->GetSkinSize();
    for (int i = 0; i < n; ++i) {
      int left = client.left + i * gap_ + i * sz.cx;
      skin->DrawByState(rt, CRect(left, client.top, left + sz.cx, client.top + sz.cy), 0);
    }
  };
  // Lit stars are drawn over the first unlit ones from the left edge; chosen_ is not capped by
  // count_.
  row(fore_, count_);
  row(choose_, chosen_);
}

void SStarsRating::OnMouseMove(UINT flags, CPoint pt) {
  (void)flags;
  RefreshSkins();
  if (!fore_) return;
  int w = fore_->GetSkinSize().cx;
  int left = GetClientRect().left;
  for (int i = 1; i <= count_; ++i) {
    // Each star owns its width plus the gap after it. With width 20 and gap 4, x = left+30 fails
    // i=1 (boundary 24) and passes i=2 (boundary 48), lighting 2 stars; a point past the last star
    // changes nothing.
    if (pt.x < left + i * (w + gap_)) {
      chosen_ = i;
      Invalidate();
      return;
    }
  }
}

CSize SStarsRating::MeasureContent(int widthLimit, int heightLimit) {
  RefreshSkins();
  if (!fore_) return SWindow::MeasureContent(widthLimit, heightLimit);
  CSize sz = fore_->GetSkinSize();
  // No stars (or a negative count) take no room, rather than a negative width.
  if (count_ <= 0) return {0, sz.cy};
  // Example: 5 stars 20 wide with gap 4 give 4*4 + 5*20 = 116.
  return {std::max(0, (count_ - 1) * gap_ + count_ * sz.cx), sz.cy};
}

}  // namespace SOUI
