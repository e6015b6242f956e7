// The QQ sign-in dialog over the web engine stand-in and the maker-api stand-in serving a fixture
// QQ page over TLS: the load-result table, the three pages' sizes at 100 % and 150 % with their
// centring, the fade on the fake clock, DPI changes in each state, refresh, customer service, the
// end codes and pictures of the three pages.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Share/DlgRecallManager.h"
#include "UI/SDlgQQLogin.h"
#include "platform/core/Clock.h"
#include "platform/core/Machine.h"
#include "platform/window/Window.h"
#include "standins/maker-api/MakerApiServer.h"
#include "standins/maker-api/TestCertificates.h"
#include "tests/UI/UiFixture.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/standins/modules/webengine/WebEngineHarness.h"
#include "uikit/SGifPlayer.h"
#include "uikit/SWkeWebkit.h"
#include "uikit/WkeApi.h"

namespace {

// A private message that the dialog posts to itself after WM_INITDIALOG. Because it is posted, the
// script runs later from inside DoModal's loop, once initialisation has finished, and not from
// within WM_INITDIALOG.
constexpr UINT kQQScriptMessage = WM_USER + 702;

// A QQ dialog whose test script runs inside its modal loop once it is initialised.
class QQScriptedDlg : public SOUI::SDlgQQLogin {
 public:
  // The script runs once at most. It is cleared before it runs.
  std::function<void(QQScriptedDlg&)> script;

  // The base handler runs first, so the script message is posted only after the dialog has handled
  // WM_INITDIALOG. On the script message, the script is moved out before it is called, so a second
  // script message, or a script that pumps messages itself, finds nothing to run.
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD msgMapId = 0) override {
    if (msg == kQQScriptMessage) {
      auto run = std::move(script);
      script = nullptr;
      if (run) run(*this);
      return TRUE;
    }
    const BOOL handled = SDlgQQLogin::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, msgMapId);
    if (msg == WM_INITDIALOG && script) PostMessage(kQQScriptMessage);
    return handled;
  }
  // A load result as the web view posts it; the fade it may start runs on a fake clock (the
  // given one, else one of its own), never the real one.
  void Result(int code, std::shared_ptr<sandpiper::test::FakeClock> clock = nullptr) {
    if (!clock) clock = std::make_shared<sandpiper::test::FakeClock>();
    platform::ScopedClock scoped(clock);
    SendMessage(uikit::UM_WKE_LOAD_RESULT, static_cast<WPARAM>(static_cast<INT_PTR>(code)), 0);
  }
  // A DPI change as the window system sends it (the error page fades in again on a fake clock).
  void SendDpi(int dpi) {
    // The suggested rectangle is the window's current one, so any change of size or position comes
    // from the dialog's own DPI handling.
    platform::ScopedClock scoped(std::make_shared<sandpiper::test::FakeClock>());
    const SOUI::CRect rc = GetWindowRect();
    RECT suggested{rc.left, rc.top, rc.right, rc.bottom};
    SendMessage(SOUI::WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
  }
  bool WaitLoaded() {
    // Pumps messages until the web view reports the page loaded, and gives up after 30 seconds.
    return sandpiper::test::PumpUntil([this] { return IsPageLoaded(); }, std::chrono::seconds(30));
  }
  SOUI::CSize Size() const { return GetWindowRect().Size(); }
  // The window's centre against the work area's (the dialog runs without a parent).
  bool Centred() const {
    // The centres are compared doubled, as the sums of the two edges, so odd widths need no
    // halving. A difference of 1 in a sum is half a pixel. For example, a work area from 0 to 1920
    // and a window from 883 to 1037 both sum to 1920.
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    platform::GetMonitorInfoW(platform::MonitorFromWindow(m_hWnd, 0), &mi);
    const SOUI::CRect area(mi.rcWork);
    const SOUI::CRect me = GetWindowRect();
    return std::abs((me.left + me.right) - (area.left + area.right)) <= 1 &&
           std::abs((me.top + me.bottom) - (area.top + area.bottom)) <= 1;
  }
  // Which page shows: "loading", "error", "main".
  std::string Page() const {
    // Overlapping states get combined names, so a test that expects one page also fails when the
    // main page shows under it.
    if (IsErrorPageShown()) return IsMainPageShown() ? "error+main" : "error";
    if (IsLoadingPageShown()) return IsMainPageShown() ? "loading+main" : "loading";
    return IsMainPageShown() ? "main" : "none";
  }
};

