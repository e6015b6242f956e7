// The web dialog over the engine stand-in (node.dll) and the maker-api stand-in over TLS serving
// the fixture account pages: the type table, load results, refresh, page commands by clicks in
// the pages, the script functions from dialog and non-dialog hosts, the DPI step, pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Share/DlgRecallManager.h"
#include "UI/CaptionCopyData.h"
#include "UI/SDlgWke.h"
#include "Utility/CopyData.h"
#include "platform/core/Clock.h"
#include "platform/core/Machine.h"
#include "platform/core/ThreadId.h"
#include "platform/module/Module.h"
#include "platform/window/Clipboard.h"
#include "standins/maker-api/MakerApiServer.h"
#include "standins/maker-api/TestCertificates.h"
#include "tests/UI/UiFixture.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/TestWindow.h"
#include "tests/standins/modules/webengine/WebEngineHarness.h"
#include "uikit/SGifPlayer.h"
#include "uikit/SWkeWebkit.h"
#include "uikit/WkeApi.h"
#include "uikit/WkeBridge.h"

using namespace SOUI;

namespace {

// The dialog posts kWkeTestRunScript to itself to run its script; kWkeTestProbe is posted to the
// fixture's main window to run probe_.
constexpr UINT kWkeTestRunScript = WM_USER + 700;
constexpr UINT kWkeTestProbe = WM_USER + 701;
// The account module's report that the user changed (to its parent window).
constexpr UINT kWkeTestUserChanged = 31024;

using sandpiper::test::ScriptLog;

// Serves messages until `done` holds (the pages come over TLS; bounded, never a hang).
bool WkePumpUntil(const std::function<bool()>& done) {
  // Bounded at 30 seconds, so a page that never answers fails the wait instead of hanging the run.
  return sandpiper::test::PumpUntil(done, std::chrono::seconds(30));
}

// A web dialog whose test script runs inside its modal loop, once it is initialised.
class WkeScriptedDlg : public SDlgWke {
 public:
  // Runs at most once per dialog; it is cleared before it runs.
  std::function<void(WkeScriptedDlg&)> script;

  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD msgMapId = 0) override {
    if (msg == kWkeTestRunScript) {
      // The script is moved out and cleared before it runs, so the message cannot run it a second
      // time even if the script serves messages or opens a nested modal loop.
      auto run = std::move(script);
      script = nullptr;
      if (run) run(*this);
      return TRUE;
    }
    const BOOL handled = SDlgWke::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, msgMapId);
    // Posted only after the base handling of WM_INITDIALOG, so the script runs once the dialog is
    // set up and its modal loop serves messages.
    if (msg == WM_INITDIALOG && script) PostMessage(kWkeTestRunScript);
    return handled;
  }
  bool WaitLoaded() {
    // Loaded means the page reported success and the loading box is gone.
    return WkePumpUntil([this] { return IsPageLoaded() && !IsLoadingShown(); });
  }
  bool WaitFailed() {
    // Failed means the error box is shown and at least one blend has run.
    return WkePumpUntil([this] { return IsErrorShown() && GetBlendCount() > 0; });
  }
  // A press and release on the n-th box of a fixture page (boxes 200 x 30 at 10, 10 + 36 n).
  void ClickBox(int n) {
    const CRect rc = GetWebControl()->GetWindowRect();
    const double s = GetScale() / 100.0;
    // The box centre is at 10 + 100 = 110 across and 10 + 36 n + 15 = 25 + 36 n down at 100 %,
    // scaled and truncated; box 2 at 150 % is at 165 across and 97 * 1.5 = 145.5, so 145, down.
    const LPARAM at = MAKELPARAM(rc.left + static_cast<int>(110 * s), rc.top + static_cast<int>((25 + 36 * n) * s));
    SendMessage(WM_MOUSEMOVE, 0, at);
    SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessage(WM_LBUTTONUP, 0, at);
  }
};

class WkeDlgTest : public uitest::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // Layout sizes are read as dp in these tests and set back to px in TearDown.
    SLayoutSize::SetDefUnit(LayoutUnit::dp);
    app->RegisterWindowClass<uikit::SWkeWebkit>();
    app->RegisterWindowClass<uikit::SGifPlayer>();
    certs_ = makerapi::MakeCaAndServerCertificate(machine->Root() / "certs");
    // The account pages are served over TLS and every page address of the dialog points at this
    // server.
    server_.ServeFolder("/", SANDPIPER_ACCOUNT_PAGES);
    server_.StartTls({certs_.serverCertificate, certs_.serverKey});
    base_ = Wide(server_.BaseUrl()) + L"/";
    for (const wchar_t* key : {L"AppServerUrl", L"WebManageUrl", L"FeedbackUrl"})
      platform::Machine::Set(L"maker", key, base_);
    platform::Machine::Set(L"net", L"CaBundle", Wide(certs_.caCertificate.string()));
    // The DPI follows the test's scale: 96 at 100 % and 144 at 150 %.
    platform::Machine::Set(L"display", L"DpiX", std::to_wstring(96 * ScreenScale() / 100));
    WriteVip(nlohmann::json::object());
    // The stored data is dropped before new data is set, so each test hands its own texts to the
    // bridge.
    AccountModuleBridge::ForgetInitDataForTests();
    AccountModuleBridge::Instance().SetInitData(L"Sandpiper", L"C:\\config.ini", L"350", L"001", L"663", L"key",
                                                base_, base_, L"", L"", L"key", L"", L"", L"", L"");
    // The main window records the user-changed reports, the page commands and the sign-in
    // messages, and runs probe_; anything else goes to default handling.
    main_ = std::make_unique<sandpiper::test::TestWindow>([this](HWND, UINT msg, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
      if (msg == kWkeTestProbe) {
        if (probe_) probe_();
        return 0;
      }
      if (msg == kWkeTestUserChanged) {
        userChanged_.emplace_back(static_cast<INT_PTR>(w), static_cast<INT_PTR>(l));
        return 0;
      }
      if (msg == UM_WKE_PAGE_COMMAND || msg == UM_MAIN_USER_LOGIN || msg == UM_MAIN_QQ_LOGIN) {
        mainMessages_.emplace_back(msg, static_cast<INT_PTR>(w));
        // wParam is the dialog's window; the address is read now, while the dialog is still open,
        // since an ended dialog gives nothing.
        if (msg == UM_MAIN_QQ_LOGIN) qqSeen_ = SDlgWke::FindQQLoginUrl(reinterpret_cast<HWND>(w));
        return 0;
      }
      return std::nullopt;
    });
    DlgRecallManager::Instance().SetMainWindow(main_->hwnd());
    // Hot-plug notices are recorded as a code and a text.
    SDlgWke::SetHotPlugNotifier([this](int code, const std::wstring& text) { hotPlug_.emplace_back(code, text); });
    // The registration path is kept for the whole process, so each test resets it to the default
    // before it runs.
    SDlgWke::SetRegisterPath(L"Index/UserLogin/DoRegister?");
    uikit::InitWkeEngine();
    // Without the engine no dialog in these tests can load a page, so set-up stops here.
    ASSERT_TRUE(uikit::wke::Ready());
  }
  void TearDown() override {
    // Undone in reverse order of SetUp; the layout unit goes back to px last.
    uikit::UninitWkeEngine();
    SDlgWke::SetHotPlugNotifier(nullptr);
    DlgRecallManager::Instance().SetMainWindow(nullptr);
    main_.reset();
    server_.Stop();
    SLayoutSize::SetDefUnit(LayoutUnit::px);
    UiTest::TearDown();
  }
  virtual int ScreenScale() const { return 100; }
  // Widens byte by byte, so it fits ASCII text only, such as the server address and file paths.
  static std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
  void WriteVip(nlohmann::json extra) {
    nlohmann::json j = {{"server", {{"log_report", "1"}}},
                        {"urls", {{"system_info", "CPU: 八核 / RAM 16 GB"}}},
                        {"log", {{"session_id", "s-1"}}}};
    // extra is merged over the base as a JSON merge patch: its members replace or add keys, and a
    // null member would remove one.
    j.merge_patch(extra);
    machine->WriteFile("vip.json", j.dump());
  }
  // Runs `call` in the loaded page of a dialog of the type, serves what it posted, then hands
  // the dialog to `end`; the dialog's result.
  static INT_PTR CallInPage(WkeScriptedDlg& dlg, int type, const wchar_t* call,
                            const std::function<void(WkeScriptedDlg&)>& end) {
    // The lambda captures call and end by reference; both outlive it, because DoModal returns
    // before this function does.
    dlg.SetType(type);
    dlg.script = [&](WkeScriptedDlg& d) {
      ASSERT_TRUE(d.WaitLoaded());
      uikit::wke::Get().wkeRunJSW(d.GetWebView(), call);
      // Twenty rounds let the messages the call posted arrive before end is run.
      for (int i = 0; i < 20; ++i) sandpiper::test::PumpMessages();
      end(d);
    };
    return dlg.DoModal(nullptr);
  }
  int LoadFailEvents() const {
    const std::string calls = ModuleCalls();
    int n = 0;
    // Searching again from at + 1 counts each occurrence once.
    for (std::size_t at = calls.find("load_web_page_fail"); at != std::string::npos;
         at = calls.find("load_web_page_fail", at + 1))
      ++n;
    return n;
  }
  std::vector<INT_PTR> MainMessagesOf(UINT msg) const {
    std::vector<INT_PTR> out;
    // Keeps arrival order, so tests can compare the whole sequence.
    for (const auto& [m, w] : mainMessages_)
      if (m == msg) out.push_back(w);
    return out;
  }

  makerapi::SCertificateFiles certs_;
  makerapi::CMakerApiServer server_;
  std::wstring base_;
  std::unique_ptr<sandpiper::test::TestWindow> main_;
  std::vector<std::pair<UINT, INT_PTR>> mainMessages_;
  std::vector<std::pair<INT_PTR, INT_PTR>> userChanged_;  // 31024 from the account module: wParam, lParam
  std::optional<std::wstring> qqSeen_;
  std::vector<std::pair<int, std::wstring>> hotPlug_;
  std::function<void()> probe_;
};

