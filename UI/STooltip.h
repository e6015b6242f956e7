#pragma once
// STooltip: a tooltip window of its own ("LAYOUT:XML_DLG_TOOLTIP"): a dark bubble with an arrow
// that shows centred above the tool, 2 pixels over its top, once the mouse has rested on the tool
// for the delay (timer 1), stays 5000 ms (timer 2) and hides when the mouse leaves the tool or a
// button is pressed; a double click leaves it. Moving over the tool while it shows neither
// restarts the delay nor moves it. Hiding drops the text: a new UpdateTip is needed before it shows
// again. A tool rectangle that is all zero (or has no height) counts as everywhere.
//
// Whoever uses it creates its window (a top-most tool window that never takes the activation,
// such as kTooltipPopupStyle / kTooltipPopupExStyle) and routes a host's tips to it (for example
// SMgrTooltip::SetWindowTip). The object deletes itself after its window's final message; its
// timers go with the window. UI thread only.
#include <cstdint>
#include <map>
#include <string>

#include "toolkit/window/SToolTip.h"
#include "uikit/SDlgBaseWnd.h"

class STooltip : public SOUI::IToolTip, public SOUI::SDlgBaseWnd {
 public:
  static constexpr UINT_PTR kTimerDelay = 1;
  static constexpr UINT_PTR kTimerDuration = 2;
  static constexpr int kDuration = 5000;
  static constexpr int kGapAboveTool = 2;
  static constexpr int kMaxTextWidth = 400;

  explicit STooltip(int delayMs);

  // IToolTip, in this order.
  BOOL PreTranslateMessage(MSG* msg) override;
  // "\n" written as a backslash and an "n" becomes a line feed.
  void UpdateTip(const SOUI::TIPID& id, const SOUI::CRect& rc, const std::wstring& tip, int scale) override;
  void ClearTip() override;
  void RelayEvent(const MSG* msg) override;
  // An extra offset for the tips of one toolkit window.
  virtual void SetTipOffset(DWORD swnd, int x, int y);

  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD msgMapId = 0) override;

  // The tooltip window's rectangle moved centred above the tool of `window` (screen coordinates).
  SOUI::CRect CalcTipRect(HWND window) const;

  const std::wstring& GetText() const { return text_; }
  const SOUI::CRect& GetToolRect() const { return toolRect_; }
  const SOUI::TIPID& GetTipId() const { return tipId_; }
  int GetDelay() const { return delay_; }
  int GetDuration() const { return duration_; }

 protected:
  void OnFinalMessage(HWND hwnd) override;

 private:
  int OnInitDialog();
  // Timers 1 and 2; the host's own timers go on to the base.
  void OnTimer(UINT_PTR id) override;
  void ShowTip(bool show);

  std::int32_t delay_;
  std::int32_t duration_ = kDuration;
  std::wstring text_;
  SOUI::CRect toolRect_;
  SOUI::TIPID tipId_;
  HWND hostWnd_ = nullptr;
  std::map<std::uint32_t, SOUI::CPoint> offsets_;
  SOUI::SWindow* textCtrl_ = nullptr;
};
