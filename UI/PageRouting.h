#pragma once
// How a page controller and its step handlers share out the main window's events and messages.
//
// - Events: a controller takes an event only when its sender is the page or lies inside it (an
//   event without a sender window is offered too); it offers the event to its children in order,
//   and the first non-zero answer ends the round.
// - Messages: every handler's map answers only for map id 0. A child map is asked in order and
//   the first TRUE ends the round. A leaf handler's timer map (TimerMap) saves its handled flag,
//   sets it, runs OnTimer with the timer id, sets the result to 0 and answers TRUE only when
//   OnTimer kept the flag set (a handler that does not own the timer clears it), then restores
//   the saved flag. A leaf handler matches command events by the sender's name (RunCommand).
#include <initializer_list>
#include <string>
#include <utility>

#include "platform/core/WinTypes.h"
#include "platform/window/WindowTypes.h"
#include "toolkit/window/SEvents.h"
#include "toolkit/window/SWindow.h"

namespace page_routing {

// False only when the sender is a window that is neither the page nor inside it.
inline bool IsFromPage(const SOUI::EventArgs* e, const SOUI::SWindow* page) {
  if (!e->sender) return true;
  for (const SOUI::SWindow* w = e->sender; w; w = w->GetParent())
    if (w == page) return true;
  return false;
}

// The first non-zero answer of the handlers, in order; 0 when none takes the event.
template <class... Handlers>
int OfferEvent(SOUI::EventArgs* e, Handlers&... handlers) {
  int answer = 0;
  ((answer = answer ? answer : static_cast<int>(handlers._HandleEvent(e))), ...);
  return answer;
}

// The first handler map that takes the message, in order; FALSE when none does.
template <class... Handlers>
BOOL OfferMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD mapId,
                  Handlers&... handlers) {
  BOOL handled = FALSE;
  ((handled = handled ? handled : handlers.ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId)), ...);
  return handled;
}

// The end of a leaf handler's event map that matched: the event's bubble flag is cleared, the
// handler runs, and the event counts as handled (1) unless the handler set the flag again.
template <class Handler>
int RunHandler(SOUI::EventArgs* e, Handler* self, void (Handler::*handler)()) {
  e->bubbleUp = false;
  (self->*handler)();
  return e->bubbleUp ? 0 : 1;
}

// A leaf handler's command events: the first entry whose name is the sender's runs (command events
// only, 10000) with the event's bubble flag cleared; non-zero unless the handler set the flag again.
template <class Handler>
int RunCommand(SOUI::EventArgs* e, Handler* self,
               std::initializer_list<std::pair<const wchar_t*, void (Handler::*)()>> commands) {
  if (!e || e->GetID() != SOUI::EVT_CMD) return 0;
  for (const auto& [name, handler] : commands) {
    if (e->nameFrom == name) return RunHandler(e, self, handler);
  }
  return 0;
}

// A leaf handler's message map: WM_TIMER to onTimer (id) with the handled flag as described above.
template <class OnTimer>
BOOL TimerMap(int& handledFlag, UINT message, WPARAM wParam, LRESULT& result, DWORD mapId, OnTimer onTimer) {
  const int saved = handledFlag;
  BOOL handled = FALSE;
  if (mapId == 0 && message == WM_TIMER) {
    handledFlag = 1;
    onTimer(static_cast<UINT_PTR>(wParam));
    result = 0;
    handled = handledFlag ? TRUE : FALSE;
  }
  handledFlag = saved;
  return handled;
}

}  // namespace page_routing
