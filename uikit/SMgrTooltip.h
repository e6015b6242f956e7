#pragma once
// SMgrTooltip: the tooltip every host window of the program carries. It routes the toolkit's
// tooltip calls by the window that shows the tip (the first field of the tip id); everything
// without a route of its own goes to the default route, key 0, which holds the shared popup
// (STooltipCmn) the manager makes and destroys.
//
// The popup never gets a tooltip of its own: a tooltip factory asks WantsToolTip first, which is
// false for the popup's window and for any window made while a popup is being made.
#include <map>

#include "toolkit/window/SToolTip.h"

namespace SOUI {

class SWindow;

class SMgrTooltip : public IToolTip {
 public:
  SMgrTooltip();
  ~SMgrTooltip() override;
  SMgrTooltip(const SMgrTooltip&) = delete;
  SMgrTooltip& operator=(const SMgrTooltip&) = delete;

  BOOL PreTranslateMessage(MSG* msg) override;
  void UpdateTip(const TIPID& id, const CRect& rc, const std::wstring& tip, int scale) override;
  void ClearTip() override;
  void RelayEvent(const MSG* msg) override;

  // Routes the window's tips (and, with recursive, those of every descendant) to `tip`.
  void SetWindowTip(SWindow* wnd, IToolTip* tip, bool recursive);
  // Sets one route; the previous one (or null).
  IToolTip* SetTip(std::int32_t swnd, IToolTip* tip);
  // Removes one route; how many were removed.
  int RemoveWindowTip(std::int32_t swnd);
  IToolTip* GetTip(std::int32_t swnd) const;
  // The popup behind the default route (null when it could not be made).
  IToolTip* GetDefaultTip() const { return GetTip(0); }

  // Whether a tooltip factory should give the host window a tooltip.
  static bool WantsToolTip(HWND host);

 private:
  std::map<std::int32_t, IToolTip*> routes_;
};

}  // namespace SOUI
