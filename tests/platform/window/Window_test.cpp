// Windows, queues, timers and window state on one thread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/Errors.h"
#include "platform/core/ThreadId.h"
#include "platform/window/Window.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/TempMachine.h"
#include "tests/fixtures/TestWindow.h"

using namespace platform;
using sandpiper::test::FakeClock;
using sandpiper::test::TempMachine;
using sandpiper::test::TestWindow;

namespace {

class WindowTest : public ::testing::Test {
 protected:
  // The settings describe one 1600 by 900 display with a 30-pixel taskbar.
  // MonitorComesFromTheMachineSettings checks a work-area bottom of 870, which is 900 minus 30.
  TempMachine machine_{"[display]\nwidth=1600\nheight=900\ntaskbar=30\n"};
};

// Removes every message for any window and any message range from the calling thread's queue, in
// queue order. Tests use it to show that nothing was left behind.
std::vector<MSG> DrainQueue() {
  std::vector<MSG> out;
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) out.push_back(msg);
  return out;
}

// Five windows are made and destroyed one after another. Each handle must differ from every
// earlier one, even though the earlier windows are already gone. Once its scope ends, each handle
// must be dead: posts to it fail with ERROR_INVALID_WINDOW_HANDLE and sends to it return 0.
TEST_F(WindowTest, HandlesAreNeverReusedAndDeadWindowsRefusePosts) {
  std::set<HWND> seen;
  for (int i = 0; i < 5; ++i) {
    TestWindow w;
    ASSERT_NE(w.hwnd(), nullptr);
    EXPECT_TRUE(seen.insert(w.hwnd()).second);
    EXPECT_TRUE(IsWindow(w.hwnd()));
  }
  for (HWND h : seen) {
    EXPECT_FALSE(IsWindow(h));
    // Clears the error first, so the code checked next can only come from this post.
    SetLastError(0);
    EXPECT_FALSE(PostMessageW(h, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(SendMessageW(h, WM_USER, 0, 0), 0);
  }
}

// The quit request is posted between the second and third user messages. The test still expects
// WM_USER + 3 to be handled before GetMessageW returns 0, so quit is delivered only after the
// posted messages run out.
TEST_F(WindowTest, PostedMessagesComeInOrderAndQuitComesAfterThem) {
  std::vector<UINT> handled;
  TestWindow w([&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    // Only messages from WM_USER up are recorded, so any lower-numbered messages the window
    // receives stay out of the list.
    if (m >= WM_USER) handled.push_back(m);
    return std::nullopt;
  });
  ASSERT_TRUE(PostMessageW(w.hwnd(), WM_USER + 1, 0, 0));
  ASSERT_TRUE(PostMessageW(w.hwnd(), WM_USER + 2, 0, 0));
  PostQuitMessage(42);
  ASSERT_TRUE(PostMessageW(w.hwnd(), WM_USER + 3, 0, 0));
  MSG msg;
  BOOL r;
  while ((r = GetMessageW(&msg, nullptr, 0, 0)) > 0) DispatchMessageW(&msg);
  // GetMessageW returns 0 for WM_QUIT and leaves the exit code 42 in wParam.
  EXPECT_EQ(r, 0);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 42u);
  EXPECT_THAT(handled, ::testing::ElementsAre(WM_USER + 1, WM_USER + 2, WM_USER + 3));
  EXPECT_TRUE(DrainQueue().empty());
}

// Three messages are queued: one for a, one for b, and one thread message with a null window.
TEST_F(WindowTest, PeekHonoursWindowAndRangeFiltersAndNoRemove) {
  TestWindow a, b;
  PostMessageW(a.hwnd(), WM_USER + 1, 1, 0);
  PostMessageW(b.hwnd(), WM_USER + 2, 2, 0);
  PostMessageW(nullptr, WM_APP, 3, 0);
  MSG msg;
  // Filtering on b finds b's message even though a's is ahead of it. PM_NOREMOVE leaves that
  // message in the queue.
  ASSERT_TRUE(PeekMessageW(&msg, b.hwnd(), 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.wParam, 2u);
  // The range WM_APP..WM_APP picks out only the thread message and removes it.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_APP, WM_APP, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_EQ(msg.hwnd, nullptr);
  // The two window messages remain in post order, 1 then 2, which shows that the peek on b did not
  // remove anything.
  auto rest = DrainQueue();
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].wParam, 1u);
  EXPECT_EQ(rest[1].wParam, 2u);
}

