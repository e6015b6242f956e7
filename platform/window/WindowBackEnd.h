#pragma once
// What a display back end (a presenter that gives windows real pixels, input and a place on a
// screen) needs of the window system, and what it feeds back:
//
// - The back end: one registered implementation of IWindowBackEnd (none by default) hears every
//   window of this process being created, changing state, being invalidated and being
//   destroyed. It is called on the thread that made the change, after the change, with no lock
//   of the window system held, so it may call any window function. Calls about one window come
//   in the order the changes were made.
// - Descriptor watches: a thread's queue wait also watches descriptors (a display connection,
//   a pipe), so that one thread waits for both in GetMessageW, PeekMessageW, WaitMessage and
//   MsgWaitForMultipleObjectsEx.
// - Injected input: key and mouse input as a user gives it; it updates the key state and the
//   cursor position and reaches the program as the messages Windows generates for it.
//
// How a back end (an X11 presenter, say) plugs in:
//   1. It installs itself with SetWindowBackEnd before the program makes its windows (windows
//      made before are not replayed; GetWindowFacts reads any window at any time).
//   2. On its UI thread it watches its connection with WatchDescriptor; the pending hook reports
//      events its client library has already buffered (and may flush output).
//   3. It gives each top-level window a native window in OnCreated, follows OnChanged and drops
//      it in OnDestroyed. Calls come on whichever thread changed the window (a worker may move a
//      window of the UI thread), so a back end whose connection belongs to one thread hands the
//      call over (PostThreadMessageW to its thread, or its own queue) rather than using the
//      connection there.
//   4. It feeds back what the user did: native key and pointer events through InjectKeyInput and
//      InjectMouseInput, exposure through InvalidateRect, a move or resize made on the screen
//      through SetWindowPos, a press (or the display's focus) through ActivateOnPress, a close
//      request through PostMessageW(WM_CLOSE). Such calls come back to it as OnChanged like any
//      other change; it compares the facts with the native state instead of applying them again.
//      A change of the z-order may move other windows than the one it names (owned windows
//      follow their owners): the back end stacks its windows as GetWindow(GW_HWNDNEXT) lists.
//   5. OnInvalidated says a window will get WM_PAINT; the pixels themselves are not part of this
//      interface (the toolkit draws into off-screen surfaces that the back end presents).
//
// What the window system does not do for a back end: no frames or non-client area (the client
// area is the whole window), no WM_CHAR or TranslateMessage, no double clicks, WM_MOUSELEAVE or
// WM_SETCURSOR, no WM_ERASEBKGND, WM_GETMINMAXINFO or WM_WINDOWPOSCHANGING, one monitor, one back
// end per process, and it hears windows of this process only.
#include <functional>
#include <memory>
#include <string>

#include "platform/window/WindowTypes.h"

