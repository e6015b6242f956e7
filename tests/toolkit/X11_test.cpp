// The X11 presenter on a real X server: the test starts its own Xvfb (skipped when Xvfb is not
// installed), shows the demo host, checks that its X window maps and holds the host's pixels,
// and clicks a button through the XTEST extension, as a user's click arrives.
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "Share/CSingleExe.h"
#include "platform/window/Window.h"
#include "tests/fixtures/RunTool.h"
#include "tests/toolkit/ToolkitFixture.h"
#include "tests/toolkit/X11Fixture.h"
#include "toolkit/demo/SDemoWnd.h"
#include "toolkit/present/SX11Presenter.h"

using namespace SOUI;
using namespace sandpiper::test;

namespace {

class X11Test : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    LoadProgramResources();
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

// A started Xvfb with the presenter installed on this thread, and a peer client.
struct XSession {
  Xvfb server;
  std::shared_ptr<SX11Presenter> presenter;
  std::unique_ptr<XPeer> peer;
  // before: run with the peer connected before the presenter connects (a compositing manager).
  bool Start(const std::function<void(XPeer&)>& before = {}) {
    std::string path = FindXvfb();
    if (path.empty() || !server.Start(path)) return false;
    peer = std::make_unique<XPeer>(server.Display());
    if (!peer->Ok()) return false;
    if (before) before(*peer);
    presenter = SX11Presenter::Connect(server.Display());
    return presenter && presenter->Install();
  }
  // Shows the toolkit demo at (40, 30) in the foreground and waits until the server maps it.
  HWND ShowDemo(SDemoMainWnd& demo) {
    HWND hwnd = demo.Create(nullptr, 40, 30);
    if (!hwnd) return nullptr;
    demo.ShowWindow(SW_SHOWNORMAL);
    platform::SetForegroundWindow(hwnd);
    return PumpUntil([&] { return presenter->IsMapped(hwnd); }) ? hwnd : nullptr;
  }
  ~XSession() {
    if (presenter) presenter->Uninstall();
  }
};

// An X11 test on a started session (skipped without Xvfb).
class X11SessionTest : public X11Test {
 protected:
  void SetUp() override {
    X11Test::SetUp();
    if (FindXvfb().empty()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(x.Start());
  }
  void TearDown() override {
    if (x.presenter) x.presenter->Uninstall();
    X11Test::TearDown();
  }
  XSession x;
};

TEST_F(X11SessionTest, DraggingTheTitleTextMovesTheWindowByTheDragDelta) {
  SDemoMainWnd demo;
  HWND hwnd = x.ShowDemo(demo);
  ASSERT_NE(hwnd, nullptr);
  xcb_window_t xw = x.presenter->NativeWindow(hwnd);
  // The title text spans the caption; a press on it is the caption's.
  CPoint title = demo.FindChildByName(L"text_title")->GetWindowRect().CenterPoint();
  x.peer->MoveTo(40 + title.x, 30 + title.y);
  x.peer->Button(true);
  for (int step = 1; step <= 4; ++step) x.peer->MoveTo(40 + title.x + 15 * step, 30 + title.y + 10 * step);
  x.peer->Button(false);
  EXPECT_TRUE(PumpUntil([&] { return demo.GetWindowRect().TopLeft() == CPoint(100, 70); }))
      << demo.GetWindowRect().left << "," << demo.GetWindowRect().top;
  // The X window went with it.
  EXPECT_TRUE(PumpUntil([&] {
    xcb_get_geometry_reply_t* geo =
        xcb_get_geometry_reply(x.peer->Conn(), xcb_get_geometry(x.peer->Conn(), xw), nullptr);
    bool moved = geo && geo->x == 100 && geo->y == 70;
    std::free(geo);
    return moved;
  }));
  demo.DestroyWindow();
}

TEST_F(X11SessionTest, AClickOnTheDisabledMainWindowLeavesItsDialogOnTop) {
  SDemoMainWnd demo;
  HWND hwnd = x.ShowDemo(demo);
  ASSERT_NE(hwnd, nullptr);
  demo.onDialogShown = [&](SDemoDialog& dlg) {
    ASSERT_TRUE(PumpUntil([&] { return x.presenter->IsMapped(dlg.m_hWnd); }));
    dlg.UpdateWindow();
    const CRect dlgRc = dlg.GetWindowRect();
    SWindow* buttons[] = {dlg.FindChildByName(L"btn_ok"), dlg.FindChildByName(L"btn_cancel")};
    int round = 0;
    // The disabled main window (twice, on its caption and its body), then the dialog's caption.
    for (CPoint at : {CPoint(60, 45), CPoint(60, 400), CPoint(dlgRc.left + 20, dlgRc.top + 10)}) {
      SCOPED_TRACE("click at " + std::to_string(at.x) + "," + std::to_string(at.y));
      x.peer->Click(at.x, at.y);
      // The click is handled once a move onto a button of the dialog, sent after it, lit it.
      SWindow* lit = buttons[round++ % 2];
      CPoint c = lit->GetWindowRect().CenterPoint();
      x.peer->MoveTo(dlgRc.left + c.x, dlgRc.top + c.y);
      EXPECT_TRUE(PumpUntil([&] { return (lit->GetState() & WndState_Hover) != 0; }));
      EXPECT_EQ(platform::GetForegroundWindow(), dlg.m_hWnd);
      EXPECT_EQ(platform::GetWindow(hwnd, GW_HWNDFIRST), dlg.m_hWnd);
      std::vector<xcb_window_t> stacking = x.peer->Stacking();  // bottom first
      auto pos = [&](xcb_window_t w) { return std::find(stacking.begin(), stacking.end(), w) - stacking.begin(); };
      EXPECT_GT(pos(x.presenter->NativeWindow(dlg.m_hWnd)), pos(x.presenter->NativeWindow(hwnd)));
    }
    // Escape still reaches the dialog.
    if (HasFailure()) dlg.EndDialog(99);
    else x.peer->Key(0xff1b);
  };
  CPoint open = demo.FindChildByName(L"btn_open_dialog")->GetWindowRect().CenterPoint();
  x.peer->Click(40 + open.x, 30 + open.y);
  ASSERT_TRUE(PumpUntil([&] { return demo.GetLastDialogResult() != 0; }));
  EXPECT_EQ(demo.GetLastDialogResult(), IDCANCEL);
  demo.DestroyWindow();
}

const wchar_t* kOpaqueLayout =
    L"<SOUI width='200' height='100'><root colorBkgnd='#FFFFFF'>"
    L" <window pos='0,0,100,-0' colorBkgnd='#2080C0'/></root></SOUI>";
const wchar_t* kVeilLayout = L"<SOUI width='200' height='100' translucent='1'><root colorBkgnd='#FF000080'/></SOUI>";

TEST_F(X11SessionTest, WithoutACompositorATranslucentWindowIsBlendedOverTheWindowsBeneath) {
  ASSERT_FALSE(x.presenter->HasCompositor());
  SHostWnd below, veil;
  below.SetLayoutXml(kOpaqueLayout);
  veil.SetLayoutXml(kVeilLayout);
  ASSERT_NE(below.Create(nullptr, 50, 50), nullptr);
  below.ShowWindow(SW_SHOWNORMAL);
  ASSERT_NE(veil.Create(below.m_hWnd, 50, 50), nullptr);
  veil.ShowWindow(SW_SHOWNOACTIVATE);
  ASSERT_TRUE(PumpUntil([&] { return x.presenter->IsMapped(veil.m_hWnd) && x.presenter->IsMapped(below.m_hWnd); }));
  xcb_window_t xv = x.presenter->NativeWindow(veil.m_hWnd);
  // Half-transparent red over blue on the left, over white on the right.
  const std::uint32_t red = 0x80800000u;  // premultiplied
  const std::uint32_t left = BlendOver(red, 0xFF2080C0u) & 0xFFFFFFu, right = BlendOver(red, 0xFFFFFFFFu) & 0xFFFFFFu;
  EXPECT_TRUE(PumpUntil([&] {
    return ColourDistance(x.peer->Pixel(xv, 20, 50), left) <= 2 && ColourDistance(x.peer->Pixel(xv, 150, 50), right) <= 2;
  })) << std::hex << x.peer->Pixel(xv, 20, 50) << " " << x.peer->Pixel(xv, 150, 50);
  // What lies beneath changes: the veil is blended again.
  below.GetRoot()->SetAttribute(L"colorBkgnd", L"#000000", false);
  const std::uint32_t rightNow = BlendOver(red, 0xFF000000u) & 0xFFFFFFu;
  EXPECT_TRUE(PumpUntil([&] { return ColourDistance(x.peer->Pixel(xv, 150, 50), rightNow) <= 2; }))
      << std::hex << x.peer->Pixel(xv, 150, 50);
  veil.DestroyWindow();
  below.DestroyWindow();
}

TEST_F(X11Test, WithACompositorATranslucentWindowHasAnArgbVisual) {
  if (FindXvfb().empty()) GTEST_SKIP() << "Xvfb is not installed";
  XSession x;
  // The peer stands in for a compositing manager: it owns the screen's selection.
  ASSERT_TRUE(x.Start([](XPeer& peer) {
    const char* name = "_NET_WM_CM_S0";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        peer.Conn(), xcb_intern_atom(peer.Conn(), 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    ASSERT_NE(atom, nullptr);
    xcb_window_t owner = xcb_generate_id(peer.Conn());
    xcb_create_window(peer.Conn(), XCB_COPY_FROM_PARENT, owner, peer.Root(), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(peer.Conn(), owner, atom->atom, XCB_CURRENT_TIME);
    std::free(atom);
    std::free(xcb_get_input_focus_reply(peer.Conn(), xcb_get_input_focus(peer.Conn()), nullptr));
  }));
  ASSERT_TRUE(x.presenter->HasCompositor());
  SHostWnd opaque, veil;
  opaque.SetLayoutXml(kOpaqueLayout);
  veil.SetLayoutXml(kVeilLayout);
  ASSERT_NE(opaque.Create(nullptr, 10, 10), nullptr);
  ASSERT_NE(veil.Create(nullptr, 50, 50), nullptr);
  opaque.ShowWindow(SW_SHOWNORMAL);
  veil.ShowWindow(SW_SHOWNORMAL);
  ASSERT_TRUE(PumpUntil([&] { return x.presenter->IsMapped(veil.m_hWnd) && x.presenter->IsMapped(opaque.m_hWnd); }));
  auto depthOf = [&](HWND h) {
    xcb_get_geometry_reply_t* geo = xcb_get_geometry_reply(
        x.peer->Conn(), xcb_get_geometry(x.peer->Conn(), x.presenter->NativeWindow(h)), nullptr);
    int depth = geo ? geo->depth : 0;
    std::free(geo);
    return depth;
  };
  EXPECT_EQ(depthOf(veil.m_hWnd), 32);
  EXPECT_EQ(depthOf(opaque.m_hWnd), 24);
  // The window holds the frame's own premultiplied ARGB: the compositor blends it.
  xcb_window_t xv = x.presenter->NativeWindow(veil.m_hWnd);
  EXPECT_TRUE(PumpUntil([&] { return x.peer->Pixel(xv, 100, 50) == 0x80800000u; }))
      << std::hex << x.peer->Pixel(xv, 100, 50);
  veil.DestroyWindow();
  opaque.DestroyWindow();
}

// A second start of the program: the single-instance guard of another process finds the window
// by class and title and brings it to the front. Serves this thread meanwhile; the guard's
// answer ("single=0": another instance runs).
std::string SecondStart(HWND hwnd) {
  wchar_t cls[256] = {}, title[256] = {};
  platform::GetClassNameW(hwnd, cls, 256);
  platform::GetWindowTextW(hwnd, title, 256);
  CSingleExe first(L"MUTEX_X11_SECOND_START", cls, title);
  if (!first.IsSingle()) return "the first instance did not get the name";
  std::atomic<bool> done{false};
  std::string output;
  std::thread second([&] {
    output = RunTool({SANDPIPER_SINGLE_EXE_PEER, "MUTEX_X11_SECOND_START", WideToUtf8(cls), WideToUtf8(title)});
    done = true;
  });
  PumpUntil([&] { return done.load(); });
  second.join();
  return output;
}

TEST_F(X11SessionTest, WithoutAWindowManagerMinimiseUnmapsAndASecondStartRestoresAndRaises) {
  ASSERT_FALSE(x.presenter->HasWindowManager());
  SDemoMainWnd demo, other;
  HWND hwnd = x.ShowDemo(demo);
  ASSERT_NE(hwnd, nullptr);
  xcb_window_t xw = x.presenter->NativeWindow(hwnd);
  // As the caption's minimise button does.
  platform::SendMessageW(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(platform::IsIconic(hwnd));
  ASSERT_TRUE(PumpUntil([&] { return !x.presenter->IsMapped(hwnd) && !x.peer->Viewable(xw); }));
  // Another window of the program comes up meanwhile, above where the first one was.
  ASSERT_NE(other.Create(nullptr, 60, 50), nullptr);
  other.ShowWindow(SW_SHOWNORMAL);
  platform::SetForegroundWindow(other.m_hWnd);
  ASSERT_TRUE(PumpUntil([&] { return x.presenter->IsMapped(other.m_hWnd); }));

  EXPECT_EQ(SecondStart(hwnd), "single=0\n");
  EXPECT_TRUE(PumpUntil([&] {
    std::vector<xcb_window_t> stacking = x.peer->Stacking();
    return x.peer->Viewable(xw) && !stacking.empty() && stacking.back() == xw;
  }));
  EXPECT_FALSE(platform::IsIconic(hwnd));
  EXPECT_EQ(platform::GetForegroundWindow(), hwnd);
  // It shows the host again: the blue caption.
  EXPECT_TRUE(PumpUntil([&] { return x.peer->Pixel(xw, 300, 10) == 0x2F80EDu; })) << std::hex << x.peer->Pixel(xw, 300, 10);
  other.DestroyWindow();
  demo.DestroyWindow();
}

// A session with a real window manager (openbox) on its screen; skipped when it is not installed.
class X11WindowManagerTest : public X11Test {
 protected:
  void SetUp() override {
    X11Test::SetUp();
    if (FindXvfb().empty()) GTEST_SKIP() << "Xvfb is not installed";
    if (FindWindowManager().empty()) GTEST_SKIP() << "openbox is not installed";
    ASSERT_TRUE(x.Start([&](XPeer& peer) { ASSERT_TRUE(wm.Start(FindWindowManager(), x.server.Display())); (void)peer; }));
    ASSERT_TRUE(x.presenter->HasWindowManager());
  }
  void TearDown() override {
    if (x.presenter) x.presenter->Uninstall();
    X11Test::TearDown();
  }
  XSession x;
  WindowManager wm;
};

TEST_F(X11WindowManagerTest, TheWindowSpeaksToTheManagerAndMinimiseIconifiesAndComesBack) {
  ASSERT_TRUE(x.presenter->WindowManagerSupports("_NET_WM_MOVERESIZE"));
  x.presenter->SetWmClass("sandpiper", "Sandpiper");
  SAutoRefPtr<IBitmap> icon = factory->CreateBitmap();
  std::vector<std::uint32_t> blue(16 * 16, 0xFF2F80EDu);
  icon->Init(16, 16, blue.data());
  x.presenter->SetIcon(icon);
  SDemoMainWnd demo;
  HWND hwnd = x.ShowDemo(demo);
  ASSERT_NE(hwnd, nullptr);
  xcb_window_t xw = x.presenter->NativeWindow(hwnd);
  XPeer& peer = *x.peer;

  // What the manager reads of it; it keeps the window where the program put it.
  EXPECT_EQ(peer.Property8(xw, "WM_CLASS"), std::string("sandpiper\0Sandpiper\0", 20));
  std::vector<std::uint32_t> hints = peer.Property32(xw, "WM_HINTS");
  ASSERT_GE(hints.size(), 3u);
  EXPECT_EQ(hints[0] & 3u, 3u);  // InputHint, StateHint
  EXPECT_EQ(hints[2], 1u);       // NormalState
  EXPECT_FALSE(peer.Property8(xw, "_NET_WM_NAME").empty());
  std::vector<std::uint32_t> iconProp = peer.Property32(xw, "_NET_WM_ICON");
  ASSERT_EQ(iconProp.size(), 2u + 16 * 16);
  EXPECT_EQ(iconProp[0], 16u);
  EXPECT_EQ(iconProp[2], 0xFF2F80EDu);
  EXPECT_EQ(peer.Property32(xw, "_NET_WM_PID"), std::vector<std::uint32_t>{static_cast<std::uint32_t>(::getpid())});
  EXPECT_TRUE(PumpUntil([&] { return peer.RootPosition(xw) == std::make_pair(40, 30); }))
      << peer.RootPosition(xw).first << "," << peer.RootPosition(xw).second;
  auto wmState = [&] {
    std::vector<std::uint32_t> st = peer.Property32(xw, "WM_STATE");
    return st.empty() ? 0u : st[0];
  };
  auto hidden = [&] {
    std::vector<std::uint32_t> st = peer.Property32(xw, "_NET_WM_STATE");
    return std::find(st.begin(), st.end(), peer.Atom("_NET_WM_STATE_HIDDEN")) != st.end();
  };
  EXPECT_EQ(wmState(), 1u);

  // The caption's minimise: iconified by the manager (ICCCM IconicState, EWMH hidden).
  platform::SendMessageW(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(PumpUntil([&] { return wmState() == 3u && hidden() && !peer.Viewable(xw); })) << wmState();
  EXPECT_TRUE(platform::IsIconic(hwnd));

  // A task bar gives it back (_NET_ACTIVE_WINDOW from a pager): the window is restored.
  peer.SendToRoot(xw, "_NET_ACTIVE_WINDOW", 2);
  EXPECT_TRUE(PumpUntil([&] { return !platform::IsIconic(hwnd) && peer.Viewable(xw) && wmState() == 1u; }));

  // The manager iconifies it of its own accord (its own minimise): the window is minimised.
  peer.SendToRoot(xw, "WM_CHANGE_STATE", 3);
  EXPECT_TRUE(PumpUntil([&] { return platform::IsIconic(hwnd) && wmState() == 3u; }));

  // A second start of the program brings it back, on top.
  EXPECT_EQ(SecondStart(hwnd), "single=0\n");
  EXPECT_TRUE(PumpUntil([&] { return !platform::IsIconic(hwnd) && peer.Viewable(xw) && wmState() == 1u; }));
  EXPECT_TRUE(PumpUntil([&] { return peer.Pixel(xw, 300, 10) == 0x2F80EDu; }));
  demo.DestroyWindow();
}

TEST_F(X11WindowManagerTest, DraggingTheTitleTextMovesTheWindowThroughTheManager) {
  SDemoMainWnd demo;
  HWND hwnd = x.ShowDemo(demo);
  ASSERT_NE(hwnd, nullptr);
  xcb_window_t xw = x.presenter->NativeWindow(hwnd);
  ASSERT_TRUE(PumpUntil([&] { return x.peer->RootPosition(xw) == std::make_pair(40, 30); }));
  CPoint title = demo.FindChildByName(L"text_title")->GetWindowRect().CenterPoint();
  x.peer->MoveTo(40 + title.x, 30 + title.y);
  x.peer->Button(true);
  // The press reaches the caption, which hands the move to the manager while the button is down:
  // the manager's grab of the pointer takes it out of the window (a leave notice).
  bool left = false;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!left && std::chrono::steady_clock::now() < until) {
    platform::MsgWaitForMultipleObjectsEx(0, nullptr, 100, QS_ALLINPUT, 0);
    MSG m{};
    while (platform::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.hwnd == hwnd && m.message == WM_MOUSELEAVE) left = true;
      platform::DispatchMessageW(&m);
    }
  }
  ASSERT_TRUE(left);
  for (int step = 1; step <= 4; ++step) {
    x.peer->MoveTo(40 + title.x + 15 * step, 30 + title.y + 10 * step);
    PumpUntil([&] { return true; });
  }
  x.peer->Button(false);
  EXPECT_TRUE(PumpUntil([&] { return x.peer->RootPosition(xw) == std::make_pair(100, 70); }))
      << x.peer->RootPosition(xw).first << "," << x.peer->RootPosition(xw).second;
  // The window system follows where the manager put it.
  EXPECT_TRUE(PumpUntil([&] { return demo.GetWindowRect().TopLeft() == CPoint(100, 70); }))
      << demo.GetWindowRect().left << "," << demo.GetWindowRect().top;
  demo.DestroyWindow();
}

// The program connects while the test's own short-lived clients (the e2e runs' xwininfo and
// xdotool) come and go. A server that resets whenever its last client leaves drops the
// connections being set up at that moment: about one connect in five failed that way.
TEST_F(X11Test, APresenterConnectsWhileOtherClientsComeAndGo) {
  std::string xvfbPath = FindXvfb();
  if (xvfbPath.empty()) GTEST_SKIP() << "Xvfb is not installed";
  Xvfb server;
  ASSERT_TRUE(server.Start(xvfbPath));
  std::atomic<bool> stop{false};
  std::atomic<int> peers{0};
  std::thread churn([&] {
    while (!stop) {
      XPeer peer(server.Display());
      if (peer.Ok()) std::free(xcb_get_input_focus_reply(peer.Conn(), xcb_get_input_focus(peer.Conn()), nullptr));
      ++peers;
    }
  });
  int failed = 0;
  constexpr int kConnects = 200;
  for (int i = 0; i < kConnects; ++i)
    if (!SX11Presenter::Connect(server.Display())) ++failed;
  stop = true;
  churn.join();
  EXPECT_EQ(failed, 0) << "of " << kConnects << " connects, " << peers << " peers meanwhile";
  EXPECT_GT(peers, 0);
}

TEST_F(X11Test, NoDisplayMeansNoPresenter) {
  EXPECT_EQ(SX11Presenter::Connect(":9876"), nullptr);
}

}  // namespace
