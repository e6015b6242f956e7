// "wkeWebkit" over the stand-in engine (node.dll): creation from a layout, load results as
// EventWkeNotify and message 1158, the watchdog's edges, url_changeLoad, caption drag, content
// size at each scale pair and the paint paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Machine.h"
#include "platform/module/Module.h"
#include "platform/window/Window.h"
#include "standins/maker-api/MakerApiServer.h"
#include "tests/toolkit/ToolkitFixture.h"
#include "toolkit/SApplication.h"
#include "toolkit/window/SHostWnd.h"
#include "platform/gdiplus/Gdi.h"
#include "uikit/SWkeWebkit.h"
#include "uikit/WkeApi.h"
#include "uikit/WkeBridge.h"

using namespace SOUI;
using uikit::EventWkeNotify;
using uikit::SWkeWebkit;

namespace {

std::string ScriptLog(wkeWebView view) {
  auto read = reinterpret_cast<wkeTestScriptLogProc>(
      platform::GetProcAddress(platform::LoadLibraryW(L"node.dll"), kWkeTestScriptLogExport));
  if (!read) return std::string();
  std::string text(static_cast<std::size_t>(read(view, nullptr, 0)), '\0');
  read(view, text.data(), static_cast<int>(text.size()));
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

const char kPage[] =
    "<html><body style=\"width:300px;height:120px;background-color:#ffffff\">"
    "<div style=\"position:absolute;left:10px;top:10px;width:120px;height:50px;background-color:#2f80ed;"
    "color:#ffffff;font-size:16px\">web view</div>"
    "<div style=\"position:absolute;left:150px;top:60px;width:140px;height:50px;background-color:#eb5757\"/>"
    "</body></html>";

class WebHost : public SHostWnd {
 public:
  explicit WebHost(const std::wstring& children, int w = 320, int h = 160) {
    SetLayoutXml(L"<SOUI width='" + std::to_wstring(w) + L"' height='" + std::to_wstring(h) +
                 L"'><root colorBkgnd='#00000000'>" + children + L"</root></SOUI>");
  }
};

class WkeWebkitTest : public sandpiper::test::ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    // Sizes in dp, as the program's start-up sets them, so a control grows with its scale.
    SLayoutSize::SetDefUnit(LayoutUnit::dp);
    app->RegisterWindowClass<SWkeWebkit>();
    server_.Route("GET", "/stall", [](const makerapi::SApiRequest&, makerapi::SApiReply& reply) {
      reply.body = std::string(kPage) + std::string(4096, ' ');
    });
    server_.SetFault(makerapi::Fault::kStall, "/stall");
    server_.Start();
    platform::Machine::Set(L"maker", L"AppServerUrl", Wide(server_.BaseUrl() + "/"));
    platform::Machine::Set(L"display", L"DpiX", std::to_wstring(96 * screenScale_ / 100));
    WriteDriveC("page.html", kPage);
    uikit::InitWkeEngine();
    ASSERT_TRUE(uikit::wke::Ready());
  }
  void TearDown() override {
    if (host_ && host_->IsWindow()) host_->DestroyWindow();
    host_.reset();
    uikit::UninitWkeEngine();
    server_.Stop();
    SLayoutSize::SetDefUnit(LayoutUnit::px);
    ToolkitTest::TearDown();
  }
  static std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
  void WriteDriveC(const std::string& name, const std::string& text) {
    const auto folder = platform::Machine::Root() / "drives" / "C" / "web";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name) << text;
  }
  SWkeWebkit* Make(const std::wstring& attrs, int controlScale = 100) {
    host_ = std::make_unique<WebHost>(L"<wkeWebkit name='web' pos='10,10,@300,@120' " + attrs + L"/>");
    EXPECT_NE(host_->Create(nullptr, 0, 0), nullptr);
    if (controlScale != 100) {
      host_->SetScale(controlScale);
      host_->GetRoot()->UpdateLayout();
    }
    host_->ShowWindow(SW_SHOWNORMAL);
    auto* web = host_->GetRoot()->FindChildByName2<SWkeWebkit>(L"web");
    if (web) {
      web->GetEventSet()->SubscribeEvent(uikit::EVT_WKE_NOTIFY, Subscriber([this](EventArgs* e) {
        codes_.push_back(static_cast<EventWkeNotify*>(e)->code);
        return false;
      }));
    }
    return web;
  }
  // Serves messages (bounded), keeping what was posted to the host as 1158.
  bool PumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      MSG msg;
      while (platform::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == uikit::UM_WKE_LOAD_RESULT) posted_.push_back(static_cast<int>(static_cast<INT_PTR>(msg.wParam)));
        platform::DispatchMessageW(&msg);
      }
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      platform::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
  }
  bool Has(int code) const { return std::find(codes_.begin(), codes_.end(), code) != codes_.end(); }

  int screenScale_ = 100;
  makerapi::CMakerApiServer server_;
  std::unique_ptr<WebHost> host_;
  std::vector<int> codes_;
  std::vector<int> posted_;
};