// ---- The type table ----------------------------------------------------------------------------

TEST_F(WkeDlgTest, EachTypeLoadsItsPageAndOtherTypesShowTheErrorBoxAtOnce) {
  // The sign-in types differ by flag: type 1 with flag 2 carries loginFlag phone, type 7 with flag
  // 3 none at all; types 4 and 9 each give one hot-plug notice; types 3 and 0 have no page.
  struct Case {
    int type;
    int flag;
    const wchar_t* path;  // after the base; empty: no page
    const wchar_t* part;  // a piece of the encoded parameters
    int hotPlugEvents;
  } cases[] = {
      {1, 2, L"UserLogin/DoMergeLoginNew?data=", L"%22loginFlag%22%3A%22phone%22", 0},
      {4, 0, L"Index/UserLogin/UserCenterMid?data=", L"%22dev%22%3A%22soui%22", 1},
      {5, 0, L"Index/UserLogin/About?data=", L"%22dev%22%3A%22soui%22", 0},
      {7, 3, L"UserLogin/DoMergeLoginNew?data=", L"%22dev%22%3A%22soui%22", 0},
      {8, 0, L"Index/UserLogin/DoRegister?data=",
       L"%7B%22u_id%22%3A%22%22%2C%22theme%22%3A%22default%22%2C%22dev%22%3A%22soui%22%7D", 0},
      {9, 0, L"Index/UserLogin/UserCenterMid?data=", L"%22dev%22%3A%22soui%22", 1},
      {10, 0, L"QuestionAdvice/questionAdvice?data=", L"%22session_id%22%3A%22s-1%22", 0},
      {3, 0, L"", L"", 0},
      {0, 0, L"", L"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    hotPlug_.clear();
    const int eventsBefore = LoadFailEvents();
    WkeScriptedDlg dlg;
    // The flag is set before the type, which builds the page address.
    dlg.SetLoginFlag(c.flag);
    dlg.SetDlgType(nullptr, c.type);
    std::wstring url;
    bool settled = false, errorShown = false;
    dlg.script = [&](WkeScriptedDlg& d) {
      url = d.GetPageUrl();
      // Only a type with a page is waited for; the others show the error box at once.
      settled = *c.path ? d.WaitLoaded() : true;
      errorShown = d.IsErrorShown();
      d.EndDialog(2);
    };
    EXPECT_EQ(dlg.DoModal(nullptr), 2);
    EXPECT_EQ(dlg.GetDlgType(), c.type);
    if (*c.path) {
      // rfind at position 0 is a starts-with test on the address.
      EXPECT_EQ(url.rfind(base_ + c.path, 0), 0u) << WideToUtf8(url);
      EXPECT_NE(url.find(c.part), std::wstring::npos) << WideToUtf8(url);
      if (c.type == 7) {
        EXPECT_EQ(url.find(L"loginFlag"), std::wstring::npos) << "type 7 signs in without a flag";
      }
      EXPECT_TRUE(settled);
      EXPECT_FALSE(errorShown);
    } else {
      EXPECT_TRUE(url.empty());
      EXPECT_TRUE(errorShown);
      // A type with no page reports no load failure.
      EXPECT_EQ(LoadFailEvents(), eventsBefore) << "no page is no load failure";
    }
    EXPECT_EQ(hotPlug_.size(), static_cast<std::size_t>(c.hotPlugEvents));
    // Every hot-plug notice carries code 2 and an empty text.
    for (const auto& [code, text] : hotPlug_) EXPECT_EQ(std::make_pair(code, text), std::make_pair(2, std::wstring()));
  }
}

// ---- Load results ---------------------------------------------------------------------------

struct WkeLoadCase {
  int type;
  int scale;
  int width, height;  // the page's content size at 100 %
  int corner;
  const char* golden;
};

class WkeDlgLoadTest : public WkeDlgTest, public ::testing::WithParamInterface<WkeLoadCase> {
 protected:
  // The screen at the dialog's scale, as a display of that DPI gives it.
  int ScreenScale() const override { return GetParam().scale; }
};

TEST_P(WkeDlgLoadTest, ALoadedPageGivesTheWindowItsContentSizePlusThePadding) {
  const WkeLoadCase& c = GetParam();
  WkeScriptedDlg dlg;
  dlg.SetType(c.type);
  CSize loadingSize, loadedSize;
  int corner = -1, blends = 0;
  bool loaded = false;
  ::testing::AssertionResult matched = ::testing::AssertionFailure() << "no picture was compared";
  dlg.script = [&](WkeScriptedDlg& d) {
    // Scale 100 is the dialog's own, so only other scales are set.
    if (c.scale != 100) d.SetScale(c.scale);
    EXPECT_TRUE(d.IsLoadingShown());
    // Corner style 4 holds while loading; the loaded page then takes the case's style.
    EXPECT_EQ(d.GetCornerStyle(), 4);
    EXPECT_FALSE(d.FindChildByName(L"caption_wke")->IsVisible(true) &&
                 d.FindChildByName(L"caption_wke")->GetWindowRect().Height() > 0);
    loadingSize = d.GetWindowRect().Size();
    loaded = d.WaitLoaded();
    loadedSize = d.GetWindowRect().Size();
    corner = d.GetCornerStyle();
    blends = d.GetBlendCount();
    EXPECT_EQ(d.FindChildByName(L"caption_wke")->GetWindowRect().Height(), 0) << "the caption stays hidden";
    if (c.golden) {
      d.UpdateWindow();
      matched = sandpiper::test::MatchesGolden(d.GetSurface(), c.golden);
    }
    d.EndDialog(2);
  };
  EXPECT_EQ(dlg.DoModal(nullptr), 2);
  ASSERT_TRUE(loaded);
  // Rounds half up: 154 at 150 % is 231, and the type 7 page at 150 % is (400 + 14) * 1.5 = 621 by
  // (480 + 14) * 1.5 = 741.
  auto shown = [&](int s) { return static_cast<int>(s * c.scale / 100.0 + 0.5); };
  EXPECT_EQ(loadingSize, CSize(shown(154), shown(154)));
  EXPECT_EQ(loadedSize, CSize(shown(c.width + 14), shown(c.height + 14)));
  EXPECT_EQ(corner, c.corner);
  // One blend replaced the loading box with the page.
  EXPECT_EQ(blends, 1) << "the loading box gave way with one blend";
  if (c.golden) {
    EXPECT_TRUE(matched);
  }
}

// Test names read TypeNAtS, for example Type7At150.
INSTANTIATE_TEST_SUITE_P(Types, WkeDlgLoadTest,
                         ::testing::Values(WkeLoadCase{1, 100, 400, 480, 0, nullptr},
                                           WkeLoadCase{5, 100, 750, 470, 0, "wke_loaded_about"},
                                           WkeLoadCase{8, 100, 400, 400, 17, nullptr},
                                           WkeLoadCase{9, 100, 460, 560, 17, nullptr},
                                           WkeLoadCase{1, 150, 400, 480, 0, nullptr},
                                           WkeLoadCase{7, 150, 400, 480, 17, nullptr}),
                         [](const ::testing::TestParamInfo<WkeLoadCase>& param) {
                           return "Type" + std::to_string(param.param.type) + "At" + std::to_string(param.param.scale);
                         });

TEST_F(WkeDlgTest, PicturesOfTheLoadingAndTheErrorBox) {
  for (int scale : {100, 150}) {
    SCOPED_TRACE(scale);
    {
      // A page that never answers keeps the loading box.
      server_.SetFault(makerapi::Fault::kStall, "/Index/UserLogin/About");
      WkeScriptedDlg dlg;
      dlg.SetType(5);
      ::testing::AssertionResult matched = ::testing::AssertionFailure() << "no picture was compared";
      dlg.script = [&](WkeScriptedDlg& d) {
        if (scale != 100) d.SetScale(scale);
        d.UpdateWindow();
        matched = sandpiper::test::MatchesGolden(d.GetSurface(), "wke_loading_" + std::to_string(scale));
        d.EndDialog(2);
      };
      EXPECT_EQ(dlg.DoModal(nullptr), 2);
      EXPECT_TRUE(matched);
      server_.ClearFaults();
    }
    {
      WkeScriptedDlg dlg;
      dlg.SetType(3);
      ::testing::AssertionResult matched = ::testing::AssertionFailure() << "no picture was compared";
      CSize size;
      dlg.script = [&](WkeScriptedDlg& d) {
        if (scale != 100) d.SetScale(scale);
        // The failure is sent directly; type 3 has no page, so nothing else can answer.
        d.SendMessage(UM_WKE_PAGE_LOAD_RESULT, static_cast<WPARAM>(static_cast<INT_PTR>(uikit::kWkeLoadFailed)));
        size = d.GetWindowRect().Size();
        d.UpdateWindow();
        matched = sandpiper::test::MatchesGolden(d.GetSurface(), "wke_error_" + std::to_string(scale));
        d.EndDialog(2);
      };
      EXPECT_EQ(dlg.DoModal(nullptr), 2);
      // The error box is 160 square at 100 % and 240 at 150 %.
      EXPECT_EQ(size, CSize(160 * scale / 100, 160 * scale / 100));
      EXPECT_TRUE(matched);
    }
  }
}

TEST_F(WkeDlgTest, TheWatchdogGivesTheErrorBoxAndOneUsageEventAndARefreshKeepsAStalledPage) {
  server_.SetFault(makerapi::Fault::kStall, "/Index/UserLogin/About");
  WkeScriptedDlg dlg;
  dlg.SetType(5);
  int eventsAfterExpiry = -1;
  CSize refreshed;
  bool armedAfterRefresh = true, errorAfterRefresh = true, stalledAgain = false;
  dlg.script = [&](WkeScriptedDlg& d) {
    uikit::SWkeWebkit* web = d.GetWebControl();
    // Only once the request is stalled on the server is the watchdog armed.
    ASSERT_TRUE(WkePumpUntil([&] { return server_.StalledConnections() == 1; }));
    ASSERT_TRUE(web->WatchdogArmed());
    while (web->WatchdogArmed()) web->OnNextFrame();  // the host's timeline, tick by tick
    ASSERT_TRUE(d.WaitFailed());
    EXPECT_EQ(d.GetWindowRect().Size(), CSize(160, 160));
    EXPECT_FALSE(d.IsPageLoaded());
    // The expiry reports exactly one load failure.
    ASSERT_TRUE(WkePumpUntil([&] { return LoadFailEvents() == 1; }));
    eventsAfterExpiry = LoadFailEvents();
    // Refresh: the about page's refresh size, the watchdog off, the same page again.
    ASSERT_TRUE(WkePumpUntil([&] { return server_.StalledConnections() == 0; }));
    const std::size_t requests = server_.RequestCount();
    uitest::ClickNow(d, L"btn_flush");
    refreshed = d.GetWindowRect().Size();
    armedAfterRefresh = web->WatchdogArmed();
    stalledAgain = WkePumpUntil([&] { return server_.RequestCount() > requests && server_.StalledConnections() == 1; });
    // Four thousand frame ticks with the watchdog off must still leave the page area and report
    // nothing.
    for (int i = 0; i < 4000; ++i) web->OnNextFrame();
    sandpiper::test::PumpMessages();
    errorAfterRefresh = d.IsErrorShown();
    d.EndDialog(2);
  };
  EXPECT_EQ(dlg.DoModal(nullptr), 2);
  server_.ClearFaults();
  EXPECT_EQ(eventsAfterExpiry, 1);
  EXPECT_EQ(LoadFailEvents(), 1) << "the stalled page after a refresh reports nothing";
  EXPECT_EQ(refreshed, CSize(750 + 14, 470 + 14));
  EXPECT_FALSE(armedAfterRefresh);
  EXPECT_TRUE(stalledAgain);
  EXPECT_FALSE(errorAfterRefresh) << "a refreshed page that never answers keeps the page area";
}

// After a failure, a refresh sizes the window for the type's page plus 14; types 7, 8 and 9 share
// 400 by 400; type 3 has no page and shows the error box again.
TEST_F(WkeDlgTest, RefreshSizesFollowTheType) {
  struct Case {
    int type;
    CSize size;
  } cases[] = {{1, {400, 480}}, {4, {460, 560}}, {5, {750, 470}}, {7, {400, 400}}, {8, {400, 400}},
               {9, {400, 400}}, {10, {568, 622}}, {3, {400, 400}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    WkeScriptedDlg dlg;
    dlg.SetType(c.type);
    CSize size;
    bool errorAgain = false;
    dlg.script = [&](WkeScriptedDlg& d) {
      d.SendMessage(UM_WKE_PAGE_LOAD_RESULT, static_cast<WPARAM>(static_cast<INT_PTR>(uikit::kWkeLoadFailed)));
      uitest::ClickNow(d, L"btn_flush");
      size = d.GetWindowRect().Size();
      if (c.type == 3) errorAgain = d.IsErrorShown();
      d.EndDialog(2);
    };
    EXPECT_EQ(dlg.DoModal(nullptr), 2);
    if (c.type == 3) {
      EXPECT_TRUE(errorAgain) << "a type without a page shows the error box again";
    } else {
      EXPECT_EQ(size, CSize(c.size.cx + 14, c.size.cy + 14));
    }
  }
}

TEST_F(WkeDlgTest, TheCustomerServiceLinkOpensTheServicePage) {
  WkeScriptedDlg dlg;
  dlg.SetType(3);
  dlg.script = [&](WkeScriptedDlg& d) {
    // The error box's link reports the service page through the module with the title, the source
    // pc_button, 0 and the base address.
    uitest::ClickNow(d, L"btn_fail_cutomer");
    d.EndDialog(2);
  };
  EXPECT_EQ(dlg.DoModal(nullptr), 2);
  EXPECT_NE(ModuleCalls().find("url.9\tPebble一键重装系统\tpc_button\t0\t" + WideToUtf8(base_)), std::string::npos)
      << ModuleCalls();
}

// ---- Page commands and the script functions -------------------------------------------------

TEST_F(WkeDlgTest, PageCommandsEndTheDialogWithTheirValues) {
  struct Case {
    int command;
    INT_PTR result;
  } cases[] = {{-6, -6}, {-5, -5}, {-4, -4}, {-2, -2}, {0, 0}, {1, 1}, {-3, 1}, {-1, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    WkeScriptedDlg dlg;
    dlg.SetType(3);
    dlg.script = [&](WkeScriptedDlg& d) {
      // Posted first, so the dialog is still open when the real command comes; an unknown command
      // must not end it.
      d.PostMessage(UM_WKE_PAGE_COMMAND, 77);  // unknown: nothing
      d.PostMessage(UM_WKE_PAGE_COMMAND, static_cast<WPARAM>(static_cast<INT_PTR>(c.command)));
    };
    EXPECT_EQ(dlg.DoModal(nullptr), c.result);
  }
  WkeScriptedDlg closed;
  closed.SetType(3);
  closed.script = [](WkeScriptedDlg& d) { d.PostMessage(WM_CLOSE); };
  // WM_CLOSE ends the dialog with 2, and the window is gone once DoModal returns.
  EXPECT_EQ(closed.DoModal(nullptr), 2);
  EXPECT_FALSE(closed.IsWindow()) << "the modal run ended; the caller destroys the object";
}

TEST_F(WkeDlgTest, ClicksInTheSignInPageEndOrSwitchTheDialog) {
  struct Case {
    int box;
    INT_PTR result;
  } cases[] = {{0, 8}, {1, 1}, {10, 2}};  // close (-1), -3, the common tip (WM_CLOSE)
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    WkeScriptedDlg dlg;
    dlg.SetType(1);
    dlg.script = [&](WkeScriptedDlg& d) {
      ASSERT_TRUE(d.WaitLoaded());
      d.ClickBox(c.box);
    };
    EXPECT_EQ(dlg.DoModal(nullptr), c.result);
  }
}

TEST_F(WkeDlgTest, CommandTwelveSwitchesToRegistrationWithAndWithoutAPath) {
  struct Case {
    int box;
    const wchar_t* pathAfter;
  } cases[] = {{3, L"Index/UserLogin/DoRegister?"},     // empty text: the old path stays
               {4, L"Index/UserLogin/DoRegister?"},     // "../": refused, the old path stays
               {2, L"Index/UserLogin/DoRegisterNew?"},  // a path: it and "?"
               {3, L"Index/UserLogin/DoRegisterNew?"}};  // stays for later pages of the process
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    WkeScriptedDlg dlg;
    dlg.SetType(1);
    std::wstring url;
    bool loaded = false;
    CSize refreshed;
    dlg.script = [&](WkeScriptedDlg& d) {
      ASSERT_TRUE(d.WaitLoaded());
      d.ClickBox(c.box);
      // The switch to the registration page happens after the click, so it is waited for.
      ASSERT_TRUE(WkePumpUntil([&] { return d.GetDlgType() == 8; }));
      url = d.GetPageUrl();
      loaded = d.WaitLoaded();
      d.SendMessage(UM_WKE_PAGE_LOAD_RESULT, static_cast<WPARAM>(static_cast<INT_PTR>(uikit::kWkeLoadFailed)));
      uitest::ClickNow(d, L"btn_flush");
      refreshed = d.GetWindowRect().Size();
      d.EndDialog(2);
    };
    EXPECT_EQ(dlg.DoModal(nullptr), 2);
    EXPECT_EQ(SDlgWke::GetRegisterPath(), c.pathAfter);
    EXPECT_EQ(url.rfind(base_ + c.pathAfter + L"data=", 0), 0u) << WideToUtf8(url);
    EXPECT_TRUE(loaded);
    // The registration page refreshes to 400 + 14 square.
    EXPECT_EQ(refreshed, CSize(414, 414));
  }
}

TEST_F(WkeDlgTest, CommandFourteenSwitchesToSignInAndBack) {
  WkeScriptedDlg dlg;
  dlg.SetType(8);
  std::wstring url;
  int corner = -1;
  dlg.script = [&](WkeScriptedDlg& d) {
    ASSERT_TRUE(d.WaitLoaded());
    // From the registration page the box gives command 14, which switches the dialog to type 7.
    d.ClickBox(1);  // 14
    ASSERT_TRUE(WkePumpUntil([&] { return d.GetDlgType() == 7; }));
    // The loading box is shown again for the new page.
    EXPECT_TRUE(d.IsLoadingShown());
    url = d.GetPageUrl();
    ASSERT_TRUE(d.WaitLoaded());
    corner = d.GetCornerStyle();
    d.ClickBox(0);  // -1
  };
  EXPECT_EQ(dlg.DoModal(nullptr), 8);
  EXPECT_EQ(url.rfind(base_ + L"UserLogin/DoMergeLoginNew?data=", 0), 0u);
  // The sign-in page loaded in the switched dialog has corner style 17.
  EXPECT_EQ(corner, 17);
}

TEST_F(WkeDlgTest, FeedbackOpensOnTopAndReturnsToTheFirstDialog) {
  WkeScriptedDlg dlg;
  dlg.SetType(1);
  int feedbackType = 0;
  std::size_t depth = 0;
  bool firstStillOpen = false;
  // Runs from the main window's queue, so also inside the feedback dialog's own modal loop.
  probe_ = [&] {
    auto* fb = dynamic_cast<SDlgWke*>(SHostWnd::FromHwnd(DlgRecallManager::Instance().GetTopWindow()));
    if (DlgRecallManager::Instance().GetModalCount() != 2 || !fb || fb == &dlg) {
      platform::PostMessageW(main_->hwnd(), kWkeTestProbe, 0, 0);  // not there yet
      return;
    }
    depth = DlgRecallManager::Instance().GetModalCount();
    feedbackType = fb->GetDlgType();
    ASSERT_TRUE(WkePumpUntil([&] { return fb->IsPageLoaded() && !fb->IsLoadingShown(); }));
    const CRect rc = fb->GetWebControl()->GetWindowRect();
    // The feedback dialog is at 100 %, so box 0 is at 110, 25 without scaling.
    const LPARAM at = MAKELPARAM(rc.left + 110, rc.top + 25);  // fb_close: -1, it ends with 8
    fb->SendMessage(WM_MOUSEMOVE, 0, at);
    fb->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, at);
    fb->SendMessage(WM_LBUTTONUP, 0, at);
  };
  dlg.script = [&](WkeScriptedDlg& d) {
    ASSERT_TRUE(d.WaitLoaded());
    // Posted before the click, so the probe is queued when the feedback dialog's modal loop starts
    // serving messages.
    platform::PostMessageW(main_->hwnd(), kWkeTestProbe, 0, 0);
    d.ClickBox(7);  // ShowFeedbackWindow: -7 to this dialog, which runs the feedback dialog
    // The feedback dialog has ended once the count is back to 1; only then is the first dialog
    // used again.
    ASSERT_TRUE(WkePumpUntil([&] { return feedbackType != 0 && DlgRecallManager::Instance().GetModalCount() == 1; }));
    firstStillOpen = d.IsWindow();
    d.ClickBox(1);  // -3
  };
  EXPECT_EQ(dlg.DoModal(nullptr), 1);
  probe_ = nullptr;
  // The dialog opened from the page is a feedback dialog of type 10, one level above the first.
  EXPECT_EQ(feedbackType, 10);
  EXPECT_EQ(depth, 2u);
  EXPECT_TRUE(firstStillOpen);
}

