/*
 * Draws a one-column list of text rows, each with an optional icon frame and a user value,
 * scrolled vertically by pixels. Row i starts at i times the row pitch, and rows are the item
 * height tall, so any room between rows is dead space for hit testing. SetCurSel changes the
 * selection silently, while mouse, double-click and keyboard input go through NotifySelChange,
 * which also scrolls the row into view and fires EventLBSelChanged. Every change to the items
 * recomputes the scroll range and repaints.
 */
#include "toolkit/controls/SListBox.h"

#include <algorithm>

#include "Share/Log.h"
#include "toolkit/controls/SControlAttr.h"
#include "toolkit/core/SStringUtil.h"
#include "toolkit/res/SNamedValue.h"

namespace SOUI {

SListBox::SListBox() {
  // The box takes the keyboard focus and shows a vertical scroll bar; both list events are
  // registered so they can be fired.
  SetAttribute(L"focusable", L"1", true);
  SetAttribute(L"sbEnable", L"vertical", true);
  GetEventSet()->AddEvent(EVT_LB_SELCHANGED);
  GetEventSet()->AddEvent(EVT_LB_DBCLICK);
}

HRESULT SListBox::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  auto is = [&](const wchar_t* n) { return EqualsNoCase(name, n); };
  // While loading, nothing is laid out or repainted; after loading, size attributes recompute the
  // scroll range and every attribute repaints.
  auto done = [&](bool relayout) {
    if (!loading) {
      if (relayout) UpdateScrollRange();
      Invalidate();
    }
    return S_OK;
  };
  auto color = [&](COLORREF& out) -> HRESULT {
    auto c = ResolveColorAttr(value);
    if (!c) return E_INVALIDARG;
    out = *c;
    return done(false);
  };
  auto size = [&](SLayoutSize& out, bool* given) -> HRESULT {
    auto s = ResolveSizeAttr(value);
    if (!s || s->fSize < 0) return E_INVALIDARG;
    out = *s;
    // The *Given_ flags record that icon-y or text-y was set; without them DrawItem centres the
    // icon or text vertically instead of using the offset.
    if (given) *given = true;
    return done(true);
  };
  auto skin = [&](std::wstring& out) -> HRESULT {
    if (FAILED(ApplySkinNameAttr(value, GetScale(), out))) return E_INVALIDARG;
    return done(false);
  };
  if (is(L"itemHeight")) {
    auto s = ResolveSizeAttr(value);
    // The item height must be strictly positive, unlike the offsets, which may be 0.
    if (!s || s->fSize <= 0) return E_INVALIDARG;
    itemHeight_ = *s;
    return done(true);
  }
  if (is(L"icon-x")) return size(iconX_, &iconXGiven_);
  if (is(L"icon-y")) return size(iconY_, &iconYGiven_);
  if (is(L"text-x")) return size(textX_, &textXGiven_);
  if (is(L"text-y")) return size(textY_, &textYGiven_);
  if (is(L"colorItemBkgnd")) return color(crItemBg_);
  if (is(L"colorItemBkgnd2")) return color(crItemBg2_);
  if (is(L"colorItemHotBkgnd")) return color(crItemHotBg_);
  if (is(L"colorItemSelBkgnd")) return color(crItemSelBg_);
  if (is(L"colorText")) {
    HRESULT hr = color(crText_);
    // On success the text colour is also passed to the panel with loading=true, so the base class
    // stores it without repainting a second time.
    if (hr == S_OK) SPanel::SetAttribute(name, value, true);
    return hr;
  }
  if (is(L"colorSelText")) return color(crSelText_);
  if (is(L"itemSkin")) return skin(itemSkinName_);
  if (is(L"iconSkin")) return skin(iconSkinName_);
  if (is(L"hotTrack")) {
    hotTrack_ = ParseBool(Trim(value));
    return done(false);
  }
  // The value goes through initSel_, which OnInitFinished applies after the XML items exist.
  if (is(L"curSel")) return ApplyCurSelAttr(value, loading, initSel_, [this](int index) { return SetCurSel(index); });
  return SPanel::SetAttribute(name, value, loading);
}

