/*
 * Tests the worker thread pool and the pieces it is built on: a keyed vector, a bit-state holder,
 * a recursive lock and the pool's counters, then the pool itself. Pool tests queue TestTask
 * objects that record run, stop, resume and end events in a shared Journal, so assertions can wait
 * on events across threads and check their order and the peak number running at once. A blocking
 * TestTask loops until it is released, stopped or kHang passes, calling WaitWhilePaused on each
 * round so pause and resume requests reach its worker. The tests then check task states, thread
 * and active counts, debug output and the messages posted to a notify window.
 */
#include "Share/WorkerThreadPool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Share/CStateUtil.h"
#include "Share/JNVector.h"
#include "tests/Share/ThreadTestSupport.h"
#include "platform/core/CritSec.h"
#include "platform/core/DebugOutput.h"
#include "platform/core/Handles.h"
#include "platform/core/Sync.h"
#include "platform/core/ThreadId.h"
#include "platform/window/Window.h"
#include "tests/fixtures/TempMachine.h"

namespace {

using sandpiper::test::Eventually;
using sandpiper::test::kHang;

using ::testing::ElementsAre;



// ---------------------------------------------------------------------------------------------
// Building blocks

TEST(JNVector, RemovingShiftsLaterPositions) {
  // Removing b moves c from position 2 to 1; an absent key reports the largest uint64 value as its
  // index.
  JNVector<std::wstring, int> v;
  v.Set(L"a", 1);
  v.Set(L"b", 2);
  v.Set(L"c", 3);
  v.Remove(L"b");
  EXPECT_EQ(v.Size(), 2u);
  EXPECT_EQ(v.IndexOf(L"c"), 1u);
  EXPECT_EQ(v.At(1), 3);
  EXPECT_EQ(v.IndexOf(L"b"), static_cast<std::uint64_t>(-1));
  // Get on an absent key throws a bare wide-string pointer rather than an exception object, so the
  // handler catches const wchar_t*.
  try {
    v.Get(L"b");
    FAIL() << "no exception";
  } catch (const wchar_t* text) {
    EXPECT_STREQ(text, L"call JNVector<KEY, VALUE>::Get(KEY key):\n在数组中找不到对应的key");
  }
}

TEST(JNVector, SetReplacesInPlaceAndKeysComeInKeyOrder) {
  JNVector<std::wstring, int> v;
  v.Set(L"zeta", 1);
  v.Set(L"alpha", 2);
  // Setting an existing key replaces its value in place, so zeta keeps position 0 ahead of alpha,
  // which was added later.
  v.Set(L"zeta", 5);
  EXPECT_EQ(v.Size(), 2u);
  EXPECT_EQ(v.IndexOf(L"zeta"), 0u);
  EXPECT_EQ(v.Get(L"zeta"), 5);
  // Keys comes back sorted even though positions follow insertion order.
  EXPECT_THAT(v.Keys(), ElementsAre(L"alpha", L"zeta"));
  v.RemoveAt(v.Size());  // out of range: nothing changes
  EXPECT_EQ(v.Size(), 2u);
  // Position 0 holds zeta, the first key inserted, so removing it moves alpha to 0.
  v.RemoveAt(0);
  EXPECT_EQ(v.IndexOf(L"alpha"), 0u);
  // Removing an absent key changes nothing, so one entry is left.
  v.Remove(L"absent");
  EXPECT_EQ(v.Size(), 1u);
  v.Clear();
  EXPECT_EQ(v.Size(), 0u);
  EXPECT_TRUE(v.Keys().empty());
}

// AddState and RemoveState return the new value, for example 0 | 5 = 5, then 5 without bit 1 = 4.
// HasState needs every bit of the mask: 1|2 fails because bit 2 is clear. The copy keeps 4 after
// the original is changed, and SetState returns the object so GetState can be chained.
TEST(CStateUtil, BitOperations) {
  CStateUtil s;
  EXPECT_EQ(s.GetState(), 0);
  EXPECT_EQ(s.AddState(1 | 4), 5);
  EXPECT_TRUE(s.HasState(4));
  EXPECT_TRUE(s.HasState(1 | 4));
  EXPECT_FALSE(s.HasState(1 | 2));
  EXPECT_EQ(s.RemoveState(1), 4);
  CStateUtil copy(s);
  EXPECT_EQ(copy.GetState(), 4);
  EXPECT_EQ(s.SetState(64).GetState(), 64);
  EXPECT_EQ(copy.GetState(), 4);
}

TEST(CCritSec, UnlockByAnotherThreadLeavesItHeldByItsOwner) {
  CCritSec cs;
  cs.Lock();
  cs.Lock();  // recursive, like a critical section
  bool otherGotIt = true;
  std::thread other([&] {
    cs.Unlock();  // not the owner: nothing happens
    otherGotIt = cs.TryLock();
  });
  other.join();
  EXPECT_FALSE(otherGotIt);
  // The owner has locked twice, so one Unlock leaves the count at 1 and the lock still held.
  cs.Unlock();
  std::thread stillHeld([&] { otherGotIt = cs.TryLock(); });
  stillHeld.join();
  EXPECT_FALSE(otherGotIt);
  cs.Unlock();
  std::thread free([&] {
    otherGotIt = cs.TryLock();
    // Unlocks at once so that the lock is not left owned by a thread that has already ended.
    if (otherGotIt) cs.Unlock();
  });
  free.join();
  EXPECT_TRUE(otherGotIt);
}

// The default maximum is 1. ReserveStart counts a starting worker against that maximum, so a
// second reservation fails until WorkerEnd or CancelStart returns the slot. Each change returns
// flags: pausing the only worker leaves no active worker, and ending it also leaves no thread.
TEST(PoolCounters, ChangesReportNoActiveAndNoThread) {
  PoolCounters c;
  EXPECT_EQ(c.GetMaximum(), 1);
  EXPECT_TRUE(c.ReserveStart());
  EXPECT_FALSE(c.ReserveStart());  // the one starting worker fills the pool
  EXPECT_EQ(c.WorkerStart().GetState(), 0);
  EXPECT_TRUE(c.IsFull());
  EXPECT_FALSE(c.IsOverLimit());
  EXPECT_EQ(c.Pause().GetState(), PoolCounters::kNoActive);
  EXPECT_EQ(c.GetPausedCount(), 1);
  EXPECT_EQ(c.Resume().GetState(), 0);
  EXPECT_EQ(c.WorkerEnd().GetState(), PoolCounters::kNoActive | PoolCounters::kNoThread);
  EXPECT_TRUE(c.ReserveStart());
  c.CancelStart();
  EXPECT_TRUE(c.ReserveStart());
}

// ---------------------------------------------------------------------------------------------
// Pool

// Shared log of what tasks did.
struct Journal {
  // m guards events, running and maxRunning; cv is signalled after each Add so WaitFor can
  // recheck.
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::wstring> events;
  int running = 0;
  int maxRunning = 0;

