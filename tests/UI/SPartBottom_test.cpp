// The main window's bottom bar over the account, advertising and web engine stand-ins: the
// update button's rule, the skins, copy-data 20002, the advert view's visibility, the commands,
// the overseas variant and the golden pictures.
#include "UI/SPartBottom.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Share/AppTheme.h"
#include "UI/MainDlg.h"
#include "Utility/TextConvert.h"
#include "platform/core/Machine.h"
#include "standins/maker-api/AdPage.h"
#include "tests/toolkit/ToolkitFixture.h"
#include "tests/UI/AdPanelFixture.h"
#include "toolkit/window/SHostWnd.h"
#include "uikit/SCtrlPart.h"
#include "uikit/WkeBridge.h"

namespace {

// A host with the bar's part; copy-data goes to the bar, commands are kept.
class BottomBarHost : public SOUI::SHostWnd {
 public:
  // The layout makes a 1020 by 32 root holding one part named part_bottom that fills it, and SetUp
  // looks the part up by that name, so the two names must stay the same.
  BottomBarHost() {
    SetLayoutXml(
        L"<SOUI width='1020' height='32'><root colorBkgnd='#ffffffff'>"
        L"<part name='part_bottom' pos='0,0,-0,-0'/></root></SOUI>");
  }
  // WM_COPYDATA goes to the bar only after MakeBar has set `bar`; until then it falls through to
  // the base host like any message other than WM_COMMAND. Each WM_COMMAND is recorded as its
  // (wParam, lParam) pair and answered with 0, so a test can check what the bar posted to its
  // owner, such as the update click's 4 with 0.
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD mapId = 0) override {
    // `bar` is cleared in MakeBar and TearDown before the SPartBottom is freed, so this check
    // keeps a late copy-data message away from a freed bar.
    if (msg == WM_COPYDATA && bar) {
      result = bar->OnCopyData(wParam, lParam);
      return TRUE;
    }
    if (msg == WM_COMMAND) {
      commands.push_back({wParam, lParam});
      result = 0;
      return TRUE;
    }
    return SOUI::SHostWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, mapId);
  }
  // Does not own the bar; the fixture's unique_ptr does, and this pointer is always cleared before
  // that one is reset.
  SPartBottom* bar = nullptr;
  // Every WM_COMMAND in arrival order; the host never clears it.
  std::vector<std::pair<WPARAM, LPARAM>> commands;
};

class BottomBarTest : public uitest::AdPanelTestBase {
 protected:
  void SetUp() override {
    AdPanelTestBase::SetUp();
    // SetUp looks the layout's part element up as an SCtrlPart, so its class is registered before
    // ShowHost creates the window and builds the layout.
    app->RegisterWindowClass<SOUI::SCtrlPart>();
    host = std::make_unique<BottomBarHost>();
    ASSERT_NE(sandpiper::test::ShowHost(*host), nullptr);
    part = host->GetRoot()->FindChildByName2<SOUI::SCtrlPart>(L"part_bottom");
    ASSERT_NE(part, nullptr);
  }
  // Order matters: the part drops its handler and the host drops its pointer before the bar is
  // freed, and the bar goes before the window, so nothing is left holding a freed bar. `part` is
  // checked because an ASSERT in SetUp can stop it before it is set.
  void TearDown() override {
    if (part) part->SetPartHandler(nullptr);
    host->bar = nullptr;
    bar.reset();
    if (host && host->IsWindow()) host->DestroyWindow();
    host.reset();
    AdPanelTestBase::TearDown();
  }
  // Makes the bar as the main window does: skins, layout, handler.
  template <typename Bar = SPartBottom>
  void MakeBar(const wchar_t* layout = L"LAYOUTGLOBAL:part_main_bottom", bool updateCheck = true) {
    // A second call replaces the bar, detaching and freeing the old one in the same order as
    // TearDown, so a loop can build a fresh bar for each case.
    if (part) part->SetPartHandler(nullptr);
    host->bar = nullptr;
    bar.reset();
    // `Bar` may be a subclass such as SPartBottomOvs; it is held through the SPartBottom pointer.
    bar = std::make_unique<Bar>(host.get(), part);
    bar->SetUpdateCheck(updateCheck);
    host->bar = bar.get();
    // The layout is loaded before the bar becomes the handler. The skin test shows the bar applies
    // what it was given only when it is attached to a part that already has its children, so the
    // update-check flag and skins set earlier take effect at the last line.
    part->SetAttribute(L"src", layout, false);
    part->SetPartHandler(bar.get());
  }
  // Searches only inside the part and gives nullptr when the current layout has no child of that
  // name.
  SOUI::SWindow* Child(const wchar_t* name) { return part->FindChildByName(name); }

