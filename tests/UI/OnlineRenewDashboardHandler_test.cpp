// The online renew dashboard in a host of its own (the main window's part of it: timers, the
// UI-thread hand-over 32774, event routing): the five JSON objects and what the page receives,
// the page's failure, the button's hover and leave, the hardware window from the page, and the
// update task's end when the handler goes.
#include "UI/OnlineRenewDashboardHandler.h"

#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Share/DlgRecallManager.h"
#include "Share/MainThreadDispatcher.h"
#include "platform/core/Clock.h"
#include "platform/window/Window.h"
#include "tests/UI/AdPanelFixture.h"
#include "tests/UI/OnlineRenewPageFixture.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/HostFixture.h"
#include "toolkit/controls/SAnimateImgWnd.h"
#include "toolkit/res/SSkin.h"
#include "uikit/SDlgBase.h"
#include "uikit/SWkeWebkit.h"
#include "uikit/WkeApi.h"

using namespace SOUI;
using sandpiper::test::FakeClock;
using sandpiper::test::HostFixture;

namespace {

TEST(DashboardUsageObjects, CompactJsonInKeyOrderFromTheSnapshot) {
  HardwareUsageSnapshot s;
  s.CpuUsage = 12.25;             // half away from zero: 12.3
  s.CpuClockGHz = 3.0;            // whole values keep one decimal
  s.GpuUsage = -0.25;             // -0.3, away from zero
  s.GpuTemperature = 45.04;
  s.MemoryUsage = 50;
  s.UsedMemory = 8589934592ull;   // 8.0GB
  s.TotalMemory = 17072495001ull; // 15.9GB
  s.DiskReadBytesPerSec = 1536;   // 1.5 KiB/s: 2
  s.DiskWriteBytesPerSec = 511;   // 0.499 KiB/s: 0
  s.NetSentBytesPerSec = 0;
  s.NetReceivedBytesPerSec = 0;
  const auto objects = OnlineRenewDashboardHandler::UsageObjects(s, 1700000003000);
  const std::vector<OnlineRenewDashboardHandler::UsageObject> expected = {
      {"updateCpuData", R"({"usage":12.3,"frequency":3.0})"},
      {"updateGpuData", R"({"usage":-0.3,"temperature":45.0})"},
      {"updateMemoryData", R"({"usage":50.0,"usedMemory":"8.0GB","totalMemory":"15.9GB"})"},
      {"updateDiskChartData", R"({"timestamp":1700000003000,"readSpeed":2.0,"writeSpeed":0.0})"},
      {"updateNetworkChartData", R"({"timestamp":1700000003000,"status":"disconnected","uploadSpeed":0.0,"downloadSpeed":0.0})"},
  };
  EXPECT_EQ(objects, expected);

  // Any non-zero rate is a connection.
  for (const auto& [sent, received] : std::vector<std::pair<double, double>>{{1, 0}, {0, 0.001}, {2048, 4096}}) {
    s.NetSentBytesPerSec = sent;
    s.NetReceivedBytesPerSec = received;
    const std::string network = OnlineRenewDashboardHandler::UsageObjects(s, 5).back().second;
    EXPECT_NE(network.find(R"("status":"ethernet")"), std::string::npos) << network;
  }
}

// The handler with the binding a host gives it: the main window and the page inside it.
class BoundDashboard : public OnlineRenewDashboardHandler {
 public:
  using OnlineRenewDashboardHandler::OnlineRenewDashboardHandler;
  void OnInit(SWindow* root) { Bind(root->GetHostHwnd(), root->FindChildByName(L"page_online_dashboard")); }
};

// The part of the main window the dashboard needs: its events, its timers, the hand-over 32774,
// and a test script run from the message loop (also a modal loop inside it).
class DashboardHostWnd : public SHostWnd {
 public:
  static constexpr UINT kRunScript = WM_USER + 521;
  BoundDashboard* handler = nullptr;
  std::function<void()> script;

  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD id) override {
    if (msg == WM_RUN_ON_UI_THREAD) {
      auto* task = reinterpret_cast<UiTask*>(wParam);
      if (task && *task) (*task)();
      delete task;
      result = 0;
      return TRUE;
    }
    if (msg == kRunScript) {
      if (script) std::exchange(script, nullptr)();
      return TRUE;
    }
    if (handler && handler->ProcessWindowMessage(hwnd, msg, wParam, lParam, result, id)) return TRUE;
    return SHostWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, id);
  }
  BOOL _HandleEvent(EventArgs* evt) override {
    if (handler && handler->_HandleEvent(evt)) return TRUE;
    return SHostWnd::_HandleEvent(evt);
  }
};