TEST_F(WkeWebkitTest, LoadsOnlyTheUrlOnCreationAndReportsTheResult) {
  SWkeWebkit* web = Make(L"url='file:///C:/web/page.html' html='&lt;html/&gt;'");
  ASSERT_NE(web, nullptr);
  ASSERT_TRUE(web->IsCreated());
  EXPECT_EQ(SWkeWebkit::FromWebView(web->GetWebView()), web);
  EXPECT_TRUE(web->IsFocusable());
  ASSERT_TRUE(PumpUntil([&] { return Has(1) || Has(2); }));
  // Begin first (repaints of the resized view may come between), then end, URL, paint, loaded.
  ASSERT_FALSE(codes_.empty());
  EXPECT_EQ(codes_.front(), 3);
  const auto end = std::find(codes_.begin(), codes_.end(), 4);
  EXPECT_EQ(std::vector<int>(end, codes_.end()), (std::vector<int>{4, 6, 5, 1}));
  EXPECT_EQ(posted_, (std::vector<int>{0}));
  EXPECT_FALSE(web->WatchdogArmed());  // a file:/// URL
  EXPECT_EQ(web->GetContentSize(), CSize(300, 120));
}

TEST_F(WkeWebkitTest, EachLoadResultHasItsCodeAndMessage) {
  struct Case {
    const wchar_t* url;
    int code;
    int posted;
  } cases[] = {{L"file:///C:/web/page.html", 1, 0}, {L"file:///C:/web/none.html", 2, -9999},
               {L"https://foreign.invalid/page.html", 2, -9999}};
  SWkeWebkit* web = Make(L"");
  ASSERT_NE(web, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url, c.url + wcslen(c.url)));
    codes_.clear();
    posted_.clear();
    web->SetAttribute(L"url", c.url);
    ASSERT_TRUE(PumpUntil([&] { return Has(1) || Has(2); }));
    EXPECT_EQ(codes_.back(), c.code);
    ASSERT_TRUE(PumpUntil([&] { return !posted_.empty(); }));
    EXPECT_EQ(posted_, (std::vector<int>{c.posted}));
  }
}

