/*
 * Converts pictures between GDI+ images and render bitmaps made by the application's render
 * factory, decodes encoded bytes through a global-memory stream, crops images to a circle and
 * saves them with the encoder named by the file extension. Pixels cross between the two sides
 * through 32bppPARGB locks, and PixelBytes guards every size computed from caller-given
 * dimensions. GDI+ bitmaps returned here are new objects the caller deletes.
 */
#include "uikit/ImageConvert.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Stream.h"
#include "toolkit/SApplication.h"

using namespace Gdiplus;
using SOUI::IBitmap;
using SOUI::SAutoRefPtr;

namespace uikit {
namespace {

// Without an SApplication there is no factory, and every render-bitmap function returns empty.
SOUI::IRenderFactory* Factory() {
  SOUI::SApplication* app = SOUI::SApplication::getSingletonPtr();
  return app ? app->GetRenderFactory() : nullptr;
}

// width x height x bytesPerPixel, or 0 when it overflows or a side is not positive.
std::size_t PixelBytes(int width, int height, std::size_t bytesPerPixel) {
  // The checked multiplications return 0 on overflow, so callers treat an oversized request like
  // an empty one; for example 1920 x 1080 x 4 gives 8294400.
  if (width <= 0 || height <= 0) return 0;
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<std::size_t>(width), static_cast<std::size_t>(height), &bytes) ||
      __builtin_mul_overflow(bytes, bytesPerPixel, &bytes))
    return 0;
  return bytes;
}

}  // namespace

SAutoRefPtr<IBitmap> CreateRenderBitmapFromPixels(const void* pixels, std::size_t length, int width, int height) {
  const std::size_t needed = PixelBytes(width, height, 4);
  SOUI::IRenderFactory* factory = Factory();
  // The buffer must hold every pixel: 100 x 50 needs 20000 bytes, so 19999 is rejected.
  if (!pixels || needed == 0 || length < needed || !factory) return nullptr;
  SAutoRefPtr<IBitmap> bitmap = factory->CreateBitmap();
  if (!bitmap || !bitmap->Init(width, height, static_cast<const std::uint32_t*>(pixels))) return nullptr;
  return bitmap;
}

SAutoRefPtr<IBitmap> LoadRenderBitmapFromMemory(const void* data, std::size_t length) {
  std::unique_ptr<Bitmap> image(LoadGdiplusImageFromMemory(data, length));
  if (!image) return nullptr;
  return GdiplusToRenderBitmap(image.get());
}

SAutoRefPtr<IBitmap> GdiplusToRenderBitmap(Image* image) {
  // Only GDI+ bitmaps can be locked, so a metafile Image gives empty.
  auto* bitmap = dynamic_cast<Bitmap*>(image);
  SOUI::IRenderFactory* factory = Factory();
  if (!bitmap || !factory) return nullptr;
  const Rect all(0, 0, static_cast<INT>(bitmap->GetWidth()), static_cast<INT>(bitmap->GetHeight()));
  BitmapData data;
  // Locking as PARGB makes GDI+ premultiply the pixels to match the render bitmap.
  if (bitmap->LockBits(&all, ImageLockModeRead, PixelFormat32bppPARGB, &data) != Ok) return nullptr;
  SAutoRefPtr<IBitmap> result = factory->CreateBitmap();
  // A 32-bit lock has no row padding: the rows are the render bitmap's.
  if (!result || !result->Init(static_cast<int>(data.Width), static_cast<int>(data.Height),
                               static_cast<const std::uint32_t*>(data.Scan0)))
    result = nullptr;
  // The lock is released only after Init has read the rows, on success and on failure alike.
  bitmap->UnlockBits(&data);
  return result;
}

