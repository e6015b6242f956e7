// The online renew page controller and its flow handler in the test main window: binding, the
// root page, routing of events and timer messages, the error entry points, step entry only on a
// real work-tab change.
#include "UI/OnlineRenewHandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "UI/PageRouting.h"
#include "platform/window/Window.h"
#include "tests/UI/UiFixture.h"
#include "tests/fixtures/TestMainWindow.h"

namespace {

using sandpiper::test::TestMainWindow;

class OnlineRenewControllerTest : public uitest::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    controller = std::make_unique<OnlineRenewHandler>();
    // Page 1 holds a second restart page: its buttons carry the online page's names but lie outside it.
    window = std::make_unique<TestMainWindow>(
        TestMainWindow::PageLayouts{L"XML_PAGE_ONLINE_RENEW", L"XML_PAGE_ONLINE_RENEW_START_RENEW"});
    window->AddPageHandler(*controller);
    Show(*window);
  }
  void TearDown() override {
    // As with the main window: the window goes first, then the handlers it held.
    window.reset();
    controller.reset();
    UiTest::TearDown();
  }
  SOUI::STabCtrl* Tab(const wchar_t* name) const { return window->FindChildByName2<SOUI::STabCtrl>(name); }
  SOUI::SWindow* InPage(const wchar_t* name) const { return controller->GetPage()->FindChildByName(name); }
  // The same name on main page 1, outside the online page.
  SOUI::SWindow* OutsidePage(const wchar_t* name) const {
    return window->MainTab()->GetItem(1)->FindChildByName(name);
  }
  // Whether a WM_QUIT was posted since the last look (every one posted is taken).
  bool QuitPosted() {
    MSG msg{};
    bool quit = false;
    while (platform::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) quit = true;
    return quit;
  }
  int WorkPage() const { return controller->GetMainHandler().GetWorkTabIndex(); }
  int StatusPage() const { return Tab(L"tabctrl_page_online_renew_status")->GetCurSel(); }
  // The error panels shown now.
  std::vector<std::wstring> ShownPanels() const {
    std::vector<std::wstring> shown;
    SOUI::SWindow* page = InPage(L"page_online_renew_error");
    for (SOUI::SWindow* p = page->GetWindow(SOUI::GSW_FIRSTCHILD); p; p = p->GetWindow(SOUI::GSW_NEXTSIBLING))
      if (p->IsVisible(false)) shown.push_back(p->GetName());
    return shown;
  }

  std::unique_ptr<OnlineRenewHandler> controller;
  std::unique_ptr<TestMainWindow> window;
};

TEST_F(OnlineRenewControllerTest, StartUpShowsTheMainPageWithTheSelectStep) {
  ASSERT_NE(controller->GetPage(), nullptr);
  EXPECT_EQ(controller->GetPage()->GetName(), L"page_online_renew");
  EXPECT_EQ(Tab(L"tabctrl_page_online_renew_root")->GetCurSel(), OnlineRenewHandler::kMainPage);
  EXPECT_EQ(WorkPage(), OnlineRenewMainHandler::kSelectPage);
  EXPECT_EQ(StatusPage(), 0);
}

TEST_F(OnlineRenewControllerTest, EveryReturnToThePageShowsTheMainPage) {
  SOUI::STabCtrl* root = Tab(L"tabctrl_page_online_renew_root");
  root->SetCurSel(OnlineRenewHandler::kDashboardPage);
  window->MainTab()->SetCurSel(1);
  EXPECT_EQ(root->GetCurSel(), OnlineRenewHandler::kDashboardPage);  // leaving does not touch it
  window->MainTab()->SetCurSel(0);
  EXPECT_EQ(root->GetCurSel(), OnlineRenewHandler::kMainPage);
  root->SetCurSel(OnlineRenewHandler::kDashboardPage);
  controller->ShowMainPage();
  EXPECT_EQ(root->GetCurSel(), OnlineRenewHandler::kMainPage);
}

