#pragma once
// The library's critical-section lock (CCritSec): a Windows critical section that only its owner
// leaves.
#include "platform/core/CriticalSection.h"

class CCritSec {
 public:
  CCritSec();
  ~CCritSec();
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;

  void Lock();
  // Leaves the lock only when the calling thread owns it; otherwise nothing happens.
  void Unlock();
  bool TryLock();

 private:
  CRITICAL_SECTION m_cs;
};
