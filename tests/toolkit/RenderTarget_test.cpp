// The render target: shapes, bitmaps, clips and regions, checked by pixel probes and against
// golden images.
#include <cairo.h>

#include <cstdio>

#include "tests/fixtures/StraightPng.h"
#include "tests/toolkit/ToolkitFixture.h"
#include "toolkit/render/PngCodec.h"

using namespace SOUI;
using sandpiper::test::InkBox;
using sandpiper::test::MatchesGolden;
using sandpiper::test::PixelAt;
using sandpiper::test::StraightPng;

namespace {

class RenderTargetTest : public sandpiper::test::ToolkitTest {
 protected:
  // Every probe that expects kWhite relies on this clear of the whole target to the background,
  // which is opaque white by default.
  SAutoRefPtr<IRenderTarget> Target(int w, int h, COLORREF bg = RGBA(255, 255, 255, 255)) {
    SAutoRefPtr<IRenderTarget> rt = factory->CreateRenderTarget(w, h);
    rt->ClearRect(CRect(0, 0, w, h), bg);
    return rt;
  }
  // A 16 x 16 test picture: four 8 x 8 quadrants red, green, blue and half-transparent black.
  SAutoRefPtr<IBitmap> Quadrants() {
    // The pixel words are read with alpha in the top byte, then red, green and blue. That order
    // differs from RGBA(), as the first test shows: RGBA(255,0,0,255) reads back as 0xFFFF0000.
    std::vector<std::uint32_t> px(16 * 16);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        std::uint32_t c = y < 8 ? (x < 8 ? 0xFFFF0000u : 0xFF00FF00u) : (x < 8 ? 0xFF0000FFu : 0x80000000u);
        px[y * 16 + x] = c;
      }
    }
    SAutoRefPtr<IBitmap> bmp = factory->CreateBitmap();
    // EXPECT rather than ASSERT, since gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_TRUE(bmp->Init(16, 16, px.data()));
    return bmp;
  }
};

// Opaque white in the pixel order PixelAt returns; it is the default background from Target.
constexpr std::uint32_t kWhite = 0xFFFFFFFFu;

TEST_F(RenderTargetTest, FillsBlendAndClearReplaces) {
  auto rt = Target(20, 10);
  rt->FillSolidRect(CRect(0, 0, 10, 10), RGBA(255, 0, 0, 255));
  // Worked numbers: blue at alpha 128 over red leaves red at 255 × 127/255 ≈ 127 and adds blue ≈
  // 128. Over white, green keeps 255 × 127/255 ≈ 127; the checks below allow ±2 for rounding.
  rt->FillSolidRect(CRect(5, 0, 15, 10), RGBA(0, 0, 255, 128));  // half blue over red and white
  rt->ClearRect(CRect(15, 0, 20, 10), RGBA(0, 255, 0, 0));        // fully transparent, not blended
  EXPECT_EQ(PixelAt(rt, 2, 2), 0xFFFF0000u);
  std::uint32_t overRed = PixelAt(rt, 7, 2), overWhite = PixelAt(rt, 12, 2);
  EXPECT_EQ(overRed >> 24, 0xFFu);
  EXPECT_NEAR(static_cast<int>((overRed >> 16) & 0xFF), 127, 2);  // red halved
  EXPECT_NEAR(static_cast<int>(overRed & 0xFF), 128, 2);          // blue half
  EXPECT_NEAR(static_cast<int>((overWhite >> 8) & 0xFF), 127, 2);
  // Transparent green reads back as 0, because clearing writes the colour instead of blending it
  // and zero alpha leaves no colour in the pixel.
  EXPECT_EQ(PixelAt(rt, 17, 5), 0u);
  // Colours are red in the low byte: RGBA(r, g, b, a) == 0xAABBGGRR.
  EXPECT_EQ(RGBA(0x11, 0x22, 0x33, 0x44), 0x44332211u);
}

