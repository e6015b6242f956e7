// The advert panel over the web engine stand-in and the advertising module stand-in: page
// calls, the recommendation task's reports in the page, the host button, missing modules, two
// panels, destruction while a task runs, and the bottom bar's visibility rule.
#include "UI/CBLLWkeWebAd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Utility/TextConvert.h"
#include "platform/fs/FileApi.h"
#include "tests/UI/AdPanelFixture.h"
#include "toolkit/window/SHostWnd.h"
#include "uikit/WkeBridge.h"

using namespace uitest;

namespace {

// The two views and the bottom bar's stand-in window.
class AdHost : public TwoViewAdHost {
 public:
  AdHost() : TwoViewAdHost(L"<window name='bar_ad' pos='0,0,@10,@10' visible='0'/>") {}
};

// The page: one box that calls adClick, and adStatus handing each text to the test's "probe".
std::wstring Page(int adNumber = 1, const std::wstring& text1 = L"item") {
  // The box spans 10 to 110 by 10 to 70 in page pixels, so a click at 50,40 lands inside it. Its
  // onclick passes the number, text1 quoted by QuoteJsString, a fixed link and a fixed name. Those
  // are the three texts the module record later shows tab-separated.
  return L"<html><body style=\"width:400px;height:150px\">"
         L"<div id=\"ad\" style=\"position:absolute;left:10px;top:10px;width:100px;height:60px;"
         L"background-color:#3366cc\" onclick=\"adClick(" +
         std::to_wstring(adNumber) + L", " + uikit::QuoteJsString(text1) +
         L", 'https://soft.example.invalid/a', '\u540d\u5b57')\">ad</div>"
         L"<script>function adStatus(s) { probe(s); }</script></body></html>";
}

class AdPanelTest : public AdPanelTestBase {
 protected:
  // The VIP file is written before any panel exists. Its user id "u-42" is what the module record
  // must later show. The dispatcher is pointed at the shown host's window before the views are
  // looked up.
  void SetUp() override {
    AdPanelTestBase::SetUp();
    WriteVip(R"({"user": {"id": "u-42"}})");
    host = std::make_unique<AdHost>();
    ASSERT_NE(sandpiper::test::ShowHost(*host), nullptr);
    MainThreadDispatcher::Instance().SetWindow(host->m_hWnd);
    a = host->GetRoot()->FindChildByName2<uikit::SWkeWebkit>(L"a");
    b = host->GetRoot()->FindChildByName2<uikit::SWkeWebkit>(L"b");
    ASSERT_TRUE(a && b && a->IsCreated() && b->IsCreated());
  }
  // Panels are cleared first so that each CBLLWkeWebAd is destroyed while its web view and the
  // host window still exist. Only then is the window destroyed and the base fixture torn down.
  void TearDown() override {
    panels.clear();
    if (host && host->IsWindow()) host->DestroyWindow();
    host.reset();
    AdPanelTestBase::TearDown();
  }

