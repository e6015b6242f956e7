/*
 * Implements critical sections on a recursive mutex and records the owning thread's id and nesting
 * depth beside it. Only the thread that holds the mutex changes these fields.
 */
#include "platform/core/CriticalSection.h"

#include "platform/core/Thread.h"

namespace platform {

void InitializeCriticalSection(CRITICAL_SECTION* cs) {
  cs->OwningThread.store(0);
  cs->RecursionCount = 0;
}

void DeleteCriticalSection(CRITICAL_SECTION*) {}

void EnterCriticalSection(CRITICAL_SECTION* cs) {
  cs->LockObject.lock();
  if (cs->RecursionCount++ == 0) cs->OwningThread.store(GetCurrentThreadId());
}

void LeaveCriticalSection(CRITICAL_SECTION* cs) {
  // The owner id is cleared only when the outermost enter is left. For example, after two enters
  // the owner id stays set until the second leave, and it is cleared before the mutex is released.
  if (--cs->RecursionCount == 0) cs->OwningThread.store(0);
  cs->LockObject.unlock();
}

BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) {
  if (!cs->LockObject.try_lock()) return FALSE;
  if (cs->RecursionCount++ == 0) cs->OwningThread.store(GetCurrentThreadId());
  return TRUE;
}

}  // namespace platform
