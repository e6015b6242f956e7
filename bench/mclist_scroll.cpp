// The multi-column list with 100 000 rows scrolled one line a frame, off-screen: frames a
// second of the whole host (refresh of the rows in sight with panel reuse, layout of their
// columns, painting). Beside it, in the same run, the reference: the same rows' texts and
// backgrounds drawn straight with cairo and pango at positions known beforehand (no windows,
// no adapter: a floor, not a rival). Goal: at least 60 frames a second.
#include <cairo.h>
#include <pango/pangocairo.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/core/LeakSuppressions.h"
#include "tests/uikit/McListTestAdapter.h"
#include "toolkit/SApplication.h"
#include "toolkit/core/SStringUtil.h"
#include "toolkit/render/RenderCairo.h"
#include "toolkit/window/SHostWnd.h"
#include "uikit/SHeaderCtrlEx.h"
#include "uikit/SMCListViewEx.h"

using namespace SOUI;

// LeakSanitizer calls this hook at startup to read its suppression list; returning the platform's
// font-library entries keeps leaks it lists from failing the run.
extern "C" const char* __lsan_default_suppressions() { return platform::kFontLibraryLeaks; }
using Clock = std::chrono::steady_clock;

namespace {
// These figures must agree with kLayout (600x400 host, 28-pixel header, 24-pixel items), because
// the reference loop draws at positions computed from them rather than from any layout.
constexpr int kRows = 100000, kRowHeight = 24, kWidth = 600, kHeight = 400, kHeader = 28;

// Column widths 240, 180 and 160 give the reference's text origins 0, 240 and 420; only c0 has no
// fixed text, so the adapter fills it per row.
const wchar_t* kLayout =
    L"<SOUI width='600' height='400'><root colorBkgnd='#FFFFFF'>"
    L"<mclistviewex name='lv' pos='0,0,-0,-0' headerHeight='28' dividerSize='1'>"
    L"<header2 name='hd'><items><item width='240'>名称</item><item width='180'>大小</item><item width='160'>类型</item></items></header2>"
    L"<template itemHeight='24' colorNormal='#FFFFFF' colorSelected='#CCE0FF'>"
    L"<text name='c0' valign='middle'/><text name='c1' valign='middle' text='12.5 MB'/><text name='c2' valign='middle' text='文件'/>"
    L"</template></mclistviewex></root></SOUI>";
}  // namespace

int main(int argc, char** argv) {
  // Any count given is raised to at least 10; with no argument, 600 frames are timed.
  int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 600;
  char tmpl[] = "/tmp/sandpiper-bench-XXXXXX";
  // A fresh machine folder with drive C mapped; SANDPIPER_MACHINE points at it before SApplication
  // is built, and it is removed at the end.
  std::filesystem::path machine = ::mkdtemp(tmpl);
  std::filesystem::create_directories(machine / "drives" / "C");
  std::ofstream(machine / "machine.ini") << "[drives]\nC=drives/C\n";
  ::setenv("SANDPIPER_MACHINE", machine.c_str(), 1);

  SAutoRefPtr<IRenderFactory> factory = CreateCairoRenderFactory();
  SApplication app(factory);
  app.RegisterWindowClass<SHeaderCtrlEx>();
  app.RegisterWindowClass<SMCListViewEx>();

  // ---- Ours ----
  double oursFps = 0;
  int panels = 0;
  {
    SHostWnd host;
    host.SetLayoutXml(kLayout);
    if (!host.Create(nullptr, 0, 0)) return 1;
    auto* lv = host.FindChildByName2<SMCListViewEx>(L"lv");
    auto* adapter = new sandpiper::test::TestMcAdapter(kRows);
    if (!lv || !lv->SetAdapter(adapter)) return 1;
    adapter->Release();
    // The first paint happens before the frame count and clock are read, so only scroll frames are
    // measured.
    host.UpdateWindow();
    unsigned before = host.GetFrameCount();
    auto t0 = Clock::now();
    for (int f = 0; f < frames; ++f) {
      lv->Scroll(true, kSbLineDown);
      host.UpdateWindow();
    }
    auto t1 = Clock::now();
    // Every scroll step must paint exactly one frame; otherwise frames divided by time would count
    // frames never drawn.
    if (host.GetFrameCount() - before != static_cast<unsigned>(frames)) {
      std::fprintf(stderr, "not every scroll step painted a frame (%u of %d)\n", host.GetFrameCount() - before, frames);
      return 1;
    }
    // For example, 600 frames in 5 seconds gives 120 frames a second.
    oursFps = frames / std::chrono::duration<double>(t1 - t0).count();
    panels = lv->GetPanelsMade();
    host.DestroyWindow();
  }

  // ---- Reference: the visible rows drawn straight each frame ----
  double refFps = 0;
  {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    cairo_t* cr = cairo_create(s);
    PangoLayout* pl = pango_cairo_create_layout(cr);
    PangoFontDescription* desc = pango_font_description_from_string("WenQuanYi Zen Hei");
    pango_font_description_set_absolute_size(desc, 12 * PANGO_SCALE);
    pango_layout_set_font_description(pl, desc);
    // One line is the 24-pixel item plus the 1-pixel divider, so 25 pixels.
    int pitch = kRowHeight + 1;
    auto t0 = Clock::now();
    for (int f = 0; f < frames; ++f) {
      // Offset after f+1 line steps, as the list has scrolled by then: at f = 0, pos is 25 and the
      // first row drawn is row 1.
      int pos = (f + 1) * pitch;
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_paint(cr);
      for (int row = pos / pitch; row < kRows; ++row) {
        // With pos 25, row 1 lands at y 28 and row 15 at 378; row 16 would be at 403, past 400, so
        // 15 rows are drawn.
        int y = kHeader + row * pitch - pos;
        if (y >= kHeight) break;
        // Texts are rebuilt per row every frame, so string building is timed on both sides.
        const std::string texts[3] = {"行" + std::to_string(row), "12.5 MB", "文件"};
        const int xs[3] = {0, 240, 420};
        for (int c = 0; c < 3; ++c) {
          pango_layout_set_text(pl, texts[c].c_str(), static_cast<int>(texts[c].size()));
          int w, h;
          pango_layout_get_pixel_size(pl, &w, &h);
          cairo_set_source_rgb(cr, 0, 0, 0);
          // Centres the text in the 24-pixel row: a 17-pixel line starts 3 pixels down.
          cairo_move_to(cr, xs[c], y + (kRowHeight - h) / 2);
          pango_cairo_show_layout(cr, pl);
        }
      }
      // Flushing inside the loop makes each frame's drawing complete before the clock is read.
      cairo_surface_flush(s);
    }
    auto t1 = Clock::now();
    refFps = frames / std::chrono::duration<double>(t1 - t0).count();
    pango_font_description_free(desc);
    g_object_unref(pl);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
  }

  std::printf("rows: %d, frames: %d, one line a frame, %dx%d off-screen; row panels made: %d\n", kRows, frames, kWidth,
              kHeight, panels);
  std::printf("scrolling: list view %8.1f frames/s   reference (bare cairo + pango rows) %8.1f frames/s   goal >= 60: %s\n",
              oursFps, refFps, oursFps >= 60 ? "met" : "NOT met");
  std::filesystem::remove_all(machine);
  return 0;
}
