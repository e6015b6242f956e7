// Per-thread message queues: posted messages, WM_QUIT, GetMessage/PeekMessage and timers.
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/Errors.h"
#include "platform/core/ThreadId.h"
#include "platform/core/ThreadWait.h"
#include "platform/window/Window.h"
#include "platform/window/WindowInternal.h"

namespace platform {

namespace window_internal {

// Writes an 8-byte 1 to the descriptor; Drain reads it back. Several signals sent before a drain
// therefore wake the waiter once. I/O results are ignored.
void Signal(int fd) {
  std::uint64_t one = 1;
  [[maybe_unused]] auto r = ::write(fd, &one, sizeof one);
}

void Drain(int fd) {
  std::uint64_t value;
  [[maybe_unused]] auto r = ::read(fd, &value, sizeof value);
}

namespace {

void TearDownQueue(const std::shared_ptr<Queue>& q);

struct QueueHolder {
  std::shared_ptr<Queue> queue;
  ~QueueHolder() {
    if (queue) TearDownQueue(queue);
  }
};

// Its destructor runs at thread exit and tears down the thread's queue.
thread_local QueueHolder t_holder;

// Removes the thread's windows from the table and the z-order, drops the registry entry only if it
// still points to this queue, and drops every attachment that involves the thread.
void TearDownQueue(const std::shared_ptr<Queue>& q) {
  std::vector<HWND> gone;
  {
    std::lock_guard lock(R().mutex);
    auto& r = R();
    for (auto it = r.windows.begin(); it != r.windows.end();) {
      if (it->second->threadId == q->threadId) {
        gone.push_back(it->first);
        RemoveFromZOrderLocked(it->first);
        it = r.windows.erase(it);
      } else {
        ++it;
      }
    }
    auto qi = r.queues.find(q->threadId);
    if (qi != r.queues.end() && qi->second == q) r.queues.erase(qi);
    for (auto it = r.attached.begin(); it != r.attached.end();) {
      if (it->first == q->threadId || it->second == q->threadId)
        it = r.attached.erase(it);
      else
        ++it;
    }
  }
  // Foreground withdrawal and capture cleanup run after the registry lock is released.
  for (HWND hwnd : gone) {
    wd::Withdraw(hwnd);
    ForgetCapture(hwnd);
  }
  std::deque<std::shared_ptr<SentRecord>> pending;
  {
    std::lock_guard lock(q->mutex);
    // Marked dead first, so later posts and injected input fail. Pending sent records are
    // completed as failed so their senders are released.
    q->alive = false;
    pending.swap(q->sent);
    q->posted.clear();
    q->input.clear();
    q->timers.clear();
  }
  ForgetWatches(*q);
  for (auto& record : pending) record->Complete(false, 0);
  // The thread pump is cleared only while it is still this queue's pump.
  if (CurrentThreadPump() == &q->pump) SetThreadPump(nullptr);
  // The back end hears of each destruction last, after the windows are already gone.
  for (HWND hwnd : gone) NotifyDestroyed(hwnd);
}

// kThreadMessagesOnly matches only windowless messages, and a null filter matches any window. A
// range of 0,0 matches every message; any other range is inclusive.
bool MessageMatches(HWND msgWindow, UINT message, HWND filter, UINT filterMin, UINT filterMax) {
  if (filter == kThreadMessagesOnly) {
    if (msgWindow != nullptr) return false;
  } else if (filter != nullptr && msgWindow != filter) {
    return false;
  }
  if (filterMin == 0 && filterMax == 0) return true;
  return message >= filterMin && message <= filterMax;
}

// Due timers are looked at under the queue's lock.
Timer* DueTimerLocked(Queue& q, std::uint64_t now, HWND filter, UINT filterMin, UINT filterMax) {
  Timer* due = nullptr;
  for (auto& timer : q.timers) {
    if (timer.due <= now && MessageMatches(timer.window, WM_TIMER, filter, filterMin, filterMax) &&
        (!due || timer.due < due->due))
      due = &timer;
  }
  return due;
}

// Priority order: posted, then input, then quit, then paint, then timers. Posted and input
// messages come before WM_QUIT whatever order they arrived in.
bool TakeMessage(Queue& q, MSG* msg, HWND filter, UINT filterMin, UINT filterMax, bool remove) {
  std::lock_guard lock(q.mutex);
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (MessageMatches(it->hwnd, it->message, filter, filterMin, filterMax)) {
      *msg = *it;
      if (remove) q.posted.erase(it);
      return true;
    }
  }
  for (auto it = q.input.begin(); it != q.input.end(); ++it) {
    if (MessageMatches(it->msg.hwnd, it->msg.message, filter, filterMin, filterMax)) {
      *msg = it->msg;
      if (remove) {
        // Removing an input message installs its key snapshot, which GetKeyState and
        // GetKeyboardState read.
        q.keys = it->keys;
        q.input.erase(it);
      }
      return true;
    }
  }
  if (q.quit) {
    *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, GetTickCount(), {0, 0}};
    if (remove) q.quit = false;
    return true;
  }
  if (HWND paint = PaintCandidateLocked(q, filter, filterMin, filterMax)) {
    *msg = MSG{paint, WM_PAINT, 0, 0, GetTickCount(), {0, 0}};
    return true;
  }
  const std::uint64_t now = Clock().NowMs();
  if (Timer* due = DueTimerLocked(q, now, filter, filterMin, filterMax)) {
    *msg = MSG{due->window, WM_TIMER, due->id, reinterpret_cast<LPARAM>(due->procedure), static_cast<DWORD>(now),
               {0, 0}};
    // Removal reschedules from now, not from the old due time. With elapse 100 and due 1000, a
    // timer taken at 1250 is next due at 1350. A peek without removal leaves it due.
    if (remove) due->due = now + due->elapse;
    return true;
  }
  return false;
}

}  // namespace

