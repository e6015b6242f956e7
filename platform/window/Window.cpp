/*
 * Implements windows, window classes, per-thread message queues and timers inside one process, and
 * reaches windows of other processes through the window directory. One registry under a single
 * mutex holds window and class records, the top-level z-order, each thread's queue and the
 * thread-attachment pairs. Each queue has its own mutex and two eventfds: one is woken for posted
 * messages, quit and timer changes, the other only for sent messages. A send to a window on
 * another thread is wrapped in a SentRecord that the owner's ServeSent runs and completes, while
 * the sender polls for completion and keeps serving its own incoming sends. Top-level windows are
 * republished to the directory whenever their visible state changes, and requests arriving from
 * other processes are carried out by HandleRequest.
 */
#include "platform/window/Window.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cwctype>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/Errors.h"
#include "platform/core/FoldCase.h"
#include "platform/core/Machine.h"
#include "platform/core/ThreadId.h"
#include "platform/core/ThreadWait.h"
#include "platform/window/WindowDirectory.h"

namespace platform {

namespace {

namespace wd = window_directory;

// The posted-message cap per queue. PostMessageW and PostThreadMessageW fail with
// ERROR_NOT_ENOUGH_QUOTA once a queue holds this many messages.
constexpr std::size_t kMaxPostedMessages = 10000;
// The handle GetDesktopWindow returns. IsWindow always reports it live, and GetWindowRect gives it
// the whole screen rectangle.
HWND const kDesktop = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x10010));
// The only monitor handle there is. MonitorFromWindow returns it and GetMonitorInfoW accepts no
// other.
HMONITOR const kPrimaryMonitor = reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(0x10001));
// A filter value that, in MessageMatches, accepts only messages with no window, that is, thread
// messages.
HWND const kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));

// One message sent from another thread (or, through the directory, another process) and the
// reply its sender waits for.
struct SentRecord {
  HWND window = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD senderProcessId = 0;
  std::mutex mutex;
  // done, handled and result are written together under mutex by Complete. handled stays false
  // when the window was gone, belonged to another thread, or its queue was torn down.
  bool done = false;
  bool handled = false;
  LRESULT result = 0;
  std::string block;          // a copy of a WM_COPYDATA block
  COPYDATASTRUCT copyData{};  // pointing at block
  std::wstring text;          // a copy of WM_SETTEXT text, or the WM_GETTEXT buffer
  // The sender polls this eventfd. Complete writes to it so that a sender blocked in poll wakes
  // up.
  int doneFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Runs on the thread that completes the record, right after; a message from another process
  // answers its sender here, so the answer does not wait for the directory's thread to wake (the
  // owner may be about to exit).
  std::function<void(SentRecord&)> onComplete;
  // Records are shared_ptr-owned by both the sender and the queue, so the eventfd is closed only
  // when the last of them lets go.
  ~SentRecord() {
    if (doneFd >= 0) ::close(doneFd);
  }
  // Publishes the outcome and signals doneFd while holding the record's lock, so a sender that
  // sees done also sees result and handled. onComplete runs after the lock is released, so it can
  // read the record without deadlocking.
  void Complete(bool wasHandled, LRESULT value) {
    {
      std::lock_guard lock(mutex);
      done = true;
      handled = wasHandled;
      result = value;
      std::uint64_t one = 1;
      [[maybe_unused]] auto r = ::write(doneFd, &one, sizeof one);
    }
    if (onComplete) onComplete(*this);
  }
};

// A window timer (window set) or a thread timer (window null). due is an absolute time on
// Clock().NowMs().
struct Timer {
  HWND window;
  UINT_PTR id;
  UINT elapse;
  TIMERPROC procedure;
  std::uint64_t due;
};

// One queue per thread that has used windowing. Once alive is false, posts and sends to it fail,
// and it is never revived.
struct Queue {
  DWORD threadId = 0;
  std::mutex mutex;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentRecord>> sent;
  std::vector<Timer> timers;
  // Set by PostQuitMessage. TakeMessage reports WM_QUIT only after every matching posted message
  // has been taken.
  bool quit = false;
  int quitCode = 0;
  bool alive = true;
  // focus and active are kept per queue. Readers check the handle is still a live window before
  // returning it.
  HWND focus = nullptr;
  HWND active = nullptr;
  int postFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);  // posted messages, quit, timer changes
  int sentFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);  // sent messages only
  // EnsureQueue sets this up with sentFd as its wake descriptor and ServeSent as its serve
  // callback, and installs it with SetThreadPump.
  ThreadPump pump;
  ~Queue() {
    if (postFd >= 0) ::close(postFd);
    if (sentFd >= 0) ::close(sentFd);
  }
};

// Adds 1 to the eventfd counter. Several signals before a Drain coalesce into one readable state.
void Signal(int fd) {
  std::uint64_t one = 1;
  [[maybe_unused]] auto r = ::write(fd, &one, sizeof one);
}

// Resets the counter to zero. Because the fd is non-blocking, reading an unsignalled fd returns at
// once instead of hanging.
void Drain(int fd) {
  std::uint64_t value;
  [[maybe_unused]] auto r = ::read(fd, &value, sizeof value);
}

// Only windows of this process have a record here. parent is set only for WS_CHILD windows; a
// non-child created with a parent gets it as owner instead.
struct WindowRec {
  HWND hwnd = nullptr;
  DWORD threadId = 0;
  std::shared_ptr<Queue> queue;
  std::wstring className;
  std::wstring title;
  WNDPROC procedure = nullptr;
  HINSTANCE instance = nullptr;
  LONG_PTR userData = 0;
  LONG_PTR id = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
  HWND parent = nullptr;
  HWND owner = nullptr;
  bool messageOnly = false;
  RECT rect{};
  bool enabled = true;
  bool visible = false;
  bool iconic = false;
  bool zoomed = false;
  // Set by the first DestroyWindow call, so re-entrant or repeated destruction returns at once.
  bool destroying = false;
  // Only top-level windows are kept in zorder and published to the directory.
  bool TopLevel() const { return !messageOnly && parent == nullptr; }
};

struct ClassRec {
  std::wstring name;
  WNDPROC procedure;
  HINSTANCE instance;
  ATOM atom;
};

struct Registry {
  std::mutex mutex;
  std::map<HWND, std::shared_ptr<WindowRec>> windows;
  std::vector<HWND> zorder;  // top-level windows of this process, top first
  std::map<DWORD, std::shared_ptr<Queue>> queues;
  std::vector<ClassRec> classes;
  // Atoms are handed out in increasing order from this value and are not reused after
  // UnregisterClassW.
  ATOM nextAtom = 0xC000;
  // The low part of each new handle. CreateWindowExW puts the process id in the high 32 bits.
  std::uint64_t nextHandle = 0x100;
  // SetTimer gives thread timers (null window) their ids from this counter and ignores the id the
  // caller passes.
  UINT_PTR nextThreadTimerId = 1;
  // Each pair is stored with the smaller thread id first, so attaching A to B and B to A give the
  // same key.
  std::set<std::pair<DWORD, DWORD>> attached;
};

// Never destroyed: detached threads (the directory listener) may still use it at exit.
Registry& R() {
  static Registry* registry = new Registry;
  return *registry;
}

void TearDownQueue(const std::shared_ptr<Queue>& q);

// Held thread_local, so its destructor runs at thread exit and tears down that thread's queue,
// windows and pending sends.
struct QueueHolder {
  std::shared_ptr<Queue> queue;
  ~QueueHolder() {
    if (queue) TearDownQueue(queue);
  }
};

thread_local QueueHolder t_holder;
// The sender process of the message being handled on this thread. CallProcedure saves and restores
// it, so a nested call does not change the value an outer handler sees.
thread_local DWORD t_senderProcessId = 0;  // 0: this process

bool SameText(const std::wstring& a, const std::wstring& b) { return EqualNoCase(a, b); }

