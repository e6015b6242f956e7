/*
 * Tests the helpers that move pictures between the toolkit's render bitmaps, GDI+ bitmaps, files
 * and raw pixel buffers. The netpbm tools, run as separate programs, make and read PNG and BMP
 * files, so every check is against an outside codec. Files are written under Windows paths such as
 * "C:\\x.png" and found again through Host, which maps that path to the host file system. Picture
 * gives a fixed 200 x 100 source, and Show turns a GDI+ result back into a render target so it can
 * be compared with a golden picture.
 */
#include "uikit/ImageConvert.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fs/PathMap.h"
#include "platform/gdiplus/Gdi.h"
#include "tests/fixtures/RunTool.h"
#include "tests/toolkit/ToolkitFixture.h"

using namespace SOUI;
using sandpiper::test::MatchesGolden;
using sandpiper::test::ReadFileBytes;
using sandpiper::test::RunTool;

namespace {

class ImageConvertTest : public sandpiper::test::ToolkitTest {
 protected:
  // A path that cannot be mapped becomes an empty path instead of an error, so a test that reads
  // it just gets no bytes.
  static std::filesystem::path Host(const std::wstring& windowsPath) {
    return platform::fs::ToHostPath(windowsPath).value_or(std::filesystem::path());
  }

  // A 200 x 100 picture: a horizontal red-to-blue gradient with a white disc and a green bar.
  SAutoRefPtr<IBitmap> Picture() {
    // Drawing order matters: the bar (rows 45..55) goes over the disc, which goes over the
    // gradient, so the golden pictures show the bar crossing the disc.
    SAutoRefPtr<IRenderTarget> rt = factory->CreateRenderTarget(200, 100);
    rt->GradientFill(CRect(0, 0, 200, 100), false, RGBA(255, 0, 0, 255), RGBA(0, 0, 255, 255));
    rt->FillEllipse(CRect(80, 30, 120, 70), RGBA(255, 255, 255, 255));
    rt->FillSolidRect(CRect(0, 45, 200, 55), RGBA(0, 160, 0, 255));
    return rt->GetSnapshot();
  }

