#include "UI/UDiskRenewDownloadHandler.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "RUV/CBLLRegedit.h"
#include "Share/DlgRecallManager.h"
#include "Share/Log.h"
#include "Share/MainThreadDispatcher.h"
#include "UI/DownloadPageDisplay.h"
#include "UI/RenewWorkspace.h"
#include "UI/ResourceRecordRequest.h"
#include "UI/UDiskRenewHandler.h"
#include "Utility/ScopeGuard.h"
#include "Utility/TextConvert.h"
#include "Utility/UtilityFileSystem.h"
#include "net/HttpClient.h"
#include "net/InternetReachable.h"
#include "platform/core/Clock.h"
#include "platform/core/Errors.h"
#include "platform/fs/FileApi.h"
#include "platform/window/Window.h"

namespace {

constexpr wchar_t kPeRootTemplate[] = L"#:\\";
constexpr wchar_t kWorkspaceFolders[][9] = {L"pe", L"image", L"upgrades", L"driver"};
constexpr DWORD kBeforeLaunchMs = 500;
constexpr DWORD kBeforeMakeStepMs = 3000;
constexpr std::uint8_t kNoLetter = 255;
constexpr wchar_t kLaunchFailed[] = L"资源下载失败，请重试！";

std::wstring WithLetter(const wchar_t* pattern, wchar_t letter) {
  std::wstring text(pattern);
  text[0] = letter;
  return text;
}

bool IsNtfs(const std::string& fileSystem) {
  std::string upper = fileSystem;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  return upper == "NTFS";
}

}  // namespace

// The page side of IUDiskDownloadUi: the page controller's error entry points and the work tab.
class UDiskRenewDownloadHandler::CUiRelay : public IUDiskDownloadUi {
 public:
  explicit CUiRelay(UDiskRenewDownloadHandler& step) : step_(step) {}
  void ShowError(int code) override {
    if (step_.owner_) step_.owner_->ShowError(code);
  }
  void ShowDownloadError(const std::wstring& text) override {
    if (step_.owner_) step_.owner_->ShowDownloadError(text);
  }
  void ShowDownloadSpaceError(wchar_t drive, const std::wstring& need) override {
    if (step_.owner_) step_.owner_->ShowDownloadSpaceError(std::wstring(1, drive), need);
  }
  void ShowMakeStep() override {
    if (step_.workTab_) step_.workTab_->SetCurSel(udisk_renew::kMakePage);
  }

 private:
  UDiskRenewDownloadHandler& step_;
};

namespace {

// The download functions' error sink for one run: each call goes to the page unless cancelled.
class CRunSink : public online_renew::IDownloadErrorSink {
 public:
  using Show = std::function<void(std::function<void(IUDiskDownloadUi&)>)>;
  explicit CRunSink(Show show) : show_(std::move(show)) {}
  void ShowError(int code) override {
    show_([code](IUDiskDownloadUi& ui) { ui.ShowError(code); });
  }
  void ShowDownloadError(const std::wstring& text) override {
    show_([text](IUDiskDownloadUi& ui) { ui.ShowDownloadError(text); });
  }
  void ShowDownloadSpaceError(wchar_t drive, const std::wstring& need) override {
    show_([drive, need](IUDiskDownloadUi& ui) { ui.ShowDownloadSpaceError(drive, need); });
  }

 private:
  Show show_;
};

}  // namespace

UDiskRenewDownloadHandler::UDiskRenewDownloadHandler(UDiskRenewHandler* owner)
    : StepHandler(owner, L"page_udisk_renew_download", udisk_renew::kDownloadPage),
      scheduler_(task_scheduler::MakeTaskScheduler()),
      udiskWorkspacePath_(renew_workspace::kFolderTemplate),
      pePartitionRoot_(kPeRootTemplate),
      workspacePath_(renew_workspace::kFolderTemplate),
      inputs_(DefaultInputs()),
      relay_(std::make_unique<CUiRelay>(*this)) {
  SetStartHook([this] { StartDownload(); });
}