DWORD SelfPid() { return GetCurrentProcessId(); }

// A window the directory does not know, where OwnerProcessOf gives 0, counts as local. Its lookup
// then simply fails in Find.
bool IsForeign(HWND hwnd) {
  DWORD owner = wd::OwnerProcessOf(hwnd);
  return owner != 0 && owner != SelfPid();
}

// The caller must hold R().mutex. The returned shared_ptr keeps the record alive after the lock is
// released.
std::shared_ptr<WindowRec> FindLocked(HWND hwnd) {
  auto& r = R();
  auto it = r.windows.find(hwnd);
  return it == r.windows.end() ? nullptr : it->second;
}

std::shared_ptr<WindowRec> Find(HWND hwnd) {
  std::lock_guard lock(R().mutex);
  return FindLocked(hwnd);
}

void ServeSent();

// Creates the calling thread's queue on first use. It registers the queue in the registry so other
// threads can find it by thread id, and in t_holder so it is torn down at thread exit.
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

// Called under the registry lock, so the entry is a consistent snapshot of the record.
wd::Entry EntryOf(const WindowRec& rec) {
  wd::Entry e;
  e.window = rec.hwnd;
  e.processId = SelfPid();
  e.threadId = rec.threadId;
  e.className = rec.className;
  e.title = rec.title;
  e.visible = rec.visible;
  e.iconic = rec.iconic;
  e.zoomed = rec.zoomed;
  e.enabled = rec.enabled;
  e.rect = rec.rect;
  return e;
}

void InstallRequestHandler();

// Brings the directory record of a top-level window up to date.
void Republish(HWND hwnd) {
  std::optional<wd::Entry> entry;
  {
    std::lock_guard lock(R().mutex);
    auto rec = FindLocked(hwnd);
    if (rec && rec->TopLevel()) entry = EntryOf(*rec);
  }
  if (entry) {
    InstallRequestHandler();
    wd::Publish(*entry);
  } else {
    wd::Withdraw(hwnd);
  }
}

// Removes any existing position and inserts at the front, so it also works for a window not yet in
// the list.
void MoveToTopLocked(HWND hwnd) {
  auto& z = R().zorder;
  auto it = std::find(z.begin(), z.end(), hwnd);
  if (it != z.end()) z.erase(it);
  z.insert(z.begin(), hwnd);
}

void RemoveFromZOrderLocked(HWND hwnd) {
  auto& z = R().zorder;
  z.erase(std::remove(z.begin(), z.end(), hwnd), z.end());
}

// The procedure is read under the registry lock and called without it. The procedure can then call
// back into these functions, which take the same non-recursive mutex. A window that is gone gives
// 0 without any call, and a null procedure falls back to DefWindowProcW.
LRESULT CallProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, DWORD senderProcessId) {
  WNDPROC procedure = nullptr;
  {
    std::lock_guard lock(R().mutex);
    auto rec = FindLocked(hwnd);
    if (!rec) return 0;
    procedure = rec->procedure;
  }
  const DWORD previous = t_senderProcessId;
  t_senderProcessId = senderProcessId;
  LRESULT result = procedure ? procedure(hwnd, message, wParam, lParam) : DefWindowProcW(hwnd, message, wParam, lParam);
  t_senderProcessId = previous;
  return result;
}

// Runs on the owning thread. It drains sentFd before looking at the queue, so a send queued after
// the drain leaves the fd readable for the next poll. Records are taken one at a time and the
// queue lock is released before each procedure call, so new sends can queue meanwhile. A record
// whose window is gone or now belongs to another thread completes unhandled.
void ServeSent() {
  auto q = t_holder.queue;
  if (!q) return;
  Drain(q->sentFd);
  for (;;) {
    std::shared_ptr<SentRecord> record;
    {
      std::lock_guard lock(q->mutex);
      if (q->sent.empty()) return;
      record = q->sent.front();
      q->sent.pop_front();
    }
    auto rec = Find(record->window);
    if (rec && rec->threadId == q->threadId) {
      LRESULT result = CallProcedure(record->window, record->message, record->wParam, record->lParam,
                                     record->senderProcessId);
      record->Complete(true, result);
    } else {
      record->Complete(false, 0);
    }
  }
}

// Windows are removed from the registry first, so later lookups fail and no new send can reach
// them. The queue is then marked dead and its waiting sends are taken out under the queue lock.
// Those sends are completed unhandled, so blocked senders return instead of waiting forever.
// Posted messages and timers are discarded.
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
    // Erased only while the map still points at this queue, so a newer queue stored under the same
    // thread id is left in place.
    if (qi != r.queues.end() && qi->second == q) r.queues.erase(qi);
    for (auto it = r.attached.begin(); it != r.attached.end();) {
      if (it->first == q->threadId || it->second == q->threadId)
        it = r.attached.erase(it);
      else
        ++it;
    }
  }
  for (HWND hwnd : gone) wd::Withdraw(hwnd);
  std::deque<std::shared_ptr<SentRecord>> pending;
  {
    std::lock_guard lock(q->mutex);
    q->alive = false;
    pending.swap(q->sent);
    q->posted.clear();
    q->timers.clear();
  }
  // Completed after the queue lock is released, because onComplete callbacks may take other locks.
  for (auto& record : pending) record->Complete(false, 0);
  if (CurrentThreadPump() == &q->pump) SetThreadPump(nullptr);
}

// With a null filter, any window matches. A range of 0 to 0 means every message; otherwise the
// bounds are inclusive, so 0x100 to 0x108 accepts both 0x100 and 0x108.
bool MessageMatches(HWND msgWindow, UINT message, HWND filter, UINT filterMin, UINT filterMax) {
  if (filter == kThreadMessagesOnly) {
    if (msgWindow != nullptr) return false;
  } else if (filter != nullptr && msgWindow != filter) {
    return false;
  }
  if (filterMin == 0 && filterMax == 0) return true;
  return message >= filterMin && message <= filterMax;
}

// Order of preference: the oldest matching posted message, then quit, then the matching timer with
// the earliest due time. With remove false, as for a peek without PM_REMOVE, nothing in the queue
// changes.
bool TakeMessage(Queue& q, MSG* msg, HWND filter, UINT filterMin, UINT filterMax, bool remove) {
  std::lock_guard lock(q.mutex);
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (MessageMatches(it->hwnd, it->message, filter, filterMin, filterMax)) {
      *msg = *it;
      if (remove) q.posted.erase(it);
      return true;
    }
  }
  if (q.quit) {
    *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, GetTickCount(), {0, 0}};
    if (remove) q.quit = false;
    return true;
  }
  const std::uint64_t now = Clock().NowMs();
  Timer* due = nullptr;
  for (auto& timer : q.timers) {
    if (timer.due <= now && MessageMatches(timer.window, WM_TIMER, filter, filterMin, filterMax) &&
        (!due || timer.due < due->due))
      due = &timer;
  }
  if (due) {
    *msg = MSG{due->window, WM_TIMER, due->id, reinterpret_cast<LPARAM>(due->procedure), static_cast<DWORD>(now),
               {0, 0}};
    // The next due time is counted from delivery, not from the old due time. With elapse 100, due
    // 1000 and delivery at 1250, the next due is 1350, so a late timer fires once rather than
    // catching up.
    if (remove) due->due = now + due->elapse;
    return true;
  }
  return false;
}

// How long a queue wait may block before timers must be looked at again (-1: no timers). On a
// clock other than the real one the wait is sliced, so that time moved by a test is noticed.
int TimerWaitMs(Queue& q) {
  std::lock_guard lock(q.mutex);
  if (q.timers.empty()) return -1;
  const std::uint64_t now = Clock().NowMs();
  std::uint64_t next = UINT64_MAX;
  for (auto& timer : q.timers) next = std::min(next, timer.due);
  const bool realClock = &Clock() == RealClock().get();
  std::uint64_t wait = next > now ? next - now : 0;
  // If the next timer is 300 ms away, the wait is 300 ms on the real clock and 5 ms on any other
  // clock. Every wait is capped at one minute.
  if (!realClock) wait = std::min<std::uint64_t>(wait, 5);
  return static_cast<int>(std::min<std::uint64_t>(wait, 60000));
}

