#pragma once
// The USB-disk page's download step (work page 1, "page_udisk_renew_download").
//
// Its place in the page comes from udisk_renew::StepHandler (start on a real change to work page
// 1, status page 1). Each start resets the four counters and the page (download_page::Reset, the
// chosen image's names), starts timer 59 of the main window (50 ms) and posts LaunchDownloadTask,
// which waits 500 ms, waits for an older run of "TASKID_UDISK_RENEW_DOWNLOAD" to end and posts
// DownloadTask under that id. Timer 59 mirrors the counters into the page (download_page::Tick)
// and ends itself once both percents are 100; other timers go on.
//
// "btn_cancel_make" asks first ("确定" goes on; "取消" or the close box leave the download
// running). While the question is open the step's gate is held: a run that ends behind it does
// not move to the make step until the answer "取消" lets it (CStepGate). "确定" cancels the run
// (the launch that has not posted it yet too, so no run starts after a cancel), kills timer 59,
// returns to the select page, waits until every worker of the download and of the make step has
// ended, and only then wipes the USB disk through the select step's clean (format dialog, result
// box, timer 56). The download task writes only into the local workspace, never onto the USB
// disk.
//
// DownloadTask, on a worker of the step's own scheduler:
//   1. the USB paths: "<D>:\$$Sandpiper$$" and "<P>:\" (P = D when there is no PE partition);
//   2. the workspace "<X>:\$$Sandpiper$$" on a fixed NTFS drive (others by letter, the system
//      drive last) with more free bytes than 8 GiB less the leftovers of an earlier run, made
//      hidden with "pe", "image", "upgrades", "driver";
//   3. the resource map, emptied first, one API record per key (ResourceKeysFor);
//   4. the resource files and 5. the image, through the online flow's download functions on the
//      USB road (online_renew::UDiskRoad);
//   6. the hand-off: the counters at their end values, 3000 ms, work page 2.
// Every failure reaches the page controller through IUDiskDownloadUi (on the UI thread, through
// RunOnUiThread); once the run is cancelled nothing is shown. All pauses use the process clock.
//
// The make step reads the three paths and the resource map once the page has moved to page 2.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RUV/SystemImageCatalog.h"
#include "Share/TaskScheduler.h"
#include "UI/OnlineRenewDownload.h"
#include "UI/ResourceFileInfo.h"
#include "UI/StepGate.h"
#include "UI/UDiskRenewStep.h"
#include "disk/DriveLayout.h"

namespace async_http_client {
class HttpClient;
}

// What the download task asks of the page: the error page's three entry points (ShowError with 1
// workspace or 3 network) and the move to the make step. Called on the UI thread.
class IUDiskDownloadUi : public online_renew::IDownloadErrorSink {
 public:
  virtual void ShowMakeStep() = 0;
};

// What the task reads from the select step: the data and PE partition letters (255 none) and the
// chosen image. By default the page's select step; tests give their own.
struct UDiskDownloadInputs {
  std::function<std::uint8_t()> dataDriveLetter;
  std::function<std::uint8_t()> peDriveLetter;
  std::function<SelectedSystemImageInfo()> selectedImage;
};

class UDiskRenewDownloadHandler : public udisk_renew::StepHandler {
 public:
  static constexpr char kTaskId[] = "TASKID_UDISK_RENEW_DOWNLOAD";
  static constexpr UINT_PTR kTimerId = 59;
  static constexpr UINT kTimerPeriodMs = 50;

  explicit UDiskRenewDownloadHandler(UDiskRenewHandler* owner);
  ~UDiskRenewDownloadHandler() override;

  // "btn_cancel_make": the confirmation, then CancelMake when it answers "确定" (1).
  void OnBtnCancelMake();
  // Cancels the download (its request under way, and every launch started before that has not
  // posted its run yet), kills timer 59, returns to the select page, waits for the download's and
  // the make step's workers to end and cleans the USB disk.
  void CancelMake();
  // The gate between the download and the make step (held while a question about stopping is
  // open; the main window's close box holds it too).
  CStepGate& GetStepGate() { return gate_; }
  int _HandleEvent(SOUI::EventArgs* e) override;

