#pragma once
// SComboBoxEx ("comboboxEx"): the program's combo box. Its items live in an SListBoxEx made
// from the <listStyle> child ("wndclass", default "listboxEx"; a class that is not a kind of
// "listboxEx" is logged and a plain one made) at position "0,0,-0,-0", hot-tracking, id -200,
// with this box as the owner of its events. While closed the list is a hidden window without a
// parent or host; the drop-down window holds it while open.
//
// Over the toolkit's combo box: the selected item's icon-skin frame in the box, the text elided
// under "dotted" (at the end, or in the middle with "dottedMode"="middle"), "placeholderText" in
// "placeholderColorText" while nothing is selected, the drop-down's width ("dropDwonWrapContent",
// "dropDwonMinWidth", "dropDwonMaxWidth", widened by the list's margins) and offset
// ("dropDwonOffsetX", "dropDwonOffsetY": down when it opens below, up when above), a height that
// fits the rows ("dropHeight" -1 by default), the text moved by "x-offset", "y-offset" and
// "spacing", and the drop-down window SDropDownWndEx_ComboBox (with the program's tooltip
// manager) unless "cusToolTip"="0".
//
// Events: a selection the user makes in the open list raises EventCBSelChange and then
// EventCBSelChanging (10001010, the old and new index); the click closes the list. SetCurSel from
// code raises EventCBSelChange (when the selection changed) but not EventCBSelChanging.
#include <vector>

#include "toolkit/controls/SComboBase.h"
#include "uikit/SListBoxEx.h"

namespace SOUI {

// The drop-down window of the program's combo boxes: the host's tooltip is the program's
// SMgrTooltip in place of the factory's.
class SDropDownWndEx_ComboBox : public SDropDownWnd {
 public:
  // Destroys the window while this class still answers its WM_DESTROY (the tooltip goes with it).
  ~SDropDownWndEx_ComboBox() override;
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD msgMapId = 0) override;
  bool UsesOwnTooltip() const { return useOwnTooltip_; }

 private:
  bool useOwnTooltip_ = true;
};

class SComboBoxEx : public SComboBase {
  SOUI_CLASS_NAME(SComboBase, L"comboboxEx")
 public:
  static constexpr int kListId = -200;

  SComboBoxEx();
  ~SComboBoxEx() override;
  using SComboBase::SetAttribute;
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;

  int GetCount() const override;
  int InsertItem(int index, const std::wstring& text, int icon = -1, LPARAM data = 0) override;
  int InsertItemWithIcon(int index, const std::wstring& text, const IBitmap* icon, LPARAM data = 0);
  bool DeleteItem(int index) override;
  void ResetContent() override;
  std::wstring GetLBText(int index) const override;
  LPARAM GetItemData(int index) const override;
  bool SetItemData(int index, LPARAM data);
  int GetCurSel() const override;
  bool SetCurSel(int index) override;
  void SetPlaceholderText(const std::wstring& text);
  SListBoxEx* GetListBox() const { return list_; }
  // Whether the edit part (when there is one), else the box, has the focus.
  bool IsFocused() const;

  // Rectangles of the closed box (host client coordinates).
  CRect GetTextRect() const;
  CRect GetIconRect() const;

  bool FireEvent(EventArgs& evt) override;

 protected:
  void OnPaint(IRenderTarget* rt) override;
  bool OnChildNode(pugi::xml_node node) override;
  void OnInitFinished(pugi::xml_node node) override;
  void OnDestroying() override;
  void OnScaleChanged(int scale) override;

  std::unique_ptr<SDropDownWnd> CreateDropDownWnd() override;
  SListBox* CreateDropDownList(SWindow* root) override;
  void ReleaseDropDownList(SWindow* root, SListBox* list) override;
  int GetListBoxHeight() override;
  bool GetDropDownRect(int height, CRect& screen) override;
  void OnSelChanged() override;
  void ClearSelectionForTyping() override;

 private:
  struct PendingItem {
    std::wstring text;
    int icon;
    LPARAM data;
  };
  // Makes the list from the <listStyle> node (or a default one) when there is none yet.
  SListBoxEx* EnsureList();
  void CreateListBox(pugi::xml_node style);
  void ReleaseList();
  std::wstring Shorten(const std::wstring& text, const CRect& rc, UINT format);

  bool cusToolTip_ = true;
  SListBoxEx* list_ = nullptr;  // one reference, ours while the list is outside a tree
  SLayoutSize dropOffsetX_, dropOffsetY_;
  SLayoutSize dropMinWidth_{-1}, dropMaxWidth_{-1};
  bool dropWrapContent_ = false;
  SLayoutSize textOffsetX_, textOffsetY_, textSpacing_;
  std::wstring dottedMode_ = L"right";
  std::wstring placeholderText_;
  COLORREF placeholderColor_ = RGBA(0, 0, 0, 255);
  std::vector<PendingItem> pendingItems_;  // <items> read before the list is made
};

}  // namespace SOUI
