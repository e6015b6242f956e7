// A host made from a 300-window layout: the time from Create to its first frame, and the time
// to lay it out again and repaint it after a resize. Beside them, in the same run, the reference:
// the same layout text parsed by pugixml and the same rectangles and texts drawn straight with
// cairo and pango at positions known beforehand (no window tree, no layout: a floor, not a
// rival). Goal: the first frame in under 50 ms.
#include <cairo.h>
#include <pango/pangocairo.h>
#include <pugixml.hpp>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/LeakSuppressions.h"
#include "platform/window/Window.h"
#include "toolkit/SApplication.h"
#include "toolkit/core/SStringUtil.h"
#include "toolkit/render/RenderCairo.h"
#include "toolkit/window/SHostWnd.h"

using namespace SOUI;

extern "C" const char* __lsan_default_suppressions() { return platform::kFontLibraryLeaks; }
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRows = 33, kCols = 8;  // 33 rows of (1 row window + 8 cells) + root parts = 300 windows

std::wstring BenchLayout() {
  std::wstring x = L"<SOUI width='960' height='700'><root colorBkgnd='#FFFFFF' layout='vbox' padding='4' interval='1'>";
  x += L"<window size='-2,24' colorBkgnd='#2F80ED'><text pos='8,|0' offset='0,-0.5' text='300 windows' colorText='#FFFFFF'/></window>";
  for (int r = 0; r < kRows; ++r) {
    x += L"<window size='-2,-2' weight='1' layout='hbox' interval='2'>";
    for (int c = 0; c < kCols; ++c)
      x += L"<text size='-2,-2' weight='1' colorBkgnd='#E8F0FE' align='center' valign='middle' text='单元 " +
           std::to_wstring(r * kCols + c) + L"'/>";
    x += L"</window>";
  }
  return x + L"</root></SOUI>";
}

int CountWindows(SWindow* w) {
  int n = 1;
  for (SWindow* c : w->GetChildren()) n += CountWindows(c);
  return n;
}

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  // A machine folder of its own for the window system.
  char tmpl[] = "/tmp/sandpiper-bench-XXXXXX";
  std::filesystem::path machine = ::mkdtemp(tmpl);
  std::filesystem::create_directories(machine / "drives" / "C");
  std::ofstream(machine / "machine.ini") << "[drives]\nC=drives/C\n";
  ::setenv("SANDPIPER_MACHINE", machine.c_str(), 1);

  SAutoRefPtr<IRenderFactory> factory = CreateCairoRenderFactory();
  SApplication app(factory);
  std::wstring layout = BenchLayout();

  // ---- Ours ----
  std::vector<double> first, relayout;
  std::vector<std::pair<CRect, std::wstring>> cells;  // for the reference, from our own layout
  int windows = 0;
  for (int i = 0; i <= rounds; ++i) {
    SHostWnd host;
    host.SetLayoutXml(layout);
    auto t0 = Clock::now();
    HWND h = host.Create(nullptr, 0, 0);
    host.UpdateWindow();
    auto t1 = Clock::now();
    if (!h || host.GetFrameCount() != 1) {
      std::fprintf(stderr, "the host did not paint\n");
      return 1;
    }
    host.SetWindowPos(nullptr, 0, 0, 1100, 760, SWP_NOMOVE | SWP_NOZORDER);
    host.UpdateWindow();
    auto t2 = Clock::now();
    if (i == 0) {  // warm-up round: fonts and glyph caches
      windows = CountWindows(host.GetRoot());
      std::vector<SWindow*> stack{host.GetRoot()};
      while (!stack.empty()) {
        SWindow* w = stack.back();
        stack.pop_back();
        if (!w->GetWindowText().empty()) cells.emplace_back(w->GetWindowRect(), w->GetWindowText());
        for (SWindow* c : w->GetChildren()) stack.push_back(c);
      }
      continue;
    }
    first.push_back(Ms(t0, t1));
    relayout.push_back(Ms(t1, t2));
    host.DestroyWindow();
  }

  // ---- Reference: parse, then draw the same cells straight with cairo and pango ----
  std::vector<double> ref;
  std::string utf8 = WideToUtf8(layout);
  for (int i = 0; i <= rounds; ++i) {
    auto t0 = Clock::now();
    pugi::xml_document doc;
    doc.load_buffer(utf8.data(), utf8.size());
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 960, 700);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    PangoLayout* pl = pango_cairo_create_layout(cr);
    PangoFontDescription* desc = pango_font_description_from_string("WenQuanYi Zen Hei");
    pango_font_description_set_absolute_size(desc, 12 * PANGO_SCALE);
    pango_layout_set_font_description(pl, desc);
    for (auto& [rc, text] : cells) {
      cairo_set_source_rgb(cr, 0xE8 / 255.0, 0xF0 / 255.0, 0xFE / 255.0);
      cairo_rectangle(cr, rc.left, rc.top, rc.Width(), rc.Height());
      cairo_fill(cr);
      std::string t = WideToUtf8(text);
      pango_layout_set_text(pl, t.c_str(), static_cast<int>(t.size()));
      int w, h;
      pango_layout_get_pixel_size(pl, &w, &h);
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_move_to(cr, rc.left + (rc.Width() - w) / 2, rc.top + (rc.Height() - h) / 2);
      pango_cairo_show_layout(cr, pl);
    }
    pango_font_description_free(desc);
    g_object_unref(pl);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    cairo_surface_destroy(s);
    auto t1 = Clock::now();
    if (i > 0) ref.push_back(Ms(t0, t1));
  }

  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  double ours = median(first), again = median(relayout), floor = median(ref);
  std::printf("windows in the layout: %d, rounds: %d (medians)\n", windows, rounds);
  std::printf("create to first frame:    toolkit %8.2f ms   reference (parse + bare cairo) %8.2f ms   ratio %.2f   goal < 50 ms: %s\n",
              ours, floor, ours / floor, ours < 50 ? "met" : "NOT met");
  std::printf("resize, relayout, repaint: toolkit %8.2f ms   reference (bare cairo redraw)  %8.2f ms\n", again, floor);
  std::filesystem::remove_all(machine);
  return 0;
}
