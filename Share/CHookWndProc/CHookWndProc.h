#pragma once
// Window-procedure hooks: any number of hook objects watch one window of this process. The
// window's procedure is replaced once by a shared hook procedure that calls each object's
// handlers before and after the window's own procedure; the last object to leave puts the
// original procedure back.
//
// Two variants keep their own tables:
// - CjHookWndProc, whose handlers are its two virtual operations. Its tables have no lock: use
//   it only on the thread that owns the watched windows.
// - The holder variant (holder_hooks), keyed by an owner object and guarded by one mutex, so
//   owners may attach and detach from any thread; its handlers run outside the mutex.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Share/MainThreadDispatcher.h"

#include "platform/window/WindowTypes.h"

// A handler: (window, message, wParam, lParam) → result.
using HookHandler = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

class CjHookWndProc {
 public:
  CjHookWndProc() = default;
  // Hooks the window with PreWndProc before and PostWndProc after its procedure.
  explicit CjHookWndProc(HWND window);
  virtual ~CjHookWndProc();  // Unhook
  CjHookWndProc(const CjHookWndProc&) = delete;
  CjHookWndProc& operator=(const CjHookWndProc&) = delete;

  // 0 when hooked; -1 when the handle is not a window or this object already watches one.
  int Hook(HWND window, HookHandler before, HookHandler after);
  void Unhook();

  // A before handler returns 1 to let the message through, 0 to swallow it (the message's result
  // is then 0) and anything else to answer for the window. Both return 1 here.
  virtual LRESULT PreWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  virtual LRESULT PostWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  HWND GetHookedWindow() const { return window_; }

 private:
  HWND window_ = nullptr;
};

// The in-process half of the window hook holder: its tables, keyed by the holder object.
namespace holder_hooks {

// 0, or -1 when the handle is not a window. Replaces what the same owner had on the window.
int HookLocal(const void* owner, HWND window, HookHandler before, HookHandler after);
// Removes the owner's handlers from the window; 0.
int UnhookLocal(const void* owner, HWND window);
// The shared hook procedure of the holder variant.
LRESULT HolderWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace holder_hooks

// ---- The window hook holder: in-process hooks and hook pipes to other processes -------------
//
// CHookWndHolder lets a window part follow the messages of another window with its handlers
// running on the UI thread. A window of this process is hooked directly (holder_hooks). A window
// of another process is hooked there by its hook server (CHookPassive, started with
// StartServer) at the request of this holder's client half (CHookActive), over the pipe
// "\\.\pipe\<process id>_hookpipe"; the server sends every message of that window back as a
// 36-byte record, and the client hands it to the UI thread through the dispatcher
// (MainThreadDispatcher.h): synchronously, except WM_DESTROY, WM_CLOSE and WM_QUIT.


#pragma pack(push, 1)
// One record on a hook pipe, the same both ways (little-endian).
struct HookPipeRecord {
  std::int32_t type;     // kHookRequest, kHookMessage or kUnhookRequest (requests and replies)
  std::int32_t result;   // a hook reply: 0 hooked, else the server failed; 0 otherwise
  std::uint64_t window;  // the HWND
  std::uint32_t message; // kHookMessage only, else 0
  std::uint64_t wParam;
  std::uint64_t lParam;
};
#pragma pack(pop)
static_assert(sizeof(HookPipeRecord) == 36, "the hook pipe record is 36 bytes");

constexpr std::int32_t kHookRequest = 0;
constexpr std::int32_t kHookMessage = 1;
constexpr std::int32_t kUnhookRequest = 2;

// "\\.\pipe\" + the process id in decimal + "_hookpipe".
std::wstring HookPipeName(DWORD processId);

// Writes one record through an OVERLAPPED request and waits up to the time for it; a write that
// times out is cancelled (and over) before this returns. True only when all 36 bytes went out.
bool OverlappedWrite(HANDLE pipe, const HookPipeRecord& record, DWORD timeoutMs);

namespace HOOKSPACE {

class CMessageFilter {
 public:
  // TRUE when the message is taken (it is then neither translated nor dispatched).
  virtual BOOL PreTranslateMessage(MSG* msg) = 0;
  virtual ~CMessageFilter() = default;
};

class CIdleHandler {
 public:
  virtual BOOL OnIdle() = 0;
  virtual ~CIdleHandler() = default;
};

// Where the loop's log lines go: the toolkit installs its logger (tag "soui") here. Returns
// false when it did not take the line; the line then goes to the debugger output as
// "<text> <function> <file>:<line>\n".
using LoopLogSink = std::function<bool(const std::string& text, const char* function, const char* file, int line)>;
void SetLoopLogSink(LoopLogSink sink);

// A message loop for the thread that makes it.
class CMessageLoop {
 public:
  CMessageLoop();
  virtual ~CMessageLoop() = default;
  CMessageLoop(const CMessageLoop&) = delete;
  CMessageLoop& operator=(const CMessageLoop&) = delete;

  BOOL AddMessageFilter(CMessageFilter* filter);
  BOOL RemoveMessageFilter(CMessageFilter* filter);
  BOOL AddIdleHandler(CIdleHandler* handler);
  BOOL RemoveIdleHandler(CIdleHandler* handler);

