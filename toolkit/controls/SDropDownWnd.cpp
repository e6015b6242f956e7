#include "toolkit/controls/SDropDownWnd.h"

#include "platform/window/Window.h"

namespace SOUI {

SDropDownWnd::SDropDownWnd() { SetLayoutXml(L"<SOUI><root colorBkgnd='#FFFFFF'/></SOUI>"); }

bool SDropDownWnd::CreateDropDown(HWND owner) {
  owner_ = owner;
  return Create(owner, WS_POPUP, WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST, 0, 0, 1, 1) != nullptr;
}

void SDropDownWnd::EndDropDown(int code) {
  if (ended_) return;
  ended_ = true;
  code_ = code;
  if (owner_) platform::PostMessageW(owner_, WM_NULL, 0, 0);
}

BOOL SDropDownWnd::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                        DWORD msgMapId) {
  if (msg == WM_KEYDOWN && (static_cast<int>(wParam) == VK_ESCAPE || static_cast<int>(wParam) == VK_RETURN)) {
    result = 0;
    EndDropDown(static_cast<int>(wParam) == VK_RETURN ? kChosen : kCancelled);
    return TRUE;
  }
  return SHostWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, msgMapId);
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
  bool quit = false;
  int quitCode = 0;
  while (!ended_) {
    if (top && platform::GetForegroundWindow() != top) break;
    MSG m{};
    if (!platform::PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE)) {
      platform::WaitMessage();
      continue;
    }
    if (m.message == WM_QUIT) {
      platform::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);
      quit = true;
      quitCode = static_cast<int>(m.wParam);
      break;
    }
    bool press = m.message == WM_LBUTTONDOWN || m.message == WM_RBUTTONDOWN || m.message == WM_MBUTTONDOWN ||
                 m.message == WM_LBUTTONDBLCLK;
    if (press && m.hwnd != m_hWnd) {
      CPoint pt(static_cast<short>(m.lParam & 0xFFFF), static_cast<short>((m.lParam >> 16) & 0xFFFF));
      if (m.hwnd == owner_ && toggle.PtInRect(pt)) platform::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);
      break;
    }
    if (!platform::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) continue;
    platform::DispatchMessageW(&m);
    if (!ended_ && m.hwnd != m_hWnd && (m.message == WM_KEYDOWN || m.message == WM_KEYUP || m.message == WM_CHAR))
      platform::SendMessageW(m_hWnd, m.message, m.wParam, m.lParam);
  }
  running_ = false;
  if (m_hWnd) platform::ShowWindow(m_hWnd, SW_HIDE);
  if (quit) platform::PostQuitMessage(quitCode);
  return ended_ ? code_ : kCancelled;
}

}  // namespace SOUI
