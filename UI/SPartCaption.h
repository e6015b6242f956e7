#pragma once
// SPartCaption: the logic behind the main window's caption bar (the part "part_caption" with
// "LAYOUTGLOBAL:part_main_caption"). It drives the rest of start-up once the main window exists
// (dialog stack and dispatcher registration, the account module's initialisation, the loading
// splash at 30, 60, 80 and 100, the automatic update check, then message 1165 to the main
// window), owns the caption menu ("SMENUEX:menu") and its commands 1 (tutorial), 2 (customer
// service), 3 (feedback), 4 (update check), 6 (about), answers the close request, receives the
// copy-data records (CaptionCopyData.h) and owns the hot-plug plug-in's lifetime.
//
// Messages to the host window: 1154 (start-up continues), 1165 (start-up finished) and WM_CLOSE
// (the updater took over, or the user button found no user).
//
// The account side (SPartCaptionAccount.cpp): the head picture and "btn_sign" show the account
// module's user; the user button opens the user centre, a pending sign-in error or the sign-in
// page (web dialogs of kinds 4 and 1); the account messages 1166 (sign-in asked by a page), 1168
// (QQ sign-in, SDlgQQLogin), 31024 (the user changed), 31025 (customer service) and 31028 (a
// failed sign-in check) act on the dialogs the caption holds while they run. Every way out of a
// dialog's run clears what the caption holds of it.
//
// The main window gets it through its caption maker (RegisterMainCaptionMaker).
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "toolkit/window/SEvents.h"
#include "uikit/SCtrlPart.h"

namespace SOUI {
class SDlgQQLogin;
class SDlgTipChina;
class SDlgWke;
class SImageWndEx;
}  // namespace SOUI

class SPartCaption : public SOUI::ISCtrlPartHandler {
 public:
  static constexpr UINT kMsgContinueStartup = WM_USER + 130;  // 1154
  static constexpr UINT kMsgStartupFinished = WM_USER + 141;  // 1165
  static constexpr UINT kMsgHeadImageLoaded = 11025;
  static constexpr const wchar_t* kTitle = L"Pebble一键重装系统";
  static constexpr const wchar_t* kUpdateTask = L"UpdateApp";
  static constexpr const wchar_t* kTutorialPath = L"support/course/brookmere";
  // Account messages.
  static constexpr UINT kMsgUserInfoChanged = WM_USER + 120;  // 1144, to the host after 31024
  static constexpr UINT kMsgUserChanged = 31024;
  static constexpr UINT kMsgCustomerService = 31025;
  static constexpr UINT kMsgSignInCheckFailed = 31028;
  static constexpr int kSignInKind = 1;
  static constexpr int kUserCentreKind = 4;
  static constexpr int kUserCentreSignOut = -2;

  SPartCaption(SOUI::SHostWnd* host, SOUI::SWindow* part, bool runStartupOnThread);
  ~SPartCaption() override;

  void OnInitDialog() override;
  void OnCommand(WORD code, WORD id, HWND ctrl) override;
  LRESULT OnUserMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
  LRESULT OnCopyData(WPARAM wParam, LPARAM lParam) override;
  virtual bool ShowCaptionMenu(SOUI::EventArgs* evt);
  virtual bool OnUserButton(SOUI::EventArgs* evt);

  // ---- The account display ----
  void RefreshUserDisplay();
  // The sign-in page (kind 1) with the sign-in method flag, held in webDialog while it runs; its
  // end code.
  int ShowSignInDialog(int flag);
  // The user centre (kind 4); ending with -2 signs out.
  void ShowUserCenter();
  // The sign-in error box (one at a time; code 1 shows none); true when the user chose
  // "重新登录". Every shown error signs out.
  bool ShowSignInError(int code);
  // Signs out and sends 31024 (0, 0) to the host, so the display is fresh before it returns.
  void SignOut();
  // Message 31024.
  void OnUserChanged(WPARAM wParam, LPARAM lParam);
  // The error table's text of a code (the translator's, context "text").
  static std::wstring SignInErrorText(int code);
  // The error box while it shows (one for the process), else null.
  static SOUI::SDlgTipChina* GetOpenErrorDialog();
  SOUI::SDlgQQLogin* GetQQDialog() const { return qqDialog_; }
  // The end code of the last QQ sign-in dialog (0 before the first).
  INT_PTR GetLastQQEndCode() const { return lastQQEndCode_; }

  void SetUpdateCheck(bool check) { updateCheck_ = check; }
  // 1: the program may close now (see the class comment); ask shows "是否关闭客户端?".
  int ConfirmClose(bool ask);

  void RunStartup();
  void ContinueStartup();
  void CheckStartupTasks();
  void CheckForUpdate(HWND parent);
  void OpenFeedbackDialog(HWND parent);
  // The tutorial page: the server's "jcurl", else the built-in page on the maker's site.
  static std::wstring TutorialUrl();

  bool IsUpdateLaunched() const { return updateLaunched_; }
  const std::map<std::wstring, bool>& GetStartupTasks() const { return startupTasks_; }
  const std::wstring& GetMenuResource() const { return menuResource_; }
  SOUI::SDlgWke* GetWebDialog() const { return webDialog_; }
  // The sign-in web dialog the caption shows (the account display sets and clears it).
  void SetWebDialog(SOUI::SDlgWke* dialog) { webDialog_ = dialog; }

 protected:
  std::wstring menuResource_ = L"SMENUEX:menu";

 private:
  HWND HostHwnd() const;
  void PostToHost(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) const;
  void OnQQSignIn();
  void OpenCustomerService(const wchar_t* position) const;

  SOUI::SWindow* titleText_ = nullptr;
  SOUI::SImageWndEx* headImage_ = nullptr;
  SOUI::SWindow* signButton_ = nullptr;
  SOUI::SWindow* menuButton_ = nullptr;
  SOUI::SDlgWke* webDialog_ = nullptr;
  SOUI::SDlgQQLogin* qqDialog_ = nullptr;
  INT_PTR lastQQEndCode_ = 0;
  bool updateLaunched_ = false;
  std::map<std::wstring, bool> startupTasks_;
  bool updateCheck_ = true;
  bool runStartupOnThread_;
  std::thread startupThread_;
  SOUI::SlotPtr signSlot_;
  SOUI::SlotPtr menuSlot_;
};

// The overseas variant's caption: its own menu resource and pop-up menu kind, start-up on the UI
// thread. The main window installs SPartCaption.
class SPartCaptionOvs : public SPartCaption {
 public:
  SPartCaptionOvs(SOUI::SHostWnd* host, SOUI::SWindow* part);
  bool ShowCaptionMenu(SOUI::EventArgs* evt) override;
};

// Makes the main window's caption part an SPartCaption, its close check the caption's
// ConfirmClose (start-up calls it once, beside RegisterMainBottomMaker). A variant registers its
// own maker with main_window::RegisterCaptionMaker instead.
void RegisterMainCaptionMaker();
