#pragma once
// ProtocolDlg: the consent to an online re-install ("LAYOUT:XML_DLG_PROTOCOL"), the last warning
// before the PC changes. It names the system drive that will be wiped, the running system and
// the one to be installed; adds a notebook tip (the PC has a system battery) and a BitLocker tip
// (fixed drives whose first sector says "-FVE-FS-"), numbered 5 and 6 in that order; and takes
// "btn_confirm" only after a five-second countdown (timer 52) and with "chk_protocol" ticked;
// unticked, the bubble "请先勾选同意安装" shows for 2000 ms (timer 53, 100 ms steps). Results: 1
// consent, 2 "btn_cancel", 8 "btn_close", 100 closed by the dialog stack.
#include <string>

#include "UI/EasyDlgBase.h"

class ProtocolDlg : public EasyDlgBase {
 public:
  static constexpr UINT_PTR kCountdownTimerId = 52;
  static constexpr UINT_PTR kTipTimerId = 53;
  static constexpr int kBasePanelHeight = 380;
  static constexpr int kNotebookTipHeight = 60;
  static constexpr int kBitLockerTipHeight = 75;

  explicit ProtocolDlg(std::wstring targetText);

  int OnInitDialog(SOUI::SDlgBase* dialog, HWND focus, LPARAM param) override;
  int OnClose() override { return 0; }
  int OnConfirm() override;
  int OnCancel() override { return 1; }
  void OnTimer(UINT_PTR id) override;
  std::int64_t DoModal(HWND parent) override { return EasyDlgBase::DoModal(parent); }

  int GetCountdown() const { return countdown_; }
  int GetTipTime() const { return tipTime_; }
  // The panel's height as init set it (380, 440, 455 or 515).
  int GetPanelHeight() const { return panelHeight_; }

 private:
  bool OnSupportLink(SOUI::EventArgs* e);
  SOUI::SWindow* Find(const wchar_t* name) const;

  std::wstring target_;
  SOUI::SWindow* tip_ = nullptr;
  SOUI::SWindow* confirm_ = nullptr;
  SOUI::SWindow* protocol_ = nullptr;
  SOUI::SWindow* sysDrive_[4] = {};
  SOUI::SWindow* notebookTip_ = nullptr;
  SOUI::SWindow* bitlockerTip_ = nullptr;
  SOUI::SDlgBase* window_ = nullptr;
  int countdown_ = 5;
  int tipTime_ = 2000;
  // Sets the panel's and its frame's heights; grows the panel when its items need more room.
  void SetPanelHeight();

  int panelHeight_ = kBasePanelHeight;
};