// On a clock other than the real one the wait is sliced, so that time moved by a test is noticed.
int TimerWaitMs(Queue& q) {
  // Returns -1 when there are no timers, otherwise the milliseconds until the earliest is due: 0
  // if overdue, at most 60000, and at most 5 on a non-real clock.
  std::lock_guard lock(q.mutex);
  if (q.timers.empty()) return -1;
  const std::uint64_t now = Clock().NowMs();
  std::uint64_t next = UINT64_MAX;
  for (auto& timer : q.timers) next = std::min(next, timer.due);
  const bool realClock = &Clock() == RealClock().get();
  std::uint64_t wait = next > now ? next - now : 0;
  if (!realClock) wait = std::min<std::uint64_t>(wait, 5);
  return static_cast<int>(std::min<std::uint64_t>(wait, 60000));
}

DWORD QueueStatus(Queue& q) {
  std::lock_guard lock(q.mutex);
  DWORD bits = 0;
  // A pending quit counts as a posted message.
  if (!q.posted.empty() || q.quit) bits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  if (!q.sent.empty()) bits |= QS_SENDMESSAGE;
  for (const auto& in : q.input) {
    const UINT m = in.msg.message;
    if (m >= WM_KEYFIRST && m <= WM_KEYLAST)
      bits |= QS_KEY;
    else if (m == WM_MOUSEMOVE)
      bits |= QS_MOUSEMOVE;
    else
      bits |= QS_MOUSEBUTTON;
  }
  // Status ignores any filter.
  if (DueTimerLocked(q, Clock().NowMs(), nullptr, 0, 0)) bits |= QS_TIMER;
  if (PaintCandidateLocked(q, nullptr, 0, 0)) bits |= QS_PAINT;
  return bits;
}

void MarkChanged(Queue& q, DWORD bits) {
  {
    std::lock_guard lock(q.mutex);
    q.changed |= bits;
  }
  Signal(q.postFd);
}

