#include "platform/core/Thread.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

DWORD GetCurrentThreadId() {
  thread_local const DWORD id = static_cast<DWORD>(::syscall(SYS_gettid));
  return id;
}

BOOL SwitchToThread() { return ::sched_yield() == 0 ? TRUE : FALSE; }

}  // namespace platform