  // A panel on the view that records its status states and what the page's adStatus got.
  struct Panel {
    std::unique_ptr<CBLLWkeWebAd> ad;
    // One entry per status callback, in arrival order, so a count of 2s is the number of finished
    // tasks.
    std::vector<int> states;
    std::vector<std::wstring> pageTexts;
    // A copy of the panel's status-script map taken inside each status callback; index i matches
    // states[i].
    std::vector<std::map<int, std::wstring>> scriptsAtState;
  };
  // Each Panel is heap-allocated and owned by panels, so the raw pointer captured by both
  // callbacks stays valid when the vector grows. It dies only at clear or TearDown.
  Panel& MakePanel(uikit::SWkeWebkit* web) {
    auto p = std::make_unique<Panel>();
    Panel* raw = p.get();
    p->ad = std::make_unique<CBLLWkeWebAd>(web);
    p->ad->SetStatusCallback([raw](int state) {
      raw->states.push_back(state);
      raw->scriptsAtState.push_back(raw->ad->GetStatusScripts());
    });
    const auto& api = uikit::wke::Get();
    uikit::WkeBridge::Bind(web->GetWebView(), "probe", [this, raw, &api](jsExecState es) {
      const std::wstring text = api.jsToStringW(es, api.jsArg(es, 0));
      raw->pageTexts.push_back(text);
      // Only texts longer than eight characters ending in ";waiting" count, such as "7;waiting".
      // For each one, this records whether the account module's record already held a
      // click_position when the page was told to wait.
      if (text.size() > 8 && text.compare(text.size() - 8, 8, L";waiting") == 0)
        clickLoggedAtWaiting.push_back(ModuleCalls().find("click_position") != std::string::npos);
      return api.jsUndefined();
    });
    panels.push_back(std::move(p));
    return *raw;
  }
  void Load(Panel& p, uikit::SWkeWebkit* web, const std::wstring& page) {
    web->SetAttribute(L"html", page);
    // Serves messages until the panel reports the load; a page that never loads fails the test
    // here rather than hanging later steps.
    ASSERT_TRUE(ServeUntil([&] { return p.ad->IsPageLoaded(); }));
  }
  // A press and release on the page's box of the view.
  void ClickBox(uikit::SWkeWebkit* web) { ClickInside(*host, web, 50, 40); }
  // Each task ends with exactly one state 2, so Ended(p, 2) waits for two finishes. A panel with
  // no finished task never counts as ended.
  static bool Ended(const Panel& p, std::size_t tasks = 1) {
    return static_cast<std::size_t>(std::count(p.states.begin(), p.states.end(), 2)) >= tasks;
  }

  std::unique_ptr<AdHost> host;
  uikit::SWkeWebkit* a = nullptr;
  uikit::SWkeWebkit* b = nullptr;
  std::vector<std::unique_ptr<Panel>> panels;
  // Shared by every panel's probe, one bool per ";waiting" text seen.
  std::vector<bool> clickLoggedAtWaiting;
};

TEST_F(AdPanelTest, PoolIsHalfTheHardwareThreadsAndTaskNamesCount) {
  struct Case {
    unsigned threads;
    int limit;
  } cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {8, 4}, {16, 8}};
  // The limit is half the thread count with a floor of one: 0, 1, 2 and 3 give 1, 4 gives 2, 16
  // gives 8.
  for (const Case& c : cases) EXPECT_EQ(CBLLWkeWebAd::PoolLimitFor(c.threads), c.limit) << c.threads;
  Panel& p = MakePanel(a);
  EXPECT_EQ(p.ad->GetPoolLimit(), CBLLWkeWebAd::PoolLimitFor(std::thread::hardware_concurrency()));
  EXPECT_EQ(p.ad->GetAdIndex(), L"1");
  const std::wstring first = CBLLWkeWebAd::NextTaskName();
  ASSERT_EQ(first.rfind(L"adv", 0), 0u);
  const long n = std::stol(first.substr(3));
  EXPECT_GE(n, 1);
  // The counter is process-wide, so only the step of one between consecutive names is fixed, not
  // the starting number.
  EXPECT_EQ(CBLLWkeWebAd::NextTaskName(), L"adv" + std::to_wstring(n + 1));
}