bool SListBox::OnChildNode(pugi::xml_node node) {
  if (!EqualsNoCase(Utf8ToWide(node.name()), L"items")) return false;
  for (pugi::xml_node item : node.children()) {
    if (item.type() != pugi::node_element || !EqualsNoCase(Utf8ToWide(item.name()), L"item")) continue;
    std::wstring text = Utf8ToWide(item.attribute("text").value());
    if (text.empty()) text = Trim(Utf8ToWide(item.text().get()));
    // A missing or bad icon becomes -1, which draws no icon; a missing data value becomes 0.
    int icon = static_cast<int>(ParseInt(Utf8ToWide(item.attribute("icon").as_string("-1"))).value_or(-1));
    LPARAM data = static_cast<LPARAM>(ParseInt(Utf8ToWide(item.attribute("data").as_string("0"))).value_or(0));
    // Items are appended directly, without scroll updates; OnInitFinished recomputes the range
    // once at the end.
    items_.push_back({text, icon, data, nullptr});
  }
  return true;
}

void SListBox::OnInitFinished(pugi::xml_node node) {
  SPanel::OnInitFinished(node);
  // The initial selection is applied here, because SetCurSel refuses an index beyond the items
  // read so far.
  if (initSel_ != -1) SetCurSel(initSel_);
  UpdateScrollRange();
}

// ---------------------------------------------------------------- items

int SListBox::InsertString(int index, const std::wstring& text, int icon, LPARAM data) {
  if (index == -1) index = GetCount();
  if (index < 0 || index > GetCount()) {
    LOG_WARN(L"SListBox::InsertString,index out of range,{},count {}", index, GetCount());
    return -1;
  }
  items_.insert(items_.begin() + index, Item{text, icon, data, nullptr});
  // The selection follows its row: with curSel_ 2, inserting at 2 moves the selection to 3.
  if (curSel_ >= index) ++curSel_;
  UpdateScrollRange();
  Invalidate();
  return index;
}

bool SListBox::DeleteString(int index) {
  if (index < 0 || index >= GetCount()) return false;
  items_.erase(items_.begin() + index);
  // Deleting the selected row clears the selection; deleting a row above it shifts it up by one.
  // The hover index is only cleared when it falls past the end.
  if (curSel_ == index) curSel_ = -1;
  else if (curSel_ > index) --curSel_;
  if (hotItem_ >= GetCount()) hotItem_ = -1;
  UpdateScrollRange();
  Invalidate();
  return true;
}

void SListBox::DeleteAll() {
  items_.clear();
  curSel_ = hotItem_ = -1;
  UpdateScrollRange();
  Invalidate();
}

std::wstring SListBox::GetText(int index) const {
  return index >= 0 && index < GetCount() ? items_[index].text : std::wstring();
}

bool SListBox::SetText(int index, const std::wstring& text) {
  if (index < 0 || index >= GetCount()) return false;
  items_[index].text = text;
  RedrawItem(index);
  return true;
}

int SListBox::GetIcon(int index) const { return index >= 0 && index < GetCount() ? items_[index].icon : -1; }

LPARAM SListBox::GetItemData(int index) const { return index >= 0 && index < GetCount() ? items_[index].data : 0; }

bool SListBox::SetItemData(int index, LPARAM data) {
  if (index < 0 || index >= GetCount()) return false;
  items_[index].data = data;
  return true;
}

// ---------------------------------------------------------------- selection and view

bool SListBox::SetCurSel(int index) {
  // -1 clears the selection. No event fires here; only the old and new rows are repainted
  // (RedrawItem skips -1).
  if (index < -1 || index >= GetCount()) {
    LOG_WARN(L"SListBox::SetCurSel,index refused,{},count {}", index, GetCount());
    return false;
  }
  if (index == curSel_) return true;
  int old = curSel_;
  curSel_ = index;
  RedrawItem(old);
  RedrawItem(index);
  return true;
}

void SListBox::NotifySelChange(int newSel) {
  // Ignores invalid or unchanged selections, so the event fires only for a real change, carrying
  // the old and new index.
  if (newSel < -1 || newSel >= GetCount() || newSel == curSel_) return;
  int old = curSel_;
  SetCurSel(newSel);
  EnsureVisible(newSel);
  EventLBSelChanged evt(this);
  evt.nOldSel = old;
  evt.nNewSel = newSel;
  FireEvent(evt);
}

// The max(1, ...) guard keeps a zero pitch from dividing by zero.
int SListBox::GetTopIndex() const { return GetScrollPos(true) / std::max(1, GetItemPitch()); }

void SListBox::SetTopIndex(int index) { SetScrollPos(true, std::max(0, index) * std::max(1, GetItemPitch())); }

void SListBox::EnsureVisible(int index) {
  if (index < 0 || index >= GetCount()) return;
  int h = GetItemHeight(), page = GetItemsRect().Height();
  // Example: pitch 20, height 18, page 100, scroll 0, index 5: top 100, and 118 > 100, so the
  // scroll moves to 18, leaving the row's bottom at the page edge.
  int top = index * std::max(1, GetItemPitch()), pos = GetScrollPos(true);
  if (top < pos) SetScrollPos(true, top);
  else if (top + h > pos + page) SetScrollPos(true, top + h - page);
}

