/*
 * Decodes a PNG held in memory into straight-alpha 0xAARRGGBB words through libpng's simplified
 * read interface. The caller's size check runs after the header is read and before any pixel
 * buffer exists. Whole runs of pixels are converted between straight and premultiplied alpha
 * through two 256x256 lookup tables, built once from the single-pixel Premultiply and
 * Unpremultiply.
 */
#include "platform/gdiplus/PngDecode.h"

#include <png.h>

#include <bit>

namespace Gdiplus::png {

// PNG_FORMAT_BGRA writes the bytes B, G, R, A, and only a little-endian load reads those four
// bytes as one 0xAARRGGBB word.
static_assert(std::endian::native == std::endian::little, "0xAARRGGBB words are BGRA bytes");

DecodeResult Decode(const void* data, std::size_t size, const SizeCheck& allowed, StraightImage* out,
                    std::string* message) {
  *out = {};
  if (message) message->clear();
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // Each failure copies libpng's message before png_image_free releases the image, and leaves
  // `out` as it was cleared above.
  auto fail = [&](DecodeResult result) {
    if (message) *message = image.message;
    png_image_free(&image);
    return result;
  };
  if (!data || size == 0 || !png_image_begin_read_from_memory(&image, data, size)) return fail(DecodeResult::NotPng);
  if (!allowed(image.width, image.height)) return fail(DecodeResult::SizeRefused);
  image.format = PNG_FORMAT_BGRA;
  // The product is taken in size_t, so two 32-bit header values do not wrap in 32-bit arithmetic;
  // the row stride of 0 below asks libpng for packed rows of width words.
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(image.width) * image.height);
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return fail(DecodeResult::Broken);
  out->width = static_cast<int>(image.width);
  out->height = static_cast<int>(image.height);
  out->pixels = std::move(pixels);
  return DecodeResult::Ok;
}

namespace {

// [alpha][channel] -> the converted channel, made once from the single-pixel forms.
struct AlphaTables {
  std::uint8_t mul[256][256];
  std::uint8_t div[256][256];
  // Each entry runs the single-pixel function on a pixel whose blue byte is c and keeps that byte,
  // e.g. mul[128][200] = (200*128+127)/255 = 100.
  AlphaTables() {
    for (std::uint32_t a = 0; a < 256; ++a)
      for (std::uint32_t c = 0; c < 256; ++c) {
        mul[a][c] = static_cast<std::uint8_t>(Premultiply((a << 24) | c) & 0xFF);
        div[a][c] = static_cast<std::uint8_t>(Unpremultiply((a << 24) | c) & 0xFF);
      }
  }
};

const AlphaTables& Tables() {
  // A function-local static is built on first use, and C++ makes that first construction happen
  // once even across threads.
  static const AlphaTables tables;
  return tables;
}

template <bool kMultiply>
void Convert(const std::uint32_t* in, std::uint32_t* out, std::size_t count) {
  const AlphaTables& t = Tables();
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t p = in[i], a = p >> 24;
    // Alpha 255 and 0 are handled here, as the single-pixel forms handle them, so table rows 0 and
    // 255 are never read; each word is read before its slot is written, which lets `in` equal
    // `out`.
    if (a == 255) {
      out[i] = p;
    } else if (a == 0) {
      out[i] = 0;
    } else {
      const std::uint8_t* row = kMultiply ? t.mul[a] : t.div[a];
      out[i] = (a << 24) | (static_cast<std::uint32_t>(row[(p >> 16) & 0xFF]) << 16) |
               (static_cast<std::uint32_t>(row[(p >> 8) & 0xFF]) << 8) | row[p & 0xFF];
    }
  }
}

}  // namespace

void PremultiplyPixels(const std::uint32_t* in, std::uint32_t* out, std::size_t count) { Convert<true>(in, out, count); }
void UnpremultiplyPixels(const std::uint32_t* in, std::uint32_t* out, std::size_t count) {
  Convert<false>(in, out, count);
}

}  // namespace Gdiplus::png