// A feedback page that opens the feedback dialog as soon as it loads, shown in a feedback
// dialog: its call opens one dialog, and the same call of that dialog's page opens none (each
// page's call used to stack one more modal dialog, without end).
TEST_F(WkeDlgTest, APageThatOpensFeedbackOnLoadCannotStackDialogs) {
  // A type 10 page that calls ShowFeedbackWindow as soon as it loads, with its close box at the
  // usual place; its size matches type 10's page.
  const std::filesystem::path pages = machine->Root() / "stacking";
  std::filesystem::create_directories(pages / "QuestionAdvice");
  std::ofstream(pages / "QuestionAdvice" / "questionAdvice", std::ios::binary)
      << R"page(<html><body style="width:568px;height:622px;background-color:#ffffff">)page"
      << R"page(<div style="position:absolute;left:10px;top:10px;width:200px;height:30px;background-color:#2f80ed" )page"
      << R"page(onclick="fb_close()">close</div><script>ShowFeedbackWindow()</script></body></html>)page";
  server_.ServeFolder("/stacking/", pages);
  // Feedback pages now come from the stacking folder, so every feedback dialog opens this page.
  platform::Machine::Set(L"maker", L"FeedbackUrl", base_ + L"stacking/");
  std::size_t deepest = 0;
  bool settled = false;
  bool closing = false;
  // Runs from the main window's queue, inside whichever modal loop is innermost.
  probe_ = [&] {
    auto& stack = DlgRecallManager::Instance();
    const std::size_t count = stack.GetModalCount();
    deepest = std::max(deepest, count);
    // With no dialog open the probe stops posting itself, which ends the chain.
    if (count == 0) return;
    auto* top = dynamic_cast<SDlgWke*>(SHostWnd::FromHwnd(stack.GetTopWindow()));
    auto again = [this] { platform::PostMessageW(main_->hwnd(), kWkeTestProbe, 0, 0); };
    // Once closing starts, or if a third dialog ever opened, feedback pages go back to the normal
    // address and the top dialog is sent -1, which ends it with 8, one per round.
    if (closing || count > 2) {
      // Unwind: no page opens feedback any more, and the top dialog ends, one per round.
      closing = true;
      platform::Machine::Set(L"maker", L"FeedbackUrl", base_);
      if (top) platform::PostMessageW(top->m_hWnd, UM_WKE_PAGE_COMMAND, static_cast<WPARAM>(-1), 0);
      again();
      return;
    }
    // Waits until the feedback dialog is open and its page has loaded.
    if (count < 2 || !top || !top->IsPageLoaded() || top->IsLoadingShown()) {
      again();
      return;
    }
    // The feedback dialog's page has made its call; one more round lets its command arrive
    // (posted before this round's probe).
    if (!settled) {
      settled = true;
    } else {
      closing = true;
    }
    again();
  };
  SDlgWke dlg;
  dlg.SetType(10);
  // Posted before DoModal; it runs once the modal loop serves messages.
  platform::PostMessageW(main_->hwnd(), kWkeTestProbe, 0, 0);
  EXPECT_EQ(dlg.DoModal(nullptr), 8);
  probe_ = nullptr;
  EXPECT_TRUE(settled);
  // Deepest 2: the feedback dialog's own page call opened no third dialog.
  EXPECT_EQ(deepest, 2u);
  EXPECT_EQ(DlgRecallManager::Instance().GetModalCount(), 0u);
}

