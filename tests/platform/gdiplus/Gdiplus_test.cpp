/*
 * Tests the platform's GDI+ layer. The helpers read netpbm output, find an encoder CLSID by MIME
 * type, decode from an in-memory stream, read one pixel as 0xAARRGGBB and build a 3 x 2 test card.
 * Files saved as PNG, JPEG, GIF and BMP are checked both by running netpbm tools on the host file
 * and by loading them back. Other tests cover locking pixels in other formats, size limits on
 * creation and decoding, GIF frames, delays and disposal, antialiased texture filling, scaled
 * drawing, and copying from an HBITMAP.
 */
#include "platform/gdiplus/Gdiplus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/Stream.h"
#include "platform/gdiplus/Gdi.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"
#include "tests/platform/gdiplus/GifBuilder.h"

// Frames are written with designated initializers that leave the other fields at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace Gdiplus;
using sandpiper::test::BuildGif;
using sandpiper::test::GifFrameSpec;
using sandpiper::test::RunTool;
using sandpiper::test::TempMachine;

namespace {

// A PNM file read back: width, height and the samples (1 or 3 a pixel).
struct Pnm {
  // channels is 3 for P6 and 1 for P5; 0 means the output was not understood.
  int width = 0, height = 0, channels = 0;
  std::vector<unsigned char> samples;
};

// Reads the text header, then width x height x channels raw samples; a 3 x 2 P6 gives 18 samples.
// Any other format, a maximum value other than 255, or a short read yields an empty Pnm. Its width
// is then 0, so the callers' width checks fail.
Pnm ParsePnm(const std::string& bytes) {
  Pnm pnm;
  std::istringstream in(bytes);
  std::string magic;
  int maxValue = 0;
  in >> magic >> pnm.width >> pnm.height >> maxValue;
  // Skips the single whitespace byte that separates the header from the binary samples.
  in.get();
  pnm.channels = magic == "P6" ? 3 : magic == "P5" ? 1 : 0;
  const std::size_t count = static_cast<std::size_t>(pnm.width) * pnm.height * pnm.channels;
  pnm.samples.resize(count);
  in.read(reinterpret_cast<char*>(pnm.samples.data()), static_cast<std::streamsize>(count));
  if (maxValue != 255 || !in) pnm = Pnm{};
  return pnm;
}

// Matching uses wcscmp, so it is exact and case-sensitive; "image/JPG" finds nothing. The CLSID is
// copied into a static vector so the returned pointer outlives the local codec buffer. Each
// successful call adds one entry.
const CLSID* EncoderFor(const wchar_t* mime) {
  static std::vector<std::unique_ptr<CLSID>> found;
  UINT count = 0, size = 0;
  // The size query comes first, because the texts are stored inside the same buffer as the array.
  if (GetImageEncodersSize(&count, &size) != Ok) return nullptr;
  std::vector<std::uint8_t> buffer(size);
  auto* codecs = reinterpret_cast<ImageCodecInfo*>(buffer.data());
  if (GetImageEncoders(count, size, codecs) != Ok) return nullptr;
  for (UINT i = 0; i < count; ++i)
    if (std::wcscmp(codecs[i].MimeType, mime) == 0) return found.emplace_back(std::make_unique<CLSID>(codecs[i].Clsid)).get();
  return nullptr;
}

// A stream holding the bytes, at its start.
IStream* StreamOf(const std::string& bytes) {
  IStream* stream = nullptr;
  EXPECT_EQ(platform::CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ULONG written = 0;
  stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  return stream;
}

std::unique_ptr<Bitmap> Decode(const std::string& bytes) {
  IStream* stream = StreamOf(bytes);
  // The test's stream reference is released right after decoding, so the bitmap is used only after
  // that release.
  std::unique_ptr<Bitmap> bitmap(Bitmap::FromStream(stream));
  stream->Release();
  return bitmap;
}

// GetValue packs the colour as 0xAARRGGBB, which is the form every expected constant here uses.
ARGB PixelAt(Bitmap& bitmap, int x, int y) {
  Color c;
  EXPECT_EQ(bitmap.GetPixel(x, y, &c), Ok);
  return c.GetValue();
}

// A 3 x 2 test card: opaque red, green, blue; white, half-transparent orange, transparent.
std::unique_ptr<Bitmap> TestCard() {
  auto bitmap = std::make_unique<Bitmap>(3, 2, PixelFormat32bppARGB);
  // Entry i lands at (i % 3, i / 3). For example, entry 4 (0x80FF8000, half-transparent orange) is
  // at (1, 1).
  const ARGB card[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0x80FF8000, 0x00000000};
  for (int i = 0; i < 6; ++i) bitmap->SetPixel(i % 3, i / 3, Color(card[i]));
  return bitmap;
}

TEST(GdiplusEncoders, ListsFourEncodersWithTheirMimeTypes) {
  UINT count = 0, size = 0;
  ASSERT_EQ(GetImageEncodersSize(&count, &size), Ok);
  ASSERT_EQ(count, 4u);
  std::vector<std::uint8_t> buffer(size);
  auto* codecs = reinterpret_cast<ImageCodecInfo*>(buffer.data());
  ASSERT_EQ(GetImageEncoders(count, size, codecs), Ok);
  std::vector<std::wstring> mimes;
  for (UINT i = 0; i < count; ++i) {
    mimes.emplace_back(codecs[i].MimeType);
    // Every text lies inside the caller's buffer.
    const auto* at = reinterpret_cast<const std::uint8_t*>(codecs[i].MimeType);
    // The MIME texts must sit after the count structs and inside size bytes. The calls below give
    // one byte less or one struct more, and both are refused with GenericError.
    EXPECT_GE(at, buffer.data() + count * sizeof(ImageCodecInfo));
    EXPECT_LT(at, buffer.data() + size);
  }
  EXPECT_THAT(mimes, testing::ElementsAre(L"image/bmp", L"image/jpeg", L"image/gif", L"image/png"));
  EXPECT_EQ(GetImageEncoders(count, size - 1, codecs), GenericError);
  EXPECT_EQ(GetImageEncoders(count + 1, size, codecs), GenericError);
  EXPECT_EQ(EncoderFor(L"image/JPG"), nullptr);
}

TEST(GdiplusPixels, PngRoundTripKeepsEveryPixelAndNetpbmReadsIt) {
  TempMachine machine;
  auto card = TestCard();
  ASSERT_EQ(card->Save(L"C:\\card.png", EncoderFor(L"image/png")), Ok);
  const auto path = (machine.DriveC() / "card.png").string();

  // pngtopnm gives the colour plane as P6, and -alpha gives the alpha plane as P5. Samples 12..14
  // belong to pixel 4 (4 x 3 = 12): orange comes back as 255,128,0 despite alpha 128, so the
  // stored colour is not premultiplied.
  const Pnm colour = ParsePnm(RunTool({"pngtopnm", path}));
  const Pnm alpha = ParsePnm(RunTool({"pngtopnm", "-alpha", path}));
  ASSERT_EQ(colour.width, 3);
  ASSERT_EQ(alpha.height, 2);
  EXPECT_EQ((std::vector<unsigned char>(colour.samples.begin(), colour.samples.begin() + 3)),
            (std::vector<unsigned char>{255, 0, 0}));
  EXPECT_EQ((std::vector<unsigned char>(colour.samples.begin() + 12, colour.samples.begin() + 15)),
            (std::vector<unsigned char>{255, 128, 0}));
  EXPECT_EQ(alpha.samples, (std::vector<unsigned char>{255, 255, 255, 255, 128, 0}));

  Bitmap back(L"C:\\card.png");
  ASSERT_EQ(back.GetLastStatus(), Ok);
  EXPECT_EQ(back.GetPixelFormat(), PixelFormat32bppARGB);
  // Only the first five pixels are compared whole. The fully transparent sixth is checked for
  // alpha 0 alone.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(PixelAt(back, i % 3, i / 3), PixelAt(*card, i % 3, i / 3)) << i;
  EXPECT_EQ(PixelAt(back, 2, 1) >> 24, 0u);
}

TEST(GdiplusPixels, PremultipliedLockOfHalfAlphaComesBackWithinOne) {
  Bitmap bitmap(2, 1, PixelFormat32bppARGB);
  bitmap.SetPixel(0, 0, Color(128, 200, 100, 51));
  bitmap.SetPixel(1, 0, Color(255, 10, 20, 30));
  BitmapData data;
  const Rect all(0, 0, 2, 1);
  // Locking as PARGB premultiplies: 200 x 128 / 255 ≈ 100.4 and 100 x 128 / 255 ≈ 50.2, hence 100
  // and 50 within one. The opaque pixel comes back unchanged as 0xFF0A141E. Unlocking divides
  // again (100 x 255 / 128 ≈ 199.2), so the values return within one of their originals. The
  // stride is 2 pixels x 4 bytes = 8.
  ASSERT_EQ(bitmap.LockBits(&all, ImageLockModeRead | ImageLockModeWrite, PixelFormat32bppPARGB, &data), Ok);
  EXPECT_EQ(data.Stride, 8);
  auto* px = static_cast<std::uint32_t*>(data.Scan0);
  EXPECT_EQ(px[0] >> 24, 128u);
  EXPECT_NEAR(static_cast<int>((px[0] >> 16) & 0xFF), 100, 1);  // 200 * 128 / 255
  EXPECT_NEAR(static_cast<int>((px[0] >> 8) & 0xFF), 50, 1);
  EXPECT_EQ(px[1], 0xFF0A141Eu);
  ASSERT_EQ(bitmap.UnlockBits(&data), Ok);
  const ARGB back = PixelAt(bitmap, 0, 0);
  EXPECT_EQ(back >> 24, 128u);
  EXPECT_NEAR(static_cast<int>((back >> 16) & 0xFF), 200, 1);
  EXPECT_NEAR(static_cast<int>((back >> 8) & 0xFF), 100, 1);
  EXPECT_NEAR(static_cast<int>(back & 0xFF), 51, 1);
}

TEST(GdiplusPixels, LockFormatsAndRefusals) {
  Bitmap bitmap(3, 2, PixelFormat32bppARGB);
  bitmap.SetPixel(2, 1, Color(0x40112233));
  BitmapData data;
  const Rect corner(2, 1, 1, 1);
  // One 24-bit pixel is 3 bytes, and the row is padded to 4. Bytes run blue, green, red, so 0x33
  // comes first and 0x11 third.
  ASSERT_EQ(bitmap.LockBits(&corner, ImageLockModeRead, PixelFormat24bppRGB, &data), Ok);
  EXPECT_EQ(data.Stride, 4);  // rows padded to 4 bytes
  const auto* bytes = static_cast<const unsigned char*>(data.Scan0);
  EXPECT_EQ(bytes[0], 0x33);
  EXPECT_EQ(bytes[2], 0x11);
  BitmapData second;
  // A second lock while one is held, and a second unlock of the same data, are both refused with
  // WrongState.
  EXPECT_EQ(bitmap.LockBits(&corner, ImageLockModeRead, PixelFormat32bppARGB, &second), WrongState);
  ASSERT_EQ(bitmap.UnlockBits(&data), Ok);
  EXPECT_EQ(bitmap.UnlockBits(&data), WrongState);

  // x 2 + width 2 runs past the 3-pixel width. A negative x, and the 8-bit indexed format, are
  // refused as InvalidParameter too.
  const Rect outside(2, 1, 2, 1);
  EXPECT_EQ(bitmap.LockBits(&outside, ImageLockModeRead, PixelFormat32bppARGB, &data), InvalidParameter);
  const Rect negative(-1, 0, 1, 1);
  EXPECT_EQ(bitmap.LockBits(&negative, ImageLockModeRead, PixelFormat32bppARGB, &data), InvalidParameter);
  EXPECT_EQ(bitmap.LockBits(nullptr, ImageLockModeRead, PixelFormat8bppIndexed, &data), InvalidParameter);

  // The caller's own buffer must hold a row.
  std::uint32_t own[3] = {};
  data.Scan0 = own;
  // A 3-pixel ARGB row needs 12 bytes, so a stride of 8 cannot hold it.
  data.Stride = 8;
  EXPECT_EQ(bitmap.LockBits(nullptr, ImageLockModeRead | ImageLockModeUserInputBuf, PixelFormat32bppARGB, &data),
            InvalidParameter);
}

TEST(GdiplusLimits, BitmapsAndDecodingAreCapped) {
  // Creation: overflow of width x height x 4 and the 256 MiB limit.
  EXPECT_EQ(Bitmap(0x40000000, 0x40000000).GetLastStatus(), OutOfMemory);
  EXPECT_EQ(Bitmap(16384, 16385).GetLastStatus(), OutOfMemory);
  EXPECT_EQ(Bitmap(0, 5).GetLastStatus(), InvalidParameter);
  EXPECT_EQ(Bitmap(-3, 5).GetLastStatus(), InvalidParameter);

  // A PNG whose header says 8193 pixels wide: refused before any pixel is read.
  auto chunk = [](const std::string& type, const std::string& data) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(data.size() >> shift));
    out += type + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + 4), static_cast<uInt>(out.size() - 4));
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(crc >> shift));
    return out;
  };
  // The header declares a width of 8193 and a height of 1. IDAT is empty, so the refusal can only
  // come from the header.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) +
                          chunk("IHDR", std::string("\0\0\x20\x01\0\0\0\x01\x08\x06\0\0\0", 13)) +
                          chunk("IDAT", "") + chunk("IEND", "");
  EXPECT_EQ(Decode(png)->GetLastStatus(), OutOfMemory);

  // A GIF of 4096 x 4096 holds one 64 MiB frame; the second is past the limit.
  const std::string two = BuildGif(4096, 4096, {{.colour = 1, .delay = 1}, {.colour = 2, .delay = 1}});
  EXPECT_EQ(Decode(two)->GetLastStatus(), OutOfMemory);
  const std::string wide = BuildGif(8193, 1, {{.colour = 1}});
  EXPECT_EQ(Decode(wide)->GetLastStatus(), OutOfMemory);

  // Input without a known signature, or with a PNG signature followed by garbage, is reported as
  // UnknownImageFormat rather than OutOfMemory.
  EXPECT_EQ(Decode("not an image")->GetLastStatus(), UnknownImageFormat);
  EXPECT_EQ(Decode(std::string("\x89PNG\r\n\x1a\n garbage", 16))->GetLastStatus(), UnknownImageFormat);
}

