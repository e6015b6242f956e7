#pragma once
// The USB-disk page's make step (work page 2, "page_udisk_renew_start_renew",
// "LAYOUT:XML_PAGE_UDISK_RENEW_START_RENEW"): four panels of which one shows (installing 0, USB
// disk missing 1, error 3 with the task's reason, finished 4), the display timer 61, the buttons
// "btn_back_home" (the select page; a running task is left alone) and "btn_help" (by the state: 3
// the help page, 4 the boot-key card, else nothing), the link "link_boot_key_tutorial" of the
// finished panel, and the make task (MakeTask, with ProgramCopyPacer and OnCopyProgress).
//
// Each visit of work page 2 (udisk_renew::StepHandler's start) sets both percents to 0, shows the
// installing panel, starts timer 61 (50 ms) and posts a new MakeTask. The timer shows
// (preparation / 2) + (image copy / 2) in "text_install_progress" and ends at 100; it also ends
// when the visit's task ends, in whatever state (an error, a lost disk, a cancel), and a later
// visit's timer is never ended by an earlier visit's task.
//
// The handler is the task's page (IUDiskMakePage): the panel switches and the status line run on
// the UI thread (the task sends them through RunOnUiThread), the percents are atomics, and
// IsSelectedDevicePresent (any thread) lists the USB disks anew and looks for the disk chosen on
// the select page (same instance id and drive index), copied when the visit started. The task
// reads its inputs from the inputs source and runs the PE step given with SetPrepareUDiskPe
// (UDiskMakeTypes.h); the USB page's controller gives it PrepareUDiskPe. Texts from the task reach
// the panels as window text only.
//
// The image copy is unbuffered (each chunk on the USB disk before it counts) and is read back from
// the USB disk behind the copy (CImageReadBack, UDiskImageReadBack.h): the image-copy percent is
// half the bytes on the disk and half the bytes read back and hashed, 99 at most until the size
// and the MD5 of what was read back have been compared with the image's; only then 100.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Share/TaskScheduler.h"
#include "UI/UDiskMakeTypes.h"
#include "UI/UDiskRenewStep.h"
#include "disk/UsbDevices.h"

class CImageReadBack;

class UDiskRenewStartRenewHandler : public udisk_renew::StepHandler, public IUDiskMakePage {
 public:
  static constexpr UINT_PTR kTimerId = 61;
  static constexpr UINT kTimerPeriodMs = 50;

  explicit UDiskRenewStartRenewHandler(UDiskRenewHandler* owner);
  // Stops the scheduler (every task is cancelled and joined), then ends timer 61.
  ~UDiskRenewStartRenewHandler() override;

  // The start of a visit (the step's start hook): percents 0, installing panel, timer 61, a new
  // MakeTask.
  void StartMake();

  void OnBtnBackHome();
  // State 3: the help page ([maker] HelpCourseUrl); state 4: the boot-key card; else nothing.
  void OnBtnHelp();
  // The finished panel's "查看教程": the boot-key tutorial ([maker] BootKeyTutorialUrl).
  void OnLinkTutorial();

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
  // "wnd_udisk_finish") in place of the one shown, when the page has it. ShowFinished also sends
  // the usage event of a finished make ("system" = system_val, version and x64/x86/UnKnown).
  void ShowInstalling();
  void ShowDeviceMissing() override;
  void ShowError(const std::wstring& reason) override;
  void ShowFinished() override;
  // The usage event's "system": "%s %s %s" of system_val, the image's version and the
  // architecture word ("x64" for arch 2, "x86" for 1, else "UnKnown").
  static std::wstring FinishedSystemText(const SelectedSystemImageInfo& image);

  // ---- IUDiskMakePage ----
  HWND UiWindow() const override { return host_; }
  // "text_install_status" of the panel shown.
  void SetStatusText(const std::wstring& text) override;
  bool IsSelectedDevicePresent() override;
  void SetPreparePercent(int percent) override { preparePercent_.store(percent); }
  void SetCopyPercent(int percent) override { copyPercent_.store(percent); }
  int GetPreparePercent() const { return preparePercent_.load(); }
  int GetCopyPercent() const { return copyPercent_.load(); }

  int _HandleEvent(SOUI::EventArgs* e) override;

  // ---- The make task ----
  // The page the task talks to: this handler unless a test gives another.
  void SetMakePage(IUDiskMakePage* page) { makePage_ = page; }
  void SetMakeInputsSource(std::function<UDiskMakeInputs()> source) { inputsSource_ = std::move(source); }
  void SetPrepareUDiskPe(PrepareUDiskPeFn step) { prepareUDiskPe_ = std::move(step); }
  task_scheduler::Scheduler& GetScheduler() { return *scheduler_; }

  // Cancels the make task of every visit and waits (serving sent messages) until each has ended;
  // the page stays as it is. The download step's cancel calls it before it wipes the disk.
  void StopMake();

  // The task body: always 0; the page's state is what the user sees.
  std::int32_t MakeTask(const std::shared_ptr<task_scheduler::Context>& context);
  // The companion of the program copy: the preparation percent of file 1 of `progress` for
  // i = 0..99, a pause of 200 ms after each (50 ms once its context is cancelled).
  std::int32_t ProgramCopyPacer(const std::shared_ptr<task_scheduler::Context>& context,
                                std::shared_ptr<const MultiFileProgress> progress);

  // The record OnCopyProgress gets; the read-back (when given) makes the percent.
  struct CopyProgressRecord {
    IUDiskMakePage* page;
    task_scheduler::Context* context;
    HWND host;
    CImageReadBack* readBack = nullptr;
  };
  // The image copy's progress routine: per finished chunk, the bytes on the disk to the read-back
  // (which sets the copy percent: half the bytes on the disk, half those read back), or without
  // one the copy percent of the bytes copied; PROGRESS_CANCEL once the task is cancelled.
  static DWORD OnCopyProgress(LARGE_INTEGER totalFileSize, LARGE_INTEGER totalBytesTransferred,
                              LARGE_INTEGER streamSize, LARGE_INTEGER streamBytesTransferred, DWORD streamNumber,
                              DWORD callbackReason, HANDLE sourceFile, HANDLE destinationFile, void* data);

  // The status line while the image is copied.
  static constexpr const wchar_t* kImageCopyStatus = L"复制系统镜像中";

 protected:
  // Timer 61: the display; every timer goes on to the other maps.
  bool OnStepTimer(UINT_PTR id) override;

 private:
  // The end of a visit's task (UI thread): ends timer 61 when no later visit has started.
  void OnMakeTaskEnded(std::uint64_t visit);

  IUDiskMakePage* makePage_ = nullptr;
  std::function<UDiskMakeInputs()> inputsSource_;
  PrepareUDiskPeFn prepareUDiskPe_;
  std::unique_ptr<task_scheduler::Scheduler> scheduler_;
  void ShowPanel(int state, const wchar_t* name);

  int makeState_ = 0;
  SOUI::SWindow* shownPanel_ = nullptr;
  std::atomic<int> preparePercent_{0};
  std::atomic<int> copyPercent_{0};
  std::uint64_t visits_ = 0;  // UI thread
  udisk_renew::StepTaskIds makeIds_;  // the visits' tasks (UI thread)
  std::mutex deviceMutex_;
  DriveDeviceInfo chosenDevice_;  // the select page's disk when the visit started
};
