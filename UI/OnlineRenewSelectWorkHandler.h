#pragma once
// The online renew flow's first step (work page 0, "page_online_renew_select_work"): the
// machine's facts (system, system drive with "[加密]" when BitLocker holds it, partition style
// with the OEM note, the GPT and BitLocker tips), the recommended catalogue image preselected by
// a task of the page, the image chooser, and "btn_renew" to the environment test.
//
// The catalogue task waits (100 ms steps on the process clock) until the main window's download
// library is ready (main_window::IsDownloaderReady) or the page's scheduler is stopped; without
// the internet it waits 1500 ms and ends; a recommended image reaches the page through
// RunOnUiThread. Each refresh of the facts blinks their panel (hidden, 100 ms, shown) from a task.
// The destructor stops the scheduler (cancel and join) before anything of the page goes.
#include <cstdint>
#include <memory>
#include <mutex>

#include "RUV/SystemImageCatalog.h"
#include "Share/TaskScheduler.h"
#include "UI/PageEventSubscription.h"
#include "platform/core/WinTypes.h"
#include "toolkit/controls/STabCtrl.h"
#include "toolkit/window/SEvents.h"
#include "toolkit/window/SWindow.h"

class OnlineRenewHandler;

class OnlineRenewSelectWorkHandler {
 public:
  explicit OnlineRenewSelectWorkHandler(OnlineRenewHandler* owner);
  virtual ~OnlineRenewSelectWorkHandler();
  OnlineRenewSelectWorkHandler(const OnlineRenewSelectWorkHandler&) = delete;
  OnlineRenewSelectWorkHandler& operator=(const OnlineRenewSelectWorkHandler&) = delete;

  // Binds the main window, the page and the work tab, follows the work tab, starts the catalogue
  // task and fills the facts.
  void OnInit(SOUI::SWindow* root);
  // The work tab's selection-changed event: on page 0, status page 0 and the facts refreshed.
  // Leaves the event unhandled.
  bool OnWorkTabSelChanged(SOUI::EventArgs* e);
  void RefreshSystemInfo();
  // "btn_renew" enabled exactly when an image is chosen and the system drive is not encrypted.
  void UpdateRenewButton();
  // The image chooser (online, workflow 1) over the main window; a confirmed choice replaces the
  // current one, enables "btn_renew" and is saved as the last selection (also when unchanged).
  void OnBtnSelectSystem();
  void OnBtnInfoRefresh();
  // To the environment test (work page 1).
  void OnBtnRenew();
  // A copy of the chosen image; any thread (the environment test reads it from its task).
  SelectedSystemImageInfo GetSelectedImage() const;
  // The page owns no timer: the message passes on.
  void OnTimer(UINT_PTR id);

  // Command events (10000) from "btn_renew", "wnd_info_refresh" and "btn_select_system".
  virtual int _HandleEvent(SOUI::EventArgs* e);
  // WM_TIMER to OnTimer; TRUE only when it kept the message handled.
  BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD mapId);
  void SetMsgHandled(int handled) { msgHandled_ = handled; }

  // The catalogue task's polling step and its pause when the internet is not reachable.
  static constexpr std::uint32_t kDownloaderPollMs = 100;
  static constexpr std::uint32_t kNoInternetPauseMs = 1500;
  static constexpr std::uint32_t kBlinkMs = 100;

 private:
  std::int32_t LoadImagesTask(const std::shared_ptr<task_scheduler::Context>& context);
  // The chosen image's name into "text_select_system".
  void ShowChosenImage();
  SOUI::SWindow* Find(const wchar_t* name) const;

  int msgHandled_ = 0;
  HWND host_ = nullptr;
  SOUI::SWindow* page_ = nullptr;
  SOUI::STabCtrl* workTab_ = nullptr;
  SOUI::STabCtrl* statusTab_ = nullptr;
  mutable std::mutex imageMutex_;  // guards image_, which the step tasks read
  SelectedSystemImageInfo image_;
  OnlineRenewHandler* owner_ = nullptr;
  std::unique_ptr<task_scheduler::Scheduler> scheduler_;
  PageEventSubscription workTabSelChanged_;
};
