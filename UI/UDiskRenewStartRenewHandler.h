#pragma once
// The USB-disk page's make step (work page 2, "page_udisk_renew_start_renew"): its place in the
// page (udisk_renew::StepHandler: start on a real change to work page 2, status page 2, timers
// passed on), its commands "btn_back_home" (back to the select page) and "btn_help", and the make
// task that copies the program, the configuration, patches, drivers and the image onto the USB
// disk (MakeTask, with ProgramCopyPacer and OnCopyProgress). The task reads its inputs from the
// inputs source, talks to the page through IUDiskMakePage and runs the PE step given with
// SetPrepareUDiskPe (UDiskMakeTypes.h); the USB page's controller gives it PrepareUDiskPe.
#include <memory>
#include <string>

#include "Share/TaskScheduler.h"
#include "UI/UDiskMakeTypes.h"
#include "UI/UDiskRenewStep.h"

class UDiskRenewStartRenewHandler : public udisk_renew::StepHandler {
 public:
  explicit UDiskRenewStartRenewHandler(UDiskRenewHandler* owner);
  // Stops the scheduler: every task is cancelled and joined.
  ~UDiskRenewStartRenewHandler() override;

  void OnBtnBackHome();
  // The help page comes with the make page.
  void OnBtnHelp();

  // The make task's PE step (UDiskPreparePe.cpp): the PE archive of the workspace onto the PE
  // partition, with the identifier, KitewingAppPE.exe, the product line of pecmd.ini and the two
  // wallpapers put into its pe\winpe.wim, by 7-Zip when "7z.exe" lies in the program folder, else
  // by DISM. False when the make ends; the page shows why (state 1 or 3; a failed DISM mount the
  // USB page's error step) unless the task was cancelled.
  bool PrepareUDiskPe(const UDiskPeStep& step);

  // The make state: 0 installing (from construction, and while a make runs), 1 USB disk missing,
  // 3 error, 4 finished. The main window's guards read it while the work tab is at 2.
  int GetMakeState() const { return makeState_; }
  // The panel switches: each sets its state and shows its panel ("wnd_udisk_install",
  // "wnd_udisk_missing_error", "wnd_udisk_error" with the reason in "text_error_reason",
  // "wnd_udisk_finish") in place of the one shown, when the page has it.
  void ShowInstalling();
  void ShowDeviceMissing();
  void ShowError(const std::wstring& reason);
  void ShowFinished();

  int _HandleEvent(SOUI::EventArgs* e) override;

  // ---- The make task ----
  void SetMakePage(IUDiskMakePage* page) { makePage_ = page; }
  void SetMakeInputsSource(std::function<UDiskMakeInputs()> source) { inputsSource_ = std::move(source); }
  void SetPrepareUDiskPe(PrepareUDiskPeFn step) { prepareUDiskPe_ = std::move(step); }
  task_scheduler::Scheduler& GetScheduler() { return *scheduler_; }

  // The task body: always 0; the page's state is what the user sees.
  std::int32_t MakeTask(const std::shared_ptr<task_scheduler::Context>& context);
  // The companion of the program copy: the preparation percent of file 1 of `progress` for
  // i = 0..99, a pause of 200 ms after each (50 ms once its context is cancelled).
  std::int32_t ProgramCopyPacer(const std::shared_ptr<task_scheduler::Context>& context,
                                std::shared_ptr<const MultiFileProgress> progress);

  // The record OnCopyProgress gets.
  struct CopyProgressRecord {
    IUDiskMakePage* page;
    task_scheduler::Context* context;
    HWND host;
  };
  // The image copy's progress routine: the copy percent per finished chunk; PROGRESS_CANCEL once
  // the task is cancelled.
  static DWORD OnCopyProgress(LARGE_INTEGER totalFileSize, LARGE_INTEGER totalBytesTransferred,
                              LARGE_INTEGER streamSize, LARGE_INTEGER streamBytesTransferred, DWORD streamNumber,
                              DWORD callbackReason, HANDLE sourceFile, HANDLE destinationFile, void* data);

  // The status line while the image is copied.
  static constexpr const wchar_t* kImageCopyStatus = L"复制系统镜像中";

 private:
  IUDiskMakePage* makePage_ = nullptr;
  std::function<UDiskMakeInputs()> inputsSource_;
  PrepareUDiskPeFn prepareUDiskPe_;
  std::unique_ptr<task_scheduler::Scheduler> scheduler_;
  void ShowPanel(int state, const wchar_t* name);

  int makeState_ = 0;
  SOUI::SWindow* shownPanel_ = nullptr;
};