  // Asks the filters, last added first.
  virtual BOOL PreTranslateMessage(MSG* msg);
  // Calls every idle handler; FALSE.
  virtual BOOL OnIdle(int idleCount);
  // Runs until WM_QUIT or Quit; the wParam of the last message taken.
  virtual int Run();
  virtual bool IsRunning() const { return running_.load(); }
  virtual LRESULT OnMsg(MSG* msg);
  // Any thread: while the loop runs, it stops after the current message or idle call (the
  // loop's thread is woken for it).
  virtual void Quit();

 private:
  std::vector<CMessageFilter*> filters_;
  std::vector<CIdleHandler*> idleHandlers_;
  MSG msg_{};
  std::atomic<bool> running_{false};
  std::atomic<bool> quit_{false};
  DWORD threadId_;
};

}  // namespace HOOKSPACE

class CHookWndHolder;

// The client half: one pipe to the hook server of the watched window's process, and a thread
// that reads it and calls the handlers of the records' windows.
class CHookActive {
 public:
  CHookActive();
  virtual ~CHookActive();  // Stop
  CHookActive(const CHookActive&) = delete;
  CHookActive& operator=(const CHookActive&) = delete;

  // Starts the client thread and waits until it has opened the pipe (true) or given up: after
  // kConnectTimeoutMs of retries every 200 ms on the process clock, or when stopped (false).
  virtual bool Connect(HWND window, const std::wstring& pipeName);
  // Hook request (kHookRequest): keeps the handlers for the window, writes the record and waits
  // for the server's reply; true when the server hooked the window. False when not connected,
  // when the write fails or the connection ends first. Unhook request (kUnhookRequest): drops
  // the window's handlers; true when the record was written.
  // The wait for a reply ends after kReplyTimeoutMs (real time) at the latest.
  bool SendRequest(const HookPipeRecord& record, HookHandler before, HookHandler after);
  // Unhooks every window, ends the client thread, serving the UI thread's messages meanwhile
  // (the client thread may be waiting for the UI thread). For good: no later Connect succeeds.
  virtual void Stop();
  bool IsConnected() const;

  static constexpr DWORD kConnectTimeoutMs = 5000;
  static constexpr DWORD kReplyTimeoutMs = 10000;

 private:
  struct State;
  void ClientThread(HWND window, std::wstring pipeName);
  std::shared_ptr<State> state_;
};

// The server half: hooks windows of this process for the clients that ask, through the owning
// holder, and sends their messages back.
class CHookPassive {
 public:
  CHookPassive();
  virtual ~CHookPassive();  // Stop
  CHookPassive(const CHookPassive&) = delete;
  CHookPassive& operator=(const CHookPassive&) = delete;

  void SetOwner(CHookWndHolder* owner);
  // False for an empty name or when already running.
  virtual bool Start(const std::wstring& pipeName);
  virtual void Stop();

  // For tests and diagnostics: the pipes subscribed to a window (active or paused).
  std::size_t SubscriberCount(HWND window);

 private:
  struct State;
  struct Connection;
  void ListenerThread(std::wstring pipeName);
  void ConnectionThread(std::shared_ptr<Connection> connection);
  void DispatcherThread();
  // Takes a connection off the window's subscribers; the last one to leave unhooks the window.
  int UnsubscribePipe(HWND window, std::uint64_t connection);
  std::shared_ptr<State> state_;
};

class CHookWndHolder {
 public:
  CHookWndHolder();
  // Unhook, then the server half, the client half and the UI-thread receiver, in that order.
  ~CHookWndHolder();
  CHookWndHolder(const CHookWndHolder&) = delete;
  CHookWndHolder& operator=(const CHookWndHolder&) = delete;

  // 0 when watching, -1 when the window is gone or the other process could not hook it.
  // Either handler may be empty. A window of another process is watched through its hook
  // server; its handlers then run on the UI thread and their results are ignored.
  int Hook(HWND window, HookHandler before, HookHandler after);
  // 0 after an in-process unhook; for another process's window 1 when the request was written,
  // 0 when not; -1 when the window is gone.
  int Unhook();
  bool StartServer();
  bool StopServer();

  int HookLocal(HWND window, HookHandler before, HookHandler after);
  int UnhookLocal();
  // Watches the window through the hook server of its process whatever process that is (Hook
  // does this for windows of other processes): the handlers are handed to the UI thread.
  int HookAcrossProcesses(HWND window, HookHandler before, HookHandler after);
  int HookRemote(HWND window, HookHandler before, HookHandler after);
  int UnhookRemote();

  HWND GetWindow() const { return window_; }
  CHookPassive& Server() { return passive_; }

 private:
  friend class CHookPassive;
  // The server's hooks, one per window.
  int HookForServer(HWND window, HookHandler forwarder);
  int UnhookForServer(HWND window);
  const void* ServerKey() const { return &passive_; }

  HWND window_ = nullptr;
  bool remote_ = false;
  CMgrMainThreadTask task_;
  CHookActive active_;
  CHookPassive passive_;
};