  void Add(const std::wstring& e) {
    {
      std::lock_guard lock(m);
      events.push_back(e);
    }
    cv.notify_all();
  }
  // Gives up after kHang and returns false, so a missing event fails the ASSERT instead of hanging
  // the test.
  bool WaitFor(const std::wstring& e) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, kHang, [&] { return std::find(events.begin(), events.end(), e) != events.end(); });
  }
  bool Has(const std::wstring& e) {
    std::lock_guard lock(m);
    return std::find(events.begin(), events.end(), e) != events.end();
  }
  std::vector<std::wstring> Events() {
    std::lock_guard lock(m);
    return events;
  }
};

// A task that runs until released or stopped, passing a pause point while it waits.
class TestTask : public ITask {
 public:
  // With blocks false, Run records its events and returns at once without passing a pause point.
  TestTask(std::wstring name, Journal& journal, bool blocks = true)
      : name_(std::move(name)), journal_(journal), blocks_(blocks) {}

  // Stores the handle and thread id the pool ran it with, and raises maxRunning under the journal
  // lock so the peak is counted across workers.
  bool Run(HANDLE thread) override {
    runThread_ = thread;
    runner_ = platform::GetCurrentThreadId();
    {
      std::lock_guard lock(journal_.m);
      journal_.maxRunning = std::max(journal_.maxRunning, ++journal_.running);
    }
    journal_.Add(L"run " + name_);
    if (blocks_) {
      auto deadline = std::chrono::steady_clock::now() + kHang;
      while (!released_.load() && !stopped_.load() && std::chrono::steady_clock::now() < deadline) {
        // A false result from WaitWhilePaused ends the loop early, as when a stop arrives while
        // the task is paused.
        if (!WaitWhilePaused()) break;
        // Skips the first pass and then logs on every pass while TASK_RESUMED is set, so the
        // journal may hold several entries; WaitFor needs only one.
        if (pausePasses_.load() > 0 && (GetState() & TASK_RESUMED)) journal_.Add(L"resumed " + name_);
        ++pausePasses_;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    {
      std::lock_guard lock(journal_.m);
      --journal_.running;
    }
    journal_.Add(L"end " + name_);
    return true;
  }
  bool Stop() override {
    // Only Stop counts calls; StopWithCode does not, so a test can tell which of the two the pool
    // used.
    ++stopCalls_;
    stopped_ = true;
    journal_.Add(L"stop " + name_);
    return true;
  }
  bool StopWithCode(std::int32_t code) override {
    stopCode_ = code;
    stopped_ = true;
    journal_.Add(L"stop " + name_ + L" " + std::to_wstring(code));
    return true;
  }

  void Release() { released_ = true; }
  int StopCalls() const { return stopCalls_.load(); }
  std::int32_t StopCode() const { return stopCode_.load(); }
  DWORD Runner() const { return runner_.load(); }
  HANDLE RunThread() const { return runThread_.load(); }

 private:
  std::wstring name_;
  Journal& journal_;
  bool blocks_;
  // These fields are atomic because the worker writes them while the test thread reads them.
  std::atomic<bool> released_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<int> stopCalls_{0};
  std::atomic<std::int32_t> stopCode_{0};
  std::atomic<int> pausePasses_{0};
  std::atomic<DWORD> runner_{0};
  std::atomic<HANDLE> runThread_{nullptr};
};

// With a maximum of 1, b and c wait behind a. Once a is released, the same worker runs b and then
// c, so all three share one runner id. The worker then exits and finished tasks are removed, so
// a's state reads -1.
TEST(WorkerThreadPool, PoolOfOneRunsTasksInOrderOnOneWorker) {
  Journal j;
  WorkerThreadPool pool;  // maximum 1
  auto a = std::make_shared<TestTask>(L"a", j);
  auto b = std::make_shared<TestTask>(L"b", j, false);
  auto c = std::make_shared<TestTask>(L"c", j, false);
  pool.AddTask(L"a", a);
  ASSERT_TRUE(j.WaitFor(L"run a"));
  pool.AddTask(L"b", b);
  pool.AddTask(L"c", c);
  EXPECT_EQ(pool.GetThreadCount(), 1);
  EXPECT_EQ(pool.GetTaskState(L"b"), TASK_WAITING);
  EXPECT_EQ(pool.GetTaskState(L"a"), TASK_RUNNING);
  a->Release();
  ASSERT_TRUE(j.WaitFor(L"end c"));
  EXPECT_THAT(j.Events(), ElementsAre(L"run a", L"end a", L"run b", L"end b", L"run c", L"end c"));
  EXPECT_EQ(j.maxRunning, 1);
  EXPECT_EQ(a->Runner(), b->Runner());
  EXPECT_EQ(b->Runner(), c->Runner());
  EXPECT_TRUE(Eventually([&] { return pool.GetTaskCount() == 0 && pool.GetThreadCount() == 0; }));
  EXPECT_EQ(pool.GetTaskState(L"a"), -1);
}

TEST(WorkerThreadPool, RunGetsAHandleToItsWorkerThread) {
  Journal j;
  auto pool = std::make_unique<WorkerThreadPool>();
  auto a = std::make_shared<TestTask>(L"a", j, false);
  pool->AddTask(L"a", a);
  ASSERT_TRUE(j.WaitFor(L"end a"));
  HANDLE h = a->RunThread();
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Destroying the pool waits for its worker, so the handle given to Run must now be signalled.
  pool.reset();  // joins the worker: its thread object is now signalled
  EXPECT_EQ(platform::WaitForSingleObject(h, 0), WAIT_OBJECT_0);
  const std::size_t open = platform::OpenHandleCount();
  // Destroying the last reference to the task closes the handle it was given in Run, so the
  // open-handle count drops by exactly one.
  a.reset();  // the task closes its handle
  EXPECT_EQ(platform::OpenHandleCount(), open - 1);
}

TEST(WorkerThreadPool, PresentNameKeepsTheOldTask) {
  Journal j;
  WorkerThreadPool pool(2);
  auto first = std::make_shared<TestTask>(L"first", j);
  auto second = std::make_shared<TestTask>(L"second", j);
  // The third argument defers the start until StartWaiting. Adding under a present name keeps the
  // first task, and second never runs.
  pool.AddTask(L"job", first, true);
  pool.AddTask(L"job", second);
  EXPECT_EQ(pool.GetTaskCount(), 1u);
  EXPECT_EQ(pool.GetTask(L"job"), first);
  EXPECT_EQ(pool.GetThreadCount(), 0);  // nothing was started for the dropped task either
  pool.StartWaiting();
  ASSERT_TRUE(j.WaitFor(L"run first"));
  EXPECT_FALSE(j.Has(L"run second"));
  first->Release();
  EXPECT_TRUE(j.WaitFor(L"end first"));
}

TEST(WorkerThreadPool, LookupsOfAbsentNames) {
  WorkerThreadPool pool(0);  // below 1 becomes 1
  // Every lookup of an absent name reports failure by value except GetTask, which throws like
  // JNVector::Get.
  EXPECT_EQ(pool.GetTaskState(L"none"), -1);
  EXPECT_FALSE(pool.HasTask(L"none"));
  EXPECT_EQ(pool.GetTaskAt(0), nullptr);
  EXPECT_FALSE(pool.StopTask(L"none"));
  EXPECT_FALSE(pool.StopTaskWithCode(L"none", 3));
  EXPECT_FALSE(pool.PauseTask(L"none"));
  EXPECT_FALSE(pool.ResumeTask(L"none"));
  EXPECT_THROW(pool.GetTask(L"none"), const wchar_t*);
  EXPECT_FALSE(pool.IsBusy(true));
}

TEST(WorkerThreadPool, DeferredTasksWaitForStartWaiting) {
  Journal j;
  WorkerThreadPool pool(3);
  // All four are deferred, so no worker starts, and GetTaskNames lists them in key order, not in
  // the order they were added.
  for (const wchar_t* n : {L"x", L"y", L"z", L"w"}) pool.AddTask(n, std::make_shared<TestTask>(n, j), true);
  EXPECT_EQ(pool.GetThreadCount(), 0);
  EXPECT_THAT(pool.GetTaskNames(), ElementsAre(L"w", L"x", L"y", L"z"));
  pool.StartWaiting();
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(j.m);
    return j.running == 3;
  }));
  EXPECT_TRUE(pool.IsBusy(false));
  // Three workers at most: the fourth task still waits.
  int waiting = 0;
  for (const wchar_t* n : {L"x", L"y", L"z", L"w"}) waiting += pool.GetTaskState(n) == TASK_WAITING;
  EXPECT_EQ(waiting, 1);
  // FillWorkers starts nothing here because three workers already fill the maximum of 3.
  pool.FillWorkers();  // the pool is full: starts nothing
  EXPECT_EQ(pool.GetThreadCount(), 3);
  // StopAll(true) returns only after the workers have ended and every task has been removed.
  pool.StopAll(true);
  EXPECT_EQ(j.maxRunning, 3);
  EXPECT_EQ(pool.GetTaskCount(), 0u);
  EXPECT_EQ(pool.GetThreadCount(), 0);
}

