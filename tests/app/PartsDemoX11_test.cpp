// The demo main window and its tip dialog on a real X server (an Xvfb of the test's own): the
// mask veils the window without hiding it, the dialog's shadow fades into what lies beneath, and
// clicks on the mask or the dialog's caption leave the dialog on top and in charge.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/PartsDemo.h"
#include "app/ToolkitSetup.h"
#include "Share/AppTheme.h"
#include "uikit/ThemeStyle.h"
#include "platform/window/Window.h"
#include "tests/toolkit/ToolkitFixture.h"
#include "tests/toolkit/X11Fixture.h"
#include "toolkit/present/SX11Presenter.h"

using namespace SOUI;
using namespace sandpiper::test;

namespace {

class PartsDemoX11Test : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    LoadProgramResources();
    setup = std::make_unique<ProgramToolkitSetup>(*app, false);
    // The global theme styles, as the program's start-up applies them (the mask's veil).
    pugi::xml_document global;
    ASSERT_TRUE(app->LoadXmlDocument(global, L"UIDEFGLOBAL:global_theme_style"));
    ApplyThemeStyle(global.document_element(), GetAppTheme(), nullptr);
  }
  void TearDown() override {
    setup.reset();
    ToolkitTest::TearDown();
  }
  std::unique_ptr<ProgramToolkitSetup> setup;
};

// Index of a window in a top-first list (the list's size when absent).
template <class T>
std::size_t IndexOf(const std::vector<T>& v, T x) {
  return static_cast<std::size_t>(std::find(v.begin(), v.end(), x) - v.begin());
}

std::vector<HWND> PlatformOrder(HWND any) {
  std::vector<HWND> order;
  for (HWND h = platform::GetWindow(any, GW_HWNDFIRST); h; h = platform::GetWindow(h, GW_HWNDNEXT)) order.push_back(h);
  return order;
}

