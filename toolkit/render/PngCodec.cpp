/*
 * Converts between PNG data and premultiplied 32-bit pixel buffers. DecodePng gives the bytes to
 * the platform PNG decoder along with a size filter, turns each result code into error text, then
 * premultiplies the pixels before moving them into the caller's image. WritePngFile works the
 * other way round: it unpremultiplies each row of a possibly padded buffer into a packed copy and
 * writes that copy through libpng's simplified writing API.
 */
#include "toolkit/render/PngCodec.h"

#include <png.h>

#include <algorithm>
#include <cstring>

#include "platform/gdiplus/PngDecode.h"

namespace SOUI {

namespace {
constexpr std::uint32_t kMaxSide = 32768;
}

bool DecodePng(const void* data, std::size_t size, DecodedImage& out, std::string* error) {
  out = {};
  Gdiplus::png::StraightImage image;
  std::string message;
  // The decoder gets this filter for the image's dimensions; it returns true only when both sides
  // lie in 1..kMaxSide.
  const auto allowed = [](std::uint32_t width, std::uint32_t height) {
    return width != 0 && height != 0 && width <= kMaxSide && height <= kMaxSide;
  };
  switch (Gdiplus::png::Decode(data, size, allowed, &image, &message)) {
    case Gdiplus::png::DecodeResult::Ok:
      break;
    case Gdiplus::png::DecodeResult::NotPng:
      if (error) *error = message.empty() ? "not a PNG" : message;
      return false;
    case Gdiplus::png::DecodeResult::SizeRefused:
      if (error) *error = "image size out of range";
      return false;
    case Gdiplus::png::DecodeResult::Broken:
      if (error) *error = message;
      return false;
  }
  // Source and destination are the same buffer, so the conversion happens in place before the
  // pixels are moved out.
  Gdiplus::png::PremultiplyPixels(image.pixels.data(), image.pixels.data(), image.pixels.size());
  out.width = image.width;
  out.height = image.height;
  out.pixels = std::move(image.pixels);
  return true;
}

bool WritePngFile(const std::string& path, const std::uint32_t* pixels, int width, int height, int stride,
                  std::string* error) {
  if (!pixels || width <= 0 || height <= 0 || stride < width * 4) {
    if (error) *error = "nothing to write";
    return false;
  }
  std::vector<std::uint32_t> straight(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    // stride counts bytes and may exceed width * 4, so each row is found by byte offset. With
    // width 8 and stride 40, row 2 starts 80 bytes in.
    const auto* row = reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const std::uint8_t*>(pixels) +
                                                             static_cast<std::size_t>(y) * stride);
    Gdiplus::png::UnpremultiplyPixels(row, straight.data() + static_cast<std::size_t>(y) * width,
                                      static_cast<std::size_t>(width));
  }
  png_image image;
  // libpng's simplified API needs the structure zeroed, apart from version, before a write.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_BGRA;
  bool ok = png_image_write_to_file(&image, path.c_str(), 0, straight.data(), width * 4, nullptr) != 0;
  if (!ok && error) *error = image.message;
  png_image_free(&image);
  return ok;
}

}  // namespace SOUI