TEST(GdiplusGif, FramesDelaysAndDisposal) {
  // Frame 2 has no control block: its delay counts 0. Frame 1 is cleared after it shows.
  const std::string bytes = BuildGif(4, 2,
                                     {{.width = 4, .height = 2, .colour = 1, .delay = 5, .disposal = DISPOSE_BACKGROUND},
                                      {.left = 1, .width = 1, .colour = 2},
                                      {.left = 2, .width = 2, .colour = 3, .delay = 20, .transparent = 3}},
                                     0);
  auto gif = Decode(bytes);
  ASSERT_EQ(gif->GetLastStatus(), Ok);
  EXPECT_EQ(gif->GetWidth(), 4u);
  ASSERT_EQ(gif->GetFrameDimensionsCount(), 1u);
  GUID dimension{};
  ASSERT_EQ(gif->GetFrameDimensionsList(&dimension, 1), Ok);
  EXPECT_EQ(dimension, FrameDimensionTime);
  // Only the time dimension exists, so a count asked for by page gives 0.
  EXPECT_EQ(gif->GetFrameCount(&FrameDimensionTime), 3u);
  EXPECT_EQ(gif->GetFrameCount(&FrameDimensionPage), 0u);

  // The item is the header plus one LONG per frame: 3 frames give 3 delays.
  const UINT size = gif->GetPropertyItemSize(PropertyTagFrameDelay);
  ASSERT_EQ(size, sizeof(PropertyItem) + 3 * sizeof(LONG));
  std::vector<std::uint8_t> buffer(size);
  auto* item = reinterpret_cast<PropertyItem*>(buffer.data());
  ASSERT_EQ(gif->GetPropertyItem(PropertyTagFrameDelay, size, item), Ok);
  EXPECT_EQ(item->type, PropertyTagTypeLong);
  const auto* delays = static_cast<const LONG*>(item->value);
  EXPECT_THAT(std::vector<LONG>(delays, delays + 3), testing::ElementsAre(5, 0, 20));
  EXPECT_EQ(gif->GetPropertyItemSize(PropertyTagLoopCount), sizeof(PropertyItem) + sizeof(SHORT));
  EXPECT_EQ(gif->GetPropertyItem(0x1234, 64, item), PropertyNotFound);

  EXPECT_EQ(PixelAt(*gif, 0, 0), 0xFFFF0000u);
  ASSERT_EQ(gif->SelectActiveFrame(&FrameDimensionTime, 1), Ok);
  // Frame indices start at 0. Index 1 shows the second frame over the first, which was disposed to
  // a cleared background.
  EXPECT_EQ(PixelAt(*gif, 0, 0), 0u);  // frame 1 was disposed to the background
  EXPECT_EQ(PixelAt(*gif, 1, 0), 0xFF00FF00u);
  ASSERT_EQ(gif->SelectActiveFrame(&FrameDimensionTime, 2), Ok);
  EXPECT_EQ(PixelAt(*gif, 1, 0), 0xFF00FF00u);
  EXPECT_EQ(PixelAt(*gif, 2, 0), 0u);  // transparent index leaves what was there
  // Index 3 is past the last of the three frames.
  EXPECT_EQ(gif->SelectActiveFrame(&FrameDimensionTime, 3), InvalidParameter);
}

