/*
 * Runs named tasks on worker threads created on demand. AddTask stores a task in m_tasks, and
 * PoolCounters::ReserveStart admits a new worker running workerProc. Each worker serves resume
 * requests first, then waiting tasks, until none are left, then ends and posts a window message.
 * Pause, resume and stop move a task's state bits under the task's own lock and move the active
 * count to match. The table, the worker list, the counters and the notify target each have their
 * own mutex. Finished workers are joined by reapThreads, which runs on AddTask and as a worker
 * exits, or by joinAll.
 */
#include "Share/WorkerThreadPool.h"

#include <algorithm>

#include "platform/core/DebugOutput.h"
#include "platform/core/Handles.h"
#include "platform/core/Sync.h"
#include "platform/core/Thread.h"
#include "platform/core/ThreadWait.h"
#include "platform/window/Window.h"

namespace {

// The thread object behind a worker's handle: signalled when the worker has ended.
class WorkerThreadObject final : public platform::Waitable {
 public:
  // Read by the platform wait functions, which see the flag that MarkEnded writes under the same
  // kernel lock.
  bool IsSignalled() const override { return m_ended; }

  void SetThreadId(DWORD id) { m_threadId.store(id); }
  DWORD GetThreadId() const { return m_threadId.load(); }

  // Raises the waitable flag and wakes its waiters before setting the signal, so a worker is
  // reaped only after its handle already reads as signalled.
  void MarkEnded() {
    {
      std::lock_guard lock(platform::KernelLock());
      m_ended = true;
    }
    platform::NotifyWaiters();
    m_endedSignal.Set();
  }
  bool HasEnded() const { return m_endedSignal.IsSet(); }
  // Serves messages sent to the waiting thread (see ThreadWait.h).
  void WaitEnded() { m_endedSignal.Wait(); }

 private:
  bool m_ended = false;  // under the kernel lock
  std::atomic<DWORD> m_threadId{0};
  platform::WaitSignal m_endedSignal;
};

}  // namespace

// Destroying a Worker joins its thread, so it may only be destroyed once its object has ended, or
// it blocks until then.
struct WorkerThreadPool::Worker {
  std::thread thread;
  std::shared_ptr<WorkerThreadObject> object;
  HANDLE handle = nullptr;

  ~Worker() {
    if (thread.joinable()) thread.join();
    if (handle) platform::CloseHandle(handle);
  }
};

// ---------------------------------------------------------------------------------------------
// PoolCounters

bool PoolCounters::IsFull() {
  std::lock_guard lock(m_lock);
  return m_active >= m_maximum;
}

bool PoolCounters::IsOverLimit() {
  std::lock_guard lock(m_lock);
  // Strictly greater, unlike IsFull: with maximum 2, one paused and two running, resuming the
  // paused task makes active 3, and a worker that sees this quits after its current task.
  return m_active > m_maximum;
}

std::int32_t PoolCounters::GetActiveCount() {
  std::lock_guard lock(m_lock);
  return m_active;
}

std::int32_t PoolCounters::GetThreadCount() {
  std::lock_guard lock(m_lock);
  return m_threads;
}

std::int32_t PoolCounters::GetPausedCount() {
  std::lock_guard lock(m_lock);
  // Pause lowers only m_active, so threads minus active counts the workers blocked in a paused
  // task.
  return m_threads - m_active;
}

std::int32_t PoolCounters::GetMaximum() {
  std::lock_guard lock(m_lock);
  return m_maximum;
}

void PoolCounters::SetMaximum(std::int32_t maximum) {
  std::lock_guard lock(m_lock);
  m_maximum = maximum;
}

bool PoolCounters::ReserveStart() {
  std::lock_guard lock(m_lock);
  // Workers already starting count too: maximum 2, active 1, starting 1 gives 2 >= 2, so no third
  // start.
  if (m_active + m_starting >= m_maximum) return false;
  ++m_starting;
  return true;
}

void PoolCounters::CancelStart() {
  std::lock_guard lock(m_lock);
  if (m_starting > 0) --m_starting;
}

