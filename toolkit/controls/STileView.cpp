/*
 * Lays out an adapter's items as fixed-size tiles, wrapped into rows by the client width and
 * scrolled vertically, and keeps panels only for the rows in sight. The adapter reports data
 * changes through onChanged and onInvalidated. These recount the items, recycle the shown panels,
 * reset the scroll range and refill the visible range. UpdateVisibleItems moves panels that leave
 * the view into free pools, one per view type, and takes panels from those pools (or creates them)
 * for items that come in, asking the adapter to fill each one. panels_ owns every panel made;
 * visible_ and free_ only index into it, and sel_ is mirrored in the check state of the selected
 * item's panel while that panel is shown.
 */
#include "toolkit/controls/STileView.h"

#include <algorithm>

#include "Share/Log.h"
#include "toolkit/controls/SControlAttr.h"
#include "toolkit/core/SStringUtil.h"

namespace SOUI {

STileView::STileView() {
  // The two selection events are added to the event set here, before NotifySelChange can fire
  // them.
  SetAttribute(L"focusable", L"1", true);
  SetAttribute(L"sbEnable", L"vertical", true);
  GetEventSet()->AddEvent(EVT_LV_SELCHANGING);
  GetEventSet()->AddEvent(EVT_LV_SELCHANGED);
}

STileView::~STileView() {
  // The observer is unregistered so the adapter stops calling back into a view that is going away,
  // and each panel is detached before panels_ releases it.
  if (adapter_) adapter_->unregisterDataSetObserver(this);
  for (auto& p : panels_) p->DetachOwner();
}

HRESULT STileView::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  if (EqualsNoCase(name, L"marginSize")) {
    auto s = ResolveSizeAttr(value);
    // An unparsable or negative margin is refused and the old margin stays; tiles are placed again
    // at once only outside loading.
    if (!s || s->fSize < 0) return E_INVALIDARG;
    margin_ = *s;
    if (!loading) UpdateChildrenPosition();
    return S_OK;
  }
  return SPanel::SetAttribute(name, value, loading);
}

bool STileView::OnChildNode(pugi::xml_node node) {
  // Only a <template> element is taken; for any other element this returns false. A second
  // template replaces the first.
  if (!EqualsNoCase(Utf8ToWide(node.name()), L"template")) return false;
  template_.reset();
  template_.append_copy(node);
  // Pairs each size attribute with its member. A missing attribute keeps the current size, and a
  // non-positive or unparsable one is logged and also keeps it.
  for (auto [attr, out] : {std::pair{"itemWidth", &itemW_}, std::pair{"itemHeight", &itemH_}}) {
    pugi::xml_attribute a = node.attribute(attr);
    if (!a) continue;
    auto s = ResolveSizeAttr(Utf8ToWide(a.value()));
    if (s && s->fSize > 0) *out = *s;
    else LOG_WARN(L"STileView,bad template size,{}=\"{}\"", Utf8ToWide(attr), Utf8ToWide(a.value()));
  }
  return true;
}

// ---------------------------------------------------------------- adapter

void STileView::SetAdapter(SAdapterBase* adapter) {
  // Setting the same adapter again does nothing, so its panels are not thrown away.
  if (adapter_ == adapter) return;
  if (adapter_) adapter_->unregisterDataSetObserver(this);
  // The panels were made for the old adapter's view types, so all of them are recycled, removed as
  // children and dropped from both the owner list and the pools.
  RecycleAll();
  for (auto& p : panels_) {
    p->DetachOwner();
    DestroyChild(p);
  }
  panels_.clear();
  free_.clear();
  adapter_ = adapter;
  sel_ = -1;
  if (adapter_) {
    adapter_->registerDataSetObserver(this);
    // The adapter sees the template before onChanged asks it for views; with a null adapter,
    // onChanged leaves a count of 0 and no panels shown.
    adapter_->InitByTemplate(GetTemplate());
  }
  onChanged();
}

