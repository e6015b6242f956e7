#include "platform/gdiplus/PngDecode.h"

#include <png.h>

#include <bit>

namespace Gdiplus::png {

static_assert(std::endian::native == std::endian::little, "0xAARRGGBB words are BGRA bytes");

DecodeResult Decode(const void* data, std::size_t size, const SizeCheck& allowed, StraightImage* out,
                    std::string* message) {
  *out = {};
  if (message) message->clear();
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  auto fail = [&](DecodeResult result) {
    if (message) *message = image.message;
    png_image_free(&image);
    return result;
  };
  if (!data || size == 0 || !png_image_begin_read_from_memory(&image, data, size)) return fail(DecodeResult::NotPng);
  if (!allowed(image.width, image.height)) return fail(DecodeResult::SizeRefused);
  image.format = PNG_FORMAT_BGRA;
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(image.width) * image.height);
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return fail(DecodeResult::Broken);
  out->width = static_cast<int>(image.width);
  out->height = static_cast<int>(image.height);
  out->pixels = std::move(pixels);
  return DecodeResult::Ok;
}

}  // namespace Gdiplus::png
