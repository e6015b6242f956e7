#pragma once
// The online renew flow's error page (work page 4, "page_online_renew_error"): one hidden panel
// per error code; each panel operation selects the page and shows its own panel alone, with its
// texts. "btn_error_back_home" goes back to the select page; "btn_error_retry" runs the
// environment test (codes 1, 2, 3, 5) or the download (10, 11) again. Everything runs on the UI
// thread; the step header (status tab) is left where it was.
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "platform/core/WinTypes.h"
#include "toolkit/controls/STabCtrl.h"
#include "toolkit/window/SEvents.h"
#include "toolkit/window/SWindow.h"

class OnlineRenewHandler;
class CBLLWkeWebAd;
namespace uikit {
class SWkeWebkit;
}

class OnlineRenewErrorHandler {
 public:
  // The work tab's pages this page moves to.
  static constexpr int kSelectPage = 0;
  static constexpr int kEnvTestPage = 1;
  static constexpr int kDownloadPage = 2;
  static constexpr int kErrorPage = 4;

  explicit OnlineRenewErrorHandler(OnlineRenewHandler* owner);
  virtual ~OnlineRenewErrorHandler();
  OnlineRenewErrorHandler(const OnlineRenewErrorHandler&) = delete;
  OnlineRenewErrorHandler& operator=(const OnlineRenewErrorHandler&) = delete;

  // Binds the page and the work tab below the main window's root; subscribes to nothing.
  void OnInit(SOUI::SWindow* root);

  // The panel operations, one per error code.
  void ShowWorkspaceError();                                                       // 1
  void ShowSysDriveSpaceError();                                                   // 2
  void ShowRemovableDeviceError();                                                 // 3
  void ShowNecessaryToolsError();                                                  // 4
  void ShowNoNetworkError();                                                        // 5
  void ShowCancelError();                                                          // 7
  void ShowSysDriveTotalSpaceError(const std::wstring& current, const std::wstring& need);  // 8
  void ShowEnvCommonError(const std::wstring& text);                               // 9
  void ShowDownloadNeedSpaceError(const std::wstring& drive, const std::wstring& need);     // 10
  void ShowDownloadNetworkError();                                                 // 11
  void ShowDownloadCommonError(const std::wstring& text);                          // 12

  void OnBtnErrorBackHome();
  void OnBtnErrorRetry();
  // "btn_ad": the advert's click (report, then the advert's action, or the maker's product page
  // while the advert page has not loaded); nothing without an advert panel.
  void OnBtnAd();

  // The advert of the system-drive space panel, made once: "ui_ad" (the first of the page, the
  // one in the code-2 panel) with index "2" and the signed "Index/Ad/videoAd?" page; a loaded
  // page shows the view and hides "btn_ad", a failed one the other way round.
  void ShowAdPanel();
  // The advert view's rectangle; (0, 0, 790, 180) without a bound view, a zero width or height
  // taken as 790 or 180.
  SOUI::CRect GetAdPanelRect() const;
  // {"width": w, "height": h, "index": 2 } of GetAdPanelRect.
  std::wstring GetAdPanelInfo() const;
  CBLLWkeWebAd* GetAdPanel() const { return adPanel_.get(); }

  // Command events (10000) from "btn_error_back_home", "btn_error_retry" and "btn_ad"; non-zero
  // when handled.
  virtual int _HandleEvent(SOUI::EventArgs* e);
  // The page owns no message: always FALSE.
  BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD mapId);
  void SetMsgHandled(int handled) { msgHandled_ = handled; }

  // The code of the panel on show (0 before the first error) and that panel.
  int GetErrorCode() const { return errorCode_; }
  SOUI::SWindow* GetShownPanel() const { return shownPanel_; }

 private:
  // Selects the error page, hides the panel shown before and shows the named one; the panel, or
  // null when the page is not bound or lacks it (logged).
  SOUI::SWindow* ShowPanel(int code, const wchar_t* panelName);
  // ShowPanel, then the panel's texts (window text of the named controls inside it) and the panel
  // shown; false when there is no panel.
  using PanelText = std::pair<const wchar_t*, std::wstring>;
  bool ShowPanelWith(int code, const wchar_t* panelName, std::initializer_list<PanelText> texts);
  static void SetPanelText(SOUI::SWindow* panel, const wchar_t* name, const std::wstring& text);

  int msgHandled_ = 0;
  SOUI::SWindow* page_ = nullptr;
  SOUI::STabCtrl* workTab_ = nullptr;
  OnlineRenewHandler* owner_ = nullptr;
  SOUI::SWindow* shownPanel_ = nullptr;
  int errorCode_ = 0;
  uikit::SWkeWebkit* adView_ = nullptr;
  std::unique_ptr<CBLLWkeWebAd> adPanel_;
};