CStateUtil PoolCounters::WorkerStart() {
  std::lock_guard lock(m_lock);
  // Consumes the reservation made for this worker; the re-entry path in workerProc makes a fresh
  // reservation just before calling this.
  if (m_starting > 0) --m_starting;
  ++m_threads;
  ++m_active;
  return resultLocked();
}

CStateUtil PoolCounters::WorkerEnd() {
  std::lock_guard lock(m_lock);
  --m_threads;
  --m_active;
  return resultLocked();
}

CStateUtil PoolCounters::Pause() {
  std::lock_guard lock(m_lock);
  --m_active;
  return resultLocked();
}

CStateUtil PoolCounters::Resume() {
  std::lock_guard lock(m_lock);
  ++m_active;
  return resultLocked();
}

// The bits describe the counts after the change; callers hold m_lock.
CStateUtil PoolCounters::resultLocked() {
  CStateUtil result;
  if (m_active <= 0) result.AddState(kNoActive);
  if (m_threads <= 0) result.AddState(kNoThread);
  return result;
}

// ---------------------------------------------------------------------------------------------
// WorkerThreadPool

WorkerThreadPool::WorkerThreadPool() = default;

WorkerThreadPool::WorkerThreadPool(std::int32_t maximumActive) {
  // Clamped to at least 1 here; SetMaxThreads stores its value unchecked.
  m_counters.SetMaximum(std::max<std::int32_t>(maximumActive, 1));
}

WorkerThreadPool::~WorkerThreadPool() {
  // Every worker is joined before the notify object, the table and the worker list go, so no
  // running worker touches them.
  StopAll(true);
  {
    std::lock_guard lock(m_notifyLock);
    m_notifyObject.reset();
  }
  {
    std::lock_guard lock(m_tableLock);
    m_tasks.Clear();
  }
  std::lock_guard lock(m_threadListLock);
  m_threads.clear();
}

void WorkerThreadPool::SetMaxThreads(std::int32_t maximum) { m_counters.SetMaximum(maximum); }

void WorkerThreadPool::AddTask(const std::wstring& name, std::shared_ptr<ITask> task, bool defer) {
  // Runs even for a null task, joining workers that have already ended.
  reapThreads();
  if (!task) return;
  {
    std::lock_guard lock(m_tableLock);
    // A duplicate name returns silently and the new task is dropped.
    if (m_tasks.IndexOf(name) != m_tasks.npos) return;
    m_tasks.Set(name, std::move(task));
  }
  // A deferred task waits for FillWorkers, StartWaiting or a worker already running.
  if (!defer) startWorkerIfRoom();
}

void WorkerThreadPool::StopAll(bool joinAndClear) { stopAll(joinAndClear, false, 0); }

void WorkerThreadPool::StopAllWithCode(bool joinAndClear, std::int32_t code) { stopAll(joinAndClear, true, code); }

void WorkerThreadPool::stopAll(bool joinAndClear, bool withCode, std::int32_t code) {
  // Walks snapshots of the table until every task in it has been marked: a running task that
  // ends during the walk leaves the table and shifts the positions of the ones after it, which
  // a single walk by position would then pass over. Waiting tasks are marked before running
  // ones are stopped: otherwise the worker of a stopped task could take a waiting task and run
  // it before the walk reached it.
  for (;;) {
    std::vector<std::shared_ptr<ITask>> tasks;
    {
      std::lock_guard lock(m_tableLock);
      for (std::uint64_t i = 0; i < m_tasks.Size(); ++i) tasks.push_back(m_tasks.At(i));
    }
    // Keeps table order but puts the non-running tasks first, so they are marked before running
    // ones are stopped.
    std::stable_partition(tasks.begin(), tasks.end(),
                          [](const std::shared_ptr<ITask>& t) { return !(t->GetState() & TASK_RUNNING); });
    bool marked = false;
    for (auto& task : tasks) {
      // Tasks already being stopped are skipped; the loop ends on a pass that marks none.
      if (task->GetState() & (TASK_STOP_REQUESTED | TASK_STOPPED)) continue;
      stopMarking(task);
      stopDelivery(*task, withCode, code);
      marked = true;
    }
    if (!marked) break;
  }
  if (joinAndClear) {
    // Workers are joined before the table is cleared, so no running task is dropped from under its
    // worker.
    joinAll();
    std::lock_guard lock(m_tableLock);
    m_tasks.Clear();
  }
}