  std::unique_ptr<BottomBarHost> host;
  SOUI::SCtrlPart* part = nullptr;
  std::unique_ptr<SPartBottom> bar;
};

// The cases put the boundary at "350": it hides and "351" shows. "0351" shows, so leading zeros
// don't count, and "1000" shows, so the compare is numeric, not textual. A letter, a trailing
// space, non-ASCII digits, 35 nines or "3..6" hide the button. With the check off even "351" hides
// it.
TEST_F(BottomBarTest, TheUpdateButtonShowsOnlyForANumericallyNewerServerVersion) {
  struct Case {
    std::string latest;
    bool check;
    bool shown;
  } cases[] = {
      {"351", true, true}, {"350", true, false}, {"", true, false},
      {"1000", true, true},  // numeric order: 1000 is newer than 350
      {"0351", true, true},
      {"351", false, false},
      // Only a version the update check takes shows the mark: these it refuses.
      {"Z", true, false},
      {"351 ", true, false},
      {"\xEF\xBC\x93\xEF\xBC\x95\xEF\xBC\x91", true, false},  // full-width digits
      {"\xD9\xA3\xD9\xA5\xD9\xA1", true, false},              // Arabic-Indic digits
      {std::string(35, '9'), true, false},
      {"3..6", true, false},
  };
  for (const Case& c : cases) {
    // All cases share one test, so the trace labels a failure with its version and flag.
    SCOPED_TRACE(c.latest + (c.check ? " checked" : " unchecked"));
    // The server data is written before MakeBar because the bar reads it when it is attached.
    WriteVip(R"({"server": {"latest_version": ")" + c.latest + R"("}})");
    MakeBar(L"LAYOUTGLOBAL:part_main_bottom", c.check);
    ASSERT_NE(Child(L"btn_update"), nullptr);
    EXPECT_EQ(Child(L"btn_update")->IsVisible(), c.shown);
    // The version label is the same in every case; only the button depends on the server value.
    EXPECT_EQ(Child(L"version")->GetWindowText(), L"版本号：v3.5.0");
    EXPECT_TRUE(bar->IsInitialised());
  }
}

TEST_F(BottomBarTest, SkinsAreStoredBeforeInitialisationAndAllAppliedAfterwards) {
  // The bar is built by hand, not through MakeBar, so skins can be given before any layout or
  // handler exists.
  bar = std::make_unique<SPartBottom>(host.get(), part);
  bar->SetButtonSkins(L"skin_icon_website", L"skin_icon_kefu", L"skin_icon_download");
  part->SetAttribute(L"src", L"LAYOUTGLOBAL:part_main_bottom", false);
  // Before the bar is attached, SetButtonSkins only stores the names, so the button still has no
  // skin.
  EXPECT_EQ(Child(L"btn_web")->GetAttribute(L"skin"), L"") << "only stored before initialisation";
  part->SetPartHandler(bar.get());
  EXPECT_EQ(Child(L"btn_web")->GetAttribute(L"skin"), L"skin_icon_website");
  EXPECT_EQ(Child(L"btn_customer")->GetAttribute(L"skin"), L"skin_icon_kefu");
  EXPECT_EQ(Child(L"btn_update")->GetAttribute(L"skin"), L"skin_icon_download");
  // After: an empty argument keeps the stored name, and all three are set at once.
  Child(L"btn_web")->SetAttribute(L"skin", L"other", true);
  bar->SetButtonSkins(L"", L"gs_os_btn_customer", L"");
  EXPECT_EQ(Child(L"btn_web")->GetAttribute(L"skin"), L"skin_icon_website");
  EXPECT_EQ(Child(L"btn_customer")->GetAttribute(L"skin"), L"gs_os_btn_customer");
  EXPECT_EQ(Child(L"btn_update")->GetAttribute(L"skin"), L"skin_icon_download");
}