int SListBox::HitTest(CPoint pt) const {
  CRect client = GetItemsRect();
  if (!client.PtInRect(pt)) return -1;
  int pitch = std::max(1, GetItemPitch());
  int offset = pt.y - client.top + GetScrollPos(true);
  // Example: pitch 24, height 20: offset 30 hits row 1, while offset 45 gives 45%24=21 ≥ 20, which
  // falls between rows and returns -1.
  if (offset < 0 || offset % pitch >= GetItemHeight()) return -1;  // the room between two rows
  int index = offset / pitch;
  return index < GetCount() ? index : -1;
}

CRect SListBox::GetItemRect(int index) const {
  CRect client = GetItemsRect();
  int h = GetItemHeight();
  // No range check: this also works for rows outside the list or the view, and callers clip the
  // result.
  int top = client.top + index * std::max(1, GetItemPitch()) - GetScrollPos(true);
  return CRect(client.left, top, client.right, top + h);
}

void SListBox::RedrawItem(int index) {
  if (index < 0 || index >= GetCount()) return;
  // Clipped to the items area, so a partly scrolled-out row repaints only its visible part.
  InvalidateRect(GetItemRect(index) & GetItemsRect());
}

// The rows' extent: count pitches less the room after the last row.
static int RowsExtent(int count, int height, int pitch) { return count > 0 ? (count - 1) * pitch + height : 0; }

void SListBox::UpdateScrollRange() {
  SetScrollRange(true, RowsExtent(GetCount(), GetItemHeight(), std::max(1, GetItemPitch())), GetItemsRect().Height());
}

void SListBox::OnSize(CSize size) {
  SPanel::OnSize(size);
  UpdateScrollRange();
}

// Every scroll step repaints the whole box, because all row positions move.
void SListBox::OnScroll(bool, int, int) { Invalidate(); }

CSize SListBox::MeasureContent(int widthLimit, int heightLimit) {
  (void)widthLimit, (void)heightLimit;
  // Only the height of all rows is reported; the width is 0 and both limits are ignored.
  return CSize(0, RowsExtent(GetCount(), GetItemHeight(), std::max(1, GetItemPitch())));
}

// ---------------------------------------------------------------- painting

void SListBox::OnPaint(IRenderTarget* rt) {
  SPanel::OnPaint(rt);
  CRect client = GetItemsRect();
  // Painting starts at the first row at least partly visible and stops at the first row whose top
  // is below the area, all clipped to it.
  int first = GetScrollPos(true) / std::max(1, GetItemPitch());
  rt->PushClipRect(client);
  SAutoRefPtr<IFont> oldFont = rt->SelectFont(GetFont());
  for (int i = first; i < GetCount(); ++i) {
    CRect rc = GetItemRect(i);
    if (rc.top >= client.bottom) break;
    DrawItem(rt, rc, i);
  }
  rt->SelectFont(oldFont);
  rt->PopClip();
}

void SListBox::DrawItem(IRenderTarget* rt, const CRect& rc, int index) {
  const Item& item = items_[index];
  rt->PushClipRect(rc);
  bool selected = index == curSel_;
  bool hot = hotTrack_ && index == hotItem_;
  COLORREF bg = crItemBg_;
  // Odd rows use the second background when it is set, giving striped rows.
  if ((index & 1) && crItemBg2_ != CR_INVALID) bg = crItemBg2_;
  COLORREF text = crText_;
  int state = 0;
  ISkinObj* itemSkin = FindSkin(itemSkinName_, GetScale());
  if (selected) {
    // With an item skin, selection and hover pick skin frames 2 and 1; without one they swap the
    // background colour. Hover counts only when hotTrack_ is on.
    if (itemSkin) state = 2;
    else if (crItemSelBg_ != CR_INVALID) bg = crItemSelBg_;
    if (crSelText_ != CR_INVALID) text = crSelText_;
  } else if (hot) {
    if (itemSkin) state = 1;
    else if (crItemHotBg_ != CR_INVALID) bg = crItemHotBg_;
  }
  if (bg != CR_INVALID) rt->FillSolidRect(rc, bg);
  // The skin is drawn over the filled background, and its frame is capped at its last state.
  if (itemSkin) itemSkin->DrawByState(rt, rc, std::min(state, itemSkin->GetStates() - 1), GetAlpha());
  int pictureW = 0;
  if (ISkinObj* icons = FindSkin(iconSkinName_, GetScale()); icons && item.icon >= 0) {
    CSize sz = icons->GetSkinSize();
    int x = rc.left + ToPixels(iconX_);
    // An icon index beyond the skin's frames draws frame 0; without icon-y the icon is centred
    // vertically.
    int y = iconYGiven_ ? rc.top + ToPixels(iconY_) : rc.top + std::max(0, (rc.Height() - sz.cy) / 2);
    icons->DrawByState(rt, CRect(x, y, x + sz.cx, y + sz.cy), item.icon < icons->GetStates() ? item.icon : 0, GetAlpha());
    pictureW = ToPixels(iconX_) + sz.cx;
  }
  CRect rcText = rc;
  // The text starts after icon-x plus the icon's width, then text-x more; without an icon only
  // text-x applies.
  rcText.left += pictureW + ToPixels(textX_);
  // Only horizontal alignment and ellipsis are taken from the window's format; rows are always
  // single-line.
  UINT fmt = DT_SINGLELINE | (GetTextFormat() & (DT_CENTER | DT_RIGHT | DT_END_ELLIPSIS));
  if (textYGiven_) rcText.top += ToPixels(textY_);
  else fmt |= DT_VCENTER;
  // Grey for a disabled box overrides even the selected-text colour.
  if (IsDisabled(true)) text = RGBA(0xA0, 0xA0, 0xA0, 255);
  COLORREF old = rt->SetTextColor(text);
  rt->DrawText(item.text, rcText, fmt);
  rt->SetTextColor(old);
  rt->PopClip();
}

