/*
 * Handles the demo host's two buttons: "btn_close" destroys the host, and "btn_open_dialog" runs
 * the demo dialog modally and writes its end code into "text_result". ShownDialog wraps that
 * dialog so the onDialogShown hook runs inside DoModal's own loop. It posts itself a private
 * message while handling WM_INITDIALOG, and the hook runs when that message comes back.
 * OnFinalMessage ends the message loop only when the host was made with quitOnClose.
 */
#include "toolkit/demo/SDemoWnd.h"

#include <string>

#include "platform/window/Window.h"

namespace SOUI {

namespace {

class ShownDialog : public SDemoDialog {
 public:
  explicit ShownDialog(std::function<void(SDemoDialog&)> hook) : hook_(std::move(hook)) {}
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD id) override {
    // The hook runs from the dialog's own loop, once the dialog is on show.
    if (msg == kShown) {
      if (hook_) hook_(*this);
      return TRUE;
    }
    BOOL handled = SDemoDialog::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, id);
    // Posting, rather than calling the hook here, lets WM_INITDIALOG finish first; the hook then
    // runs on the dialog's own loop.
    if (msg == WM_INITDIALOG && hook_) platform::PostMessageW(hwnd, kShown, 0, 0);
    return handled;
  }
  static constexpr UINT kShown = WM_USER + 0x7E01;

 private:
  std::function<void(SDemoDialog&)> hook_;
};

}  // namespace

BOOL SDemoMainWnd::_HandleEvent(EventArgs* evt) {
  if (evt->GetID() != EVT_CMD) return FALSE;
  if (evt->nameFrom == L"btn_close") {
    DestroyWindow();
    return TRUE;
  }
  if (evt->nameFrom == L"btn_open_dialog") {
    ShownDialog dlg(onDialogShown);
    lastResult_ = dlg.DoModal(m_hWnd);
    if (SWindow* text = FindChildByName(L"text_result"))
      text->SetWindowText(L"对话框结果: " + std::to_wstring(lastResult_) + (lastResult_ == IDOK ? L" (确定)" : L" (取消)"));
    return TRUE;
  }
  return FALSE;
}

void SDemoMainWnd::OnFinalMessage(HWND) {
  if (quitOnClose_) platform::PostQuitMessage(0);
}

}  // namespace SOUI
