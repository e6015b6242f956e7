// The wait of a thread's queue: descriptor watches, WaitMessage and MsgWaitForMultipleObjectsEx.
//
// A test that needs the waiting thread to be inside its wait before another thread acts uses a
// gate: a watch whose "pending" hook opens it. A wait asks that hook twice before it first
// blocks: when it runs the watches (before it looks at the queue and the objects), then just
// before it polls. The gate opens at the second ask and the other thread acts only then, so the
// wake-up path is the one taken, whatever the scheduling.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/core/Sync.h"
#include "platform/core/ThreadId.h"
#include "platform/window/Window.h"
#include "platform/window/WindowBackEnd.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/TempMachine.h"
#include "tests/fixtures/TestWindow.h"

using namespace platform;
using sandpiper::test::FakeClock;
using sandpiper::test::TempMachine;
using sandpiper::test::TestWindow;

namespace {

constexpr UINT kFromFd = WM_APP + 1;
constexpr UINT kPosted = WM_APP + 2;
// Only guards against a hang turning into a stuck test; no result depends on it.
constexpr DWORD kGuardMs = 30000;

// MsgWaitForMultipleObjectsEx with the guard as its time-out. A wait that was not woken runs into
// the guard and then may still find its object signalled, so the guard running out is a failure.
DWORD GuardedMsgWait(DWORD count, const HANDLE* handles, DWORD wakeMask) {
  const auto start = std::chrono::steady_clock::now();
  const DWORD result = MsgWaitForMultipleObjectsEx(count, handles, kGuardMs, wakeMask, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kGuardMs)) << "not woken";
  return result;
}

class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int read() const { return fds_[0]; }
  void Write(char c) { [[maybe_unused]] auto r = ::write(fds_[1], &c, 1); }
  // -1 when nothing is there.
  int Read() {
    char c;
    return ::read(fds_[0], &c, 1) == 1 ? static_cast<unsigned char>(c) : -1;
  }
  void CloseRead() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    fds_[0] = -1;
  }
  void CloseWrite() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2];
};

// Stops a watch of the calling thread at the end of a test (the test thread's queue outlives it).
class ScopedWatch {
 public:
  ScopedWatch(int fd, short events, DescriptorCallback callback, DescriptorPending pending = {})
      : id_(WatchDescriptor(fd, events, std::move(callback), std::move(pending))) {}
  ~ScopedWatch() {
    if (id_) UnwatchDescriptor(id_);
  }
  ScopedWatch(const ScopedWatch&) = delete;
  ScopedWatch& operator=(const ScopedWatch&) = delete;
  UINT_PTR id() const { return id_; }

 private:
  UINT_PTR id_;
};

// Opens when the calling thread's queue wait is about to block (see above); another thread
// waits for that with Passed().
class Gate {
 public:
  Gate()
      : pipe_(), watch_(pipe_.read(), POLLIN, [](int, short) {}, [this] {
          if (++asks_ == 2) promise_.set_value();
          return false;
        }) {}
  void Passed() { future_.wait(); }

 private:
  Pipe pipe_;  // never written: the watch exists for its pending hook
  std::atomic<int> asks_{0};
  std::promise<void> promise_;
  std::shared_future<void> future_ = promise_.get_future().share();
  ScopedWatch watch_;
};

class QueueWaitTest : public ::testing::Test {
 protected:
  void TearDown() override {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  TempMachine machine_;
};

TEST_F(QueueWaitTest, WatchedDescriptorWakesGetMessageAndItsCallbackRunsOnTheWatchingThread) {
  Pipe pipe;
  TestWindow w;
  DWORD callbackThread = 0;
  ScopedWatch watch(pipe.read(), POLLIN, [&](int fd, short revents) {
    callbackThread = GetCurrentThreadId();
    EXPECT_EQ(fd, pipe.read());
    PostMessageW(w.hwnd(), kFromFd, static_cast<WPARAM>(pipe.Read()), revents);
  });
  ASSERT_NE(watch.id(), 0u);
  Gate gate;
  std::thread writer([&] {
    gate.Passed();  // the getter has run the watches, found nothing and is about to block
    pipe.Write('x');
  });
  MSG msg;
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), 1);
  writer.join();
  EXPECT_EQ(msg.message, kFromFd);
  EXPECT_EQ(msg.wParam, static_cast<WPARAM>('x'));
  EXPECT_TRUE(msg.lParam & POLLIN);
  EXPECT_EQ(callbackThread, GetCurrentThreadId());
}

