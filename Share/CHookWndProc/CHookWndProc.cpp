/*
 * Subclasses windows so that pre- and post-handlers run around their procedures, either within
 * this process or across processes over a named pipe. Two in-process variants keep separate
 * process-wide tables keyed by window and then by owner address: CjHookWndProc, with one window
 * per object and no lock, and the holder variant, guarded by a mutex. For a window of another
 * process, CHookWndHolder's CHookActive connects to a pipe named after that process and sends hook
 * requests. The CHookPassive server in the owning process subscribes the window with a holder hook
 * of its own and sends each message back as a fixed-size record, queued for a dispatcher thread.
 * Messages arriving on the active side are posted to the UI thread through task_, and
 * CHookActive::Stop serves that thread's messages in a nested CMessageLoop until the client thread
 * ends.
 */
#include "Share/CHookWndProc/CHookWndProc.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/core/Clock.h"
#include "platform/core/DebugOutput.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/core/Sync.h"
#include "platform/core/ThreadId.h"
#include "platform/ipc/NamedPipe.h"
#include "platform/window/Window.h"

namespace {

using HandlerMap = std::map<const void*, HookHandler>;  // ordered by the hook object's address

struct HookTables {
  std::map<HWND, LONG_PTR> previous;
  std::map<HWND, HandlerMap> before;
  std::map<HWND, HandlerMap> after;

  // The window procedure is replaced only for the first owner on a window, and the original is
  // kept in previous. Later owners only add handlers, and attaching the same owner again replaces
  // its pair.
  void Attach(HWND window, const void* owner, HookHandler pre, HookHandler post, WNDPROC hookProcedure) {
    if (!previous.count(window)) {
      previous[window] = platform::GetWindowLongPtrW(window, GWLP_WNDPROC);
      platform::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(hookProcedure));
    }
    before[window][owner] = std::move(pre);
    after[window][owner] = std::move(post);
  }

  // The original procedure is restored only when the last owner leaves; an unknown window or owner
  // changes nothing. Emptiness is judged from before alone, which Attach always fills together
  // with after.
  void Detach(HWND window, const void* owner) {
    auto it = before.find(window);
    if (it == before.end()) return;
    it->second.erase(owner);
    after[window].erase(owner);
    if (it->second.empty()) {
      platform::SetWindowLongPtrW(window, GWLP_WNDPROC, previous[window]);
      before.erase(it);
      after.erase(window);
      previous.erase(window);
    }
  }
};

// Process-wide tables of each variant; never destroyed, so hooks still in place at exit do not
// reach destroyed tables.
HookTables& ClassTables() {
  static HookTables* tables = new HookTables;
  return *tables;
}

HookTables& HolderTables() {
  static HookTables* tables = new HookTables;
  return *tables;
}

std::mutex& HolderMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

// Before-handlers run in owner-address order until one returns 0. The earlier procedure, or
// DefWindowProcW when none was recorded, runs only if the last result was 1, so a before-handler
// returning 2 also skips it and 2 becomes the result. After-handlers always run, and their results
// are ignored.
LRESULT ClassWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto& t = ClassTables();
  // Copies, so that handlers may hook and unhook while they run.
  HandlerMap before, after;
  LONG_PTR previous = 0;
  if (auto it = t.before.find(window); it != t.before.end()) before = it->second;
  if (auto it = t.after.find(window); it != t.after.end()) after = it->second;
  if (auto it = t.previous.find(window); it != t.previous.end()) previous = it->second;

  LRESULT result = 1;
  for (auto& [owner, handler] : before) {
    if (!handler) continue;
    result = handler(window, message, wParam, lParam);
    if (result == 0) break;
  }
  if (result == 1) {
    result = previous ? platform::CallWindowProcW(reinterpret_cast<WNDPROC>(previous), window, message, wParam, lParam)
                      : platform::DefWindowProcW(window, message, wParam, lParam);
  }
  for (auto& [owner, handler] : after) {
    if (handler) handler(window, message, wParam, lParam);
  }
  return result;
}

}  // namespace

// ---- CjHookWndProc -----------------------------------------------------------------------------

CjHookWndProc::CjHookWndProc(HWND window) {
  // Both handlers call the virtual PreWndProc and PostWndProc through this; the defaults return 1,
  // so the earlier procedure still runs.
  Hook(
      window, [this](HWND h, UINT m, WPARAM w, LPARAM l) { return PreWndProc(h, m, w, l); },
      [this](HWND h, UINT m, WPARAM w, LPARAM l) { return PostWndProc(h, m, w, l); });
}

CjHookWndProc::~CjHookWndProc() { Unhook(); }

// Returns -1 for a dead window or when this object already hooks a window. The class tables have
// no mutex, unlike the holder tables.
int CjHookWndProc::Hook(HWND window, HookHandler before, HookHandler after) {
  if (!platform::IsWindow(window) || window_) return -1;
  ClassTables().Attach(window, this, std::move(before), std::move(after), ClassWndProc);
  window_ = window;
  return 0;
}

void CjHookWndProc::Unhook() {
  if (!window_) return;
  ClassTables().Detach(window_, this);
  window_ = nullptr;
}

