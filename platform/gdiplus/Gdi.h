#pragma once
// GDI bitmap handles: device-dependent bitmaps made from pixel rows, which GDI+ can copy
// (Bitmap::FromHBITMAP). Only 24- and 32-bit bitmaps of one plane; GDI keeps no alpha, so a
// copy is opaque.
#include <cstdint>
#include <vector>

#include "platform/core/WinTypes.h"

struct HBITMAP__;
using HBITMAP = HBITMAP__*;
struct HPALETTE__;
using HPALETTE = HPALETTE__*;

namespace platform {

// A bitmap of width x height from `bits` (rows top-down, each padded to an even byte count, as
// GDI lays them out; null leaves it black). Null with ERROR_INVALID_PARAMETER for another format
// or a size above 16384 x 16384.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits);
// Ends a bitmap handle; FALSE for a handle that is not one.
BOOL DeleteObject(HBITMAP bitmap);

namespace gdi {
// The pixels of a bitmap handle as 0xFFRRGGBB values, rows top-down; false for a bad handle.
bool ReadBitmapPixels(HBITMAP bitmap, int* width, int* height, std::vector<std::uint32_t>* pixels);
}  // namespace gdi

}  // namespace platform
