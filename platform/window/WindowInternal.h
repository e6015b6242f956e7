#pragma once
// Shared between the window system's own files, never included from outside platform/window.
//
// - WindowTable.cpp: the table of windows and classes (the registry below), creation and
//   destruction, window procedures, text, FindWindow.
// - Queue.cpp: per-thread queues, posted messages, GetMessage/PeekMessage, timers.
// - Send.cpp: sent messages (SendMessage on the owner thread and across threads).
// - WindowState.cpp: enabled, visible, placement, foreground, focus, position, parents, monitors.
// - RemoteWindows.cpp: windows of other processes through the directory (WindowDirectory.h).
// - QueueWait.cpp: the blocking wait of a queue, descriptor watches, WaitMessage and
//   MsgWaitForMultipleObjectsEx.
// - Paint.cpp: invalid areas and WM_PAINT.
// - Input.cpp: capture, cursor position, key state and injected input.
// - BackEnd.cpp: the back end that hears what happens to windows (WindowBackEnd.h).
//
// Locks: the registry mutex guards every WindowRec and the tables; a queue's mutex guards that
// queue. A queue's mutex may be held while the registry's is taken, never the other way round.
// No lock is held while a window procedure runs.
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/core/ThreadWait.h"
#include "platform/window/Window.h"
#include "platform/window/WindowBackEnd.h"
#include "platform/window/WindowDirectory.h"

namespace platform::window_internal {

namespace wd = window_directory;

constexpr std::size_t kMaxPostedMessages = 10000;
inline HWND const kDesktop = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x10010));
inline HMONITOR const kPrimaryMonitor = reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(0x10001));
inline HWND const kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));

void Signal(int fd);
void Drain(int fd);

// One message sent from another thread (or, through the directory, another process) and the
// reply its sender waits for.
struct SentRecord {
  HWND window = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD senderProcessId = 0;
  std::mutex mutex;
  bool done = false;
  bool handled = false;
  LRESULT result = 0;
  std::string block;          // a copy of a WM_COPYDATA block
  COPYDATASTRUCT copyData{};  // pointing at block
  std::wstring text;          // a copy of WM_SETTEXT text, or the WM_GETTEXT buffer
  WINDOWPOS windowPos{};      // a copy of a WM_WINDOWPOSCHANGED block
  int doneFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Runs on the thread that completes the record, right after; a message from another process
  // answers its sender here, so the answer does not wait for the directory's thread to wake (the
  // owner may be about to exit).
  std::function<void(SentRecord&)> onComplete;
  SentRecord() = default;
  SentRecord(const SentRecord&) = delete;
  SentRecord& operator=(const SentRecord&) = delete;
  ~SentRecord() {
    if (doneFd >= 0) ::close(doneFd);
  }
  void Complete(bool wasHandled, LRESULT value) {
    {
      std::lock_guard lock(mutex);
      done = true;
      handled = wasHandled;
      result = value;
      Signal(doneFd);
    }
    if (onComplete) onComplete(*this);
  }
};

struct Timer {
  HWND window;
  UINT_PTR id;
  UINT elapse;
  TIMERPROC procedure;
  std::uint64_t due;
};

using KeyTable = std::array<BYTE, 256>;

// A message of injected input and the key state that goes with it (the thread's key state
// becomes this when the message is taken from the queue).
struct InputMessage {
  MSG msg;
  KeyTable keys;
};

// A descriptor watched by a thread's queue wait (see WatchDescriptor). Used only on the thread
// that owns the queue.
struct Watch {
  UINT_PTR id = 0;
  int fd = -1;
  short events = 0;
  DescriptorCallback callback;
  DescriptorPending pending;
  bool removed = false;
  bool running = false;
};

struct Queue {
  DWORD threadId = 0;
  std::mutex mutex;
  std::deque<MSG> posted;
  std::deque<InputMessage> input;  // taken after the posted messages
  std::deque<std::shared_ptr<SentRecord>> sent;
  std::vector<Timer> timers;
  bool quit = false;
  int quitCode = 0;
  bool alive = true;
  HWND focus = nullptr;
  HWND active = nullptr;
  KeyTable keys{};     // the thread's key state (GetKeyState)
  DWORD changed = 0;   // QS_ bits of what arrived since the thread last looked at its queue
  std::atomic<int> invalid{0};  // windows of the thread with an invalid area
  int postFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);  // posted messages, input, quit, timers, paint
  int sentFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);  // sent messages only
  std::vector<std::shared_ptr<Watch>> watches;  // owner thread only, no lock
  ThreadPump pump;
  Queue() = default;
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;
  ~Queue() {
    if (postFd >= 0) ::close(postFd);
    if (sentFd >= 0) ::close(sentFd);
  }
};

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
  RECT normal{};  // the rectangle to restore while maximised
  RECT update{};  // the invalid area (client coordinates, a bounding rectangle), empty when valid
  bool enabled = true;
  bool visible = false;
  bool iconic = false;
  bool zoomed = false;
  bool destroying = false;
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
  ATOM nextAtom = 0xC000;
  std::uint64_t nextHandle = 0x100;
  UINT_PTR nextThreadTimerId = 1;
  std::set<std::pair<DWORD, DWORD>> attached;
};

// ---- WindowTable.cpp ----