TEST_F(AdPanelTest, AClickReportsFirstThenWaitingModuleTextsAndTheFinishThenDropsTheScript) {
  WriteAdvScript(R"({"outcome": true, "texts": ["正在下载", "it's \"done\"\n</script>"]})");
  Panel& p = MakePanel(a);
  // The ad index set here is what the usage event reports as click_position "2".
  p.ad->SetAdIndex(L"2");
  Load(p, a, Page(7));
  ClickBox(a);
  ASSERT_TRUE(ServeUntil([&] { return Ended(p); }));
  // The usage event was in the account module's record when the page saw "waiting".
  EXPECT_EQ(clickLoggedAtWaiting, std::vector<bool>{true});
  const auto events = LinesStartingWith(ModuleCalls(), "log.2");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].find(R"("button":"")"), std::string::npos) << events[0];
  EXPECT_NE(events[0].find(R"("click_position":"2")"), std::string::npos) << events[0];
  EXPECT_NE(events[0].find(R"("type":"click")"), std::string::npos) << events[0];
  EXPECT_NE(events[0].find(R"("window":"MainWnd")"), std::string::npos) << events[0];
  EXPECT_EQ(p.pageTexts, (std::vector<std::wstring>{L"7;waiting", L"7;\u6b63\u5728\u4e0b\u8f7d",
                                                    L"7;it's \"done\"\n</script>", L"7;finish;\u6253\u5f00\u6210\u529f"}));
  // State 0 came with "waiting" and state 1 with each module text and with the finish text. State
  // 2 closed the task, giving five states for four page texts.
  EXPECT_EQ(p.states, (std::vector<int>{0, 1, 1, 1, 2}));
  // The last text was the number's script until state 2 dropped it.
  EXPECT_EQ(p.scriptsAtState[3].at(7), L"adStatus('7;finish;\u6253\u5f00\u6210\u529f')");
  // State 2 removes number 7's entry, so nothing remains to rerun.
  EXPECT_TRUE(p.ad->GetStatusScripts().empty());
  // The engine ran each as one quoted script.
  const auto runs = LinesStartingWith(ScriptLogOf(a->GetWebView()), "run adStatus");
  ASSERT_EQ(runs.size(), 4u);
  // Quoting escapes the apostrophe, the double quotes and the newline, and breaks "</" as "<\/".
  // The text "it's \"done\"\n</script>" therefore runs as one string literal.
  EXPECT_EQ(runs[2], "run adStatus('7;it\\'s \\\"done\\\"\\n<\\/script>')");
  // The module got the user, the page's texts and gave the manager back.
  const std::string calls = AdvCalls();
  EXPECT_NE(calls.find("callback\t"), std::string::npos);
  EXPECT_NE(calls.find("\tu-42\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("\titem\thttps://soft.example.invalid/a\t\u540d\u5b57\n"), std::string::npos) << calls;
  EXPECT_EQ(LinesStartingWith(calls, "get2").size(), 1u);
  EXPECT_EQ(LinesStartingWith(calls, "release2").size(), 1u);
  // Only the second entry point was used to get the manager, and it was released exactly once.
  EXPECT_EQ(LinesStartingWith(calls, "get\t").size(), 0u);
  EXPECT_EQ(p.ad->GetAdNumber(), 7);
}

TEST_F(AdPanelTest, AModuleThatFailsGivesTheFailedText) {
  WriteAdvScript(R"({"outcome": false})");
  Panel& p = MakePanel(a);
  Load(p, a, Page(3));
  ClickBox(a);
  ASSERT_TRUE(ServeUntil([&] { return Ended(p); }));
  EXPECT_EQ(p.pageTexts, (std::vector<std::wstring>{L"3;waiting", L"3;finish;\u6253\u5f00\u5931\u8d25"}));
  // With no module texts the sequence is just start, finish and end: three states for two page
  // texts.
  EXPECT_EQ(p.states, (std::vector<int>{0, 1, 2}));
}

TEST_F(AdPanelTest, TwoClicksOnOneNumberShareItsScript) {
  // The delay keeps the first task running while the second click starts another on the same
  // number.
  WriteAdvScript(R"({"delay_ms": 50})");
  Panel& p = MakePanel(a);
  Load(p, a, Page(4));
  const std::wstring before = CBLLWkeWebAd::NextTaskName();
  ClickBox(a);
  ClickBox(a);
  // Each task took the next name of the process-wide counter.
  EXPECT_EQ(CBLLWkeWebAd::NextTaskName(), L"adv" + std::to_wstring(std::stol(before.substr(3)) + 3));
  // Both "waiting" scripts ran at the clicks; the number keeps one script.
  EXPECT_EQ(p.ad->GetStatusScripts().size(), 1u);
  EXPECT_EQ(p.ad->GetStatusScripts().at(4), L"adStatus('4;waiting')");
  ASSERT_TRUE(ServeUntil([&] { return Ended(p, 2); }));
  EXPECT_EQ(std::count(p.pageTexts.begin(), p.pageTexts.end(), L"4;waiting"), 2);
  EXPECT_EQ(std::count(p.pageTexts.begin(), p.pageTexts.end(), L"4;finish;\u6253\u5f00\u6210\u529f"), 2);
  EXPECT_TRUE(p.ad->GetStatusScripts().empty());
  EXPECT_EQ(LinesStartingWith(AdvCalls(), "open").size(), 2u);
  EXPECT_EQ(LinesStartingWith(ModuleCalls(), "log.2").size(), 2u);
}

TEST_F(AdPanelTest, GetWkeInfoGivesTheCallbackTextOrTheDefault) {
  Panel& p = MakePanel(a);
  Load(p, a, Page());
  const auto& api = uikit::wke::Get();
  // Before any info callback is set, GetWkeInfo returns the default text with width 720, height
  // 180 and index 1.
  api.wkeRunJSW(a->GetWebView(), L"console.log('info ' + GetWkeInfo())");
  // The callback's text reaches the page unchanged, apostrophe and non-ASCII character included,
  // which the second console line shows.
  p.ad->SetInfoCallback([] { return std::wstring(L"{\"width\": 5, \"q\": \"'\u4e2d\"}"); });
  api.wkeRunJSW(a->GetWebView(), L"console.log('info ' + GetWkeInfo())");
  const auto infos = LinesStartingWith(ScriptLogOf(a->GetWebView()), "console info ");
  EXPECT_EQ(infos, (std::vector<std::string>{"console info {\"width\": 720, \"height\": 180, \"index\": 1 }",
                                             "console info {\"width\": 5, \"q\": \"'\xe4\xb8\xad\"}"}));
}

TEST_F(AdPanelTest, PageArgumentsAreCut) {
  Panel& p = MakePanel(a);
  Load(p, a, Page());
  // Joining a 5001-element array gives 5000 x's, which the panel cuts to kMaxTextLength.
  uikit::wke::Get().wkeRunJSW(a->GetWebView(), L"SetBtnUrl(9, new Array(5001).join('x'), 'b', 'c')");
  EXPECT_EQ(p.ad->GetAdNumber(), 9);
  EXPECT_EQ(p.ad->GetText(1).size(), CBLLWkeWebAd::kMaxTextLength);
  EXPECT_EQ(p.ad->GetText(2), L"b");
  // A 3000-character text is cut to 2048 inside the status script, so the script is 12 + 2048 + 2
  // characters long.
  EXPECT_EQ(CBLLWkeWebAd::StatusScript(1, std::wstring(3000, L'y')).size(), 12 + 2048 + 2);  // "adStatus('1;" + the text + "')"
  EXPECT_TRUE(p.states.empty());  // SetBtnUrl starts nothing
}

// A page call whose text holds NUL changes nothing (the panel would keep the text cut at the
// NUL): no arguments are stored and a click is neither reported nor started.
TEST_F(AdPanelTest, PageTextsHoldingNulAreRefused) {
  Panel& p = MakePanel(a);
  Load(p, a, Page());
  const auto& api = uikit::wke::Get();
  // These first arguments are the baseline that every refused call below must leave intact.
  api.wkeRunJSW(a->GetWebView(), L"SetBtnUrl(5, 'x', 'y', 'z')");
  for (const wchar_t* call : {L"SetBtnUrl(9, 'a\\u0000b', 'b', 'c')", L"SetBtnUrl(9, 'a', 'b\\u0000', 'c')",
                              L"SetBtnUrl(9, 'a', 'b', '\\u0000c')", L"adClick(9, 'a\\u0000b', 'b', 'c')",
                              L"adClick(9, 'a', 'b', 'c\\u0000')"}) {
    // The narrowing copy is enough here because every call string is ASCII.
    SCOPED_TRACE(std::string(call, call + std::wcslen(call)));
    api.wkeRunJSW(a->GetWebView(), call);
    EXPECT_EQ(p.ad->GetAdNumber(), 5);
    EXPECT_EQ(p.ad->GetText(1), L"x");
    EXPECT_EQ(p.ad->GetText(2), L"y");
    EXPECT_EQ(p.ad->GetText(3), L"z");
    EXPECT_EQ(p.ad->GetPool().GetTaskCount(), 0u);
  }
  EXPECT_TRUE(LinesStartingWith(ModuleCalls(), "log.2").empty()) << ModuleCalls();
  api.wkeRunJSW(a->GetWebView(), L"SetBtnUrl(9, 'a', 'b', 'c')");
  EXPECT_EQ(p.ad->GetAdNumber(), 9);
  EXPECT_EQ(p.ad->GetText(3), L"c");
}

TEST_F(AdPanelTest, TheHostButtonBeforeTheLoadOpensTheFallbackOnly) {
  Panel& p = MakePanel(a);
  ASSERT_FALSE(p.ad->IsPageLoaded());
  OpenAdLinkAndReport(p.ad.get(), L"https://fallback.example.invalid/soft?id=1");
  // Before the load, only the https fallback reached the shell; the file URL and the empty link
  // were not opened.
  OpenAdLinkAndReport(p.ad.get(), L"file:///C:/Windows/notepad.exe");  // never handed to the shell
  OpenAdLinkAndReport(p.ad.get(), L"");
  EXPECT_EQ(ShellOpens(), "https://fallback.example.invalid/soft?id=1\n");
  // The press is logged even when nothing is opened, one event for each of the three presses.
  EXPECT_EQ(LinesStartingWith(ModuleCalls(), "log.2").size(), 3u);  // each press is reported
  EXPECT_EQ(p.ad->GetPool().GetTaskCount(), 0u);
  EXPECT_TRUE(p.states.empty());
  EXPECT_EQ(AdvCalls(), "");
}

TEST_F(AdPanelTest, TheHostButtonAfterTheLoadStartsATaskWithTheLastButtonArguments) {
  struct Case {
    const wchar_t* script;  // run in the page before the press
    const char* open;  // the module's record of the item
    int adNumber;
  } cases[] = {{L"", "\t\t\t\n", 0},
               {L"SetBtnUrl(5, 'x', 'y', 'z'); SetBtnUrl(6, 'k1', 'k2', 'k3')", "\tk1\tk2\tk3\n", 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adNumber);
    // The module record is removed for each case so that the single "open" line belongs to this
    // case's task.
    std::filesystem::remove(machine->Root() / "adv-calls.log");
    panels.clear();
    Panel& p = MakePanel(a);
    Load(p, a, Page());
    // Two SetBtnUrl calls leave the last one's arguments in force, so the task uses 6 and k1, k2,
    // k3. With no call, it uses number 0 and three empty texts.
    if (*c.script) uikit::wke::Get().wkeRunJSW(a->GetWebView(), c.script);
    OpenAdLinkAndReport(p.ad.get(), L"https://fallback.example.invalid/");
    ASSERT_TRUE(ServeUntil([&] { return Ended(p); }));
    const auto opens = LinesStartingWith(AdvCalls(), "open");
    ASSERT_EQ(opens.size(), 1u);
    // The search for a tab starts past "open\t", so the compared part begins at the tab before the
    // three item texts.
    EXPECT_EQ(opens[0].substr(opens[0].find('\t', 5)) + "\n", c.open);
    EXPECT_EQ(p.pageTexts.front(), std::to_wstring(c.adNumber) + L";waiting");
    // Once the page has loaded, the press starts a task instead of handing the fallback link to
    // the shell.
    EXPECT_EQ(ShellOpens(), "");
  }
}

TEST_F(AdPanelTest, WithoutTheModuleOrAnEntryNoTaskStartsAndThePageHearsOfTheFailure) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  } cases[] = {
      {"no module beside the program",
       [&] {
         std::filesystem::remove(ProgramDir() / "adv.dll");
         // A module setting names files for modules asked for by name; the panel asks by path.
         platform::Machine::Set(L"modules", L"adv.dll", std::filesystem::path(SANDPIPER_ADV_MODULE).wstring());
         // Nor is a module planted in the current folder taken.
         std::filesystem::create_directories(DriveC() / "planted");
         std::filesystem::copy_file(SANDPIPER_ADV_MODULE, DriveC() / "planted" / "adv.dll");
         // The current folder now holds a copy of the module, which the panel must still not load.
         ASSERT_TRUE(platform::SetCurrentDirectoryW(L"C:\\planted"));
       }},
      {"a module without getRUVAdvertiseMgrDLL2",
       [&] {
         // The copied module lacks the getRUVAdvertiseMgrDLL2 entry, so HasModule is false even
         // though a file is present.
         std::filesystem::copy_file(SANDPIPER_ADV_MODULE_NOGET2, ProgramDir() / "adv.dll",
                                    std::filesystem::copy_options::overwrite_existing);
       }},
  };
  // The first case changes the current folder, which is restored after the loop.
  const std::filesystem::path hostFolder = std::filesystem::current_path();
  std::size_t reported = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    panels.clear();
    c.arrange();
    Panel& p = MakePanel(a);
    EXPECT_FALSE(p.ad->HasModule());
    Load(p, a, Page(2));
    ClickBox(a);
    EXPECT_EQ(p.pageTexts, (std::vector<std::wstring>{L"2;finish;\u6253\u5f00\u5931\u8d25"}));
    // With no module, the click gives no state 0 and no "waiting". The finish-with-failure text
    // arrives at state 1, and state 2 follows.
    EXPECT_EQ(p.states, (std::vector<int>{1, 2}));
    EXPECT_TRUE(p.ad->GetStatusScripts().empty());
    EXPECT_EQ(p.ad->GetPool().GetTaskCount(), 0u);
    EXPECT_EQ(AdvCalls(), "");
    // The click was reported all the same.
    EXPECT_EQ(LinesStartingWith(ModuleCalls(), "log.2").size(), ++reported);
  }
  std::filesystem::current_path(hostFolder);
}

