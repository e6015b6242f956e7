/*
 * Ties a platform critical section's life to the object and forwards locking to it.
 */
#include "platform/core/CritSec.h"

#include "platform/core/Thread.h"

CCritSec::CCritSec() { platform::InitializeCriticalSection(&m_cs); }

CCritSec::~CCritSec() { platform::DeleteCriticalSection(&m_cs); }

void CCritSec::Lock() { platform::EnterCriticalSection(&m_cs); }

void CCritSec::Unlock() {
  // A thread that does not own the section leaves it untouched.
  if (m_cs.OwningThread.load() == platform::GetCurrentThreadId()) platform::LeaveCriticalSection(&m_cs);
}

bool CCritSec::TryLock() { return platform::TryEnterCriticalSection(&m_cs) != FALSE; }
