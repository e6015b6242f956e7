#pragma once
// The window-and-message system: windows owned by threads, one message queue per thread,
// posted and sent messages, timers, window state and a cross-process directory of top-level
// windows.
//
// - Handles are never reused. The process id is kept in the upper half of a handle, so a handle
//   also names the process that owns the window; windows of other processes are reached through
//   the directory in the machine root (see WindowDirectory.h).
// - A window belongs to the thread that created it. Its procedure runs only on that thread.
// - SendMessageW on the owner thread calls the procedure directly. From another thread the caller
//   blocks, and the owner serves the message inside every GetMessageW/PeekMessageW it makes
//   (nested modal loops included) and inside platform::WaitSignal::Wait. A thread blocked in a
//   send keeps serving messages sent to itself, so two threads that send to each other do not
//   deadlock.
// - A thread gets its queue on first use of any function here. The queue's wait is an eventfd;
//   it can watch further descriptors (a display connection), see WindowBackEnd.h.
// - GetMessageW and PeekMessageW take, in this order: sent messages (served, never returned),
//   posted messages, injected input, WM_QUIT, WM_PAINT for a window with an invalid area, then
//   WM_TIMER.
// - Timers run on the process clock (platform/core/Clock.h), so tests drive them with a fake
//   clock.
// - Window state (enabled, visible, minimised, maximised, position, parent, owner, focus,
//   active, foreground, capture) changes tell the window as Windows does, and a display back end
//   hears them (WindowBackEnd.h). Each of these messages is a direct call on the owner thread;
//   a change made on another thread queues it with the owner's sent messages and does not wait
//   for it (so changing another thread's window never blocks):
//     ShowWindow: WM_SHOWWINDOW (wParam TRUE/FALSE) before visibility changes; then, when the
//       placement or the rectangle changed, WM_WINDOWPOSCHANGED.
//     SetWindowPos/MoveWindow: WM_WINDOWPOSCHANGED when anything changed (SWP_NOSIZE/SWP_NOMOVE
//       set for what did not).
//     DefWindowProcW answers WM_WINDOWPOSCHANGED with WM_SIZE (SIZE_RESTORED, SIZE_MINIMIZED or
//       SIZE_MAXIMIZED; width and height, 0 x 0 while minimised) and WM_MOVE (the top-left of
//       the client area: screen coordinates, or the parent's for a child).
//     EnableWindow: WM_ENABLE. SetFocus: WM_KILLFOCUS (wParam: the new focus) to the old focus,
//       then WM_SETFOCUS (wParam: the old focus). SetForegroundWindow/SetActiveWindow:
//       WM_ACTIVATE WA_INACTIVE to the window losing activation, then WA_ACTIVE (lParam: the
//       other window; high word of wParam non-zero when minimised). SetCapture/ReleaseCapture:
//       WM_CAPTURECHANGED (lParam: the new capture) to the window losing it.
//     Creation: WM_CREATE, then WM_SHOWWINDOW when created visible, then WM_SIZE and WM_MOVE.
//   Activation does not move the focus and ShowWindow does not activate: a window that wants
//   the focus when activated takes it in WM_ACTIVATE.
// - A maximised window covers the work area of the monitor (a child: its parent's client area)
//   and gets its former rectangle back when restored; a minimised window keeps its rectangle.
// - Windows have no frame here: the client area is the whole window.
// - Messages the system itself sends besides: WM_CREATE at creation, WM_DESTROY and
//   WM_NCDESTROY on destruction; DefWindowProcW answers WM_CLOSE (destroys), WM_GETTEXT,
//   WM_GETTEXTLENGTH, WM_SETTEXT, WM_PAINT (validates the window), WM_WINDOWPOSCHANGED and the
//   restore, minimise, maximise and close system commands.
#include <string>

#include "platform/window/WindowTypes.h"

