#pragma once
// Critical sections: recursive in-process locks that know their owning thread.
#include <atomic>
#include <mutex>

#include "platform/core/WinTypes.h"

struct CRITICAL_SECTION {
  std::recursive_mutex LockObject;
  std::atomic<DWORD> OwningThread{0};  // id of the owning thread, 0 when free
  LONG RecursionCount = 0;             // changed only by the owner
};

namespace platform {

void InitializeCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs);
// Must be called by the owner, as many times as it entered.
void LeaveCriticalSection(CRITICAL_SECTION* cs);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs);

}  // namespace platform
