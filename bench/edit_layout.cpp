// Laying out the text of an edit box: the box's text set afresh (its caret positions measured)
// at 1 000, 10 000 and 100 000 characters, beside a plain pango layout of the same text sized
// once, in the same run, alternated. Prints milliseconds and the cost per character of both,
// and the median ratio at each size.
#include <pango/pangocairo.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/core/LeakSuppressions.h"
#include "toolkit/SApplication.h"
#include "toolkit/controls/SEdit.h"
#include "toolkit/core/SStringUtil.h"
#include "toolkit/render/CairoObjects.h"
#include "toolkit/render/RenderCairo.h"

using namespace SOUI;

extern "C" const char* __lsan_default_suppressions() { return platform::kFontLibraryLeaks; }

namespace {

template <class F>
double Millis(F f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  SAutoRefPtr<IRenderFactory> factory = CreateCairoRenderFactory();
  SApplication app(factory);

  PangoContext* ctx = NewPangoContext();
  PangoLayout* layout = pango_layout_new(ctx);
  PangoFontDescription* desc = pango_font_description_from_string("WenQuanYi Zen Hei");
  pango_font_description_set_absolute_size(desc, 14 * PANGO_SCALE);
  pango_layout_set_font_description(layout, desc);

  std::printf("edit layout: the text set afresh, caret positions measured (ours) vs one pango layout sized (reference)\n");
  std::printf("%10s %12s %12s %14s %14s %8s\n", "chars", "ours ms", "pango ms", "ours ns/char", "pango ns/char", "ratio");
  const std::wstring piece = L"Pebble一键重装系统 Windows 10 专业版 64位\t";
  for (std::size_t length : {1000u, 10000u, 100000u}) {
    std::wstring text;
    while (text.size() < length) text += piece;
    text.resize(length);
    const std::string utf8 = WideToUtf8(text);
    auto edit = MakeRef<SEdit>();
    edit->SetAttribute(L"font", L"face:Setup,size:14", true);
    std::vector<double> ours, bare, ratios;
    for (int r = 0; r < rounds; ++r) {
      // A one-character change first, so the box measures its text again.
      edit->SetText(L"x");
      const double a = Millis([&] { edit->SetText(text); });
      const double b = Millis([&] {
        pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
        int w = 0, h = 0;
        pango_layout_get_pixel_size(layout, &w, &h);
      });
      ours.push_back(a);
      bare.push_back(b);
      ratios.push_back(a / b);
    }
    const double o = Median(ours), p = Median(bare);
    std::printf("%10zu %12.2f %12.2f %14.1f %14.1f %8.2f\n", length, o, p, o * 1e6 / length, p * 1e6 / length,
                Median(ratios));
  }
  pango_font_description_free(desc);
  g_object_unref(layout);
  g_object_unref(ctx);
  return 0;
}
