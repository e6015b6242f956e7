#include "UI/OnlineRenewStartRenewHandler.h"

#include <map>

#include "Share/Log.h"
#include "UI/OnlineRenewHandler.h"
#include "UI/OnlineRenewRestart.h"
#include "net/EventReporter.h"
#include "UI/PageRouting.h"

OnlineRenewStartRenewHandler::OnlineRenewStartRenewHandler(OnlineRenewHandler* owner) : owner_(owner) {}

void OnlineRenewStartRenewHandler::OnInit(SOUI::SWindow* root) {
  if (!root) return;
  host_ = root->GetHostHwnd();
  page_ = root->FindChildByName(L"page_online_renew_start_renew");
  workTab_ = root->FindChildByName2<SOUI::STabCtrl>(L"tabctrl_page_online_renew_work");
  statusTab_ = root->FindChildByName2<SOUI::STabCtrl>(L"tabctrl_page_online_renew_status");
  if (!page_ || !workTab_) {
    LOG_ERROR(L"在线重装重启页: 页面或工作页签缺失");
    return;
  }
  workTabSelChanged_.Subscribe(workTab_, SOUI::EVT_TAB_SELCHANGED,
                               SOUI::Subscriber(&OnlineRenewStartRenewHandler::OnWorkTabSelChanged, this));
}

bool OnlineRenewStartRenewHandler::OnWorkTabSelChanged(SOUI::EventArgs* e) {
  auto* change = static_cast<SOUI::EventTabSelChanged*>(e);
  if (change && change->uNewSel == kStartRenewPage) {
    if (statusTab_) statusTab_->SetCurSel(kStartRenewPage);
    OnStart();
  }
  return false;
}

void OnlineRenewStartRenewHandler::OnStart() {
  LOG_TRACE(L"===BEGIN===  在线重装 开始重装 开始 ===BEGIN===");
  const SelectedSystemImageInfo image =
      owner_ ? owner_->GetSelectWorkHandler().GetSelectedImage() : SelectedSystemImageInfo{};
  ShowTarget(image);
  std::map<std::wstring, std::wstring> extra = {{L"event_type", L"parameter"},
                                                {L"condition_result", L"1"},
                                                {L"condition_cause", L""},
                                                {L"system", online_renew::RestartReportSystemText(image)}};
  ReportUsageEvent(L"MainWnd", L"", L"process", std::move(extra), L"parameter");
}

void OnlineRenewStartRenewHandler::ShowTarget(const SelectedSystemImageInfo& image) {
  if (!page_) return;
  if (SOUI::SWindow* text = page_->FindChildByName(L"text_dst_system"))
    text->SetWindowText(online_renew::RestartTargetText(image));
}

void OnlineRenewStartRenewHandler::OnBtnRestartImmediately() { online_renew::RestartComputerNow(); }

void OnlineRenewStartRenewHandler::OnBtnRestartLate() { online_renew::RestartComputerLater(host_); }

void OnlineRenewStartRenewHandler::OnTimer(UINT_PTR) { SetMsgHandled(0); }

int OnlineRenewStartRenewHandler::_HandleEvent(SOUI::EventArgs* e) {
  if (!page_) return 0;
  return page_routing::RunCommand<OnlineRenewStartRenewHandler>(
      e, this,
      {{L"btn_restart_late", &OnlineRenewStartRenewHandler::OnBtnRestartLate},
       {L"btn_restart", &OnlineRenewStartRenewHandler::OnBtnRestartImmediately}});
}

BOOL OnlineRenewStartRenewHandler::ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM, LRESULT& result,
                                                        DWORD mapId) {
  return page_routing::TimerMap(msgHandled_, message, wParam, result, mapId, [this](UINT_PTR id) { OnTimer(id); });
}
