/*
 * Fades a host window in: it is shown at alpha 0, then its alpha rises after each sleep of stepMs
 * until durationMs.
 */
#include "uikit/HostBlend.h"

#include <string>

#include "platform/core/Clock.h"
#include "toolkit/window/SHostWnd.h"

namespace uikit {

void ShowHostWithBlend(SOUI::SHostWnd& host, int durationMs, int stepMs) {
  const int target = host.GetAlpha();
  host.SetHostAttribute(L"alpha", L"0");
  host.ShowWindow(SW_SHOW);
  if (stepMs <= 0 || durationMs <= 0) {
    host.SetHostAttribute(L"alpha", std::to_wstring(target));
    return;
  }
  // With the defaults, 8 steps take an alpha of 255 through 31, 63, … up to 255 (255 * 80 / 80).
  for (int elapsed = stepMs; elapsed <= durationMs; elapsed += stepMs) {
    platform::Clock().SleepMs(static_cast<unsigned>(stepMs));
    host.SetHostAttribute(L"alpha", std::to_wstring(target * elapsed / durationMs));
  }
}

}  // namespace uikit
