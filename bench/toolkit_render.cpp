// Redrawing a 960 x 600 window off-screen: 200 text items and 50 skinned images a frame, drawn
// through the toolkit's render target and skins, beside the same drawing written directly
// against cairo and pango, in the same run. Prints frames per second of both and their ratio
// (the toolkit aims at 0.8 of bare cairo or better).
#include <cairo.h>
#include <pango/pangocairo.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "toolkit/SApplication.h"
#include "toolkit/core/SStringUtil.h"
#include "toolkit/render/CairoObjects.h"
#include "toolkit/render/RenderCairo.h"
#include "toolkit/render/SFontMap.h"
#include "toolkit/res/SSkin.h"

using namespace SOUI;

namespace {

// kCell is the side of one skin state in pixels, and kStates states sit side by side, so the frame
// picture is 96 x 24.
constexpr int kW = 960, kH = 600, kTexts = 200, kImages = 50, kCell = 24, kStates = 4;

const wchar_t* const kWords[] = {L"Windows 10 专业版", L"下载完成", L"剩余磁盘空间不足", L"重装系统",
                                 L"Pebble一键重装系统", L"环境检测: 通过", L"64位 镜像文件", L"联系客服"};

// Each item keeps the wide text for the toolkit and a UTF-8 copy for pango, both made once here so
// no conversion is timed inside a frame.
struct Item {
  CRect rc;
  std::wstring text;
  std::string utf8;
};

// Items fill 8 columns of 120 px and 25 rows of 24 px, and the words cycle every 8; item 9, for
// example, is column 1, row 1, giving (120,24,238,46).
std::vector<Item> Texts() {
  std::vector<Item> items;
  for (int i = 0; i < kTexts; ++i) {
    int col = i % 8, row = i / 8;
    Item it{CRect(col * 120, row * 24, col * 120 + 118, row * 24 + 22), kWords[i % 8], {}};
    it.utf8 = WideToUtf8(it.text);
    items.push_back(it);
  }
  return items;
}

// Image boxes start at y 300 in 10 columns, and their widths cycle 80, 84, 88; i = 14, for
// example, gives column 4, row 1 and (388,336,476,366), so the frame's middle stretches by
// differing amounts.
std::vector<CRect> Images() {
  std::vector<CRect> r;
  for (int i = 0; i < kImages; ++i) {
    int col = i % 10, row = i / 10;
    r.emplace_back(col * 96 + 4, 300 + row * 36, col * 96 + 84 + (i % 3) * 4, 300 + row * 36 + 30);
  }
  return r;
}

// A 4-state frame picture: each 24 x 24 state a rounded button with a 6-pixel border.
std::vector<std::uint32_t> FramePixels() {
  // Each state is a coloured square inset 1 px with a white square inset 6 px on top; the
  // outermost pixel stays transparent.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kCell * kStates, kCell);
  cairo_t* cr = cairo_create(s);
  for (int i = 0; i < kStates; ++i) {
    cairo_set_source_rgb(cr, 0.2 + 0.15 * i, 0.5, 0.9 - 0.1 * i);
    cairo_rectangle(cr, i * kCell + 1, 1, kCell - 2, kCell - 2);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, i * kCell + 6, 6, kCell - 12, kCell - 12);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  // The flush makes cairo's drawing land in the buffer before it is copied out.
  cairo_surface_flush(s);
  std::vector<std::uint32_t> px(kCell * kStates * kCell);
  auto* data = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(s));
  std::copy(data, data + px.size(), px.begin());
  cairo_surface_destroy(s);
  return px;
}