TEST_F(PartsDemoX11Test, TheTipDialogStaysOnTopOfItsTranslucentMaskAndEscapeStillEndsIt) {
  std::string xvfb = FindXvfb();
  if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb server;
  ASSERT_TRUE(server.Start(xvfb));
  XPeer peer(server.Display());
  ASSERT_TRUE(peer.Ok());
  auto presenter = SX11Presenter::Connect(server.Display());
  ASSERT_NE(presenter, nullptr);
  ASSERT_TRUE(presenter->Install());
  ASSERT_FALSE(presenter->HasCompositor());  // Xvfb: the presenter blends

  CPartsDemoWnd wnd;
  HWND main = wnd.Create(nullptr, WS_POPUP, 0, 60, 50, 0, 0);
  ASSERT_NE(main, nullptr);
  wnd.ShowWindow(SW_SHOWNORMAL);
  platform::SetForegroundWindow(main);
  ASSERT_TRUE(PumpUntil([&] { return presenter->IsMapped(main); }));

  bool ran = false;
  wnd.onTipShown = [&](SDlgTipChina& dlg) {
    ran = true;
    SDlgBaseWnd* mask = dlg.GetMask();
    ASSERT_NE(mask, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return presenter->IsMapped(dlg.m_hWnd) && presenter->IsMapped(mask->m_hWnd); }));
    dlg.UpdateWindow();
    mask->UpdateWindow();
    wnd.UpdateWindow();
    const CRect mainRc = wnd.GetWindowRect(), maskRc = mask->GetWindowRect(), dlgRc = dlg.GetWindowRect();
    const xcb_window_t xMain = presenter->NativeWindow(main), xMask = presenter->NativeWindow(mask->m_hWnd),
                       xDlg = presenter->NativeWindow(dlg.m_hWnd);

    // What the screen should show at a point: the frames of the main window, the mask and the
    // dialog blended bottom up.
    auto frame = [](SHostWnd& host, CPoint screen) {
      CRect rc = host.GetWindowRect();
      if (!rc.PtInRect(screen)) return 0u;
      return PixelAt(host.GetSurface(), screen.x - rc.left, screen.y - rc.top);
    };
    auto beneathDialog = [&](CPoint s) { return BlendOver(frame(*mask, s), frame(wnd, s) | 0xFF000000u); };

    // The mask veils the main window: two points of different colour under it (the blue caption
    // and the pale body) show through at the veil's alpha.
    const CPoint onCaption(mainRc.left + 30, mainRc.top + 15), onBody(mainRc.left + 30, mainRc.bottom - 30);
    ASSERT_FALSE(dlgRc.PtInRect(onCaption));
    ASSERT_FALSE(dlgRc.PtInRect(onBody));
    const std::uint32_t veil = frame(*mask, onBody);
    EXPECT_GT(veil >> 24, 0u);
    EXPECT_LT(veil >> 24, 255u);
    auto shown = [&](CPoint s) { return peer.Pixel(xMask, s.x - maskRc.left, s.y - maskRc.top); };
    EXPECT_TRUE(PumpUntil([&] {
      return ColourDistance(shown(onCaption), beneathDialog(onCaption)) <= 2 &&
             ColourDistance(shown(onBody), beneathDialog(onBody)) <= 2;
    })) << std::hex << shown(onCaption) << " want " << beneathDialog(onCaption) << ", " << shown(onBody) << " want "
        << beneathDialog(onBody);
    EXPECT_GT(ColourDistance(shown(onCaption), shown(onBody)), 40);

    // The dialog's shadow band (its padding) is blended over the veiled window, no black frame:
    // each pixel darkens what lies beneath by its own alpha, the fainter the less.
    const int y = dlgRc.Height() / 2;
    std::vector<int> alphas, darkening;
    for (int x = 0; x < 7; ++x) {
      const CPoint s(dlgRc.left + x, dlgRc.top + y);
      const std::uint32_t own = frame(dlg, s);
      const std::uint32_t want = BlendOver(own, beneathDialog(s));
      const std::uint32_t got = peer.Pixel(xDlg, x, y);
      EXPECT_LE(ColourDistance(got, want), 2) << "x=" << x << std::hex << " got " << got << " want " << want;
      alphas.push_back(static_cast<int>(own >> 24));
      darkening.push_back(ColourDistance(got, beneathDialog(s)));
    }
    for (std::size_t i = 0; i < alphas.size(); ++i) {
      EXPECT_GT(alphas[i], 0) << "x=" << i;
      EXPECT_LT(alphas[i], 128) << "x=" << i;
      EXPECT_LT(darkening[i], 64) << "x=" << i;
      for (std::size_t j = 0; j < alphas.size(); ++j)
        if (alphas[j] < alphas[i]) {
          EXPECT_LE(darkening[j], darkening[i] + 1) << "x=" << j << " and x=" << i;
        }
    }
    EXPECT_GT(*std::max_element(darkening.begin(), darkening.end()), 4);

    // A screenshot for people to look at.
    const std::vector<std::uint32_t> screen = peer.Image(peer.Root(), 0, 0, 1024, 768);
    ASSERT_FALSE(screen.empty());
    const std::string shot = (std::filesystem::current_path() / "parts_demo_x11_mask.png").string();
    EXPECT_TRUE(SaveRgbPng(screen, 1024, 768, shot));
    std::printf("screenshot: %s\n", shot.c_str());

    // Clicks on the mask (over the caption and over the body) and on the dialog's caption: the
    // dialog stays on top and keeps the foreground. Each click is known handled once the pointer
    // moved onto one of the dialog's buttons afterwards has lit it (the dialog must be on top
    // for that).
    SWindow* buttons[] = {dlg.FindChildByName(L"btn_ok"), dlg.FindChildByName(L"btn_no")};
    ASSERT_NE(buttons[0], nullptr);
    ASSERT_NE(buttons[1], nullptr);
    const CPoint dlgCaption(dlgRc.left + dlgRc.Width() / 3, dlgRc.top + 7 + 20);
    int round = 0;
    for (CPoint at : {onCaption, onBody, dlgCaption, onBody}) {
      SCOPED_TRACE("click at " + std::to_string(at.x) + "," + std::to_string(at.y));
      peer.Click(at.x, at.y);
      SWindow* lit = buttons[round++ % 2];
      CPoint c = lit->GetWindowRect().CenterPoint();
      peer.MoveTo(dlgRc.left + c.x, dlgRc.top + c.y);
      EXPECT_TRUE(PumpUntil([&] { return (lit->GetState() & WndState_Hover) != 0; }));
      EXPECT_EQ(platform::GetForegroundWindow(), dlg.m_hWnd);
      const std::vector<HWND> order = PlatformOrder(main);
      EXPECT_LT(IndexOf(order, dlg.m_hWnd), IndexOf(order, mask->m_hWnd));
      EXPECT_LT(IndexOf(order, mask->m_hWnd), IndexOf(order, main));
      std::vector<xcb_window_t> stacking = peer.Stacking();  // bottom first
      std::reverse(stacking.begin(), stacking.end());
      EXPECT_LT(IndexOf(stacking, xDlg), IndexOf(stacking, xMask));
      EXPECT_LT(IndexOf(stacking, xMask), IndexOf(stacking, xMain));
      EXPECT_LT(IndexOf(stacking, xMain), stacking.size());
    }
    EXPECT_EQ(dlg.GetWindowRect(), dlgRc);  // a click is no drag

    // Escape, typed wherever the pointer is, still reaches the dialog.
    if (HasFailure()) dlg.EndDialog(99);
    else peer.Key(0xff1b);
  };
  CPoint open = wnd.FindChildByName(L"btn_open_tip")->GetWindowRect().CenterPoint();
  peer.Click(wnd.GetWindowRect().left + open.x, wnd.GetWindowRect().top + open.y);
  ASSERT_TRUE(PumpUntil([&] { return wnd.GetLastTipResult() != 0; }));
  EXPECT_TRUE(ran);
  EXPECT_EQ(wnd.GetLastTipResult(), kTipResultClose);
  wnd.DestroyWindow();
  presenter->Uninstall();
}

}  // namespace