TEST_F(WkeWebkitTest, TheWatchdogGivesUpAt3100TicksAndSwallowsItsOwnStop) {
  SWkeWebkit* web = Make(L"");
  ASSERT_NE(web, nullptr);
  web->SetAttribute(L"url", Wide(server_.BaseUrl() + "/stall"));
  ASSERT_TRUE(PumpUntil([&] { return server_.StalledConnections() == 1; }));
  ASSERT_TRUE(web->WatchdogArmed());
  // The host's timeline ticked while the messages were served; from here on only these calls do.
  const std::uint64_t already = web->WatchdogTicks();
  ASSERT_LT(already, 3099u);
  for (std::uint64_t i = already; i < 3099; ++i) web->OnNextFrame();
  EXPECT_EQ(web->WatchdogTicks(), 3099u);
  EXPECT_FALSE(Has(7));
  web->OnNextFrame();
  EXPECT_TRUE(Has(7));
  EXPECT_FALSE(web->WatchdogArmed());
  // The stop ends the load with a failure, which is the watchdog's own and is swallowed.
  ASSERT_TRUE(PumpUntil([&] { return !posted_.empty() && server_.StalledConnections() == 0; }));
  codes_.clear();
  // A later finished load is reported again.
  web->SetAttribute(L"url", L"file:///C:/web/page.html");
  ASSERT_TRUE(PumpUntil([&] { return Has(1) || Has(2); }));
  EXPECT_EQ(posted_, (std::vector<int>{-9998, 0}));
  EXPECT_FALSE(Has(2));
  // A capital "FILE:///" arms nothing; neither does a switched-off watchdog.
  web->SetAttribute(L"url", L"FILE:///C:/web/page.html");
  EXPECT_FALSE(web->WatchdogArmed());
  web->EnableLoadWatchdog(false);
  web->SetAttribute(L"url", L"https://foreign.invalid/x");
  EXPECT_FALSE(web->WatchdogArmed());
}

TEST_F(WkeWebkitTest, UrlChangeLoadLoadsAChangedUrlOnly) {
  for (int changeLoad : {1, 0}) {
    SCOPED_TRACE(changeLoad);
    SWkeWebkit* web = Make(L"url_changeLoad='" + std::to_wstring(changeLoad) + L"'");
    ASSERT_NE(web, nullptr);
    codes_.clear();
    web->SetAttribute(L"url", L"file:///C:/web/page.html");
    web->SetAttribute(L"url", L"file:///C:/web/page.html");
    ASSERT_TRUE(PumpUntil([&] { return Has(1); }));
    // The engine's own record of the loads it was asked for (a superseded load reports nothing).
    const std::string engineLog = ScriptLog(web->GetWebView());
    std::size_t loads = 0;
    for (std::size_t at = engineLog.find("load file "); at != std::string::npos; at = engineLog.find("load file ", at + 1)) ++loads;
    EXPECT_EQ(loads, changeLoad ? 1u : 2u) << engineLog;
    host_->DestroyWindow();
  }
}

TEST_F(WkeWebkitTest, APressInTheCaptionBandDragsTheHostWithoutCapture) {
  SWkeWebkit* web = Make(L"caption_height='40'");
  ASSERT_NE(web, nullptr);
  const CRect rc = web->GetClientRect();
  LRESULT result = 0;
  web->ProcessSwndMessage(WM_LBUTTONDOWN, 1, MAKELPARAM(rc.left + 5, rc.top + 10), result);
  EXPECT_FALSE(web->IsCapturing());
  EXPECT_TRUE(web->IsFocused());
  web->ProcessSwndMessage(WM_LBUTTONDOWN, 1, MAKELPARAM(rc.left + 5, rc.top + 60), result);
  EXPECT_TRUE(web->IsCapturing());
  web->ProcessSwndMessage(WM_LBUTTONUP, 0, MAKELPARAM(rc.left + 5, rc.top + 60), result);
  EXPECT_FALSE(web->IsCapturing());
  // A key the page does not take goes on to the kit; every key is offered.
  EXPECT_EQ(web->GetDlgCode(), 0xFFFFu);
  struct Kind {
    int kind, cursor;
  } kinds[] = {{0, 32512}, {1, 32515}, {2, 32649}, {3, 32513}, {4, 32514}, {5, 32651}, {6, 32644}, {19, 32644},
               {7, 32645}, {18, 32645}, {8, 32643}, {16, 32643}, {9, 32642}, {17, 32642}, {29, 32646}, {30, 32512}};
  for (const Kind& k : kinds) EXPECT_EQ(SWkeWebkit::CursorForKind(k.kind), k.cursor) << k.kind;
}

