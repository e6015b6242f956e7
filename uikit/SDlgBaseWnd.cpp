/*
 * Provides the tooltip swap helpers shared by the window bases, plus SDlgBaseWnd's style pool and
 * message routing. Each message first passes native reflection. Then, by kind, it gets the tooltip
 * swap on create and destroy, growth on display change, the receivers, or the main-thread
 * dispatcher. Anything still unhandled goes to the host, and to the DPI mixin when the unit is dp.
 */
#include "uikit/SDlgBaseWnd.h"

#include "Share/AppTheme.h"
#include "Share/MainThreadDispatcher.h"
#include "toolkit/SApplication.h"
#include "toolkit/res/SLayoutSize.h"
#include "uikit/SMgrTooltip.h"

namespace SOUI {

void ReplaceHostToolTip(SHostWnd& host, SMessageLoop* loop) {
  IToolTip* old = host.GetToolTip();
  if (!old) return;
  // The old tooltip leaves the loop's filter list before the factory destroys it, and the new one
  // joins only after the host holds it.
  if (loop) loop->RemoveMessageFilter(old);
  SApplication* app = SApplication::getSingletonPtr();
  if (IToolTipFactory* factory = app ? app->GetToolTipFactory() : nullptr) factory->DestroyToolTip(old);
  // Allocated with new; ReleaseHostToolTip deletes it.
  auto* mgr = new SMgrTooltip();
  host.SetToolTip(mgr);
  if (loop) loop->AddMessageFilter(mgr);
}

void ReleaseHostToolTip(SHostWnd& host, SMessageLoop* loop) {
  auto* mgr = dynamic_cast<SMgrTooltip*>(host.GetToolTip());
  // Only an SMgrTooltip is removed; a factory tooltip, left in place when replacement is off, is
  // not touched here.
  if (!mgr) return;
  if (loop) loop->RemoveMessageFilter(mgr);
  host.SetToolTip(nullptr);
  delete mgr;
}

SDlgBaseWnd::SDlgBaseWnd(const std::wstring& layoutResId)
    : SHostWnd(layoutResId), stylePool_(MakeRef<SStylePool>()), themeName_(GetAppThemeStyle()) {}

SDlgBaseWnd::~SDlgBaseWnd() { ReleasePrivateStylePool(stylePool_, poolPushed_); }

BOOL SDlgBaseWnd::InitFromXml(pugi::xml_node xmlSoui) {
  InitPrivateStylePool(stylePool_, poolPushed_, xmlSoui, themeName_);
  return SHostWnd::InitFromXml(xmlSoui);
}

SMgrTooltip* SDlgBaseWnd::GetMgrTooltip() const { return dynamic_cast<SMgrTooltip*>(GetToolTip()); }

BOOL SDlgBaseWnd::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                       DWORD msgMapId) {
  result = 0;
  // The flush runs before reflection and routing, and the message then carries on through the rest
  // of the routing.
  if (msg == WM_INITDIALOG) MainThreadDispatcher::Instance().Flush();  // and on
  if (ReflectNotifications(msg, wParam, lParam, result)) return TRUE;
  switch (msg) {
    case WM_CREATE: {
      SHostWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, msgMapId);
      if (replaceTooltip_) ReplaceHostToolTip(*this, GetMsgLoop());
      return TRUE;
    }
    case WM_DESTROY:
      if (replaceTooltip_) ReleaseHostToolTip(*this, GetMsgLoop());
      // The tooltip is released before the host handles WM_DESTROY, and the message is reported
      // handled whatever the host returns.
      SHostWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, msgMapId);
      return TRUE;
    case WM_DISPLAYCHANGE: GrowToMinSizeOnDisplayChange(*this, lParam); return TRUE;
    case WM_COPYDATA:
    case WM_COMMAND:
    case WM_TIMER:
      if (receivers_.Dispatch(msg, wParam, lParam, result)) return TRUE;
      break;
    case UM_MAINTHREAD_TASK:
      // Handled here so that this message, though above WM_USER, never reaches the receivers.
      MainThreadDispatcher::Instance().OnWindowMessage(hwnd, msg, wParam, lParam);
      result = 0;
      return TRUE;
    default:
      if (msg >= WM_USER && receivers_.Dispatch(msg, wParam, lParam, result)) return TRUE;
      break;
  }
  if (SHostWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, msgMapId)) return TRUE;
  // The DPI mixin sees only messages the host left unhandled.
  if (SLayoutSize::GetDefUnit() == LayoutUnit::dp) return ProcessDpiMessage(hwnd, msg, wParam, lParam, result);
  return FALSE;
}

}  // namespace SOUI
