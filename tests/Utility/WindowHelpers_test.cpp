// Window and process helpers of the general utility unit.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "Utility/WindowHelpers.h"
#include "platform/core/Clock.h"
#include "platform/core/ThreadId.h"
#include "platform/window/Window.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/TempMachine.h"
#include "tests/fixtures/TestWindow.h"

using namespace sandpiper::test;

namespace {

// Each test gets a 1000 x 800 display with a 40-pixel taskbar, which gives the 1000 x 760 work
// area the centring tests rely on.
class WindowHelpersTest : public ::testing::Test {
 protected:
  TempMachine machine_{"[display]\nwidth=1000\nheight=800\ntaskbar=40\n"};
};

// A fake clock that lets a test act when code sleeps on it.
class SleepHookClock final : public platform::IClock {
 public:
  // Runs after every sleep with the time reached, so a test can change the world between two
  // polls.
  std::function<void(std::uint64_t now)> onSleep;
  std::uint64_t NowMs() override { return inner_.NowMs(); }
  std::chrono::system_clock::time_point SystemNow() override { return inner_.SystemNow(); }
  // Counts the sleep, advances the inner fake clock by ms, then runs the hook.
  void SleepMs(std::uint64_t ms) override {
    ++sleeps;
    inner_.SleepMs(ms);
    if (onSleep) onSleep(inner_.NowMs());
  }
  int sleeps = 0;

 private:
  FakeClock inner_;
};

TEST_F(WindowHelpersTest, WaitForWindowRetriesEvery100MsUntilTheWindowAppears) {
  auto clock = std::make_shared<SleepHookClock>();
  platform::ScopedClock scoped(clock);
  const std::uint64_t start = clock->NowMs();
  std::unique_ptr<TestWindow> late;
  clock->onSleep = [&](std::uint64_t now) {
    // The window is made during the third sleep (now 300), the first time 250 ms have passed, so
    // the poll at 300 ms finds it.
    if (!late && now - start >= 250) late = std::make_unique<TestWindow>(TestWindow::Handler{}, 0, nullptr, L"Late One");
  };
  HWND found = WaitForWindow(TestWindow::kClass, L"Late One", 1000);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found, late->hwnd());
  EXPECT_EQ(clock->sleeps, 3);  // attempts at 0, 100, 200 and 300 ms

  clock->sleeps = 0;
  // A zero timeout makes a single attempt and never sleeps.
  EXPECT_EQ(WaitForWindow(L"NoSuchClass", L"", 0), nullptr);
  EXPECT_EQ(clock->sleeps, 0);
  EXPECT_EQ(WaitForWindow(L"NoSuchClass", L"", 1000), nullptr);
  // With no window, a 1000 ms timeout sleeps ten times in 100 ms steps before giving up.
  EXPECT_EQ(clock->sleeps, 10);
}

TEST_F(WindowHelpersTest, FindWindowByNameTreatsEmptyNamesAsAny) {
  TestWindow w({}, 0, nullptr, L"Some Title");
  // An empty class or title matches any, so either field alone finds the window.
  EXPECT_EQ(FindWindowByName(TestWindow::kClass, L""), w.hwnd());
  EXPECT_EQ(FindWindowByName(L"", L"Some Title"), w.hwnd());
  EXPECT_EQ(FindWindowByName(L"", L""), w.hwnd());
  EXPECT_EQ(FindWindowByName(TestWindow::kClass, L"Other"), nullptr);
}

TEST_F(WindowHelpersTest, ForceForegroundRestoresAMinimisedWindowAndRaisesIt) {
  TestWindow other({}, WS_VISIBLE);
  TestWindow target({}, WS_MINIMIZE);
  platform::SetForegroundWindow(other.hwnd());
  // The target starts minimised while another window is foreground; the call must restore, show
  // and raise it.
  EXPECT_NE(ForceForegroundWindow(target.hwnd()), 0);
  EXPECT_FALSE(platform::IsIconic(target.hwnd()));
  EXPECT_TRUE(platform::IsWindowVisible(target.hwnd()));
  EXPECT_EQ(platform::GetForegroundWindow(), target.hwnd());

  // A foreground window of another thread: the input is joined and released again.
  std::promise<HWND> made;
  // Keeps the other thread, and so its window, alive until the checks are done.
  std::promise<void> finish;
  std::thread t([&] {
    TestWindow theirs({}, WS_VISIBLE);
    platform::SetForegroundWindow(theirs.hwnd());
    made.set_value(theirs.hwnd());
    finish.get_future().wait();
  });
  // Blocks until the other thread's window is foreground.
  HWND theirs = made.get_future().get();
  EXPECT_EQ(platform::GetForegroundWindow(), theirs);
  EXPECT_NE(BringWindowToTopEx(other.hwnd(), HWND_TOP), 0);
  EXPECT_EQ(platform::GetForegroundWindow(), other.hwnd());
  // FindWindowW returns the topmost window of the class, so this shows other was also raised in
  // z-order.
  EXPECT_EQ(platform::FindWindowW(TestWindow::kClass, nullptr), other.hwnd());
  EXPECT_FALSE(platform::AttachThreadInput(platform::GetWindowThreadProcessId(theirs, nullptr),
                                           platform::GetCurrentThreadId(), FALSE));  // already detached
  finish.set_value();
  t.join();
}

