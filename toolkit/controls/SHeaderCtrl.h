#pragma once
// SHeaderCtrl ("header"): the column titles of a list. Columns come from code or from XML:
// <items><item width="80" sortFlag="1">名称</item></items> (the text is the element's text or
// its "text" attribute; "width" a layout size, 50 by default; "visible"="0" hides a column).
//
// Drawing: each column's "itemSkin" (the system header skin by default) in its state (normal,
// hover, pushed), its title with the window's alignment inside 4 pixels each side, and for a
// sort flag 1 (ascending) or 2 (descending) the "sortSkin" frame 0 or 1 at the right, or a
// small drawn triangle without a sort skin.
//
// Mouse: within 4 pixels of a column's right edge the pointer grabs the divider (unless
// "fixWidth"="1"): dragging resizes the column (EventHeaderItemChanging while it moves,
// EventHeaderItemChanged when released; never narrower than 0). A click on a column raises
// EventHeaderClick with its index ("sortHeader"="0" makes the columns inert to clicks).
#include <vector>

#include "toolkit/window/SWindow.h"

namespace SOUI {

class SHeaderCtrl : public SWindow {
  SOUI_CLASS_NAME(SWindow, L"header")
 public:
  enum SortFlag { kSortNone = 0, kSortUp = 1, kSortDown = 2 };
  struct Item {
    std::wstring text;
    int width = 50;  // pixels at the window's scale
    int sortFlag = kSortNone;
    LPARAM data = 0;
    bool visible = true;
    // Inner margins of the title (left, top, right, bottom) in the default unit; the extended
    // header draws with them, this one keeps its fixed inset.
    CRect padding;
  };

  SHeaderCtrl();
  using SWindow::SetAttribute;
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;

  // Inserts before index (-1 or the count: at the end); returns the index, -1 when out of range.
  int InsertItem(int index, const std::wstring& text, int width, int sortFlag = kSortNone, LPARAM data = 0);
  bool DeleteItem(int index);
  void DeleteAllItems();
  int GetItemCount() const { return static_cast<int>(items_.size()); }
  const Item* GetItem(int index) const;
  bool SetItemWidth(int index, int width);
  int GetItemWidth(int index) const;
  bool SetItemSort(int index, int sortFlag);
  bool SetItemVisible(int index, bool visible);
  // The sum of the visible columns' widths.
  int GetTotalWidth() const;
  // A column's rectangle (host client coordinates; empty for a hidden one).
  CRect GetItemRect(int index) const;
  // The column under the point, and whether the point is on its divider.
  int HitTest(CPoint pt, bool* onDivider = nullptr) const;
  bool IsFixWidth() const { return fixWidth_; }
  int GetHotItem() const { return hot_; }

 protected:
  void OnPaint(IRenderTarget* rt) override;
  virtual void DrawItem(IRenderTarget* rt, const CRect& rc, int index, int state);
  void OnLButtonDown(UINT flags, CPoint pt) override;
  void OnLButtonUp(UINT flags, CPoint pt) override;
  void OnMouseMove(UINT flags, CPoint pt) override;
  void OnMouseLeave() override;
  bool OnChildNode(pugi::xml_node node) override;
  // The column skin and the sort-mark skin at the window's scale (null when there is none).
  ISkinObj* GetItemSkin() const;
  ISkinObj* GetSortSkin() const;

  std::vector<Item> items_;

 private:
  std::wstring itemSkinName_ = L"_skin.sys.header";
  std::wstring sortSkinName_;
  bool fixWidth_ = false;
  bool sortHeader_ = true;
  int hot_ = -1;
  int pressed_ = -1;
  // Divider dragging: the column, where the drag began and the width then.
  int dragItem_ = -1;
  int dragStartX_ = 0;
  int dragStartWidth_ = 0;
};

}  // namespace SOUI