TEST_F(WindowTest, SendOnTheOwnerThreadIsADirectCall) {
  int calls = 0;
  // The result packs both parameters so the test can check them: wp 4 and lp 2 give 4 * 10 + 2 =
  // 42, and wp 1 and lp 1 give 11.
  TestWindow w([&](HWND, UINT m, WPARAM wp, LPARAM lp) -> std::optional<LRESULT> {
    if (m != WM_USER) return std::nullopt;
    ++calls;
    return static_cast<LRESULT>(wp * 10 + lp);
  });
  EXPECT_EQ(SendMessageW(w.hwnd(), WM_USER, 4, 2), 42);
  EXPECT_EQ(calls, 1);
  DWORD_PTR result = 0;
  // A timeout of 0 still succeeds. On the owner thread the send is a direct call, so nothing waits
  // and nothing is queued.
  EXPECT_TRUE(SendMessageTimeoutW(w.hwnd(), WM_USER, 1, 1, SMTO_NORMAL, 0, &result));
  EXPECT_EQ(result, 11u);
  EXPECT_TRUE(DrainQueue().empty());
}

TEST_F(WindowTest, DestroyDestroysOwnedWindowsFirstThenNotifiesAndDropsPostedMessages) {
  std::vector<std::pair<char, UINT>> log;
  // Builds a handler that captures the tag by value and the log by reference. It records only
  // destroy messages and WM_USER.
  auto recorder = [&](char who) {
    return [&, who](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
      if (m == WM_DESTROY || m == WM_NCDESTROY || m == WM_USER) log.emplace_back(who, m);
      return std::nullopt;
    };
  };
  auto parent = std::make_unique<TestWindow>(recorder('p'));
  TestWindow owned(recorder('o'), 0, parent->hwnd());
  TestWindow child(recorder('c'), WS_CHILD, parent->hwnd());
  EXPECT_EQ(GetWindow(owned.hwnd(), GW_OWNER), parent->hwnd());
  EXPECT_EQ(GetParent(child.hwnd()), parent->hwnd());
  // This post must never be handled. The expected log has no WM_USER, and the queue is empty after
  // the destroy.
  PostMessageW(parent->hwnd(), WM_USER, 0, 0);
  HWND p = parent->hwnd();
  ASSERT_TRUE(DestroyWindow(p));
  EXPECT_FALSE(IsWindow(owned.hwnd()));
  EXPECT_FALSE(IsWindow(child.hwnd()));
  EXPECT_FALSE(IsWindow(p));
  // Owned windows are fully destroyed first. Then the parent gets WM_DESTROY, then its children
  // are fully destroyed, and WM_NCDESTROY reaches the parent last.
  EXPECT_THAT(log, ::testing::ElementsAre(std::pair{'o', WM_DESTROY}, std::pair{'o', WM_NCDESTROY},
                                          std::pair{'p', WM_DESTROY}, std::pair{'c', WM_DESTROY},
                                          std::pair{'c', WM_NCDESTROY}, std::pair{'p', WM_NCDESTROY}));
  EXPECT_TRUE(DrainQueue().empty());
}

// A second thread may not destroy the window. The call fails with ERROR_ACCESS_DENIED and the
// window stays alive.
TEST_F(WindowTest, OnlyTheOwnerThreadDestroys) {
  TestWindow w;
  BOOL result = TRUE;
  DWORD error = 0;
  std::thread([&] {
    result = DestroyWindow(w.hwnd());
    // The error is read inside the worker, straight after the call, before anything else can
    // overwrite it.
    error = GetLastError();
  }).join();
  EXPECT_FALSE(result);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  EXPECT_TRUE(IsWindow(w.hwnd()));
}

// Classes are process state: a test that registers one takes it away again, so that the test
// passes when run again in the same process.
class ClassRegistration {
 public:
  // Stores the name so the destructor can unregister the class. An atom of 0 means registration
  // failed, and then the destructor does nothing.
  explicit ClassRegistration(const WNDCLASSEXW& wc) : name_(wc.lpszClassName), atom_(RegisterClassExW(&wc)) {}
  ~ClassRegistration() {
    if (atom_) UnregisterClassW(name_.c_str(), nullptr);
  }
  // Copying is deleted because a copy would unregister the class a second time.
  ClassRegistration(const ClassRegistration&) = delete;
  ClassRegistration& operator=(const ClassRegistration&) = delete;
  ATOM atom() const { return atom_; }

