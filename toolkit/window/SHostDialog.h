#pragma once
// SHostDialog: a host window run modally. DoModal disables the owner, creates and shows the
// dialog, and runs a message loop of its own (nested in whatever loop called it) until
// EndDialog; then it enables the owner again, destroys the window and returns the end code.
// Dialogs nest: a dialog may run another from any of its handlers.
//
// The toolkit's own endings: WM_CLOSE and the Escape key end the dialog with IDCANCEL (2); a
// command from a window with id IDOK (1) or IDCANCEL (2) that the dialog's event map left
// unhandled ends it with that id. A WM_QUIT that arrives while the dialog runs ends the dialog
// (IDCANCEL unless EndDialog gave a code) and is posted again for the loop below.
//
// A dialog whose work cannot be stopped holds the user's endings shut while it runs
// (HoldUserClose): Escape, WM_CLOSE (the window manager's close, Alt+F4, the system menu's close)
// and those unhandled IDOK/IDCANCEL commands then do nothing, and the dialog stays until its own
// EndDialog. The code's endings (EndDialog, the dialog stack, WM_QUIT) are not held.
#include <memory>

#include "toolkit/window/SHostWnd.h"

namespace SOUI {

constexpr INT_PTR IDOK = 1;
constexpr INT_PTR IDCANCEL = 2;

class SHostDialog : public SHostWnd {
 public:
  explicit SHostDialog(const std::wstring& layoutResId = L"") : SHostWnd(layoutResId) {}

  // -1 when the window cannot be created.
  virtual INT_PTR DoModal(HWND owner = nullptr);
  virtual void EndDialog(INT_PTR code);
  // The dialog's own loop while it runs modally.
  SMessageLoop* GetMsgLoop() override;
  bool IsModalRunning() const { return loop_ != nullptr; }
  // While held, the user's endings above do nothing.
  void HoldUserClose(bool hold) { userCloseHeld_ = hold; }
  bool IsUserCloseHeld() const { return userCloseHeld_; }

 protected:
  void OnClose() override { EndDialogByUser(IDCANCEL); }
  // An ending the user asked for: EndDialog(code) unless the user's endings are held; true when
  // it ended the dialog.
  bool EndDialogByUser(INT_PTR code);
  void OnKeyEvent(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void OnFireEvent(EventArgs& evt) override;

 private:
  std::unique_ptr<SMessageLoop> loop_;
  INT_PTR code_ = IDCANCEL;
  bool ended_ = false;
  bool userCloseHeld_ = false;
};

}  // namespace SOUI
