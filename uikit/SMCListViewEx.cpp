/*
 * Implements a multi-column list view whose rows are SItemPanel windows. An IMcAdapterEx adapter
 * fills them from an XML template, an item locator (fixed or flexible heights) positions them, and
 * the header child sets their column spans. OnInitFinished finds the header. The "template" child
 * node creates the locator, which SetAdapter requires. Data changes reach the list through the
 * observer and OnDataSetChanged, which recomputes scroll ranges, places the header and rebuilds
 * the panels in sight in RefreshVisibleItems, reusing panels from per-view-type recycle_ lists. An
 * optional holder panel takes a row near the bottom of the view and pushes later rows down, and
 * mouse input drives hover, click, ctrl and shift selection, band selection with a timer for
 * auto-scroll, and drag-to-move of selected rows.
 */
#include "uikit/SMCListViewEx.h"

#include <algorithm>

#include "Share/Log.h"
#include "platform/core/Clock.h"
#include "platform/window/Window.h"
#include "toolkit/SApplication.h"
#include "toolkit/controls/SControlAttr.h"
#include "toolkit/core/SStringUtil.h"
#include "toolkit/window/SHostWnd.h"
#include "uikit/SHeaderCtrlEx.h"

namespace SOUI {

namespace {
// This is the height limit when a panel's height is measured rather than fixed, so measured
// content is not cut short by the probe rectangle.
constexpr int kPanelProbeHeight = 100000;

// Builds a normalised rectangle from two corners given in any order, such as the band's anchor and
// the current mouse point.
CRect Ordered(CPoint a, CPoint b) {
  return CRect(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y));
}

// Sign-extends each 16-bit half, so points to the left of or above the window come out negative.
CPoint LParamPoint(LPARAM lParam) {
  return CPoint(static_cast<short>(lParam & 0xFFFF), static_cast<short>((lParam >> 16) & 0xFFFF));
}
}  // namespace

// ---------------------------------------------------------------- observer

void SMCListViewDataSetObserverEx::onChanged() {
  // After Detach the list pointer is null, so an adapter calling back later reaches nothing.
  if (list_) list_->OnDataSetChanged();
}
void SMCListViewDataSetObserverEx::onInvalidated() {
  if (list_) list_->OnDataSetInvalidated();
}
void SMCListViewDataSetObserverEx::onItemChanged(int) {
  // An item's change refreshes the whole list, as a data-set change does.
  if (list_) list_->OnDataSetChanged();
}

// ---------------------------------------------------------------- construction

SMCListViewEx::SMCListViewEx() : observer_(MakeRef<SMCListViewDataSetObserverEx>(this)) {
  // The list is made focusable so that it receives keys. The events are registered so subscribers
  // can attach to them by id.
  SetAttribute(L"focusable", L"1", true);
  GetEventSet()->AddEvent(EVT_ITEMPANEL_CLICK);
  GetEventSet()->AddEvent(EVT_LV_SELCHANGING);
  GetEventSet()->AddEvent(EVT_LV_SELCHANGED);
}

SMCListViewEx::~SMCListViewEx() {
  // The observer is unregistered before it is detached, because the adapter may still hold it.
  if (adapter_) adapter_->UnregisterObserver(observer_);
  observer_->Detach();
}

void SMCListViewEx::OnDestroying() {
  // The band timer is stopped first, because a tick after destruction would scroll a list that is
  // gone.
  if (bandTimerRunning_) KillTimer(kBandTimerId);
  bandTimerRunning_ = false;
  // The adapter may outlive the list: it must not call back into a list that is gone.
  if (adapter_) adapter_->UnregisterObserver(observer_);
  observer_->Detach();
  // Visible panels, hover and capture are dropped first. Then every recycle list is removed and
  // the holder is released.
  ReleaseAllPanels();
  recycle_.clear();
  holderPanel_ = nullptr;
  SPanel::OnDestroying();
}

// Most tuning attributes store their value and return S_FALSE without repainting here. dividerSkin
// and droplineheight return S_OK and repaint outside loading. A bad value returns E_INVALIDARG and
// leaves the field unchanged.
HRESULT SMCListViewEx::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  auto is = [&](const wchar_t* n) { return EqualsNoCase(name, n); };
  auto integer = [&](int& out) -> HRESULT {
    auto v = ParseInt(Trim(value));
    if (!v) return E_INVALIDARG;
    out = static_cast<int>(*v);
    return S_FALSE;
  };
  auto colour = [&](COLORREF& out) -> HRESULT {
    if (Trim(value).empty()) return E_INVALIDARG;
    auto c = ResolveColorAttr(Trim(value));
    if (!c) return E_INVALIDARG;
    out = *c;
    return S_FALSE;
  };
  if (is(L"headerHeight") || is(L"dividerSize")) {
    // headerHeight and dividerSize take a non-negative layout size; a negative or unparsable value
    // is rejected.
    auto s = ResolveSizeAttr(Trim(value));
    if (!s || s->fSize < 0) return E_INVALIDARG;
    (is(L"headerHeight") ? headerHeight_ : dividerSize_) = *s;
    return S_FALSE;
  }
  if (is(L"hotTrack")) return integer(hotTrack_);
  if (is(L"wantTab")) return integer(wantTab_);
  if (is(L"canSwapItem")) return integer(canSwapItem_);
  if (is(L"dropBkAlpha")) return integer(dropBkAlpha_);
  if (is(L"colorSwapLine")) return colour(colorSwapLine_);
  if (is(L"colorDropBk")) return colour(colorDropBk_);
  if (is(L"hscrollshow") || is(L"vscrollshow")) {
    (is(L"hscrollshow") ? hscrollshow_ : vscrollshow_) = ParseBool(Trim(value)) ? 1 : 0;
    return S_FALSE;
  }
  if (is(L"dividerSkin")) {
    if (FAILED(ApplySkinNameAttr(value, GetScale(), dividerSkinName_))) return E_INVALIDARG;
    if (!loading) Invalidate();
    return S_OK;
  }
  if (is(L"droplineheight")) {
    // integer() reports success as S_FALSE, which is mapped to S_OK here after the repaint.
    HRESULT hr = integer(dropLineHeight_);
    if (hr == S_FALSE && !loading) Invalidate();
    return hr == S_FALSE ? S_OK : hr;
  }
  return SPanel::SetAttribute(name, value, loading);
}

bool SMCListViewEx::OnChildNode(pugi::xml_node node) {
  std::wstring tag = Utf8ToWide(node.name());
  if (EqualsNoCase(tag, L"template")) {
    // The node is copied because the XML it comes from is not kept. The adapter and every GetView
    // later read this copy.
    itemTemplate_.reset();
    itemTemplate_.append_copy(node);
    SLayoutSize itemHeight{0, LayoutUnit::px};
    if (pugi::xml_attribute a = node.attribute("itemHeight")) {
      auto s = ResolveSizeAttr(Trim(Utf8ToWide(a.value())));
      // A bad itemHeight is logged and keeps 0, which selects the flexible locator below.
      if (s) itemHeight = *s;
      else LOG_WARN(L"SMCListViewEx,bad itemHeight,\"{}\"", Utf8ToWide(a.value()));
    }
    SAutoRefPtr<IListViewItemLocator> locator;
    // An itemHeight above 0 gives every row the same height. Otherwise rows are measured, with
    // defHeight (30 dp unless a valid value is given) as the locator's default.
    if (itemHeight.fSize > 0) {
      locator = MakeRef<SListViewItemLocatorFix>(itemHeight, dividerSize_);
    } else {
      SLayoutSize def{30, LayoutUnit::dp};
      if (pugi::xml_attribute a = node.attribute("defHeight")) {
        auto s = ResolveSizeAttr(Trim(Utf8ToWide(a.value())));
        if (s && s->fSize >= 0) def = *s;
        else LOG_WARN(L"SMCListViewEx,bad defHeight,\"{}\"", Utf8ToWide(a.value()));
      }
      locator = MakeRef<SListViewItemLocatorFlex>(def, dividerSize_);
    }
    locator->SetScale(GetScale());
    // SetItemLocator attaches the adapter's row counter and refreshes, so a template read after
    // SetAdapter still takes effect.
    SetItemLocator(locator);
    return true;
  }
  if (EqualsNoCase(tag, L"template_holder")) {
    holderTemplate_.reset();
    holderTemplate_.append_copy(node);
    return true;
  }
  // Other child nodes return false and are left to the base class.
  return false;
}

