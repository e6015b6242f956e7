// The table of windows and classes: creation, destruction, window procedures, text and
// FindWindow.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/core/FoldCase.h"
#include "platform/core/ThreadId.h"
#include "platform/window/Window.h"
#include "platform/window/WindowInternal.h"

namespace platform {

namespace window_internal {

// Never destroyed: detached threads (the directory listener) may still use it at exit.
Registry& R() {
  // Created on first call. Initialisation of a function-local static is thread-safe, so concurrent
  // first calls build only one registry.
  static Registry* registry = new Registry;
  return *registry;
}

// Used for class names and titles, so lookups ignore case.
bool SameText(const std::wstring& a, const std::wstring& b) { return EqualNoCase(a, b); }

DWORD SelfPid() { return GetCurrentProcessId(); }

// The caller must hold R().mutex. The shared pointer keeps the record alive after it is erased
// from the table.
std::shared_ptr<WindowRec> FindLocked(HWND hwnd) {
  auto& r = R();
  auto it = r.windows.find(hwnd);
  return it == r.windows.end() ? nullptr : it->second;
}

// Takes the registry lock only for the lookup. Callers must not already hold it, because
// std::mutex is not recursive.
std::shared_ptr<WindowRec> Find(HWND hwnd) {
  std::lock_guard lock(R().mutex);
  return FindLocked(hwnd);
}

namespace {

HWND OwnerLocked(HWND hwnd) {
  auto rec = FindLocked(hwnd);
  return rec ? rec->owner : nullptr;
}

// Whether a window lies in the top-most band: it or one of its owners is top-most.
bool TopMostBandLocked(HWND hwnd) {
  // A popup owned by a top-most window sits in the top-most band even without the flag itself. The
  // seen set stops owner cycles.
  std::set<HWND> seen;
  for (auto rec = FindLocked(hwnd); rec && seen.insert(rec->hwnd).second;
       rec = rec->owner ? FindLocked(rec->owner) : nullptr)
    if (rec->exStyle & WS_EX_TOPMOST) return true;
  return false;
}

// Moves the window to the front, or inserts it there if it was not in the list yet.
void PutInFrontLocked(HWND hwnd) {
  auto& z = R().zorder;
  auto it = std::find(z.begin(), z.end(), hwnd);
  if (it != z.end()) z.erase(it);
  z.insert(z.begin(), hwnd);
}

}  // namespace

// Rebuilds the order with the top-most band first. Within a band, each window's not-yet-placed
// owned windows go directly above it. For example, [A, B] where A owns B becomes [B, A]. Owned
// windows in the other band are left in their own band.
void ArrangeZOrderLocked() {
  auto& z = R().zorder;
  std::vector<HWND> bands[2];
  for (HWND h : z) bands[TopMostBandLocked(h) ? 0 : 1].push_back(h);
  std::vector<HWND> arranged;
  arranged.reserve(z.size());
  std::set<HWND> placed;
  for (const auto& band : bands) {
    // Top first: a window's owned windows of its band that are not placed yet (they lay below
    // it) go right above it, in the order they had.
    std::function<void(HWND)> place = [&](HWND h) {
      // Marking a window before recursing keeps owner cycles from recursing forever.
      placed.insert(h);
      for (HWND d : band)
        if (!placed.count(d) && OwnerLocked(d) == h) place(d);
      arranged.push_back(h);
    };
    for (HWND h : band)
      if (!placed.count(h)) place(h);
  }
  z = std::move(arranged);
}

// Puts the window first, then arranges. Its owned windows go above it, and a non-top-most window
// stays below the top-most band.
void MoveToTopLocked(HWND hwnd) {
  PutInFrontLocked(hwnd);
  ArrangeZOrderLocked();
}

void RaiseWithOwnersLocked(HWND hwnd) {
  std::vector<HWND> chain;
  std::set<HWND> seen;
  // The chain runs from the window up to its root owner.
  for (HWND h = hwnd; h && seen.insert(h).second; h = OwnerLocked(h)) chain.push_back(h);
  // Putting the root first and the window last leaves the order window, owner, root at the front.
  // For example, chain [W, O, R] gives [W, O, R, ...] before arranging.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) PutInFrontLocked(*it);
  ArrangeZOrderLocked();
}

void RemoveFromZOrderLocked(HWND hwnd) {
  auto& z = R().zorder;
  z.erase(std::remove(z.begin(), z.end(), hwnd), z.end());
}

// Copies at most bufferChars-1 characters and always terminates the string. For example, "Hello"
// with a buffer of 4 gives "Hel" and returns 3. A null buffer, or a size of 0 or less, returns 0
// without writing.
int CopyText(const std::wstring& text, wchar_t* buffer, int bufferChars) {
  if (!buffer || bufferChars <= 0) return 0;
  int chars = std::min<int>(static_cast<int>(text.size()), bufferChars - 1);
  std::copy(text.begin(), text.begin() + chars, buffer);
  buffer[chars] = L'\0';
  return chars;
}

void SetInvalidWindow() { SetLastError(ERROR_INVALID_WINDOW_HANDLE); }

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }
// A rectangle with zero or negative width or height counts as empty.
bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// Message-only windows are never shown. With paintable, a minimised window anywhere in the parent
// chain also hides the window, and a missing parent counts as not shown.
bool ShownLocked(const WindowRec& rec, bool paintable) {
  if (rec.messageOnly) return false;
  for (const WindowRec* w = &rec;;) {
    if (!w->visible || (paintable && w->iconic)) return false;
    if (!w->parent) return true;
    auto parent = FindLocked(w->parent);
    if (!parent) return false;
    w = parent.get();
  }
}

// The registry lock and the record of a window of this process; a null record (with
// ERROR_INVALID_WINDOW_HANDLE) when there is no such window.
std::pair<std::unique_lock<std::mutex>, std::shared_ptr<WindowRec>> LockWindow(HWND hwnd) {
  // The lock travels with the record. A caller's structured binding holds the registry lock until
  // the end of its scope, even when the record is null.
  std::unique_lock lock(R().mutex);
  auto rec = FindLocked(hwnd);
  if (!rec) SetInvalidWindow();
  return {std::move(lock), std::move(rec)};
}

}  // namespace window_internal