TEST_F(WindowHelpersTest, ActivateWindowAndWaitEndsOnForegroundOrCancel) {
  auto clock = std::make_shared<FakeClock>();
  platform::ScopedClock scoped(clock);
  TestWindow w({}, WS_MINIMIZE);
  // Even with a zero timeout, the minimised window is activated and the call reports success.
  EXPECT_TRUE(ActivateWindowAndWait(w.hwnd(), nullptr, 0, nullptr));
  EXPECT_TRUE(ActivateWindowAndWait(w.hwnd(), nullptr, 5000, nullptr));
  EXPECT_FALSE(platform::IsIconic(w.hwnd()));

  // The window behind this handle is destroyed and can never become foreground, so the waits below
  // end only by cancel or timeout.
  HWND gone;
  {
    TestWindow temporary;
    gone = temporary.hwnd();
  }
  std::atomic<std::uint8_t> cancel{0};
  std::thread canceller([&] { cancel = 1; });
  // The clock never moves, so only the cancel flag can end this wait.
  EXPECT_FALSE(ActivateWindowAndWait(gone, nullptr, 5000, &cancel));
  canceller.join();
  // The clock moves until the wait gives up (a single step could land before the wait reads
  // its start time and leave it polling for ever).
  std::atomic<bool> ended{false};
  std::thread mover([&] {
    while (!ended.load()) {
      clock->Advance(1000);
      std::this_thread::yield();
    }
  });
  EXPECT_FALSE(ActivateWindowAndWait(gone, nullptr, 5000, nullptr));
  ended = true;
  mover.join();
}

TEST_F(WindowHelpersTest, MinimizeAndHide) {
  TestWindow w({}, WS_VISIBLE);
  MinimizeAndHideWindow(w.hwnd());
  EXPECT_TRUE(platform::IsIconic(w.hwnd()));
  EXPECT_FALSE(platform::IsWindowVisible(w.hwnd()));
}

TEST_F(WindowHelpersTest, CentringComputesTheCentreAndReportsWhenNothingMoves) {
  TestWindow w;
  platform::MoveWindow(w.hwnd(), 0, 0, 301, 201, TRUE);
  RECT area{-100, 0, 900, 500};
  // The window goes to the area centre minus half its size, with the halves rounded down. Left is
  // -100 + 500 - 150 = 250 and top is 250 - 100 = 150. The call returns true because the window
  // moved.
  EXPECT_TRUE(CenterWindowInRect(w.hwnd(), area, false, false));
  RECT r{};
  platform::GetWindowRect(w.hwnd(), &r);
  EXPECT_EQ(r.left, -100 - 150 + 500);
  EXPECT_EQ(r.top, 0 - 100 + 250);
  EXPECT_EQ(r.right - r.left, 301);
  // The window is already in place, so nothing moves and the call returns false.
  EXPECT_FALSE(CenterWindowInRect(w.hwnd(), area, false, false));
  // With the fourth argument set, the same unchanged placement reports true.
  EXPECT_TRUE(CenterWindowInRect(w.hwnd(), area, false, true));

  // Asynchronous placing does not keep the z-order: the window comes to the top.
  TestWindow above;
  EXPECT_EQ(platform::FindWindowW(TestWindow::kClass, nullptr), above.hwnd());
  // The asynchronous path brings w above the later window. Centred in 0..1000, it lands at 500 -
  // 150 = 350 and 500 - 100 = 400.
  EXPECT_TRUE(CenterWindowInRect(w.hwnd(), RECT{0, 0, 1000, 1000}, true, false));
  EXPECT_EQ(platform::FindWindowW(TestWindow::kClass, nullptr), w.hwnd());
  platform::GetWindowRect(w.hwnd(), &r);
  EXPECT_EQ(r.left, 350);
  EXPECT_EQ(r.top, 400);
}

TEST_F(WindowHelpersTest, CentringInTheWorkAreaAndOverAnotherWindow) {
  TestWindow w, reference;
  platform::MoveWindow(w.hwnd(), 0, 0, 200, 100, TRUE);
  // Work-area centre minus half the size: 500 - 100 = 400 and 380 - 50 = 330.
  ASSERT_TRUE(CenterWindowInWorkArea(w.hwnd(), false, false));
  RECT r{};
  platform::GetWindowRect(w.hwnd(), &r);
  EXPECT_EQ(r.left, 400);  // work area 1000 x 760
  EXPECT_EQ(r.top, 330);
  platform::MoveWindow(reference.hwnd(), 100, 100, 400, 300, TRUE);
  // The reference spans 100..500 by 100..400, so its centre is (300, 250) and the 200 x 100 window
  // goes to (200, 200).
  ASSERT_TRUE(CenterWindowOver(w.hwnd(), reference.hwnd(), false, false));
  platform::GetWindowRect(w.hwnd(), &r);
  EXPECT_EQ(r.left, 200);
  EXPECT_EQ(r.top, 200);
  platform::MoveWindow(w.hwnd(), 3000, 3000, 200, 100, TRUE);
  // With the fourth argument set, a window at (3000, 3000), outside the work area, gives false.
  EXPECT_FALSE(CenterWindowInWorkArea(w.hwnd(), false, true));
}

