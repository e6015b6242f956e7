/*
 * Runs the make step of the USB-disk page. StartMake, hooked as the step's start, resets the two
 * percents, shows the installing panel, starts a display timer, snapshots the selected device and
 * posts MakeTask on this handler's scheduler. MakeTask, on a scheduler thread, lays out the
 * workspace on the USB disk, copies the program, a scrubbed configuration, Windows 7 patches,
 * network drivers, a GUID marker and the PE. It then copies the image unbuffered while reading it
 * back, and accepts the disk only when size and digest match the catalogue. Progress and results
 * reach the page through MakePageCalls and IUDiskMakePage; visits_ lets an ending task kill the
 * timer only when no newer start has happened.
 */
#include "UI/UDiskRenewStartRenewHandler.h"

#include <algorithm>
#include <cwctype>
#include <vector>

#include "RUV/RUVUtil.h"
#include "RUV/RUVWin.h"
#include "Share/CommandInteractor.h"
#include "Share/Log.h"
#include "Share/MainThreadDispatcher.h"
#include "Share/ShellHelpers.h"
#include "UI/UDiskImageReadBack.h"
#include "UI/UDiskMakeCalls.h"
#include "UI/UDiskRenewHandler.h"
#include "Utility/FileOperations.h"
#include "Utility/Format.h"
#include "Utility/ScopeGuard.h"
#include "Utility/TextConvert.h"
#include "Utility/UtilityFileSystem.h"
#include "Utility/UtilityText.h"
#include "platform/core/Clock.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/KnownFolders.h"
#include "platform/window/Window.h"
#include "net/EventReporter.h"
#include "net/MakerSettings.h"
#include "uikit/WkeBridge.h"

namespace {

using task_scheduler::Context;
using udisk_make::IsCancelled;
using udisk_make::MakePageCalls;
using udisk_make::StepClass;

// Example: "C:\ws" and "image" give "C:\ws\image"; "C:\ws\" gives the same without a doubled
// separator; an empty folder gives "\image".
std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  if (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) return folder + name;
  return folder + L"\\" + name;
}

// Removes a folder of W left by an earlier run. A link in its place goes as a link: nothing it
// leads to is touched, on the USB disk or elsewhere.
bool RemoveLeftover(const std::wstring& path) {
  // A reparse point is removed as a directory entry, or as a file if that fails; anything else
  // goes through DeletePath.
  const DWORD attributes = platform::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return platform::RemoveDirectoryW(path.c_str()) || platform::DeleteFileW(path.c_str());
  return DeletePath(path);
}

// Lowers only characters below 0x80, so the catalogue digest compares with the read-back digest
// whatever its letter case.
std::wstring LowerAscii(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](wchar_t c) { return c < 0x80 ? static_cast<wchar_t>(std::towlower(c)) : c; });
  return text;
}

// The Windows 7 patches of an architecture (2 x64, 1 x86); none for any other.
std::vector<std::string> Win7PatchKeys(int arch) {
  // Four base names, each suffixed "-x64" for arch 2 or "-x86" for arch 1; any other arch yields
  // an empty list, so no patch is copied.
  const char* const names[] = {"win7-fix-KB4490628", "win7-fix-KB4474419-v3", "Windows6.1-KB2990941-v3",
                               "Windows6.1-KB3087873-v2"};
  std::vector<std::string> keys;
  if (arch != 1 && arch != 2) return keys;
  for (const char* name : names) keys.push_back(std::string(name) + (arch == 2 ? "-x64" : "-x86"));
  return keys;
}

}  // namespace

UDiskRenewStartRenewHandler::UDiskRenewStartRenewHandler(UDiskRenewHandler* owner)
    : StepHandler(owner, L"page_udisk_renew_start_renew", udisk_renew::kMakePage),
      makePage_(this),
      scheduler_(task_scheduler::MakeTaskScheduler()) {
  // The owning step calls this hook to begin a make.
  SetStartHook([this] { StartMake(); });
}

UDiskRenewStartRenewHandler::~UDiskRenewStartRenewHandler() {
  // The scheduler is stopped before the timer is killed, so no task is left running against the
  // page.
  scheduler_->Stop();
  if (host_ && platform::IsWindow(host_)) platform::KillTimer(host_, kTimerId);
}

