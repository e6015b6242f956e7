#pragma once
// The machine-wide directory of top-level windows, kept in the folder "windows" of the machine
// root, and the request channel through which one process asks another to act on its windows.
//
// - Each process writes one record file per window another process can look for (see
//   platform/README.md: its top-level windows without an owner) and keeps it current;
//   records of processes that are gone (process id no longer in use, used by a process that has
//   ended but was not reaped yet, or by another process with a later start time) are ignored and
//   removed by readers.
// - The foreground of the machine is kept in the file "foreground" as the published window at the
//   root of the foreground window's owner chain; the process that holds the foreground knows the
//   window itself. So the foreground moving between a window and the windows it owns (a dialog
//   over its mask over the main window) writes nothing.
// - Whether a window is enabled is not in its record: it changes with every modal dialog, and
//   is asked of the owner (RequestKind::IsEnabled) when another process wants to know.
// - FileWrites counts the files this process has written, replaced or removed in the folder.
// - Each process that publishes a window listens on a FIFO "<pid>.req"; requests to show, raise,
//   activate, post to or send to one of its windows arrive there and are carried out in order
//   by a handler that the window system installs. A send carries its reply back through a FIFO
//   of the sender's.
// - Every send is answered once: by the handler (early, through the answer function it is
//   given, or with its result), or, when the process exits normally, with "not handled" for the
//   send being carried out and for every send still waiting. A sender whose peer ends without
//   answering (killed, crashed) sees it end and gives up at once.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/ThreadWait.h"
#include "platform/window/WindowTypes.h"

namespace platform::window_directory {

struct Entry {
  HWND window = nullptr;
  DWORD processId = 0;
  DWORD threadId = 0;
  std::wstring className;
  std::wstring title;
  bool visible = false;
  bool iconic = false;
  bool zoomed = false;
  RECT rect{};
};

// The process that owns a window handle (kept in its upper half); 0 for special handles.
DWORD OwnerProcessOf(HWND window);

// This process's records.
void Publish(const Entry& entry);
void Withdraw(HWND window);

// Live records of other processes, ordered by handle.
std::vector<Entry> ListOthers();
std::optional<Entry> Lookup(HWND window);

// The machine's foreground window: `window` is this process's, `published` the published window
// at the root of its owner chain (what other processes see). Loading gives this process's window
// while the file still names the root it stored, else what the file names (not checked for life).
void StoreForeground(HWND window, HWND published);
HWND LoadForeground();

// Files written, replaced or removed in the directory's folder by this process so far.
std::uint64_t FileWrites();

enum class RequestKind : std::uint32_t {
  Show = 1,        // argument: a ShowWindow command
  Foreground = 2,  // SetForegroundWindow
  BringToTop = 3,  // raise in z-order
  Activate = 4,    // restore, show, raise, make foreground
  Post = 5,        // PostMessageW of a value message
  Send = 6,        // SendMessageW; data carries a marshalled block (see Window.cpp)
  IsEnabled = 7,   // answered with result 1 (enabled) or 0
};
// The kinds whose sender waits for a reply.
inline bool ExpectsReply(RequestKind kind) { return kind == RequestKind::Send || kind == RequestKind::IsEnabled; }

struct Request {
  RequestKind kind = RequestKind::Post;
  HWND window = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::int32_t argument = 0;
  std::uint64_t extra = 0;
  DWORD senderProcessId = 0;
  std::string data;  // at most MaxRequestData bytes
};

struct Reply {
  bool handled = false;
  LRESULT result = 0;
  std::string data;
};

// For a send being carried out: answers the sender now, from any thread. Only the first answer
// of a request counts (the handler's result, given later, is then dropped); an answer that comes
// after the process began to exit is dropped too.
using AnswerFunction = std::function<void(const Reply&)>;

constexpr std::size_t MaxRequestData = 3800;

// Carries out requests that arrive for this process's windows (one handler per process). For a
// send, answer may be called before the handler returns.
using RequestHandler = std::function<Reply(const Request&, const AnswerFunction& answer)>;
void SetRequestHandler(RequestHandler handler);

// Hands a request without reply to the owner of request.window; false when that process does
// not listen (gone) or the request is too large.
bool PostRequest(const Request& request);
enum class SendOutcome {
  Answered,     // *reply holds the answer
  TimedOut,     // the owner lives but did not answer within the time (a real-time wait)
  Undelivered,  // the owner is gone, or ended without answering
};
// Hands a request to the owner and waits for its reply; INFINITE waits as long as the owner
// lives. While waiting, the sent messages of the calling thread are served through pump (when
// given).
SendOutcome SendRequest(const Request& request, DWORD timeoutMs, const ThreadPump* pump, Reply* reply);

}  // namespace platform::window_directory