void SMCListViewEx::OnInitFinished(pugi::xml_node node) {
  SPanel::OnInitFinished(node);
  InitHeader();
  // The header comes first: the holder's width and every row rectangle come from the header's
  // total width.
  if (header_) CreateHolderPanel();
}

void SMCListViewEx::InitHeader() {
  for (SWindow* child : GetChildren()) {
    if (auto* h = sobj_cast<SHeaderCtrl>(child)) {
      header_ = h;
      break;
    }
  }
  if (!header_) {
    LOG_ERROR(L"SMCListViewEx,no header child: the list stays empty");
    return;
  }
  // The header is placed along the top strip, with the height in pixels given by GetHeaderHeight.
  header_->SetAttribute(L"pos", L"0,0,-0," + std::to_wstring(GetHeaderHeight()), true);
  // A column resize or swap changes the row widths and column spans, so both trigger a relayout. A
  // header click asks the adapter to sort.
  header_->SubscribeEvent(EVT_HEADER_ITEMCHANGING, Subscriber(&SMCListViewEx::OnHeaderRelayout, this));
  header_->SubscribeEvent(EVT_HEADER_ITEMSWAP, Subscriber(&SMCListViewEx::OnHeaderRelayout, this));
  header_->SubscribeEvent(EVT_HEADER_CLICK, Subscriber(&SMCListViewEx::OnHeaderClick, this));
}

SAutoRefPtr<SItemPanel> SMCListViewEx::NewPanel() {
  SAutoRefPtr<SItemPanel> panel = MakeRef<SItemPanel>(this);
  panel->SetScale(GetScale());
  // panelsMade_ counts every panel created for rows. Recycled panels are not counted again.
  ++panelsMade_;
  return panel;
}

void SMCListViewEx::CreateHolderPanel() {
  pugi::xml_node tmpl = holderTemplate_.first_child();
  // Nothing happens without a holder template, or when the holder already exists.
  if (!tmpl || holderPanel_) return;
  holderPanel_ = MakeRef<SItemPanel>(this);
  holderPanel_->SetScale(GetScale());
  holderPanel_->SetVisible(true, false);
  // The holder is placed first, then filled from the template, then its children are hooked. This
  // happens only while it is still empty.
  if (holderPanel_->GetChildrenCount() == 0) {
    LayoutHolderPanel();
    holderPanel_->InitFromXml(tmpl);
    holderPanel_->HookChildren();
  }
}

void SMCListViewEx::LayoutHolderPanel() {
  if (!header_ || !holderPanel_ || !locator_) return;
  if (holderPanel_->GetScale() != GetScale()) holderPanel_->SetScale(GetScale());
  // The width is the header's total width. The height is the fixed row height, or the panel's
  // desired height measured against the probe height.
  CRect rc(0, 0, HeaderTotalWidth(), kPanelProbeHeight);
  if (locator_->IsFixHeight()) {
    rc.bottom = locator_->GetItemHeight(0);
  } else {
    rc.bottom = holderPanel_->GetDesiredSize(rc.Width(), rc.Height()).cy;
  }
  // The holder goes at the plain rectangle of the holder row, or of row 0 while GetHolderRow is
  // -1.
  CRect shown = GetItemRectByIndex(std::max(0, GetHolderRow()));
  holderPanel_->Move(CRect(shown.left, shown.top, shown.left + rc.Width(), shown.top + rc.Height()));
  holderPanel_->UpdateLayout();
}

// ---------------------------------------------------------------- adapter and locator

void SMCListViewEx::SetItemLocator(IListViewItemLocator* locator) {
  locator_ = locator;
  if (locator_) {
    IMcAdapterEx* a = adapter_;
    // The counter closure captures the adapter pointer held now; SetAdapter installs a new closure
    // whenever the adapter changes.
    locator_->SetCounter(a ? std::function<int()>([a] { return a->GetCount(); }) : std::function<int()>());
  }
  OnDataSetChanged();
}

void SMCListViewEx::ReleaseAllPanels() {
  // Each recycle list is emptied but kept, so there is still one list per view type. firstVisible_
  // -1 marks that no rows are in sight.
  for (auto& list : recycle_) list.clear();
  visibleItems_.clear();
  hoverItem_ = nullptr;
  captureItem_ = nullptr;
  firstVisible_ = -1;
}

bool SMCListViewEx::SetAdapter(IMcAdapterEx* adapter) {
  // Without a locator (no template read yet) the adapter is refused and the list keeps its old
  // one.
  if (!locator_) {
    LOG_WARN(L"SMCListViewEx::SetAdapter,no template: no adapter taken");
    return false;
  }
  if (adapter_) {
    adapter_->UnregisterObserver(observer_);
    // The old adapter's panels are bound to its view types, so all of them are dropped before the
    // new adapter takes over.
    recycle_.clear();
    ReleaseAllPanels();
  }
  adapter_ = adapter;
  IMcAdapterEx* a = adapter;
  locator_->SetCounter(a ? std::function<int()>([a] { return a->GetCount(); }) : std::function<int()>());
  // The selection index belongs to the old data and is reset.
  selectedIndex_ = -1;
  if (adapter_) {
    adapter_->InitByTemplate(itemTemplate_.first_child());
    adapter_->RegisterObserver(observer_);
    // There is one recycle list per view type the adapter reports, and always at least one.
    recycle_.assign(std::max(1, adapter_->GetViewTypeCount()), {});
    OnDataSetChanged();
  } else {
    // With no adapter, only the scroll range and the picture are updated. No panels are built.
    UpdateScrollRanges();
    Invalidate();
  }
  return true;
}

void SMCListViewEx::OnDataSetChanged() {
  if (!adapter_ || !locator_) return;
  locator_->OnDataSetChanged();
  // A selection beyond the new row count is cleared.
  if (selectedIndex_ >= adapter_->GetCount()) selectedIndex_ = -1;
  // The scroll ranges are computed both before and after the header is placed. RefreshVisibleItems
  // then builds panels from the final ranges.
  UpdateScrollRanges();
  PlaceHeader();
  UpdateScrollRanges();
  RefreshVisibleItems();
}

void SMCListViewEx::OnDataSetInvalidated() {
  // This only sets a flag. The rows are rebuilt at the next OnPaint.
  datasetInvalidated_ = 1;
  Invalidate();
}

void SMCListViewEx::OnItemDataChanged(int index) {
  if (!adapter_ || !locator_) return;
  SItemPanel* panel = GetItemPanel(index);
  if (!panel) return;
  // With fixed heights the row's panel is refilled in place. With flexible heights its new height
  // can move later rows, so all visible rows are rebuilt.
  if (locator_->IsFixHeight()) {
    adapter_->GetView(index, panel, itemTemplate_.first_child());
    panel->HookChildren();
    LayoutColumns(panel);
    Invalidate();
  } else {
    RefreshVisibleItems();
  }
}

