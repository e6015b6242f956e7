/*
 * Runs the online-renew environment check: a worker task fetches the resource records the chosen
 * image needs, then tests the machine in a fixed order, while a UI timer plays a four-group check
 * list at random pauses. The two sides meet through envPassed_. The task raises it only when every
 * check passes, and the list's last group keeps polling until then; a failing task kills the timer
 * instead, so the list freezes where it stands. When the list completes, the consent dialog either
 * selects the download tab or shows the cancelled panel. The destructor cancels the registered
 * request and stops the scheduler before the object goes.
 */
#include "UI/OnlineRenewEnvTestHandler.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <exception>
#include <map>
#include <utility>

#include "RUV/CBLLRegedit.h"
#include "RUV/RUVUtil.h"
#include "RUV/SystemFacts.h"
#include "Share/CCPUID.h"
#include "Share/GlobalParamsMgr.h"
#include "Share/Log.h"
#include "UI/OnlineRenewDownload.h"
#include "UI/PageRouting.h"
#include "UI/RenewWorkspace.h"
#include "UI/ResourceRecordRequest.h"
#include "Share/MainThreadDispatcher.h"
#include "UI/ProtocolDlg.h"
#include "Utility/DataSize.h"
#include "Utility/RandomText.h"
#include "Utility/ScopeGuard.h"
#include "Utility/TextConvert.h"
#include "Utility/UtilityFileSystem.h"
#include "Utility/UtilityProcess.h"
#include "disk/DriveLayout.h"
#include "disk/PartitionScan.h"
#include "net/DownloadHeaders.h"
#include "net/EventReporter.h"
#include "net/HttpClient.h"
#include "net/InternetReachable.h"
#include "net/MakerSettings.h"
#include "net/RequestSign.h"
#include "platform/core/Clock.h"
#include "platform/core/Errors.h"
#include "platform/fs/FileApi.h"
#include "platform/process/Token.h"
#include "platform/window/Window.h"
#include "toolkit/controls/SProgress.h"
#include "toolkit/controls/STabCtrl.h"

namespace {

// Its leading '#' is overwritten with the system drive letter in TestWorkSpaceAvailable before the
// path is used.
constexpr const wchar_t kPeFolderTemplate[] = L"#:\\$$SandpiperPE$$";
// Pause on the worker after all records have arrived and before the machine checks start.
constexpr DWORD kAfterFetchPauseMs = 1000;
// Delay of the first check-list tick after OnStart; later ticks use the group's random range.
constexpr UINT kFirstTickMs = 150;

// The check list: each group's status text, bar, animation, icon, captions and pause range.
struct CheckGroup {
  const wchar_t* status;
  const wchar_t* progress;
  const wchar_t* animation;
  const wchar_t* icon;
  // One caption per tick; the number of captions is the group's step count and also the progress
  // bar's range.
  std::vector<const wchar_t*> captions;
  // Bounds in milliseconds for RandomInt between ticks; with 22 captions at 188 to 588 ms, the
  // first group takes about 4.1 to 12.9 seconds.
  int low, high;
};

// Built once on first call. The vector's order is the phase order, and phase 3 (the file-list
// group) is the one OnTimer holds until the task passes.
const std::vector<CheckGroup>& Groups() {
  static const std::vector<CheckGroup> groups = {
      {L"text_env_one_status", L"pg_env_one", L"textanimate_env_one", L"icon_success_env_one",
       {L"检测是否管理员权限运行", L"检测是否运行在Windows 7及以上系统", L"检测是否正常工作在兼容模式",
        L"检测系统恢复环境是否被禁用", L"检测系统盘压缩状态", L"检测文件完整性", L"检测硬件兼容性",
        L"检测MBR是否正常", L"检测动态硬盘", L"检测屏幕分辨率", L"检测系统语言版本", L"检测系统安装目录是否标准",
        L"检测系统盘根目录的权限", L"获得系统产品ID", L"检测工作目录", L"检测工作目录是否正常工作",
        L"检测网络连接环境", L"检测操作系统版本", L"检测是否多系统", L"检测产品序列号", L"检测Windows激活状态",
        L"检测成功"},
       188, 588},
      {L"text_env_two_status", L"pg_env_two", L"textanimate_env_two", L"icon_success_env_two",
       {L"检测BitLocker状态", L"检测用户名是否满足重装条件", L"检测成功"}, 688, 1688},
      {L"text_env_three_status", L"pg_env_three", L"textanimate_env_three", L"icon_success_env_three",
       {L"检测不兼容软件", L"检测移动硬盘/U盘", L"检测成功"}, 888, 1888},
      {L"text_env_four_status", L"pg_env_four", L"textanimate_env_four", L"icon_success_env_four",
       {L"正在下载云端文件列表", L"检测成功"}, 888, 1888},
  };
  return groups;
}

// The workspace's subfolders, in creation order.
constexpr const wchar_t* kWorkspaceFolders[] = {L"pe", L"image", L"main", L"config", L"driver", L"guid", L"upgrades",
                                                L"wifi_backup"};

using renew_workspace::IsPlainDirectory;

// Builds the device form of a drive root: 'D' gives \\?\D:, six characters plus the terminator,
// within the 8-slot buffer.
std::wstring DriveRootPath(char letter) {
  wchar_t path[8] = {};
  std::swprintf(path, 8, L"\\\\?\\%c:", static_cast<wchar_t>(letter));
  return path;
}

// Case-insensitive letter compare, so a listed 'c' matches a system letter L'C'.
bool SameLetter(char a, wchar_t b) { return std::towupper(static_cast<wchar_t>(a)) == std::towupper(b); }

}  // namespace