LRESULT CjHookWndProc::PreWndProc(HWND, UINT, WPARAM, LPARAM) { return 1; }
LRESULT CjHookWndProc::PostWndProc(HWND, UINT, WPARAM, LPARAM) { return 1; }

// ---- Holder variant ----------------------------------------------------------------------------

namespace holder_hooks {

// Unlike CjHookWndProc, one owner may hook several windows, and hooking the same window again
// replaces its handlers; only a dead window fails.
int HookLocal(const void* owner, HWND window, HookHandler before, HookHandler after) {
  if (!platform::IsWindow(window)) return -1;
  std::lock_guard lock(HolderMutex());
  HolderTables().Attach(window, owner, std::move(before), std::move(after), HolderWndProc);
  return 0;
}

int UnhookLocal(const void* owner, HWND window) {
  std::lock_guard lock(HolderMutex());
  HolderTables().Detach(window, owner);
  return 0;
}

// The tables are copied under the mutex and the handlers called without it. The earlier procedure
// runs whatever the before-handlers return, since a 0 only stops the remaining before-handlers. A
// 0 from an after-handler stops the remaining after-handlers.
LRESULT HolderWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  HandlerMap before, after;
  LONG_PTR previous = 0;
  {
    std::lock_guard lock(HolderMutex());
    auto& t = HolderTables();
    if (auto it = t.before.find(window); it != t.before.end()) before = it->second;
    if (auto it = t.after.find(window); it != t.after.end()) after = it->second;
    if (auto it = t.previous.find(window); it != t.previous.end()) previous = it->second;
  }
  for (auto& [owner, handler] : before) {
    if (handler && handler(window, message, wParam, lParam) == 0) break;
  }
  LRESULT result = previous
                       ? platform::CallWindowProcW(reinterpret_cast<WNDPROC>(previous), window, message, wParam, lParam)
                       : platform::DefWindowProcW(window, message, wParam, lParam);
  for (auto& [owner, handler] : after) {
    if (handler && handler(window, message, wParam, lParam) == 0) break;
  }
  return result;
}

}  // namespace holder_hooks

// ---- Hook pipes, the message loop and the holder -------------------------------------------


namespace {

// Every pipe message is one whole HookPipeRecord, and a read or write of any other length counts
// as a failure.
constexpr DWORD kRecordSize = sizeof(HookPipeRecord);
constexpr DWORD kWriteTimeoutMs = 2000;
constexpr DWORD kRetryMs = 200;
constexpr DWORD kPipeBufferSize = 4096;

HookPipeRecord makeRecord(std::int32_t type, std::int32_t result, HWND window) {
  HookPipeRecord record{};
  record.type = type;
  record.result = result;
  record.window = reinterpret_cast<std::uintptr_t>(window);
  return record;
}

HWND windowOf(const HookPipeRecord& record) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(record.window)); }

// Reads one record, waiting for it or for the stop event. True with a whole record; false on
// stop, failure or a short read (which ends the connection). `lock` is held while the read is
// issued.
bool readRecord(HANDLE pipe, HANDLE stopEvent, std::mutex* lock, HookPipeRecord& record) {
  HANDLE event = platform::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!event) return false;
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  DWORD bytes = 0;
  BOOL done;
  {
    // With a lock given, the stop check and the read are issued while holding that mutex, so the
    // read never starts during a SendRequest write under the same mutex; the wait that follows
    // runs unlocked.
    std::unique_lock guard = lock ? std::unique_lock(*lock) : std::unique_lock<std::mutex>();
    if (platform::WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0) {
      platform::CloseHandle(event);
      return false;
    }
    done = platform::ReadFile(pipe, &record, kRecordSize, &bytes, &overlapped);
  }
  bool ok = false;
  if (done) {
    ok = platform::GetOverlappedResult(pipe, &overlapped, &bytes, FALSE) != FALSE;
  } else if (platform::GetLastError() == ERROR_IO_PENDING) {
    const HANDLE waits[2] = {event, stopEvent};
    // Waiting on both events lets the stop event end a pending read; index 0 means the read
    // finished.
    if (platform::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
      ok = platform::GetOverlappedResult(pipe, &overlapped, &bytes, FALSE) != FALSE;
    } else {
      // On stop or a failed wait the read is cancelled and then awaited, because record and
      // overlapped live in this stack frame.
      platform::CancelIoEx(pipe, &overlapped);
      platform::GetOverlappedResult(pipe, &overlapped, &bytes, TRUE);
    }
  }
  platform::CloseHandle(event);
  // A successful read of fewer bytes than a record still returns false.
  return ok && bytes == kRecordSize;
}

}  // namespace

// Process 1234 gives \\.\pipe\1234_hookpipe, so a client derives the server's name from the
// window's owning process.
std::wstring HookPipeName(DWORD processId) { return L"\\\\.\\pipe\\" + std::to_wstring(processId) + L"_hookpipe"; }

