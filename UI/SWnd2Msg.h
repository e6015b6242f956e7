#pragma once
// SWnd2Msg: a message-only window of the UI thread, a host without a layout. The dispatcher's
// message 31027 goes to MainThreadDispatcher; WM_COPYDATA, WM_COMMAND, WM_TIMER and every
// message from WM_USER up are handed to the listeners (part handlers, not owned, in list order)
// and left unhandled, so the toolkit's default processing still runs. A base class: subclasses
// chain their own map in front of ProcessWindowMessage.
#include <string>
#include <vector>

#include "toolkit/window/SHostWnd.h"
#include "uikit/SCtrlPart.h"

class SWnd2Msg : public SOUI::SHostWnd {
 public:
  SWnd2Msg();
  ~SWnd2Msg() override;

  // Creates the message-only window (WS_POPUP under HWND_MESSAGE, no size) named name with the
  // application's host class; null on failure.
  HWND CreateMsgWindow(const std::wstring& name);
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD msgMapId = 0) override;
  // Every listener in order; results ignored; 0.
  LRESULT ForwardToListeners(UINT msg, WPARAM wParam, LPARAM lParam);

  std::vector<SOUI::ISCtrlPartHandler*>& GetListeners() { return listeners_; }

 protected:
  std::vector<SOUI::ISCtrlPartHandler*> listeners_;
};
