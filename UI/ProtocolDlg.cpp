/*
 * Fills and drives the consent dialog. OnInitDialog caches the named controls, numbers and shows
 * the optional tips, sizes the panel, wires the support links and starts the one-second countdown.
 * OnTimer then counts the confirm button down and runs the tip bubble, and OnConfirm accepts only
 * with the box ticked, otherwise restarting the bubble. Every control is reached through window_,
 * which is set at init, so Find returns null before OnInitDialog.
 */
#include "UI/ProtocolDlg.h"

#include <algorithm>
#include <cwchar>
#include <exception>
#include <utility>
#include <vector>

#include "RUV/SystemFacts.h"
#include "Share/Log.h"
#include "Utility/UtilityFileSystem.h"
#include "Utility/UtilityProcess.h"
#include "disk/DriveLayout.h"
#include "disk/PartitionScan.h"
#include "net/MakerSettings.h"
#include "toolkit/controls/SCmnCtrls.h"
#include "uikit/WkeBridge.h"

using SOUI::SWindow;

namespace {

// The support pages the two links open, below the maker's product page.
constexpr const wchar_t kActivationHelpPage[] = L"help/activation.html";
constexpr const wchar_t kBitLockerHelpPage[] = L"help/bitlocker.html";

void SetVisible(SWindow* w, bool visible) {
  if (w) w->SetAttribute(L"visible", visible ? L"1" : L"0");
}

std::wstring CountdownText(int seconds) { return L"继续重装(" + std::to_wstring(seconds) + L"s)"; }

}  // namespace

ProtocolDlg::ProtocolDlg(std::wstring targetText)
    : EasyDlgBase(L"LAYOUT:XML_DLG_PROTOCOL"), target_(std::move(targetText)) {}

SWindow* ProtocolDlg::Find(const wchar_t* name) const { return window_ ? window_->FindChildByName(name) : nullptr; }

int ProtocolDlg::OnInitDialog(SOUI::SDlgBase* dialog, HWND, LPARAM) {
  window_ = dialog;
  tip_ = Find(L"window_tip");
  confirm_ = Find(L"btn_confirm");
  protocol_ = Find(L"chk_protocol");
  const wchar_t* drives[] = {L"text_sysdrive1", L"text_sysdrive2", L"text_sysdrive3", L"text_sysdrive4"};
  for (int i = 0; i < 4; ++i) sysDrive_[i] = Find(drives[i]);
  notebookTip_ = Find(L"text_notebook_tip");
  bitlockerTip_ = Find(L"text_bitlocker_tip");

  // Tips are numbered after the layout's fixed items: with both tips shown, the notebook tip is 5
  // and the BitLocker tip is 6, and a BitLocker tip shown alone is 5.
  int number = 5;
  panelHeight_ = kBasePanelHeight;
  try {
    if (Utility::HasSystemBattery()) {
      // The heights add up: 380 base, 440 with the notebook tip, 455 with the BitLocker tip, 515
      // with both.
      panelHeight_ += kNotebookTipHeight;
      if (notebookTip_)
        if (SWindow* n = notebookTip_->FindChildByName(L"text_number")) n->SetWindowText(std::to_wstring(number));
      ++number;
      SetVisible(notebookTip_, true);
    } else {
      SetVisible(notebookTip_, false);
    }
  } catch (const std::exception&) {
    // The power status cannot be read: the tip keeps the layout's state and takes no height.
  }

  std::wstring letters;
  std::vector<FixedDriveInfo> fixed;
  ListFixedDrives(fixed);
  for (const FixedDriveInfo& d : fixed) {
    wchar_t volume[8] = {};
    // Builds the device form "\\?\X:", six characters plus the terminator, which fits the
    // 8-character buffer.
    std::swprintf(volume, 8, L"\\\\?\\%c:", static_cast<wchar_t>(d.Letter));
    // Only state 1 counts; each such letter is appended with the separator suffix, so the list
    // text ends with one.
    if (GetVolumeBitLockerState(volume) == 1) letters += std::wstring(1, static_cast<wchar_t>(d.Letter)) + L"盘、";
  }
  if (letters.empty()) {
    SetVisible(bitlockerTip_, false);
  } else {
    panelHeight_ += kBitLockerTipHeight;
    if (bitlockerTip_)
      if (SWindow* n = bitlockerTip_->FindChildByName(L"text_number")) n->SetWindowText(std::to_wstring(number));
    ++number;
    if (SWindow* list = Find(L"text_bitlocker_letters")) list->SetWindowText(letters);
    SetVisible(bitlockerTip_, true);
  }

  std::wstring caption;
  try {
    caption = SystemFacts::getOsCaption();
  } catch (const std::exception&) {
    caption = L"未识别";
  }
  if (SWindow* origin = Find(L"text_origin_sys_version")) origin->SetWindowText(caption);
  if (SWindow* dst = Find(L"text_dst_sys_version")) dst->SetWindowText(target_);
  // Every system-drive label shows the same letter.
  const std::wstring drive(1, Utility::GetSystemDriveLetterW());
  for (SWindow* w : sysDrive_)
    if (w) w->SetWindowText(drive);

  SetPanelHeight();

  // The support links open the maker's pages (http(s) only, through the shell).
  const std::pair<const wchar_t*, const wchar_t*> links[] = {{L"link_activation_help", kActivationHelpPage},
                                                              {L"link_bitlocker_help", kBitLockerHelpPage}};
  for (const auto& [name, page] : links)
    if (SWindow* link = Find(name)) {
      link->SetAttribute(L"href", maker_settings::ProductPageUrl() + page);
      link->SubscribeEvent(SOUI::EVT_CMD, SOUI::Subscriber(&ProtocolDlg::OnSupportLink, this));
    }

  // The first countdown text is set before the timer starts, so the button reads 5 s at once.
  countdown_ = 5;
  if (confirm_) confirm_->SetWindowText(CountdownText(countdown_));
  dialog->SetTimer(kCountdownTimerId, 1000);
  return 0;
}