bool WorkerThreadPool::PauseTask(const std::wstring& name) {
  std::shared_ptr<ITask> task;
  std::uint64_t count;
  {
    std::lock_guard lock(m_tableLock);
    if (m_tasks.IndexOf(name) == m_tasks.npos) return false;
    task = m_tasks.Get(name);
    count = m_tasks.Size();
  }
  // For a task that is not running, pauseRequest only clears TASK_WAITING and returns false,
  // holding it back without using a worker.
  if (pauseRequest(*task)) {
    pause(*task);
    // Back-fill: a paused worker leaves room for one that runs a task still waiting.
    if (static_cast<std::int64_t>(count) != m_counters.GetPausedCount()) startWorkerIfRoom();
  }
  return true;
}

bool WorkerThreadPool::ResumeTask(const std::wstring& name) {
  std::shared_ptr<ITask> task;
  {
    std::lock_guard lock(m_tableLock);
    if (m_tasks.IndexOf(name) == m_tasks.npos) return false;
    task = m_tasks.Get(name);
  }
  // resumeRequest reports room in the pool, not the task; if the pool is full, the resume request
  // bit stays set for a worker loop to find.
  if (resumeRequest(*task)) resume(*task);
  // A task that had not started waits again; it needs a worker when none is left to take it.
  if (task->GetState() & TASK_WAITING) startWorkerIfRoom();
  return true;
}

bool WorkerThreadPool::StopTask(const std::wstring& name) { return stopTask(name, false, 0); }

bool WorkerThreadPool::StopTaskWithCode(const std::wstring& name, std::int32_t code) {
  return stopTask(name, true, code);
}

bool WorkerThreadPool::stopTask(const std::wstring& name, bool withCode, std::int32_t code) {
  std::shared_ptr<ITask> task;
  {
    std::lock_guard lock(m_tableLock);
    if (m_tasks.IndexOf(name) == m_tasks.npos) return false;
    task = m_tasks.Get(name);
  }
  // A task that is not running leaves the table here; a running one stays until its run returns.
  stopMarking(task);
  stopDelivery(*task, withCode, code);
  return true;
}

bool WorkerThreadPool::PauseAll() {
  std::vector<std::shared_ptr<ITask>> tasks;
  {
    std::lock_guard lock(m_tableLock);
    for (std::uint64_t i = 0; i < m_tasks.Size(); ++i) tasks.push_back(m_tasks.At(i));
  }
  // Only marks requests; no counter changes until pause is called for a task.
  for (auto& task : tasks) pauseRequest(*task);
  startWorkerIfRoom();
  return true;
}

bool WorkerThreadPool::ResumeAll() {
  std::vector<std::shared_ptr<ITask>> tasks;
  {
    std::lock_guard lock(m_tableLock);
    for (std::uint64_t i = 0; i < m_tasks.Size(); ++i) tasks.push_back(m_tasks.At(i));
  }
  for (auto& task : tasks) {
    // Starts one worker per accepted request while the pool has room.
    if (resumeRequest(*task)) startWorkerIfRoom();
  }
  return true;
}

bool WorkerThreadPool::HasTask(const std::wstring& name) {
  std::lock_guard lock(m_tableLock);
  return m_tasks.IndexOf(name) != m_tasks.npos;
}

std::shared_ptr<ITask> WorkerThreadPool::GetTask(const std::wstring& name) {
  std::lock_guard lock(m_tableLock);
  return m_tasks.Get(name);
}

std::shared_ptr<ITask> WorkerThreadPool::GetTaskAt(std::uint64_t position) {
  std::lock_guard lock(m_tableLock);
  return position < m_tasks.Size() ? m_tasks.At(position) : nullptr;
}

std::int32_t WorkerThreadPool::GetTaskState(const std::wstring& name) {
  std::lock_guard lock(m_tableLock);
  std::uint64_t position = m_tasks.IndexOf(name);
  return position == m_tasks.npos ? -1 : m_tasks.At(position)->GetState();
}

