// The environment test step: the resource keys and records (the maker-api stand-in over TLS),
// the checks in their order on a machine of folder drives, the workspace and PE folders, the
// check list on the fake clock and the consent that follows it.
#include "UI/OnlineRenewEnvTestHandler.h"

#include <sys/stat.h>
#include <unistd.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "Share/DlgRecallManager.h"
#include "Share/GlobalParamsMgr.h"
#include "Share/MainThreadDispatcher.h"
#include "UI/ProtocolDlg.h"
#include "disk/DeviceHandles.h"
#include "disk/DriveLayout.h"
#include "platform/disk/VolumeApi.h"
#include "Utility/RandomText.h"
#include "Utility/TextConvert.h"
#include "net/DownloadHeaders.h"
#include "net/MakerSettings.h"
#include "net/RequestSign.h"
#include "platform/core/Clock.h"
#include "platform/fs/FileApi.h"
#include "platform/sysinfo/Wbem.h"
#include "standins/maker-api/MakerApiServer.h"
#include "standins/maker-api/ResourceInfo.h"
#include "standins/maker-api/TestCertificates.h"
#include "tests/UI/OnlineRenewPageFixture.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/platform/disk/DiskTestSupport.h"
#include "toolkit/controls/SProgress.h"
#include "uikit/STextLoadAnimateControl.h"

namespace fs = std::filesystem;
using sandpiper::test::FakeClock;

namespace {

// Exercises the online-renew environment test step end to end: a fixture builds the page with a
// host window, installs a fake process clock, starts a TLS maker-api server with a resource-info
// endpoint, and describes a machine of folder drives in machine.ini. RunTask calls EnvTestTask
// directly on the UI thread and returns the panels the step asked its owner to show, so table
// tests can arrange one failure per row and read back the panel, log line and usage event. The
// check-list tests instead start the step through the work tab and drive timer 50 by advancing the
// fake clock, with a fixed random seed so every pause is known. kEnvGiB is 2^30 bytes, the unit
// for every size below.
constexpr std::uint64_t kEnvGiB = 1ull << 30;

// Panels shown by any handler of this file, counted beyond the handler's life.
std::atomic<int> gEnvTestPanelsShown{0};

// The page controller as the step sees it: every call recorded (UI thread), the chosen image.
class EnvTestRecordingOwner : public IOnlineRenewEnvTestOwner {
 public:
  // Each Show* bumps the global counter before recording, so a test can still see that a panel
  // appeared after the handler and this owner are gone.
  void ShowError(int type) override {
    ++gEnvTestPanelsShown;
    calls.push_back(L"ShowError " + std::to_wstring(type));
  }
  void ShowEnvError(const std::wstring& text) override {
    ++gEnvTestPanelsShown;
    calls.push_back(L"ShowEnvError " + text);
  }
  void ShowEnvSpaceError(const std::wstring& current, const std::wstring& need) override {
    ++gEnvTestPanelsShown;
    calls.push_back(L"ShowEnvSpaceError " + current + L" " + need);
  }
  // The only member read under the mutex; it returns a copy so the task can read the image while
  // the UI thread calls SetImage.
  SelectedSystemImageInfo GetSelectedImage() override {
    std::lock_guard lock(mutex);
    return image;
  }
  // The system name follows systemVal: "win11" gives "Windows 11", "win7" gives "Windows 7",
  // anything else "Windows 10". SetImage("win10", "amdx64") yields the consent text "Windows 10
  // 专业版 amdx64"; mirror_md5 and mirror_suffix name the image file that the leftover test writes.
  void SetImage(const std::string& systemVal, const std::string& arch, std::int64_t build = 19045) {
    std::lock_guard lock(mutex);
    image.system_val = systemVal;
    image.system_name = systemVal == "win11" ? "Windows 11" : systemVal == "win7" ? "Windows 7" : "Windows 10";
    image.image.mirror_name = "专业版 " + arch;
    image.image.arch = arch;
    image.image.mirror_version = build;
    image.image.mirror_md5 = "0123456789abcdef0123456789abcdef";
    image.image.mirror_suffix = "esd";
  }

  std::vector<std::wstring> calls;
  std::mutex mutex;
  SelectedSystemImageInfo image;
};

// As the first base, listed before the handler, the owner is constructed before the handler and
// destroyed after it, so the handler's pointer to it is valid for the handler's whole life.
struct EnvTestOwnerHolder {
  EnvTestRecordingOwner owner;
};

// The handler with its owner (made before it, gone after it) and a consent script.
class EnvTestHandlerUnderTest : private EnvTestOwnerHolder, public OnlineRenewEnvTestHandler {
 public:
  // The void* argument is ignored; it only fits the page fixture's way of making the handler.
  explicit EnvTestHandlerUnderTest(void*) : OnlineRenewEnvTestHandler(&owner) {}
  EnvTestRecordingOwner& Owner() { return owner; }
  // Left empty, RunConsentDialog answers 100, the result the consent test ties to the dialog stack
  // closing the dialog.
  std::function<std::int64_t(const std::wstring&)> consent;
  std::vector<std::wstring> consentTexts;

 protected:
  // Every text is kept before answering, so tests can count how often consent was asked and with
  // which image name.
  std::int64_t RunConsentDialog(const std::wstring& text) override {
    consentTexts.push_back(text);
    return consent ? consent(text) : 100;
  }
};

// The main window's part for this step: runs the task's closures and hands timer 50 over.
class EnvTestHost : public SOUI::SHostWnd {
 public:
  OnlineRenewEnvTestHandler* handler = nullptr;
  int ticks = 0;
  // Posted UI tasks arrive as a heap pointer in wParam; running and deleting them here is what
  // delivers the task thread's panels to the owner. Ticks of timer kTimerId are counted before the
  // handler sees them, so ticks also count the ones the handler ignores.
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD mapId) override {
    if (msg == WM_RUN_ON_UI_THREAD) {
      auto* task = reinterpret_cast<UiTask*>(wParam);
      (*task)();
      delete task;
      result = 0;
      return TRUE;
    }
    // With handler null (after the destroy test detaches it) timer messages fall through to the
    // base window and are not counted.
    if (msg == WM_TIMER && handler && wParam == OnlineRenewEnvTestHandler::kTimerId) {
      ++ticks;
      if (handler->ProcessWindowMessage(hwnd, msg, wParam, lParam, result, 0)) return TRUE;
    }
    return SOUI::SHostWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, mapId);
  }
};

// One drive row for machine.ini: its letter, file system name and free bytes; total size is always
// written as 200 GiB.
struct EnvDrive {
  char letter;
  std::string fileSystem;
  std::uint64_t freeBytes;
};

class EnvTestPageTest : public uitest::OnlineRenewPageTest<uitest::UiTest, EnvTestHandlerUnderTest> {
 protected:
  // The text animation control class is registered before the host is built, since the step's
  // layout uses textanimate_env_* controls; the raw envHost pointer stays valid while the fixture
  // owns the host.
  std::unique_ptr<SOUI::SHostWnd> MakeHost() override {
    app->RegisterWindowClass<SOUI::STextLoadAnimateControl>();
    auto made = std::make_unique<EnvTestHost>();
    envHost = made.get();
    return made;
  }

  // The fake clock is installed before the base SetUp so anything it builds already reads that
  // clock; envHost->handler is set after it because the handler only exists then.
  void SetUp() override {
    clock = std::make_shared<FakeClock>();
    scopedClock = std::make_unique<platform::ScopedClock>(clock);
    OnlineRenewPageTest::SetUp();
    envHost->handler = handler.get();
    // WriteMachine reads certs and server.BaseUrl(), so the certificates and the TLS server must
    // exist before the first WriteMachine call.
    certs = makerapi::MakeCaAndServerCertificate(machine->Root() / "tls");
    SetSignFactSources([] { return std::wstring(L"663350001"); },
                       [] { return std::wstring(L"0a1b2c3d-4e5f6a7b-8c9d0e1f-2a3b4c5d"); });
    server.StartTls({certs.serverCertificate, certs.serverKey});
    // The probe page answers 404: a site that answers at all means the network is there.
    server.Route("GET", "/probe", [](const makerapi::SApiRequest&, makerapi::SApiReply& reply) {
      reply.SetText(404, "not here");
    });
    // Default machine: C as system drive with 20 GiB free and D with 100 GiB free, enough for
    // every check to pass.
    drives = {{'C', "NTFS", 20 * kEnvGiB}, {'D', "NTFS", 100 * kEnvGiB}};
    WriteMachine();
    resources.Install(server, makerapi::SSigningKeys{maker_settings::JsonSignKey(), maker_settings::QuerySignKey()});
    // The tools check looks for these two files under C's System32; empty files are enough.
    for (const char* tool : {"dism.exe", "bcdedit.exe"}) machine->WriteFile(std::string("drives/C/Windows/System32/") + tool, "");
    // downloadUA and downloadToken become the User-Agent suffix and token header checked on each
    // resource request.
    machine->WriteFile("vip.json", R"({"server":{"settings":{"downloadUA":"env-ua","downloadToken":"env-token"}}})");
    handler->Owner().SetImage("win10", "amdx64");
    handler->SetMachineFacts(PassingFacts());
  }
  // The handler goes first so its destructor runs while the server, sign sources and clock still
  // exist; the scoped clock is dropped last.
  void TearDown() override {
    handler.reset();
    server.Stop();
    SetSignFactSources({}, {});
    SetRandomIntSeedSource(nullptr);
    OnlineRenewPageTest::TearDown();
    scopedClock.reset();
  }

