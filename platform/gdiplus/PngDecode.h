#pragma once
// The one PNG decoder (libpng's simplified interface), shared by GDI+ and the toolkit's bitmaps,
// and the alpha conversions both use.
//
// Pixels are 0xAARRGGBB words (BGRA bytes on this little-endian machine), rows top-down, with
// straight alpha; callers that keep premultiplied pixels convert with Premultiply. The caller
// says which sizes it accepts: a refused size is answered before any pixel is allocated.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Gdiplus::png {

enum class DecodeResult {
  Ok,
  NotPng,       // no readable PNG header (null or empty data included)
  SizeRefused,  // the header's width and height were refused by the caller
  Broken,       // the header was read but the image data could not be
};

struct StraightImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // width * height words
};

// Whether an image of width x height pixels (as the header gives them) may be decoded.
using SizeCheck = std::function<bool(std::uint32_t width, std::uint32_t height)>;

// Decodes `size` bytes at `data` into `out` (left empty unless the result is Ok). `message`, when
// given, receives libpng's own text for a failure (empty when it gave none).
DecodeResult Decode(const void* data, std::size_t size, const SizeCheck& allowed, StraightImage* out,
                    std::string* message = nullptr);

// Straight to premultiplied alpha and back, rounded to the nearest; a fully transparent pixel
// becomes 0 either way. Unpremultiply(Premultiply(p)) is within 1 of p in each channel when
// alpha is 128 or more (less alpha keeps fewer bits of each channel).
inline std::uint32_t Premultiply(std::uint32_t argb) {
  const std::uint32_t a = argb >> 24;
  if (a == 255) return argb;
  if (a == 0) return 0;
  auto mul = [a](std::uint32_t c) { return (c * a + 127) / 255; };
  return (a << 24) | (mul((argb >> 16) & 0xFF) << 16) | (mul((argb >> 8) & 0xFF) << 8) | mul(argb & 0xFF);
}

inline std::uint32_t Unpremultiply(std::uint32_t pargb) {
  const std::uint32_t a = pargb >> 24;
  if (a == 255) return pargb;
  if (a == 0) return 0;
  auto div = [a](std::uint32_t c) {
    const std::uint32_t v = (c * 255 + a / 2) / a;
    return v > 255 ? 255u : v;
  };
  return (a << 24) | (div((pargb >> 16) & 0xFF) << 16) | (div((pargb >> 8) & 0xFF) << 8) | div(pargb & 0xFF);
}

// The same conversions over `count` pixels (`in` may be `out`), by tables of every alpha and
// channel value: the results are exactly those of Premultiply and Unpremultiply, without a
// division per channel. Code that converts a whole picture uses these.
void PremultiplyPixels(const std::uint32_t* in, std::uint32_t* out, std::size_t count);
void UnpremultiplyPixels(const std::uint32_t* in, std::uint32_t* out, std::size_t count);

}  // namespace Gdiplus::png