// Binds every fact to the live RUVUtil or SystemFacts query; SetMachineFacts can replace the whole
// set afterwards.
EnvTestMachineFacts EnvTestMachineFacts::Program() {
  EnvTestMachineFacts f;
  f.isArm64Machine = [] { return RUVUtil::IsArm64Machine(); };
  f.isAppleMac = [] { return RUVUtil::IsAppleMac(); };
  f.totalMemoryGB = [] { return RUVUtil::GetTotalMemoryGB(); };
  f.driveTotalSizeGB = [](char letter) { return RUVUtil::GetDriveSizeGB(letter); };
  f.cpuInfo = [](bool& x64, std::int32_t& cores, std::uint32_t& mhz) { RUVUtil::GetCpuInfo(x64, cores, mhz); };
  // SSE4.2 counts only when the instruction-set map has that key and its value is true; a missing
  // key reads as absent.
  f.cpuHasSse42 = [] {
    std::map<std::wstring, bool> sets;
    GetCpuInstructionSets(sets);
    const auto it = sets.find(L"SSE4.2");
    return it != sets.end() && it->second;
  };
  f.isSystemDiskGpt = [] { return SystemFacts::isSystemDiskGpt(); };
  f.cpuShortName = [] { return SystemFacts::getCpuShortName(); };
  return f;
}

OnlineRenewEnvTestHandler::OnlineRenewEnvTestHandler(IOnlineRenewEnvTestOwner* owner)
    : owner_(owner), scheduler_(task_scheduler::MakeTaskScheduler()), facts_(EnvTestMachineFacts::Program()) {
  // The arrays start zeroed and at most 259 characters are copied, so the 260th slot keeps the
  // terminator; only the first character is rewritten later.
  std::wcsncpy(workspacePath_, renew_workspace::kFolderTemplate, 259);
  std::wcsncpy(peFolderPath_, kPeFolderTemplate, 259);
}

OnlineRenewEnvTestHandler::~OnlineRenewEnvTestHandler() {
  {
    std::lock_guard lock(requestMutex_);
    // Set under the same mutex that FetchResource's callback takes, so a client handed over after
    // this point is cancelled at once.
    closing_ = true;
    if (request_) request_->Cancel();
  }
  // Cancels the running task (its closures see the cancel and show nothing) and joins it.
  if (scheduler_) scheduler_->Stop();
}

SOUI::SWindow* OnlineRenewEnvTestHandler::Find(const wchar_t* name) const {
  return page_ ? page_->FindChildByName(name) : nullptr;
}

