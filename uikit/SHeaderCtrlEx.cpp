/*
 * Extends the toolkit's header with columns read from an <items> child, proportional fitting and
 * one-pixel dividers. OnChildNode inserts the columns and, when matchParent_ is 1, records each
 * declared width as a weight. FitColumns runs on every OnSize and turns the weights into widths.
 * OnPaint lays the columns out left to right and hands each one to DrawItem, which draws its
 * dividers, background, padded title and sort mark.
 */
#include "uikit/SHeaderCtrlEx.h"

#include <cwchar>

#include "Share/Log.h"
#include "toolkit/SApplication.h"
#include "toolkit/controls/SControlAttr.h"
#include "toolkit/core/SStringUtil.h"

namespace SOUI {

namespace {
constexpr int kSortMarkInset = 2;

// The number of a layout size as written, whatever its unit; negative numbers read as 0.
int WrittenPixels(const std::wstring& value) {
  // The unit is ignored and the fraction dropped: "80dp" gives 80, "12.7" gives 12 and "-5" gives
  // 0; text that does not parse gives 50.
  auto s = SLayoutSize::Parse(Trim(value));
  if (!s) {
    LOG_WARN(L"SHeaderCtrlEx,bad column width,\"{}\"", value);
    return 50;
  }
  return std::max(0, static_cast<int>(s->fSize));
}

std::wstring ResolveTitle(const std::wstring& raw) {
  std::wstring text = Trim(raw);
  if (SApplication* app = SApplication::getSingletonPtr()) return app->GetUiDef().Strings().Resolve(text);
  return text;
}
}  // namespace

HRESULT SHeaderCtrlEx::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  auto is = [&](const wchar_t* n) { return EqualsNoCase(name, n); };
  if (is(L"matchParent")) {
    auto v = ParseInt(Trim(value));
    if (!v) return E_INVALIDARG;
    matchParent_ = static_cast<int>(*v);
    // Only the value 1 has an effect, and it is checked when items are parsed and when columns are
    // inserted or fitted.
    return S_FALSE;
  }
  if (is(L"dividerSkin")) {
    if (FAILED(ApplySkinNameAttr(value, GetScale(), dividerSkinName_))) return E_INVALIDARG;
    if (!loading) Invalidate();
    return S_OK;
  }
  if (is(L"dividerRight")) {
    dividerRight_ = ParseBool(Trim(value));
    if (!loading) Invalidate();
    return S_OK;
  }
  return SHeaderCtrl::SetAttribute(name, value, loading);
}

bool SHeaderCtrlEx::OnChildNode(pugi::xml_node node) {
  if (!EqualsNoCase(Utf8ToWide(node.name()), L"items")) return false;
  for (pugi::xml_node item : node.children()) {
    if (item.type() != pugi::node_element || !EqualsNoCase(Utf8ToWide(item.name()), L"item")) continue;
    std::wstring title = ResolveTitle(Utf8ToWide(item.text().get()));
    int width = WrittenPixels(Utf8ToWide(item.attribute("width").as_string("50")));
    CRect padding;
    std::swscanf(Utf8ToWide(item.attribute("itemPadding").as_string("0,0,0,0")).c_str(), L"%d,%d,%d,%d", &padding.left,
                 &padding.top, &padding.right, &padding.bottom);
    // userData and sortFlag fall back to 0 when they are not integers.
    LPARAM data = static_cast<LPARAM>(ParseInt(Trim(Utf8ToWide(item.attribute("userData").as_string("0")))).value_or(0));
    int sort = static_cast<int>(ParseInt(Trim(Utf8ToWide(item.attribute("sortFlag").as_string("0")))).value_or(0));
    int index = InsertItem(-1, title, width, sort, data);
    if (index < 0) continue;
    items_[index].padding = padding;
    items_[index].visible = ParseBool(Utf8ToWide(item.attribute("visible").as_string("1")));
    // Weights are recorded only if matchParent is already 1 when the items are read, one per
    // appended column in order.
    if (matchParent_ == 1) weights_.push_back(width);
  }
  if (matchParent_ == 1) SetAttribute(L"fixWidth", L"1", true);
  return true;
}

int SHeaderCtrlEx::InsertColumn(int index, const std::wstring& text, int width, LPARAM data) {
  int at = InsertItem(index, text, width, kSortNone, data);
  if (at >= 0 && matchParent_ == 1) {
    // Pads the weights with zeros up to the insert position, then inserts the new column's 0:
    // weights {30,70} with a column inserted at 1 become {30,0,70}.
    weights_.resize(std::max<std::size_t>(weights_.size(), at), 0);
    weights_.insert(weights_.begin() + at, 0);
  }
  return at;
}

bool SHeaderCtrlEx::DeleteColumn(int index) {
  if (!DeleteItem(index)) return false;
  if (index < static_cast<int>(weights_.size())) weights_.erase(weights_.begin() + index);
  return true;
}