std::uint64_t WorkerThreadPool::GetTaskCount() {
  std::lock_guard lock(m_tableLock);
  return m_tasks.Size();
}

std::vector<std::wstring> WorkerThreadPool::GetTaskNames() {
  std::lock_guard lock(m_tableLock);
  return m_tasks.Keys();
}

void WorkerThreadPool::RemoveTaskByName(const std::wstring& name) {
  std::lock_guard lock(m_tableLock);
  m_tasks.Remove(name);
}

bool WorkerThreadPool::IsBusy(bool includePaused) {
  return m_counters.GetActiveCount() > 0 || (m_counters.GetPausedCount() > 0 && includePaused);
}

// Workers that were started but have not begun yet count against the maximum, so neither of
// these can start more workers than the maximum allows.
void WorkerThreadPool::FillWorkers() {
  while (m_counters.ReserveStart()) startWorker();
}

// findFirst stays true until a new worker takes the task, so this can start as many workers as the
// room allows.
void WorkerThreadPool::StartWaiting() {
  while (findFirst(TASK_WAITING) && m_counters.ReserveStart()) startWorker();
}

void WorkerThreadPool::SetNotifyWindow(HWND window) {
  std::lock_guard lock(m_notifyLock);
  m_notifyWindow = window;
}

void WorkerThreadPool::SetNotifyObject(std::shared_ptr<void> object) {
  std::lock_guard lock(m_notifyLock);
  m_notifyObject = std::move(object);
}

bool WorkerThreadPool::startWorkerIfRoom() {
  // The reservation is taken before the worker exists; startWorker either uses it or cancels it.
  if (!m_counters.ReserveStart()) return false;
  startWorker();
  return true;
}

void WorkerThreadPool::startWorker() {
  auto worker = std::make_unique<Worker>();
  worker->object = std::make_shared<WorkerThreadObject>();
  worker->handle = platform::RegisterHandle(worker->object);
  std::lock_guard lock(m_threadListLock);
  // Reserving first means the push_back after the thread has started cannot throw.
  m_threads.reserve(m_threads.size() + 1);
  try {
    worker->thread = std::thread([this, handle = worker->handle] { workerProc(handle); });
  } catch (...) {
    // Gives back the reservation when the thread cannot be created.
    m_counters.CancelStart();
    throw;
  }
  m_threads.push_back(std::move(worker));
}

void WorkerThreadPool::workerProc(HANDLE thread) {
  auto object = platform::LookupHandleAs<WorkerThreadObject>(thread);
  // The id is kept for the debug line that joinAll writes.
  object->SetThreadId(platform::GetCurrentThreadId());
  m_counters.WorkerStart();
  for (;;) {
    for (;;) {
      // Resume requests are served before new tasks, and nothing is taken while the pool is over
      // its limit.
      if (m_counters.IsOverLimit()) break;
      if (auto task = findFirst(TASK_RESUME_REQUESTED)) {
        resume(*task);
        continue;
      }
      if (auto task = findFirst(TASK_WAITING)) {
        startTask(task, thread);
        continue;
      }
      break;
    }
    // The worker stops counting before the final check, so a task that found the pool full can now
    // get this worker back.
    CStateUtil change = m_counters.WorkerEnd();
    // A task added while this worker was on its way out may have found the pool full; look
    // once more now that this worker no longer counts.
    if ((findFirst(TASK_WAITING) || findFirst(TASK_RESUME_REQUESTED)) && m_counters.ReserveStart()) {
      // ReserveStart just reserved a place; WorkerStart consumes it and restores this worker's
      // counts.
      m_counters.WorkerStart();
      continue;
    }
    // Only the final exit posts, with the bits from that WorkerEnd.
    notify(change);
    break;
  }
  // Reaps before MarkEnded, so a worker never tries to join its own thread.
  reapThreads();
  object->MarkEnded();
}

