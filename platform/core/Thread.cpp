/*
 * Yields through sched_yield and turns its zero-on-success result into TRUE, or FALSE on failure.
 */
#include "platform/core/Thread.h"

#include <sched.h>

namespace platform {

BOOL SwitchToThread() { return ::sched_yield() == 0 ? TRUE : FALSE; }

}  // namespace platform
