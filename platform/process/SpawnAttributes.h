#pragma once
// What every child the program starts begins with: default handling for every signal (an
// ignored SIGPIPE would otherwise carry over), nothing blocked, and a process group of its own
// (so a job or a time-out can end the child with everything it started).
#include <signal.h>
#include <spawn.h>

namespace platform::process {

inline void SetFreshSignalsAndGroup(posix_spawnattr_t& attr) {
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

}  // namespace platform::process
