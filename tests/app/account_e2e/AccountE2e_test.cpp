// The whole program as a user starts it, driven through the account area: the real `sandpiper`
// binary on a fresh machine root under an Xvfb of the test's own, the maker-api stand-in serving
// the fixture account pages over loopback TLS, and XTEST clicks as a user's clicks arrive. The
// user button opens the user centre; its "sign in" box opens the sign-in page; the QQ box there
// opens the QQ sign-in dialog (its page's host does not resolve: the error page); closing them
// brings the user centre back; the main window's close box ends the program with 0.
// Screenshots of each step are kept in the test's output folder (account_e2e_shots).
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "standins/maker-api/MakerApiServer.h"
#include "standins/maker-api/TestCertificates.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"
#include "tests/toolkit/X11Fixture.h"

namespace {

namespace fs = std::filesystem;

struct E2eWindow {
  xcb_window_t id = 0;
  int x = 0, y = 0, width = 0, height = 0;
};

// The mapped top-level windows, bottom first, with their places on the screen.
std::vector<E2eWindow> E2eWindows(sandpiper::test::XPeer& peer) {
  std::vector<E2eWindow> out;
  for (xcb_window_t w : peer.Stacking()) {
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(peer.Conn(), xcb_get_geometry(peer.Conn(), w), nullptr);
    if (!g) continue;
    out.push_back(E2eWindow{w, g->x, g->y, g->width, g->height});
    std::free(g);
  }
  return out;
}

// The window name (WM_NAME, UTF-8 as the presenter sets it); empty when there is none.
std::string E2eWindowName(sandpiper::test::XPeer& peer, xcb_window_t w) {
  std::string name;
  for (const char* atomName : {"_NET_WM_NAME", "WM_NAME"}) {
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        peer.Conn(), xcb_intern_atom(peer.Conn(), 0, static_cast<std::uint16_t>(std::strlen(atomName)), atomName),
        nullptr);
    if (!atom) continue;
    xcb_get_property_reply_t* p = xcb_get_property_reply(
        peer.Conn(), xcb_get_property(peer.Conn(), 0, w, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
    std::free(atom);
    if (!p) continue;
    name.assign(static_cast<const char*>(xcb_get_property_value(p)), xcb_get_property_value_length(p));
    std::free(p);
    if (!name.empty()) break;
  }
  return name;
}

// Waits (bounded, 60 s of wall time: eight sanitised builds share the machine) until the topmost
// mapped window answers `wanted` and has kept its place for two looks 50 ms apart (a dialog is
// sized first and centred after); that window. None once the program has ended.
std::optional<E2eWindow> E2eWaitForTop(sandpiper::test::XPeer& peer, const std::function<bool(const E2eWindow&)>& wanted,
                                       const std::function<bool()>& alive) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::optional<E2eWindow> last;
  while (std::chrono::steady_clock::now() < until) {
    const std::vector<E2eWindow> windows = E2eWindows(peer);
    std::optional<E2eWindow> now;
    if (!windows.empty() && wanted(windows.back())) now = windows.back();
    if (now && last && now->id == last->id && now->x == last->x && now->y == last->y && now->width == last->width &&
        now->height == last->height)
      return now;
    last = now;
    if (!alive()) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}
// A window of that size wholly on the 1024 x 768 screen (a dialog grows from its loading box's
// corner and is centred after).
std::function<bool(const E2eWindow&)> E2eSized(int width, int height) {
  return [width, height](const E2eWindow& w) {
    return w.width == width && w.height == height && w.x >= 0 && w.y >= 0 && w.x + w.width <= 1024 &&
           w.y + w.height <= 768;
  };
}
std::function<bool(const E2eWindow&)> E2eIs(xcb_window_t id) {
  return [id](const E2eWindow& w) { return w.id == id; };
}

// Waits (bounded, 20 s) until exactly `count` mask windows are mapped: a modal run takes its mask
// away and then enables its parent again before it serves another message, so a click sent once
// the mask is gone reaches an enabled dialog.
bool E2eWaitForMasks(sandpiper::test::XPeer& peer, std::size_t count) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    std::size_t masks = 0;
    for (const E2eWindow& w : E2eWindows(peer)) masks += E2eWindowName(peer, w.id) == "mask";
    if (masks == count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class AccountE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfbPath_ = sandpiper::test::FindXvfb();
    if (xvfbPath_.empty()) GTEST_SKIP() << "Xvfb is not installed";
    shots_ = fs::path(SANDPIPER_E2E_OUTPUT_DIR) / "account_e2e_shots";
    fs::remove_all(shots_);
    fs::create_directories(shots_);
  }
  // A screenshot of a window's place on the screen, kept for people to look at: taken once the
  // picture has settled (four captures 150 ms apart alike, and not mostly black, as a window
  // that has not painted yet is; bounded at 20 s).
  void Shot(sandpiper::test::XPeer& peer, const E2eWindow& w, const std::string& name) {
    std::vector<std::uint32_t> pixels = peer.Image(peer.Root(), w.x, w.y, w.width, w.height);
    if (pixels.empty()) {
      const auto screen = peer.Image(peer.Root(), 0, 0, 1024, 768);
      sandpiper::test::SaveRgbPng(screen, 1024, 768, (shots_ / (name + "-screen.png")).string());
    }
    ASSERT_FALSE(pixels.empty()) << name << " at " << w.x << "," << w.y << " " << w.width << "x" << w.height;
    auto mostlyBlack = [](const std::vector<std::uint32_t>& px) {
      std::size_t black = 0;
      for (std::uint32_t p : px) black += (p & 0xFFFFFFu) == 0;
      return black * 20 > px.size();
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int alike = 0;
    while (std::chrono::steady_clock::now() < until && alike < 3) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      std::vector<std::uint32_t> again = peer.Image(peer.Root(), w.x, w.y, w.width, w.height);
      alike = again == pixels && !mostlyBlack(again) ? alike + 1 : 0;
      pixels = std::move(again);
    }
    EXPECT_FALSE(mostlyBlack(pixels)) << name << ": the window never painted";
    EXPECT_TRUE(sandpiper::test::SaveRgbPng(pixels, w.width, w.height, (shots_ / (name + ".png")).string())) << name;
  }

  std::string xvfbPath_;
  fs::path shots_;
};

TEST_F(AccountE2eTest, TheUserButtonTheSignInPagesAndTheCloseBox) {
  sandpiper::test::Xvfb xvfb;
  ASSERT_TRUE(xvfb.Start(xvfbPath_));
  sandpiper::test::TempMachine machine(
      "[display]\nWidth=1024\nHeight=768\n[maker]\nQQSignInHosts=graph.qq.example\n");
  makerapi::CMakerApiServer server;
  const auto certs = makerapi::MakeCaAndServerCertificate(machine.Root() / "certs");
  server.ServeFolder("/", SANDPIPER_ACCOUNT_PAGES);
  server.StartTls({certs.serverCertificate, certs.serverKey});
  const std::string base = server.BaseUrl() + "/";
  machine.WriteIni("[display]\nWidth=1024\nHeight=768\n[maker]\nQQSignInHosts=graph.qq.example\nAppServerUrl=" + base +
                   "\nWebManageUrl=" + base + "\n[net]\nCaBundle=" + certs.caCertificate.string() + "\n");
  // An installed program: its data folder with config.ini (the self check looks for both).
  machine.WriteFile("drives/C/ProgramData/Sandpiper/config.ini", "[App]\r\nsid=001\r\n");
  // The account module answers: start-up confirmed, a user "u-42" signed in, no sign-in error.
  machine.WriteFile("vip.json", nlohmann::json{{"server", {{"confirm", true}, {"account_enabled", true}}},
                                               {"user", {{"id", "u-42"}, {"kind", "1"}, {"signed_in", true}}}}
                                    .dump());

  platform::process::HostCommand command;
  command.argv = {SANDPIPER_PROGRAM};
  command.environment = {{"DISPLAY", xvfb.Display()}, {"SANDPIPER_MACHINE", machine.Root().string()}};
  sandpiper::test::BackgroundTool program(command);
  auto alive = [&] { return !program.Finished(); };

  sandpiper::test::XPeer peer(xvfb.Display());
  ASSERT_TRUE(peer.Ok());

  // The welcome reminder over the main window; answered with "好的".
  const std::optional<E2eWindow> welcome = E2eWaitForTop(peer, E2eSized(514, 283), alive);
  ASSERT_TRUE(welcome) << program.WaitForOutput("");
  std::optional<E2eWindow> main;
  for (const E2eWindow& w : E2eWindows(peer))
    if (E2eWindowName(peer, w.id) == "Pebble一键重装系统") main = w;
  ASSERT_TRUE(main) << "the window titled Pebble一键重装系统";
  EXPECT_EQ(main->width, 1020);
  EXPECT_EQ(main->height, 670);
  Shot(peer, *main, "1-welcome");
  peer.Click(welcome->x + 514 / 2, welcome->y + 283 - 64 + 18);
  const auto mainOnTop = E2eIs(main->id);
  ASSERT_TRUE(E2eWaitForTop(peer, mainOnTop, alive)) << "the reminder and its mask went";
  Shot(peer, *main, "2-main");

  // The user button: the caption's right end holds close, minimise and menu (30 each, 5 padding;
  // the window does not resize, so maximise and restore are hidden) and then "btn_sign", 8 to
  // their left.
  peer.Click(main->x + 1020 - 5 - 3 * 30 - 8 - 12, main->y + 20);
  const std::optional<E2eWindow> userCentre = E2eWaitForTop(peer, E2eSized(460 + 14, 560 + 14), alive);
  ASSERT_TRUE(userCentre) << "the user centre's web dialog";
  Shot(peer, *userCentre, "3-user-centre");

  // Its "sign in" box (wc_UserLogin): the user centre closes, the sign-in page opens.
  peer.Click(userCentre->x + 7 + 110, userCentre->y + 7 + 25);
  const std::optional<E2eWindow> signIn = E2eWaitForTop(peer, E2eSized(400 + 14, 480 + 14), alive);
  ASSERT_TRUE(signIn) << "the sign-in page's web dialog";
  Shot(peer, *signIn, "4-sign-in");

  // Its QQ box: the QQ sign-in dialog; the fixture's QQ host never resolves, so its error page.
  peer.Click(signIn->x + 7 + 110, signIn->y + 7 + 25 + 36 * 6);
  const std::optional<E2eWindow> qq = E2eWaitForTop(peer, E2eSized(160, 160), alive);
  ASSERT_TRUE(qq) << "the QQ sign-in dialog's error page";
  Shot(peer, *qq, "5-qq-error");
  // The error panel's close box (20 from the panel's right, 10 from its top; the panel is 140
  // wide, centred).
  peer.Click(qq->x + 10 + 140 - 20 - 10, qq->y + 10 + 10 + 10);
  ASSERT_TRUE(E2eWaitForTop(peer, E2eSized(400 + 14, 480 + 14), alive)) << "back on the sign-in page";
  ASSERT_TRUE(E2eWaitForMasks(peer, 1)) << "only the sign-in page's mask over the main window is left";

  // The sign-in page's close box: the user centre comes back after the sign-in.
  peer.Click(signIn->x + 7 + 110, signIn->y + 7 + 25);
  const std::optional<E2eWindow> userCentreAgain = E2eWaitForTop(peer, E2eSized(460 + 14, 560 + 14), alive);
  if (!userCentreAgain) Shot(peer, E2eWindow{peer.Root(), 0, 0, 1024, 768}, "6-failed-screen");
  ASSERT_TRUE(userCentreAgain) << "the user centre reopens";
  Shot(peer, *userCentreAgain, "6-user-centre-again");
  peer.Click(userCentreAgain->x + 7 + 110, userCentreAgain->y + 7 + 25 + 36 * 2);  // "end 1"
  ASSERT_TRUE(E2eWaitForTop(peer, mainOnTop, alive)) << "only the main window is left";

  // The main window's close box ends the program with 0.
  peer.Click(main->x + 1020 - 5 - 15, main->y + 20);
  const platform::process::HostCommandResult result = program.Wait();
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(result.signal, 0);
  // The account module saw the user centre's and the sign-in page's addresses built.
  const std::string calls = sandpiper::test::ReadFileBytes(machine.Root() / "vip-calls.log");
  EXPECT_NE(calls.find("Index/UserLogin/UserCenterMid?"), std::string::npos);
  EXPECT_NE(calls.find("UserLogin/DoMergeLoginNew?"), std::string::npos);
}

}  // namespace