int SMCListViewEx::GetRecycledCount(int type) const {
  return type >= 0 && type < static_cast<int>(recycle_.size()) ? static_cast<int>(recycle_[type].size()) : 0;
}

// ---------------------------------------------------------------- geometry

int SMCListViewEx::HeaderTotalWidth() const { return header_ ? header_->GetTotalWidth() : 0; }

CRect SMCListViewEx::GetListRect() const {
  CRect rc = GetClientRect();
  // The list area is the client area below the header. Its top is clamped so it never passes the
  // bottom.
  rc.top = std::min(rc.bottom, rc.top + GetHeaderHeight());
  return rc;
}

int SMCListViewEx::GetHolderRow() const {
  if (!holderPanel_) return -1;
  if (!adapter_ || !locator_) return 0;
  int count = adapter_->GetCount();
  // The holder row is the last row fully in sight, measured with row 0's pitch from the first row
  // under the scroll position. It is -1 without a holder and 0 without an adapter or locator.
  int pitch = locator_->GetItemHeight(0) + locator_->GetDividerSize();
  // A row pitch below one pixel has no rows in sight to count: the holder goes last.
  if (pitch < 1) return count;
  int first = GetScrollPos(true) / pitch;
  int height = GetListRect().Height();
  int shown = height / pitch;
  // Example: scroll 0, list height 100, pitch 25. First row 0, 100 / 25 = 4 rows, minus 1 because
  // the height divides evenly, gives row 3.
  if (height % pitch == 0) shown -= 1;
  int row = first + shown;
  // With 10 rows the holder sits at row 3. With 3 rows (last index 2 < 3) it goes at 3, after the
  // last row.
  return row > count - 1 ? count : row;
}

CRect SMCListViewEx::GetItemRectByIndex(int index) const {
  CRect client = GetClientRect();
  CRect rc;
  rc.left = client.left - GetScrollPos(false);
  rc.right = rc.left + HeaderTotalWidth();
  if (!locator_) return rc;
  // The top is computed in long long and clamped to ±2^30 before narrowing, so far-off rows still
  // give a valid int rectangle.
  long long top = client.top + GetHeaderHeight() + (locator_->Item2Position(index) - GetScrollPos(true));
  rc.top = static_cast<int>(std::clamp<long long>(top, -(1LL << 30), 1LL << 30));
  rc.bottom = rc.top + locator_->GetItemHeight(index);
  return rc;
}

CRect SMCListViewEx::ShownRect(int index) const {
  int holder = GetHolderRow();
  // The holder takes its row's place: that row and those after it move one row down.
  if (holderPanel_ && holder >= 0 && index >= holder) return GetItemRectByIndex(index + 1);
  return GetItemRectByIndex(index);
}

int SMCListViewEx::IndexOf(SItemPanel* panel) const { return panel ? panel->GetItemIndex() : -1; }

SItemPanel* SMCListViewEx::GetItemPanel(int index) const {
  // Only rows in the current visible window have panels, found by their offset from firstVisible_.
  // Example: firstVisible_ 5 and index 7 give slot 2.
  if (!adapter_ || index < 0 || index >= adapter_->GetCount() || firstVisible_ < 0) return nullptr;
  int j = index - firstVisible_;
  if (j < 0 || j >= static_cast<int>(visibleItems_.size())) return nullptr;
  return visibleItems_[j].panel;
}

SItemPanel* SMCListViewEx::HitTestItem(CPoint& pt) const {
  // Points outside the list area, for example over the header, hit nothing. Row panels are tried
  // before the holder.
  if (!GetListRect().PtInRect(pt)) return nullptr;
  for (const VisibleItem& v : visibleItems_) {
    CRect rc = v.panel->GetWindowRect();
    if (rc.PtInRect(pt)) {
      // On a hit, pt is rewritten relative to the hit panel's window rectangle.
      pt.x -= rc.left, pt.y -= rc.top;
      return v.panel;
    }
  }
  if (holderPanel_ && holderPanel_->IsVisible()) {
    CRect rc = holderPanel_->GetWindowRect();
    if (rc.PtInRect(pt)) {
      pt.x -= rc.left, pt.y -= rc.top;
      return holderPanel_;
    }
  }
  return nullptr;
}

CRect SMCListViewEx::GetBandRect() const { return bandActive_ ? Ordered(bandAnchor_, bandCurrent_) : CRect(); }

// ---------------------------------------------------------------- layout

void SMCListViewEx::UpdateScrollRanges() {
  // While refreshing_ is set, this method, OnScroll and RefreshVisibleItems all return early.
  if (refreshing_) return;
  refreshing_ = true;
  long long contentH = locator_ ? locator_->GetTotalHeight() : 0;
  // The holder's height is added, because it takes an extra row's place.
  if (holderPanel_) contentH += holderPanel_->GetWindowRect().Height();
  int contentW = HeaderTotalWidth();
  // The content height is capped at 2^30 before it is narrowed to int.
  int cH = static_cast<int>(std::min<long long>(contentH, 1LL << 30));
  CRect rc = SWindow::GetClientRect();
  rc.top = std::min(rc.bottom, rc.top + GetHeaderHeight());
  int viewW = rc.Width(), viewH = rc.Height();
  int bar = GetSbWidth();
  // A vertical bar is needed when the content is taller than the view. It is also needed when the
  // content fits only without a horizontal bar that will show. Example: view 200×100, bar 16,
  // content 300 wide and 90 high, hscrollshow on: 100 < 106 and 200 < 300, so a vertical bar is
  // needed.
  bool needV = viewH < cH || (viewH < cH + bar && viewW < contentW && hscrollshow_);
  if (needV) {
    int vPage = viewH;
    // When the horizontal bar shows as well, each page loses the other bar's width.
    if (hscrollshow_ && viewW - bar < contentW) {
      vPage = std::max(0, viewH - bar);
      SetScrollRange(false, contentW, std::max(0, viewW - bar));
    } else {
      SetScrollRange(false, 0, viewW);
    }
    // Without vscrollshow the bar stays hidden and the rows do not scroll.
    SetScrollRange(true, vscrollshow_ ? cH : 0, vPage);
  } else {
    SetScrollRange(true, 0, viewH);
    // With no vertical bar, the horizontal range is set only when hscrollshow is on and the
    // content is wider than the view.
    SetScrollRange(false, hscrollshow_ && viewW < contentW ? contentW : 0, viewW);
  }
  refreshing_ = false;
  Invalidate();
}

void SMCListViewEx::PlaceHeader() {
  if (!header_) return;
  CRect client = GetClientRect();
  // The header moves left with the horizontal scroll. Its width is at least its total column
  // width, so it always spans every column.
  CRect rc(client.left - GetScrollPos(false), client.top, client.right, client.top + GetHeaderHeight());
  rc.right = std::max(rc.right, rc.left + HeaderTotalWidth());
  header_->Move(rc);
}

void SMCListViewEx::UpdateChildrenPosition() {
  SPanel::UpdateChildrenPosition();
  PlaceHeader();
}

