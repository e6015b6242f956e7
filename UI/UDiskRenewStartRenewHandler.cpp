#include "UI/UDiskRenewStartRenewHandler.h"

#include "Share/Log.h"

UDiskRenewStartRenewHandler::UDiskRenewStartRenewHandler(UDiskRenewHandler* owner)
    : StepHandler(owner, L"page_udisk_renew_start_renew", udisk_renew::kMakePage) {}

void UDiskRenewStartRenewHandler::OnBtnBackHome() {
  if (workTab_) workTab_->SetCurSel(udisk_renew::kSelectPage);
}

void UDiskRenewStartRenewHandler::ShowPanel(int state, const wchar_t* name) {
  makeState_ = state;
  if (shownPanel_) shownPanel_->SetVisible(false);
  shownPanel_ = page_ ? page_->FindChildByName(name) : nullptr;
  if (shownPanel_) shownPanel_->SetVisible(true);
}

void UDiskRenewStartRenewHandler::ShowInstalling() { ShowPanel(0, L"wnd_udisk_install"); }
void UDiskRenewStartRenewHandler::ShowDeviceMissing() { ShowPanel(1, L"wnd_udisk_missing_error"); }
void UDiskRenewStartRenewHandler::ShowError(const std::wstring& reason) {
  if (SOUI::SWindow* panel = page_ ? page_->FindChildByName(L"wnd_udisk_error") : nullptr)
    if (SOUI::SWindow* text = panel->FindChildByName(L"text_error_reason")) text->SetWindowText(reason);
  ShowPanel(3, L"wnd_udisk_error");
}
void UDiskRenewStartRenewHandler::ShowFinished() { ShowPanel(4, L"wnd_udisk_finish"); }

void UDiskRenewStartRenewHandler::OnBtnHelp() { LOG_INFO(L"U盘重装: 帮助"); }

int UDiskRenewStartRenewHandler::_HandleEvent(SOUI::EventArgs* e) {
  using H = UDiskRenewStartRenewHandler;
  return udisk_renew::DispatchCommand<H>(e, page_, this,
                                         {{L"btn_back_home", &H::OnBtnBackHome}, {L"btn_help", &H::OnBtnHelp}});
}