 private:
  std::wstring name_;
  ATOM atom_;
};

TEST_F(WindowTest, CreateFailsWhenTheProcedureRefusesCreation) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    // Returning -1 from WM_CREATE makes CreateWindowExW return null.
    return m == WM_CREATE ? -1 : DefWindowProcW(h, m, w, l);
  };
  wc.lpszClassName = L"AlwaysRefuses";
  ClassRegistration registration(wc);
  ASSERT_NE(registration.atom(), 0);
  // Registering the same name twice fails with ERROR_CLASS_ALREADY_EXISTS.
  EXPECT_EQ(RegisterClassExW(&wc), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  // The lower-case name must still find the class, since no class-not-found error is expected
  // here. Creation then fails because the procedure refuses it.
  EXPECT_EQ(CreateWindowExW(0, L"alwaysrefuses", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(CreateWindowExW(0, L"NoSuchClass", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
}

LRESULT g_firstCalls = 0;
LRESULT FirstProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // Returns the running count of WM_USER calls, so the first call returns 1 and the second returns
  // 2.
  if (m == WM_USER) return ++g_firstCalls;
  return DefWindowProcW(h, m, w, l);
}
WNDPROC g_previous = nullptr;
LRESULT SecondProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // Adds 100 to whatever the previous procedure returns: 100 + 1 = 101 on the first send.
  if (m == WM_USER) return 100 + CallWindowProcW(g_previous, h, m, w, l);
  return CallWindowProcW(g_previous, h, m, w, l);
}

TEST_F(WindowTest, WindowProcedureCanBeReplacedAndChained) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = FirstProc;
  wc.lpszClassName = L"ChainClass";
  ClassRegistration registration(wc);
  ASSERT_NE(registration.atom(), 0);
  HWND h = CreateWindowExW(0, L"ChainClass", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  // The counter is a global, so it is reset here to keep the expected results the same when the
  // test runs again in one process.
  g_firstCalls = 0;
  // SetWindowLongPtrW returns the procedure being replaced. SecondProc calls through to it via
  // g_previous.
  g_previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SecondProc)));
  EXPECT_EQ(g_previous, &FirstProc);
  EXPECT_EQ(SendMessageW(h, WM_USER, 0, 0), 101);
  SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_previous));
  // With FirstProc restored, the count carries on from 1, so this send returns 2.
  EXPECT_EQ(SendMessageW(h, WM_USER, 0, 0), 2);
  DestroyWindow(h);
}

TEST_F(WindowTest, TimersFireOnTheInjectedClock) {
  auto clock = std::make_shared<FakeClock>();
  // From here on, timers follow clock->Advance rather than real time.
  ScopedClock scoped(clock);
  TestWindow w;
  // A timer on a window keeps the id the caller gave, so SetTimer returns 7.
  ASSERT_EQ(SetTimer(w.hwnd(), 7, 500, nullptr), 7u);
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  clock->Advance(499);
  // At 499 ms the timer has not fired; at 500 ms it posts exactly one WM_TIMER.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  clock->Advance(1);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_TIMER);
  EXPECT_EQ(msg.hwnd, w.hwnd());
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));  // one message per period
  clock->Advance(500);
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_TRUE(KillTimer(w.hwnd(), 7));
  // Killing an id that is already gone returns false. After that, no later time brings another
  // message.
  EXPECT_FALSE(KillTimer(w.hwnd(), 7));
  clock->Advance(5000);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

// Records the id of each WM_TIMER that reaches TimerCallback, in order.
std::vector<UINT_PTR> g_timerCalls;
void TimerCallback(HWND, UINT message, UINT_PTR id, DWORD) {
  if (message == WM_TIMER) g_timerCalls.push_back(id);
}

TEST_F(WindowTest, ThreadTimerCallsItsProcedureWhenDispatched) {
  auto clock = std::make_shared<FakeClock>();
  ScopedClock scoped(clock);
  g_timerCalls.clear();
  // With a null window the id passed in is 0, and the test expects a non-zero id to be generated.
  UINT_PTR id = SetTimer(nullptr, 0, 20, TimerCallback);
  ASSERT_NE(id, 0u);
  clock->Advance(20);
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  // Dispatching the WM_TIMER calls TimerCallback, because the timer has no window procedure to
  // call.
  DispatchMessageW(&msg);
  EXPECT_THAT(g_timerCalls, ::testing::ElementsAre(id));
  KillTimer(nullptr, id);
}