Bitmap* RenderBitmapToGdiplus(IBitmap* bitmap) {
  if (!bitmap || bitmap->Width() <= 0 || bitmap->Height() <= 0 || !bitmap->GetPixelBits()) return nullptr;
  const int width = bitmap->Width(), height = bitmap->Height();
  // The unique_ptr deletes the bitmap on every early return; release hands it to the caller only
  // at the end.
  auto result = std::make_unique<Bitmap>(width, height, PixelFormat32bppARGB);
  if (result->GetLastStatus() != Ok) return nullptr;
  const Rect all(0, 0, width, height);
  BitmapData data;
  // The render bitmap's pixels are premultiplied: a PARGB lock turns them into the bitmap's own.
  if (result->LockBits(&all, ImageLockModeWrite, PixelFormat32bppPARGB, &data) != Ok) return nullptr;
  // Source rows are packed at width pixels, while destination rows advance by the lock's Stride.
  for (int y = 0; y < height; ++y)
    std::memcpy(static_cast<std::uint8_t*>(data.Scan0) + static_cast<std::ptrdiff_t>(y) * data.Stride,
                bitmap->GetPixelBits() + static_cast<std::size_t>(y) * width, static_cast<std::size_t>(width) * 4);
  if (result->UnlockBits(&data) != Ok) return nullptr;
  return result.release();
}

Bitmap* LoadGdiplusImageFromMemory(const void* data, std::size_t length) {
  // IStream::Write takes a ULONG length, so anything above 32 bits is refused rather than
  // truncated.
  if (!data || length == 0 || length > 0xFFFFFFFFu) return nullptr;
  IStream* stream = nullptr;
  // With fDeleteOnRelease TRUE, the stream frees its memory when it is released.
  if (platform::CreateStreamOnHGlobal(nullptr, TRUE, &stream) != S_OK || !stream) return nullptr;
  ULONG written = 0;
  LARGE_INTEGER start{};
  Bitmap* bitmap = nullptr;
  if (stream->Write(data, static_cast<ULONG>(length), &written) == S_OK && written == length &&
      stream->Seek(start, STREAM_SEEK_SET, nullptr) == S_OK) {
    // A bitmap object can exist even when decoding failed, so its status is checked and a failed
    // one is deleted.
    bitmap = Bitmap::FromStream(stream, FALSE);
    if (bitmap && bitmap->GetLastStatus() != Ok) {
      delete bitmap;
      bitmap = nullptr;
    }
  }
  stream->Release();
  return bitmap;
}

Bitmap* BitmapFromPixels(const void* pixels, std::size_t length, int width, int height, PixelFormat format) {
  const std::size_t bitsPerPixel = GetPixelFormatSize(format);
  // Formats under a byte per pixel (1 or 4 bpp) are refused, since rows are measured in whole
  // bytes per pixel.
  if (!pixels || bitsPerPixel % 8 != 0) return nullptr;
  // Example: 24 bpp and width 3 gives rowBytes 9, while the locked stride is 12; only 9 bytes per
  // row are copied.
  const std::size_t rowBytes = PixelBytes(width, 1, bitsPerPixel / 8);
  const std::size_t needed = PixelBytes(width, height, bitsPerPixel / 8);
  if (needed == 0 || length < needed) return nullptr;
  auto result = std::make_unique<Bitmap>(width, height, format);
  if (result->GetLastStatus() != Ok) return nullptr;
  const Rect all(0, 0, width, height);
  BitmapData data;
  if (result->LockBits(&all, ImageLockModeWrite, format, &data) != Ok) return nullptr;
  // The locked rows may be padded to 4 bytes; the caller's rows are packed.
  for (int y = 0; y < height; ++y)
    std::memcpy(static_cast<std::uint8_t*>(data.Scan0) + static_cast<std::ptrdiff_t>(y) * data.Stride,
                static_cast<const std::uint8_t*>(pixels) + static_cast<std::size_t>(y) * rowBytes, rowBytes);
  if (result->UnlockBits(&data) != Ok) return nullptr;
  return result.release();
}

