#pragma once
// CommonDialog: the modal window behind every small task dialog (EasyDlgBase owns one).
//
// It gives its owner seven callbacks (any may be empty; an empty one is skipped):
//   - the three standard buttons: "btn_close" runs the close callback and ends the dialog with 8;
//     "btn_cancel" / "btn_confirm" run the cancel / confirm callback and, when it answers
//     non-zero (an empty callback counts as yes), the close callback, then end the dialog with
//     2 / 1. An answer of 0 leaves the dialog open. While the user's endings are held
//     (SHostDialog::HoldUserClose) the three buttons do nothing.
//   - window messages, before the bases see them: WM_INITDIALOG (the init callback; a non-zero
//     answer consumes it, so the base's mask timer does not start), WM_TIMER, WM_DESTROY and
//     WM_CREATE (the create callback runs before the layout's children are made) go on to the
//     base afterwards.
//   - two messages through which any thread runs code on the dialog's thread and waits for it:
//     32771 a named call (PostUiCall), 32772 a task (RunUiTask).
//
// PostUiCall and RunUiTask send synchronously. The record they hand over lives on the caller's
// stack for the whole send, so nothing is left behind when the window is gone: a send to a
// window that no longer exists (or is destroyed before it serves the message) returns at once
// without running the code. The handle they send to is kept in an atomic of its own, so a worker
// never reads the window object while the UI thread changes it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "uikit/SDlgBase.h"

constexpr UINT UM_EASYDLG_UI_CALL = WM_APP + 3;  // 32771
constexpr UINT UM_EASYDLG_UI_TASK = WM_APP + 4;  // 32772

// Result codes of the standard buttons (100, closed by the dialog stack, comes from SDlgBase).
constexpr INT_PTR kEasyDlgConfirm = 1;
constexpr INT_PTR kEasyDlgCancel = 2;
constexpr INT_PTR kEasyDlgClose = 8;

class CommonDialog : public SOUI::SDlgBase {
 public:
  using CancelCallback = std::function<int()>;
  using ConfirmCallback = std::function<int()>;
  using InitCallback = std::function<int(SOUI::SDlgBase* dialog, HWND focus, LPARAM param)>;
  using CloseCallback = std::function<int()>;
  using TimerCallback = std::function<void(UINT_PTR id)>;
  using DestroyCallback = std::function<void()>;
  using CreateCallback = std::function<std::int64_t(CREATESTRUCTW* cs)>;

  CommonDialog(const std::wstring& layoutResId, InitCallback init, CloseCallback close, TimerCallback timer,
               ConfirmCallback confirm, CancelCallback cancel, DestroyCallback destroy, CreateCallback create);

  BOOL _HandleEvent(SOUI::EventArgs* evt) override;
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD msgMapId = 0) override;

  // Any thread: calls `callback` with `name` on the dialog's thread and returns when it has run
  // (at once, without running it, when the dialog has no window).
  void PostUiCall(const std::string& name, std::function<void(std::string)> callback);
  // Any thread: runs `task` on the dialog's thread and returns when it has run (at once, without
  // running it, when the dialog has no window).
  void RunUiTask(std::function<void()> task);

 private:
  struct UiCall {
    std::string name;
    std::function<void(std::string)> callback;
  };

  // A button that ends the dialog when its handler accepts.
  void EndByButton(const CancelCallback& handler, INT_PTR code);

  // In this order, as the dialog's owners bind them.
  CancelCallback cancel_;
  ConfirmCallback confirm_;
  InitCallback init_;
  CloseCallback close_;
  TimerCallback timer_;
  DestroyCallback destroy_;
  CreateCallback create_;
  // The window of the current (or last) run; handles are never reused, so a send to the handle
  // of a destroyed window fails instead of reaching another one.
  std::atomic<HWND> uiWnd_{nullptr};
};
