#pragma once
// SDlgWke: the modal web dialog that shows one page of the maker's account site (sign-in,
// registration, user centre, about, feedback) in "wke_test" ("LAYOUTGLOBAL:XML_WKEDLG").
//
// While the page loads the dialog is a 140 x 140 loading box; a loaded page (message 1158 with 0)
// gives the window its content size plus the root padding; a failed or stalled page (-9999,
// -9998) shows the 160 x 160 error box and reports "load_web_page_fail". The page steers the
// dialog through its script functions (SDlgWkeScript.cpp), which post page commands (1157) to it
// and requests (1166, 1168) to the main window.
#include <functional>
#include <optional>
#include <string>

#include "uikit/HostBlend.h"
#include "uikit/SDlgBase.h"
#include "uikit/SWkeWebkit.h"

namespace SOUI {

constexpr UINT UM_WKE_PAGE_COMMAND = WM_USER + 133;     // 1157: wParam the command (signed)
constexpr UINT UM_WKE_PAGE_LOAD_RESULT = WM_USER + 134;  // 1158: wParam 0, -9999 or -9998
constexpr UINT UM_MAIN_USER_LOGIN = WM_USER + 142;       // 1166: wParam the dialog's type
constexpr UINT UM_MAIN_QQ_LOGIN = WM_USER + 144;         // 1168: wParam the dialog's window

class SDlgWke : public SDlgBase {
 public:
  // The hot-plug module holder's notification (event code, text); none set: nothing is sent.
  using HotPlugNotifier = std::function<void(int, const std::wstring&)>;
  static void SetHotPlugNotifier(HotPlugNotifier notifier);
  static void NotifyHotPlug(int code, const std::wstring& text = std::wstring());

  // The registration page's path, one for the process.
  static std::wstring GetRegisterPath();
  static void SetRegisterPath(const std::wstring& path);
  // True for a relative path of [A-Za-z0-9/_.-] without "..", "//" or a scheme, up to 256 characters.
  static bool IsAcceptableRegisterPath(const std::wstring& path);

  // The QQ sign-in URL of the web dialog with this window, only while it is open on the dialog
  // stack (what message 1168 names); nothing otherwise.
  static std::optional<std::wstring> FindQQLoginUrl(HWND dialog);

  SDlgWke();
  ~SDlgWke() override;

  void SetLoginFlag(int flag) { loginFlag_ = flag; }
  int GetLoginFlag() const { return loginFlag_; }
  void SetDlgType(HWND owner, int type);
  void SetType(int type) { type_ = type; }
  int GetDlgType() const { return type_; }
  std::wstring GetQQLoginUrl() const { return qqLoginUrl_; }
  void SetQQLoginUrl(const std::wstring& url) { qqLoginUrl_ = url; }
  bool IsSignInRequested() const { return signInRequested_; }
  void SetSignInRequested() { signInRequested_ = true; }
  bool IsPageLoaded() const { return loadState_ == 0; }
  wkeWebView GetWebView() const;
  // Ends the dialog with 1 (the account module reports a sign-in).
  void CloseSignedIn() { EndDialog(1); }
  // Sets the type, registers its script functions and loads its page; on an open dialog this
  // reloads it with that type.
  void BindScriptFunctions(int type);

  // What the dialog shows and did (tests and callers).
  const std::wstring& GetPageUrl() const { return pageUrl_; }
  int GetLoadState() const { return loadState_; }
  bool IsLoadingShown() const { return loadingShown_; }
  bool IsErrorShown() const;
  int GetCornerStyle() const { return corner_; }
  bool IsInitialised() const { return initialised_; }
  uikit::SWkeWebkit* GetWebControl() const { return web_; }
  // How often the window was shown with the 80 ms blend.
  int GetBlendCount() const { return blends_; }
  // A size at 100 % as this dialog shows it.
  int Scaled(int size) const;

  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD msgMapId = 0) override;
  BOOL _HandleEvent(EventArgs* evt) override;

  static constexpr int kLoadingSize = 140;
  static constexpr int kErrorSize = 160;
  static constexpr int kBlendMs = uikit::kHostBlendMs;
  static constexpr int kBlendStepMs = uikit::kHostBlendStepMs;

 protected:
  BOOL OnInitDialog(HWND focus, LPARAM param);
  void OnPageCommand(int command);
  void OnPageLoadResult(int result);
  void OnBtnClose();
  void OnBtnFlush();
  void OnBtnFailCustomer();
  void OnDpiChanged(WPARAM wParam, LPARAM lParam);
  void SwitchPage(int type);

 private:
  void ShowLoading(bool show);
  void ShowError(bool show);
  void HideCaption();
  void ApplyCorner(int corner);
  void CenterOnParent();
  void ShowWithBlend();
  // The window's outer size for a content size at 100 %: padding added, then scaled.
  void SizeWindow(int width100, int height100);
  CRect Padding100() const;
  void RegisterScriptFunctions();

  SWindow* root_ = nullptr;
  SWindow* error_ = nullptr;
  SWindow* caption_ = nullptr;
  SWindow* loading_ = nullptr;
  uikit::SWkeWebkit* web_ = nullptr;
  SWindow* title_ = nullptr;
  bool initialised_ = false;
  std::wstring pageUrl_;
  std::wstring qqLoginUrl_;
  int type_ = 1;
  int loadState_ = uikit::kWkeLoadFailed;
  bool loadingShown_ = false;
  std::wstring serviceProduct_ = L"Pebble一键重装系统";
  std::wstring serviceBaseUrl_;
  bool signInRequested_ = false;
  int loginFlag_ = 0;
  int corner_ = 4;
  int blends_ = 0;
};

// The page's script functions of a type, registered for one engine view (SDlgWkeScript.cpp).
void RegisterWkeScriptFunctions(wkeWebView view, int type);

}  // namespace SOUI