void OnlineRenewEnvTestHandler::OnInit(SOUI::SWindow* root) {
  // Reset before the null check, so even a handler without a root starts its list at group 0.
  phase_ = 0;
  if (!root) return;
  root_ = root;
  host_ = root->GetHostHwnd();
  page_ = root->FindChildByName(L"page_online_renew_env_test");
  auto* work = root->FindChildByName2<SOUI::STabCtrl>(L"tabctrl_page_online_renew_work");
  if (work)
    work->SubscribeEvent(SOUI::EVT_TAB_SELCHANGED,
                         SOUI::Subscriber(&OnlineRenewEnvTestHandler::OnWorkTabSelChanged, this));
  if (!page_ || !work) LOG_ERROR(L"在线重装环境检测页: 页面或工作页签缺失");
}

bool OnlineRenewEnvTestHandler::OnWorkTabSelChanged(SOUI::EventArgs* e) {
  auto* change = static_cast<SOUI::EventTabSelChanged*>(e);
  // Entering the env-test tab starts a fresh run every time it is selected.
  if (change->uNewSel == kWorkTabEnvTest) {
    if (root_)
      if (auto* status = root_->FindChildByName2<SOUI::STabCtrl>(L"tabctrl_page_online_renew_status"))
        status->SetCurSel(1);
    OnStart();
  } else {
    // False is returned on both paths.
    e->bubbleUp = true;  // not handled here
  }
  return false;
}

void OnlineRenewEnvTestHandler::ShowGroupWindow(const wchar_t* name, bool visible) {
  if (SOUI::SWindow* w = Find(name)) w->SetAttribute(L"visible", visible ? L"1" : L"0");
}

void OnlineRenewEnvTestHandler::OnStart() {
  // Clears the previous run's result so the check list cannot finish on a stale pass.
  envPassed_.store(false);
  workspaceFound_ = false;
  step_ = 0;
  phase_ = 0;
  for (const CheckGroup& g : Groups())
    if (SOUI::SWindow* status = Find(g.status)) status->SetWindowText(L"等待检测");
  ShowGroupWindow(L"text_tip1", true);
  ShowGroupWindow(L"text_tip2", false);
  for (const CheckGroup& g : Groups()) {
    ShowGroupWindow(g.animation, false);
    ShowGroupWindow(g.icon, false);
  }
  for (const CheckGroup& g : Groups())
    if (auto* bar = page_ ? page_->FindChildByName2<SOUI::SProgress>(g.progress) : nullptr) bar->SetValue(0);
  // The timer starts before the task is posted, so the list animates while the records are
  // fetched.
  platform::SetTimer(host_, kTimerId, kFirstTickMs, nullptr);
  // Emptied on the UI thread before the task is posted, so the new run fills an empty map.
  resources_.clear();
  scheduler_->Post([this](const std::shared_ptr<task_scheduler::Context>& context) { return EnvTestTask(context); });
}

int OnlineRenewEnvTestHandler::_HandleEvent(SOUI::EventArgs* e) {
  if (!e || !page_) return 0;
  auto* sender = dynamic_cast<SOUI::SWindow*>(e->sender);
  for (SOUI::SWindow* w = sender; w; w = w->GetParent())
    if (w == page_) return 0;  // under the page: nothing to handle
  return 0;
}

BOOL OnlineRenewEnvTestHandler::ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM, LRESULT& result, DWORD mapId) {
  // msgHandled_ is passed to the helper; OnTimer resets it to 0 for ids other than kTimerId.
  return page_routing::TimerMap(msgHandled_, message, wParam, result, mapId, [this](UINT_PTR id) { OnTimer(id); });
}

// ---- The task ---------------------------------------------------------------------------------

std::string OnlineRenewEnvTestHandler::PeKey(bool pePlus) { return online_renew::OnlinePeKey(pePlus); }

// Key order decides fetch order, and EnvTestTask stops at the first key that fails.
std::vector<std::string> OnlineRenewEnvTestHandler::ResourceKeys(const SelectedSystemImageInfo& image, bool pePlus) {
  return resource_record::KeysFor(image, PeKey(pePlus));
}

bool OnlineRenewEnvTestHandler::IsUsableRecord(const ResourceFileInfo& record) {
  return resource_record::IsUsableRecord(record);
}

std::uint64_t OnlineRenewEnvTestHandler::WorkspaceNeed(std::uint64_t leftoverBytes) {
  return renew_workspace::Need(leftoverBytes);
}