TEST(GdiplusCodecs, JpegGifAndBmpAreReadByNetpbmAndByUs) {
  TempMachine machine;
  Bitmap photo(64, 32, PixelFormat32bppARGB);
  Graphics g(&photo);
  // Left half (x < 32) is red, and the rest is colour (30, 120, 200). Sample (10 x 64 + 50) x 3 +
  // 2 is the blue channel of pixel (50, 10), which is expected to be 200.
  g.Clear(Color(255, 30, 120, 200));
  SolidBrush red(Color(255, 255, 0, 0));
  g.FillRectangle(&red, 0, 0, 32, 32);

  const LONG high = 95, low = 5;
  EncoderParameters params;
  params.Count = 1;
  params.Parameter[0].Guid = EncoderQuality;
  params.Parameter[0].Type = EncoderParameterValueTypeLong;
  params.Parameter[0].NumberOfValues = 1;
  params.Parameter[0].Value = const_cast<LONG*>(&high);
  ASSERT_EQ(photo.Save(L"C:\\high.jpg", EncoderFor(L"image/jpeg"), &params), Ok);
  params.Parameter[0].Value = const_cast<LONG*>(&low);
  ASSERT_EQ(photo.Save(L"C:\\low.jpg", EncoderFor(L"image/jpeg"), &params), Ok);
  ASSERT_EQ(photo.Save(L"C:\\card.gif", EncoderFor(L"image/gif")), Ok);
  ASSERT_EQ(photo.Save(L"C:\\card.bmp", EncoderFor(L"image/bmp")), Ok);
  // Quality 95 must give a larger file than quality 5.
  EXPECT_GT(std::filesystem::file_size(machine.DriveC() / "high.jpg"), std::filesystem::file_size(machine.DriveC() / "low.jpg"));

  for (const auto& [file, tool, tolerance] : std::vector<std::tuple<std::string, std::string, int>>{
           {"high.jpg", "jpegtopnm", 12}, {"card.gif", "giftopnm", 0}, {"card.bmp", "bmptopnm", 0}}) {
    SCOPED_TRACE(file);
    const Pnm pnm = ParsePnm(RunTool({tool, (machine.DriveC() / file).string()}));
    ASSERT_EQ(pnm.width, 64);
    ASSERT_EQ(pnm.height, 32);
    EXPECT_NEAR(pnm.samples[0], 255, tolerance);  // (0, 0) red
    EXPECT_NEAR(pnm.samples[(10 * 64 + 50) * 3 + 2], 200, tolerance);

    const std::wstring path = L"C:\\" + std::wstring(file.begin(), file.end());
    Bitmap back(path.c_str());
    ASSERT_EQ(back.GetLastStatus(), Ok);
    EXPECT_NEAR(static_cast<int>((PixelAt(back, 50, 10)) & 0xFF), 200, tolerance);
    EXPECT_EQ(PixelAt(back, 50, 10) >> 24, 0xFFu);
  }
  // Without an encoder CLSID the save is refused.
  EXPECT_EQ(photo.Save(L"C:\\x.tif", nullptr), InvalidParameter);
}

