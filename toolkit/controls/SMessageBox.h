#pragma once
// The toolkit's message box: a small modal dialog with a caption bar, an icon by the type's
// MB_ICON* flag, the text (wrapped at 400 pixels) and the buttons of the type's MB_* button set
// ("确定", "取消", "中止", "重试", "忽略", "是", "否"), which end it with IDOK ... IDNO. The default
// button (the first, or the second with MB_DEFBUTTON2) has the focus, so Return or Space presses
// it. Escape and the close box end it with IDCANCEL when the box has a Cancel button, with IDOK
// for an OK-only box, and do nothing otherwise (as Windows does). The texts are set on the
// windows after the layout is made, never written into the layout.
//
// SMessageBoxService is the message-box service (platform/core/MessageBox.h) of a program that
// shows its windows: install it with platform::SetMessageBoxService when a display is present.
// The box runs on the calling thread, as a Windows message box does; without an application
// object it answers like the default service.
#include <string>
#include <vector>

#include "platform/core/MessageBox.h"
#include "toolkit/window/SHostDialog.h"

namespace SOUI {

class SMessageBoxWnd : public SHostDialog {
 public:
  SMessageBoxWnd(const std::wstring& text, const std::wstring& caption, UINT type);
  // The buttons' result codes, left to right.
  const std::vector<int>& GetButtonIds() const { return buttons_; }
  // What Escape and the close box give (0: they do nothing).
  int GetEscapeCode() const { return escapeCode_; }
  BOOL _HandleEvent(EventArgs* evt) override;

 protected:
  int OnCreate(const CREATESTRUCTW* cs) override;
  void OnKeyEvent(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void OnClose() override;

 private:
  std::wstring text_, caption_;
  UINT type_;
  std::vector<int> buttons_;
  int escapeCode_ = 0;
};

// Shows the box modally over owner; the pressed button's id (IDOK ... IDNO), -1 when the
// window could not be made.
int SMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type);

class SMessageBoxService : public platform::IMessageBoxService {
 public:
  int Show(const platform::MessageBoxRequest& request) override;
};

}  // namespace SOUI
