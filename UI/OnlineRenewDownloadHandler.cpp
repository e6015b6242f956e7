/*
 * Carries out the download step's task and links it to the page. OnStart zeroes the shared
 * progress atomics and posts DownloadTask, whose working set sends chunk progress through the two
 * static write callbacks and errors through UiErrorSink. The task runs the resource phase, then
 * starts the PE preparation on an async thread while the image phase runs, waits for it, passes
 * the step gate, writes the boot entry and switches the work tab. Every UI effect of the worker
 * goes through ShowOnUi, which tests cancellation before the send and again on the UI thread.
 */
#include "UI/OnlineRenewDownloadHandler.h"

#include <algorithm>
#include <exception>
#include <future>
#include <optional>
#include <utility>

#include "RUV/RamDiskBootEntry.h"
#include "Share/Log.h"
#include "Share/MainThreadDispatcher.h"
#include "UI/DownloadPageDisplay.h"
#include "UI/OnlineRenewHandler.h"
#include "UI/PageRouting.h"
#include "Utility/ScopeGuard.h"
#include "Utility/TextConvert.h"
#include "Utility/UtilityFileSystem.h"
#include "Utility/UtilityText.h"
#include "platform/core/Clock.h"
#include "platform/window/Window.h"

// The download phases' error sink: each panel on the UI thread, none once the task is cancelled.
class OnlineRenewDownloadHandler::UiErrorSink : public online_renew::IDownloadErrorSink {
 public:
  // Holds its own shared reference to the run's context, so each panel can be tested for
  // cancellation when it is dispatched.
  UiErrorSink(OnlineRenewDownloadHandler* handler, std::shared_ptr<task_scheduler::Context> context)
      : handler_(handler), context_(std::move(context)) {}
  void ShowError(int code) override {
    handler_->ShowOnUi(context_, [h = handler_, code] { h->owner_->ShowError(code); });
  }
  void ShowDownloadError(const std::wstring& text) override {
    handler_->ShowOnUi(context_, [h = handler_, text] { h->owner_->ShowDownloadError(text); });
  }
  void ShowDownloadSpaceError(wchar_t drive, const std::wstring& need) override {
    // The page controller takes the drive as text, so the single wchar_t becomes a one-character
    // wstring.
    handler_->ShowOnUi(context_,
                       [h = handler_, drive, need] { h->owner_->ShowDownloadSpaceError(std::wstring(1, drive), need); });
  }

 private:
  OnlineRenewDownloadHandler* handler_;
  std::shared_ptr<task_scheduler::Context> context_;
};

OnlineRenewDownloadHandler::OnlineRenewDownloadHandler(OnlineRenewHandler* owner)
    : scheduler_(task_scheduler::MakeTaskScheduler()), owner_(owner) {}

OnlineRenewDownloadHandler::~OnlineRenewDownloadHandler() {
  // Cancels the running task (its closures see the cancel and show nothing) and joins it; the
  // task itself waits for its preparation. A task waiting at the gate ends there.
  gate_.Shut();
  if (scheduler_) scheduler_->Stop();
}

void OnlineRenewDownloadHandler::OnInit(SOUI::SWindow* root) {
  if (!root) return;
  host_ = root->GetHostHwnd();
  page_ = root->FindChildByName(L"page_online_renew_download");
  workTab_ = root->FindChildByName2<SOUI::STabCtrl>(L"tabctrl_page_online_renew_work");
  statusTab_ = root->FindChildByName2<SOUI::STabCtrl>(L"tabctrl_page_online_renew_status");
  // Without the page or the work tab no subscription is made, so the step can never start.
  if (!page_ || !workTab_) {
    LOG_ERROR(L"在线重装下载页: 页面或工作页签缺失");
    return;
  }
  workTabSelChanged_.Subscribe(workTab_, SOUI::EVT_TAB_SELCHANGED,
                               SOUI::Subscriber(&OnlineRenewDownloadHandler::OnWorkTabSelChanged, this));
}

bool OnlineRenewDownloadHandler::OnWorkTabSelChanged(SOUI::EventArgs* e) {
  // Other tab indices fall through with nothing done; the event stays unhandled either way.
  SetMsgHandled(0);
  auto* change = static_cast<SOUI::EventTabSelChanged*>(e);
  if (change && change->uNewSel == kDownloadPage) {
    if (statusTab_) statusTab_->SetCurSel(kDownloadPage);
    OnStart();
  }
  return false;
}