TEST(WorkerThreadPool, StopAllStopsRunningAndDropsWaitingTasks) {
  Journal j;
  // Clears the captured debug output so that the snapshot below holds only this test's lines.
  platform::debug_output::Clear();
  WorkerThreadPool pool;  // maximum 1: w1 and w2 wait behind the running task
  auto running = std::make_shared<TestTask>(L"running", j);
  auto w1 = std::make_shared<TestTask>(L"w1", j);
  auto w2 = std::make_shared<TestTask>(L"w2", j);
  pool.AddTask(L"running", running);
  ASSERT_TRUE(j.WaitFor(L"run running"));
  pool.AddTask(L"w1", w1);
  pool.AddTask(L"w2", w2);
  ASSERT_EQ(pool.GetTaskCount(), 3u);

  pool.StopAll(true);
  EXPECT_TRUE(j.Has(L"end running"));  // returned only after the worker ended
  EXPECT_FALSE(j.Has(L"run w1"));
  EXPECT_FALSE(j.Has(L"run w2"));
  // Waiting tasks also get Stop once each; they are dropped with TASK_STOPPED alone, while the
  // running task keeps TASK_RUNNING beside it.
  EXPECT_EQ(running->StopCalls(), 1);
  EXPECT_EQ(w1->StopCalls(), 1);
  EXPECT_EQ(w2->StopCalls(), 1);
  EXPECT_EQ(w1->GetState(), TASK_STOPPED);
  EXPECT_EQ(running->GetState(), TASK_RUNNING | TASK_STOPPED);
  EXPECT_EQ(pool.GetTaskCount(), 0u);
  EXPECT_EQ(pool.GetThreadCount(), 0);

  // The pool's debug line carries the id of the worker thread that ran the stopped task.
  std::string expected = "线程取消： id " + std::to_string(running->Runner()) + "\n";
  auto lines = platform::debug_output::Snapshot();
  EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end());
}

