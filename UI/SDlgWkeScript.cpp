// The script functions of the web dialog's pages. Each call finds its dialog from the calling
// page's view (SWkeWebkit::FromWebView); nothing here keeps a dialog. Everything that changes
// the dialog beyond its QQ URL, its sign-in flag and the registration path is posted.
#include <optional>
#include <string>

#include "Share/DlgRecallManager.h"
#include "Share/Log.h"
#include "UI/SDlgWke.h"
#include "net/AccountModuleBridge.h"
#include "platform/window/Clipboard.h"
#include "platform/window/Window.h"
#include "uikit/WkeApi.h"
#include "uikit/WkeBridge.h"

namespace SOUI {
namespace {

// Longest text a page may put on the clipboard: 1 MiB of UTF-16.
constexpr std::size_t kMaxClipboardChars = 512 * 1024;
// Longest address a page may hand to the shell.
constexpr std::size_t kMaxShellUrl = 2048;
// Longest sign-in text (and second text) a page may hand to the account module.
constexpr std::size_t kMaxSignInText = 8192;

uikit::SWkeWebkit* CallingWeb(jsExecState es) {
  return uikit::SWkeWebkit::FromWebView(uikit::wke::Get().jsGetWebView(es));
}

HWND HostOf(uikit::SWkeWebkit* web) { return web ? web->GetHostHwnd() : nullptr; }

SDlgWke* DialogOf(uikit::SWkeWebkit* web) { return web ? dynamic_cast<SDlgWke*>(web->GetContainer()) : nullptr; }

int IntArg(jsExecState es, int index) {
  const auto& api = uikit::wke::Get();
  return api.jsToInt(es, api.jsArg(es, index));
}

void PostCommand(HWND host, int command) {
  if (host) platform::PostMessageW(host, UM_WKE_PAGE_COMMAND, static_cast<WPARAM>(static_cast<INT_PTR>(command)), 0);
}

// The shell opens http(s) addresses of a sane length only; anything else (a refused text too)
// is logged and dropped.
void OpenWithShell(const std::optional<std::wstring>& url) {
  if (!url) return;
  if (url->size() > kMaxShellUrl) {
    LOG_WARN(L"SDlgWke,shell address too long,{}", url->size());
    return;
  }
  uikit::OpenInShell(*url);
}

jsValue Undefined() { return uikit::wke::Get().jsUndefined(); }

jsValue CopyTextData(jsExecState es) {
  if (!CallingWeb(es)) return Undefined();
  const std::optional<std::wstring> text = uikit::PageText(es, 0);
  if (!text) return Undefined();
  if (text->size() > kMaxClipboardChars) {
    LOG_WARN(L"SDlgWke,clipboard text refused,{}", text->size());
    return Undefined();
  }
  platform::SetClipboardText(*text);
  return Undefined();
}

jsValue CommonTipDlg(jsExecState es) {
  if (SDlgWke* dlg = DialogOf(CallingWeb(es))) platform::PostMessageW(dlg->m_hWnd, WM_CLOSE, 0, 0);
  return Undefined();
}

jsValue GetSystemInfo(jsExecState es) {
  // Only the account pages of a web dialog are told the machine's facts.
  if (!DialogOf(CallingWeb(es))) return Undefined();
  const std::wstring info = AccountModuleBridge::Instance().GetSystemInfo();
  return uikit::wke::Get().jsString(es, info.c_str());
}

jsValue ShowFeedbackWindow(jsExecState es) {
  PostCommand(HostOf(CallingWeb(es)), -7);
  return Undefined();
}

jsValue LoginDlgNotify(jsExecState es) {
  uikit::SWkeWebkit* web = CallingWeb(es);
  if (!web) return Undefined();
  const int code = IntArg(es, 0);
  switch (code) {
    case -1: PostCommand(HostOf(web), -1); break;
    case 11: OpenWithShell(uikit::PageText(es, 1)); break;
    case 12: {
      // A refused text keeps the path there was, as a refused path does.
      const std::optional<std::wstring> path = uikit::PageText(es, 1);
      if (path && !path->empty()) {
        if (SDlgWke::IsAcceptableRegisterPath(*path))
          SDlgWke::SetRegisterPath(*path + L"?");
        else
          LOG_WARN(L"SDlgWke,registration path refused,{}", path->substr(0, 300));
      }
      PostCommand(HostOf(web), 12);
      break;
    }
    case 14: PostCommand(HostOf(web), 14); break;
    default: PostCommand(HostOf(web), code); break;
  }
  return Undefined();
}

jsValue QQLoginClick(jsExecState es) {
  SDlgWke* dlg = DialogOf(CallingWeb(es));
  if (!dlg) return Undefined();
  const std::optional<std::wstring> url = uikit::PageText(es, 0);
  if (!url) return Undefined();
  dlg->SetQQLoginUrl(*url);
  // The window, never the object: the main window asks SDlgWke::FindQQLoginUrl while it is open.
  platform::PostMessageW(DlgRecallManager::Instance().GetMainWindow(), UM_MAIN_QQ_LOGIN,
                         reinterpret_cast<WPARAM>(dlg->m_hWnd), 0);
  return Undefined();
}

// jsLoginSuccess(signInText, secondText): the page has signed the user in with the account
// service and hands the result to the account module, which reports the user (31024); the
// caption then ends this dialog. The dialog stays open until then, so a refused text leaves the
// page to say so.
jsValue LoginSuccess(jsExecState es) {
  if (!DialogOf(CallingWeb(es))) return Undefined();
  const std::optional<std::wstring> signInText = uikit::PageText(es, 0);
  const std::optional<std::wstring> secondText = uikit::PageText(es, 1);
  if (!signInText || !secondText) return Undefined();
  if (signInText->empty() || signInText->size() > kMaxSignInText || secondText->size() > kMaxSignInText) {
    LOG_WARN(L"SDlgWke,sign-in text refused,{},{}", signInText->size(), secondText->size());
    return Undefined();
  }
  LOG_INFO(L"SDlgWke,a page signed in,handing it to the account module");
  AccountModuleBridge::Instance().SignInFromPage(*signInText, *secondText);
  return Undefined();
}

jsValue UserinfoDlgNotify(jsExecState es) {
  uikit::SWkeWebkit* web = CallingWeb(es);
  if (!web) return Undefined();
  const int code = IntArg(es, 0);
  if (code == 2)
    OpenWithShell(uikit::PageText(es, 1));
  else
    PostCommand(HostOf(web), code);
  return Undefined();
}

jsValue UserLogin(jsExecState es) {
  SDlgWke* dlg = DialogOf(CallingWeb(es));
  if (!dlg) return Undefined();
  dlg->SetSignInRequested();
  platform::PostMessageW(dlg->m_hWnd, WM_CLOSE, 0, 0);
  platform::PostMessageW(DlgRecallManager::Instance().GetMainWindow(), UM_MAIN_USER_LOGIN,
                         static_cast<WPARAM>(dlg->GetDlgType()), 0);
  return Undefined();
}

jsValue AboutDlgNotify(jsExecState es) {
  uikit::SWkeWebkit* web = CallingWeb(es);
  if (!web) return Undefined();
  const int code = IntArg(es, 0);
  if (code == -1)
    PostCommand(HostOf(web), -1);
  else if (code == 2)
    OpenWithShell(uikit::PageText(es, 1));
  return Undefined();
}

jsValue FbClose(jsExecState es) {
  if (SDlgWke* dlg = DialogOf(CallingWeb(es))) PostCommand(dlg->m_hWnd, -1);
  return Undefined();
}

jsValue FbOpenUrl(jsExecState es) {
  if (CallingWeb(es)) OpenWithShell(uikit::PageText(es, 0));
  return Undefined();
}

}  // namespace

void RegisterWkeScriptFunctions(wkeWebView view, int type) {
  if (!view) return;
  using uikit::WkeBridge;
  WkeBridge::Bind(view, "jsCopyTextData", CopyTextData, 1);
  WkeBridge::Bind(view, "jsCommonTipDlg", CommonTipDlg, 1);
  WkeBridge::Bind(view, "jsGetSystemInfo", GetSystemInfo, 0);
  WkeBridge::Bind(view, "ShowFeedbackWindow", ShowFeedbackWindow, 0);
  switch (type) {
    case 1:
      WkeBridge::Bind(view, "jsLoginDlgNotify", LoginDlgNotify, 1);
      WkeBridge::Bind(view, "jsQQLoginClick", QQLoginClick, 1);
      WkeBridge::Bind(view, "jsLoginSuccess", LoginSuccess, 2);
      break;
    case 7:
    case 8:
      WkeBridge::Bind(view, "jsLoginDlgNotify", LoginDlgNotify, 1);
      WkeBridge::Bind(view, "jsLoginSuccess", LoginSuccess, 2);
      break;
    case 4:
    case 9:
      WkeBridge::Bind(view, "UserinfoDlgNotify", UserinfoDlgNotify, 1);
      WkeBridge::Bind(view, "wc_UserLogin", UserLogin, 1);
      break;
    case 5: WkeBridge::Bind(view, "jsAboutDlgNotify", AboutDlgNotify, 1); break;
    case 10:
      WkeBridge::Bind(view, "fb_close", FbClose, 1);
      WkeBridge::Bind(view, "fb_OpenUrl", FbOpenUrl, 1);
      break;
    default: break;
  }
}

}  // namespace SOUI
