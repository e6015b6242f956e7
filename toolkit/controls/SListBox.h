#pragma once
// SListBox ("listbox"): a scrolling list of text rows, each with an icon index and a data word.
//
// Items come from code or from XML: <items><item text="..." icon="0" data="7"/></items> (an
// item's text may also be its element text). Rows are "itemHeight" high (default 20dp), drawn
// with "itemSkin" (states: normal, hover, selected) or the colours "colorItemBkgnd",
// "colorItemBkgnd2" (odd rows), "colorItemHotBkgnd", "colorItemSelBkgnd", "colorText",
// "colorSelText"; the picture is frame `icon` of "iconSkin" at "icon-x"/"icon-y" (centred
// vertically when "icon-y" is not given); text starts at "text-x" after the picture.
// "hotTrack"="1" follows the mouse with the hover row. "curSel" selects a row when loaded.
//
// Input: a click selects the row under it; a double click also raises EventLBDblClick; the
// wheel scrolls; Up, Down, Home, End, PageUp and PageDown move the selection and keep it in
// view. A selection the user makes raises EventLBSelChanged; SetCurSel from code does not.
// An index below -1 or past the end is refused (logged) and changes nothing.
#include <vector>

#include "toolkit/controls/SPanel.h"

namespace SOUI {

class SListBox : public SPanel {
  SOUI_CLASS_NAME(SPanel, L"listbox")
 public:
  SListBox();
  using SPanel::SetAttribute;
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;

  // ---- Items ----
  int GetCount() const { return static_cast<int>(items_.size()); }
  // Inserts before index (-1 or the count: at the end); returns the new item's index, -1 when
  // the index is out of range.
  int InsertString(int index, const std::wstring& text, int icon = -1, LPARAM data = 0);
  int AddString(const std::wstring& text, int icon = -1, LPARAM data = 0) { return InsertString(-1, text, icon, data); }
  bool DeleteString(int index);
  void DeleteAll();
  std::wstring GetText(int index) const;
  bool SetText(int index, const std::wstring& text);
  int GetIcon(int index) const;
  LPARAM GetItemData(int index) const;
  bool SetItemData(int index, LPARAM data);

  // ---- Selection and view ----
  int GetCurSel() const { return curSel_; }
  // -1 clears the selection; another index out of range is refused (false, logged).
  bool SetCurSel(int index);
  int GetHoverItem() const { return hotItem_; }
  int GetTopIndex() const;
  void SetTopIndex(int index);
  void EnsureVisible(int index);
  // The row under a point (host client coordinates), -1 for none.
  int HitTest(CPoint pt) const;
  int GetItemHeight() const { return ToPixels(itemHeight_); }
  // The distance from one row's top to the next one's (the row height unless a derived list
  // keeps room between rows); painting, hit testing and scrolling all step by it.
  virtual int GetItemPitch() const { return GetItemHeight(); }
  // Where the rows lie (the client rectangle; a derived list may keep an inner spacing free).
  virtual CRect GetItemsRect() const { return GetClientRect(); }
  CRect GetItemRect(int index) const;
  void RedrawItem(int index);

  CSize MeasureContent(int widthLimit, int heightLimit) override;

 protected:
  void OnSize(CSize size) override;
  void OnPaint(IRenderTarget* rt) override;
  virtual void DrawItem(IRenderTarget* rt, const CRect& rc, int index);
  BOOL ProcessSwndMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  void OnLButtonDown(UINT flags, CPoint pt) override;
  void OnMouseMove(UINT flags, CPoint pt) override;
  void OnMouseLeave() override;
  void OnKeyDown(UINT vk, UINT repeat, UINT flags) override;
  void OnScroll(bool vertical, int code, int pos) override;
  bool OnChildNode(pugi::xml_node node) override;
  void OnInitFinished(pugi::xml_node node) override;
  // The user chose a row: selects it and raises EventLBSelChanged when it changed.
  void NotifySelChange(int newSel);

  void UpdateScrollRange();

  struct Item {
    std::wstring text;
    int icon = -1;
    LPARAM data = 0;
    SAutoRefPtr<IBitmap> iconHandle;  // the item's own picture (the list's reference), if any
  };
  std::vector<Item> items_;
  int curSel_ = -1;
  int hotItem_ = -1;

  // Settings a derived list draws with.
  SLayoutSize itemHeight_{20, LayoutUnit::dp};
  SLayoutSize iconX_{0}, iconY_{-1}, textX_{4, LayoutUnit::dp}, textY_{-1};
  bool iconXGiven_ = false, iconYGiven_ = false, textXGiven_ = false, textYGiven_ = false;
  COLORREF crItemBg_ = CR_INVALID, crItemBg2_ = CR_INVALID, crItemHotBg_ = CR_INVALID;
  COLORREF crItemSelBg_ = RGBA(0x2F, 0x80, 0xED, 255), crText_ = RGBA(0, 0, 0, 255), crSelText_ = RGBA(255, 255, 255, 255);
  std::wstring itemSkinName_, iconSkinName_;
  bool hotTrack_ = false;

 private:
  int initSel_ = -1;
};

}  // namespace SOUI