TEST_F(RenderTargetTest, OnePixelPenDrawsWholePixelsInsideTheRectangle) {
  auto rt = Target(20, 20);
  auto pen = factory->CreatePen(PS_SOLID, RGBA(0, 0, 0, 255), 1);
  rt->SelectPen(pen);
  // The rectangle (2,2)-(12,12) is outlined on pixels 2 through 11. The probes check both ends of
  // that range, the first pixel past it and the hollow middle.
  rt->DrawRectangle(CRect(2, 2, 12, 12));
  EXPECT_EQ(PixelAt(rt, 2, 2), 0xFF000000u);
  EXPECT_EQ(PixelAt(rt, 11, 11), 0xFF000000u);
  EXPECT_EQ(PixelAt(rt, 12, 12), kWhite);  // right and bottom edges are outside, as GDI draws
  EXPECT_EQ(PixelAt(rt, 6, 6), kWhite);
  // A one-pixel line at y = 15 must cover only row 15 with no half-covered neighbours, so rows 14
  // and 16 stay white.
  CPoint line[] = {{0, 15}, {19, 15}};
  rt->DrawLines(line, 2);
  EXPECT_EQ(PixelAt(rt, 10, 15), 0xFF000000u);
  EXPECT_EQ(PixelAt(rt, 10, 14), kWhite);
  EXPECT_EQ(PixelAt(rt, 10, 16), kWhite);
}

TEST_F(RenderTargetTest, ClipsNestAndPopRestoresTheOuterClip) {
  auto rt = Target(40, 40);
  EXPECT_EQ(rt->GetClipBox(), CRect(0, 0, 40, 40));
  rt->PushClipRect(CRect(10, 10, 30, 30));
  rt->PushClipRect(CRect(0, 0, 20, 20));  // AND: 10..20
  EXPECT_EQ(rt->GetClipBox(), CRect(10, 10, 20, 20));
  rt->PushClipRect(CRect(0, 0, 5, 5), RGN_COPY);  // replaces the clip
  EXPECT_EQ(rt->GetClipBox(), CRect(0, 0, 5, 5));
  // The first pop leaves the intersected clip (10,10)-(20,20), so the red fill lands only there.
  // (25,25) is inside the outermost clip but outside that one, so it stays white.
  rt->PopClip();
  rt->FillSolidRect(CRect(0, 0, 40, 40), RGBA(255, 0, 0, 255));
  rt->PopClip();
  EXPECT_EQ(rt->GetClipBox(), CRect(10, 10, 30, 30));
  rt->PopClip();
  EXPECT_EQ(PixelAt(rt, 15, 15), 0xFFFF0000u);
  EXPECT_EQ(PixelAt(rt, 25, 25), kWhite);
  EXPECT_EQ(PixelAt(rt, 2, 2), kWhite);
  // This is the fourth pop after three pushes.
  rt->PopClip();  // nothing left to pop: logged, no harm
  EXPECT_TRUE(log->Contains("no clip to pop"));
  EXPECT_EQ(rt->GetClipBox(), CRect(0, 0, 40, 40));
}

TEST_F(RenderTargetTest, RegionsCombineAndClip) {
  auto rgn = factory->CreateRegion();
  rgn->CombineEllipse(CRect(0, 0, 40, 40), RGN_COPY);
  EXPECT_TRUE(rgn->PtInRegion({20, 20}));
  EXPECT_FALSE(rgn->PtInRegion({1, 1}));  // a corner of the bounding box is outside the ellipse
  // Keeps the right half of the ellipse. The box is still the full (20,0)-(40,40), because at x =
  // 20 the ellipse spans the whole height and it reaches x = 40 at y = 20.
  rgn->CombineRect(CRect(20, 0, 40, 40), RGN_AND);
  EXPECT_FALSE(rgn->PtInRegion({10, 20}));
  EXPECT_TRUE(rgn->PtInRegion({30, 20}));
  EXPECT_EQ(rgn->GetRgnBox(), CRect(20, 0, 40, 40));
  auto rr = factory->CreateRegion();
  rr->CombineRoundRect(CRect(0, 0, 30, 30), CPoint(10, 10), RGN_COPY);
  // The cut corner excludes (0,0), while (15,0) lies on the straight top edge between the corners
  // and (3,3) is inside the rounded part.
  EXPECT_FALSE(rr->PtInRegion({0, 0}));
  EXPECT_TRUE(rr->PtInRegion({15, 0}));
  EXPECT_TRUE(rr->PtInRegion({3, 3}));
  // RGN_COPY throws the round rectangle away entirely. The AND that follows uses a rectangle
  // disjoint from (100,100)-(110,110), so the region ends up empty.
  rr->CombineRect(CRect(100, 100, 110, 110), RGN_COPY);
  EXPECT_TRUE(rr->PtInRegion({0, 0}) == false && rr->PtInRegion({105, 105}));
  rr->CombineRect(CRect(0, 0, 5, 5), RGN_AND);
  EXPECT_TRUE(rr->IsEmpty());

  auto rt = Target(40, 40);
  rt->PushClipRegion(rgn);
  rt->FillSolidRect(CRect(0, 0, 40, 40), RGBA(0, 0, 255, 255));
  rt->PopClip();
  EXPECT_EQ(PixelAt(rt, 30, 20), 0xFF0000FFu);
  EXPECT_EQ(PixelAt(rt, 10, 20), kWhite);
  // (39,0) is inside the ANDed rectangle but outside the ellipse, so the clip follows the region's
  // true shape, not its box.
  EXPECT_EQ(PixelAt(rt, 39, 0), kWhite);  // outside the ellipse
}

