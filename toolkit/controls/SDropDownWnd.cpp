/*
 * Runs the combo box's pop-up as a hidden, non-activating topmost window. DropDown places and
 * shows it, then blocks in the pop-up loop. The loop watches `ended_`, which EndDropDown sets when
 * Return or Escape arrives here, or when the owner ends the list. `running_` marks the open state
 * and blocks a second DropDown. The window is hidden again before the result code is returned.
 */
#include "toolkit/controls/SDropDownWnd.h"

#include "platform/window/Window.h"

namespace SOUI {

SDropDownWnd::SDropDownWnd() { SetLayoutXml(L"<SOUI><root colorBkgnd='#FFFFFF'/></SOUI>"); }

bool SDropDownWnd::CreateDropDown(HWND owner) {
  owner_ = owner;
  // The window starts 1x1 at the origin; DropDown gives it its real place and size each time it
  // opens.
  return Create(owner, WS_POPUP, WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST, 0, 0, 1, 1) != nullptr;
}

void SDropDownWnd::EndDropDown(int code) {
  // Only the first EndDropDown counts: later codes cannot overwrite the one already recorded.
  if (ended_) return;
  ended_ = true;
  code_ = code;
  // Posts an empty message to the owner's queue so that a loop waiting for messages gets one.
  if (owner_) platform::PostMessageW(owner_, WM_NULL, 0, 0);
}

BOOL SDropDownWnd::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                        DWORD msgMapId) {
  // Return and Escape are taken here, before the host or its controls see them, and they end the
  // list.
  if (msg == WM_KEYDOWN && (static_cast<int>(wParam) == VK_ESCAPE || static_cast<int>(wParam) == VK_RETURN)) {
    result = 0;
    EndDropDown(static_cast<int>(wParam) == VK_RETURN ? kChosen : kCancelled);
    return TRUE;
  }
  return SHostWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, msgMapId);
}

PopupLoopOptions SDropDownWnd::LoopOptions(HWND owner, const CRect& toggle) {
  PopupLoopOptions options;
  options.altEnds = false;
  options.pressOutsideClientEnds = false;
  options.sendMouseLeave = false;
  options.toggleWindow = owner;
  options.toggle = toggle;
  return options;
}

int SDropDownWnd::DropDown(const CRect& rc, const CRect& toggle) {
  if (!m_hWnd || running_) return kCancelled;
  ended_ = false;
  code_ = kCancelled;
  running_ = true;
  HWND top = owner_;
  while (top && platform::GetParent(top)) top = platform::GetParent(top);
  platform::SetWindowPos(m_hWnd, HWND_TOPMOST, rc.left, rc.top, rc.Width(), rc.Height(), SWP_NOACTIVATE | SWP_SHOWWINDOW);
  UpdateWindow();
  struct Tracker : IPopupMenuTracker {
    SDropDownWnd* wnd;
    explicit Tracker(SDropDownWnd* w) : wnd(w) {}
    bool closed = false;  // by the loop (a press elsewhere): cancelled, nothing to tell the owner
    bool IsMenuEnded() const override { return closed || wnd->ended_; }
    void EndMenuWith(int) override { closed = true; }
    bool IsMenuWindow(HWND hwnd) const override { return hwnd == wnd->m_hWnd; }
    HWND FrontMenuWindow() const override { return wnd->m_hWnd; }
  } tracker(this);
  RunPopupMenuLoop(top, tracker, LoopOptions(owner_, toggle));
  running_ = false;
  if (m_hWnd) platform::ShowWindow(m_hWnd, SW_HIDE);
  // A close by the loop itself, such as a press elsewhere, leaves `ended_` false and reports
  // kCancelled.
  return ended_ ? code_ : kCancelled;
}

}  // namespace SOUI
