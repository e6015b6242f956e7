#pragma once
// STileView ("tileview"): items of an adapter (SAdapterBase) as tiles in rows, as many per row
// as fit the client width, with "marginSize" between them (default 0). The tile size and the
// contents come from the child element <template itemWidth="..." itemHeight="...">: its other
// attributes apply to each item panel, its children are what the adapter usually makes for an
// item.
//
// Only the items in sight have panels: a panel that scrolls out is recycled for an item that
// scrolls in (of the same view type), so a view of 10 000 items holds about one screen of
// panels. Scrolling is vertical (wheel, bar, keys).
//
// Selection: a press on a tile selects it (EventLVSelChanging, which a handler may cancel, then
// EventLVSelChanged); arrows, Home and End move it and keep it in view. SetSel from code raises
// nothing. An index below -1 or past the end is refused (logged).
#include <map>
#include <vector>

#include "toolkit/controls/SAdapterBase.h"
#include "toolkit/controls/SItemPanel.h"
#include "toolkit/controls/SPanel.h"

namespace SOUI {

class STileView : public SPanel, public IItemPanelOwner, public ILvDataSetObserver {
  SOUI_CLASS_NAME(SPanel, L"tileview")
 public:
  STileView();
  using SPanel::SetAttribute;
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;

  // The view takes a reference; null detaches the current adapter.
  void SetAdapter(SAdapterBase* adapter);
  SAdapterBase* GetAdapter() const { return adapter_; }
  pugi::xml_node GetTemplate() const { return template_.first_child(); }

  int GetSel() const { return sel_; }
  // -1 clears; an index out of range is refused (false, logged).
  bool SetSel(int index);
  void EnsureVisible(int index);
  // The item under a point (host client coordinates), -1 for none.
  int HitTest(CPoint pt) const;
  CRect GetItemRect(int position) const;
  int GetColumns() const;
  CSize GetItemSize() const;

  // Panels made so far (shown and recycled), and those showing an item now.
  int GetItemPanelCount() const { return static_cast<int>(panels_.size()); }
  int GetVisibleItemCount() const { return static_cast<int>(visible_.size()); }
  // The panel that shows the item, null when it is not in sight.
  SItemPanel* GetItemPanel(int position) const;

  void UpdateChildrenPosition() override;

  // ILvDataSetObserver
  void onChanged() override;
  void onInvalidated() override;

 protected:
  ~STileView() override;
  void OnItemPanelPressed(SItemPanel* panel) override;
  void OnSize(CSize size) override;
  void OnScroll(bool vertical, int code, int pos) override;
  void OnKeyDown(UINT vk, UINT repeat, UINT flags) override;
  bool OnChildNode(pugi::xml_node node) override;
  void OnLButtonDown(UINT flags, CPoint pt) override;

 private:
  void UpdateScrollRange();
  void UpdateVisibleItems();
  void RecycleAll();
  void Recycle(int position);
  // The user chose an item: the events, then the selection.
  void NotifySelChange(int index);

  SAutoRefPtr<SAdapterBase> adapter_;
  pugi::xml_document template_;
  SLayoutSize itemW_{100, LayoutUnit::dp}, itemH_{100, LayoutUnit::dp}, margin_{0};
  int sel_ = -1;
  int count_ = 0;
  // Every panel made (children of the view); held so that none outlives the view unknowingly.
  std::vector<SAutoRefPtr<SItemPanel>> panels_;
  std::map<int, SItemPanel*> visible_;         // position -> panel
  std::map<int, std::vector<SItemPanel*>> free_;  // view type -> recycled panels
  bool updating_ = false;
};

}  // namespace SOUI
