#pragma once
// Step 1 of online renew, the environment test ("page_online_renew_env_test", work page 1).
//
// OnStart (the work tab reaching index 1) resets the page's check list, starts its animation
// (timer 50 of the host window) and posts EnvTestTask on the handler's scheduler. The task asks
// the maker's API for the record of every resource key the chosen image needs (the resource
// map), then runs the machine checks in a fixed order; the first failing one shows its error
// panel through the page controller and ends the run, a run where all pass raises the
// environment-passed flag. The check list plays at its own pace, waits on its last group until
// the flag is up, then asks for consent (ProtocolDlg): consent selects work page 2 (download),
// refusal shows the cancelled panel (7).
//
// Threads: OnStart, the tab handler, the timer and the consent run on the UI thread; the task on
// a worker, which reaches the page controller only through RunOnUiThread on the host window.
// A closure is skipped once the task's context is cancelled (the destructor stops the
// scheduler first), so a destroyed handler shows nothing. The download step reads the resource
// map and the two paths only after it saw the flag up (the flag's store orders them).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RUV/SystemImageCatalog.h"
#include "Share/TaskScheduler.h"
#include "UI/ResourceFileInfo.h"
#include "platform/core/WinTypes.h"
#include "toolkit/window/SEvents.h"
#include "toolkit/window/SWindow.h"

namespace async_http_client {
class HttpClient;
}

// What the page controller (OnlineRenewHandler) offers this step. The error entry points run on
// the UI thread; GetSelectedImage is asked from the task's worker and answers a copy.
class IOnlineRenewEnvTestOwner {
 public:
  virtual ~IOnlineRenewEnvTestOwner() = default;
  // The fixed-text panels: 1 workspace, 2 system-drive space, 4 tools, 5 no network, 7 cancelled.
  virtual void ShowError(int type) = 0;
  // The common environment panel with a text.
  virtual void ShowEnvError(const std::wstring& text) = 0;
  // The system-drive size panel: the current total ("47.00GB") and the need ("49GB").
  virtual void ShowEnvSpaceError(const std::wstring& current, const std::wstring& need) = 0;
  // The image chosen on the selection step.
  virtual SelectedSystemImageInfo GetSelectedImage() = 0;
};

// The machine facts the checks read, each replaceable by a test (the processor's instruction
// sets, memory size and partition style cannot be set up on this machine); by default the
// program's own.
struct EnvTestMachineFacts {
  std::function<bool()> isArm64Machine;
  std::function<bool()> isAppleMac;
  std::function<double()> totalMemoryGB;
  std::function<std::uint64_t(char)> driveTotalSizeGB;
  std::function<void(bool& x64, std::int32_t& cores, std::uint32_t& mhz)> cpuInfo;
  std::function<bool()> cpuHasSse42;
  std::function<bool()> isSystemDiskGpt;
  std::function<std::string()> cpuShortName;

  static EnvTestMachineFacts Program();
};

class OnlineRenewEnvTestHandler {
 public:
  static constexpr UINT_PTR kTimerId = 50;
  static constexpr int kWorkTabEnvTest = 1;
  static constexpr int kWorkTabDownload = 2;
  static constexpr std::uint64_t kWorkspaceNeedBytes = 8589934592ull;  // 8 GiB
  static constexpr std::uint64_t kSysDriveNeedBytes = 1073741824ull;  // more than 1 GiB free

  explicit OnlineRenewEnvTestHandler(IOnlineRenewEnvTestOwner* owner);
  virtual ~OnlineRenewEnvTestHandler();
  OnlineRenewEnvTestHandler(const OnlineRenewEnvTestHandler&) = delete;
  OnlineRenewEnvTestHandler& operator=(const OnlineRenewEnvTestHandler&) = delete;

  // Binds the host (the root's window), the page and the work tab's selection change.
  void OnInit(SOUI::SWindow* root);
  // Index 1: selects status page 1 and starts a run; other indexes are not handled.
  bool OnWorkTabSelChanged(SOUI::EventArgs* e);
  void OnStart();
  // One tick of the check list (timer 50); other ids are not handled.
  void OnTimer(UINT_PTR id);