// For types 4 and 9, box 0 calls wc_UserLogin: the dialog ends with 2, marks sign-in as requested
// and asks the main window with its type.
TEST_F(WkeDlgTest, UserLoginSetsTheFlagClosesAndAsksTheMainWindowWithTheType) {
  for (int type : {4, 9}) {
    SCOPED_TRACE(type);
    mainMessages_.clear();
    WkeScriptedDlg dlg;
    dlg.SetType(type);
    dlg.script = [&](WkeScriptedDlg& d) {
      ASSERT_TRUE(d.WaitLoaded());
      d.ClickBox(0);
    };
    EXPECT_EQ(dlg.DoModal(nullptr), 2);
    EXPECT_TRUE(dlg.IsSignInRequested());
    // The message to the main window may arrive after DoModal returns, so it is waited for.
    ASSERT_TRUE(WkePumpUntil([&] { return !MainMessagesOf(UM_MAIN_USER_LOGIN).empty(); }));
    EXPECT_EQ(MainMessagesOf(UM_MAIN_USER_LOGIN), (std::vector<INT_PTR>{type}));
  }
}

TEST_F(WkeDlgTest, UserCentreAndAboutCodes) {
  struct Case {
    int type, box;
    INT_PTR result;
  } cases[] = {{4, 1, -2}, {4, 2, 1}, {5, 0, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type * 10 + c.box);
    WkeScriptedDlg dlg;
    dlg.SetType(c.type);
    dlg.script = [&](WkeScriptedDlg& d) {
      ASSERT_TRUE(d.WaitLoaded());
      d.ClickBox(c.box);
    };
    EXPECT_EQ(dlg.DoModal(nullptr), c.result);
  }
  // About: code 5 does nothing, and jsLoginDlgNotify is not registered for it.
  WkeScriptedDlg about;
  about.SetType(5);
  bool stillOpen = false;
  std::string pageLog;
  about.script = [&](WkeScriptedDlg& d) {
    ASSERT_TRUE(d.WaitLoaded());
    d.ClickBox(1);
    d.ClickBox(3);
    // Fifty rounds let any command posted by the two clicks arrive before the dialog is checked.
    for (int i = 0; i < 50; ++i) sandpiper::test::PumpMessages();
    stillOpen = d.IsWindow();
    pageLog = ScriptLog(d.GetWebView());
    d.EndDialog(2);
  };
  EXPECT_EQ(about.DoModal(nullptr), 2);
  EXPECT_TRUE(stillOpen);
  EXPECT_NE(pageLog.find("jsAboutDlgNotify"), std::string::npos) << pageLog;
}