// Returns false for a null or invalid handle, or when a pending write outlasts timeoutMs; only a
// whole record written counts as success.
bool OverlappedWrite(HANDLE pipe, const HookPipeRecord& record, DWORD timeoutMs) {
  if (!pipe || pipe == INVALID_HANDLE_VALUE) return false;
  HANDLE event = platform::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!event) return false;
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  DWORD written = 0;
  bool ok = false;
  if (platform::WriteFile(pipe, &record, kRecordSize, &written, &overlapped)) {
    ok = platform::GetOverlappedResult(pipe, &overlapped, &written, FALSE) != FALSE;
  } else if (platform::GetLastError() == ERROR_IO_PENDING) {
    if (platform::WaitForSingleObject(event, timeoutMs) == WAIT_OBJECT_0) {
      ok = platform::GetOverlappedResult(pipe, &overlapped, &written, FALSE) != FALSE;
    } else {
      // The record must stay put until the cancelled write is over.
      platform::CancelIoEx(pipe, &overlapped);
      platform::GetOverlappedResult(pipe, &overlapped, &written, TRUE);
    }
  }
  platform::CloseHandle(event);
  return ok && written == kRecordSize;
}

// ---- HOOKSPACE::CMessageLoop ----------------------------------------------------------------

namespace HOOKSPACE {

namespace {

std::mutex& sinkMutex() {
  static auto* m = new std::mutex;
  return *m;
}

LoopLogSink& sink() {
  static auto* s = new LoopLogSink;
  return *s;
}

// A sink that returns true consumes the text. Otherwise, or when there is no sink, the text goes
// to debugger output with the function, file and line. The sink is copied under its mutex and
// called outside it.
void loopLog(const std::string& text, int line) {
  static constexpr char kFunction[] = "HOOKSPACE::CMessageLoop::Run";
  LoopLogSink current;
  {
    std::lock_guard lock(sinkMutex());
    current = sink();
  }
  if (current && current(text, kFunction, __FILE__, line)) return;
  platform::OutputDebugStringA((text + " " + kFunction + " " + __FILE__ + ":" + std::to_string(line) + "\n").c_str());
}

// These messages do not start a new idle phase: after one of them the idle handlers are not called
// again until some other message is handled.
bool keepsIdle(UINT message) {
  return message == WM_PAINT || message == 0x00A0 /* WM_NCMOUSEMOVE */ || message == 0x0118 /* system timer */ ||
         message == WM_MOUSEMOVE;
}

}  // namespace

void SetLoopLogSink(LoopLogSink s) {
  std::lock_guard lock(sinkMutex());
  sink() = std::move(s);
}

CMessageLoop::CMessageLoop() : threadId_(platform::GetCurrentThreadId()) {}

// Filters and idle handlers are kept as bare pointers, so each must outlive its registration.
// Duplicates are allowed, and removal erases every copy.
BOOL CMessageLoop::AddMessageFilter(CMessageFilter* filter) {
  filters_.push_back(filter);
  return TRUE;
}

BOOL CMessageLoop::RemoveMessageFilter(CMessageFilter* filter) {
  return std::erase(filters_, filter) ? TRUE : FALSE;
}

BOOL CMessageLoop::AddIdleHandler(CIdleHandler* handler) {
  idleHandlers_.push_back(handler);
  return TRUE;
}

BOOL CMessageLoop::RemoveIdleHandler(CIdleHandler* handler) {
  return std::erase(idleHandlers_, handler) ? TRUE : FALSE;
}

// The filter added last is asked first, and the first to return nonzero consumes the message, so
// it is not dispatched.
BOOL CMessageLoop::PreTranslateMessage(MSG* msg) {
  for (auto it = filters_.rbegin(); it != filters_.rend(); ++it) {
    if (*it && (*it)->PreTranslateMessage(msg)) return TRUE;
  }
  return FALSE;
}

// Iterates over a copy so that handlers may register or remove handlers while running. Returning
// FALSE makes Run call them once per change from busy to idle.
BOOL CMessageLoop::OnIdle(int) {
  for (CIdleHandler* handler : std::vector<CIdleHandler*>(idleHandlers_)) {
    if (handler) handler->OnIdle();
  }
  return FALSE;
}

int CMessageLoop::Run() {
  running_ = true;
  quit_ = false;
  bool idle = true;
  int idleCount = 0;
  for (;;) {
    // Idle handlers run only while no message waits, and OnIdle returning FALSE ends the idle
    // phase. A Quit from inside a handler ends Run before the next GetMessageW.
    while (idle && !platform::PeekMessageW(&msg_, nullptr, 0, 0, PM_NOREMOVE)) {
      if (!OnIdle(idleCount++)) idle = false;
      if (quit_) break;
    }
    if (quit_) break;
    const BOOL got = platform::GetMessageW(&msg_, nullptr, 0, 0);
    if (got == -1) {
      loopLog("::GetMessage returned -1 (error)", __LINE__);
      continue;
    }
    // WM_QUIT ends the loop, and its wParam is Run's return value; after a Quit, Run returns the
    // wParam of whatever message msg_ last held.
    if (!got) {
      char text[64];
      std::snprintf(text, sizeof text, "CMessageLoop::Run - exiting,code = %d", static_cast<int>(msg_.wParam));
      loopLog(text, __LINE__);
      break;
    }
    OnMsg(&msg_);
    if (!keepsIdle(msg_.message)) {
      idle = true;
      idleCount = 0;
    }
    if (quit_) break;
  }
  running_ = false;
  return static_cast<int>(msg_.wParam);
}

LRESULT CMessageLoop::OnMsg(MSG* msg) {
  if (!PreTranslateMessage(msg)) platform::DispatchMessageW(msg);
  return 0;
}

// Does nothing unless Run is active. A set quit_ alone would not wake a blocked GetMessageW, so
// WM_NULL is posted to the thread that constructed the loop.
void CMessageLoop::Quit() {
  if (!running_) return;
  quit_ = true;
  platform::PostThreadMessageW(threadId_, WM_NULL, 0, 0);  // wake a loop that waits for messages
}

}  // namespace HOOKSPACE