void OnlineRenewDownloadHandler::OnStart() {
  // All four atomics are zeroed before the timer starts, so the first Tick cannot see the last
  // run's 100 percent and kill the timer at once.
  progress_.imagePercent.store(0);
  progress_.resourcePercent.store(0);
  progress_.imagesDone.store(0);
  progress_.resourceFilesDone.store(0);
  // Copied on the UI thread; the task reads only this copy. With no owner the image is empty.
  image_ = owner_ ? owner_->GetSelectedImage() : SelectedSystemImageInfo{};
  download_page::Reset(page_, Utf8ToWide(image_.system_name) + L" " + Utf8ToWide(image_.image.mirror_name));
  if (host_) platform::SetTimer(host_, kTimerId, kTimerPeriodMs, nullptr);
  // The task captures this, so the handler must outlive the scheduler; the destructor stops the
  // scheduler for that reason.
  scheduler_->Post([this](const std::shared_ptr<task_scheduler::Context>& context) { return DownloadTask(context); });
}

void OnlineRenewDownloadHandler::OnTimer(UINT_PTR id) {
  SetMsgHandled(0);
  if (id != kTimerId) return;
  // Once Tick reports the page complete the timer is killed; until then it fires every 50 ms.
  if (download_page::Tick(page_, progress_) && host_) platform::KillTimer(host_, kTimerId);
}

int OnlineRenewDownloadHandler::_HandleEvent(SOUI::EventArgs*) { return 0; }

BOOL OnlineRenewDownloadHandler::ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM, LRESULT& result,
                                                      DWORD mapId) {
  return page_routing::TimerMap(msgHandled_, message, wParam, result, mapId, [this](UINT_PTR id) { OnTimer(id); });
}

bool OnlineRenewDownloadHandler::Cancelled(const std::shared_ptr<task_scheduler::Context>& context) const {
  return context && context->GetState() == task_scheduler::Context::kCancel;
}

void OnlineRenewDownloadHandler::ShowOnUi(const std::shared_ptr<task_scheduler::Context>& context,
                                          std::function<void()> show) {
  // This first test skips the send entirely once cancelled or when there is no owner to show on.
  if (Cancelled(context) || !owner_) return;
  // The send is served while the destructor waits for the task, so the closure looks again.
  RunOnUiThread(host_, [this, context, show = std::move(show)] {
    if (!Cancelled(context)) show();
  });
}

void OnlineRenewDownloadHandler::PreparePe(const online_renew::PreparePeArgs& args) {
  // A test-supplied function replaces the real preparation.
  if (prepare_)
    prepare_(args);
  else
    online_renew::PreparePe(args);
}

bool OnlineRenewDownloadHandler::WriteBootEntry(const std::shared_ptr<task_scheduler::Context>& context,
                                                const ResourceMap& resources) {
  RUVUtil::RamDiskBootValues values;
  values.systemDrive = Utility::GetSystemDriveLetterA();
  values.peFile = resources.at(online_renew::PeResourceKey()).file_name;  // throws: the catch-all
  values.bootFile = resources.at("boot").file_name;
  // Each run gets two fresh GUIDs, one for the loader id and one for the options id.
  values.loaderId = WideToAnsi(Utility::CreateGuidString());
  values.optionsId = WideToAnsi(Utility::CreateGuidString());
  values.storeArgument = RUVUtil::RamDiskFirmwareStoreArgument();
  // Cleared first, so GetBootCommands never shows an earlier run's lines when building fails.
  bootCommands_.clear();
  std::optional<std::vector<std::string>> lines = RUVUtil::BuildRamDiskBootCommands(values);
  if (lines) bootCommands_ = *lines;
  const RUVUtil::RamDiskRunResult run =
      lines ? RUVUtil::RunRamDiskBootCommands(*lines, values, kBootCommandWaitMs,
                                              [this, &context] { return Cancelled(context); })
            : RUVUtil::RamDiskRunResult{};
  if (run.ok) return true;
  LOG_ERROR(L"BCDEdit命令执行失败: 第{}条", run.failedLine);
  ShowOnUi(context, [this] { owner_->ShowDownloadError(L"BCDEdit命令执行失败"); });
  return false;
}

bool OnlineRenewDownloadHandler::WriteChunk(online_renew::DownloadWorkingSet& set,
                                            const online_renew::SWrittenChunk& chunk) {
  // The resource percent is kept even for the empty chunk that ends the transfer.
  online_renew::KeepResourcePercent(set, chunk);
  return chunk.length != 0 && !online_renew::IsCancelled(set);
}

bool OnlineRenewDownloadHandler::WriteImageChunk(online_renew::DownloadWorkingSet& set,
                                                 const online_renew::SWrittenChunk& chunk) {
  // Example: done 524288000 of size 1048576000 gives FilePercentOf 50, shown as 49; a finished
  // file gives 100, shown as 99; 0 percent would be -1 and clamps to 0.
  set.progress->imagePercent =
      static_cast<std::int32_t>(std::clamp<std::int64_t>(online_renew::FilePercentOf(chunk) - 1, 0, 99));
  return chunk.length != 0 && !online_renew::IsCancelled(set);
}