// Messages that carry plain values and so may cross to another process as they are.
bool IsValueMessage(UINT message) {
  // Every message from WM_USER upward is treated as carrying plain values.
  if (message >= WM_USER) return true;
  switch (message) {
    case WM_NULL:
    case WM_CLOSE:
    case WM_SYSCOMMAND:
    case WM_ENABLE:
    case WM_SHOWWINDOW:
    case WM_ACTIVATE:
    case WM_GETTEXTLENGTH:
      return true;
    default:
      return false;
  }
}

// Turns a send into a directory request. WM_COPYDATA and WM_SETTEXT copy their data into
// request.data, bounded by MaxRequestData bytes. Value messages pass lParam as is, and any other
// message is refused with ERROR_ACCESS_DENIED.
bool SendToProcess(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                   LRESULT* result) {
  wd::Request request;
  request.kind = wd::RequestKind::Send;
  request.window = hwnd;
  request.message = message;
  request.wParam = wParam;
  if (message == WM_COPYDATA) {
    auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    // A null COPYDATASTRUCT, or a non-zero size with a null data pointer, is rejected before
    // anything is sent.
    if (!cds || (cds->cbData && !cds->lpData)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    if (cds->cbData > wd::MaxRequestData) {
      SetLastError(ERROR_NOT_ENOUGH_QUOTA);
      return false;
    }
    request.extra = cds->dwData;
    request.data.assign(static_cast<const char*>(cds->lpData), cds->cbData);
  } else if (message == WM_SETTEXT) {
    auto* text = reinterpret_cast<const wchar_t*>(lParam);
    std::wstring value = text ? text : L"";
    // The limit is on bytes, so the text's length in characters is multiplied by sizeof(wchar_t).
    if (value.size() * sizeof(wchar_t) > wd::MaxRequestData) {
      SetLastError(ERROR_NOT_ENOUGH_QUOTA);
      return false;
    }
    request.data.assign(reinterpret_cast<const char*>(value.data()), value.size() * sizeof(wchar_t));
  } else if (message == WM_GETTEXT) {
    // With no buffer or zero capacity there is nothing to fill, so the call succeeds with 0 and
    // nothing is sent.
    if (!lParam || wParam == 0) {
      *result = 0;
      return true;
    }
  } else if (IsValueMessage(message)) {
    request.lParam = lParam;
  } else {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  // With SMTO_BLOCK no pump is passed, so the sender does not serve its own incoming sends while
  // it waits.
  const ThreadPump* pump = (flags & SMTO_BLOCK) ? nullptr : &EnsureQueue()->pump;
  wd::Reply reply;
  switch (wd::SendRequest(request, timeoutMs, pump, &reply)) {
    case wd::SendOutcome::Answered:
      break;
    case wd::SendOutcome::TimedOut:
      SetLastError(ERROR_TIMEOUT);
      return false;
    case wd::SendOutcome::Undelivered:
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
  }
  if (!reply.handled) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (message == WM_GETTEXT) {
    auto* buffer = reinterpret_cast<wchar_t*>(lParam);
    // One slot is kept for the terminator. A 10-character reply into wParam 5 copies 4 characters
    // and writes the terminator at index 4. wParam is known to be non-zero here.
    std::size_t chars = std::min<std::size_t>(reply.data.size() / sizeof(wchar_t), wParam - 1);
    std::memcpy(buffer, reply.data.data(), chars * sizeof(wchar_t));
    buffer[chars] = L'\0';
    *result = static_cast<LRESULT>(chars);
    return true;
  }
  *result = reply.result;
  return true;
}

// The core of every send. True when the window's procedure handled the message.
bool SendInternal(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                  LRESULT* result, DWORD senderProcessId,
                  std::function<void(SentRecord&)> onComplete = nullptr) {
  *result = 0;
  // Windows of another process take the directory path before any local lookup.
  if (IsForeign(hwnd)) return SendToProcess(hwnd, message, wParam, lParam, flags, timeoutMs, result);
  auto rec = Find(hwnd);
  if (!rec) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  const DWORD self = GetCurrentThreadId();
  // On the owning thread the procedure is called directly. Flags and timeout play no part, and
  // nothing is queued.
  if (rec->threadId == self) {
    *result = CallProcedure(hwnd, message, wParam, lParam, senderProcessId);
    return true;
  }
  // The sender's own queue supplies the sentFd it polls, so it wakes to serve sends aimed at
  // itself.
  auto own = EnsureQueue();
  auto target = rec->queue;
  auto record = std::make_shared<SentRecord>();
  record->window = hwnd;
  record->message = message;
  record->wParam = wParam;
  record->lParam = lParam;
  record->senderProcessId = senderProcessId;
  record->onComplete = std::move(onComplete);
  // Blocks that the receiver reads or writes travel as copies owned by the record, so a sender
  // that stops waiting (time-out) leaves nothing behind that the receiver could still touch.
  if (message == WM_COPYDATA && lParam) {
    auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (cds->cbData && cds->lpData) record->block.assign(static_cast<const char*>(cds->lpData), cds->cbData);
    record->copyData = COPYDATASTRUCT{cds->dwData, static_cast<DWORD>(record->block.size()),
                                      record->block.empty() ? nullptr : record->block.data()};
    record->lParam = reinterpret_cast<LPARAM>(&record->copyData);
  } else if (message == WM_SETTEXT && lParam) {
    record->text = reinterpret_cast<const wchar_t*>(lParam);
    record->lParam = reinterpret_cast<LPARAM>(record->text.c_str());
  } else if (message == WM_GETTEXT && lParam) {
    // A zero-filled buffer of wParam characters owned by the record. The receiver writes into it,
    // and the sender copies it out only after completion.
    record->text.assign(wParam, L'\0');
    record->lParam = reinterpret_cast<LPARAM>(record->text.data());
  }
  {
    // Checked under the queue lock, so a record is never added to a queue whose teardown has
    // already collected its pending sends.
    std::lock_guard lock(target->mutex);
    if (!target->alive) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    target->sent.push_back(record);
  }
  Signal(target->sentFd);

  const bool serve = !(flags & SMTO_BLOCK);
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // Serving its own queue on each turn lets two threads that send to each other both make
    // progress.
    if (serve) ServeSent();
    {
      std::lock_guard lock(record->mutex);
      if (record->done) {
        *result = record->result;
        if (!record->handled) {
          SetLastError(ERROR_INVALID_WINDOW_HANDLE);
          return false;
        }
        if (message == WM_GETTEXT && lParam && wParam) {
          auto* buffer = reinterpret_cast<wchar_t*>(lParam);
          // wcsnlen is bounded by wParam, and the count is capped at wParam - 1. With wParam 8 and
          // the text hello, 5 characters are copied and the terminator goes at index 5.
          const std::size_t chars = std::min<std::size_t>(wcsnlen(record->text.data(), wParam), wParam - 1);
          std::copy(record->text.begin(), record->text.begin() + static_cast<std::ptrdiff_t>(chars), buffer);
          buffer[chars] = L'\0';
        }
        return true;
      }
    }
    int waitMs = -1;
    if (timeoutMs != INFINITE) {
      auto spent =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      // With a timeout of 200 ms, a check at 150 ms polls for 50 ms more, and a check at 200 ms or
      // later withdraws the message.
      if (spent >= static_cast<long long>(timeoutMs)) {
        // Withdraw the message if its receiver has not started on it; a message being handled
        // finishes without anyone waiting for its result.
        std::lock_guard lock(target->mutex);
        // If the record is no longer in the queue, the receiver has already taken it. It then
        // finishes on its own and its result is dropped.
        auto it = std::find(target->sent.begin(), target->sent.end(), record);
        if (it != target->sent.end()) target->sent.erase(it);
        SetLastError(ERROR_TIMEOUT);
        return false;
      }
      waitMs = static_cast<int>(timeoutMs - spent);
    }
    // The poll result is not inspected. The loop re-checks done and the time left on each wake.
    pollfd fds[2] = {{record->doneFd, POLLIN, 0}, {own->sentFd, POLLIN, 0}};
    ::poll(fds, serve ? 2 : 1, waitMs);
  }
}

// A minimized window is restored before it is shown, raised and made foreground.
void DoActivate(HWND hwnd) {
  if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
  ShowWindow(hwnd, SW_SHOW);
  BringWindowToTop(hwnd);
  SetForegroundWindow(hwnd);
}

// Carries out a request from another process for one of this process's windows; runs on the
// directory's listener thread. A send is answered from the window's thread as soon as the
// procedure has returned (or the message was dropped).
wd::Reply HandleRequest(const wd::Request& request, const wd::AnswerFunction& answer) {
  wd::Reply reply;
  // A request for a window that is not this process's own gets the default reply, with handled
  // false.
  if (IsForeign(request.window) || !Find(request.window)) return reply;
  reply.handled = true;
  switch (request.kind) {
    case wd::RequestKind::Show:
      ShowWindow(request.window, request.argument);
      break;
    case wd::RequestKind::Foreground:
      SetForegroundWindow(request.window);
      break;
    case wd::RequestKind::BringToTop:
      BringWindowToTop(request.window);
      break;
    case wd::RequestKind::Activate:
      DoActivate(request.window);
      break;
    case wd::RequestKind::Post:
      if (!IsValueMessage(request.message)) {
        reply.handled = false;
        break;
      }
      // Posting is limited to value messages, since pointers from another process mean nothing
      // here.
      reply.handled = PostMessageW(request.window, request.message, request.wParam, request.lParam);
      break;
    case wd::RequestKind::Send: {
      LRESULT result = 0;
      const DWORD sender = request.senderProcessId;
      const bool getText = request.message == WM_GETTEXT;
      // The text a WM_GETTEXT procedure wrote, as the bytes of the answer.
      auto textBytes = [](const wchar_t* text, std::size_t capacity) {
        std::size_t got = wcsnlen(text, capacity);
        return std::string(reinterpret_cast<const char*>(text), got * sizeof(wchar_t));
      };
      // Answers the requesting process from the window's thread as soon as the record completes.
      // answer is captured by value, so it stays valid if the listener's wait ends first.
      auto early = [answer, getText, textBytes](SentRecord& record) {
        if (!answer) return;
        wd::Reply done;
        done.handled = record.handled;
        done.result = record.result;
        // Text is returned only when the procedure actually handled the message.
        if (getText && record.handled) done.data = textBytes(record.text.data(), record.text.size());
        answer(done);
      };
      if (request.message == WM_COPYDATA) {
        // Copied into a local, so the COPYDATASTRUCT points at storage that lives until
        // SendInternal returns.
        std::string data = request.data;
        COPYDATASTRUCT cds{static_cast<ULONG_PTR>(request.extra), static_cast<DWORD>(data.size()),
                           data.empty() ? nullptr : data.data()};
        reply.handled = SendInternal(request.window, WM_COPYDATA, request.wParam, reinterpret_cast<LPARAM>(&cds),
                                     SMTO_NORMAL, INFINITE, &result, sender, early);
      } else if (request.message == WM_SETTEXT) {
        // Rebuilt from raw bytes. Integer division drops a trailing partial character.
        std::wstring text(request.data.size() / sizeof(wchar_t), L'\0');
        std::memcpy(text.data(), request.data.data(), text.size() * sizeof(wchar_t));
        reply.handled = SendInternal(request.window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                                     SMTO_NORMAL, INFINITE, &result, sender, early);
      } else if (getText) {
        // The capacity is clamped so the reply's text fits within MaxRequestData. The buffer has
        // one extra zero, so the text stays terminated even when it is full.
        std::size_t chars = std::min<std::size_t>(request.wParam, wd::MaxRequestData / sizeof(wchar_t));
        std::vector<wchar_t> buffer(chars + 1, L'\0');
        reply.handled = SendInternal(request.window, WM_GETTEXT, chars, reinterpret_cast<LPARAM>(buffer.data()),
                                     SMTO_NORMAL, INFINITE, &result, sender, early);
        reply.data = textBytes(buffer.data(), chars);
      } else if (IsValueMessage(request.message)) {
        reply.handled = SendInternal(request.window, request.message, request.wParam, request.lParam, SMTO_NORMAL,
                                     INFINITE, &result, sender, early);
      } else {
        reply.handled = false;
      }
      reply.result = result;
      break;
    }
  }
  return reply;
}

// call_once makes the handler be set exactly once, however many windows are published.
void InstallRequestHandler() {
  static std::once_flag once;
  std::call_once(once, [] { wd::SetRequestHandler(HandleRequest); });
}

// Screen size comes from the machine's display settings, defaulting to 1920 by 1080.
RECT ScreenRect() {
  LONG width = static_cast<LONG>(Machine::GetInt(L"display", L"width", 1920));
  LONG height = static_cast<LONG>(Machine::GetInt(L"display", L"height", 1080));
  return RECT{0, 0, width, height};
}

// Copying Notepad (7 characters) into a buffer of 5 copies 4 characters, writes the terminator at
// index 4 and returns 4. A null buffer or a size of 0 or less writes nothing and returns 0.
int CopyText(const std::wstring& text, wchar_t* buffer, int bufferChars) {
  if (!buffer || bufferChars <= 0) return 0;
  int chars = std::min<int>(static_cast<int>(text.size()), bufferChars - 1);
  std::copy(text.begin(), text.begin() + chars, buffer);
  buffer[chars] = L'\0';
  return chars;
}

void SetInvalidWindow() { SetLastError(ERROR_INVALID_WINDOW_HANDLE); }

// The registry lock and the record of a window of this process; a null record (with
// ERROR_INVALID_WINDOW_HANDLE) when there is no such window.
std::pair<std::unique_lock<std::mutex>, std::shared_ptr<WindowRec>> LockWindow(HWND hwnd) {
  std::unique_lock lock(R().mutex);
  auto rec = FindLocked(hwnd);
  if (!rec) SetInvalidWindow();
  return {std::move(lock), std::move(rec)};
}

// Reads one fact of a window: of this process under the registry lock, of another process from
// its directory record. A window that is gone gives the fallback and ERROR_INVALID_WINDOW_HANDLE.
template <typename T, typename LocalFn, typename ForeignFn>
T ReadWindow(HWND hwnd, T fallback, LocalFn local, ForeignFn foreign) {
  if (IsForeign(hwnd)) {
    auto e = wd::Lookup(hwnd);
    if (!e) {
      SetInvalidWindow();
      return fallback;
    }
    return foreign(*e);
  }
  // The lock is held while local runs, so the lambda may use FindLocked, as GetWindowRect does.
  auto [lock, rec] = LockWindow(hwnd);
  if (!rec) return fallback;
  return local(*rec);
}

// Hands a request for a window of another process to its owner.
BOOL RequestFromOwner(HWND hwnd, wd::RequestKind kind, std::int32_t argument = 0) {
  wd::Request request;
  request.kind = kind;
  request.window = hwnd;
  request.argument = argument;
  // TRUE means only that the directory accepted the request; the caller does not wait for it to be
  // carried out.
  if (wd::PostRequest(request)) return TRUE;
  SetInvalidWindow();
  return FALSE;
}

}  // namespace

