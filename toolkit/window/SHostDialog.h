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

 protected:
  void OnClose() override { EndDialog(IDCANCEL); }
  void OnKeyEvent(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void OnFireEvent(EventArgs& evt) override;

 private:
  std::unique_ptr<SMessageLoop> loop_;
  INT_PTR code_ = IDCANCEL;
  bool ended_ = false;
};

}  // namespace SOUI