constexpr wchar_t kDashboardHostXml[] =
    LR"(<SOUI name="dashboard_host" width="870" height="560">
  <root size="-2,-2" colorBkgnd="#FFFFFF">
    <window name="page_online_dashboard" size="-2,-2"><include src="LAYOUT:XML_PAGE_ONLINE_RENEW_DASHBOARD"/></window>
  </root>
</SOUI>)";

class DashboardTest : public uitest::OnlineRenewPageTest<uitest::AdPanelTestBase, BoundDashboard> {
 protected:
  const wchar_t* HostXml() const override { return kDashboardHostXml; }
  std::unique_ptr<SHostWnd> MakeHost() override { return std::make_unique<DashboardHostWnd>(); }

  void SetUp() override {
    scoped = std::make_unique<platform::ScopedClock>(clock);
    OnlineRenewPageTest::SetUp();
    Host().handler = handler.get();
    machine->WriteIni(std::string(kMachineIni) + HostFixture::HostIni());
    tree = std::make_unique<HostFixture>(*machine);
    tree->BuildPebblePc();
  }
  void TearDown() override {
    if (host) Host().handler = nullptr;
    OnlineRenewPageTest::TearDown();
    tree.reset();
    scoped.reset();
  }

  DashboardHostWnd& Host() { return static_cast<DashboardHostWnd&>(*host); }
  void InstallPage() {
    std::filesystem::create_directories(ProgramDir() / "html");
    std::filesystem::copy_file(SANDPIPER_DASHBOARD_PAGE, ProgramDir() / "html" / "index.html",
                               std::filesystem::copy_options::overwrite_existing);
  }
  wkeWebView View() { return handler->GetWebView() ? handler->GetWebView()->GetWebView() : nullptr; }
  std::vector<std::string> Updates() { return uitest::LinesStartingWith(uitest::ScriptLogOf(View()), "console update"); }
  SWindow* Loading() { return Named(L"wnd_dashboard_loading"); }
  std::wstring LoadingText() { return Named(L"text_dashboard_loading")->GetWindowText(); }
  // Loads the dashboard page and waits until it has loaded.
  void LoadDashboard() {
    InstallPage();
    handler->InitWebView();
    ASSERT_NE(View(), nullptr);
    ASSERT_TRUE(uitest::ServeUntil([&] { return !Loading()->IsVisible(true); })) << WideToUtf8(LoadingText());
  }

  // Counters of /proc and /sys for the usage monitor: one SATA disk, eth0 and the first card's
  // busy share and temperature.
  void Counters(const std::string& cpu, std::uint64_t sectorsRead, std::uint64_t sectorsWritten, std::uint64_t rx,
                std::uint64_t tx) {
    tree->Write("proc/stat", cpu + "\ncpu0 1 1 1 1 1 0 0 0 0 0\nintr 0\n");
    tree->Write("proc/diskstats", "8 0 sda 10 0 " + std::to_string(sectorsRead) + " 5 20 0 " +
                                      std::to_string(sectorsWritten) + " 7 0 12 19 0 0 0 0\n");
    tree->Write("sys/class/net/eth0/statistics/rx_bytes", std::to_string(rx) + "\n");
    tree->Write("sys/class/net/eth0/statistics/tx_bytes", std::to_string(tx) + "\n");
  }
  void BuildUsageCounters() {
    const std::string sata = "sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
    tree->Write(sata + "/vendor", "ATA\n");
    tree->Link("../devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda", "sys/block/sda");
    tree->Link("../../../0:0:0:0", sata + "/block/sda/device");
    tree->Write("sys/devices/pci0000:00/0000:00:02.0/gpu_busy_percent", "37\n");
    tree->Write("sys/devices/pci0000:00/0000:00:02.0/hwmon/hwmon0/temp1_input", "45500\n");
    for (const char* name : {"wlan0", "docker0", "lo"}) {
      tree->Write(std::string("sys/class/net/") + name + "/statistics/rx_bytes", "0\n");
      tree->Write(std::string("sys/class/net/") + name + "/statistics/tx_bytes", "0\n");
    }
    Counters("cpu  100 0 100 700 100 0 0 0 0 0", 1000, 2000, 10, 1000);
  }

  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::unique_ptr<platform::ScopedClock> scoped;
  std::unique_ptr<HostFixture> tree;
};