class QQLoginDlgTest : public uitest::UiTest {
 protected:
  // The certificates must exist before StartTls uses them, and the CA bundle is set so the engine
  // accepts the fixture server's TLS. base_ ends in "/", so PageUrl gives the server's qq/oauth
  // path. The URL is widened byte by byte, which keeps only ASCII characters intact.
  void SetUp() override {
    UiTest::SetUp();
    SOUI::SLayoutSize::SetDefUnit(SOUI::LayoutUnit::dp);
    app->RegisterWindowClass<uikit::SWkeWebkit>();
    app->RegisterWindowClass<uikit::SGifPlayer>();
    certs_ = makerapi::MakeCaAndServerCertificate(machine->Root() / "certs");
    server_.ServeFolder("/", SANDPIPER_ACCOUNT_PAGES);
    server_.StartTls({certs_.serverCertificate, certs_.serverKey});
    const std::string base = server_.BaseUrl();
    base_ = std::wstring(base.begin(), base.end()) + L"/";
    const std::string ca = certs_.caCertificate.string();
    platform::Machine::Set(L"net", L"CaBundle", std::wstring(ca.begin(), ca.end()));
    // The engine stand-in loads pages only from the maker's origins: the fixture server is one.
    platform::Machine::Set(L"maker", L"AppServerUrl", base_);
    // The stored init data is forgotten first, so what an earlier test set up does not carry over
    // into this one's SetInitData.
    machine->WriteFile("vip.json", "{}");
    AccountModuleBridge::ForgetInitDataForTests();
    AccountModuleBridge::Instance().SetInitData(L"Sandpiper", L"C:\\config.ini", L"350", L"001", L"663", L"key",
                                                base_, base_, L"", L"", L"key", L"", L"", L"", L"");
    // The engine starts only after the machine settings and the account data are in place. The
    // test stops at once if the engine is not ready.
    uikit::InitWkeEngine();
    ASSERT_TRUE(uikit::wke::Ready());
  }
  // Teardown runs in reverse order. The default layout unit goes back to px because SetUp changed
  // it for the whole process.
  void TearDown() override {
    uikit::UninitWkeEngine();
    server_.Stop();
    SOUI::SLayoutSize::SetDefUnit(SOUI::LayoutUnit::px);
    UiTest::TearDown();
  }
  std::wstring PageUrl() const { return base_ + L"qq/oauth"; }
  // Runs a dialog on the fixture page (or `url`) with the script inside its loop; its end code.
  INT_PTR Run(QQScriptedDlg& dlg, std::function<void(QQScriptedDlg&)> script, const std::wstring& url = {}) {
    // An empty url selects the fixture page. "about:blank" is used where the page itself does not
    // matter.
    dlg.SetUrl(url.empty() ? PageUrl() : url);
    dlg.script = std::move(script);
    return dlg.DoModal(nullptr);
  }

  makerapi::SCertificateFiles certs_;
  makerapi::CMakerApiServer server_;
  std::wstring base_;
};

// 125 % gives 8.75, which becomes 9. 150 % gives 10.5, which rounds up to 11. 200 % gives exactly
// 14.
TEST_F(QQLoginDlgTest, ScaleRoundsHalvesUp) {
  QQScriptedDlg dlg;
  std::vector<int> got;
  Run(dlg, [&](QQScriptedDlg& d) {
    for (int scale : {100, 125, 150, 175, 200}) {
      d.SetScale(scale);
      got.push_back(d.Scale(7));
    }
    d.EndDialog(8);
  }, L"about:blank");
  // 7 x 1.25 = 8.75, 7 x 1.5 = 10.5 (up to 11), 7 x 1.75 = 12.25.
  EXPECT_EQ(got, (std::vector<int>{7, 9, 11, 12, 14}));
}

TEST_F(QQLoginDlgTest, InitialisationShowsTheLoadingPageAndTheProductTitle) {
  // The stalled route never answers, so the dialog stays on its loading page until the script
  // reads it.
  server_.SetFault(makerapi::Fault::kStall, "/qq/oauth");
  QQScriptedDlg dlg;
  std::string page;
  SOUI::CSize size;
  bool centred = false;
  std::wstring title, url;
  Run(dlg, [&](QQScriptedDlg& d) {
    page = d.Page();
    size = d.Size();
    centred = d.Centred();
    title = d.FindChildByName(L"text_title")->GetWindowText();
    url = d.GetWebControl()->GetUrl();
    d.EndDialog(8);
  });
  server_.ClearFaults();
  EXPECT_EQ(page, "loading");
  EXPECT_EQ(size, SOUI::CSize(154, 154)) << "140 and the root's padding of 7 on each side";
  EXPECT_TRUE(centred);
  EXPECT_EQ(title, L"Pebble一键重装系统");
  EXPECT_EQ(url, PageUrl());
  // -1 is the value before any load result has arrived.
  EXPECT_EQ(dlg.GetLastLoadResult(), -1);
}