// A pool of two whose two tasks a and b are both running.
class PoolOfTwoRunning : public ::testing::Test {
 protected:
  // With a maximum of 2 both tasks get workers at once, so both run events arrive.
  void SetUp() override {
    pool.AddTask(L"a", a);
    pool.AddTask(L"b", b);
    ASSERT_TRUE(j.WaitFor(L"run a"));
    ASSERT_TRUE(j.WaitFor(L"run b"));
  }

  Journal j;
  std::shared_ptr<TestTask> a = std::make_shared<TestTask>(L"a", j);
  std::shared_ptr<TestTask> b = std::make_shared<TestTask>(L"b", j);
  WorkerThreadPool pool{2};
};

TEST_F(PoolOfTwoRunning, StopAllWithCodeAndStopTaskWithCode) {
  // StopTaskWithCode goes through StopWithCode, so a records the code 42 and its Stop count stays
  // 0.
  EXPECT_TRUE(pool.StopTaskWithCode(L"a", 42));
  EXPECT_EQ(a->StopCode(), 42);
  EXPECT_EQ(a->StopCalls(), 0);
  ASSERT_TRUE(j.WaitFor(L"end a"));
  EXPECT_TRUE(Eventually([&] { return !pool.HasTask(L"a"); }));
  pool.StopAllWithCode(true, 7);
  EXPECT_EQ(b->StopCode(), 7);
  EXPECT_TRUE(j.Has(L"end b"));
}