  // Draws a GDI+ image into a render target of its size, through a render bitmap.
  SAutoRefPtr<IRenderTarget> Show(Gdiplus::Image* image) {
    SAutoRefPtr<IBitmap> bitmap = uikit::GdiplusToRenderBitmap(image);
    EXPECT_TRUE(bitmap);
    SAutoRefPtr<IRenderTarget> rt = factory->CreateRenderTarget(bitmap->Width(), bitmap->Height());
    rt->DrawBitmap(CRect(0, 0, bitmap->Width(), bitmap->Height()), bitmap, 0, 0);
    return rt;
  }
};

// PNG (written by netpbm) -> render bitmap -> GDI+ -> PNG (ours) -> netpbm: the same pixels,
// half-transparent ones within 1.
TEST_F(ImageConvertTest, PngRoundTripThroughRenderBitmapAndGdiplus) {
  const auto dir = Host(L"C:\\");
  // The header is 11 bytes, then 3 pixels of 3 bytes each. Giving explicit lengths keeps the zero
  // bytes, which would end a string built from a plain char pointer.
  std::ofstream(dir / "c.ppm", std::ios::binary) << std::string("P6\n3 1\n255\n", 11)
                                                << std::string("\xFF\x00\x00\x10\x80\xF0\xC8\x64\x32", 9);
  std::ofstream(dir / "a.pgm", std::ios::binary) << std::string("P5\n3 1\n255\n", 11) << std::string("\xFF\x80\x00", 3);
  int exitCode = -1;
  // pnmtopng joins the colour image and the grey alpha map into one PNG; the exit code is checked
  // so a missing tool stops the test here.
  const std::string png =
      RunTool({"pnmtopng", "-alpha=" + (dir / "a.pgm").string(), (dir / "c.ppm").string()}, {}, &exitCode);
  ASSERT_EQ(exitCode, 0);

  SAutoRefPtr<IBitmap> render = uikit::LoadRenderBitmapFromMemory(png.data(), png.size());
  ASSERT_TRUE(render);
  ASSERT_EQ(render->Width(), 3);
  EXPECT_EQ(render->GetPixelBits()[0], 0xFFFF0000u);
  // Alpha 0x80 is 128, so the premultiplied channel is 240 * 128 / 255 = 120 in integer
  // arithmetic; the tolerance of 1 also allows rounding up to 121.
  EXPECT_EQ(render->GetPixelBits()[1] >> 24, 0x80u);  // premultiplied in the render bitmap
  EXPECT_NEAR(static_cast<int>(render->GetPixelBits()[1] & 0xFF), 0xF0 * 128 / 255, 1);

  std::unique_ptr<Gdiplus::Bitmap> gdi(uikit::RenderBitmapToGdiplus(render));
  ASSERT_TRUE(gdi);
  ASSERT_TRUE(uikit::SaveImage(gdi.get(), L"C:\\back.png", 100));
  const std::string out = (dir / "back.png").string();
  const std::string colour = RunTool({"pngtopnm", out});
  const std::string alpha = RunTool({"pngtopnm", "-alpha", out});
  // Same lengths as the input mean the same header (3 x 1, maxval 255) and no extra data.
  ASSERT_EQ(colour.size(), 11u + 9);
  ASSERT_EQ(alpha.size(), 11u + 3);
  // Only the opaque first pixel must come back exact; the third has alpha 0, so premultiplication
  // zeroed its colour and it is not compared.
  EXPECT_EQ(colour.substr(11, 3), std::string("\xFF\x00\x00", 3));
  EXPECT_EQ(alpha.substr(11), std::string("\xFF\x80\x00", 3));
  const unsigned char expected[3] = {0x10, 0x80, 0xF0};
  // Offset 14 is the second pixel (header 11 plus 3 bytes). Undoing premultiplication loses
  // precision, hence the tolerance of 1.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(static_cast<unsigned char>(colour[14 + c]), expected[c], 1) << c;
}

TEST_F(ImageConvertTest, CircleOfTheSameSizeAndScaledGolden) {
  std::unique_ptr<Gdiplus::Bitmap> source(uikit::RenderBitmapToGdiplus(Picture()));
  ASSERT_TRUE(source);

  // A size of 0 keeps the source's 200 x 100.
  std::unique_ptr<Gdiplus::Bitmap> same(uikit::MakeCircularImage(source.get(), 0));
  ASSERT_TRUE(same);
  EXPECT_EQ(same->GetWidth(), 200u);
  EXPECT_EQ(same->GetHeight(), 100u);
  Gdiplus::Color corner, centre;
  same->GetPixel(0, 0, &corner);
  same->GetPixel(100, 50, &centre);
  // A value of 0 means every channel is zero: fully transparent outside the ellipse.
  EXPECT_EQ(corner.GetValue(), 0u);
  EXPECT_EQ(centre.GetA(), 255);
  EXPECT_TRUE(MatchesGolden(Show(same.get()), "circle_200x100", 2));

  // The low 32 bits carry the width and the high 32 bits the height; passing 50 below sets only
  // the width.
  const std::int64_t target = (std::int64_t{64} << 32) | 64;
  std::unique_ptr<Gdiplus::Bitmap> small(uikit::MakeCircularImage(source.get(), target));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->GetWidth(), 64u);
  EXPECT_EQ(small->GetHeight(), 64u);
  EXPECT_TRUE(MatchesGolden(Show(small.get()), "circle_64x64_from_200x100", 2));

  // Only the width given: the source's height stays.
  std::unique_ptr<Gdiplus::Bitmap> wide(uikit::MakeCircularImage(source.get(), 50));
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->GetWidth(), 50u);
  EXPECT_EQ(wide->GetHeight(), 100u);
  // Negative halves count as not given.
  std::unique_ptr<Gdiplus::Bitmap> negative(uikit::MakeCircularImage(source.get(), -1));
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->GetWidth(), 200u);
  EXPECT_EQ(negative->GetHeight(), 100u);
  EXPECT_EQ(uikit::MakeCircularImage(nullptr, 0), nullptr);
}

