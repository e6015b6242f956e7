#pragma once
// The USB-disk page's make step (work page 2, "page_udisk_renew_start_renew"): so far its place in
// the page (udisk_renew::StepHandler: start on a real change to work page 2, status page 2, timers
// passed on) and its commands "btn_back_home" (back to the select page) and "btn_help". The make
// task and its display come with their own work through the start hook.
#include "UI/UDiskRenewStep.h"

class UDiskRenewStartRenewHandler : public udisk_renew::StepHandler {
 public:
  explicit UDiskRenewStartRenewHandler(UDiskRenewHandler* owner);

  void OnBtnBackHome();
  // The help page comes with the make page.
  void OnBtnHelp();

  int _HandleEvent(SOUI::EventArgs* e) override;
};