TEST_F(DashboardTest, ThePageReceivesTheFiveObjectsOfEachCycle) {
  BuildUsageCounters();
  LoadDashboard();
  EXPECT_EQ(LoadingText(), L"加载中...");
  handler->StartUpdates();
  ASSERT_FALSE(handler->GetTaskId().empty());
  // The task's first hand-over waits for this thread; meanwhile two seconds pass.
  Counters("cpu  300 0 150 850 100 0 0 0 0 0", 1000 + 20480, 2000 + 3, 10 + 3072, 1000);
  clock->Advance(2000);
  ASSERT_TRUE(uitest::ServeUntil([&] { return Updates().size() >= 5; })) << uitest::ScriptLogOf(View());
  const std::vector<std::string> all = Updates();
  const std::vector<std::string> first(all.begin(), all.begin() + 5);
  EXPECT_EQ(first, (std::vector<std::string>{
                       R"(console updateCpuData {"usage":62.5,"frequency":3.2})",
                       R"(console updateGpuData {"usage":37,"temperature":45.5})",
                       R"(console updateMemoryData {"usage":50,"usedMemory":"7.8GB","totalMemory":"15.6GB"})",
                       R"(console updateDiskChartData {"timestamp":1700000003000,"readSpeed":5120,"writeSpeed":1})",
                       R"(console updateNetworkChartData {"timestamp":1700000003000,"status":"ethernet","uploadSpeed":0,"downloadSpeed":2})",
                   }));
  // The next cycle comes 4000 ms later on the clock.
  ASSERT_TRUE(uitest::ServeUntil([&] { return Updates().size() >= 10; }));
  EXPECT_NE(Updates()[8].find(R"("timestamp":1700000007000)"), std::string::npos) << Updates()[8];
}

TEST_F(DashboardTest, PictureOfTheLoadedDashboard) {
  LoadDashboard();
  ASSERT_TRUE(uitest::ServeUntil([&] { return uitest::ScriptLogOf(View()).find("loaded ") != std::string::npos; }));
  for (int round = 0; round < 20; ++round) sandpiper::test::PumpMessages();
  host->UpdateWindow();
  EXPECT_TRUE(sandpiper::test::MatchesGolden(host->GetSurface(), "online_dashboard_loaded"));
}

TEST_F(DashboardTest, AHiddenPageGetsNoCycle) {
  BuildUsageCounters();
  LoadDashboard();
  EventTabSelChanged away(Named(L"ui_html"));
  away.uNewSel = 1;
  EXPECT_FALSE(handler->OnTabSelChanged(&away));
  EXPECT_FALSE(handler->IsPageVisible());
  handler->StartUpdates();
  // Two cycles pass (the task sleeps 4000 ms between them on the clock) and the page hears nothing.
  ASSERT_TRUE(uitest::ServeUntil([&] { return clock->Slept() >= 8000; }));
  EXPECT_TRUE(Updates().empty());
  away.uNewSel = 0;
  handler->OnTabSelChanged2(&away);
  ASSERT_TRUE(uitest::ServeUntil([&] { return Updates().size() >= 5; }));
}

TEST_F(DashboardTest, AMissingPageShowsLoadFailed) {
  handler->InitWebView();
  ASSERT_TRUE(uitest::ServeUntil([&] { return LoadingText() == L"加载失败"; }));
  EXPECT_TRUE(Loading()->IsVisible(true));
}