// Each column's child window, found by the adapter's column name, gets that column's x span and
// the row's full height. Hidden columns get zero width.
void SMCListViewEx::LayoutColumns(SItemPanel* panel) {
  if (!header_ || !adapter_) return;
  CRect row = panel->GetWindowRect();
  int x = row.left;
  for (int i = 0; i < header_->GetItemCount(); ++i) {
    const SHeaderCtrl::Item* item = header_->GetItem(i);
    int width = item->visible ? item->width : 0;
    // The header does not reorder its columns: a column's order is its index.
    if (SWindow* w = panel->FindChildByName(adapter_->GetColumnName(i))) w->Move(CRect(x, row.top, x + width, row.bottom));
    // Example: widths 80, hidden, 120 give spans [0,80), [80,80) and [80,200) from the row's left
    // edge.
    x += width;
  }
}

void SMCListViewEx::PlacePanels() {
  for (std::size_t j = 0; j < visibleItems_.size(); ++j) {
    SItemPanel* p = visibleItems_[j].panel;
    CRect rc = ShownRect(p->GetItemIndex());
    rc.right = rc.left + HeaderTotalWidth();
    // A panel's columns are laid out again only when its rectangle changed, which saves work
    // during horizontal scrolling.
    if (rc != p->GetWindowRect()) {
      p->Move(rc);
      LayoutColumns(p);
    }
  }
  if (holderPanel_) {
    // The holder moves to its row's plain rectangle and keeps its own height.
    CRect rc = GetItemRectByIndex(std::max(0, GetHolderRow()));
    rc.right = rc.left + HeaderTotalWidth();
    rc.bottom = rc.top + holderPanel_->GetWindowRect().Height();
    holderPanel_->Move(rc);
  }
}

int SMCListViewEx::SafeViewType(int index, DWORD state) {
  int count = static_cast<int>(recycle_.size());
  int type = adapter_->GetItemViewType(index, state);
  // An out-of-range type falls back to 0, because recycle_ has one list per reported type and the
  // index must be valid.
  if (type < 0 || type >= count) {
    LOG_WARN(L"SMCListViewEx,view type out of range,row {},type {},types {}: type 0 used", index, type, count);
    return 0;
  }
  return type;
}

void SMCListViewEx::RefreshVisibleItems() {
  if (!adapter_ || !locator_ || refreshing_) return;
  // Locator heights are in pixels, so its scale is synced with the list before positions are read.
  if (locator_->GetScale() != GetScale()) locator_->SetScale(GetScale());
  // An empty recycle_ gets one list, so type 0 always indexes a valid list.
  if (recycle_.empty()) recycle_.assign(1, {});
  int oldFirst = firstVisible_;
  long long oldTotal = locator_->GetTotalHeight();
  int vpos = GetScrollPos(true);
  int first = locator_->Position2Item(vpos);
  // pos starts at the top of the first row under the scroll position.
  long long pos = first >= 0 ? locator_->Item2Position(first) : 0;
  // Hover is remembered by row index, because panels are handed to other rows below.
  int hoverIndex = IndexOf(hoverItem_);
  hoverItem_ = nullptr;
  std::vector<VisibleItem> old;
  // Old panels are swapped out. Those not reused by the end are hidden and recycled.
  old.swap(visibleItems_);
  int count = adapter_->GetCount();
  int page = GetListRect().Height();
  pugi::xml_node tmpl = itemTemplate_.first_child();
  int gap = locator_->GetDividerSize();
  if (first != -1) {
    // Rows are added while their top lies above the view's bottom edge (vpos + page). Example:
    // fixed height 30, no divider, vpos 45, page 100: rows 1 to 4, with tops 30 to 120, all below
    // 145.
    for (int index = first; pos < vpos + page && index < count; ++index) {
      DWORD state = 0;
      if (index == hoverIndex) state |= WndState_Hover;
      if (adapter_->IsItemSelected(index)) state |= WndState_Check;
      int type = SafeViewType(index, state);
      SAutoRefPtr<SItemPanel> panel;
      int slot = oldFirst >= 0 ? index - oldFirst : -1;
      // The reuse order is: the same row's previous panel when its type still matches, then a
      // recycled panel of that type, else a new one.
      if (slot >= 0 && slot < static_cast<int>(old.size()) && old[slot].panel && old[slot].type == type) {
        panel = old[slot].panel;
        old[slot].panel = nullptr;
      } else if (!recycle_[type].empty()) {
        panel = recycle_[type].front();
        recycle_[type].erase(recycle_[type].begin());
      } else {
        panel = NewPanel();
      }
      if (panel->GetScale() != GetScale()) panel->SetScale(GetScale());
      panel->SetItemIndex(index);
      panel->SetViewType(type);
      panel->SetVisible(true, false);
      CRect rc = ShownRect(index);
      rc.right = rc.left + HeaderTotalWidth();
      if (locator_->IsFixHeight()) panel->Move(rc);
      // The state is changed with events muted, so a reassigned panel fires no state events. Hover
      // and check come from the row, and push-down is cleared along with any stale hover or check.
      panel->GetEventSet()->SetMutedState(true);
      panel->ModifyState(state, ~state & (WndState_Hover | WndState_Check | WndState_PushDown));
      panel->GetEventSet()->SetMutedState(false);
      if (state & WndState_Hover) hoverItem_ = panel;
      adapter_->GetView(index, panel, tmpl);
      if (panel->GetChildrenCount() == 0) LOG_WARN(L"SMCListViewEx,adapter gave no view,row {}", index);
      panel->HookChildren();
      // With flexible heights, the panel is measured against the probe height, its height is
      // stored in the locator and it moves to the rectangle that height gives.
      if (!locator_->IsFixHeight()) {
        CSize want;
        adapter_->GetViewDesiredSize(&want, index, panel, CRect(0, 0, rc.Width(), kPanelProbeHeight));
        locator_->SetItemHeight(index, want.cy);
        rc = ShownRect(index);
        rc.right = rc.left + HeaderTotalWidth();
        panel->Move(rc);
      }
      panel->UpdateLayout();
      LayoutColumns(panel);
      visibleItems_.push_back({panel, type});
      // pos advances by the row's height plus the divider, to the next row's top.
      pos += locator_->GetItemHeight(index) + gap;
    }
  }
  LayoutHolderPanel();
  for (VisibleItem& v : old) {
    if (!v.panel) continue;
    // A leftover panel that is still hovered gets a leave message first, so the child under the
    // mouse resets.
    if (v.panel->GetState() & WndState_Hover) v.panel->SSendMessage(WM_MOUSELEAVE);
    v.panel->GetEventSet()->SetMutedState(true);
    v.panel->ModifyState(0, WndState_Check | WndState_Hover | WndState_PushDown);
    v.panel->GetEventSet()->SetMutedState(false);
    v.panel->SetVisible(false, false);
    // The type is clamped to the existing lists, because recycle_ may have changed size since the
    // panel was made.
    int type = std::clamp(v.type, 0, static_cast<int>(recycle_.size()) - 1);
    recycle_[type].push_back(v.panel);
  }
  firstVisible_ = first;
  // The positions are recorded so the next OnScroll compares against the state these panels were
  // built for.
  lastPos_[0] = GetScrollPos(false);
  lastPos_[1] = GetScrollPos(true);
  Invalidate();
  // When measuring changed the total height, the scroll range and the rows are redone. This
  // repeats until the total stops changing.
  if (!locator_->IsFixHeight() && locator_->GetTotalHeight() != oldTotal) {
    UpdateScrollRanges();
    RefreshVisibleItems();
  }
}

void SMCListViewEx::OnResize() {
  UpdateScrollRanges();
  PlaceHeader();
  RefreshVisibleItems();
}

// ---------------------------------------------------------------- columns

