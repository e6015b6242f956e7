/*
 * Wraps SDlgBase so that an owner drives a modal dialog through stored callbacks: _HandleEvent
 * maps the three standard button names to endings, ProcessWindowMessage hands window messages to
 * the callbacks before the base, and the two cross-thread calls send a stack record's address to
 * the window stored at WM_CREATE, whose handler runs it.
 */
#include "UI/CommonDialog.h"

#include <utility>

#include "platform/window/Window.h"

using namespace SOUI;

CommonDialog::CommonDialog(const std::wstring& layoutResId, InitCallback init, CloseCallback close,
                           TimerCallback timer, ConfirmCallback confirm, CancelCallback cancel,
                           DestroyCallback destroy, CreateCallback create)
    : SDlgBase(layoutResId),
      cancel_(std::move(cancel)),
      confirm_(std::move(confirm)),
      init_(std::move(init)),
      close_(std::move(close)),
      timer_(std::move(timer)),
      destroy_(std::move(destroy)),
      create_(std::move(create)) {}

void CommonDialog::EndByButton(const CancelCallback& handler, INT_PTR code) {
  // An empty handler accepts; only an explicit 0 refuses, and then neither close_ nor EndDialog
  // runs. The answer of close_ is ignored.
  if (handler && handler() == 0) return;  // refused: the dialog stays open
  if (close_) close_();
  EndDialog(code);
}

BOOL CommonDialog::_HandleEvent(EventArgs* evt) {
  if (evt && evt->GetID() == EVT_CMD) {
    const std::wstring& name = evt->nameFrom;
    const bool standard = name == L"btn_close" || name == L"btn_cancel" || name == L"btn_confirm";
    // Held while work the dialog cannot stop runs: its buttons neither run handlers nor end it.
    if (standard && IsUserCloseHeld()) return TRUE;
    // Closing skips the cancel and confirm handlers entirely: only close_ runs.
    if (name == L"btn_close") {
      if (close_) close_();
      EndDialog(kEasyDlgClose);
      return TRUE;
    }
    if (name == L"btn_cancel") {
      EndByButton(cancel_, kEasyDlgCancel);
      return TRUE;
    }
    if (name == L"btn_confirm") {
      EndByButton(confirm_, kEasyDlgConfirm);
      return TRUE;
    }
  }
  // Non-command events, and commands from other controls, go to the base unchanged.
  return SDlgBase::_HandleEvent(evt);
}

BOOL CommonDialog::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                        DWORD msgMapId) {
  result = 0;
  switch (msg) {
    case WM_INITDIALOG:
      // A non-zero answer returns TRUE before the base sees the message; zero breaks out so the
      // base handles it too.
      if (init_ && init_(this, reinterpret_cast<HWND>(wParam), lParam) != 0) return TRUE;
      break;
    case WM_TIMER:
      if (timer_) timer_(static_cast<UINT_PTR>(wParam));
      break;
    case WM_DESTROY:
      if (destroy_) destroy_();
      break;
    case WM_CREATE:
      // Stored before the create callback runs; from here on the cross-thread calls stop returning
      // at once for lack of a window.
      uiWnd_.store(hwnd);
      if (create_) create_(reinterpret_cast<CREATESTRUCTW*>(lParam));
      break;
    case UM_EASYDLG_UI_CALL:
      // wParam is the address of a record on the sending thread's stack; returning TRUE keeps the
      // base from seeing the private message.
      if (auto* call = reinterpret_cast<UiCall*>(wParam); call && call->callback) call->callback(call->name);
      return TRUE;
    case UM_EASYDLG_UI_TASK:
      if (auto* task = reinterpret_cast<std::function<void()>*>(wParam); task && *task) (*task)();
      return TRUE;
    default:
      break;
  }
  return SDlgBase::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, msgMapId);
}

void CommonDialog::PostUiCall(const std::string& name, std::function<void(std::string)> callback) {
  // The record stays with the caller: the send returns only after the handler is done with it,
  // or without the handler having seen it.
  HWND wnd = uiWnd_.load();
  if (!wnd) return;  // never shown
  UiCall call{name, std::move(callback)};
  platform::SendMessageW(wnd, UM_EASYDLG_UI_CALL, reinterpret_cast<WPARAM>(&call), 0);
}

void CommonDialog::RunUiTask(std::function<void()> task) {
  HWND wnd = uiWnd_.load();
  if (!wnd) return;  // never shown
  platform::SendMessageW(wnd, UM_EASYDLG_UI_TASK, reinterpret_cast<WPARAM>(&task), 0);
}