TEST_F(WindowTest, GetMessageWakesWhenTheClockReachesATimer) {
  auto clock = std::make_shared<FakeClock>();
  ScopedClock scoped(clock);
  TestWindow w;
  SetTimer(w.hwnd(), 1, 60000, nullptr);
  // GetMessageW blocks on an empty queue. Advancing the clock from another thread must wake it
  // with the due WM_TIMER.
  std::thread mover([&] { clock->Advance(60000); });
  MSG msg;
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), 1);
  mover.join();
  EXPECT_EQ(msg.message, WM_TIMER);
}

// The state the window must show after each command.
struct ShowCase {
  int command;
  bool visible, iconic, zoomed;
};

TEST_F(WindowTest, ShowCommandsSetVisibleMinimisedAndMaximised) {
  // The cases run in order on one window, so each row depends on the row before it. SW_SHOWNA
  // keeps the earlier minimised state, and SW_HIDE hides the window while it stays iconic.
  const ShowCase cases[] = {
      {SW_HIDE, false, false, false},         {SW_SHOW, true, false, false},
      {SW_MINIMIZE, true, true, false},       {SW_RESTORE, true, false, false},
      {SW_SHOWMAXIMIZED, true, false, true},  {SW_SHOWMINIMIZED, true, true, false},
      {SW_SHOWNORMAL, true, false, false},    {SW_SHOWMINNOACTIVE, true, true, false},
      {SW_SHOWNA, true, true, false},         {SW_HIDE, false, true, false},
  };
  TestWindow w;
  bool wasVisible = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // ShowWindow returns non-zero only when the window was visible before the call, and wasVisible
    // carries that value from the previous row.
    EXPECT_EQ(ShowWindow(w.hwnd(), c.command) != 0, wasVisible);
    EXPECT_EQ(IsWindowVisible(w.hwnd()) != 0, c.visible);
    EXPECT_EQ(IsIconic(w.hwnd()) != 0, c.iconic);
    EXPECT_EQ(IsZoomed(w.hwnd()) != 0, c.zoomed);
    wasVisible = c.visible;
  }
}

TEST_F(WindowTest, VisibilityFollowsParentsAndEnabledStateReportsThePrevious) {
  TestWindow parent({}, WS_VISIBLE);
  TestWindow child({}, WS_CHILD | WS_VISIBLE, parent.hwnd());
  EXPECT_TRUE(IsWindowVisible(child.hwnd()));
  ShowWindow(parent.hwnd(), SW_HIDE);
  // A hidden parent makes its child invisible, but the child's own WS_VISIBLE style bit stays set.
  EXPECT_FALSE(IsWindowVisible(child.hwnd()));
  EXPECT_TRUE(GetWindowLongPtrW(child.hwnd(), GWL_STYLE) & WS_VISIBLE);

  EXPECT_TRUE(IsWindowEnabled(parent.hwnd()));
  // EnableWindow returns whether the window was disabled before the call. The first disable
  // returns FALSE, the second TRUE, and re-enabling returns TRUE.
  EXPECT_FALSE(EnableWindow(parent.hwnd(), FALSE));
  EXPECT_FALSE(IsWindowEnabled(parent.hwnd()));
  EXPECT_TRUE(EnableWindow(parent.hwnd(), FALSE));
  EXPECT_TRUE(EnableWindow(parent.hwnd(), TRUE));
  EXPECT_TRUE(IsWindowEnabled(parent.hwnd()));
  TestWindow disabled({}, WS_DISABLED);
  EXPECT_FALSE(IsWindowEnabled(disabled.hwnd()));
}

