/*
 * Bitmap and memory-DC handles here are raw pointers to heap objects, and every call first looks
 * the pointer up in a set under one shared mutex, so an unknown handle is refused before it is
 * dereferenced. Bitmaps store 32-bit pixel values whatever format they came from. Plain bitmaps
 * are filled opaque, while DIB sections start zeroed and expose their vector's storage to the
 * caller. A DC and its bitmap point at each other: SelectObject sets both links, DeleteDC clears
 * the bitmap's link, and DeleteObject refuses a bitmap that is still linked. ReadBitmapPixels
 * copies the pixels out for GDI+.
 */
#include "platform/gdiplus/Gdi.h"

#include <cstring>
#include <mutex>
#include <unordered_set>

#include "platform/core/Errors.h"
#include "platform/window/Window.h"

namespace platform {
namespace {

struct DcObject;

struct BitmapObject {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0xFFRRGGBB; a DIB section's rows as its writer left them
  bool dib = false;
  bool bottomUp = false;  // a DIB section made with a positive height
  // The DC holding this bitmap, or null; while set, DeleteObject refuses the bitmap and no other
  // DC can select it.
  DcObject* selectedInto = nullptr;
};

struct DcObject {
  BitmapObject* bitmap = nullptr;
};

// One lock guards both sets and the links between their objects, because SelectObject and DeleteDC
// change a bitmap and a DC together.
std::mutex& TableLock() {
  static std::mutex lock;
  return lock;
}
std::unordered_set<BitmapObject*>& Table() {
  static std::unordered_set<BitmapObject*> table;
  return table;
}
std::unordered_set<DcObject*>& DcTable() {
  static std::unordered_set<DcObject*> table;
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
  // Starts opaque black, which is what a null `bits` leaves.
  object->pixels.assign(static_cast<std::size_t>(width) * height, 0xFF000000u);
  if (bits) {
    const std::size_t bytesPerPixel = bitCount / 8;
    // Rounds each source row up to an even byte count: 3 pixels at 24 bits are 9 bytes, read with
    // a 10-byte step; 32-bit rows are always even already.
    const std::size_t rowBytes = (width * bytesPerPixel + 1) & ~std::size_t{1};
    const auto* src = static_cast<const BYTE*>(bits);
    for (int y = 0; y < height; ++y) {
      const BYTE* row = src + y * rowBytes;
      for (int x = 0; x < width; ++x) {
        const BYTE* p = row + x * bytesPerPixel;  // blue, green, red (, unused)
        // The fourth byte of a 32-bit source pixel is skipped and alpha is forced to 0xFF.
        object->pixels[static_cast<std::size_t>(y) * width + x] =
            0xFF000000u | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
      }
    }
  }
  // The bitmap is registered only once it is fully built, so no other thread can find it
  // half-filled.
  std::lock_guard guard(TableLock());
  Table().insert(object);
  return reinterpret_cast<HBITMAP>(object);
}

BOOL DeleteObject(HBITMAP bitmap) {
  auto* object = reinterpret_cast<BitmapObject*>(bitmap);
  std::lock_guard guard(TableLock());
  // Membership is checked before anything is read through the pointer, so a foreign or already
  // deleted handle is only compared, never used.
  if (!Table().contains(object) || object->selectedInto) return FALSE;
  Table().erase(object);
  delete object;
  return TRUE;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
  // Cleared first, so every failure leaves the caller's pointer null.
  if (bits) *bits = nullptr;
  if (!info || usage != DIB_RGB_COLORS || section) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const BITMAPINFOHEADER& header = info->bmiHeader;
  // A negative height means top-down rows; its magnitude sets the size, and the sign survives only
  // in bottomUp.
  const LONG height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
  if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biWidth <= 0 || height <= 0 || header.biWidth > kMaxSide ||
      height > kMaxSide || header.biPlanes != 1 || header.biBitCount != 32 || header.biCompression != BI_RGB) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* object = new BitmapObject;
  object->width = header.biWidth;
  object->height = height;
  // Zero is transparent black, unlike CreateBitmap's opaque fill.
  object->pixels.assign(static_cast<std::size_t>(object->width) * height, 0u);
  object->dib = true;
  object->bottomUp = header.biHeight > 0;
  // Points into the vector, which is never resized afterwards, so the pointer stays valid until
  // DeleteObject frees the object.
  if (bits) *bits = object->pixels.data();
  std::lock_guard guard(TableLock());
  Table().insert(object);
  return reinterpret_cast<HBITMAP>(object);
}

HDC CreateCompatibleDC(HDC dc) {
  if (dc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* object = new DcObject;
  std::lock_guard guard(TableLock());
  DcTable().insert(object);
  return reinterpret_cast<HDC>(object);
}

BOOL DeleteDC(HDC dc) {
  auto* object = reinterpret_cast<DcObject*>(dc);
  std::lock_guard guard(TableLock());
  if (!DcTable().erase(object)) return FALSE;
  // Unlinks the bitmap so it can be deleted or selected into another DC.
  if (object->bitmap) object->bitmap->selectedInto = nullptr;
  delete object;
  return TRUE;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ selected) {
  auto* object = reinterpret_cast<DcObject*>(dc);
  auto* bitmap = static_cast<BitmapObject*>(selected);
  std::lock_guard guard(TableLock());
  if (!DcTable().contains(object) || !Table().contains(bitmap)) return nullptr;
  // A bitmap held by another DC is refused; selecting the bitmap a DC already holds succeeds and
  // answers that same bitmap.
  if (bitmap->selectedInto && bitmap->selectedInto != object) return nullptr;
  BitmapObject* previous = object->bitmap;
  // The old bitmap is unlinked before the new one is linked, which frees it for DeleteObject.
  if (previous) previous->selectedInto = nullptr;
  object->bitmap = bitmap;
  bitmap->selectedInto = object;
  return previous;
}

HGDIOBJ GetCurrentObject(HDC dc, UINT type) {
  auto* object = reinterpret_cast<DcObject*>(dc);
  std::lock_guard guard(TableLock());
  if (type != OBJ_BITMAP || !DcTable().contains(object)) return nullptr;
  return object->bitmap;
}

int GetObjectW(HGDIOBJ handle, int size, void* buffer) {
  auto* object = static_cast<BitmapObject*>(handle);
  std::lock_guard guard(TableLock());
  if (!Table().contains(object)) return 0;
  const int full = object->dib ? static_cast<int>(sizeof(DIBSECTION)) : static_cast<int>(sizeof(BITMAP));
  if (!buffer) return full;
  // A buffer smaller than BITMAP gets nothing; a DIB section whose buffer lies between the two
  // sizes gets only the BITMAP part.
  if (size < static_cast<int>(sizeof(BITMAP))) return 0;
  BITMAP bitmap{};
  bitmap.bmWidth = object->width;
  bitmap.bmHeight = object->height;
  // Every stored pixel is a 32-bit value, so rows are always width x 4 bytes, whatever bit count
  // the bitmap was created with.
  bitmap.bmWidthBytes = object->width * 4;
  bitmap.bmPlanes = 1;
  bitmap.bmBitsPixel = 32;
  bitmap.bmBits = object->dib ? object->pixels.data() : nullptr;
  if (!object->dib || size < static_cast<int>(sizeof(DIBSECTION))) {
    std::memcpy(buffer, &bitmap, sizeof bitmap);
    return static_cast<int>(sizeof bitmap);
  }
  DIBSECTION section{};
  section.dsBm = bitmap;
  section.dsBmih.biSize = sizeof(BITMAPINFOHEADER);
  section.dsBmih.biWidth = object->width;
  // The sign gives back the row order passed to CreateDIBSection.
  section.dsBmih.biHeight = object->bottomUp ? object->height : -object->height;
  section.dsBmih.biPlanes = 1;
  section.dsBmih.biBitCount = 32;
  section.dsBmih.biCompression = BI_RGB;
  section.dsBmih.biSizeImage = static_cast<DWORD>(object->pixels.size() * 4);
  std::memcpy(buffer, &section, sizeof section);
  return static_cast<int>(sizeof section);
}

int GetDeviceCaps(HDC, int index) {
  if (index != LOGPIXELSX && index != LOGPIXELSY) return 0;
  UINT x = 96, y = 96;
  // x and y start at 96, which is what is returned if the query leaves them unset; the DC argument
  // plays no part.
  platform::GetDpiForMonitor(platform::MonitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY), 0, &x, &y);
  return static_cast<int>(index == LOGPIXELSX ? x : y);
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