TEST_F(WindowHelpersTest, ParentsAreChangedOnlyWhenTheyDiffer) {
  TestWindow a, b, child({}, WS_CHILD, nullptr);
  SetWindowParent(child.hwnd(), a.hwnd());
  EXPECT_EQ(platform::GetParent(child.hwnd()), a.hwnd());
  ReparentWindow(child.hwnd(), b.hwnd());
  EXPECT_EQ(platform::GetParent(child.hwnd()), b.hwnd());
  // SetWindowParent returns the parent it replaces, here b.
  EXPECT_EQ(SetWindowParent(child.hwnd(), a.hwnd()), b.hwnd());
}

TEST_F(WindowHelpersTest, ClassAndTitleReaders) {
  TestWindow w({}, 0, nullptr, L"\u4e2d\u6587 title");
  EXPECT_EQ(GetWindowClassName(w.hwnd()), TestWindow::kClass);
  EXPECT_EQ(GetWindowClassNameA(w.hwnd()), "SandpiperTestWindow");
  EXPECT_EQ(GetWindowTitle(w.hwnd()), L"\u4e2d\u6587 title");
  EXPECT_EQ(GetWindowTitleA(w.hwnd()), "\xd6\xd0\xce\xc4 title");  // GBK
  // A null handle gives empty text in every form.
  EXPECT_EQ(GetWindowClassName(nullptr), L"");
  EXPECT_EQ(GetWindowTitle(nullptr), L"");
  EXPECT_EQ(GetWindowTitleA(nullptr), "");
}

TEST_F(WindowHelpersTest, WindowTextWithTimeoutDoesNotWaitForAHungWindow) {
  TestWindow w({}, 0, nullptr, L"Answer");
  EXPECT_EQ(GetWindowTextTimeout(w.hwnd(), 1000), L"Answer");  // own thread: a direct call
  std::wstring fromWorker;
  std::thread([&] { fromWorker = GetWindowTextTimeout(w.hwnd(), 30); }).join();  // this thread never pumps
  // The owning thread sat in join and answered nothing, so the 30 ms timeout gave empty text.
  EXPECT_EQ(fromWorker, L"");
  std::atomic<bool> done{false};
  std::thread worker([&] {
    fromWorker = GetWindowTextTimeout(w.hwnd(), 20000);
    done = true;
    // Wakes GetMessageW on the main thread so the loop sees done and ends; without it, the loop
    // could block with no message left to arrive.
    platform::PostMessageW(w.hwnd(), WM_NULL, 0, 0);
  });
  MSG msg;
  while (!done && platform::GetMessageW(&msg, nullptr, 0, 0) > 0) platform::DispatchMessageW(&msg);
  worker.join();
  EXPECT_EQ(fromWorker, L"Answer");
}

TEST_F(WindowHelpersTest, ExceptionTexts) {
  // GetExceptionTextW converts what() from the narrow multibyte code page; the Utf8W form reads it
  // as UTF-8 instead.
  EXPECT_EQ(GetExceptionTextW(std::runtime_error("\xb4\xed\xce\xf3 failed")), L"\u9519\u8bef failed");
  EXPECT_EQ(GetExceptionTextW(std::runtime_error("")), L"");
  EXPECT_EQ(GetExceptionTextUtf8W(std::runtime_error("\xe9\x94\x99 utf8")), L"\u9519 utf8");
}

TEST_F(WindowHelpersTest, InternetConnectionComesFromTheAdapters) {
  // Each adapter is a folder under the host's sys/class/net, holding an operstate file with its
  // state.
  auto net = machine_.Root() / "host/sys/class/net";
  auto adapter = [&](const std::string& name, const std::string& state) {
    std::filesystem::create_directories(net / name);
    std::ofstream(net / name / "operstate") << state << "\n";
  };
  // Points the host root at this temporary folder, so these adapter folders are the ones read.
  machine_.WriteIni("[display]\nwidth=1000\nheight=800\n[host]\nroot=" + (machine_.Root() / "host").string() + "\n");
  // Starts nonzero to show the flags are written even when no adapter exists.
  DWORD flags = 99;
  EXPECT_FALSE(IsInternetConnected(&flags));
  EXPECT_EQ(flags, 0u);
  adapter("lo", "unknown");
  adapter("eth0", "down");
  EXPECT_FALSE(IsInternetConnected(&flags));
  // An adapter that is down sets the flags to 0x40 but does not count as connected.
  EXPECT_EQ(flags, 0x40u);
  adapter("wlan0", "up");
  EXPECT_TRUE(IsInternetConnected(&flags));
  // An adapter that is up adds 0x02 and makes the result true.
  EXPECT_EQ(flags, 0x42u);
  EXPECT_TRUE(IsInternetConnected(nullptr));
}

TEST_F(WindowHelpersTest, A64BitProcessIsNeverWow64) { EXPECT_EQ(IsWow64(), 0); }

}  // namespace