TEST_F(WkeDlgTest, QQSignInStoresTheUrlAndNamesTheDialogWindowOnly) {
  WkeScriptedDlg dlg;
  dlg.SetType(1);
  HWND window = nullptr;
  dlg.script = [&](WkeScriptedDlg& d) {
    ASSERT_TRUE(d.WaitLoaded());
    window = d.m_hWnd;
    d.ClickBox(6);
    ASSERT_TRUE(WkePumpUntil([&] { return !MainMessagesOf(UM_MAIN_QQ_LOGIN).empty(); }));
    d.EndDialog(2);
  };
  EXPECT_EQ(dlg.DoModal(nullptr), 2);
  EXPECT_EQ(dlg.GetQQLoginUrl(), L"https://graph.qq.example/oauth?state=1");
  EXPECT_EQ(MainMessagesOf(UM_MAIN_QQ_LOGIN), (std::vector<INT_PTR>{reinterpret_cast<INT_PTR>(window)}));
  ASSERT_TRUE(qqSeen_.has_value()) << "read while the dialog was open";
  EXPECT_EQ(*qqSeen_, L"https://graph.qq.example/oauth?state=1");
  EXPECT_FALSE(SDlgWke::FindQQLoginUrl(window).has_value()) << "an ended dialog is not followed";
}

TEST_F(WkeDlgTest, EmptyClipboardTextAndSystemInformation) {
  // The clipboard holds text beforehand, so an empty result shows that the copy replaced it.
  platform::SetClipboardText(L"before");
  WkeScriptedDlg dlg;
  dlg.SetType(1);
  std::string pageLog;
  dlg.script = [&](WkeScriptedDlg& d) {
    ASSERT_TRUE(d.WaitLoaded());
    d.ClickBox(8);
    d.ClickBox(9);
    pageLog = ScriptLog(d.GetWebView());
    d.EndDialog(2);
  };
  EXPECT_EQ(dlg.DoModal(nullptr), 2);
  EXPECT_EQ(platform::GetClipboardText(), std::optional<std::wstring>(L"")) << "an empty text is real content";
  // The system information is the text stored under urls.system_info in vip.json.
  EXPECT_NE(pageLog.find("info=CPU: 八核 / RAM 16 GB"), std::string::npos) << pageLog;
}

TEST_F(WkeDlgTest, CloseSignedInAndBindingAgainReloadAnOpenDialog) {
  WkeScriptedDlg dlg;
  dlg.SetType(4);
  std::wstring url;
  dlg.script = [&](WkeScriptedDlg& d) {
    ASSERT_TRUE(d.WaitLoaded());
    // Binding the sign-in functions switches an open user-centre dialog to type 1 and loads the
    // sign-in page.
    d.BindScriptFunctions(1);
    url = d.GetPageUrl();
    EXPECT_EQ(d.GetDlgType(), 1);
    EXPECT_TRUE(d.WaitLoaded());
    // Ends the dialog with 1.
    d.CloseSignedIn();
  };
  EXPECT_EQ(dlg.DoModal(nullptr), 1);
  EXPECT_EQ(url.rfind(base_ + L"UserLogin/DoMergeLoginNew?", 0), 0u);
}

TEST_F(WkeDlgTest, DevToolPathNamingAMissingFileLeavesTheToolsOff) {
  // The file is only created in the second round, so the first round sees no file.
  for (bool exists : {false, true}) {
    SCOPED_TRACE(exists);
    const auto tools = machine->DriveC() / "tools" / "inspector.html";
    if (exists) {
      std::filesystem::create_directories(tools.parent_path());
      std::ofstream(tools) << "<html/>";
    }
    // The setting names a path on drive C, which the machine maps to its DriveC folder.
    WriteVip({{"settings", {{"values", {{"DevToolPath", "C:\\tools\\inspector.html"}}}}}});
    WkeScriptedDlg dlg;
    dlg.SetType(3);
    std::string pageLog;
    dlg.script = [&](WkeScriptedDlg& d) {
      pageLog = ScriptLog(d.GetWebView());
      d.EndDialog(2);
    };
    EXPECT_EQ(dlg.DoModal(nullptr), 2);
    EXPECT_EQ(pageLog.find("debug showDevTools") != std::string::npos, exists) << pageLog;
  }
}