// ---- Classes ---------------------------------------------------------------------------------

ATOM RegisterClassExW(const WNDCLASSEXW* windowClass) {
  // Class names are compared without regard to case, so registering a name that differs from an
  // existing one only in case fails with ERROR_CLASS_ALREADY_EXISTS.
  if (!windowClass || !windowClass->lpszClassName || !*windowClass->lpszClassName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard lock(R().mutex);
  for (auto& c : R().classes) {
    if (SameText(c.name, windowClass->lpszClassName)) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
  }
  ATOM atom = R().nextAtom++;
  R().classes.push_back(ClassRec{windowClass->lpszClassName, windowClass->lpfnWndProc, windowClass->hInstance, atom});
  return atom;
}

// The instance argument is ignored, and classes are matched by name alone.
BOOL UnregisterClassW(const wchar_t* className, HINSTANCE) {
  if (!className) return FALSE;
  std::lock_guard lock(R().mutex);
  auto& classes = R().classes;
  auto it = std::find_if(classes.begin(), classes.end(), [&](const ClassRec& c) { return SameText(c.name, className); });
  if (it == classes.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  classes.erase(it);
  return TRUE;
}

// ---- Windows ---------------------------------------------------------------------------------

HWND CreateWindowExW(DWORD exStyle, const wchar_t* className, const wchar_t* windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param) {
  // The window belongs to the calling thread's queue, which is created now if needed.
  auto q = EnsureQueue();
  auto rec = std::make_shared<WindowRec>();
  {
    std::lock_guard lock(R().mutex);
    auto& r = R();
    const ClassRec* cls = nullptr;
    for (auto& c : r.classes)
      if (className && SameText(c.name, className)) cls = &c;
    if (!cls) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    // HWND_MESSAGE is accepted as a parent without a lookup; any other parent must be a window of
    // this process.
    if (parent && parent != HWND_MESSAGE && !FindLocked(parent)) {
      SetInvalidWindow();
      return nullptr;
    }
    // The process id goes in the high 32 bits and a per-process counter in the low bits, so
    // handles from different processes differ.
    rec->hwnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>((static_cast<std::uint64_t>(SelfPid()) << 32) |
                                                                    r.nextHandle++));
    rec->threadId = q->threadId;
    rec->queue = q;
    rec->className = cls->name;
    rec->title = windowName ? windowName : L"";
    rec->procedure = cls->procedure;
    rec->instance = instance;
    rec->style = style;
    rec->exStyle = exStyle;
    rec->id = reinterpret_cast<LONG_PTR>(menu);
    // HWND_MESSAGE makes a message-only window; WS_CHILD makes the given window its parent;
    // otherwise the given window becomes the owner.
    if (parent == HWND_MESSAGE)
      rec->messageOnly = true;
    else if (style & WS_CHILD)
      rec->parent = parent;
    else
      rec->owner = parent;
    // An x of CW_USEDEFAULT places the window at (100, 100). A width of CW_USEDEFAULT gives 640 by
    // 480, and height is then ignored.
    const bool useDefault = x == CW_USEDEFAULT;
    const LONG left = useDefault ? 100 : x, top = useDefault ? 100 : y;
    const LONG w = width == CW_USEDEFAULT ? 640 : width, h = width == CW_USEDEFAULT ? 480 : height;
    rec->rect = RECT{left, top, left + w, top + h};
    rec->visible = style & WS_VISIBLE;
    rec->enabled = !(style & WS_DISABLED);
    rec->iconic = style & WS_MINIMIZE;
    rec->zoomed = style & WS_MAXIMIZE;
    r.windows[rec->hwnd] = rec;
    if (rec->TopLevel()) MoveToTopLocked(rec->hwnd);
  }
  const HWND hwnd = rec->hwnd;
  // Published before WM_CREATE, so other processes can already see the window while its procedure
  // handles creation.
  if (rec->TopLevel()) Republish(hwnd);
  CREATESTRUCTW cs{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style), windowName,
                   className, exStyle};
  // A WM_CREATE result of -1 destroys the window again, and the call returns null with
  // ERROR_CANNOT_MAKE.
  if (CallProcedure(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs), 0) == -1) {
    DestroyWindow(hwnd);
    SetLastError(ERROR_CANNOT_MAKE);
    return nullptr;
  }
  return hwnd;
}

