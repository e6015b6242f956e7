#pragma once
// The online renew page controller: page 0 of the main window's "tabctrl_main", the window
// "page_online_renew" (layout "XML_PAGE_ONLINE_RENEW"). It owns the flow handler (and the
// dashboard handler), routes the main window's events and messages to them and is the one object
// through which the step handlers reach each other and the main window steers the flow:
// - the main window holds it, calls OnInit with its root window during its own initialisation,
//   forwards the events it does not handle to _HandleEvent, chains ProcessWindowMessage, and calls
//   ShowMainPage when the user comes to this page;
// - the main window's guards read GetMainHandler().GetWorkTabIndex() (0 nothing under way, 1, 2
//   and 4 running or stopped on an error, 3 staged and waiting for the restart);
// - the step tasks raise errors through the error entry points, on the UI thread.
// The root tab's page 0 (the dashboard) is never selected: OnInit, ShowMainPage and a return to
// this page all select page 1. UI thread only.
#include <string>

#include "UI/OnlineRenewDashboardHandler.h"
#include "UI/OnlineRenewMainHandler.h"
#include "UI/PageEventSubscription.h"
#include "platform/core/WinTypes.h"
#include "toolkit/controls/STabCtrl.h"
#include "toolkit/window/SEvents.h"
#include "toolkit/window/SWindow.h"

class OnlineRenewHandler : public IOnlineRenewEnvTestOwner {
 public:
  // The root tab's pages.
  static constexpr int kDashboardPage = 0;
  static constexpr int kMainPage = 1;

  // Makes the flow handler, then the dashboard handler, each with this controller.
  OnlineRenewHandler();
  // The dashboard handler goes first, then the flow handler.
  ~OnlineRenewHandler() override = default;
  OnlineRenewHandler(const OnlineRenewHandler&) = delete;
  OnlineRenewHandler& operator=(const OnlineRenewHandler&) = delete;

  // Binds "page_online_renew", "tabctrl_main" and the root tab below the main window's root,
  // follows the main tab's selection, initialises the flow handler and selects root page 1.
  void OnInit(SOUI::SWindow* root);
  // The main tab's selection-changed event: back on page 0 (this page) selects root page 1.
  // Leaves the event unhandled.
  bool OnMainTabSelChanged(SOUI::EventArgs* e);
  // Selects root page 1 once the root tab is bound.
  void ShowMainPage();

  OnlineRenewMainHandler& GetMainHandler() { return main_; }
  SOUI::SWindow* GetPage() const { return page_; }
  OnlineRenewSelectWorkHandler& GetSelectWorkHandler() { return main_.GetSelectWorkHandler(); }
  OnlineRenewEnvTestHandler& GetEnvTestHandler() { return main_.GetEnvTestHandler(); }
  OnlineRenewDownloadHandler& GetDownloadHandler() { return main_.GetDownloadHandler(); }
  OnlineRenewStartRenewHandler& GetStartRenewHandler() { return main_.GetStartRenewHandler(); }
  OnlineRenewErrorHandler& GetErrorHandler() { return main_.GetErrorHandler(); }
  OnlineRenewDashboardHandler& GetDashboardHandler() { return dashboard_; }

  // The error entry points: ShowError for codes 1 to 5, 7 and 11 (any other code does nothing);
  // the codes with texts (9, 8, 12, 10) through their own. The texts become window text.
  void ShowError(int code) override;
  void ShowEnvError(const std::wstring& text) override;
  void ShowEnvSpaceError(const std::wstring& current, const std::wstring& need) override;
  // The select step's image (a copy; the environment test's task asks from its thread).
  SelectedSystemImageInfo GetSelectedImage() override { return main_.GetSelectWorkHandler().GetSelectedImage(); }
  void ShowDownloadError(const std::wstring& text);
  void ShowDownloadSpaceError(const std::wstring& drive, const std::wstring& need);

  // Events from the page (or inside it): the flow handler, then the dashboard; the first non-zero
  // answer. Events of other windows: 0.
  virtual int _HandleEvent(SOUI::EventArgs* e);
  // The flow handler's map, then the dashboard's; TRUE when one took the message.
  BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD mapId);
  void SetMsgHandled(int handled) { msgHandled_ = handled; }

 private:
  int msgHandled_ = 0;
  HWND host_ = nullptr;
  SOUI::SWindow* page_ = nullptr;
  SOUI::STabCtrl* mainTab_ = nullptr;
  SOUI::STabCtrl* rootTab_ = nullptr;
  OnlineRenewMainHandler main_;
  OnlineRenewDashboardHandler dashboard_;  // dormant: nothing binds it in the program
  // Last, so it ends before the handlers go.
  PageEventSubscription mainTabSelChanged_;
};
