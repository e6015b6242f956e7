/*
 * Drives OnlineRenewStartRenewHandler directly through its event and window-message entry points,
 * using the page fixture's host, handler and machine. Clicks are simulated by building an EventCmd
 * for a named child and passing it to _HandleEvent. A return of 1 means the page consumed the
 * event, and 0 means it passes the event on. The cases cover naming the target and the later and
 * now restart buttons. They also cover a refused shutdown privilege, unrelated events and timers,
 * and a handler built without a host.
 */
#include "UI/OnlineRenewStartRenewHandler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/core/Clock.h"
#include "tests/UI/OnlineRenewPageFixture.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/TempMachine.h"


namespace {

class OnlineRenewStartRenewTest
    : public uitest::OnlineRenewPageTest<uitest::UiTest, OnlineRenewStartRenewHandler> {
 protected:
  // Uses the named child of the fixture root as the event sender, bypassing real mouse input, and
  // returns the handler's claim result.
  int ClickRestartButton(const wchar_t* name) {
    SOUI::EventCmd e(host->GetRoot()->FindChildByName(name));
    return handler->_HandleEvent(&e);
  }
  // Drains the queue and stops at the first WM_QUIT; every message removed on the way is
  // discarded, so a later call only sees newer posts.
  bool QuitPosted() {
    MSG msg{};
    while (platform::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
      if (msg.message == WM_QUIT) return true;
    return false;
  }

};

TEST_F(OnlineRenewStartRenewTest, TheTargetNamesTheChosenImage) {
  SelectedSystemImageInfo image;
  image.system_name = "Windows 11";
  image.image.mirror_name = "家庭版 23H2";
  handler->ShowTarget(image);
  EXPECT_EQ(host->GetRoot()->FindChildByName(L"page_online_renew_start_renew")->FindChildByName(L"text_dst_system")->GetWindowText(),
            L"Windows 11 家庭版 23H2");
}

TEST_F(OnlineRenewStartRenewTest, RestartLaterQuitsWithoutShutdown) {
  EXPECT_EQ(ClickRestartButton(L"btn_restart_late"), 1);
  EXPECT_TRUE(QuitPosted());
  EXPECT_FALSE(std::filesystem::exists(machine->Root() / "shutdown.log"));
}

TEST_F(OnlineRenewStartRenewTest, RestartNowRunsTheToolAfterTheClockedPause) {
  auto clock = std::make_shared<sandpiper::test::FakeClock>();
  platform::ScopedClock scoped(clock);
  EXPECT_EQ(ClickRestartButton(L"btn_restart"), 1);
  // The 3000 ms pause runs synchronously inside the click on the fake clock; the tool writes its
  // log asynchronously, hence the bounded polling.
  EXPECT_EQ(clock->Sleeps(), std::vector<std::uint64_t>{3000});
  const auto shutdownLog = machine->Root() / "shutdown.log";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(shutdownLog) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(std::filesystem::exists(shutdownLog));
  // Restarting now must not also end the message loop.
  EXPECT_FALSE(QuitPosted());
}

TEST_F(OnlineRenewStartRenewTest, ARefusedPrivilegeChangesNothing) {
  // Rebuilds the machine with the privilege denied; the click is still claimed, but nothing
  // sleeps, no quit is posted and the work tab stays at 0.
  MakeMachine("[security]\nDeniedPrivileges=SeShutdownPrivilege\n");
  auto clock = std::make_shared<sandpiper::test::FakeClock>();
  platform::ScopedClock scoped(clock);
  EXPECT_EQ(ClickRestartButton(L"btn_restart"), 1);
  EXPECT_TRUE(clock->Sleeps().empty());
  EXPECT_FALSE(QuitPosted());
  EXPECT_EQ(host->GetRoot()->FindChildByName2<SOUI::STabCtrl>(L"tabctrl_page_online_renew_work")->GetCurSel(), 0);
}

TEST_F(OnlineRenewStartRenewTest, OtherEventsAndTimersPassOn) {
  // btn_error_retry is not one of this page's buttons, so the command passes; a tab-change event
  // from btn_restart also passes because it is not a command.
  SOUI::EventCmd other(host->GetRoot()->FindChildByName(L"btn_error_retry"));
  EXPECT_EQ(handler->_HandleEvent(&other), 0);
  SOUI::EventTabSelChanged notCommand(host->GetRoot()->FindChildByName(L"btn_restart"));
  EXPECT_EQ(handler->_HandleEvent(&notCommand), 0);
  LRESULT result = 7;
  for (WPARAM timer : {50, 58, 63}) EXPECT_FALSE(handler->ProcessWindowMessage(nullptr, WM_TIMER, timer, 0, result, 0));
  // A flag set beforehand does not make the page claim the timer; other maps and messages pass.
  handler->SetMsgHandled(1);
  EXPECT_FALSE(handler->ProcessWindowMessage(nullptr, WM_TIMER, 50, 0, result, 0));
  EXPECT_FALSE(handler->ProcessWindowMessage(nullptr, WM_TIMER, 50, 0, result, 1));
  EXPECT_FALSE(handler->ProcessWindowMessage(nullptr, WM_PAINT, 0, 0, result, 0));
}

TEST_F(OnlineRenewStartRenewTest, AnUnboundPageIgnoresClicks) {
  // Built with nullptr and so unbound; the handler declines the click instead of acting on it.
  OnlineRenewStartRenewHandler unbound(nullptr);
  SOUI::EventCmd e(host->GetRoot()->FindChildByName(L"btn_restart_late"));
  EXPECT_EQ(unbound._HandleEvent(&e), 0);
  EXPECT_FALSE(QuitPosted());
}

}  // namespace
