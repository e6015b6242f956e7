#pragma once
// Shared set-up of the toolkit tests: an application over the cairo factory with the program's
// resource package (uires beside the test program), the system log captured in a temporary
// machine root, and golden-image comparison.
//
// Golden images live in tests/toolkit/golden. Run the tests with SANDPIPER_UPDATE_GOLDEN=1 to
// write missing or changed ones (look at each before committing it). A comparison allows a
// small difference per channel; a failing one writes <name>.actual.png beside <name>.png.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "toolkit/SApplication.h"
#include "toolkit/render/RenderCairo.h"
#include "toolkit/window/SHostWnd.h"
#include "tests/fixtures/TempMachine.h"

namespace sandpiper::test {

std::filesystem::path UiresDir();
std::filesystem::path FixtureDir();

// The text the system log has received so far (empty before the first record).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::string Text() const;
  bool Contains(const std::string& utf8) const { return Text().find(utf8) != std::string::npos; }

 private:
  TempMachine machine_;
};

// Dispatches every message waiting for this thread.
void PumpMessages();
// A point of the host's client area on the screen.
POINT ToScreen(SOUI::SHostWnd& host, SOUI::CPoint pt);
// Creates, shows and brings the host to the front, and paints its first frame; null when it
// cannot be made.
HWND ShowHost(SOUI::SHostWnd& host, int x = 100, int y = 100);

class ToolkitTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Adds the program's package as a provider with its UI definition.
  void LoadProgramResources();
  // ShowHost, as a test expectation that the host is made.
  HWND Show(SOUI::SHostWnd& host, int x = 100, int y = 100) {
    HWND h = ShowHost(host, x, y);
    EXPECT_NE(h, nullptr);
    return h;
  }

  std::unique_ptr<LogCapture> log;
  SOUI::SAutoRefPtr<SOUI::IRenderFactory> factory;
  std::unique_ptr<SOUI::SApplication> app;
  SOUI::SAutoRefPtr<SOUI::SResProviderFiles> package;
};

// Compares the render target's pixels with golden/<name>.png (tests/fixtures/GoldenImage.h).
::testing::AssertionResult MatchesGolden(SOUI::IRenderTarget* rt, const std::string& name, int tolerance = 16);

// The ARGB word at (x, y) of a render target.
std::uint32_t PixelAt(SOUI::IRenderTarget* rt, int x, int y);
// The smallest rectangle holding every pixel whose alpha exceeds `minAlpha` (empty if none).
SOUI::CRect InkBox(SOUI::IRenderTarget* rt, const SOUI::CRect& within, int minAlpha = 40);

}  // namespace sandpiper::test
