/*
 * Ends the process on purpose. An optional hook, guarded by a mutex, runs first, then the program
 * log is flushed and _Exit ends the process without running static destructors.
 */
#include "net/ProgramExit.h"

#include <cstdlib>
#include <mutex>
#include <utility>

#include "Share/VTLogInit.h"

namespace {

std::mutex& HookMutex() {
  static std::mutex mutex;
  return mutex;
}

ProgramExitHook& Hook() {
  static ProgramExitHook hook;
  return hook;
}

}  // namespace

ProgramExitHook SetProgramExitHook(ProgramExitHook hook) {
  std::lock_guard lock(HookMutex());
  return std::exchange(Hook(), std::move(hook));
}

void ExitProgram(int exitCode) {
  ProgramExitHook hook;
  {
    std::lock_guard lock(HookMutex());
    // The hook is copied under the lock and called outside it, so a hook may call
    // SetProgramExitHook without deadlocking.
    hook = Hook();
  }
  if (hook) hook(exitCode);
  VTLogInit::LoggerRegistry::Instance().Flush(0);
  std::_Exit(exitCode);
}
