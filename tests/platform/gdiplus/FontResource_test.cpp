/*
 * Tests AddFontMemResourceEx and RemoveFontMemResourceEx on font headers built in memory.
 * FontHeadBytes produces a tag padded with zeros, with a big-endian collection count at offset 8.
 * The cases check which headers are accepted and how many fonts each reports. They also check that
 * refused or incomplete calls set the expected error and add nothing to ProcessFontFiles. An
 * accepted font appears as a file holding exactly its bytes, bumps ProcessFontsGeneration on add
 * and on remove, and vanishes from the list once removed.
 */
#include "platform/gdiplus/FontResource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/core/Errors.h"

namespace {

// A font file's first bytes: the tag, then what follows it (a collection's count at offset 8).
std::string FontHeadBytes(const std::string& tag, std::uint32_t count, std::size_t size) {
  // If the tag is longer than size, resize cuts it short; otherwise the rest is zero padding.
  std::string bytes = tag;
  bytes.resize(size, '\0');
  // The count is written only when the four bytes at 8..11 exist. The 8-byte "too short" case
  // therefore has no count field. Example: count 3 gives bytes 00 00 00 03.
  if (size >= 12) {
    bytes[8] = static_cast<char>(count >> 24);
    bytes[9] = static_cast<char>(count >> 16);
    bytes[10] = static_cast<char>(count >> 8);
    bytes[11] = static_cast<char>(count);
  }
  return bytes;
}

// Reads the whole file as raw bytes, so the comparison below covers every byte, NUL bytes
// included.
std::string ReadWholeFontFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FontResourceTest, OnlyFontDataIsTakenAndItsFontsCounted) {
  struct Case {
    const char* what;
    std::string bytes;
    DWORD fonts;  // 0: refused with ERROR_INVALID_DATA
  };
  // A "ttcf" collection reporting 0 fonts, or reporting 1000 fonts in 64 bytes, is refused, just
  // as a non-font tag is.
  const std::vector<Case> cases = {
      {"TrueType", FontHeadBytes(std::string("\x00\x01\x00\x00", 4), 0, 64), 1},
      {"Apple TrueType", FontHeadBytes("true", 0, 64), 1},
      {"OpenType with outlines", FontHeadBytes("OTTO", 0, 64), 1},
      {"collection of three", FontHeadBytes("ttcf", 3, 64), 3},
      {"collection of none", FontHeadBytes("ttcf", 0, 64), 0},
      {"collection counting past its data", FontHeadBytes("ttcf", 1000, 64), 0},
      {"PNG picture", FontHeadBytes("\x89PNG", 0, 64), 0},
      {"too short", FontHeadBytes("OTTO", 0, 8), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // This snapshot lets a refused case prove it left no font file behind.
    const auto before = platform::fonts::ProcessFontFiles();
    // 77 is not any expected count, so a success that never writes the count fails the check.
    DWORD fonts = 77;
    // Clearing the last error first means the check sees only what this call set.
    platform::SetLastError(0);
    HANDLE font = platform::AddFontMemResourceEx(c.bytes.data(), static_cast<DWORD>(c.bytes.size()), nullptr, &fonts);
    if (c.fonts == 0) {
      EXPECT_EQ(font, nullptr);
      EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_DATA);
      EXPECT_EQ(platform::fonts::ProcessFontFiles(), before);
      continue;
    }
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(fonts, c.fonts);
    EXPECT_TRUE(platform::RemoveFontMemResourceEx(font));
  }
}

TEST(FontResourceTest, AFontIsAFileOfItsOwnBytesUntilItIsRemoved) {
  const std::string bytes = FontHeadBytes("OTTO", 0, 4096) + "tail";
  // The generation must change on add and change again on remove.
  const std::uint64_t generation = platform::fonts::ProcessFontsGeneration();
  DWORD fonts = 0;
  HANDLE font = platform::AddFontMemResourceEx(bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &fonts);
  ASSERT_NE(font, nullptr);
  EXPECT_NE(platform::fonts::ProcessFontsGeneration(), generation);
  std::vector<std::string> files = platform::fonts::ProcessFontFiles();
  ASSERT_FALSE(files.empty());
  // The check takes the last listed file as the one just added, and expects it to hold the input
  // bytes, tail included.
  EXPECT_EQ(ReadWholeFontFile(files.back()), bytes);
  const std::uint64_t added = platform::fonts::ProcessFontsGeneration();
  EXPECT_TRUE(platform::RemoveFontMemResourceEx(font));
  EXPECT_NE(platform::fonts::ProcessFontsGeneration(), added);
  const auto after = platform::fonts::ProcessFontFiles();
  EXPECT_EQ(std::count(after.begin(), after.end(), files.back()), 0);
  // The handle is gone: a second removal is refused.
  platform::SetLastError(0);
  // The handle is gone, so a second removal fails and sets ERROR_INVALID_HANDLE.
  EXPECT_FALSE(platform::RemoveFontMemResourceEx(font));
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(FontResourceTest, MissingArgumentsAreRefused) {
  const std::string bytes = FontHeadBytes("OTTO", 0, 64);
  DWORD fonts = 0;
  int reserved = 0;
  struct Case {
    const void* data;
    DWORD size;
    void* reserved;
    DWORD* fonts;
  };
  // Each case breaks exactly one argument: null data, zero size, null count, or a non-null
  // reserved pointer. Every one must return null with ERROR_INVALID_PARAMETER.
  for (const Case& c : {Case{nullptr, 64, nullptr, &fonts}, Case{bytes.data(), 0, nullptr, &fonts},
                        Case{bytes.data(), 64, nullptr, nullptr}, Case{bytes.data(), 64, &reserved, &fonts}}) {
    platform::SetLastError(0);
    EXPECT_EQ(platform::AddFontMemResourceEx(c.data, c.size, c.reserved, c.fonts), nullptr);
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

}  // namespace