TEST_F(WindowTest, PositionsAndZOrder) {
  TestWindow a({}, 0, nullptr, L"alpha");
  TestWindow b({}, 0, nullptr, L"beta");
  // With a null title, FindWindowW returns the highest window of the class in the z-order.
  EXPECT_EQ(FindWindowW(TestWindow::kClass, nullptr), b.hwnd());  // the newest is on top
  ASSERT_TRUE(MoveWindow(a.hwnd(), 10, 20, 300, 200, TRUE));
  RECT r{};
  // Moving to 10,20 with size 300 by 200 gives right 310 and bottom 220.
  ASSERT_TRUE(GetWindowRect(a.hwnd(), &r));
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 20);
  EXPECT_EQ(r.right, 310);
  EXPECT_EQ(r.bottom, 220);
  EXPECT_EQ(FindWindowW(TestWindow::kClass, nullptr), b.hwnd());  // MoveWindow keeps the z-order
  ASSERT_TRUE(SetWindowPos(a.hwnd(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
  ASSERT_TRUE(GetWindowRect(a.hwnd(), &r));
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.right, 310);
  EXPECT_EQ(FindWindowW(TestWindow::kClass, nullptr), a.hwnd());
  // HWND_BOTTOM drops a below b, and BringWindowToTop lifts it back above b.
  SetWindowPos(a.hwnd(), HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(FindWindowW(TestWindow::kClass, nullptr), b.hwnd());
  BringWindowToTop(a.hwnd());
  EXPECT_EQ(FindWindowW(TestWindow::kClass, nullptr), a.hwnd());

  TestWindow child({}, WS_CHILD, a.hwnd());
  MoveWindow(child.hwnd(), 5, 6, 50, 60, TRUE);
  // The rectangle is in screen terms. The child at 5,6 inside a at 10,20 lands at 15,26, and its
  // 50 by 60 size gives 65,86.
  ASSERT_TRUE(GetWindowRect(child.hwnd(), &r));
  EXPECT_EQ(r.left, 15);
  EXPECT_EQ(r.top, 26);
  EXPECT_EQ(r.right, 65);
  EXPECT_EQ(r.bottom, 86);
}

TEST_F(WindowTest, FindWindowMatchesWithoutCaseAndSkipsChildrenAndMessageOnlyWindows) {
  TestWindow::RegisterClass(L"FinderClass");
  TestWindow top({}, 0, nullptr, L"Main Title", L"FinderClass");
  TestWindow child({}, WS_CHILD, top.hwnd(), L"Child Title", L"FinderClass");
  TestWindow hidden({}, 0, HWND_MESSAGE, L"Hidden Title", L"FinderClass");
  // Class and title must match regardless of case.
  EXPECT_EQ(FindWindowW(L"finderclass", L"MAIN TITLE"), top.hwnd());
  EXPECT_EQ(FindWindowW(L"FinderClass", L""), top.hwnd());
  EXPECT_EQ(FindWindowW(nullptr, L"main title"), top.hwnd());
  // Child windows and message-only windows are not found. Once SetParent makes the child
  // top-level, it can be found.
  EXPECT_EQ(FindWindowW(L"FinderClass", L"Child Title"), nullptr);
  EXPECT_EQ(FindWindowW(L"FinderClass", L"Hidden Title"), nullptr);
  EXPECT_EQ(FindWindowW(L"OtherClass", nullptr), nullptr);
  SetParent(child.hwnd(), nullptr);
  EXPECT_EQ(FindWindowW(L"FinderClass", L"Child Title"), child.hwnd());
}

TEST_F(WindowTest, DefaultProcedureAnswersTextAndCloseMessages) {
  TestWindow w({}, 0, nullptr, L"Hello");
  wchar_t buf[4] = {L'x', L'x', L'x', L'x'};
  // A 4-character buffer takes 3 characters plus the terminator, and the call returns 3. The full
  // text length is still 5.
  EXPECT_EQ(SendMessageW(w.hwnd(), WM_GETTEXT, 4, reinterpret_cast<LPARAM>(buf)), 3);
  EXPECT_STREQ(buf, L"Hel");
  EXPECT_EQ(SendMessageW(w.hwnd(), WM_GETTEXTLENGTH, 0, 0), 5);
  SendMessageW(w.hwnd(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"World"));
  wchar_t title[16];
  EXPECT_EQ(GetWindowTextW(w.hwnd(), title, 16), 5);
  EXPECT_STREQ(title, L"World");
  EXPECT_EQ(GetClassNameW(w.hwnd(), title, 16), 15);  // "SandpiperTestWi" fits with its terminator
  ShowWindow(w.hwnd(), SW_MINIMIZE);
  // The default procedure handles SC_RESTORE by taking the window out of the minimised state. It
  // handles WM_CLOSE by destroying the window.
  SendMessageW(w.hwnd(), WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_FALSE(IsIconic(w.hwnd()));
  SendMessageW(w.hwnd(), WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(w.hwnd()));
}

TEST_F(WindowTest, ForegroundFocusAndAttachedInput) {
  TestWindow a, b;
  ASSERT_TRUE(SetForegroundWindow(a.hwnd()));
  EXPECT_EQ(GetForegroundWindow(), a.hwnd());
  EXPECT_EQ(GetActiveWindow(), a.hwnd());
  // SetFocus returns the window that had focus before; nothing had it yet, so the result is null.
  EXPECT_EQ(SetFocus(b.hwnd()), nullptr);
  EXPECT_EQ(GetFocus(), b.hwnd());

  HWND other = nullptr;
  DWORD otherThread = 0;
  bool ready = false, done = false;
  std::mutex m;
  std::condition_variable cv;
  // The worker keeps its window alive until the main thread sets done. This lets the main thread
  // try focus on a window owned by another thread.
  std::thread t([&] {
    TestWindow w;
    {
      std::lock_guard lock(m);
      other = w.hwnd();
      otherThread = GetCurrentThreadId();
      ready = true;
    }
    cv.notify_all();
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
  });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return ready; });
  }
  EXPECT_EQ(SetFocus(other), nullptr);  // another thread's window: refused
  EXPECT_EQ(GetFocus(), b.hwnd());
  ASSERT_TRUE(AttachThreadInput(GetCurrentThreadId(), otherThread, TRUE));
  // After the two threads' input is attached, focus can move to the other thread's window.
  // SetFocus returns b, the previous focus.
  EXPECT_EQ(SetFocus(other), b.hwnd());
  EXPECT_EQ(GetFocus(), other);
  EXPECT_TRUE(AttachThreadInput(GetCurrentThreadId(), otherThread, FALSE));
  // A second detach fails, and so does attaching to a thread id the test expects not to exist.
  EXPECT_FALSE(AttachThreadInput(GetCurrentThreadId(), otherThread, FALSE));
  EXPECT_FALSE(AttachThreadInput(GetCurrentThreadId(), 0x7fffffff, TRUE));
  {
    std::lock_guard lock(m);
    done = true;
  }
  cv.notify_all();
  t.join();
  EXPECT_FALSE(IsWindow(other));  // the thread's end took its window
  DestroyWindow(a.hwnd());
  // Destroying the foreground window leaves no foreground window.
  EXPECT_EQ(GetForegroundWindow(), nullptr);
}