// What the control hands the engine: keys, typed characters (an input method's results come as
// characters too), wheel turns, focus and the input method's place. A key or turn the page does
// not take goes on to the kit; one it takes stays with the page.
TEST_F(WkeWebkitTest, KeysWheelFocusAndInputMethodReachThePage) {
  SWkeWebkit* web = Make(L"");
  ASSERT_NE(web, nullptr);
  web->SetAttribute(
      L"html",
      L"<html><body style=\"width:300px;height:120px\">"
      L"<div id=\"field\" style=\"position:absolute;left:20px;top:30px;width:100px;height:24px\">field</div>"
      L"<script>onkeydown = function (e) { if (e.keyCode == 13) e.preventDefault(); };"
      L"onkeypress = function (e) { if (e.keyCode == 20013) e.preventDefault(); };"
      L"onwheel = function (e) { console.log('page wheel ' + e.clientX + ' ' + e.clientY + ' ' + e.deltaY);"
      L" if (e.deltaY > 0) e.preventDefault(); };</script></body></html>");
  ASSERT_TRUE(PumpUntil([&] { return Has(1); }));
  const CRect rc = web->GetClientRect();
  const LPARAM inside = MAKELPARAM(rc.left + 50, rc.top + 40);
  struct Row {
    const char* what;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    bool taken;  // the page took it (it does not go on to the kit)
    std::string logged;
  };
  const std::vector<Row> rows = {
      {"Tab, which the page does not take, goes on to the kit", WM_KEYDOWN, VK_TAB, 0x000F0001, false,
       "key keydown 9\n"},
      {"Return, which the page takes, stays with it", WM_KEYDOWN, VK_RETURN, 0x001C0001, true, "key keydown 13\n"},
      {"a repeated extended key carries both flags", WM_KEYDOWN, VK_RIGHT, 0x414D0001, false,
       "key keydown 39 repeat extended\n"},
      // A release always has bit 14 (the key was down), so it comes with the repeat flag.
      {"a key's release", WM_KEYUP, VK_TAB, static_cast<LPARAM>(0xC00F0001), false, "key keyup 9 repeat\n"},
      {"a typed character the page takes", WM_CHAR, 0x4E2D, 1, true, "key keypress 20013\n"},
      {"a typed character the page leaves", WM_CHAR, 'a', 1, false, "key keypress 97\n"},
      {"a wheel turn towards the user, which the page takes", WM_MOUSEWHEEL, static_cast<WPARAM>(-120) << 16, inside,
       true, "wheel 50 40 -120\nconsole page wheel 50 40 120\n"},
      {"a wheel turn away, which the page leaves, goes on up", WM_MOUSEWHEEL, static_cast<WPARAM>(120) << 16, inside,
       false, "wheel 50 40 120\nconsole page wheel 50 40 -120\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::size_t before = ScriptLog(web->GetWebView()).size();
    BOOL handled = FALSE;
    web->SSendMessage(row.msg, row.wParam, row.lParam, &handled);
    EXPECT_EQ(handled != FALSE, row.taken);
    const std::string added = ScriptLog(web->GetWebView()).substr(before);
    EXPECT_NE(added.find(row.logged), std::string::npos) << added;
  }
  // Focus: a press gives the page the focus, focus elsewhere takes it away.
  std::size_t before = ScriptLog(web->GetWebView()).size();
  web->SSendMessage(WM_LBUTTONDOWN, 1, MAKELPARAM(rc.left + 25, rc.top + 35));
  web->SSendMessage(WM_LBUTTONUP, 0, MAKELPARAM(rc.left + 25, rc.top + 35));
  EXPECT_TRUE(web->IsFocused());
  EXPECT_NE(ScriptLog(web->GetWebView()).substr(before).find("focus\n"), std::string::npos);
  // The input method's windows go to the page's caret (the field pressed): the composition at
  // its place, the candidates below it.
  web->SSendMessage(0x010D /* WM_IME_STARTCOMPOSITION */);
  EXPECT_EQ(web->ImeArea(), CRect(rc.left + 20, rc.top + 30, rc.left + 21, rc.top + 54));
  EXPECT_EQ(web->ImePosition(), CPoint(rc.left + 20, rc.top + 54));
  before = ScriptLog(web->GetWebView()).size();
  web->KillFocus();
  EXPECT_FALSE(web->IsFocused());
  EXPECT_NE(ScriptLog(web->GetWebView()).substr(before).find("blur\n"), std::string::npos);
}

TEST_F(WkeWebkitTest, ADestroyedControlLeavesTheRegistryAndTheTimeline) {
  SWkeWebkit* web = Make(L"url='file:///C:/web/page.html'");
  ASSERT_NE(web, nullptr);
  host_->UpdateWindow();
  const wkeWebView view = web->GetWebView();
  EXPECT_TRUE(web->IsTimelineRegistered());
  web->DestroyWindow();
  EXPECT_EQ(SWkeWebkit::FromWebView(view), nullptr);
  ASSERT_TRUE(PumpUntil([] { return true; }));
  EXPECT_TRUE(codes_.empty() || codes_.back() != 1);
}

TEST_F(WkeWebkitTest, WithoutTheEngineNoViewIsMade) {
  uikit::wke::ResetForTest();
  SWkeWebkit* web = Make(L"url='file:///C:/web/page.html'");
  ASSERT_NE(web, nullptr);
  EXPECT_FALSE(web->IsCreated());
  EXPECT_EQ(web->GetContentSize(), CSize(0, 0));
  host_->UpdateWindow();  // paints nothing, calls nothing
  EXPECT_EQ(web->LastPaintPath(), 0);
  uikit::InitWkeEngine();
}

TEST_F(WkeWebkitTest, APageAskingForANewWindowOpensInPlace) {
  SWkeWebkit* web = Make(L"");
  ASSERT_NE(web, nullptr);
  web->SetAttribute(L"html", L"<html><body><script>window.open('file:///C:/web/page.html')</script></body></html>");
  ASSERT_TRUE(PumpUntil([&] { return std::count(codes_.begin(), codes_.end(), 1) == 2; }));
  EXPECT_TRUE(Has(0));
  EXPECT_NE(ScriptLog(web->GetWebView()).find("load file file:///C:/web/page.html"), std::string::npos)
      << ScriptLog(web->GetWebView());
  EXPECT_EQ(web->GetContentSize(), CSize(300, 120));
}

TEST_F(WkeWebkitTest, DeveloperToolsOnlyWhenTheirPageExists) {
  SWkeWebkit* web = Make(L"");
  ASSERT_NE(web, nullptr);
  web->ShowDevTools();
  EXPECT_EQ(ScriptLog(web->GetWebView()).find("debug showDevTools"), std::string::npos);
  const auto folder = platform::Machine::Root() / "drives" / "C" / "devtools" / "front_end";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "inspector.html") << "<html/>";
  web->ShowDevTools();
  EXPECT_NE(ScriptLog(web->GetWebView()).find("debug showDevTools C:\\devtools\\front_end\\inspector.html"),
            std::string::npos)
      << ScriptLog(web->GetWebView());
}

