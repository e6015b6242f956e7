// Calls carried to the UI thread: dispatcher receivers and RunOnUiThread. The test thread is the
// UI thread. Tests that need a dispatcher that has never seen a window run in a fresh process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Share/MainThreadDispatcher.h"
#include "platform/core/Clock.h"
#include "platform/core/ThreadId.h"
#include "platform/window/Window.h"
#include "tests/Share/WindowDoubles.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/TempMachine.h"

using namespace sandpiper::test;
using ::testing::ElementsAre;

namespace {

// Runs body in a new process started for this test alone, so that the process-wide dispatcher
// starts empty there; the test fails when a check inside fails.
#define IN_FRESH_PROCESS(body)                                         \
  do {                                                                 \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                    \
    EXPECT_EXIT(                                                       \
        {                                                              \
          body;                                                        \
          std::exit(::testing::Test::HasFailure() ? 1 : 0);            \
        },                                                             \
        ::testing::ExitedWithCode(0), "");                             \
  } while (0)

class DispatcherTest : public ::testing::Test {
 protected:
  // Calling Instance in the constructor creates the process-wide dispatcher on the thread that
  // builds the fixture before any test body posts.
  DispatcherTest() { MainThreadDispatcher::Instance(); }  // the test thread is the UI thread
  // Each test gets its own machine folder. The first test below checks that a fresh process
  // removes its own.
  TempMachine machine_;
};

// SP_FRESH_SCRATCH and TMPDIR are set before IN_FRESH_PROCESS starts the child, so the child
// inherits both. Because the child reruns this body from its start, it takes the scratch path from
// SP_FRESH_SCRATCH instead of building one from its own pid.
TEST_F(DispatcherTest, AFreshProcessLeavesNoMachineFolderBehind) {
  // The fresh process makes its own machine folder, in the temporary folder it inherits. It runs
  // this test from its start again, so it finds the scratch folder named in its environment.
  const char* inherited = std::getenv("SP_FRESH_SCRATCH");
  // In the parent the folder is named after its pid, for example sp-fresh-1234 under the temporary
  // folder. In the child the inherited value wins, so both name the same folder.
  const auto scratch = inherited ? std::filesystem::path(inherited)
                                 : std::filesystem::temp_directory_path() /
                                       ("sp-fresh-" + std::to_string(::getpid()));
  std::filesystem::create_directories(scratch);
  // The old TMPDIR is saved here. It is restored afterwards, or unset if it was absent, so later
  // tests in this process keep the original temporary folder.
  const char* previous = std::getenv("TMPDIR");
  const std::string saved = previous ? previous : "";
  ::setenv("SP_FRESH_SCRATCH", scratch.c_str(), 1);
  ::setenv("TMPDIR", scratch.c_str(), 1);
  // Inside the child, the fixture's machine folder must sit directly in scratch, which shows the
  // child used the inherited TMPDIR.
  IN_FRESH_PROCESS({ EXPECT_EQ(machine_.Root().parent_path(), scratch); });
  ::unsetenv("SP_FRESH_SCRATCH");
  if (previous)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  // After the child exits, any entry starting with "sandpiper-test-" is a machine folder the child
  // left behind. rfind(prefix, 0) == 0 is a starts-with test.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(scratch)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("sandpiper-test-", 0) == 0) left.push_back(name);
  }
  EXPECT_THAT(left, ::testing::IsEmpty());
  std::filesystem::remove_all(scratch);
}

// The returned function appends name to log and, when thread is given, stores the id of the thread
// it ran on. It ignores its three arguments and returns 0. log is not locked, so tests read it
// only after the calls have run.
MainThreadFunction Record(std::vector<std::string>* log, std::string name, DWORD* thread = nullptr) {
  return [log, name, thread](std::uint32_t, std::uint64_t, std::int64_t) {
    log->push_back(name);
    if (thread) *thread = platform::GetCurrentThreadId();
    return 0;
  };
}

