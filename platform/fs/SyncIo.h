#pragma once
// Cancelling a synchronous I/O call that another thread is blocked in (CancelSynchronousIo).
//
// A call that may block in the host for long (opening a device that does not answer) runs
// inside a fs::SynchronousIo scope. CancelSynchronousIo on that thread's handle marks the call
// cancelled and interrupts the host call with a signal (EINTR; the scope's thread is signalled
// again until the call leaves the scope, so a cancel that comes just before the host call
// starts is not lost); the call then fails with ERROR_OPERATION_ABORTED. A thread that is in
// no such call gives ERROR_NOT_FOUND, as on Windows.
#include "platform/core/WinTypes.h"

namespace platform {

// A handle to the calling thread (closed with CloseHandle) for CancelSynchronousIo.
HANDLE OpenCurrentThreadHandle();

// Cancels the synchronous I/O call the thread is blocked in; FALSE with ERROR_NOT_FOUND when it
// is in none, ERROR_INVALID_HANDLE for a handle that is no thread.
BOOL CancelSynchronousIo(HANDLE thread);

namespace fs {

class SynchronousIo {
 public:
  SynchronousIo();
  ~SynchronousIo();
  SynchronousIo(const SynchronousIo&) = delete;
  SynchronousIo& operator=(const SynchronousIo&) = delete;
  // Whether CancelSynchronousIo named this thread since the scope began.
  bool Cancelled() const;
};

}  // namespace fs
}  // namespace platform
