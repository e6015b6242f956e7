/*
 * A message-only host window for the UI thread. `CreateMsgWindow` gives the host an empty layout
 * whose root carries the title and creates it under HWND_MESSAGE. `ProcessWindowMessage` consumes
 * the dispatcher's message itself. It hands WM_COPYDATA, WM_COMMAND, WM_TIMER and user-range
 * messages to a snapshot of the listeners, then still lets the host base class process them.
 */
#include "UI/SWnd2Msg.h"

#include "Share/MainThreadDispatcher.h"
#include "toolkit/core/SStringUtil.h"
#include "platform/window/Window.h"

namespace {

constexpr UINT kDispatcherMessage = 31027;

}  // namespace

SWnd2Msg::SWnd2Msg() : SOUI::SHostWnd(L"") {}

SWnd2Msg::~SWnd2Msg() {
  // The handle is destroyed only while it still names a live window, so a window that is already
  // closed is left alone.
  if (m_hWnd && platform::IsWindow(m_hWnd)) platform::DestroyWindow(m_hWnd);
}

HWND SWnd2Msg::CreateMsgWindow(const std::wstring& name) {
  // The host takes its title from the layout's root; there is nothing else in it.
  SetLayoutXml(L"<SOUI title=\"" + SOUI::XmlEscape(name) + L"\" width=\"0\" height=\"0\"><root/></SOUI>");
  return Create(HWND_MESSAGE, WS_POPUP, 0, 0, 0, 0, 0);
}

LRESULT SWnd2Msg::ForwardToListeners(UINT msg, WPARAM wParam, LPARAM lParam) {
  // A copy: a listener may change the list while it runs.
  const std::vector<SOUI::ISCtrlPartHandler*> listeners = listeners_;
  for (SOUI::ISCtrlPartHandler* listener : listeners) {
    if (msg >= WM_USER) {
      listener->OnUserMessage(msg, wParam, lParam);
    } else if (msg == WM_TIMER) {
      listener->OnTimer(static_cast<UINT_PTR>(wParam));
    } else if (msg == WM_COMMAND) {
      listener->OnCommand(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam));
    } else if (msg == WM_COPYDATA) {
      listener->OnCopyData(wParam, lParam);
    }
  }
  return 0;
}

BOOL SWnd2Msg::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                    DWORD msgMapId) {
  // This id lies above WM_USER, so it is tested first: it goes only to the dispatcher, never to
  // the listeners or the base class.
  if (msg == kDispatcherMessage) {
    MainThreadDispatcher::Instance().OnWindowMessage(hwnd, msg, wParam, lParam);
    result = 0;
    return TRUE;
  }
  if (msg == WM_COPYDATA || msg == WM_COMMAND || msg == WM_TIMER || msg >= WM_USER) {
    ForwardToListeners(msg, wParam, lParam);
    result = 0;
  }
  return SOUI::SHostWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, msgMapId);
}