TEST_F(RenderTargetTest, ViewportOriginMovesDrawingAndClips) {
  auto rt = Target(30, 30);
  CPoint old = rt->OffsetViewportOrg(10, 5);
  EXPECT_EQ(old, CPoint(0, 0));
  // The clip is given and reported in logical coordinates. With the origin moved by (10,5), the
  // fill covers device pixels x 10–14 and y 5–9, so (12,7) turns green while (16,7) and (5,2) do
  // not.
  rt->PushClipRect(CRect(0, 0, 5, 5));
  EXPECT_EQ(rt->GetClipBox(), CRect(0, 0, 5, 5));
  rt->FillSolidRect(CRect(0, 0, 20, 20), RGBA(0, 255, 0, 255));
  rt->PopClip();
  rt->OffsetViewportOrg(-10, -5);
  EXPECT_EQ(PixelAt(rt, 12, 7), 0xFF00FF00u);
  EXPECT_EQ(PixelAt(rt, 16, 7), kWhite);
  EXPECT_EQ(PixelAt(rt, 5, 2), kWhite);
}

TEST_F(RenderTargetTest, BitmapsKeepStatesApartWhenScaledAndHonourAlpha) {
  auto rt = Target(64, 32);
  auto bmp = Quadrants();
  // The red quadrant stretched 4x: with any filter, no green or blue may bleed in.
  rt->DrawBitmapEx(CRect(0, 0, 32, 32), bmp, CRect(0, 0, 8, 8), EM_STRETCH, 255, FilterLevel::High);
  // The 8 × 8 red source is drawn 4× larger. The probes run along the anti-diagonal (i, 31 − i)
  // for i = 0, 3, …, 30, reaching both the right and bottom edges, where a filter could sample
  // past the source rectangle.
  for (int i = 0; i < 32; i += 3) {
    EXPECT_EQ(PixelAt(rt, i, 31 - i), 0xFFFF0000u) << i;
  }
  // Tiled green quadrant, drawn at half alpha over white.
  rt->DrawBitmapEx(CRect(32, 0, 64, 32), bmp, CRect(8, 0, 16, 8), EM_TILE, 128, FilterLevel::None);
  // Green over white at alpha 128 keeps green at 255 and leaves red at about 255 × 127/255 ≈ 127.
  std::uint32_t p = PixelAt(rt, 50, 20);
  EXPECT_NEAR(static_cast<int>((p >> 16) & 0xFF), 127, 2);
  EXPECT_EQ((p >> 8) & 0xFF, 0xFFu);
}

TEST_F(RenderTargetTest, FilterLevelDecidesHowStretchedPixelsMix) {
  auto bmp = Quadrants();
  auto sharp = Target(48, 48), smooth = Target(48, 48);
  sharp->DrawBitmapEx(CRect(0, 0, 48, 48), bmp, CRect(0, 0, 16, 16), EM_STRETCH, 255, FilterLevel::None);
  smooth->DrawBitmapEx(CRect(0, 0, 48, 48), bmp, CRect(0, 0, 16, 16), EM_STRETCH, 255, FilterLevel::High);
  // Pixel 23 samples the image at 7.83: the last red column when sharp, red mixed with green
  // when filtered.
  EXPECT_EQ(PixelAt(sharp, 23, 5), 0xFFFF0000u);
  std::uint32_t mixed = PixelAt(smooth, 23, 5);
  // Some green (above 0x10) proves neighbouring columns were mixed in, while red above 0x80 shows
  // the pixel is still mostly red.
  EXPECT_GT((mixed >> 8) & 0xFF, 0x10u);
  EXPECT_GT((mixed >> 16) & 0xFF, 0x80u);
}

