/*
 * Gives each thread one shared ThreadObject that records whether the thread is inside a
 * fs::SynchronousIo scope and whether that scope was cancelled. The scope's constructor and
 * destructor set and clear inCall under the object's mutex. CancelSynchronousIo reaches the same
 * object through a handle from OpenCurrentThreadHandle, sets cancelled, and then signals the
 * thread every millisecond until inCall is cleared. The handler is installed once and does
 * nothing, so the signal's only effect is to end a blocked host call with EINTR, after which the
 * call checks Cancelled.
 */
#include "platform/fs/SyncIo.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/core/Errors.h"
#include "platform/core/Handles.h"

namespace platform {

namespace {

// The handler and every sender must use this same signal number.
int interruptSignal() { return SIGRTMIN + 4; }

void installHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the blocked host call returns EINTR
    ::sigaction(interruptSignal(), &action, nullptr);
  });
}

class ThreadObject final : public KernelObject {
 public:
  explicit ThreadObject(pthread_t id) : id_(id) {}
  pthread_t id_;
  std::mutex mutex;
  bool inCall = false;
  std::atomic<bool> cancelled{false};
};

std::shared_ptr<ThreadObject>& currentThread() {
  // thread_local gives each thread its own object, made on its first use and holding that thread's
  // pthread id for pthread_kill; shared_ptr lets a registered handle share it.
  thread_local std::shared_ptr<ThreadObject> self = std::make_shared<ThreadObject>(::pthread_self());
  return self;
}

}  // namespace

HANDLE OpenCurrentThreadHandle() {
  installHandler();
  return RegisterHandle(currentThread());
}

BOOL CancelSynchronousIo(HANDLE thread) {
  auto t = LookupHandleAs<ThreadObject>(thread);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    // The test of inCall and the setting of cancelled run under the lock the scope uses, so the
    // scope cannot end between them.
    std::lock_guard lock(t->mutex);
    if (!t->inCall) {
      SetLastError(ERROR_NOT_FOUND);
      return FALSE;
    }
    t->cancelled = true;
  }
  // Signal until the call has left its scope: a signal that comes before the host call has
  // started is lost, the next one is not.
  for (;;) {
    {
      std::lock_guard lock(t->mutex);
      // Tested and signalled under one lock, so no signal is sent after the scope has cleared
      // inCall.
      if (!t->inCall) break;
      ::pthread_kill(t->id_, interruptSignal());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return TRUE;
}

namespace fs {

SynchronousIo::SynchronousIo() {
  installHandler();
  auto& t = currentThread();
  std::lock_guard lock(t->mutex);
  // cancelled is reset here, so a cancel aimed at an earlier call on this thread does not end this
  // one.
  t->inCall = true;
  t->cancelled = false;
}

SynchronousIo::~SynchronousIo() {
  auto& t = currentThread();
  std::lock_guard lock(t->mutex);
  t->inCall = false;
}

bool SynchronousIo::Cancelled() const { return currentThread()->cancelled; }

}  // namespace fs
}  // namespace platform
