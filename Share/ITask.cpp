/*
 * Closes the worker thread's handle and blocks a paused task on the resume signal under the state
 * mutex until the task is resumed.
 */
#include "Share/ITask.h"

#include "platform/core/Handles.h"

ITask::~ITask() {
  if (m_thread != INVALID_HANDLE_VALUE && m_thread != nullptr) platform::CloseHandle(m_thread);
}

bool ITask::StopWithCode(std::int32_t) { return true; }

bool ITask::WaitWhilePaused() {
  std::unique_lock lock(m_lock);
  m_resumeSignal.wait(lock, [this] { return (m_state.load() & TASK_PAUSED) == 0; });
  return (m_state.load() & (TASK_STOP_REQUESTED | TASK_STOPPED)) == 0;
}
