#pragma once
// The message loop of a pop-up: a menu tree (the toolkit's SMenuEx and the program's own menus)
// or a combo box's drop-down list. The pop-ups never take the activation, so the loop runs in
// the caller's thread while the owner's top-level window keeps the foreground. It runs until the
// pop-up is ended, or the top window is no longer the foreground window, and on each message:
//
// - Alt (VK_MENU down or up, plain or system) ends the pop-up with 0 and stays queued (unless
//   the options say Alt is the pop-up's own).
// - A press (left, right or middle button, non-client left or right, left double click) on a
//   window that is not a menu window ends the pop-up with 0 and stays queued for that window
//   (removed instead when it lands in the options' toggle rectangle); a left or right press
//   outside the client area of a menu window ends it too and is removed (unless the options
//   say otherwise); any other press in a menu window is first told to the tracker
//   (OnPressInMenu).
// - WM_MOUSEWHEEL is sent straight to its window.
// - WM_MOUSEMOVE: when its window is not the last mouse window, that one gets WM_MOUSELEAVE;
//   the last mouse window then becomes the message's window when that is a menu window (unless
//   the options turn this off).
// - The message goes to the menu's tooltip (RelayToToolTip), and unless the tooltip took it is
//   dispatched; key messages addressed elsewhere are also sent to the newest menu window.
// - WM_QUIT ends the loop (OnQuit) and is posted again with its code for the loop below.
#include "platform/window/WindowTypes.h"

namespace SOUI {

class IPopupMenuTracker {
 public:
  virtual ~IPopupMenuTracker() = default;
  // Whether the menu has ended (by a choice, a key, EndMenu...).
  virtual bool IsMenuEnded() const = 0;
  // Ends the menu with that command id.
  virtual void EndMenuWith(int id) = 0;
  virtual bool IsMenuWindow(HWND hwnd) const = 0;
  // The most recently shown menu window, or null.
  virtual HWND FrontMenuWindow() const = 0;
  // A press inside a menu window's client area, before it is dispatched.
  virtual void OnPressInMenu(HWND hwnd) { (void)hwnd; }
  // True when the tooltip of the menu window the message is for consumed it.
  virtual bool RelayToToolTip(MSG* msg) { (void)msg; return false; }
  // A WM_QUIT arrived (the loop then stops and posts it again).
  virtual void OnQuit() {}
};

// Where a pop-up departs from a menu's rules (a menu takes the defaults).
struct PopupLoopOptions {
  // Alt ends the pop-up.
  bool altEnds = true;
  // A left or right press in a menu window but outside its client area (a captured mouse) ends
  // the pop-up.
  bool pressOutsideClientEnds = true;
  // The last menu window the mouse moved in gets WM_MOUSELEAVE when the mouse moves elsewhere.
  bool sendMouseLeave = true;
  // A press on this window inside this rectangle (its client coordinates) ends the pop-up and
  // goes no further: the control that opened the pop-up closes it without opening it again.
  HWND toggleWindow = nullptr;
  RECT toggle{};
};

void RunPopupMenuLoop(HWND top, IPopupMenuTracker& tracker, const PopupLoopOptions& options = {});

}  // namespace SOUI