struct MimeCase {
  const wchar_t* path;
  bool ok;
  const wchar_t* mime;
};

// The extension after the last dot is appended as written: "a.JPG" gives "image/JPG", "a.b.png"
// uses "png", and "a." gives "image/". Only a path with no dot fails.
TEST_F(ImageConvertTest, MimeTypesFromExtensions) {
  const MimeCase cases[] = {
      {L"C:\\a.jpg", true, L"image/jpeg"},   {L"C:\\a.jpeg", true, L"image/jpeg"}, {L"C:\\a.JPG", true, L"image/JPG"},
      {L"C:\\a.b.png", true, L"image/png"},  {L"C:\\a.gif", true, L"image/gif"},   {L"C:\\noext", false, L""},
      {L"C:\\a.", true, L"image/"},
  };
  for (const auto& c : cases) {
    wchar_t buffer[50] = L"";
    EXPECT_EQ(uikit::MimeTypeFromPath(c.path, buffer, 50), c.ok) << c.path;
    if (c.ok) {
      EXPECT_STREQ(buffer, c.mime) << c.path;
    }
  }
  wchar_t tiny[10];
  // "image/png" is 9 characters plus the terminator and fits in 10; "image/jpeg" does not.
  EXPECT_FALSE(uikit::MimeTypeFromPath(L"a.jpeg", tiny, 10));  // "image/jpeg" needs 11
  EXPECT_TRUE(uikit::MimeTypeFromPath(L"a.png", tiny, 10));

  CLSID clsid{};
  EXPECT_TRUE(uikit::GetEncoderClsid(L"image/png", &clsid));
  // The encoder lookup does not ignore case, so "image/JPG" finds no encoder.
  EXPECT_FALSE(uikit::GetEncoderClsid(L"image/JPG", &clsid));
  EXPECT_FALSE(uikit::GetEncoderClsid(L"image/tiff", &clsid));
}