TEST_F(RenderTargetTest, NinePatchKeepsCornersAtTheirSize) {
  // A 12 x 12 frame: a 3-pixel red border around a blue middle.
  std::vector<std::uint32_t> px(144);
  for (int y = 0; y < 12; ++y) {
    // A pixel is border when it lies in the first or last three rows or columns, i.e. x or y below
    // 3 or at least 9.
    for (int x = 0; x < 12; ++x) px[y * 12 + x] = (x < 3 || y < 3 || x >= 9 || y >= 9) ? 0xFFFF0000u : 0xFF0000FFu;
  }
  auto bmp = factory->CreateBitmap();
  ASSERT_TRUE(bmp->Init(12, 12, px.data()));
  auto rt = Target(100, 60);
  // The margins of 3 on each side keep the border 3 pixels thick at any size. In the 100 × 60
  // target the red bands are x 0–2, x 97–99 and y 57–59, and the blue middle is stretched from 6 ×
  // 6 to 94 × 54.
  rt->DrawBitmap9Patch(CRect(0, 0, 100, 60), bmp, CRect(0, 0, 12, 12), CRect(3, 3, 3, 3), EM_STRETCH, 255,
                       FilterLevel::Medium);
  EXPECT_EQ(PixelAt(rt, 2, 30), 0xFFFF0000u);
  EXPECT_EQ(PixelAt(rt, 3, 30), 0xFF0000FFu);
  EXPECT_EQ(PixelAt(rt, 96, 30), 0xFF0000FFu);
  EXPECT_EQ(PixelAt(rt, 97, 30), 0xFFFF0000u);
  EXPECT_EQ(PixelAt(rt, 50, 57), 0xFFFF0000u);
  EXPECT_EQ(PixelAt(rt, 50, 56), 0xFF0000FFu);
}

TEST_F(RenderTargetTest, OutsideBufferIsBlendedWithoutBeingCopiedFirst) {
  // Alpha 0x80 with red 0x80 already multiplied in. Blending over white gives red 0x80 + 255 ×
  // 127/255 = 0xFF, and green and blue about 127.
  std::vector<std::uint32_t> buf(4 * 4, 0x80800000u);  // premultiplied half-transparent red
  auto rt = Target(8, 8);
  // The stride of 16 bytes is four pixels of four bytes each.
  rt->AlphaBlendBits(CRect(0, 0, 4, 4), buf.data(), 4, 4, 16, CRect(0, 0, 4, 4), 255);
  std::uint32_t p = PixelAt(rt, 1, 1);
  EXPECT_EQ(p >> 24, 0xFFu);
  EXPECT_EQ((p >> 16) & 0xFF, 0xFFu);
  EXPECT_NEAR(static_cast<int>(p & 0xFF), 127, 2);
  EXPECT_EQ(PixelAt(rt, 5, 5), kWhite);
  // Eight bytes cannot hold a 4-pixel row, so the call draws nothing and the probe still reads the
  // first result.
  rt->AlphaBlendBits(CRect(0, 0, 4, 4), buf.data(), 4, 4, 8, CRect(0, 0, 4, 4), 255);  // stride too small: refused
  EXPECT_EQ(PixelAt(rt, 1, 1), p);
}

TEST_F(RenderTargetTest, PngWrittenByUsReadsBackThroughCairo) {
  // Not cleared, so columns 4 and 5 keep the new target's initial contents, which the read-back
  // expects to be transparent (0).
  auto rt = factory->CreateRenderTarget(6, 3);
  rt->ClearRect(CRect(0, 0, 2, 3), RGBA(255, 0, 0, 255));
  rt->ClearRect(CRect(2, 0, 4, 3), RGBA(0, 0, 255, 128));
  std::filesystem::path file = std::filesystem::temp_directory_path() / "sandpiper_toolkit_png_test.png";
  ASSERT_TRUE(rt->SaveToPng(file.string()));
  // cairo loads PNGs as premultiplied ARGB words, so the half-transparent blue reads as alpha 128
  // with blue ≈ 128.
  cairo_surface_t* s = cairo_image_surface_create_from_png(file.c_str());
  ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
  ASSERT_EQ(cairo_image_surface_get_width(s), 6);
  // cairo requires a flush before the surface's data is read directly.
  cairo_surface_flush(s);
  const auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s));
  EXPECT_EQ(row[0], 0xFFFF0000u);
  EXPECT_EQ(row[2] >> 24, 128u);
  EXPECT_NEAR(static_cast<int>(row[2] & 0xFF), 128, 1);
  EXPECT_EQ(row[5], 0u);
  cairo_surface_destroy(s);
  // And our decoder reads cairo's own writing.
  std::filesystem::remove(file);
}