UDiskRenewDownloadHandler::~UDiskRenewDownloadHandler() {
  // A run waiting at the gate ends there.
  gate_.Shut();
  {
    std::lock_guard lock(requestMutex_);
    closing_ = true;
    if (request_) request_->Cancel();
  }
  // Every run is cancelled and joined before the map and the paths go.
  if (scheduler_) scheduler_->Stop();
}

UDiskDownloadInputs UDiskRenewDownloadHandler::DefaultInputs() {
  UDiskDownloadInputs inputs;
  inputs.dataDriveLetter = [this] {
    return owner_ ? owner_->GetSelectWorkHandler().GetDataDriveLetter() : kNoLetter;
  };
  inputs.peDriveLetter = [this] { return owner_ ? owner_->GetSelectWorkHandler().GetPeDriveLetter() : kNoLetter; };
  inputs.selectedImage = [this] {
    return owner_ ? owner_->GetSelectWorkHandler().GetSelectedImage() : SelectedSystemImageInfo{};
  };
  return inputs;
}

void UDiskRenewDownloadHandler::OnBtnCancelMake() {
  const UDiskSelectDialogs* dialogs = owner_ ? &owner_->GetSelectWorkHandler().GetDialogs() : nullptr;
  const UDiskTextBox confirm{L"提示", L"确定", L"取消", 320, 245, 2,
                             {L"执行该操作将取消制作U盘启动盘并清空\n当前所选U盘的空间。", L"", L"确定执行该操作吗?"}};
  // A run that ends while the question is open waits at the gate instead of starting the make.
  CStepGateHold hold(&gate_);
  const INT_PTR answer = dialogs ? dialogs->textBox(confirm, DlgRecallManager::Instance().GetTopWindow())
                                 : ShowTextBox(confirm, DlgRecallManager::Instance().GetTopWindow());
  if (answer != 1) return;
  // Cancelled before the gate opens, so a run waiting there ends instead of going on.
  CancelRuns();
  hold.Release();
  CancelMake();
}

void UDiskRenewDownloadHandler::CancelRuns() {
  {
    std::lock_guard lock(launchMutex_);
    cancelledStarts_ = starts_;
    scheduler_->CancelTask(kTaskId);
    launchIds_.CancelAll(*scheduler_);
  }
  std::lock_guard lock(requestMutex_);
  if (request_) request_->Cancel();
}

void UDiskRenewDownloadHandler::WaitForRuns() {
  // The launches first: once they have ended none of them posts a run any more.
  launchIds_.WaitAll(*scheduler_);
  try {
    scheduler_->WaitTask(kTaskId);
  } catch (...) {
    // what the body threw was logged by the scheduler; it has ended all the same
  }
}

void UDiskRenewDownloadHandler::CancelMake() {
  // The run, and a launch that has not posted it yet, are cancelled before anything else.
  CancelRuns();
  LOG_INFO(L"U盘重装: 取消下载");
  if (host_) platform::KillTimer(host_, kTimerId);
  if (workTab_) workTab_->SetCurSel(udisk_renew::kSelectPage);
  // Nothing of the make may still run when the wipe begins: the download's workers and the make
  // step's end first.
  WaitForRuns();
  if (!owner_) return;
  owner_->GetStartRenewHandler().StopMake();
  const DriveDeviceInfo device = owner_->GetSelectWorkHandler().GetSelectedDevice();
  owner_->GetSelectWorkHandler().CleanDevice(device);
}

bool UDiskRenewDownloadHandler::OnStepTimer(UINT_PTR id) {
  if (id != kTimerId) return false;
  if (download_page::Tick(page_, progress_) && host_) platform::KillTimer(host_, kTimerId);
  return true;
}