TEST_F(DashboardTest, HoverStopsTheTimerAndTheAnimationLeaveRestartsBoth) {
  auto* animation = Host().GetRoot()->FindChildByName2<SAnimateImgWnd>(L"animate_btn_renew");
  SWindow* button = Named(L"btn_ai_renew");
  ASSERT_NE(animation, nullptr);
  const auto runOut = [&] {  // the animation's one round on the 10 ms timeline
    for (int i = 0; i < 40 && animation->IsPlaying(); ++i) {
      clock->Advance(10);
      sandpiper::test::PumpMessages();
    }
  };
  const auto wait = [&](int ms) {
    clock->Advance(static_cast<std::uint64_t>(ms));
    for (int round = 0; round < 5; ++round) sandpiper::test::PumpMessages();
  };
  // (Without the update task, whose waits would move the fake clock.)
  EXPECT_FALSE(animation->IsPlaying()) << "no auto start";
  EventSwndMouseLeave away(button);
  button->FireEvent(away);
  runOut();
  ASSERT_FALSE(animation->IsPlaying());
  wait(4000);
  EXPECT_TRUE(animation->IsPlaying()) << "timer 63 starts a round";
  runOut();
  ASSERT_FALSE(animation->IsPlaying());

  EventSwndMouseHover hover(button);
  button->FireEvent(hover);
  EXPECT_EQ(button->GetSkin()->GetName(), L"skin_btn_ai_renew");
  wait(4000);
  wait(4000);
  EXPECT_FALSE(animation->IsPlaying()) << "timer 63 was killed";

  EventSwndMouseLeave leave(button);
  button->FireEvent(leave);
  EXPECT_EQ(button->GetSkin()->GetName(), L"skin_btn_ai_renew_transparent");
  EXPECT_TRUE(animation->IsPlaying());
  runOut();
  wait(4000);
  EXPECT_TRUE(animation->IsPlaying()) << "timer 63 runs again";
}

TEST_F(DashboardTest, TheButtonLeadsToTheMainPage) {
  int shown = 0;
  handler->SetShowMainPage([&] { ++shown; });
  uitest::ClickNow(*host, L"btn_ai_renew");
  EXPECT_EQ(shown, 1);
}

TEST_F(DashboardTest, UnboundItAnswersNothingAndOwnsNoTimer) {
  BoundDashboard idle(nullptr);
  SWindow* button = Named(L"btn_ai_renew");
  EventCmd click(button);
  click.nameFrom = L"btn_ai_renew";
  EXPECT_EQ(idle._HandleEvent(&click), 0);
  LRESULT result = 0;
  EXPECT_FALSE(idle.ProcessWindowMessage(host->m_hWnd, WM_TIMER, OnlineRenewDashboardHandler::kTimerId, 0, result, 0));
  EXPECT_FALSE(platform::KillTimer(host->m_hWnd, OnlineRenewDashboardHandler::kTimerId));
}

// Waits (at most 20 seconds of real time) without serving anything until `done` holds.
bool WaitWithoutServing(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  return done();
}

TEST_F(DashboardTest, DestroyingTheHandlerMidCycleEndsTheTaskWithinTheCycle) {
  BuildUsageCounters();
  LoadDashboard();
  handler->StartUpdates();
  // The first hand-over waits in this thread's queue; the handler goes before serving it: the
  // hand-over, served while the destructor waits for the task, pushes nothing.
  ASSERT_TRUE(WaitWithoutServing([] { return (platform::GetQueueStatus(QS_SENDMESSAGE) >> 16) != 0; }));
  const wkeWebView view = View();
  Host().handler = nullptr;
  handler.reset();
  EXPECT_EQ(clock->Slept(), 0u) << "the task ended without another wait";
  EXPECT_TRUE(uitest::LinesStartingWith(uitest::ScriptLogOf(view), "console update").empty());
  EXPECT_FALSE(platform::KillTimer(host->m_hWnd, OnlineRenewDashboardHandler::kTimerId)) << "timer 63 died with it";
  for (int round = 0; round < 20; ++round) sandpiper::test::PumpMessages();
}

TEST_F(DashboardTest, TheTaskEndsWhenTheHostGoes) {
  handler->StartUpdates();
  ASSERT_TRUE(WaitWithoutServing([] { return (platform::GetQueueStatus(QS_SENDMESSAGE) >> 16) != 0; }));
  EXPECT_TRUE(handler->IsUpdating());
  Host().handler = nullptr;
  host->DestroyWindow();  // the waiting hand-over returns unserved
  EXPECT_TRUE(WaitWithoutServing([&] { return !handler->IsUpdating(); }));
  EXPECT_EQ(clock->Slept(), 0u) << "no wait after the host went";
}