  // machine.ini: the drives, the maker's address and keys, the probe, the token.
  void WriteMachine(const std::string& extra = "", std::string appUrl = "", std::string probeUrl = "") {
    if (appUrl.empty()) appUrl = server.BaseUrl() + "/";
    if (probeUrl.empty()) probeUrl = server.BaseUrl() + "/probe";
    std::string ini = "[program]\nPath=C:\\Program Files\\Sandpiper\\Sandpiper.exe\n[drives]\n";
    // C gets no [drives] entry, only its [drive.C] section.
    for (const EnvDrive& d : drives)
      if (d.letter != 'C') ini += std::string(1, d.letter) + "=drives/" + std::string(1, d.letter) + "\n";
    for (const EnvDrive& d : drives) {
      ini += "[drive." + std::string(1, d.letter) + "]\nType=fixed\nFileSystem=" + d.fileSystem +
             "\nTotalBytes=" + std::to_string(200 * kEnvGiB) + "\nFreeBytes=" + std::to_string(d.freeBytes) + "\n";
      fs::create_directories(machine->Root() / "drives" / std::string(1, d.letter));
    }
    ini += "[maker]\nJsonSignKey=EnvTestJsonKey0123456789abcd\nQuerySignKey=EnvTestQueryKey0123456789abcdefg\n"
           "AppServerUrl=" + appUrl + "\n[net]\nCaBundle=" + certs.caCertificate.string() +
           "\nReachabilityUrl=" + probeUrl + "\n" + extra;
    machine->WriteIni(ini);
  }

  // Facts that pass every check: no ARM64, no isAppleMac, 16 GB memory, a 200 GB drive, x64 with 8
  // cores at 3000 MHz, SSE4.2, an MBR system disk and an older processor name.
  static EnvTestMachineFacts PassingFacts() {
    EnvTestMachineFacts f;
    f.isArm64Machine = [] { return false; };
    f.isAppleMac = [] { return false; };
    f.totalMemoryGB = [] { return 16.0; };
    f.driveTotalSizeGB = [](char) { return std::uint64_t{200}; };
    f.cpuInfo = [](bool& x64, std::int32_t& cores, std::uint32_t& mhz) {
      x64 = true;
      cores = 8;
      mhz = 3000;
    };
    f.cpuHasSse42 = [] { return true; };
    f.isSystemDiskGpt = [] { return false; };
    f.cpuShortName = [] { return std::string("Intel Core i5-4590"); };
    return f;
  }

  // Passing facts but the program's own ARM and Mac tests.
  static EnvTestMachineFacts ProgramArmAndMacFacts() {
    // Only the ARM and isAppleMac probes come from EnvTestMachineFacts::Program(), so those read
    // the machine's module config and WMI rows while the rest still pass.
    EnvTestMachineFacts f = PassingFacts();
    const EnvTestMachineFacts program = EnvTestMachineFacts::Program();
    f.isArm64Machine = program.isArm64Machine;
    f.isAppleMac = program.isAppleMac;
    return f;
  }

  // One run of the task on this (the UI) thread; the calls it made on the page controller.
  std::vector<std::wstring> RunTask(bool cancelled = false) {
    // Calls are cleared first, so the result holds only this run's panels.
    handler->Owner().calls.clear();
    auto context = std::make_shared<task_scheduler::Context>(nullptr);
    // A context cancelled before the task starts makes a failing run show nothing.
    if (cancelled) context->SetState(task_scheduler::Context::kCancel);
    // EnvTestTask returns 0 whether the checks pass or fail; the outcome is read from the owner's
    // calls and IsEnvironmentPassed.
    EXPECT_EQ(handler->EnvTestTask(context), 0);
    return handler->Owner().calls;
  }
  std::vector<std::wstring> Calls(std::initializer_list<const wchar_t*> list) {
    return std::vector<std::wstring>(list.begin(), list.end());
  }
  fs::path Drive(char letter) { return machine->Root() / "drives" / std::string(1, letter); }
  // A null workspace path reads as "(none)", so tests can compare it with a plain string.
  std::wstring Workspace() { return handler->GetWorkspacePath() ? handler->GetWorkspacePath() : L"(none)"; }
  std::string Log() { return log->Text(); }
  // The usage events handed to the account module's log reporter so far (one "log.2" line each).
  std::vector<std::string> UsageEvents() {
    std::vector<std::string> events;
    const std::string calls = ModuleCalls();
    std::size_t at = 0;
    // Each "log.2" up to its line end is one event; searching again from the newline moves on. For
    // "x\nlog.2 a\nlog.2 b" the result is {"log.2 a", "log.2 b"}.
    while ((at = calls.find("log.2", at)) != std::string::npos) {
      const std::size_t end = calls.find('\n', at);
      events.push_back(calls.substr(at, end == std::string::npos ? std::string::npos : end - at));
      at = end == std::string::npos ? calls.size() : end;
    }
    return events;
  }

  std::shared_ptr<FakeClock> clock;
  std::unique_ptr<platform::ScopedClock> scopedClock;
  EnvTestHost* envHost = nullptr;
  makerapi::SCertificateFiles certs;
  makerapi::CMakerApiServer server;
  // The endpoint is loaded from the resource-info fixture and installed on the server in SetUp
  // with the signing keys.
  makerapi::CResourceInfoEndpoint resources{makerapi::LoadResourceInfoFixture()};
  std::vector<EnvDrive> drives;
};

// ---- Resource keys and records ------------------------------------------------------------------

TEST(EnvTestResourceKeys, KeyListTable) {
  // Only system_val and arch matter to ResourceKeys; the rest of the image stays default.
  auto image = [](const std::string& val, const std::string& arch) {
    SelectedSystemImageInfo i;
    i.system_val = val;
    i.image.arch = arch;
    return i;
  };
  using Keys = std::vector<std::string>;
  const Keys tail = {"DaemonX64_v1.1", "DaemonX86_v1.1"};
  // Every list starts with "boot" and a PE key chosen by plus (Plus or v2.3), then the image's own
  // keys, then the two daemon keys.
  auto keys = [&](bool plus, Keys middle) {
    Keys k = {"boot", plus ? "RERivOD_Plus_online" : "RERivOD_v2.3_online"};
    k.insert(k.end(), middle.begin(), middle.end());
    k.insert(k.end(), tail.begin(), tail.end());
    return k;
  };
  struct Case {
    const char* val;
    const char* arch;
    bool plus;
    Keys expected;
  } cases[] = {
      {"win7", "amdx64", false,
       keys(false, {"win7-fix-KB4490628-x64", "Windows6.1-KB2990941-v3-x64", "Windows6.1-KB3087873-v2-x64",
                    "win7-fix-KB4474419-v3-x64", "Devices_Win7x64_db", "Devices_Win7x64_7z"})},
      {"WIN7", "x86", true,
       keys(true, {"win7-fix-KB4490628-x86", "Windows6.1-KB2990941-v3-x86", "Windows6.1-KB3087873-v2-x86",
                   "win7-fix-KB4474419-v3-x86", "Devices_Win7x86_db", "Devices_Win7x86_7z"})},
      {"win10", "amdx64", false, keys(false, {"Devices_Win10x64_db", "Devices_Win10x64_7z"})},
      {"win11", "amdx64", true, keys(true, {"Devices_Win10x64_db", "Devices_Win10x64_7z"})},
      {"win10", "x86", false, keys(false, {"Devices_Win10x86_db", "Devices_Win10x86_7z"})},
      {"win10", "arm64", false, keys(false, {})},
      {"win7", "", true, keys(true, {})},
  };
  // Rows show win7 adding four update keys plus Win7 device keys, "WIN7" matching like "win7",
  // win11 taking the Win10 device keys, and arm64 or an empty arch adding no device keys.
  for (const Case& c : cases)
    EXPECT_EQ(OnlineRenewEnvTestHandler::ResourceKeys(image(c.val, c.arch), c.plus), c.expected) << c.val << c.arch;
}

