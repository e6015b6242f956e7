#pragma once
// Helpers of the control tests: a host over layout text that records the events reaching it,
// injected input (mouse, keys, typed characters), and a strip of control snapshots compared as
// one golden image per control.
#include <string>
#include <utility>
#include <vector>

#include "tests/toolkit/ToolkitFixture.h"
#include "toolkit/window/SHostWnd.h"

namespace sandpiper::test {

class ControlHost : public SOUI::SHostWnd {
 public:
  explicit ControlHost(const std::wstring& layoutXml) { SetLayoutXml(layoutXml); }
  BOOL _HandleEvent(SOUI::EventArgs* evt) override {
    events.emplace_back(evt->GetID(), evt->nameFrom);
    return FALSE;
  }
  // Creates, shows and brings the host to the front; the first frame is painted.
  HWND Show(int x = 100, int y = 100);
  std::vector<std::pair<int, std::wstring>> events;
};

// Injected mouse input at a point of the host's client area.
void MouseAt(SOUI::SHostWnd& host, UINT message, SOUI::CPoint pt);
void ClickAt(SOUI::SHostWnd& host, SOUI::CPoint pt);
// A double click as Windows reports it (press, release, WM_LBUTTONDBLCLK, release).
void DoubleClickAt(SOUI::SHostWnd& host, SOUI::CPoint pt);
// A key pressed and released, with the modifiers (VK_CONTROL, VK_SHIFT, VK_MENU) held.
void PressKey(int vk, std::vector<int> modifiers = {});
// Characters typed as WM_CHAR messages to the host, one UTF-16 unit each.
void TypeUnits(SOUI::SHostWnd& host, const std::u16string& units);
void TypeText(SOUI::SHostWnd& host, const std::wstring& text);

// The smallest rectangle of pixels darker than mid-grey inside `within` (empty if none).
SOUI::CRect DarkBox(SOUI::IRenderTarget* rt, const SOUI::CRect& within);

// Snapshots of one window in several states, stacked top to bottom on a grey ground.
class StateStrip {
 public:
  StateStrip(int width, int cellHeight, int cells);
  // Paints the host and copies the window's rectangle (plus `pad` around it) into the next cell.
  void Add(SOUI::SHostWnd& host, SOUI::SWindow* wnd, int pad = 4);
  SOUI::IRenderTarget* Target() { return rt_; }

 private:
  SOUI::SAutoRefPtr<SOUI::IRenderTarget> rt_;
  int width_, cellHeight_, next_ = 0;
};

}  // namespace sandpiper::test