// The queue is created lazily, once per thread, and registered under the thread id, replacing any
// stale entry. Its pump wakes on sentFd to serve sent messages.
std::shared_ptr<Queue> EnsureQueue() {
  if (t_holder.queue) return t_holder.queue;
  auto q = std::make_shared<Queue>();
  q->threadId = GetCurrentThreadId();
  q->pump.wakeFd = q->sentFd;
  q->pump.serveSentMessages = [] { ServeSent(); };
  {
    std::lock_guard lock(R().mutex);
    R().queues[q->threadId] = q;
  }
  t_holder.queue = q;
  SetThreadPump(&q->pump);
  return q;
}

bool ServeSent() {
  auto q = t_holder.queue;
  if (!q) return false;
  // The drain happens before popping, so a send arriving during the loop either gets served here
  // or leaves the descriptor signalled for the next wait.
  Drain(q->sentFd);
  // Returns whether at least one record was served. Records are popped one at a time under the
  // lock, and procedures are called unlocked.
  for (bool served = false;; served = true) {
    std::shared_ptr<SentRecord> record;
    {
      std::lock_guard lock(q->mutex);
      if (q->sent.empty()) return served;
      record = q->sent.front();
      q->sent.pop_front();
    }
    auto rec = Find(record->window);
    // A record whose window is gone, or now belongs to another thread, completes as failed.
    if (rec && rec->threadId == q->threadId) {
      LRESULT result = CallProcedure(record->window, record->message, record->wParam, record->lParam,
                                     record->senderProcessId);
      record->Complete(true, result);
    } else {
      record->Complete(false, 0);
    }
  }
}

}  // namespace window_internal

using namespace window_internal;

namespace {

// The thread looks at its queue: what arrived before is no longer new to its waits.
void ClearChanged(Queue& q) {
  std::lock_guard lock(q.mutex);
  q.changed = 0;
}

}  // namespace

// ---- Messages --------------------------------------------------------------------------------

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // A null hwnd posts a thread message to the caller; foreign windows go through PostToProcess.
  if (!hwnd) return PostThreadMessageW(GetCurrentThreadId(), message, wParam, lParam);
  if (IsForeign(hwnd)) return PostToProcess(hwnd, message, wParam, lParam);
  auto rec = Find(hwnd);
  if (!rec) {
    SetInvalidWindow();
    return FALSE;
  }
  auto& q = *rec->queue;
  {
    std::lock_guard lock(q.mutex);
    if (!q.alive) {
      SetInvalidWindow();
      return FALSE;
    }
    // A full posted queue refuses the message with ERROR_NOT_ENOUGH_QUOTA.
    if (q.posted.size() >= kMaxPostedMessages) {
      SetLastError(ERROR_NOT_ENOUGH_QUOTA);
      return FALSE;
    }
    q.posted.push_back(MSG{hwnd, message, wParam, lParam, GetTickCount(), {0, 0}});
    q.changed |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  }
  Signal(q.postFd);
  return TRUE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<Queue> q;
  // The caller's own queue is created on demand. Another thread must already have a registered
  // queue, or the call fails with ERROR_INVALID_THREAD_ID.
  if (threadId == GetCurrentThreadId()) {
    q = EnsureQueue();
  } else {
    std::lock_guard lock(R().mutex);
    auto it = R().queues.find(threadId);
    if (it != R().queues.end()) q = it->second;
  }
  if (!q) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  {
    std::lock_guard lock(q->mutex);
    if (!q->alive) {
      SetLastError(ERROR_INVALID_THREAD_ID);
      return FALSE;
    }
    if (q->posted.size() >= kMaxPostedMessages) {
      SetLastError(ERROR_NOT_ENOUGH_QUOTA);
      return FALSE;
    }
    q->posted.push_back(MSG{nullptr, message, wParam, lParam, GetTickCount(), {0, 0}});
    q->changed |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  }
  Signal(q->postFd);
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  auto q = EnsureQueue();
  {
    std::lock_guard lock(q->mutex);
    // Only one quit is pending at a time; a second call overwrites the exit code.
    q->quit = true;
    q->quitCode = exitCode;
    q->changed |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  }
  Signal(q->postFd);
}

