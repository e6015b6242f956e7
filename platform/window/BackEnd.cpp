// The back end that hears what happens to the windows of this process (WindowBackEnd.h).
#include <memory>
#include <mutex>

#include "platform/core/Errors.h"
#include "platform/window/Window.h"
#include "platform/window/WindowBackEnd.h"
#include "platform/window/WindowInternal.h"

namespace platform {

namespace window_internal {

namespace {

// The one slot for the installed back end. The mutex guards only taking and replacing the pointer;
// it is not held while the back end's methods run.
struct BackEndSlot {
  std::mutex mutex;
  std::shared_ptr<IWindowBackEnd> backEnd;
};

// Never destroyed: windows of detached threads may still change at exit.
BackEndSlot& Slot() {
  static auto* slot = new BackEndSlot;
  return *slot;
}

// Copies the shared pointer under the lock. A back end replaced by SetWindowBackEnd in the
// meantime stays alive until the notification holding this copy returns.
std::shared_ptr<IWindowBackEnd> Current() {
  auto& slot = Slot();
  std::lock_guard lock(slot.mutex);
  return slot.backEnd;
}

}  // namespace

bool HasBackEnd() { return Current() != nullptr; }

void NotifyCreated(HWND hwnd) {
  auto backEnd = Current();
  WindowFacts facts;
  // Facts are gathered only while a back end is installed. A window that GetWindowFacts no longer
  // finds produces no notification.
  if (backEnd && GetWindowFacts(hwnd, &facts)) backEnd->OnCreated(facts);
}

void NotifyChanged(HWND hwnd, DWORD changes) {
  auto backEnd = Current();
  WindowFacts facts;
  if (backEnd && GetWindowFacts(hwnd, &facts)) backEnd->OnChanged(facts, changes);
}

void NotifyInvalidated(HWND hwnd, const RECT& rect) {
  if (auto backEnd = Current()) backEnd->OnInvalidated(hwnd, rect);
}

void NotifyDestroyed(HWND hwnd) {
  if (auto backEnd = Current()) backEnd->OnDestroyed(hwnd);
}

}  // namespace window_internal

using namespace window_internal;

std::shared_ptr<IWindowBackEnd> SetWindowBackEnd(std::shared_ptr<IWindowBackEnd> backEnd) {
  auto& slot = Slot();
  std::lock_guard lock(slot.mutex);
  // The previous back end is handed back so the caller can put it back later, or drop it.
  auto previous = std::move(slot.backEnd);
  slot.backEnd = std::move(backEnd);
  return previous;
}

bool GetWindowFacts(HWND hwnd, WindowFacts* facts) {
  if (!facts) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::shared_ptr<Queue> q;
  {
    // Fields are copied while the window is locked. The queue pointer is kept so that focus and
    // active can be read afterwards under the queue's own mutex, after the window lock is
    // released.
    auto [lock, rec] = LockWindow(hwnd);
    if (!rec) return false;
    WindowFacts f;
    f.window = hwnd;
    f.parent = rec->parent;
    f.owner = rec->owner;
    f.threadId = rec->threadId;
    f.className = rec->className;
    f.title = rec->title;
    f.exStyle = rec->exStyle;
    const POINT origin = ScreenOriginLocked(*rec);
    // The rect is in screen coordinates: the screen origin plus the window's size. For example,
    // origin (100,50) and a 200 by 80 rect give {100,50,300,130}.
    f.rect = RECT{origin.x, origin.y, origin.x + Width(rec->rect), origin.y + Height(rec->rect)};
    f.topLevel = rec->TopLevel();
    f.messageOnly = rec->messageOnly;
    f.visible = rec->visible;
    f.enabled = rec->enabled;
    f.iconic = rec->iconic;
    f.zoomed = rec->zoomed;
    q = rec->queue;
    *facts = std::move(f);
  }
  // The style is read through GetWindowLongPtrW after the window lock scope has ended, and is
  // narrowed to DWORD.
  facts->style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
  {
    std::lock_guard lock(q->mutex);
    facts->focused = q->focus == hwnd;
    facts->active = q->active == hwnd;
  }
  // CaptureWindow yields null once the capturing window no longer exists, so a destroyed capture
  // never matches.
  facts->captured = CaptureWindow() == hwnd;
  return true;
}

}  // namespace platform
