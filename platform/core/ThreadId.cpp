/*
 * Both ids come straight from the kernel calls gettid and getpid, narrowed to DWORD.
 */
#include "platform/core/ThreadId.h"

#include <unistd.h>

namespace platform {

DWORD GetCurrentThreadId() { return static_cast<DWORD>(::gettid()); }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

}  // namespace platform