BOOL GetMessageW(MSG* msg, HWND filter, UINT filterMin, UINT filterMax) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    // Returns -1 on error, 0 for WM_QUIT and 1 for any other message.
    return -1;
  }
  auto q = EnsureQueue();
  // The filter window is checked once, before waiting begins.
  if (filter && filter != kThreadMessagesOnly && !Find(filter)) {
    SetInvalidWindow();
    return -1;
  }
  for (;;) {
    // Each pass drains, clears the change bits, serves sent messages and watches, then tries to
    // take a message. Draining before taking means a post that arrives after the attempt still
    // wakes the next wait.
    Drain(q->postFd);
    ClearChanged(*q);
    ServeSent();
    ServiceWatches(*q);
    if (TakeMessage(*q, msg, filter, filterMin, filterMax, true)) return msg->message == WM_QUIT ? 0 : 1;
    // Waits no longer than the earliest timer needs, and indefinitely when there are no timers.
    WaitOnQueue(*q, TimerWaitMs(*q));
  }
}

BOOL PeekMessageW(MSG* msg, HWND filter, UINT filterMin, UINT filterMax, UINT removeFlags) {
  // Never waits; a message is removed only when PM_REMOVE is set.
  if (!msg) return FALSE;
  auto q = EnsureQueue();
  ClearChanged(*q);
  ServeSent();
  ServiceWatches(*q);
  return TakeMessage(*q, msg, filter, filterMin, filterMax, removeFlags & PM_REMOVE) ? TRUE : FALSE;
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  // A timer with a procedure calls that procedure directly with the current tick, bypassing the
  // window procedure.
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
  }
  if (!msg->hwnd) return 0;
  auto rec = Find(msg->hwnd);
  // Only the window's owner thread may dispatch to it.
  if (!rec || rec->threadId != GetCurrentThreadId()) {
    SetInvalidWindow();
    return 0;
  }
  return CallProcedure(msg->hwnd, msg->message, msg->wParam, msg->lParam, 0);
}

// ---- Timers ----------------------------------------------------------------------------------

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC procedure) {
  std::shared_ptr<Queue> q;
  if (hwnd) {
    auto rec = Find(hwnd);
    if (!rec) {
      SetInvalidWindow();
      return 0;
    }
    q = rec->queue;
  } else {
    // A thread timer ignores the id passed in and takes a fresh one from the counter, so such a
    // call never replaces an existing thread timer.
    q = EnsureQueue();
    std::lock_guard lock(R().mutex);
    id = R().nextThreadTimerId++;
  }
  // The interval is raised to USER_TIMER_MINIMUM when it is shorter.
  const UINT elapse = std::max(elapseMs, USER_TIMER_MINIMUM);
  {
    std::lock_guard lock(q->mutex);
    auto it = std::find_if(q->timers.begin(), q->timers.end(),
                           [&](const Timer& t) { return t.window == hwnd && t.id == id; });
    // Setting an existing (window, id) pair replaces its interval, procedure and due time.
    Timer timer{hwnd, id, elapse, procedure, Clock().NowMs() + elapse};
    if (it != q->timers.end())
      *it = timer;
    else
      q->timers.push_back(timer);
  }
  // Signals so that a waiting thread recomputes its timeout.
  Signal(q->postFd);
  return id ? id : 1;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  std::shared_ptr<Queue> q;
  if (hwnd) {
    auto rec = Find(hwnd);
    if (!rec) {
      SetInvalidWindow();
      return FALSE;
    }
    q = rec->queue;
  } else {
    q = EnsureQueue();
  }
  std::lock_guard lock(q->mutex);
  auto it =
      std::find_if(q->timers.begin(), q->timers.end(), [&](const Timer& t) { return t.window == hwnd && t.id == id; });
  // Killing a timer that is not found fails with ERROR_INVALID_PARAMETER.
  if (it == q->timers.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  q->timers.erase(it);
  return TRUE;
}

}  // namespace platform