TEST(EnvTestResourceKeys, RecordsThatLaterStepsMayUse) {
  // Mixed-case hex in file_md5 is accepted; each spoiler below changes one field of this good
  // record and must make it unusable.
  ResourceFileInfo good;
  good.file_name = "boot.7z";
  good.file_md5 = "0123456789ABCDEF0123456789abcdef";
  good.url = "https://dl.example.invalid/boot.7z";
  good.file_size = 1;
  EXPECT_TRUE(OnlineRenewEnvTestHandler::IsUsableRecord(good));
  // Rejected: names with a parent step, a backslash or a drive prefix, an empty name, an md5 that
  // is short or not hex, a file or empty URL, and a zero size.
  const std::vector<std::function<void(ResourceFileInfo&)>> spoilers = {
      [](ResourceFileInfo& r) { r.file_name = "../boot.7z"; },    [](ResourceFileInfo& r) { r.file_name = ".."; },
      [](ResourceFileInfo& r) { r.file_name = "a\\b"; },          [](ResourceFileInfo& r) { r.file_name = ""; },
      [](ResourceFileInfo& r) { r.file_name = "C:x"; },           [](ResourceFileInfo& r) { r.file_md5 = "0123"; },
      [](ResourceFileInfo& r) { r.file_md5 = std::string(32, 'g'); }, [](ResourceFileInfo& r) { r.url = "file:///etc"; },
      [](ResourceFileInfo& r) { r.url = ""; },                    [](ResourceFileInfo& r) { r.file_size = 0; },
  };
  for (std::size_t i = 0; i < spoilers.size(); ++i) {
    ResourceFileInfo bad = good;
    spoilers[i](bad);
    EXPECT_FALSE(OnlineRenewEnvTestHandler::IsUsableRecord(bad)) << i;
  }
  // WorkspaceNeed is 8 GiB minus the bytes left by an earlier run, floored at zero: 5 GiB left
  // needs 3 GiB, 12 GiB left needs 0 rather than wrapping.
  EXPECT_EQ(OnlineRenewEnvTestHandler::WorkspaceNeed(0), 8 * kEnvGiB);
  EXPECT_EQ(OnlineRenewEnvTestHandler::WorkspaceNeed(5 * kEnvGiB), 3 * kEnvGiB);
  EXPECT_EQ(OnlineRenewEnvTestHandler::WorkspaceNeed(8 * kEnvGiB), 0u);
  EXPECT_EQ(OnlineRenewEnvTestHandler::WorkspaceNeed(12 * kEnvGiB), 0u);  // never wraps
}

// A win10 amdx64 image passes with no panel and fills the resource map with six records.
TEST_F(EnvTestPageTest, AWindows10ImageFillsTheMapInKeyOrderAndPasses) {
  EXPECT_EQ(RunTask(), Calls({}));
  EXPECT_TRUE(handler->IsEnvironmentPassed());
  std::vector<std::string> order;
  // Each record's key field must match the map key, and each must pass IsUsableRecord.
  for (const auto& [key, record] : handler->GetResourceMap()) {
    EXPECT_EQ(record.key, key);
    EXPECT_TRUE(OnlineRenewEnvTestHandler::IsUsableRecord(record)) << key;
    order.push_back(key);
  }
  // The map iterates in byte order, so upper-case keys come before "boot"; the request order below
  // is the key list order instead.
  EXPECT_EQ(order, (std::vector<std::string>{"DaemonX64_v1.1", "DaemonX86_v1.1", "Devices_Win10x64_7z",
                                             "Devices_Win10x64_db", "RERivOD_Plus_online", "boot"}));
  EXPECT_EQ(handler->GetResourceMap().at("boot").url, server.BaseUrl() + "/resources/boot.7z");
  // Every request was signed, asked for one key, carried the download headers.
  EXPECT_EQ(resources.RequestedKeys(),
            (std::vector<std::string>{"boot", "RERivOD_Plus_online", "Devices_Win10x64_db", "Devices_Win10x64_7z",
                                      "DaemonX64_v1.1", "DaemonX86_v1.1"}));
  // Only requests to the resource-info path are checked; the probe request is skipped.
  for (const auto& request : server.Requests()) {
    if (request.path == makerapi::kResourceInfoPath) {
      EXPECT_EQ(request.Header("User-Agent"), std::string(kDownloadUserAgentPrefix) + "env-ua");
      EXPECT_EQ(request.Header("X-Moorfield-Token"), "env-token");
    }
  }
  // One pause of 1000 ms after the records, on the process clock.
  EXPECT_EQ(clock->Sleeps(), (std::vector<std::uint64_t>{1000}));
  EXPECT_NE(Log().find("===END===  在线重装 环境检测 结束 ===END==="), std::string::npos);
  // D is chosen as workspace since it is the NTFS data drive with room; the PE folder goes on C.
  EXPECT_EQ(std::wstring(handler->GetWorkspacePath()), L"D:\\$$Sandpiper$$");
  EXPECT_EQ(std::wstring(handler->GetPeFolderPath()), L"C:\\$$SandpiperPE$$");
}

// An address where nothing listens any more.
std::string EnvTestDeadUrl() {
  // Starting a server only to read its address, then stopping it, leaves an address that refuses
  // connections.
  makerapi::CMakerApiServer dead;
  dead.Start();
  const std::string url = dead.BaseUrl();
  dead.Stop();
  return url;
}

TEST_F(EnvTestPageTest, ReplyTable) {
  // Each row makes the first key, "boot", fail in one way and names the panel and log line
  // expected.
  const std::string dead = EnvTestDeadUrl();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::wstring> shown;
    const char* logLine;
  } cases[] = {
      {"refused, network down", [&] { WriteMachine("", dead + "/", dead + "/probe"); }, {L"ShowError 5"},
       "请求WSS资源失败：boot，本地网络不可用！"},
      {"refused, network up", [&] { WriteMachine("", dead + "/"); }, {L"ShowEnvError 请求网络数据失败"}, "请求WSS失败"},
      {"500, network up", [&] { resources.SetBadReply(makerapi::BadResourceReply::kServerError); },
       {L"ShowEnvError 请求网络数据失败"}, "请求WSS失败"},
      {"not JSON", [&] { resources.SetBadReply(makerapi::BadResourceReply::kNotJson); },
       {L"ShowEnvError 解析网络数据失败"}, "解析JSON错误"},
      {"an array", [&] { resources.SetBadReply(makerapi::BadResourceReply::kTopLevelArray); },
       {L"ShowEnvError 解析网络数据失败"}, "解析JSON错误"},
      {"code 400", [&] { resources.SetBadReply(makerapi::BadResourceReply::kCode400); },
       {L"ShowEnvError 请求网络数据失败"}, "请求WSS失败"},
      {"no code", [&] { resources.SetBadReply(makerapi::BadResourceReply::kNoCode); },
       {L"ShowEnvError 请求网络数据失败"}, "请求WSS失败"},
      {"result an array", [&] { resources.SetBadReply(makerapi::BadResourceReply::kResultArray); },
       {L"ShowEnvError 解析网络数据失败"}, "解析JSON错误"},
      {"no result", [&] { resources.SetBadReply(makerapi::BadResourceReply::kNoResult); },
       {L"ShowEnvError 解析网络数据失败"}, "解析JSON错误"},
      {"a record naming a path", [&] {
         // A record whose file name climbs out of its folder is rejected after a good reply,
         // logged with the key and shown as a parse failure.
         resources.SetRecord("boot", R"({"file_name":"../../boot.7z","file_size":5,"file_md5":"0123456789abcdef0123456789abcdef","url":"{base}/x"})");
       },
       {L"ShowEnvError 解析网络数据失败"}, "资源信息不合格：boot"},
      {"an exception", [&] {
         // A downloadUA with a line break makes the request fail through the standard-exception
         // path, as the expected log line shows.
         machine->WriteFile("vip.json", "{\"server\":{\"settings\":{\"downloadUA\":\"a\\nX-Forged: 1\"}}}");
       },
       {L"ShowEnvError 请求网络数据失败"}, "标准异常，请求WSS失败"},
  };
  // Rows share one fixture, so each row's arrangement is undone at the end of the loop before the
  // next runs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // Request failures report no usage event; the count is compared with the value taken before
    // the run.
    const std::size_t usageBefore = UsageEvents().size();
    EXPECT_EQ(RunTask(), c.shown);
    // With the first key failed the map stays empty and the step is not passed.
    EXPECT_FALSE(handler->IsEnvironmentPassed());
    EXPECT_TRUE(handler->GetResourceMap().empty());  // the first key failed
    EXPECT_NE(Log().find(c.logLine), std::string::npos);
    EXPECT_EQ(UsageEvents().size(), usageBefore);  // no usage event for a request
    // Reset for the next row.
    resources.SetBadReply(makerapi::BadResourceReply::kNone);
    // The boot record is put back exactly, and vip.json and machine.ini rewritten, so the next row
    // starts from the passing state.
    resources.SetRecord("boot", R"({"file_name":"boot.7z","file_size":3145728,"file_md5":"6233ed349d723d8abdaa694b65a216ea","url":"{base}/resources/boot.7z"})");
    machine->WriteFile("vip.json", R"({"server":{"settings":{"downloadUA":"env-ua","downloadToken":"env-token"}}})");
    WriteMachine();
  }
  EXPECT_TRUE(clock->Sleeps().empty());  // no run reached the pause after the records
}

