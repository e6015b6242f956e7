#pragma once
// Ids of the calling thread and process, as GetCurrentThreadId/GetCurrentProcessId give them.
// A thread id is the kernel's id of the thread: unique among the live threads of the machine.
#include "platform/core/WinTypes.h"

namespace platform {

DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

}  // namespace platform