// In a fresh process, receiver ids and call ids come from one counter: the first receiver gets 1,
// its first posted call 2, and the next receiver 3.
TEST_F(DispatcherTest, FirstIdsComeFromOneCounter) {
  IN_FRESH_PROCESS({
    CMgrMainThreadTask receiver;
    EXPECT_EQ(receiver.GetId(), 1);
    EXPECT_EQ(receiver.PostFunction([](std::uint32_t, std::uint64_t, std::int64_t) { return 0; }, 0, 0, 0, false), 2);
    CMgrMainThreadTask second;
    EXPECT_EQ(second.GetId(), 3);
  });
}

// Calls posted from a worker before any main window exists wait in their receivers. Destroying r3
// runs its call at once. When the window's WM_INITDIALOG flushes the rest, they come out grouped
// by receiver, r1 before r2, each in posted order, although r2-a was posted first.
TEST_F(DispatcherTest, CallsQueuedBeforeTheWindowExistsRunInOrderWhenItAppears) {
  IN_FRESH_PROCESS({
    std::vector<std::string> log;
    auto r1 = std::make_unique<CMgrMainThreadTask>();
    auto r2 = std::make_unique<CMgrMainThreadTask>();
    auto r3 = std::make_unique<CMgrMainThreadTask>();
    std::thread([&] {
      // Posting from a worker thread queues the calls instead of running them, so the log is still
      // empty after join.
      r2->PostFunction(Record(&log, "r2-a"), 0, 0, 0, false);
      r1->PostFunction(Record(&log, "r1-b"), 0, 0, 0, false);
      r3->PostFunction(Record(&log, "r3-c"), 0, 0, 0, false);
      r2->PostFunction(Record(&log, "r2-d"), 0, 0, 0, false);
    }).join();
    EXPECT_TRUE(log.empty());
    r3.reset();  // runs its pending call now
    EXPECT_THAT(log, ElementsAre("r3-c"));
    MainWindowDouble main;  // stored, then WM_INITDIALOG flushes
    EXPECT_EQ(main.initDialogs, 1);
    PumpUntil([&] { return r1->GetTaskCount() == 0 && r2->GetTaskCount() == 0; });
    EXPECT_THAT(log, ElementsAre("r3-c", "r1-b", "r2-a", "r2-d"));
  });
}

// With no window and a sync post made on the UI thread, the call runs inside PostFunction. The
// returned id names no task and nothing stays queued.
TEST_F(DispatcherTest, SyncPostOnTheUiThreadWithoutWindowRunsAtOnce) {
  IN_FRESH_PROCESS({
    std::vector<std::string> log;
    CMgrMainThreadTask receiver;
    std::int32_t id = receiver.PostFunction(Record(&log, "now"), 0, 0, 0, true);
    EXPECT_THAT(log, ElementsAre("now"));
    EXPECT_FALSE(receiver.HasTask(id));
    EXPECT_EQ(receiver.GetTaskCount(), 0u);
  });
}

// A sync post from a worker with no window blocks, sleeping 100 ms on the process clock between
// checks for a window. The fake clock records each sleep, so the test waits for three sleeps and
// confirms the worker has not returned. It then makes the window and pumps until the call has run
// on this thread.
TEST_F(DispatcherTest, SyncPostFromAWorkerWaitsForTheWindowPollingEvery100Ms) {
  IN_FRESH_PROCESS({
    auto clock = std::make_shared<FakeClock>();
    platform::ScopedClock scoped(clock);
    std::vector<std::string> log;
    DWORD ranOn = 0;
    CMgrMainThreadTask receiver;
    std::atomic<bool> returned{false};
    std::thread worker([&] {
      receiver.PostFunction(Record(&log, "sync", &ranOn), 0, 0, 0, true);
      returned = true;
      platform::PostMessageW(MainThreadDispatcher::Instance().GetWindow(), WM_NULL, 0, 0);  // wake the loop
    });
    while (clock->Sleeps().size() < 3) std::this_thread::yield();
    EXPECT_FALSE(returned);
    MainWindowDouble main;
    PumpUntil([&] { return returned.load(); });
    worker.join();
    EXPECT_THAT(log, ElementsAre("sync"));
    EXPECT_EQ(ranOn, platform::GetCurrentThreadId());
    for (auto ms : clock->Sleeps()) EXPECT_EQ(ms, 100u);
    EXPECT_EQ(receiver.GetTaskCount(), 0u);
  });
}