TEST_F(WkeWebkitTest, QuotesScriptStringsAndOpensOnlyWebAddresses) {
  EXPECT_EQ(uikit::QuoteJsString(L"a'b\"c\\d\n</script>\u2028"), L"'a\\'b\\\"c\\\\d\\n<\\/script>\\u2028'");
  EXPECT_EQ(uikit::QuoteJsString(L"\u4e2d\U0001F600"), L"'\u4e2d\U0001F600'");
  EXPECT_FALSE(uikit::OpenInShell(L"file:///C:/Windows/system32/calc.exe"));
  EXPECT_FALSE(uikit::OpenInShell(L"javascript:alert(1)"));
  EXPECT_FALSE(uikit::OpenInShell(L"https://a.example/ x"));
  EXPECT_FALSE(uikit::OpenInShell(L"C:\\Windows\\notepad.exe"));
}

TEST_F(WkeWebkitTest, BridgeCallsGoToTheFunctionOfTheCallingView) {
  host_ = std::make_unique<WebHost>(L"<wkeWebkit name='a' pos='0,0,@100,@50'/><wkeWebkit name='b' pos='0,60,@100,@50'/>");
  ASSERT_NE(host_->Create(nullptr, 0, 0), nullptr);
  auto* a = host_->GetRoot()->FindChildByName2<SWkeWebkit>(L"a");
  auto* b = host_->GetRoot()->FindChildByName2<SWkeWebkit>(L"b");
  ASSERT_TRUE(a && b && a->IsCreated() && b->IsCreated());
  std::vector<std::wstring> calls;
  const auto& api = uikit::wke::Get();
  uikit::WkeBridge::Bind(a->GetWebView(), "jsNotify", [&](jsExecState es) {
    calls.push_back(L"a " + std::wstring(api.jsToStringW(es, api.jsArg(es, 0))));
    return api.jsUndefined();
  });
  uikit::WkeBridge::Bind(b->GetWebView(), "jsNotify", [&](jsExecState es) {
    calls.push_back(L"b " + std::wstring(api.jsToStringW(es, api.jsArg(es, 0))));
    return api.jsUndefined();
  });
  for (SWkeWebkit* web : {a, b}) web->SetAttribute(L"html", L"<html><body/></html>");
  ASSERT_TRUE(PumpUntil([&] { return a->GetWebView() && api.wkeIsLoadingSucceeded(a->GetWebView()) &&
                                     api.wkeIsLoadingSucceeded(b->GetWebView()); }));
  api.wkeRunJSW(b->GetWebView(), (L"jsNotify(" + uikit::QuoteJsString(L"it's \u4e2d") + L")").c_str());
  api.wkeRunJSW(a->GetWebView(), L"jsNotify('x')");
  uikit::WkeBridge::Unbind(a->GetWebView());
  api.wkeRunJSW(a->GetWebView(), L"jsNotify('gone')");
  EXPECT_EQ(calls, (std::vector<std::wstring>{L"b it's \u4e2d", L"a x"}));
}