TEST_F(OnlineRenewControllerTest, AnUnboundControllerIgnoresEverything) {
  OnlineRenewHandler unbound;
  unbound.ShowMainPage();
  unbound.ShowError(1);
  EXPECT_EQ(unbound.GetMainHandler().GetWorkTabIndex(), -1);
  SOUI::EventCmd e(InPage(L"btn_restart_late"));
  EXPECT_EQ(unbound._HandleEvent(&e), 0);
  LRESULT result = 0;
  EXPECT_FALSE(unbound.ProcessWindowMessage(nullptr, WM_TIMER, 50, 0, result, 0));
  EXPECT_FALSE(QuitPosted());
}

// Events: only senders in the page reach the steps; the same names elsewhere do not.
TEST_F(OnlineRenewControllerTest, OnlyEventsFromInsideThePageReachTheSteps) {
  const struct {
    const char* what;
    std::function<SOUI::SWindow*()> sender;
    int answer;
    bool quits;
  } cases[] = {
      {"restart later in the page", [&] { return InPage(L"btn_restart_late"); }, 1, true},
      {"restart later on main page 1", [&] { return OutsidePage(L"btn_restart_late"); }, 0, false},
      {"the main tab itself", [&] { return window->MainTab(); }, 0, false},
      {"a window in the page that no step takes", [&] { return InPage(L"text_dst_system"); }, 0, false},
  };
  for (const auto& c : cases) {
    SOUI::SWindow* sender = c.sender();
    ASSERT_NE(sender, nullptr) << c.what;
    SOUI::EventCmd e(sender);
    EXPECT_EQ(controller->_HandleEvent(&e), c.answer) << c.what;
    EXPECT_EQ(controller->GetMainHandler()._HandleEvent(&e), c.answer == 0 ? 0 : 1) << c.what;
    EXPECT_EQ(QuitPosted(), c.quits) << c.what;
  }
}

TEST_F(OnlineRenewControllerTest, AClickInThePageGoesThroughTheMainWindowToItsStep) {
  Tab(L"tabctrl_page_online_renew_work")->SetCurSel(OnlineRenewMainHandler::kStartRenewPage);
  window->UpdateWindow();
  uitest::ClickNow(*window, L"btn_restart_late");
  EXPECT_TRUE(QuitPosted());
  // The copy on main page 1 is not the online page's.
  window->MainTab()->SetCurSel(1);
  window->UpdateWindow();
  const int unhandled = window->UnhandledEvents();
  SOUI::SWindow* outside = OutsidePage(L"btn_restart_late");
  const SOUI::CPoint c = outside->GetWindowRect().CenterPoint();
  window->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(c.x, c.y));
  window->SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(c.x, c.y));
  EXPECT_FALSE(QuitPosted());
  EXPECT_GT(window->UnhandledEvents(), unhandled);
}

// Timer messages: none of the steps built so far owns a timer, so every timer passes through the
// controller to the main window; other messages and other maps pass too.
TEST_F(OnlineRenewControllerTest, TimersTheStepsDoNotOwnPassOn) {
  LRESULT result = 0;
  for (WPARAM id : {WPARAM{1}, WPARAM{77}}) {
    EXPECT_FALSE(controller->ProcessWindowMessage(nullptr, WM_TIMER, id, 0, result, 0)) << id;
    EXPECT_FALSE(controller->GetSelectWorkHandler().ProcessWindowMessage(nullptr, WM_TIMER, id, 0, result, 0));
    EXPECT_FALSE(controller->GetStartRenewHandler().ProcessWindowMessage(nullptr, WM_TIMER, id, 0, result, 0));
    EXPECT_FALSE(controller->GetErrorHandler().ProcessWindowMessage(nullptr, WM_TIMER, id, 0, result, 0));
  }
  for (WPARAM id : {TestMainWindow::kCheckListTimer, TestMainWindow::kProgressTimer, TestMainWindow::kDashboardTimer}) {
    EXPECT_FALSE(controller->GetSelectWorkHandler().ProcessWindowMessage(nullptr, WM_TIMER, id, 0, result, 0));
    EXPECT_FALSE(controller->GetStartRenewHandler().ProcessWindowMessage(nullptr, WM_TIMER, id, 0, result, 0));
    EXPECT_FALSE(controller->GetErrorHandler().ProcessWindowMessage(nullptr, WM_TIMER, id, 0, result, 0));
  }
  window->SendMessage(WM_TIMER, 77);
  EXPECT_EQ(window->UnclaimedTimers(), std::vector<UINT_PTR>{77});
  EXPECT_FALSE(controller->ProcessWindowMessage(nullptr, WM_PAINT, 0, 0, result, 0));
  EXPECT_FALSE(controller->ProcessWindowMessage(nullptr, WM_TIMER, 77, 0, result, 1));
}