// Destroying the receiver while a worker waits for a window runs the pending sync call on the
// destroying thread and releases the worker, so join returns.
TEST_F(DispatcherTest, SyncPostWaitingForAWindowEndsWhenTheReceiverGoes) {
  IN_FRESH_PROCESS({
    auto clock = std::make_shared<FakeClock>();
    platform::ScopedClock scoped(clock);
    std::vector<std::string> log;
    auto receiver = std::make_unique<CMgrMainThreadTask>();
    std::thread worker([&] { receiver->PostFunction(Record(&log, "sync"), 0, 0, 0, true); });
    while (clock->Sleeps().empty()) std::this_thread::yield();
    receiver.reset();  // runs the call on this thread; the worker stops waiting
    worker.join();
    EXPECT_THAT(log, ElementsAre("sync"));
  });
}

// An async post from a worker runs later on the UI thread while it pumps, and the arguments 7, 8
// and -9 reach the function unchanged.
TEST_F(DispatcherTest, AsyncPostFromAWorkerRunsOnTheUiThread) {
  MainWindowDouble main;
  std::vector<std::string> log;
  DWORD ranOn = 0;
  CMgrMainThreadTask receiver;
  std::int32_t id = 0;
  std::uint32_t code = 0;
  std::uint64_t param = 0;
  std::int64_t payload = 0;
  std::thread([&] {
    id = receiver.PostFunction(
        [&](std::uint32_t c, std::uint64_t p, std::int64_t l) {
          code = c, param = p, payload = l;
          ranOn = platform::GetCurrentThreadId();
          return 5;
        },
        7, 8, -9, false);
  }).join();
  // After the worker joins, the call is still queued, because only this thread's message loop runs
  // it.
  EXPECT_TRUE(receiver.HasTask(id));
  PumpUntil([&] { return !receiver.HasTask(id); });
  EXPECT_EQ(ranOn, platform::GetCurrentThreadId());
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(param, 8u);
  EXPECT_EQ(payload, -9);
}

TEST_F(DispatcherTest, SyncPostFromAWorkerReturnsAfterTheCallRan) {
  MainWindowDouble main;
  CMgrMainThreadTask receiver;
  std::atomic<bool> ran{false}, sawRun{false}, returned{false};
  std::thread worker([&] {
    receiver.PostFunction(
        [&](std::uint32_t, std::uint64_t, std::int64_t) {
          ran = true;
          return 0;
        },
        0, 0, 0, true);
    // sawRun reads ran only after PostFunction returned, so it is true only if the sync post
    // waited for the call to finish.
    sawRun = ran.load();
    returned = true;
    platform::PostMessageW(main.hwnd(), WM_NULL, 0, 0);
  });
  PumpUntil([&] { return returned.load(); });
  worker.join();
  EXPECT_TRUE(sawRun);
}

TEST_F(DispatcherTest, DestroyingAReceiverRunsPendingCallsInOrderAndDropsTakenOnes) {
  MainWindowDouble main;
  std::vector<std::string> log;
  DWORD ranOn = 0;
  auto receiver = std::make_unique<CMgrMainThreadTask>();
  receiver->PostFunction(Record(&log, "one", &ranOn), 0, 0, 0, false);
  std::int32_t taken = receiver->PostFunction(Record(&log, "taken"), 0, 0, 0, false);
  receiver->PostFunction(Record(&log, "two"), 0, 0, 0, false);
  receiver->PostFunction(Record(&log, "three"), 0, 0, 0, false);
  // MoveToTaken returns 0 here and takes the item out of the pending set, so the count drops from
  // four to three.
  EXPECT_EQ(receiver->MoveToTaken(taken), 0);
  EXPECT_FALSE(receiver->HasTask(taken));
  EXPECT_EQ(receiver->GetTaskCount(), 3u);
  // Destroying the receiver on another thread runs "one", "two" and "three" there in posted order.
  // The taken item never runs.
  std::thread([&] { receiver.reset(); }).join();
  EXPECT_THAT(log, ElementsAre("one", "two", "three"));
  EXPECT_NE(ranOn, platform::GetCurrentThreadId());  // on the destroying thread
  // The posted messages for all four items are still in this thread's queue. Dispatching them now
  // must run nothing more.
  MSG msg;
  while (platform::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) platform::DispatchMessageW(&msg);
  EXPECT_EQ(log.size(), 3u);  // their messages find no receiver
}