TEST_F(WkeDlgTest, ADpiChangeWhileLoadingShowsTheErrorBoxAndReportsIt) {
  // Stalls the sign-in page so the DPI change arrives while it is still loading.
  server_.SetFault(makerapi::Fault::kStall, "/UserLogin/DoMergeLoginNew");
  WkeScriptedDlg dlg;
  dlg.SetType(1);
  int scale = 0;
  bool error = false;
  CSize size;
  dlg.script = [&](WkeScriptedDlg& d) {
    const CRect rc = d.GetWindowRect();
    RECT suggested{rc.left, rc.top, rc.right, rc.bottom};
    // 144 DPI in both directions with the current rectangle suggested; the scale becomes 150 and
    // the error box 240 square.
    d.SendMessage(WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    scale = d.GetScale();
    error = d.IsErrorShown();
    size = d.GetWindowRect().Size();
    d.EndDialog(2);
  };
  EXPECT_EQ(dlg.DoModal(nullptr), 2);
  server_.ClearFaults();
  EXPECT_EQ(scale, 150);
  EXPECT_TRUE(error);
  EXPECT_EQ(size, CSize(240, 240));
  // The DPI change during loading reports exactly one load failure.
  EXPECT_EQ(LoadFailEvents(), 1);
}

TEST_F(WkeDlgTest, ShellOpensTakeOnlyWebAddresses) {
  WkeScriptedDlg dlg;
  dlg.SetType(1);
  dlg.script = [&](WkeScriptedDlg& d) {
    ASSERT_TRUE(d.WaitLoaded());
    // Box 11 asks for a file address and box 12 for an https address; only the first is refused.
    d.ClickBox(11);
    d.ClickBox(12);
    d.EndDialog(2);
  };
  EXPECT_EQ(dlg.DoModal(nullptr), 2);
  EXPECT_TRUE(log->Contains("OpenInShell,refused,file:///C:/Windows/notepad.exe")) << log->Text();
  EXPECT_FALSE(log->Contains("refused,https://www.example.com/help"));
}

TEST_F(WkeDlgTest, RegistrationPathsAreCheckedBeforeTheyAreKept) {
  struct Case {
    std::wstring path;
    bool ok;
  } cases[] = {{L"Index/UserLogin/DoRegisterNew", true},
               {L"a-b_c.d/e", true},
               {L"", false},
               {L"../x", false},
               {L"a/../b", false},
               {L"a//b", false},
               {L"/abs", false},
               {L"https://evil.example/x", false},
               {L"a?b", false},
               {L"a b", false},
               {L"a%2e%2e/b", false},
               {std::wstring(256, L'a'), true},
               {std::wstring(257, L'a'), false}};
  // Accepted paths here use only letters, '-', '_', '.' and '/', up to 256 characters; empty
  // paths, '..' parts, '//', a leading '/', a scheme, '?', spaces, percent signs and 257
  // characters are refused.
  for (const Case& c : cases) EXPECT_EQ(SDlgWke::IsAcceptableRegisterPath(c.path), c.ok) << WideToUtf8(c.path);
}

// ---- Script functions from a window that is not a web dialog ---------------------------------

class WkePlainHost : public SHostWnd {
 public:
  // A plain host holding one web control over its whole area, not a web dialog.
  WkePlainHost() {
    SetLayoutXml(L"<SOUI width='420' height='500'><root><wkeWebkit name='web' pos='0,0,-0,-0'/></root></SOUI>");
  }
};

TEST_F(WkeDlgTest, FunctionsNeedingADialogDoNothingInAnotherWindowAndFeedbackPostsToIt) {
  std::vector<std::pair<UINT, INT_PTR>> posted;
  WkePlainHost host;
  ASSERT_NE(host.Create(nullptr, 0, 0), nullptr);
  host.ShowWindow(SW_SHOWNORMAL);
  auto* web = host.FindChildByName2<uikit::SWkeWebkit>(L"web");
  ASSERT_TRUE(web && web->IsCreated());
  // Functions of three types are bound to one view, so every call below has a function to reach.
  for (int type : {1, 4, 10}) RegisterWkeScriptFunctions(web->GetWebView(), type);
  web->SetAttribute(L"html", L"<html><body/></html>");
  const auto& api = uikit::wke::Get();
  ASSERT_TRUE(WkePumpUntil([&] { return api.wkeIsLoadingSucceeded(web->GetWebView()); }));
  for (const wchar_t* call : {L"wc_UserLogin()", L"jsQQLoginClick('https://q.example/')", L"jsCommonTipDlg()",
                              L"fb_close()", L"console.log('sys=' + jsGetSystemInfo())", L"ShowFeedbackWindow()"})
    api.wkeRunJSW(web->GetWebView(), call);
  // Collect what reached the host and the main window.
  for (int i = 0; i < 50; ++i) {
    MSG msg;
    while (platform::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.hwnd == host.m_hWnd && (msg.message == UM_WKE_PAGE_COMMAND || msg.message == WM_CLOSE))
        posted.emplace_back(msg.message, static_cast<INT_PTR>(msg.wParam));
      else
        platform::DispatchMessageW(&msg);
    }
  }
  // Of all the calls, only ShowFeedbackWindow reached the host, as command -7; the functions
  // needing a dialog did nothing.
  EXPECT_EQ(posted, (std::vector<std::pair<UINT, INT_PTR>>{{UM_WKE_PAGE_COMMAND, -7}}));
  EXPECT_TRUE(mainMessages_.empty());
  EXPECT_NE(ScriptLog(web->GetWebView()).find("sys=undefined"), std::string::npos)
      << ScriptLog(web->GetWebView());
  host.DestroyWindow();
}

// The dialog has ended; messages handed in afterwards change neither its type nor its blend count,
// and report no load failure.
TEST_F(WkeDlgTest, CommandsAndLoadResultsReachingAnEndedDialogDoNothing) {
  WkeScriptedDlg dlg;
  dlg.SetType(3);
  dlg.script = [](WkeScriptedDlg& d) { d.EndDialog(2); };
  EXPECT_EQ(dlg.DoModal(nullptr), 2);
  const int blends = dlg.GetBlendCount();
  LRESULT r = 0;
  // Command 12 would switch the type of an open dialog; -9999 is an unknown load result.
  dlg.ProcessWindowMessage(nullptr, UM_WKE_PAGE_COMMAND, 12, 0, r);
  dlg.ProcessWindowMessage(nullptr, UM_WKE_PAGE_LOAD_RESULT, static_cast<WPARAM>(static_cast<INT_PTR>(-9999)), 0, r);
  EXPECT_EQ(dlg.GetDlgType(), 3);
  EXPECT_EQ(dlg.GetBlendCount(), blends);
  EXPECT_EQ(LoadFailEvents(), 0);
}

}  // namespace

namespace {

TEST_F(WkeDlgTest, OverlongShellAddressesAndClipboardTextsAreRefused) {
  WkePlainHost host;
  ASSERT_NE(host.Create(nullptr, 0, 0), nullptr);
  auto* web = host.FindChildByName2<uikit::SWkeWebkit>(L"web");
  ASSERT_TRUE(web && web->IsCreated());
  RegisterWkeScriptFunctions(web->GetWebView(), 10);
  // Half a million array elements joined: under a sanitizer on a loaded machine that can take
  // longer than a page's default script time, which would end the script before the copy.
  platform::Machine::Set(L"webengine", L"ScriptTimeoutMs", L"60000");
  web->SetAttribute(L"html", L"<html><body/></html>");
  const auto& api = uikit::wke::Get();
  ASSERT_TRUE(WkePumpUntil([&] { return api.wkeIsLoadingSucceeded(web->GetWebView()); }));
  platform::SetClipboardText(L"before");
  // 2,048 characters pass the length check (and go on to the shell); one more is refused.
  api.wkeRunJSW(web->GetWebView(), L"fb_OpenUrl('https://a.example/' + new Array(2048 - 18 + 1).join('x'))");
  EXPECT_FALSE(log->Contains("shell address too long"));
  api.wkeRunJSW(web->GetWebView(), L"fb_OpenUrl('https://a.example/' + new Array(2048 - 18 + 2).join('x'))");
  EXPECT_TRUE(log->Contains("shell address too long,2049"));
  // 512 * 1024 + 1 letters is one wide character over 1 MiB, so the copy is refused and "before"
  // stays.
  api.wkeRunJSW(web->GetWebView(), L"jsCopyTextData(new Array(512 * 1024 + 2).join('x'))");
  EXPECT_EQ(platform::GetClipboardText(), std::optional<std::wstring>(L"before")) << "over 1 MiB: refused";
  api.wkeRunJSW(web->GetWebView(), L"jsCopyTextData(new Array(512 * 1024 + 1).join('x'))");
  // Exactly 512 * 1024 wide characters, 1 MiB, are accepted.
  EXPECT_EQ(platform::GetClipboardText().value_or(L"").size(), 512u * 1024u);
  host.DestroyWindow();
}

}  // namespace

