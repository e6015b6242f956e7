#include "platform/gdiplus/Gdi.h"

#include <cstring>
#include <mutex>
#include <unordered_set>

#include "platform/core/Errors.h"

namespace platform {
namespace {

struct BitmapObject {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0xFFRRGGBB
};

std::mutex& TableLock() {
  static std::mutex lock;
  return lock;
}
std::unordered_set<BitmapObject*>& Table() {
  static std::unordered_set<BitmapObject*> table;
  return table;
}

constexpr int kMaxSide = 16384;

}  // namespace

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || planes != 1 ||
      (bitCount != 24 && bitCount != 32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* object = new BitmapObject;
  object->width = width;
  object->height = height;
  object->pixels.assign(static_cast<std::size_t>(width) * height, 0xFF000000u);
  if (bits) {
    const std::size_t bytesPerPixel = bitCount / 8;
    const std::size_t rowBytes = (width * bytesPerPixel + 1) & ~std::size_t{1};
    const auto* src = static_cast<const BYTE*>(bits);
    for (int y = 0; y < height; ++y) {
      const BYTE* row = src + y * rowBytes;
      for (int x = 0; x < width; ++x) {
        const BYTE* p = row + x * bytesPerPixel;  // blue, green, red (, unused)
        object->pixels[static_cast<std::size_t>(y) * width + x] =
            0xFF000000u | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
      }
    }
  }
  std::lock_guard guard(TableLock());
  Table().insert(object);
  return reinterpret_cast<HBITMAP>(object);
}

BOOL DeleteObject(HBITMAP bitmap) {
  auto* object = reinterpret_cast<BitmapObject*>(bitmap);
  std::lock_guard guard(TableLock());
  if (!Table().erase(object)) return FALSE;
  delete object;
  return TRUE;
}

namespace gdi {
bool ReadBitmapPixels(HBITMAP bitmap, int* width, int* height, std::vector<std::uint32_t>* pixels) {
  auto* object = reinterpret_cast<BitmapObject*>(bitmap);
  std::lock_guard guard(TableLock());
  if (!Table().contains(object)) return false;
  *width = object->width;
  *height = object->height;
  *pixels = object->pixels;
  return true;
}
}  // namespace gdi

}  // namespace platform