namespace platform {

// A window as the back end sees it.
struct WindowFacts {
  HWND window = nullptr;
  HWND parent = nullptr;  // the parent of a child window
  HWND owner = nullptr;   // the owner of a top-level window
  DWORD threadId = 0;
  std::wstring className;
  std::wstring title;
  DWORD style = 0;    // as GetWindowLongPtrW(GWL_STYLE) gives it
  DWORD exStyle = 0;  // as GetWindowLongPtrW(GWL_EXSTYLE) gives it
  RECT rect{};        // screen coordinates
  bool topLevel = false;
  bool messageOnly = false;
  bool visible = false;  // its own flag; IsWindowVisible also looks at its parents
  bool enabled = true;
  bool iconic = false;
  bool zoomed = false;
  bool focused = false;   // the focus window of its thread
  bool active = false;    // the active window of its thread
  bool captured = false;  // holds the mouse capture
};

// What changed (bits of the changes argument of IWindowBackEnd::OnChanged).
struct WindowChange {
  static constexpr DWORD Visible = 0x0001;    // shown or hidden
  static constexpr DWORD Enabled = 0x0002;    // enabled or disabled
  static constexpr DWORD Position = 0x0004;   // moved or resized
  static constexpr DWORD Placement = 0x0008;  // minimised, maximised or restored
  static constexpr DWORD ZOrder = 0x0010;     // raised or lowered
  static constexpr DWORD Focus = 0x0020;      // took or lost the focus
  static constexpr DWORD Active = 0x0040;     // activated or deactivated
  static constexpr DWORD Capture = 0x0080;    // took or lost the mouse capture
  static constexpr DWORD Owner = 0x0100;      // a new owner or parent
  static constexpr DWORD Text = 0x0200;       // a new title
  static constexpr DWORD Style = 0x0400;      // new styles
};

class IWindowBackEnd {
 public:
  virtual ~IWindowBackEnd() = default;
  // Before the window's WM_CREATE.
  virtual void OnCreated(const WindowFacts& facts) = 0;
  // After the change, before the messages that tell the window about it.
  virtual void OnChanged(const WindowFacts& facts, DWORD changes) = 0;
  // A part of the window's client area became invalid (client coordinates).
  virtual void OnInvalidated(HWND window, const RECT& rect) = 0;
  // After WM_NCDESTROY (or when the window's thread ended); the handle is no longer a window.
  virtual void OnDestroyed(HWND window) = 0;
};

// Installs the back end; null removes it. Returns the previous one.
std::shared_ptr<IWindowBackEnd> SetWindowBackEnd(std::shared_ptr<IWindowBackEnd> backEnd);

// The facts of a window of this process; false (ERROR_INVALID_WINDOW_HANDLE) for any other.
bool GetWindowFacts(HWND window, WindowFacts* facts);

// ---- Descriptor watches ----

// Called on the watching thread with the poll events that occurred (POLLIN, POLLOUT, POLLHUP,
// POLLERR, POLLNVAL). A callback that sees POLLHUP or POLLERR should stop watching; a watch on a
// descriptor that was closed (POLLNVAL) is dropped after its callback.
using DescriptorCallback = std::function<void(int fd, short revents)>;
// Asked before the thread blocks: true when the watch has work although its descriptor may not
// be readable (input a client library has already read into its buffer). It may also flush
// output. The callback then runs with revents 0.
using DescriptorPending = std::function<bool()>;

// The calling thread's queue wait watches fd for events (POLLIN and/or POLLOUT). The callback
// runs on this thread inside GetMessageW, PeekMessageW, WaitMessage and
// MsgWaitForMultipleObjectsEx, before they look at the queue, and never inside itself (a nested
// message loop in a callback does not run it again). Messages it posts are what those calls then
// find. A non-zero id; 0 with ERROR_INVALID_PARAMETER for a negative fd, no events or no callback.
UINT_PTR WatchDescriptor(int fd, short events, DescriptorCallback callback, DescriptorPending pending = {});
// Stops a watch of the calling thread (also from inside its own callback). FALSE with
// ERROR_INVALID_PARAMETER when the calling thread has no such watch.
BOOL UnwatchDescriptor(UINT_PTR watch);

// ---- Injected input ----

// What a press on a window of this process (or the display giving it the focus) does to the
// activation, as on Windows: an enabled top-level window (the top-level window of a child)
// becomes the foreground window, raised with its owners and the windows it owns; a disabled one
// is not activated, and the enabled popup of its root owner (GetWindow GW_ENABLEDPOPUP) comes
// forward instead; a WS_EX_NOACTIVATE window takes no activation. Returns the window made
// foreground (or that already was), null when none.
HWND ActivateOnPress(HWND window);

// A key goes down or up (vk as in VK_*, left and right variants of shift, control and alt
// included; the generic ones stand for the left keys). The key state changes at once for
// GetAsyncKeyState, and WM_KEYDOWN/WM_KEYUP (WM_SYSKEYDOWN/WM_SYSKEYUP while alt is down, for alt
// itself and F10) with its repeat count, scan code, extended, context, previous-state and
// transition bits goes to the focus window of the foreground window's thread (to the foreground
// window itself when its thread has no focus). Returns that window; null (nothing posted) when
// the foreground window is not one of this process.
HWND InjectKeyInput(int vk, bool down, UINT scanCode = 0);
// The mouse moves to a point (screen coordinates) and, for a button or wheel message, a button
// goes down or up or the wheel turns (wheelDelta, a multiple of WHEEL_DELTA). message is
// WM_MOUSEMOVE, WM_[LRM]BUTTONDOWN/UP, WM_MOUSEWHEEL or WM_MOUSEHWHEEL. The message goes to the
// window that holds the capture, else to the window under the point (WindowFromPoint), with
// client coordinates and MK_ flags (wheel messages: screen coordinates and the delta in the high
// word), as Windows sends them. Mouse moves not yet taken from the queue merge into the newest.
// Returns the window; null when no window of this process is there (or it is disabled).
HWND InjectMouseInput(UINT message, POINT screen, int wheelDelta = 0);

}  // namespace platform