// The bad reply is set for the third key only, so the first two records are fetched and kept.
TEST_F(EnvTestPageTest, AFailureStopsBeforeLaterKeysAndACancelledRunShowsNothing) {
  resources.SetBadReply(makerapi::BadResourceReply::kNotJson, "Devices_Win10x64_db");
  EXPECT_EQ(RunTask(), Calls({L"ShowEnvError 解析网络数据失败"}));
  // Keys after the failing one are never requested.
  EXPECT_EQ(resources.RequestedKeys(), (std::vector<std::string>{"boot", "RERivOD_Plus_online", "Devices_Win10x64_db"}));
  EXPECT_EQ(handler->GetResourceMap().size(), 2u);
  EXPECT_EQ(handler->GetResourceMap().count("boot"), 1u);

  // Without a key argument the bad reply applies to every key; with the run cancelled beforehand
  // no panel shows.
  resources.SetBadReply(makerapi::BadResourceReply::kServerError);
  EXPECT_EQ(RunTask(true), Calls({}));
  // A cancelled run whose check fails shows nothing but still reports the failure.
  resources.SetBadReply(makerapi::BadResourceReply::kNone);
  // Both the general and the per-key bad replies are cleared, so the records now succeed and the
  // admin check fails instead.
  resources.SetBadReply(makerapi::BadResourceReply::kNone, "Devices_Win10x64_db");
  WriteMachine("[security]\nAdministrator=0\n");
  const std::size_t before = UsageEvents().size();
  handler->Owner().calls.clear();
  auto context = std::make_shared<task_scheduler::Context>(nullptr);
  bool cancelledBeforePanel = false;
  // The isAppleMac fact runs before the admin check, so cancelling there makes the later admin
  // failure happen in a cancelled run.
  handler->SetMachineFacts([&] {
    EnvTestMachineFacts f = PassingFacts();
    f.isAppleMac = [&context, &cancelledBeforePanel] {
      context->SetState(task_scheduler::Context::kCancel);  // the page goes while the checks run
      cancelledBeforePanel = true;
      return false;
    };
    return f;
  }());
  EXPECT_EQ(handler->EnvTestTask(context), 0);
  EXPECT_TRUE(cancelledBeforePanel);
  EXPECT_EQ(handler->Owner().calls, Calls({}));
  // Exactly one usage event comes from the cancelled run, naming the not-admin cause.
  ASSERT_EQ(UsageEvents().size(), before + 1);
  EXPECT_NE(UsageEvents().back().find("不是管理员运行程序"), std::string::npos) << UsageEvents().back();
}

// The eight common checks in order: the first failing one shows its panel, names its cause in the
// usage event and stops the rest; the machine is set up for each row.
TEST_F(EnvTestPageTest, CheckTable) {
  // Rows follow the check order: ARM, isAppleMac, admin, system drive free space, workspace drive,
  // system tools, network. A row that passes a check shows that check's bound: 1 GiB free fails
  // while one byte more passes, and a data drive with exactly 8 GiB fails.
  const std::string dead = EnvTestDeadUrl();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::wstring> shown;
    const char* cause;  // "" when the run passes
  } cases[] = {
      // The program's own facts: a "Kernel32" that names ARM64 placed on the machine, a WMI row.
      {"ARM", [&] {
         // The module config points Kernel32.dll at a built ARM64 file so the program's own ARM
         // probe sees ARM64; the AMD64 file in the next row passes.
         WriteMachine(std::string("[modules]\nfolder=mods\nKernel32.dll=") + SANDPIPER_TEST_KERNEL32_DIR +
                      "/kernel32-arm64/Kernel32.dll\n");
         handler->SetMachineFacts(ProgramArmAndMacFacts());
       },
       {L"ShowEnvError 当前CPU为ARM架构，无法进行系统重装!"}, "当前CPU为ARM架构，无法进行系统重装"},
      {"an AMD64 Kernel32", [&] {
         WriteMachine(std::string("[modules]\nfolder=mods\nKernel32.dll=") + SANDPIPER_TEST_KERNEL32_DIR +
                      "/kernel32-amd64/Kernel32.dll\n");
         handler->SetMachineFacts(ProgramArmAndMacFacts());
       },
       {}, ""},
      {"Mac", [&] {
         // A scripted Win32_ComputerSystem row gives the program's own isAppleMac probe the
         // manufacturer and model it reads.
         platform::wmi::Row row;
         row.SetText(L"Manufacturer", std::wstring(L"Apple Inc.")).SetText(L"Model", std::wstring(L"MacBookPro14,1"));
         platform::wmi::ScriptRows(L"Win32_ComputerSystem", {row});
         handler->SetMachineFacts(ProgramArmAndMacFacts());
       },
       {L"ShowEnvError 当前系统安装在苹果电脑中，无法进行系统重装!"}, "当前系统安装在苹果电脑中，无法进行系统重装"},
      {"not admin", [&] { WriteMachine("[security]\nAdministrator=0\n"); },
       {L"ShowEnvError 不是管理员，请以管理员身份运行此程序!"}, "不是管理员运行程序"},
      {"exactly 1 GiB free", [&] { drives[0].freeBytes = kEnvGiB; WriteMachine(); }, {L"ShowError 2"},
       "系统分区可用空间不足"},
      {"1 GiB and a byte free", [&] { drives[0].freeBytes = kEnvGiB + 1; WriteMachine(); }, {}, ""},
      {"only the system drive", [&] {
         // With D removed the machine has no data drive, so no workspace can be chosen.
         drives = {{'C', "NTFS", 20 * kEnvGiB}};
         fs::remove_all(Drive('D'));  // a drive folder alone is a drive
         WriteMachine();
       },
       {L"ShowError 1"},
       "没有找到工作目录"},
      {"a FAT32 data drive", [&] { drives[1].fileSystem = "FAT32"; WriteMachine(); }, {L"ShowError 1"}, "没有找到工作目录"},
      {"an exFAT data drive", [&] { drives[1].fileSystem = "exFAT"; WriteMachine(); }, {L"ShowError 1"}, "没有找到工作目录"},
      {"ntfs in lower case", [&] { drives[1].fileSystem = "ntfs"; WriteMachine(); }, {}, ""},
      {"D with exactly 8 GiB", [&] { drives[1].freeBytes = 8 * kEnvGiB; WriteMachine(); }, {L"ShowError 1"},
       "没有找到工作目录"},
      {"no bcdedit.exe", [&] { fs::remove(DriveC() / "Windows/System32/bcdedit.exe"); }, {L"ShowError 4"},
       "缺少必要的系统工具"},
      {"dism only under SysWOW64", [&] {
         // dism.exe only under SysWOW64 still passes the tools check.
         fs::remove(DriveC() / "Windows/System32/dism.exe");
         machine->WriteFile("drives/C/Windows/SysWOW64/dism.exe", "");
       },
       {}, ""},
      {"no network after the records", [&] { WriteMachine("", "", dead + "/probe"); }, {L"ShowError 5"}, "本地网络不可用"},
  };
  // The WMI script lives for the whole table and is cleared at the top of each row so only the
  // isAppleMac row sees its scripted row.
  platform::wmi::ScopedScript wmiScript;
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::wmi::ClearScript();
    // Drives, machine.ini, facts and tools are rebuilt each row, undoing the previous row's
    // arrangement.
    drives = {{'C', "NTFS", 20 * kEnvGiB}, {'D', "NTFS", 100 * kEnvGiB}};
    WriteMachine();
    handler->SetMachineFacts(PassingFacts());
    for (const char* tool : {"dism.exe", "bcdedit.exe"}) machine->WriteFile(std::string("drives/C/Windows/System32/") + tool, "");
    // SysWOW64 is removed each row so only the row that writes dism.exe there has it.
    fs::remove_all(DriveC() / "Windows/SysWOW64");
    c.arrange();
    const std::size_t before = UsageEvents().size();
    EXPECT_EQ(RunTask(), c.shown);
    // An empty cause marks a passing row: no panel, the passed flag up and no usage event.
    EXPECT_EQ(handler->IsEnvironmentPassed(), std::string(c.cause).empty());
    if (std::string(c.cause).empty()) {
      EXPECT_EQ(UsageEvents().size(), before);
    } else {
      // A failing row adds exactly one usage event that carries its cause and a condition_result
      // field.
      ASSERT_EQ(UsageEvents().size(), before + 1);
      EXPECT_NE(UsageEvents().back().find(c.cause), std::string::npos) << UsageEvents().back();
      EXPECT_NE(UsageEvents().back().find("condition_result"), std::string::npos) << UsageEvents().back();
    }
  }
}