// The load-result table: each row sends its results in order to a dialog whose page never loads
// by itself (stalled), then reads the page shown, the size, the flags and the fades.
TEST_F(QQLoginDlgTest, LoadResultTable) {
  // fades counts GetBlendCount, which goes up each time the error page fades in.
  struct Row {
    const char* label;
    std::vector<int> results;
    std::string page;
    SOUI::CSize size;
    bool loaded;
    int last;
    int fades;
  } const rows[] = {
      {"loaded", {0}, "main", {460, 560}, true, 0, 0},
      {"failed", {-9999}, "error", {160, 160}, false, -9999, 1},
      {"timed out", {-9998}, "error", {160, 160}, false, -9998, 1},
      {"failure after a load ignored", {0, -9999}, "main", {460, 560}, true, 0, 0},
      {"time-out after a load ignored", {0, -9998}, "main", {460, 560}, true, 0, 0},
      {"other codes ignored", {5, -1, 1}, "loading", {154, 154}, false, -1, 0},
      {"loaded after a failure", {-9999, 0}, "main", {460, 560}, true, 0, 1},
  };
  // The fault is set once for every row, and each row gets a new dialog. It is cleared after the
  // loop so later tests can load the page.
  server_.SetFault(makerapi::Fault::kStall, "/qq/oauth");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    QQScriptedDlg dlg;
    std::string page;
    SOUI::CSize size;
    bool centred = false;
    Run(dlg, [&](QQScriptedDlg& d) {
      for (int code : r.results) d.Result(code);
      page = d.Page();
      size = d.Size();
      centred = d.Centred();
      d.EndDialog(8);
    });
    EXPECT_EQ(page, r.page);
    EXPECT_EQ(size, r.size);
    EXPECT_TRUE(centred);
    EXPECT_EQ(dlg.IsPageLoaded(), r.loaded);
    EXPECT_EQ(dlg.GetLastLoadResult(), r.last);
    EXPECT_EQ(dlg.GetBlendCount(), r.fades);
  }
  server_.ClearFaults();
}

// Eight sleeps of 10 ms each, all taken from the fake clock, with alpha ending fully opaque at
// 255.
TEST_F(QQLoginDlgTest, TheErrorPageFadesInOverEightyMillisecondsOfTheClock) {
  server_.SetFault(makerapi::Fault::kStall, "/qq/oauth");
  auto clock = std::make_shared<sandpiper::test::FakeClock>();
  QQScriptedDlg dlg;
  std::vector<std::uint64_t> sleeps;
  int alpha = -1;
  Run(dlg, [&](QQScriptedDlg& d) {
    d.Result(uikit::kWkeLoadFailed, clock);
    sleeps = clock->Sleeps();
    alpha = d.GetAlpha();
    d.EndDialog(8);
  });
  server_.ClearFaults();
  EXPECT_EQ(sleeps, std::vector<std::uint64_t>(8, 10));
  EXPECT_EQ(alpha, 255);
}

// At 150 %, the error page of 160 becomes 240 and the main page of 460 × 560 becomes 690 × 840.
// The refreshed loading page is 140 × 1.5 = 210 plus the padding, which is read from the root in
// pixels.
TEST_F(QQLoginDlgTest, SizesAtOneHundredFiftyPercent) {
  server_.SetFault(makerapi::Fault::kStall, "/qq/oauth");
  QQScriptedDlg dlg;
  SOUI::CSize loading, error, refreshed, loaded;
  int pad = -1;
  Run(dlg, [&](QQScriptedDlg& d) {
    d.SetScale(150);
    d.Result(uikit::kWkeLoadFailed);
    error = d.Size();
    uitest::ClickNow(d, L"btn_flush");
    refreshed = d.Size();
    pad = d.GetRoot()->GetPaddingRect().left;
    d.Result(0);
    loaded = d.Size();
    d.EndDialog(8);
  });
  server_.ClearFaults();
  EXPECT_EQ(error, SOUI::CSize(240, 240));
  EXPECT_EQ(refreshed, SOUI::CSize(210 + 2 * pad, 210 + 2 * pad)) << "140 at 150 % and the padding in pixels";
  EXPECT_EQ(loaded, SOUI::CSize(690, 840));
}

