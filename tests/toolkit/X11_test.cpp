// The X11 presenter on a real X server: the test starts its own Xvfb (skipped when Xvfb is not
// installed), shows the demo host, checks that its X window maps and holds the host's pixels,
// and clicks a button through the XTEST extension, as a user's click arrives.
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/window/Window.h"
#include "tests/fixtures/RunTool.h"
#include "tests/toolkit/ToolkitFixture.h"
#include "toolkit/demo/SDemoWnd.h"
#include "toolkit/present/SX11Presenter.h"

using namespace SOUI;
using namespace sandpiper::test;

namespace {

std::string FindXvfb() {
  for (const char* p : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"})
    if (::access(p, X_OK) == 0) return p;
  return {};
}

// An Xvfb of this test's own, on the display number it picks itself (-displayfd 1: the number
// on its standard output once it accepts connections); stopped when the test ends.
class Xvfb {
 public:
  bool Start(const std::string& path) {
    server_ = std::make_unique<BackgroundTool>(
        std::vector<std::string>{path, "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    server_->WaitForOutput("\n");
    std::string number = server_->ReadLine();
    if (number.empty()) return false;
    display_ = ":" + number;
    return true;
  }
  const std::string& Display() const { return display_; }

 private:
  std::unique_ptr<BackgroundTool> server_;
  std::string display_;
};

class X11Test : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    LoadProgramResources();
  }
  // Runs the UI thread's loop until done() or a real-time bound passes (a failure guard).
  static bool PumpUntil(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      platform::MsgWaitForMultipleObjectsEx(0, nullptr, 100, QS_ALLINPUT, 0);
      MSG m{};
      while (platform::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) platform::DispatchMessageW(&m);
    }
    return true;
  }
};

std::uint32_t ServerPixel(xcb_connection_t* c, xcb_window_t w, int x, int y) {
  xcb_get_image_reply_t* img =
      xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, static_cast<std::int16_t>(x),
                                           static_cast<std::int16_t>(y), 1, 1, ~0u), nullptr);
  if (!img) return 0xDEADBEEF;
  std::uint32_t v = *reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(img)) & 0xFFFFFFu;
  std::free(img);
  return v;
}

TEST_F(X11Test, ARealWindowMapsShowsTheHostAndTakesAClick) {
  std::string xvfbPath = FindXvfb();
  if (xvfbPath.empty()) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb server;
  ASSERT_TRUE(server.Start(xvfbPath));
  auto presenter = SX11Presenter::Connect(server.Display());
  ASSERT_NE(presenter, nullptr);
  ASSERT_TRUE(presenter->Install());

  SDemoMainWnd demo;
  HWND hwnd = demo.Create(nullptr, 40, 30);
  ASSERT_NE(hwnd, nullptr);
  demo.ShowWindow(SW_SHOWNORMAL);
  ASSERT_TRUE(PumpUntil([&] { return presenter->IsMapped(hwnd); }));
  xcb_window_t xw = presenter->NativeWindow(hwnd);
  ASSERT_NE(xw, 0u);

  // Another client sees it mapped, at the host's place and size.
  xcb_connection_t* peer = xcb_connect(server.Display().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(peer));
  xcb_get_window_attributes_reply_t* attrs = xcb_get_window_attributes_reply(peer, xcb_get_window_attributes(peer, xw), nullptr);
  ASSERT_NE(attrs, nullptr);
  EXPECT_EQ(attrs->map_state, XCB_MAP_STATE_VIEWABLE);
  std::free(attrs);
  xcb_get_geometry_reply_t* geo = xcb_get_geometry_reply(peer, xcb_get_geometry(peer, xw), nullptr);
  ASSERT_NE(geo, nullptr);
  EXPECT_EQ(geo->x, 40);
  EXPECT_EQ(geo->y, 30);
  EXPECT_EQ(geo->width, 640);
  EXPECT_EQ(geo->height, 420);
  std::free(geo);

  // The server holds the host's pixels: the blue caption, a pale tile of the grid.
  ASSERT_TRUE(PumpUntil([&] { return ServerPixel(peer, xw, 300, 10) == 0x2F80EDu; }));
  CRect tile = demo.FindChildByName(L"grid")->GetChildren()[0]->GetWindowRect();
  EXPECT_EQ(ServerPixel(peer, xw, tile.left + 3, tile.top + 3), 0xE8F0FEu);

  // A click through XTEST reaches the button: the modal dialog opens, gets its own X window,
  // and a second click on its OK button ends it.
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(peer)).data;
  auto fakeClick = [&](CPoint client, HWND in) {
    RECT r{};
    platform::GetWindowRect(in, &r);
    auto x = static_cast<std::int16_t>(r.left + client.x), y = static_cast<std::int16_t>(r.top + client.y);
    xcb_test_fake_input(peer, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen->root, x, y, 0);
    xcb_test_fake_input(peer, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(peer, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(peer);
  };
  int shown = 0;
  bool dialogMapped = false;
  demo.onDialogShown = [&](SDemoDialog& dlg) {
    ++shown;
    dialogMapped = PumpUntil([&] { return presenter->IsMapped(dlg.m_hWnd); });
    dlg.UpdateWindow();
    fakeClick(dlg.FindChildByName(L"btn_ok")->GetWindowRect().CenterPoint(), dlg.m_hWnd);
  };
  fakeClick(demo.FindChildByName(L"btn_open_dialog")->GetWindowRect().CenterPoint(), hwnd);
  ASSERT_TRUE(PumpUntil([&] { return demo.GetLastDialogResult() != 0; }));
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(dialogMapped);
  EXPECT_EQ(demo.GetLastDialogResult(), IDOK);

  // A screenshot of the server's screen, for people to look at.
  if (const char* shot = std::getenv("SANDPIPER_X11_SCREENSHOT")) {
    demo.UpdateWindow();
    ASSERT_TRUE(PumpUntil([&] { return true; }));
    xcb_get_image_reply_t* img = xcb_get_image_reply(
        peer, xcb_get_image(peer, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, 720, 480, ~0u), nullptr);
    ASSERT_NE(img, nullptr);
    auto rt = factory->CreateRenderTarget(720, 480);
    SAutoRefPtr<IBitmap> bmp = factory->CreateBitmap();
    std::vector<std::uint32_t> px(720 * 480);
    std::memcpy(px.data(), xcb_get_image_data(img), px.size() * 4);
    for (auto& p : px) p |= 0xFF000000u;
    bmp->Init(720, 480, px.data());
    bmp->SaveToPng(shot);
    std::free(img);
  }

  xcb_disconnect(peer);
  demo.DestroyWindow();
  EXPECT_EQ(presenter->NativeWindow(hwnd), 0u);
  presenter->Uninstall();
}

TEST_F(X11Test, NoDisplayMeansNoPresenter) {
  EXPECT_EQ(SX11Presenter::Connect(":9876"), nullptr);
}

}  // namespace
