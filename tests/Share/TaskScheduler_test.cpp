/*
 * Drives the task scheduler through its public calls: named and anonymous posts, AddTask with an
 * explicit start mode, cancel, wait, finished and name queries, Stop, and the Semaphore wrapper.
 * Bodies are held open with a Gate and their starts counted with a Counter, and both give up after
 * kHang so a stuck scheduler fails an assertion instead of hanging the run. Each test follows a
 * task through its Context, whose status moves from queued to running to finished, while its state
 * turns from run to cancel on CancelTask or Stop. FakeSentMessages installs a thread pump, so the
 * tests can check that waits on the posting thread serve calls sent from worker bodies.
 */
#include "Share/TaskScheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/Share/ThreadTestSupport.h"
#include "platform/core/Handles.h"
#include "platform/core/Thread.h"
#include "platform/core/ThreadWait.h"
#include "platform/core/Uuid.h"
#include "tests/fixtures/RunTool.h"

namespace {

using sandpiper::test::Eventually;
using sandpiper::test::kHang;

using task_scheduler::Context;
using task_scheduler::MakeTaskScheduler;
using task_scheduler::Scheduler;
using task_scheduler::SchedulerResult;
using task_scheduler::TopTask;
using ContextPtr = std::shared_ptr<Context>;


// A gate the test opens; bodies block on it.
class Gate {
 public:
  // Sets the flag under the lock and notifies after releasing it; WaitOpen's predicate also covers
  // an Open that happens before anyone waits.
  void Open() {
    {
      std::lock_guard lock(m_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // Returns false if kHang passes with the gate still shut, which lets a body turn a timeout into
  // its result.
  bool WaitOpen() {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, kHang, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Counts arrivals; the test waits for a number of them.
class Counter {
 public:
  void Arrive() {
    {
      std::lock_guard lock(m_);
      ++n_;
    }
    cv_.notify_all();
  }
  // Returns false on timeout, so ASSERT_TRUE(WaitFor(n)) fails the test rather than blocking it.
  bool WaitFor(int n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, kHang, [&] { return n_ >= n; });
  }
  int Count() {
    std::lock_guard lock(m_);
    return n_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int n_ = 0;
};


// Polls its cancel state like a page step does; returns 7 when cancelled.
std::int32_t RunUntilCancelled(const ContextPtr& ctx, Counter* started) {
  // Arrives before polling, so the test knows the body is on a worker before it cancels.
  if (started) started->Arrive();
  // Returns -1 if Eventually gives up, so a result of 7 proves the body saw the cancel.
  return Eventually([&] { return ctx->GetState() == Context::kCancel; }) ? 7 : -1;
}

// Ignores the result code. An unknown id still reads as finished, because IsTaskFinished sets the
// flag to true for it.
bool Finished(Scheduler& s, const std::string& id) {
  bool finished = false;
  s.IsTaskFinished(id, finished);
  return finished;
}


TEST(SchedulerResult, MessageFollowsCode) {
  SchedulerResult r;
  // A default result has code 0; codes 1 and 2 are the duplicate-id and unknown-id outcomes used
  // throughout.
  EXPECT_EQ(r.code, 0);
  EXPECT_STREQ(r.Message(), "None Error");
  r.SetCode(1);
  EXPECT_STREQ(r.Message(), "ID Exists");
  r.SetCode(2);
  EXPECT_STREQ(r.Message(), "ID Not Exists");
}

TEST(TaskScheduler, DuplicateIdRefusedUntilTheFirstFinishes) {
  auto s = MakeTaskScheduler();
  Gate gate;
  Counter started;
  std::atomic<int> firstRuns{0}, secondRuns{0};
  auto first = s->PostTask("UPDATE_BCDEDIT_ITEMS", [&](const ContextPtr&) {
    ++firstRuns;
    started.Arrive();
    gate.WaitOpen();
    return 1;
  });
  EXPECT_EQ(first.code, 0);
  // Waiting for the first body to start makes sure the second post meets a running task, not just
  // a queued one.
  ASSERT_TRUE(started.WaitFor(1));
  ContextPtr firstContext = s->GetContext("UPDATE_BCDEDIT_ITEMS");

  auto again = s->PostTask("UPDATE_BCDEDIT_ITEMS", [&](const ContextPtr&) {
    ++secondRuns;
    return 2;
  });
  // Code 1 means the post is refused outright: the second body is dropped, not queued behind the
  // first.
  EXPECT_EQ(again.code, 1);
  EXPECT_STREQ(again.Message(), "ID Exists");

  gate.Open();
  EXPECT_EQ(s->WaitTask("UPDATE_BCDEDIT_ITEMS").code, 0);
  EXPECT_EQ(firstContext->GetResult(), 1);

  // Once the first task has finished, its id is free again and the repost gets a new Context; the
  // old Context keeps result 1.
  auto third = s->PostTask("UPDATE_BCDEDIT_ITEMS", [&](const ContextPtr&) {
    ++secondRuns;
    return 3;
  });
  EXPECT_EQ(third.code, 0);
  EXPECT_EQ(s->WaitTask("UPDATE_BCDEDIT_ITEMS").code, 0);
  ContextPtr fresh = s->GetContext("UPDATE_BCDEDIT_ITEMS");
  EXPECT_NE(fresh, firstContext);
  EXPECT_EQ(fresh->GetResult(), 3);
  EXPECT_EQ(firstContext->GetResult(), 1);
  EXPECT_EQ(firstRuns.load(), 1);
  EXPECT_EQ(secondRuns.load(), 1);  // the refused body never ran
  s->Stop();
}

TEST(TaskScheduler, PostWhileUuidCreationFailsUsesTheEmptyId) {
  // Every random read fails, so NewTaskId yields an empty string and each anonymous Post uses ""
  // as its id.
  platform::uuid::ScopedRandomSource failing([](void*, std::size_t) { return false; });
  EXPECT_EQ(Scheduler::NewTaskId(), "");
  auto s = MakeTaskScheduler();
  Gate gate;
  Counter started;
  EXPECT_EQ(s->Post([&](const ContextPtr&) {
               started.Arrive();
               gate.WaitOpen();
               return 0;
             }).code,
            0);
  ASSERT_TRUE(started.WaitFor(1));
  // The first "" task is still blocked on the gate, so a second anonymous post collides on the
  // same id and gets code 1.
  EXPECT_EQ(s->Post([](const ContextPtr&) { return 0; }).code, 1);
  EXPECT_TRUE(s->IsTaskAlive(""));
  gate.Open();
  s->WaitTask("");
  // After the first finishes, "" can be posted again.
  EXPECT_EQ(s->Post([](const ContextPtr&) { return 0; }).code, 0);
  s->Stop();
}

TEST(TaskScheduler, NewTaskIdIsALowerCaseUuid) {
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  std::set<std::string> ids;
  // 100 fresh ids must each match the lower-case 8-4-4-4-12 pattern, with no repeats.
  for (int i = 0; i < 100; ++i) {
    std::string id = Scheduler::NewTaskId();
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 100u);
}

TEST(TaskScheduler, UnknownIdsAndFinishedTasks) {
  auto s = MakeTaskScheduler();
  bool finished = false;
  auto r = s->IsTaskFinished("nope", finished);
  EXPECT_EQ(r.code, 2);
  EXPECT_STREQ(r.Message(), "ID Not Exists");
  // An unknown id reports code 2 yet sets finished to true, so callers that read only the flag
  // treat it as done.
  EXPECT_TRUE(finished);
  EXPECT_EQ(s->CancelTask("nope").code, 2);
  EXPECT_EQ(s->WaitTask("nope").code, 2);
  EXPECT_FALSE(s->IsTaskAlive("nope"));

  ASSERT_EQ(s->PostTask("done", [](const ContextPtr&) { return 5; }).code, 0);
  ASSERT_EQ(s->WaitTask("done").code, 0);
  // Cancelling a task that has already finished succeeds and changes neither its status nor its
  // result.
  EXPECT_EQ(s->CancelTask("done").code, 0);
  ContextPtr ctx = s->GetContext("done");
  EXPECT_EQ(ctx->GetStatus(), Context::kFinished);
  EXPECT_EQ(ctx->GetResult(), 5);
  finished = false;
  EXPECT_EQ(s->IsTaskFinished("done", finished).code, 0);
  EXPECT_TRUE(finished);
  s->Stop();
}

TEST(TaskScheduler, QueuedAndRunningTasksAreNotFinished) {
  auto s = MakeTaskScheduler();
  Counter started;
  ASSERT_EQ(s->PostTask("running", [&](const ContextPtr& c) { return RunUntilCancelled(c, &started); }).code, 0);
  ASSERT_TRUE(started.WaitFor(1));
  auto queued = std::make_shared<TopTask>();
  queued->id = "queued";
  queued->startMode = 2;  // queue only
  queued->body = [](const ContextPtr&) { return 0; };
  // The one worker is busy with "running", and a queue-only task gets no worker of its own, so it
  // stays queued behind that body.
  ASSERT_EQ(s->AddTask(queued).code, 0);

  EXPECT_FALSE(Finished(*s, "running"));
  EXPECT_FALSE(Finished(*s, "queued"));
  EXPECT_EQ(s->GetContext("running")->GetStatus(), Context::kRunning);
  EXPECT_EQ(s->GetContext("queued")->GetStatus(), Context::kQueued);

  // Cancel only changes the state; the body sees it in RunUntilCancelled and returns 7.
  EXPECT_EQ(s->CancelTask("running").code, 0);
  s->WaitTask("running");
  EXPECT_EQ(s->GetContext("running")->GetResult(), 7);
  // The worker that ran the cancelled task goes on with the queued one.
  EXPECT_EQ(s->WaitTask("queued").code, 0);
  EXPECT_TRUE(Finished(*s, "queued"));
  s->Stop();
}

struct StepFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

TEST(TaskScheduler, WaitTaskRethrowsTheBodysException) {
  auto s = MakeTaskScheduler();
  // The body throws instead of returning, so its Context never receives a result.
  ASSERT_EQ(s->PostTask("boom", [](const ContextPtr&) -> std::int32_t { throw StepFailed("磁盘写入失败"); }).code, 0);
  try {
    s->WaitTask("boom");
    FAIL() << "WaitTask returned normally";
  } catch (const StepFailed& e) {
    EXPECT_STREQ(e.what(), "磁盘写入失败");
  }
  ContextPtr ctx = s->GetContext("boom");
  // The result keeps its initial 0 and the status still reaches finished, so waiters are released.
  EXPECT_EQ(ctx->GetResult(), 0);
  EXPECT_EQ(ctx->GetStatus(), Context::kFinished);
  // Waiting again rethrows again; the worker survived and runs the next task.
  EXPECT_THROW(ctx->Wait(), StepFailed);
  ASSERT_EQ(s->PostTask("after", [](const ContextPtr&) { return 9; }).code, 0);
  EXPECT_EQ(s->WaitTask("after").code, 0);
  EXPECT_EQ(s->GetContext("after")->GetResult(), 9);
  s->Stop();
}

TEST(TaskScheduler, EmptyBodyFailsWithBadFunctionCall) {
  auto s = MakeTaskScheduler();
  // A default-constructed TaskBody is accepted at post time. Calling it on the worker throws
  // std::bad_function_call, which WaitTask rethrows like any other body exception.
  ASSERT_EQ(s->PostTask("empty", task_scheduler::TaskBody()).code, 0);
  EXPECT_THROW(s->WaitTask("empty"), std::bad_function_call);
  s->Stop();
}

TEST(TaskScheduler, BodyRunsOnAWorkerWithItsContext) {
  auto s = MakeTaskScheduler();
  std::atomic<DWORD> seen{0};
  ContextPtr inBody;
  // Both start modes that start a worker run the body off the test thread, with the same Context
  // that GetContext later returns.
  for (std::int32_t mode : {TopTask::kStartWorker, TopTask::kStartWorkerAndYield}) {
    auto task = std::make_shared<TopTask>();
    task->id = "mode" + std::to_string(mode);
    task->startMode = mode;
    task->body = [&](const ContextPtr& c) {
      seen = platform::GetCurrentThreadId();
      inBody = c;
      EXPECT_EQ(c->GetStatus(), Context::kRunning);
      EXPECT_EQ(c->GetState(), Context::kRun);
      return 4;
    };
    ASSERT_EQ(s->AddTask(task).code, 0);
    s->WaitTask(task->id);
    ContextPtr ctx = s->GetContext(task->id);
    EXPECT_EQ(inBody, ctx);
    // GetTask returns the same shared TopTask that the test added.
    EXPECT_EQ(ctx->GetTask(), task);
    EXPECT_NE(ctx->GetRunnerThreadId(), 0u);
    EXPECT_EQ(ctx->GetRunnerThreadId(), seen.load());
    EXPECT_NE(seen.load(), platform::GetCurrentThreadId());
  }
  s->Stop();
}

TEST(TaskScheduler, TenTasksGetTenWorkersThatEndWhenTheQueueIsEmpty) {
  auto s = MakeTaskScheduler();
  Counter started;
  Gate gate;
  std::mutex m;
  std::set<DWORD> runners;
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(s->Post([&](const ContextPtr&) {
                 {
                   std::lock_guard lock(m);
                   runners.insert(platform::GetCurrentThreadId());
                 }
                 started.Arrive();
                 gate.WaitOpen();
                 return 0;
               }).code,
              0);
  }
  // All ten run at once, so each has a worker of its own.
  ASSERT_TRUE(started.WaitFor(10));
  EXPECT_EQ(runners.size(), 10u);
  // Ten blocked bodies mean ten workers at once, so the worker count grows with demand.
  EXPECT_EQ(s->GetWorkerCount(), 10u);
  gate.Open();
  // After the gate opens and the queue empties, every worker exits rather than idling.
  EXPECT_TRUE(Eventually([&] { return s->GetWorkerCount() == 0; }));

  Gate second;
  ASSERT_EQ(s->PostTask("next", [&](const ContextPtr&) { return second.WaitOpen() ? 0 : 1; }).code, 0);
  // Posting when no workers exist starts one before PostTask returns.
  EXPECT_EQ(s->GetWorkerCount(), 1u);
  second.Open();
  s->WaitTask("next");
  s->Stop();
}

TEST(TaskScheduler, WorkerLimitIsTheProcessorCount) {
  auto s = MakeTaskScheduler();
  int code = -1;
  // getconf prints the online processor count followed by a newline, and std::stoul stops at the
  // newline.
  const std::string out = sandpiper::test::RunTool({"getconf", "_NPROCESSORS_ONLN"}, "", &code);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(s->GetWorkerLimit(), std::stoul(out));
}

TEST(TaskScheduler, StopCancelsRunningAndDropsQueuedTasks) {
  auto s = MakeTaskScheduler();
  Counter started;
  std::atomic<bool> queuedRan{false};
  ASSERT_EQ(s->PostTask("running", [&](const ContextPtr& c) { return RunUntilCancelled(c, &started); }).code, 0);
  ASSERT_TRUE(started.WaitFor(1));
  auto queued = std::make_shared<TopTask>();
  queued->id = "queued";
  queued->startMode = 2;
  queued->body = [&](const ContextPtr&) {
    queuedRan = true;
    return 0;
  };
  ASSERT_EQ(s->AddTask(queued).code, 0);

  s->Stop();  // returns only when the running body has seen its state and returned
  ContextPtr running = s->GetContext("running");
  EXPECT_EQ(running->GetStatus(), Context::kFinished);
  EXPECT_EQ(running->GetResult(), 7);
  ContextPtr q = s->GetContext("queued");
  // The queued task is marked cancelled but keeps status queued, since no worker ever took it.
  EXPECT_EQ(q->GetState(), Context::kCancel);
  EXPECT_EQ(q->GetStatus(), Context::kQueued);
  EXPECT_FALSE(queuedRan.load());
  EXPECT_EQ(s->GetWorkerCount(), 0u);
  // Waiting for a task that will never run returns instead of hanging.
  EXPECT_TRUE(q->IsDropped());
  EXPECT_EQ(s->WaitTask("queued").code, 0);
  // A dropped task never counts as finished.
  EXPECT_FALSE(Finished(*s, "queued"));

  // Posting after Stop queues the task but starts no worker.
  ASSERT_EQ(s->PostTask("late", [&](const ContextPtr&) {
                queuedRan = true;
                return 0;
              }).code,
            0);
  EXPECT_EQ(s->GetWorkerCount(), 0u);
  // The late task is cancelled at once, and WaitTask returns for it as for a dropped task.
  EXPECT_EQ(s->GetContext("late")->GetState(), Context::kCancel);
  EXPECT_EQ(s->WaitTask("late").code, 0);
  // Destroying the scheduler does not run the late task either.
  s.reset();
  EXPECT_FALSE(queuedRan.load());
}

TEST(TaskScheduler, StopReleasesABodyWaitingForAQueuedTask) {
  auto s = MakeTaskScheduler();
  Counter posted;
  std::atomic<bool> childRan{false};
  ASSERT_EQ(s->PostTask("parent", [&](const ContextPtr&) {
                auto child = std::make_shared<TopTask>();
                child->id = "child";
                child->startMode = 2;  // queued behind this body, which is its only worker
                child->body = [&](const ContextPtr&) {
                  childRan = true;
                  return 0;
                };
                s->AddTask(child);
                posted.Arrive();
                // The parent blocks here until Stop drops the queued child; it then returns 3,
                // which lets Stop finish.
                s->WaitTask("child");
                return 3;
              }).code,
            0);
  ASSERT_TRUE(posted.WaitFor(1));
  s->Stop();
  EXPECT_EQ(s->GetContext("parent")->GetResult(), 3);
  EXPECT_FALSE(childRan.load());
}

TEST(TaskScheduler, StandingWorkersWaitIdleUntilStop) {
  // The first constructor argument starts two standing workers at once, before any task is posted.
  Scheduler s(2, 4);
  EXPECT_EQ(s.GetWorkerCount(), 2u);
  ASSERT_EQ(s.PostTask("a", [](const ContextPtr&) { return 1; }).code, 0);
  s.WaitTask("a");
  EXPECT_EQ(s.GetContext("a")->GetResult(), 1);
  // Stop ends the standing workers, which sat idle after "a".
  s.Stop();
  EXPECT_EQ(s.GetWorkerCount(), 0u);
}

TEST(TaskScheduler, BodiesPostToAndWaitForTheirOwnScheduler) {
  auto s = MakeTaskScheduler();
  ASSERT_EQ(s->PostTask("outer", [&](const ContextPtr&) {
                // The inner task gets a fresh id and the outer body waits for it on its own
                // worker, giving 20 + 1 = 21.
                std::string inner = Scheduler::NewTaskId();
                s->PostTask(inner, [](const ContextPtr&) { return 20; });
                s->WaitTask(inner);
                return s->GetContext(inner)->GetResult() + 1;
              }).code,
            0);
  s->WaitTask("outer");
  EXPECT_EQ(s->GetContext("outer")->GetResult(), 21);
  s->Stop();
}

// A stand-in for the window system's pump: a "sent message" is a callable queued for this
// thread; the pump serves them from inside waits.
class FakeSentMessages {
 public:
  FakeSentMessages() {
    // The eventfd is the pump's wake handle: Send writes to it, so a wait on this thread wakes and
    // calls serveSentMessages.
    pump_.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    pump_.serveSentMessages = [this] { Serve(); };
    platform::SetThreadPump(&pump_);
  }
  ~FakeSentMessages() {
    platform::SetThreadPump(nullptr);
    ::close(pump_.wakeFd);
  }
  // Called on another thread: blocks until this thread has served the call.
  void Send(std::function<void()> call) {
    // The wrapper sets done after the call runs, and Send blocks on done, so the sender stays
    // stuck if this thread never serves its pump.
    auto done = std::make_shared<platform::WaitSignal>();
    {
      std::lock_guard lock(m_);
      calls_.push_back([call, done] {
        call();
        done->Set();
      });
    }
    // Writing 1 adds to the eventfd counter, which wakes the pump.
    std::uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(pump_.wakeFd, &one, sizeof one);
    done->Wait();
  }
  int Served() const { return served_; }

 private:
  // Resets the eventfd counter, takes the whole queue under the lock, and runs the calls after
  // releasing it, so other threads can keep queueing while calls run.
  void Serve() {
    std::uint64_t v;
    // The descriptor is non-blocking, so a wake that finds the counter already drained returns at
    // once instead of stalling the pump.
    [[maybe_unused]] auto r = ::read(pump_.wakeFd, &v, sizeof v);
    std::vector<std::function<void()>> calls;
    {
      std::lock_guard lock(m_);
      calls.swap(calls_);
    }
    for (auto& c : calls) {
      c();
      ++served_;
    }
  }

  platform::ThreadPump pump_;
  std::mutex m_;
  std::vector<std::function<void()>> calls_;
  // Used only on the thread that installed the pump, where Serve runs and where the tests read it.
  int served_ = 0;
};

TEST(TaskScheduler, WaitOnTheUiThreadServesSentMessages) {
  FakeSentMessages ui;
  const DWORD uiThread = platform::GetCurrentThreadId();
  auto s = MakeTaskScheduler();
  std::atomic<DWORD> ranOn{0};
  // The body blocks in Send until the UI thread serves the call, while the UI thread is blocked in
  // WaitTask, so the task finishes only if that wait serves sent messages.
  ASSERT_EQ(s->PostTask("update", [&](const ContextPtr&) {
                ui.Send([&] { ranOn = platform::GetCurrentThreadId(); });
                return 1;
              }).code,
            0);
  EXPECT_EQ(s->WaitTask("update").code, 0);
  EXPECT_EQ(ranOn.load(), uiThread);
  EXPECT_EQ(ui.Served(), 1);
  s->Stop();
}

TEST(TaskScheduler, StopOnTheUiThreadServesSentMessages) {
  FakeSentMessages ui;
  auto s = MakeTaskScheduler();
  Counter started;
  std::atomic<bool> served{false};
  ASSERT_EQ(s->PostTask("page", [&](const ContextPtr& c) {
                started.Arrive();
                Eventually([&] { return c->GetState() == Context::kCancel; });
                // A body reporting its end to the window while its owner is stopping it.
                ui.Send([&] { served = true; });
                return 0;
              }).code,
            0);
  ASSERT_TRUE(started.WaitFor(1));
  // Stop waits for the cancelled body to return, and that body first sends to this thread, so Stop
  // must also serve sent messages.
  s->Stop();
  EXPECT_TRUE(served.load());
}

TEST(TaskSchedulerSemaphore, CreateFailureThrowsWithTheErrorCode) {
  task_scheduler::Semaphore sem;
  try {
    sem.Create(0, 0);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    // The system call rejects Create(0, 0) with error 87, and the message carries that code.
    EXPECT_STREQ(e.what(), "Failed to call Function: ::CreateSemaphoreW error: 87");
  }
  sem.Wait();  // closed: returns at once
}

TEST(TaskSchedulerSemaphore, WaitsForEverySignalAndCloseReleasesTheStarter) {
  const std::size_t handlesBefore = platform::OpenHandleCount();
  {
    task_scheduler::Semaphore sem;
    // Create(3, 0) makes Wait return only after three Signal calls.
    sem.Create(3, 0);
    std::thread signaller([&] {
      for (int i = 0; i < 3; ++i) sem.Signal();
    });
    sem.Wait();
    signaller.join();

    // Creating again on the same object replaces the old semaphore.
    sem.Create(2, 0);
    std::atomic<bool> returned{false};
    std::thread starter([&] {
      sem.Wait();
      returned = true;
    });
    sem.Signal();
    // Only one of the two signals has arrived; Close releases the waiting starter anyway.
    sem.Close();
    starter.join();
    EXPECT_TRUE(returned.load());

    // A signal past the maximum closes the semaphore, after which Wait returns at once.
    sem.Create(1, 1);
    sem.Signal();
    sem.Wait();
  }
  // Every handle created in the block, including those replaced by repeated Create calls, must be
  // closed by the time the scope ends.
  EXPECT_EQ(platform::OpenHandleCount(), handlesBefore);
}

// Many posters, nested posts and waits, cancels and stops racing each other. A start handshake
// that can leave the poster waiting, or a worker list read without its lock, shows up here as
// a hang (caught by the watchdog) or as a sanitizer report.
TEST(TaskScheduler, StressConcurrentPostsAndStops) {
  sandpiper::test::Watchdog watchdog("scheduler stress run");

  std::atomic<long> ran{0};
  for (int round = 0; round < 16; ++round) {
    auto s = MakeTaskScheduler();
    std::vector<std::thread> posters;
    for (int p = 0; p < 6; ++p) {
      posters.emplace_back([&, p] {
        for (int i = 0; i < 40; ++i) {
          // Each poster reuses five ids, so the same id gets posted, cancelled and waited on at
          // different steps: for poster 0, i = 1 posts "step0_1" and i = 6 (6 % 4 == 2) cancels
          // it.
          const std::string id = "step" + std::to_string(p) + "_" + std::to_string(i % 5);
          switch (i % 4) {
            case 0:
              // Anonymous posts each take a fresh id.
              s->Post([&](const ContextPtr&) {
                ++ran;
                return 0;
              });
              break;
            case 1:
              s->PostTask(id, [&](const ContextPtr& c) {
                ++ran;
                // A body that is already cancelled returns without posting its child; otherwise it
                // posts a nested task and waits for it from inside a worker.
                if (c->GetState() == Context::kCancel) return 1;
                std::string child = Scheduler::NewTaskId();
                s->PostTask(child, [&](const ContextPtr&) {
                  ++ran;
                  return 0;
                });
                s->WaitTask(child);
                return 0;
              });
              break;
            case 2:
              s->CancelTask(id);
              break;
            default:
              // Exceptions from WaitTask are ignored; each round only checks that nothing hangs
              // and that all workers are gone.
              try {
                s->WaitTask(id);
              } catch (...) {
              }
              bool finished;
              s->IsTaskFinished(id, finished);
              break;
          }
        }
      });
    }
    if (round % 2 == 1) s->Stop();  // a stop racing the posters
    for (auto& t : posters) t.join();
    // A second Stop after the posters have joined covers tasks posted after the first Stop, and it
    // must leave no workers.
    s->Stop();
    EXPECT_EQ(s->GetWorkerCount(), 0u);
  }
  // Across all rounds at least some bodies ran.
  EXPECT_GT(ran.load(), 0);
}

// Whether a named task may be posted: never posted, queued, running, finished, cancelled.
TEST(QueryNamedTask, MayStartOnlyWhenNoTaskOfThatNameIsPendingOrRunning) {
  auto s = MakeTaskScheduler();
  bool mayStart = false;
  // A name that was never posted reports kIdNotExists and allows a start.
  EXPECT_EQ(s->QueryNamedTask("UPDATE", mayStart).code, SchedulerResult::kIdNotExists);
  EXPECT_TRUE(mayStart);

  Gate gate;
  std::atomic<bool> entered{false};
  ASSERT_EQ(s->PostTask("UPDATE", [&](const ContextPtr&) {
               entered = true;
               gate.WaitOpen();
               return 0;
             }).code,
            0);
  mayStart = true;
  EXPECT_EQ(s->QueryNamedTask("UPDATE", mayStart).code, 0);
  EXPECT_FALSE(mayStart);  // queued or running
  ASSERT_TRUE(Eventually([&] { return entered.load(); }));
  EXPECT_EQ(s->QueryNamedTask("UPDATE", mayStart).code, 0);
  EXPECT_FALSE(mayStart);  // running
  // Cancelled while its worker still runs it: not yet.
  ASSERT_EQ(s->CancelTask("UPDATE").code, 0);
  EXPECT_EQ(s->QueryNamedTask("UPDATE", mayStart).code, 0);
  EXPECT_FALSE(mayStart);
  gate.Open();
  ASSERT_EQ(s->WaitTask("UPDATE").code, 0);
  EXPECT_EQ(s->QueryNamedTask("UPDATE", mayStart).code, 0);
  EXPECT_TRUE(mayStart);  // finished
  EXPECT_EQ(s->QueryNamedTask("OTHER", mayStart).code, SchedulerResult::kIdNotExists);
}

TEST(QueryNamedTask, ACancelledTaskThatNeverRanMayBeReplaced) {
  auto s = MakeTaskScheduler();
  auto queued = std::make_shared<TopTask>();
  queued->id = "UPDATE";
  queued->startMode = 2;  // queue only: no worker takes it
  queued->body = [](const ContextPtr&) { return 0; };
  ASSERT_EQ(s->AddTask(queued).code, 0);
  bool mayStart = true;
  EXPECT_EQ(s->QueryNamedTask("UPDATE", mayStart).code, 0);
  EXPECT_FALSE(mayStart);  // queued
  ASSERT_EQ(s->CancelTask("UPDATE").code, 0);
  EXPECT_EQ(s->QueryNamedTask("UPDATE", mayStart).code, 0);
  EXPECT_TRUE(mayStart);  // cancelled, and no worker ever ran it
  s->Stop();
}

}  // namespace
