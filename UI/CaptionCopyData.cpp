#include "UI/CaptionCopyData.h"

#include "Utility/CopyData.h"
#include "Share/Log.h"
#include "UI/SDlgWke.h"
#include "uikit/WkeApi.h"

namespace {

constexpr int kSignInDialogKind = 1;

}  // namespace

namespace {

LRESULT RunSignInScript(const CopyDataCommand& command, SOUI::SDlgWke* signInDialog) {
  if (command.code != kCopyDataRunSignInScript) return 0;
  if (!command.pointer) {
    LOG_INFO(L"ReceiveCaptionCopyData,20000 without a text of this process");
    return 0;
  }
  // Script runs only in the program's own sign-in page.
  if (!signInDialog || signInDialog->GetDlgType() != kSignInDialogKind) return 0;
  wkeWebView view = signInDialog->GetWebView();
  if (!view || !uikit::wke::Ready()) return 0;
  uikit::wke::Get().wkeRunJSW(view, command.pointer);
  return 0;
}

}  // namespace

LRESULT ReceiveCaptionCopyData(WPARAM wParam, LPARAM copyData, SOUI::SDlgWke* signInDialog) {
  (void)wParam;
  CopyDataCommand command;
  // Size and sender are checked here: a record of another process arrives without its value.
  if (!ReadCopyDataCommand(copyData, &command)) return 0;
  return RunSignInScript(command, signInDialog);
}

LRESULT ReceiveCaptionCopyData(WPARAM wParam, LPARAM copyData, DWORD senderProcessId, SOUI::SDlgWke* signInDialog) {
  (void)wParam;
  CopyDataCommand command;
  if (!ReadCopyDataCommand(copyData, senderProcessId, &command)) return 0;
  return RunSignInScript(command, signInDialog);
}
