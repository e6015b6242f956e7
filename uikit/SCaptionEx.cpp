/*
 * Routes the caption's left-button and mouse-move messages by drag mode: mode 1 and all other
 * messages go to the toolkit caption, while mode 0 moves this control by the cursor's travel since
 * the last step.
 */
#include "uikit/SCaptionEx.h"

namespace SOUI {

HRESULT SCaptionEx::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  return SWindow::SetAttribute(name, value, loading);
}

BOOL SCaptionEx::ProcessSwndMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  const bool mouse = msg == WM_LBUTTONDOWN || msg == WM_LBUTTONDBLCLK || msg == WM_MOUSEMOVE || msg == WM_LBUTTONUP;
  if (!mouse || dragMode_ == 1) return SCaption::ProcessSwndMessage(msg, wParam, lParam, result);
  result = 0;
  if (dragMode_ != 0) return TRUE;
  // Each word is cast to short so positions left of or above the host's origin stay negative.
  const POINT pt{static_cast<short>(lParam & 0xFFFF), static_cast<short>((lParam >> 16) & 0xFFFF)};
  switch (msg) {
    case WM_LBUTTONDOWN:
      dragging_ = 1;
      lastPoint_ = pt;
      SetCapture();  // so the moves keep coming once the cursor leaves the control
      break;
    case WM_MOUSEMOVE:
      if (dragging_) {
        CRect rc = GetWindowRect();
        rc.OffsetRect(pt.x - lastPoint_.x, pt.y - lastPoint_.y);
        Move(rc);
        lastPoint_ = pt;
      }
      break;
    case WM_LBUTTONUP:
      dragging_ = 0;
      if (IsCapturing()) ReleaseCapture();
      break;
    default: break;  // a double click does nothing
  }
  return TRUE;
}

}  // namespace SOUI