// Only the owning thread may destroy a window. Owned windows go first, then WM_DESTROY, then
// children, then WM_NCDESTROY, and only after that is the record removed. Posted messages, timers
// and waiting sends for the window are then dropped, and senders still waiting are completed
// unhandled.
BOOL DestroyWindow(HWND hwnd) {
  auto rec = Find(hwnd);
  if (!rec) {
    SetInvalidWindow();
    return FALSE;
  }
  if (rec->threadId != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::vector<HWND> owned, children;
  {
    std::lock_guard lock(R().mutex);
    // A second or nested call for the same window returns TRUE without repeating the sequence.
    if (rec->destroying) return TRUE;
    rec->destroying = true;
    for (auto& [h, w] : R().windows) {
      if (w->owner == hwnd) owned.push_back(h);
      if (w->parent == hwnd) children.push_back(h);
    }
  }
  for (HWND h : owned) DestroyWindow(h);
  CallProcedure(hwnd, WM_DESTROY, 0, 0, 0);
  for (HWND h : children) DestroyWindow(h);
  CallProcedure(hwnd, WM_NCDESTROY, 0, 0, 0);
  {
    std::lock_guard lock(R().mutex);
    R().windows.erase(hwnd);
    RemoveFromZOrderLocked(hwnd);
    // Clears owner links pointing at this handle, so no record keeps referring to a destroyed
    // window.
    for (auto& [h, w] : R().windows)
      if (w->owner == hwnd) w->owner = nullptr;
  }
  wd::Withdraw(hwnd);
  std::vector<std::shared_ptr<SentRecord>> orphans;
  {
    auto& q = *rec->queue;
    std::lock_guard lock(q.mutex);
    q.posted.erase(std::remove_if(q.posted.begin(), q.posted.end(), [&](const MSG& m) { return m.hwnd == hwnd; }),
                   q.posted.end());
    q.timers.erase(std::remove_if(q.timers.begin(), q.timers.end(), [&](const Timer& t) { return t.window == hwnd; }),
                   q.timers.end());
    for (auto it = q.sent.begin(); it != q.sent.end();) {
      if ((*it)->window == hwnd) {
        orphans.push_back(*it);
        it = q.sent.erase(it);
      } else {
        ++it;
      }
    }
    if (q.focus == hwnd) q.focus = nullptr;
    if (q.active == hwnd) q.active = nullptr;
  }
  // Completed after the queue lock is released, because onComplete callbacks may take other locks.
  for (auto& record : orphans) record->Complete(false, 0);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  if (!hwnd) return FALSE;
  if (hwnd == kDesktop) return TRUE;
  // A foreign window counts as live while the directory still holds its entry.
  if (IsForeign(hwnd)) return wd::Lookup(hwnd).has_value();
  return Find(hwnd) != nullptr;
}

HWND GetDesktopWindow() { return kDesktop; }

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
  return ReadWindow<DWORD>(
      hwnd, 0,
      [&](const WindowRec& rec) {
        // processId is written only when the window is found.
        if (processId) *processId = SelfPid();
        return rec.threadId;
      },
      [&](const wd::Entry& e) {
        if (processId) *processId = e.processId;
        return e.threadId;
      });
}

