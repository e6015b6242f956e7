// Window state: enabled, visible, minimised and maximised, foreground, active and focus windows,
// position, parents and owners, and the one monitor.
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/core/Machine.h"
#include "platform/window/Window.h"
#include "platform/window/WindowInternal.h"

namespace platform {

namespace window_internal {

RECT ScreenRect() {
  LONG width = static_cast<LONG>(Machine::GetInt(L"display", L"width", 1920));
  LONG height = static_cast<LONG>(Machine::GetInt(L"display", L"height", 1080));
  return RECT{0, 0, width, height};
}

}  // namespace window_internal

using namespace window_internal;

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
    previous = rec->parent ? rec->parent : (rec->messageOnly ? HWND_MESSAGE : kDesktop);
    rec->messageOnly = newParent == HWND_MESSAGE;
    rec->parent = rec->messageOnly ? nullptr : newParent;
    if (rec->TopLevel())
      MoveToTopLocked(hwnd);
    else
      RemoveFromZOrderLocked(hwnd);
  }
  Republish(hwnd);
  return previous;
}

HWND GetWindow(HWND hwnd, UINT relation) {
  auto [lock, rec] = LockWindow(hwnd);
  if (!rec) return nullptr;
  if (relation == GW_OWNER) return rec->owner;
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

// ---- Monitors --------------------------------------------------------------------------------

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
  RECT r{};
  const RECT screen = ScreenRect();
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
  info->rcWork.bottom -= static_cast<LONG>(Machine::GetInt(L"display", L"taskbar", 40));
  info->dwFlags = MONITORINFOF_PRIMARY;
  return TRUE;
}

}  // namespace platform
