#pragma once
// Waitable kernel objects: events, semaphores and unnamed mutexes, and the waits on them.
// Other services (processes, jobs, threads) derive their objects from Waitable so that one
// wait function serves them all.
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/core/Handles.h"

namespace platform {

class Waitable : public KernelObject {
 public:
  // Called under KernelLock(): whether a wait on the object would be satisfied now.
  virtual bool IsSignalled() const = 0;
  // Called under KernelLock() when a wait is satisfied by this object (auto-reset events and
  // semaphores take their count here).
  virtual void Acquire() {}
};

// The lock that guards the state of every Waitable; take it to change a state, then call
// NotifyWaiters().
std::mutex& KernelLock();
void NotifyWaiters();

// For waits that watch descriptors and kernel objects together (the window system's
// MsgWaitForMultipleObjectsEx): while registered, the eventfd counter goes up each time
// NotifyWaiters runs. Register before looking at the objects' states, then poll the descriptor.
void AddKernelWakeFd(int eventFd);
void RemoveKernelWakeFd(int eventFd);

HANDLE CreateEventW(void* securityAttributes, BOOL manualReset, BOOL initialState, const wchar_t* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
HANDLE CreateSemaphoreW(void* securityAttributes, LONG initialCount, LONG maximumCount, const wchar_t* name);
// Fails with ERROR_TOO_MANY_POSTS when the count would pass the maximum.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);

// Waits in real time (these are waits for something to happen, not fixed pauses).
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

}  // namespace platform