// A null context counts as not cancelled, so its closures run whenever an owner is set.
bool OnlineRenewEnvTestHandler::Cancelled(const std::shared_ptr<task_scheduler::Context>& context) const {
  return context && context->GetState() == task_scheduler::Context::kCancel;
}

void OnlineRenewEnvTestHandler::ShowOnUi(const std::shared_ptr<task_scheduler::Context>& context,
                                         std::function<void()> show) {
  // Early exit avoids a UI round trip once the run is cancelled.
  if (Cancelled(context)) return;
  // The send is served while the destructor waits for the task, so the closure looks again.
  RunOnUiThread(host_, [this, context, show = std::move(show)] {
    // owner_ is checked as well, since a handler built with a null owner has no panel to show.
    if (!Cancelled(context) && owner_) show();
  });
}

OnlineRenewEnvTestHandler::Fetch OnlineRenewEnvTestHandler::FetchResource(
    const std::shared_ptr<task_scheduler::Context>& context, const std::string& key) {
  // Captures context by reference, but ShowOnUi copies the shared pointer into the closure it
  // sends.
  auto envError = [this, &context](const wchar_t* text) {
    ShowOnUi(context, [this, text] { owner_->ShowEnvError(text); });
  };
  using resource_record::Reply;
  resource_record::SAnswer answer = resource_record::Request(key, [this, &context](async_http_client::HttpClient* client) {
    std::lock_guard lock(requestMutex_);
    // A client handed over after the destructor started, or after the task was cancelled, is
    // cancelled at once so the request does not run on.
    if (client && (closing_ || Cancelled(context))) client->Cancel();
    // Stored for the destructor to cancel; a null client just clears the slot.
    request_ = client;
  });
  if (answer.reply == Reply::kOk) {
    // Stored by key for the download step and for LeftoverBytes, which looks up the PE key's file
    // name.
    resources_[key] = std::move(answer.record);
    return Fetch::kOk;
  }
  // FailureOf decides the outcome using TestNetworkAvailable. A network that is down shows panel
  // 5, a failure with display text shows the common panel with that text, and any other failure is
  // only logged. Every failure stops the run.
  const resource_record::SFailure failure =
      resource_record::FailureOf(answer, key, Cancelled(context), [this] { return TestNetworkAvailable(); });
  LOG_ERROR(L"{}", failure.logLine);
  if (failure.networkDown)
    ShowOnUi(context, [this] { owner_->ShowError(5); });
  else if (failure.shown)
    envError(failure.shown);
  return Fetch::kStop;
}