// Cancels every make task id handed out by makeIds_ and waits for each.
void UDiskRenewStartRenewHandler::StopMake() {
  makeIds_.CancelAll(*scheduler_);
  makeIds_.WaitAll(*scheduler_);
}

void UDiskRenewStartRenewHandler::StartMake() {
  // The percents are reset before the timer starts, so the first tick shows 0.
  preparePercent_.store(0);
  copyPercent_.store(0);
  ShowInstalling();
  if (host_) platform::SetTimer(host_, kTimerId, kTimerPeriodMs, nullptr);
  {
    std::lock_guard lock(deviceMutex_);
    // Taken under deviceMutex_ because IsSelectedDevicePresent reads it from the task thread.
    chosenDevice_ = owner_ ? owner_->GetSelectWorkHandler().GetSelectedDevice() : DriveDeviceInfo{};
  }
  const std::uint64_t visit = ++visits_;
  const std::string id = makeIds_.Next(*scheduler_);
  scheduler_->PostTask(id, [this, visit](const std::shared_ptr<task_scheduler::Context>& context) {
    MakeTask(context);
    // The display ends with the task, in whatever state it left the page.
    RunOnUiThread(host_, [this, visit] { OnMakeTaskEnded(visit); });
    return 0;
  });
}

void UDiskRenewStartRenewHandler::OnMakeTaskEnded(std::uint64_t visit) {
  // Example: start A gets visit 1 and start B gets visit 2; when A ends 1 != 2, so B's timer keeps
  // running.
  if (visit == visits_ && host_) platform::KillTimer(host_, kTimerId);
}

bool UDiskRenewStartRenewHandler::OnStepTimer(UINT_PTR id) {
  if (id != kTimerId) return false;
  // Each half counts for up to 50: prepare 100 and copy 37 give 50 + 18 = 68; with integer halves,
  // 99 and 99 give 98, and only both at 100 kill the timer.
  const int shown = preparePercent_.load() / 2 + copyPercent_.load() / 2;
  if (SOUI::SWindow* text = page_ ? page_->FindChildByName(L"text_install_progress") : nullptr)
    text->SetWindowText(std::to_wstring(shown));
  if (shown == 100 && host_) platform::KillTimer(host_, kTimerId);
  // Returns false so the timer message stays unconsumed.
  return false;
}

void UDiskRenewStartRenewHandler::OnBtnBackHome() {
  if (workTab_) workTab_->SetCurSel(udisk_renew::kSelectPage);
}

void UDiskRenewStartRenewHandler::ShowPanel(int state, const wchar_t* name) {
  // OnBtnHelp reads makeState_: 3 is the error panel, 4 the finished panel.
  makeState_ = state;
  if (shownPanel_) shownPanel_->SetVisible(false);
  shownPanel_ = page_ ? page_->FindChildByName(name) : nullptr;
  if (shownPanel_) shownPanel_->SetVisible(true);
  LOG_INFO(L"U盘制作页: 显示面板 {}", name);
}

void UDiskRenewStartRenewHandler::ShowInstalling() { ShowPanel(0, L"wnd_udisk_install"); }
void UDiskRenewStartRenewHandler::ShowDeviceMissing() { ShowPanel(1, L"wnd_udisk_missing_error"); }
void UDiskRenewStartRenewHandler::ShowError(const std::wstring& reason) {
  // The reason text is set before the error panel is shown.
  if (SOUI::SWindow* panel = page_ ? page_->FindChildByName(L"wnd_udisk_error") : nullptr)
    if (SOUI::SWindow* text = panel->FindChildByName(L"text_error_reason")) text->SetWindowText(reason);
  ShowPanel(3, L"wnd_udisk_error");
}

void UDiskRenewStartRenewHandler::ShowFinished() {
  ShowPanel(4, L"wnd_udisk_finish");
  const SelectedSystemImageInfo image =
      owner_ ? owner_->GetSelectWorkHandler().GetSelectedImage() : SelectedSystemImageInfo{};
  // Reports a finished make with the image's system, version and architecture.
  ReportUsageEvent(L"MainWnd", L"", L"process",
                   {{L"event_type", L"parameter"},
                    {L"condition_result", L"1"},
                    {L"condition_cause", L""},
                    {L"system", FinishedSystemText(image)}},
                   L"parameter");
}

