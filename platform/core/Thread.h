#pragma once
// The calling thread's time-slice yield (thread ids are in ThreadId.h).
#include "platform/core/ThreadId.h"
#include "platform/core/WinTypes.h"

namespace platform {

// Gives the rest of the time slice to another ready thread; TRUE when the call yielded.
BOOL SwitchToThread();

}  // namespace platform