void STileView::onChanged() {
  // A negative count from the adapter is treated as 0, and a selection past the new end is cleared
  // without any event.
  count_ = adapter_ ? std::max(0, adapter_->getCount()) : 0;
  if (sel_ >= count_) sel_ = -1;
  // Every visible item is filled again: its data may have changed.
  RecycleAll();
  UpdateScrollRange();
  UpdateVisibleItems();
  Invalidate();
}

// Unlike onChanged, this destroys every panel, so the next fill creates new ones.
void STileView::onInvalidated() {
  RecycleAll();
  for (auto& p : panels_) {
    p->DetachOwner();
    DestroyChild(p);
  }
  panels_.clear();
  free_.clear();
  onChanged();
}

// ---------------------------------------------------------------- geometry

CSize STileView::GetItemSize() const { return CSize(std::max(1, ToPixels(itemW_)), std::max(1, ToPixels(itemH_))); }

// One margin is added to the width because n tiles need n widths and only n-1 gaps. With width
// 330, tile 100 and margin 10: (330+10)/110 = 3 columns, which take 320 px. The result is at least
// 1 even when the view is narrower than one tile.
int STileView::GetColumns() const {
  CSize item = GetItemSize();
  int m = ToPixels(margin_);
  return std::max(1, (GetClientRect().Width() + m) / (item.cx + m));
}

CRect STileView::GetItemRect(int position) const {
  CSize item = GetItemSize();
  int m = ToPixels(margin_), cols = GetColumns();
  CRect client = GetClientRect();
  // Position 4 with 3 columns is column 1, row 1; with tile 100 and margin 10 that is x = left+110
  // and y = top+110 minus the scroll position.
  int x = client.left + (position % cols) * (item.cx + m);
  int y = client.top + (position / cols) * (item.cy + m) - GetScrollPos(true);
  return CRect(x, y, x + item.cx, y + item.cy);
}

int STileView::HitTest(CPoint pt) const {
  CRect client = GetClientRect();
  if (!client.PtInRect(pt)) return -1;
  CSize item = GetItemSize();
  int m = ToPixels(margin_), cols = GetColumns();
  // The cell is found first, then rejected when it is past the last column (the slack on the
  // right), past the item count, or when the point falls in a margin gap. With tile 100 and margin
  // 10, an x offset of 105 gives column 0, whose rectangle ends at 100, so the result is -1.
  int col = (pt.x - client.left) / (item.cx + m);
  int row = (pt.y - client.top + GetScrollPos(true)) / (item.cy + m);
  if (col >= cols) return -1;
  int position = row * cols + col;
  if (position < 0 || position >= count_ || !GetItemRect(position).PtInRect(pt)) return -1;
  return position;
}

void STileView::UpdateScrollRange() {
  // Setting the range can show or hide the bar, which changes the client width, the column count
  // and so the total height. The loop recomputes up to three times, until the bar's visibility
  // stays the same. updating_ blocks reentry and makes OnScroll ignore the scroll changes this
  // causes.
  if (updating_) return;
  updating_ = true;
  for (int round = 0; round < 3; ++round) {
    bool shown = HasScrollBar(true);
    int cols = GetColumns();
    int rows = (count_ + cols - 1) / cols;
    int rowH = GetItemSize().cy + ToPixels(margin_);
    // The last row has no margin after it: 7 items in 3 columns make 3 rows, and with tile 100 and
    // margin 10 that is 3*110-10 = 320.
    int total = rows > 0 ? rows * rowH - ToPixels(margin_) : 0;
    SetScrollRange(true, total, GetClientRect().Height());
    if (shown == HasScrollBar(true)) break;
  }
  updating_ = false;
}

// ---------------------------------------------------------------- panels

SItemPanel* STileView::GetItemPanel(int position) const {
  auto it = visible_.find(position);
  return it == visible_.end() ? nullptr : it->second;
}