int UDiskRenewDownloadHandler::_HandleEvent(SOUI::EventArgs* e) {
  using H = UDiskRenewDownloadHandler;
  return udisk_renew::DispatchCommand<H>(e, page_, this, {{L"btn_cancel_make", &H::OnBtnCancelMake}});
}

bool UDiskRenewDownloadHandler::CompareWorkspaceDrives(const FixedDriveInfo& a, const FixedDriveInfo& b,
                                                       char systemLetter) {
  const auto upper = [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); };
  const bool aSystem = upper(a.Letter) == upper(systemLetter);
  const bool bSystem = upper(b.Letter) == upper(systemLetter);
  if (aSystem != bSystem) return bSystem;
  return upper(a.Letter) < upper(b.Letter);
}

std::vector<std::string> UDiskRenewDownloadHandler::ResourceKeys(const SelectedSystemImageInfo& image, bool pePlus) {
  return resource_record::KeysFor(image, online_renew::UDiskPeKey(pePlus));
}

bool UDiskRenewDownloadHandler::Cancelled(const std::shared_ptr<task_scheduler::Context>& context) const {
  return context && context->GetState() == task_scheduler::Context::kCancel;
}

void UDiskRenewDownloadHandler::ShowOnUi(const std::shared_ptr<task_scheduler::Context>& context,
                                         std::function<void(IUDiskDownloadUi&)> show) {
  if (Cancelled(context)) return;
  IUDiskDownloadUi* ui = uiOverride_ ? uiOverride_ : relay_.get();
  // The send is served while a cancel may come in, so the closure looks again.
  auto run = [this, context, ui, show = std::move(show)] {
    if (!Cancelled(context)) show(*ui);
  };
  if (uiOverride_)
    run();
  else
    RunOnUiThread(host_, run);
}

void UDiskRenewDownloadHandler::StartDownload() {
  progress_.imagePercent = 0;
  progress_.resourcePercent = 0;
  progress_.imagesDone = 0;
  progress_.resourceFilesDone = 0;
  const SelectedSystemImageInfo image = inputs_.selectedImage ? inputs_.selectedImage() : SelectedSystemImageInfo{};
  download_page::Reset(page_, Utf8ToWide(image.system_name) + L" " + Utf8ToWide(image.image.mirror_name));
  if (host_) platform::SetTimer(host_, kTimerId, kTimerPeriodMs, nullptr);
  std::uint64_t start = 0;
  {
    std::lock_guard lock(launchMutex_);
    start = ++starts_;
  }
  // Finished launches are forgotten; the others stay for a cancel to wait for.
  const std::string launch = launchIds_.Next(*scheduler_);
  scheduler_->PostTask(launch, [this, start](const std::shared_ptr<task_scheduler::Context>& context) {
    return LaunchDownloadTask(context, start);
  });
}

std::int32_t UDiskRenewDownloadHandler::LaunchDownloadTask(const std::shared_ptr<task_scheduler::Context>& context,
                                                          std::uint64_t start) {
  platform::Sleep(kBeforeLaunchMs);
  LOG_TRACE(L"===BEGIN===  在线重装 资源下载 开始 ===BEGIN===");
  ScopeGuard atEnd([] { LOG_TRACE(L"===END===  在线重装 资源下载 结束 ===END==="); });
  try {
    // An older run (a cancelled one, say) ends before this one begins; a post that still finds
    // it waits again.
    for (;;) {
      scheduler_->WaitTask(kTaskId);
      std::lock_guard lock(launchMutex_);
      // A cancel since this start (or the handler going) ends the launch before its run exists.
      if (cancelledStarts_ >= start || Cancelled(context)) break;
      const task_scheduler::SchedulerResult posted = scheduler_->PostTask(
          kTaskId, [this](const std::shared_ptr<task_scheduler::Context>& run) { return DownloadTask(run); });
      if (posted.code != task_scheduler::SchedulerResult::kIdExists) break;
    }
  } catch (...) {
    LOG_ERROR(L"发生未知异常");
    ShowOnUi(context, [](IUDiskDownloadUi& ui) { ui.ShowDownloadError(kLaunchFailed); });
  }
  return 0;
}

