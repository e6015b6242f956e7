/*
 * Keeps an ordered list of columns, paints them side by side in one row, and turns mouse input
 * into column clicks and divider drags. Column indices are positions in items_; a column's left
 * edge is the sum of the widths of the visible columns before it, so hidden columns take no room.
 * The index fields hot_, pressed_ and dragItem_ tie the mouse handlers together: a press sets
 * pressed_ or dragItem_, moves update the hover state or the dragged width, and the release clears
 * both and fires the click or the final width event.
 */
#include "toolkit/controls/SHeaderCtrl.h"

#include <algorithm>

#include "Share/Log.h"
#include "toolkit/controls/SControlAttr.h"
#include "toolkit/core/SStringUtil.h"

namespace SOUI {

namespace {
// A press within this many pixels of a column's right edge, on either side, grabs that column's
// divider.
constexpr int kDividerGrip = 4;  // pixels each side of a column's right edge
constexpr int kTextInset = 4;
}  // namespace

SHeaderCtrl::SHeaderCtrl() {
  // Registers the three header events so that FireEvent can raise them, and centres the titles
  // vertically by default.
  for (int id : {EVT_HEADER_CLICK, EVT_HEADER_ITEMCHANGING, EVT_HEADER_ITEMCHANGED}) GetEventSet()->AddEvent(id);
  SetAttribute(L"valign", L"middle", true);
}

HRESULT SHeaderCtrl::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  auto is = [&](const wchar_t* n) { return EqualsNoCase(name, n); };
  if (is(L"itemSkin") || is(L"sortSkin")) {
    // Both skin attributes share one parser; an unknown skin name leaves the old name in place and
    // returns E_INVALIDARG.
    if (FAILED(ApplySkinNameAttr(value, GetScale(), (is(L"itemSkin") ? itemSkinName_ : sortSkinName_)))) return E_INVALIDARG;
    if (!loading) Invalidate();
    return S_OK;
  }
  if (is(L"fixWidth")) {
    // The two flags return S_FALSE and do not invalidate, because they change only how the mouse
    // is handled.
    fixWidth_ = ParseBool(Trim(value));
    return S_FALSE;
  }
  if (is(L"sortHeader")) {
    sortHeader_ = ParseBool(Trim(value));
    return S_FALSE;
  }
  return SWindow::SetAttribute(name, value, loading);
}

bool SHeaderCtrl::OnChildNode(pugi::xml_node node) {
  // Only an <items> child is taken; any other child element is left to the caller by returning
  // false.
  if (!EqualsNoCase(Utf8ToWide(node.name()), L"items")) return false;
  for (pugi::xml_node item : node.children()) {
    if (item.type() != pugi::node_element || !EqualsNoCase(Utf8ToWide(item.name()), L"item")) continue;
    std::wstring text = Utf8ToWide(item.attribute("text").value());
    // The "text" attribute wins; without it, the element's trimmed inner text becomes the title.
    if (text.empty()) text = Trim(Utf8ToWide(item.text().get()));
    int width = 50;
    if (pugi::xml_attribute w = item.attribute("width")) {
      auto s = ResolveSizeAttr(Utf8ToWide(w.value()));
      // A width that does not parse, or is negative, keeps the default of 50 and is logged.
      if (s && s->fSize >= 0) width = s->toPixelSize(GetScale());
      else LOG_WARN(L"SHeaderCtrl,bad column width,\"{}\"", Utf8ToWide(w.value()));
    }
    // A missing or unparsable sortFlag or userData becomes 0; InsertItem then clamps the sort flag
    // to 0..2.
    int sort = static_cast<int>(ParseInt(Utf8ToWide(item.attribute("sortFlag").as_string("0"))).value_or(0));
    LPARAM data = static_cast<LPARAM>(ParseInt(Utf8ToWide(item.attribute("userData").as_string("0"))).value_or(0));
    int index = InsertItem(-1, text, width, sort, data);
    // Visibility is set after the insert, because InsertItem always makes a visible column.
    if (pugi::xml_attribute v = item.attribute("visible")) items_[index].visible = ParseBool(Utf8ToWide(v.value()));
  }
  return true;
}

// ---------------------------------------------------------------- items

int SHeaderCtrl::InsertItem(int index, const std::wstring& text, int width, int sortFlag, LPARAM data) {
  // -1 means append; any other index must lie in 0..count, where count also appends.
  if (index == -1) index = GetItemCount();
  if (index < 0 || index > GetItemCount()) {
    LOG_WARN(L"SHeaderCtrl::InsertItem,index out of range,{}", index);
    return -1;
  }
  Item item;
  item.text = text;
  item.width = std::max(0, width);
  item.sortFlag = std::clamp(sortFlag, 0, 2);
  item.data = data;
  items_.insert(items_.begin() + index, item);
  Invalidate();
  return index;
}

