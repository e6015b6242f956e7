#pragma once
// SDropDownWnd: the pop-up window under a combo box. It never takes the activation; while it
// is open it runs the pop-up loop (SPopupMenuLoop.h, with a list's options; DropDown returns
// when it closes): keys pressed in the owner's window are passed on to it, a press outside it
// closes it (the window pressed still gets the press, except the owner's area given as the
// "toggle" rectangle, whose press only closes), and so do Return (chosen), Escape, the owner
// losing the foreground and WM_QUIT (posted again). Alt does not close it.
#include "toolkit/controls/SPopupMenuLoop.h"
#include "toolkit/window/SHostWnd.h"

namespace SOUI {

class SDropDownWnd : public SHostWnd {
 public:
  static constexpr int kChosen = 1;
  static constexpr int kCancelled = 2;

  SDropDownWnd();
  // Creates the (hidden) window; its root is empty until the caller fills it.
  bool CreateDropDown(HWND owner);
  // Shows the window at rc (screen coordinates) and runs until it closes; returns the code
  // given to EndDropDown (kCancelled when something else closed it). toggle: a rectangle of the
  // owner window (client coordinates) whose press closes the window and goes no further.
  int DropDown(const CRect& rc, const CRect& toggle = CRect());
  void EndDropDown(int code);
  // The pop-up loop's options for a list: Alt is the list's, a press in the list goes to it
  // wherever it lands, nothing tracks the mouse leaving it, and a press in `toggle` of `owner`
  // only closes it.
  static PopupLoopOptions LoopOptions(HWND owner, const CRect& toggle);
  bool IsDropped() const { return running_; }

  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD msgMapId = 0) override;

 private:
  HWND owner_ = nullptr;
  bool running_ = false;
  bool ended_ = false;
  int code_ = kCancelled;
};

}  // namespace SOUI