bool UDiskRenewDownloadHandler::PickWorkspace(const std::shared_ptr<task_scheduler::Context>& context,
                                              const SelectedSystemImageInfo& image) {
  workspacePath_ = renew_workspace::kFolderTemplate;
  std::vector<FixedDriveInfo> drives;
  ListFixedDrives(drives);
  if (drives.empty()) {
    LOG_ERROR(L"没有可用分区");
    return false;
  }
  const char system = Utility::GetSystemDriveLetterA();
  std::sort(drives.begin(), drives.end(),
            [system](const FixedDriveInfo& a, const FixedDriveInfo& b) { return CompareWorkspaceDrives(a, b, system); });
  const std::string peFile = online_renew::UDiskPeKey(CBLLRegedit::IsEnablePePlus());
  for (const FixedDriveInfo& drive : drives) {
    if (Cancelled(context)) return false;
    if (!IsNtfs(drive.FileSystem)) continue;
    const std::wstring workspace = renew_workspace::FolderOn(static_cast<wchar_t>(drive.Letter));
    const std::uint64_t need = renew_workspace::Need(
        renew_workspace::IsPlainDirectory(workspace) ? renew_workspace::LeftoverBytes(workspace, image.image, peFile)
                                                     : 0);
    if (!(drive.FreeBytes > need)) continue;
    if (!renew_workspace::IsPlainDirectory(workspace) && !platform::CreateDirectoryW(workspace.c_str(), nullptr))
      LOG_ERROR(L"目录：{} 创建失败！Error: {}", workspace, platform::GetLastError());
    if (!renew_workspace::IsPlainDirectory(workspace)) continue;
    platform::SetFileAttributesW(workspace.c_str(), FILE_ATTRIBUTE_HIDDEN);
    bool ready = true;
    for (const wchar_t* name : kWorkspaceFolders) {
      const std::wstring folder = workspace + L"\\" + name;
      if (renew_workspace::IsPlainDirectory(folder)) continue;
      if (!platform::CreateDirectoryW(folder.c_str(), nullptr) || !renew_workspace::IsPlainDirectory(folder)) {
        LOG_ERROR(L"目录：{} 创建失败！Error: {}", folder, platform::GetLastError());
        ready = false;
      }
    }
    // A drive whose folders cannot all be made leaves the choice to the next one.
    if (!ready) continue;
    workspacePath_ = workspace;
    return true;
  }
  ShowOnUi(context, [](IUDiskDownloadUi& ui) { ui.ShowError(1); });
  return false;
}

bool UDiskRenewDownloadHandler::FetchResourceSet(const std::shared_ptr<task_scheduler::Context>& context,
                                                 const SelectedSystemImageInfo& image) {
  auto common = [this, &context](const wchar_t* text) {
    ShowOnUi(context, [text](IUDiskDownloadUi& ui) { ui.ShowDownloadError(text); });
  };
  // A new run starts from an empty map: a key of an earlier run (the other PE key after the PE
  // choice changed) would have no folder rule.
  resources_.clear();
  for (const std::string& key : ResourceKeys(image, CBLLRegedit::IsEnablePePlus())) {
    if (Cancelled(context)) return false;
    using resource_record::Reply;
    resource_record::SAnswer answer =
        resource_record::Request(key, [this, &context](async_http_client::HttpClient* client) {
          std::lock_guard lock(requestMutex_);
          if (client && (closing_ || Cancelled(context))) client->Cancel();
          request_ = client;
        });
    if (answer.reply == Reply::kOk) {
      resources_[key] = std::move(answer.record);
      continue;
    }
    const resource_record::SFailure failure =
        resource_record::FailureOf(answer, key, Cancelled(context), [] {
          try {
            return IsInternetReachable();
          } catch (const std::exception&) {
            return false;  // a probe that could not be set up is no network
          }
        });
    LOG_ERROR(L"{}", failure.logLine);
    if (failure.networkDown)
      ShowOnUi(context, [](IUDiskDownloadUi& ui) { ui.ShowError(3); });
    else if (failure.shown)
      common(failure.shown);
    return false;
  }
  return true;
}