namespace platform {

// Classes (per process; names compare without regard to case).
ATOM RegisterClassExW(const WNDCLASSEXW* windowClass);
BOOL UnregisterClassW(const wchar_t* className, HINSTANCE instance);

// Windows. A parent of HWND_MESSAGE makes a message-only window (never listed or found); a
// parent with WS_CHILD makes a child; otherwise the "parent" is the owner of a top-level window.
HWND CreateWindowExW(DWORD exStyle, const wchar_t* className, const wchar_t* windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);
// Only the owner thread may destroy a window (ERROR_ACCESS_DENIED otherwise). Owned windows and
// children go first. Messages still posted to the window are dropped; senders still waiting for
// it get 0.
BOOL DestroyWindow(HWND window);
// Whether the handle names a live window (of this process, or of another through the directory).
BOOL IsWindow(HWND window);
HWND GetDesktopWindow();
DWORD GetWindowThreadProcessId(HWND window, DWORD* processId);

// Window procedures and extra values.
LONG_PTR GetWindowLongPtrW(HWND window, int index);
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
LRESULT CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Messages.
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// 0 with ERROR_INVALID_WINDOW_HANDLE when the window is gone or goes before it handled the
// message; a window of another process is gone when that process ends or exits (even while it
// waits to be reaped), so a send to it never waits longer than its process lives.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Non-zero when the message was handled in time (its result in *result); 0 with ERROR_TIMEOUT
// when the time ran out first (a message not yet started is then withdrawn), 0 with
// ERROR_INVALID_WINDOW_HANDLE for a dead window. The time-out is a real-time wait.
LRESULT SendMessageTimeoutW(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                            DWORD_PTR* result);
// 1 for a message, 0 for WM_QUIT, -1 for an invalid window filter.
BOOL GetMessageW(MSG* msg, HWND window, UINT filterMin, UINT filterMax);
BOOL PeekMessageW(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
LRESULT DispatchMessageW(const MSG* msg);
// The process that sent the message now being handled on this thread (this process for direct
// calls, posted messages and sends between threads of this process).
DWORD GetMessageSenderProcessId();

// Timers (on the process clock). A null window gives a thread timer with a new id.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapseMs, TIMERPROC procedure);
BOOL KillTimer(HWND window, UINT_PTR id);

// State.
BOOL EnableWindow(HWND window, BOOL enable);  // whether the window was disabled before
BOOL IsWindowEnabled(HWND window);
BOOL ShowWindow(HWND window, int command);  // whether the window was visible before
BOOL IsWindowVisible(HWND window);          // the window and all its parents are shown
BOOL IsIconic(HWND window);
BOOL IsZoomed(HWND window);
BOOL SetForegroundWindow(HWND window);
HWND GetForegroundWindow();
BOOL BringWindowToTop(HWND window);
HWND GetActiveWindow();
// Activates a window of the calling thread (null: deactivates) and makes it the foreground
// window; returns the previously active window of the thread.
HWND SetActiveWindow(HWND window);
HWND SetFocus(HWND window);
HWND GetFocus();
// Joins the input state of two threads of this process; SetFocus may then take a window of the
// other thread. FALSE with ERROR_INVALID_PARAMETER when either thread has no queue here.
BOOL AttachThreadInput(DWORD attachThread, DWORD attachToThread, BOOL attach);

// Position (screen coordinates; a child's rectangle is relative to its parent's top-left).
BOOL GetWindowRect(HWND window, RECT* rect);
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
HWND GetParent(HWND window);  // the parent of a child, the owner of a top-level window
HWND SetParent(HWND window, HWND newParent);
// GW_OWNER; for top-level windows also the z-order (GW_HWNDFIRST, GW_HWNDLAST, GW_HWNDNEXT,
// GW_HWNDPREV: this process's top-level windows, the top one first) and GW_ENABLEDPOPUP (the
// highest shown, enabled window owned by this one directly or through its owners; the window
// itself when there is none).
HWND GetWindow(HWND window, UINT relation);
// Calls `callback` for every descendant of `parent` (children, their children, ...), in the
// order they were made, until it returns FALSE; the windows are listed before the first call,
// so windows made or destroyed by the callback do not change the walk. FALSE for an unknown
// parent or a walk without windows.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC callback, LPARAM lParam);
// The client area ({0, 0, width, height}; empty while minimised) and conversions between its
// coordinates and the screen's.
BOOL GetClientRect(HWND window, RECT* rect);
BOOL ClientToScreen(HWND window, POINT* point);
BOOL ScreenToClient(HWND window, POINT* point);
// The window of this process under a point: the topmost shown top-level window that contains
// it, then its deepest shown and enabled child there (the newest child on top); null when none.
HWND WindowFromPoint(POINT point);

// Painting. A window's invalid area is kept as one bounding rectangle in client coordinates.
// While it is not empty and the window and its parents are shown (not minimised), the owner
// thread's GetMessageW/PeekMessageW generate WM_PAINT for it when nothing else is waiting, until
// the window is validated (ValidateRect, or DefWindowProcW's answer to WM_PAINT). A null window
// invalidates every window of this process; a null rectangle means the whole client area.
// Windows of other processes: ERROR_ACCESS_DENIED. Nothing erases backgrounds here (no
// WM_ERASEBKGND): the erase arguments are accepted and ignored.
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
// A null rectangle validates everything; otherwise the invalid area shrinks by the part of the
// rectangle that covers a whole side of it.
BOOL ValidateRect(HWND window, const RECT* rect);
// Whether the window has an invalid area (*rect gets it, or an empty rectangle, when given).
BOOL GetUpdateRect(HWND window, RECT* rect, BOOL erase);
// Sends WM_PAINT at once when the window has an invalid area and is shown.
BOOL UpdateWindow(HWND window);

// Waits of a thread with a queue.
// Blocks until something new arrives in the calling thread's queue (serving sent messages and
// running descriptor watches meanwhile).
BOOL WaitMessage();
// Waits for kernel objects (events, semaphores, processes, threads: platform/core/Sync.h) and the
// calling thread's queue together. WAIT_OBJECT_0 + i for the first signalled object (with
// MWMO_WAITALL: WAIT_OBJECT_0 once all are signalled and the queue has input for the mask),
// WAIT_OBJECT_0 + count when the queue has something for wakeMask (QS_*) that arrived since the
// thread last called GetMessageW/PeekMessageW (with MWMO_INPUTAVAILABLE: anything for the mask;
// due timers and windows to paint count whenever they are there), WAIT_TIMEOUT after
// milliseconds of real time, WAIT_FAILED with ERROR_INVALID_PARAMETER (more than 63 objects,
// MWMO_ALERTABLE: alertable waits are not supported here) or ERROR_INVALID_HANDLE. Sent messages
// are served and descriptor watches run while it waits.
DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds, DWORD wakeMask,
                                  DWORD flags);
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask);
// What the calling thread's queue holds, without serving or taking anything: the high word the
// kinds (QS_*, within flags) in the queue now, messages sent from other threads included
// (QS_SENDMESSAGE); the low word the kinds that arrived since the thread last took messages
// (GetMessageW/PeekMessageW). Unlike Windows, asking does not clear the low word.
DWORD GetQueueStatus(UINT flags);