// ---- Procedures ------------------------------------------------------------------------------

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  std::lock_guard lock(R().mutex);
  auto rec = FindLocked(hwnd);
  if (!rec) {
    // Only local windows can be read here. A foreign handle gives ERROR_ACCESS_DENIED rather than
    // an invalid-handle error.
    SetLastError(IsForeign(hwnd) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(rec->procedure);
    case GWLP_USERDATA: return rec->userData;
    case GWLP_ID: return rec->id;
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(rec->instance);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(rec->parent ? rec->parent : rec->owner);
    case GWL_EXSTYLE: return rec->exStyle;
    case GWL_STYLE: {
      // The state bits are rebuilt from the live flags. A window created with WS_VISIBLE and later
      // hidden by ShowWindow reports the bit cleared.
      DWORD style = rec->style & ~(WS_VISIBLE | WS_DISABLED | WS_MINIMIZE | WS_MAXIMIZE);
      if (rec->visible) style |= WS_VISIBLE;
      if (!rec->enabled) style |= WS_DISABLED;
      if (rec->iconic) style |= WS_MINIMIZE;
      if (rec->zoomed) style |= WS_MAXIMIZE;
      return style;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  // The previous value is read under a separate lock acquisition before the new value is stored.
  LONG_PTR previous = GetWindowLongPtrW(hwnd, index);
  bool republish = false;
  {
    std::lock_guard lock(R().mutex);
    auto rec = FindLocked(hwnd);
    if (!rec) return 0;
    switch (index) {
      case GWLP_WNDPROC: rec->procedure = reinterpret_cast<WNDPROC>(value); break;
      case GWLP_USERDATA: rec->userData = value; break;
      case GWLP_ID: rec->id = value; break;
      case GWLP_HINSTANCE: rec->instance = reinterpret_cast<HINSTANCE>(value); break;
      // Writing GWLP_HWNDPARENT changes only the owner, even though reading it returns the parent
      // when there is one.
      case GWLP_HWNDPARENT: rec->owner = reinterpret_cast<HWND>(value); break;
      case GWL_EXSTYLE: rec->exStyle = static_cast<DWORD>(value); break;
      case GWL_STYLE:
        rec->style = static_cast<DWORD>(value);
        rec->visible = value & WS_VISIBLE;
        rec->enabled = !(value & WS_DISABLED);
        rec->iconic = value & WS_MINIMIZE;
        rec->zoomed = value & WS_MAXIMIZE;
        republish = true;
        break;
      default: return 0;
    }
  }
  // Only a style change republishes, since only style carries state stored in the directory entry.
  if (republish) Republish(hwnd);
  return previous;
}

LRESULT CallWindowProcW(WNDPROC procedure, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return procedure ? procedure(hwnd, message, wParam, lParam) : 0;
}

LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_GETTEXT: {
      auto rec = Find(hwnd);
      if (!rec) return 0;
      std::wstring title;
      {
        std::lock_guard lock(R().mutex);
        title = rec->title;
      }
      // wParam is clamped to INT32_MAX because CopyText takes an int size.
      return CopyText(title, reinterpret_cast<wchar_t*>(lParam), static_cast<int>(std::min<WPARAM>(wParam, INT32_MAX)));
    }
    case WM_GETTEXTLENGTH:
      return GetWindowTextLengthW(hwnd);
    case WM_SETTEXT:
      return SetWindowTextW(hwnd, reinterpret_cast<const wchar_t*>(lParam));
    case WM_SYSCOMMAND:
      // The low four bits of wParam are masked off before the command is matched.
      switch (wParam & 0xFFF0) {
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); break;
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(hwnd, SW_MAXIMIZE); break;
        case SC_CLOSE: SendMessageW(hwnd, WM_CLOSE, 0, 0); break;
        default: break;
      }
      return 0;
    default:
      return 0;
  }
}

// ---- Messages --------------------------------------------------------------------------------

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // A null window posts a thread message to the calling thread's own queue.
  if (!hwnd) return PostThreadMessageW(GetCurrentThreadId(), message, wParam, lParam);
  if (IsForeign(hwnd)) {
    // Only value messages can be posted to another process; others fail with
    // ERROR_MESSAGE_SYNC_ONLY.
    if (!IsValueMessage(message)) {
      SetLastError(ERROR_MESSAGE_SYNC_ONLY);
      return FALSE;
    }
    wd::Request request;
    request.kind = wd::RequestKind::Post;
    request.window = hwnd;
    request.message = message;
    request.wParam = wParam;
    request.lParam = lParam;
    if (!wd::PostRequest(request)) {
      SetInvalidWindow();
      return FALSE;
    }
    return TRUE;
  }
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
    if (q.posted.size() >= kMaxPostedMessages) {
      SetLastError(ERROR_NOT_ENOUGH_QUOTA);
      return FALSE;
    }
    q.posted.push_back(MSG{hwnd, message, wParam, lParam, GetTickCount(), {0, 0}});
  }
  // The signal comes after the lock is released. A reader that wakes early still finds the
  // message, because it takes the lock to look.
  Signal(q.postFd);
  return TRUE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<Queue> q;
  // The calling thread gets a queue if it has none; another thread must already have one to
  // receive.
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
  }
  Signal(q->postFd);
  return TRUE;
}

// Only sets a flag, not a queued message. A second call before WM_QUIT is taken replaces the exit
// code.
void PostQuitMessage(int exitCode) {
  auto q = EnsureQueue();
  {
    std::lock_guard lock(q->mutex);
    q->quit = true;
    q->quitCode = exitCode;
  }
  Signal(q->postFd);
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  SendInternal(hwnd, message, wParam, lParam, SMTO_NORMAL, INFINITE, &result, 0);
  return result;
}

LRESULT SendMessageTimeoutW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                            DWORD_PTR* result) {
  LRESULT value = 0;
  bool ok = SendInternal(hwnd, message, wParam, lParam, flags, timeoutMs, &value, 0);
  if (result) *result = ok ? static_cast<DWORD_PTR>(value) : 0;
  return ok ? TRUE : FALSE;
}

// Returns -1 on error, 0 for WM_QUIT and 1 for any other message. It blocks until a message
// matches, serving sent messages while it waits.
BOOL GetMessageW(MSG* msg, HWND filter, UINT filterMin, UINT filterMax) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  auto q = EnsureQueue();
  if (filter && filter != kThreadMessagesOnly && !Find(filter)) {
    SetInvalidWindow();
    return -1;
  }
  for (;;) {
    // The fd is drained before the queue is checked, so a post that lands after the check leaves
    // it readable and the poll cannot miss it.
    Drain(q->postFd);
    ServeSent();
    if (TakeMessage(*q, msg, filter, filterMin, filterMax, true)) return msg->message == WM_QUIT ? 0 : 1;
    pollfd fds[2] = {{q->postFd, POLLIN, 0}, {q->sentFd, POLLIN, 0}};
    ::poll(fds, 2, TimerWaitMs(*q));
  }
}

// Never blocks. It serves waiting sends first, then looks for a message, taking it out only with
// PM_REMOVE.
BOOL PeekMessageW(MSG* msg, HWND filter, UINT filterMin, UINT filterMax, UINT removeFlags) {
  if (!msg) return FALSE;
  auto q = EnsureQueue();
  ServeSent();
  return TakeMessage(*q, msg, filter, filterMin, filterMax, removeFlags & PM_REMOVE) ? TRUE : FALSE;
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  // A timer message carrying a procedure in lParam calls that procedure directly, with the current
  // tick count, and skips the window procedure.
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
  }
  if (!msg->hwnd) return 0;
  auto rec = Find(msg->hwnd);
  // Messages are dispatched only to windows of the calling thread.
  if (!rec || rec->threadId != GetCurrentThreadId()) {
    SetInvalidWindow();
    return 0;
  }
  return CallProcedure(msg->hwnd, msg->message, msg->wParam, msg->lParam, 0);
}

// Outside a message that came from another process, this is the process's own id.
DWORD GetMessageSenderProcessId() { return t_senderProcessId ? t_senderProcessId : SelfPid(); }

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
    q = EnsureQueue();
    std::lock_guard lock(R().mutex);
    id = R().nextThreadTimerId++;
  }
  const UINT elapse = std::max(elapseMs, USER_TIMER_MINIMUM);
  {
    std::lock_guard lock(q->mutex);
    auto it = std::find_if(q->timers.begin(), q->timers.end(),
                           [&](const Timer& t) { return t.window == hwnd && t.id == id; });
    Timer timer{hwnd, id, elapse, procedure, Clock().NowMs() + elapse};
    if (it != q->timers.end())
      *it = timer;
    else
      q->timers.push_back(timer);
  }
  Signal(q->postFd);
  return id ? id : 1;
}

