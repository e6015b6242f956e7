// The account side of the caption part: the account display, the user button, the sign-in and
// user-centre web dialogs, the sign-in error box, the QQ sign-in dialog and the account module's
// notifications. Everything runs on the UI thread; the dialogs are modal, so these handlers can
// run inside each other's loops. What the caption holds of a dialog (webDialog_, qqDialog_, the
// open error box) is cleared on every way out of the dialog's run.
#include <map>
#include <utility>

#include "Share/DlgRecallManager.h"
#include "Share/Log.h"
#include "UI/SDlgQQLogin.h"
#include "UI/SDlgWke.h"
#include "UI/SPartCaption.h"
#include "UI/TranslateText.h"
#include "net/AccountModuleBridge.h"
#include "net/HotPlugModule.h"
#include "net/MakerSettings.h"
#include "platform/window/Window.h"
#include "uikit/SDlgTipChina.h"
#include "uikit/SImageWndEx.h"

namespace {

constexpr const wchar_t* kProductName = L"Pebble一键重装系统";
constexpr const wchar_t* kDeviceLogin = L"8";

// Clears a holder when the run it guards ends, however it ends.
template <class T>
class HeldWhileRunning {
 public:
  HeldWhileRunning(T*& holder, T* value) : holder_(holder) { holder_ = value; }
  ~HeldWhileRunning() { holder_ = nullptr; }
  HeldWhileRunning(const HeldWhileRunning&) = delete;
  HeldWhileRunning& operator=(const HeldWhileRunning&) = delete;

