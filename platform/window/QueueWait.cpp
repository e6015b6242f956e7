// The blocking wait of a thread's queue: its own descriptors, the descriptors its watches add,
// and the waits built on it (GetMessageW's, WaitMessage, MsgWaitForMultipleObjectsEx).
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/core/Sync.h"
#include "platform/window/Window.h"
#include "platform/window/WindowBackEnd.h"
#include "platform/window/WindowInternal.h"

namespace platform {

namespace window_internal {

namespace {

// Watch ids start at 1 so that 0 stays free as WatchDescriptor's failure value; the counter is one
// atomic shared by every queue, so ids are never repeated across threads.
std::atomic<UINT_PTR> g_nextWatchId{1};

// Watches whose callback may run now (not removed, not running further up this thread's stack).
std::vector<std::shared_ptr<Watch>> Usable(const Queue& q) {
  std::vector<std::shared_ptr<Watch>> usable;
  for (const auto& w : q.watches)
    if (!w->removed && !w->running) usable.push_back(w);
  return usable;
}

// Unwatching a watch whose callback is running only marks it removed, so removed watches are
// erased here, after servicing, rather than at the moment of the request.
void Purge(Queue& q) {
  q.watches.erase(std::remove_if(q.watches.begin(), q.watches.end(), [](const auto& w) { return w->removed; }),
                  q.watches.end());
}

// Whether something for the mask is in the queue: arrived since the thread last looked, or (with
// available) there at all. Due timers and windows to paint count whenever they are there.
bool QueueReady(Queue& q, DWORD mask, bool available) {
  // Changed holds the QS_ bits that arrived since the thread last looked; it is read under the
  // queue's mutex because other threads set it when they post or send.
  DWORD changed;
  {
    std::lock_guard lock(q.mutex);
    changed = q.changed;
  }
  if (changed & mask) return true;
  const DWORD present = QueueStatus(q);
  if (present & mask & (QS_TIMER | QS_PAINT)) return true;
  return available && (present & mask) != 0;
}

// An eventfd that NotifyWaiters bumps while this object lives.
class KernelWake {
 public:
  KernelWake() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ >= 0) AddKernelWakeFd(fd_);
  }
  ~KernelWake() {
    if (fd_ < 0) return;
    RemoveKernelWakeFd(fd_);
    ::close(fd_);
  }
  KernelWake(const KernelWake&) = delete;
  KernelWake& operator=(const KernelWake&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

// Polls every usable watch once with a zero timeout, then runs the callbacks in the order the
// watches were added. It works on a snapshot of shared pointers, so a callback may add or remove
// watches without disturbing this loop.
void ServiceWatches(Queue& q) {
  if (q.watches.empty()) return;
  auto watches = Usable(q);
  std::vector<pollfd> fds;
  for (const auto& w : watches) fds.push_back(pollfd{w->fd, w->events, 0});
  if (!fds.empty()) ::poll(fds.data(), fds.size(), 0);
  for (std::size_t i = 0; i < watches.size(); ++i) {
    auto& w = watches[i];
    if (w->removed || w->running) continue;  // an earlier callback stopped it or runs it
    const short revents = fds[i].revents;
    // A watch also runs when poll reported nothing but its pending function says work is waiting;
    // revents is then 0 in the callback.
    if (!revents && !(w->pending && w->pending())) continue;
    // Running stays set for the callback's whole duration, so a callback that pumps messages and
    // re-enters ServiceWatches finds this watch skipped by Usable.
    w->running = true;
    w->callback(w->fd, revents);
    w->running = false;
    // POLLNVAL means the descriptor is not open; marking the watch removed lets Purge drop it
    // rather than have every later poll report it again.
    if (revents & POLLNVAL) w->removed = true;
  }
  Purge(q);
}

// Blocks until a post or send wakes postFd or sentFd, extraFd or a watched descriptor is ready, or
// waitMs passes (-1 waits without limit). A watch whose pending function reports work turns the
// wait into a zero-timeout poll, so the caller's loop services it at once.
void WaitOnQueue(Queue& q, int waitMs, int extraFd) {
  std::vector<pollfd> fds{{q.postFd, POLLIN, 0}, {q.sentFd, POLLIN, 0}};
  if (extraFd >= 0) fds.push_back(pollfd{extraFd, POLLIN, 0});
  bool pending = false;
  for (const auto& w : Usable(q)) {
    if (w->pending && w->pending()) pending = true;
    fds.push_back(pollfd{w->fd, w->events, 0});
  }
  ::poll(fds.data(), fds.size(), pending ? 0 : waitMs);
}

// Marking each watch removed before clearing matters to anyone still holding one: a running
// callback's ServiceWatches loop or a snapshot then skips it.
void ForgetWatches(Queue& q) {
  for (auto& w : q.watches) w->removed = true;
  q.watches.clear();
}

}  // namespace window_internal

using namespace window_internal;

UINT_PTR WatchDescriptor(int fd, short events, DescriptorCallback callback, DescriptorPending pending) {
  // Zero is the failure return, so a caller can always tell an id from an error; at least one of
  // POLLIN, POLLOUT or POLLPRI is required.
  if (fd < 0 || !(events & (POLLIN | POLLOUT | POLLPRI)) || !callback) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto q = EnsureQueue();
  auto watch = std::make_shared<Watch>();
  watch->id = g_nextWatchId++;
  watch->fd = fd;
  watch->events = events;
  watch->callback = std::move(callback);
  watch->pending = std::move(pending);
  q->watches.push_back(watch);
  return watch->id;
}

BOOL UnwatchDescriptor(UINT_PTR id) {
  auto q = EnsureQueue();
  auto it = std::find_if(q->watches.begin(), q->watches.end(),
                         [id](const auto& w) { return w->id == id && !w->removed; });
  if (it == q->watches.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  (*it)->removed = true;
  if (!(*it)->running) q->watches.erase(it);  // a running one goes when its callback returns
  return TRUE;
}

BOOL WaitMessage() {
  auto q = EnsureQueue();
  for (;;) {
    // Draining before the checks, never after, means a post that arrives after the check still
    // leaves postFd readable and ends the poll below, so no wake-up is lost.
    Drain(q->postFd);
    ServeSent();
    ServiceWatches(*q);
    // With available false, only input new since the last look ends the wait, besides due timers
    // and windows to paint.
    if (QueueReady(*q, QS_ALLINPUT, false)) return TRUE;
    WaitOnQueue(*q, TimerWaitMs(*q));
  }
}

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask,
                                  DWORD flags) {
  // One slot of MAXIMUM_WAIT_OBJECTS is kept for the queue itself, whose index is count; alertable
  // waits and unknown flags are refused.
  if (count > MAXIMUM_WAIT_OBJECTS - 1 || (count && !handles) || (flags & MWMO_ALERTABLE) ||
      (flags & ~(MWMO_WAITALL | MWMO_ALERTABLE | MWMO_INPUTAVAILABLE))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<Waitable>> objects;
  for (DWORD i = 0; i < count; ++i) {
    auto object = LookupHandleAs<Waitable>(handles[i]);
    if (!object) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    objects.push_back(std::move(object));
  }
  const bool waitAll = flags & MWMO_WAITALL;
  const bool available = flags & MWMO_INPUTAVAILABLE;
  auto q = EnsureQueue();
  KernelWake wake;  // registered before the objects are looked at, so no change is missed
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    Drain(wake.fd());
    Drain(q->postFd);
    ServeSent();
    ServiceWatches(*q);
    const bool queueReady = QueueReady(*q, wakeMask, available);
    {
      // Checking and acquiring under KernelLock keeps another waiter from taking an object between
      // IsSignalled and Acquire.
      std::lock_guard lock(KernelLock());
      if (waitAll) {
        const bool all = std::all_of(objects.begin(), objects.end(), [](const auto& o) { return o->IsSignalled(); });
        // In wait-all mode nothing is acquired until every object is signalled and the queue is
        // ready too; then all of them are acquired in one pass and WAIT_OBJECT_0 is returned.
        if (all && queueReady) {
          for (auto& o : objects) o->Acquire();
          return WAIT_OBJECT_0;
        }
      } else {
        for (DWORD i = 0; i < count; ++i) {
          if (objects[i]->IsSignalled()) {
            objects[i]->Acquire();
            return WAIT_OBJECT_0 + i;
          }
        }
      }
    }
    // The queue answers after the objects, with index count: with two handles, queue input returns
    // WAIT_OBJECT_0 + 2.
    if (!waitAll && queueReady) return WAIT_OBJECT_0 + count;
    int waitMs = -1;
    if (milliseconds != INFINITE) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return WAIT_TIMEOUT;
      // The 60-second cap keeps the value within int; a longer wait just loops and recomputes what
      // is left from the deadline.
      waitMs = static_cast<int>(std::min<long long>(left, 60000));
    }
    const int timerMs = TimerWaitMs(*q);
    // The nearer of deadline and next timer wins: 500 ms left with a timer due in 120 waits 120;
    // an INFINITE wait with that timer also waits 120.
    if (timerMs >= 0) waitMs = waitMs < 0 ? timerMs : std::min(waitMs, timerMs);
    WaitOnQueue(*q, waitMs, wake.fd());
  }
}

DWORD GetQueueStatus(UINT flags) {
  auto q = EnsureQueue();
  DWORD changed;
  {
    std::lock_guard lock(q->mutex);
    changed = q->changed;
  }
  const DWORD present = QueueStatus(*q);
  // The high word is what is in the queue now, the low word what arrived since the last look; both
  // are masked to the 16 bits of flags.
  return ((present & flags & 0xFFFF) << 16) | (changed & flags & 0xFFFF);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask) {
  return MsgWaitForMultipleObjectsEx(count, handles, milliseconds, wakeMask, waitAll ? MWMO_WAITALL : 0);
}

}  // namespace platform
