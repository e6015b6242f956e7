/*
 * Builds the shared test environment. Each test gets a file logger redirected into a temporary
 * machine, a cairo render factory, an application and a resource package. SetUp makes these and
 * TearDown releases them in reverse order. LogCapture reads its file back whole on each Text call,
 * so a check sees every record written so far. The pixel helpers each take a fresh snapshot of the
 * render target and index it as rows of Width() 32-bit ARGB words. ShowHost pumps the message
 * queue after showing, so the first frame is painted after pending messages have been handled.
 */
#include "tests/toolkit/ToolkitFixture.h"

#include <cairo.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Share/VTLogInit.h"
#include "platform/core/LeakSuppressions.h"
#include "platform/window/Window.h"
#include "platform/window/WindowBackEnd.h"
#include "tests/fixtures/GoldenImage.h"
#include "tests/fixtures/RunTool.h"

using namespace SOUI;

// LeakSanitizer reads its default suppressions from this hook; it hands over the font library's
// known leaks.
extern "C" const char* __lsan_default_suppressions() { return platform::kFontLibraryLeaks; }

namespace sandpiper::test {

std::filesystem::path UiresDir() { return SANDPIPER_TOOLKIT_UIRES_DIR; }
std::filesystem::path FixtureDir() { return SANDPIPER_TOOLKIT_FIXTURE_DIR; }

LogCapture::LogCapture() {
  auto& reg = VTLogInit::LoggerRegistry::Instance();
  // Text() looks for the same file at logs/VTLog.log under the temporary machine's drive C.
  reg.SetLogDirectory(L"C:\\logs", VTLogInit::kLoggerIdVttg);
  reg.CreateLogger(VTLogInit::LoggerKind::File, L"VTLog.log", VTLogInit::kLoggerIdVttg);
}

// Runs before machine_ is destroyed, because members are destroyed only after the destructor body.
LogCapture::~LogCapture() { VTLogInit::LoggerRegistry::Instance().Shutdown(); }

// Returns an empty string until the first record creates the file.
std::string LogCapture::Text() const {
  auto file = machine_.DriveC() / "logs" / "VTLog.log";
  if (!std::filesystem::exists(file)) return {};
  return ReadFileBytes(file);
}

// The log comes first so that records written while the application starts are captured. A package
// that fails to load ends SetUp before any system resources are taken from it.
void ToolkitTest::SetUp() {
  log = std::make_unique<LogCapture>();
  factory = CreateCairoRenderFactory();
  app = std::make_unique<SApplication>(factory);
  package = MakeRef<SResProviderFiles>();
  ASSERT_TRUE(package->Init(UiresDir())) << UiresDir();
  app->LoadSystemNamedResource(package);
}

// Tests that resolve style classes, skins, colours or strings from the program's package must call
// this after SetUp.
void ToolkitTest::LoadProgramResources() { app->AddResProvider(package, L"uidef:xml_init"); }

// Releases in the reverse of SetUp's order; the log goes last so teardown records still reach the
// file.
void ToolkitTest::TearDown() {
  app.reset();
  package = nullptr;
  factory = nullptr;
  log.reset();
}

// Takes a fresh snapshot on each call and reads the word at row y, column x.
std::uint32_t PixelAt(IRenderTarget* rt, int x, int y) {
  SAutoRefPtr<IBitmap> snap = rt->GetSnapshot();
  return snap->GetPixelBits()[static_cast<std::size_t>(y) * snap->Width() + x];
}

// Alpha is the top byte. The scan is clipped to the snapshot, and the first pixel over minAlpha
// seeds the box that later ones widen, so one inked pixel at (3,4) gives (3,4,4,5).
CRect InkBox(IRenderTarget* rt, const CRect& within, int minAlpha) {
  SAutoRefPtr<IBitmap> snap = rt->GetSnapshot();
  const std::uint32_t* px = snap->GetPixelBits();
  CRect box;
  bool any = false;
  for (int y = std::max<int>(0, within.top); y < std::min<int>(snap->Height(), within.bottom); ++y) {
    for (int x = std::max<int>(0, within.left); x < std::min<int>(snap->Width(), within.right); ++x) {
      if (static_cast<int>(px[static_cast<std::size_t>(y) * snap->Width() + x] >> 24) <= minAlpha) continue;
      if (!any) box = CRect(x, y, x + 1, y + 1), any = true;
      box = box | CRect(x, y, x + 1, y + 1);
    }
  }
  return box;
}

::testing::AssertionResult MatchesGolden(IRenderTarget* rt, const std::string& name, int tolerance) {
  // The stride passed is Width() * 4 bytes, one 32-bit word per pixel.
  SAutoRefPtr<IBitmap> snap = rt->GetSnapshot();
  return MatchesGoldenPixels(snap->GetPixelBits(), snap->Width(), snap->Height(), snap->Width() * 4,
                             std::filesystem::path(SANDPIPER_TOOLKIT_GOLDEN_DIR) / (name + ".png"), tolerance);
}

// Removes and dispatches until PeekMessageW finds nothing left for this thread.
void PumpMessages() {
  MSG m{};
  while (platform::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) platform::DispatchMessageW(&m);
}

POINT ToScreen(SOUI::SHostWnd& host, SOUI::CPoint pt) {
  POINT s{pt.x, pt.y};
  platform::ClientToScreen(host.m_hWnd, &s);
  return s;
}

HWND ShowHost(SOUI::SHostWnd& host, int x, int y) {
  // When creation fails, returns null without showing or pumping.
  HWND h = host.Create(nullptr, x, y);
  if (!h) return nullptr;
  host.ShowWindow(SW_SHOWNORMAL);
  platform::SetForegroundWindow(h);
  PumpMessages();
  host.UpdateWindow();
  return h;
}

}  // namespace sandpiper::test