// With a maximum of 1, b is still waiting when it is stopped, so it is removed at once and never
// runs.
TEST(WorkerThreadPool, StopTaskOfAWaitingTaskRemovesItAtOnce) {
  Journal j;
  WorkerThreadPool pool;
  auto a = std::make_shared<TestTask>(L"a", j);
  auto b = std::make_shared<TestTask>(L"b", j);
  pool.AddTask(L"a", a);
  ASSERT_TRUE(j.WaitFor(L"run a"));
  pool.AddTask(L"b", b);
  EXPECT_TRUE(pool.StopTask(L"b"));
  EXPECT_FALSE(pool.HasTask(L"b"));
  EXPECT_EQ(b->StopCalls(), 1);
  a->Release();
  ASSERT_TRUE(j.WaitFor(L"end a"));
  EXPECT_TRUE(Eventually([&] { return pool.GetThreadCount() == 0; }));
  EXPECT_FALSE(j.Has(L"run b"));
}

TEST(WorkerThreadPool, PausedTaskBlocksAndLetsAnotherRunUntilResumed) {
  Journal j;
  WorkerThreadPool pool;  // maximum 1
  auto a = std::make_shared<TestTask>(L"a", j);
  auto b = std::make_shared<TestTask>(L"b", j);
  pool.AddTask(L"a", a);
  ASSERT_TRUE(j.WaitFor(L"run a"));
  pool.AddTask(L"b", b);
  EXPECT_EQ(pool.GetTaskState(L"b"), TASK_WAITING);

  // Traced with a maximum of 1: pausing a drops the active count from 1 to 0, so the pool starts a
  // second worker for b. That gives 2 threads but only 1 active.
  EXPECT_TRUE(pool.PauseTask(L"a"));
  EXPECT_EQ(pool.GetTaskState(L"a"), TASK_RUNNING | TASK_PAUSED);
  // The paused worker no longer counts: a second worker takes the waiting task, and only that
  // one is active.
  ASSERT_TRUE(j.WaitFor(L"run b"));
  EXPECT_EQ(pool.GetActiveCount(), 1);
  EXPECT_EQ(pool.GetThreadCount(), 2);
  EXPECT_TRUE(pool.IsBusy(true));

  // No room while b runs: a is marked for resumption and a worker resumes it later.
  EXPECT_TRUE(pool.ResumeTask(L"a"));
  EXPECT_EQ(pool.GetTaskState(L"a"), TASK_RUNNING | TASK_PAUSED | TASK_RESUME_REQUESTED);
  b->Release();
  // When b ends its slot frees, and a worker lets a continue with TASK_RESUMED set.
  ASSERT_TRUE(j.WaitFor(L"resumed a"));
  EXPECT_EQ(pool.GetTaskState(L"a") & (TASK_PAUSED | TASK_RESUMED), TASK_RESUMED);
  a->Release();
  ASSERT_TRUE(j.WaitFor(L"end a"));
  EXPECT_TRUE(Eventually([&] { return pool.GetThreadCount() == 0; }));
  EXPECT_EQ(pool.GetActiveCount(), 0);
}

