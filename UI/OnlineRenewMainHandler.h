#pragma once
// The online renew flow: the five step handlers, one per page of the work tab
// "tabctrl_page_online_renew_work" (select, environment test, download, restart, error), routing
// of the page's events and timer messages to them, and the error entry points. The work tab's
// selection is the flow's state (GetWorkTabIndex); the step header ("tabctrl_page_online_renew_status")
// mirrors the step and stays where it is on an error. UI thread only.
#include <string>

#include "UI/OnlineRenewDownloadHandler.h"
#include "UI/OnlineRenewEnvTestHandler.h"
#include "UI/OnlineRenewErrorHandler.h"
#include "UI/OnlineRenewSelectWorkHandler.h"
#include "UI/OnlineRenewStartRenewHandler.h"
#include "platform/core/WinTypes.h"
#include "toolkit/controls/STabCtrl.h"
#include "toolkit/window/SEvents.h"
#include "toolkit/window/SWindow.h"

class OnlineRenewHandler;

class OnlineRenewMainHandler {
 public:
  // The work tab's pages.
  static constexpr int kSelectPage = 0;
  static constexpr int kEnvTestPage = 1;
  static constexpr int kDownloadPage = 2;
  static constexpr int kStartRenewPage = 3;
  static constexpr int kErrorPage = 4;

  // Makes the step handlers in work-tab order, each with the controller.
  explicit OnlineRenewMainHandler(OnlineRenewHandler* owner);
  // The step handlers go in reverse order (error, restart, download, environment test, select).
  virtual ~OnlineRenewMainHandler() = default;
  OnlineRenewMainHandler(const OnlineRenewMainHandler&) = delete;
  OnlineRenewMainHandler& operator=(const OnlineRenewMainHandler&) = delete;

  // Binds the work and status tabs, then initialises the step handlers in work-tab order (the
  // select step starts its catalogue task and fills the machine facts).
  void OnInit(SOUI::SWindow* root);

  // The work tab's selection (0 select, 1 environment test, 2 download, 3 restart, 4 error);
  // -1 before OnInit.
  int GetWorkTabIndex() const;

  OnlineRenewSelectWorkHandler& GetSelectWorkHandler() { return selectWork_; }
  OnlineRenewEnvTestHandler& GetEnvTestHandler() { return envTest_; }
  OnlineRenewDownloadHandler& GetDownloadHandler() { return download_; }
  OnlineRenewStartRenewHandler& GetStartRenewHandler() { return startRenew_; }
  OnlineRenewErrorHandler& GetErrorHandler() { return error_; }

  // Codes 1 to 5, 7 and 11: the error page's panel of that code; any other code: nothing.
  void ShowErrorByType(int code);
  void ShowEnvError(const std::wstring& text);                                      // 9
  void ShowEnvSpaceError(const std::wstring& current, const std::wstring& need);    // 8
  void ShowDownloadError(const std::wstring& text);                                 // 12
  void ShowDownloadSpaceError(const std::wstring& drive, const std::wstring& need);  // 10

  // Events from the page (or inside it), offered to the step handlers in work-tab order; the first
  // non-zero answer.
  virtual int _HandleEvent(SOUI::EventArgs* e);
  // The step handlers' maps in work-tab order; TRUE when one took the message.
  BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD mapId);
  void SetMsgHandled(int handled) { msgHandled_ = handled; }

 private:
  int msgHandled_ = 0;
  HWND host_ = nullptr;
  SOUI::SWindow* page_ = nullptr;
  SOUI::STabCtrl* workTab_ = nullptr;
  SOUI::STabCtrl* statusTab_ = nullptr;
  OnlineRenewHandler* owner_ = nullptr;
  // The step handlers, in work-tab order (destroyed in reverse).
  OnlineRenewSelectWorkHandler selectWork_;
  OnlineRenewEnvTestHandler envTest_;  // work page 1
  OnlineRenewDownloadHandler download_;  // work page 2
  OnlineRenewStartRenewHandler startRenew_;
  OnlineRenewErrorHandler error_;
};