TEST_F(ImageConvertTest, SavingChoosesTheEncoderByExtension) {
  std::unique_ptr<Gdiplus::Bitmap> source(uikit::RenderBitmapToGdiplus(Picture()));
  ASSERT_TRUE(source);
  struct SaveCase {
    const wchar_t* path;
    bool ok;
    std::string magic;
  };
  // "P2.JPG" fails because its MIME type "image/JPG" finds no encoder, as checked above.
  const SaveCase cases[] = {
      {L"C:\\p.jpg", true, "\xFF\xD8\xFF"}, {L"C:\\p.jpeg", true, "\xFF\xD8\xFF"}, {L"C:\\p.png", true, "\x89PNG"},
      {L"C:\\p.gif", true, "GIF89a"},       {L"C:\\p.bmp", true, "BM"},           {L"C:\\P2.JPG", false, ""},
      {L"C:\\nodot", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(uikit::SaveImage(source.get(), c.path, 80), c.ok) << c.path;
    const std::string bytes = ReadFileBytes(Host(c.path));
    // The check compares only a prefix; the failing cases have an empty prefix, so the emptiness
    // check below decides those.
    EXPECT_EQ(bytes.substr(0, c.magic.size()), c.magic) << c.path;
    if (!c.ok) {
      EXPECT_TRUE(bytes.empty()) << c.path;
    }
  }
  EXPECT_FALSE(uikit::SaveImage(nullptr, L"C:\\x.png", 80));

  const unsigned char bits[6] = {0, 0, 255, 255, 0, 0};  // red, blue (24-bit: blue, green, red)
  HBITMAP handle = platform::CreateBitmap(2, 1, 1, 24, bits);
  ASSERT_TRUE(uikit::SaveHBitmap(handle, L"C:\\h.bmp", 100));
  platform::DeleteObject(handle);
  // bmptopnm writes red, green, blue, so the last 6 bytes are the two pixels turned round from the
  // bitmap's blue, green, red order.
  const std::string ppm = RunTool({"bmptopnm", Host(L"C:\\h.bmp").string()});
  EXPECT_EQ(ppm.substr(ppm.size() - 6), std::string("\xFF\x00\x00\x00\x00\xFF", 6));
  // The handle was deleted just above, so this save must fail.
  EXPECT_FALSE(uikit::SaveHBitmap(handle, L"C:\\gone.bmp", 100));
}

TEST_F(ImageConvertTest, EmptyInputsAndShortBuffersGiveNothing) {
  EXPECT_EQ(uikit::RenderBitmapToGdiplus(nullptr), nullptr);
  SAutoRefPtr<IBitmap> empty = factory->CreateBitmap();
  EXPECT_EQ(uikit::RenderBitmapToGdiplus(empty), nullptr);
  EXPECT_FALSE(uikit::LoadRenderBitmapFromMemory("not an image", 12));
  EXPECT_FALSE(uikit::LoadRenderBitmapFromMemory(nullptr, 0));
  EXPECT_FALSE(uikit::GdiplusToRenderBitmap(nullptr));
  // The bytes are only a signature with no image after them.
  EXPECT_EQ(uikit::LoadGdiplusImageFromMemory("GIF89a", 6), nullptr);

  const std::uint32_t pixels[4] = {0xFF112233, 0x80402010, 0, 0xFFFFFFFF};
  SAutoRefPtr<IBitmap> render = uikit::CreateRenderBitmapFromPixels(pixels, sizeof pixels, 2, 2);
  ASSERT_TRUE(render);
  // Pixels given this way are stored as passed, with no premultiplication.
  EXPECT_EQ(render->GetPixelBits()[1], 0x80402010u);
  // 2 x 2 pixels need 16 bytes; 15 is refused.
  EXPECT_FALSE(uikit::CreateRenderBitmapFromPixels(pixels, sizeof pixels - 1, 2, 2));
  // The dimensions are refused even though the stated buffer size is the largest possible.
  EXPECT_FALSE(uikit::CreateRenderBitmapFromPixels(pixels, SIZE_MAX, 0x10000, 0x10000));  // beyond the toolkit's size
  EXPECT_FALSE(uikit::CreateRenderBitmapFromPixels(pixels, SIZE_MAX, 0x7FFFFFFF, 0x7FFFFFFF));
  EXPECT_FALSE(uikit::CreateRenderBitmapFromPixels(nullptr, 16, 2, 2));

  // 24-bit rows of 3 bytes a pixel, packed; the bitmap's rows are padded.
  const unsigned char rgb[9] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
  std::unique_ptr<Gdiplus::Bitmap> packed(uikit::BitmapFromPixels(rgb, sizeof rgb, 3, 1, Gdiplus::PixelFormat24bppRGB));
  ASSERT_TRUE(packed);
  Gdiplus::Color third;
  packed->GetPixel(2, 0, &third);
  // The third pixel's bytes 07, 08, 09 are read as blue, green, red, so the colour is 0xFF090807.
  EXPECT_EQ(third.GetValue(), 0xFF090807u);
  EXPECT_EQ(uikit::BitmapFromPixels(rgb, sizeof rgb - 1, 3, 1, Gdiplus::PixelFormat24bppRGB), nullptr);
  EXPECT_EQ(uikit::BitmapFromPixels(nullptr, 9, 3, 1, Gdiplus::PixelFormat24bppRGB), nullptr);
  EXPECT_EQ(uikit::BitmapFromPixels(rgb, SIZE_MAX, 0x7FFFFFFF, 0x7FFFFFFF, Gdiplus::PixelFormat32bppARGB), nullptr);
  // 9 bytes would be enough for 9 x 1 at 8 bits a pixel, so the indexed format is refused for
  // itself, not for the length.
  EXPECT_EQ(uikit::BitmapFromPixels(rgb, sizeof rgb, 9, 1, Gdiplus::PixelFormat8bppIndexed), nullptr);
}

}  // namespace
