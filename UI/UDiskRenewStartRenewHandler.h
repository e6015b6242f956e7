#pragma once
// The USB-disk page's make step (work page 2, "page_udisk_renew_start_renew"): so far its place in
// the page (udisk_renew::StepHandler: start on a real change to work page 2, status page 2, timers
// passed on) and its commands "btn_back_home" (back to the select page) and "btn_help". The make
// task and its display come with their own work through the start hook.
#include <string>

#include "UI/UDiskRenewStep.h"

class UDiskRenewStartRenewHandler : public udisk_renew::StepHandler {
 public:
  explicit UDiskRenewStartRenewHandler(UDiskRenewHandler* owner);

  void OnBtnBackHome();
  // The help page comes with the make page.
  void OnBtnHelp();

  // The make state: 0 installing (from construction, and while a make runs), 1 USB disk missing,
  // 3 error, 4 finished. The main window's guards read it while the work tab is at 2.
  int GetMakeState() const { return makeState_; }
  // The panel switches: each sets its state and shows its panel ("wnd_udisk_install",
  // "wnd_udisk_missing_error", "wnd_udisk_error" with the reason in "text_error_reason",
  // "wnd_udisk_finish") in place of the one shown, when the page has it.
  void ShowInstalling();
  void ShowDeviceMissing();
  void ShowError(const std::wstring& reason);
  void ShowFinished();

  int _HandleEvent(SOUI::EventArgs* e) override;

 private:
  void ShowPanel(int state, const wchar_t* name);

  int makeState_ = 0;
  SOUI::SWindow* shownPanel_ = nullptr;
};
