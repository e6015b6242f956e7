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
// - A thread gets its queue on first use of any function here. The queue's wait is an eventfd.
// - Timers run on the process clock (platform/core/Clock.h), so tests drive them with a fake
//   clock.
// - Window state (enabled, visible, minimised, maximised, position, parent, owner, focus,
//   foreground) is plain state: changing it sends no notification to the window procedure.
//   Messages the system itself sends: WM_CREATE at creation, WM_DESTROY and WM_NCDESTROY on
//   destruction; DefWindowProcW answers WM_CLOSE (destroys), WM_GETTEXT, WM_GETTEXTLENGTH,
//   WM_SETTEXT and the restore, minimise, maximise and close system commands.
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
HWND GetWindow(HWND window, UINT relation);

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

// Asks the process that owns a top-level window to restore, show and raise it and make it the
// foreground window. TRUE when the request was handed to a live owner (for a window of this
// process the activation is done at once).
BOOL RequestActivateWindow(HWND window);

}  // namespace platform