int SMCListViewEx::InsertColumn(int index, const std::wstring& text, int width, LPARAM data) {
  if (!header_) return -1;
  int at = -1;
  // An SHeaderCtrlEx inserts through its own InsertColumn. A plain header gets an item with no
  // sort.
  if (auto* ex = sobj_cast<SHeaderCtrlEx>(header_)) at = ex->InsertColumn(index, text, width, data);
  else at = header_->InsertItem(index, text, width, SHeaderCtrl::kSortNone, data);
  // Wider or narrower content changes the horizontal range and every row's column spans.
  UpdateScrollRanges();
  PlacePanels();
  return at;
}

void SMCListViewEx::DeleteColumn(int column) {
  if (!header_) return;
  bool deleted = false;
  if (auto* ex = sobj_cast<SHeaderCtrlEx>(header_)) deleted = ex->DeleteColumn(column);
  else deleted = header_->DeleteItem(column);
  if (deleted) {
    UpdateScrollRanges();
    PlacePanels();
  }
}

bool SMCListViewEx::SetColumnVisible(int column, bool visible) {
  if (column < 0 || column >= GetColumnCount()) return false;
  header_->SetItemVisible(column, visible);
  return visible;
}

int SMCListViewEx::GetColumnCount() const { return header_ ? header_->GetItemCount() : 0; }

bool SMCListViewEx::OnHeaderRelayout(EventArgs* evt) {
  UpdateScrollRanges();
  PlaceHeader();
  for (VisibleItem& v : visibleItems_) {
    CRect rc = v.panel->GetWindowRect();
    rc.right = rc.left + HeaderTotalWidth();
    v.panel->Move(rc);
    LayoutColumns(v.panel);
  }
  InvalidateRect(GetListRect());
  // The event is marked handled so no other subscriber acts on the column change.
  evt->handled++;
  return true;
}

bool SMCListViewEx::OnHeaderClick(EventArgs* evt) {
  if (!adapter_ || !header_) return false;
  int k = static_cast<EventHeaderClick*>(evt)->iItem;
  int n = header_->GetItemCount();
  // Every column's current sort flag is gathered. The adapter may change them in place, and they
  // are written back only when OnSort returns true.
  std::vector<int> flags(n, 0), item(n, 0);
  int column = -1;
  for (int i = 0; i < n; ++i) {
    flags[i] = header_->GetItem(i)->sortFlag;
    item[i] = i;
    // column stays -1 when the clicked index is not a header column.
    if (i == k) column = i;
  }
  if (adapter_->OnSort(column, flags.data(), n)) {
    for (int o = 0; o < n; ++o) header_->SetItemSort(item[o], flags[o]);
    OnDataSetChanged();
  }
  return true;
}

// ---------------------------------------------------------------- selection and scrolling

void SMCListViewEx::SetSelectedIndex(int index, bool notify) {
  // An index past the last row is ignored, and any negative index means no selection.
  if (!adapter_ || index >= adapter_->GetCount()) return;
  if (index < 0) index = -1;
  int old = selectedIndex_;
  selectedIndex_ = index;
  // The adapter's current item changes before SelChanging fires, and a cancel puts back both the
  // index and the adapter's current item.
  adapter_->SetCurrentItem(index);
  if (notify) {
    EventLVSelChanging changing(this);
    changing.iOldSel = old;
    changing.iNewSel = index;
    FireEvent(changing);
    if (changing.bCancel) {
      selectedIndex_ = old;
      adapter_->SetCurrentItem(old);
      return;
    }
  }
  // For the same index, the panel states and SelChanged are left alone, though SelChanging has
  // still fired when notify is set.
  if (index == old) return;
  // Only rows in sight have panels. The old one loses focus and its check state, and the new one
  // gains the check state.
  if (SItemPanel* p = GetItemPanel(old)) {
    p->KillFocus();
    p->ModifyState(0, WndState_Check);
  }
  if (SItemPanel* p = GetItemPanel(index)) p->ModifyState(WndState_Check, 0);
  Invalidate();
  if (notify) {
    EventLVSelChanged changed(this);
    changed.iOldSel = old;
    changed.iNewSel = index;
    FireEvent(changed);
  }
}

void SMCListViewEx::EnsureItemVisible(int index) {
  if (!adapter_ || !locator_ || index < 0 || index >= adapter_->GetCount()) return;
  int first = firstVisible_;
  int end = first + static_cast<int>(visibleItems_.size());
  int page = GetListRect().Height();
  auto toBottom = [&] {
    if (index == adapter_->GetCount() - 1) Scroll(true, kSbBottom);
    else SetScrollPos(true, static_cast<int>(locator_->Item2Position(index + 1)) - page);
  };
  // A row at or above the first visible row is scrolled to the top. A row at or past the last
  // visible one is scrolled to the bottom, and the last row of all scrolls to the end.
  if (index < first || index == first) SetScrollPos(true, static_cast<int>(locator_->Item2Position(index)));
  else if (index >= end || index == end - 1) toBottom();
}

bool SMCListViewEx::ScrollItemIntoView(int index, bool vertical, bool alignToTop) {
  if (index < 0 || !locator_) return false;
  CRect list = GetListRect();
  int extent = vertical ? list.Height() : list.Width();
  int pos = static_cast<int>(locator_->Item2Position(index));
  int h = locator_->GetItemHeight(index);
  int cur = GetScrollPos(vertical);
  // A row already wholly inside [cur, cur + extent) scrolls nothing.
  if (pos >= cur && pos + h <= cur + extent) return true;
  // Without alignToTop, the row's bottom and divider end at the view's end. Example: extent 100,
  // row at 300 with height 30, divider 2 gives 300 − 68 = 232.
  if (!alignToTop) pos -= extent - h - locator_->GetDividerSize();
  SetScrollPos(vertical, pos);
  return true;
}

void SMCListViewEx::OnScroll(bool vertical, int code, int pos) {
  int axis = vertical ? 1 : 0;
  int old = lastPos_[axis];
  // The position is recorded even during a refresh, so the next real scroll has the right old
  // value.
  lastPos_[axis] = pos;
  if (refreshing_) return;
  AfterScroll(vertical, code, old, pos);
}

void SMCListViewEx::AfterScroll(bool vertical, int code, int oldPos, int newPos) {
  // Nothing moved, for example because a timer scroll is already at an end, yet the band still
  // follows the mouse.
  if (newPos == oldPos) {
    if (bandActive_) ExtendBandToProbe(false);
    return;
  }
  if (!vertical) {
    // A horizontal scroll only shifts the header and the panels, with no rebuild.
    PlaceHeader();
    PlacePanels();
  } else {
    RefreshVisibleItems();
    if (bandActive_) {
      ExtendBandToProbe(true);
      // The anchor stays on the content: scrolling down by 30 moves it 30 px up.
      bandAnchor_.y -= newPos - oldPos;
    }
  }
  (void)code;  // the toolkit repaints at the next paint whatever the code
  Invalidate();
}

