#pragma once
// What every handler of the online renew page shares:
// - RoutePageHandlerTimer, the window-message map: it answers only for map id 0 and only WM_TIMER,
//   which it hands to the handler's OnTimer with the handler's message-handled flag set; the
//   message counts as handled when the flag is still set afterwards (result 0). The flag is saved
//   before and restored after, as for every nested map.
// - RunPageHandlerEvent, the end of an event map that matched: the event's bubble flag is cleared,
//   the handler runs, and the event counts as handled (1) unless the handler set the flag again.
#include "platform/core/WinTypes.h"
#include "platform/window/WindowTypes.h"
#include "toolkit/window/SEvents.h"

template <class Handler>
int RunPageHandlerEvent(SOUI::EventArgs* e, Handler* self, void (Handler::*handler)()) {
  e->bubbleUp = false;
  (self->*handler)();
  return e->bubbleUp ? 0 : 1;
}

template <class OnTimer>
BOOL RoutePageHandlerTimer(int& msgHandled, UINT message, WPARAM wParam, LRESULT& result, DWORD mapId,
                           OnTimer&& onTimer) {
  const int saved = msgHandled;
  BOOL handled = FALSE;
  if (mapId == 0 && message == WM_TIMER) {
    msgHandled = 1;
    onTimer(static_cast<UINT_PTR>(wParam));
    result = 0;
    handled = msgHandled ? TRUE : FALSE;
  }
  msgHandled = saved;
  return handled;
}
