#pragma once
// Pictures between the toolkit's render bitmaps and GDI+ images: decoding, the circle crop that
// round avatars use, and saving with the encoder the file extension names.
//
// Render bitmaps are premultiplied, GDI+ bitmaps keep straight alpha: pixels cross in
// 32bppPARGB locks, so a half-transparent pixel keeps its colour. GDI+ results are the caller's
// to delete; null or an empty reference means failure, and nothing is logged. Render bitmaps
// come from the application's render factory (empty when there is no application).
#include <cstddef>
#include <cstdint>

#include "platform/gdiplus/Gdiplus.h"
#include "toolkit/render/IRender.h"

namespace uikit {

// A render bitmap holding width x height premultiplied pixels; `length` is the buffer's size in
// bytes and must hold them all.
SOUI::SAutoRefPtr<SOUI::IBitmap> CreateRenderBitmapFromPixels(const void* pixels, std::size_t length, int width,
                                                              int height);
// Decodes PNG, JPEG, GIF (first frame) or BMP bytes; empty when they do not decode.
SOUI::SAutoRefPtr<SOUI::IBitmap> LoadRenderBitmapFromMemory(const void* data, std::size_t length);
// The image's active frame as a render bitmap (empty for null or an image that cannot be locked).
SOUI::SAutoRefPtr<SOUI::IBitmap> GdiplusToRenderBitmap(Gdiplus::Image* image);
// A new 32bppARGB GDI+ bitmap with the render bitmap's pixels (null for an empty one).
Gdiplus::Bitmap* RenderBitmapToGdiplus(SOUI::IBitmap* bitmap);
// Decodes encoded bytes through a global-memory stream; null when they do not decode.
Gdiplus::Bitmap* LoadGdiplusImageFromMemory(const void* data, std::size_t length);
// A new bitmap of the format from rows of width x bits-per-pixel / 8 bytes each, packed;
// null for a null or short buffer or a format GDI+ cannot lock.
Gdiplus::Bitmap* BitmapFromPixels(const void* pixels, std::size_t length, int width, int height,
                                  Gdiplus::PixelFormat format);
// The ellipse inscribed in the image, transparent outside, scaled to the target size: width in
// the low 32 bits, height in the high 32 bits, each 0 or below meaning the image's own.
Gdiplus::Bitmap* MakeCircularImage(Gdiplus::Image* image, std::int64_t targetSize);
// "image/jpeg" for ".jpg" and ".jpeg" (exactly these), otherwise "image/" and the extension as
// written; false without an extension or when the result does not fit `capacity` characters
// with its terminator.
bool MimeTypeFromPath(const wchar_t* path, wchar_t* buffer, std::size_t capacity);
// The CLSID of the encoder whose MIME type is exactly `mime`.
bool GetEncoderClsid(const wchar_t* mime, CLSID* clsid);
// Saves the image with the encoder of the path's extension and the quality (0..100, JPEG).
bool SaveImage(Gdiplus::Image* image, const wchar_t* path, LONG quality);
bool SaveHBitmap(HBITMAP bitmap, const wchar_t* path, LONG quality);

}  // namespace uikit