std::int32_t OnlineRenewEnvTestHandler::EnvTestTask(const std::shared_ptr<task_scheduler::Context>& context) {
  LOG_INFO(L"===BEGIN===  在线重装 环境检测 开始 ===BEGIN=== ");
  // Two actions on every way out, the later one first: timer 50 ends on a failure (the list
  // stops where it stands), then the end line is logged.
  ScopeGuard logEnd([] { LOG_INFO(L"===END===  在线重装 环境检测 结束 ===END=== "); });
  // The kill runs on the UI thread, between two ticks: a tick running there at the same moment
  // sets the timer again, and a kill from this thread could come just before that.
  ScopeGuard stopList([this] {
    if (!envPassed_.load()) RunOnUiThread(host_, [this] { platform::KillTimer(host_, kTimerId); });
  });
  envPassed_.store(false);  // raised only at the end of a run that passed
  image_ = owner_ ? owner_->GetSelectedImage() : SelectedSystemImageInfo{};
  const std::vector<std::string> keys = ResourceKeys(image_, CBLLRegedit::IsEnablePePlus());
  for (const std::string& key : keys) {
    LOG_INFO(L"正在获取资源信息：{}", Utf8ToWide(key));
    // A failed key ends the task before the checks. envPassed_ stays false, so stopList kills the
    // timer and the list freezes on its current step.
    if (FetchResource(context, key) != Fetch::kOk) return 0;
  }
  platform::Sleep(kAfterFetchPauseMs);

  // condition_result stays 0; fail adds condition_cause, and the map is reported only when the run
  // did not pass.
  std::map<std::wstring, std::wstring> event = {{L"event_type", L"parameter"}, {L"condition_result", L"0"}};
  bool failed = false;
  // Records the cause, logs it and queues its panel. Across both chains it is called at most once,
  // because the image checks below run only when nothing failed.
  auto fail = [&](const std::wstring& cause, const std::wstring& logLine, std::function<void()> show) {
    failed = true;
    event[L"condition_cause"] = cause;
    LOG_ERROR(L"{}", logLine);
    ShowOnUi(context, std::move(show));
  };
  // Both helpers return closures bound to a text or a panel type, which ShowOnUi later runs on the
  // UI thread.
  auto envText = [this](std::wstring text) { return [this, text] { owner_->ShowEnvError(text); }; };
  auto panel = [this](int type) { return [this, type] { owner_->ShowError(type); }; };

  // Checks run in this order and stop at the first failure. TestWorkSpaceAvailable creates
  // folders, so it runs only on a machine that passed the earlier checks.
  if (facts_.isArm64Machine())
    fail(L"当前CPU为ARM架构，无法进行系统重装", L"CPU为ARM架构", envText(L"当前CPU为ARM架构，无法进行系统重装!"));
  else if (facts_.isAppleMac())
    fail(L"当前系统安装在苹果电脑中，无法进行系统重装", L"当前系统安装在苹果电脑",
         envText(L"当前系统安装在苹果电脑中，无法进行系统重装!"));
  else if (!TestRunAsAdmin())
    fail(L"不是管理员运行程序", L"不是管理员", envText(L"不是管理员，请以管理员身份运行此程序!"));
  else if (!TestSysDriveNotBitLocker())
    fail(L"系统分区被BitLocker加密", L"系统分区被BitLocker加密", envText(L"系统分区被BitLocker加密，请解密后重试!"));
  else if (!TestSysDriveFreeSpace())
    fail(L"系统分区可用空间不足", L"系统分区可用空间不足", panel(2));
  else if (!TestWorkSpaceAvailable())
    fail(L"没有找到工作目录", L"没有找到工作目录", panel(1));
  else if (!TestSystemToolsExist())
    fail(L"缺少必要的系统工具", L"缺少必要的系统工具", panel(4));
  else if (!TestNetworkAvailable())
    fail(L"本地网络不可用", L"本地网络不可用", panel(5));

  // Kind 3 brings the hardware minimums; kind 1 or an x86 image brings the partition-style and
  // CPU-age checks instead; other kinds skip both.
  const int kind = RUVUtil::ParseInstallSystemType(image_.system_val);
  if (!failed && kind == 3) {
    const double memory = facts_.totalMemoryGB();
    const std::uint64_t driveGB = facts_.driveTotalSizeGB(static_cast<char>(Utility::GetSystemDriveLetterA()));
    bool x64 = false;
    std::int32_t cores = 0;
    std::uint32_t mhz = 0;
    facts_.cpuInfo(x64, cores, mhz);
    // Images with mirror_version 26100 or later need SSE4.2; version 26099 skips this test.
    if (image_.image.mirror_version >= 26100 && !facts_.cpuHasSse42()) {
      const std::wstring text = L"检测到当前电脑缺少必要指令集，无法安装win11 24h2系统";
      fail(text, text, envText(text));
    } else if (memory < 3.5) {
      wchar_t text[160] = {};
      std::swprintf(text, 160, L"当前内存容量为: %.2f GB，无法进行系统重装，最小内存需求为 4GB", memory);
      fail(text, L"内存不足4GB", envText(text));
    } else if (driveGB < 48) {
      wchar_t text[160] = {};
      std::swprintf(text, 160, L"当前系统盘容量为: %llu GB，无法进行系统重装，最小系统盘需求为 49GB",
                    static_cast<unsigned long long>(driveGB));
      // Formats the size for the panel in automatic units with two decimals, starting from 47 GB
      // for example.
      const std::wstring current = Utility::SizeInUnits::FromGigabytes(driveGB).ToAutoDataSize().ToStringW(2);
      fail(text, L"系统盘不足49GB", [this, current] { owner_->ShowEnvSpaceError(current, L"49GB"); });
    } else if (!x64 || cores < 2 || mhz < 1000) {
      const std::wstring logLine = L"CPU架构: " + std::wstring(x64 ? L"64位" : L"32位") +
                                   L", 核心数量: " + std::to_wstring(cores) + L"个, 主频: " + std::to_wstring(mhz) +
                                   L"Mhz";
      fail(L"当前CPU不满足最低要求", logLine, envText(L"当前CPU不满足最低要求"));
    }
  } else if (!failed && (kind == 1 || image_.image.arch == "x86")) {
    // A GPT system disk rejects kind 1 and every x86 image.
    if (facts_.isSystemDiskGpt()) {
      const std::wstring text = L"当前系统所在硬盘是GPT，无法安装32位系统和win7系统";
      fail(text, text, envText(text));
    } else if (kind == 1 && !SystemFacts::isCpuTooOldForWin11(facts_.cpuShortName())) {
      const std::wstring text = L"检测到当前电脑CPU大于Intel 6th，无法安装win7系统";
      fail(text, text, envText(text));
    }
  }

  // Only a run with no failure raises the flag; the success event is reported later by
  // ConsentStep, once consent is given.
  if (!failed) envPassed_.store(true);
  if (!envPassed_.load()) ReportUsageEvent(L"MainWnd", L"", L"process", event, L"parameter");
  return 0;
}