TEST(GdiplusGraphics, TextureEllipseIsAntiAliasedAndClearOutside) {
  Bitmap source(40, 20, PixelFormat32bppARGB);
  Graphics paint(&source);
  paint.Clear(Color(255, 0, 0, 255));
  Bitmap circle(40, 20, PixelFormat32bppARGB);
  Graphics g(&circle);
  ASSERT_EQ(g.SetSmoothingMode(SmoothingModeAntiAlias), Ok);
  // The source is solid opaque blue. The ellipse inscribed in 40 x 20 gets full blue at its centre
  // and leaves the corners fully transparent.
  TextureBrush brush(&source, WrapModeClamp);
  brush.ScaleTransform(1.0f, 1.0f);
  ASSERT_EQ(g.FillEllipse(&brush, 0, 0, 40, 20), Ok);
  EXPECT_EQ(PixelAt(circle, 20, 10), 0xFF0000FFu);
  EXPECT_EQ(PixelAt(circle, 0, 0), 0u);
  EXPECT_EQ(PixelAt(circle, 39, 19), 0u);
  // The rim is partly covered: blue with an alpha strictly between.
  const ARGB rim = PixelAt(circle, 3, 4);
  EXPECT_GT(rim >> 24, 0u);
  EXPECT_LT(rim >> 24, 255u);
  EXPECT_EQ(rim & 0xFFFFFFu, 0x0000FFu);

  // Scaled drawing fills the whole target rectangle.
  Bitmap small(10, 5, PixelFormat32bppARGB);
  Graphics gs(&small);
  gs.SetInterpolationMode(InterpolationModeHighQualityBilinear);
  ASSERT_EQ(gs.DrawImage(&source, 0, 0, 10, 5), Ok);
  EXPECT_EQ(PixelAt(small, 0, 0), 0xFF0000FFu);
  EXPECT_EQ(PixelAt(small, 9, 4), 0xFF0000FFu);

  // A Graphics on a null image reports InvalidParameter, and so does every later call on it.
  Graphics none(nullptr);
  EXPECT_EQ(none.GetLastStatus(), InvalidParameter);
  EXPECT_EQ(none.FillEllipse(&brush, 0, 0, 1, 1), InvalidParameter);
}

