/*
 * Runs posted task bodies on worker threads that start on demand and retire when the queue runs
 * dry. AddTask stores each task's Context in the id map under the id lock and pushes the task
 * under the queue lock. When no worker is idle it starts one and waits on the start semaphore
 * until that worker has come up. Workers pop a task, find its context under the id lock, run the
 * body and publish the result, exception and finished status through the context. Stop sets the
 * stopping flag, empties the queue, cancels and drops contexts, and joins every worker except the
 * calling thread. Where both locks are held, the id lock is always taken first.
 */
#include "Share/TaskScheduler.h"

#include <stdexcept>
#include <utility>

#include "platform/core/Errors.h"
#include "platform/core/Sync.h"
#include "platform/core/Thread.h"
#include "platform/core/ThreadWait.h"
#include "platform/core/Uuid.h"
#include "platform/sysinfo/SystemInfo.h"

namespace task_scheduler {

// ---------------------------------------------------------------------------------------------
// Context

Context::Context(std::shared_ptr<TopTask> task) : task_(std::move(task)) {}

// Any value other than kRun or kCancel is stored without a notification.
void Context::SetState(std::uint32_t state) {
  state_.store(state);
  if (state == kRun || state == kCancel) {
    std::lock_guard lock(lock_);
    stateSignal_.notify_one();
  }
}

// The status is stored and the signal taken under the same lock that Wait uses. A waiter either
// already holds the signal, which is set here, or it sees kFinished and does not wait, so no
// wake-up is lost.
void Context::SetStatus(std::uint32_t status) {
  std::shared_ptr<platform::WaitSignal> finished;
  {
    std::lock_guard lock(lock_);
    status_.store(status);
    if (status == kFinished) finished = std::move(finishSignal_);
  }
  if (finished) finished->Set();
}

// Uses the same handoff as SetStatus, with the dropped flag in place of the status.
void Context::Drop() {
  std::shared_ptr<platform::WaitSignal> finished;
  {
    std::lock_guard lock(lock_);
    dropped_ = true;
    finished = std::move(finishSignal_);
  }
  if (finished) finished->Set();
}

bool Context::IsDropped() const {
  std::lock_guard lock(lock_);
  return dropped_;
}

// The first waiter creates the signal and later waiters share it. A finished or dropped task
// returns at once. Every waiter of a body that threw gets the exception rethrown.
void Context::Wait() {
  std::shared_ptr<platform::WaitSignal> finished;
  {
    std::lock_guard lock(lock_);
    if (status_.load() != kFinished && !dropped_) {
      if (!finishSignal_) finishSignal_ = std::make_shared<platform::WaitSignal>();
      finished = finishSignal_;
    }
  }
  // Serves messages sent to this thread while it waits (see ThreadWait.h).
  if (finished) finished->Wait();
  if (std::exception_ptr e = GetException()) std::rethrow_exception(e);
}

std::exception_ptr Context::GetException() const {
  std::lock_guard lock(lock_);
  return exception_;
}

void Context::SetException(std::exception_ptr e) {
  std::lock_guard lock(lock_);
  exception_ = std::move(e);
}

// ---------------------------------------------------------------------------------------------
// Semaphore

Semaphore::~Semaphore() { Close(); }

// Closing first releases anyone still waiting on the old handle. For example, Create(3, 0) sets
// pending to 3, and Wait returns after three Signals. On failure, pending is reset before the
// throw.
void Semaphore::Create(LONG maximum, LONG initial) {
  std::lock_guard lock(lock_);
  closeLocked();
  pending_.store(maximum - initial);
  handle_ = platform::CreateSemaphoreW(nullptr, initial, maximum, nullptr);
  if (!handle_) {
    pending_.store(0);
    throw std::runtime_error("Failed to call Function: ::CreateSemaphoreW error: " +
                             std::to_string(platform::GetLastError()));
  }
}

void Semaphore::Signal() {
  std::lock_guard lock(lock_);
  // ReleaseSemaphore fails when the count would pass the maximum; the semaphore is then closed.
  if (handle_ && !platform::ReleaseSemaphore(handle_, 1, nullptr)) closeLocked();
}

// The wait runs without the lock so that Signal and Close can proceed. Each wake lowers pending,
// and the loop ends at zero or once the handle is closed.
void Semaphore::Wait() {
  for (;;) {
    HANDLE h;
    {
      std::lock_guard lock(lock_);
      if (!handle_ || pending_.load() <= 0) return;
      h = handle_;
    }
    if (platform::WaitForSingleObject(h, INFINITE) != WAIT_OBJECT_0) {
      std::lock_guard lock(lock_);
      // The handle is closed only if Create has not replaced it in the meantime.
      if (handle_ == h) closeLocked();
      return;
    }
    --pending_;
  }
}

void Semaphore::Close() {
  std::lock_guard lock(lock_);
  closeLocked();
}

void Semaphore::closeLocked() {
  if (!handle_) return;
  // One release per pending signal wakes a thread blocked on this handle before the handle is
  // closed. A pending value of 0 then makes later Waits return at once.
  for (std::int32_t i = pending_.load(); i > 0; --i) platform::ReleaseSemaphore(handle_, 1, nullptr);
  pending_.store(0);
  platform::CloseHandle(handle_);
  handle_ = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Scheduler

Scheduler::Scheduler(std::uint64_t minimumWorkers, std::uint64_t workerLimit)
    : minimumWorkers_(minimumWorkers), workerLimit_(workerLimit) {
  // A minimum of zero, as MakeTaskScheduler uses, starts no worker here.
  if (minimumWorkers_ == 0) return;
  start_.Create(static_cast<LONG>(minimumWorkers_), 0);
  {
    std::lock_guard lock(queueLock_);
    for (std::uint64_t i = 0; i < minimumWorkers_; ++i) startWorkerLocked();
  }
  start_.Wait();
}

Scheduler::~Scheduler() {
  Stop();
  // Only a scheduler destroyed by one of its own bodies can still list a worker here: the
  // calling thread itself, which cannot join itself.
  for (auto& w : ended_) {
    // Joining the calling thread's own worker would throw, so that thread is detached.
    if (w.thread.joinable()) w.thread.detach();
  }
}

SchedulerResult Scheduler::Post(TaskBody body) {
  auto task = std::make_shared<TopTask>();
  task->user = std::any(static_cast<void*>(nullptr));
  // NewTaskId can return an empty id, so two such tasks collide in the id check.
  task->id = NewTaskId();
  task->startMode = TopTask::kStartWorker;
  task->body = std::move(body);
  return AddTask(std::move(task));
}

SchedulerResult Scheduler::PostTask(const std::string& id, TaskBody body) {
  auto task = std::make_shared<TopTask>();
  task->user = std::any(static_cast<void*>(nullptr));
  task->id = id;
  task->startMode = TopTask::kStartWorker;
  task->body = std::move(body);
  return AddTask(std::move(task));
}

SchedulerResult Scheduler::AddTask(std::shared_ptr<TopTask> task) {
  std::vector<Worker> reaped;
  {
    std::lock_guard idLock(idLock_);
    auto found = ids_.find(task->id);
    // An id is refused only while its context is unfinished; a finished entry is replaced below.
    if (found != ids_.end() && found->second->GetStatus() != Context::kFinished)
      return SchedulerResult(SchedulerResult::kIdExists);

    auto context = std::make_shared<Context>(task);
    bool started = false;
    {
      std::lock_guard queueLock(queueLock_);
      if (stopping_.load()) {
        // Nothing runs after a stop: the task is known by its id but never queued.
        context->SetState(Context::kCancel);
        context->Drop();
      } else {
        // Start modes other than 0 and 1 only queue the task and rely on an existing worker.
        const bool wantWorker = idle_.load() == 0 && (task->startMode == TopTask::kStartWorker ||
                                                      task->startMode == TopTask::kStartWorkerAndYield);
        if (wantWorker) {
          // The semaphore is recreated to expect exactly one signal; this runs under both locks,
          // so no other poster uses it at the same time.
          start_.Create(1, 0);
          startWorkerLocked();
          started = true;
        }
        queue_.push_back(task);
        queueSignal_.notify_one();
      }
      // Workers that have retired are collected here and joined after both locks are released.
      reaped.swap(ended_);
    }
    // The new worker signals before it looks at the queue or takes any lock, so this wait
    // ends even when an older worker has already taken the task and now waits for the id
    // lock held here.
    if (started) {
      start_.Wait();
      platform::SwitchToThread();
    }
    // The context is stored while the id lock is still held. A worker that already popped the task
    // blocks on this lock in its lookup, so it always finds the context.
    ids_[task->id] = std::move(context);
  }
  // Workers that left the list have finished their last task and only have to exit.
  joinWorkers(reaped);
  return SchedulerResult(SchedulerResult::kNoneError);
}

std::string Scheduler::NewTaskId() {
  UUID uuid;
  if (platform::UuidCreate(&uuid) != RPC_S_OK) return std::string();
  RPC_CSTR text = nullptr;
  if (platform::UuidToStringA(&uuid, &text) != RPC_S_OK) return std::string();
  // The text is copied before the RPC string is freed.
  std::string id(reinterpret_cast<const char*>(text));
  platform::RpcStringFreeA(&text);
  return id;
}

bool Scheduler::IsTaskAlive(const std::string& id) const { return ids_.find(id) != ids_.end(); }

SchedulerResult Scheduler::CancelTask(const std::string& id) {
  std::lock_guard lock(idLock_);
  if (!IsTaskAlive(id)) return SchedulerResult(SchedulerResult::kIdNotExists);
  // Only the flag changes. A queued task is not removed: it still runs, and its body sees kCancel.
  ids_[id]->SetState(Context::kCancel);
  return SchedulerResult(SchedulerResult::kNoneError);
}

SchedulerResult Scheduler::IsTaskFinished(const std::string& id, bool& finished) {
  std::lock_guard lock(idLock_);
  if (!IsTaskAlive(id)) {
    // An unknown id counts as finished.
    finished = true;
    return SchedulerResult(SchedulerResult::kIdNotExists);
  }
  finished = ids_[id]->GetStatus() == Context::kFinished;
  return SchedulerResult(SchedulerResult::kNoneError);
}

SchedulerResult Scheduler::QueryNamedTask(const std::string& id, bool& mayStart) {
  std::lock_guard lock(idLock_);
  if (!IsTaskAlive(id)) {
    mayStart = true;
    return SchedulerResult(SchedulerResult::kIdNotExists);
  }
  const auto& context = ids_[id];
  mayStart = context->GetStatus() == Context::kFinished;
  if (!mayStart && context->GetState() == Context::kCancel) {
    std::lock_guard queueLock(queueLock_);
    // A runner id of 0, meaning the task never ran, matches no live worker, so the id may be
    // posted again.
    mayStart = liveWorkerIds_.count(context->GetRunnerThreadId()) == 0;
  }
  return SchedulerResult(SchedulerResult::kNoneError);
}

SchedulerResult Scheduler::WaitTask(const std::string& id) {
  std::shared_ptr<Context> context;
  {
    std::lock_guard lock(idLock_);
    if (!IsTaskAlive(id)) return SchedulerResult(SchedulerResult::kIdNotExists);
    // The context is copied out so that the wait holds no lock; workers need the id lock to find
    // their tasks.
    context = ids_[id];
  }
  context->Wait();
  return SchedulerResult(SchedulerResult::kNoneError);
}

std::shared_ptr<Context> Scheduler::GetContext(const std::string& id) {
  std::lock_guard lock(idLock_);
  auto found = ids_.find(id);
  return found == ids_.end() ? nullptr : found->second;
}

std::size_t Scheduler::GetWorkerCount() {
  std::lock_guard lock(queueLock_);
  return workers_.size();
}

void Scheduler::Stop() {
  // Queued tasks never run once the flag is set; they leave the queue here so that no worker
  // can take one later, and whoever waits for them (a body waiting for a task it posted, say)
  // is released instead of holding up the join below for ever.
  std::deque<std::shared_ptr<TopTask>> dropped;
  {
    std::lock_guard lock(queueLock_);
    stopping_.store(true);
    dropped.swap(queue_);
  }
  {
    std::lock_guard lock(idLock_);
    // Finished contexts are marked as cancelled too.
    for (auto& [id, context] : ids_) context->SetState(Context::kCancel);
    for (auto& task : dropped) {
      auto found = ids_.find(task->id);
      // The context is dropped only when it still belongs to that very task object.
      if (found != ids_.end() && found->second->GetTask() == task) found->second->Drop();
    }
  }
  // Wakes any thread still in start_.Wait and makes later waits return at once.
  start_.Close();

  // A body that stops its own scheduler runs on one of the workers; that one is left for later.
  std::vector<Worker> self;
  // Workers that retire during a join move into ended_, so the loop collects again until only the
  // calling thread is left.
  for (;;) {
    std::vector<Worker> workers;
    {
      std::lock_guard lock(queueLock_);
      // Idle workers wake, see the stopping flag and retire.
      queueSignal_.notify_all();
      workers.swap(workers_);
      for (auto& w : ended_) workers.push_back(std::move(w));
      ended_.clear();
    }
    for (auto it = workers.begin(); it != workers.end();) {
      if (it->thread.get_id() == std::this_thread::get_id()) {
        self.push_back(std::move(*it));
        it = workers.erase(it);
      } else {
        ++it;
      }
    }
    if (workers.empty()) break;
    joinWorkers(workers);
  }
  // The calling thread's own worker is parked in ended_, and the destructor later detaches it.
  if (!self.empty()) {
    std::lock_guard lock(queueLock_);
    for (auto& w : self) ended_.push_back(std::move(w));
  }
}

void Scheduler::startWorkerLocked() {
  // With the capacity reserved, the push_back after the thread starts cannot throw and destroy a
  // joinable std::thread.
  workers_.reserve(workers_.size() + 1);
  Worker worker;
  worker.ended = std::make_shared<platform::WaitSignal>();
  worker.thread = std::thread([this, ended = worker.ended] {
    workerLoop();
    // The ended signal is set before the thread exits, so joinWorkers' message-serving wait
    // returns first and the join that follows is short.
    ended->Set();
  });
  workers_.push_back(std::move(worker));
}

void Scheduler::retireLocked(std::thread::id self) {
  // liveWorkerIds_ holds platform thread ids, while workers_ is searched by std::thread::id.
  liveWorkerIds_.erase(platform::GetCurrentThreadId());
  for (auto it = workers_.begin(); it != workers_.end(); ++it) {
    if (it->thread.get_id() == self) {
      ended_.push_back(std::move(*it));
      workers_.erase(it);
      return;
    }
  }
}

// Each worker is waited for and then joined; the list is empty afterwards.
void Scheduler::joinWorkers(std::vector<Worker>& workers) {
  for (auto& w : workers) {
    // Serves messages sent to this thread while the worker finishes (see ThreadWait.h).
    w.ended->Wait();
    if (w.thread.joinable()) w.thread.join();
  }
  workers.clear();
}

void Scheduler::workerLoop() {
  // The start handshake comes first, before any lock: the starter waits for it while it holds
  // the id lock, which an older worker may need to run the very task this worker was made for.
  start_.Signal();
  const auto self = std::this_thread::get_id();
  for (;;) {
    std::shared_ptr<TopTask> task;
    {
      std::unique_lock lock(queueLock_);
      // The id is inserted on every pass; the set ignores duplicates.
      liveWorkerIds_.insert(platform::GetCurrentThreadId());
      if (stopping_.load()) {
        retireLocked(self);
        return;
      }
      // With a minimum of 0, the list always holds this worker, so it retires as soon as the queue
      // is empty. It never waits idle, idle_ stays 0, and every post starts a new worker.
      if (queue_.empty() && workers_.size() > minimumWorkers_) {
        retireLocked(self);
        return;
      }
      if (queue_.empty()) {
        ++idle_;
        queueSignal_.wait(lock);
        --idle_;
        // Any wake that finds the queue empty, including Stop's notify_all, retires the worker.
        if (queue_.empty()) {
          retireLocked(self);
          return;
        }
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }

    std::shared_ptr<Context> context;
    {
      std::lock_guard lock(idLock_);
      auto found = ids_.find(task->id);
      if (found != ids_.end() && found->second->GetTask() == task) context = found->second;
    }
    // A task without a matching context is skipped without running.
    if (!context) continue;

    // The runner id is set before the status turns to running, so QueryNamedTask can find the
    // worker.
    context->SetRunnerThreadId(platform::GetCurrentThreadId());
    context->SetStatus(Context::kRunning);
    if (task->startMode == TopTask::kStartWorkerAndYield) platform::SwitchToThread();
    std::int32_t result = 0;
    try {
      result = task->body(context);
    } catch (...) {
      // The exception is kept for Wait, and the result stays 0.
      context->SetException(std::current_exception());
    }
    context->SetResult(result);
    // Finished is set last, so a waiter woken by it can already read the result and the exception.
    context->SetStatus(Context::kFinished);
  }
}

std::unique_ptr<Scheduler> MakeTaskScheduler() {
  SYSTEM_INFO info;
  platform::GetSystemInfo(&info);
  // Zero standing workers, with the processor count as the limit.
  return std::make_unique<Scheduler>(0, info.dwNumberOfProcessors);
}

}  // namespace task_scheduler