TEST_F(DispatcherTest, MessageReachingAWindowNoLongerStoredIsIgnored) {
  MainWindowDouble first;
  std::vector<std::string> log;
  CMgrMainThreadTask receiver;
  std::int32_t id = receiver.PostFunction(Record(&log, "late"), 0, 0, 0, false);
  // The call's message was aimed at the first window. Once the second window becomes the stored
  // one, dispatching that message runs nothing and the item stays pending.
  MainWindowDouble second;  // replaces the stored window
  MSG msg;
  while (platform::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) platform::DispatchMessageW(&msg);
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(receiver.HasTask(id));
  EXPECT_EQ(MainThreadDispatcher::Instance().GetWindow(), second.hwnd());
}

TEST_F(DispatcherTest, RemovedItemIsNotTouchedWhenItsMessageArrives) {
  MainWindowDouble main;
  std::vector<std::string> log;
  CMgrMainThreadTask receiver;
  std::int32_t id = receiver.PostFunction(Record(&log, "removed"), 0, 0, 0, false);
  // RemoveTask returns 1 for the id it removed. Its message is still delivered once below, but it
  // finds no item to run.
  EXPECT_EQ(receiver.RemoveTask(id), 1);
  MSG msg;
  int delivered = 0;
  while (platform::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    delivered += msg.message == WM_MAIN_THREAD_TASK;
    platform::DispatchMessageW(&msg);
  }
  EXPECT_EQ(delivered, 1);
  EXPECT_TRUE(log.empty());
}

TEST_F(DispatcherTest, EmptyCallableAndCallbackObjects) {
  MainWindowDouble main;
  CMgrMainThreadTask receiver;
  // An empty MainThreadFunction posted sync leaves no task behind.
  std::int32_t id = receiver.PostFunction(MainThreadFunction{}, 0, 0, 0, true);
  EXPECT_FALSE(receiver.HasTask(id));

  struct Callback : IMainThreadCallback {
    std::int32_t Invoke(std::uint32_t code, std::uint64_t param, std::int64_t payload) override {
      seen = static_cast<std::int64_t>(code) + static_cast<std::int64_t>(param) + payload;
      return 1;
    }
    std::int64_t seen = 0;
  };
  auto callback = std::make_shared<Callback>();
  // A sync PostObject runs Invoke at once with 1, 2 and 3, so seen becomes 6.
  id = receiver.PostObject(callback, 1, 2, 3, true);
  EXPECT_EQ(callback->seen, 6);
  EXPECT_FALSE(receiver.HasTask(id));
  EXPECT_EQ(callback.use_count(), 1);  // the item released it

  // An item of kind 0 has nothing to call, and Run returns 0.
  MainThreadTaskItem none;
  none.kind = 0;
  EXPECT_EQ(none.Run(), 0);
  EXPECT_EQ(receiver.ClearAll(), 1);
}

// Calls `send` on a worker thread with a function that marks where it ran; the call must return
// only after the mark ran, on this (the window's) thread.
void ExpectRanOnThisThreadBeforeReturn(HWND window, const std::function<void(const std::function<void()>&)>& send) {
  // The worker reads ran right after send returns, so ranBeforeReturn is true only if send blocked
  // until mark ran.
  std::atomic<bool> returned{false};
  DWORD ranOn = 0;
  bool ranBeforeReturn = false;
  std::thread worker([&] {
    bool ran = false;
    send([&] {
      ran = true;
      ranOn = platform::GetCurrentThreadId();
    });
    ranBeforeReturn = ran;
    returned = true;
    platform::PostMessageW(window, WM_NULL, 0, 0);
  });
  // This thread must pump for the window to run the closure. Without the pump, the worker's send
  // would never return.
  PumpUntil([&] { return returned.load(); });
  worker.join();
  EXPECT_TRUE(ranBeforeReturn);
  EXPECT_EQ(ranOn, platform::GetCurrentThreadId());
}