 private:
  T*& holder_;
};

SOUI::SDlgTipChina*& OpenErrorDialog() {
  static SOUI::SDlgTipChina* dialog = nullptr;
  return dialog;
}

std::wstring Text(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

// A text's lines as content lines of the box: a content line is one line of the box (a
// selectable line is a one-line edit), so a line break in the text starts another line.
void AddContentLines(SOUI::SDlgTipChina& box, const std::wstring& text) {
  std::size_t start = 0;
  for (std::size_t at = text.find(L'\n'); at != std::wstring::npos; at = text.find(L'\n', start)) {
    box.AddContent(text.substr(start, at - start));
    start = at + 1;
  }
  box.AddContent(text.substr(start));
}

IAccountUser* User() { return AccountModuleBridge::Instance().GetUser(); }

bool IsDeviceLogin() {
  IAccountUser* user = User();
  return user && Text(user->GetAccountType()) == kDeviceLogin;
}

HWND TopWindow() { return DlgRecallManager::Instance().GetTopWindow(); }

}  // namespace

std::wstring SPartCaption::SignInErrorText(int code) {
  // Built once, through the translator.
  static const std::map<int, std::wstring> table = [] {
    const std::wstring network = TranslateText(L"网络异常，请重新登录");
    const std::wstring json = TranslateText(L"服务器json解析异常，请重新登录");
    const std::wstring user = TranslateText(L"用户信息返回异常，请重新登录");
    const std::wstring devices = TranslateText(L"当前账号已达到最大的同时登录设备数");
    return std::map<int, std::wstring>{
        {-10001, network},
        {-10002, json},
        {-10003, user},
        {-1, user},
        {-10, devices},
        {500, devices},
        {-10005, TranslateText(L"获取用户信息出现未知错误")},
        {-10006, TranslateText(L"无法同步用户信息")},
        {-13, TranslateText(L"您的账户涉嫌租借账号行为，我们已暂") + L"\n" + TranslateText(L"时限制登录，如有异议，请联系客服")},
        {-14, TranslateText(L"你的账户存在异常退款行为，我们已暂") + L"\n" + TranslateText(L"时限制登录，如有异议，请联系客服")},
    };
  }();
  const auto found = table.find(code);
  return found != table.end() ? found->second : TranslateText(L"未知的错误，请联系客服");
}

SOUI::SDlgTipChina* SPartCaption::GetOpenErrorDialog() { return OpenErrorDialog(); }

void SPartCaption::OpenCustomerService(const wchar_t* position) const {
  AccountModuleBridge& bridge = AccountModuleBridge::Instance();
  bridge.OpenCustomerService(kProductName, position, 0, bridge.GetWebBaseUrl());
}

void SPartCaption::RefreshUserDisplay() {
  if (!GetPartWnd()) return;
  AccountModuleBridge& bridge = AccountModuleBridge::Instance();
  IAccountServerConfig* server = bridge.GetServerConfig();
  IAccountUser* user = bridge.GetUser();
  if (!server || !server->IsAccountEnabled()) {
    if (signButton_) signButton_->SetVisible(false);
    if (headImage_) headImage_->SetVisible(false);
  } else if (user && user->IsSignedIn()) {
    LOG_INFO(L"SPartCaption::RefreshUserDisplay,signed in");
    if (signButton_) {
      if (SOUI::SWindow* parent = signButton_->GetParent(); parent && !parent->IsVisible()) parent->SetVisible(true);
      signButton_->SetVisible(true);
      signButton_->SetWindowText(TranslateText(L"个人中心"));
      signButton_->SetToolTipText(TranslateText(L"个人中心"));
    }
    if (headImage_) {
      headImage_->SetUrl(L"");
      headImage_->SetUrl(Text(user->GetAvatarUrl()));
      headImage_->SetAttribute(L"class", L"gcls_md_head_show", false);
      headImage_->SetVisible(true);
    }
  } else {
    LOG_INFO(L"SPartCaption::RefreshUserDisplay,signed out");
    if (signButton_) {
      signButton_->SetVisible(true);
      signButton_->SetAttribute(L"class", L"gts_md_btn_sign", false);
      signButton_->SetWindowText(TranslateText(L"登录"));
      signButton_->SetToolTipText(TranslateText(L"点击登录"));
    }
    if (headImage_) {
      headImage_->SetAttribute(L"class", L"gcls_md_head_hide", false);
      headImage_->SetVisible(false);
    }
  }
  GetPartWnd()->Invalidate();
}

bool SPartCaption::OnUserButton(SOUI::EventArgs* evt) {
  (void)evt;
  IAccountUser* user = User();
  if (!user || Text(user->GetUserId()).empty()) {
    SOUI::SDlgTipChina tip(kProductName, TranslateText(L"确定"), L"");
    tip.AddContent(TranslateText(L"网络异常，请重启软件后重试！"));
    tip.DoModal(nullptr);
    // Through the main window's close path, so a running re-install step is asked about first.
    LOG_WARN(L"SPartCaption::OnUserButton,no user id,closing");
    PostToHost(WM_CLOSE);
    return true;
  }
  if (IsDeviceLogin()) {
    ShowUserCenter();
    return true;
  }
  std::int32_t code = 0;
  if (!user->GetSignInError(&code)) {
    ShowUserCenter();
  } else if (ShowSignInError(code)) {
    ShowSignInDialog(0);
  }
  return true;
}

int SPartCaption::ShowSignInDialog(int flag) {
  SOUI::SDlgWke dialog;
  HeldWhileRunning<SOUI::SDlgWke> held(webDialog_, &dialog);
  dialog.SetLoginFlag(flag);
  dialog.SetType(kSignInKind);
  if (IAccountUser* user = User()) user->SetPageMode(L"0");
  return static_cast<int>(dialog.DoModal(TopWindow()));
}

void SPartCaption::ShowUserCenter() {
  SOUI::SDlgWke dialog;
  dialog.SetType(kUserCentreKind);
  if (dialog.DoModal(TopWindow()) == kUserCentreSignOut) SignOut();
}

void SPartCaption::SignOut() {
  AccountModuleBridge& bridge = AccountModuleBridge::Instance();
  bridge.SignOut();
  platform::SendMessageW(HostHwnd(), kMsgUserChanged, 0, 0);
  bridge.IsSignedIn();  // a saved sign-in, or this device signs in again
}

bool SPartCaption::ShowSignInError(int code) {
  if (OpenErrorDialog() || code == 1) return false;
  bool result = false;
  const std::wstring text = SignInErrorText(code);
  {
    SOUI::SDlgTipChina dialog;
    HeldWhileRunning<SOUI::SDlgTipChina> held(OpenErrorDialog(), &dialog);
    dialog.SetTitle(TranslateText(L"提示"));
    if (code == -13 || code == -14) {
      IAccountUser* user = User();
      dialog.AddContent(TranslateText(L"ID：") + (user ? Text(user->GetDisplayId()) : std::wstring()));
      AddContentLines(dialog, text);
      dialog.SetOkText(TranslateText(L"重新登录"));
      dialog.SetCancelText(TranslateText(L"联系客服"));
      dialog.SetOnCancel([this, &dialog] {
        // The service page opens in front: the box leaves the topmost band and stays open.
        platform::SetWindowPos(dialog.m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOOWNERZORDER | SWP_NOMOVE | SWP_NOSIZE);
        OpenCustomerService(L"pc_button");
        return false;
      });
    } else {
      AddContentLines(dialog, text);
      dialog.SetCancelText(TranslateText(L"取消"));
      dialog.SetOkText(TranslateText(L"重新登录"));
    }
    dialog.SetOnOk([&result] {
      result = true;
      return true;
    });
    dialog.DoModal(TopWindow());
  }
  SignOut();
  return result;
}

void SPartCaption::OnUserChanged(WPARAM wParam, LPARAM lParam) {
  RefreshUserDisplay();
  if (wParam == 1) {
    if (!IsDeviceLogin() && webDialog_ && webDialog_->GetDlgType() == kSignInKind) {
      if (qqDialog_) qqDialog_->EndDialog(1);
      webDialog_->CloseSignedIn();
    }
  } else if (lParam != 0) {
    const bool again = ShowSignInError(static_cast<int>(lParam));
    if (webDialog_) {
      webDialog_->BindScriptFunctions(kSignInKind);
    } else if (again) {
      ShowSignInDialog(0);
    }
  }
  HotPlugModule::SendUserInfo();
  platform::SendMessageW(HostHwnd(), kMsgUserInfoChanged, 0, 0);
}

void SPartCaption::OnQQSignIn() {
  if (!webDialog_) return;
  if (qqDialog_) {
    LOG_INFO(L"SPartCaption::OnQQSignIn,a QQ sign-in dialog is open already");
    return;
  }
  const std::wstring url = webDialog_->GetQQLoginUrl();
  if (!maker_settings::IsQQSignInUrl(url)) {
    LOG_WARN(L"SPartCaption::OnQQSignIn,address refused,{}", url.substr(0, 300));
    return;
  }
  SOUI::SDlgQQLogin dialog;
  HeldWhileRunning<SOUI::SDlgQQLogin> held(qqDialog_, &dialog);
  dialog.SetUrl(url);
  lastQQEndCode_ = dialog.DoModal(TopWindow());
}
