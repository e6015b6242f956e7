/*
 * Shows tooltip text in a popup window built from a dialog layout. Mouse messages relayed to it
 * arm a delay timer while the pointer is inside the tip's rectangle. When the delay fires, the
 * popup sizes itself to the text, is kept on its monitor and is shown, and a duration timer hides
 * it again. Leaving the rectangle or pressing any button hides it and forgets the text, so the
 * next UpdateTip must supply it again.
 */
#include "uikit/STooltipCmn.h"

#include <algorithm>

#include "platform/window/Window.h"

namespace SOUI {

STooltipCmn::STooltipCmn() : SDlgBaseWnd(L"LAYOUTGLOBAL:dlg_tooltip") { SetReplaceTooltip(false); }

// The popup frees itself once its window is gone, which the manager's destructor relies on.
void STooltipCmn::OnFinalMessage(HWND) { delete this; }

BOOL STooltipCmn::PreTranslateMessage(MSG* msg) {
  if (IsWindow()) RelayEvent(msg);
  // Returns FALSE so the message still goes on to its target.
  return FALSE;
}

void STooltipCmn::UpdateTip(const TIPID& id, const CRect& rc, const std::wstring& tip, int) {
  tipId_ = id;
  tipRect_ = rc;
  text_ = tip;
  if (IsWindowVisible()) ShowTip();
}

void STooltipCmn::ClearTip() {
  tipId_ = {};
  HideTip();
}

void STooltipCmn::RelayEvent(const MSG* msg) {
  if (!msg || msg->message < WM_MOUSEMOVE || msg->message > WM_MBUTTONUP) return;
  // Coordinates are read as signed 16-bit values, so points left of or above the client origin
  // stay negative.
  const CPoint pt(static_cast<short>(msg->lParam & 0xFFFF), static_cast<short>((msg->lParam >> 16) & 0xFFFF));
  switch (msg->message) {
    case WM_MOUSEMOVE:
      // A null or zero-height rectangle counts as covering the whole window.
      if (tipRect_.IsRectNull() || tipRect_.Height() == 0 || tipRect_.PtInRect(pt)) {
        if (!IsWindowVisible() && !text_.empty()) {
          SetTimer(kTimerDelay, static_cast<UINT>(delay_));
          POINT at{pt.x, pt.y};
          platform::ClientToScreen(msg->hwnd, &at);
          // Moves the hidden popup under the pointer now; ShowTip later only resizes it from
          // there.
          SetWindowPos(nullptr, at.x, at.y + kTooltipCursorOffset, 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
      } else {
        HideTip();
        KillTimer(kTimerDuration);
      }
      break;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK: break;
    default: HideTip(); break;  // a press or release of any button
  }
}

void STooltipCmn::ShowTip() {
  if (text_.empty()) return;
  if (textWindow_) textWindow_->SetWindowText(text_);
  // The popup sizes itself to the text; a text wider than the greatest width wraps.
  if (textWindow_) {
    textWindow_->SetAttribute(L"size", L"-1,-1", false);
    const int maxWidth = kTooltipMaxWidth * GetScale() / 100;
    if (textWindow_->GetDesiredSize(-1, -1).cx > maxWidth)
      textWindow_->SetAttribute(L"size", std::to_wstring(kTooltipMaxWidth) + L",-1", false);
  }
  CSize want = GetRoot()->GetDesiredSize(-1, -1);
  CRect rc = GetWindowRect();
  rc.right = rc.left + want.cx, rc.bottom = rc.top + want.cy;
  MONITORINFO mi{};
  mi.cbSize = sizeof(mi);
  if (platform::GetMonitorInfoW(platform::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &mi)) {
    // Example: with a monitor right edge of 1920 and a tip at left 1800 that is 200 wide, the
    // right edge is 2000, so the tip moves left by 80 to 1720.
    if (rc.right > mi.rcMonitor.right) rc.OffsetRect(mi.rcMonitor.right - rc.right, 0);
    if (rc.bottom > mi.rcMonitor.bottom) rc.OffsetRect(0, mi.rcMonitor.bottom - rc.bottom);
  }
  SetWindowPos(HWND_TOPMOST, rc.left, rc.top, rc.Width(), rc.Height(),
               SWP_NOOWNERZORDER | SWP_SHOWWINDOW | SWP_NOACTIVATE);
  GetRoot()->Move(CRect(0, 0, rc.Width(), rc.Height()));
}

void STooltipCmn::HideTip() {
  if (m_hWnd) ShowWindow(SW_HIDE);
  tipRect_.SetRectEmpty();
  text_.clear();
}

BOOL STooltipCmn::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                       DWORD msgMapId) {
  result = 0;
  switch (msg) {
    case WM_TIMER:
      if (wParam == kTimerDelay) {
        KillTimer(kTimerDelay);
        ShowTip();
        SetTimer(kTimerDuration, static_cast<UINT>(duration_));
        return TRUE;
      }
      if (wParam == kTimerDuration) {
        HideTip();
        KillTimer(kTimerDuration);
        return TRUE;
      }
      break;
    case WM_INITDIALOG: textWindow_ = FindChildByName(L"txt_tip"); break;
    case WM_CREATE: platform::SetWindowTextW(hwnd, kTooltipPopupTitle); break;
    // WM_CLOSE is swallowed, so a close request does not destroy the popup.
    case WM_CLOSE: return TRUE;
    default: break;
  }
  return SDlgBaseWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, msgMapId);
}

}  // namespace SOUI
