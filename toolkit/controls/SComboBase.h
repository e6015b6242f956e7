#pragma once
// SComboBase ("combobox"): a drop-down list box. The closed box shows the selected item's text
// and the drop button ("btnSkin", the system "_skin.sys.dropbtn" by default) over its skin
// (the system button skin by default). A press on it, F4 or Alt+Down opens the list
// (EventCBDropdown first: a handler that clears bDropdown keeps it closed) in an SDropDownWnd
// under the box, "dropHeight" high at most (default 200dp), styled by the child element
// <listStyle .../> (attributes of the list box) and filled from <items> like a list box.
// In the open list a click or Return chooses, Up and Down move, Escape or a press outside
// closes without choosing. Up and Down on the closed, focused box move the selection.
// A choice that changes the selection raises EventCBSelChange; SetCurSel from code does not.
// An index below -1 or past the end is refused (logged).
//
// Only the drop-list form: there is no edit part (text typed into the box).
#include <memory>
#include <vector>

#include "toolkit/controls/SDropDownWnd.h"
#include "toolkit/controls/SListBox.h"

namespace SOUI {

class SComboBase : public SWindow {
  SOUI_CLASS_NAME(SWindow, L"combobox")
 public:
  SComboBase();
  ~SComboBase() override;
  using SWindow::SetAttribute;
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;

  int GetCount() const { return static_cast<int>(items_.size()); }
  int InsertItem(int index, const std::wstring& text, int icon = -1, LPARAM data = 0);
  bool DeleteItem(int index);
  void ResetContent();
  std::wstring GetLBText(int index) const;
  LPARAM GetItemData(int index) const;
  int GetCurSel() const { return curSel_; }
  bool SetCurSel(int index);
  // Opens the list and returns when it has closed; false when it did not open.
  bool DropDown();
  void CloseUp();
  bool IsDropped() const { return dropDown_ && dropDown_->IsDropped(); }
  // The open list (null while closed).
  SListBox* GetDropDownList() const { return IsDropped() ? list_ : nullptr; }
  SDropDownWnd* GetDropDownWnd() const { return dropDown_.get(); }
  CRect GetDropButtonRect() const;

 protected:
  void OnPaint(IRenderTarget* rt) override;
  void OnLButtonDown(UINT flags, CPoint pt) override;
  void OnKeyDown(UINT vk, UINT repeat, UINT flags) override;
  BOOL ProcessSwndMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  bool OnChildNode(pugi::xml_node node) override;
  void OnInitFinished(pugi::xml_node node) override;

 private:
  bool OnListClick(EventArgs* evt);
  void Choose(int index);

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
};

}  // namespace SOUI
