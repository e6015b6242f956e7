#pragma once
// SMCListViewEx ("mclistviewex"): a list of an adapter's rows (IMcAdapterEx) under a column
// header child ("header" or "header2"), each row an item panel built from the <template> child
// whose column windows (named by the adapter's GetColumnName) are placed in the header's
// columns. Only rows in sight have panels; panels leaving the view are parked per view type and
// reused. <template itemHeight="30"> gives every row one height; without it rows measure
// themselves (GetViewDesiredSize) with defHeight ("30dp") until they do. <template_holder>
// adds a fixed "holder" row shown after the visible rows. The selection lives in the adapter.
//
// The row panels live outside the window tree: the list places them in host coordinates,
// paints them and passes them the mouse and keys (messages keep host coordinates, as every
// window of the toolkit does).
//
// Attributes: headerHeight, hotTrack (kept, unused), dividerSkin, dividerSize, wantTab,
// canSwapItem, colorSwapLine, colorDropBk, dropBkAlpha, hscrollshow, vscrollshow,
// droplineheight; the rest go to the panel.
//
// Mouse: a press on an unselected row or on empty space starts a band selection (auto-scroll
// every 10 ms, timer 110, while the pointer is above or below the rows); a press on a selected
// row held more than 100 ms while moving drags the selection, with a drop line before or after
// the row under the pointer, and the release drops it (MoveSelectionTo). Shift and control
// clicks go to the adapter (SelectRangeTo, ToggleItemSelection).
#include <pugixml.hpp>

#include <vector>

#include "toolkit/controls/IItemContainer.h"
#include "toolkit/controls/SAdapterBase.h"
#include "toolkit/controls/SHeaderCtrl.h"
#include "toolkit/controls/SItemPanel.h"
#include "toolkit/controls/SListViewItemLocator.h"
#include "toolkit/controls/SPanel.h"
#include "uikit/IMcAdapterEx.h"

namespace SOUI {

class SMCListViewEx;

// The list's observer of its adapter. It outlives neither the list's interest nor the list:
// the list detaches it when it goes, after which a late notice does nothing.
class SMCListViewDataSetObserverEx : public TObjRefImpl<IObjRef>, public ILvDataSetObserver {
 public:
  explicit SMCListViewDataSetObserverEx(SMCListViewEx* list) : list_(list) {}
  void onChanged() override;
  void onInvalidated() override;
  void onItemChanged(int position) override;
  void Detach() { list_ = nullptr; }

 private:
  SMCListViewEx* list_;
};

class SMCListViewEx : public SPanel, public IItemContainer, public IItemPanelOwner {
  SOUI_CLASS_NAME(SPanel, L"mclistviewex")
 public:
  static constexpr int kBandTimerId = 110;
  static constexpr UINT kBandTimerMs = 10;
  static constexpr unsigned kDragDelayMs = 100;

  SMCListViewEx();
  using SPanel::SetAttribute;
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;

  // False without a locator (no template was read).
  bool SetAdapter(IMcAdapterEx* adapter);
  IMcAdapterEx* GetAdapter() const { return adapter_; }
  int GetSelectedIndex() const { return selectedIndex_; }
  void SetSelectedIndex(int index, bool notify);
  void EnsureItemVisible(int index);
  SItemPanel* GetItemPanel(int index) const;
  // The visible row, else the holder row, under the point; on a hit the point becomes relative
  // to that row's top-left corner.
  SItemPanel* HitTestItem(CPoint& pt) const;
  CRect GetListRect() const;
  IListViewItemLocator* GetItemLocator() const { return locator_; }
  void SetItemLocator(IListViewItemLocator* locator);
  SItemPanel* GetHolderPanel() const { return holderPanel_; }
  SHeaderCtrl* GetHeader() const { return header_; }
  int InsertColumn(int index, const std::wstring& text, int width, LPARAM data);
  void DeleteColumn(int column);
  bool SetColumnVisible(int column, bool visible);
  int GetColumnCount() const;
  void SetHoldDelay(int ms) { holdDelay_ = ms; }
  bool ScrollItemIntoView(int index, bool vertical, bool alignToTop);
  void OnDataSetChanged();
  void OnDataSetInvalidated();
  void OnItemDataChanged(int index);

  // Where the holder row goes: -1 without a holder, 0 without an adapter.
  int GetHolderRow() const;
  // A row's rectangle in host coordinates (before the holder's shift).
  CRect GetItemRectByIndex(int index) const;
  void UpdateScrollRanges();
  void PlaceHeader();
  void RefreshVisibleItems();
  int GetHeaderHeight() const { return ToPixels(headerHeight_); }
  // A line is the locator's (a row with its gap).
  int GetScrollLine() const override;

