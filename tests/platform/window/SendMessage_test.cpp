// Messages sent between threads: the sender blocks and the owner serves the message inside its
// message calls and waits.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/core/Errors.h"
#include "platform/core/ThreadId.h"
#include "platform/core/ThreadWait.h"
#include "platform/window/Window.h"
#include "tests/fixtures/TempMachine.h"
#include "tests/fixtures/TestWindow.h"

using namespace platform;
using sandpiper::test::TempMachine;
using sandpiper::test::TestWindow;

namespace {

// Each test owns a TempMachine for its whole body, including the threads it starts and joins.
class SendMessageTest : public ::testing::Test {
 protected:
  TempMachine machine_;
};

// True only when poll reports the one descriptor ready; a time-out (0) or an error (-1) both give
// false, and a time-out of 0 makes it a check that never blocks.
bool Readable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeoutMs) == 1;
}

// Runs the message loop of the calling thread until the flag is set.
void PumpUntil(const std::atomic<bool>& flag) {
  MSG msg;
  // The flag is read only between messages, so whoever sets it must also post something (kWake
  // here) or a GetMessageW that is already blocked never returns to see it.
  while (!flag) {
    // A return of 0 (WM_QUIT) or -1 (failure) also ends the loop.
    if (GetMessageW(&msg, nullptr, 0, 0) <= 0) break;
    DispatchMessageW(&msg);
  }
}

// Handled by nothing; it is posted only so that a blocked GetMessageW returns and PumpUntil reads
// its flag again.
constexpr UINT kWake = WM_USER + 99;

TEST_F(SendMessageTest, WorkerSendIsServedOnTheOwnerThreadInsideGetMessage) {
  const DWORD uiThread = GetCurrentThreadId();
  DWORD handledOn = 0;
  TestWindow w([&](HWND, UINT m, WPARAM wp, LPARAM lp) -> std::optional<LRESULT> {
    if (m != WM_USER) return std::nullopt;
    handledOn = GetCurrentThreadId();
    return static_cast<LRESULT>(wp + lp);
  });
  std::atomic<bool> done{false};
  std::thread worker([&] {
    LRESULT r = SendMessageW(w.hwnd(), WM_USER, 3, 4);
    EXPECT_EQ(r, 7);
    // The flag is set before the post, so the GetMessageW that returns kWake is followed by a
    // check that already sees true.
    done = true;
    PostMessageW(w.hwnd(), kWake, 0, 0);
  });
  PumpUntil(done);
  worker.join();
  EXPECT_EQ(handledOn, uiThread);
}

TEST_F(SendMessageTest, QueueStatusSeesAWaitingSendWithoutServingIt) {
  int served = 0;
  TestWindow w([&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m != WM_USER) return std::nullopt;
    ++served;
    return 0;
  });
  // The high word holds only the kinds that are new since the queue was last looked at, so it
  // starts at 0 for a drained queue.
  EXPECT_EQ(GetQueueStatus(QS_ALLINPUT) >> 16, 0u);
  std::thread worker([&] { SendMessageW(w.hwnd(), WM_USER, 0, 0); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Spins for up to 20 s until the worker's send shows up; the status calls themselves do not
  // serve it.
  while (!(GetQueueStatus(QS_SENDMESSAGE) >> 16 & QS_SENDMESSAGE) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_EQ(GetQueueStatus(QS_ALLINPUT) >> 16, static_cast<DWORD>(QS_SENDMESSAGE));
  EXPECT_EQ(GetQueueStatus(QS_POSTMESSAGE) >> 16, 0u) << "only the kinds asked for";
  EXPECT_EQ(served, 0) << "asking serves nothing";
  MSG msg;
  // This peek finds no posted message but serves the waiting send, which is what lets the worker's
  // SendMessageW return; joining before this would hang.
  PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);
  worker.join();
  EXPECT_EQ(served, 1);
  EXPECT_EQ(GetQueueStatus(QS_SENDMESSAGE) >> 16, 0u);
  PostMessageW(w.hwnd(), kWake, 0, 0);
  EXPECT_EQ(GetQueueStatus(QS_ALLINPUT) >> 16, static_cast<DWORD>(QS_POSTMESSAGE));
  // Takes the posted kWake out again so it does not stay in the test thread's queue.
  PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);
}

