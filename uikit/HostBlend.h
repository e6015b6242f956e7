#pragma once
// The host-window blend: a window fades in from transparent to its own alpha, as the system's
// blend animation shows a window. The window system here has no animation, so the alpha rises in
// steps on the program's clock (platform/core/Clock.h; tests use a fake one) and the call returns
// once the window is fully shown.
namespace SOUI {
class SHostWnd;
}

namespace uikit {

constexpr int kHostBlendMs = 80;
constexpr int kHostBlendStepMs = 10;

// Shows the host with an alpha of 0 and raises it to the host's alpha in `stepMs` steps over
// `durationMs`.
void ShowHostWithBlend(SOUI::SHostWnd& host, int durationMs = kHostBlendMs, int stepMs = kHostBlendStepMs);

}  // namespace uikit