// The image checks: Windows 11 (instruction set from build 26100 on, 3.5 GiB of memory, a 48 GiB
// system drive, the processor) and Windows 7 / 32-bit (GPT disk, a processor too new).
TEST_F(EnvTestPageTest, ImageCheckTable) {
  // Each row sets an image and changes some passing facts; an empty shown list means the step
  // passes.
  struct Case {
    const char* name;
    const char* val;
    const char* arch;
    std::int64_t build;
    std::function<void(EnvTestMachineFacts&)> facts;
    std::vector<std::wstring> shown;
  } cases[] = {
      {"24H2 without SSE4.2", "win11", "amdx64", 26100,
       [](EnvTestMachineFacts& f) { f.cpuHasSse42 = [] { return false; }; f.totalMemoryGB = [] { return 2.0; }; },
       {L"ShowEnvError 检测到当前电脑缺少必要指令集，无法安装win11 24h2系统"}},
      {"23H2 without SSE4.2 goes on to memory", "win11", "amdx64", 22631,
       [](EnvTestMachineFacts& f) { f.cpuHasSse42 = [] { return false; }; f.totalMemoryGB = [] { return 3.4; }; },
       {L"ShowEnvError 当前内存容量为: 3.40 GB，无法进行系统重装，最小内存需求为 4GB"}},
      {"3.6 GiB of memory", "win11", "amdx64", 22631, [](EnvTestMachineFacts& f) { f.totalMemoryGB = [] { return 3.6; }; },
       {}},
      {"exactly 3.5 GiB of memory", "win11", "amdx64", 22631,
       [](EnvTestMachineFacts& f) { f.totalMemoryGB = [] { return 3.5; }; }, {}},
      {"a 47 GiB system drive", "win11", "amdx64", 22631,
       [](EnvTestMachineFacts& f) { f.driveTotalSizeGB = [](char) { return std::uint64_t{47}; }; },
       {L"ShowEnvSpaceError 47.00GB 49GB"}},
      {"a 48 GiB system drive", "win11", "amdx64", 22631,
       [](EnvTestMachineFacts& f) { f.driveTotalSizeGB = [](char) { return std::uint64_t{48}; }; }, {}},
      {"one core", "win11", "amdx64", 22631,
       [](EnvTestMachineFacts& f) {
         // A single core fails the processor check for win11 even at 3000 MHz.
         f.cpuInfo = [](bool& x64, std::int32_t& cores, std::uint32_t& mhz) { x64 = true, cores = 1, mhz = 3000; };
       },
       {L"ShowEnvError 当前CPU不满足最低要求"}},
      {"win7 on GPT with an old processor", "win7", "amdx64", 7601,
       [](EnvTestMachineFacts& f) { f.isSystemDiskGpt = [] { return true; }; }, {L"ShowEnvError 当前系统所在硬盘是GPT，无法安装32位系统和win7系统"}},
      {"win7 on MBR with a new processor", "win7", "amdx64", 7601,
       [](EnvTestMachineFacts& f) { f.cpuShortName = [] { return std::string("Intel Core i7-8700"); }; },
       {L"ShowEnvError 检测到当前电脑CPU大于Intel 6th，无法安装win7系统"}},
      {"win7 on MBR with an old processor", "win7", "amdx64", 7601, [](EnvTestMachineFacts&) {}, {}},
      {"win10 x86 on GPT", "win10", "x86", 19045, [](EnvTestMachineFacts& f) { f.isSystemDiskGpt = [] { return true; }; },
       {L"ShowEnvError 当前系统所在硬盘是GPT，无法安装32位系统和win7系统"}},
      {"win10 x86 on MBR with a new processor", "win10", "x86", 19045,
       [](EnvTestMachineFacts& f) { f.cpuShortName = [] { return std::string("Intel Core i7-8700"); }; }, {}},
      {"win10 x64 has no image check", "win10", "amdx64", 19045,
       [](EnvTestMachineFacts& f) { f.isSystemDiskGpt = [] { return true; }; f.totalMemoryGB = [] { return 1.0; }; }, {}},
  };
  // Only win11 images get the build, memory, drive size and core checks; win7 and x86 images get
  // the GPT and processor-age checks. The memory bound is inclusive at 3.5 (3.4 fails, 3.5
  // passes), the drive bound at 48 (47 fails, shown against 49GB). From build 26100 on, missing
  // SSE4.2 fails first; at 22631 it is ignored and memory decides.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The image is set per row; the win10 x64 row shows that even GPT and 1 GB pass without image
    // checks.
    handler->Owner().SetImage(c.val, c.arch, c.build);
    EnvTestMachineFacts f = PassingFacts();
    c.facts(f);
    handler->SetMachineFacts(f);
    EXPECT_EQ(RunTask(), c.shown);
    EXPECT_EQ(handler->IsEnvironmentPassed(), c.shown.empty());
  }
}

// Workspace choice and folders on folder drives.
TEST_F(EnvTestPageTest, TheWorkspaceGoesToTheFirstNtfsDriveWithRoomAndGetsItsFolders) {
  // D has exactly 8 GiB, which is not enough; E with 9 GiB is the first NTFS drive with room.
  drives = {{'C', "NTFS", 20 * kEnvGiB}, {'D', "NTFS", 8 * kEnvGiB}, {'E', "NTFS", 9 * kEnvGiB}};
  WriteMachine();
  // A stale Wi-Fi backup goes, the drivers stay.
  machine->WriteFile("drives/E/$$Sandpiper$$/wifi_backup/old.xml", "key");
  // The wifi_backup folder is emptied while the driver folder keeps its files.
  machine->WriteFile("drives/E/$$Sandpiper$$/driver/net.inf", "inf");
  EXPECT_EQ(RunTask(), Calls({}));
  EXPECT_EQ(Workspace(), L"E:\\$$Sandpiper$$");
  const fs::path ws = Drive('E') / "$$Sandpiper$$";
  for (const char* sub : {"pe", "image", "main", "config", "driver", "guid", "upgrades", "wifi_backup"})
    EXPECT_TRUE(fs::is_directory(ws / sub)) << sub;
  EXPECT_TRUE(fs::is_empty(ws / "wifi_backup"));
  // The emptied wifi_backup folder is left with owner-only permissions.
  EXPECT_EQ(fs::status(ws / "wifi_backup").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(ws / "driver" / "net.inf"));
  // D, passed over, gets no workspace folder.
  EXPECT_FALSE(fs::exists(Drive('D') / "$$Sandpiper$$"));
  EXPECT_TRUE(fs::is_directory(DriveC() / "$$SandpiperPE$$" / "guid"));
  // Both folders are hidden, as the file calls and the stored record say.
  for (const wchar_t* folder : {L"E:\\$$Sandpiper$$", L"C:\\$$SandpiperPE$$"})
    EXPECT_TRUE(platform::GetFileAttributesW(folder) & FILE_ATTRIBUTE_HIDDEN);
  char attr[4] = {};
  // The stored attribute record's first byte is 2, the value of FILE_ATTRIBUTE_HIDDEN.
  EXPECT_EQ(::getxattr(ws.c_str(), "user.sandpiper.attributes", attr, 4), 4);
  EXPECT_EQ(attr[0], 2);
}

