#pragma once
// Named mutexes as names taken across every process of the machine (a single-instance guard is
// the use): the first CreateMutexW of a name takes it, later ones (in this process or another)
// succeed with ERROR_ALREADY_EXISTS while any handle to the name is open. A name is held
// through a lock file below "<machine root>/mutexes"; it is free again once every handle is
// closed (or every holding process has ended). Ownership and waiting are not offered: a
// mutex handle is not waitable here.
#include "platform/core/WinTypes.h"

namespace platform {

// A null or empty name gives a private object that is never shared. The last error is
// ERROR_ALREADY_EXISTS when the name was taken, ERROR_SUCCESS otherwise.
HANDLE CreateMutexW(SECURITY_ATTRIBUTES* security, BOOL initialOwner, const wchar_t* name);

}  // namespace platform