  // Resets the counters and the page, starts timer 59 and posts LaunchDownloadTask (the step's
  // start hook).
  void StartDownload();
  // `start` is the start it belongs to: a cancel after it ends it before the run is posted.
  std::int32_t LaunchDownloadTask(const std::shared_ptr<task_scheduler::Context>& context, std::uint64_t start);
  std::int32_t DownloadTask(const std::shared_ptr<task_scheduler::Context>& context);

  // The write callbacks of the run's transfers (the working set's writeResourceChunk and
  // writeImageChunk). A resource file's chunk moves the resources percent by the file's share; an
  // image chunk shows the image percent, at most 99. Both go on while the chunk is not empty and
  // the run is not cancelled.
  static bool WriteResourceChunk(online_renew::DownloadWorkingSet& set, const online_renew::SWrittenChunk& chunk);
  static bool WriteImageChunk(online_renew::DownloadWorkingSet& set, const online_renew::SWrittenChunk& chunk);

  // For the make step.
  const ResourceMap& GetResourceMap() const { return resources_; }
  const std::wstring& GetWorkspacePath() const { return workspacePath_; }
  const std::wstring& GetPePartitionRoot() const { return pePartitionRoot_; }
  const std::wstring& GetUDiskWorkspacePath() const { return udiskWorkspacePath_; }

  // The four counters the page shows.
  online_renew::DownloadProgress& GetProgress() { return progress_; }
  task_scheduler::Scheduler* GetScheduler() { return scheduler_.get(); }

  // Seams: the select step's values and the page (both default to the real page).
  void SetInputs(UDiskDownloadInputs inputs) { inputs_ = std::move(inputs); }
  void SetUi(IUDiskDownloadUi* ui) { uiOverride_ = ui; }

  // Step 2: the workspace for the image (GetWorkspacePath); the workspace panel when none.
  bool PickWorkspace(const std::shared_ptr<task_scheduler::Context>& context, const SelectedSystemImageInfo& image);
  // The workspace drive order: any drive before the system drive, the others by letter.
  static bool CompareWorkspaceDrives(const FixedDriveInfo& a, const FixedDriveInfo& b, char systemLetter);
  // The resource keys of an image on the USB road, in request order (the PE key by the flag).
  static std::vector<std::string> ResourceKeys(const SelectedSystemImageInfo& image, bool pePlus);

 protected:
  bool OnStepTimer(UINT_PTR id) override;

 private:
  class CUiRelay;
  bool Cancelled(const std::shared_ptr<task_scheduler::Context>& context) const;
  // Runs `show` against the page on the UI thread unless the run is cancelled.
  void ShowOnUi(const std::shared_ptr<task_scheduler::Context>& context, std::function<void(IUDiskDownloadUi&)> show);
  // Cancels the run and every launch started so far (no run is posted after it).
  void CancelRuns();
  // Waits, serving sent messages, until every launch and run of this step has ended.
  void WaitForRuns();
  bool FetchResourceSet(const std::shared_ptr<task_scheduler::Context>& context, const SelectedSystemImageInfo& image);
  UDiskDownloadInputs DefaultInputs();

  CStepGate gate_;
  std::unique_ptr<task_scheduler::Scheduler> scheduler_;
  online_renew::DownloadProgress progress_;
  std::wstring udiskWorkspacePath_;
  std::wstring pePartitionRoot_;
  std::wstring workspacePath_;
  ResourceMap resources_;
  UDiskDownloadInputs inputs_;
  std::unique_ptr<CUiRelay> relay_;
  IUDiskDownloadUi* uiOverride_ = nullptr;
  std::mutex requestMutex_;
  async_http_client::HttpClient* request_ = nullptr;
  bool closing_ = false;
  // The launches not yet done and the cancel that ends them: a launch posts its run under the
  // lock only while no cancel came after its start.
  std::mutex launchMutex_;
  std::uint64_t starts_ = 0;
  std::uint64_t cancelledStarts_ = 0;
  // The launches' task ids (UI thread), waited for by a cancel.
  udisk_renew::StepTaskIds launchIds_;
};