template <class F>
double FramesPerSecond(F frame, double seconds) {
  // This first call only warms caches and is not counted.
  frame();  // warm caches
  auto start = std::chrono::steady_clock::now();
  int frames = 0;
  double elapsed = 0;
  // The do-while times at least one frame, and the rate uses the real elapsed time, which may run
  // past `seconds` by up to one frame.
  do {
    frame();
    ++frames;
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (elapsed < seconds);
  return frames / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  // argv[1] sets the seconds per measurement, 3 by default.
  double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  auto texts = Texts();
  auto images = Images();
  auto pixels = FramePixels();

  // ---- Ours: the render target, a font from the pool, an image-frame skin. ----
  SAutoRefPtr<IRenderFactory> factory = CreateCairoRenderFactory();
  SApplication app(factory);
  SAutoRefPtr<IBitmap> bmp = factory->CreateBitmap();
  // The bitmap gets the same pixels as the bare surface, so both sides draw identical pictures.
  bmp->Init(kCell * kStates, kCell, pixels.data());
  auto skin = SAutoRefPtr<SSkinImgFrame>::Adopt(static_cast<SSkinImgFrame*>(app.CreateSkinByName(L"imgframe")));
  skin->SetImage(bmp);
  // Four states split the 96-px picture into 24-px cells, and the 6-px margins keep the corners
  // unscaled, matching m = 6 in the bare drawing.
  skin->SetAttribute(L"states", L"4", true);
  skin->SetAttribute(L"margin", L"6,6,6,6", true);
  SAutoRefPtr<IRenderTarget> rt = factory->CreateRenderTarget(kW, kH);
  IFont* font = app.GetFont(L"face:Setup,size:12", 100);
  // Images are drawn before texts in both versions, so texts that overlap the lower image rows
  // land on top.
  auto ours = [&] {
    rt->ClearRect(CRect(0, 0, kW, kH), RGBA(255, 255, 255, 255));
    rt->SelectFont(font);
    rt->SetTextColor(RGBA(0x33, 0x33, 0x33, 255));
    for (int i = 0; i < kImages; ++i) skin->DrawByState(rt, images[i], i % kStates);
    for (Item& it : texts) rt->DrawText(it.text, it.rc, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  };

  // ---- Bare cairo and pango doing the same drawing. ----
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  cairo_t* cr = cairo_create(surface);
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kCell * kStates, kCell);
  cairo_surface_flush(img);
  std::copy(pixels.begin(), pixels.end(), reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(img)));
  // mark_dirty tells cairo the pixel data was changed behind its back.
  cairo_surface_mark_dirty(img);
  PangoContext* ctx = NewPangoContext();
  PangoLayout* layout = pango_layout_new(ctx);
  PangoFontDescription* desc = pango_font_description_from_string("WenQuanYi Zen Hei");
  // The 12-px absolute size matches size:12 of the toolkit's font.
  pango_font_description_set_absolute_size(desc, 12 * PANGO_SCALE);
  pango_layout_set_font_description(layout, desc);
  // This draws one of nine slices: it clips to the destination and scales the source rectangle
  // into it. Empty slices are skipped, for example a middle whose destination is narrower than 12
  // px.
  auto piece = [&](double sx, double sy, double sw, double sh, double dx, double dy, double dw, double dh) {
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
    cairo_save(cr);
    cairo_rectangle(cr, dx, dy, dw, dh);
    cairo_clip(cr);
    cairo_surface_t* sub = cairo_surface_create_for_rectangle(img, sx, sy, sw, sh);
    cairo_translate(cr, dx, dy);
    cairo_scale(cr, dw / sw, dh / sh);
    cairo_set_source_surface(cr, sub, 0, 0);
    // PAD repeats the edge pixels, so a scaled slice does not fade at its border.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_surface_destroy(sub);
    cairo_restore(cr);
  };
  auto bare = [&] {
    // SOURCE overwrites the whole surface with white whatever its alpha; OVER is then restored for
    // blending.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    for (int i = 0; i < kImages; ++i) {
      const CRect& d = images[i];
      double sx = (i % kStates) * kCell, m = 6;
      // For i = 1 (state 1, box 100..184), xs = {24,30,42,48} and xd = {100,106,178,184}: the 6-px
      // corners copy 1:1 and the 12-px middle stretches to 72 px.
      double xs[4] = {sx, sx + m, sx + kCell - m, sx + kCell}, ys[4] = {0, m, kCell - m, kCell};
      double xd[4] = {double(d.left), d.left + m, d.right - m, double(d.right)};
      double yd[4] = {double(d.top), d.top + m, d.bottom - m, double(d.bottom)};
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
          piece(xs[c], ys[r], xs[c + 1] - xs[c], ys[r + 1] - ys[r], xd[c], yd[r], xd[c + 1] - xd[c], yd[r + 1] - yd[r]);
        }
      }
    }
    cairo_set_source_rgb(cr, 0x33 / 255.0, 0x33 / 255.0, 0x33 / 255.0);
    for (Item& it : texts) {
      pango_layout_set_text(layout, it.utf8.c_str(), static_cast<int>(it.utf8.size()));
      int w, h;
      pango_layout_get_pixel_size(layout, &w, &h);
      cairo_save(cr);
      cairo_rectangle(cr, it.rc.left, it.rc.top, it.rc.Width(), it.rc.Height());
      cairo_clip(cr);
      // Text is centred only vertically, left-aligned like DT_VCENTER without DT_CENTER; (22 - h)
      // / 2 uses integer division.
      cairo_move_to(cr, it.rc.left, it.rc.top + (it.rc.Height() - h) / 2);
      pango_cairo_show_layout(cr, layout);
      cairo_restore(cr);
    }
  };

  double fpsBare = FramesPerSecond(bare, seconds);
  double fpsOurs = FramesPerSecond(ours, seconds);
  std::printf("toolkit redraw, %dx%d, %d text items + %d skinned images a frame\n", kW, kH, kTexts, kImages);
  std::printf("  ours (SOUI render target + skins): %8.1f frames/s\n", fpsOurs);
  std::printf("  bare cairo + pango:                %8.1f frames/s\n", fpsBare);
  // A ratio above 1 means the toolkit drew more frames per second than bare cairo.
  std::printf("  ratio ours / bare: %.2f (goal >= 0.80)\n", fpsOurs / fpsBare);
  // With argv[2] as a prefix, the last frame of each side is saved as <prefix>_ours.png and
  // <prefix>_bare.png.
  if (argc > 2) {
    rt->SaveToPng(std::string(argv[2]) + "_ours.png");
    cairo_surface_write_to_png(surface, (std::string(argv[2]) + "_bare.png").c_str());
  }
  pango_font_description_free(desc);
  g_object_unref(layout);
  g_object_unref(ctx);
  cairo_surface_destroy(img);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return 0;
}
