/*
 * Turns test actions into platform input and reads results back. Mouse messages are converted from
 * host client points to screen points, injected, and followed by a message pump, so each message
 * is handled before the next one is sent. Keys go through injected key input, while characters are
 * sent straight to the host window as WM_CHAR. DarkBox scans a render target's snapshot for dark
 * pixels. StateStrip owns an offscreen target of stacked cells, and each Add fills the next cell
 * in call order.
 */
#include "tests/toolkit/ControlTestHost.h"

#include "platform/window/Window.h"
#include "platform/window/WindowBackEnd.h"

using namespace SOUI;

namespace sandpiper::test {

HWND ControlHost::Show(int x, int y) { return ShowHost(*this, x, y); }

void MouseAt(SHostWnd& host, UINT message, CPoint pt) {
  platform::InjectMouseInput(message, ToScreen(host, pt));
  // Pumping after every single message lets hover, press and release each reach their handlers
  // before the next message arrives.
  PumpMessages();
}

void ClickAt(SHostWnd& host, CPoint pt) {
  // The move comes first so the hit-tested window under the point is known before the press.
  MouseAt(host, WM_MOUSEMOVE, pt);
  MouseAt(host, WM_LBUTTONDOWN, pt);
  MouseAt(host, WM_LBUTTONUP, pt);
}

void DoubleClickAt(SHostWnd& host, CPoint pt) {
  ClickAt(host, pt);
  // Packs the client point into LPARAM as low and high 16-bit words, the way mouse messages carry
  // it: (30, 12) gives 0x000C001E.
  LPARAM lp = static_cast<LPARAM>((pt.x & 0xFFFF) | ((pt.y & 0xFFFF) << 16));
  // The double-click message goes to the host window directly, not through injection; the closing
  // release is then injected like any other.
  platform::SendMessageW(host.m_hWnd, WM_LBUTTONDBLCLK, MK_LBUTTON, lp);
  MouseAt(host, WM_LBUTTONUP, pt);
}

void PressKey(int vk, std::vector<int> modifiers) {
  // Modifiers go down in the order given and come up in reverse (Ctrl, Shift down; Shift, Ctrl
  // up). The pump after the key press lets the key be handled while they are still held.
  for (int m : modifiers) platform::InjectKeyInput(m, true);
  platform::InjectKeyInput(vk, true);
  PumpMessages();
  platform::InjectKeyInput(vk, false);
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) platform::InjectKeyInput(*it, false);
  PumpMessages();
}

void TypeUnits(SHostWnd& host, const std::u16string& units) {
  // Each unit is sent alone with a repeat count of 1, so lone surrogates reach the control
  // unchanged; one pump follows the whole string.
  for (char16_t u : units) platform::SendMessageW(host.m_hWnd, WM_CHAR, static_cast<WPARAM>(u), 1);
  PumpMessages();
}

void TypeText(SHostWnd& host, const std::wstring& text) {
  std::u16string units;
  for (wchar_t c : text) {
    auto cp = static_cast<std::uint32_t>(c);
    // Code points above the BMP (possible where wchar_t is 32 bits) become a surrogate pair:
    // U+1F600 minus 0x10000 is 0xF600, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    // Where wchar_t is 16 bits, surrogates are already separate units and are copied as they are.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(cp));
    }
  }
  TypeUnits(host, units);
}

CRect DarkBox(IRenderTarget* rt, const CRect& within) {
  SAutoRefPtr<IBitmap> snap = rt->GetSnapshot();
  const std::uint32_t* px = snap->GetPixelBits();
  CRect box;
  bool any = false;
  // Both loops are clamped to the snapshot, so `within` may reach past its edges.
  for (int y = std::max<int>(0, within.top); y < std::min<int>(snap->Height(), within.bottom); ++y) {
    for (int x = std::max<int>(0, within.left); x < std::min<int>(snap->Width(), within.right); ++x) {
      std::uint32_t p = px[static_cast<std::size_t>(y) * snap->Width() + x];
      // Weights red, green and blue 3:6:1 on 0x..RRGGBB pixels: pure red gives 76 (dark), pure
      // green 153 (light), white 255.
      int lum = (((p >> 16) & 0xFF) * 3 + ((p >> 8) & 0xFF) * 6 + (p & 0xFF)) / 10;
      if (lum >= 128) continue;
      // The first dark pixel seeds the box, so the union only ever grows from real pixels; with
      // none, the default rectangle is returned.
      if (!any) box = CRect(x, y, x + 1, y + 1), any = true;
      box = box | CRect(x, y, x + 1, y + 1);
    }
  }
  return box;
}

StateStrip::StateStrip(int width, int cellHeight, int cells) : width_(width), cellHeight_(cellHeight) {
  rt_ = SApplication::getSingleton().GetRenderFactory()->CreateRenderTarget(width, cellHeight * cells);
  // The whole strip starts light grey, so any part of a cell that no snapshot covers shows as
  // ground.
  rt_->ClearRect(CRect(0, 0, width, cellHeight * cells), RGBA(0xE0, 0xE0, 0xE0, 255));
}

void StateStrip::Add(SHostWnd& host, SWindow* wnd, int pad) {
  // Paints pending invalid areas first so the copy shows the window's current state.
  host.UpdateWindow();
  CRect rc = wnd->GetWindowRect();
  rc.InflateRect(pad, pad);
  // The copy is cut to the cell: an edit of 200x30 with pad 4 needs 208x38, which fits a 220x40
  // cell.
  int w = std::min(rc.Width(), width_), h = std::min(rc.Height(), cellHeight_);
  CRect dest(0, next_ * cellHeight_, w, next_ * cellHeight_ + h);
  rt_->BitBlt(dest, host.GetSurface(), rc.left, rc.top, true);
  ++next_;
}

}  // namespace sandpiper::test
