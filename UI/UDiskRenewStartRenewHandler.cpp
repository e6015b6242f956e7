#include "UI/UDiskRenewStartRenewHandler.h"

#include "Share/Log.h"

UDiskRenewStartRenewHandler::UDiskRenewStartRenewHandler(UDiskRenewHandler* owner)
    : StepHandler(owner, L"page_udisk_renew_start_renew", udisk_renew::kMakePage) {}

void UDiskRenewStartRenewHandler::OnBtnBackHome() {
  if (workTab_) workTab_->SetCurSel(udisk_renew::kSelectPage);
}

void UDiskRenewStartRenewHandler::OnBtnHelp() { LOG_INFO(L"U盘重装: 帮助"); }

int UDiskRenewStartRenewHandler::_HandleEvent(SOUI::EventArgs* e) {
  using H = UDiskRenewStartRenewHandler;
  return udisk_renew::DispatchCommand<H>(e, page_, this,
                                         {{L"btn_back_home", &H::OnBtnBackHome}, {L"btn_help", &H::OnBtnHelp}});
}
