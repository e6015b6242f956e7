#pragma once
// The online renew flow's restart page (work page 3, "page_online_renew_start_renew"): the
// system about to be installed, "btn_restart" (restart now) and "btn_restart_late" (restart
// later: the program ends, the one-time boot entry stays). Entering work page 3 selects status
// page 3, names the chosen image and reports the step (usage event "process" of "MainWnd" with the
// system text). UI thread only; the page owns no timer.
#include "RUV/SystemImageCatalog.h"
#include "UI/PageEventSubscription.h"
#include "platform/core/WinTypes.h"
#include "toolkit/controls/STabCtrl.h"
#include "toolkit/window/SEvents.h"
#include "toolkit/window/SWindow.h"

class OnlineRenewHandler;

class OnlineRenewStartRenewHandler {
 public:
  // Its work-tab page (and the step header's page it selects).
  static constexpr int kStartRenewPage = 3;

  explicit OnlineRenewStartRenewHandler(OnlineRenewHandler* owner);
  virtual ~OnlineRenewStartRenewHandler() = default;
  OnlineRenewStartRenewHandler(const OnlineRenewStartRenewHandler&) = delete;
  OnlineRenewStartRenewHandler& operator=(const OnlineRenewStartRenewHandler&) = delete;

  // Binds the main window (the quit message's target), the page and the work and status tabs, and
  // follows the work tab.
  void OnInit(SOUI::SWindow* root);
  // The work tab's selection-changed event: on page 3, status page 3 and OnStart. Leaves the event
  // unhandled.
  bool OnWorkTabSelChanged(SOUI::EventArgs* e);
  // The chosen image (the select step's) into "text_dst_system", then the step report.
  void OnStart();

  // "text_dst_system" := the image's family and name.
  void ShowTarget(const SelectedSystemImageInfo& image);
  void OnBtnRestartImmediately();
  void OnBtnRestartLate();
  // The page owns no timer: the message passes on.
  void OnTimer(UINT_PTR id);

  // Command events (10000) from "btn_restart_late" and "btn_restart"; non-zero when handled.
  virtual int _HandleEvent(SOUI::EventArgs* e);
  // WM_TIMER to OnTimer; TRUE only when it kept the message handled.
  BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD mapId);
  void SetMsgHandled(int handled) { msgHandled_ = handled; }

 private:
  int msgHandled_ = 0;
  HWND host_ = nullptr;
  SOUI::SWindow* page_ = nullptr;
  SOUI::STabCtrl* workTab_ = nullptr;
  SOUI::STabCtrl* statusTab_ = nullptr;
  OnlineRenewHandler* owner_ = nullptr;
  PageEventSubscription workTabSelChanged_;
};
