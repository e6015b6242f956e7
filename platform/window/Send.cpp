// Sent messages: a direct call on the owner thread; from another thread the sender blocks until
// the owner serves the message (see Window.h).
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/core/Errors.h"
#include "platform/core/ThreadId.h"
#include "platform/window/Window.h"
#include "platform/window/WindowInternal.h"

namespace platform {

namespace window_internal {

namespace {
thread_local DWORD t_senderProcessId = 0;  // 0: this process
}  // namespace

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

// The core of every send. True when the window's procedure handled the message.
bool SendInternal(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                  LRESULT* result, DWORD senderProcessId,
                  std::function<void(SentRecord&)> onComplete) {
  *result = 0;
  if (IsForeign(hwnd)) return SendToProcess(hwnd, message, wParam, lParam, flags, timeoutMs, result);
  auto rec = Find(hwnd);
  if (!rec) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  const DWORD self = GetCurrentThreadId();
  if (rec->threadId == self) {
    *result = CallProcedure(hwnd, message, wParam, lParam, senderProcessId);
    return true;
  }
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
    record->text.assign(wParam, L'\0');
    record->lParam = reinterpret_cast<LPARAM>(record->text.data());
  }
  {
    // The window is looked up again under the queue's lock: DestroyWindow removes it from the
    // table before it takes the messages still waiting for it out of this queue, so a message
    // either joins the queue in time to be taken out, or finds the window gone.
    std::lock_guard lock(target->mutex);
    if (!target->alive || !Find(hwnd)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    target->sent.push_back(record);
    target->changed |= QS_SENDMESSAGE;
  }
  Signal(target->sentFd);

  const bool serve = !(flags & SMTO_BLOCK);
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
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
      if (spent >= static_cast<long long>(timeoutMs)) {
        // Withdraw the message if its receiver has not started on it; a message being handled
        // finishes without anyone waiting for its result.
        std::lock_guard lock(target->mutex);
        auto it = std::find(target->sent.begin(), target->sent.end(), record);
        if (it != target->sent.end()) target->sent.erase(it);
        SetLastError(ERROR_TIMEOUT);
        return false;
      }
      waitMs = static_cast<int>(timeoutMs - spent);
    }
    pollfd fds[2] = {{record->doneFd, POLLIN, 0}, {own->sentFd, POLLIN, 0}};
    ::poll(fds, serve ? 2 : 1, waitMs);
  }
}

void SendNotification(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  const DWORD error = GetLastError();
  auto rec = IsForeign(hwnd) ? nullptr : Find(hwnd);
  if (rec && rec->threadId == GetCurrentThreadId()) {
    CallProcedure(hwnd, message, wParam, lParam, 0);
  } else if (rec) {
    auto record = std::make_shared<SentRecord>();
    record->window = hwnd;
    record->message = message;
    record->wParam = wParam;
    record->lParam = lParam;
    if (message == WM_WINDOWPOSCHANGED && lParam) {
      record->windowPos = *reinterpret_cast<const WINDOWPOS*>(lParam);
      record->lParam = reinterpret_cast<LPARAM>(&record->windowPos);
    }
    auto& target = *rec->queue;
    bool queued = false;
    {
      std::lock_guard lock(target.mutex);
      if (target.alive) {
        target.sent.push_back(record);
        target.changed |= QS_SENDMESSAGE;
        queued = true;
      }
    }
    if (queued) Signal(target.sentFd);
  }
  SetLastError(error);
}

}  // namespace window_internal

using namespace window_internal;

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

DWORD GetMessageSenderProcessId() { return t_senderProcessId ? t_senderProcessId : SelfPid(); }

}  // namespace platform