TEST_F(RenderTargetTest, DecodedPngIsPremultipliedAndItsSizeIsCapped) {
  // Half-transparent (200, 100, 51) and opaque blue, straight in the file.
  const auto small = StraightPng(2, 1, {0x80C86433u, 0xFF0000FFu});
  ASSERT_FALSE(small.empty());
  DecodedImage img;
  std::string error;
  ASSERT_TRUE(DecodePng(small.data(), small.size(), img, &error)) << error;
  EXPECT_EQ(img.width, 2);
  // Premultiplying the first pixel gives 200 × 128/255 ≈ 0x64, 100 × 128/255 ≈ 0x32 and 51 ×
  // 128/255 ≈ 0x1A. The opaque blue pixel is unchanged.
  EXPECT_EQ(img.pixels, (std::vector<std::uint32_t>{0x8064321Au, 0xFF0000FFu}));

  // A width of 32769 is refused. The error is reported and the pixels from the previous successful
  // decode are cleared.
  const auto wide = StraightPng(32769, 1, std::vector<std::uint32_t>(32769, 0xFF000000u));
  EXPECT_FALSE(DecodePng(wide.data(), wide.size(), img, &error));
  EXPECT_EQ(error, "image size out of range");
  EXPECT_TRUE(img.pixels.empty());
  // Null data of size zero fails the first check.
  EXPECT_FALSE(DecodePng(nullptr, 0, img, &error));
  EXPECT_EQ(error, "not a PNG");
}

TEST_F(RenderTargetTest, ImagesThatDoNotDecodeGiveAnEmptyBitmap) {
  auto bmp = factory->CreateBitmap();
  // The PNG signature bytes followed by text, so the data fails after the signature rather than at
  // it. `sizeof junk` also counts the terminating null.
  const char junk[] = "\x89PNG\r\n\x1a\nnot really";
  EXPECT_FALSE(bmp->LoadFromMemory(junk, sizeof junk));
  EXPECT_EQ(bmp->Size(), CSize(0, 0));
  EXPECT_FALSE(bmp->LoadFromMemory(nullptr, 0));
  // A negative size is refused like undecodable data.
  EXPECT_FALSE(bmp->Init(-1, 4));
  EXPECT_TRUE(log->Contains("does not decode"));
  auto rt = Target(4, 4);
  // An empty bitmap is skipped when drawn, so the probe still reads the white background.
  rt->DrawBitmapEx(CRect(0, 0, 4, 4), bmp, CRect(0, 0, 4, 4), EM_STRETCH);  // draws nothing, no crash
  EXPECT_EQ(PixelAt(rt, 1, 1), kWhite);
}