  // For tests and benchmarks: panels in sight, panels made so far, parked panels of a type.
  int GetFirstVisible() const { return firstVisible_; }
  int GetVisibleCount() const { return static_cast<int>(visibleItems_.size()); }
  int GetPanelsMade() const { return panelsMade_; }
  int GetRecycledCount(int type) const;
  bool IsBandActive() const { return bandActive_; }
  bool IsDragging() const { return dragging_; }
  CRect GetBandRect() const;

  // IItemContainer
  void OnItemSetCapture(SItemPanel* panel, bool capture) override;
  CRect OnItemGetRect(SItemPanel* panel) override;
  bool IsItemRedrawDelay() override { return true; }
  void OnItemRequestRelayout(SItemPanel* panel) override;

 protected:
  ~SMCListViewEx() override;
  bool OnChildNode(pugi::xml_node node) override;
  void OnInitFinished(pugi::xml_node node) override;
  BOOL ProcessSwndMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  void OnPaint(IRenderTarget* rt) override;
  void OnSize(CSize size) override;
  void OnScroll(bool vertical, int code, int pos) override;
  void OnDestroying() override;
  void UpdateChildrenPosition() override;
  // IItemPanelOwner: a press on a row (or the holder).
  void OnItemPanelPressed(SItemPanel* panel) override;

 private:
  struct VisibleItem {
    SAutoRefPtr<SItemPanel> panel;
    int type = 0;
  };

  void InitHeader();
  void CreateHolderPanel();
  void LayoutHolderPanel();
  SAutoRefPtr<SItemPanel> NewPanel();
  void LayoutColumns(SItemPanel* panel);
  // Moves every visible row panel and the holder to where they are shown.
  void PlacePanels();
  CRect ShownRect(int index) const;
  int HeaderTotalWidth() const;
  void ReleaseAllPanels();
  int SafeViewType(int index, DWORD state);
  bool OnHeaderClick(EventArgs* evt);
  bool OnHeaderRelayout(EventArgs* evt);
  void OnResize();
  bool OnKeyDownMsg(WPARAM key, LPARAM lParam);
  void OnMouseMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);
  void OnBandTimer();
  void OnKillFocusMsg();
  void ScrollOneLine(bool down);
  void AfterScroll(bool vertical, int code, int oldPos, int newPos);
  void ExtendBandToProbe(bool scrolled);
  void InvalidateBand();
  void StopBand();
  void PaintRows(IRenderTarget* rt);
  bool DrawHolder(IRenderTarget* rt, const CRect& clip, const CRect* rowRect);
  void PaintBandAndDropLine(IRenderTarget* rt);
  int IndexOf(SItemPanel* panel) const;
  SItemPanel* CurrentPanel() const { return GetItemPanel(selectedIndex_); }
  void SendToPanel(SItemPanel* panel, UINT msg, WPARAM wParam, LPARAM lParam, BOOL* handled = nullptr);

  SAutoRefPtr<IMcAdapterEx> adapter_;
  SAutoRefPtr<SMCListViewDataSetObserverEx> observer_;
  SAutoRefPtr<IListViewItemLocator> locator_;
  int firstVisible_ = -1;
  std::vector<VisibleItem> visibleItems_;
  SItemPanel* captureItem_ = nullptr;
  CPoint bandAnchor_, bandCurrent_;
  bool bandActive_ = false, dragging_ = false, dragMoved_ = false, dropBefore_ = false;
  int selectedIndex_ = -1;
  SItemPanel* hoverItem_ = nullptr;
  COLORREF colorSwapLine_ = RGBA(0, 0, 0, 0xFF);
  COLORREF colorDropBk_ = RGBA(0, 0, 0xFF, 0);
  bool autoScrollUp_ = false, autoScrollDown_ = false;
  std::vector<std::vector<SAutoRefPtr<SItemPanel>>> recycle_;
  pugi::xml_document itemTemplate_;
  std::wstring dividerSkinName_;
  SLayoutSize dividerSize_{0, LayoutUnit::px};
  int wantTab_ = 0;
  int datasetInvalidated_ = 1;
  int canSwapItem_ = 1;
  int dropBkAlpha_ = 88;
  int hscrollshow_ = 1, vscrollshow_ = 1;
  unsigned long long pressTick_ = 0, holdTick_ = 0;
  int holdDelay_ = 100;
  SHeaderCtrl* header_ = nullptr;
  SLayoutSize headerHeight_{0, LayoutUnit::px};
  bool bandTimerRunning_ = false;
  int dropLineHeight_ = 1;
  pugi::xml_document holderTemplate_;
  SAutoRefPtr<SItemPanel> holderPanel_;

  int hotTrack_ = 0;
  int panelsMade_ = 0;
  int lastPos_[2] = {0, 0};  // horizontal, vertical: the positions the rows were placed for
  bool refreshing_ = false;
  CPoint lastMouse_;         // host coordinates of the last mouse message
};

}  // namespace SOUI