using namespace window_internal;

// ---- Classes ---------------------------------------------------------------------------------

ATOM RegisterClassExW(const WNDCLASSEXW* windowClass) {
  // A missing or empty class name fails with ERROR_INVALID_PARAMETER.
  if (!windowClass || !windowClass->lpszClassName || !*windowClass->lpszClassName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard lock(R().mutex);
  for (auto& c : R().classes) {
    // Class names are unique regardless of case, so a second registration of "Foo" or "foo" fails.
    if (SameText(c.name, windowClass->lpszClassName)) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
  }
  // Atoms are handed out in increasing order. Only the name, procedure, instance and atom of the
  // class are kept.
  ATOM atom = R().nextAtom++;
  R().classes.push_back(ClassRec{windowClass->lpszClassName, windowClass->lpfnWndProc, windowClass->hInstance, atom});
  return atom;
}

// The instance is ignored. Windows created earlier keep their own copies of the class name and
// procedure.
BOOL UnregisterClassW(const wchar_t* className, HINSTANCE) {
  if (!className) return FALSE;
  std::lock_guard lock(R().mutex);
  auto& classes = R().classes;
  auto it = std::find_if(classes.begin(), classes.end(), [&](const ClassRec& c) { return SameText(c.name, className); });
  if (it == classes.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  classes.erase(it);
  return TRUE;
}

// ---- Windows ---------------------------------------------------------------------------------

HWND CreateWindowExW(DWORD exStyle, const wchar_t* className, const wchar_t* windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param) {
  // Creates the calling thread's queue on first use. The window belongs to that queue and thread.
  auto q = EnsureQueue();
  auto rec = std::make_shared<WindowRec>();
  {
    std::lock_guard lock(R().mutex);
    auto& r = R();
    const ClassRec* cls = nullptr;
    // Class names are unique, so at most one class matches. A null class name matches none.
    for (auto& c : r.classes)
      if (className && SameText(c.name, className)) cls = &c;
    if (!cls) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    if (parent && parent != HWND_MESSAGE && !FindLocked(parent)) {
      SetInvalidWindow();
      return nullptr;
    }
    // The handle puts this process's id in the high 32 bits and a per-registry counter in the low
    // bits.
    rec->hwnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>((static_cast<std::uint64_t>(SelfPid()) << 32) |
                                                                    r.nextHandle++));
    rec->threadId = q->threadId;
    rec->queue = q;
    rec->className = cls->name;
    rec->title = windowName ? windowName : L"";
    rec->procedure = cls->procedure;
    rec->instance = instance;
    rec->style = style;
    rec->exStyle = exStyle;
    rec->id = reinterpret_cast<LONG_PTR>(menu);
    // The parent argument means the parent only for WS_CHILD windows. Otherwise it becomes the
    // owner, and HWND_MESSAGE gives a message-only window with neither.
    if (parent == HWND_MESSAGE)
      rec->messageOnly = true;
    else if (style & WS_CHILD)
      rec->parent = parent;
    else
      rec->owner = parent;
    // CW_USEDEFAULT in x places the window at 100,100, whatever y is.
    const bool useDefault = x == CW_USEDEFAULT;
    const LONG left = useDefault ? 100 : x, top = useDefault ? 100 : y;
    // Both dimensions follow width: a default width gives 640 by 480 whatever height says.
    const LONG w = width == CW_USEDEFAULT ? 640 : width, h = width == CW_USEDEFAULT ? 480 : height;
    rec->rect = RECT{left, top, left + w, top + h};
    rec->normal = rec->rect;
    rec->visible = style & WS_VISIBLE;
    rec->enabled = !(style & WS_DISABLED);
    rec->iconic = style & WS_MINIMIZE;
    rec->zoomed = style & WS_MAXIMIZE;
    // The window is in the table before WM_CREATE, so its procedure can already use the handle.
    r.windows[rec->hwnd] = rec;
    if (rec->TopLevel()) MoveToTopLocked(rec->hwnd);
  }
  const HWND hwnd = rec->hwnd;
  if (rec->TopLevel()) Republish(hwnd);
  NotifyCreated(hwnd);
  // WM_CREATE is sent through CallProcedure with these creation values. No WM_NCCREATE is sent
  // from here.
  CREATESTRUCTW cs{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style), windowName,
                   className, exStyle};
  // A WM_CREATE result of -1 destroys the window and fails with ERROR_CANNOT_MAKE.
  if (CallProcedure(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs), 0) == -1) {
    DestroyWindow(hwnd);
    SetLastError(ERROR_CANNOT_MAKE);
    return nullptr;
  }
  // A new window then hears that it is shown (when created visible), its size and its place.
  bool visible = false;
  WPARAM sizeKind = SIZE_RESTORED;
  LPARAM size = 0, place = 0;
  {
    std::lock_guard lock(R().mutex);
    auto live = FindLocked(hwnd);
    // A window that destroyed itself during WM_CREATE still returns its now-invalid handle.
    if (!live) return hwnd;  // destroyed by its own WM_CREATE
    visible = live->visible;
    sizeKind = SizeKind(*live);
    size = ClientSizeParam(*live);
    // WM_MOVE carries the rectangle's top-left, which for a child is in parent coordinates.
    place = MAKELPARAM(live->rect.left, live->rect.top);
  }
  if (visible) {
    SendNotification(hwnd, WM_SHOWWINDOW, TRUE, 0);
    InvalidateWhole(hwnd);
  }
  SendNotification(hwnd, WM_SIZE, sizeKind, size);
  SendNotification(hwnd, WM_MOVE, 0, place);
  return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
  auto rec = Find(hwnd);
  if (!rec) {
    SetInvalidWindow();
    return FALSE;
  }
  // Only the thread that created the window may destroy it. Any other thread fails with
  // ERROR_ACCESS_DENIED.
  if (rec->threadId != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::vector<HWND> owned, children;
  {
    std::lock_guard lock(R().mutex);
    // The destroying flag makes a nested call, for example from WM_DESTROY, return TRUE without
    // repeating the work.
    if (rec->destroying) return TRUE;
    rec->destroying = true;
    // Owned windows and children are listed under the lock and destroyed outside it, because each
    // destruction calls window procedures.
    for (auto& [h, w] : R().windows) {
      if (w->owner == hwnd) owned.push_back(h);
      if (w->parent == hwnd) children.push_back(h);
    }
  }
  // Owned windows go before WM_DESTROY. Children go after it but before WM_NCDESTROY.
  for (HWND h : owned) DestroyWindow(h);
  CallProcedure(hwnd, WM_DESTROY, 0, 0, 0);
  for (HWND h : children) DestroyWindow(h);
  CallProcedure(hwnd, WM_NCDESTROY, 0, 0, 0);
  {
    std::lock_guard lock(R().mutex);
    // The record leaves the table only after WM_NCDESTROY, so the procedure can still query its
    // window during both messages.
    ForgetPaintLocked(*rec);
    R().windows.erase(hwnd);
    RemoveFromZOrderLocked(hwnd);
    // Any window still naming this one as owner, for example one whose own destruction failed,
    // loses that owner.
    for (auto& [h, w] : R().windows)
      if (w->owner == hwnd) w->owner = nullptr;
  }
  wd::Withdraw(hwnd);
  // Sends still waiting in the queue are completed as failed after the queue lock is released.
  std::vector<std::shared_ptr<SentRecord>> orphans;
  {
    auto& q = *rec->queue;
    std::lock_guard lock(q.mutex);
    q.posted.erase(std::remove_if(q.posted.begin(), q.posted.end(), [&](const MSG& m) { return m.hwnd == hwnd; }),
                   q.posted.end());
    q.input.erase(std::remove_if(q.input.begin(), q.input.end(),
                                 [&](const InputMessage& m) { return m.msg.hwnd == hwnd; }),
                  q.input.end());
    q.timers.erase(std::remove_if(q.timers.begin(), q.timers.end(), [&](const Timer& t) { return t.window == hwnd; }),
                   q.timers.end());
    for (auto it = q.sent.begin(); it != q.sent.end();) {
      if ((*it)->window == hwnd) {
        orphans.push_back(*it);
        it = q.sent.erase(it);
      } else {
        ++it;
      }
    }
    // Focus and activation are cleared without WM_KILLFOCUS or WM_ACTIVATE.
    if (q.focus == hwnd) q.focus = nullptr;
    if (q.active == hwnd) q.active = nullptr;
  }
  for (auto& record : orphans) record->Complete(false, 0);
  ForgetCapture(hwnd);
  NotifyDestroyed(hwnd);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  // Null is never a window. The desktop always is, and windows of another process are checked in
  // the directory.
  if (!hwnd) return FALSE;
  if (hwnd == kDesktop) return TRUE;
  if (IsForeign(hwnd)) return wd::Lookup(hwnd).has_value();
  return Find(hwnd) != nullptr;
}