void ProtocolDlg::SetPanelHeight() {
  SWindow* shadow = Find(L"dlg_main_shadow");
  SWindow* panel = Find(L"dlg_main");
  auto apply = [&] {
    if (shadow) shadow->SetAttribute(L"height", std::to_wstring(panelHeight_ + 10));
    if (panel) panel->SetAttribute(L"height", std::to_wstring(panelHeight_));
  };
  apply();
  // Every line the user agrees to is shown whole: when the items need more room than the heights
  // above give (a tip shown while the power status could not be read, a long system name), the
  // panel grows by what they lack, within the dialog's window.
  SWindow* items = Find(L"protocol_items");
  // Before the dialog exists or without the items container, only the fixed heights apply.
  if (!items || !window_) return;
  window_->GetRoot()->UpdateLayout();
  // bottom starts at the container's top, so a container with no visible children gives a lack of
  // 0 or less and nothing grows.
  int bottom = items->GetWindowRect().top;
  for (SWindow* c : items->GetChildren())
    if (c->IsVisible(false)) bottom = std::max(bottom, c->GetWindowRect().bottom);
  // lackPx is in device pixels; the heights are layout units, so it is scaled by 100/scale and
  // rounded up: 31 px at scale 150 gives (3100+149)/150 = 21.
  const int lackPx = bottom - items->GetWindowRect().bottom;
  if (lackPx <= 0) return;
  const int scale = std::max(1, items->GetScale());
  // The 10 taken off leaves room for the shadow frame, which is 10 taller than the panel; e.g. a
  // 900 px root at scale 150 caps the panel at 590.
  const int room = window_->GetRoot()->GetWindowRect().Height() * 100 / scale - 10;
  panelHeight_ = std::min(room, panelHeight_ + (lackPx * 100 + scale - 1) / scale);
  apply();
  window_->GetRoot()->UpdateLayout();
}

bool ProtocolDlg::OnSupportLink(SOUI::EventArgs* e) {
  // Only a link sender opens a page; the event counts as handled in every case.
  if (auto* link = dynamic_cast<SOUI::SLink*>(e->sender)) uikit::OpenInShell(link->GetHref());
  return true;
}

void ProtocolDlg::OnTimer(UINT_PTR id) {
  if (id == kCountdownTimerId) {
    --countdown_;
    // One tick per second: the text shows the seconds left until the count reaches 0, then the
    // button is enabled and the timer stopped.
    if (countdown_ != 0) {
      if (confirm_) confirm_->SetWindowText(CountdownText(countdown_));
      return;
    }
    if (confirm_) {
      confirm_->SetAttribute(L"enable", L"1");
      confirm_->SetWindowText(L"继续重装");
    }
    if (window_) window_->KillTimer(kCountdownTimerId);
  } else if (id == kTipTimerId) {
    // The bubble stays up in 100 ms steps until the box is ticked or its 2000 ms are spent, so at
    // most 20 ticks.
    if ((protocol_ && protocol_->IsChecked()) || tipTime_ <= 0) {
      SetVisible(tip_, false);
      if (window_) window_->KillTimer(kTipTimerId);
    } else {
      tipTime_ -= 100;
      SetVisible(tip_, true);
    }
  }
}

int ProtocolDlg::OnConfirm() {
  if (protocol_ && protocol_->IsChecked()) return 1;
  tipTime_ = 2000;
  if (window_) {
    // Killing before setting restarts the bubble's full 2000 ms on every unticked click.
    window_->KillTimer(kTipTimerId);
    window_->SetTimer(kTipTimerId, 100);
  }
  return 0;
}
