#pragma once
// The message map of the online renew step handlers: WM_TIMER with map id 0 goes to the
// handler's OnTimer with the handler's handled flag set first (OnTimer clears it for a timer
// that is not its own) and the result 0; the flag is restored afterwards, as the page
// controller's chain expects. TRUE only when the handler kept the message handled.
#include "platform/core/WinTypes.h"
#include "platform/window/WindowTypes.h"

template <class Handler>
BOOL RouteStepTimerMessage(Handler& handler, int& handledFlag, UINT message, WPARAM wParam, LRESULT& result,
                           DWORD mapId) {
  const int saved = handledFlag;
  BOOL handled = FALSE;
  if (mapId == 0 && message == WM_TIMER) {
    handledFlag = 1;
    handler.OnTimer(static_cast<UINT_PTR>(wParam));
    result = 0;
    handled = handledFlag ? TRUE : FALSE;
  }
  handledFlag = saved;
  return handled;
}