bool UDiskRenewDownloadHandler::WriteResourceChunk(online_renew::DownloadWorkingSet& set,
                                                   const online_renew::SWrittenChunk& chunk) {
  online_renew::KeepResourcePercent(set, chunk);
  return chunk.length != 0 && !online_renew::IsCancelled(set);
}

bool UDiskRenewDownloadHandler::WriteImageChunk(online_renew::DownloadWorkingSet& set,
                                                const online_renew::SWrittenChunk& chunk) {
  set.progress->imagePercent = static_cast<std::int32_t>(std::min<std::int64_t>(online_renew::FilePercentOf(chunk), 99));
  return chunk.length != 0 && !online_renew::IsCancelled(set);
}

std::int32_t UDiskRenewDownloadHandler::DownloadTask(const std::shared_ptr<task_scheduler::Context>& context) {
  // 1. The USB paths.
  const std::uint8_t data = inputs_.dataDriveLetter ? inputs_.dataDriveLetter() : kNoLetter;
  const std::uint8_t pe = inputs_.peDriveLetter ? inputs_.peDriveLetter() : kNoLetter;
  udiskWorkspacePath_ = renew_workspace::FolderOn(static_cast<wchar_t>(data));
  pePartitionRoot_ = WithLetter(kPeRootTemplate, static_cast<wchar_t>(pe == kNoLetter ? data : pe));
  const SelectedSystemImageInfo image = inputs_.selectedImage ? inputs_.selectedImage() : SelectedSystemImageInfo{};

  // 2. The workspace; 3. the resource records.
  if (!PickWorkspace(context, image)) return 0;
  if (!FetchResourceSet(context, image)) return 0;

  // 4. and 5. The files, then the image.
  CRunSink sink([this, &context](std::function<void(IUDiskDownloadUi&)> show) { ShowOnUi(context, std::move(show)); });
  online_renew::DownloadWorkingSet set;
  set.road = online_renew::UDiskRoad();
  set.workspace = workspacePath_;
  set.context = context;
  set.progress = &progress_;
  set.errors = &sink;
  set.resources = resources_;
  set.resourceProgress.SetFileCount(static_cast<std::uint32_t>(resources_.size()));
  set.image = image;
  set.writeResourceChunk = &UDiskRenewDownloadHandler::WriteResourceChunk;
  set.writeImageChunk = &UDiskRenewDownloadHandler::WriteImageChunk;
  try {
    if (!online_renew::DownloadResourceSet(set)) return 0;
    if (!online_renew::DownloadSystemImage(set)) return 0;
  } catch (const std::exception& error) {
    LOG_ERROR(L"U盘资源下载异常：{}", Utf8ToWide(std::string(error.what())));
    ShowOnUi(context, [](IUDiskDownloadUi& ui) { ui.ShowDownloadError(kLaunchFailed); });
    return 0;
  }

  // 6. The hand-off.
  progress_.imagePercent = 99;
  progress_.imagePercent = 100;
  progress_.imagesDone = 1;
  progress_.resourcePercent = 100;
  progress_.resourceFilesDone = static_cast<std::int32_t>(resources_.size());
  platform::Sleep(kBeforeMakeStepMs);
  // Not while a question about stopping is open: the make starts only once it is answered "go on".
  IUDiskDownloadUi* shown = nullptr;
  gate_.Pass([this, &context] { return Cancelled(context); },
             [this, &context, &shown](std::function<void()> step) {
               ShowOnUi(context, [&shown, step](IUDiskDownloadUi& ui) {
                 shown = &ui;
                 step();
               });
             },
             [&shown] { shown->ShowMakeStep(); });
  return 0;
}