TEST_F(AdPanelTest, TwoPanelsOnTwoViewsGetOnlyTheirOwnClicks) {
  Panel& pa = MakePanel(a);
  Panel& pb = MakePanel(b);
  Load(pa, a, Page(1, L"from-a"));
  Load(pb, b, Page(1, L"from-b"));
  ClickBox(b);
  // Only b's panel runs a task; a's panel sees neither a state nor a page text.
  ASSERT_TRUE(ServeUntil([&] { return Ended(pb); }));
  EXPECT_TRUE(pa.states.empty());
  EXPECT_TRUE(pa.pageTexts.empty());
  EXPECT_EQ(pb.ad->GetText(1), L"from-b");
  ClickBox(a);
  ASSERT_TRUE(ServeUntil([&] { return Ended(pa); }));
  EXPECT_EQ(pb.states, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(pa.ad->GetText(1), L"from-a");
  // Each view ran exactly its own two scripts: "waiting" and the finish.
  EXPECT_EQ(LinesStartingWith(ScriptLogOf(a->GetWebView()), "run adStatus").size(), 2u);
  EXPECT_EQ(LinesStartingWith(ScriptLogOf(b->GetWebView()), "run adStatus").size(), 2u);
}

TEST_F(AdPanelTest, DestroyingThePanelWaitsForItsTaskAndNothingArrivesAfterwards) {
  // The 300 ms delay keeps the task inside the module when the panel is destroyed.
  WriteAdvScript(R"({"delay_ms": 300, "texts": ["working"]})");
  Panel& p = MakePanel(a);
  Load(p, a, Page(8));
  ClickBox(a);
  // Waiting for the module's "open" line proves that the task is running and not merely queued.
  ASSERT_TRUE(ServeUntil([&] { return AdvCalls().find("open\t") != std::string::npos; }));
  const std::vector<int> before = p.states;
  // The reset returns only after the task has given the manager back, as the release2 check below
  // shows.
  p.ad.reset();
  // The task had ended (the manager was given back) when the destructor returned.
  EXPECT_EQ(LinesStartingWith(AdvCalls(), "release2").size(), 1u);
  // Its reports were queued; serving every message now delivers none of them.
  std::vector<int> after;
  // Fifty pumps give any queued reports the chance to arrive; none reach the callbacks of the
  // destroyed panel.
  for (int i = 0; i < 50; ++i) sandpiper::test::PumpMessages();
  EXPECT_EQ(p.states, before);
  EXPECT_TRUE(std::find(p.states.begin(), p.states.end(), 2) == p.states.end());
  // The page's functions no longer reach the panel.
  uikit::wke::Get().wkeRunJSW(a->GetWebView(), L"adClick(1, 'a', 'b', 'c')");
  EXPECT_EQ(LinesStartingWith(ModuleCalls(), "log.2").size(), 1u);
}

TEST_F(AdPanelTest, WithoutAWebViewScriptsAreKeptButNotRunAndAnEmptyUrlLoadsNothing) {
  // A panel without a view still accepts statuses: scripts are stored by number and dropped at
  // state 2, and the URL goes nowhere.
  CBLLWkeWebAd alone(nullptr);
  std::vector<int> states;
  alone.SetStatusCallback([&](int state) { states.push_back(state); });
  alone.SetUrl(L"https://example.invalid/");
  alone.OnAdStatus(0, 3, L"");
  alone.OnAdStatus(1, 3, CBLLWkeWebAd::StatusScript(3, L"x"));
  EXPECT_EQ(alone.GetStatusScripts().at(3), L"adStatus('3;x')");
  alone.OnAdStatus(2, 3, L"");
  EXPECT_TRUE(alone.GetStatusScripts().empty());
  EXPECT_EQ(states, (std::vector<int>{0, 1, 2}));

  Panel& p = MakePanel(a);
  // An empty URL leaves the view's URL unchanged; the file URL that follows is set.
  p.ad->SetUrl(L"");
  EXPECT_EQ(a->GetUrl(), L"");
  p.ad->SetUrl(L"file:///C:/none.html");
  EXPECT_EQ(a->GetUrl(), L"file:///C:/none.html");
  // The failed load reaches the show callback with its code; the page counts as not loaded.
  std::vector<int> shown;
  p.ad->SetShowCallback([&](int code) { shown.push_back(code); });
  // The missing file makes the load fail, and the show callback receives code 2.
  ASSERT_TRUE(ServeUntil([&] { return std::find(shown.begin(), shown.end(), 2) != shown.end(); }));
  EXPECT_FALSE(p.ad->IsPageLoaded());
  Load(p, a, Page());
  EXPECT_TRUE(p.ad->IsPageLoaded());
  // A later successful load reports code 1 and sets the loaded flag.
  EXPECT_EQ(shown.back(), 1);
}

TEST_F(AdPanelTest, TheBottomBarShowsItsViewOnLoadAndHidesItOnFailure) {
  SOUI::SWindow* view = host->GetRoot()->FindChildByName(L"bar_ad");
  ASSERT_NE(view, nullptr);
  struct Step {
    int code;
    bool visible;
  } steps[] = {{3, false}, {1, true}, {4, true}, {5, true}, {2, false}, {6, false}, {1, true}};
  for (const Step& s : steps) {
    // The function returns false for every code here, and also for a null view.
    EXPECT_FALSE(ApplyBottomAdNotify(view, s.code));
    EXPECT_EQ(view->IsVisible(false), s.visible) << s.code;
  }
  EXPECT_FALSE(ApplyBottomAdNotify(nullptr, 1));
}

}  // namespace