// ---- CHookActive --------------------------------------------------------------------------

struct CHookActive::State {
  std::mutex mutex;  // the pipe, the handlers, the loop; serialises writes
  std::atomic<bool> connected{false};
  HANDLE pipe = nullptr;
  HANDLE stopEvent = nullptr;
  std::thread thread;
  std::map<HWND, std::pair<HookHandler, HookHandler>> handlers;
  std::shared_ptr<HOOKSPACE::CMessageLoop> loop;
  std::condition_variable replyCv;
  // Counts replies received; SendRequest waits for this to change from the value it saw before
  // writing.
  std::uint64_t replies = 0;
  // True while no client thread runs. Stop reads it to decide on a nested loop, and ClientEndWatch
  // reads it under the mutex.
  bool threadEnded = true;
  std::mutex connectMutex;
  std::condition_variable connectCv;
  // Set by the client thread once its connection attempt is over, whatever the outcome; Connect
  // waits on it.
  bool reported = false;
  std::atomic<std::int32_t> replyResult{0};
};

CHookActive::CHookActive() : state_(std::make_shared<State>()) {
  state_->stopEvent = platform::CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CHookActive::~CHookActive() {
  Stop();
  if (state_->stopEvent) platform::CloseHandle(state_->stopEvent);
}

bool CHookActive::IsConnected() const { return state_->connected.load(); }

// Blocks until the client thread reports. After Stop has set the manual-reset stop event, this
// always returns false, since nothing resets that event.
bool CHookActive::Connect(HWND window, const std::wstring& pipeName) {
  State& s = *state_;
  if (platform::WaitForSingleObject(s.stopEvent, 0) == WAIT_OBJECT_0) return false;
  if (s.connected) return true;
  if (s.thread.joinable()) s.thread.join();  // an earlier client thread that has ended
  {
    std::lock_guard lock(s.connectMutex);
    s.reported = false;
  }
  {
    std::lock_guard lock(s.mutex);
    s.threadEnded = false;
  }
  s.thread = std::thread(&CHookActive::ClientThread, this, window, pipeName);
  std::unique_lock lock(s.connectMutex);
  s.connectCv.wait(lock, [&] { return s.reported; });
  return s.connected;
}

// Retries every kRetryMs until the pipe opens with a server in the window's own process, the
// timeout passes, or the stop event is set. The unsigned tick difference stays correct when the
// counter wraps.
void CHookActive::ClientThread(HWND window, std::wstring pipeName) {
  State& s = *state_;
  DWORD owner = 0;
  platform::GetWindowThreadProcessId(window, &owner);
  const DWORD start = platform::GetTickCount();
  HANDLE pipe = INVALID_HANDLE_VALUE;
  while (platform::WaitForSingleObject(s.stopEvent, 0) != WAIT_OBJECT_0) {
    pipe = platform::CreateFileW(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) {
      // Only the process that owns the window may answer for it.
      ULONG server = 0;
      if (platform::GetNamedPipeServerProcessId(pipe, &server) && server == owner) break;
      platform::CloseHandle(pipe);
      pipe = INVALID_HANDLE_VALUE;
    }
    if (static_cast<DWORD>(platform::GetTickCount() - start) >= kConnectTimeoutMs) break;
    platform::Sleep(kRetryMs);
  }
  if (pipe != INVALID_HANDLE_VALUE) {
    std::lock_guard lock(s.mutex);
    s.pipe = pipe;
    s.connected = true;
  }
  {
    std::lock_guard lock(s.connectMutex);
    s.reported = true;
  }
  s.connectCv.notify_all();

  HookPipeRecord record{};
  // Replies to hook and unhook requests wake SendRequest. Forwarded messages call that window's
  // handlers on this thread, using copies taken under the mutex.
  while (pipe != INVALID_HANDLE_VALUE && readRecord(pipe, s.stopEvent, &s.mutex, record)) {
    if (record.type == kHookRequest || record.type == kUnhookRequest) {
      std::lock_guard lock(s.mutex);
      s.replyResult = record.result;
      ++s.replies;
      s.replyCv.notify_all();
    } else if (record.type == kHookMessage) {
      std::pair<HookHandler, HookHandler> pair;
      {
        std::lock_guard lock(s.mutex);
        if (auto it = s.handlers.find(windowOf(record)); it != s.handlers.end()) pair = it->second;
      }
      const auto message = static_cast<UINT>(record.message);
      const auto wParam = static_cast<WPARAM>(record.wParam);
      const auto lParam = static_cast<LPARAM>(record.lParam);
      if (pair.first) pair.first(windowOf(record), message, wParam, lParam);
      if (pair.second) pair.second(windowOf(record), message, wParam, lParam);
    }
  }

  // Only the window passed to Connect is told, and its handlers get a null window.
  if (pipe != INVALID_HANDLE_VALUE) {
    // The watching part learns that the window went away.
    std::pair<HookHandler, HookHandler> pair;
    {
      std::lock_guard lock(s.mutex);
      if (auto it = s.handlers.find(window); it != s.handlers.end()) pair = it->second;
    }
    if (pair.first) pair.first(nullptr, WM_CLOSE, 0, 0);
    if (pair.second) pair.second(nullptr, WM_CLOSE, 0, 0);
  }
  // Clearing connected and setting threadEnded under the mutex lets a waiting SendRequest stop at
  // once and lets ClientEndWatch end Stop's nested loop; Quit is called after the lock is
  // released.
  std::shared_ptr<HOOKSPACE::CMessageLoop> loop;
  {
    std::lock_guard lock(s.mutex);
    s.connected = false;
    s.threadEnded = true;
    loop = s.loop;
    s.replyCv.notify_all();
  }
  if (loop) loop->Quit();
}

// Handlers are stored or dropped before the write, so a message forwarded right after the reply
// finds them. Only a hook request waits for its reply, up to kReplyTimeoutMs, and it succeeds only
// on a reply with result 0. The mutex is held for the write and released during the wait.
bool CHookActive::SendRequest(const HookPipeRecord& record, HookHandler before, HookHandler after) {
  State& s = *state_;
  if (!s.connected) return false;
  std::unique_lock lock(s.mutex);
  if (record.type == kHookRequest) s.handlers[windowOf(record)] = {std::move(before), std::move(after)};
  if (record.type == kUnhookRequest) s.handlers.erase(windowOf(record));
  const std::uint64_t seen = s.replies;
  s.replyResult = 0;
  const bool written = OverlappedWrite(s.pipe, record, kWriteTimeoutMs);
  if (record.type != kHookRequest) return written;
  if (!written) return false;
  s.replyCv.wait_for(lock, std::chrono::milliseconds(kReplyTimeoutMs),
                     [&] { return s.replies != seen || !s.connected; });
  return s.replies != seen && s.replyResult == 0;
}

namespace {

// Ends the nested loop of CHookActive::Stop once the client thread has ended.
class ClientEndWatch final : public HOOKSPACE::CIdleHandler {
 public:
  ClientEndWatch(std::mutex& mutex, const bool& ended, HOOKSPACE::CMessageLoop& loop)
      : mutex_(mutex), ended_(ended), loop_(loop) {}
  // Covers a client thread that ended before this loop ran, when that thread's own Quit call found
  // the loop not yet running.
  BOOL OnIdle() override {
    std::lock_guard lock(mutex_);
    if (ended_) loop_.Quit();
    return FALSE;
  }

 private:
  std::mutex& mutex_;
  const bool& ended_;
  HOOKSPACE::CMessageLoop& loop_;
};

}  // namespace

// Sends an unhook for each hooked window while still connected, then sets the stop event, which
// ends the client thread's read. The thread is joined only after the nested loop ends, and the
// pipe is closed last.
void CHookActive::Stop() {
  State& s = *state_;
  if (s.connected) {
    std::vector<HWND> windows;
    {
      std::lock_guard lock(s.mutex);
      for (const auto& entry : s.handlers) windows.push_back(entry.first);
    }
    for (HWND window : windows) SendRequest(makeRecord(kUnhookRequest, 0, window), {}, {});
  }
  platform::SetEvent(s.stopEvent);
  std::shared_ptr<HOOKSPACE::CMessageLoop> loop;
  {
    std::lock_guard lock(s.mutex);
    // The loop is kept in State so the client thread can Quit it, and it is created only while a
    // client thread has not yet ended.
    if (!s.threadEnded && !s.loop) s.loop = std::make_shared<HOOKSPACE::CMessageLoop>();
    loop = s.loop;
  }
  if (loop) {
    // The client thread may wait for this (the UI) thread: serve its messages meanwhile.
    ClientEndWatch watch(s.mutex, s.threadEnded, *loop);
    loop->AddIdleHandler(&watch);
    loop->Run();
    loop->RemoveIdleHandler(&watch);
    std::lock_guard lock(s.mutex);
    s.loop.reset();
  }
  if (s.thread.joinable()) s.thread.join();
  std::lock_guard lock(s.mutex);
  if (s.pipe) platform::CloseHandle(s.pipe);
  s.pipe = nullptr;
  s.connected = false;
}

// ---- CHookPassive -------------------------------------------------------------------------

struct CHookPassive::Connection {
  std::uint64_t id = 0;
  HANDLE pipe = nullptr;
  std::thread thread;
  bool forwarding = false;  // guarded by the state mutex
  // Set by the connection thread under the state mutex once the pipe is closed; the dispatcher
  // then skips this connection.
  bool closed = false;
};

struct CHookPassive::State {
  HANDLE stopEvent = nullptr;
  std::atomic<bool> stopping{false};
  std::atomic<bool> running{false};
  std::thread listener;
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections;
  std::map<HWND, std::map<std::uint64_t, bool>> subscriptions;  // window -> connection -> active
  std::mutex mutex;
  CHookWndHolder* owner = nullptr;
  std::thread dispatcher;
  struct Queued {
    HookPipeRecord record;
    std::vector<std::uint64_t> targets;
  };
  std::deque<Queued> queue;
  std::condition_variable queueCv;
  std::uint64_t nextId = 1;
};

CHookPassive::CHookPassive() : state_(std::make_shared<State>()) {}

CHookPassive::~CHookPassive() { Stop(); }

void CHookPassive::SetOwner(CHookWndHolder* owner) {
  std::lock_guard lock(state_->mutex);
  state_->owner = owner;
}

std::size_t CHookPassive::SubscriberCount(HWND window) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->subscriptions.find(window);
  return it == state_->subscriptions.end() ? 0 : it->second.size();
}