TEST_F(PoolOfTwoRunning, ResumeWithRoomReleasesAtOnceAndStopReleasesAPausedTask) {
  // After the pause, 1 of 2 slots is active, so ResumeTask has room and sets TASK_RESUMED at once,
  // raising the active count to 2.
  ASSERT_TRUE(pool.PauseTask(L"a"));
  EXPECT_EQ(pool.GetActiveCount(), 1);
  EXPECT_TRUE(pool.ResumeTask(L"a"));
  EXPECT_EQ(pool.GetTaskState(L"a"), TASK_RUNNING | TASK_RESUMED);
  EXPECT_EQ(pool.GetActiveCount(), 2);
  ASSERT_TRUE(j.WaitFor(L"resumed a"));

  ASSERT_TRUE(pool.PauseTask(L"b"));
  // The stop reaches b while it is paused. b ends with TASK_STOPPED and TASK_RESUMED, and
  // TASK_PAUSED is cleared.
  EXPECT_TRUE(pool.StopTask(L"b"));  // delivers the stop and lets the paused worker go on
  ASSERT_TRUE(j.WaitFor(L"end b"));
  EXPECT_EQ(b->GetState() & (TASK_STOPPED | TASK_PAUSED | TASK_RESUMED), TASK_STOPPED | TASK_RESUMED);
  pool.StopAll(true);
  EXPECT_EQ(pool.GetActiveCount(), 0);
  EXPECT_EQ(pool.GetThreadCount(), 0);
}

TEST(WorkerThreadPool, PausingAWaitingTaskHoldsItUntilResumed) {
  Journal j;
  WorkerThreadPool pool;
  auto a = std::make_shared<TestTask>(L"a", j, false);
  pool.AddTask(L"a", a, true);
  // Pausing a deferred task clears its waiting state to 0, so StartWaiting passes over it and
  // starts no worker.
  EXPECT_TRUE(pool.PauseTask(L"a"));
  EXPECT_EQ(pool.GetTaskState(L"a"), 0);
  pool.StartWaiting();
  EXPECT_EQ(pool.GetThreadCount(), 0);
  EXPECT_TRUE(pool.ResumeTask(L"a"));  // waits again and gets a worker
  ASSERT_TRUE(j.WaitFor(L"end a"));
  EXPECT_TRUE(Eventually([&] { return pool.GetThreadCount() == 0; }));
}

TEST(WorkerThreadPool, PauseAllAndResumeAllMarkEveryTask) {
  Journal j;
  WorkerThreadPool pool(2);
  auto a = std::make_shared<TestTask>(L"a", j);
  auto waiting = std::make_shared<TestTask>(L"waiting", j, false);
  pool.AddTask(L"a", a);
  ASSERT_TRUE(j.WaitFor(L"run a"));
  pool.AddTask(L"waiting", waiting, true);
  // A running task only gets TASK_PAUSE_REQUESTED here, and the deferred task's state goes to 0 as
  // with PauseTask. ResumeAll clears the request and makes the deferred task wait again, and a
  // worker is started for it.
  EXPECT_TRUE(pool.PauseAll());
  EXPECT_EQ(pool.GetTaskState(L"a"), TASK_RUNNING | TASK_PAUSE_REQUESTED);
  EXPECT_EQ(pool.GetTaskState(L"waiting"), 0);
  EXPECT_TRUE(pool.ResumeAll());
  EXPECT_EQ(pool.GetTaskState(L"a"), TASK_RUNNING);
  ASSERT_TRUE(j.WaitFor(L"end waiting"));  // waiting again, and a worker was started for it
  a->Release();
  pool.StopAll(true);
}