// Input state. The mouse capture is one window of the process; GetCapture answers only on the
// capturing window's thread, and SetCapture takes only a window of the calling thread
// (ERROR_ACCESS_DENIED otherwise). A destroyed window loses the capture.
HWND SetCapture(HWND window);
BOOL ReleaseCapture();
HWND GetCapture();
// The cursor position (screen coordinates) is state: injected mouse input moves it, SetCursorPos
// places it within the screen; nothing else.
BOOL GetCursorPos(POINT* point);
BOOL SetCursorPos(int x, int y);
// Key state: high bit down, low bit toggled. GetKeyState and GetKeyboardState give the calling
// thread's state as of the last input message it took from its queue; GetAsyncKeyState the state
// now (low bit: pressed since the previous GetAsyncKeyState of that key).
SHORT GetKeyState(int vk);
SHORT GetAsyncKeyState(int vk);
BOOL GetKeyboardState(BYTE* keys);  // 256 bytes: 0x80 down, 0x01 toggled

// Text and class.
int GetClassNameW(HWND window, wchar_t* buffer, int bufferChars);
int GetWindowTextW(HWND window, wchar_t* buffer, int bufferChars);
int GetWindowTextLengthW(HWND window);
BOOL SetWindowTextW(HWND window, const wchar_t* text);

// Top-level windows of every process of the machine, this one first, each in z-order; null or
// empty names match anything; names compare without regard to case.
HWND FindWindowW(const wchar_t* className, const wchar_t* windowName);

// Monitors: one primary monitor whose size comes from machine.ini [display] width and height
// (1920 x 1080 by default); its work area leaves out a task bar of [display] taskbar pixels (40)
// at the bottom.
HMONITOR MonitorFromWindow(HWND window, DWORD flags);
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info);
// The monitor's DPI (shcore's GetDpiForMonitor, every type alike): machine.ini [display] DpiX and
// DpiY, 96 unless set; values outside 48-480 read as 96. E_INVALIDARG for another handle or a
// null output. GDI's LOGPIXELSX/LOGPIXELSY answer the same.
HRESULT GetDpiForMonitor(HMONITOR monitor, int dpiType, UINT* dpiX, UINT* dpiY);

// Asks the process that owns a top-level window to restore, show and raise it and make it the
// foreground window. TRUE when the request was handed to a live owner (for a window of this
// process the activation is done at once).
BOOL RequestActivateWindow(HWND window);

}  // namespace platform
