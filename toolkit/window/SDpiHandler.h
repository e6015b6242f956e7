#pragma once
// SDpiHandler: the per-monitor scale mixin of a host. A host class derives from it and calls
// ProcessDpiMessage at the end of its message map (after its own handling):
// - WM_INITDIALOG: the host takes the scale of its monitor's DPI and grows (or shrinks) around
//   its centre in proportion, so every host opens at the scale of the screen it is on. The
//   message is left unhandled.
// - WM_DPICHANGED (wParam: the new DPI in the low word; lParam: the suggested RECT): the DPI
//   becomes a scale and, when the scale changes, the host lays itself out again at it and moves
//   to the suggested rectangle's top-left with its size scaled in proportion.
// A DPI becomes a scale as DPI x 100 / 96, rounded to the nearest scale step.
#include "platform/window/Window.h"
#include "toolkit/res/SLayoutSize.h"
#include "toolkit/window/SHostWnd.h"

namespace SOUI {

// The scale steps: 100, 125, 150, 175, 200, 225, 250, 300, 350, 400, 450, 500 percent.
int NormalizeScale(int scale);
inline int ScaleFromDpi(int dpi) { return NormalizeScale(dpi * 100 / 96); }
// The scale of the monitor a window is on (of the primary monitor for none).
int MonitorScaleOf(HWND window);
// A rectangle of the same centre as `rc`, its size scaled from `from` to `to` percent.
CRect ScaleAroundCentre(const CRect& rc, int from, int to);

template <class T>
class SDpiHandler {
 public:
  BOOL ProcessDpiMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    T* host = static_cast<T*>(this);
    if (msg == WM_INITDIALOG) {
      const int scale = MonitorScaleOf(hwnd), old = host->GetScale();
      if (scale != old) {
        const CRect want = ScaleAroundCentre(host->GetWindowRect(), old, scale);
        host->SetScale(scale, &want);
      }
      return FALSE;
    }
    if (msg != WM_DPICHANGED) return FALSE;
    int scale = ScaleFromDpi(static_cast<int>(wParam & 0xFFFF));
    if (scale != host->GetScale()) host->SetScale(scale, reinterpret_cast<const RECT*>(lParam));
    result = 0;
    return TRUE;
  }
};

// A host class with the mixin at the end of its message map, active while the default layout
// unit is "dp" (sizes in pixels would not grow with the scale): SDpiAware<SHostWnd>,
// SDpiAware<SHostDialog>.
template <class Base>
class SDpiAware : public Base, public SDpiHandler<SDpiAware<Base>> {
 public:
  using Base::Base;
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD msgMapId = 0) override {
    if (Base::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, msgMapId)) return TRUE;
    if (SLayoutSize::GetDefUnit() != LayoutUnit::dp) return FALSE;
    return this->ProcessDpiMessage(hwnd, msg, wParam, lParam, result);
  }
};

}  // namespace SOUI