// A view's functions end with it: once its control is destroyed the bridge holds nothing for its
// engine handle, takes no new function for it, and the other view keeps only its own. Calls are
// routed by the view's life, not its address: a view attached again at an address the bridge
// still knew (its earlier life never detached) starts with no functions.
TEST_F(WkeWebkitTest, FunctionsEndWithTheirViewAndNoLaterViewInheritsThem) {
  host_ = std::make_unique<WebHost>(L"<wkeWebkit name='a' pos='0,0,@100,@50'/><wkeWebkit name='b' pos='0,60,@100,@50'/>");
  ASSERT_NE(host_->Create(nullptr, 0, 0), nullptr);
  auto* a = host_->GetRoot()->FindChildByName2<SWkeWebkit>(L"a");
  auto* b = host_->GetRoot()->FindChildByName2<SWkeWebkit>(L"b");
  ASSERT_TRUE(a && b && a->IsCreated() && b->IsCreated());
  const wkeWebView viewA = a->GetWebView();
  const wkeWebView viewB = b->GetWebView();
  std::vector<std::string> calls;
  const auto& api = uikit::wke::Get();
  auto record = [&](const char* what) {
    return [&calls, what, &api](jsExecState) {
      calls.push_back(what);
      return api.jsUndefined();
    };
  };
  uikit::WkeBridge::Bind(viewA, "jsFromA", record("a"));
  uikit::WkeBridge::Bind(viewA, "jsShared", record("shared a"));
  uikit::WkeBridge::Bind(viewB, "jsShared", record("shared b"));
  EXPECT_EQ(uikit::WkeBridge::BoundNames(viewA), (std::vector<std::string>{"jsFromA", "jsShared"}));
  EXPECT_EQ(uikit::WkeBridge::BoundNames(viewB), (std::vector<std::string>{"jsShared"}));

  host_->GetRoot()->DestroyChild(a);
  EXPECT_TRUE(uikit::WkeBridge::BoundNames(viewA).empty()) << "the destroyed view's functions stay";
  uikit::WkeBridge::Bind(viewA, "jsLate", record("late"));
  EXPECT_TRUE(uikit::WkeBridge::BoundNames(viewA).empty()) << "a destroyed view took a function";
  EXPECT_EQ(uikit::WkeBridge::BoundNames(viewB), (std::vector<std::string>{"jsShared"}));
  b->SetAttribute(L"html", L"<html><body/></html>");
  ASSERT_TRUE(PumpUntil([&] { return api.wkeIsLoadingSucceeded(viewB); }));
  api.wkeRunJSW(viewB, L"jsFromA(); jsShared(); jsLate()");
  EXPECT_EQ(calls, (std::vector<std::string>{"shared b"}));

  // The same address attached anew: nothing of its earlier life answers.
  const wkeWebView reused = viewB;
  uikit::WkeBridge::Attach(reused);
  EXPECT_TRUE(uikit::WkeBridge::BoundNames(reused).empty());
  calls.clear();
  api.wkeRunJSW(viewB, L"jsShared()");
  EXPECT_TRUE(calls.empty());
}

