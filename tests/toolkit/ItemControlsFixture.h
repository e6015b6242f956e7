#pragma once
// Shared pieces of the scrolling and item control tests: a host over layout text that records
// the events reaching it, and input injected through the window system (mouse at host client
// points, keys to the foreground window).
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/window/Window.h"
#include "platform/window/WindowBackEnd.h"
#include "tests/toolkit/ToolkitFixture.h"
#include "toolkit/window/SHostWnd.h"

namespace sandpiper::test {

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

// A host that runs a script of steps while a control's own loop (a menu, a drop-down) runs:
// Run() takes a step on each tick of a 0 ms timer, and a timer message comes only when no
// other message is waiting, so each step runs after everything the previous one caused has
// been handled; when the script is over and the loop still runs, WM_QUIT (99) ends it
// (overran). RunPosted() posts the steps instead, for a fake clock (timers wait for it): each
// step handles what it caused itself. WM_COMMAND ids sent to the host are recorded.
constexpr UINT_PTR kScriptTimer = 4711;
constexpr UINT kScriptStep = WM_USER + 77;

class ScriptedHost : public LayoutHost {
 public:
  explicit ScriptedHost(const std::wstring& xml) : LayoutHost(xml) {}
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD mapId) override {
    if (msg == WM_COMMAND) {
      commands.push_back(static_cast<int>(wParam & 0xFFFF));
      result = 0;
      return TRUE;
    }
    if (msg == kScriptStep) {
      // The posted form of the script, for a fake clock (timers would wait for it): each step
      // handles what it caused itself, then the next one is posted.
      result = 0;
      if (next < steps.size()) steps[next++]();
      if (next < steps.size()) platform::PostMessageW(m_hWnd, kScriptStep, 0, 0);
      return TRUE;
    }
    if (msg == WM_TIMER && wParam == kScriptTimer) {
      result = 0;
      if (next < steps.size()) {
        steps[next++]();
      } else {
        platform::KillTimer(m_hWnd, kScriptTimer);
        // The script is over and the loop still runs: end it the hard way.
        if (!finished || !finished()) {
          overran = true;
          platform::PostQuitMessage(99);
        }
      }
      return TRUE;
    }
    return LayoutHost::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, mapId);
  }
  void Run(std::vector<std::function<void()>> script) {
    steps = std::move(script);
    next = 0;
    overran = false;
    platform::SetTimer(m_hWnd, kScriptTimer, 0, nullptr);
  }
  void RunPosted(std::vector<std::function<void()>> script) {
    steps = std::move(script);
    next = 0;
    platform::PostMessageW(m_hWnd, kScriptStep, 0, 0);
  }
  void Stop() { platform::KillTimer(m_hWnd, kScriptTimer); }
  std::vector<std::function<void()>> steps;
  // Whether the loop under test has ended by itself (unset: it never ends before the script).
  std::function<bool()> finished;
  std::size_t next = 0;
  bool overran = false;
  std::vector<int> commands;
};

inline std::function<void()> Press(int vk) {
  return [vk] {
    platform::InjectKeyInput(vk, true);
    platform::InjectKeyInput(vk, false);
  };
}

class ItemControlsTest : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    LoadProgramResources();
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