TEST(GdiplusGdi, BitmapHandlesCopyOpaque) {
  // Each 32-bit pixel is blue, green, red and an unused byte. The copy reads it as opaque 0xFF,
  // red first: 0x30,0x20,0x10 becomes 0xFF302010.
  const unsigned char bits[8] = {0x10, 0x20, 0x30, 0x00, 0x40, 0x50, 0x60, 0x00};  // blue, green, red, unused
  HBITMAP handle = platform::CreateBitmap(2, 1, 1, 32, bits);
  ASSERT_NE(handle, nullptr);
  std::unique_ptr<Bitmap> copy(Bitmap::FromHBITMAP(handle, nullptr));
  ASSERT_EQ(copy->GetLastStatus(), Ok);
  EXPECT_EQ(PixelAt(*copy, 0, 0), 0xFF302010u);
  EXPECT_EQ(PixelAt(*copy, 1, 0), 0xFF605040u);
  EXPECT_TRUE(platform::DeleteObject(handle));
  // A deleted handle can be deleted only once. Building a Bitmap from it afterwards fails. A
  // request for 8 bits per pixel returns null.
  EXPECT_FALSE(platform::DeleteObject(handle));
  std::unique_ptr<Bitmap> gone(Bitmap::FromHBITMAP(handle, nullptr));
  EXPECT_NE(gone->GetLastStatus(), Ok);
  EXPECT_EQ(platform::CreateBitmap(2, 1, 1, 8, bits), nullptr);
}

}  // namespace
