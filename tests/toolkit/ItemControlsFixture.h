#pragma once
// Shared pieces of the scrolling and item control tests: a host over layout text that records
// the events reaching it, and input injected through the window system (mouse at host client
// points, keys to the foreground window).
#include <string>
#include <utility>
#include <vector>

#include "platform/window/Window.h"
#include "platform/window/WindowBackEnd.h"
#include "tests/toolkit/ToolkitFixture.h"
#include "toolkit/window/SHostWnd.h"

namespace sandpiper::test {

inline void PumpMessages() {
  MSG m{};
  while (platform::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) platform::DispatchMessageW(&m);
}

class LayoutHost : public SOUI::SHostWnd {
 public:
  explicit LayoutHost(const std::wstring& xml) { SetLayoutXml(xml); }
  BOOL _HandleEvent(SOUI::EventArgs* evt) override {
    events.push_back({evt->GetID(), evt->nameFrom});
    return FALSE;
  }
  // Ids of the events that reached the host, in order.
  std::vector<int> EventIds() const {
    std::vector<int> ids;
    for (auto& e : events) ids.push_back(e.first);
    return ids;
  }
  std::vector<std::pair<int, std::wstring>> events;
};

class ItemControlsTest : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    LoadProgramResources();
  }
  HWND Show(SOUI::SHostWnd& host, int x = 100, int y = 100) {
    HWND h = host.Create(nullptr, x, y);
    EXPECT_NE(h, nullptr);
    host.ShowWindow(SW_SHOWNORMAL);
    platform::SetForegroundWindow(h);
    PumpMessages();
    host.UpdateWindow();
    return h;
  }
  static POINT ToScreen(SOUI::SHostWnd& host, SOUI::CPoint pt) {
    POINT s{pt.x, pt.y};
    platform::ClientToScreen(host.m_hWnd, &s);
    return s;
  }
  static void Click(SOUI::SHostWnd& host, SOUI::CPoint pt) {
    POINT s = ToScreen(host, pt);
    platform::InjectMouseInput(WM_MOUSEMOVE, s);
    platform::InjectMouseInput(WM_LBUTTONDOWN, s);
    platform::InjectMouseInput(WM_LBUTTONUP, s);
    PumpMessages();
  }
  static void Drag(SOUI::SHostWnd& host, SOUI::CPoint from, SOUI::CPoint to) {
    platform::InjectMouseInput(WM_MOUSEMOVE, ToScreen(host, from));
    platform::InjectMouseInput(WM_LBUTTONDOWN, ToScreen(host, from));
    PumpMessages();
    platform::InjectMouseInput(WM_MOUSEMOVE, ToScreen(host, to));
    PumpMessages();
    platform::InjectMouseInput(WM_LBUTTONUP, ToScreen(host, to));
    PumpMessages();
  }
  static void Wheel(SOUI::SHostWnd& host, SOUI::CPoint pt, int notches) {
    platform::InjectMouseInput(WM_MOUSEMOVE, ToScreen(host, pt));
    platform::InjectMouseInput(WM_MOUSEWHEEL, ToScreen(host, pt), notches * WHEEL_DELTA);
    PumpMessages();
  }
  // The window system makes no double clicks: the message goes to the host as Windows sends it.
  static void DoubleClick(SOUI::SHostWnd& host, SOUI::CPoint pt) {
    Click(host, pt);
    platform::PostMessageW(host.m_hWnd, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(pt.x, pt.y));
    platform::InjectMouseInput(WM_LBUTTONUP, ToScreen(host, pt));
    PumpMessages();
  }
  static void Key(int vk) {
    platform::InjectKeyInput(vk, true);
    platform::InjectKeyInput(vk, false);
    PumpMessages();
  }
};

}  // namespace sandpiper::test
