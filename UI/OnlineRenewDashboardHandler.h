#pragma once
// The online renew page's live hardware dashboard (root page 0, "page_online_dashboard", layout
// "XML_PAGE_ONLINE_RENEW_DASHBOARD"): the program's own page html\index.html (beside the
// executable) in the web view "ui_html", fed every 4000 ms with five JSON objects of the machine's
// usage (CHardwareMonitor), and the "开始AI一键重装" button that leads to the main page. The page's
// "jsDashboardClick" opens the hardware window (HardwareInfoDlg) over the top dialog.
//
// In the program the handler is dormant: the page controller constructs it, offers it events
// (_HandleEvent) and window messages (ProcessWindowMessage) and destroys it; unbound it answers
// at once and owns no timer. A host that wants the dashboard calls Bind, then InitWebView and
// StartUpdates (UI thread).
//
// Updates: timer 63 (4000 ms) on the host restarts the button's animation; the update task on the
// handler's scheduler hands a cycle to the UI thread with RunOnUiThread (message 32774, which the
// host serves), then waits 4000 ms on the process clock, looking at its cancel state every 100 ms.
// A cycle runs only while the task is not cancelled and the page is visible; the task ends by itself
// once the host window is gone (its hand-over then returns at once). The destructor kills
// timer 63, cancels the task and joins it (serving the hand-over it may be blocked in, which then
// does nothing); a hand-over to a host that is gone returns at once.
//
// "jsDashboardClick" is bound for this view only (WkeBridge) and answers only while the view shows
// the dashboard page itself (a load of anything else makes it answer undefined); a second call
// while the hardware window is open does nothing.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "RUV/HardwareMonitor.h"
#include "Share/TaskScheduler.h"
#include "platform/core/WinTypes.h"
#include "platform/module/Wke.h"
#include "toolkit/window/SEvents.h"
#include "toolkit/window/SWindow.h"

class OnlineRenewHandler;
namespace uikit {
class SWkeWebkit;
}

class OnlineRenewDashboardHandler {
 public:
  static constexpr UINT_PTR kTimerId = 63;
  static constexpr UINT kTimerMs = 4000;
  static constexpr std::uint64_t kUpdatePeriodMs = 4000;
  static constexpr std::uint64_t kCancelPollMs = 100;

  // One object for the page: the page function and its compact JSON text.
  using UsageObject = std::pair<std::string, std::string>;

  explicit OnlineRenewDashboardHandler(OnlineRenewHandler* owner);
  virtual ~OnlineRenewDashboardHandler();
  OnlineRenewDashboardHandler(const OnlineRenewDashboardHandler&) = delete;
  OnlineRenewDashboardHandler& operator=(const OnlineRenewDashboardHandler&) = delete;

  // Binds the host window (timers, RunOnUiThread) and the dashboard page window.
  void Bind(HWND host, SOUI::SWindow* page);
  // What the button leads to (the controller's ShowMainPage).
  void SetShowMainPage(std::function<void()> showMainPage) { showMainPage_ = std::move(showMainPage); }

  void InitWebView();
  void LoadPage(const std::wstring& path);
  void StartUpdates();
  bool OnWebViewNotify(SOUI::EventArgs* e);
  // The page's "jsDashboardClick".
  jsValue OnJsDashboardClick(jsExecState es);
  // Page-visible flag := the new index is 0; the event stays unhandled.
  bool OnTabSelChanged(SOUI::EventArgs* e);
  bool OnTabSelChanged2(SOUI::EventArgs* e) { return OnTabSelChanged(e); }
  void PushUsageData();
  void OnBtnAiRenew();
  void OnBtnAiRenewHover();
  void OnBtnAiRenewLeave();
  void OnTimer(UINT_PTR id);

  // From "btn_ai_renew" inside the page: command (10000), hover (9000), leave (9001); non-zero
  // when handled; 0 while unbound.
  virtual int _HandleEvent(SOUI::EventArgs* e);
  // WM_TIMER to OnTimer; it never keeps the message handled, so it passes on.
  BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD mapId);
  void SetMsgHandled(int handled) { msgHandled_ = handled; }

  // The five objects of a snapshot, in page order; `nowMs` the timestamps (ms since 1970 UTC).
  static std::vector<UsageObject> UsageObjects(const HardwareUsageSnapshot& snapshot, std::int64_t nowMs);
  // The dashboard page: "<program folder>\html\index.html".
  static std::wstring PagePath();

  bool IsPageVisible() const { return pageVisible_.load(); }
  // The update task runs (posted and not finished).
  bool IsUpdating();
  const std::string& GetTaskId() const { return taskId_; }
  uikit::SWkeWebkit* GetWebView() const { return webView_; }

 private:
  std::int32_t UpdateTask(const std::shared_ptr<task_scheduler::Context>& context);
  SOUI::SWindow* Find(const wchar_t* name) const;
  void ShowLoading(bool show, const wchar_t* text);

  int msgHandled_ = 0;
  HWND host_ = nullptr;
  SOUI::SWindow* page_ = nullptr;
  OnlineRenewHandler* owner_ = nullptr;
  std::unique_ptr<task_scheduler::Scheduler> scheduler_;
  uikit::SWkeWebkit* webView_ = nullptr;
  std::unique_ptr<CHardwareMonitor> monitor_;
  std::string taskId_;
  std::atomic<bool> pageVisible_{true};

  std::function<void()> showMainPage_;
  SOUI::SlotPtr notifySlot_;
  std::wstring pageUrl_;     // the page's file URL, as the view reports its load
  bool ownPageShown_ = false;  // the view's current load is the dashboard page
  bool monitorStarted_ = false;
  bool dialogOpen_ = false;
};