// With new_client_ad on, the view gets a URL containing the newClientAd path but stays hidden
// until a notify event with code 1; code 2 hides it again. With the switch off, the view still
// exists but gets no URL and stays hidden.
TEST_F(BottomBarTest, TheAdvertShowsOnlyAfterItsPageLoadedAndNotAtAllWithTheSwitchOff) {
  WriteVip(R"({"server": {"new_client_ad": true}})");
  MakeBar();
  auto* view = bar->GetAdView();
  ASSERT_NE(view, nullptr);
  EXPECT_NE(view->GetUrl().find(L"Index/Ad/newClientAd?"), std::wstring::npos) << view->GetUrl();
  EXPECT_FALSE(view->IsVisible()) << "never shown because the URL was set";
  // The events are built and fired by hand, so the visibility rule is checked without loading any
  // page.
  uikit::EventWkeNotify loaded(view);
  loaded.code = 1;
  view->FireEvent(loaded);
  EXPECT_TRUE(view->IsVisible());
  uikit::EventWkeNotify failed(view);
  failed.code = 2;
  view->FireEvent(failed);
  EXPECT_FALSE(view->IsVisible());

  WriteVip(R"({"server": {"new_client_ad": false}})");
  // The second MakeBar replaces the first bar, so this half sees a new view that never got the
  // earlier events.
  MakeBar();
  ASSERT_NE(bar->GetAdView(), nullptr);
  EXPECT_FALSE(bar->GetAdView()->IsVisible());
  EXPECT_EQ(bar->GetAdView()->GetUrl(), L"") << "no load requested";
}

TEST_F(BottomBarTest, AStatusReportRunsInTheAdvertViewThroughCopyData20002) {
  MakeBar();
  auto* view = bar->GetAdView();
  ASSERT_NE(view, nullptr);
  // The inline page defines adStatus so the script call has a target. Loading it raises the code-1
  // notify, which is why serving messages until the view shows is enough to know the page is
  // ready.
  view->SetAttribute(L"html", L"<html><body><script>function adStatus(s) {}</script></body></html>");
  ASSERT_TRUE(uitest::ServeUntil([&] { return view->IsVisible(); })) << "notify 1 shows the view";
  bar->GetAdvertiseUI().ReportAdStatus(L"a'b");
  // The single quote in the status comes out as \' inside a single-quoted argument, so the text
  // cannot end the script's string early.
  EXPECT_EQ(uitest::LinesStartingWith(uitest::ScriptLogOf(view->GetWebView()), "run adStatus"),
            (std::vector<std::string>{"run adStatus('a\\'b')"}));
}

TEST_F(BottomBarTest, TheButtonsPostUpdateOpenTheSiteAndTheCustomerService) {
  WriteVip(R"({"server": {"product_page": ""}})");
  MakeBar();
  bar->OnUpdateClicked();
  // The update command comes through the message queue, not straight from the call, so messages
  // are served until the host records it.
  uitest::ServeUntil([&] { return !host->commands.empty(); });
  ASSERT_EQ(host->commands.size(), 1u);
  EXPECT_EQ(host->commands[0].first, 4u);
  EXPECT_EQ(host->commands[0].second, 0);
  EXPECT_TRUE(OpenOfficialSite(host->m_hWnd));
  EXPECT_NE(ShellOpens().find("https://www.sandpiper.invalid/"), std::string::npos) << ShellOpens();
  bar->OnCustomerService();
  EXPECT_NE(ModuleCalls().find("pc_button"), std::string::npos) << ModuleCalls();
}