void SMCListViewEx::ExtendBandToProbe(bool scrolled) {
  if (!adapter_) return;
  // The probe is at the anchor's x and the last mouse y, so the pointer's row counts even when the
  // pointer is to the side of the rows.
  CPoint probe(bandAnchor_.x, lastMouse_.y);
  CPoint p = probe;
  SItemPanel* row = HitTestItem(p);
  if (row && row != holderPanel_) {
    adapter_->ExtendBandSelection(row->GetItemIndex());
    return;
  }
  if (visibleItems_.empty()) return;
  // Above the list area the band extends to the first visible row. Otherwise it extends to the
  // last one, unless no scroll happened and no selection has begun.
  bool above = lastMouse_.y < GetWindowRect().top + GetHeaderHeight();
  if (above) {
    adapter_->ExtendBandSelection(visibleItems_.front().panel->GetItemIndex());
    return;
  }
  if (!scrolled) {
    // The band stays at the end of the range: only a selection that has begun grows.
    const std::vector<int>& sel = adapter_->GetSelectionList();
    if (sel.empty() || sel.front() == -1) return;
  }
  adapter_->ExtendBandSelection(visibleItems_.back().panel->GetItemIndex());
}

int SMCListViewEx::GetScrollLine() const { return locator_ ? locator_->GetScrollLineSize() : SPanel::GetScrollLine(); }

void SMCListViewEx::ScrollOneLine(bool down) {
  int old = GetScrollPos(true);
  // When the scroll cannot move at an end, AfterScroll still runs with unchanged positions, so an
  // active band is extended.
  if (!Scroll(true, down ? kSbLineDown : kSbLineUp)) AfterScroll(true, down ? kSbLineDown : kSbLineUp, old, old);
}

// ---------------------------------------------------------------- item container

void SMCListViewEx::OnItemSetCapture(SItemPanel* panel, bool capture) {
  if (capture) {
    SetCapture();
    captureItem_ = panel;
    return;
  }
  captureItem_ = nullptr;
  // Ending capture with a panel clears only the item pointer. The window capture itself is
  // released only when the panel is null.
  if (!panel) ReleaseCapture();
}

CRect SMCListViewEx::OnItemGetRect(SItemPanel* panel) {
  if (!panel) return {};
  // The holder's rectangle comes from its row's plain position, not the shifted one used for rows
  // after it.
  if (panel == holderPanel_) return GetItemRectByIndex(GetHolderRow());
  return ShownRect(panel->GetItemIndex());
}

void SMCListViewEx::OnItemRequestRelayout(SItemPanel* panel) {
  if (!panel) return;
  panel->UpdateLayout();
  if (panel != holderPanel_) LayoutColumns(panel);
}

void SMCListViewEx::OnItemPanelPressed(SItemPanel* panel) {
  // A press on the holder clears the selection, because the holder has no row index.
  int index = panel == holderPanel_ ? -1 : panel->GetItemIndex();
  if (index != selectedIndex_) SetSelectedIndex(index, true);
  EventItemPanelClick click(panel);
  FireEvent(click);
}

void SMCListViewEx::SendToPanel(SItemPanel* panel, UINT msg, WPARAM wParam, LPARAM lParam, BOOL* handled) {
  if (!panel) return;
  SWindow* target = panel;
  // Mouse messages other than leave go to the deepest child under the point, read from lParam.
  // Other messages go to the panel itself.
  if (msg >= WM_MOUSEFIRST && msg <= 0x20E && msg != WM_MOUSELEAVE) {
    if (SWindow* hit = panel->SwndFromPoint(LParamPoint(lParam))) target = hit;
  }
  // The reference keeps the target alive while it handles the message.
  SAutoRefPtr<SWindow> keep(target);
  target->SSendMessage(msg, wParam, lParam, handled);
}

// ---------------------------------------------------------------- messages

namespace {
constexpr UINT kWmImeStartComposition = 0x010D;
constexpr UINT kWmImeComposition = 0x010F;
constexpr UINT kWmImeChar = 0x0286;
constexpr UINT kWmImeRequest = 0x0288;
constexpr UINT kWmMouseLast = 0x020E;
constexpr UINT kWmKeyFirst = 0x0100;
constexpr UINT kWmKeyLast = 0x0109;
}  // namespace

BOOL SMCListViewEx::ProcessSwndMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  SAutoRefPtr<SWindow> keep(this);
  result = 0;
  switch (msg) {
    case WM_MOUSEWHEEL: {
      // The wheel goes to the current panel first. The list scrolls only when the panel leaves it
      // unhandled.
      if (SItemPanel* cur = CurrentPanel()) {
        BOOL handled = FALSE;
        SendToPanel(cur, msg, wParam, lParam, &handled);
        if (handled) return TRUE;
      }
      return SPanel::ProcessSwndMessage(msg, wParam, lParam, result);
    }
    case WM_MOUSELEAVE: {
      BOOL r = SPanel::ProcessSwndMessage(msg, wParam, lParam, result);
      // Hover is cleared before the leave message is sent, so a handler reentering the list sees
      // no hovered row.
      if (SItemPanel* h = std::exchange(hoverItem_, nullptr)) {
        h->SSendMessage(WM_MOUSELEAVE);
        InvalidateRect(h->GetWindowRect());
      }
      return r;
    }
    case WM_KEYDOWN:
      if (OnKeyDownMsg(wParam, lParam)) return TRUE;
      return SPanel::ProcessSwndMessage(msg, wParam, lParam, result);
    case WM_SETFOCUS: {
      BOOL r = SPanel::ProcessSwndMessage(msg, wParam, lParam, result);
      return r;
    }
    case WM_TIMER:
      // Only the band timer's id is taken here. Other timers go to SPanel.
      if (static_cast<int>(wParam) == kBandTimerId) {
        OnBandTimer();
        return TRUE;
      }
      return SPanel::ProcessSwndMessage(msg, wParam, lParam, result);
    case WM_KILLFOCUS:
      SPanel::ProcessSwndMessage(msg, wParam, lParam, result);
      // The base handles focus loss first. The list then ends its drag and band and releases
      // capture.
      OnKillFocusMsg();
      return TRUE;
    default:
      break;
  }
  if (msg >= WM_MOUSEFIRST && msg <= kWmMouseLast) {
    // With an adapter, OnMouseMsg handles the message and passes it to SPanel itself at its end.
    if (!adapter_) return SPanel::ProcessSwndMessage(msg, wParam, lParam, result);
    OnMouseMsg(msg, wParam, lParam, result);
    return TRUE;
  }
  // Keyboard and IME messages go to the current panel, and its handled flag is the result. SPanel
  // sees them only when there is no current panel.
  bool keyish = (msg >= kWmKeyFirst && msg <= kWmKeyLast) || (msg >= kWmImeStartComposition && msg <= kWmImeComposition) ||
                msg == kWmImeChar || msg == kWmImeRequest;
  if (keyish) {
    if (SItemPanel* cur = CurrentPanel()) {
      BOOL handled = FALSE;
      SendToPanel(cur, msg, wParam, lParam, &handled);
      return handled;
    }
  }
  return SPanel::ProcessSwndMessage(msg, wParam, lParam, result);
}

void SMCListViewEx::OnSize(CSize size) {
  SPanel::OnSize(size);
  OnResize();
}