TEST_F(SendMessageTest, WorkerSendCompletesWhileTheOwnerSitsInANestedModalLoop) {
  int depth = 0;
  int depthWhenServed = 0;
  std::atomic<bool> modalEnd{false};
  std::atomic<bool> outerEnd{false};
  std::thread worker;
  HWND hwnd = nullptr;
  TestWindow w([&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    // Runs from the outer PumpUntil's DispatchMessageW, so the send below can only be served by
    // the inner loop, where depth is 1.
    if (m == WM_USER + 1) {  // opens a modal loop and starts the worker from inside it
      ++depth;
      // hwnd is captured by reference and was set before WM_USER + 1 was posted, so the worker
      // sees the real handle.
      worker = std::thread([&] {
        EXPECT_EQ(SendMessageW(hwnd, WM_USER + 2, 0, 0), 55);
        modalEnd = true;
        PostMessageW(hwnd, kWake, 0, 0);
      });
      PumpUntil(modalEnd);
      --depth;
      // The outer loop checks outerEnd right after this dispatch returns, so no extra wake message
      // is needed.
      outerEnd = true;
      return 0;
    }
    if (m == WM_USER + 2) {
      depthWhenServed = depth;
      return 55;
    }
    return std::nullopt;
  });
  hwnd = w.hwnd();
  PostMessageW(hwnd, WM_USER + 1, 0, 0);
  PumpUntil(outerEnd);
  worker.join();
  EXPECT_EQ(depthWhenServed, 1);
}

TEST_F(SendMessageTest, OwnerWaitingOnASignalServesSentMessages) {
  bool served = false;
  TestWindow w([&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m != WM_USER) return std::nullopt;
    served = true;
    return 1;
  });
  WaitSignal finished;
  std::thread worker([&] {
    SendMessageW(w.hwnd(), WM_USER, 0, 0);
    finished.Set();
  });
  // The handler runs on this thread while it sits in Wait, so served needs no atomic once the
  // worker is joined.
  EXPECT_TRUE(finished.Wait(20000));  // would deadlock if the wait did not serve the send
  worker.join();
  EXPECT_TRUE(served);
}

TEST_F(SendMessageTest, PumpWakesOnlyForSentMessages) {
  bool served = false;
  TestWindow w([&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_USER) served = true;
    return std::nullopt;
  });
  // wakeFd is expected to turn readable for a sent message and not for a posted one;
  // serveSentMessages serves what is waiting and drains it.
  const ThreadPump* pump = CurrentThreadPump();
  ASSERT_NE(pump, nullptr);
  ASSERT_GE(pump->wakeFd, 0);
  pump->serveSentMessages();  // a wake left over from an earlier test of this thread
  // Joining first means the post has finished before the zero-time-out check, so that check cannot
  // race it.
  std::thread([&] { PostMessageW(w.hwnd(), WM_USER + 5, 0, 0); }).join();
  EXPECT_FALSE(Readable(pump->wakeFd, 0));
  std::thread sender([&] { SendMessageW(w.hwnd(), WM_USER, 0, 0); });
  ASSERT_TRUE(Readable(pump->wakeFd, 20000));
  pump->serveSentMessages();
  sender.join();
  EXPECT_TRUE(served);
  EXPECT_FALSE(Readable(pump->wakeFd, 0));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));  // the posted message is still there
  EXPECT_EQ(msg.message, WM_USER + 5);
}

TEST_F(SendMessageTest, TimedOutSendIsWithdrawnWhenNotStarted) {
  bool served = false;
  TestWindow w([&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_USER) served = true;
    return std::nullopt;
  });
  LRESULT ok = 1;
  DWORD error = 0;
  DWORD_PTR result = 99;
  // The test thread stays in join and never pumps, so the 30 ms send cannot be started and must
  // time out, leaving 0 in result.
  std::thread([&] {
    ok = SendMessageTimeoutW(w.hwnd(), WM_USER, 0, 0, SMTO_BLOCK, 30, &result);
    error = GetLastError();
  }).join();
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(error, ERROR_TIMEOUT);
  EXPECT_EQ(result, 0u);
  MSG msg;
  // If the timed-out send had stayed queued, this peek would serve it and set served.
  PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);
  EXPECT_FALSE(served);
}