std::wstring UDiskRenewStartRenewHandler::FinishedSystemText(const SelectedSystemImageInfo& image) {
  const int arch = RUVUtil::ParseArchType(image.image.arch);
  // Arch 2 is "x64", 1 is "x86", anything else "UnKnown".
  const char* word = arch == 2 ? "x64" : arch == 1 ? "x86" : "UnKnown";
  return Utf8ToWide(FormatString("%s %s %s", image.system_val, image.image.version, word));
}

void UDiskRenewStartRenewHandler::SetStatusText(const std::wstring& text) {
  if (SOUI::SWindow* status = shownPanel_ ? shownPanel_->FindChildByName(L"text_install_status") : nullptr)
    status->SetWindowText(text);
}

bool UDiskRenewStartRenewHandler::IsSelectedDevicePresent() {
  std::vector<DriveDeviceInfo> devices;
  const auto& enumerate = owner_ ? owner_->GetSelectWorkHandler().GetServices().enumerate
                                 : std::function<BOOL(std::vector<DriveDeviceInfo>&)>();
  // Uses the select step's enumerate service when one is set, otherwise the real enumeration.
  if (enumerate)
    enumerate(devices);
  else
    EnumerateDriveDevices(devices);
  if (devices.empty()) return false;
  DriveDeviceInfo chosen;
  {
    std::lock_guard lock(deviceMutex_);
    chosen = chosenDevice_;
  }
  // A device counts as present only when both Id and DriveIndex match the snapshot.
  return std::any_of(devices.begin(), devices.end(), [&](const DriveDeviceInfo& d) {
    return d.Id == chosen.Id && d.DriveIndex == chosen.DriveIndex;
  });
}

void UDiskRenewStartRenewHandler::OnBtnHelp() {
  // Help opens the course page from the error panel and the boot-keys dialog from the finished
  // panel; other panels do nothing.
  switch (makeState_) {
    case 3:
      uikit::OpenInShell(maker_settings::HelpCourseUrl(), platform::GetDesktopWindow());
      break;
    case 4:
      if (owner_ && owner_->GetSelectWorkHandler().GetDialogs().bootKeys)
        owner_->GetSelectWorkHandler().GetDialogs().bootKeys(host_);
      break;
    default:
      break;
  }
}

void UDiskRenewStartRenewHandler::OnLinkTutorial() {
  uikit::OpenInShell(maker_settings::BootKeyTutorialUrl(), platform::GetDesktopWindow());
}

int UDiskRenewStartRenewHandler::_HandleEvent(SOUI::EventArgs* e) {
  using H = UDiskRenewStartRenewHandler;
  return udisk_renew::DispatchCommand<H>(e, page_, this,
                                         {{L"btn_back_home", &H::OnBtnBackHome},
                                          {L"btn_help", &H::OnBtnHelp},
                                          {L"link_boot_key_tutorial", &H::OnLinkTutorial}});
}

std::int32_t UDiskRenewStartRenewHandler::ProgramCopyPacer(const std::shared_ptr<task_scheduler::Context>& context,
                                                           std::shared_ptr<const MultiFileProgress> progress) {
  // Always runs 100 steps at 200 ms each (about 20 s), and at 50 ms each once cancelled, so a
  // cancel lets it finish quickly.
  for (std::uint64_t i = 0; i < 100; ++i) {
    if (makePage_) makePage_->SetPreparePercent(static_cast<int>(progress->GetTotalPercent(i)));
    platform::Sleep(IsCancelled(*context) ? 50 : 200);
  }
  return 0;
}