// A timer is found by its window and id. An unknown pair fails with ERROR_INVALID_PARAMETER.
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
  if (it == q->timers.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  q->timers.erase(it);
  return TRUE;
}

// ---- State -----------------------------------------------------------------------------------

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  bool wasDisabled = false;
  bool topLevel = false;
  {
    auto [lock, rec] = LockWindow(hwnd);
    if (!rec) return FALSE;
    wasDisabled = !rec->enabled;
    rec->enabled = enable != FALSE;
    topLevel = rec->TopLevel();
  }
  if (topLevel) Republish(hwnd);
  // Returns the previous state: TRUE when the window was disabled before the call.
  return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
  if (hwnd == kDesktop) return TRUE;
  return ReadWindow<BOOL>(hwnd, FALSE, [](const WindowRec& r) { return r.enabled; }, [](const wd::Entry& e) { return e.enabled; });
}

BOOL ShowWindow(HWND hwnd, int command) {
  if (IsForeign(hwnd)) {
    auto e = wd::Lookup(hwnd);
    if (!e) return FALSE;
    // For a foreign window the change is only requested. The return value is the visibility the
    // directory showed before the request was handled.
    RequestFromOwner(hwnd, wd::RequestKind::Show, command);
    return e->visible;
  }
  bool wasVisible = false;
  bool topLevel = false;
  {
    auto [lock, rec] = LockWindow(hwnd);
    if (!rec) return FALSE;
    wasVisible = rec->visible;
    topLevel = rec->TopLevel();
    // SW_MINIMIZE makes the window visible and iconic and clears zoomed. Commands not listed here,
    // such as SW_SHOW, only make it visible and leave iconic and zoomed as they were.
    switch (command) {
      case SW_HIDE: rec->visible = false; break;
      case SW_SHOWNORMAL:
      case SW_RESTORE:
        rec->visible = true;
        rec->iconic = false;
        rec->zoomed = false;
        break;
      case SW_SHOWMINIMIZED:
      case SW_MINIMIZE:
      case SW_SHOWMINNOACTIVE:
        rec->visible = true;
        rec->iconic = true;
        rec->zoomed = false;
        break;
      case SW_SHOWMAXIMIZED:
        rec->visible = true;
        rec->iconic = false;
        rec->zoomed = true;
        break;
      default: rec->visible = true; break;
    }
  }
  if (topLevel) Republish(hwnd);
  return wasVisible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
  if (hwnd == kDesktop) return TRUE;
  if (IsForeign(hwnd)) {
    auto e = wd::Lookup(hwnd);
    return e && e->visible;
  }
  std::lock_guard lock(R().mutex);
  // A window counts as visible only if it and every ancestor are visible. An ancestor missing from
  // the registry makes it invisible.
  for (auto rec = FindLocked(hwnd); rec; rec = rec->parent ? FindLocked(rec->parent) : nullptr) {
    if (!rec->visible) return FALSE;
    if (!rec->parent) return TRUE;
  }
  return FALSE;
}

BOOL IsIconic(HWND hwnd) {
  return ReadWindow<BOOL>(hwnd, FALSE, [](const WindowRec& r) { return r.iconic; }, [](const wd::Entry& e) { return e.iconic; });
}

BOOL IsZoomed(HWND hwnd) {
  return ReadWindow<BOOL>(hwnd, FALSE, [](const WindowRec& r) { return r.zoomed; }, [](const wd::Entry& e) { return e.zoomed; });
}

BOOL SetForegroundWindow(HWND hwnd) {
  if (IsForeign(hwnd)) return RequestFromOwner(hwnd, wd::RequestKind::Foreground);
  std::shared_ptr<Queue> q;
  {
    auto [lock, rec] = LockWindow(hwnd);
    if (!rec) return FALSE;
    // Raises a top-level window in zorder, records it as its queue's active window and stores it
    // as the directory-wide foreground.
    if (rec->TopLevel()) MoveToTopLocked(hwnd);
    q = rec->queue;
  }
  {
    std::lock_guard lock(q->mutex);
    q->active = hwnd;
  }
  wd::StoreForeground(hwnd);
  return TRUE;
}

HWND GetForegroundWindow() {
  HWND hwnd = wd::LoadForeground();
  // A stored handle that is no longer live, or the desktop, gives null.
  return IsWindow(hwnd) && hwnd != kDesktop ? hwnd : nullptr;
}

BOOL BringWindowToTop(HWND hwnd) {
  if (IsForeign(hwnd)) return RequestFromOwner(hwnd, wd::RequestKind::BringToTop);
  auto [lock, rec] = LockWindow(hwnd);
  if (!rec) return FALSE;
  if (rec->TopLevel()) MoveToTopLocked(hwnd);
  return TRUE;
}

HWND GetActiveWindow() {
  auto q = EnsureQueue();
  std::lock_guard lock(q->mutex);
  return q->active && Find(q->active) ? q->active : nullptr;
}

HWND SetFocus(HWND hwnd) {
  auto own = EnsureQueue();
  HWND previous;
  {
    std::lock_guard lock(own->mutex);
    previous = own->focus;
  }
  // A previous focus that has since been destroyed is reported as null.
  if (previous && !Find(previous)) previous = nullptr;
  if (!hwnd) {
    std::lock_guard lock(own->mutex);
    own->focus = nullptr;
    return previous;
  }
  std::shared_ptr<Queue> target;
  {
    auto [lock, rec] = LockWindow(hwnd);
    if (!rec) return nullptr;
    const DWORD self = own->threadId;
    // Focus may move only to a window of the calling thread or of a thread attached to it. Both
    // queues then record the new focus.
    if (rec->threadId != self && !R().attached.count({std::min(self, rec->threadId), std::max(self, rec->threadId)})) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    target = rec->queue;
  }
  for (auto& q : {own, target}) {
    std::lock_guard lock(q->mutex);
    q->focus = hwnd;
  }
  return previous;
}

HWND GetFocus() {
  auto q = EnsureQueue();
  HWND focus;
  {
    std::lock_guard lock(q->mutex);
    focus = q->focus;
  }
  return focus && Find(focus) ? focus : nullptr;
}