// Refuses an empty name or a second start. The listener accepts clients, and the dispatcher writes
// queued records to them.
bool CHookPassive::Start(const std::wstring& pipeName) {
  State& s = *state_;
  if (pipeName.empty() || s.running) return false;
  s.running = true;
  s.stopping = false;
  s.stopEvent = platform::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  s.listener = std::thread(&CHookPassive::ListenerThread, this, pipeName);
  s.dispatcher = std::thread(&CHookPassive::DispatcherThread, this);
  return true;
}

// Each pass creates a fresh pipe instance, waits for one client and hands it to a connection
// thread of its own. A failed creation waits kRetryMs and tries again; the stop event or an
// unexpected ConnectNamedPipe error ends the listener.
void CHookPassive::ListenerThread(std::wstring pipeName) {
  State& s = *state_;
  while (!s.stopping) {
    HANDLE pipe = platform::CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                             PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                             PIPE_UNLIMITED_INSTANCES, kPipeBufferSize, kPipeBufferSize, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
      platform::Sleep(kRetryMs);
      continue;
    }
    HANDLE event = platform::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    bool connected = false;
    // ERROR_PIPE_CONNECTED means a client connected between creation and this call, which also
    // counts as connected.
    if (platform::ConnectNamedPipe(pipe, &overlapped) || platform::GetLastError() == ERROR_PIPE_CONNECTED) {
      connected = true;
    } else if (platform::GetLastError() == ERROR_IO_PENDING) {
      const HANDLE waits[2] = {event, s.stopEvent};
      DWORD bytes = 0;
      if (platform::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        platform::CancelIoEx(pipe, &overlapped);
        platform::GetOverlappedResult(pipe, &overlapped, &bytes, TRUE);
        platform::CloseHandle(event);
        platform::CloseHandle(pipe);
        return;
      }
      connected = platform::GetOverlappedResult(pipe, &overlapped, &bytes, FALSE) != FALSE;
    } else {
      platform::CloseHandle(event);
      platform::CloseHandle(pipe);
      return;
    }
    platform::CloseHandle(event);
    if (!connected) {
      platform::CloseHandle(pipe);
      continue;
    }
    // Registering and starting the thread under the mutex means Stop, which collects connections
    // under the same mutex, always finds thread already assigned.
    std::lock_guard lock(s.mutex);
    auto connection = std::make_shared<Connection>();
    connection->id = s.nextId++;
    connection->pipe = pipe;
    s.connections[connection->id] = connection;
    connection->thread = std::thread(&CHookPassive::ConnectionThread, this, connection);
  }
}

