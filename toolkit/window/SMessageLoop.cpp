/*
 * Runs the platform message queue for one thread and keeps two lists of raw, unowned pointers:
 * message filters and idle handlers. Run alternates between idling while the queue is empty and
 * taking one message at a time; filters see each message newest first, and it is dispatched only
 * when none of them claims it. Quit and WM_QUIT both end Run, and the flags quit_, gotQuit_ and
 * exitCode_ carry the outcome out to callers.
 */
#include "toolkit/window/SMessageLoop.h"

#include <algorithm>

#include "platform/core/ThreadId.h"
#include "platform/window/Window.h"

namespace SOUI {

bool SMessageLoop::AddMessageFilter(IMsgFilter* filter) {
  // Null and a filter already in the list are both refused. Lookup is by pointer.
  if (!filter || std::find(filters_.begin(), filters_.end(), filter) != filters_.end()) return false;
  filters_.push_back(filter);
  return true;
}

bool SMessageLoop::RemoveMessageFilter(IMsgFilter* filter) {
  auto it = std::find(filters_.begin(), filters_.end(), filter);
  if (it == filters_.end()) return false;
  filters_.erase(it);
  return true;
}

bool SMessageLoop::AddIdleHandler(IIdleHandler* handler) {
  if (!handler || std::find(idle_.begin(), idle_.end(), handler) != idle_.end()) return false;
  idle_.push_back(handler);
  return true;
}

bool SMessageLoop::RemoveIdleHandler(IIdleHandler* handler) {
  auto it = std::find(idle_.begin(), idle_.end(), handler);
  if (it == idle_.end()) return false;
  idle_.erase(it);
  return true;
}

BOOL SMessageLoop::PreTranslateMessage(MSG* msg) {
  // A filter may remove itself (or another) while it runs: walk a copy, skipping removed ones.
  std::vector<IMsgFilter*> round = filters_;
  // Walks backwards, so the filter added last gets the message first.
  for (auto it = round.rbegin(); it != round.rend(); ++it) {
    // Skips a filter that an earlier filter in this round removed.
    if (std::find(filters_.begin(), filters_.end(), *it) == filters_.end()) continue;
    if ((*it)->PreTranslateMessage(msg)) return TRUE;
  }
  return FALSE;
}

BOOL SMessageLoop::OnIdle(int) {
  std::vector<IIdleHandler*> round = idle_;
  for (IIdleHandler* h : round) {
    if (std::find(idle_.begin(), idle_.end(), h) == idle_.end()) continue;
    h->OnIdle();
  }
  return FALSE;
}

int SMessageLoop::Run() {
  running_ = true;
  // Every flag is reset here, so the same loop object can be run again after it ends.
  quit_ = false;
  gotQuit_ = false;
  exitCode_ = 0;
  bool doIdle = true;
  int idleCount = 0;
  MSG msg{};
  while (!quit_) {
    // Idles only while the queue is empty (PM_NOREMOVE only peeks). It stops when OnIdle returns
    // FALSE; the base OnIdle always does, so there is one idle round per burst of messages.
    while (doIdle && !quit_ && !platform::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      if (!OnIdle(idleCount++)) doIdle = false;
    }
    if (quit_) break;
    BOOL r = platform::GetMessageW(&msg, nullptr, 0, 0);
    // GetMessageW returns 0 only for WM_QUIT. Its wParam becomes the exit code.
    if (r == 0) {
      gotQuit_ = true;
      exitCode_ = static_cast<int>(msg.wParam);
      break;
    }
    // A negative result is an error: nothing is dispatched, and the loop waits again.
    if (r < 0) continue;
    if (!PreTranslateMessage(&msg)) platform::DispatchMessageW(&msg);
    // WM_PAINT and WM_NULL (which Quit posts to wake the loop) do not re-arm idling. Any other
    // message does, and it restarts the idle count at 0.
    if (msg.message != WM_PAINT && msg.message != WM_NULL) doIdle = true, idleCount = 0;
  }
  running_ = false;
  return exitCode_;
}

void SMessageLoop::Quit(int exitCode) {
  quit_ = true;
  exitCode_ = exitCode;
  // Wakes GetMessageW when this loop is the one waiting.
  platform::PostThreadMessageW(platform::GetCurrentThreadId(), WM_NULL, 0, 0);
}

}  // namespace SOUI
