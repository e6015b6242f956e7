// Invalid areas and WM_PAINT: a window's invalid area is one bounding rectangle in client
// coordinates; the owner thread's queue generates WM_PAINT for it when nothing else waits.
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/window/Window.h"
#include "platform/window/WindowInternal.h"

namespace platform {

namespace window_internal {

// Picks the window for a synthesized WM_PAINT. q.invalid counts this queue's windows with a
// non-empty update area, so a count of zero skips the scan. A thread-only filter, or a range that
// excludes WM_PAINT, yields nothing.
HWND PaintCandidateLocked(Queue& q, HWND filter, UINT filterMin, UINT filterMax) {
  if (q.invalid.load() <= 0 || filter == kThreadMessagesOnly) return nullptr;
  if ((filterMin || filterMax) && (WM_PAINT < filterMin || WM_PAINT > filterMax)) return nullptr;
  std::lock_guard lock(R().mutex);
  // Only windows of this queue's thread with a pending area, and matching the filter, are
  // considered; the first that ShownLocked accepts wins.
  for (const auto& [hwnd, rec] : R().windows) {  // oldest first, so parents before their children
    if (rec->threadId != q.threadId || IsEmpty(rec->update)) continue;
    if (filter && hwnd != filter) continue;
    if (ShownLocked(*rec, true)) return hwnd;
  }
  return nullptr;
}

void InvalidateWhole(HWND hwnd) {
  // Saves and restores the last error, so invalidating many windows leaves none of their errors
  // behind.
  const DWORD error = GetLastError();
  InvalidateRect(hwnd, nullptr, TRUE);
  SetLastError(error);
}

// The counter is decremented only when an area was pending, which keeps it equal to the number of
// windows with pending paint.
void ForgetPaintLocked(WindowRec& rec) {
  if (IsEmpty(rec.update)) return;
  rec.update = RECT{};
  --rec.queue->invalid;
}

}  // namespace window_internal

using namespace window_internal;

namespace {

RECT Intersection(const RECT& a, const RECT& b) {
  return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
}

RECT Union(const RECT& a, const RECT& b) {
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

// What is left of u once v is taken away, as far as that is a rectangle again (v covers all of
// u, or a whole side of it); otherwise u.
RECT Subtract(RECT u, const RECT& v) {
  // Trace: u = {0,0,100,100} minus v = {0,0,100,30} gives {0,30,100,100}. A v that sits in the
  // middle of u leaves u unchanged.
  const bool spansWidth = v.left <= u.left && v.right >= u.right;
  const bool spansHeight = v.top <= u.top && v.bottom >= u.bottom;
  if (spansWidth && spansHeight) return RECT{};
  if (spansWidth) {
    if (v.top <= u.top && v.bottom > u.top) u.top = std::min(v.bottom, u.bottom);
    else if (v.bottom >= u.bottom && v.top < u.bottom) u.bottom = std::max(v.top, u.top);
  } else if (spansHeight) {
    if (v.left <= u.left && v.right > u.left) u.left = std::min(v.right, u.right);
    else if (v.right >= u.right && v.left < u.right) u.right = std::max(v.left, u.left);
  }
  return IsEmpty(u) ? RECT{} : u;
}

}  // namespace

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL) {
  if (!hwnd) {
    // Handles are collected under the registry lock, and each window is then invalidated after
    // that lock is released.
    std::vector<HWND> all;
    {
      std::lock_guard lock(R().mutex);
      for (const auto& [h, rec] : R().windows) all.push_back(h);
    }
    for (HWND h : all) InvalidateWhole(h);
    return TRUE;
  }
  if (IsForeign(hwnd)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::shared_ptr<Queue> q;
  RECT added{};
  {
    auto [lock, rec] = LockWindow(hwnd);
    if (!rec) return FALSE;
    // The rect is clipped to the client area; a null rect means the whole client area. For
    // example, {-10,-10,20,20} on a 100 by 50 window gives {0,0,20,20}.
    const RECT client{0, 0, Width(rec->rect), Height(rec->rect)};
    added = rect ? Intersection(*rect, client) : client;
    if (IsEmpty(added)) return TRUE;
    // The counter rises only when the area goes from empty to non-empty; later areas widen the
    // bounding union.
    if (IsEmpty(rec->update)) {
      rec->update = added;
      ++rec->queue->invalid;
    } else {
      rec->update = Union(rec->update, added);
    }
    q = rec->queue;
  }
  // After the lock is released, QS_PAINT wakes the owner thread and the back end is told about the
  // added area.
  MarkChanged(*q, QS_PAINT);
  NotifyInvalidated(hwnd, added);
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
  auto [lock, rec] = LockWindow(hwnd);
  if (!rec) return FALSE;
  if (IsEmpty(rec->update)) return TRUE;
  // A null rect validates everything. A partial rect can leave the area unchanged when it does not
  // cover one whole side.
  const RECT left = rect ? Subtract(rec->update, *rect) : RECT{};
  if (IsEmpty(left))
    ForgetPaintLocked(*rec);
  else
    rec->update = left;
  return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL) {
  auto [lock, rec] = LockWindow(hwnd);
  if (!rec) {
    if (rect) *rect = RECT{};
    return FALSE;
  }
  if (rect) *rect = rec->update;
  return IsEmpty(rec->update) ? FALSE : TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
  {
    auto [lock, rec] = LockWindow(hwnd);
    if (!rec) return FALSE;
    if (IsEmpty(rec->update) || !ShownLocked(*rec, true)) return TRUE;
  }
  // Paints synchronously, and only when an area is pending and ShownLocked accepts the window.
  // Sending the message does not itself clear the update area.
  SendMessageW(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

}  // namespace platform
