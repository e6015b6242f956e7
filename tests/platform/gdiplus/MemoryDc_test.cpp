/*
 * Checks the platform layer's emulation of GDI memory device contexts and DIB sections. The first
 * test makes a 32-bit top-down DIB, writes a pixel through its bits pointer, and selects it into a
 * memory DC. It then reads it back as a BITMAP, as a DIBSECTION and through ReadBitmapPixels, and
 * releases the DC before the bitmap. The second test expects bad sizes and formats to give null
 * with ERROR_INVALID_PARAMETER, and checks that a bitmap is held by one DC at a time and that bad
 * handles are refused.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/gdiplus/Gdi.h"

namespace {

// Fills only the header fields these tests need; a negative height asks for a top-down DIB, and
// BI_RGB means uncompressed.
BITMAPINFO Info(LONG width, LONG height, WORD bitCount = 32) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = bitCount;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

TEST(MemoryDc, HoldsADibSectionAndDescribesIt) {
  // Five pixels wide and three rows, top-down: each row is 5 × 4 = 20 bytes and the whole image is
  // 60, with row 0 first in memory.
  const BITMAPINFO info = Info(5, -3);
  void* bits = nullptr;
  HBITMAP dib = platform::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(dib, nullptr);
  ASSERT_NE(bits, nullptr);
  auto* pixels = static_cast<std::uint32_t*>(bits);
  // A new section is expected to start zeroed; index 14 is the last of the 5 × 3 = 15 pixels.
  EXPECT_EQ(pixels[14], 0u);
  // Index 7 is 1 × 5 + 2, since rows run top-down and are 5 pixels wide.
  pixels[7] = 0x80402010u;  // row 1, column 2: premultiplied, half transparent

  HDC dc = platform::CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  // A fresh DC holds no bitmap, and SelectObject answers the previous one, so both calls give
  // null.
  EXPECT_EQ(platform::GetCurrentObject(dc, OBJ_BITMAP), nullptr);
  EXPECT_EQ(platform::SelectObject(dc, dib), nullptr);
  ASSERT_EQ(platform::GetCurrentObject(dc, OBJ_BITMAP), dib);
  // Only OBJ_BITMAP is answered; any other object type gives null.
  EXPECT_EQ(platform::GetCurrentObject(dc, OBJ_BITMAP + 1), nullptr);

  // A null buffer asks for the size, and a DIB section reports the size of a DIBSECTION.
  EXPECT_EQ(platform::GetObjectW(dib, 0, nullptr), static_cast<int>(sizeof(DIBSECTION)));
  BITMAP bitmap{};
  ASSERT_EQ(platform::GetObjectW(platform::GetCurrentObject(dc, OBJ_BITMAP), sizeof bitmap, &bitmap),
            static_cast<int>(sizeof bitmap));
  EXPECT_EQ(bitmap.bmWidth, 5);
  // BITMAP gives the height as a positive 3 even for a top-down DIB, while the DIBSECTION header
  // below keeps -3.
  EXPECT_EQ(bitmap.bmHeight, 3);
  EXPECT_EQ(bitmap.bmWidthBytes, 20);
  EXPECT_EQ(bitmap.bmBitsPixel, 32);
  EXPECT_EQ(bitmap.bmBits, bits);
  DIBSECTION section{};
  ASSERT_EQ(platform::GetObjectW(dib, sizeof section, &section), static_cast<int>(sizeof section));
  EXPECT_EQ(section.dsBmih.biHeight, -3);
  // 20 bytes per row × 3 rows = 60.
  EXPECT_EQ(section.dsBmih.biSizeImage, 60u);

  int width = 0, height = 0;
  std::vector<std::uint32_t> read;
  ASSERT_TRUE(platform::gdi::ReadBitmapPixels(dib, &width, &height, &read));
  // The word comes back exactly as written, so no alpha conversion happens on the way out.
  EXPECT_EQ(read[7], 0x80402010u);

  // A selected bitmap is not deleted from under its DC.
  EXPECT_FALSE(platform::DeleteObject(dib));
  // The first DeleteDC succeeds and a second one on the same handle fails.
  EXPECT_TRUE(platform::DeleteDC(dc));
  EXPECT_FALSE(platform::DeleteDC(dc));
  // With its DC gone the bitmap is free, and once it is deleted GetObjectW answers 0 for the stale
  // handle.
  EXPECT_TRUE(platform::DeleteObject(dib));
  EXPECT_EQ(platform::GetObjectW(dib, sizeof bitmap, &bitmap), 0);
}

TEST(MemoryDc, RefusesWhatItCannotHold) {
  struct Case {
    LONG width, height;
    WORD bitCount;
  };
  // Refused cases: zero width, zero height, 24 bits per pixel, and a side of 16385 given either as
  // the width or as a top-down negative height.
  for (const Case& c : {Case{0, 4, 32}, Case{4, 0, 32}, Case{4, 4, 24}, Case{16385, 1, 32}, Case{1, -16385, 32}}) {
    const BITMAPINFO info = Info(c.width, c.height, c.bitCount);
    // Starts non-null so the check below shows that a failed call clears it.
    void* bits = reinterpret_cast<void*>(1);
    // Cleared first so the error checked below can only come from this call.
    platform::SetLastError(0);
    EXPECT_EQ(platform::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr)
        << c.width << "x" << c.height << "@" << c.bitCount;
    EXPECT_EQ(bits, nullptr);
    EXPECT_EQ(platform::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  // One bitmap in one DC at a time; bad handles answer null.
  const BITMAPINFO info = Info(2, 2);
  // A null bits pointer is accepted: the section is made without handing out its memory.
  HBITMAP dib = platform::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
  HDC first = platform::CreateCompatibleDC(nullptr);
  HDC second = platform::CreateCompatibleDC(nullptr);
  EXPECT_EQ(platform::SelectObject(first, dib), nullptr);
  // The second select answers null, and the bitmap stays out of the second DC.
  EXPECT_EQ(platform::SelectObject(second, dib), nullptr);
  EXPECT_EQ(platform::GetCurrentObject(second, OBJ_BITMAP), nullptr);
  // A pointer that is not a DC handle is refused with null.
  EXPECT_EQ(platform::SelectObject(reinterpret_cast<HDC>(const_cast<BITMAPINFO*>(&info)), dib), nullptr);
  // Only a null argument gives a DC; passing an existing DC gives null.
  EXPECT_EQ(platform::CreateCompatibleDC(first), nullptr);
  platform::DeleteDC(first);
  platform::DeleteDC(second);
  // Once both DCs are deleted, the bitmap can be deleted.
  EXPECT_TRUE(platform::DeleteObject(dib));
}

}  // namespace
