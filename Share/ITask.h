#pragma once
// The base of every task run by WorkerThreadPool.
//
// Pausing is cooperative: the pool marks a task paused, and the task's Run blocks at its next
// call of WaitWhilePaused until it is resumed or stopped. A task that never calls it simply
// runs on while marked paused.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/core/WinTypes.h"

// Task state bits.
enum TaskStateBits : std::int32_t {
  TASK_WAITING = 1,            // added, not started (or waiting again after a resume)
  TASK_RUNNING = 2,            // a worker has started it
  TASK_STOP_REQUESTED = 4,     // marked for stopping
  TASK_STOPPED = 8,            // the stop was delivered to the task
  TASK_PAUSE_REQUESTED = 16,   // asked to pause
  TASK_PAUSED = 32,            // paused: blocks at its next pause point
  TASK_RESUME_REQUESTED = 64,  // asked to resume
  TASK_RESUMED = 128,          // released from its pause
};

class ITask {
 public:
  ITask() = default;
  ITask(const ITask&) = delete;
  ITask& operator=(const ITask&) = delete;
  // Closes the handle of the thread that ran the task.
  virtual ~ITask();

  // The task's work, called once on a worker thread with a handle to that thread.
  virtual bool Run(HANDLE thread) = 0;
  // Asks the running task to end soon.
  virtual bool Stop() = 0;
  // The same with a reason code; the base does nothing and returns true.
  virtual bool StopWithCode(std::int32_t code);

  std::int32_t GetState() const { return m_state.load(); }

 protected:
  // The pause point: blocks while the task is paused. False when a stop has been asked for
  // (the task should then end), true otherwise.
  bool WaitWhilePaused();

 private:
  friend class WorkerThreadPool;

  std::mutex m_lock;  // guards the state transitions
  std::atomic<std::int32_t> m_state{TASK_WAITING};
  HANDLE m_thread = INVALID_HANDLE_VALUE;
  std::condition_variable m_resumeSignal;  // woken when a pause ends
};