Bitmap* MakeCircularImage(Image* image, std::int64_t targetSize) {
  if (!image) return nullptr;
  const INT w = static_cast<INT>(image->GetWidth()), h = static_cast<INT>(image->GetHeight());
  if (w <= 0 || h <= 0) return nullptr;
  // The low half is the width and the high half the height: (64 << 32) | 48 gives 48 x 64; 0 in a
  // half keeps the image's side.
  const auto low = static_cast<std::int32_t>(static_cast<std::uint64_t>(targetSize) & 0xFFFFFFFFu);
  const auto high = static_cast<std::int32_t>(static_cast<std::uint64_t>(targetSize) >> 32);
  const INT targetW = low > 0 ? low : w;
  const INT targetH = high > 0 ? high : h;

  auto circle = std::make_unique<Bitmap>(w, h, PixelFormat32bppARGB);
  if (circle->GetLastStatus() != Ok) return nullptr;
  {
    Graphics graphics(circle.get());
    graphics.SetSmoothingMode(SmoothingModeAntiAlias);
    // The clamped texture brush fills the ellipse inscribed in the image's own size, so everything
    // outside the ellipse stays transparent in the ARGB bitmap.
    TextureBrush brush(image, WrapModeClamp);
    brush.ScaleTransform(1.0f, 1.0f);
    if (graphics.GetLastStatus() != Ok || brush.GetLastStatus() != Ok ||
        graphics.FillEllipse(&brush, 0, 0, w, h) != Ok)
      return nullptr;
  }
  // When the target equals the image size, the crop is returned without a second draw.
  if (targetW == w && targetH == h) return circle.release();

  auto scaled = std::make_unique<Bitmap>(targetW, targetH, PixelFormat32bppARGB);
  if (scaled->GetLastStatus() != Ok) return nullptr;
  Graphics graphics(scaled.get());
  graphics.SetInterpolationMode(InterpolationModeHighQualityBilinear);
  graphics.SetSmoothingMode(SmoothingModeHighSpeed);
  if (graphics.DrawImage(circle.get(), 0, 0, targetW, targetH) != Ok) return nullptr;
  return scaled.release();
}

// The extension is taken after the last dot in the whole path and compared case-sensitively, so
// ".png" gives "image/png" and ".JPG" gives "image/JPG".
bool MimeTypeFromPath(const wchar_t* path, wchar_t* buffer, std::size_t capacity) {
  if (!path || !buffer || capacity == 0) return false;
  const wchar_t* dot = std::wcsrchr(path, L'.');
  if (!dot) return false;
  const std::wstring ext(dot);
  const std::wstring mime = (ext == L".jpg" || ext == L".jpeg") ? L"image/jpeg" : L"image/" + ext.substr(1);
  if (mime.size() + 1 > capacity) return false;
  std::wmemcpy(buffer, mime.c_str(), mime.size() + 1);
  return true;
}

bool GetEncoderClsid(const wchar_t* mime, CLSID* clsid) {
  if (!mime || !clsid) return false;
  UINT count = 0, size = 0;
  // GDI+ reports the needed byte size, and the codec array and its strings are laid out together
  // in that one buffer.
  if (GetImageEncodersSize(&count, &size) != Ok || size == 0) return false;
  std::vector<std::uint8_t> buffer(size);
  auto* codecs = reinterpret_cast<ImageCodecInfo*>(buffer.data());
  if (GetImageEncoders(count, size, codecs) != Ok) return false;
  for (UINT i = 0; i < count; ++i) {
    if (codecs[i].MimeType && std::wcscmp(codecs[i].MimeType, mime) == 0) {
      *clsid = codecs[i].Clsid;
      return true;
    }
  }
  return false;
}

bool SaveImage(Image* image, const wchar_t* path, LONG quality) {
  if (!image || !path) return false;
  // 50 characters with the terminator cap the MIME string, so longer extensions make
  // MimeTypeFromPath fail.
  wchar_t mime[50];
  CLSID encoder{};
  if (!MimeTypeFromPath(path, mime, std::size(mime)) || !GetEncoderClsid(mime, &encoder)) return false;
  EncoderParameters params;
  params.Count = 1;
  // The quality parameter is passed to whichever encoder the extension selects.
  params.Parameter[0].Guid = EncoderQuality;
  params.Parameter[0].Type = EncoderParameterValueTypeLong;
  params.Parameter[0].NumberOfValues = 1;
  params.Parameter[0].Value = &quality;
  return image->Save(path, &encoder, &params) == Ok;
}

bool SaveHBitmap(HBITMAP bitmap, const wchar_t* path, LONG quality) {
  // No palette is passed, so the HBITMAP's own colour format decides the result.
  std::unique_ptr<Bitmap> image(Bitmap::FromHBITMAP(bitmap, nullptr));
  if (!image) return false;
  return SaveImage(image.get(), path, quality);
}

}  // namespace uikit
