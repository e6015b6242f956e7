#pragma once
// CleanCacheDlg: deletes the program's cache, the workspace folder "$$Sandpiper$$" at the root
// of every fixed drive, while a small bar says "正在清理缓存" with one, two, three dots (timer 62,
// every 500 ms). It has no buttons: the cleaning task "CLEAN_CACHE" ends the dialog with 1 when
// it is done, whichever way it ends (100 when the dialog stack closes it first); Escape and the
// window's close do nothing while the task runs.
//
// The freed bytes are the sum over the fixed drives of the folder's size before the deletion
// less what is left of it afterwards (sizes are the sums of the files below the folder; a folder
// that cannot be sized counts 0, one partly removed counts the removed part, never less than 0).
// Only the exact folder "<L>:\$$Sandpiper$$" of each listed fixed drive is deleted; links inside
// it go as links, and a cache folder that is itself a link goes as a link and counts nothing.
// Read GetFreedBytes after DoModal has returned.
//
// The destructor stops the task scheduler (a task still running is cancelled and joined; its
// hand-over to the gone window returns at once), then the dialog goes.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Share/TaskScheduler.h"
#include "UI/EasyDlgBase.h"

class CleanCacheDlg : public EasyDlgBase {
 public:
  static constexpr UINT_PTR kDotsTimerId = 62;
  static constexpr UINT kDotsTimerMs = 500;

  CleanCacheDlg();
  ~CleanCacheDlg() override;

  int OnInitDialog(SOUI::SDlgBase* dialog, HWND focus, LPARAM param) override;
  int OnClose() override { return 1; }
  void OnDestroy() override {}
  int OnConfirm() override { return 1; }
  int OnCancel() override { return 1; }
  std::int64_t OnCreate(CREATESTRUCTW*) override { return 0; }
  void OnTimer(UINT_PTR id) override;
  std::int64_t DoModal(HWND parent) override { return EasyDlgBase::DoModal(parent); }

  std::uint64_t GetFreedBytes() const { return freedBytes_.load(); }
  // Advances the dots and shows the text.
  void UpdateTipText();

  // The folder the cleaning deletes on one drive.
  static std::wstring CacheFolderOf(char driveLetter);
  // What a deletion freed: the size before less what is left (nothing left: all of it), never
  // below 0 (files that appeared meanwhile do not count against it).
  static std::uint64_t RemovedBytes(std::uint64_t before, std::optional<std::uint64_t> left);

 protected:
  // The cleaning itself, on the task's worker: every fixed drive's cache folder.
  virtual void CleanFixedDrives(const std::shared_ptr<task_scheduler::Context>& context);

 private:
  std::int32_t CleanTask(const std::shared_ptr<task_scheduler::Context>& context);

  SOUI::SDlgBase* dialog_ = nullptr;
  std::wstring dots_;
  std::unique_ptr<task_scheduler::Scheduler> scheduler_;
  // Written by the task only; atomic because a dialog the stack closed returns before its task
  // has ended.
  std::atomic<std::uint64_t> freedBytes_{0};
};
