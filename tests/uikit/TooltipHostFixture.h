#pragma once
// A shown host window of the window bases on the fake clock, for the tooltip tests: the host's
// tooltip manager routes the tips, the tests move and press the mouse over it and let time pass.
#include <memory>
#include <string>

#include "platform/core/Clock.h"
#include "platform/window/WindowBackEnd.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/uikit/UikitFixture.h"
#include "uikit/SDlgBaseWnd.h"

namespace sandpiper::test {

class TooltipHostTest : public UikitTest {
 protected:
  // Makes the host from the layout at (100, 100) and shows it; time runs on the fake clock.
  void ShowTooltipHost(const std::wstring& layout, int width, int height) {
    scoped = std::make_unique<platform::ScopedClock>(clock);
    host.SetLayoutXml(layout);
    ASSERT_TRUE(host.Create(nullptr, WS_POPUP, 0, 100, 100, width, height));
    host.ShowWindow(SW_SHOWNORMAL);
    PumpMessages();
  }
  void TearDown() override {
    if (host.IsWindow()) host.DestroyWindow();
    scoped.reset();
    UikitTest::TearDown();
  }
  // A mouse message at a point of the host's client area, through the input queue.
  void Mouse(UINT msg, int x, int y) {
    POINT s{x, y};
    platform::ClientToScreen(host.m_hWnd, &s);
    platform::InjectMouseInput(msg, s);
    PumpMessages();
  }
  void Wait(int ms) {
    clock->Advance(static_cast<std::uint64_t>(ms));
    PumpMessages();
  }

  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::unique_ptr<platform::ScopedClock> scoped;
  SOUI::SDlgBaseWnd host;
};

}  // namespace sandpiper::test