TEST_F(QQLoginDlgTest, RefreshAfterAFailureLoadsThePageAgain) {
  server_.SetFault(makerapi::Fault::kStall, "/qq/oauth");
  QQScriptedDlg dlg;
  std::string afterRefresh, afterSecondFailure, afterLoad;
  SOUI::CSize refreshedSize;
  bool requestedAgain = false;
  int lastAfterRefresh = 0;
  Run(dlg, [&](QQScriptedDlg& d) {
    // The test waits until the first request is held open, so the count taken next already
    // includes it. Only a request made after the refresh can then raise the count.
    EXPECT_TRUE(sandpiper::test::PumpUntil([&] { return server_.StalledConnections() == 1; }, std::chrono::seconds(30)));
    d.Result(uikit::kWkeLoadFailed);
    const std::size_t requests = server_.RequestCount();
    uitest::ClickNow(d, L"btn_flush");
    afterRefresh = d.Page();
    refreshedSize = d.Size();
    lastAfterRefresh = d.GetLastLoadResult();
    requestedAgain = sandpiper::test::PumpUntil([&] { return server_.RequestCount() > requests; }, std::chrono::seconds(30));
    d.Result(uikit::kWkeLoadTimedOut);
    afterSecondFailure = d.Page();
    uitest::ClickNow(d, L"btn_flush");
    d.Result(0);
    afterLoad = d.Page();
    d.EndDialog(8);
  });
  server_.ClearFaults();
  EXPECT_EQ(afterRefresh, "loading");
  EXPECT_EQ(refreshedSize, SOUI::CSize(154, 154));
  EXPECT_EQ(lastAfterRefresh, -9999) << "a refresh keeps the last result";
  EXPECT_TRUE(requestedAgain) << "the page address was set again";
  EXPECT_EQ(afterSecondFailure, "error");
  EXPECT_EQ(afterLoad, "main");
  // Two fades: one for each failure. Nothing fades for the final successful load.
  EXPECT_EQ(dlg.GetBlendCount(), 2);
}

// 144 dpi is 150 % of the base 96. A row with size {0, 0} is compared with the previous size times
// 3/2. The error row expects two fades, one for the failure and one for the fade that runs again
// on the DPI change.
TEST_F(QQLoginDlgTest, ADpiChangeInEachState) {
  server_.SetFault(makerapi::Fault::kStall, "/qq/oauth");
  struct Row {
    const char* label;
    std::vector<int> before;
    std::string page;
    SOUI::CSize size;  // at 150 %; 0: what the DPI handling gives
    int fades;
  } const rows[] = {
      {"loading", {}, "loading", {0, 0}, 0},
      {"error", {-9999}, "error", {240, 240}, 2},
      {"loaded", {0}, "main", {690, 840}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    QQScriptedDlg dlg;
    std::string page;
    SOUI::CSize size, scaledByBase;
    int scale = 0;
    bool centred = false;
    Run(dlg, [&](QQScriptedDlg& d) {
      for (int code : r.before) d.Result(code);
      const SOUI::CSize before = d.Size();
      // Integer scaling of the loading size: 154 × 3 / 2 = 231.
      scaledByBase = SOUI::CSize(before.cx * 3 / 2, before.cy * 3 / 2);
      d.SendDpi(144);
      scale = d.GetScale();
      page = d.Page();
      size = d.Size();
      centred = d.Centred();
      d.EndDialog(8);
    });
    EXPECT_EQ(scale, 150);
    EXPECT_EQ(page, r.page);
    if (r.size.cx) {
      EXPECT_EQ(size, r.size);
      EXPECT_TRUE(centred);
    } else {
      EXPECT_EQ(size, scaledByBase) << "only the base's step: the size in proportion";
    }
    EXPECT_EQ(dlg.GetBlendCount(), r.fades);
  }
  server_.ClearFaults();
}

TEST_F(QQLoginDlgTest, BothCloseButtonsAndWmCloseEndWithEight) {
  server_.SetFault(makerapi::Fault::kStall, "/qq/oauth");
  {
    QQScriptedDlg dlg;
    EXPECT_EQ(Run(dlg, [&](QQScriptedDlg& d) {
                d.Result(0);
                uitest::ClickNow(d, L"btn_close");  // the caption's
              }),
              8);
  }
  {
    QQScriptedDlg dlg;
    bool second = false;
    EXPECT_EQ(Run(dlg, [&](QQScriptedDlg& d) {
                d.Result(uikit::kWkeLoadFailed);
                // Searching inside wnd_error finds the error panel's own button. second is true
                // only if that is a different window from the first one of that name that the
                // dialog-wide search finds.
                SOUI::SWindow* close = d.FindChildByName(L"wnd_error")->FindChildByName(L"btn_close");
                second = close && close != d.FindChildByName(L"btn_close");
                const SOUI::CPoint c = close->GetWindowRect().CenterPoint();
                const LPARAM at = MAKELPARAM(c.x, c.y);
                // The move comes before the press and release so the button sees the cursor over
                // it before the click, as it would with a real mouse.
                d.SendMessage(WM_MOUSEMOVE, 0, at);
                d.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, at);
                d.SendMessage(WM_LBUTTONUP, 0, at);
              }),
              8);
    EXPECT_TRUE(second) << "the error panel has its own close button of the same name";
  }
  {
    QQScriptedDlg dlg;
    // Posting WM_CLOSE ends the dialog with 8 and destroys its window, while closing it through
    // DlgRecallManager gives 100.
    EXPECT_EQ(Run(dlg, [&](QQScriptedDlg& d) { d.PostMessage(WM_CLOSE); }), 8);
    EXPECT_FALSE(dlg.IsWindow());
  }
  {
    QQScriptedDlg dlg;
    EXPECT_EQ(Run(dlg, [&](QQScriptedDlg&) { DlgRecallManager::Instance().CloseAll(); }), 100);
  }
  server_.ClearFaults();
}