// ---- The machine tests ------------------------------------------------------------------------

bool OnlineRenewEnvTestHandler::TestRunAsAdmin() { return platform::IsUserAnAdmin() != FALSE; }

bool OnlineRenewEnvTestHandler::TestSysDriveNotBitLocker() {
  const std::wstring root = Utility::GetSystemDriveRoot();
  if (root.empty()) return true;  // no letter to ask about: state 0, not encrypted
  // Only state 1 fails; every other value, unknown ones included, passes.
  return GetVolumeBitLockerState(DriveRootPath(static_cast<char>(root[0])).c_str()) != 1;
}

bool OnlineRenewEnvTestHandler::TestSysDriveFreeSpace() {
  std::vector<FixedDriveInfo> drives;
  // An empty drive listing fails here with a log, before any letter is compared.
  ListFixedDrives(drives);
  if (drives.empty()) {
    LOG_ERROR(L"没有可用分区");
    return false;
  }
  const wchar_t system = Utility::GetSystemDriveLetterW();
  for (const FixedDriveInfo& d : drives)
    if (SameLetter(d.Letter, system)) return d.FreeBytes > kSysDriveNeedBytes;
  return false;
}

std::uint64_t OnlineRenewEnvTestHandler::LeftoverBytes(const std::wstring& workspace) const {
  // The PE file under the name its record (fetched just before) gives it.
  const auto pe = resources_.find(PeKey(CBLLRegedit::IsEnablePePlus()));
  // Without a fetched PE record, the file name passed is empty.
  return renew_workspace::LeftoverBytes(workspace, image_.image, pe != resources_.end() ? pe->second.file_name : "");
}

