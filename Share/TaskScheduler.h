#pragma once
// The task scheduler that runs the long steps of pages and task dialogs on worker threads.
//
// A task is a callable that receives its shared Context and returns an int. The context tells
// the body whether it has been asked to stop (cancellation is cooperative: bodies poll
// GetState between their steps) and tells the poster whether the task has finished, with
// which result or exception. A task id is refused while a task with that id has not finished.
//
// Workers start on demand: every task posted while no worker is idle gets a new worker thread;
// a worker takes queued tasks until the queue is empty and then ends (with no standing
// workers, which is how MakeTaskScheduler makes a scheduler).
//
// Waits (WaitTask, Stop) keep serving messages sent to the waiting thread when the thread has
// a message pump, so a UI thread that waits for a body that is blocked in a send to the UI
// thread does not deadlock.
#include <any>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <set>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/core/WinTypes.h"

namespace platform {
class WaitSignal;
}

namespace task_scheduler {

class Context;

// The result of every posting, cancelling and waiting operation.
struct SchedulerResult {
  enum : std::int32_t { kNoneError = 0, kIdExists = 1, kIdNotExists = 2 };

  const char* messages[3] = {"None Error", "ID Exists", "ID Not Exists"};
  std::int32_t code = kNoneError;

  explicit SchedulerResult(std::int32_t c = kNoneError) : code(c) {}
  void SetCode(std::int32_t c) { code = c; }
  // The text at index code ("None Error", "ID Exists", "ID Not Exists").
  const char* Message() const { return code >= 0 && code < 3 ? messages[code] : ""; }
};

using TaskBody = std::function<std::int32_t(const std::shared_ptr<Context>&)>;

// One posted task.
struct TopTask {
  enum : std::int32_t { kStartWorker = 0, kStartWorkerAndYield = 1 };

  std::any user;  // every task made here holds a null pointer
  std::string id;
  // 0: start a worker when none is idle; 1: the same, and the worker yields its time slice
  // just before running the body; anything else: queue only.
  std::int32_t startMode = kStartWorker;
  TaskBody body;
};

// The shared state of one posted task.
class Context {
 public:
  enum Status : std::uint32_t { kQueued = 0, kRunning = 1, kFinished = 2 };
  enum State : std::uint32_t { kRun = 0, kCancel = 1 };

  explicit Context(std::shared_ptr<TopTask> task);
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  const std::shared_ptr<TopTask>& GetTask() const { return task_; }

  std::uint32_t GetState() const { return state_.load(); }
  // Stores the state; for 0 and 1 wakes one waiter of the state signal.
  void SetState(std::uint32_t state);

  std::uint32_t GetStatus() const { return status_.load(); }
  // Stores the status; 2 (finished) wakes every waiter of Wait.
  void SetStatus(std::uint32_t status);

  // Waits until the task has finished (or was dropped by a stop); then rethrows the exception
  // the body threw, if any.
  void Wait();
  // The task will never run (its scheduler stopped while it was queued): wakes every waiter.
  // The status stays as it is.
  void Drop();
  bool IsDropped() const;

  // The body's return value (0 until it returns, and 0 when it threw).
  std::int32_t GetResult() const { return result_.load(); }
  void SetResult(std::int32_t result) { result_.store(result); }
  std::exception_ptr GetException() const;
  void SetException(std::exception_ptr e);
  // The id of the worker thread that runs the body; 0 until it starts.
  DWORD GetRunnerThreadId() const { return runnerThreadId_.load(); }
  void SetRunnerThreadId(DWORD id) { runnerThreadId_.store(id); }