void STileView::Recycle(int position) {
  auto it = visible_.find(position);
  if (it == visible_.end()) return;
  SItemPanel* p = it->second;
  visible_.erase(it);
  // States are cleared so that a reused panel shows no stale check, hover or press, and an index
  // of -1 marks it as showing no item.
  p->SetVisible(false, false);
  p->ModifyState(0, WndState_Check | WndState_Hover | WndState_PushDown);
  p->SetItemIndex(-1);
  free_[p->GetViewType()].push_back(p);
}

void STileView::RecycleAll() {
  std::vector<int> shown;
  // Positions are copied first because Recycle erases from visible_.
  for (auto& [pos, p] : visible_) shown.push_back(pos);
  for (int pos : shown) Recycle(pos);
}

void STileView::UpdateVisibleItems() {
  if (!adapter_ || count_ == 0) {
    RecycleAll();
    return;
  }
  CRect client = GetClientRect();
  CSize item = GetItemSize();
  int rowH = item.cy + ToPixels(margin_), cols = GetColumns();
  int pos = GetScrollPos(true);
  // The rows touching the viewport run from the scroll position to the last visible pixel. With
  // scroll 250, height 300, row height 110 and 3 columns, rows 2 to 4 give items 6 to 14, cut at
  // the item count.
  int firstRow = pos / rowH;
  int lastRow = (pos + std::max(0, client.Height() - 1)) / rowH;
  int first = std::min(count_, firstRow * cols);
  int last = std::min(count_, (lastRow + 1) * cols);  // one past
  std::vector<int> leaving;
  for (auto& [p, panel] : visible_)
    if (p < first || p >= last) leaving.push_back(p);
  // Leaving panels go back to the pools before new items are placed, so they can be reused in the
  // same pass.
  for (int p : leaving) Recycle(p);
  int types = std::max(1, adapter_->getViewTypeCount());
  for (int p = first; p < last; ++p) {
    SItemPanel* panel = GetItemPanel(p);
    if (!panel) {
      // The adapter's view type is clamped into the valid range so that every item maps to a pool.
      int type = std::clamp(adapter_->getItemViewType(p), 0, types - 1);
      auto& pool = free_[type];
      if (!pool.empty()) {
        panel = pool.back();
        pool.pop_back();
      } else {
        panel = new SItemPanel(this);
        panel->SetViewType(type);
        InsertChild(panel);
        panel->SetScale(GetScale());
        panels_.emplace_back(panel);
        // The template's own attributes (colours, skin) are the panel's.
        for (pugi::xml_attribute a : GetTemplate().attributes())
          panel->SetAttribute(Utf8ToWide(a.name()), Utf8ToWide(a.value()), true);
      }
      panel->SetItemIndex(p);
      visible_[p] = panel;
      adapter_->getView(p, panel, GetTemplate());
      if (panel->GetChildrenCount() == 0) LOG_WARN(L"STileView::UpdateVisibleItems,adapter gave no view,item {}", p);
      panel->HookChildren();
      // ModifyState adds its first argument and removes its second, so the check follows sel_; a
      // selected item that scrolls in gets its check here.
      panel->ModifyState(p == sel_ ? WndState_Check : 0, p == sel_ ? 0 : WndState_Check);
      panel->SetVisible(true, false);
    }
    // Every panel in range is moved, including ones already shown, because scrolling changes their
    // rectangles.
    panel->Move(GetItemRect(p));
  }
}

void STileView::UpdateChildrenPosition() {
  SPanel::UpdateChildrenPosition();
  // The range is recomputed first because a new width can change the column count; the refill
  // after it moves the panels again.
  UpdateScrollRange();
  for (auto& [p, panel] : visible_) panel->Move(GetItemRect(p));
  UpdateVisibleItems();
}

void STileView::OnSize(CSize size) {
  SPanel::OnSize(size);
  UpdateScrollRange();
}

