#pragma once
// Window-procedure hooks: any number of hook objects watch one window of this process. The
// window's procedure is replaced once by a shared hook procedure that calls each object's
// handlers before and after the window's own procedure; the last object to leave puts the
// original procedure back.
//
// Two variants keep their own tables:
// - CjHookWndProc, whose handlers are its two virtual operations. Its tables have no lock: use
//   it only on the thread that owns the watched windows.
// - The holder variant (holder_hooks), keyed by an owner object and guarded by one mutex, so
//   owners may attach and detach from any thread; its handlers run outside the mutex.
#include <functional>

#include "platform/window/WindowTypes.h"

// A handler: (window, message, wParam, lParam) → result.
using HookHandler = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

class CjHookWndProc {
 public:
  CjHookWndProc() = default;
  // Hooks the window with PreWndProc before and PostWndProc after its procedure.
  explicit CjHookWndProc(HWND window);
  virtual ~CjHookWndProc();  // Unhook
  CjHookWndProc(const CjHookWndProc&) = delete;
  CjHookWndProc& operator=(const CjHookWndProc&) = delete;

  // 0 when hooked; -1 when the handle is not a window or this object already watches one.
  int Hook(HWND window, HookHandler before, HookHandler after);
  void Unhook();

  // A before handler returns 1 to let the message through, 0 to swallow it (the message's result
  // is then 0) and anything else to answer for the window. Both return 1 here.
  virtual LRESULT PreWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  virtual LRESULT PostWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  HWND GetHookedWindow() const { return window_; }

 private:
  HWND window_ = nullptr;
};

// The in-process half of the window hook holder: its tables, keyed by the holder object.
namespace holder_hooks {

// 0, or -1 when the handle is not a window. Replaces what the same owner had on the window.
int HookLocal(const void* owner, HWND window, HookHandler before, HookHandler after);
// Removes the owner's handlers from the window; 0.
int UnhookLocal(const void* owner, HWND window);
// The shared hook procedure of the holder variant.
LRESULT HolderWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace holder_hooks