TEST_F(EnvTestPageTest, LeftoversOfAnEarlierRunLowerTheNeed) {
  // The image file of the chosen image and the PE file under its record's name.
  const fs::path ws = Drive('D') / "$$Sandpiper$$";
  // The free space a drive needs is 8 GiB minus the image and PE files found in its workspace, and
  // free space must exceed it: a 5 GiB image leaves a need of 3 GiB, so 3 GiB plus one byte passes
  // and exactly 3 GiB fails.
  struct Case {
    const char* name;
    std::uint64_t imageBytes, peBytes;
    const char* imageSuffix;
    std::uint64_t freeBytes;
    bool chosen;
    const char* peSuffix;
  } cases[] = {
      {"5 GiB image, a little over 3 GiB free", 5 * kEnvGiB, 0, "", 3 * kEnvGiB + 1, true, ""},
      {"5 GiB image, exactly 3 GiB free", 5 * kEnvGiB, 0, "", 3 * kEnvGiB, false, ""},
      {"a partial P2SP image counts", 5 * kEnvGiB, 0, ".xltd", 3 * kEnvGiB + 1, true, ""},
      {"a partial download counts", 5 * kEnvGiB, 0, ".part", 3 * kEnvGiB + 1, true, ""},
      {"image and PE", 5 * kEnvGiB, 2 * kEnvGiB, "", kEnvGiB + 1, true, ""},
      {"a partial PE download counts", 5 * kEnvGiB, 2 * kEnvGiB, "", kEnvGiB + 1, true, ".part"},
      {"leftovers above 8 GiB", 7 * kEnvGiB, 3 * kEnvGiB, "", 1, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The workspace is rebuilt per row so earlier rows' files do not count.
    fs::remove_all(ws);
    fs::create_directories(ws / "image");
    fs::create_directories(ws / "pe");
    // The image file is named from mirror_md5 plus ".esd" and the row's suffix; partial .xltd and
    // .part files count like finished ones.
    std::ofstream(ws / "image" / ("0123456789abcdef0123456789abcdef.esd" + std::string(c.imageSuffix))).close();
    // resize_file sets the length without writing data, so gigabyte files cost little.
    fs::resize_file(ws / "image" / ("0123456789abcdef0123456789abcdef.esd" + std::string(c.imageSuffix)), c.imageBytes);
    if (c.peBytes) {
      const std::string pe = "RERivOD_Plus_online.wim" + std::string(c.peSuffix);
      std::ofstream(ws / "pe" / pe).close();
      fs::resize_file(ws / "pe" / pe, c.peBytes);
    }
    // Image and PE of 5 and 2 GiB leave a need of 1 GiB; 10 GiB of leftovers leave none, so a
    // single free byte passes.
    drives = {{'C', "NTFS", 20 * kEnvGiB}, {'D', "NTFS", c.freeBytes}};
    WriteMachine();
    EXPECT_EQ(RunTask(), c.chosen ? Calls({}) : Calls({L"ShowError 1"}));
    EXPECT_EQ(Workspace(), c.chosen ? L"D:\\$$Sandpiper$$" : L"(none)");
  }
}

TEST_F(EnvTestPageTest, AWorkspaceThatIsALinkIsNeverUsed) {
  fs::create_directories(Drive('D') / "elsewhere");
  // The workspace name on D is a link to another folder.
  fs::create_directory_symlink("elsewhere", Drive('D') / "$$Sandpiper$$");
  // A workspace that is a link makes D unusable, and nothing is written into the link's target.
  EXPECT_EQ(RunTask(), Calls({L"ShowError 1"}));
  EXPECT_TRUE(fs::is_empty(Drive('D') / "elsewhere"));
}

// ---- The check list and the consent -----------------------------------------------------------

class EnvTestCheckListTest : public EnvTestPageTest {
 protected:
  // Every draw of a pause seed returns 7 and is counted, so pauses are known in advance and their
  // number can be checked.
  void SetUp() override {
    EnvTestPageTest::SetUp();
    SetRandomIntSeedSource([this] {
      ++pausesDrawn;
      return 7u;
    });
  }
  // Starts a run as the page controller does: the work tab moves to the environment test.
  void StartRun() {
    // Selecting work tab 1 is what starts a run, as the page controller does.
    ASSERT_NE(Tab(L"tabctrl_page_online_renew_work"), nullptr);
    Tab(L"tabctrl_page_online_renew_work")->SetCurSel(1);
  }
  // The clock moves past any pause; true when timer 50 came once more (or the consent opened).
  bool Tick() {
    // Advancing 2000 ms passes any pause, the longest being 1887 ms; the result is whether a new
    // tick reached the host.
    const int before = envHost->ticks;
    clock->Advance(2000);
    return uitest::PumpUntil([&] { return envHost->ticks > before; });
  }
  std::wstring Text(const wchar_t* name) { return Named(name)->GetWindowText(); }
  // The progress bar is found by name under the host root and read as its value.
  int Bar(const wchar_t* name) { return host->GetRoot()->FindChildByName2<SOUI::SProgress>(name)->GetValue(); }
  bool Shown(const wchar_t* name) { return Named(name)->IsVisible(false); }

  int pausesDrawn = 0;
};

TEST_F(EnvTestCheckListTest, WithThePassedFlagUpEarlyTheListPlaysThirtyTicksThenAsksForConsent) {
  // Starting the run also switches the status tab to 1 and shows the first tip.
  StartRun();
  EXPECT_EQ(Tab(L"tabctrl_page_online_renew_status")->GetCurSel(), 1);
  EXPECT_EQ(Text(L"text_env_one_status"), L"等待检测");
  EXPECT_TRUE(Shown(L"text_tip1"));
  EXPECT_FALSE(Shown(L"text_tip2"));
  // The first tick 150 ms after the start.
  clock->Advance(150);
  // The first tick comes 150 ms after the start and moves the first group to its admin-rights
  // step.
  ASSERT_TRUE(uitest::PumpUntil([&] { return envHost->ticks >= 1; }));
  EXPECT_EQ(Text(L"text_env_one_status"), L"检测是否管理员权限运行");
  EXPECT_TRUE(Shown(L"textanimate_env_one"));
  // The passed flag is waited for first, with a long timeout, so all later ticks run with the task
  // finished.
  ASSERT_TRUE(uitest::PumpUntil([&] { return handler->IsEnvironmentPassed(); }, 400000));
  // The guard stops the loop after 40 ticks should consent never be asked.
  for (int guard = 0; handler->consentTexts.empty() && guard < 40; ++guard) {
    ASSERT_TRUE(Tick());
    // Tick 22 is the last of the first group's 22 steps: its icon shows, its bar reads 22 and the
    // list moves to group index 1.
    if (envHost->ticks == 22) {
      EXPECT_TRUE(Shown(L"icon_success_env_one"));
      EXPECT_FALSE(Shown(L"textanimate_env_one"));
      EXPECT_EQ(Bar(L"pg_env_one"), 22);
      EXPECT_EQ(handler->GetPhaseIndex(), 1);
    }
  }
  // Thirty ticks in all: 22 for the first group, 3 and 3 for the next two, 2 for the last.
  EXPECT_EQ(envHost->ticks, 30);
  // A pause is drawn on every tick; the 30th tick's is never waited (its timer is killed in the
  // same tick), so 29 pauses pass: 22 + 3 + 3 + 1.
  EXPECT_EQ(pausesDrawn, 30);
  // Consent is asked once, with the system name and mirror name of the chosen image.
  ASSERT_EQ(handler->consentTexts.size(), 1u);
  EXPECT_EQ(handler->consentTexts[0], L"Windows 10 专业版 amdx64");
  EXPECT_EQ(Text(L"text_env_four_status"), L"检测成功");
  EXPECT_EQ(Bar(L"pg_env_two"), 3);
  EXPECT_EQ(Bar(L"pg_env_four"), 2);
  EXPECT_FALSE(Shown(L"text_tip1"));
  EXPECT_TRUE(Shown(L"text_tip2"));
  for (const wchar_t* icon : {L"icon_success_env_one", L"icon_success_env_two", L"icon_success_env_three",
                              L"icon_success_env_four"})
    EXPECT_TRUE(Shown(icon));
  // Once consent is asked the phase and step indices are back at zero.
  EXPECT_EQ(handler->GetPhaseIndex(), 0);
  EXPECT_EQ(handler->GetStepIndex(), 0);
  host->UpdateWindow();
  // The finished list is compared with a stored golden image of the surface.
  EXPECT_TRUE(sandpiper::test::MatchesGolden(host->GetSurface(), "online_env_test_passed"));
  // Timer 50 is gone: no more ticks.
  const int after = envHost->ticks;
  clock->Advance(5000);
  for (int i = 0; i < 50; ++i) sandpiper::test::PumpMessages();
  EXPECT_EQ(envHost->ticks, after);
}

TEST_F(EnvTestCheckListTest, TheLastGroupWaitsOnTheFileListUntilTheTaskPasses) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  EnvTestMachineFacts f = PassingFacts();
  // The task blocks in its first check until released, so the list reaches its last group while
  // the task is still running.
  f.isArm64Machine = [released] {
    released.wait();
    return false;
  };
  handler->SetMachineFacts(f);
  StartRun();
  // After 29 ticks the last group stands on its first step with bar value 1.
  for (int i = 0; i < 29; ++i) ASSERT_TRUE(Tick());
  EXPECT_EQ(Text(L"text_env_four_status"), L"正在下载云端文件列表");
  EXPECT_EQ(Bar(L"pg_env_four"), 1);
  // Ticks still arrive, but the last group holds until the task has passed.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Tick());  // ticks come, nothing moves
  EXPECT_EQ(Text(L"text_env_four_status"), L"正在下载云端文件列表");
  EXPECT_EQ(Bar(L"pg_env_four"), 1);
  EXPECT_TRUE(handler->consentTexts.empty());
  release.set_value();
  // Once the task passes, one more tick finishes the list and asks for consent.
  ASSERT_TRUE(uitest::PumpUntil([&] { return handler->IsEnvironmentPassed(); }, 400000));
  ASSERT_TRUE(Tick());
  EXPECT_EQ(Text(L"text_env_four_status"), L"检测成功");
  EXPECT_EQ(handler->consentTexts.size(), 1u);
}

