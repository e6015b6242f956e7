// Windows of other processes: the directory records of this process's top-level windows, the
// requests other processes make of them, and the posts, sends and requests this process makes of
// theirs (see WindowDirectory.h).
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/window/Window.h"
#include "platform/window/WindowInternal.h"

namespace platform {

namespace window_internal {

// An owner of 0 means the directory has no record of the window, which is then treated as this
// process's own.
bool IsForeign(HWND hwnd) {
  DWORD owner = wd::OwnerProcessOf(hwnd);
  return owner != 0 && owner != SelfPid();
}

namespace {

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
  e.rect = rec.rect;
  return e;
}

void InstallRequestHandler();

}  // namespace

// Only unowned top-level windows without WS_EX_TOOLWINDOW are put in the directory.
bool Published(const WindowRec& rec) { return rec.TopLevel() && !rec.owner && !(rec.exStyle & WS_EX_TOOLWINDOW); }

HWND PublishedRootLocked(HWND hwnd) {
  auto rec = FindLocked(hwnd);
  // The walk follows owners up to the first one that is no longer found; the 64-step limit ends it
  // even if the owners form a cycle. The result is null when the window reached is not published.
  for (int depth = 0; rec && rec->owner && depth < 64; ++depth) {
    auto owner = FindLocked(rec->owner);
    if (!owner) break;
    rec = owner;
  }
  return rec && Published(*rec) ? rec->hwnd : nullptr;
}

void Republish(HWND hwnd) {
  // The entry is copied while R().mutex is held and published after the lock is released, so
  // directory calls never run under the window registry's lock.
  std::optional<wd::Entry> entry;
  {
    std::lock_guard lock(R().mutex);
    auto rec = FindLocked(hwnd);
    if (rec && Published(*rec)) entry = EntryOf(*rec);
  }
  if (entry) {
    // The request handler is installed before the first window is published, so a request to it
    // can be carried out.
    InstallRequestHandler();
    wd::Publish(*entry);
  } else {
    wd::Withdraw(hwnd);
  }
}

// Value messages carry no pointers in wParam or lParam, so their parameters mean the same in
// another process; every message from WM_USER up is taken as one.
bool IsValueMessage(UINT message) {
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

// Returns false with the last error set on failure. Pointer messages are carried as bytes:
// WM_COPYDATA its data block, WM_SETTEXT its text, WM_GETTEXT only its capacity in wParam, with
// the text copied back from the reply. Other messages below WM_USER are refused.
bool SendToProcess(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                   LRESULT* result) {
  wd::Request request;
  request.kind = wd::RequestKind::Send;
  request.window = hwnd;
  request.message = message;
  request.wParam = wParam;
  if (message == WM_COPYDATA) {
    auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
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
    // A null text is sent as an empty one.
    std::wstring value = text ? text : L"";
    if (value.size() * sizeof(wchar_t) > wd::MaxRequestData) {
      SetLastError(ERROR_NOT_ENOUGH_QUOTA);
      return false;
    }
    request.data.assign(reinterpret_cast<const char*>(value.data()), value.size() * sizeof(wchar_t));
  } else if (message == WM_GETTEXT) {
    // With no buffer or no room, the answer is 0 characters and no request is made.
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
  // A reply that is not handled means the window was not found on the other side or the message
  // was refused there, and is reported as an invalid window.
  if (!reply.handled) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (message == WM_GETTEXT) {
    auto* buffer = reinterpret_cast<wchar_t*>(lParam);
    // One character is kept for the terminator: with wParam 10 and a 30-character reply, 9
    // characters are copied, buffer[9] is set to 0 and the result is 9.
    std::size_t chars = std::min<std::size_t>(reply.data.size() / sizeof(wchar_t), wParam - 1);
    std::memcpy(buffer, reply.data.data(), chars * sizeof(wchar_t));
    buffer[chars] = L'\0';
    *result = static_cast<LRESULT>(chars);
    return true;
  }
  *result = reply.result;
  return true;
}

BOOL PostToProcess(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Only value messages can be posted, because a post gives no chance to copy pointed-to data
  // across.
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

BOOL AskOwnerIsEnabled(HWND hwnd) {
  wd::Request request;
  request.kind = wd::RequestKind::IsEnabled;
  request.window = hwnd;
  wd::Reply reply;
  // The owner's listener answers at once (not its window thread), so the wait ends with the owner.
  if (wd::SendRequest(request, INFINITE, nullptr, &reply) == wd::SendOutcome::Answered && reply.handled)
    return reply.result != 0;
  SetInvalidWindow();
  return FALSE;
}

// The request is only posted and nothing waits for it, so TRUE says the directory took the
// request, not that the owner carried it out.
BOOL RequestFromOwner(HWND hwnd, wd::RequestKind kind, std::int32_t argument) {
  wd::Request request;
  request.kind = kind;
  request.window = hwnd;
  request.argument = argument;
  if (wd::PostRequest(request)) return TRUE;
  SetInvalidWindow();
  return FALSE;
}

namespace {

void DoActivate(HWND hwnd) {
  // A minimized window is restored first, so it is shown and raised in its normal state.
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
  // A default reply has handled false, which the sender reports as an invalid window; this covers
  // windows of other processes and windows already gone.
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
    case wd::RequestKind::IsEnabled:
      reply.result = IsWindowEnabled(request.window) ? 1 : 0;
      break;
    case wd::RequestKind::Post:
      if (!IsValueMessage(request.message)) {
        reply.handled = false;
        break;
      }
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
      // Early answers the sending process from the window's thread as soon as the procedure has
      // returned, before HandleRequest itself returns; for WM_GETTEXT it sends the text the record
      // holds.
      auto early = [answer, getText, textBytes](SentRecord& record) {
        if (!answer) return;
        wd::Reply done;
        done.handled = record.handled;
        done.result = record.result;
        if (getText && record.handled) done.data = textBytes(record.text.data(), record.text.size());
        answer(done);
      };
      if (request.message == WM_COPYDATA) {
        // The data is copied out of the const request because lpData must point to writable memory
        // that lives for the whole send.
        std::string data = request.data;
        COPYDATASTRUCT cds{static_cast<ULONG_PTR>(request.extra), static_cast<DWORD>(data.size()),
                           data.empty() ? nullptr : data.data()};
        reply.handled = SendInternal(request.window, WM_COPYDATA, request.wParam, reinterpret_cast<LPARAM>(&cds),
                                     SMTO_NORMAL, INFINITE, &result, sender, early);
      } else if (request.message == WM_SETTEXT) {
        // The bytes are read back as wide characters; an odd trailing byte is dropped, and c_str
        // supplies the terminator the procedure expects.
        std::wstring text(request.data.size() / sizeof(wchar_t), L'\0');
        std::memcpy(text.data(), request.data.data(), text.size() * sizeof(wchar_t));
        reply.handled = SendInternal(request.window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                                     SMTO_NORMAL, INFINITE, &result, sender, early);
      } else if (getText) {
        // Capacity is capped at MaxRequestData's worth of characters; the buffer is one longer and
        // zeroed, so wcsnlen never reads past it.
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

// call_once sets the handler only once however many windows are published or threads publish them.
void InstallRequestHandler() {
  static std::once_flag once;
  std::call_once(once, [] { wd::SetRequestHandler(HandleRequest); });
}

}  // namespace

}  // namespace window_internal

using namespace window_internal;

BOOL RequestActivateWindow(HWND hwnd) {
  // A window of another process is activated by its owner through a posted request; one of this
  // process's windows is activated here.
  if (IsForeign(hwnd)) return RequestFromOwner(hwnd, wd::RequestKind::Activate);
  if (!Find(hwnd)) {
    SetInvalidWindow();
    return FALSE;
  }
  DoActivate(hwnd);
  return TRUE;
}

}  // namespace platform
