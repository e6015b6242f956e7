#pragma once
// GDI bitmap handles: device-dependent bitmaps made from pixel rows, which GDI+ can copy
// (Bitmap::FromHBITMAP). Only 24- and 32-bit bitmaps of one plane; GDI keeps no alpha, so a
// copy is opaque.
// Memory DCs holding a 32-bit DIB section: the DIB's bits are the caller's to write (rows of
// 0xAARRGGBB values, premultiplied when the writer says so; cairo's ARGB32 image layout), and
// GetCurrentObject/GetObjectW tell what a DC holds. No drawing calls: code draws into the bits.
#include <cstdint>
#include <vector>

#include "platform/core/WinTypes.h"

struct HBITMAP__;
using HBITMAP = HBITMAP__*;
struct HPALETTE__;
using HPALETTE = HPALETTE__*;

struct HDC__;
using HDC = HDC__*;
using HGDIOBJ = void*;

constexpr UINT OBJ_BITMAP = 7;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr UINT DIB_RGB_COLORS = 0;
constexpr DWORD BI_RGB = 0;

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  void* bmBits;
};

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // negative: rows top-down
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};

struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

struct DIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
  DWORD dsBitfields[3];
  HANDLE dshSection;
  DWORD dsOffset;
};

namespace platform {

// A bitmap of width x height from `bits` (rows top-down, each padded to an even byte count, as
// GDI lays them out; null leaves it black). Null with ERROR_INVALID_PARAMETER for another format
// or a size above 16384 x 16384.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits);
// Ends a bitmap handle; FALSE for a handle that is not one (or one still selected into a DC).
BOOL DeleteObject(HBITMAP bitmap);

// A DIB section: 32 bits per pixel, BI_RGB, one plane, at most 16384 a side; rows of width x 4
// bytes, top-down for a negative height. `*bits` gets the zeroed pixels, valid until the bitmap
// is deleted. No file mapping: `section` must be null. Null with ERROR_INVALID_PARAMETER
// otherwise. The DC argument is not used (as for DIB_RGB_COLORS on Windows).
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset);
// A memory DC (the argument must be null: the screen), holding no bitmap until one is selected.
HDC CreateCompatibleDC(HDC dc);
// Ends a memory DC; the bitmap selected into it is released, not deleted.
BOOL DeleteDC(HDC dc);
// Selects a bitmap into a memory DC; answers the bitmap held before (null when none), or null
// for a bad DC or object. A bitmap is held by one DC at a time.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// The bitmap selected into a DC (type OBJ_BITMAP only); null otherwise.
HGDIOBJ GetCurrentObject(HDC dc, UINT type);
// Describes a bitmap: a BITMAP (bmBits set for a DIB section, null otherwise) or, for a DIB
// section and a buffer that large, a DIBSECTION. Answers the bytes written, 0 for a bad handle
// or a buffer too small; with a null buffer, the size it would write.
int GetObjectW(HGDIOBJ object, int size, void* buffer);

// Device facts. LOGPIXELSX/LOGPIXELSY of any DC (null: the screen) are the screen's DPI,
// machine.ini [display] DpiX/DpiY (96 unless set; values outside 48-480 read as 96). Other
// indexes: 0.
int GetDeviceCaps(HDC dc, int index);

namespace gdi {
// The pixels of a bitmap handle as 0xFFRRGGBB values, rows top-down (a DIB section's as they
// are, alpha included); false for a bad handle.
bool ReadBitmapPixels(HBITMAP bitmap, int* width, int* height, std::vector<std::uint32_t>* pixels);
}  // namespace gdi

}  // namespace platform
