/*
 * Implements a host's IToolTip as its own window. UpdateTip stores the text, the tool rectangle
 * and the host window. Mouse messages come through PreTranslateMessage into RelayEvent, which
 * starts the delay timer while the mouse is over the tool and hides the tip when it leaves or a
 * button is pressed. OnTimer shows the tip on the delay timer and hides it on the duration timer.
 * ShowTip sizes the window to its content, then places it above the tool plus any per-window
 * offset.
 */
#include "UI/STooltip.h"

#include "platform/window/Window.h"

using namespace SOUI;

STooltip::STooltip(int delayMs) : SDlgBaseWnd(L"LAYOUT:XML_DLG_TOOLTIP"), delay_(delayMs) {
  // A tooltip window has no tooltip of its own.
  SetReplaceTooltip(false);
}

// The object frees itself, so it must be created with new and not used after its window is
// destroyed.
void STooltip::OnFinalMessage(HWND) { delete this; }

BOOL STooltip::PreTranslateMessage(MSG* msg) {
  // Returning FALSE lets every message continue its normal dispatch.
  if (IsWindow()) RelayEvent(msg);
  return FALSE;
}

// The scale argument is unused. For example, L"a\\nb" (four characters) becomes "a", a line feed
// and "b"; a trailing backslash is kept. A visible tip is redrawn at once with the new text.
void STooltip::UpdateTip(const TIPID& id, const CRect& rc, const std::wstring& tip, int) {
  tipId_ = id;
  toolRect_ = rc;
  text_.clear();
  for (std::size_t i = 0; i < tip.size(); ++i) {
    if (tip[i] == L'\\' && i + 1 < tip.size() && tip[i + 1] == L'n') {
      text_ += L'\n';
      ++i;
    } else {
      text_ += tip[i];
    }
  }
  SWindow* tool = SWindow::GetWindowFromSwnd(id.swnd);
  hostWnd_ = tool ? tool->GetHostHwnd() : nullptr;
  if (IsWindowVisible()) ShowTip(true);
}

void STooltip::ClearTip() {
  tipId_ = {};
  ShowTip(false);
}

void STooltip::SetTipOffset(DWORD swnd, int x, int y) { offsets_[swnd] = CPoint(x, y); }

void STooltip::RelayEvent(const MSG* msg) {
  // Only mouse moves and the left, right and middle button messages pass; the wheel and other
  // messages are ignored.
  if (!msg || msg->message < WM_MOUSEMOVE || msg->message > WM_MBUTTONUP) return;
  switch (msg->message) {
    case WM_MOUSEMOVE: {
      // The halves of lParam are read as signed shorts, so a low word of 0xFFFF gives x = -1.
      const CPoint pt(static_cast<short>(msg->lParam & 0xFFFF), static_cast<short>((msg->lParam >> 16) & 0xFFFF));
      if (toolRect_.IsRectNull() || toolRect_.Height() == 0 || toolRect_.PtInRect(pt)) {
        if (IsWindowVisible() || text_.empty()) return;
        // Each move while hidden restarts the delay, so the tip shows only after the mouse rests.
        // ShowTip later recomputes the position from hostWnd_, so this move only places the hidden
        // window.
        KillTimer(kTimerDelay);
        SetTimer(kTimerDelay, static_cast<UINT>(delay_));
        const CRect at = CalcTipRect(msg->hwnd);
        SetWindowPos(nullptr, at.left, at.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      } else {
        ShowTip(false);
        KillTimer(kTimerDuration);
      }
      return;
    }
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK: return;
    default:  // a press or release of any button
      ShowTip(false);
      KillTimer(kTimerDuration);
      return;
  }
}

// Reads the tip's current size, so the window must be resized first. For example, tool left 100,
// width 80 and tip width 120 give left 100 + (80 - 120) / 2 = 80; with tool top 50 the bottom is
// 48.
CRect STooltip::CalcTipRect(HWND window) const {
  POINT topLeft{toolRect_.left, toolRect_.top}, bottomRight{toolRect_.right, toolRect_.bottom};
  platform::ClientToScreen(window, &topLeft);
  platform::ClientToScreen(window, &bottomRight);
  const CRect tool(topLeft.x, topLeft.y, bottomRight.x, bottomRight.y);
  CRect tip = GetWindowRect();
  const int width = tip.Width(), height = tip.Height();
  tip.left = tool.left + (tool.Width() - width) / 2;
  tip.right = tip.left + width;
  tip.bottom = tool.top - kGapAboveTool;
  tip.top = tip.bottom - height;
  return tip;
}

void STooltip::ShowTip(bool show) {
  if (!show) {
    if (m_hWnd) ShowWindow(SW_HIDE);
    toolRect_.SetRectEmpty();
    text_.clear();
    return;
  }
  // Hiding clears text_, so nothing shows again until UpdateTip supplies text.
  if (text_.empty()) return;
  // The window takes the size its content wants for the new text (the text at most 400 wide).
  if (textCtrl_) {
    textCtrl_->SetWindowText(text_);
    textCtrl_->SetAttribute(L"size", L"-1,-1", false);
    // The limit is compared in scaled pixels: at scale 150 a text wider than 600 is capped.
    if (textCtrl_->GetDesiredSize(-1, -1).cx > kMaxTextWidth * GetScale() / 100)
      textCtrl_->SetAttribute(L"size", std::to_wstring(kMaxTextWidth) + L",-1", false);
  }
  const CSize want = GetRoot()->GetDesiredSize(-1, -1);
  // The window is resized before CalcTipRect reads its size for centring.
  SetWindowPos(nullptr, 0, 0, want.cx, want.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  CRect rc = CalcTipRect(hostWnd_);
  const auto offset = offsets_.find(tipId_.swnd);
  if (offset != offsets_.end()) rc.OffsetRect(offset->second.x, offset->second.y);
  // The tip shows topmost without taking activation, and the root is laid out to the new size.
  SetWindowPos(HWND_TOPMOST, rc.left, rc.top, want.cx, want.cy, SWP_SHOWWINDOW | SWP_NOACTIVATE);
  GetRoot()->Move(CRect(0, 0, want.cx, want.cy));
}

int STooltip::OnInitDialog() {
  // Without "txt_tip" textCtrl_ stays null, and ShowTip sizes the window from the root alone.
  textCtrl_ = FindChildByName(L"txt_tip");
  return 0;
}

void STooltip::OnTimer(UINT_PTR id) {
  if (id == kTimerDelay) {
    // The delay timer fires once: it is killed, the tip shows, and the duration timer starts.
    KillTimer(kTimerDelay);
    ShowTip(true);
    SetTimer(kTimerDuration, static_cast<UINT>(duration_));
  } else if (id == kTimerDuration) {
    ShowTip(false);
    KillTimer(kTimerDuration);
  } else {
    SDlgBaseWnd::OnTimer(id);
  }
}

BOOL STooltip::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                    DWORD msgMapId) {
  // OnInitDialog runs first, and the base still handles WM_INITDIALOG.
  if (msg == WM_INITDIALOG) OnInitDialog();
  return SDlgBaseWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, msgMapId);
}