TEST_F(DispatcherTest, RunOnUiThreadReturnsOnlyAfterTheClosureRan) {
  MainWindowDouble main;
  ExpectRanOnThisThreadBeforeReturn(main.hwnd(),
                                    [&](const std::function<void()>& mark) { RunOnUiThread(main.hwnd(), mark); });
}

TEST_F(DispatcherTest, RunOnUiThreadFreesItsCopyWhenTheWindowIsGone) {
  HWND gone;
  {
    MainWindowDouble main;
    gone = main.hwnd();
  }
  auto token = std::make_shared<int>(1);
  bool ran = false;
  // The window was destroyed before this call. RunOnUiThread neither runs the closure nor keeps
  // its copy, so only the local token reference remains.
  RunOnUiThread(gone, [token, &ran] { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_EQ(token.use_count(), 1);
}

}  // namespace

namespace {

// A main window that serves message 32773 as the program's main window does.
class TextTaskWindowForDispatcherTests {
 public:
  TextTaskWindowForDispatcherTests()
      : window_([](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
          // WM_RUN_TEXT_TASK hands wParam to RunTextTaskRecord and returns its result. Every other
          // message gets nullopt.
          if (m == WM_RUN_TEXT_TASK) return RunTextTaskRecord(w);
          return std::nullopt;
        }, WS_VISIBLE, nullptr, L"Main") {}
  HWND hwnd() const { return window_.hwnd(); }

 private:
  TestWindow window_;
};

}  // namespace

TEST_F(DispatcherTest, RunTextTaskOnUiThreadRunsTheCallbackWithTheTextOnTheUiThread) {
  TextTaskWindowForDispatcherTests main;
  std::string seen;
  ExpectRanOnThisThreadBeforeReturn(main.hwnd(), [&](const std::function<void()>& mark) {
    // The callback receives the sent text and calls mark, so the shared check proves it ran on
    // this thread before RunTextTaskOnUiThread returned.
    RunTextTaskOnUiThread(main.hwnd(), "MSG_ID_UPDATE_DEVICES", [&](const std::string& text) {
      seen = text;
      mark();
    });
  });
  EXPECT_EQ(seen, "MSG_ID_UPDATE_DEVICES");
  EXPECT_EQ(WM_RUN_TEXT_TASK, 32773u);
}

TEST_F(DispatcherTest, RunTextTaskRecordHoldsACopyOfTheTextAndTheCallback) {
  // The record is what the window gets: the text is the sender's copy, NUL-terminated; an empty
  // text and a null record are served too.
  TextTaskWindowForDispatcherTests main;
  // An empty text, a text with non-ASCII bytes and a 300-character text must each arrive
  // unchanged.
  for (const std::string& text : {std::string(), std::string("a\xE4\xB8\xAD"), std::string(300, 'x')}) {
    std::string seen = "unset";
    RunTextTaskOnUiThread(main.hwnd(), text, [&](const std::string& t) { seen = t; });
    EXPECT_EQ(seen, text);
  }
  // A null record, passed as 0, returns 0.
  EXPECT_EQ(RunTextTaskRecord(0), 0);
}

TEST_F(DispatcherTest, RunTextTaskOnUiThreadToAWindowThatIsGoneRunsNothingAndFreesTheRecord) {
  HWND gone;
  {
    TextTaskWindowForDispatcherTests main;
    gone = main.hwnd();
  }
  auto token = std::make_shared<int>(1);
  bool ran = false;
  // The send comes from a worker to a window that no longer exists. Nothing runs, and the record
  // with the callback's copy of token is freed, as the count at 457 shows.
  std::thread worker([&] { RunTextTaskOnUiThread(gone, "MSG_ID_UPDATE_DEVICES", [token, &ran](const std::string&) { ran = true; }); });
  worker.join();
  EXPECT_FALSE(ran);
  EXPECT_EQ(token.use_count(), 1);  // the record (and the callback's copy of the token) is freed
}