  // The page handles no control events.
  virtual int _HandleEvent(SOUI::EventArgs* e);
  // WM_TIMER (map id 0) to OnTimer; TRUE only when it kept the message handled.
  BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD mapId);
  void SetMsgHandled(int handled) { msgHandled_ = handled; }
  int IsMsgHandled() const { return msgHandled_; }

  // Results for the download step (read after the environment-passed flag was seen up).
  ResourceMap& GetResourceMap() { return resources_; }
  // The workspace "<X>:\$$Sandpiper$$" once a run found one, else null.
  const wchar_t* GetWorkspacePath() const { return workspaceFound_ ? workspacePath_ : nullptr; }
  const wchar_t* GetPeFolderPath() const { return peFolderPath_; }
  bool IsEnvironmentPassed() const { return envPassed_.load(); }

  // The task body; 0 on every path.
  std::int32_t EnvTestTask(const std::shared_ptr<task_scheduler::Context>& context);

  // The machine tests (worker thread); true when passed.
  bool TestRunAsAdmin();
  bool TestSysDriveNotBitLocker();
  bool TestSysDriveFreeSpace();
  bool TestWorkSpaceAvailable();
  bool TestSystemToolsExist();
  bool TestNetworkAvailable();

  // The resource keys of an image, in request order.
  static std::vector<std::string> ResourceKeys(const SelectedSystemImageInfo& image, bool pePlus);
  // The PE key: "RERivOD_Plus_online" or "RERivOD_v2.3_online".
  static std::string PeKey(bool pePlus);
  // Whether a record may be used by the later steps: a plain file name ([A-Za-z0-9._-], not "."
  // or ".."), 32 hexadecimal digits of MD5, an http(s) URL and a size above 0.
  static bool IsUsableRecord(const ResourceFileInfo& record);
  // max(0, 8 GiB - leftovers).
  static std::uint64_t WorkspaceNeed(std::uint64_t leftoverBytes);

  void SetMachineFacts(EnvTestMachineFacts facts) { facts_ = std::move(facts); }
  // The check list's group and step (for tests and the page controller's logs).
  int GetPhaseIndex() const { return phase_; }
  int GetStepIndex() const { return step_; }

 protected:
  // Runs the consent dialog with the text; its result (1, 2, 8, 100). Tests drive the dialog.
  virtual std::int64_t RunConsentDialog(const std::wstring& text);

 private:
  enum class Fetch { kOk, kStop };
  Fetch FetchResource(const std::shared_ptr<task_scheduler::Context>& context, const std::string& key);
  // Runs the closure on the UI thread unless the context is (or becomes) cancelled.
  void ShowOnUi(const std::shared_ptr<task_scheduler::Context>& context, std::function<void()> show);
  bool Cancelled(const std::shared_ptr<task_scheduler::Context>& context) const;
  // Bytes of earlier downloads in a workspace folder that a new run reuses.
  std::uint64_t LeftoverBytes(const std::wstring& workspace) const;
  bool CreateWorkspaceFolders(const std::wstring& workspace);
  void ConsentStep();
  void ShowGroupWindow(const wchar_t* name, bool visible);
  SOUI::SWindow* Find(const wchar_t* name) const;

  int msgHandled_ = 0;
  HWND host_ = nullptr;
  SOUI::SWindow* root_ = nullptr;
  SOUI::SWindow* page_ = nullptr;
  int phase_ = 0;
  int step_ = 0;
  IOnlineRenewEnvTestOwner* owner_ = nullptr;
  wchar_t workspacePath_[260] = {};
  wchar_t peFolderPath_[260] = {};
  bool workspaceFound_ = false;
  std::atomic<bool> envPassed_{false};
  std::unique_ptr<task_scheduler::Scheduler> scheduler_;
  ResourceMap resources_;
  // The image of the running task (read by the workspace test for its leftover file names).
  SelectedSystemImageInfo image_;
  EnvTestMachineFacts facts_;
  // The request under way, cancelled when the handler goes.
  std::mutex requestMutex_;
  async_http_client::HttpClient* request_ = nullptr;
  bool closing_ = false;
};
