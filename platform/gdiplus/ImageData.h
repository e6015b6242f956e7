#pragma once
// Inside GDI+: the pixels of an image and the codecs. Not for use outside platform/gdiplus.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/gdiplus/Gdiplus.h"
#include "platform/gdiplus/PngDecode.h"

namespace Gdiplus::detail {

// Decoding limits: each side, and all frames of one image together.
constexpr int kMaxDecodeSide = 8192;
constexpr std::size_t kMaxDecodeBytes = std::size_t{64} << 20;
// A new bitmap's pixels.
constexpr std::size_t kMaxBitmapBytes = std::size_t{256} << 20;

// Every frame holds width x height straight-alpha 0xAARRGGBB values, rows top-down.
struct ImageData {
  int width = 0;
  int height = 0;
  PixelFormat format = PixelFormat32bppARGB;
  GUID rawFormat = ImageFormatMemoryBMP;
  bool animated = false;  // frames run in time (GIF)
  std::vector<std::vector<std::uint32_t>> frames;
  std::vector<LONG> delays;  // hundredths of a second, one per frame (animated only)
  int loopCount = -1;        // -1: not given
};

// Whether `frames` frames of width x height stay within the decoding limits.
bool DecodeAllowed(std::int64_t width, std::int64_t height, std::size_t frames);

// Status of decoding encoded bytes (PNG, JPEG, GIF, BMP by their signature).
Status Decode(const std::uint8_t* bytes, std::size_t size, ImageData* out);
// Encodes one frame in the format (ImageFormatPNG/JPEG/GIF/BMP); quality 0..100 for JPEG.
Status Encode(const ImageData& image, std::size_t frame, const GUID& format, int quality,
              std::vector<std::uint8_t>* out);

// The alpha conversions are the PNG decoder's (PngDecode.h).
using png::Premultiply;
using png::Unpremultiply;

}  // namespace Gdiplus::detail