 private:
  std::shared_ptr<TopTask> task_;
  std::atomic<std::uint32_t> status_{kQueued};
  std::atomic<std::uint32_t> state_{kRun};
  mutable std::mutex lock_;
  std::atomic<std::int32_t> result_{0};
  std::condition_variable stateSignal_;
  // Made when the first waiter arrives and set when the status becomes 2; waiters keep their
  // own reference, so a finished context holds no waiting resources.
  std::shared_ptr<platform::WaitSignal> finishSignal_;
  std::exception_ptr exception_;
  std::atomic<DWORD> runnerThreadId_{0};
  bool dropped_ = false;
};

// The start signal of new workers: the starter waits until each new worker has come up.
class Semaphore {
 public:
  Semaphore() = default;
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Closes the old one and makes a new one that expects (maximum - initial) signals. Throws
  // std::runtime_error "Failed to call Function: ::CreateSemaphoreW error: <code>" on failure.
  void Create(LONG maximum, LONG initial);
  // One signal; a signal past the maximum closes the semaphore.
  void Signal();
  // Waits for every pending signal; returns at once when closed.
  void Wait();
  // Releases a waiting starter and closes the semaphore.
  void Close();

 private:
  void closeLocked();

  std::mutex lock_;  // guards the handle against a concurrent Create, Signal and Close
  HANDLE handle_ = nullptr;
  std::atomic<std::int32_t> pending_{0};
};

class Scheduler {
 public:
  Scheduler(std::uint64_t minimumWorkers, std::uint64_t workerLimit);
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Posts the body under a new UUID id (the caller does not learn it).
  SchedulerResult Post(TaskBody body);
  // Posts the body under the caller's id; code 1 while a task with that id has not finished.
  SchedulerResult PostTask(const std::string& id, TaskBody body);
  SchedulerResult AddTask(std::shared_ptr<TopTask> task);

  // A new id: the 36-character lower-case UUID text, or empty when no UUID can be made.
  static std::string NewTaskId();

  // The id map holds a context for the id (finished or not). Takes no lock; the operations
  // below call it under the id lock.
  bool IsTaskAlive(const std::string& id) const;
  SchedulerResult CancelTask(const std::string& id);
  SchedulerResult IsTaskFinished(const std::string& id, bool& finished);
  // Whether a task of that id may be posted now: code 2 and true for an id never posted; else
  // code 0 and true only when that task has finished, or was cancelled and the worker recorded
  // in its context (none when it never ran) has left; false while it is queued or running.
  SchedulerResult QueryNamedTask(const std::string& id, bool& mayStart);
  // Waits for the task to finish and rethrows the exception its body threw.
  SchedulerResult WaitTask(const std::string& id);

  // Cancels every task, drops the queued ones (they never run; their waiters return) and
  // returns when every worker has ended. Tasks posted afterwards are dropped at once.
  void Stop();

  // The context of an id (finished or not), or null.
  std::shared_ptr<Context> GetContext(const std::string& id);
  // Worker threads alive now.
  std::size_t GetWorkerCount();
  std::uint64_t GetWorkerLimit() const { return workerLimit_; }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<platform::WaitSignal> ended;
  };

  void startWorkerLocked();
  void workerLoop();
  void retireLocked(std::thread::id self);
  static void joinWorkers(std::vector<Worker>& workers);

  std::unordered_map<std::string, std::shared_ptr<Context>> ids_;
  std::deque<std::shared_ptr<TopTask>> queue_;
  std::uint64_t minimumWorkers_;
  std::uint64_t workerLimit_;  // kept with the scheduler; nothing consults it
  std::vector<Worker> workers_;
  std::vector<Worker> ended_;  // workers that left the list and wait to be joined
  std::set<DWORD> liveWorkerIds_;  // thread ids of the workers still in their loop
  std::mutex queueLock_;       // guards queue_, workers_, ended_
  std::mutex idLock_;          // guards ids_
  std::condition_variable queueSignal_;
  std::atomic<std::int32_t> idle_{0};
  Semaphore start_;
  std::atomic<bool> stopping_{false};
};

// A scheduler with no standing workers and the processor count as its worker limit.
std::unique_ptr<Scheduler> MakeTaskScheduler();

}  // namespace task_scheduler