TEST_F(WindowTest, MonitorComesFromTheMachineSettings) {
  TestWindow on, off;
  MoveWindow(on.hwnd(), 100, 100, 300, 200, TRUE);
  // This window at 5000,5000 lies outside the 1600 by 900 display. MONITOR_DEFAULTTONULL gives
  // null for it, while MONITOR_DEFAULTTOPRIMARY gives the one display.
  MoveWindow(off.hwnd(), 5000, 5000, 300, 200, TRUE);
  HMONITOR monitor = MonitorFromWindow(on.hwnd(), MONITOR_DEFAULTTONULL);
  ASSERT_NE(monitor, nullptr);
  EXPECT_EQ(MonitorFromWindow(off.hwnd(), MONITOR_DEFAULTTONULL), nullptr);
  EXPECT_EQ(MonitorFromWindow(off.hwnd(), MONITOR_DEFAULTTOPRIMARY), monitor);
  MONITORINFO info{};
  EXPECT_FALSE(GetMonitorInfoW(monitor, &info));  // size not set
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoW(monitor, &info));
  EXPECT_EQ(info.rcMonitor.right, 1600);
  EXPECT_EQ(info.rcMonitor.bottom, 900);
  EXPECT_EQ(info.rcWork.bottom, 870);
  EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
  RECT desk{};
  ASSERT_TRUE(GetWindowRect(GetDesktopWindow(), &desk));
  EXPECT_EQ(desk.right, 1600);
  EXPECT_TRUE(IsWindow(GetDesktopWindow()));
  EXPECT_TRUE(IsWindowVisible(GetDesktopWindow()));
}

TEST_F(WindowTest, PostingNeedsAQueueAndStopsAtTheQuota) {
  SetLastError(0);
  // Posting to a thread id with no queue fails with ERROR_INVALID_THREAD_ID.
  EXPECT_FALSE(PostThreadMessageW(0x7ffffff0, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  TestWindow w;
  int accepted = 0;
  while (PostMessageW(w.hwnd(), WM_USER, 0, 0) && accepted < 20000) ++accepted;
  // The queue accepts exactly 10000 messages; the next post fails with ERROR_NOT_ENOUGH_QUOTA.
  EXPECT_EQ(accepted, 10000);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
  EXPECT_EQ(DrainQueue().size(), 10000u);
}

}  // namespace
