/*
 * Rounds a scale to a fixed step, reads a monitor's scale from its DPI, and resizes rectangles
 * about their centre.
 */
#include "toolkit/window/SDpiHandler.h"

#include <cstdlib>

namespace SOUI {

int NormalizeScale(int scale) {
  static const int kSteps[] = {100, 125, 150, 175, 200, 225, 250, 300, 350, 400, 450, 500};
  int best = kSteps[0];
  for (int s : kSteps)
    if (std::abs(s - scale) < std::abs(best - scale)) best = s;
  return best;
}

int MonitorScaleOf(HWND window) {
  UINT dpiX = 96, dpiY = 96;
  HMONITOR monitor = platform::MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY);
  // When the monitor's DPI cannot be read, the scale is 100.
  if (platform::GetDpiForMonitor(monitor, 0, &dpiX, &dpiY) != S_OK) return 100;
  return ScaleFromDpi(static_cast<int>(dpiX));
}

CRect ScaleAroundCentre(const CRect& rc, int from, int to) {
  if (from <= 0) return rc;
  // For example, a 200x100 rectangle scaled from 100 to 150 becomes 300x150, shifted 50 left and
  // 25 up.
  const int cx = rc.Width() * to / from, cy = rc.Height() * to / from;
  const int left = rc.left + (rc.Width() - cx) / 2, top = rc.top + (rc.Height() - cy) / 2;
  return CRect(left, top, left + cx, top + cy);
}

}  // namespace SOUI