TEST_F(EnvTestCheckListTest, AFailingCheckStopsTheListAndAPromptPausesIt) {
  // While the main window's close prompt is open, ticks change nothing.
  GlobalParamsMgr::Instance().SetModalPromptShowing(true);
  // isAppleMac fails, so the task stops at its second check.
  handler->SetMachineFacts([] {
    auto f = PassingFacts();
    f.isAppleMac = [] { return true; };
    return f;
  }());
  StartRun();
  // With the modal prompt flag up, ticks arrive but the list stays at its first step.
  ASSERT_TRUE(Tick());
  ASSERT_TRUE(Tick());
  EXPECT_EQ(Text(L"text_env_one_status"), L"等待检测");
  EXPECT_EQ(handler->GetStepIndex(), 0);
  GlobalParamsMgr::Instance().SetModalPromptShowing(false);
  // The task fails on its second check; its panel comes through the host window.
  ASSERT_TRUE(uitest::PumpUntil([&] { return !handler->Owner().calls.empty(); }, 400000));
  // The task runs on another thread, so its panel reaches the owner through the host's posted UI
  // task.
  EXPECT_EQ(handler->Owner().calls, Calls({L"ShowEnvError 当前系统安装在苹果电脑中，无法进行系统重装!"}));
  // The task killed timer 50 on its way out: the list stands where it stood.
  ASSERT_TRUE(uitest::PumpUntil([&] { return Log().find("===END===  在线重装 环境检测 结束") != std::string::npos; }, 400000));
  // The current text and tick count are recorded after the end log line; advancing the clock must
  // change neither, as the task killed the timer.
  const std::wstring shown = Text(L"text_env_one_status");
  const int ticks = envHost->ticks;
  clock->Advance(5000);
  for (int i = 0; i < 50; ++i) sandpiper::test::PumpMessages();
  EXPECT_EQ(envHost->ticks, ticks);
  EXPECT_EQ(Text(L"text_env_one_status"), shown);
  EXPECT_TRUE(handler->consentTexts.empty());
}

TEST_F(EnvTestCheckListTest, OtherTimersPassOn) {
  LRESULT result = 7;
  // Only timer 50 with message map 0 is handled; other timers, another map id and other messages
  // return FALSE so the host passes them on.
  for (WPARAM timer : {51, 52, 58, 63}) EXPECT_FALSE(handler->ProcessWindowMessage(nullptr, WM_TIMER, timer, 0, result, 0));
  EXPECT_FALSE(handler->ProcessWindowMessage(nullptr, WM_TIMER, 50, 0, result, 1));  // another map
  EXPECT_FALSE(handler->ProcessWindowMessage(nullptr, WM_PAINT, 50, 0, result, 0));
  // A command event from the status text is not handled and returns 0.
  SOUI::EventCmd click(Named(L"text_env_one_status"));
  EXPECT_EQ(handler->_HandleEvent(&click), 0);
}