// The error entry points: each code shows work page 4 with its panel alone and its texts; the step
// header stays.
TEST_F(OnlineRenewControllerTest, EachErrorEntryShowsItsPanelAloneAndLeavesTheStepHeader) {
  const struct {
    int code;
    std::function<void(OnlineRenewHandler&)> raise;
    const wchar_t* panel;
    std::vector<std::pair<const wchar_t*, std::wstring>> texts;
  } cases[] = {
      {1, [](OnlineRenewHandler& h) { h.ShowError(1); }, L"wnd_env_error_workspace", {{L"text_sys_drive", L"C"}}},
      {2, [](OnlineRenewHandler& h) { h.ShowError(2); }, L"wnd_env_error_sys_drive_space", {{L"text_sys_drive", L"C"}}},
      {3, [](OnlineRenewHandler& h) { h.ShowError(3); }, L"wnd_env_error_removable_device", {}},
      {4, [](OnlineRenewHandler& h) { h.ShowError(4); }, L"wnd_env_error_necessary_tools", {}},
      {5, [](OnlineRenewHandler& h) { h.ShowError(5); }, L"wnd_env_error_no_network", {}},
      {7, [](OnlineRenewHandler& h) { h.ShowError(7); }, L"wnd_env_error_cancel", {}},
      {8, [](OnlineRenewHandler& h) { h.ShowEnvSpaceError(L"50GB", L"64GB"); }, L"wnd_env_error_sys_drive_total_space",
       {{L"text_current_total_space", L"50GB"}, {L"text_need_total_space", L"64GB"}}},
      {9, [](OnlineRenewHandler& h) { h.ShowEnvError(L"检测失败 <b>&amp;"); }, L"wnd_env_error_common",
       {{L"text_common_error", L"检测失败 <b>&amp;"}}},
      {10, [](OnlineRenewHandler& h) { h.ShowDownloadSpaceError(L"D", L"8GB"); }, L"wnd_download_error_need_space",
       {{L"text_drive", L"D"}, {L"text_need_space", L"8GB"}}},
      {11, [](OnlineRenewHandler& h) { h.ShowError(11); }, L"wnd_download_error_network", {}},
      {12, [](OnlineRenewHandler& h) { h.ShowDownloadError(L"下载失败"); }, L"wnd_download_error_common",
       {{L"text_common_error", L"下载失败"}}},
  };
  SOUI::STabCtrl* status = Tab(L"tabctrl_page_online_renew_status");
  for (const auto& c : cases) {
    status->SetCurSel(2);
    c.raise(*controller);
    EXPECT_EQ(WorkPage(), OnlineRenewMainHandler::kErrorPage) << c.code;
    EXPECT_EQ(StatusPage(), 2) << c.code;
    EXPECT_EQ(controller->GetErrorHandler().GetErrorCode(), c.code);
    EXPECT_EQ(ShownPanels(), std::vector<std::wstring>{c.panel}) << c.code;
    SOUI::SWindow* panel = InPage(c.panel);
    for (const auto& [name, text] : c.texts) EXPECT_EQ(panel->FindChildByName(name)->GetWindowText(), text) << c.code;
  }
}

