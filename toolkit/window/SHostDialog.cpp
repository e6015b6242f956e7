#include "toolkit/window/SHostDialog.h"

#include "Share/Log.h"
#include "platform/window/Window.h"

namespace SOUI {

INT_PTR SHostDialog::DoModal(HWND owner) {
  if (m_hWnd) return -1;
  bool disabledOwner = owner && platform::IsWindow(owner) && platform::IsWindowEnabled(owner);
  if (disabledOwner) platform::EnableWindow(owner, FALSE);
  ended_ = false;
  code_ = IDCANCEL;
  // The loop exists from creation on, so that whatever registers with GetMsgLoop while the
  // window is made (a tooltip) lands in this dialog's loop.
  loop_ = std::make_unique<SMessageLoop>();
  HWND hwnd = Create(owner, WS_POPUP, 0, 0, 0, 0, 0);
  if (!hwnd) {
    loop_.reset();
    if (disabledOwner) platform::EnableWindow(owner, TRUE);
    return -1;
  }
  if (!ended_) {
    CenterWindow(owner);
    platform::ShowWindow(hwnd, SW_SHOWNORMAL);
    platform::SetActiveWindow(hwnd);
    // UpdateWindow paints at once, as Windows shows a dialog before its loop runs.
    UpdateWindow();
  }
  bool quit = false;
  int quitCode = 0;
  if (!ended_) {
    loop_->Run();
    quit = loop_->ReceivedQuit();
    quitCode = loop_->GetExitCode();
  }
  INT_PTR code = ended_ ? code_ : IDCANCEL;
  // The owner is enabled before the dialog goes, so that activation returns to it; the loop
  // goes last (the window's tooltip leaves it when the window is destroyed).
  if (disabledOwner) platform::EnableWindow(owner, TRUE);
  if (m_hWnd && platform::IsWindow(m_hWnd)) platform::DestroyWindow(m_hWnd);
  loop_.reset();
  if (owner && platform::IsWindow(owner)) platform::SetActiveWindow(owner);
  if (quit) platform::PostQuitMessage(quitCode);
  return code;
}

void SHostDialog::EndDialog(INT_PTR code) {
  if (ended_) return;
  ended_ = true;
  code_ = code;
  if (loop_) loop_->Quit(static_cast<int>(code));
}

bool SHostDialog::EndDialogByUser(INT_PTR code) {
  if (userCloseHeld_) {
    LOG_TRACE(L"SHostDialog::EndDialogByUser,held while the dialog works,end code {} refused", static_cast<int>(code));
    return false;
  }
  EndDialog(code);
  return true;
}

SMessageLoop* SHostDialog::GetMsgLoop() { return loop_ ? loop_.get() : SHostWnd::GetMsgLoop(); }

void SHostDialog::OnKeyEvent(UINT msg, WPARAM wParam, LPARAM lParam) {
  SHostWnd::OnKeyEvent(msg, wParam, lParam);
  if (!IsMsgHandled() && msg == WM_KEYDOWN && wParam == static_cast<WPARAM>(VK_ESCAPE)) {
    SetMsgHandled(TRUE);
    EndDialogByUser(IDCANCEL);
  }
}

void SHostDialog::OnFireEvent(EventArgs& evt) {
  SHostWnd::OnFireEvent(evt);
  if (evt.handled == 0 && evt.GetID() == EVT_CMD && (evt.idFrom == IDOK || evt.idFrom == IDCANCEL)) {
    ++evt.handled;
    EndDialogByUser(evt.idFrom);
  }
}

}  // namespace SOUI
