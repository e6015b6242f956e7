#pragma once
// PNG to and from premultiplied ARGB32 pixels (0xAARRGGBB words, rows top-down), over libpng.
#include <cstdint>
#include <string>
#include <vector>

namespace SOUI {

struct DecodedImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // width * height words
};

// Decodes a PNG; false (and `error` set) when the data is not a readable PNG.
bool DecodePng(const void* data, std::size_t size, DecodedImage& out, std::string* error = nullptr);
// Encodes premultiplied pixels (`stride` bytes a row) as a PNG file; false when it cannot be written.
bool WritePngFile(const std::string& path, const std::uint32_t* pixels, int width, int height, int stride,
                  std::string* error = nullptr);

}  // namespace SOUI
