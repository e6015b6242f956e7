#include "UI/UDiskRenewDownloadHandler.h"

#include "Share/Log.h"

UDiskRenewDownloadHandler::UDiskRenewDownloadHandler(UDiskRenewHandler* owner)
    : StepHandler(owner, L"page_udisk_renew_download", udisk_renew::kDownloadPage) {}

void UDiskRenewDownloadHandler::OnBtnCancelMake() { LOG_INFO(L"U盘重装: 取消下载"); }

int UDiskRenewDownloadHandler::_HandleEvent(SOUI::EventArgs* e) {
  using H = UDiskRenewDownloadHandler;
  return udisk_renew::DispatchCommand<H>(e, page_, this, {{L"btn_cancel_make", &H::OnBtnCancelMake}});
}
