#pragma once
// EasyDlgBase: the base of the program's small modal dialogs. A dialog derives from it and
// overrides a handful of virtual operations; it needs no message or event map of its own.
//
// The base owns a CommonDialog built from the layout resource given to the constructor and
// binds the dialog's seven callbacks to the virtual operations below. The callbacks run only
// once the window exists, when the derived object is complete, so the most-derived override
// runs.
//
// Results of DoModal: 1 "btn_confirm", 2 "btn_cancel", 8 "btn_close", 100 closed by the modal
// dialog stack, or whatever code the dialog gives EndDialog itself. OnClose also runs after an
// accepted confirm or cancel; a confirm or cancel handler that answers 0 keeps the dialog open.
//
// A member whose worker cannot be stopped holds the user's endings (Escape, the close box, WM_CLOSE
// and Alt+F4) while it runs: HoldUserClose on the window OnInitDialog is given, once the worker is
// posted; the worker then ends the dialog itself.
//
// Workers reach the dialog's thread only through PostUiCall and RunUiTask; both wait until the
// UI thread has run the code, so a worker lets go of every lock the dialog's handlers take
// before it calls them. Both return at once when the window is gone.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "UI/CommonDialog.h"

class EasyDlgBase {
 public:
  // The layout resource, such as "LAYOUT:XML_DLG_WELCOME". No window is made yet.
  explicit EasyDlgBase(const std::wstring& layoutResId);
  EasyDlgBase(const EasyDlgBase&) = delete;
  EasyDlgBase& operator=(const EasyDlgBase&) = delete;

  // The virtual operations, in this order.
  virtual ~EasyDlgBase();
  // The window itself is handed over; keep it to find controls and to set timers on it.
  virtual int OnInitDialog(SOUI::SDlgBase* dialog, HWND focus, LPARAM param) = 0;
  // The result is ignored.
  virtual int OnClose() = 0;
  virtual void OnDestroy() {}
  // Non-zero accepts the button.
  virtual int OnConfirm() = 0;
  virtual int OnCancel() = 0;
  // The result is ignored.
  virtual std::int64_t OnCreate(CREATESTRUCTW* cs) {
    (void)cs;
    return 0;
  }
  virtual void OnTimer(UINT_PTR id) { (void)id; }
  virtual std::int64_t DoModal(HWND parent);

  void PostUiCall(const std::string& name, std::function<void(std::string)> callback);
  void RunUiTask(std::function<void()> task);

  // The dialog window (no window handle until DoModal makes it).
  CommonDialog& GetCommonDialog() { return *dialog_; }

 private:
  std::unique_ptr<CommonDialog> dialog_;
};