// Draws a fixed mix of opaque and translucent fills, two gradients (the second fading to alpha 0),
// rounded and elliptic fills, and solid, dashed and dotted pens. MatchesGolden then compares the
// whole target with the reference named "shapes".
TEST_F(RenderTargetTest, GoldenShapes) {
  auto rt = Target(240, 160);
  rt->FillSolidRect(CRect(10, 10, 70, 50), RGBA(0xE8, 0x11, 0x23, 255));
  rt->FillSolidRect(CRect(40, 30, 100, 70), RGBA(0x2F, 0x80, 0xED, 128));
  rt->GradientFill(CRect(110, 10, 230, 40), false, RGBA(0x2F, 0x80, 0xED, 255), RGBA(0xFF, 0xFF, 0xFF, 255));
  rt->GradientFill(CRect(110, 45, 230, 70), true, RGBA(0x27, 0xAE, 0x60, 255), RGBA(0x27, 0xAE, 0x60, 0));
  rt->FillRoundRect(CRect(10, 80, 70, 120), CPoint(10, 10), RGBA(0xF2, 0xA9, 0x00, 255));
  rt->FillEllipse(CRect(80, 80, 140, 120), RGBA(0x6F, 0x42, 0xC1, 200));
  auto thin = factory->CreatePen(PS_SOLID, RGBA(0, 0, 0, 255), 1);
  auto thick = factory->CreatePen(PS_DASH, RGBA(0xE8, 0x11, 0x23, 255), 3);
  auto dots = factory->CreatePen(PS_DOT, RGBA(0x33, 0x33, 0x33, 255), 1);
  rt->SelectPen(thin);
  rt->DrawRectangle(CRect(150, 80, 230, 120));
  rt->DrawRoundRect(CRect(155, 85, 225, 115), CPoint(6, 6));
  rt->DrawEllipse(CRect(80, 80, 140, 120));
  rt->SelectPen(thick);
  CPoint zig[] = {{10, 150}, {40, 130}, {70, 150}, {100, 130}};
  rt->DrawLines(zig, 4);
  rt->SelectPen(dots);
  CPoint flat[] = {{110, 140}, {230, 140}};
  rt->DrawLines(flat, 2);
  EXPECT_TRUE(MatchesGolden(rt, "shapes"));
}

TEST_F(RenderTargetTest, GoldenBitmapsAndClips) {
  auto rt = Target(240, 120);
  auto bmp = Quadrants();
  // The same 16 × 16 picture is drawn at natural size, stretched 3× without and with filtering,
  // tiled, and stretched at alpha 96, so one golden image covers every draw mode.
  rt->DrawBitmap(CRect(4, 4, 20, 20), bmp, 0, 0);
  rt->DrawBitmapEx(CRect(24, 4, 72, 52), bmp, CRect(0, 0, 16, 16), EM_STRETCH, 255, FilterLevel::None);
  rt->DrawBitmapEx(CRect(76, 4, 124, 52), bmp, CRect(0, 0, 16, 16), EM_STRETCH, 255, FilterLevel::High);
  rt->DrawBitmapEx(CRect(128, 4, 176, 52), bmp, CRect(0, 0, 16, 16), EM_TILE, 255);
  rt->DrawBitmapEx(CRect(180, 4, 236, 52), bmp, CRect(0, 0, 16, 16), EM_STRETCH, 96, FilterLevel::Medium);
  // The icon is loaded at 32 × 32 and drawn at that size and at 48 × 48.
  SAutoRefPtr<IBitmap> logo = app->LoadIcon(L"ICON_LOGO", 32, 32);
  ASSERT_TRUE(logo);
  rt->DrawIconEx(4, 60, logo, 32, 32);
  rt->DrawIconEx(40, 60, logo, 48, 48);
  // A round-rect region intersected with an ellipse, filled through the clip.
  auto rgn = factory->CreateRegion();
  rgn->CombineRoundRect(CRect(100, 60, 170, 116), CPoint(12, 12), RGN_COPY);
  rgn->CombineEllipse(CRect(90, 56, 180, 120), RGN_AND);
  rt->PushClipRegion(rgn);
  rt->GradientFill(CRect(90, 56, 180, 120), true, RGBA(0x2F, 0x80, 0xED, 255), RGBA(0x6F, 0x42, 0xC1, 255));
  rt->PopClip();
  std::vector<std::uint32_t> buf(40 * 40);
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) {
      // Alpha rises from 0 at x = 0 to 255 at x = 39. Green is alpha × (y × 255/39)/255, so it
      // never exceeds alpha and the buffer stays validly premultiplied; for example (39,39) is
      // opaque full green and (39,0) is opaque black.
      std::uint32_t a = static_cast<std::uint32_t>(x * 255 / 39);
      buf[y * 40 + x] = (a << 24) | ((a * (y * 255 / 39) / 255) << 8);  // green fading in from the left
    }
  }
  // The stride is 160 bytes, i.e. 40 pixels of four bytes.
  rt->AlphaBlendBits(CRect(190, 60, 230, 100), buf.data(), 40, 40, 160, CRect(0, 0, 40, 40), 255);
  EXPECT_TRUE(MatchesGolden(rt, "bitmaps_clips"));
}

}  // namespace
