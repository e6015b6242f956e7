#pragma once
// SDpiHandler: the per-monitor scale mixin of a host. A host class derives from it and calls
// ProcessDpiMessage at the end of its message map (after its own handling): on WM_DPICHANGED
// (wParam: the new DPI in the low word; lParam: the suggested RECT) the DPI becomes a scale
// (DPI x 100 / 96, rounded to the nearest scale step) and, when the scale changes, the host lays
// itself out again at it and moves to the suggested rectangle's top-left with its size scaled in
// proportion.
#include "toolkit/window/SHostWnd.h"

namespace SOUI {

// The scale steps: 100, 125, 150, 175, 200, 225, 250, 300, 350, 400, 450, 500 percent.
int NormalizeScale(int scale);
inline int ScaleFromDpi(int dpi) { return NormalizeScale(dpi * 100 / 96); }

template <class T>
class SDpiHandler {
 public:
  BOOL ProcessDpiMessage(HWND, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (msg != WM_DPICHANGED) return FALSE;
    T* host = static_cast<T*>(this);
    int scale = ScaleFromDpi(static_cast<int>(wParam & 0xFFFF));
    if (scale != host->GetScale()) host->SetScale(scale, reinterpret_cast<const RECT*>(lParam));
    result = 0;
    return TRUE;
  }
};

}  // namespace SOUI