TEST_F(QueueWaitTest, WatchRunsBeforePeekMessageLooksAtTheQueueButNeverInsideItself) {
  Pipe pipe;
  int calls = 0;
  BOOL nestedFound = TRUE;
  ScopedWatch watch(pipe.read(), POLLIN, [&](int, short) {
    ++calls;
    MSG inner;
    nestedFound = PeekMessageW(&inner, nullptr, kFromFd, kFromFd, PM_NOREMOVE);  // a nested loop
    PostThreadMessageW(GetCurrentThreadId(), kFromFd, static_cast<WPARAM>(pipe.Read()), 0);
  });
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(calls, 0);
  pipe.Write('a');
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, kFromFd);
  EXPECT_EQ(msg.wParam, static_cast<WPARAM>('a'));
  EXPECT_EQ(calls, 1);  // the nested PeekMessageW, with 'a' still unread, did not run it again
  EXPECT_FALSE(nestedFound);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(calls, 1);
}

TEST_F(QueueWaitTest, WatchStopsFromItsOwnCallbackOnHangUp) {
  Pipe pipe;
  UINT_PTR id = 0;
  std::vector<short> seen;
  id = WatchDescriptor(pipe.read(), POLLIN, [&](int, short revents) {
    seen.push_back(revents);
    if (revents & (POLLHUP | POLLERR)) {
      EXPECT_TRUE(UnwatchDescriptor(id));
    }
  });
  ASSERT_NE(id, 0u);
  pipe.CloseWrite();
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);
  PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0] & POLLHUP);
  SetLastError(0);
  EXPECT_FALSE(UnwatchDescriptor(id));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(QueueWaitTest, PendingHookRunsTheCallbackWithoutAReadableDescriptor) {
  Pipe pipe;  // never written
  int buffered = 2;  // input a client library has already read
  std::vector<short> seen;
  ScopedWatch watch(
      pipe.read(), POLLIN,
      [&](int, short revents) {
        seen.push_back(revents);
        if (buffered > 0 && --buffered == 0) PostThreadMessageW(GetCurrentThreadId(), kFromFd, 0, 0);
      },
      [&] { return buffered > 0; });
  MSG msg;
  // Would block for ever if the wait did not ask the hook.
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), 1);
  EXPECT_EQ(msg.message, kFromFd);
  EXPECT_EQ(seen, (std::vector<short>{0, 0}));
}

TEST_F(QueueWaitTest, WatchArgumentsAndOwnershipAreChecked) {
  auto noop = [](int, short) {};
  SetLastError(0);
  EXPECT_EQ(WatchDescriptor(-1, POLLIN, noop), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(WatchDescriptor(0, 0, noop), 0u);
  EXPECT_EQ(WatchDescriptor(0, POLLIN, nullptr), 0u);
  Pipe pipe;
  ScopedWatch watch(pipe.read(), POLLIN, noop);
  ASSERT_NE(watch.id(), 0u);
  BOOL fromOtherThread = TRUE;
  std::thread([&] { fromOtherThread = UnwatchDescriptor(watch.id()); }).join();
  EXPECT_FALSE(fromOtherThread);  // a watch belongs to the thread that made it
}

TEST_F(QueueWaitTest, WaitMessageReturnsWhenAnotherThreadPosts) {
  TestWindow w;
  Gate gate;
  std::thread poster([&] {
    gate.Passed();
    PostMessageW(w.hwnd(), kPosted, 7, 0);
  });
  EXPECT_TRUE(WaitMessage());
  poster.join();
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, kPosted);
  EXPECT_EQ(msg.wParam, 7u);
}

// ---- MsgWaitForMultipleObjectsEx -------------------------------------------------------------

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

TEST_F(QueueWaitTest, MsgWaitWakesWhenAnotherThreadSignalsAnObject) {
  Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  Gate gate;
  std::thread setter([&] {
    gate.Passed();
    SetEvent(event.get());
  });
  const HANDLE handles[] = {event.get()};
  EXPECT_EQ(GuardedMsgWait(1, handles, QS_ALLINPUT), WAIT_OBJECT_0);
  setter.join();
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, handles, 0, QS_ALLINPUT, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // auto-reset
}