// Consent by clicks in the real dialog: 1 moves to the download page with a usage event, cancel
// and close show the cancelled panel, the dialog stack's close leaves the finished list.
TEST_F(EnvTestCheckListTest, ConsentByClicks) {
  // Each row scripts the real ProtocolDlg and names the result DoModal must return: 1 for consent,
  // 2 for cancel, 8 for close, 100 when the dialog stack closes it.
  struct Case {
    const char* name;
    std::function<void(uitest::Driven<ProtocolDlg>&)> script;
    std::int64_t result;
  } cases[] = {
      {"consent", [&](uitest::Driven<ProtocolDlg>& d) {
         // The confirm button is usable only after the countdown, which drops by one per 1000 ms
         // of the fake clock to 0.
         for (int i = 0; i < 5; ++i) {
           clock->Advance(1000);
           uitest::PumpUntil([&] { return d.GetCountdown() == 4 - i; }, 4000);
         }
         EXPECT_FALSE(d.Find(L"btn_confirm")->IsDisabled(true));
         uitest::ClickNow(d.GetCommonDialog(), L"chk_protocol");
         uitest::Click(d.GetCommonDialog(), L"btn_confirm");
       },
       1},
      {"cancel", [](uitest::Driven<ProtocolDlg>& d) { uitest::Click(d.GetCommonDialog(), L"btn_cancel"); }, 2},
      {"close", [](uitest::Driven<ProtocolDlg>& d) { uitest::Click(d.GetCommonDialog(), L"btn_close"); }, 8},
      {"the dialog stack", [](uitest::Driven<ProtocolDlg>&) { DlgRecallManager::Instance().CloseAll(); }, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::int64_t result = -1;
    // The consent hook shows the dialog modally over the host and keeps its result for the row's
    // checks.
    handler->consent = [&](const std::wstring& text) {
      uitest::Driven<ProtocolDlg> dlg(text);
      dlg.WhenShown(c.script);
      result = dlg.DoModal(host->m_hWnd);
      return result;
    };
    handler->Owner().calls.clear();
    handler->consentTexts.clear();
    // The work tab is set back to 0 so StartRun's selection of 1 is a change and starts a new run.
    Tab(L"tabctrl_page_online_renew_work")->SetCurSel(0);
    const std::size_t events = UsageEvents().size();
    StartRun();
    ASSERT_TRUE(uitest::PumpUntil([&] { return handler->IsEnvironmentPassed(); }, 400000));
    // Ticks go on until consent is asked, at most 40.
    for (int i = 0; i < 40 && handler->consentTexts.empty(); ++i) ASSERT_TRUE(Tick());
    EXPECT_EQ(result, c.result);
    const int page = Tab(L"tabctrl_page_online_renew_work")->GetCurSel();
    // Consent moves the work tab to page 2 and adds one usage event; a result of 100 keeps the
    // finished list on page 1 with no panel; cancel and close show panel 7 with no event.
    if (c.result == 1) {
      EXPECT_EQ(page, 2);
      ASSERT_EQ(UsageEvents().size(), events + 1);
      EXPECT_NE(UsageEvents().back().find("condition_result"), std::string::npos);
      EXPECT_EQ(handler->Owner().calls, Calls({}));
    } else if (c.result == 100) {
      EXPECT_EQ(page, 1);
      EXPECT_EQ(handler->Owner().calls, Calls({}));
      EXPECT_TRUE(Shown(L"icon_success_env_four"));
    } else {
      EXPECT_EQ(page, 1);
      EXPECT_EQ(handler->Owner().calls, Calls({L"ShowError 7"}));
      EXPECT_EQ(UsageEvents().size(), events);
    }
  }
}

// Each pause is RandomInt of its group's range, drawn from the injected seed: the next tick comes
// exactly then, not a millisecond before.
TEST_F(EnvTestCheckListTest, EachPauseIsTheDrawOfItsGroupsRange) {
  // Each pause is recomputed from a fresh generator seeded with 7, matching the injected seed,
  // with uniform_int_distribution over low..high-1, so every pause in one range is the same
  // number.
  auto pause = [](int low, int high) {
    std::mt19937 generator(7u);
    return static_cast<std::uint64_t>(std::uniform_int_distribution<int>(low, high - 1)(generator));
  };
  // Twenty-nine pauses separate the 30 ticks: 22 in [188, 588), 3 in [688, 1688), 3 in [888, 1888)
  // and one more in [888, 1888).
  std::vector<std::uint64_t> pauses;
  for (int i = 0; i < 22; ++i) pauses.push_back(pause(188, 588));
  for (int i = 0; i < 3; ++i) pauses.push_back(pause(688, 1688));
  for (int i = 0; i < 3; ++i) pauses.push_back(pause(888, 1888));
  pauses.push_back(pause(888, 1888));
  StartRun();
  // The task's pause after the records moved the clock by 1000 ms: the first tick is due.
  ASSERT_TRUE(uitest::PumpUntil([&] { return handler->IsEnvironmentPassed(); }, 400000));
  ASSERT_TRUE(uitest::PumpUntil([&] { return envHost->ticks == 1; }));
  // For each pause, advancing one millisecond short brings no tick and the last millisecond brings
  // exactly one.
  for (std::uint64_t ms : pauses) {
    const int before = envHost->ticks;
    clock->Advance(ms - 1);
    for (int i = 0; i < 10; ++i) sandpiper::test::PumpMessages();
    ASSERT_EQ(envHost->ticks, before) << "a tick " << ms << " ms early";
    clock->Advance(1);
    ASSERT_TRUE(uitest::PumpUntil([&] { return envHost->ticks == before + 1; }));
  }
  EXPECT_EQ(envHost->ticks, 30);
  EXPECT_EQ(handler->consentTexts.size(), 1u);
}

// Volumes of an image disk: D carries BitLocker's "-FVE-FS-" and is skipped, E is NTFS (mkntfs)
// and takes the workspace; ntfs-3g's own tools then find the folders and the hidden bit. The
// NTFS letter needs FUSE (root), as the volume file tests do.
TEST_F(EnvTestPageTest, AnEncryptedDriveIsSkippedAndTheNtfsWorkspaceIsHidden) {
  // Mounting NTFS letters needs root and FUSE; otherwise the test is skipped.
  if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "NTFS letters need root and FUSE";
  fs::remove_all(Drive('D'));
  drives = {{'C', "NTFS", 20 * kEnvGiB}};
  WriteMachine("[disk.0]\nImage=disks/data.img\n");
  const auto image = sandpiper::test::MakeImage(*machine, "data.img", 96 << 20);
  // A 96 MiB image with a DOS label: a 40 MiB partition at sector 2048 for D and the rest for E,
  // both type 7.
  sandpiper::test::MustRun({"sfdisk", "-q", image.string()}, "label: dos\n2048,40M,7\n,,7\n");
  // D starts at 2048 sectors of 512 bytes, 1 MiB; E starts at 2048 + 40 * 2048 = 83968 sectors, 41
  // MiB, matching the dd seeks below.
  const std::uint64_t dOffset = 2048ull * 512, eOffset = (2048ull + 40 * 2048) * 512;
  const auto part = sandpiper::test::MakeImage(*machine, "e.img", 40 << 20);
  // A fresh NTFS volume is made and copied at 41 MiB for E, then a second fresh one at 1 MiB for
  // D.
  sandpiper::test::MustRun({"mkntfs", "-Q", "-F", "-q", part.string()});
  sandpiper::test::MustRun({"dd", "if=" + part.string(), "of=" + image.string(), "bs=1M", "seek=41",
                            "conv=notrunc,sparse", "status=none"});
  sandpiper::test::MustRun({"mkntfs", "-Q", "-F", "-q", part.string()});
  sandpiper::test::MustRun({"dd", "if=" + part.string(), "of=" + image.string(), "bs=1M", "seek=1",
                            "conv=notrunc,sparse", "status=none"});
  {
    // Writing "-FVE-FS-" at byte 3 of D's first sector replaces its file system name, so D is no
    // longer read as NTFS.
    std::FILE* file = std::fopen(image.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    std::fseek(file, static_cast<long>(dOffset + 3), SEEK_SET);
    std::fwrite("-FVE-FS-", 1, 8, file);
    std::fclose(file);
  }
  // Both partitions of disk 0x80 are mounted by offset as D and E.
  ASSERT_TRUE(MountPartitionVolume("D:\\", GetPartitionVolumeName(0x80, dOffset, TRUE).c_str()));
  ASSERT_TRUE(MountPartitionVolume("E:\\", GetPartitionVolumeName(0x80, eOffset, TRUE).c_str()));
  // The workspace needs 8 GiB; the test volume is small, so the need is met by leftovers: a
  // workspace whose PE file is larger than 8 GiB (sparse) needs nothing more.
  std::vector<FixedDriveInfo> listed;
  ListFixedDrives(listed);
  std::string seen;
  for (const FixedDriveInfo& d : listed) seen += std::string(1, d.Letter) + ":" + d.FileSystem + " ";
  SCOPED_TRACE(seen);
  EXPECT_EQ(RunTask(), Calls({L"ShowError 1"}));  // 40 MiB is far below 8 GiB
  // E's encryption status is logged as False; D is not logged at all.
  EXPECT_NE(Log().find("Drive[E:] 加密状态：False"), std::string::npos);
  EXPECT_EQ(Log().find("Drive[D:] 加密状态"), std::string::npos);  // "-FVE-FS-" is no NTFS volume here
  // The workspace and its pe folder are made directly on the NTFS volume for the leftover file.
  EXPECT_TRUE(platform::CreateDirectoryW(L"E:\\$$Sandpiper$$", nullptr));
  EXPECT_TRUE(platform::CreateDirectoryW(L"E:\\$$Sandpiper$$\\pe", nullptr));
  {
    // A PE file of the earlier run (sparse, 9 GiB) stands for the need.
    HANDLE h = platform::CreateFileW(L"E:\\$$Sandpiper$$\\pe\\RERivOD_Plus_online.wim", GENERIC_WRITE, 0, nullptr,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER at{};
    // Setting the end of file at 9 GiB makes the PE leftover exceed 8 GiB, so the need drops to
    // zero.
    at.QuadPart = static_cast<LONGLONG>(9 * kEnvGiB);
    ASSERT_TRUE(platform::SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
    ASSERT_TRUE(platform::SetEndOfFile(h));
    platform::CloseHandle(h);
  }
  // Now E is chosen and its workspace gets the hidden attribute.
  EXPECT_EQ(RunTask(), Calls({}));
  EXPECT_EQ(Workspace(), L"E:\\$$Sandpiper$$");
  EXPECT_TRUE(platform::GetFileAttributesW(L"E:\\$$Sandpiper$$") & FILE_ATTRIBUTE_HIDDEN);
  // E is unmounted before the partition is copied back out, so ntfs-3g's tools read the volume as
  // written.
  ASSERT_TRUE(platform::DeleteVolumeMountPointW(L"E:\\"));
  sandpiper::test::MustRun({"dd", "if=" + image.string(), "of=" + part.string(), "bs=1M", "skip=41", "status=none"});
  // ntfsinfo must list the workspace as HIDDEN, and ntfsls must list all eight subfolders.
  const std::string info = sandpiper::test::MustRun({"ntfsinfo", "-F", "/$$Sandpiper$$", part.string()});
  EXPECT_NE(info.find("File attributes:\t HIDDEN"), std::string::npos) << info;
  const std::string listing = sandpiper::test::MustRun({"ntfsls", "-p", "/$$Sandpiper$$", part.string()});
  for (const char* sub : {"pe", "image", "main", "config", "driver", "guid", "upgrades", "wifi_backup"})
    EXPECT_NE(listing.find(std::string(sub) + "\n"), std::string::npos) << sub << "\n" << listing;
}

// The system drive on a volume whose first sector says "-FVE-FS-": check 4 fails.
TEST_F(EnvTestPageTest, AnEncryptedSystemVolumeFailsTheBitLockerCheck) {
  // The [folders] entry puts Windows on S, so S is the system drive checked.
  WriteMachine("[disk.0]\nImage=disks/sys.img\n[folders]\nWindows=S:\\Windows\n");
  const auto image = sandpiper::test::MakeImage(*machine, "sys.img", 64 << 20);
  // One type-7 partition starting at sector 2048.
  sandpiper::test::MustRun({"sfdisk", "-q", image.string()}, "label: dos\n2048,,7\n");
  std::FILE* file = std::fopen(image.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  // "-FVE-FS-" at byte 3 of the partition's first sector, 2048 * 512 + 3 bytes into the image,
  // marks the system volume for the encryption check.
  std::fseek(file, 2048 * 512 + 3, SEEK_SET);
  std::fwrite("-FVE-FS-", 1, 8, file);
  std::fclose(file);
  ASSERT_TRUE(MountPartitionVolume("S:\\", GetPartitionVolumeName(0x80, 2048ull * 512, TRUE).c_str()));
  // Check 4 fails with its panel, and the last usage event names the same cause.
  EXPECT_EQ(RunTask(), Calls({L"ShowEnvError 系统分区被BitLocker加密，请解密后重试!"}));
  ASSERT_FALSE(UsageEvents().empty());
  EXPECT_NE(UsageEvents().back().find("系统分区被BitLocker加密"), std::string::npos);
}

// The page goes while a request hangs: the destructor cancels the request and stops the
// scheduler; the task ends without a panel and the timer is gone.
TEST_F(EnvTestCheckListTest, DestroyingTheHandlerWhileARequestHangsShowsNoPanel) {
  // Resource-info requests stall, so the task hangs inside its first request.
  server.SetFault(makerapi::Fault::kStall, makerapi::kResourceInfoPath);
  StartRun();
  // Waits up to 20 seconds of real time, not the fake clock, for the stalled connection to show
  // up.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (server.StalledConnections() == 0 && std::chrono::steady_clock::now() < until) sandpiper::test::PumpMessages();
  ASSERT_EQ(server.StalledConnections(), 1u);
  const int shownBefore = gEnvTestPanelsShown.load();
  // The host is detached first so no timer message is forwarded to the handler being destroyed.
  envHost->handler = nullptr;
  // The destructor must cancel the hanging request and stop the task before returning.
  handler.reset();
  // The global counter survives the owner, so it proves no panel was shown during destruction.
  EXPECT_EQ(gEnvTestPanelsShown.load(), shownBefore);
  EXPECT_NE(Log().find("请求WSS失败"), std::string::npos);
  EXPECT_NE(Log().find("===END===  在线重装 环境检测 结束 ===END==="), std::string::npos);
  const int ticks = envHost->ticks;
  clock->Advance(5000);
  for (int i = 0; i < 20; ++i) sandpiper::test::PumpMessages();
  EXPECT_EQ(envHost->ticks, ticks);
  // Faults are cleared so the server can stop normally in TearDown.
  server.ClearFaults();
}

}  // namespace