bool SHeaderCtrl::DeleteItem(int index) {
  if (index < 0 || index >= GetItemCount()) return false;
  items_.erase(items_.begin() + index);
  // Indices after the deleted column shift down, so the hover, press and drag indices are reset
  // rather than left pointing at another column.
  hot_ = pressed_ = dragItem_ = -1;
  Invalidate();
  return true;
}

void SHeaderCtrl::DeleteAllItems() {
  items_.clear();
  hot_ = pressed_ = dragItem_ = -1;
  Invalidate();
}

const SHeaderCtrl::Item* SHeaderCtrl::GetItem(int index) const {
  return index >= 0 && index < GetItemCount() ? &items_[index] : nullptr;
}

bool SHeaderCtrl::SetItemWidth(int index, int width) {
  if (index < 0 || index >= GetItemCount()) return false;
  items_[index].width = std::max(0, width);
  Invalidate();
  return true;
}

int SHeaderCtrl::GetItemWidth(int index) const { return index >= 0 && index < GetItemCount() ? items_[index].width : -1; }

bool SHeaderCtrl::SetItemSort(int index, int sortFlag) {
  if (index < 0 || index >= GetItemCount() || sortFlag < 0 || sortFlag > 2) return false;
  items_[index].sortFlag = sortFlag;
  Invalidate();
  return true;
}

bool SHeaderCtrl::SetItemVisible(int index, bool visible) {
  if (index < 0 || index >= GetItemCount()) return false;
  items_[index].visible = visible;
  Invalidate();
  return true;
}

int SHeaderCtrl::GetTotalWidth() const {
  int w = 0;
  for (const Item& i : items_)
    if (i.visible) w += i.width;
  return w;
}

// Example: visible widths 80 and 60 with a hidden column between them put the third column at
// client.left+80..140. A hidden or out-of-range column gives an empty rectangle.
CRect SHeaderCtrl::GetItemRect(int index) const {
  if (index < 0 || index >= GetItemCount() || !items_[index].visible) return {};
  CRect client = GetClientRect();
  int x = client.left;
  for (int i = 0; i < index; ++i)
    if (items_[i].visible) x += items_[i].width;
  return CRect(x, client.top, x + items_[index].width, client.bottom);
}

int SHeaderCtrl::HitTest(CPoint pt, bool* onDivider) const {
  if (onDivider) *onDivider = false;
  CRect client = GetClientRect();
  if (!client.PtInRect(pt)) return -1;
  // Dividers first: the grip reaches into the next column.
  if (!fixWidth_) {
    for (int i = 0; i < GetItemCount(); ++i) {
      CRect rc = GetItemRect(i);
      // A hidden column's empty rectangle has right=0, which would otherwise make a false divider
      // near x=0.
      if (rc.IsRectEmpty() && !items_[i].visible) continue;
      if (std::abs(pt.x - rc.right) <= kDividerGrip) {
        if (onDivider) *onDivider = true;
        return i;
      }
    }
  }
  for (int i = 0; i < GetItemCount(); ++i)
    if (GetItemRect(i).PtInRect(pt)) return i;
  return -1;
}

// ---------------------------------------------------------------- painting

ISkinObj* SHeaderCtrl::GetItemSkin() const { return FindSkin(itemSkinName_, GetScale()); }
// An empty sort skin name gives null, so callers fall back to the drawn triangle.
ISkinObj* SHeaderCtrl::GetSortSkin() const { return sortSkinName_.empty() ? nullptr : FindSkin(sortSkinName_, GetScale()); }

void SHeaderCtrl::OnPaint(IRenderTarget* rt) {
  SWindow::OnPaint(rt);
  SAutoRefPtr<IFont> oldFont = rt->SelectFont(GetFont());
  // CR_INVALID means no text colour was set, so titles default to black; a disabled header
  // overrides this with grey.
  COLORREF color = GetTextColor() == CR_INVALID ? RGBA(0, 0, 0, 255) : GetTextColor();
  if (IsDisabled(true)) color = RGBA(0xA0, 0xA0, 0xA0, 255);
  COLORREF oldColor = rt->SetTextColor(color);
  for (int i = 0; i < GetItemCount(); ++i) {
    if (!items_[i].visible) continue;
    // States map to skin frames: 3 disabled, 2 pressed, 1 hover, 0 normal.
    int state = IsDisabled(true) ? 3 : i == pressed_ ? 2 : i == hot_ ? 1 : 0;
    DrawItem(rt, GetItemRect(i), i, state);
  }
  rt->SetTextColor(oldColor);
  rt->SelectFont(oldFont);
}