// Default processing only: the test reads the posted messages itself and needs the window only as
// a target.
LRESULT DefaultProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return platform::DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST(WorkerThreadPool, NotifiesTheWindowWhenTheLastWorkerEnds) {
  sandpiper::test::TempMachine machine;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &DefaultProc;
  wc.lpszClassName = L"PoolNoticeTest";
  platform::RegisterClassExW(&wc);
  // A message-only window that receives the pool's notices on this thread, which the test drains
  // by peeking.
  HWND window = platform::CreateWindowExW(0, L"PoolNoticeTest", L"", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr,
                                          nullptr, nullptr);
  ASSERT_NE(window, nullptr);

  Journal j;
  auto object = std::make_shared<int>(5);
  {
    WorkerThreadPool pool;
    pool.SetNotifyWindow(window);
    pool.SetNotifyObject(object);
    pool.AddTask(L"a", std::make_shared<TestTask>(L"a", j, false));
    std::vector<MSG> got;
    ASSERT_TRUE(Eventually([&] {
      MSG msg;
      while (platform::PeekMessageW(&msg, window, 0, 0, PM_REMOVE)) got.push_back(msg);
      return got.size() >= 2;
    }));
    ASSERT_EQ(got.size(), 2u);
    // The pool posts two messages in this order. Each carries the notify object's raw pointer as
    // wParam and the pool's address as lParam.
    EXPECT_EQ(got[0].message, 1956u);
    EXPECT_EQ(got[1].message, 1957u);
    for (const MSG& m : got) {
      EXPECT_EQ(m.wParam, reinterpret_cast<WPARAM>(object.get()));
      EXPECT_EQ(m.lParam, reinterpret_cast<LPARAM>(&pool));
    }
  }
  platform::DestroyWindow(window);
}

// Many owners adding, pausing, resuming and stopping at once: the active workers never exceed
// the maximum, nothing hangs, and the sanitizers see no race on the lists.
TEST(WorkerThreadPool, StressAddAndStopOnSeveralPools) {
  // Fails the run if the stress loops stop making progress, rather than letting them hang.
  sandpiper::test::Watchdog watchdog("worker pool stress run");
  std::vector<std::thread> owners;
  for (int o = 0; o < 4; ++o) {
    owners.emplace_back([o] {
      for (int round = 0; round < 40; ++round) {
        // The Journal is declared before the pool, so it outlives the pool's destructor, which
        // joins workers that still write to it.
        Journal j;
        // The maximum cycles through 1, 2 and 3 with owner and round: owner 1 in round 0 gets 2.
        const int maximum = 1 + (o + round) % 3;
        std::vector<std::shared_ptr<TestTask>> tasks;
        {
          WorkerThreadPool pool(maximum);
          for (int i = 0; i < 12; ++i) {
            std::wstring name = L"t" + std::to_wstring(i);
            // Every third task (t0, t3, t6, t9) blocks until released or stopped; the rest end at
            // once.
            auto t = std::make_shared<TestTask>(name, j, i % 3 == 0);
            tasks.push_back(t);
            pool.AddTask(name, t);
            const bool pauses = o % 2 == 1;
            // On odd owners, adding t1 pauses t0 and adding t2 resumes it again; likewise t5
            // pauses t4 and t6 resumes it.
            if (pauses && i % 4 == 1) pool.PauseTask(L"t" + std::to_wstring(i - 1));
            if (pauses && i % 4 == 2) pool.ResumeTask(L"t" + std::to_wstring(i - 2));
            // Adding t4 stops t3 and adding t9 stops t8, so stops land on both blocking and
            // finished tasks.
            if (i % 5 == 4) pool.StopTask(L"t" + std::to_wstring(i - 1));
          }
          // Releases the blocking tasks so that the destructor's join does not wait for kHang.
          for (auto& t : tasks) t->Release();
          if (round % 2) pool.StopAll(true);
        }  // the destructor stops and joins the rest
        std::lock_guard lock(j.m);
        // A paused task sits inside its run without counting as active.
        if (o % 2 == 0) {
          // Odd owners are skipped because they pause tasks.
          EXPECT_LE(j.maxRunning, maximum);
        }
        // Whether or not StopAll ran, every Run has returned once the pool is gone.
        EXPECT_EQ(j.running, 0);
      }
    });
  }
  for (auto& t : owners) t.join();
}

}  // namespace
