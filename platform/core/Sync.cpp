/*
 * Emulates kernel events and semaphores as Waitable objects in the handle table, with one
 * process-wide mutex (KernelLock) guarding their state and one condition variable on which every
 * waiter sleeps. A change that can signal an object is made under KernelLock; then NotifyWaiters
 * wakes all waiters and writes to each registered wake descriptor, so loops that poll descriptors
 * wake too. WaitForMultipleObjects rechecks its objects after every wake-up and acquires them
 * under the same lock, so testing and consuming are one step.
 */
#include "platform/core/Sync.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/core/Errors.h"

namespace platform {

namespace {
// Heap-allocated and never freed, like KernelLock, so waits and signals still work during static
// destruction.
std::condition_variable& kernelCv() {
  static auto* cv = new std::condition_variable;
  return *cv;
}

struct WakeFds {
  std::mutex mutex;
  std::vector<int> fds;
  // Lets NotifyWaiters skip the descriptor mutex when nothing is registered.
  std::atomic<bool> any{false};
};
WakeFds& wakeFds() {
  static auto* w = new WakeFds;
  return *w;
}

class Event final : public Waitable {
 public:
  Event(bool manual, bool state) : manual_(manual), state_(state) {}
  bool IsSignalled() const override { return state_; }
  void Acquire() override {
    // An auto-reset event is cleared by each successful wait, so one SetEvent releases one waiter;
    // a manual one stays set until ResetEvent.
    if (!manual_) state_ = false;
  }
  void Set(bool v) { state_ = v; }

 private:
  bool manual_;
  bool state_;
};

class Semaphore final : public Waitable {
 public:
  Semaphore(LONG count, LONG max) : count_(count), max_(max) {}
  bool IsSignalled() const override { return count_ > 0; }
  void Acquire() override { --count_; }
  bool Release(LONG n, LONG* previous) {
    // Rejects non-positive counts and any release past the maximum: with count 3 of maximum 5, 2
    // is accepted and 3 is not; max minus count cannot overflow.
    if (n <= 0 || n > max_ - count_) return false;
    if (previous) *previous = count_;
    count_ += n;
    return true;
  }

 private:
  LONG count_;
  LONG max_;
};
}  // namespace

std::mutex& KernelLock() {
  static auto* m = new std::mutex;
  return *m;
}

// Callers here call it after releasing KernelLock, so woken waiters can take the lock at once.
void NotifyWaiters() {
  kernelCv().notify_all();
  auto& w = wakeFds();
  if (!w.any.load()) return;
  std::lock_guard lock(w.mutex);
  for (int fd : w.fds) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(fd, &one, sizeof one);
  }
}

void AddKernelWakeFd(int eventFd) {
  auto& w = wakeFds();
  std::lock_guard lock(w.mutex);
  w.fds.push_back(eventFd);
  w.any = true;
}

void RemoveKernelWakeFd(int eventFd) {
  auto& w = wakeFds();
  std::lock_guard lock(w.mutex);
  auto it = std::find(w.fds.begin(), w.fds.end(), eventFd);
  if (it != w.fds.end()) w.fds.erase(it);
  w.any = !w.fds.empty();
}

HANDLE CreateEventW(void*, BOOL manualReset, BOOL initialState, const wchar_t*) {
  return RegisterHandle(std::make_shared<Event>(manualReset != 0, initialState != 0));
}

// Shared by SetEvent and ResetEvent; a reset also wakes waiters, who only find nothing signalled
// and sleep again.
static BOOL setEvent(HANDLE h, bool v) {
  auto e = LookupHandleAs<Event>(h);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard lock(KernelLock());
    e->Set(v);
  }
  NotifyWaiters();
  return TRUE;
}

BOOL SetEvent(HANDLE event) { return setEvent(event, true); }
BOOL ResetEvent(HANDLE event) { return setEvent(event, false); }

HANDLE CreateSemaphoreW(void*, LONG initialCount, LONG maximumCount, const wchar_t*) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return RegisterHandle(std::make_shared<Semaphore>(initialCount, maximumCount));
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount) {
  auto s = LookupHandleAs<Semaphore>(semaphore);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  bool ok;
  {
    std::lock_guard lock(KernelLock());
    ok = s->Release(releaseCount, previousCount);
  }
  if (!ok) {
    // Every rejected count reports ERROR_TOO_MANY_POSTS, zero and negative ones included.
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  NotifyWaiters();
  return TRUE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > 64 || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // Holding shared_ptrs keeps each object alive through the wait even if its handle is closed
  // meanwhile.
  std::vector<std::shared_ptr<Waitable>> objects;
  for (DWORD i = 0; i < count; ++i) {
    auto w = LookupHandleAs<Waitable>(handles[i]);
    if (!w) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    objects.push_back(std::move(w));
  }
  // The deadline is fixed once, so spurious or unrelated wake-ups do not lengthen the wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  std::unique_lock lock(KernelLock());
  for (;;) {
    if (waitAll) {
      bool all = true;
      // Nothing is acquired until every object is signalled; then all are taken together and
      // WAIT_OBJECT_0 is returned.
      for (auto& o : objects) all = all && o->IsSignalled();
      if (all) {
        for (auto& o : objects) o->Acquire();
        return WAIT_OBJECT_0;
      }
    } else {
      // The lowest signalled index wins: with handles 1 and 3 signalled, only handle 1 is acquired
      // and WAIT_OBJECT_0 + 1 returned.
      for (DWORD i = 0; i < count; ++i) {
        if (objects[i]->IsSignalled()) {
          objects[i]->Acquire();
          return WAIT_OBJECT_0 + i;
        }
      }
    }
    // A zero timeout is a poll; it is also how a timed-out wait ends after its final check.
    if (milliseconds == 0) return WAIT_TIMEOUT;
    if (milliseconds == INFINITE) {
      kernelCv().wait(lock);
    } else if (kernelCv().wait_until(lock, deadline) == std::cv_status::timeout) {
      // one last look happens at the top of the loop
      milliseconds = 0;
    }
  }
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

}  // namespace platform