std::int32_t OnlineRenewDownloadHandler::DownloadTask(const std::shared_ptr<task_scheduler::Context>& context) {
  platform::Sleep(kStartPauseMs);
  LOG_TRACE(L"===BEGIN===  在线重装 资源下载 开始 ===BEGIN===");
  // Guards are destroyed in reverse order, so waitPreparation runs first and this observer fires
  // only after the preparation has finished.
  ScopeGuard endLog([this] {
    LOG_TRACE(L"===END===  在线重装 资源下载 结束 ===END===");
    if (taskEnded_) taskEnded_();
  });
  // What the preparation started by this run writes to (its flag, its error sink) lives longer
  // than the wait for it: every way out waits for the preparation (declared before the catch-all
  // so an exception waits too), and only then are these gone.
  UiErrorSink sink(this, context);
  std::atomic<bool> peReady{false};
  std::future<void> preparation;
  ScopeGuard waitPreparation([&preparation] {
    if (preparation.valid()) preparation.wait();
  });
  try {
    OnlineRenewEnvTestHandler& env = owner_->GetEnvTestHandler();
    const wchar_t* workspacePath = env.GetWorkspacePath();
    // A missing workspace path ends in the catch-all's download error.
    if (!workspacePath) throw std::runtime_error("no workspace");
    const std::wstring workspace = workspacePath;
    const std::wstring peFolder = env.GetPeFolderPath();
    auto join = [](const std::wstring& folder, const wchar_t* name) { return folder + L"\\" + name; };

    online_renew::DownloadWorkingSet set;
    set.workspace = workspace;
    set.context = context;
    set.progress = &progress_;
    set.errors = &sink;
    set.resources = env.GetResourceMap();
    // The file count fixes each file's share of the resource percent.
    set.resourceProgress.SetFileCount(static_cast<int>(set.resources.size()));
    set.image = image_;
    set.writeResourceChunk = &OnlineRenewDownloadHandler::WriteChunk;
    set.writeImageChunk = &OnlineRenewDownloadHandler::WriteImageChunk;
    // The tuner runs after every default is set, so a test can override any field, the callbacks
    // included.
    if (tuner_) tuner_(set);
    LOG_TRACE(L"正在下载必要文件...");

    if (!online_renew::DownloadResourceSet(set)) return 0;
    // Set to 100 here whatever the callbacks last wrote.
    progress_.resourcePercent.store(100);

    online_renew::PreparePeArgs args;
    args.peReady = &peReady;
    args.mainDir = join(workspace, L"main");
    args.context = context;
    args.configDir = join(workspace, L"config");
    args.driverDir = join(workspace, L"driver");
    args.image = set.image;
    args.workspaceGuidDir = join(workspace, L"guid");
    args.progress = &progress_;
    args.errors = &sink;
    args.peGuidDir = join(peFolder, L"guid");
    args.workspacePeDir = workspace + L"\\pe";
    args.resources = set.resources;
    args.peFolder = peFolder;
    // args is copied into the lambda, so the preparation owns its paths and resource map. Only
    // peReady, progress_ and sink are shared, which is why every way out must wait for it.
    preparation = std::async(std::launch::async, [this, args] { PreparePe(args); });

    // A failed image phase returns here; waitPreparation still holds the task until the
    // preparation ends.
    if (!online_renew::DownloadSystemImage(set)) return 0;

    preparation.wait();
    // A false peReady ends the task without a panel from this code.
    if (!peReady.load()) return 0;
    progress_.imagePercent.store(99);

    // The boot entry and the restart page wait while a question about stopping is open.
    const auto stopped = [this, &context] { return Cancelled(context); };
    const auto onUi = [this, &context](std::function<void()> step) { ShowOnUi(context, std::move(step)); };
    // With an empty step, Pass only waits out an open stop question; false means the run was
    // stopped.
    if (!gate_.Pass(stopped, onUi, [] {})) return 0;
    if (!WriteBootEntry(context, set.resources)) return 0;

    progress_.imagePercent.store(100);
    progress_.imagesDone.store(1);
    progress_.resourcePercent.store(100);
    // With all four atomics at their end values, the next Tick reports completion and stops the
    // timer.
    progress_.resourceFilesDone.store(static_cast<std::int32_t>(set.resources.size()));
    platform::Sleep(kEndPauseMs);
    // This Pass moves the flow to the restart page through the UI closure; its result is ignored
    // because the task ends either way.
    gate_.Pass(stopped, onUi, [this] {
      if (workTab_) workTab_->SetCurSel(kStartRenewPage);
    });
  } catch (...) {
    LOG_ERROR(L"发生未知异常");
    ShowOnUi(context, [this] { owner_->ShowDownloadError(L"资源下载失败，请重试！"); });
  }
  return 0;
}
