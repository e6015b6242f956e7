// The window hook holder: the 36-byte records, the message loop, and the hook server and its
// clients in one process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "Share/CHookWndProc/CHookWndProc.h"
#include "Share/MainThreadDispatcher.h"
#include "platform/core/ThreadId.h"
#include "platform/window/Window.h"
#include "tests/Share/WindowDoubles.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/TempMachine.h"
#include "tests/fixtures/TestWindow.h"

using namespace sandpiper::test;

namespace {

constexpr UINT kHolderProbe = WM_USER + 5;

// The thread id lets a test check on which thread a handler ran.
struct Seen {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD thread;
};

// Messages handed to a handler, from whatever thread it runs on.
class Recorder {
 public:
  // Handlers may run on a thread other than the test's, so every access to seen_ takes the mutex.
  // Each handler returns 1.
  HookHandler Handler() {
    return [this](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
      std::lock_guard lock(mutex_);
      seen_.push_back({w, m, wp, lp, platform::GetCurrentThreadId()});
      return 1;
    };
  }
  // Returns copies taken under the lock, so callers read them without holding it.
  std::vector<Seen> Messages(UINT message) {
    std::lock_guard lock(mutex_);
    std::vector<Seen> out;
    for (const auto& s : seen_)
      if (s.message == message) out.push_back(s);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

// Waits (serving this thread's messages) until the condition holds or ten seconds pass.
bool Eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  MSG msg;
  // Between checks the thread's queue is drained and dispatched, so messages sent to this thread
  // are served while it waits.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (platform::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) platform::DispatchMessageW(&msg);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A zeroed record holding only the request type and the window handle as an integer.
HookPipeRecord Request(std::int32_t type, HWND window) {
  HookPipeRecord r{};
  r.type = type;
  r.window = reinterpret_cast<std::uintptr_t>(window);
  return r;
}

class HookHolder : public ::testing::Test {
 protected:
  // Calling Instance here creates the dispatcher on the test thread.
  HookHolder() { MainThreadDispatcher::Instance(); }  // the test thread is the UI thread
  TempMachine machine_;
  // WM_CLOSE returns 0 without default handling, so sending it does not destroy the window.
  TestWindow watched_{[](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_CLOSE) return 0;  // stays open
    return std::nullopt;
  }};
};

// type and result take 4 bytes each, the window 8 at offset 8 and the message 4 at 16. wParam
// starts unaligned at 20 and lParam at 28, which makes 36 bytes with no padding. The pipe name is
// the process id followed by _hookpipe.
TEST_F(HookHolder, RecordLayout) {
  EXPECT_EQ(offsetof(HookPipeRecord, type), 0u);
  EXPECT_EQ(offsetof(HookPipeRecord, result), 4u);
  EXPECT_EQ(offsetof(HookPipeRecord, window), 8u);
  EXPECT_EQ(offsetof(HookPipeRecord, message), 16u);
  EXPECT_EQ(offsetof(HookPipeRecord, wParam), 20u);
  EXPECT_EQ(offsetof(HookPipeRecord, lParam), 28u);
  EXPECT_EQ(HookPipeName(4242), L"\\\\.\\pipe\\4242_hookpipe");
}

// The filter swallows the probe, so the window never sees it. Once the queue is empty the idle
// handler runs once and posts quit code 7, which Run returns. A handler can be removed only once.
TEST_F(HookHolder, MessageLoopFiltersIdlesAndReturnsTheQuitCode) {
  struct Filter : HOOKSPACE::CMessageFilter {
    int taken = 0;
    BOOL PreTranslateMessage(MSG* msg) override {
      if (msg->message != kHolderProbe) return FALSE;
      ++taken;
      return TRUE;
    }
  } filter;
  // Idle once the probe is taken: it asks the loop to end.
  struct Idle : HOOKSPACE::CIdleHandler {
    int calls = 0;
    BOOL OnIdle() override {
      if (++calls == 1) platform::PostQuitMessage(7);
      return FALSE;
    }
  } idle;
  int dispatched = 0;
  watched_.SetHandler([&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == kHolderProbe) ++dispatched;
    return std::nullopt;
  });
  HOOKSPACE::CMessageLoop loop;
  loop.AddMessageFilter(&filter);
  loop.AddIdleHandler(&idle);
  EXPECT_FALSE(loop.IsRunning());
  platform::PostMessageW(watched_.hwnd(), kHolderProbe, 0, 0);
  EXPECT_EQ(loop.Run(), 7);
  EXPECT_EQ(filter.taken, 1);
  EXPECT_EQ(dispatched, 0);
  EXPECT_EQ(idle.calls, 1);
  EXPECT_TRUE(loop.RemoveIdleHandler(&idle));
  EXPECT_FALSE(loop.RemoveIdleHandler(&idle));
}

// The first subscriber makes the server replace the window procedure. The second reuses that hook,
// and the original procedure comes back only when the count reaches 0.
TEST_F(HookHolder, TheServerHooksOnceForAllClientsAndUnhooksWhenTheLastLeaves) {
  const LONG_PTR original = platform::GetWindowLongPtrW(watched_.hwnd(), GWLP_WNDPROC);
  CHookWndHolder server;
  ASSERT_TRUE(server.StartServer());
  const std::wstring pipe = HookPipeName(platform::GetCurrentProcessId());
  const HWND w = watched_.hwnd();

  Recorder first, second;
  CHookActive one, two;
  ASSERT_TRUE(one.Connect(w, pipe));
  ASSERT_TRUE(one.SendRequest(Request(kHookRequest, w), first.Handler(), {}));
  EXPECT_EQ(server.Server().SubscriberCount(w), 1u);
  const LONG_PTR hooked = platform::GetWindowLongPtrW(w, GWLP_WNDPROC);
  EXPECT_NE(hooked, original);

  // SendMessageW returns once the hooked procedure has run, but the client's handler gets its copy
  // through the pipe later, hence the wait.
  platform::SendMessageW(w, kHolderProbe, 11, 22);
  ASSERT_TRUE(Eventually([&] { return !first.Messages(kHolderProbe).empty(); }));
  const Seen seen = first.Messages(kHolderProbe).front();
  EXPECT_EQ(seen.window, w);
  EXPECT_EQ(seen.wParam, 11u);
  EXPECT_EQ(seen.lParam, 22);

  // A second client of the same window: answered without hooking it again.
  ASSERT_TRUE(two.Connect(w, pipe));
  ASSERT_TRUE(two.SendRequest(Request(kHookRequest, w), second.Handler(), {}));
  EXPECT_EQ(server.Server().SubscriberCount(w), 2u);
  EXPECT_EQ(platform::GetWindowLongPtrW(w, GWLP_WNDPROC), hooked);
  platform::SendMessageW(w, kHolderProbe, 33, 44);
  // Both clients now receive the message, so the first has seen two probes.
  ASSERT_TRUE(Eventually([&] { return !second.Messages(kHolderProbe).empty() && first.Messages(kHolderProbe).size() == 2; }));

  // The first leaves: the window stays hooked for the second.
  one.Stop();
  ASSERT_TRUE(Eventually([&] { return server.Server().SubscriberCount(w) == 1; }));
  EXPECT_EQ(platform::GetWindowLongPtrW(w, GWLP_WNDPROC), hooked);
  platform::SendMessageW(w, kHolderProbe, 55, 66);
  ASSERT_TRUE(Eventually([&] { return second.Messages(kHolderProbe).size() == 2; }));
  EXPECT_EQ(second.Messages(kHolderProbe).back().wParam, 55u);
  // After Stop, Connect fails again.
  EXPECT_FALSE(one.Connect(w, pipe));  // stopped for good

  // The last leaves: the window's own procedure is back.
  two.Stop();
  ASSERT_TRUE(Eventually([&] { return server.Server().SubscriberCount(w) == 0; }));
  ASSERT_TRUE(Eventually([&] { return platform::GetWindowLongPtrW(w, GWLP_WNDPROC) == original; }));
}

// FakeClock records sleeps instead of waiting, so the connect bound passes at once. The number of
// 200 ms sleeps equals kConnectTimeoutMs / 200. SendRequest fails without a connection.
TEST_F(HookHolder, AClientThatFindsNoServerGivesUp) {
  auto clock = std::make_shared<FakeClock>();
  auto previous = platform::SetClock(clock);
  CHookActive client;
  // A pipe nobody serves: the retries every 200 ms end after the connect bound.
  EXPECT_FALSE(client.Connect(watched_.hwnd(), L"\\\\.\\pipe\\1_hookpipe"));
  EXPECT_FALSE(client.SendRequest(Request(kHookRequest, watched_.hwnd()), {}, {}));
  const auto sleeps = clock->Sleeps();
  ASSERT_FALSE(sleeps.empty());
  EXPECT_EQ(sleeps.front(), 200u);
  EXPECT_EQ(sleeps.size(), CHookActive::kConnectTimeoutMs / 200);
  platform::SetClock(previous);
}

// HookAcrossProcesses sends its request through the pipe to the server. The handlers run on the
// test thread, and lParam arrives unchanged. Once the holder is destroyed its subscription goes
// away.
TEST_F(HookHolder, AcrossThePipeTheHandlersRunOnTheUiThread) {
  MainWindowDouble main;
  CHookWndHolder server;
  ASSERT_TRUE(server.StartServer());
  Recorder recorder;
  {
    CHookWndHolder holder;
    ASSERT_EQ(holder.HookAcrossProcesses(watched_.hwnd(), recorder.Handler(), {}), 0);
    EXPECT_EQ(holder.GetWindow(), watched_.hwnd());
    platform::SendMessageW(watched_.hwnd(), WM_SIZE, 0, 0x00640032);
    platform::SendMessageW(watched_.hwnd(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(Eventually([&] {
      return !recorder.Messages(WM_SIZE).empty() && !recorder.Messages(WM_CLOSE).empty();
    }));
    for (UINT m : {WM_SIZE, WM_CLOSE}) {
      const Seen seen = recorder.Messages(m).front();
      EXPECT_EQ(seen.thread, platform::GetCurrentThreadId()) << m;
      EXPECT_EQ(seen.window, watched_.hwnd());
    }
    EXPECT_EQ(recorder.Messages(WM_SIZE).front().lParam, 0x00640032);
    // Unhook returns 1 when its request to the server was written.
    EXPECT_EQ(holder.Unhook(), 1);  // the request was written
  }
  ASSERT_TRUE(Eventually([&] { return server.Server().SubscriberCount(watched_.hwnd()) == 0; }));
}

// A window of this process is hooked in place: the handler runs inside SendMessageW, before it
// returns. After Unhook returns 0, messages no longer reach the handler, and an invalid handle
// makes Hook return -1.
TEST_F(HookHolder, AWindowOfThisProcessIsHookedDirectly) {
  CHookWndHolder holder;
  Recorder recorder;
  ASSERT_EQ(holder.Hook(watched_.hwnd(), recorder.Handler(), {}), 0);
  platform::SendMessageW(watched_.hwnd(), kHolderProbe, 1, 2);
  ASSERT_EQ(recorder.Messages(kHolderProbe).size(), 1u);  // at once, on this thread
  EXPECT_EQ(holder.Unhook(), 0);
  platform::SendMessageW(watched_.hwnd(), kHolderProbe, 1, 2);
  EXPECT_EQ(recorder.Messages(kHolderProbe).size(), 1u);
  EXPECT_EQ(holder.Hook(reinterpret_cast<HWND>(0x7777), {}, {}), -1);
}

}  // namespace
