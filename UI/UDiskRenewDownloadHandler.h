#pragma once
// The USB-disk page's download step (work page 1, "page_udisk_renew_download"): so far its place
// in the page (udisk_renew::StepHandler: start on a real change to work page 1, status page 1,
// timers passed on) and its command "btn_cancel_make". The download task and its display come
// with their own work through the start hook.
#include "UI/UDiskRenewStep.h"

class UDiskRenewDownloadHandler : public udisk_renew::StepHandler {
 public:
  explicit UDiskRenewDownloadHandler(UDiskRenewHandler* owner);

  // "btn_cancel_make": the cancel of the download (its confirmation and the re-format come with
  // the download page).
  void OnBtnCancelMake();

  int _HandleEvent(SOUI::EventArgs* e) override;
};