// Runs a page script with test scripts queued for the message loop: the first waits (queued again,
// a bounded number of times) until a modal dialog runs, notes it, runs `inside` and queues the
// second, which notes the dialog on top again and ends it with 8. No dialog: nothing is noted.
class DashboardClickTest : public DashboardTest {
 protected:
  struct Seen {
    HWND first = nullptr, second = nullptr;
    bool noted = false, done = false;
  };
  HWND ModalOnTop() {
    if (DlgRecallManager::Instance().IsEmpty()) return nullptr;
    HWND top = DlgRecallManager::Instance().GetTopWindow();
    return dynamic_cast<SDlgBase*>(SHostWnd::FromHwnd(top)) ? top : nullptr;
  }
  Seen RunPageScript(const wchar_t* pageScript, const std::function<void()>& inside = {}) {
    Seen seen;
    int rounds = 0;
    std::function<void()> first, second;
    first = [&] {
      seen.first = ModalOnTop();
      if (!seen.first && ++rounds < 2000) {
        Host().script = first;
        platform::PostMessageW(host->m_hWnd, DashboardHostWnd::kRunScript, 0, 0);
        return;
      }
      // The second ends every modal dialog it finds on top (one more than expected too), queued
      // again until none is left.
      second = [&] {
        if (!seen.noted) seen.second = ModalOnTop(), seen.noted = true;
        if (HWND top = ModalOnTop(); top && ++rounds < 4000) {
          static_cast<SDlgBase*>(SHostWnd::FromHwnd(top))->EndDialog(8);
          Host().script = second;
          platform::PostMessageW(host->m_hWnd, DashboardHostWnd::kRunScript, 0, 0);
          return;
        }
        seen.done = true;
      };
      Host().script = second;
      platform::PostMessageW(host->m_hWnd, DashboardHostWnd::kRunScript, 0, 0);
      if (inside && seen.first) inside();
    };
    Host().script = first;
    platform::PostMessageW(host->m_hWnd, DashboardHostWnd::kRunScript, 0, 0);
    uikit::wke::Get().wkeRunJSW(View(), pageScript);
    EXPECT_TRUE(uitest::ServeUntil([&] { return seen.done; }));
    return seen;
  }
};

TEST_F(DashboardClickTest, ThePageOpensTheHardwareWindowOnceAtATime) {
  LoadDashboard();
  // A second click while the window is open comes back at once: the second script still finds the
  // first window on top.
  const Seen seen = RunPageScript(L"openHardwareInfo()", [&] { uikit::wke::Get().wkeRunJSW(View(), L"jsDashboardClick(1)"); });
  ASSERT_NE(seen.first, nullptr) << "the page opened the hardware window";
  EXPECT_EQ(seen.second, seen.first);
  EXPECT_TRUE(DlgRecallManager::Instance().IsEmpty());
  EXPECT_EQ(uitest::LinesStartingWith(uitest::ScriptLogOf(View()), "call jsDashboardClick").size(), 2u);
  // Closed again, the page opens it anew.
  EXPECT_NE(RunPageScript(L"jsDashboardClick(1)").first, nullptr);
}

TEST_F(DashboardClickTest, AnotherPageInTheViewGetsNoHardwareWindow) {
  LoadDashboard();
  std::ofstream(ProgramDir() / "html" / "other.html")
      << "<html><body style=\"width:100px;height:100px\"><div style=\"position:absolute;left:0px;top:0px;"
         "width:50px;height:50px\">x</div></body></html>";
  Named(L"ui_html")->SetAttribute(L"file", L"C:\\Program Files\\Sandpiper\\html\\other.html", false);
  ASSERT_TRUE(uitest::ServeUntil([&] {
    for (const std::string& line : uitest::LinesStartingWith(uitest::ScriptLogOf(View()), "loaded "))
      if (line.find("other.html") != std::string::npos) return true;
    return false;
  }));
  const Seen seen = RunPageScript(L"jsDashboardClick(1)");
  EXPECT_EQ(seen.first, nullptr);
  EXPECT_EQ(seen.second, nullptr);
}

}  // namespace
