// The page tests' main window (tests/fixtures/TestMainWindow.h): its pages, the closures it runs,
// the order in which page handlers see events and messages, its timers, hooks and the flag.
#include "tests/fixtures/TestMainWindow.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/ThreadId.h"
#include "platform/window/Window.h"
#include "tests/UI/UiFixture.h"

namespace {

using sandpiper::test::TestMainWindow;

// A page handler that records what reaches it and answers as told.
struct MainWindowProbeHandler {
  MainWindowProbeHandler(std::string probeName, std::vector<std::string>* probeLog)
      : name(std::move(probeName)), log(probeLog) {}
  void OnInit(SOUI::SWindow* root) {
    log->push_back(name + ":init");
    page = root ? root->FindChildByName(L"page_online_renew") : nullptr;
  }
  int _HandleEvent(SOUI::EventArgs* e) {
    if (e->GetID() != SOUI::EVT_CMD) return 0;
    log->push_back(name + ":event " + std::to_string(e->GetID()));
    return eventAnswer;
  }
  BOOL ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM, LRESULT& result, DWORD mapId) {
    if (message != WM_TIMER || mapId != 0) return FALSE;
    log->push_back(name + ":timer " + std::to_string(wParam));
    if (wParam != ownTimer) return FALSE;
    result = 0;
    return TRUE;
  }
  std::string name;
  std::vector<std::string>* log;
  int eventAnswer = 0;
  WPARAM ownTimer = 0;
  SOUI::SWindow* page = nullptr;
};

class TestMainWindowTest : public uitest::UiTest {
 protected:
  void TearDown() override {
    window.reset();
    UiTest::TearDown();
  }
  void Make(TestMainWindow::PageLayouts pages = {L"XML_PAGE_ONLINE_RENEW"}) {
    window = std::make_unique<TestMainWindow>(std::move(pages));
    window->AddPageHandler(first);
    window->AddPageHandler(second);
    Show(*window);
  }
  std::vector<std::string> log;
  MainWindowProbeHandler first{"first", &log};
  MainWindowProbeHandler second{"second", &log};
  std::unique_ptr<TestMainWindow> window;
};

TEST_F(TestMainWindowTest, PageZeroHoldsTheOnlineRenewPageAndHandlersStartInOrder) {
  Make();
  ASSERT_NE(window->MainTab(), nullptr);
  EXPECT_EQ(window->MainTab()->GetItemCount(), 1);
  EXPECT_EQ(window->MainTab()->GetCurSel(), 0);
  EXPECT_NE(first.page, nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"first:init", "second:init"}));
}

TEST_F(TestMainWindowTest, PagesComeFromTheLayoutsGiven) {
  Make({L"XML_PAGE_ONLINE_RENEW", L"XML_PAGE_ONLINE_RENEW_ERROR"});
  ASSERT_EQ(window->MainTab()->GetItemCount(), 2);
  EXPECT_NE(window->MainTab()->GetItem(1)->FindChildByName(L"page_online_renew_error"), nullptr);
  EXPECT_EQ(window->MainTab()->GetItem(0)->FindChildByName(L"page_online_renew_error"), window->FindChildByName(L"page_online_renew_error"));
  EXPECT_NE(window->MainTab()->GetItem(0)->FindChildByName(L"page_online_renew"), nullptr);
}

TEST_F(TestMainWindowTest, EventsGoToTheFirstHandlerThatTakesThem) {
  Make();
  SOUI::EventCmd e(window->FindChildByName(L"btn_restart"));
  first.eventAnswer = 0;
  second.eventAnswer = 1;
  log.clear();
  window->OnFireEvent(e);
  EXPECT_EQ(e.handled, 1);
  EXPECT_EQ(log, (std::vector<std::string>{"first:event 10000", "second:event 10000"}));
  first.eventAnswer = 1;
  log.clear();
  window->OnFireEvent(e);
  EXPECT_EQ(log, (std::vector<std::string>{"first:event 10000"}));
  first.eventAnswer = second.eventAnswer = 0;
  const int unhandledBefore = window->UnhandledEvents();
  window->OnFireEvent(e);
  EXPECT_EQ(window->UnhandledEvents(), unhandledBefore + 1);
  EXPECT_EQ(e.handled, 2);
}

TEST_F(TestMainWindowTest, TimersReachTheirOwnersAndTheRestIsRecorded) {
  Make();
  first.ownTimer = TestMainWindow::kCheckListTimer;
  second.ownTimer = TestMainWindow::kDashboardTimer;
  log.clear();
  for (WPARAM id : {TestMainWindow::kCheckListTimer, TestMainWindow::kDashboardTimer, WPARAM{77}})
    window->SendMessage(WM_TIMER, id);
  EXPECT_EQ(log, (std::vector<std::string>{"first:timer 50", "first:timer 63", "second:timer 63", "first:timer 77",
                                           "second:timer 77"}));
  EXPECT_EQ(window->UnclaimedTimers(), std::vector<UINT_PTR>{77});
}

TEST_F(TestMainWindowTest, ClosuresFromAnotherThreadRunOnTheWindowsThread) {
  Make();
  const DWORD uiThread = platform::GetCurrentThreadId();
  DWORD ranOn = 0;
  bool returned = false;
  std::thread worker([&] {
    RunOnUiThread(window->m_hWnd, [&] { ranOn = platform::GetCurrentThreadId(); });
    returned = true;
  });
  EXPECT_TRUE(uitest::PumpUntil([&] { return window->ClosuresRun() == 1; }));
  worker.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(ranOn, uiThread);
}

TEST_F(TestMainWindowTest, AHookAnswersItsMessageBeforeThePages) {
  Make();
  constexpr UINT kUsbPageMessage = 32773;
  int seen = 0;
  window->SetMessageHook(kUsbPageMessage, [&](WPARAM w, LPARAM) -> std::optional<LRESULT> {
    seen += static_cast<int>(w);
    return 5;
  });
  EXPECT_EQ(window->SendMessage(kUsbPageMessage, 3), 5);
  EXPECT_EQ(seen, 3);
  // A hook that passes leaves the message to the pages and the host.
  window->SetMessageHook(WM_TIMER, [](WPARAM, LPARAM) { return std::optional<LRESULT>(); });
  first.ownTimer = 58;
  log.clear();
  window->SendMessage(WM_TIMER, 58);
  EXPECT_EQ(log, std::vector<std::string>{"first:timer 58"});
}

TEST_F(TestMainWindowTest, ItIsTheDispatchersWindowWhileItLives) {
  const HWND before = MainThreadDispatcher::Instance().GetWindow();
  Make();
  EXPECT_EQ(MainThreadDispatcher::Instance().GetWindow(), window->m_hWnd);
  window.reset();
  EXPECT_EQ(MainThreadDispatcher::Instance().GetWindow(), before);
}

TEST_F(TestMainWindowTest, TheDownloaderFlagStartsAndEndsFalse) {
  main_window::SetDownloaderReady(true);
  Make();
  EXPECT_FALSE(main_window::IsDownloaderReady());
  window->SetDownloaderReady(true);
  EXPECT_TRUE(main_window::IsDownloaderReady());
  EXPECT_TRUE(window->IsDownloaderReady());
  window.reset();
  EXPECT_FALSE(main_window::IsDownloaderReady());
}

}  // namespace