// An empty URL takes the fallback, and an http or https URL is used as given. A file: URL returns
// false even with a web fallback, and an empty URL with a non-web fallback returns false too, so
// the fallback is not used to rescue a refused address.
TEST_F(BottomBarTest, OpenUrlWithFallbackTakesTheFallbackForAnEmptyUrlAndOnlyWebAddresses) {
  EXPECT_TRUE(OpenUrlWithFallback(nullptr, L"", L"https://fallback.example.invalid/"));
  EXPECT_NE(ShellOpens().find("https://fallback.example.invalid/"), std::string::npos);
  EXPECT_TRUE(OpenUrlWithFallback(nullptr, L"http://site.example.invalid/", L"https://fallback.example.invalid/x"));
  EXPECT_FALSE(OpenUrlWithFallback(nullptr, L"file:///C:/Windows/System32/calc.exe", L"https://f.invalid/"));
  EXPECT_FALSE(OpenUrlWithFallback(nullptr, L"", L"cmd.exe"));
  // Neither refused address reached the shell.
  EXPECT_EQ(ShellOpens().find("calc"), std::string::npos);
}

// The dark and panda themes both give the black web skin and default gives the plain one. The
// overseas bar has no advert view. Customer service opens settings.kfurl and, without it, an
// address containing "client?k=".
TEST_F(BottomBarTest, TheOverseasBarHasThemeSkinsNoAdvertAndKfurlWithTheOutsideFallback) {
  struct Case {
    const wchar_t* theme;
    const wchar_t* webSkin;
  } cases[] = {{L"dark", L"gs_os_btn_web_black"}, {L"panda", L"gs_os_btn_web_black"}, {L"default", L"gs_os_btn_web"}};
  // The bar is rebuilt after each theme change because the skin is chosen when the bar is
  // attached.
  for (const Case& c : cases) {
    SetThemeNames(c.theme, L"");
    MakeBar<SPartBottomOvs>(L"LAYOUTGLOBAL:part_main_bottom_ovs");
    EXPECT_EQ(Child(L"btn_web")->GetAttribute(L"skin"), c.webSkin);
    EXPECT_EQ(bar->GetAdView(), nullptr);
  }
  SetThemeNames(L"default", L"");
  WriteVip(R"({"server": {"settings": {"kfurl": "https://kf.example.invalid/chat"}}})");
  // The bar was built before kfurl was written, so the address is read at click time, not when the
  // bar was made.
  bar->OnCustomerService();
  EXPECT_NE(ShellOpens().find("https://kf.example.invalid/chat"), std::string::npos) << ShellOpens();
  WriteVip(R"({"server": {}})");
  bar->OnCustomerService();
  EXPECT_NE(ShellOpens().find("client?k="), std::string::npos) << ShellOpens();
}

TEST_F(BottomBarTest, TheRegisteredMakerGivesTheMainWindowABarWithItsSkinSetter) {
  RegisterMainBottomMaker();
  // The maker it returns must give both a handler that is an SPartBottom and a skin setter; either
  // one missing stops the test.
  main_window::BottomMaker maker = main_window::RegisterBottomMaker({});
  ASSERT_TRUE(maker);
  main_window::BottomLogic logic = maker(nullptr, part);
  ASSERT_NE(logic.handler, nullptr);
  ASSERT_TRUE(logic.setButtonSkins);
  // The handler comes back as a raw pointer; the test takes ownership so it is freed when the test
  // body ends.
  std::unique_ptr<SOUI::ISCtrlPartHandler> owned(logic.handler);
  auto* made = dynamic_cast<SPartBottom*>(logic.handler);
  ASSERT_NE(made, nullptr);
  // Given before the layout and the handler are set, the setter behaves like SetButtonSkins before
  // attachment: the names show up only once the part gets the handler.
  logic.setButtonSkins(L"skin_icon_website", L"skin_icon_kefu", L"skin_icon_download");
  part->SetAttribute(L"src", L"LAYOUTGLOBAL:part_main_bottom", false);
  part->SetPartHandler(made);
  EXPECT_EQ(Child(L"btn_web")->GetAttribute(L"skin"), L"skin_icon_website");
  EXPECT_EQ(Child(L"btn_update")->GetAttribute(L"skin"), L"skin_icon_download");
  // The handler is detached before `owned` frees it at the end of the body, so the part is not
  // left pointing at a freed handler.
  part->SetPartHandler(nullptr);
}

// The bar over the maker-api stand-in serving the client advert page.
class BottomBarServedTest : public BottomBarTest {
 protected:
  // The page server is started and its base URL, with a trailing slash added, becomes the
  // machine's AppServerUrl before any test calls MakeBar, so the advert view's address points at
  // this server.
  void SetUp() override {
    BottomBarTest::SetUp();
    makerapi::InstallClientAdPage(server_);
    server_.Start();
    platform::Machine::Set(L"maker", L"AppServerUrl", Utf8ToWide(server_.BaseUrl() + "/"));
  }
  void TearDown() override {
    // The base teardown runs first, so the bar and its web view are gone before the server they
    // load from stops.
    BottomBarTest::TearDown();
    server_.Stop();
  }
  makerapi::CMakerApiServer server_;
};

TEST_F(BottomBarServedTest, TheAdvertPageLoadsShowsAndItsClickOpensTheItemAfterTheUser) {
  WriteVip(R"({"server": {"new_client_ad": true, "latest_version": "351"}, "user": {"id": "u-42"}})");
  MakeBar();
  bar->SetButtonSkins(L"skin_icon_website", L"skin_icon_kefu", L"skin_icon_download");
  auto* view = bar->GetAdView();
  ASSERT_NE(view, nullptr);
  // The view shows only once the real page has loaded; on a timeout the message prints the URL it
  // was trying.
  ASSERT_TRUE(uitest::ServeUntil([&] { return view->IsVisible(); })) << view->GetUrl();
  EXPECT_NE(view->GetUrl().find(L"/Index/Ad/newClientAd?data="), std::wstring::npos) << view->GetUrl();
  // Painting now makes the surface current before it is compared with the stored picture.
  host->UpdateWindow();
  EXPECT_TRUE(sandpiper::test::MatchesGolden(host->GetSurface(), "bottom_bar_with_advert"));
  // A click on the page's box: the user first, then the item.
  uitest::ClickInside(*host, view, 50, 12);
  const std::string calls = AdvCalls();
  const auto user = calls.find("\tu-42\n");
  // The open line carries the item's fields tab-separated, and a user line ends with the user id
  // from the written account.
  const auto open = calls.find("open\t1\tpebble-clean\thttps://soft.example.invalid/clean\t");
  ASSERT_NE(user, std::string::npos) << calls;
  ASSERT_NE(open, std::string::npos) << calls;
  // The user record must come before the open call, which is the order the click is meant to
  // follow.
  EXPECT_LT(user, open);
  // A status then reaches the page's adStatus.
  bar->GetAdvertiseUI().ReportAdStatus(L"\u6b63\u5728\u6253\u5f00");
  EXPECT_NE(uitest::ScriptLogOf(view->GetWebView()).find("console adStatus \xe6\xad\xa3\xe5\x9c\xa8"), std::string::npos)
      << uitest::ScriptLogOf(view->GetWebView());
}

TEST_F(BottomBarServedTest, WithTheSwitchOffTheBarDrawsWithoutTheAdvert) {
  // Neither the advert nor, with latest_version 350, the update mark is expected in this picture.
  WriteVip(R"({"server": {"new_client_ad": false, "latest_version": "350"}})");
  MakeBar();
  bar->SetButtonSkins(L"skin_icon_website", L"skin_icon_kefu", L"skin_icon_download");
  host->UpdateWindow();
  EXPECT_FALSE(bar->GetAdView()->IsVisible());
  EXPECT_TRUE(sandpiper::test::MatchesGolden(host->GetSurface(), "bottom_bar_advert_off"));
}

}  // namespace
