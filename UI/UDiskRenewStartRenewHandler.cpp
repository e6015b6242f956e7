#include "UI/UDiskRenewStartRenewHandler.h"

#include "Share/Log.h"
#include "UI/UDiskRenewStep.h"

UDiskRenewStartRenewHandler::UDiskRenewStartRenewHandler(UDiskRenewHandler* owner) : owner_(owner) {}

void UDiskRenewStartRenewHandler::OnInit(SOUI::SWindow* root) {
  if (!root) return;
  root_ = root;
  host_ = root->GetHostHwnd();
  page_ = root->FindChildByName(L"page_udisk_renew_start_renew");
  workTab_ = root->FindChildByName2<SOUI::STabCtrl>(udisk_renew::kWorkTab);
  if (!page_ || !workTab_) {
    LOG_ERROR(L"U盘重装: 页面 page_udisk_renew_start_renew 或工作页签缺失");
    return;
  }
  workTab_->SubscribeEvent(SOUI::EVT_TAB_SELCHANGED, SOUI::Subscriber(&UDiskRenewStartRenewHandler::OnWorkTabSelChanged, this));
}

bool UDiskRenewStartRenewHandler::OnWorkTabSelChanged(SOUI::EventArgs* e) {
  auto* changed = static_cast<SOUI::EventTabSelChanged*>(e);
  if (changed->uNewSel == udisk_renew::kMakePage) OnStart();
  return false;  // every step sees the change
}

void UDiskRenewStartRenewHandler::OnStart() {
  ++starts_;
  if (auto* status = root_ ? root_->FindChildByName2<SOUI::STabCtrl>(udisk_renew::kStatusTab) : nullptr)
    status->SetCurSel(2);
  if (startHook_) startHook_();
}

void UDiskRenewStartRenewHandler::OnTimer(UINT_PTR) { msgHandled_ = 0; }

int UDiskRenewStartRenewHandler::_HandleEvent(SOUI::EventArgs* e) {
  using H = UDiskRenewStartRenewHandler;
  return udisk_renew::DispatchCommand<H>(e, page_, this, {{L"btn_back_home", &H::OnBtnBackHome}, {L"btn_help", &H::OnBtnHelp}});
}

BOOL UDiskRenewStartRenewHandler::ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM, LRESULT& result, DWORD) {
  udisk_renew::SavedHandledFlag saved(msgHandled_);
  if (message != WM_TIMER) return FALSE;
  msgHandled_ = 1;
  OnTimer(static_cast<UINT_PTR>(wParam));
  if (!msgHandled_) return FALSE;
  result = 0;
  return TRUE;
}

void UDiskRenewStartRenewHandler::OnBtnBackHome() {
  if (workTab_) workTab_->SetCurSel(udisk_renew::kSelectPage);
}

void UDiskRenewStartRenewHandler::OnBtnHelp() { LOG_INFO(L"U盘重装: 帮助"); }