void STileView::OnScroll(bool, int, int) {
  // Ignored while the range is being recomputed; otherwise the rows now in sight are filled and
  // repainted.
  if (updating_) return;
  UpdateVisibleItems();
  Invalidate();
}

// ---------------------------------------------------------------- selection

bool STileView::SetSel(int index) {
  // -1 is allowed and clears the selection. No event is raised, and only panels that are in sight
  // change their check state.
  if (index < -1 || index >= count_) {
    LOG_WARN(L"STileView::SetSel,index refused,{},count {}", index, count_);
    return false;
  }
  if (index == sel_) return true;
  if (SItemPanel* p = GetItemPanel(sel_)) p->SetCheck(false);
  sel_ = index;
  if (SItemPanel* p = GetItemPanel(sel_)) p->SetCheck(true);
  return true;
}

void STileView::NotifySelChange(int index) {
  // Out-of-range or unchanged indexes are ignored without a log. A handler can veto through
  // bCancel, and the old index is kept for the changed event.
  if (index < -1 || index >= count_ || index == sel_) return;
  EventLVSelChanging changing(this);
  changing.iOldSel = sel_;
  changing.iNewSel = index;
  FireEvent(changing);
  if (changing.bCancel) return;
  int old = sel_;
  SetSel(index);
  EventLVSelChanged changed(this);
  changed.iOldSel = old;
  changed.iNewSel = index;
  FireEvent(changed);
}

void STileView::EnsureVisible(int index) {
  if (index < 0 || index >= count_) return;
  CRect client = GetClientRect();
  CRect rc = GetItemRect(index);
  int pos = GetScrollPos(true);
  // Below the client area, the view scrolls by the overshoot, but never further than the tile's
  // top lies below the client top, so a tile taller than the view keeps its top in sight. With
  // client 0..300 and tile 250..350, the view scrolls by min(50, 250) = 50.
  if (rc.top < client.top) SetScrollPos(true, pos - (client.top - rc.top));
  else if (rc.bottom > client.bottom) SetScrollPos(true, pos + std::min(rc.bottom - client.bottom, rc.top - client.top));
}

void STileView::OnItemPanelPressed(SItemPanel* panel) {
  // Focus is taken first so that arrow keys reach the view. A negative index means a recycled
  // panel, which is ignored.
  if (IsFocusable()) SetFocus();
  int index = panel->GetItemIndex();
  if (index < 0) return;
  NotifySelChange(index);
  EventItemPanelClick click(panel);
  FireEvent(click);
}

void STileView::OnLButtonDown(UINT flags, CPoint pt) { SPanel::OnLButtonDown(flags, pt); }

void STileView::OnKeyDown(UINT vk, UINT, UINT) {
  if (count_ == 0) {
    SetMsgHandled(FALSE);
    return;
  }
  int cols = GetColumns();
  int sel = sel_;
  switch (static_cast<int>(vk)) {
    // With no selection, Left, Up and Down pick item 0, and Right gives 0 through -1+1. Up on the
    // first row and Down on the last row stay put: with 4 columns and 10 items, Down from 7 would
    // give 11, so it stays at 7.
    case VK_LEFT: sel = sel < 0 ? 0 : std::max(0, sel - 1); break;
    case VK_RIGHT: sel = std::min(count_ - 1, sel + 1); break;
    case VK_UP: sel = sel < 0 ? 0 : (sel >= cols ? sel - cols : sel); break;
    case VK_DOWN: sel = sel < 0 ? 0 : (sel + cols < count_ ? sel + cols : sel); break;
    case VK_HOME: sel = 0; break;
    case VK_END: sel = count_ - 1; break;
    default: SetMsgHandled(FALSE); return;
  }
  NotifySelChange(sel);
  // sel_ rather than sel is used, so a vetoed change keeps the old selection in view.
  EnsureVisible(sel_);
}

}  // namespace SOUI