// ---------------------------------------------------------------- input

BOOL SListBox::ProcessSwndMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (msg == WM_LBUTTONDBLCLK) {
    result = 0;
    // The client point is unpacked from lParam as signed 16-bit halves, so coordinates left of or
    // above the box stay negative.
    CPoint pt(static_cast<short>(lParam & 0xFFFF), static_cast<short>((lParam >> 16) & 0xFFFF));
    int index = HitTest(pt);
    // A double click on a row first selects it, then fires EventLBDblClick; off the rows it is
    // still taken as handled.
    if (index >= 0) {
      NotifySelChange(index);
      EventLBDblClick evt(this);
      evt.nCurSel = index;
      FireEvent(evt);
    }
    return TRUE;
  }
  return SPanel::ProcessSwndMessage(msg, wParam, lParam, result);
}

void SListBox::OnLButtonDown(UINT flags, CPoint pt) {
  SPanel::OnLButtonDown(flags, pt);
  // A press taken by a scroll bar drag does not change the selection.
  if (IsScrollBarDragging()) return;
  int index = HitTest(pt);
  if (index >= 0) NotifySelChange(index);
}

void SListBox::OnMouseMove(UINT flags, CPoint pt) {
  SPanel::OnMouseMove(flags, pt);
  // Hover is tracked only with hotTrack_ and not while the scroll bar is dragged; only the old and
  // new hover rows are repainted.
  if (!hotTrack_ || IsScrollBarDragging()) return;
  int index = HitTest(pt);
  if (index == hotItem_) return;
  RedrawItem(hotItem_);
  hotItem_ = index;
  RedrawItem(hotItem_);
}

void SListBox::OnMouseLeave() {
  SPanel::OnMouseLeave();
  if (hotItem_ >= 0) {
    RedrawItem(hotItem_);
    hotItem_ = -1;
  }
}

void SListBox::OnKeyDown(UINT vk, UINT, UINT) {
  int count = GetCount();
  // In an empty list every key is left to other handlers.
  if (count == 0) {
    SetMsgHandled(FALSE);
    return;
  }
  // A page is the number of whole rows that fit by item height: 100 pixels at height 20 gives 5,
  // and at least 1.
  int page = std::max(1, GetItemsRect().Height() / std::max(1, GetItemHeight()));
  int sel = curSel_;
  switch (static_cast<int>(vk)) {
    // With no selection, Up and Down both go to row 0 (Down through min(count-1, -1+1)), and Page
    // keys count from 0.
    case VK_UP: sel = sel < 0 ? 0 : std::max(0, sel - 1); break;
    case VK_DOWN: sel = std::min(count - 1, sel + 1); break;
    case VK_HOME: sel = 0; break;
    case VK_END: sel = count - 1; break;
    case VK_PRIOR: sel = std::max(0, (sel < 0 ? 0 : sel) - page); break;
    case VK_NEXT: sel = std::min(count - 1, (sel < 0 ? 0 : sel) + page); break;
    // Other keys are marked unhandled so they can pass on.
    default: SetMsgHandled(FALSE); return;
  }
  NotifySelChange(sel);
  EnsureVisible(sel);
}

}  // namespace SOUI