// Serves one client. Each hook request moves this connection's subscription to the new window,
// hooks the window only when no one was subscribed yet, and queues a reply carrying the result.
// Unhook requests are answered with 0 and leave subscriptions alone. When reading ends, every
// subscription of this connection is dropped and the pipe is closed.
void CHookPassive::ConnectionThread(std::shared_ptr<Connection> connection) {
  State& s = *state_;
  HWND current = nullptr;
  HookPipeRecord record{};
  // Replies go through the dispatcher queue like forwarded messages. Forwarding is switched under
  // the same lock as the push, so messages queued afterwards follow the reply.
  auto queueReply = [&](const HookPipeRecord& reply, bool forwardAfter) {
    std::lock_guard lock(s.mutex);
    s.queue.push_back({reply, {connection->id}});
    connection->forwarding = forwardAfter;
    s.queueCv.notify_one();
  };
  while (readRecord(connection->pipe, s.stopEvent, nullptr, record)) {
    {
      std::lock_guard lock(s.mutex);
      connection->forwarding = false;  // every record read pauses the messages
    }
    if (record.type == kHookRequest) {
      const HWND window = windowOf(record);
      // A connection follows one window at a time, so hooking another first unsubscribes the
      // previous window, which may unhook it.
      if (current) UnsubscribePipe(current, connection->id);
      current = window;
      bool hadSubscriber = false;
      CHookWndHolder* owner = nullptr;
      {
        std::lock_guard lock(s.mutex);
        auto& subscribers = s.subscriptions[window];
        // Entries are always stored as true, so any existing subscriber means the server has
        // already hooked this window.
        for (const auto& entry : subscribers) hadSubscriber |= entry.second;
        subscribers[connection->id] = true;
        owner = s.owner;
      }
      int result = 0;
      if (!hadSubscriber) {
        std::weak_ptr<State> weak = state_;
        // Runs inside the window's procedure on the window's thread and only queues a record,
        // addressed to subscribers whose connection is forwarding. It holds the state weakly, so
        // after the server is destroyed it simply returns 1.
        HookHandler forwarder = [weak](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
          auto state = weak.lock();
          if (!state) return 1;
          std::lock_guard lock(state->mutex);
          auto it = state->subscriptions.find(w);
          if (it == state->subscriptions.end()) return 1;
          State::Queued queued{makeRecord(kHookMessage, 0, w), {}};
          queued.record.message = message;
          queued.record.wParam = static_cast<std::uint64_t>(wParam);
          queued.record.lParam = static_cast<std::uint64_t>(lParam);
          for (const auto& [id, active] : it->second) {
            auto c = state->connections.find(id);
            if (active && c != state->connections.end() && c->second->forwarding) queued.targets.push_back(id);
          }
          if (!queued.targets.empty()) {
            state->queue.push_back(std::move(queued));
            state->queueCv.notify_one();
          }
          return 1;  // the window's own procedure runs
        };
        // Without an owner the hook fails with -1. On any failure the subscription just added is
        // removed, and the reply carries the result.
        result = owner ? owner->HookForServer(window, std::move(forwarder)) : -1;
        if (result != 0) {
          std::lock_guard lock(s.mutex);
          s.subscriptions[window].erase(connection->id);
          if (s.subscriptions[window].empty()) s.subscriptions.erase(window);
          current = nullptr;
        }
      }
      queueReply(makeRecord(kHookRequest, result, window), result == 0);
    } else if (record.type == kUnhookRequest) {
      queueReply(makeRecord(kUnhookRequest, 0, windowOf(record)), false);
    }
  }
  // Releases the followed window through UnsubscribePipe, which may remove its hook; the loop
  // below only erases any remaining entries for this id.
  if (current) UnsubscribePipe(current, connection->id);
  std::lock_guard lock(s.mutex);
  for (auto it = s.subscriptions.begin(); it != s.subscriptions.end();) {
    it->second.erase(connection->id);
    it = it->second.empty() ? s.subscriptions.erase(it) : std::next(it);
  }
  platform::DisconnectNamedPipe(connection->pipe);
  platform::CloseHandle(connection->pipe);
  connection->closed = true;
}

