// Window state: enabled, visible, minimised and maximised, foreground, active and focus windows,
// position, parents and owners, and the one monitor.
#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/core/Machine.h"
#include "platform/window/Window.h"
#include "platform/window/WindowInternal.h"

namespace platform {

namespace window_internal {

// Reads the display size from the machine settings, defaulting to 1920 by 1080. The origin is
// always (0,0), so the one monitor covers exactly this rectangle.
RECT ScreenRect() {
  LONG width = static_cast<LONG>(Machine::GetInt(L"display", L"width", 1920));
  LONG height = static_cast<LONG>(Machine::GetInt(L"display", L"height", 1080));
  return RECT{0, 0, width, height};
}

// Only the bottom edge shrinks, by the taskbar setting (default 40). With the defaults, the work
// area is 0,0 to 1920,1040.
RECT WorkArea() {
  RECT work = ScreenRect();
  work.bottom -= static_cast<LONG>(Machine::GetInt(L"display", L"taskbar", 40));
  return work;
}

// Adds each ancestor's left and top to the window's own, so the caller must hold the registry lock
// that FindLocked needs. The walk stops where a parent record is missing. For example, a child at
// (10,20) inside a top-level window at (100,50) has its origin at (110,70).
POINT ScreenOriginLocked(const WindowRec& rec) {
  POINT origin{rec.rect.left, rec.rect.top};
  for (auto p = rec.parent ? FindLocked(rec.parent) : nullptr; p; p = p->parent ? FindLocked(p->parent) : nullptr) {
    origin.x += p->rect.left;
    origin.y += p->rect.top;
  }
  return origin;
}

// Minimised takes precedence over maximised when both flags are set.
WPARAM SizeKind(const WindowRec& rec) {
  if (rec.iconic) return SIZE_MINIMIZED;
  return rec.zoomed ? SIZE_MAXIMIZED : SIZE_RESTORED;
}

// Packs width in the low word and height in the high word. A minimised window reports 0 rather
// than its remembered size.
LPARAM ClientSizeParam(const WindowRec& rec) {
  return rec.iconic ? 0 : MAKELPARAM(Width(rec.rect), Height(rec.rect));
}

}  // namespace window_internal

using namespace window_internal;

namespace {

// Where a window goes when maximised: the work area, or its parent's client area.
RECT MaximisedRectLocked(const WindowRec& rec) {
  // The work area is in screen coordinates. A child fills its parent's client area, which starts
  // at 0,0 in parent coordinates. A child whose parent record has gone keeps its current
  // rectangle.
  if (rec.TopLevel()) return WorkArea();
  if (auto parent = rec.parent ? FindLocked(rec.parent) : nullptr)
    return RECT{0, 0, Width(parent->rect), Height(parent->rect)};
  return rec.rect;
}

// Tells a window that its place changed (DefWindowProcW turns this into WM_SIZE and WM_MOVE).
void SendPositionChanged(HWND hwnd, UINT flags) {
  // The place is copied under the registry lock and sent after the lock is released. The window
  // procedure may call functions that take the same non-recursive mutex, so sending while holding
  // it could deadlock.
  WINDOWPOS pos{};
  {
    std::lock_guard lock(R().mutex);
    auto rec = FindLocked(hwnd);
    // A window that no longer exists gets no notification.
    if (!rec) return;
    pos = WINDOWPOS{hwnd, nullptr, rec->rect.left, rec->rect.top, Width(rec->rect), Height(rec->rect), flags};
  }
  SendNotification(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
}

// The SWP_ flags that describe a change of place.
UINT PositionFlags(bool moved, bool sized, bool zOrdered, bool shown, bool hidden) {
  // SWP_NOACTIVATE is always set, because none of the callers activate through this path.
  UINT flags = SWP_NOACTIVATE;
  if (!moved) flags |= SWP_NOMOVE;
  if (!sized) flags |= SWP_NOSIZE;
  if (!zOrdered) flags |= SWP_NOZORDER;
  if (shown) flags |= SWP_SHOWWINDOW;
  if (hidden) flags |= SWP_HIDEWINDOW;
  return flags;
}

// Makes a window (or, with null, no window) the active window of its thread's queue and tells
// the window that loses activation and the one that gains it. extra: further changes of the
// window that gains it, for the back end. Returns the window that was active.
HWND Activate(const std::shared_ptr<Queue>& q, HWND hwnd, DWORD extra) {
  HWND previous;
  {
    // The swap happens under the queue lock alone. Window lookups below take the registry lock
    // separately.
    std::lock_guard lock(q->mutex);
    previous = q->active;
    q->active = hwnd;
  }
  // A stale handle left in the queue counts as no previous window, so no message goes to a window
  // that has gone.
  if (previous && !Find(previous)) previous = nullptr;
  // Re-activating the active window sends no WM_ACTIVATE. Only the extra changes, such as a raise,
  // are reported.
  if (previous == hwnd) {
    if (hwnd && extra) NotifyChanged(hwnd, extra);
    return previous;
  }
  if (previous) {
    NotifyChanged(previous, WindowChange::Active);
    // The high word of wParam carries the minimised state. lParam names the other window of the
    // swap.
    SendNotification(previous, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, IsIconic(previous) ? 1 : 0),
                     reinterpret_cast<LPARAM>(hwnd));
  }
  if (hwnd) {
    NotifyChanged(hwnd, WindowChange::Active | extra);
    SendNotification(hwnd, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, IsIconic(hwnd) ? 1 : 0),
                     reinterpret_cast<LPARAM>(previous));
  }
  return previous;
}

// The rectangle is half-open: a rectangle from 0 to 100 contains x=99 but not x=100.
bool Contains(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

}  // namespace

// ---- State -----------------------------------------------------------------------------------

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  bool wasDisabled = false;
  bool topLevel = false;
  {
    auto [lock, rec] = LockWindow(hwnd);
    // Returns FALSE for an unknown window, with the last error set by LockWindow.
    if (!rec) return FALSE;
    wasDisabled = !rec->enabled;
    rec->enabled = enable != FALSE;
    topLevel = rec->TopLevel();
  }
  // Only top-level windows are republished.
  if (topLevel) Republish(hwnd);
  // The state flips when "was disabled" equals "now enabled". For example, a window that was
  // disabled gets enable=TRUE, 1==1, so WM_ENABLE is sent. Enabling an already enabled window
  // sends nothing.
  if (wasDisabled == (enable != FALSE)) {
    NotifyChanged(hwnd, WindowChange::Enabled);
    SendNotification(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  }
  // Returns the previous disabled state, not whether the call succeeded.
  return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
  // The desktop is always enabled. A window of another process is answered by its owner.
  if (hwnd == kDesktop) return TRUE;
  if (IsForeign(hwnd)) return AskOwnerIsEnabled(hwnd);
  auto [lock, rec] = LockWindow(hwnd);
  return rec && rec->enabled ? TRUE : FALSE;
}

BOOL ShowWindow(HWND hwnd, int command) {
  // For a window of another process, the request is forwarded and the visibility cached in the
  // directory entry is returned. That value can predate the request.
  if (IsForeign(hwnd)) {
    auto e = wd::Lookup(hwnd);
    if (!e) return FALSE;
    RequestFromOwner(hwnd, wd::RequestKind::Show, command);
    return e->visible;
  }
  bool wasVisible = false;
  {
    auto [lock, rec] = LockWindow(hwnd);
    if (!rec) return FALSE;
    wasVisible = rec->visible;
  }
  // Any command except SW_HIDE shows the window.
  const bool show = command != SW_HIDE;
  // WM_SHOWWINDOW is sent before the state changes, outside the lock. The lock is released in
  // between, so the window may be destroyed meanwhile.
  if (show != wasVisible) SendNotification(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
  bool topLevel = false;
  DWORD changes = 0;
  bool moved = false, sized = false, shown = false, hidden = false, restoredFromIcon = false;
  {
    auto [lock, rec] = LockWindow(hwnd);
    // Re-looks up the window because its WM_SHOWWINDOW handler may have destroyed it.
    if (!rec) return wasVisible ? TRUE : FALSE;  // gone while it heard WM_SHOWWINDOW
    topLevel = rec->TopLevel();
    const bool oldVisible = rec->visible, oldIconic = rec->iconic, oldZoomed = rec->zoomed;
    const RECT oldRect = rec->rect;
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
      // Other commands, such as SW_SHOW and SW_SHOWNA, show the window and keep its minimised or
      // maximised state.
      default: rec->visible = true; break;
    }
    // Entering the maximised state saves the current rectangle as the normal one. Leaving it, for
    // example by minimising, restores that rectangle.
    if (!oldZoomed && rec->zoomed) {
      rec->normal = rec->rect;
      rec->rect = MaximisedRectLocked(*rec);
    } else if (oldZoomed && !rec->zoomed) {
      rec->rect = rec->normal;
    }
    shown = rec->visible && !oldVisible;
    hidden = !rec->visible && oldVisible;
    restoredFromIcon = oldIconic && !rec->iconic;
    // Placement changes whenever the minimised or maximised flag flips, even if the rectangle
    // stays the same.
    const bool placed = oldIconic != rec->iconic || oldZoomed != rec->zoomed;
    moved = rec->rect.left != oldRect.left || rec->rect.top != oldRect.top;
    // Counting placement as a size change means a minimise reports a size change. This lets
    // WM_SIZE with SIZE_MINIMIZED follow even though the rectangle is unchanged.
    sized = placed || Width(rec->rect) != Width(oldRect) || Height(rec->rect) != Height(oldRect);
    if (shown || hidden) changes |= WindowChange::Visible;
    if (placed) changes |= WindowChange::Placement;
    // Position is reported only when the rectangle really moved or changed size.
    if (moved || Width(rec->rect) != Width(oldRect) || Height(rec->rect) != Height(oldRect))
      changes |= WindowChange::Position;
  }
  if (topLevel) Republish(hwnd);
  if (changes) {
    NotifyChanged(hwnd, changes);
    // The whole window is repainted when it appears, leaves the minimised state, or its rectangle
    // changes size.
    if (shown || restoredFromIcon || ((changes & WindowChange::Position) && sized)) InvalidateWhole(hwnd);
    SendPositionChanged(hwnd, PositionFlags(moved, sized, false, shown, hidden));
  }
  // Returns whether the window was visible before the call.
  return wasVisible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
  if (hwnd == kDesktop) return TRUE;
  if (IsForeign(hwnd)) {
    auto e = wd::Lookup(hwnd);
    return e && e->visible;
  }
  std::lock_guard lock(R().mutex);
  // Walks up through the parents. Any hidden window in the chain makes the answer FALSE. Reaching
  // a visible window with no parent makes it TRUE, and a broken parent link falls through to
  // FALSE.
  for (auto rec = FindLocked(hwnd); rec; rec = rec->parent ? FindLocked(rec->parent) : nullptr) {
    if (!rec->visible) return FALSE;
    if (!rec->parent) return TRUE;
  }
  return FALSE;
}

BOOL IsIconic(HWND hwnd) {
  // The first lambda answers for windows of this process, and the second answers from the
  // directory entry of another process's window.
  return ReadWindow<BOOL>(hwnd, FALSE, [](const WindowRec& r) { return r.iconic; }, [](const wd::Entry& e) { return e.iconic; });
}

BOOL IsZoomed(HWND hwnd) {
  return ReadWindow<BOOL>(hwnd, FALSE, [](const WindowRec& r) { return r.zoomed; }, [](const wd::Entry& e) { return e.zoomed; });
}

BOOL SetForegroundWindow(HWND hwnd) {
  // For a window of another process, the request is forwarded to its owner and the owner's answer
  // is returned.
  if (IsForeign(hwnd)) return RequestFromOwner(hwnd, wd::RequestKind::Foreground);
  std::shared_ptr<Queue> q;
  DWORD extra = 0;
  HWND root = nullptr;
  {
    auto [lock, rec] = LockWindow(hwnd);
    if (!rec) return FALSE;
    // A top-level window is raised together with its owner chain, and the raise is reported as a
    // z-order change.
    if (rec->TopLevel()) {
      RaiseWithOwnersLocked(hwnd);
      extra = WindowChange::ZOrder;
    }
    q = rec->queue;
    root = PublishedRootLocked(hwnd);
  }
  // The foreground is stored before activation. Activation happens in the window's own queue,
  // which may belong to another thread.
  wd::StoreForeground(hwnd, root);
  Activate(q, hwnd, extra);
  return TRUE;
}

HWND GetForegroundWindow() {
  HWND hwnd = wd::LoadForeground();
  // A stale stored handle, or the desktop, reads as no foreground window.
  return IsWindow(hwnd) && hwnd != kDesktop ? hwnd : nullptr;
}

BOOL BringWindowToTop(HWND hwnd) {
  if (IsForeign(hwnd)) return RequestFromOwner(hwnd, wd::RequestKind::BringToTop);
  {
    auto [lock, rec] = LockWindow(hwnd);
    if (!rec) return FALSE;
    // A child window is not in the z-order list, so the call succeeds without changing anything.
    if (!rec->TopLevel()) return TRUE;
    MoveToTopLocked(hwnd);
  }
  NotifyChanged(hwnd, WindowChange::ZOrder);
  return TRUE;
}

HWND GetActiveWindow() {
  auto q = EnsureQueue();
  std::lock_guard lock(q->mutex);
  // Find takes the registry lock while the queue lock is held. A stale active handle reads as
  // null.
  return q->active && Find(q->active) ? q->active : nullptr;
}

HWND SetActiveWindow(HWND hwnd) {
  auto own = EnsureQueue();
  DWORD extra = 0;
  HWND root = nullptr;
  if (hwnd) {
    auto [lock, rec] = LockWindow(hwnd);
    if (!rec) return nullptr;
    // Only windows created by the calling thread can be activated. Any other window fails with
    // ERROR_ACCESS_DENIED.
    if (rec->threadId != own->threadId) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    if (rec->TopLevel()) {
      RaiseWithOwnersLocked(hwnd);
      extra = WindowChange::ZOrder;
    }
    root = PublishedRootLocked(hwnd);
  }
  // Passing null deactivates the queue and leaves the stored foreground alone. The previous active
  // window is returned.
  if (hwnd) wd::StoreForeground(hwnd, root);
  return Activate(own, hwnd, extra);
}

HWND SetFocus(HWND hwnd) {
  auto own = EnsureQueue();
  HWND previous;
  {
    std::lock_guard lock(own->mutex);
    previous = own->focus;
  }
  if (previous && !Find(previous)) previous = nullptr;
  // Passing null removes the focus and sends WM_KILLFOCUS to the window that had it, if that
  // window still exists.
  if (!hwnd) {
    {
      std::lock_guard lock(own->mutex);
      own->focus = nullptr;
    }
    if (previous) {
      NotifyChanged(previous, WindowChange::Focus);
      SendNotification(previous, WM_KILLFOCUS, 0, 0);
    }
    return previous;
  }
  std::shared_ptr<Queue> target;
  {
    auto [lock, rec] = LockWindow(hwnd);
    if (!rec) return nullptr;
    const DWORD self = own->threadId;
    // A window of another thread can take the focus only if the two threads' input is attached.
    // The pair key is ordered (smaller id first), the same way AttachThreadInput stores it.
    if (rec->threadId != self && !R().attached.count({std::min(self, rec->threadId), std::max(self, rec->threadId)})) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    target = rec->queue;
  }
  // With attached input the focus of the other thread's queue changes too.
  HWND targetPrevious = previous;
  // When input is attached, the other thread's queue may hold its own focus window, which must
  // also receive WM_KILLFOCUS.
  if (target != own) {
    std::lock_guard lock(target->mutex);
    targetPrevious = target->focus;
  }
  if (targetPrevious && !Find(targetPrevious)) targetPrevious = nullptr;
  // Sets the focus in both queues. When the window belongs to this thread, the same queue is
  // simply set twice.
  for (auto& q : {own, target}) {
    std::lock_guard lock(q->mutex);
    q->focus = hwnd;
  }
  // Nothing changed in either queue, so no messages are sent.
  if (previous == hwnd && targetPrevious == hwnd) return previous;
  std::vector<HWND> losing;
  // Collects each window that loses the focus only once. For example, if both queues had focused
  // the same window, it gets one WM_KILLFOCUS.
  for (HWND old : {previous, targetPrevious})
    if (old && old != hwnd && std::find(losing.begin(), losing.end(), old) == losing.end()) losing.push_back(old);
  for (HWND old : losing) {
    NotifyChanged(old, WindowChange::Focus);
    SendNotification(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  }
  NotifyChanged(hwnd, WindowChange::Focus);
  // WM_SETFOCUS names the calling thread's previous focus window, which is also the return value.
  SendNotification(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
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
  // Both threads must already have queues and must differ. Otherwise the call fails with
  // ERROR_INVALID_PARAMETER.
  if (attachThread == attachToThread || !r.queues.count(attachThread) || !r.queues.count(attachToThread)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Normalising the pair makes attach(a,b) and detach(b,a) refer to the same entry.
  auto key = std::make_pair(std::min(attachThread, attachToThread), std::max(attachThread, attachToThread));
  if (attach) {
    // Attaching an already attached pair still returns TRUE, because the set ignores duplicates.
    r.attached.insert(key);
    return TRUE;
  }
  // Detaching a pair that is not attached fails.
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
  // Local windows are converted to screen coordinates by adding every ancestor's offset. Windows
  // of another process report their directory rectangle as it is stored.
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
    // Windows of another process may only be re-ordered, shown or hidden. Moving or sizing them
    // fails with ERROR_ACCESS_DENIED.
    if (!(flags & SWP_NOMOVE) || !(flags & SWP_NOSIZE)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (!wd::Lookup(hwnd)) {
      SetInvalidWindow();
      return FALSE;
    }
    // Only HWND_TOP and HWND_TOPMOST are honoured for another process's window, and only as a
    // bring-to-top.
    if (!(flags & SWP_NOZORDER) && (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST)) BringWindowToTop(hwnd);
    if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, SW_SHOW);
    if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
    return TRUE;
  }
  bool topLevel = false;
  DWORD changes = 0;
  bool moved = false, sized = false, zOrdered = false, shown = false, hidden = false;
  {
    auto [lock, rec] = LockWindow(hwnd);
    if (!rec) return FALSE;
    topLevel = rec->TopLevel();
    const RECT oldRect = rec->rect;
    const bool oldVisible = rec->visible;
    const DWORD oldExStyle = rec->exStyle;
    // Copies the whole z-order so a real change can be detected afterwards.
    const auto oldOrder = R().zorder;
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
    // Right and bottom are recomputed from the new left and top. For example, a 200-by-100 window
    // moved with SWP_NOSIZE to (50,60) becomes 50,60 to 250,160.
    r.right = r.left + w;
    r.bottom = r.top + h;
    if (flags & SWP_SHOWWINDOW) rec->visible = true;
    if (flags & SWP_HIDEWINDOW) rec->visible = false;
    // The z-order applies only to top-level windows. A child ignores insertAfter.
    if (!(flags & SWP_NOZORDER) && topLevel) {
      auto& z = R().zorder;
      // HWND_NOTOPMOST clears the flag and still moves the window to the top of its new band.
      if (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST) {
        if (insertAfter == HWND_TOPMOST) rec->exStyle |= WS_EX_TOPMOST;
        if (insertAfter == HWND_NOTOPMOST) rec->exStyle &= ~WS_EX_TOPMOST;
        MoveToTopLocked(hwnd);
      } else if (insertAfter == HWND_BOTTOM) {
        // Put last, a window may still end up above others once it is arranged. For example, a
        // window owned by a lower window is placed above its owner.
        RemoveFromZOrderLocked(hwnd);
        z.push_back(hwnd);
      } else if (insertAfter != hwnd) {
        auto after = std::find(z.begin(), z.end(), insertAfter);
        if (after != z.end()) {
          RemoveFromZOrderLocked(hwnd);
          // Searches again because removing the window shifted the list and invalidated the
          // earlier iterator.
          after = std::find(z.begin(), z.end(), insertAfter);
          z.insert(after + 1, hwnd);
        }
      }
      // Arranging restores the rules that the top-most band comes first and owned windows sit
      // above their owners.
      ArrangeZOrderLocked();
    }
    moved = r.left != oldRect.left || r.top != oldRect.top;
    sized = Width(r) != Width(oldRect) || Height(r) != Height(oldRect);
    // Only an actual difference in the list counts as a z-order change.
    zOrdered = topLevel && R().zorder != oldOrder;
    shown = rec->visible && !oldVisible;
    hidden = !rec->visible && oldVisible;
    if (moved || sized) changes |= WindowChange::Position;
    if (zOrdered) changes |= WindowChange::ZOrder;
    if (shown || hidden) changes |= WindowChange::Visible;
    // A style change is reported when the top-most bit was set or cleared.
    if (rec->exStyle != oldExStyle) changes |= WindowChange::Style;
  }
  if (topLevel) Republish(hwnd);
  if (changes) {
    NotifyChanged(hwnd, changes);
    if (shown || sized) InvalidateWhole(hwnd);
    SendPositionChanged(hwnd, PositionFlags(moved, sized, zOrdered, shown, hidden));
  }
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
  // The repaint flag is ignored. The window is moved and sized without changing its z-order.
  return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND GetParent(HWND hwnd) {
  auto [lock, rec] = LockWindow(hwnd);
  if (!rec) return nullptr;
  // A child reports its parent. A top-level window reports its owner, or null.
  return rec->parent ? rec->parent : rec->owner;
}

HWND SetParent(HWND hwnd, HWND newParent) {
  HWND previous = nullptr;
  {
    std::lock_guard lock(R().mutex);
    auto rec = FindLocked(hwnd);
    // Fails with ERROR_INVALID_WINDOW_HANDLE for an unknown window, an unknown new parent, or the
    // window itself as its own parent.
    if (!rec || (newParent && newParent != HWND_MESSAGE && !FindLocked(newParent)) || newParent == hwnd) {
      SetInvalidWindow();
      return nullptr;
    }
    // The previous parent is reported as HWND_MESSAGE for a message-only window and as the desktop
    // for a top-level one.
    previous = rec->parent ? rec->parent : (rec->messageOnly ? HWND_MESSAGE : kDesktop);
    rec->messageOnly = newParent == HWND_MESSAGE;
    // HWND_MESSAGE leaves the window with no parent and marks it message-only. A null parent makes
    // it top-level.
    rec->parent = rec->messageOnly ? nullptr : newParent;
    // A window that becomes top-level enters the z-order at the top, and one that becomes a child
    // leaves it.
    if (rec->TopLevel())
      MoveToTopLocked(hwnd);
    else
      RemoveFromZOrderLocked(hwnd);
  }
  Republish(hwnd);
  NotifyChanged(hwnd, WindowChange::Owner | WindowChange::ZOrder);
  return previous;
}

HWND GetWindow(HWND hwnd, UINT relation) {
  auto [lock, rec] = LockWindow(hwnd);
  if (!rec) return nullptr;
  // GW_OWNER is answered for any window, before the top-level check.
  if (relation == GW_OWNER) return rec->owner;
  const auto& z = R().zorder;
  // Children have no z-order list to walk, so they fail here, and so does relation 5.
  if (!rec->TopLevel() || relation > GW_ENABLEDPOPUP || relation == GW_OWNER || relation == 5) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const auto at = std::find(z.begin(), z.end(), hwnd);
  switch (relation) {
    case GW_HWNDFIRST: return z.empty() ? nullptr : z.front();
    case GW_HWNDLAST: return z.empty() ? nullptr : z.back();
    // A window at the end of the list, or not in it, has no next window.
    case GW_HWNDNEXT: return at == z.end() || at + 1 == z.end() ? nullptr : *(at + 1);
    case GW_HWNDPREV: return at == z.end() || at == z.begin() ? nullptr : *(at - 1);
    default: break;
  }
  // GW_ENABLEDPOPUP: the highest shown, enabled window that this one owns, directly or not.
  for (HWND h : z) {
    auto other = FindLocked(h);
    if (!other || h == hwnd || !other->visible || !other->enabled) continue;
    std::set<HWND> seen;
    // The seen set stops owner cycles. The walk follows owners of owners, so indirect ownership
    // also counts.
    for (HWND o = other->owner; o && seen.insert(o).second;) {
      if (o == hwnd) return h;
      auto owner = FindLocked(o);
      o = owner ? owner->owner : nullptr;
    }
  }
  // With no enabled popup, GW_ENABLEDPOPUP returns the window itself.
  return hwnd;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC callback, LPARAM lParam) {
  std::vector<HWND> descendants;
  {
    std::lock_guard lock(R().mutex);
    // Fails with ERROR_INVALID_WINDOW_HANDLE for a null or unknown parent or a null callback.
    if (!parent || !callback || !FindLocked(parent)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // Collects every descendant, not only direct children, in the table's key order. The seen set
    // guards against parent cycles.
    for (const auto& [hwnd, rec] : R().windows) {
      std::set<HWND> seen;
      for (HWND up = rec ? rec->parent : nullptr; up && seen.insert(up).second;) {
        if (up == parent) {
          descendants.push_back(hwnd);
          break;
        }
        auto upper = FindLocked(up);
        up = upper ? upper->parent : nullptr;
      }
    }
  }
  // Callbacks run after the lock is released, so they may call window functions. A callback
  // returning FALSE stops the walk and makes the result FALSE.
  for (HWND hwnd : descendants)
    if (!callback(hwnd, lParam)) return FALSE;
  // A parent with no descendants yields FALSE even though nothing failed.
  return descendants.empty() ? FALSE : TRUE;
}

HWND ActivateOnPress(HWND hwnd) {
  HWND target = nullptr;
  {
    auto [lock, rec] = LockWindow(hwnd);
    if (!rec) return nullptr;
    // Climbs from the pressed window to its top-level ancestor. A missing parent record cancels
    // the activation.
    while (!rec->TopLevel() && rec->parent) {
      auto parent = FindLocked(rec->parent);
      if (!parent) return nullptr;
      rec = parent;
    }
    // A top-level window with WS_EX_NOACTIVATE is never activated by a press.
    if (rec->exStyle & WS_EX_NOACTIVATE) return nullptr;
    if (rec->enabled) {
      target = rec->hwnd;
    } else {
      // The owner at the root of its chain, then the enabled popup it owns.
      std::set<HWND> seen;
      // A disabled window passes activation to the root of its owner chain. The seen set stops
      // owner cycles.
      while (rec->owner && seen.insert(rec->hwnd).second) {
        auto owner = FindLocked(rec->owner);
        if (!owner) break;
        rec = owner;
      }
      target = rec->hwnd;
    }
  }
  // If that root owner is disabled, the highest enabled popup it owns is activated instead. With
  // none, nothing is activated.
  if (!IsWindowEnabled(target)) {
    target = GetWindow(target, GW_ENABLEDPOPUP);
    if (!target || !IsWindowEnabled(target)) return nullptr;
  }
  // A window that is already foreground is not activated again, so it receives no repeated raise
  // or WM_ACTIVATE.
  if (GetForegroundWindow() != target) SetForegroundWindow(target);
  return target;
}

// ---- Client area -----------------------------------------------------------------------------

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  // A null output pointer fails with ERROR_INVALID_PARAMETER.
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (hwnd == kDesktop) {
    *rect = ScreenRect();
    return TRUE;
  }
  // The client area always starts at 0,0 and takes the whole window size. A minimised window has
  // an empty client area.
  auto client = [rect](const RECT& r, bool iconic) {
    *rect = iconic ? RECT{0, 0, 0, 0} : RECT{0, 0, Width(r), Height(r)};
    return TRUE;
  };
  return ReadWindow<BOOL>(
      hwnd, FALSE, [&](const WindowRec& rec) { return client(rec.rect, rec.iconic); },
      [&](const wd::Entry& e) { return client(e.rect, e.iconic); });
}

namespace {

// The screen position of a window's client area (of another process: its directory record).
bool ClientOrigin(HWND hwnd, POINT* origin) {
  // For local windows the origin is the window rectangle's top-left converted to screen
  // coordinates, with no frame offset.
  if (hwnd == kDesktop) {
    *origin = POINT{0, 0};
    return true;
  }
  return ReadWindow<bool>(
      hwnd, false,
      [&](const WindowRec& rec) {
        *origin = ScreenOriginLocked(rec);
        return true;
      },
      [&](const wd::Entry& e) {
        *origin = POINT{e.rect.left, e.rect.top};
        return true;
      });
}

}  // namespace

// For a window whose screen origin is (110,70), the client point (5,5) becomes (115,75).
BOOL ClientToScreen(HWND hwnd, POINT* point) {
  POINT origin{};
  if (!point || !ClientOrigin(hwnd, &origin)) return FALSE;
  point->x += origin.x;
  point->y += origin.y;
  return TRUE;
}

// This is the inverse of ClientToScreen. For the same window, (115,75) becomes (5,5).
BOOL ScreenToClient(HWND hwnd, POINT* point) {
  POINT origin{};
  if (!point || !ClientOrigin(hwnd, &origin)) return FALSE;
  point->x -= origin.x;
  point->y -= origin.y;
  return TRUE;
}

HWND WindowFromPoint(POINT point) {
  std::lock_guard lock(R().mutex);
  auto& r = R();
  // The front of the z-order is the top, so the first shown, non-minimised top-level window
  // containing the point wins.
  for (HWND top : r.zorder) {
    auto rec = FindLocked(top);
    if (!rec || !rec->visible || rec->iconic || !Contains(rec->rect, point)) continue;
    HWND hit = top;
    POINT origin{rec->rect.left, rec->rect.top};
    for (bool deeper = true; deeper;) {
      deeper = false;
      // Child rectangles are relative to the current window's origin. Disabled or hidden children
      // are skipped, so the point falls to their parent.
      for (auto it = r.windows.rbegin(); it != r.windows.rend(); ++it) {  // the newest child is on top
        const WindowRec& child = *it->second;
        if (child.parent != hit || !child.visible || !child.enabled) continue;
        const RECT area{origin.x + child.rect.left, origin.y + child.rect.top, origin.x + child.rect.right,
                        origin.y + child.rect.bottom};
        if (!Contains(area, point)) continue;
        hit = child.hwnd;
        origin = POINT{area.left, area.top};
        deeper = true;
        break;
      }
    }
    // The deepest matching child is returned, or the top-level window itself when no child
    // contains the point.
    return hit;
  }
  return nullptr;
}

// ---- Monitors --------------------------------------------------------------------------------

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
  RECT r{};
  const RECT screen = ScreenRect();
  // Any overlap of the window with the screen selects the one monitor. An unknown window, or one
  // entirely off screen, falls to the flags.
  if (GetWindowRect(hwnd, &r) && r.left < screen.right && r.right > screen.left && r.top < screen.bottom &&
      r.bottom > screen.top)
    return kPrimaryMonitor;
  return flags == MONITOR_DEFAULTTONULL ? nullptr : kPrimaryMonitor;
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
  // Only the primary monitor handle is known. A cbSize smaller than MONITORINFO fails, and a
  // larger one gets only the base fields filled.
  if (monitor != kPrimaryMonitor || !info || info->cbSize < sizeof(MONITORINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->rcMonitor = ScreenRect();
  info->rcWork = WorkArea();
  info->dwFlags = MONITORINFOF_PRIMARY;
  return TRUE;
}

HRESULT GetDpiForMonitor(HMONITOR monitor, int, UINT* dpiX, UINT* dpiY) {
  if (monitor != kPrimaryMonitor || !dpiX || !dpiY) return E_INVALIDARG;
  auto read = [](const wchar_t* key) {
    const std::int64_t dpi = Machine::GetInt(L"display", key, 96);
    // Values outside 48 to 480 fall back to 96. For example, 600 gives 96 and 144 stays 144.
    return dpi < 48 || dpi > 480 ? 96u : static_cast<UINT>(dpi);
  };
  *dpiX = read(L"DpiX");
  *dpiY = read(L"DpiY");
  return S_OK;
}

}  // namespace platform
