/*
 * Runs a modal loop for a pop-up in the caller's thread, reading the queue itself until the
 * tracker reports the menu ended or the top window loses the foreground. Each message is first
 * peeked without removal and checked against the end rules (quit, Alt, presses). A message that
 * ends the pop-up stays queued for its real target unless the code removes it. A surviving message
 * is removed, then sent, relayed to the tooltip or dispatched. Only a WM_QUIT seen during the loop
 * is re-posted after it returns.
 */
#include "toolkit/controls/SPopupMenuLoop.h"

#include "platform/window/Window.h"

namespace SOUI {

namespace {

constexpr UINT kNcLButtonDown = 0x00A1;
constexpr UINT kNcRButtonDown = 0x00A4;

bool IsPress(UINT msg) {
  return msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MBUTTONDOWN || msg == kNcLButtonDown ||
         msg == kNcRButtonDown || msg == WM_LBUTTONDBLCLK;
}

bool Inside(const RECT& rc, int x, int y) { return x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom; }

bool IsAlt(const MSG& m) {
  return (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN || m.message == WM_KEYUP || m.message == WM_SYSKEYUP) &&
         m.wParam == static_cast<WPARAM>(VK_MENU);
}

}  // namespace

void RunPopupMenuLoop(HWND top, IPopupMenuTracker& tracker, const PopupLoopOptions& options) {
  bool quit = false;
  int quitCode = 0;
  HWND lastMouse = nullptr;
  while (!tracker.IsMenuEnded()) {
    // Once another window takes the foreground, the loop stops without calling EndMenuWith.
    if (top && platform::GetForegroundWindow() != top) break;
    MSG m{};
    // Peeking first leaves an ending press or Alt in the queue, so the window it was meant for
    // still receives it after the loop.
    if (!platform::PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE)) {
      platform::WaitMessage();
      continue;
    }
    if (m.message == WM_QUIT) {
      platform::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);
      quit = true;
      quitCode = static_cast<int>(m.wParam);
      tracker.OnQuit();
      break;
    }
    if (options.altEnds && IsAlt(m)) {
      tracker.EndMenuWith(0);
      break;
    }
    if (IsPress(m.message)) {
      // The coordinates are cast through short so that negative values, such as points left of or
      // above the window, keep their sign.
      const int x = static_cast<short>(m.lParam & 0xFFFF), y = static_cast<short>((m.lParam >> 16) & 0xFFFF);
      if (!tracker.IsMenuWindow(m.hwnd)) {
        // A press elsewhere ends the menu; the window pressed still gets it, unless it toggles.
        if (options.toggleWindow && m.hwnd == options.toggleWindow && Inside(options.toggle, x, y))
          platform::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);
        tracker.EndMenuWith(0);
        break;
      }
      RECT rc{};
      platform::GetClientRect(m.hwnd, &rc);
      // A press in a menu window but outside its client area means the mouse is captured and the
      // press landed elsewhere, so it ends the pop-up and is consumed.
      if (options.pressOutsideClientEnds && (m.message == WM_LBUTTONDOWN || m.message == WM_RBUTTONDOWN) &&
          !Inside(rc, x, y)) {
        platform::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);
        tracker.EndMenuWith(0);
        break;
      }
      tracker.OnPressInMenu(m.hwnd);
    }
    // The checks above only peeked; the message is taken off the queue here.
    if (!platform::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) continue;
    if (m.message == WM_MOUSEWHEEL) {
      platform::SendMessageW(m.hwnd, m.message, m.wParam, m.lParam);
      continue;
    }
    if (options.sendMouseLeave && m.message == WM_MOUSEMOVE) {
      if (m.hwnd != lastMouse && lastMouse && platform::IsWindow(lastMouse))
        platform::SendMessageW(lastMouse, WM_MOUSELEAVE, 0, 0);
      // Only a menu window is remembered, so only menu windows ever get the synthesized
      // WM_MOUSELEAVE.
      lastMouse = tracker.IsMenuWindow(m.hwnd) ? m.hwnd : nullptr;
    }
    if (!tracker.RelayToToolTip(&m)) platform::DispatchMessageW(&m);
    // Key messages are also sent to the front menu window, so a newer submenu sees keys even while
    // another window holds the focus.
    if (!tracker.IsMenuEnded() && (m.message == WM_KEYDOWN || m.message == WM_KEYUP || m.message == WM_CHAR)) {
      HWND front = tracker.FrontMenuWindow();
      if (front && front != m.hwnd) platform::SendMessageW(front, m.message, m.wParam, m.lParam);
    }
  }
  // The quit is re-posted after the loop so the caller's own message loop still sees it and exits
  // with the same code.
  if (quit) platform::PostQuitMessage(quitCode);
}

}  // namespace SOUI
