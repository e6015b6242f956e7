// A rectangle of the screen copied on a real X server: a window of known colours drawn by another
// client of a test Xvfb is captured into a bitmap, pixel for pixel what xwd(1) reads from the
// same screen; a rectangle off the screen and a missing display give no bitmap.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Utility/UtilityShell.h"
#include "platform/gdiplus/Gdi.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"
#include "tests/toolkit/X11Fixture.h"

namespace {

using namespace sandpiper::test;

// $DISPLAY set for the test's life, the previous value back afterwards.
class ScopedCaptureDisplay {
 public:
  explicit ScopedCaptureDisplay(const char* display) {
    if (const char* previous = std::getenv("DISPLAY")) previous_ = previous;
    if (display)
      ::setenv("DISPLAY", display, 1);
    else
      ::unsetenv("DISPLAY");
  }
  ~ScopedCaptureDisplay() {
    if (previous_)
      ::setenv("DISPLAY", previous_->c_str(), 1);
    else
      ::unsetenv("DISPLAY");
  }

 private:
  std::optional<std::string> previous_;
};

// Waits until the server has handled everything the client sent.
void CaptureSync(xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

// The root window as xwd reads it, through xwdtopnm: rows top-down of 0x00RRGGBB.
std::vector<std::uint32_t> ScreenByXwd(const std::string& display, const std::filesystem::path& folder, int* width,
                                       int* height) {
  const std::filesystem::path dump = folder / "root.xwd";
  int code = -1;
  RunTool({"xwd", "-root", "-silent", "-display", display, "-out", dump.string()}, {}, &code);
  if (code != 0) return {};
  const std::string ppm = RunTool({"xwdtopnm", dump.string()}, {}, &code);
  if (code != 0) return {};
  // "P6 <width> <height> <maxval>" and one white-space byte, then RGB triples.
  std::size_t at = 0;
  std::vector<long> fields;
  std::string magic;
  while (fields.size() < 3 && at < ppm.size()) {
    while (at < ppm.size() && std::isspace(static_cast<unsigned char>(ppm[at]))) ++at;
    const std::size_t start = at;
    while (at < ppm.size() && !std::isspace(static_cast<unsigned char>(ppm[at]))) ++at;
    const std::string field = ppm.substr(start, at - start);
    if (magic.empty())
      magic = field;
    else
      fields.push_back(std::stol(field));
  }
  ++at;
  if (magic != "P6" || fields.size() != 3 || fields[2] != 255) return {};
  *width = static_cast<int>(fields[0]);
  *height = static_cast<int>(fields[1]);
  const std::size_t count = static_cast<std::size_t>(*width) * static_cast<std::size_t>(*height);
  if (ppm.size() < at + count * 3) return {};
  std::vector<std::uint32_t> pixels(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto* rgb = reinterpret_cast<const unsigned char*>(ppm.data() + at + i * 3);
    pixels[i] = std::uint32_t{rgb[0]} << 16 | std::uint32_t{rgb[1]} << 8 | rgb[2];
  }
  return pixels;
}

TEST(ScreenCapture, AWindowOnTheScreenIsCopiedPixelForPixel) {
  const std::string xvfbPath = FindXvfb();
  if (xvfbPath.empty()) GTEST_SKIP() << "Xvfb is not installed";
  TempMachine machine;
  Xvfb server;
  ASSERT_TRUE(server.Start(xvfbPath));
  XPeer peer(server.Display());
  ASSERT_TRUE(peer.Ok());
  xcb_connection_t* c = peer.Conn();

  // A 64 x 48 window at (100, 120) on a grey root, in four quadrants of known colours.
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const std::uint32_t rootGrey = 0x404040;
  xcb_change_window_attributes(c, peer.Root(), XCB_CW_BACK_PIXEL, &rootGrey);
  xcb_clear_area(c, 0, peer.Root(), 0, 0, 0, 0);
  const xcb_window_t window = xcb_generate_id(c);
  const std::uint32_t values[] = {0xFFFFFF, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, peer.Root(), 100, 120, 64, 48, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, window);
  CaptureSync(c);
  const struct {
    std::uint32_t colour;
    xcb_rectangle_t area;
  } quadrants[] = {{0xFF0000, {0, 0, 32, 24}}, {0x00FF00, {32, 0, 32, 24}}, {0x0000FF, {0, 24, 32, 24}},
                   {0xFFFF00, {32, 24, 32, 24}}};
  for (const auto& q : quadrants) {
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, XCB_GC_FOREGROUND, &q.colour);
    xcb_poly_fill_rectangle(c, window, gc, 1, &q.area);
    xcb_free_gc(c, gc);
  }
  CaptureSync(c);
  ScopedCaptureDisplay display(server.Display().c_str());

  // The window and a border of root around it.
  const RECT rect{90, 110, 174, 178};
  HBITMAP bitmap = Utility::CaptureScreenRect(rect.left, rect.top, rect.right, rect.bottom);
  ASSERT_NE(bitmap, nullptr);
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  ASSERT_TRUE(platform::gdi::ReadBitmapPixels(bitmap, &width, &height, &pixels));
  EXPECT_TRUE(platform::DeleteObject(bitmap));
  ASSERT_EQ(width, 84);
  ASSERT_EQ(height, 68);
  // For people to look at: the capture, in the build folder.
  SaveRgbPng(pixels, width, height, (std::filesystem::current_path() / "screen_capture.png").string());
  const auto at = [&](int x, int y) { return pixels[static_cast<std::size_t>((y - rect.top) * width + (x - rect.left))] & 0xFFFFFF; };
  EXPECT_EQ(at(90, 110), rootGrey);
  EXPECT_EQ(at(99, 130), rootGrey);
  EXPECT_EQ(at(100, 120), 0xFF0000u);
  EXPECT_EQ(at(131, 143), 0xFF0000u);
  EXPECT_EQ(at(132, 120), 0x00FF00u);
  EXPECT_EQ(at(100, 144), 0x0000FFu);
  EXPECT_EQ(at(163, 167), 0xFFFF00u);
  EXPECT_EQ(at(164, 168), rootGrey);

  // What xwd reads from the same screen, every pixel of the rectangle.
  int screenWidth = 0, screenHeight = 0;
  const std::vector<std::uint32_t> reference = ScreenByXwd(server.Display(), machine.Root(), &screenWidth, &screenHeight);
  ASSERT_EQ(screenWidth, 1024);
  ASSERT_EQ(screenHeight, 768);
  int differing = 0;
  for (int y = rect.top; y < rect.bottom; ++y)
    for (int x = rect.left; x < rect.right; ++x)
      if (at(x, y) != reference[static_cast<std::size_t>(y * screenWidth + x)]) ++differing;
  EXPECT_EQ(differing, 0);

  // The whole screen is one rectangle too; one pixel past its edge is not on it.
  bitmap = Utility::CaptureScreenRect(0, 0, 1024, 768);
  ASSERT_NE(bitmap, nullptr);
  ASSERT_TRUE(platform::gdi::ReadBitmapPixels(bitmap, &width, &height, &pixels));
  EXPECT_TRUE(platform::DeleteObject(bitmap));
  EXPECT_EQ(width, 1024);
  EXPECT_EQ(height, 768);
  EXPECT_EQ(pixels[static_cast<std::size_t>(767 * 1024 + 1023)] & 0xFFFFFF, reference.back());

  const struct {
    const char* label;
    RECT rect;
  } refused[] = {
      {"past the right edge", {1000, 0, 1025, 10}},
      {"past the bottom", {0, 700, 10, 769}},
      {"off the screen", {2000, 2000, 2100, 2100}},
      {"left of the screen", {-10, 0, 10, 10}},
      {"empty", {5, 5, 5, 9}},
      {"inverted", {50, 50, 10, 10}},
  };
  for (const auto& r : refused)
    EXPECT_EQ(Utility::CaptureScreenRect(r.rect.left, r.rect.top, r.rect.right, r.rect.bottom), nullptr) << r.label;
}

TEST(ScreenCapture, WithoutADisplayThereIsNoBitmap) {
  {
    ScopedCaptureDisplay none(nullptr);
    EXPECT_EQ(Utility::CaptureScreenRect(0, 0, 10, 10), nullptr);
  }
  ScopedCaptureDisplay closed(":4711");  // no server there
  EXPECT_EQ(Utility::CaptureScreenRect(0, 0, 10, 10), nullptr);
}

}  // namespace