TEST_F(SendMessageTest, ThreadsSendingToEachOtherDoNotDeadlock) {
  // A sends to B; B's handler sends back to A while A is blocked in its send.
  HWND aWindow = nullptr;
  std::promise<HWND> bReady;
  std::atomic<bool> bStop{false};
  std::thread b([&] {
    TestWindow bw([&](HWND, UINT m, WPARAM wp, LPARAM) -> std::optional<LRESULT> {
      if (m != WM_USER) return std::nullopt;
      // B is in its handler while A is blocked in SendMessageW; A must serve this nested send
      // there. For wp 16: 16 * 2 = 32, plus 10 gives 42.
      return 10 + SendMessageW(aWindow, WM_USER + 1, wp, 0);
    });
    bReady.set_value(bw.hwnd());
    PumpUntil(bStop);
  });
  TestWindow aw([&](HWND, UINT m, WPARAM wp, LPARAM) -> std::optional<LRESULT> {
    if (m != WM_USER + 1) return std::nullopt;
    return static_cast<LRESULT>(wp) * 2;
  });
  // Set before bReady is read and before the send, so B's handler never sees a null aWindow.
  aWindow = aw.hwnd();
  HWND bWindow = bReady.get_future().get();
  EXPECT_EQ(SendMessageW(bWindow, WM_USER, 16, 0), 42);
  bStop = true;
  // bStop alone does not wake B's GetMessageW; the post does.
  PostMessageW(bWindow, kWake, 0, 0);
  b.join();
}

TEST_F(SendMessageTest, DestroyingTheWindowReleasesAWaitingSender) {
  auto w = std::make_unique<TestWindow>();
  const ThreadPump* pump = CurrentThreadPump();
  pump->serveSentMessages();  // a wake left over from an earlier test of this thread
  LRESULT ok = 1;
  DWORD error = 0;
  std::thread sender([&] {
    DWORD_PTR result;
    // INFINITE with a thread that never pumps: only destroying the window can release this sender.
    ok = SendMessageTimeoutW(w->hwnd(), WM_USER, 0, 0, SMTO_NORMAL, INFINITE, &result);
    error = GetLastError();
  });
  // The wake descriptor turning readable shows the send is queued, so DestroyWindow below acts on
  // a send that is already waiting.
  ASSERT_TRUE(Readable(pump->wakeFd, 20000));  // the message is queued
  DestroyWindow(w->hwnd());
  sender.join();
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(error, ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(SendMessageTest, OwnerThreadEndingReleasesAWaitingSender) {
  std::promise<HWND> created;
  std::promise<void> release;
  std::thread owner([&] {
    TestWindow::RegisterClass(TestWindow::kClass);
    HWND h = CreateWindowExW(0, TestWindow::kClass, L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    const ThreadPump* pump = CurrentThreadPump();
    created.set_value(h);
    // Blocks up to 20 s for the send, then waits for release and lets the thread end with the send
    // never served.
    Readable(pump->wakeFd, 20000);  // until the send has arrived; then end without serving it
    release.get_future().wait();
  });
  HWND h = created.get_future().get();
  std::thread sender([&] {
    EXPECT_EQ(SendMessageW(h, WM_USER, 0, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  });
  release.set_value();
  owner.join();
  sender.join();
  // Ending the owner thread also took its window away, and that is what released the sender with
  // an error.
  EXPECT_FALSE(IsWindow(h));
}

TEST_F(SendMessageTest, SenderProcessIsThisProcessBetweenThreads) {
  DWORD seen = 0;
  TestWindow w([&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m != WM_USER) return std::nullopt;
    // Asked inside the handler, while the send from the worker thread is being served.
    seen = GetMessageSenderProcessId();
    return 1;
  });
  std::atomic<bool> done{false};
  std::thread worker([&] {
    SendMessageW(w.hwnd(), WM_USER, 0, 0);
    done = true;
    PostMessageW(w.hwnd(), kWake, 0, 0);
  });
  PumpUntil(done);
  worker.join();
  EXPECT_EQ(seen, GetCurrentProcessId());
}

}  // namespace