// Returns -1 for a null or dead window, after updating the table anyway. Returns 1 when other
// subscribers remain, and otherwise the result of removing the server hook.
int CHookPassive::UnsubscribePipe(HWND window, std::uint64_t id) {
  State& s = *state_;
  bool last = false;
  CHookWndHolder* owner = nullptr;
  {
    std::lock_guard lock(s.mutex);
    auto it = s.subscriptions.find(window);
    if (it != s.subscriptions.end()) {
      if (it->second.size() == 1 && it->second.count(id)) {
        s.subscriptions.erase(it);
        last = true;
      } else {
        it->second.erase(id);
      }
    }
    owner = s.owner;
  }
  if (!window || !platform::IsWindow(window)) return -1;
  if (!last) return 1;
  return owner ? owner->UnhookForServer(window) : -1;
}

// Takes the whole queue at once and writes each record to its targets in order; targets that are
// closed or removed are dropped. Targets whose write fails are queued again ahead of newer records
// and retried after kRetryMs. On stop, records still queued are written before returning, unless a
// write fails.
void CHookPassive::DispatcherThread() {
  State& s = *state_;
  for (;;) {
    std::deque<State::Queued> batch;
    {
      std::unique_lock lock(s.mutex);
      s.queueCv.wait(lock, [&] { return s.stopping || !s.queue.empty(); });
      if (s.queue.empty()) return;  // stopping, nothing left
      batch.swap(s.queue);
    }
    std::deque<State::Queued> failed;
    {
      std::lock_guard lock(s.mutex);
      for (auto& queued : batch) {
        State::Queued retry{queued.record, {}};
        for (std::uint64_t id : queued.targets) {
          auto c = s.connections.find(id);
          if (c == s.connections.end() || c->second->closed) continue;  // gone: nothing to deliver
          if (!OverlappedWrite(c->second->pipe, queued.record, kWriteTimeoutMs)) retry.targets.push_back(id);
        }
        if (!retry.targets.empty()) failed.push_back(std::move(retry));
      }
      if (!failed.empty()) s.queue.insert(s.queue.begin(), failed.begin(), failed.end());
    }
    if (!failed.empty()) {
      if (s.stopping) return;
      platform::Sleep(kRetryMs);
    }
  }
}

