#pragma once
// The calling thread's Windows-style identity and time-slice yield.
#include "platform/core/WinTypes.h"

namespace platform {

// The system-wide id of the calling thread (never 0 for a live thread).
DWORD GetCurrentThreadId();

// Gives the rest of the time slice to another ready thread; TRUE when the call yielded.
BOOL SwitchToThread();

}  // namespace platform
