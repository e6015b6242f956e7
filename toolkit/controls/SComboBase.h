#pragma once
// SComboBase ("combobox"): a drop-down list box. The closed box shows the selected item's text
// and the drop button ("btnSkin", the system "_skin.sys.dropbtn" by default) over its skin
// (the system button skin by default). A press on it, F4 or Alt+Down opens the list
// (EventCBDropdown first: a handler that clears bDropdown keeps it closed) in an SDropDownWnd
// under the box (above it when the monitor's work area has no room below and more above),
// "dropHeight" high at most (default 200dp; -1: as high as the rows need), styled by the child element
// <listStyle .../> (attributes of the list box) and filled from <items> like a list box.
// In the open list a click or Return chooses, Up and Down move, Escape or a press outside
// closes without choosing. Up and Down on the closed, focused box move the selection.
// A choice that changes the selection raises EventCBSelChange; SetCurSel from code does not.
// An index below -1 or past the end is refused (logged).
//
// "dropDown"="0" gives the box an edit part (an SEdit over the text area, left of the drop
// button); the default "1" is the drop-list form. With the edit part:
// - the selected item's text follows the selection into the edit (all of it selected), whether
//   chosen in the list, by key or set by SetCurSel;
// - text typed into the edit clears the selection (-1, no EventCBSelChange); the edit's
//   EventEditNotify (EN_CHANGE, EN_MAXTEXT) goes out as from any edit;
// - Up, Down, F4 and Alt+Down in the focused edit work as on the box; a press on the box outside
//   the drop button focuses the edit instead of opening the list;
// - GetText is the edit's text ("maxBuf" on the combo box limits it, "cueText" shows while empty).
#include <memory>
#include <vector>

#include "toolkit/controls/SDropDownWnd.h"
#include "toolkit/controls/SEdit.h"
#include "toolkit/controls/SListBox.h"

namespace SOUI {

class SComboBase : public SWindow {
  SOUI_CLASS_NAME(SWindow, L"combobox")
 public:
  SComboBase();
  ~SComboBase() override;
  using SWindow::SetAttribute;
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;

  // The items and the selection. A derived combo box may keep them elsewhere (in a list of its
  // own): everything here reaches them through these.
  virtual int GetCount() const { return static_cast<int>(items_.size()); }
  virtual int InsertItem(int index, const std::wstring& text, int icon = -1, LPARAM data = 0);
  virtual bool DeleteItem(int index);
  virtual void ResetContent();
  virtual std::wstring GetLBText(int index) const;
  virtual LPARAM GetItemData(int index) const;
  virtual int GetCurSel() const { return curSel_; }
  virtual bool SetCurSel(int index);
  // Opens the list and returns when it has closed; false when it did not open.
  bool DropDown();
  void CloseUp();
  bool IsDropped() const { return dropDown_ && dropDown_->IsDropped(); }
  // The open list (null while closed).
  SListBox* GetDropDownList() const { return IsDropped() ? list_ : nullptr; }
  SDropDownWnd* GetDropDownWnd() const { return dropDown_.get(); }
  CRect GetDropButtonRect() const;
  // The edit part (null in the drop-list form).
  SEdit* GetEdit() const { return edit_; }
  bool IsDropList() const { return edit_ == nullptr; }
  // The edit's text with an edit part, else the selected item's text.
  std::wstring GetText() const;

 protected:
  void OnPaint(IRenderTarget* rt) override;
  void OnLButtonDown(UINT flags, CPoint pt) override;
  void OnKeyDown(UINT vk, UINT repeat, UINT flags) override;
  BOOL ProcessSwndMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  bool OnChildNode(pugi::xml_node node) override;
  void OnInitFinished(pugi::xml_node node) override;
  void UpdateChildrenPosition() override;

  // ---- What a derived combo box can change ----
  // The pop-up window (made once, at the first drop-down).
  virtual std::unique_ptr<SDropDownWnd> CreateDropDownWnd();
  // Puts the list into the pop-up's root before it shows (a new SListBox styled by <listStyle>
  // and filled with the items) and takes it out again after it closed (destroyed).
  virtual SListBox* CreateDropDownList(SWindow* root);
  virtual void ReleaseDropDownList(SWindow* root, SListBox* list);
  // The pop-up's height in pixels: its rows, at most "dropHeight".
  virtual int GetListBoxHeight();
  // The pop-up's screen rectangle for that height: under the box, or above it when the monitor's
  // work area has no room below and more above. Returns whether it opens below.
  virtual bool GetDropDownRect(int height, CRect& screen);
  // The user chose an item (the list, or Up and Down on the closed box).
  virtual void Choose(int index);
  // The selection changed by a choice: raises EventCBSelChange.
  virtual void OnSelChanged();
  // Typing in the edit part: the selection becomes -1, without an event and leaving the edit's text.
  virtual void ClearSelectionForTyping();
  CRect EditRect() const;
  // Puts the selected item's text into the edit (not counted as typing).
  void SyncEditText();
  bool IsUpdatingEdit() const { return updatingEdit_; }
  const std::wstring& GetBtnSkinName() const { return btnSkin_; }
  const SLayoutSize& GetDropHeight() const { return dropHeight_; }
  pugi::xml_node GetListStyle() const { return listStyle_.first_child(); }

 private:
  friend class SComboEdit;
  bool OnListClick(EventArgs* evt);
  bool OnEditNotify(EventArgs* evt);
  void CreateEdit();

  struct Item {
    std::wstring text;
    int icon = -1;
    LPARAM data = 0;
  };
  std::vector<Item> items_;
  int curSel_ = -1;
  int initSel_ = -1;
  std::wstring btnSkin_ = L"_skin.sys.dropbtn";
  SLayoutSize dropHeight_{200, LayoutUnit::dp};
  pugi::xml_document listStyle_;
  std::unique_ptr<SDropDownWnd> dropDown_;
  SListBox* list_ = nullptr;  // inside dropDown_, while it exists
  bool dropList_ = true;
  std::vector<std::pair<std::wstring, std::wstring>> editAttrs_;  // given to the edit part
  SEdit* edit_ = nullptr;     // a child of this box
  bool updatingEdit_ = false;
};

}  // namespace SOUI