// A text argument is taken whole or not at all: the engine hands a text out up to its first NUL,
// so a text whose own length is not what came out is refused. Other values come as their
// toString writes them, undefined and null as the engine writes them.
TEST_F(WkeWebkitTest, PageTextsAreTakenWholeOrRefused) {
  platform::Machine::Set(L"webengine", L"ScriptTimeoutMs", L"60000");  // the 1 Mi join, sanitised
  SWkeWebkit* web = Make(L"");
  ASSERT_NE(web, nullptr);
  web->SetAttribute(L"html", L"<html><body/></html>");
  const auto& api = uikit::wke::Get();
  ASSERT_TRUE(PumpUntil([&] { return api.wkeIsLoadingSucceeded(web->GetWebView()); }));
  std::vector<std::optional<std::wstring>> got;
  uikit::WkeBridge::Bind(web->GetWebView(), "probe", [&](jsExecState es) {
    got.push_back(uikit::PageText(es, 0));
    return api.jsUndefined();
  });
  const std::optional<std::wstring> refused;
  struct Case {
    const wchar_t* argument;
    std::optional<std::wstring> text;
  } const cases[] = {
      {L"'tok-7f3e'", L"tok-7f3e"},
      {L"''", L""},
      {L"'tok-7f3e\\u0000x'", refused},
      {L"'\\u0000tok'", refused},
      {L"'tok\\u0000'", refused},
      {L"'\\u4e2d\\uD83D\\uDE00'", L"\u4e2d\U0001F600"},
      {L"new String('a\\u0000b')", refused},
      {L"['a\\u0000b']", refused},
      {L"['a', 'b\\u0000']", refused},
      {L"{toString: function () { return 'a\\u0000b'; }}", refused},
      {L"{toString: function () { throw new Error('no'); }}", refused},
      {L"new String('ab')", L"ab"},
      {L"['a', 'b']", L"a,b"},
      {L"42", L"42"},
      {L"true", L"true"},
      {L"null", L"null"},
      {L"undefined", L"undefined"},
      {L"", L"undefined"},
      // 1 Mi UTF-16 units come out whole; one more is more than the engine hands out.
      {L"new Array(1024 * 1024 + 1).join('x')", std::wstring(1024 * 1024, L'x')},
      {L"new Array(1024 * 1024 + 2).join('x')", refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.argument, c.argument + std::wcslen(c.argument)));
    got.clear();
    api.wkeRunJSW(web->GetWebView(), (L"probe(" + std::wstring(c.argument) + L")").c_str());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].has_value(), c.text.has_value());
    if (got[0] && c.text) {
      EXPECT_TRUE(*got[0] == *c.text) << got[0]->size() << " characters";
    }
  }
}