void SHeaderCtrlEx::FitColumns() {
  if (matchParent_ != 1 || items_.empty()) return;
  // One weight per column; columns without one weigh 0.
  int n = GetItemCount();
  // Negative weights count as 0, and so do columns past the end of weights_.
  auto weight = [&](int k) { return k < static_cast<int>(weights_.size()) ? std::max(0, weights_[k]) : 0; };
  long long sum = 0;
  for (int k = 0; k < n; ++k) sum += weight(k);
  int total = GetWindowRect().Width();
  int first = 0;
  while (first < n && weight(first) == 0) ++first;
  if (first == n) first = 0;
  if (sum == 0) {
    // Nothing to share: the first column takes the whole width, no division is made.
    items_[0].width = total;
  } else {
    long long remainder = total;
    // Later weighted columns each get their floored share and first takes what is left. Width 301
    // with weights {0,100,100,100} gives columns 3 and 2 100 each and column 1 the remaining 101;
    // column 0 keeps its width.
    for (int k = n - 1; k > first; --k) {
      if (weight(k) == 0) continue;
      int w = static_cast<int>(static_cast<long long>(total) * weight(k) / sum);
      items_[k].width = w;
      remainder -= w;
    }
    items_[first].width = static_cast<int>(std::max<long long>(0, remainder));
  }
  Invalidate();
}

void SHeaderCtrlEx::OnSize(CSize size) {
  SHeaderCtrl::OnSize(size);
  FitColumns();
}

void SHeaderCtrlEx::OnPaint(IRenderTarget* rt) {
  // SWindow's paint draws the background, and the columns are drawn here instead of by
  // SHeaderCtrl::OnPaint.
  SWindow::OnPaint(rt);
  SAutoRefPtr<IFont> oldFont = rt->SelectFont(GetFont());
  // With no text colour set the text is opaque black; a disabled header draws grey whatever its
  // colour.
  COLORREF color = GetTextColor() == CR_INVALID ? RGBA(0, 0, 0, 255) : GetTextColor();
  if (IsDisabled(true)) color = RGBA(0xA0, 0xA0, 0xA0, 255);
  COLORREF oldColor = rt->SetTextColor(color);
  // Hidden columns are drawn too, as a zero-width rectangle: they show their dividers.
  CRect client = GetClientRect();
  int x = client.left;
  for (int i = 0; i < GetItemCount(); ++i) {
    int w = items_[i].visible ? items_[i].width : 0;
    // State 3 is used for a disabled header, 1 for the hot column and 0 otherwise; a skin with
    // fewer states draws state 0.
    int state = IsDisabled(true) ? 3 : i == GetHotItem() ? 1 : 0;
    DrawItem(rt, CRect(x, client.top, x + w, client.bottom), i, state);
    x += w;
  }
  rt->SetTextColor(oldColor);
  rt->SelectFont(oldFont);
}

void SHeaderCtrlEx::DrawItem(IRenderTarget* rt, const CRect& rc, int index, int state) {
  const Item& item = items_[index];
  CRect r = rc;
  ISkinObj* divider = dividerSkinName_.empty() ? nullptr : FindSkin(dividerSkinName_, GetScale());
  // The column's order is its index: the header does not reorder columns.
  if (divider && index > 0) {
    // The divider takes the column's leftmost pixel, and the content starts one pixel to its
    // right; with dividerRight the last column gives up its rightmost pixel the same way.
    r.left += 1;
    divider->DrawByState(rt, CRect(r.left - 1, r.top, r.left, r.bottom), state < divider->GetStates() ? state : 0, GetAlpha());
  }
  if (divider && index + 1 == GetItemCount() && dividerRight_) {
    r.right -= 1;
    divider->DrawByState(rt, CRect(r.right, r.top, r.right + 1, r.bottom), state < divider->GetStates() ? state : 0, GetAlpha());
  }
  if (!item.visible) return;
  if (ISkinObj* skin = GetItemSkin())
    skin->DrawByState(rt, r, state < skin->GetStates() ? state : 0, GetAlpha());
  // Padding is written in the default unit and converted to pixels at the window's scale.
  auto px = [&](int v) { return SLayoutSize{static_cast<float>(v), SLayoutSize::GetDefUnit()}.toPixelSize(GetScale()); };
  CRect text(r.left + px(item.padding.left), r.top + px(item.padding.top), r.right - px(item.padding.right),
             r.bottom - px(item.padding.bottom));
  // Titles stay on one vertically centred line and are cut with an ellipsis; nothing is drawn when
  // the padding leaves no room.
  UINT fmt = (GetTextFormat() & ~DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS;
  if (text.Width() > 0 && text.Height() > 0) rt->DrawText(item.text, text, fmt);
  ISkinObj* sortSkin = GetSortSkin();
  if (item.sortFlag == kSortNone || !sortSkin) return;
  CSize mark = sortSkin->GetSkinSize();
  // For right-aligned titles the mark sits 2 pixels from the left edge, for others 2 pixels plus
  // the mark's width from the right edge; it uses the unpadded rectangle.
  int x = (GetTextFormat() & DT_RIGHT) ? r.left + kSortMarkInset : r.right - kSortMarkInset - mark.cx;
  int y = r.top + (r.Height() - mark.cy) / 2;
  sortSkin->DrawByState(rt, CRect(x, y, x + mark.cx, y + mark.cy), item.sortFlag == kSortUp ? 0 : 1, GetAlpha());
}

}  // namespace SOUI
