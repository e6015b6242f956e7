/*
 * Binds the restart page and connects its two buttons to the restart functions. _HandleEvent picks
 * the member by the sender's name and RunPageHandlerEvent runs it. Timers pass through
 * RoutePageHandlerTimer to an OnTimer that declines them. ShowTarget writes the text for the image
 * its caller passes.
 */
#include "UI/OnlineRenewStartRenewHandler.h"

#include "Share/Log.h"
#include "UI/PageHandlerMessages.h"
#include "UI/OnlineRenewRestart.h"

OnlineRenewStartRenewHandler::OnlineRenewStartRenewHandler(OnlineRenewHandler* owner) : owner_(owner) {}

void OnlineRenewStartRenewHandler::OnInit(SOUI::SWindow* root) {
  if (!root) return;
  // host_ is the window that restart later posts WM_QUIT to.
  host_ = root->GetHostHwnd();
  page_ = root->FindChildByName(L"page_online_renew_start_renew");
  workTab_ = root->FindChildByName2<SOUI::STabCtrl>(L"tabctrl_page_online_renew_work");
  // Only logs; ShowTarget and _HandleEvent check page_ themselves.
  if (!page_ || !workTab_) LOG_ERROR(L"在线重装重启页: 页面或工作页签缺失");
}

void OnlineRenewStartRenewHandler::ShowTarget(const SelectedSystemImageInfo& image) {
  if (!page_) return;
  if (SOUI::SWindow* text = page_->FindChildByName(L"text_dst_system"))
    text->SetWindowText(online_renew::RestartTargetText(image));
}

// On false the page stays as it is.
void OnlineRenewStartRenewHandler::OnBtnRestartImmediately() { online_renew::RestartComputerNow(); }

void OnlineRenewStartRenewHandler::OnBtnRestartLate() { online_renew::RestartComputerLater(host_); }

void OnlineRenewStartRenewHandler::OnTimer(UINT_PTR) { SetMsgHandled(0); }

int OnlineRenewStartRenewHandler::_HandleEvent(SOUI::EventArgs* e) {
  // Only command events, and only once the page is bound.
  if (!e || !page_ || e->GetID() != SOUI::EVT_CMD) return 0;
  void (OnlineRenewStartRenewHandler::*handler)() = nullptr;
  if (e->nameFrom == L"btn_restart_late")
    handler = &OnlineRenewStartRenewHandler::OnBtnRestartLate;
  else if (e->nameFrom == L"btn_restart")
    handler = &OnlineRenewStartRenewHandler::OnBtnRestartImmediately;
  // Any other sender returns 0 and stays unhandled.
  if (!handler) return 0;
  return RunPageHandlerEvent(e, this, handler);
}

BOOL OnlineRenewStartRenewHandler::ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM, LRESULT& result,
                                                        DWORD mapId) {
  return RoutePageHandlerTimer(msgHandled_, message, wParam, result, mapId, [this](UINT_PTR id) { OnTimer(id); });
}