// The stop event ends the listener's wait and every connection's read. The listener is joined
// before connections are collected, so none is added later. The dispatcher is joined last, so it
// can still write replies the connections queued.
void CHookPassive::Stop() {
  State& s = *state_;
  if (!s.running) return;
  platform::SetEvent(s.stopEvent);
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
  }
  s.queueCv.notify_all();
  if (s.listener.joinable()) s.listener.join();
  std::vector<std::shared_ptr<Connection>> connections;
  {
    std::lock_guard lock(s.mutex);
    for (const auto& entry : s.connections) connections.push_back(entry.second);
  }
  for (const auto& c : connections) {
    if (c->thread.joinable()) c->thread.join();  // each ends on the stop event
  }
  {
    std::lock_guard lock(s.mutex);
    s.connections.clear();
  }
  if (s.dispatcher.joinable()) s.dispatcher.join();
  platform::CloseHandle(s.stopEvent);
  s.stopEvent = nullptr;
  s.queue.clear();
  s.running = false;
}

// ---- CHookWndHolder -----------------------------------------------------------------------

CHookWndHolder::CHookWndHolder() { passive_.SetOwner(this); }

CHookWndHolder::~CHookWndHolder() {
  Unhook();
  passive_.Stop();
  active_.Stop();
}

// A window of this process is hooked in place; any other window goes through the pipe of its
// owning process.
int CHookWndHolder::Hook(HWND window, HookHandler before, HookHandler after) {
  DWORD processId = 0;
  if (!platform::IsWindow(window)) return -1;
  platform::GetWindowThreadProcessId(window, &processId);
  if (processId == platform::GetCurrentProcessId()) return HookLocal(window, std::move(before), std::move(after));
  return HookAcrossProcesses(window, std::move(before), std::move(after));
}

int CHookWndHolder::HookLocal(HWND window, HookHandler before, HookHandler after) {
  const int result = holder_hooks::HookLocal(this, window, std::move(before), std::move(after));
  if (result == 0) {
    window_ = window;
    remote_ = false;
  }
  return result;
}

int CHookWndHolder::UnhookLocal() {
  holder_hooks::UnhookLocal(this, window_);
  return 0;
}

int CHookWndHolder::HookAcrossProcesses(HWND window, HookHandler before, HookHandler after) {
  passive_.SetOwner(this);
  // Called on the client thread: the handler runs on the UI thread, which the client thread
  // waits for, except for the messages that end a window.
  auto forward = [this](HookHandler handler) -> HookHandler {
    if (!handler) return {};
    return [this, handler](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
      // The message code, wParam and lParam travel as the posted call's arguments and are cast
      // back before the handler runs, and the handler's result is dropped.
      const bool wait = message != WM_DESTROY && message != WM_CLOSE && message != WM_QUIT;
      task_.PostFunction(
          [handler, w](std::uint32_t code, std::uint64_t param, std::int64_t payload) {
            handler(w, code, static_cast<WPARAM>(param), static_cast<LPARAM>(payload));
            return 0;
          },
          message, static_cast<std::uint64_t>(wParam), static_cast<std::int64_t>(lParam), wait);
      return 1;
    };
  };
  return HookRemote(window, forward(std::move(before)), forward(std::move(after)));
}

// Connects once per holder, to the pipe of the window's process. A hook request not answered with
// 0 leaves window_ unchanged and returns -1.
int CHookWndHolder::HookRemote(HWND window, HookHandler before, HookHandler after) {
  if (!active_.IsConnected()) {
    DWORD processId = 0;
    platform::GetWindowThreadProcessId(window, &processId);
    if (!processId) return -1;
    if (!active_.Connect(window, HookPipeName(processId))) return -1;
  }
  if (!active_.SendRequest(makeRecord(kHookRequest, 0, window), std::move(before), std::move(after))) return -1;
  window_ = window;
  remote_ = true;
  return 0;
}

// Returns 1 when the unhook request was written and 0 otherwise; no reply is awaited.
int CHookWndHolder::UnhookRemote() {
  return active_.SendRequest(makeRecord(kUnhookRequest, 0, window_), {}, {}) ? 1 : 0;
}

// A dead or unset window gives -1 and leaves window_ unchanged; otherwise window_ is cleared
// whatever the unhook returned.
int CHookWndHolder::Unhook() {
  if (!window_ || !platform::IsWindow(window_)) return -1;
  const int result = remote_ ? UnhookRemote() : UnhookLocal();
  window_ = nullptr;
  return result;
}

// Always returns true, even when the server was already running and Start refused.
bool CHookWndHolder::StartServer() {
  passive_.SetOwner(this);
  passive_.Start(HookPipeName(platform::GetCurrentProcessId()));
  return true;
}

bool CHookWndHolder::StopServer() {
  passive_.Stop();
  return true;
}

// Server hooks are keyed by ServerKey rather than this, so they coexist with this holder's own
// hook on the same window; the forwarder runs only as a before-handler.
int CHookWndHolder::HookForServer(HWND window, HookHandler forwarder) {
  return holder_hooks::HookLocal(ServerKey(), window, std::move(forwarder), {});
}

int CHookWndHolder::UnhookForServer(HWND window) {
  if (!platform::IsWindow(window)) return -1;
  return holder_hooks::UnhookLocal(ServerKey(), window);
}
