#include "UI/CleanCacheDlg.h"

#include <vector>

#include "Share/Log.h"
#include "UI/RenewWorkspace.h"
#include "Utility/ScopeGuard.h"
#include "Utility/UtilityFileSystem.h"
#include "disk/DriveLayout.h"
#include "platform/fs/FileApi.h"

using namespace SOUI;

CleanCacheDlg::CleanCacheDlg()
    : EasyDlgBase(L"LAYOUT:XML_CLEAN_CACHE_TIP"), scheduler_(task_scheduler::MakeTaskScheduler()) {}

CleanCacheDlg::~CleanCacheDlg() {
  // Before the dialog goes: a running task is cancelled and joined here.
  scheduler_->Stop();
  scheduler_.reset();
}

std::wstring CleanCacheDlg::CacheFolderOf(char driveLetter) {
  return renew_workspace::FolderOn(static_cast<wchar_t>(driveLetter));
}

int CleanCacheDlg::OnInitDialog(SDlgBase* dialog, HWND, LPARAM) {
  dialog_ = dialog;
  dialog->SetTimer(kDotsTimerId, kDotsTimerMs);
  UpdateTipText();
  const auto posted =
      scheduler_->PostTask("CLEAN_CACHE", [this](const std::shared_ptr<task_scheduler::Context>& context) {
        return CleanTask(context);
      });
  // The deletion does not stop half-way: the dialog stays until the task ends it, so that its
  // caller reads what was freed.
  if (posted.code == task_scheduler::SchedulerResult::kNoneError) dialog->HoldUserClose(true);
  return 0;
}

void CleanCacheDlg::OnTimer(UINT_PTR id) {
  if (id == kDotsTimerId) UpdateTipText();
}

void CleanCacheDlg::UpdateTipText() {
  dots_ += L".";
  if (dots_.size() > 3) dots_ = L".";
  if (!dialog_) return;
  if (SWindow* tip = dialog_->FindChildByName(L"text_show_tip"))
    tip->SetWindowText(L"正在清理缓存" + dots_);
  else
    LOG_ERROR(L"CleanCacheDlg::UpdateTipText,the layout has no text_show_tip");
}

std::int32_t CleanCacheDlg::CleanTask(const std::shared_ptr<task_scheduler::Context>& context) {
  LOG_TRACE(L"===BEGIN=== 进入清理缓存弹窗开始 ===BEGIN=== ");
  // However the body ends, the dialog ends with 1 (at once when its window is gone already).
  ScopeGuard end([this] {
    RunUiTask([this] {
      GetCommonDialog().EndDialog(kEasyDlgConfirm);
      LOG_TRACE(L"===END=== 进入清理缓存弹窗结束 ===END===");
    });
  });
  CleanFixedDrives(context);
  return 0;
}

void CleanCacheDlg::CleanFixedDrives(const std::shared_ptr<task_scheduler::Context>&) {
  std::vector<FixedDriveInfo> drives;
  ListFixedDrives(drives);
  for (const FixedDriveInfo& drive : drives) {
    const std::wstring folder = CacheFolderOf(drive.Letter);
    const std::optional<std::uint64_t> before = Utility::GetDirectorySize(folder);
    if (!before) continue;
    // A cache folder that is itself a link goes as a link: its target stays, nothing is freed.
    const DWORD attributes = platform::GetFileAttributesW(folder.c_str());
    const bool link = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    Utility::ShellDelete(folder);  // what could not go is counted below
    if (!link) freedBytes_ += RemovedBytes(*before, Utility::GetDirectorySize(folder));
  }
}

std::uint64_t CleanCacheDlg::RemovedBytes(std::uint64_t before, std::optional<std::uint64_t> left) {
  const std::uint64_t rest = left.value_or(0);
  return rest < before ? before - rest : 0;
}
