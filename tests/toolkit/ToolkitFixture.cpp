#include "tests/toolkit/ToolkitFixture.h"

#include <cairo.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Share/VTLogInit.h"
#include "platform/core/LeakSuppressions.h"
#include "platform/window/Window.h"
#include "platform/window/WindowBackEnd.h"
#include "tests/fixtures/RunTool.h"

using namespace SOUI;

extern "C" const char* __lsan_default_suppressions() { return platform::kFontLibraryLeaks; }

namespace sandpiper::test {

std::filesystem::path UiresDir() { return SANDPIPER_TOOLKIT_UIRES_DIR; }
std::filesystem::path FixtureDir() { return SANDPIPER_TOOLKIT_FIXTURE_DIR; }

LogCapture::LogCapture() {
  auto& reg = VTLogInit::LoggerRegistry::Instance();
  reg.SetLogDirectory(L"C:\\logs", VTLogInit::kLoggerIdVttg);
  reg.CreateLogger(VTLogInit::LoggerKind::File, L"VTLog.log", VTLogInit::kLoggerIdVttg);
}

LogCapture::~LogCapture() { VTLogInit::LoggerRegistry::Instance().Shutdown(); }

std::string LogCapture::Text() const {
  auto file = machine_.DriveC() / "logs" / "VTLog.log";
  if (!std::filesystem::exists(file)) return {};
  return ReadFileBytes(file);
}

void ToolkitTest::SetUp() {
  log = std::make_unique<LogCapture>();
  factory = CreateCairoRenderFactory();
  app = std::make_unique<SApplication>(factory);
  package = MakeRef<SResProviderFiles>();
  ASSERT_TRUE(package->Init(UiresDir())) << UiresDir();
  app->LoadSystemNamedResource(package);
}

void ToolkitTest::LoadProgramResources() { app->AddResProvider(package, L"uidef:xml_init"); }

void ToolkitTest::TearDown() {
  app.reset();
  package = nullptr;
  factory = nullptr;
  log.reset();
}

std::uint32_t PixelAt(IRenderTarget* rt, int x, int y) {
  SAutoRefPtr<IBitmap> snap = rt->GetSnapshot();
  return snap->GetPixelBits()[static_cast<std::size_t>(y) * snap->Width() + x];
}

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
  namespace fs = std::filesystem;
  fs::path dir = SANDPIPER_TOOLKIT_GOLDEN_DIR;
  fs::path expected = dir / (name + ".png");
  fs::path actual = dir / (name + ".actual.png");
  const char* update = std::getenv("SANDPIPER_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    if (!rt->SaveToPng(expected.string())) return ::testing::AssertionFailure() << "cannot write " << expected;
    fs::remove(actual);
    return ::testing::AssertionSuccess() << "wrote " << expected;
  }
  if (!fs::exists(expected)) {
    rt->SaveToPng(actual.string());
    return ::testing::AssertionFailure() << "no golden image " << expected << " (actual written to " << actual
                                         << "; run with SANDPIPER_UPDATE_GOLDEN=1 to make it)";
  }
  // The golden image is read by cairo's own PNG reader, not by ours.
  cairo_surface_t* gold = cairo_image_surface_create_from_png(expected.c_str());
  if (cairo_surface_status(gold) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(gold);
    return ::testing::AssertionFailure() << "cannot read " << expected;
  }
  SAutoRefPtr<IBitmap> snap = rt->GetSnapshot();
  int w = cairo_image_surface_get_width(gold), h = cairo_image_surface_get_height(gold);
  std::ostringstream why;
  if (w != snap->Width() || h != snap->Height()) {
    why << "size " << snap->Width() << "x" << snap->Height() << " but golden is " << w << "x" << h;
  } else {
    cairo_surface_flush(gold);
    const unsigned char* g = cairo_image_surface_get_data(gold);
    int stride = cairo_image_surface_get_stride(gold);
    int bad = 0, worst = 0, bx = -1, by = -1;
    for (int y = 0; y < h; ++y) {
      const auto* grow = reinterpret_cast<const std::uint32_t*>(g + static_cast<std::size_t>(y) * stride);
      for (int x = 0; x < w; ++x) {
        std::uint32_t a = snap->GetPixelBits()[static_cast<std::size_t>(y) * w + x], b = grow[x];
        int d = 0;
        for (int s = 0; s < 32; s += 8) d = std::max(d, std::abs(static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF)));
        if (d > tolerance) {
          if (bad == 0) bx = x, by = y;
          ++bad;
        }
        worst = std::max(worst, d);
      }
    }
    if (bad > 0) why << bad << " pixels differ by more than " << tolerance << " (worst " << worst << ", first at " << bx << "," << by << ")";
  }
  cairo_surface_destroy(gold);
  if (why.str().empty()) {
    fs::remove(actual);
    return ::testing::AssertionSuccess();
  }
  rt->SaveToPng(actual.string());
  return ::testing::AssertionFailure() << name << ": " << why.str() << "; actual image written to " << actual;
}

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
  HWND h = host.Create(nullptr, x, y);
  if (!h) return nullptr;
  host.ShowWindow(SW_SHOWNORMAL);
  platform::SetForegroundWindow(h);
  PumpMessages();
  host.UpdateWindow();
  return h;
}

}  // namespace sandpiper::test
