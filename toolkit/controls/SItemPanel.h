#pragma once
// SItemPanel: the window that shows one item of a tile view. The view places it, shows it with
// the check state while its item is selected, and recycles it for another item when it leaves
// the view. Attributes: "colorNormal", "colorHover" and "colorSelected" (backgrounds by state);
// the template's "itemWidth"/"itemHeight" are the view's and taken without effect here.
// A press anywhere on the panel, its own background or any window inside it, selects its item.
#include "toolkit/window/SWindow.h"

namespace SOUI {

class SItemPanel;

// Who hears a press on an item panel (its tile view).
class IItemPanelOwner {
 public:
  virtual ~IItemPanelOwner() = default;
  virtual void OnItemPanelPressed(SItemPanel* panel) = 0;
};

class SItemPanel : public SWindow {
  SOUI_CLASS_NAME(SWindow, L"itempanel")
 public:
  explicit SItemPanel(IItemPanelOwner* owner = nullptr) : owner_(owner) {}
  using SWindow::SetAttribute;
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;

  int GetItemIndex() const { return index_; }
  void SetItemIndex(int index) { index_ = index; }
  int GetViewType() const { return viewType_; }
  void SetViewType(int type) { viewType_ = type; }
  // Subscribes the panel to presses on every window inside it (made since the last call too).
  void HookChildren();
  // The owner is gone: presses go nowhere.
  void DetachOwner() { owner_ = nullptr; }

 protected:
  void OnPaint(IRenderTarget* rt) override;
  void OnLButtonDown(UINT flags, CPoint pt) override;

 private:
  bool OnChildPressed(EventArgs* evt);
  void HookTree(SWindow* wnd);

  IItemPanelOwner* owner_;
  int index_ = -1;
  int viewType_ = 0;
  COLORREF crNormal_ = CR_INVALID, crHover_ = CR_INVALID, crSelected_ = CR_INVALID;
};

}  // namespace SOUI
