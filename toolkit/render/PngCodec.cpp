#include "toolkit/render/PngCodec.h"

#include <png.h>

#include <bit>
#include <cstring>
#include <limits>

namespace SOUI {

static_assert(std::endian::native == std::endian::little, "ARGB words are read as BGRA bytes");

namespace {
constexpr int kMaxSide = 32768;
}

bool DecodePng(const void* data, std::size_t size, DecodedImage& out, std::string* error) {
  out = {};
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!data || size == 0 || !png_image_begin_read_from_memory(&image, data, size)) {
    if (error) *error = image.message[0] ? image.message : "not a PNG";
    png_image_free(&image);
    return false;
  }
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    if (error) *error = "image size out of range";
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_BGRA;
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(image.width) * image.height);
  if (!png_image_finish_read(&image, nullptr, pixels.data(), static_cast<png_int_32>(image.width * 4), nullptr)) {
    if (error) *error = image.message;
    png_image_free(&image);
    return false;
  }
  for (std::uint32_t& p : pixels) {
    std::uint32_t a = p >> 24;
    if (a == 255) continue;
    if (a == 0) {
      p = 0;
      continue;
    }
    std::uint32_t r = ((p >> 16) & 0xFF) * a, g = ((p >> 8) & 0xFF) * a, b = (p & 0xFF) * a;
    p = (a << 24) | (((r + 127) / 255) << 16) | (((g + 127) / 255) << 8) | ((b + 127) / 255);
  }
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.pixels = std::move(pixels);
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
    const auto* row = reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const std::uint8_t*>(pixels) +
                                                             static_cast<std::size_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      std::uint32_t p = row[x];
      std::uint32_t a = p >> 24;
      if (a != 0 && a != 255) {
        auto un = [a](std::uint32_t c) { return std::min<std::uint32_t>(255, (c * 255 + a / 2) / a); };
        p = (a << 24) | (un((p >> 16) & 0xFF) << 16) | (un((p >> 8) & 0xFF) << 8) | un(p & 0xFF);
      } else if (a == 0) {
        p = 0;
      }
      straight[static_cast<std::size_t>(y) * width + x] = p;
    }
  }
  png_image image;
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