HWND GetDesktopWindow() { return kDesktop; }

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
  return ReadWindow<DWORD>(
      hwnd, 0,
      [&](const WindowRec& rec) {
        // Local windows always report this process's id.
        if (processId) *processId = SelfPid();
        return rec.threadId;
      },
      [&](const wd::Entry& e) {
        if (processId) *processId = e.processId;
        return e.threadId;
      });
}

// ---- Procedures ------------------------------------------------------------------------------

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  std::lock_guard lock(R().mutex);
  auto rec = FindLocked(hwnd);
  if (!rec) {
    // A window of another process fails with ERROR_ACCESS_DENIED rather than as an invalid handle.
    SetLastError(IsForeign(hwnd) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(rec->procedure);
    case GWLP_USERDATA: return rec->userData;
    case GWLP_ID: return rec->id;
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(rec->instance);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(rec->parent ? rec->parent : rec->owner);
    case GWL_EXSTYLE: return rec->exStyle;
    case GWL_STYLE: {
      // The stored style bits for visibility, enabling, minimising and maximising are replaced by
      // the live state.
      DWORD style = rec->style & ~(WS_VISIBLE | WS_DISABLED | WS_MINIMIZE | WS_MAXIMIZE);
      if (rec->visible) style |= WS_VISIBLE;
      if (!rec->enabled) style |= WS_DISABLED;
      if (rec->iconic) style |= WS_MINIMIZE;
      if (rec->zoomed) style |= WS_MAXIMIZE;
      return style;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  // Reads the previous value under its own lock. If the window vanishes before the update, the
  // result is 0. An unknown index returns 0, with the error already set by the read.
  LONG_PTR previous = GetWindowLongPtrW(hwnd, index);
  bool republish = false;
  DWORD changes = 0;
  {
    std::lock_guard lock(R().mutex);
    auto rec = FindLocked(hwnd);
    if (!rec) return 0;
    switch (index) {
      case GWLP_WNDPROC: rec->procedure = reinterpret_cast<WNDPROC>(value); break;
      case GWLP_USERDATA: rec->userData = value; break;
      case GWLP_ID: rec->id = value; break;
      case GWLP_HINSTANCE: rec->instance = reinterpret_cast<HINSTANCE>(value); break;
      case GWLP_HWNDPARENT: {
        // Only the owner changes, even for a child window. Re-arranging may move it above its new
        // owner.
        rec->owner = reinterpret_cast<HWND>(value);
        changes = WindowChange::Owner;
        const auto before = R().zorder;
        ArrangeZOrderLocked();
        if (R().zorder != before) changes |= WindowChange::ZOrder;
        break;
      }
      case GWL_EXSTYLE: {
        rec->exStyle = static_cast<DWORD>(value);
        changes = WindowChange::Style;
        const auto before = R().zorder;
        ArrangeZOrderLocked();
        if (R().zorder != before) changes |= WindowChange::ZOrder;
        break;
      }
      case GWL_STYLE: {
        const bool wasVisible = rec->visible, wasEnabled = rec->enabled;
        const bool wasIconic = rec->iconic, wasZoomed = rec->zoomed;
        rec->style = static_cast<DWORD>(value);
        // Changes the state bits directly, without sending WM_SHOWWINDOW or WM_SIZE and without
        // moving a maximised window.
        rec->visible = value & WS_VISIBLE;
        rec->enabled = !(value & WS_DISABLED);
        rec->iconic = value & WS_MINIMIZE;
        rec->zoomed = value & WS_MAXIMIZE;
        republish = true;
        changes = WindowChange::Style;
        if (rec->visible != wasVisible) changes |= WindowChange::Visible;
        if (rec->enabled != wasEnabled) changes |= WindowChange::Enabled;
        if (rec->iconic != wasIconic || rec->zoomed != wasZoomed) changes |= WindowChange::Placement;
        break;
      }
      default: return 0;
    }
  }
  if (republish) Republish(hwnd);
  if (changes) NotifyChanged(hwnd, changes);
  return previous;
}

LRESULT CallWindowProcW(WNDPROC procedure, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // A null procedure answers 0.
  return procedure ? procedure(hwnd, message, wParam, lParam) : 0;
}

LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      // The default reply to WM_CLOSE destroys the window.
      DestroyWindow(hwnd);
      return 0;
    case WM_GETTEXT: {
      auto rec = Find(hwnd);
      if (!rec) return 0;
      std::wstring title;
      {
        std::lock_guard lock(R().mutex);
        title = rec->title;
      }
      // wParam is the buffer size in characters, clamped so it fits in an int. The title is copied
      // under the lock because Find has already released it.
      return CopyText(title, reinterpret_cast<wchar_t*>(lParam), static_cast<int>(std::min<WPARAM>(wParam, INT32_MAX)));
    }
    case WM_GETTEXTLENGTH:
      return GetWindowTextLengthW(hwnd);
    case WM_SETTEXT:
      return SetWindowTextW(hwnd, reinterpret_cast<const wchar_t*>(lParam));
    case WM_PAINT:
      // Validating the whole window ends the painting, so WM_PAINT is not sent again for the same
      // invalid area.
      ValidateRect(hwnd, nullptr);
      return 0;
    case WM_WINDOWPOSCHANGED: {
      auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
      if (!pos) return 0;
      WPARAM kind = SIZE_RESTORED;
      LPARAM size = 0;
      {
        std::lock_guard lock(R().mutex);
        auto rec = FindLocked(hwnd);
        if (!rec) return 0;
        kind = SizeKind(*rec);
        size = ClientSizeParam(*rec);
      }
      // WM_SIZE and WM_MOVE follow only for the parts the flags say changed. The size comes from
      // the current record, and the place comes from the WINDOWPOS.
      if (!(pos->flags & SWP_NOSIZE)) SendNotification(hwnd, WM_SIZE, kind, size);
      if (!(pos->flags & SWP_NOMOVE)) SendNotification(hwnd, WM_MOVE, 0, MAKELPARAM(pos->x, pos->y));
      return 0;
    }
    case WM_SYSCOMMAND:
      // The low four bits of the command are masked off before matching.
      switch (wParam & 0xFFF0) {
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); break;
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(hwnd, SW_MAXIMIZE); break;
        // Closing goes through WM_CLOSE, so the window procedure can refuse.
        case SC_CLOSE: SendMessageW(hwnd, WM_CLOSE, 0, 0); break;
        default: break;
      }
      return 0;
    default:
      return 0;
  }
}

