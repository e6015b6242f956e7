#pragma once
// SDlgQQLogin: the modal dialog in which the user signs in with a QQ account
// ("LAYOUTGLOBAL:XML_DLG_QQ_LOGIN"). The caption part opens it on the address the sign-in page
// handed over (message 1168) and ends it with 1 once the account module reports the sign-in.
//
// Three pages: loading (a 140 x 140 box plus the root's padding), error (160 x 160, centred on
// the parent, shown with the 80 ms blend; "刷新" loads again, "联系客服" asks the account module
// for its customer-service page) and the QQ page (460 x 560, centred). Sizes are at 100 % and
// follow the dialog's scale (halves rounded up); a DPI change sizes the page on show again with
// the last load result. The first successful load is final: later failures are ignored.
// End codes: 8 (either close button, WM_CLOSE), 1 (signed in, by the owner), 100 (the stack).
#include <string>

#include "uikit/SDlgBase.h"
#include "uikit/SWkeWebkit.h"

namespace SOUI {

class SDlgQQLogin : public SDlgBase {
 public:
  static constexpr int kLoadingSize = 140;
  static constexpr int kErrorSize = 160;
  static constexpr int kPageWidth = 460;
  static constexpr int kPageHeight = 560;
  static constexpr const wchar_t* kProductName = L"Pebble一键重装系统";

  SDlgQQLogin();
  ~SDlgQQLogin() override;

  // The page address; the owner sets it before DoModal.
  void SetUrl(const std::wstring& url) { url_ = url; }
  const std::wstring& GetUrl() const { return url_; }

  // n at the dialog's scale, halves rounded up.
  int Scale(int n) const;

  // What the dialog shows (tests).
  bool IsPageLoaded() const { return pageLoaded_; }
  bool IsInitialised() const { return initialised_; }
  int GetLastLoadResult() const { return lastResult_; }
  bool IsLoadingPageShown() const;
  bool IsErrorPageShown() const;
  bool IsMainPageShown() const;
  uikit::SWkeWebkit* GetWebControl() const { return web_; }
  // How often the window faded in.
  int GetBlendCount() const { return blends_; }

  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD msgMapId = 0) override;
  BOOL _HandleEvent(EventArgs* evt) override;

 protected:
  BOOL OnInitDialog(HWND focus, LPARAM param);
  void OnLoadResult(int code);
  void OnRefresh();
  void OnDpiChanged(WPARAM wParam, LPARAM lParam);
  void OnContactService();
  void ShowLoadingPage(bool show);
  void ShowErrorPage(bool show);

 private:
  // Keeps the top-left corner.
  void Resize(int width, int height);
  // Centres on the parent window; on the desktop (the monitor's work area) without one.
  void CenterOnParent();

  SWindow* main_ = nullptr;
  SWindow* loading_ = nullptr;
  SWindow* error_ = nullptr;
  std::wstring url_;
  uikit::SWkeWebkit* web_ = nullptr;
  bool pageLoaded_ = false;
  bool initialised_ = false;
  int lastResult_ = -1;
  int blends_ = 0;
};

}  // namespace SOUI