void SHeaderCtrl::DrawItem(IRenderTarget* rt, const CRect& rc, int index, int state) {
  const Item& item = items_[index];
  if (ISkinObj* skin = FindSkin(itemSkinName_, GetScale()))
    skin->DrawByState(rt, rc, state < skin->GetStates() ? state : 0, GetAlpha());
  CRect text = rc;
  text.left += kTextInset;
  text.right -= kTextInset;
  CSize mark;
  ISkinObj* sortSkin = FindSkin(sortSkinName_, GetScale());
  // A sorted column reserves the sort skin's size, or 9x5 pixels for the drawn triangle, plus
  // another inset, so the title cannot run under the mark.
  if (item.sortFlag != kSortNone) mark = sortSkin ? sortSkin->GetSkinSize() : CSize(9, 5);
  if (mark.cx > 0) text.right -= mark.cx + kTextInset;
  // Word breaking is removed and single-line, centred, end-ellipsis drawing is forced, so a long
  // title is cut with "…" whatever the window's format.
  UINT fmt = (GetTextFormat() & ~DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS;
  rt->DrawText(item.text, text, fmt);
  if (item.sortFlag == kSortNone) return;
  int x = rc.right - kTextInset - mark.cx;
  int y = rc.top + (rc.Height() - mark.cy) / 2;
  if (sortSkin) {
    sortSkin->DrawByState(rt, CRect(x, y, x + mark.cx, y + mark.cy), item.sortFlag == kSortUp ? 0 : 1, GetAlpha());
    return;
  }
  // A drawn triangle: point up for ascending, down for descending.
  COLORREF c = RGBA(0x60, 0x60, 0x60, 255);
  // Each row is 2*half+1 pixels wide: with 5 rows, an ascending mark grows 1,3,5,7,9 pixels from
  // top to bottom, filling the 9-pixel width; descending reverses the order.
  for (int row = 0; row < mark.cy; ++row) {
    int half = item.sortFlag == kSortUp ? row : mark.cy - 1 - row;
    int cx = x + mark.cx / 2;
    rt->FillSolidRect(CRect(cx - half, y + row, cx + half + 1, y + row + 1), c);
  }
}

// ---------------------------------------------------------------- mouse

void SHeaderCtrl::OnLButtonDown(UINT flags, CPoint pt) {
  SWindow::OnLButtonDown(flags, pt);
  bool divider = false;
  int index = HitTest(pt, &divider);
  if (index < 0) return;
  // A divider press starts a resize and records the start x and width; OnMouseMove measures from
  // these.
  if (divider) {
    dragItem_ = index;
    dragStartX_ = pt.x;
    dragStartWidth_ = items_[index].width;
    return;
  }
  // Without sortHeader_ a column press is ignored, so no click event can follow.
  if (sortHeader_) {
    pressed_ = index;
    InvalidateRect(GetItemRect(index));
  }
}

void SHeaderCtrl::OnMouseMove(UINT flags, CPoint pt) {
  SWindow::OnMouseMove(flags, pt);
  if (dragItem_ >= 0) {
    // The width is the start width plus the pointer's travel: starting at x=100 with width 80,
    // moving to 130 gives 110, and far enough left gives 0, never less.
    int width = std::max(0, dragStartWidth_ + pt.x - dragStartX_);
    if (width != items_[dragItem_].width) {
      items_[dragItem_].width = width;
      Invalidate();
      EventHeaderItemChanging evt(this);
      evt.iItem = dragItem_;
      evt.nWidth = width;
      FireEvent(evt);
    }
    return;
  }
  bool divider = false;
  int index = HitTest(pt, &divider);
  // Hover highlighting shows only for clickable columns and not over a divider; GetItemRect(-1) is
  // empty, so invalidating the "no hot column" case repaints nothing.
  if (divider || !sortHeader_) index = -1;
  if (index != hot_) {
    InvalidateRect(GetItemRect(hot_));
    hot_ = index;
    InvalidateRect(GetItemRect(hot_));
  }
}

void SHeaderCtrl::OnLButtonUp(UINT flags, CPoint pt) {
  // Both indices are cleared before the base handler runs, so the state is reset even if that
  // handler destroys the window; the IsDestroyed check then stops any use of members.
  int dragged = std::exchange(dragItem_, -1);
  int pressed = std::exchange(pressed_, -1);
  SWindow::OnLButtonUp(flags, pt);
  if (IsDestroyed()) return;
  // The final width event fires for every ended drag, even when the width never changed.
  if (dragged >= 0) {
    EventHeaderItemChanged evt(this);
    evt.iItem = dragged;
    evt.nWidth = items_[dragged].width;
    FireEvent(evt);
    return;
  }
  if (pressed < 0) return;
  Invalidate();
  bool divider = false;
  // A click fires only if the release lands on the same column as the press and not on its
  // divider, so dragging off a column cancels it.
  if (HitTest(pt, &divider) != pressed || divider) return;
  EventHeaderClick evt(this);
  evt.iItem = pressed;
  FireEvent(evt);
}

void SHeaderCtrl::OnMouseLeave() {
  SWindow::OnMouseLeave();
  // Clears the hover highlight when the mouse leaves the header.
  if (hot_ >= 0) {
    InvalidateRect(GetItemRect(hot_));
    hot_ = -1;
  }
}

}  // namespace SOUI