namespace {

TEST_F(WkeDlgTest, TheFailureBoxBlendsInOverEightyMillisecondsOfTheClock) {
  auto clock = std::make_shared<sandpiper::test::FakeClock>();
  WkeScriptedDlg dlg;
  dlg.SetType(3);
  std::vector<std::uint64_t> sleeps;
  int alpha = -1;
  dlg.script = [&](WkeScriptedDlg& d) {
    // The fake clock is installed only for the script's run, so only the blend's sleeps are
    // recorded.
    platform::ScopedClock scoped(clock);
    d.SendMessage(UM_WKE_PAGE_LOAD_RESULT, static_cast<WPARAM>(static_cast<INT_PTR>(uikit::kWkeLoadFailed)));
    sleeps = clock->Sleeps();
    alpha = d.GetAlpha();
    d.EndDialog(2);
  };
  EXPECT_EQ(dlg.DoModal(nullptr), 2);
  // The blend sleeps 10 ms eight times, 80 ms in all, and ends fully opaque.
  EXPECT_EQ(sleeps, std::vector<std::uint64_t>(8, 10));
  EXPECT_EQ(alpha, 255);
  EXPECT_EQ(dlg.GetBlendCount(), 1);
}

// ---- The caption's copy-data receiver ------------------------------------------------------------

// Sends the caption's copy-data records to a window that hands them to the receiver with the
// dialog given, and reads which scripts reached the page.
TEST_F(WkeDlgTest, CopyDataRunsScriptOnlyInTheSignInPageFromAWholeRecord) {
  SDlgWke* holder = nullptr;
  bool fromOtherProcess = false;
  std::vector<LRESULT> results;
  // The caption window hands each copy-data message to the receiver with the held dialog; for the
  // other-process case it passes a process id one above this process's.
  sandpiper::test::TestWindow caption([&](HWND, UINT msg, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
    if (msg != WM_COPYDATA) return std::nullopt;
    results.push_back(fromOtherProcess
                          ? ReceiveCaptionCopyData(w, l, platform::GetCurrentProcessId() + 1, holder)
                          : ReceiveCaptionCopyData(w, l, holder));
    return results.back();
  });
  auto recordFor = [](std::int32_t code, const wchar_t* text) {
    CopyDataCommand record;
    record.code = code;
    record.pointer = text;
    return record;
  };
  struct Case {
    const char* label;
    int kind;          // 0: no dialog held
    std::int32_t code;
    DWORD bytes;
    bool runs;
    bool otherProcess = false;
  } const cases[] = {
      {"20000 from another process", 1, 20000, 536, false, true},
      {"20000 in the sign-in page", 1, 20000, 536, true},
      {"fresh record", 1, -1, 536, false},
      {"bottom bar's code", 1, 20002, 536, false},
      {"535 bytes", 1, 20000, 535, false},
      {"537 bytes", 1, 20000, 537, false},
      {"no sign-in dialog", 0, 20000, 536, false},
      {"user centre page", 4, 20000, 536, false},
  };
  // Each case gets its own marker, so a script run by an earlier case cannot satisfy a later one.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Only code 20000, exactly 536 bytes, sent by this process to a held type-1 dialog runs the
    // script; changing any one of these leaves the page untouched.
    const std::wstring marker = L"copydata-marker-" + std::to_wstring(++n);
    const std::wstring script = L"console.log('" + marker + L"')";
    fromOtherProcess = c.otherProcess;
    std::string pageLog;
    auto send = [&] {
      CopyDataCommand record = recordFor(c.code, script.c_str());
      // The buffer is 8 bytes longer than the size sent and zero-filled; at most the record's size
      // is copied, then the code is written at the start, so every record carries the case's code.
      std::vector<unsigned char> block(c.bytes + 8, 0);
      std::memcpy(block.data(), &record, std::min<std::size_t>(c.bytes, sizeof(record)));
      std::memcpy(block.data(), &c.code, sizeof(c.code));
      // SendCopyData gives the receiver's answer, which is 0 in every case.
      EXPECT_FALSE(SendCopyData(block.data(), c.bytes, caption.hwnd(), 0)) << "the receiver answers 0";
    };
    // With no dialog held the receiver is called with null and still answers 0.
    if (c.kind == 0) {
      holder = nullptr;
      send();
      EXPECT_EQ(results.back(), 0);
      continue;
    }
    WkeScriptedDlg dlg;
    dlg.SetType(c.kind);
    dlg.script = [&](WkeScriptedDlg& d) {
      ASSERT_TRUE(d.WaitLoaded());
      // The dialog is held only while the record is sent, so the receiver never sees a dialog that
      // is ending.
      holder = &d;
      send();
      holder = nullptr;
      pageLog = ScriptLog(d.GetWebView());
      d.EndDialog(2);
    };
    EXPECT_EQ(dlg.DoModal(nullptr), 2);
    EXPECT_EQ(pageLog.find(WideToUtf8(marker)) != std::string::npos, c.runs) << pageLog;
  }
  // One answer per case, the no-dialog case included.
  EXPECT_EQ(results.size(), std::size(cases));
}

}  // namespace

namespace {

// A sign-in page hands its result to the program with jsLoginSuccess(sign-in text, second
// text): the account module gets the second text, the source code "3" and the sign-in text
// (settings 12, user 22, user 34 without the flag), in that order, and answers its parent
// window: the account's token signs the user in (31024 with 1, 0; the caption then ends the
// dialog with 1), another text is refused (31024 with 0, -10003; the dialog stays). An empty
// text reaches nobody, and pages other than the sign-in pages have no such function.
TEST_F(WkeDlgTest, APageSignInReachesTheAccountModuleWhichReportsTheUser) {
  struct Case {
    const char* label;
    int type;
    const wchar_t* call;
    bool reachesModule;
    std::vector<std::pair<INT_PTR, INT_PTR>> reported;
    INT_PTR result;
    bool signedIn;
  } const cases[] = {
      {"the account's token", 1, L"jsLoginSuccess('tok-7f3e', 'phone')", true, {{1, 0}}, 1, true},
      {"the token from the registration page", 8, L"jsLoginSuccess('tok-7f3e', '')", true, {{1, 0}}, 1, true},
      {"another text", 1, L"jsLoginSuccess('tok-0000', 'phone')", true, {{0, -10003}}, 2, false},
      {"an empty text", 1, L"jsLoginSuccess('', 'phone')", false, {}, 2, false},
      {"the user centre", 4, L"jsLoginSuccess('tok-7f3e', 'phone')", false, {}, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh module: nobody signed in, the account's token known to it.
    AccountModuleBridge::Release();
    WriteVip({{"user", {{"id", "u-7"}, {"kind", "1"}, {"signed_in", false}, {"token", "tok-7f3e"}}}});
    AccountModuleBridge::ForgetInitDataForTests();
    AccountModuleBridge::Instance().SetInitData(L"Sandpiper", L"C:\\config.ini", L"350", L"001", L"663", L"key",
                                                base_, base_, L"", L"", L"key", L"", L"", L"", L"");
    // The module's reports go to the fixture's main window, which records them in userChanged_.
    AccountModuleBridge::Instance().SetParentWindow(main_->hwnd());
    std::filesystem::remove(machine->Root() / "vip-calls.log");
    userChanged_.clear();
    // The module answers inside the call: its report is queued by the end.
    WkeScriptedDlg dlg;
    // A report of 1 first means the user was signed in, and the dialog is closed as signed in with
    // 1; anything else ends it with 2.
    EXPECT_EQ(CallInPage(dlg, c.type, c.call, [&](WkeScriptedDlg& d) {
                if (!userChanged_.empty() && userChanged_.front().first == 1)
                  d.CloseSignedIn();  // as the caption does on 31024 with 1
                else
                  d.EndDialog(2);
              }),
              c.result);
    EXPECT_EQ(userChanged_, c.reported);
    // The module exists in every case, so the sign-in state can be read even when it was never
    // called.
    IAccountUser* user = AccountModuleBridge::Instance().GetUser();
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->IsSignedIn(), c.signedIn);
    const std::string calls = ModuleCalls();
    const std::size_t second = calls.find("settings.12\t");
    const std::size_t source = calls.find("user.22\t3\n");
    const std::size_t signIn = calls.find("user.34\tmd5:");
    if (!c.reachesModule) {
      EXPECT_EQ(second, std::string::npos) << calls;
      EXPECT_EQ(signIn, std::string::npos) << calls;
      continue;
    }
    ASSERT_NE(second, std::string::npos) << calls;
    ASSERT_NE(source, std::string::npos) << calls;
    ASSERT_NE(signIn, std::string::npos) << calls;
    // The second text goes in before the source code, and the source code before the sign-in.
    EXPECT_LT(second, source);
    EXPECT_LT(source, signIn);
    EXPECT_NE(calls.find("\t0\n", signIn), std::string::npos) << "a page's sign-in, not the device's";
    EXPECT_EQ(calls.find("tok-"), std::string::npos) << "the sign-in text is recorded by its digest only";
  }
}

}  // namespace

