#pragma once
// STooltipCmn: the program's tooltip popup over "LAYOUTGLOBAL:dlg_tooltip". A top-most tool
// window that never takes the activation. The tip shows 300 ms after the mouse comes to rest
// inside the tip's area, 24 pixels below the cursor (kept on the cursor's monitor), and hides
// after 5 s, when the mouse leaves the area, or on a click; ClearTip drops the text, so nothing
// shows again before the next UpdateTip. WM_CLOSE does not close it; when its window is
// destroyed the popup deletes itself.
#include <string>

#include "toolkit/window/SToolTip.h"
#include "uikit/SDlgBaseWnd.h"

namespace SOUI {

constexpr const wchar_t* kTooltipPopupTitle = L"template_stooltipcmn";
constexpr DWORD kTooltipPopupStyle = 0x82000003;    // WS_POPUP | WS_CLIPCHILDREN | 3
constexpr DWORD kTooltipPopupExStyle = 0x08000088;  // WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST
constexpr int kTooltipCursorOffset = 24;
constexpr int kTooltipMaxWidth = 600;

class STooltipCmn : public IToolTip, public SDlgBaseWnd {
 public:
  static constexpr UINT_PTR kTimerDelay = 1;
  static constexpr UINT_PTR kTimerDuration = 2;

  STooltipCmn();

  BOOL PreTranslateMessage(MSG* msg) override;
  void UpdateTip(const TIPID& id, const CRect& rc, const std::wstring& tip, int scale) override;
  void ClearTip() override;
  void RelayEvent(const MSG* msg) override;

  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD msgMapId = 0) override;

  const std::wstring& GetText() const { return text_; }
  const CRect& GetTipRect() const { return tipRect_; }
  const TIPID& GetTipId() const { return tipId_; }
  int GetDelay() const { return delay_; }
  int GetDuration() const { return duration_; }

 protected:
  void OnFinalMessage(HWND hwnd) override;

 private:
  void ShowTip();
  void HideTip();

  int delay_ = 300;
  int duration_ = 5000;
  std::wstring text_;
  CRect tipRect_;
  TIPID tipId_;
  SWindow* textWindow_ = nullptr;
};

}  // namespace SOUI