bool OnlineRenewEnvTestHandler::CreateWorkspaceFolders(const std::wstring& workspace) {
  bool ok = true;
  // Runs in array order. A folder that fails is logged, the rest are still created, and false is
  // returned at the end.
  for (const wchar_t* name : kWorkspaceFolders) {
    const std::wstring path = workspace + L"\\" + name;
    const std::wstring sub(name);
    if (sub == L"driver" && !IsPlainDirectory(path) && platform::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
      Utility::ShellDelete(path);  // whatever has the name goes (a link as a link)
    if (sub == L"wifi_backup" && platform::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
      Utility::ShellDelete(path);  // always empty afterwards
    // An existing plain directory is kept with its contents.
    if (IsPlainDirectory(path)) continue;
    if (!platform::CreateDirectoryW(path.c_str(), nullptr)) {
      ok = false;
      LOG_ERROR(L"目录：{} 创建失败！Error: {}", path, platform::GetLastError());
      continue;
    }
    // The saved Wi-Fi profiles hold keys: the folder is the owner's alone.
    if (sub == L"wifi_backup") Utility::SetFileOnlyAdminSecurity(path);
  }
  return ok;
}

bool OnlineRenewEnvTestHandler::TestWorkSpaceAvailable() {
  // Cleared first, so a run that finds no drive leaves GetWorkspacePath returning null.
  workspaceFound_ = false;
  const wchar_t system = Utility::GetSystemDriveLetterW();
  // Starts with the system letter; each candidate drive below overwrites it.
  workspacePath_[0] = system;
  std::vector<FixedDriveInfo> drives;
  ListFixedDrives(drives);
  if (drives.empty()) {
    LOG_ERROR(L"没有可用分区");
    return false;
  }
  for (const FixedDriveInfo& d : drives) {
    // The system drive is never a candidate. Candidates must be NTFS (compared upper-cased, so
    // 'ntfs' matches) and not in BitLocker state 1.
    if (SameLetter(d.Letter, system)) continue;
    std::string fileSystem = d.FileSystem;
    std::transform(fileSystem.begin(), fileSystem.end(), fileSystem.begin(), ::toupper);
    if (fileSystem != "NTFS") continue;
    const DWORD state = GetVolumeBitLockerState(DriveRootPath(d.Letter).c_str());
    LOG_INFO(L"Drive[{}:] 加密状态：{}", std::wstring(1, static_cast<wchar_t>(d.Letter)),
             std::wstring(state == 1 ? L"True" : state == 2 ? L"False" : L"UnKnown"));
    if (state == 1) continue;
    workspacePath_[0] = static_cast<wchar_t>(d.Letter);
    const std::wstring workspace(workspacePath_);
    // Leftovers count only when the folder already exists. With 3 GiB left over the need is 5 GiB,
    // and a drive with exactly 5 GiB free is skipped because strictly more is required.
    const std::uint64_t need = WorkspaceNeed(IsPlainDirectory(workspace) ? LeftoverBytes(workspace) : 0);
    if (!(d.FreeBytes > need)) continue;
    // A creation failure is only logged; the check below then skips the drive.
    if (!IsPlainDirectory(workspace) && !platform::CreateDirectoryW(workspace.c_str(), nullptr))
      LOG_ERROR(L"目录：{} 创建失败！Error: {}", workspace, platform::GetLastError());
    // The first drive holding the folder ends the search even if its subfolders fail; in that case
    // the test returns false without trying other drives.
    if (IsPlainDirectory(workspace)) {
      platform::SetFileAttributesW(workspace.c_str(), FILE_ATTRIBUTE_HIDDEN);
      workspaceFound_ = true;
      if (!CreateWorkspaceFolders(workspace)) workspaceFound_ = false;
      break;
    }
  }
  // The PE folder always goes on the system drive, whichever drive the workspace took.
  for (const FixedDriveInfo& d : drives) {
    if (!SameLetter(d.Letter, system)) continue;
    peFolderPath_[0] = static_cast<wchar_t>(d.Letter);
    const std::wstring peFolder(peFolderPath_);
    // A failure here is only logged; of the PE folders, only a guid subfolder failure makes the
    // test fail.
    if (!IsPlainDirectory(peFolder) && !platform::CreateDirectoryW(peFolder.c_str(), nullptr))
      LOG_ERROR(L"目录：{} 创建失败！Error: {}", peFolder, platform::GetLastError());
    if (IsPlainDirectory(peFolder)) platform::SetFileAttributesW(peFolder.c_str(), FILE_ATTRIBUTE_HIDDEN);
    const std::wstring guid = peFolder + L"\\guid";
    if (!IsPlainDirectory(guid) && !platform::CreateDirectoryW(guid.c_str(), nullptr)) {
      workspaceFound_ = false;
      LOG_ERROR(L"目录：{} 创建失败！Error: {}", guid, platform::GetLastError());
    }
  }
  return workspaceFound_;
}

bool OnlineRenewEnvTestHandler::TestSystemToolsExist() {
  const wchar_t system = Utility::GetSystemDriveLetterW();
  // Replaces the template's leading 'X' with the system letter, so X:\Windows\System32\bcdedit.exe
  // becomes C:\Windows\System32\bcdedit.exe on drive C.
  auto onSystem = [system](std::wstring path) {
    path[0] = system;
    return Utility::PathFileExistsNoRedirect(path);
  };
  // dism may be found in either System32 or SysWOW64; bcdedit must be in System32.
  const bool dism = onSystem(L"X:\\Windows\\System32\\dism.exe") || onSystem(L"X:\\Windows\\SysWOW64\\dism.exe");
  return dism && onSystem(L"X:\\Windows\\System32\\bcdedit.exe");
}

bool OnlineRenewEnvTestHandler::TestNetworkAvailable() {
  // Also handed to FailureOf by FetchResource to tell a network that is down from other fetch
  // failures.
  try {
    return IsInternetReachable();
  } catch (const std::exception&) {
    return false;  // a probe that could not be set up is no network
  }
}

// ---- The check list ---------------------------------------------------------------------------

void OnlineRenewEnvTestHandler::OnTimer(UINT_PTR id) {
  if (id != kTimerId || !root_) {  // an unbound step owns no timer
    SetMsgHandled(0);
    return;
  }
  // While a modal prompt is up, the tick is dropped; the timer keeps firing, so the list resumes
  // when the prompt closes.
  if (GlobalParamsMgr::Instance().IsModalPromptShowing()) return;
  const auto& groups = Groups();
  // An out-of-range phase is reset to group 0 rather than indexing past the vector.
  if (phase_ < 0 || phase_ >= static_cast<int>(groups.size())) phase_ = 0;
  const CheckGroup& group = groups[static_cast<std::size_t>(phase_)];
  const int steps = static_cast<int>(group.captions.size());
  ShowGroupWindow(group.animation, true);
  // In group 4 the first caption is shown; from step 1 on, each tick returns here before touching
  // the timer. The timer therefore keeps firing at its last interval and polls the flag until the
  // task passes or kills it.
  if (phase_ == 3 && !envPassed_.load() && step_ + 1 >= 2) return;  // waits on the file list
  if (SOUI::SWindow* status = Find(group.status))
    status->SetWindowText(group.captions[static_cast<std::size_t>(std::min(step_, steps - 1))]);
  ++step_;
  if (auto* bar = page_ ? page_->FindChildByName2<SOUI::SProgress>(group.progress) : nullptr) {
    bar->SetRange(0, steps);
    // The range equals the step count, so the bar fills on the group's last tick; OnStart set it
    // back to 0.
    bar->SetValue(bar->GetValue() + 1);
  }
  platform::KillTimer(host_, kTimerId);
  // Re-armed on each tick with a fresh random delay in the group's range, such as 688 to 1688 ms
  // in group 2.
  platform::SetTimer(host_, kTimerId, static_cast<UINT>(RandomInt(group.low, group.high)), nullptr);
  // Mid-group ticks stop here; the tick that shows the last caption moves on to the next group.
  if (step_ < steps) return;
  const bool last = phase_ == 3;
  step_ = 0;
  // After group 4 the phase wraps to 0, ready for the next OnStart.
  phase_ = last ? 0 : phase_ + 1;
  ShowGroupWindow(group.animation, false);
  ShowGroupWindow(group.icon, true);
  if (!last) return;
  ShowGroupWindow(L"text_tip1", false);
  ShowGroupWindow(L"text_tip2", true);
  // Killed before the modal dialog so no tick runs beneath it.
  platform::KillTimer(host_, kTimerId);
  ConsentStep();
}

std::int64_t OnlineRenewEnvTestHandler::RunConsentDialog(const std::wstring& text) {
  ProtocolDlg dialog(text);
  // Blocks the UI thread until the dialog closes and returns its result code.
  return dialog.DoModal(host_);
}

void OnlineRenewEnvTestHandler::ConsentStep() {
  const SelectedSystemImageInfo image = owner_ ? owner_->GetSelectedImage() : SelectedSystemImageInfo{};
  // The dialog text joins the system name and the mirror name with a space, converted from UTF-8.
  const std::wstring text = Utf8ToWide(image.system_name + " " + image.image.mirror_name);
  const std::int64_t result = RunConsentDialog(text);
  // A result of 1 reports the success event and moves to the download tab; 2 and 8 show the
  // cancelled panel; any other result, such as 100, leaves the page as it is.
  if (result == 1) {
    ReportUsageEvent(L"MainWnd", L"", L"process",
                     {{L"event_type", L"parameter"}, {L"condition_result", L"1"}, {L"condition_cause", L""}},
                     L"parameter");
    if (root_)
      if (auto* work = root_->FindChildByName2<SOUI::STabCtrl>(L"tabctrl_page_online_renew_work"))
        work->SetCurSel(kWorkTabDownload);
  } else if (result == 2 || result == 8) {
    if (owner_) owner_->ShowError(7);
  }
}