BOOL AttachThreadInput(DWORD attachThread, DWORD attachToThread, BOOL attach) {
  std::lock_guard lock(R().mutex);
  auto& r = R();
  // Both threads must already have queues, and a thread cannot attach to itself. Detaching a pair
  // that was never attached fails.
  if (attachThread == attachToThread || !r.queues.count(attachThread) || !r.queues.count(attachToThread)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto key = std::make_pair(std::min(attachThread, attachToThread), std::max(attachThread, attachToThread));
  if (attach) {
    r.attached.insert(key);
    return TRUE;
  }
  if (!r.attached.erase(key)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

// ---- Position --------------------------------------------------------------------------------

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  if (!rect) return FALSE;
  if (hwnd == kDesktop) {
    *rect = ScreenRect();
    return TRUE;
  }
  return ReadWindow<BOOL>(
      hwnd, FALSE,
      [&](const WindowRec& rec) {
        RECT r = rec.rect;
        // Child rectangles are relative to their parent, so each ancestor's left and top are
        // added. A child at (10, 20) inside a parent at (100, 100) reports (110, 120).
        for (auto p = rec.parent ? FindLocked(rec.parent) : nullptr; p; p = p->parent ? FindLocked(p->parent) : nullptr) {
          r.left += p->rect.left;
          r.right += p->rect.left;
          r.top += p->rect.top;
          r.bottom += p->rect.top;
        }
        *rect = r;
        return TRUE;
      },
      [&](const wd::Entry& e) {
        *rect = e.rect;
        return TRUE;
      });
}

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  if (IsForeign(hwnd)) {
    // A foreign window can only be shown, hidden or raised. Any move or resize fails with
    // ERROR_ACCESS_DENIED.
    if (!(flags & SWP_NOMOVE) || !(flags & SWP_NOSIZE)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (!wd::Lookup(hwnd)) {
      SetInvalidWindow();
      return FALSE;
    }
    if (!(flags & SWP_NOZORDER) && (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST)) BringWindowToTop(hwnd);
    if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, SW_SHOW);
    if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
    return TRUE;
  }
  bool topLevel = false;
  {
    auto [lock, rec] = LockWindow(hwnd);
    if (!rec) return FALSE;
    topLevel = rec->TopLevel();
    RECT& r = rec->rect;
    // Size is taken first and position second, so with SWP_NOSIZE a move keeps width and height.
    // Moving a 640 by 480 window to (50, 60) gives right 690 and bottom 540.
    LONG w = r.right - r.left, h = r.bottom - r.top;
    if (!(flags & SWP_NOSIZE)) {
      w = cx;
      h = cy;
    }
    if (!(flags & SWP_NOMOVE)) {
      r.left = x;
      r.top = y;
    }
    r.right = r.left + w;
    r.bottom = r.top + h;
    if (flags & SWP_SHOWWINDOW) rec->visible = true;
    if (flags & SWP_HIDEWINDOW) rec->visible = false;
    if (!(flags & SWP_NOZORDER) && topLevel) {
      auto& z = R().zorder;
      if (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST) {
        // The topmost choice only flips WS_EX_TOPMOST; all three HWND_TOP variants just move the
        // window to the front.
        if (insertAfter == HWND_TOPMOST) rec->exStyle |= WS_EX_TOPMOST;
        if (insertAfter == HWND_NOTOPMOST) rec->exStyle &= ~WS_EX_TOPMOST;
        MoveToTopLocked(hwnd);
      } else if (insertAfter == HWND_BOTTOM) {
        RemoveFromZOrderLocked(hwnd);
        z.push_back(hwnd);
      } else if (insertAfter != hwnd) {
        auto after = std::find(z.begin(), z.end(), insertAfter);
        if (after != z.end()) {
          RemoveFromZOrderLocked(hwnd);
          // Looked up again because the removal may have shifted the position of insertAfter.
          after = std::find(z.begin(), z.end(), insertAfter);
          z.insert(after + 1, hwnd);
        }
      }
    }
  }
  if (topLevel) Republish(hwnd);
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
  // The repaint flag is ignored.
  return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND GetParent(HWND hwnd) {
  auto [lock, rec] = LockWindow(hwnd);
  if (!rec) return nullptr;
  return rec->parent ? rec->parent : rec->owner;
}

HWND SetParent(HWND hwnd, HWND newParent) {
  HWND previous = nullptr;
  {
    std::lock_guard lock(R().mutex);
    auto rec = FindLocked(hwnd);
    if (!rec || (newParent && newParent != HWND_MESSAGE && !FindLocked(newParent)) || newParent == hwnd) {
      SetInvalidWindow();
      return nullptr;
    }
    // A top-level window reports kDesktop as its previous parent, and a message-only window
    // reports HWND_MESSAGE.
    previous = rec->parent ? rec->parent : (rec->messageOnly ? HWND_MESSAGE : kDesktop);
    rec->messageOnly = newParent == HWND_MESSAGE;
    rec->parent = rec->messageOnly ? nullptr : newParent;
    if (rec->TopLevel())
      MoveToTopLocked(hwnd);
    else
      RemoveFromZOrderLocked(hwnd);
  }
  // Always republished, so a window that stops being top-level is withdrawn from the directory and
  // one that becomes top-level appears.
  Republish(hwnd);
  return previous;
}

HWND GetWindow(HWND hwnd, UINT relation) {
  auto [lock, rec] = LockWindow(hwnd);
  if (!rec) return nullptr;
  // GW_OWNER is the only relation handled; any other sets ERROR_INVALID_PARAMETER.
  if (relation == GW_OWNER) return rec->owner;
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

// ---- Text ------------------------------------------------------------------------------------

int GetClassNameW(HWND hwnd, wchar_t* buffer, int bufferChars) {
  return ReadWindow<int>(
      hwnd, 0, [&](const WindowRec& r) { return CopyText(r.className, buffer, bufferChars); },
      [&](const wd::Entry& e) { return CopyText(e.className, buffer, bufferChars); });
}

int GetWindowTextW(HWND hwnd, wchar_t* buffer, int bufferChars) {
  // Cleared first, so a failed lookup leaves an empty string rather than stale text.
  if (buffer && bufferChars > 0) buffer[0] = L'\0';
  return ReadWindow<int>(
      hwnd, 0, [&](const WindowRec& r) { return CopyText(r.title, buffer, bufferChars); },
      [&](const wd::Entry& e) { return CopyText(e.title, buffer, bufferChars); });
}

int GetWindowTextLengthW(HWND hwnd) {
  return ReadWindow<int>(
      hwnd, 0, [](const WindowRec& r) { return static_cast<int>(r.title.size()); },
      [](const wd::Entry& e) { return static_cast<int>(e.title.size()); });
}

BOOL SetWindowTextW(HWND hwnd, const wchar_t* text) {
  // Text of a foreign window is changed through a WM_SETTEXT send to its owner.
  if (IsForeign(hwnd)) return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
  bool topLevel = false;
  {
    auto [lock, rec] = LockWindow(hwnd);
    if (!rec) return FALSE;
    rec->title = text ? text : L"";
    topLevel = rec->TopLevel();
  }
  if (topLevel) Republish(hwnd);
  return TRUE;
}

HWND FindWindowW(const wchar_t* className, const wchar_t* windowName) {
  const std::wstring wantClass = className ? className : L"";
  const std::wstring wantTitle = windowName ? windowName : L"";
  // A null or empty class or title matches anything. Comparisons ignore case.
  auto matches = [&](const std::wstring& cls, const std::wstring& title) {
    return (wantClass.empty() || SameText(cls, wantClass)) && (wantTitle.empty() || SameText(title, wantTitle));
  };
  {
    std::lock_guard lock(R().mutex);
    // This process's top-level windows are searched in z-order first, then other processes'
    // windows from the directory. Children are never searched.
    for (HWND hwnd : R().zorder) {
      auto rec = FindLocked(hwnd);
      if (rec && matches(rec->className, rec->title)) return hwnd;
    }
  }
  for (auto& e : wd::ListOthers())
    if (matches(e.className, e.title)) return e.window;
  return nullptr;
}

// ---- Monitors --------------------------------------------------------------------------------

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
  RECT r{};
  const RECT screen = ScreenRect();
  // A window that overlaps the screen rectangle maps to the primary monitor; otherwise flags
  // decide between null and the primary.
  if (GetWindowRect(hwnd, &r) && r.left < screen.right && r.right > screen.left && r.top < screen.bottom &&
      r.bottom > screen.top)
    return kPrimaryMonitor;
  return flags == MONITOR_DEFAULTTONULL ? nullptr : kPrimaryMonitor;
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
  if (monitor != kPrimaryMonitor || !info || info->cbSize < sizeof(MONITORINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->rcMonitor = ScreenRect();
  info->rcWork = info->rcMonitor;
  // The work area is the screen minus the configured taskbar height (40 by default) at the bottom.
  info->rcWork.bottom -= static_cast<LONG>(Machine::GetInt(L"display", L"taskbar", 40));
  info->dwFlags = MONITORINFOF_PRIMARY;
  return TRUE;
}

BOOL RequestActivateWindow(HWND hwnd) {
  // A foreign window is activated by asking its owner. A local one is restored, shown, raised and
  // made foreground at once.
  if (IsForeign(hwnd)) return RequestFromOwner(hwnd, wd::RequestKind::Activate);
  if (!Find(hwnd)) {
    SetInvalidWindow();
    return FALSE;
  }
  DoActivate(hwnd);
  return TRUE;
}

}  // namespace platform
