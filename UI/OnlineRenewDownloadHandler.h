#pragma once
// Step 2 of online renew, the download step ("page_online_renew_download", work page 2).
//
// When the work tab reaches index 2 the handler selects status page 2, resets its page, starts
// the progress timer 58 of the host (50 ms) and posts DownloadTask on its own scheduler. The task
// downloads the resource set into the workspace, starts the PE preparation on a thread of its own,
// downloads the system image meanwhile, waits for the preparation, writes the one-time RAM-disk
// boot entry and moves the flow to the restart step (work page 3). Every failure shows its error
// panel through the page controller (on the UI thread) and ends the task; success is only the
// move to page 3. The timer mirrors the four progress atomics into the page until both percents
// are 100.
//
// The task waits for the preparation it started on every way out, so a retry from the error page
// never runs two preparations over one workspace and PE folder.
//
// Threads: OnInit, the tab handler, OnStart and OnTimer on the UI thread; the task on the
// scheduler's worker; the preparation on its own thread. Closures of the task go through
// RunOnUiThread on the host window and are skipped once the task is cancelled (the destructor
// stops the scheduler: cancel, then join).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RUV/SystemImageCatalog.h"
#include "Share/TaskScheduler.h"
#include "UI/OnlineRenewDownload.h"
#include "UI/OnlineRenewPreparePe.h"
#include "UI/PageEventSubscription.h"
#include "UI/ResourceFileInfo.h"
#include "UI/StepGate.h"
#include "platform/core/WinTypes.h"
#include "toolkit/controls/STabCtrl.h"
#include "toolkit/window/SEvents.h"
#include "toolkit/window/SWindow.h"

class OnlineRenewHandler;

class OnlineRenewDownloadHandler {
 public:
  static constexpr UINT_PTR kTimerId = 58;
  static constexpr UINT kTimerPeriodMs = 50;
  static constexpr int kDownloadPage = 2;
  static constexpr int kStartRenewPage = 3;
  // The fixed waits of the task (on the process clock).
  static constexpr DWORD kStartPauseMs = 500;
  static constexpr DWORD kEndPauseMs = 1000;
  // The longest one bcdedit line may run before it is ended.
  static constexpr DWORD kBootCommandWaitMs = 60000;

  explicit OnlineRenewDownloadHandler(OnlineRenewHandler* owner);
  // Stops the scheduler first: the running task is cancelled and joined (with its preparation).
  virtual ~OnlineRenewDownloadHandler();
  OnlineRenewDownloadHandler(const OnlineRenewDownloadHandler&) = delete;
  OnlineRenewDownloadHandler& operator=(const OnlineRenewDownloadHandler&) = delete;

  // Binds the host (the root's window), the page, the work and status tabs, and follows the work
  // tab.
  void OnInit(SOUI::SWindow* root);
  // Index 2: status page 2 and OnStart. Leaves the event unhandled.
  bool OnWorkTabSelChanged(SOUI::EventArgs* e);
  // Resets the page and the progress, starts timer 58 and posts DownloadTask.
  void OnStart();
  // Timer 58: the progress atomics into the page; other ids pass on.
  void OnTimer(UINT_PTR id);

  // The page has no controls that act: 0.
  virtual int _HandleEvent(SOUI::EventArgs* e);
  // WM_TIMER (map id 0) to OnTimer; TRUE only when it kept the message handled.
  BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD mapId);
  void SetMsgHandled(int handled) { msgHandled_ = handled; }

  // The task body; 0 on every path.
  std::int32_t DownloadTask(const std::shared_ptr<task_scheduler::Context>& context);
  // The PE preparation of one run (online_renew::PreparePe unless a test replaced it).
  void PreparePe(const online_renew::PreparePeArgs& args);

  // The write callbacks of the run's transfers (the working set's writeResourceChunk and
  // writeImageChunk). A resource file's chunk moves the resource percent by the file's share; an
  // image chunk shows the image percent less one, from 0 to 99 (100 shows only once the whole
  // step is done). Both go on while the chunk is not empty and the run is not cancelled.
  static bool WriteChunk(online_renew::DownloadWorkingSet& set, const online_renew::SWrittenChunk& chunk);
  static bool WriteImageChunk(online_renew::DownloadWorkingSet& set, const online_renew::SWrittenChunk& chunk);

  online_renew::DownloadProgress& Progress() { return progress_; }
  // The boot lines of the last run that reached the boot stage.
  const std::vector<std::string>& GetBootCommands() const { return bootCommands_; }
  HWND GetHostHwnd() const { return host_; }
  OnlineRenewHandler* GetOwner() const { return owner_; }

  // Tests: the preparation, the download phases' tuning of the working set.
  using PreparePeFunction = std::function<void(const online_renew::PreparePeArgs&)>;
  void SetPreparePeFunction(PreparePeFunction prepare) { prepare_ = std::move(prepare); }
  using WorkingSetTuner = std::function<void(online_renew::DownloadWorkingSet&)>;
  void SetWorkingSetTuner(WorkingSetTuner tuner) { tuner_ = std::move(tuner); }
  // The gate before the boot entry and the restart page: the main window's close box holds it
  // while it asks, so neither starts behind the question.
  CStepGate& GetStepGate() { return gate_; }
  // Called on the worker as the task body leaves (after its END line).
  void SetTaskEndObserver(std::function<void()> observer) { taskEnded_ = std::move(observer); }

 private:
  class UiErrorSink;
  bool Cancelled(const std::shared_ptr<task_scheduler::Context>& context) const;
  // Runs the closure on the UI thread unless the context is (or becomes) cancelled.
  void ShowOnUi(const std::shared_ptr<task_scheduler::Context>& context, std::function<void()> show);
  // Builds and runs the twelve boot lines; false (the message shown) when they did not all run.
  bool WriteBootEntry(const std::shared_ptr<task_scheduler::Context>& context, const ResourceMap& resources);

  int msgHandled_ = 0;
  HWND host_ = nullptr;
  SOUI::SWindow* page_ = nullptr;
  SOUI::STabCtrl* workTab_ = nullptr;
  SOUI::STabCtrl* statusTab_ = nullptr;
  CStepGate gate_;
  std::unique_ptr<task_scheduler::Scheduler> scheduler_;
  OnlineRenewHandler* owner_ = nullptr;
  online_renew::DownloadProgress progress_;
  std::vector<std::string> bootCommands_;
  SelectedSystemImageInfo image_;  // the run's image, copied by OnStart (UI thread)
  PreparePeFunction prepare_;
  WorkingSetTuner tuner_;
  std::function<void()> taskEnded_;
  PageEventSubscription workTabSelChanged_;
};