bool SMCListViewEx::OnKeyDownMsg(WPARAM key, LPARAM lParam) {
  if (!adapter_) return false;
  // With wantTab on, the current panel gets the key first, and a handled key ends here.
  if (wantTab_ && CurrentPanel()) {
    BOOL handled = FALSE;
    SendToPanel(CurrentPanel(), WM_KEYDOWN, key, lParam, &handled);
    if (handled) return true;
  }
  int vk = static_cast<int>(key);
  // Escape and Return are forwarded to the parent of the host window and count as handled. They
  // fall through when there is no parent.
  if (vk == VK_ESCAPE || vk == VK_RETURN) {
    HWND host = GetHostHwnd();
    HWND owner = host ? platform::GetParent(host) : nullptr;
    if (owner) {
      platform::SendMessageW(owner, WM_KEYDOWN, key, lParam);
      return true;
    }
  }
  int count = adapter_->GetCount();
  int next = -1;
  // The arrows move the selection one row within [0, count − 1]. Example: no selection (-1) and
  // Down give 0.
  if (vk == VK_DOWN && selectedIndex_ < count - 1) {
    next = selectedIndex_ + 1;
  } else if (vk == VK_UP && selectedIndex_ > 0) {
    next = selectedIndex_ - 1;
  } else if (vk == VK_PRIOR || vk == VK_NEXT || vk == VK_END || vk == VK_HOME) {
    // Page, Home and End scroll first, then select the first or last row in sight (first for Page
    // Up and Home).
    Scroll(true, vk == VK_PRIOR ? kSbPageUp : vk == VK_NEXT ? kSbPageDown : vk == VK_END ? kSbBottom : kSbTop);
    if (!visibleItems_.empty()) {
      bool top = vk == VK_PRIOR || vk == VK_HOME;
      next = (top ? visibleItems_.front() : visibleItems_.back()).panel->GetItemIndex();
    }
  } else if (vk != VK_DOWN && vk != VK_UP) {
    // Keys not handled here return false, so SPanel gets them.
    return false;
  }
  if (next != -1) {
    EnsureItemVisible(next);
    SetSelectedIndex(next, true);
  }
  // An arrow at either end still returns true, so the key is taken with no change.
  return true;
}

// ---------------------------------------------------------------- mouse

void SMCListViewEx::InvalidateBand() {
  CRect rc = Ordered(bandAnchor_, bandCurrent_);
  // The band's rectangle is inflated by one pixel, so its border lines are repainted as well.
  rc.InflateRect(1, 1);
  InvalidateRect(rc);
}

void SMCListViewEx::StopBand() {
  bandActive_ = false;
  bandTimerRunning_ = false;
  KillTimer(kBandTimerId);
  InvalidateBand();
}

void SMCListViewEx::OnMouseMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  // The list and adapter references keep both alive through callbacks that may release them.
  SAutoRefPtr<SMCListViewEx> keep(this);
  SAutoRefPtr<IMcAdapterEx> adapter(adapter_);
  CPoint point = LParamPoint(lParam);
  lastMouse_ = point;
  CPoint rowPoint = point;
  SAutoRefPtr<SItemPanel> row(HitTestItem(rowPoint));
  bool isHolder = row && row.get() == holderPanel_.get();
  // rowIndex is -1 for the holder or no row, and every selection call below checks for that.
  int rowIndex = row && !isHolder ? row->GetItemIndex() : -1;
  unsigned long long now = platform::GetTickCount64();

  if (msg == WM_MOUSEMOVE && (wParam & MK_LBUTTON)) {
    // A drag starts only after the press has been held longer than kDragDelayMs with swapping on.
    if (pressTick_ != 0 && now - pressTick_ > kDragDelayMs && canSwapItem_) dragging_ = true;
    if (holdTick_ != 0 && now - holdTick_ > static_cast<unsigned long long>(std::max(0, holdDelay_)) && row)
      adapter->OnItemHeld(row);
    if (!bandActive_ && dragging_) {
      dragMoved_ = true;
      if (row) {
        CRect rc = row->GetWindowRect();
        // The drop goes before the row when the pointer is above the row's middle. A row crossing
        // the view's bottom, or reaching the header, scrolls one line.
        dropBefore_ = point.y < rc.top + rc.Height() / 2;
        InvalidateRect(rc);
        CRect client = GetClientRect();
        if (rc.bottom > client.bottom) ScrollOneLine(true);
        else if (rc.top <= client.top + GetHeaderHeight()) ScrollOneLine(false);
      }
    }
    if (bandActive_) {
      // The old and new band rectangles are both invalidated. The band extends to the row under
      // the pointer, or to the row at the anchor's x.
      autoScrollUp_ = autoScrollDown_ = false;
      InvalidateBand();
      bandCurrent_ = point;
      InvalidateBand();
      CRect area = GetWindowRect();
      area.top += GetHeaderHeight();
      if (row && !isHolder) {
        adapter->ExtendBandSelection(rowIndex);
      } else {
        CPoint probe(bandAnchor_.x, point.y);
        SItemPanel* hit = HitTestItem(probe);
        if (hit && hit != holderPanel_) adapter->ExtendBandSelection(hit->GetItemIndex());
        // Auto-scroll flags are set while the pointer is above or below the list area. The timer
        // acts on them until StopBand or focus loss.
        autoScrollUp_ = bandCurrent_.y < area.top;
        autoScrollDown_ = bandCurrent_.y > area.bottom;
      }
      if (!bandTimerRunning_) {
        SetTimer(kBandTimerId, kBandTimerMs);
        bandTimerRunning_ = true;
      }
    }
  }

  // wParam must equal shift, with or without the left button, so a shift+ctrl press does not
  // match. The message returns without hover tracking or SPanel.
  if (msg == WM_LBUTTONDOWN && (wParam == MK_SHIFT || wParam == (MK_SHIFT | MK_LBUTTON))) {
    if (row && !isHolder) {
      pressTick_ = now;
      adapter->SelectRangeTo(rowIndex);
      adapter->NotifySelectionChanged();
      Invalidate();
    }
    return;
  }
  if (msg == WM_LBUTTONDOWN && (wParam == MK_CONTROL || wParam == (MK_CONTROL | MK_LBUTTON))) {
    if (row && !isHolder) {
      pressTick_ = now;
      adapter->ToggleItemSelection(rowIndex);
      // The panel's check state is made to match the adapter's selection after the toggle.
      row->ModifyState(adapter->IsItemSelected(rowIndex) ? WndState_Check : 0,
                       adapter->IsItemSelected(rowIndex) ? 0 : WndState_Check, true);
      InvalidateRect(row->GetWindowRect());
      adapter->NotifySelectionChanged();
    }
    return;
  }

  bool bandStarted = false;
  if (msg == WM_LBUTTONDOWN && wParam == MK_LBUTTON) {
    // On a selected row with swapping on, the press prepares a drag and starts no band. On another
    // row it clears the selection and anchors a band there. Off the rows it begins a band with -1.
    bandStarted = !(row && !isHolder && adapter->IsItemSelected(rowIndex) && canSwapItem_);
    if (row && !isHolder && adapter->IsItemSelected(rowIndex) && canSwapItem_) {
      dragging_ = false;
      pressTick_ = now;
      dragMoved_ = false;
    } else if (row && !isHolder) {
      SetSelectedIndex(-1, true);
      bandAnchor_ = bandCurrent_ = point;
      bandActive_ = true;
      adapter->BeginBandSelection(rowIndex);
      holdTick_ = now;
    } else {
      bandAnchor_ = bandCurrent_ = point;
      bandActive_ = true;
      adapter->BeginBandSelection(-1);
    }
  }

  // Hover tracking.
  if (row.get() != hoverItem_) {
    // The old hovered panel gets a leave message and the new one a hover message, and both are
    // repainted.
    if (SAutoRefPtr<SItemPanel> old{hoverItem_}) {
      old->SSendMessage(WM_MOUSELEAVE);
      InvalidateRect(old->GetWindowRect());
    }
    hoverItem_ = row;
    if (row) {
      row->SSendMessage(WM_MOUSEHOVER, wParam, lParam);
      InvalidateRect(row->GetWindowRect());
    }
  }

  if (!hoverItem_) {
    // A button press off every row clears the selection.
    if (msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MBUTTONDOWN) SetSelectedIndex(-1, true);
  } else if (!dragging_ && msg != WM_MOUSEWHEEL && !bandStarted) {
    // A press that starts a band is not the row's: the band has cleared the current row.
    SendToPanel(hoverItem_, msg, wParam, lParam);
  }

  if (msg == WM_LBUTTONUP) {
    holdTick_ = 0;
    // With shift or ctrl held, the press time is kept for a following drag.
    if (!(wParam & (MK_SHIFT | MK_CONTROL))) pressTick_ = 0;
    if (dragging_) {
      // A drag that never moved is replayed to the row as a plain click.
      if (!dragMoved_ && row && !isHolder) {
        SendToPanel(row, WM_LBUTTONDOWN, wParam, lParam);
        SendToPanel(row, WM_LBUTTONUP, wParam, lParam);
      }
      // Example: a drop over row 4 gives 4 when above its middle and 5 when below, and -1 off
      // every row.
      if (!isHolder) adapter->MoveSelectionTo(row ? (dropBefore_ ? rowIndex : rowIndex + 1) : -1);
      dragging_ = false;
      Invalidate();
    }
    if (bandActive_) {
      StopBand();
      adapter->NotifySelectionChanged();
    }
    if (hoverItem_) InvalidateRect(hoverItem_->GetWindowRect());
    OnItemSetCapture(nullptr, false);
  }
  // The base handles the message only if the list survived the callbacks above.
  if (!IsDestroyed()) SPanel::ProcessSwndMessage(msg, wParam, lParam, result);
}