TEST_F(OnlineRenewControllerTest, ShowErrorTakesOnlyTheCodesWithoutTexts) {
  for (int code : {0, 6, 8, 9, 10, 12, 13, -1}) {
    controller->ShowError(code);
    EXPECT_EQ(WorkPage(), OnlineRenewMainHandler::kSelectPage) << code;
    EXPECT_TRUE(ShownPanels().empty()) << code;
    EXPECT_EQ(controller->GetErrorHandler().GetErrorCode(), 0) << code;
  }
}

TEST_F(OnlineRenewControllerTest, TwoErrorsShowTheSecondAndBackHomeReturnsToTheSelectStep) {
  controller->ShowError(5);
  controller->ShowError(11);
  EXPECT_EQ(ShownPanels(), std::vector<std::wstring>{L"wnd_download_error_network"});
  EXPECT_EQ(WorkPage(), OnlineRenewMainHandler::kErrorPage);
  window->UpdateWindow();
  uitest::ClickNow(*window, L"btn_error_back_home");
  EXPECT_EQ(WorkPage(), OnlineRenewMainHandler::kSelectPage);
  EXPECT_EQ(StatusPage(), 0);
}

// A step starts only when the work tab really changes: selecting the page already shown raises no
// event, so the step header (which each step sets on entry) stays where a test put it.
TEST_F(OnlineRenewControllerTest, StepsStartOnlyOnARealWorkTabChange) {
  SOUI::STabCtrl* work = Tab(L"tabctrl_page_online_renew_work");
  SOUI::STabCtrl* status = Tab(L"tabctrl_page_online_renew_status");
  status->SetCurSel(2);
  work->SetCurSel(OnlineRenewMainHandler::kSelectPage);  // already there
  EXPECT_EQ(status->GetCurSel(), 2);
  work->SetCurSel(OnlineRenewMainHandler::kStartRenewPage);
  EXPECT_EQ(status->GetCurSel(), 3);
  status->SetCurSel(1);
  work->SetCurSel(OnlineRenewMainHandler::kStartRenewPage);  // already there
  EXPECT_EQ(status->GetCurSel(), 1);
  work->SetCurSel(OnlineRenewMainHandler::kSelectPage);
  EXPECT_EQ(status->GetCurSel(), 0);
  EXPECT_EQ(WorkPage(), OnlineRenewMainHandler::kSelectPage);
}

// The routing rules themselves, with handlers that own timers as the environment test (50), the
// download (58) and the dashboard (63) do, in the flow's order and with the dashboard asked first.
struct RoutingProbeStep {
  std::string name;
  UINT_PTR timer = 0;  // the timer it owns, 0 none
  int eventAnswer = 0;
  std::vector<std::string>* seen = nullptr;
  int msgHandled = 0;

  int _HandleEvent(SOUI::EventArgs*) {
    seen->push_back(name);
    return eventAnswer;
  }
  void OnTimer(UINT_PTR id) {
    if (id != timer) msgHandled = 0;
  }
  BOOL ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM, LRESULT& result, DWORD mapId) {
    return page_routing::TimerMap(msgHandled, message, wParam, result, mapId, [this](UINT_PTR id) {
      seen->push_back(name + ":" + std::to_string(id));
      OnTimer(id);
    });
  }
};