TEST_F(QueueWaitTest, MsgWaitGivesTheFirstSignalledObjectAndTakesWhatItAcquires) {
  Handle idle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle manual(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  Handle semaphore(CreateSemaphoreW(nullptr, 1, 5, nullptr));
  {
    const HANDLE handles[] = {idle.get(), semaphore.get(), manual.get()};
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(3, handles, 0, QS_ALLINPUT, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(3, handles, 0, QS_ALLINPUT, 0), WAIT_OBJECT_0 + 2);  // the count is gone
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(3, handles, 0, QS_ALLINPUT, 0), WAIT_OBJECT_0 + 2);  // manual stays set
  }
  const HANDLE handles[] = {idle.get()};
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, handles, 0, QS_ALLINPUT, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(QueueWaitTest, MsgWaitReportsNewInputForTheMaskAndOldInputOnlyWhenAsked) {
  Handle idle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const HANDLE handles[] = {idle.get()};
  TestWindow w;
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  PostMessageW(w.hwnd(), kPosted, 0, 0);
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, handles, 0, QS_KEY, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, handles, 0, QS_POSTMESSAGE, 0), WAIT_OBJECT_0 + 1);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));  // looked at: no longer new
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, handles, 0, QS_POSTMESSAGE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, handles, 0, QS_POSTMESSAGE, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0 + 1);
}

TEST_F(QueueWaitTest, MsgWaitAllNeedsEveryObjectAndInput) {
  Handle event(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  const HANDLE handles[] = {event.get()};
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, handles, 0, QS_POSTMESSAGE, MWMO_WAITALL), static_cast<DWORD>(WAIT_TIMEOUT));
  PostThreadMessageW(GetCurrentThreadId(), kPosted, 0, 0);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, TRUE, 0, QS_POSTMESSAGE), WAIT_OBJECT_0);
  // The event was taken only when the wait was satisfied.
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(QueueWaitTest, MsgWaitServesMessagesSentFromAnotherThreadWhileItWaits) {
  DWORD servedOn = 0;
  TestWindow w([&](HWND, UINT m, WPARAM wp, LPARAM) -> std::optional<LRESULT> {
    if (m != WM_USER) return std::nullopt;
    servedOn = GetCurrentThreadId();
    return static_cast<LRESULT>(wp * 2);
  });
  Handle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  LRESULT answer = 0;
  std::thread sender([&] {
    answer = SendMessageW(w.hwnd(), WM_USER, 21, 0);  // blocks until the waiting thread serves it
    SetEvent(done.get());
  });
  const HANDLE handles[] = {done.get()};
  EXPECT_EQ(GuardedMsgWait(1, handles, QS_POSTMESSAGE), WAIT_OBJECT_0);
  sender.join();
  EXPECT_EQ(answer, 42);
  EXPECT_EQ(servedOn, GetCurrentThreadId());
}

TEST_F(QueueWaitTest, MsgWaitRunsWatchesAndWakesForWhatTheyPost) {
  Pipe pipe;
  ScopedWatch watch(pipe.read(), POLLIN, [&](int, short) {
    PostThreadMessageW(GetCurrentThreadId(), kFromFd, static_cast<WPARAM>(pipe.Read()), 0);
  });
  Gate gate;
  std::thread writer([&] {
    gate.Passed();
    pipe.Write('m');
  });
  EXPECT_EQ(GuardedMsgWait(0, nullptr, QS_POSTMESSAGE), WAIT_OBJECT_0);
  writer.join();
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, kFromFd);
  EXPECT_EQ(msg.wParam, static_cast<WPARAM>('m'));
}

TEST_F(QueueWaitTest, MsgWaitWakesForATimerOnTheInjectedClock) {
  auto clock = std::make_shared<FakeClock>();
  ScopedClock scoped(clock);
  const UINT_PTR timer = SetTimer(nullptr, 0, 60000, nullptr);
  ASSERT_NE(timer, 0u);
  Gate gate;
  std::thread mover([&] {
    gate.Passed();
    clock->Advance(60000);
  });
  EXPECT_EQ(GuardedMsgWait(0, nullptr, QS_TIMER), WAIT_OBJECT_0);
  mover.join();
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_EQ(msg.wParam, timer);
  KillTimer(nullptr, timer);
}

TEST_F(QueueWaitTest, MsgWaitRefusesWhatItCannotDo) {
  struct Case {
    const char* name;
    DWORD count;
    bool badHandle;
    DWORD flags;
    DWORD error;
  };
  const Case cases[] = {
      {"alertable", 1, false, MWMO_ALERTABLE, ERROR_INVALID_PARAMETER},
      {"unknown flag", 1, false, 0x80, ERROR_INVALID_PARAMETER},
      {"too many objects", MAXIMUM_WAIT_OBJECTS, false, 0, ERROR_INVALID_PARAMETER},
      {"bad handle", 1, true, 0, ERROR_INVALID_HANDLE},
  };
  Handle event(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<HANDLE> handles(c.count, event.get());
    if (c.badHandle) handles[0] = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0xBAD0));
    SetLastError(0);
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(c.count, handles.data(), 0, QS_ALLINPUT, c.flags), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

}  // namespace