DWORD UDiskRenewStartRenewHandler::OnCopyProgress(LARGE_INTEGER totalFileSize, LARGE_INTEGER totalBytesTransferred,
                                                  LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD callbackReason, HANDLE,
                                                  HANDLE, void* data) {
  auto* record = static_cast<CopyProgressRecord*>(data);
  // Only finished chunks of a non-empty file count. With a read-back the percent comes from it;
  // otherwise 1.5 GB of 6 GB sets the copy percent to 25.
  if (callbackReason == CALLBACK_CHUNK_FINISHED && totalFileSize.QuadPart > 0) {
    if (record->readBack) {
      // The bytes on the disk, and the read-back that follows them, make the percent.
      record->readBack->OnFlushed(static_cast<std::uint64_t>(totalBytesTransferred.QuadPart),
                                  static_cast<std::uint64_t>(totalFileSize.QuadPart));
    } else if (record->page) {
      record->page->SetCopyPercent(static_cast<int>(static_cast<double>(totalBytesTransferred.QuadPart) /
                                                    static_cast<double>(totalFileSize.QuadPart) * 100.0));
    }
  }
  // A cancel returns PROGRESS_CANCEL, which makes CopyFileExW fail.
  return IsCancelled(*record->context) ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
}

std::int32_t UDiskRenewStartRenewHandler::MakeTask(const std::shared_ptr<task_scheduler::Context>& context) {
  LOG_TRACE(L"===BEGIN===  U盘重装 开始制作 开始 ===BEGIN===");
  ScopeGuard endLine([] { LOG_TRACE(L"===END===  U盘重装 开始制作 结束 ===END==="); });
  // Without a page there is nothing to report to, so nothing is done.
  if (!makePage_) return 0;
  IUDiskMakePage& page = *makePage_;
  MakePageCalls calls(page, *context);
  try {
    platform::Sleep(1000);
    const auto interactor = std::make_unique<command_interaction::CommandInteractor>();
    const auto progress = std::make_shared<MultiFileProgress>();
    // Progress is split over four files; NextFile is called here and again after the GUID step.
    progress->SetFileCount(4);
    progress->NextFile();
    // Without an inputs source the default inputs are used.
    const UDiskMakeInputs inputs = inputsSource_ ? inputsSource_() : UDiskMakeInputs{};
    const MirrorImageInfo& image = inputs.image.image;
    const std::wstring& C = inputs.workspacePath;
    const std::wstring& W = inputs.udiskWorkspacePath;
    // The image is named by digest and suffix, e.g. "ab12" and "wim" give "ab12.wim", both locally
    // and on the USB disk.
    const std::wstring F = Utf8ToWide(image.mirror_md5) + L"." + Utf8ToWide(image.mirror_suffix);
    const std::wstring localImage = Join(Join(C, L"image"), F);
    const std::wstring localPatches = Join(C, L"upgrades");
    const std::wstring localDrivers = Join(C, L"driver");
    const std::wstring programCopy = Join(W, L"main");
    const std::wstring configFolder = Join(W, L"config");
    const std::wstring usbDrivers = Join(W, L"driver");
    const std::wstring usbPatches = Join(W, L"upgrades");
    const std::wstring guidFolder = Join(W, L"guid");
    const std::wstring usbImageFolder = Join(W, L"image");

    // 2. The USB workspace.
    if (!Utility::PathIsDirectoryNoRedirect(W) && !platform::CreateDirectoryW(W.c_str(), nullptr)) {
      // The error is read before logging runs.
      const DWORD error = platform::GetLastError();
      LOG_ERROR(L"创建U盘根目录：{} 失败！Error: {}", W, error);
      calls.Error(L"创建U盘根目录失败！");
      return 0;
    }
    // 3. The program copy of an earlier run.
    if (Utility::PathIsDirectoryNoRedirect(programCopy)) RemoveLeftover(programCopy);
    // 4. The folders the copies go to.
    for (const std::wstring& folder : {configFolder, usbDrivers, usbPatches, usbImageFolder}) {
      // A folder that exists or can be created is skipped; on failure AfterFailure decides whether
      // the make goes on.
      if (Utility::PathFileExistsNoRedirect(folder) || platform::CreateDirectoryW(folder.c_str(), nullptr)) continue;
      const DWORD error = platform::GetLastError();
      LOG_ERROR(L"目录：{} 创建失败！Error: {}", folder, error);
      if (!calls.AfterFailure(StepClass::kGoesOn)) return 0;
    }
    // 5. The pacer moves the preparation percent while the program is copied.
    const std::string pacerId = task_scheduler::Scheduler::NewTaskId();
    // The pacer runs alongside on the same scheduler and shares progress.
    scheduler_->PostTask(pacerId, [this, progress](const std::shared_ptr<Context>& pacerContext) {
      return ProgramCopyPacer(pacerContext, progress);
    });
    // 6. The program.
    LOG_TRACE(L"拷贝主程序...");
    calls.Status(L"拷贝主程序中");
    const std::wstring programFolder = GetExeDirectory();
    if (!Utility::CopyFiles(programFolder, programCopy)) {
      LOG_ERROR(L"拷贝主程序目录：{} 到 {} 失败", programFolder, programCopy);
      if (!calls.AfterFailure(StepClass::kGoesOn)) return 0;
    }
    if (IsCancelled(*context)) return 0;
    // The pacer is cancelled and joined so it stops setting the prepare percent before the next
    // steps.
    scheduler_->CancelTask(pacerId);
    scheduler_->WaitTask(pacerId);
    // 7. The configuration, without the user's and the machine's id.
    const std::wstring configCopy = Join(configFolder, L"config.ini");
    // The old copy goes first, so a copy that fails leaves no earlier file in place.
    if (Utility::PathFileExistsNoRedirect(configCopy)) Utility::ShellDelete(configCopy);
    const std::wstring configSource =
        Utility::GetSpecialFolderPath(CSIDL_COMMON_APPDATA) + L"Sandpiper\\config.ini";
    if (!Utility::CopyFiles(configSource, configCopy)) {
      LOG_ERROR(L"拷贝文件：{} 到 {} 失败", configSource, configCopy);
      if (!calls.AfterFailure(StepClass::kGoesOn)) return 0;
    }
    if (IsCancelled(*context)) return 0;
    // If scrubbing the copied configuration fails, the copy is deleted and the failure is reported
    // as one that ends the make.
    if (Utility::PathFileExistsNoRedirect(configCopy) && !RUVWin::SyncMachineId(configCopy, 2)) {
      // A copy that still names the user or the machine never stays on the disk.
      Utility::ShellDelete(configCopy);
      if (!calls.AfterFailure(
              StepClass::kEnds, [&] { LOG_ERROR(L"清除配置文件中的用户信息失败：{}", configCopy); },
              L"清除U盘配置文件中的用户信息失败！"))
        return 0;
    }
    // 8. Windows 7 patches of the image's architecture; every name is looked up first.
    if (RUVUtil::ParseInstallSystemType(inputs.image.system_val) == 1) {
      LOG_TRACE(L"拷贝系统补丁...");
      calls.Status(L"加载系统补丁中");
      std::vector<std::wstring> names;
      // resources.at throws on a missing key, which the catch below reports, so a missing patch
      // entry ends the make before any patch is copied.
      for (const std::string& key : Win7PatchKeys(RUVUtil::ParseArchType(image.arch)))
        names.push_back(Utf8ToWide(inputs.resources.at(key).file_name));
      for (const std::wstring& name : names) {
        const std::wstring from = Join(localPatches, name), to = Join(usbPatches, name);
        if (Utility::CopyFiles(from, to)) continue;
        LOG_ERROR(L"拷贝文件：{} 到 {} 失败", from, to);
        if (!calls.AfterFailure(StepClass::kGoesOn)) return 0;
      }
    }
    // 9. Network drivers: the shell puts the folder inside the existing one (W\driver\driver).
    LOG_TRACE(L"拷贝网卡驱动文件...");
    calls.Status(L"拷贝网卡驱动中");
    // A missing local driver folder is skipped without error.
    if (Utility::PathIsDirectoryNoRedirect(localDrivers) && !Utility::CopyFiles(localDrivers, usbDrivers)) {
      LOG_ERROR(L"拷贝驱动目录：{} 到 {} 失败", localDrivers, usbDrivers);
      if (!calls.AfterFailure(StepClass::kGoesOn)) return 0;
    }
    // 10. The GUID folder with its one empty file.
    LOG_TRACE(L"生成GUID...");
    calls.Status(L"生成GUID中");
    // A leftover GUID folder is removed first so that creating it can succeed; a failed creation
    // ends the make.
    if (Utility::PathIsDirectoryNoRedirect(guidFolder)) RemoveLeftover(guidFolder);
    if (!platform::CreateDirectoryW(guidFolder.c_str(), nullptr)) {
      calls.AfterFailure(
          StepClass::kEnds, [] { LOG_ERROR(L"创建工作目录GUID文件失败！"); }, L"创建工作目录GUID文件失败！");
      return 0;
    }
    if (IsCancelled(*context)) return 0;
    progress->NextFile();
    const std::wstring taskGuid = Utility::CreateGuidString();
    const std::wstring guidFile = Join(guidFolder, taskGuid);
    // The file is empty and named by the new GUID; a failed creation is ignored. The same GUID
    // goes to the PE step.
    HANDLE file = platform::CreateFileW(guidFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) platform::CloseHandle(file);
    // 11. The PE.
    UDiskPeStep peStep{&inputs, context, progress.get(), interactor.get(), taskGuid};
    // A PE step that returns false ends the make; without one the step is skipped.
    if (prepareUDiskPe_ && !prepareUDiskPe_(peStep)) return 0;
    // 12. The USB disk must still be there.
    page.SetPreparePercent(static_cast<int>(progress->GetTotalPercent(100)));
    // The device check is skipped once the task is cancelled.
    if (!IsCancelled(*context) && !page.IsSelectedDevicePresent()) {
      calls.DeviceMissing();
      return 0;
    }
    page.SetPreparePercent(100);
    // 13. The image: copied unbuffered (each chunk on the USB disk before it counts) and read back
    // from the USB disk behind the copy, so the percent follows the bytes on the disk and the
    // check needs no second pass.
    LOG_TRACE(L"复制系统镜像...");
    calls.Status(kImageCopyStatus);
    const std::wstring usbImage = Join(usbImageFolder, F);
    CImageReadBack readBack(usbImage, &page, *context);
    CopyProgressRecord record{&page, context.get(), page.UiWindow(), &readBack};
    // COPY_FILE_NO_BUFFERING sends each chunk to the USB disk before the callback counts it.
    const BOOL copied = platform::CopyFileExW(localImage.c_str(), usbImage.c_str(), &OnCopyProgress, &record,
                                              nullptr, COPY_FILE_NO_BUFFERING);
    // The copy error is kept before Finish runs.
    const DWORD error = copied ? ERROR_SUCCESS : platform::GetLastError();
    // An empty digest means the read-back did not complete.
    const std::string readBackDigest = readBack.Finish(copied != FALSE);
    // A copy, or a read-back from the USB disk, that failed because the disk went says so.
    if (!copied || readBackDigest.empty()) {
      // A failed copy or read-back with the disk gone is reported as a missing disk rather than a
      // copy error.
      if (!IsCancelled(*context) && !page.IsSelectedDevicePresent()) {
        calls.DeviceMissing();
        return 0;
      }
    }
    if (!copied) {
      // A full disk gets its own message; other copy failures fall through to the check below.
      if (error == ERROR_DISK_FULL) {
        calls.Error(L"U盘主数据分区空间不足");
        return 0;
      }
    }
    // 14. Only the whole image, byte for byte as read back from the USB disk, makes a finished
    // disk.
    const bool whole = copied && Utility::PathFileExistsNoRedirect(usbImage) &&
                       static_cast<std::int64_t>(Utility::GetFileSize(usbImage)) == image.mirror_size &&
                       !readBackDigest.empty() && readBackDigest == WideToUtf8(LowerAscii(Utf8ToWide(image.mirror_md5)));
    if (!whole) {
      calls.AfterFailure(StepClass::kEnds, {}, L"拷贝镜像到U盘失败");
      return 0;
    }
    page.SetPreparePercent(100);
    page.SetCopyPercent(100);
    // A one-second pause, then the finished panel is shown on the UI thread.
    platform::Sleep(1000);
    calls.OnUi([](IUDiskMakePage& p) { p.ShowFinished(); });
  } catch (...) {
    LOG_ERROR(L"发生未知异常");
    calls.Error(L"U盘启动盘制作失败！");
  }
  return 0;
}
