#pragma once
// A pool that runs named background tasks (ITask) on worker threads started on demand, up to a
// maximum number of active workers, and lets its owner pause, resume and stop tasks one by one
// or all at once.
//
// Workers start when a task is added (and on resume and pause back-fill) while the active count
// plus the workers already starting is below the maximum, and end when no task is waiting or to
// be resumed. Pausing is cooperative (see ITask.h): a paused worker no longer counts as active,
// and it is released by a resume or a stop.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Share/CStateUtil.h"
#include "Share/ITask.h"
#include "Share/JNVector.h"
#include "platform/core/WinTypes.h"

// Posted to the notify window when no worker is active any more (1956) and when no worker
// thread is left (1957); WPARAM = address of the notify object, LPARAM = the pool.
constexpr UINT WM_WORKER_POOL_NO_ACTIVE = 1956;
constexpr UINT WM_WORKER_POOL_NO_THREAD = 1957;

// The counters of the pool, each operation under the counter lock.
class PoolCounters {
 public:
  enum : std::int32_t { kNoActive = 1, kNoThread = 2 };  // bits of the change results

  bool IsFull();
  bool IsOverLimit();
  std::int32_t GetActiveCount();
  std::int32_t GetThreadCount();
  std::int32_t GetPausedCount();
  std::int32_t GetMaximum();
  void SetMaximum(std::int32_t maximum);

  // Reserves the start of one worker when the active workers plus those already starting are
  // below the maximum; the worker's WorkerStart takes the reservation.
  bool ReserveStart();
  void CancelStart();

  // threads +1, active +1
  CStateUtil WorkerStart();
  // threads -1, active -1
  CStateUtil WorkerEnd();
  // active -1
  CStateUtil Pause();
  // active +1
  CStateUtil Resume();

 private:
  CStateUtil resultLocked();

  std::mutex m_lock;
  std::int32_t m_threads = 0;
  std::int32_t m_active = 0;
  std::int32_t m_maximum = 1;
  std::int32_t m_starting = 0;
};

class WorkerThreadPool {
 public:
  WorkerThreadPool();
  explicit WorkerThreadPool(std::int32_t maximumActive);
  ~WorkerThreadPool();
  WorkerThreadPool(const WorkerThreadPool&) = delete;
  WorkerThreadPool& operator=(const WorkerThreadPool&) = delete;

  void SetMaxThreads(std::int32_t maximum);

  // Stores the task under a name not yet present and, unless deferred, starts a worker when
  // there is room. A name already present keeps its task; the new one is dropped.
  void AddTask(const std::wstring& name, std::shared_ptr<ITask> task, bool defer = false);

  void StopAll(bool joinAndClear);
  void StopAllWithCode(bool joinAndClear, std::int32_t code);
  bool PauseTask(const std::wstring& name);
  bool ResumeTask(const std::wstring& name);
  bool StopTask(const std::wstring& name);
  bool StopTaskWithCode(const std::wstring& name, std::int32_t code);
  bool PauseAll();
  bool ResumeAll();

  bool HasTask(const std::wstring& name);
  // Throws the JNVector::Get text when the name is absent.
  std::shared_ptr<ITask> GetTask(const std::wstring& name);
  std::shared_ptr<ITask> GetTaskAt(std::uint64_t position);
  // The task's state bits, or -1 when the name is not in the table.
  std::int32_t GetTaskState(const std::wstring& name);
  std::uint64_t GetTaskCount();
  std::vector<std::wstring> GetTaskNames();
  void RemoveTaskByName(const std::wstring& name);

  bool IsBusy(bool includePaused);
  void FillWorkers();
  void StartWaiting();

  void SetNotifyWindow(HWND window);
  void SetNotifyObject(std::shared_ptr<void> object);

  // Live worker threads (started and not yet ended).
  std::int32_t GetThreadCount() { return m_counters.GetThreadCount(); }
  std::int32_t GetActiveCount() { return m_counters.GetActiveCount(); }

 private:
  struct Worker;

  void stopAll(bool joinAndClear, bool withCode, std::int32_t code);
  bool stopTask(const std::wstring& name, bool withCode, std::int32_t code);
  void startWorker();  // takes a reservation made with PoolCounters::ReserveStart
  bool startWorkerIfRoom();
  void workerProc(HANDLE thread);
  void reapThreads();
  void joinAll();
  void notify(const CStateUtil& change);

  std::shared_ptr<ITask> findFirst(std::int32_t bit);
  bool startTask(const std::shared_ptr<ITask>& task, HANDLE thread);
  void removeTask(const std::shared_ptr<ITask>& task);
  bool pauseRequest(ITask& task);
  void pause(ITask& task);
  bool resumeRequest(ITask& task);
  void resume(ITask& task);
  bool stopMarking(const std::shared_ptr<ITask>& task);
  void stopDelivery(ITask& task, bool withCode, std::int32_t code);

  std::mutex m_threadListLock;
  std::vector<std::unique_ptr<Worker>> m_threads;
  PoolCounters m_counters;
  JNVector<std::wstring, std::shared_ptr<ITask>> m_tasks;
  std::mutex m_tableLock;
  std::mutex m_notifyLock;
  HWND m_notifyWindow = nullptr;
  std::shared_ptr<void> m_notifyObject;
};
