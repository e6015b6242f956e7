// Input state (capture, cursor position, key state) and input injected by a back end or a test.
#include <algorithm>
#include <memory>
#include <mutex>

#include "platform/core/Clock.h"
#include "platform/core/Errors.h"
#include "platform/core/ThreadId.h"
#include "platform/window/Window.h"
#include "platform/window/WindowBackEnd.h"
#include "platform/window/WindowInternal.h"

namespace platform {

namespace window_internal {

namespace {

// Bits of one byte in a KeyTable: the high bit means the key is down, and the low bit is the
// toggle that flips on each press.
constexpr BYTE kDown = 0x80;
constexpr BYTE kToggled = 0x01;

// The input state of the process: what a user's keyboard and mouse are doing now.
struct InputState {
  // Guards every field below. GetKeyState does not read these keys; it reads the snapshot kept in
  // the calling thread's queue.
  std::mutex mutex;
  KeyTable keys{};
  // Set when a key goes down and cleared by GetAsyncKeyState, so the low bit of that call reports
  // a press since the previous call.
  std::array<bool, 256> pressedSince{};  // for the low bit of GetAsyncKeyState
  POINT cursor{};
  HWND capture = nullptr;
  // The capturing thread, so that GetCapture and ReleaseCapture act only on the thread that set
  // the capture.
  DWORD captureThread = 0;
};

// Never destroyed, like the window table.
InputState& In() {
  static auto* state = new InputState;
  return *state;
}

}  // namespace

// Clears the capture only while it still names hwnd, so a newer capture of another window
// survives. TearDownQueue calls it for each window it removes.
void ForgetCapture(HWND hwnd) {
  auto& in = In();
  std::lock_guard lock(in.mutex);
  if (in.capture == hwnd) {
    in.capture = nullptr;
    in.captureThread = 0;
  }
}

HWND CaptureWindow() {
  HWND capture;
  {
    auto& in = In();
    std::lock_guard lock(in.mutex);
    capture = in.capture;
  }
  // The lock is released before Find runs, and a capture whose window is gone reads as null.
  return capture && Find(capture) ? capture : nullptr;
}

}  // namespace window_internal

using namespace window_internal;

namespace {

// For example, a byte of 0x81 (down and toggled) gives 0xFF81, a negative SHORT; 0x01 (up and
// toggled) gives 1.
SHORT StateOf(BYTE key) { return static_cast<SHORT>((key & kDown ? 0xFF80 : 0) | (key & kToggled)); }

// Excludes 0 and 0xFF. Every accepted code indexes within the 256 entries of pressedSince.
bool Valid(int vk) { return vk > 0 && vk < 0xFF; }

// Left and right keys of shift, control and alt; their generic key is down while either is.
int GenericOf(int vk) {
  switch (vk) {
    case VK_LSHIFT: case VK_RSHIFT: return VK_SHIFT;
    case VK_LCONTROL: case VK_RCONTROL: return VK_CONTROL;
    case VK_LMENU: case VK_RMENU: return VK_MENU;
    default: return vk;
  }
}

// Maps a generic key to its left key, so injecting VK_SHIFT presses left shift.
int SpecificOf(int vk) {
  switch (vk) {
    case VK_SHIFT: return VK_LSHIFT;
    case VK_CONTROL: return VK_LCONTROL;
    case VK_MENU: return VK_LMENU;
    default: return vk;
  }
}

// Keys whose messages carry the extended bit.
bool IsExtended(int vk) {
  switch (vk) {
    case VK_RCONTROL: case VK_RMENU: case VK_LEFT: case VK_UP: case VK_RIGHT: case VK_DOWN:
    case VK_INSERT: case VK_DELETE: case VK_HOME: case VK_END: case VK_PRIOR: case VK_NEXT:
    case VK_LWIN: case VK_RWIN: case VK_NUMLOCK:
      return true;
    default:
      return false;
  }
}

// One key goes down or up in the table; a key that goes down toggles.
void PressLocked(InputState& in, int vk, bool down) {
  // The toggle and pressedSince change only on an up-to-down edge; a repeated down leaves them
  // alone. Trace: byte 0x00 down gives 0x81, down again stays 0x81, then up gives 0x01.
  BYTE& key = in.keys[static_cast<std::size_t>(vk)];
  if (down && !(key & kDown)) {
    key ^= kToggled;
    in.pressedSince[static_cast<std::size_t>(vk)] = true;
  }
  key = down ? static_cast<BYTE>(key | kDown) : static_cast<BYTE>(key & ~kDown);
}

void SetKeyLocked(InputState& in, int vk, bool down) {
  const int specific = SpecificOf(vk);
  PressLocked(in, specific, down);
  const int generic = GenericOf(specific);
  // Only shift, control and alt have a generic key that still needs updating.
  if (generic == specific) return;
  int left = 0, right = 0;
  switch (generic) {
    case VK_SHIFT: left = VK_LSHIFT, right = VK_RSHIFT; break;
    case VK_CONTROL: left = VK_LCONTROL, right = VK_RCONTROL; break;
    default: left = VK_LMENU, right = VK_RMENU; break;
  }
  // The generic key is down while either side is down. Releasing left shift while right shift is
  // held keeps VK_SHIFT down, and its toggle does not flip again.
  PressLocked(in, generic, ((in.keys[static_cast<std::size_t>(left)] | in.keys[static_cast<std::size_t>(right)]) & kDown) != 0);
}

bool IsDown(const KeyTable& keys, int vk) { return (keys[static_cast<std::size_t>(vk)] & kDown) != 0; }

// The modifier and button flags that mouse messages carry in wParam, taken from the key snapshot
// passed in.
WPARAM MouseKeys(const KeyTable& keys) {
  WPARAM flags = 0;
  if (IsDown(keys, VK_LBUTTON)) flags |= MK_LBUTTON;
  if (IsDown(keys, VK_RBUTTON)) flags |= MK_RBUTTON;
  if (IsDown(keys, VK_MBUTTON)) flags |= MK_MBUTTON;
  if (IsDown(keys, VK_SHIFT)) flags |= MK_SHIFT;
  if (IsDown(keys, VK_CONTROL)) flags |= MK_CONTROL;
  return flags;
}

// Puts a message of injected input in the queue of its window's thread. A mouse move merges
// into a mouse move for the same window that is still waiting at the end of the queue.
bool Enqueue(const std::shared_ptr<Queue>& q, const MSG& msg, const KeyTable& keys, DWORD bits) {
  {
    std::lock_guard lock(q->mutex);
    if (!q->alive) return false;
    // Only a trailing move for the same window is merged, and the merged entry also takes the
    // newer key snapshot. A merge is never refused by the size limit.
    if (msg.message == WM_MOUSEMOVE && !q->input.empty() && q->input.back().msg.message == WM_MOUSEMOVE &&
        q->input.back().msg.hwnd == msg.hwnd) {
      q->input.back() = InputMessage{msg, keys};
    } else {
      // When the queue is full, the input is dropped and false is returned, so the injecting call
      // returns null.
      if (q->input.size() >= kMaxPostedMessages) return false;
      q->input.push_back(InputMessage{msg, keys});
    }
    q->changed |= bits;
  }
  // Signalled after the lock is released, to wake the thread waiting on postFd.
  Signal(q->postFd);
  return true;
}

}  // namespace

// ---- Capture ---------------------------------------------------------------------------------

HWND SetCapture(HWND hwnd) {
  auto rec = Find(hwnd);
  if (!rec) {
    SetInvalidWindow();
    return nullptr;
  }
  // Only the window's owner thread may capture it; any other thread gets ERROR_ACCESS_DENIED.
  if (rec->threadId != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // The previous capture is read before it is overwritten; it reads as null if its window is gone.
  HWND previous = CaptureWindow();
  {
    auto& in = In();
    std::lock_guard lock(in.mutex);
    in.capture = hwnd;
    in.captureThread = rec->threadId;
  }
  // Capturing the same window again sends no notifications.
  if (previous == hwnd) return previous;
  if (previous) {
    NotifyChanged(previous, WindowChange::Capture);
    // The window losing the capture is told about it, with the new capture window in lParam.
    SendNotification(previous, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  }
  NotifyChanged(hwnd, WindowChange::Capture);
  return previous;
}

BOOL ReleaseCapture() {
  HWND previous = nullptr;
  {
    auto& in = In();
    std::lock_guard lock(in.mutex);
    // Only the capturing thread can release. A call from any other thread changes nothing and
    // still returns TRUE.
    if (in.capture && in.captureThread == GetCurrentThreadId()) {
      previous = in.capture;
      in.capture = nullptr;
      in.captureThread = 0;
    }
  }
  // A window destroyed in the meantime gets no notification.
  if (previous && Find(previous)) {
    NotifyChanged(previous, WindowChange::Capture);
    SendNotification(previous, WM_CAPTURECHANGED, 0, 0);
  }
  return TRUE;
}

HWND GetCapture() {
  HWND capture;
  {
    auto& in = In();
    std::lock_guard lock(in.mutex);
    // A capture held by another thread reads as null on this thread.
    if (in.captureThread != GetCurrentThreadId()) return nullptr;
    capture = in.capture;
  }
  return capture && Find(capture) ? capture : nullptr;
}

// ---- Cursor ----------------------------------------------------------------------------------

BOOL GetCursorPos(POINT* point) {
  if (!point) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& in = In();
  std::lock_guard lock(in.mutex);
  *point = in.cursor;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  const RECT screen = ScreenRect();
  auto& in = In();
  std::lock_guard lock(in.mutex);
  // Clamped to the screen, with right and bottom exclusive. For a screen of {0,0,1920,1080},
  // SetCursorPos(5000,-3) stores (1919,0).
  in.cursor = POINT{std::clamp<LONG>(x, screen.left, screen.right - 1), std::clamp<LONG>(y, screen.top, screen.bottom - 1)};
  return TRUE;
}

// ---- Key state -------------------------------------------------------------------------------

SHORT GetKeyState(int vk) {
  // Reads the calling thread's queue snapshot, which TakeMessage replaces as input messages are
  // removed. The state shown is therefore that of the last input message retrieved. The call
  // creates the queue if the thread has none.
  if (!Valid(vk)) return 0;
  auto q = EnsureQueue();
  std::lock_guard lock(q->mutex);
  return StateOf(q->keys[static_cast<std::size_t>(vk)]);
}

SHORT GetAsyncKeyState(int vk) {
  if (!Valid(vk)) return 0;
  auto& in = In();
  std::lock_guard lock(in.mutex);
  const auto index = static_cast<std::size_t>(vk);
  const bool pressed = in.pressedSince[index];
  in.pressedSince[index] = false;
  // The high bit shows whether the key is down now, and the low bit shows a press since the last
  // call. Reading clears the press flag.
  return static_cast<SHORT>((in.keys[index] & kDown ? 0x8000 : 0) | (pressed ? 1 : 0));
}

BOOL GetKeyboardState(BYTE* keys) {
  if (!keys) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto q = EnsureQueue();
  std::lock_guard lock(q->mutex);
  // Copies the thread's whole snapshot, so the caller's buffer must hold a full KeyTable.
  std::copy(q->keys.begin(), q->keys.end(), keys);
  return TRUE;
}

// ---- Injected input --------------------------------------------------------------------------

HWND InjectKeyInput(int vk, bool down, UINT scanCode) {
  if (!Valid(vk)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const int specific = SpecificOf(vk);
  // The message names the generic key: injecting VK_RCONTROL gives wParam VK_CONTROL. The extended
  // bit is still judged on the specific key.
  const int key = GenericOf(specific);  // what the message names
  KeyTable keys;
  bool wasDown;
  POINT cursor;
  {
    auto& in = In();
    std::lock_guard lock(in.mutex);
    // Read before the change; it supplies the previous-state bit 30.
    wasDown = IsDown(in.keys, key);
    SetKeyLocked(in, vk, down);
    keys = in.keys;
    cursor = in.cursor;
  }
  const bool alt = IsDown(keys, VK_MENU), control = IsDown(keys, VK_CONTROL);
  // Alt without control makes a system key message, and so do alt and F10 themselves. Alt plus
  // control plus a letter gives a plain WM_KEYDOWN.
  const bool system = (alt && !control) || key == VK_MENU || key == VK_F10;
  const UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
  // lParam layout: repeat count 1, scan code in bits 16 to 23, then the extended, context,
  // previous-state and transition bits. Releasing a held VK_RCONTROL with scan code 0x1D gives
  // 0xC11D0001.
  DWORD bits = 1 | ((scanCode & 0xFF) << 16);
  if (IsExtended(specific)) bits |= 1u << 24;
  if (system && alt) bits |= 1u << 29;
  if (wasDown) bits |= 1u << 30;
  if (!down) bits |= 1u << 31;

  // The focus window of the foreground window's thread, else the foreground window.
  HWND target = wd::LoadForeground();
  auto rec = target ? Find(target) : nullptr;
  // With no foreground window, or one that is gone, the global key table has still changed but
  // nothing is queued.
  if (!rec) return nullptr;
  HWND focus;
  {
    std::lock_guard lock(rec->queue->mutex);
    focus = rec->queue->focus;
  }
  // The focus window of the foreground thread is used only if it still exists; otherwise the
  // message goes to the foreground window.
  if (auto focused = focus ? Find(focus) : nullptr) rec = focused;
  const MSG msg{rec->hwnd, message, static_cast<WPARAM>(key), static_cast<LPARAM>(bits), GetTickCount(), cursor};
  // Returns the window that received the message, or null when its queue is dead or full.
  if (!Enqueue(rec->queue, msg, keys, QS_KEY)) return nullptr;
  return rec->hwnd;
}

HWND InjectMouseInput(UINT message, POINT screen, int wheelDelta) {
  int button = 0;
  bool down = false;
  // Only move, wheel and button messages are accepted. Anything else fails before the cursor or
  // key state changes.
  switch (message) {
    case WM_MOUSEMOVE: case WM_MOUSEWHEEL: case WM_MOUSEHWHEEL: break;
    case WM_LBUTTONDOWN: button = VK_LBUTTON, down = true; break;
    case WM_LBUTTONUP: button = VK_LBUTTON; break;
    case WM_RBUTTONDOWN: button = VK_RBUTTON, down = true; break;
    case WM_RBUTTONUP: button = VK_RBUTTON; break;
    case WM_MBUTTONDOWN: button = VK_MBUTTON, down = true; break;
    case WM_MBUTTONUP: button = VK_MBUTTON; break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
  KeyTable keys;
  {
    auto& in = In();
    std::lock_guard lock(in.mutex);
    // The cursor and button state change before a target is chosen, even if no window ends up
    // taking the message.
    in.cursor = screen;
    if (button) SetKeyLocked(in, button, down);
    keys = in.keys;
  }
  // A capture takes precedence over hit-testing the point.
  HWND target = CaptureWindow();
  if (!target) target = WindowFromPoint(screen);
  if (!target) return nullptr;
  std::shared_ptr<Queue> q;
  POINT origin{};
  {
    auto [lock, rec] = LockWindow(target);
    // A disabled or vanished target drops the input and returns null.
    if (!rec || !rec->enabled) return nullptr;
    q = rec->queue;
    origin = ScreenOriginLocked(*rec);
  }
  const bool wheel = message == WM_MOUSEWHEEL || message == WM_MOUSEHWHEEL;
  const WPARAM flags = MouseKeys(keys);
  // The position is relative to the window origin: screen point (150,90) on a window at (100,50)
  // gives (50,40).
  MSG msg{target, message, flags, MAKELPARAM(screen.x - origin.x, screen.y - origin.y), GetTickCount(), screen};
  if (wheel) {
    // Wheel messages put the delta in the high word of wParam and screen coordinates in lParam.
    msg.wParam = MAKEWPARAM(static_cast<int>(flags), wheelDelta);
    msg.lParam = MAKELPARAM(screen.x, screen.y);
  }
  const DWORD bits = message == WM_MOUSEMOVE ? QS_MOUSEMOVE : QS_MOUSEBUTTON;
  if (!Enqueue(q, msg, keys, bits)) return nullptr;
  return target;
}

}  // namespace platform