TEST_F(QQLoginDlgTest, CustomerServiceKeepsTheDialogOpen) {
  server_.SetFault(makerapi::Fault::kStall, "/qq/oauth");
  QQScriptedDlg dlg;
  bool open = false;
  Run(dlg, [&](QQScriptedDlg& d) {
    d.Result(uikit::kWkeLoadFailed);
    uitest::ClickNow(d, L"btn_fail_cutomer");
    open = d.IsWindow() && d.IsErrorPageShown();
    d.EndDialog(8);
  });
  server_.ClearFaults();
  EXPECT_TRUE(open);
  // The button must leave one tab-separated record in the module call log, whose last field is the
  // server's base URL in UTF-8.
  EXPECT_NE(ModuleCalls().find("url.9\tPebble一键重装系统\tpc_button\t0\t" + ::WideToUtf8(base_) + "\n"),
            std::string::npos)
      << ModuleCalls();
}

// DoModal has returned, so the window is gone. The results are then handed straight to
// ProcessWindowMessage, and neither a failure nor a success may change the dialog's state.
TEST_F(QQLoginDlgTest, ALoadResultForAWindowThatIsGoneDoesNothing) {
  QQScriptedDlg dlg;
  Run(dlg, [](QQScriptedDlg& d) { d.EndDialog(8); }, L"about:blank");
  LRESULT r = 0;
  dlg.ProcessWindowMessage(nullptr, uikit::UM_WKE_LOAD_RESULT, static_cast<WPARAM>(static_cast<INT_PTR>(-9999)), 0, r);
  dlg.ProcessWindowMessage(nullptr, uikit::UM_WKE_LOAD_RESULT, 0, 0, r);
  EXPECT_EQ(dlg.GetBlendCount(), 0);
  EXPECT_FALSE(dlg.IsPageLoaded());
}

TEST_F(QQLoginDlgTest, PicturesOfTheThreePages) {
  struct Shot {
    const char* golden;
    int scale;
  } const shots[] = {{"qq_login_loading_100", 100}, {"qq_login_error_100", 100}, {"qq_login_page_100", 100},
                     {"qq_login_error_150", 150}};
  for (const Shot& s : shots) {
    SCOPED_TRACE(s.golden);
    const std::string name = s.golden;
    // The golden name picks the state: names with "loading" or "error" stall the page, and the
    // "page" shot waits up to 30 seconds for a real load.
    const bool loading = name.find("loading") != std::string::npos;
    const bool error = name.find("error") != std::string::npos;
    if (loading || error) server_.SetFault(makerapi::Fault::kStall, "/qq/oauth");
    QQScriptedDlg dlg;
    ::testing::AssertionResult matched = ::testing::AssertionFailure() << "no picture was compared";
    Run(dlg, [&](QQScriptedDlg& d) {
      if (s.scale != 100) d.SetScale(s.scale);
      if (error) d.Result(uikit::kWkeLoadFailed);
      if (!loading && !error) {
        EXPECT_TRUE(d.WaitLoaded());
      }
      // The pending paint is forced before the surface is read, so the picture shows the state
      // just set.
      d.UpdateWindow();
      matched = sandpiper::test::MatchesGolden(d.GetSurface(), s.golden);
      d.EndDialog(8);
    });
    // The fault is cleared after each shot, so the next shot can load the page unless it stalls it
    // again.
    server_.ClearFaults();
    EXPECT_TRUE(matched);
  }
}

}  // namespace