void WorkerThreadPool::notify(const CStateUtil& change) {
  HWND window;
  void* object;
  {
    // The target is copied under the lock and the messages are posted outside it.
    std::lock_guard lock(m_notifyLock);
    window = m_notifyWindow;
    object = m_notifyObject.get();
  }
  if (!window) return;
  if (change.HasState(PoolCounters::kNoActive) && platform::IsWindow(window))
    platform::PostMessageW(window, WM_WORKER_POOL_NO_ACTIVE, reinterpret_cast<WPARAM>(object),
                           reinterpret_cast<LPARAM>(this));
  if (change.HasState(PoolCounters::kNoThread) && platform::IsWindow(window))
    platform::PostMessageW(window, WM_WORKER_POOL_NO_THREAD, reinterpret_cast<WPARAM>(object),
                           reinterpret_cast<LPARAM>(this));
}

void WorkerThreadPool::reapThreads() {
  std::vector<std::unique_ptr<Worker>> ended;
  {
    std::lock_guard lock(m_threadListLock);
    for (auto it = m_threads.begin(); it != m_threads.end();) {
      if ((*it)->object->HasEnded()) {
        ended.push_back(std::move(*it));
        it = m_threads.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Joining happens after m_threadListLock is released, so other workers can start or reap
  // meanwhile.
  ended.clear();  // joins and frees each
}

void WorkerThreadPool::joinAll() {
  for (;;) {
    std::unique_ptr<Worker> worker;
    {
      std::lock_guard lock(m_threadListLock);
      if (m_threads.empty()) return;
      worker = std::move(m_threads.front());
      m_threads.erase(m_threads.begin());
    }
    // Waits for the end before destroying the worker, so the join that follows does not block for
    // long.
    worker->object->WaitEnded();
    platform::OutputDebugStringW(
        (L"线程取消： id " + std::to_wstring(worker->object->GetThreadId()) + L"\n").c_str());
    worker.reset();  // joins and frees
  }
}

// Returns the first task in table order whose state has any of the given bits.
std::shared_ptr<ITask> WorkerThreadPool::findFirst(std::int32_t bit) {
  std::lock_guard lock(m_tableLock);
  for (std::uint64_t i = 0; i < m_tasks.Size(); ++i) {
    auto task = m_tasks.At(i);
    if (task->GetState() & bit) return task;
  }
  return nullptr;
}

bool WorkerThreadPool::startTask(const std::shared_ptr<ITask>& task, HANDLE thread) {
  HANDLE runHandle;
  {
    std::lock_guard lock(task->m_lock);
    std::int32_t state = task->m_state.load();
    // Two workers can get the same task from findFirst; only the one that clears TASK_WAITING
    // first runs it.
    if (!(state & TASK_WAITING)) return false;
    task->m_state.store((state & ~TASK_WAITING) | TASK_RUNNING);
    // Any earlier handle is closed, and the task keeps its own duplicate of this worker's handle.
    if (task->m_thread != INVALID_HANDLE_VALUE && task->m_thread) platform::CloseHandle(task->m_thread);
    task->m_thread = platform::DuplicateObjectHandle(thread);
    runHandle = task->m_thread;
  }
  // Runs outside the task lock, so pause, resume and stop can change the state meanwhile.
  task->Run(runHandle);
  bool pausedAtEnd = false;
  {
    std::lock_guard lock(task->m_lock);
    std::int32_t state = task->m_state.load();
    if (state & TASK_PAUSED) {
      // Paused after its last pause point: the run is over, so the pause is too.
      task->m_state.store((state & ~TASK_PAUSED) | TASK_RESUMED);
      pausedAtEnd = true;
    }
  }
  // The pause had lowered the active count; this restores it, since the worker goes on to other
  // tasks.
  if (pausedAtEnd) m_counters.Resume();
  // Compares pointers; does nothing if stopMarking already removed the task.
  removeTask(task);
  return true;
}

void WorkerThreadPool::removeTask(const std::shared_ptr<ITask>& task) {
  std::lock_guard lock(m_tableLock);
  for (std::uint64_t i = 0; i < m_tasks.Size(); ++i) {
    if (m_tasks.At(i) == task) {
      m_tasks.RemoveAt(i);
      return;
    }
  }
}

// Not running: drops TASK_WAITING. A pending resume: cancels it, leaving the task paused.
// Otherwise the request is set unless the task is stopping, stopped or already paused; only that
// last case returns true.
bool WorkerThreadPool::pauseRequest(ITask& task) {
  std::lock_guard lock(task.m_lock);
  std::int32_t state = task.m_state.load();
  if (!(state & TASK_RUNNING)) {
    task.m_state.store(state & ~TASK_WAITING);
    return false;
  }
  if (state & TASK_RESUME_REQUESTED) {
    task.m_state.store(state & ~TASK_RESUME_REQUESTED);
    return false;
  }
  if (!(state & (TASK_STOP_REQUESTED | TASK_STOPPED | TASK_PAUSED))) {
    task.m_state.store(state | TASK_PAUSE_REQUESTED);
    return true;
  }
  return false;
}

// Turns a pending request into TASK_PAUSED and lowers the active count; the task itself blocks
// later.
void WorkerThreadPool::pause(ITask& task) {
  bool paused = false;
  {
    std::lock_guard lock(task.m_lock);
    std::int32_t state = task.m_state.load();
    if (state & TASK_PAUSE_REQUESTED) {
      task.m_state.store((state & ~TASK_PAUSE_REQUESTED) | TASK_PAUSED);
      paused = true;
    }
  }
  // The task blocks at its next pause point.
  if (paused) m_counters.Pause();
}

// Not running: waits again. Pause still pending: the request is withdrawn. Paused: a resume is
// requested. Stopping tasks are left as they are.
bool WorkerThreadPool::resumeRequest(ITask& task) {
  {
    std::lock_guard lock(task.m_lock);
    std::int32_t state = task.m_state.load();
    if (!(state & TASK_STOP_REQUESTED)) {
      if (!(state & TASK_RUNNING))
        task.m_state.store(state | TASK_WAITING);
      else if (state & TASK_PAUSE_REQUESTED)
        task.m_state.store(state & ~TASK_PAUSE_REQUESTED);
      else if (state & TASK_PAUSED)
        task.m_state.store(state | TASK_RESUME_REQUESTED);
    }
  }
  return !m_counters.IsFull();
}

void WorkerThreadPool::resume(ITask& task) {
  bool resumed = false;
  {
    std::lock_guard lock(task.m_lock);
    std::int32_t state = task.m_state.load();
    if (state & TASK_RESUME_REQUESTED) {
      // Clears the request and the pause together and marks TASK_RESUMED, then raises the active
      // count and wakes the task blocked on m_resumeSignal.
      task.m_state.store((state & ~(TASK_RESUME_REQUESTED | TASK_PAUSED)) | TASK_RESUMED);
      resumed = true;
    }
  }
  if (resumed) {
    m_counters.Resume();
    task.m_resumeSignal.notify_all();
  }
}

// Returns true for a running task; any other task is marked, taken out of the waiting state and
// removed from the table.
bool WorkerThreadPool::stopMarking(const std::shared_ptr<ITask>& task) {
  {
    std::lock_guard lock(task->m_lock);
    std::int32_t state = task->m_state.load();
    if (state & TASK_RUNNING) {
      task->m_state.store(state | TASK_STOP_REQUESTED);
      return true;
    }
    task->m_state.store((state & ~TASK_WAITING) | TASK_STOP_REQUESTED);
  }
  removeTask(task);
  return false;
}

// Turns TASK_STOP_REQUESTED into TASK_STOPPED, releasing a paused task first so it can end. Stop
// or StopWithCode is called once per request, outside the task lock.
void WorkerThreadPool::stopDelivery(ITask& task, bool withCode, std::int32_t code) {
  bool delivered = false;
  bool released = false;
  {
    std::lock_guard lock(task.m_lock);
    std::int32_t state = task.m_state.load();
    if (state & TASK_STOP_REQUESTED) {
      if (state & TASK_PAUSED) {
        state = (state & ~TASK_PAUSED) | TASK_RESUMED;
        released = true;
      }
      task.m_state.store((state & ~TASK_STOP_REQUESTED) | TASK_STOPPED);
      delivered = true;
    }
  }
  if (released) {
    m_counters.Resume();
    task.m_resumeSignal.notify_all();
  }
  if (!delivered) return;
  if (withCode)
    task.StopWithCode(code);
  else
    task.Stop();
}