// Content size and the paint path at each pair of screen and control scales.
struct ScalePair {
  int screen, control;
  CSize content;
  int path;
  const char* golden;
};

class WkeWebkitScaleTest : public WkeWebkitTest, public ::testing::WithParamInterface<ScalePair> {
 protected:
  WkeWebkitScaleTest() { screenScale_ = GetParam().screen; }
};

TEST_P(WkeWebkitScaleTest, ContentSizeAndPaint) {
  const ScalePair& p = GetParam();
  SWkeWebkit* web = Make(L"url='file:///C:/web/page.html'", p.control);
  ASSERT_NE(web, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return Has(1) || Has(2); }));
  ASSERT_TRUE(Has(1));
  EXPECT_EQ(web->GetContentSize(), p.content);
  host_->UpdateWindow();
  EXPECT_EQ(web->LastPaintPath(), p.path);
  EXPECT_TRUE(sandpiper::test::MatchesGolden(host_->GetSurface(), p.golden));
}

INSTANTIATE_TEST_SUITE_P(Scales, WkeWebkitScaleTest,
                         ::testing::Values(ScalePair{100, 100, {300, 120}, 2, "wke_100"},
                                           ScalePair{150, 150, {450, 180}, 2, "wke_150_150"},
                                           ScalePair{150, 100, {300, 120}, 3, "wke_150_100"}),
                         [](const ::testing::TestParamInfo<ScalePair>& param) { return std::string(param.param.golden); });

TEST_F(WkeWebkitTest, CornerAndAlphaPaths) {
  SWkeWebkit* web = Make(L"url='file:///C:/web/page.html' corner='8' alpha='128'");
  ASSERT_NE(web, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return Has(1) || Has(2); }));
  host_->UpdateWindow();
  EXPECT_EQ(web->LastPaintPath(), 1);
  EXPECT_TRUE(sandpiper::test::MatchesGolden(host_->GetSurface(), "wke_corner8_alpha128"));
}

// On a 150 % screen a control of a fixed pixel size whose scale goes from 100 to 150 % keeps its
// pixels, so the engine view shrinks from 1.5 times its size to its size.
class WkeWebkitScreen150Test : public WkeWebkitTest {
 protected:
  WkeWebkitScreen150Test() { screenScale_ = 150; }
};

TEST_F(WkeWebkitScreen150Test, AScaleChangeThatKeepsThePixelsResizesTheEngineView) {
  host_ = std::make_unique<WebHost>(L"<wkeWebkit name='web' pos='10,10,@300px,@120px' url='file:///C:/web/page.html'/>");
  ASSERT_NE(host_->Create(nullptr, 0, 0), nullptr);
  host_->ShowWindow(SW_SHOWNORMAL);
  auto* web = host_->GetRoot()->FindChildByName2<SWkeWebkit>(L"web");
  ASSERT_NE(web, nullptr);
  web->GetEventSet()->SubscribeEvent(uikit::EVT_WKE_NOTIFY, Subscriber([this](EventArgs* e) {
    codes_.push_back(static_cast<EventWkeNotify*>(e)->code);
    return false;
  }));
  ASSERT_TRUE(PumpUntil([&] { return Has(1) || Has(2); }));
  // The engine view's size is the size of the bitmap its DC draws into.
  auto viewSize = [&] {
    BITMAP bm{};
    HDC dc = uikit::wke::Get().wkeGetViewDC(web->GetWebView());
    platform::GetObjectW(platform::GetCurrentObject(dc, OBJ_BITMAP), sizeof bm, &bm);
    return CSize(bm.bmWidth, bm.bmHeight);
  };
  EXPECT_EQ(viewSize(), CSize(450, 180));
  web->SetScale(150);
  EXPECT_EQ(web->GetClientRect().Size(), CSize(300, 120));
  EXPECT_DOUBLE_EQ(web->EngineScaleFactor(), 1.0);
  EXPECT_EQ(viewSize(), CSize(300, 120));
}

}  // namespace
