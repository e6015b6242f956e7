#pragma once
// Shared between the window system's own files, never included from outside platform/window.
//
// - WindowTable.cpp: the table of windows and classes (the registry below), creation and
//   destruction, window procedures, text, FindWindow.
// - Queue.cpp: per-thread queues, posted messages, GetMessage/PeekMessage, timers.
// - Send.cpp: sent messages (SendMessage on the owner thread and across threads).
// - WindowState.cpp: enabled, visible, placement, foreground, focus, position, parents, monitors.
// - RemoteWindows.cpp: windows of other processes through the directory (WindowDirectory.h).
//
// Locks: the registry mutex guards every WindowRec and the tables; a queue's mutex guards that
// queue. A queue's mutex may be held while the registry's is taken, never the other way round.
// No lock is held while a window procedure runs.
#include <sys/eventfd.h>
#include <unistd.h>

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

struct Queue {
  DWORD threadId = 0;
  std::mutex mutex;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentRecord>> sent;
  std::vector<Timer> timers;
  bool quit = false;
  int quitCode = 0;
  bool alive = true;
  HWND focus = nullptr;
  HWND active = nullptr;
  int postFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);  // posted messages, quit, timer changes
  int sentFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);  // sent messages only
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
void MoveToTopLocked(HWND hwnd);
void RemoveFromZOrderLocked(HWND hwnd);
void SetInvalidWindow();
int CopyText(const std::wstring& text, wchar_t* buffer, int bufferChars);
// The registry lock and the record of a window of this process; a null record (with
// ERROR_INVALID_WINDOW_HANDLE) when there is no such window.
std::pair<std::unique_lock<std::mutex>, std::shared_ptr<WindowRec>> LockWindow(HWND hwnd);

// ---- Queue.cpp ----

// The calling thread's queue, made on first use.
std::shared_ptr<Queue> EnsureQueue();
// Serves the messages sent to the calling thread's windows.
void ServeSent();

// ---- Send.cpp ----

LRESULT CallProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, DWORD senderProcessId);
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

}  // namespace platform::window_internal