// ---- Text ------------------------------------------------------------------------------------

int GetClassNameW(HWND hwnd, wchar_t* buffer, int bufferChars) {
  return ReadWindow<int>(
      hwnd, 0, [&](const WindowRec& r) { return CopyText(r.className, buffer, bufferChars); },
      [&](const wd::Entry& e) { return CopyText(e.className, buffer, bufferChars); });
}

int GetWindowTextW(HWND hwnd, wchar_t* buffer, int bufferChars) {
  // Empties the buffer first, so a failed lookup leaves an empty string.
  if (buffer && bufferChars > 0) buffer[0] = L'\0';
  return ReadWindow<int>(
      hwnd, 0, [&](const WindowRec& r) { return CopyText(r.title, buffer, bufferChars); },
      [&](const wd::Entry& e) { return CopyText(e.title, buffer, bufferChars); });
}

int GetWindowTextLengthW(HWND hwnd) {
  return ReadWindow<int>(
      hwnd, 0, [](const WindowRec& r) { return static_cast<int>(r.title.size()); },
      [](const wd::Entry& e) { return static_cast<int>(e.title.size()); });
}

BOOL SetWindowTextW(HWND hwnd, const wchar_t* text) {
  // The title of another process's window is set by sending it WM_SETTEXT.
  if (IsForeign(hwnd)) return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
  bool topLevel = false;
  {
    auto [lock, rec] = LockWindow(hwnd);
    if (!rec) return FALSE;
    // A null title becomes the empty string.
    rec->title = text ? text : L"";
    topLevel = rec->TopLevel();
  }
  if (topLevel) Republish(hwnd);
  NotifyChanged(hwnd, WindowChange::Text);
  return TRUE;
}

HWND FindWindowW(const wchar_t* className, const wchar_t* windowName) {
  const std::wstring wantClass = className ? className : L"";
  const std::wstring wantTitle = windowName ? windowName : L"";
  // A null or empty criterion matches anything, and comparisons ignore case. With both null, the
  // topmost window is returned.
  auto matches = [&](const std::wstring& cls, const std::wstring& title) {
    return (wantClass.empty() || SameText(cls, wantClass)) && (wantTitle.empty() || SameText(title, wantTitle));
  };
  {
    std::lock_guard lock(R().mutex);
    // Only top-level windows of this process are searched, front to back, before any window of
    // another process.
    for (HWND hwnd : R().zorder) {
      auto rec = FindLocked(hwnd);
      if (rec && matches(rec->className, rec->title)) return hwnd;
    }
  }
  // Windows of other processes are searched through their directory entries.
  for (auto& e : wd::ListOthers())
    if (matches(e.className, e.title)) return e.window;
  return nullptr;
}

}  // namespace platform