void SMCListViewEx::OnBandTimer() {
  // Each tick scrolls one line in whichever direction the band's pointer lies outside the list.
  if (autoScrollDown_) ScrollOneLine(true);
  if (autoScrollUp_) ScrollOneLine(false);
}

void SMCListViewEx::OnKillFocusMsg() {
  // Focus loss ends the drag and the band and notifies the adapter. The timer is stopped and
  // capture is released.
  dragging_ = false;
  if (bandActive_) {
    bandActive_ = false;
    InvalidateBand();
    if (adapter_) adapter_->NotifySelectionChanged();
  }
  KillTimer(kBandTimerId);
  bandTimerRunning_ = false;
  OnItemSetCapture(nullptr, false);
  if (SItemPanel* cur = CurrentPanel()) cur->KillFocus();
}

// ---------------------------------------------------------------- painting

void SMCListViewEx::OnPaint(IRenderTarget* rt) {
  // The rebuild that OnDataSetInvalidated deferred happens here, before anything is drawn.
  if (datasetInvalidated_) {
    datasetInvalidated_ = 0;
    RefreshVisibleItems();
  }
  SPanel::OnPaint(rt);
  PaintRows(rt);
  PaintBandAndDropLine(rt);
}

bool SMCListViewEx::DrawHolder(IRenderTarget* rt, const CRect& clip, const CRect* rowRect) {
  CRect rc = holderPanel_->GetWindowRect();
  // Given a row rectangle, the holder is drawn only when it overlaps that row's plain slot, and
  // the return says whether it was drawn.
  if (rowRect && (rc & *rowRect).IsRectEmpty()) return false;
  if (!(rc & clip).IsRectEmpty()) holderPanel_->RedrawRegion(rt, clip);
  if (ISkinObj* divider = dividerSkinName_.empty() ? nullptr : FindSkin(dividerSkinName_, GetScale())) {
    int gap = locator_ ? locator_->GetDividerSize() : 0;
    if (gap > 0) divider->DrawByState(rt, CRect(rc.left, rc.bottom, rc.right, rc.bottom + gap), 0, GetAlpha());
  }
  return true;
}

void SMCListViewEx::PaintRows(IRenderTarget* rt) {
  // Nothing is drawn with no rows built and no holder.
  if (firstVisible_ == -1 && !holderPanel_) return;
  CRect list = GetListRect();
  rt->PushClipRect(list);
  CRect clip = rt->GetClipBox() & list;
  ISkinObj* divider = dividerSkinName_.empty() ? nullptr : FindSkin(dividerSkinName_, GetScale());
  int gap = locator_ ? locator_->GetDividerSize() : 0;
  bool holderDrawn = false;
  for (const VisibleItem& v : visibleItems_) {
    CRect rc = v.panel->GetWindowRect();
    if (holderPanel_ && !holderDrawn) {
      CRect plain = GetItemRectByIndex(v.panel->GetItemIndex());
      // The holder is drawn once, before the first row whose plain slot it overlaps, so it keeps
      // its place in row order.
      holderDrawn = DrawHolder(rt, clip, &plain);
    }
    if (!(rc & clip).IsRectEmpty()) v.panel->RedrawRegion(rt, clip);
    if (divider && gap > 0) divider->DrawByState(rt, CRect(rc.left, rc.bottom, rc.right, rc.bottom + gap), 0, GetAlpha());
  }
  // A holder below all the visible rows is drawn last.
  if (holderPanel_ && !holderDrawn) DrawHolder(rt, clip, nullptr);
  rt->PopClip();
}

void SMCListViewEx::PaintBandAndDropLine(IRenderTarget* rt) {
  CRect client = GetClientRect();
  // The drop line sits at the top or bottom of the hovered row, dropLineHeight_ px thick and
  // clipped to the client area.
  if (!bandActive_ && dragging_ && hoverItem_) {
    CRect rc = hoverItem_->GetWindowRect();
    CRect line = dropBefore_ ? CRect(rc.left, rc.top, rc.right, rc.top + dropLineHeight_)
                             : CRect(rc.left, rc.bottom - dropLineHeight_, rc.right, rc.bottom);
    line = line & client;
    if (!line.IsRectEmpty()) rt->FillSolidRect(line, colorSwapLine_);
  }
  if (!bandActive_) return;
  CRect area = client;
  area.top = std::min(area.bottom, area.top + GetHeaderHeight());
  CRect band = Ordered(bandAnchor_, bandCurrent_);
  // The edges are recorded before clipping, so an edge cut off by the list area is not stroked.
  bool top = band.top >= area.top, left = band.left >= area.left;
  bool right = band.right <= area.right, bottom = band.bottom <= area.bottom;
  band = band & area;
  if (band.IsRectEmpty()) return;
  // The fill uses colorDropBk_'s RGB with dropBkAlpha_, clamped to 0..255, in the top byte.
  COLORREF fill = (colorDropBk_ & 0x00FFFFFF) | (static_cast<COLORREF>(std::clamp(dropBkAlpha_, 0, 255)) << 24);
  rt->FillSolidRect(band, fill);
  SApplication* app = SApplication::getSingletonPtr();
  if (!app) return;
  SAutoRefPtr<IPen> pen = app->GetRenderFactory()->CreatePen(PS_SOLID, colorDropBk_, 1);
  SAutoRefPtr<IPen> oldPen = rt->SelectPen(pen);
  auto line = [&](CPoint a, CPoint b) {
    CPoint pts[2] = {a, b};
    rt->DrawLines(pts, 2);
  };
  if (top) line({band.left, band.top}, {band.right, band.top});
  // The bottom and right lines sit one pixel inside, so they stay within the filled rectangle.
  if (bottom) line({band.left + 1, band.bottom - 1}, {band.right - 1, band.bottom - 1});
  if (left) line({band.left, band.top}, {band.left, band.bottom});
  if (right) line({band.right - 1, band.top + 1}, {band.right - 1, band.bottom - 1});
  rt->SelectPen(oldPen);
}

}  // namespace SOUI
