#pragma once
// The window-message map every handler of the online renew page shares: it answers only for map
// id 0 and only WM_TIMER, which it hands to the handler's OnTimer with the handler's
// message-handled flag set; the message counts as handled when the flag is still set afterwards
// (result 0). The flag is saved before and restored after, as for every nested map.
#include "platform/core/WinTypes.h"
#include "platform/window/WindowTypes.h"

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