TEST(OnlineRenewRouting, TheFirstNonZeroAnswerWins) {
  std::vector<std::string> seen;
  RoutingProbeStep select{"select", 0, 0, &seen}, env{"env", 50, 0, &seen}, download{"download", 58, 7, &seen},
      restart{"restart", 0, 1, &seen}, error{"error", 0, 0, &seen};
  SOUI::EventCmd e(nullptr);
  EXPECT_EQ(page_routing::OfferEvent(&e, select, env, download, restart, error), 7);
  EXPECT_EQ(seen, (std::vector<std::string>{"select", "env", "download"}));
  download.eventAnswer = 0;
  seen.clear();
  EXPECT_EQ(page_routing::OfferEvent(&e, select, env, download, restart, error), 1);
  restart.eventAnswer = 0;
  EXPECT_EQ(page_routing::OfferEvent(&e, select, env, download, restart, error), 0);
}

TEST(OnlineRenewRouting, TimersReachTheirOwnersInEitherMapOrder) {
  std::vector<std::string> seen;
  RoutingProbeStep select{"select", 0, 0, &seen}, env{"env", 50, 0, &seen}, download{"download", 58, 0, &seen},
      restart{"restart", 0, 0, &seen}, error{"error", 0, 0, &seen}, dashboard{"dashboard", 63, 0, &seen};
  // The flow's chain as one map.
  struct Flow {
    RoutingProbeStep *select, *env, *download, *restart, *error;
    BOOL ProcessWindowMessage(HWND h, UINT m, WPARAM w, LPARAM l, LRESULT& r, DWORD id) {
      return page_routing::OfferMessage(h, m, w, l, r, id, *select, *env, *download, *restart, *error);
    }
  } flow{&select, &env, &download, &restart, &error};
  const struct {
    WPARAM timer;
    BOOL taken;
    const char* owner;  // the last map asked
  } cases[] = {{50, TRUE, "env:50"}, {58, TRUE, "download:58"}, {63, TRUE, "dashboard:63"}, {62, FALSE, "dashboard:62"}};
  for (bool dashboardFirst : {false, true}) {
    for (const auto& c : cases) {
      seen.clear();
      LRESULT result = 9;
      const BOOL taken = dashboardFirst
                             ? page_routing::OfferMessage(nullptr, WM_TIMER, c.timer, 0, result, 0, dashboard, flow)
                             : page_routing::OfferMessage(nullptr, WM_TIMER, c.timer, 0, result, 0, flow, dashboard);
      EXPECT_EQ(taken, c.taken) << c.timer << (dashboardFirst ? " dashboard first" : "");
      EXPECT_EQ(std::count(seen.begin(), seen.end(), std::string(c.owner)), 1) << c.timer;
      if (c.taken) {
        EXPECT_EQ(seen.back(), c.owner);
        EXPECT_EQ(result, 0);
      } else {
        EXPECT_EQ(seen.size(), 6u);  // every map was asked
      }
    }
  }
  // The saved flag comes back; another map id or message is never taken.
  env.msgHandled = 5;
  LRESULT result = 0;
  EXPECT_TRUE(env.ProcessWindowMessage(nullptr, WM_TIMER, 50, 0, result, 0));
  EXPECT_EQ(env.msgHandled, 5);
  EXPECT_FALSE(env.ProcessWindowMessage(nullptr, WM_TIMER, 50, 0, result, 1));
  EXPECT_FALSE(env.ProcessWindowMessage(nullptr, WM_PAINT, 50, 0, result, 0));
}

TEST_F(OnlineRenewControllerTest, OnlyWindowsOutsideThePageAreTurnedAway) {
  const struct {
    const char* what;
    SOUI::SWindow* sender;
    bool from;
  } cases[] = {{"the page", controller->GetPage(), true},
               {"a button deep inside", InPage(L"btn_restart"), true},
               {"the same name outside", OutsidePage(L"btn_restart"), false},
               {"the main tab", window->MainTab(), false},
               {"the root", window->GetRoot(), false},
               {"no window", nullptr, true}};
  for (const auto& c : cases) {
    SOUI::EventCmd e(c.sender);
    EXPECT_EQ(page_routing::IsFromPage(&e, controller->GetPage()), c.from) << c.what;
  }
}

}  // namespace