// The process's table; never destroyed (detached threads such as the directory listener may
// still use it at exit).
Registry& R();
DWORD SelfPid();
bool SameText(const std::wstring& a, const std::wstring& b);
std::shared_ptr<WindowRec> FindLocked(HWND hwnd);
std::shared_ptr<WindowRec> Find(HWND hwnd);
// The z-order keeps two rules, as on Windows: top-most windows (and the windows they own) lie
// above all others, and an owned window lies above its owner. MoveToTopLocked raises a window
// with the windows it owns; RaiseWithOwnersLocked (activation) raises its owners too, the window
// on top of them; ArrangeZOrderLocked restores the rules after any other change, keeping the
// order of what they do not decide.
void MoveToTopLocked(HWND hwnd);
void RaiseWithOwnersLocked(HWND hwnd);
void ArrangeZOrderLocked();
void RemoveFromZOrderLocked(HWND hwnd);
void SetInvalidWindow();
int CopyText(const std::wstring& text, wchar_t* buffer, int bufferChars);
// The registry lock and the record of a window of this process; a null record (with
// ERROR_INVALID_WINDOW_HANDLE) when there is no such window.
std::pair<std::unique_lock<std::mutex>, std::shared_ptr<WindowRec>> LockWindow(HWND hwnd);

int Width(const RECT& r);
int Height(const RECT& r);
bool IsEmpty(const RECT& r);
// A window and its parents are shown (and none is minimised when paintable is asked for); under
// the registry lock.
bool ShownLocked(const WindowRec& rec, bool paintable = false);

// ---- Queue.cpp ----

// The calling thread's queue, made on first use.
std::shared_ptr<Queue> EnsureQueue();
// Serves the messages sent to the calling thread's windows; whether there were any.
bool ServeSent();
// The QS_ bits of what the queue holds now (timers: those that are due; paint: windows that
// would get WM_PAINT).
DWORD QueueStatus(Queue& q);
// How long a queue wait may block before timers must be looked at again (-1: no timers).
int TimerWaitMs(Queue& q);
// Adds to the queue's changed bits and wakes its waits.
void MarkChanged(Queue& q, DWORD bits);

// ---- QueueWait.cpp ----

// Runs the callbacks of the calling thread's watches whose descriptors are ready now, or whose
// pending hook reports work.
void ServiceWatches(Queue& q);
// Blocks until the queue may hold something new, a watched descriptor (or extraFd) becomes
// ready, or waitMs passes (-1: no limit).
void WaitOnQueue(Queue& q, int waitMs, int extraFd = -1);
// Drops the watches of a queue that goes.
void ForgetWatches(Queue& q);

// ---- Paint.cpp ----

// The window of the queue's thread that WM_PAINT would be generated for now (matching the
// filter), or null. Called with the queue's lock held.
HWND PaintCandidateLocked(Queue& q, HWND filter, UINT filterMin, UINT filterMax);
// Makes the whole client area of a window invalid (a window shown or resized).
void InvalidateWhole(HWND hwnd);
// Takes a destroyed window's invalid area out of its queue's count; under the registry lock.
void ForgetPaintLocked(WindowRec& rec);

// ---- Input.cpp ----

// A destroyed window loses the capture.
void ForgetCapture(HWND hwnd);
// The window that holds the capture, whichever thread asks.
HWND CaptureWindow();

// ---- BackEnd.cpp ----

// Whether a back end is installed (the facts of a change are gathered only then).
bool HasBackEnd();
void NotifyCreated(HWND hwnd);
void NotifyChanged(HWND hwnd, DWORD changes);
void NotifyInvalidated(HWND hwnd, const RECT& rect);
void NotifyDestroyed(HWND hwnd);

// ---- Send.cpp ----

LRESULT CallProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, DWORD senderProcessId);
// Tells a window of this process what the window system did to it (WM_SIZE, WM_SETFOCUS, ...):
// a direct call on the owner thread; from another thread the message joins the owner's sent
// messages and the caller does not wait for it (so a thread that changes another thread's window
// never blocks on it). A WM_WINDOWPOSCHANGED block travels as a copy. The caller's last error is
// kept.
void SendNotification(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The core of every send. True when the window's procedure handled the message.
bool SendInternal(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                  LRESULT* result, DWORD senderProcessId, std::function<void(SentRecord&)> onComplete = nullptr);

// ---- RemoteWindows.cpp ----

// Whether the handle names a window of another process.
bool IsForeign(HWND hwnd);
// Messages that carry plain values and so may cross to another process as they are.
bool IsValueMessage(UINT message);
// Brings the directory record of a top-level window up to date.
void Republish(HWND hwnd);
// A send to a window of another process (the SendInternal of a foreign window).
bool SendToProcess(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                   LRESULT* result);
// A post to a window of another process.
BOOL PostToProcess(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Whether a window has a directory record: top-level windows without an owner that are not tool
// windows, the ones another process can look for (FindWindowW, single-instance activation).
bool Published(const WindowRec& rec);
// The published window at the root of a window's owner chain; null when there is none (called
// with the table's lock held).
HWND PublishedRootLocked(HWND hwnd);
// IsWindowEnabled of another process's window, asked of its owner.
BOOL AskOwnerIsEnabled(HWND hwnd);

// Hands a request for a window of another process to its owner.
BOOL RequestFromOwner(HWND hwnd, wd::RequestKind kind, std::int32_t argument = 0);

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
  auto [lock, rec] = LockWindow(hwnd);
  if (!rec) return fallback;
  return local(*rec);
}

// ---- WindowState.cpp ----

RECT ScreenRect();
RECT WorkArea();
// The window's top-left in screen coordinates; under the registry lock.
POINT ScreenOriginLocked(const WindowRec& rec);
// The WM_SIZE kind of a window's placement.
WPARAM SizeKind(const WindowRec& rec);
// The size WM_SIZE reports (0 x 0 while minimised).
LPARAM ClientSizeParam(const WindowRec& rec);

}  // namespace platform::window_internal
