#pragma once
// WelcomeDlg: the reminder the main window shows once after start-up (layout
// "LAYOUT:XML_DLG_WELCOME", title "提醒"): quit anti-virus software and firewalls, or allow
// what they ask about. "btn_confirm" ("好的") ends it with 1, "btn_close" with 8.
#include "UI/EasyDlgBase.h"

class WelcomeDlg : public EasyDlgBase {
 public:
  WelcomeDlg();

  int OnInitDialog(SOUI::SDlgBase* dialog, HWND focus, LPARAM param) override;
  int OnClose() override { return 0; }
  int OnConfirm() override { return 1; }
  int OnCancel() override { return 1; }
  std::int64_t DoModal(HWND parent) override { return EasyDlgBase::DoModal(parent); }
};