namespace {

// A dialog's page functions go with its view: once it has closed and gone the bridge holds
// nothing for the view, and the next dialog's view has exactly its own type's functions,
// wherever the engine puts it.
TEST_F(WkeDlgTest, AClosedDialogLeavesNothingBoundAndTheNextHasOnlyItsOwnFunctions) {
  const std::vector<std::string> common = {"ShowFeedbackWindow", "jsCommonTipDlg", "jsCopyTextData",
                                           "jsGetSystemInfo"};
  // Adds the functions every type has and sorts, so BoundNames must give its names in sorted
  // order.
  auto with = [&](std::vector<std::string> own) {
    own.insert(own.end(), common.begin(), common.end());
    std::sort(own.begin(), own.end());
    return own;
  };
  struct Case {
    int type;
    std::vector<std::string> names;
  } const cases[] = {
      {1, with({"jsLoginDlgNotify", "jsLoginSuccess", "jsQQLoginClick"})},
      {4, with({"UserinfoDlgNotify", "wc_UserLogin"})},
      {5, with({"jsAboutDlgNotify"})},
      {1, with({"jsLoginDlgNotify", "jsLoginSuccess", "jsQQLoginClick"})},
      {10, with({"fb_OpenUrl", "fb_close"})},
  };
  std::vector<wkeWebView> gone;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    auto dlg = std::make_unique<WkeScriptedDlg>();
    dlg->SetType(c.type);
    wkeWebView view = nullptr;
    std::vector<std::string> names;
    dlg->script = [&](WkeScriptedDlg& d) {
      view = d.GetWebView();
      names = uikit::WkeBridge::BoundNames(view);
      d.EndDialog(2);
    };
    EXPECT_EQ(dlg->DoModal(nullptr), 2);
    // The dialog is destroyed before its view is checked, so the check sees what is left bound
    // after the object is gone.
    dlg.reset();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(names, c.names);
    EXPECT_TRUE(uikit::WkeBridge::BoundNames(view).empty()) << "the closed dialog's functions stay";
    gone.push_back(view);
  }
  // Checked again at the end, so no view freed by an earlier dialog is bound by a later one.
  for (wkeWebView view : gone) EXPECT_TRUE(uikit::WkeBridge::BoundNames(view).empty());
}

// Every page function that takes a text refuses one holding NUL (the engine hands a text out up
// to its first NUL, so the function would act on its start); the same call with the whole text
// acts.
TEST_F(WkeDlgTest, APageTextHoldingNulIsRefusedByEveryFunction) {
  const std::filesystem::path shellLog = machine->Root() / "shell-open.log";
  // Each reader gives the state one kind of call changes: the shell log, the clipboard ("-" when
  // it holds no text), the registration path, the dialog's QQ address or the module's settings.12
  // line.
  const auto shell = [&](const SDlgWke&) {
    return std::filesystem::exists(shellLog) ? sandpiper::test::ReadFileBytes(shellLog) : std::string();
  };
  const auto clipboard = [](const SDlgWke&) { return WideToUtf8(platform::GetClipboardText().value_or(L"-")); };
  const auto registerPath = [](const SDlgWke&) { return WideToUtf8(SDlgWke::GetRegisterPath()); };
  const auto qq = [](const SDlgWke& d) { return WideToUtf8(d.GetQQLoginUrl()); };
  const auto signIn = [&](const SDlgWke&) {
    const std::string calls = ModuleCalls();
    const std::size_t at = calls.find("settings.12\t");
    return at == std::string::npos ? std::string() : calls.substr(at, calls.find('\n', at) - at);
  };
  const std::string kDefaultPath = "Index/UserLogin/DoRegister?";
  struct Case {
    const char* label;
    int type;
    const wchar_t* call;
    std::function<std::string(const SDlgWke&)> effect;
    std::string expected;
  } const cases[] = {
      {"clipboard", 1, L"jsCopyTextData('ab')", clipboard, "ab"},
      {"clipboard, NUL", 1, L"jsCopyTextData('a\\u0000b')", clipboard, "before"},
      {"sign-in page's link", 1, L"jsLoginDlgNotify(11, 'https://a.example/x')", shell, "https://a.example/x\n"},
      {"sign-in page's link, NUL", 1, L"jsLoginDlgNotify(11, 'https://a.example/x\\u0000y')", shell, ""},
      {"registration path", 1, L"jsLoginDlgNotify(12, 'Index/Other')", registerPath, "Index/Other?"},
      {"registration path, NUL", 1, L"jsLoginDlgNotify(12, 'Index/Other\\u0000x')", registerPath, kDefaultPath},
      {"QQ sign-in", 1, L"jsQQLoginClick('https://graph.qq.example/a')", qq, "https://graph.qq.example/a"},
      {"QQ sign-in, NUL", 1, L"jsQQLoginClick('https://graph.qq.example/a\\u0000b')", qq, ""},
      {"sign-in", 7, L"jsLoginSuccess('tok-7f3e', 'phone')", signIn, "settings.12\tphone"},
      {"sign-in, NUL in the sign-in text", 7, L"jsLoginSuccess('tok-7f3e\\u0000x', 'phone')", signIn, ""},
      {"sign-in, NUL in the second text", 7, L"jsLoginSuccess('tok-7f3e', 'phone\\u0000x')", signIn, ""},
      {"user centre's link", 4, L"UserinfoDlgNotify(2, 'https://a.example/u')", shell, "https://a.example/u\n"},
      {"user centre's link, NUL", 4, L"UserinfoDlgNotify(2, 'https://a.example/u\\u0000y')", shell, ""},
      {"about page's link", 5, L"jsAboutDlgNotify(2, 'https://a.example/b')", shell, "https://a.example/b\n"},
      {"about page's link, NUL", 5, L"jsAboutDlgNotify(2, 'https://a.example/b\\u0000y')", shell, ""},
      {"feedback page's link", 10, L"fb_OpenUrl('https://a.example/f')", shell, "https://a.example/f\n"},
      {"feedback page's link, NUL", 10, L"fb_OpenUrl('https://a.example/f\\u0000y')", shell, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The shared state is reset for each case, so an effect can only come from this case's call.
    platform::SetClipboardText(L"before");
    std::filesystem::remove(shellLog);
    std::filesystem::remove(machine->Root() / "vip-calls.log");
    SDlgWke::SetRegisterPath(Wide(kDefaultPath));
    WkeScriptedDlg dlg;
    EXPECT_EQ(CallInPage(dlg, c.type, c.call, [](WkeScriptedDlg& d) { d.EndDialog(2); }), 2);
    EXPECT_EQ(c.effect(dlg), c.expected);
  }
  // The token, in whole or refused, never reaches the program's log.
  EXPECT_FALSE(log->Contains("tok-7f3e")) << "a refused text is not logged";
}

}  // namespace
