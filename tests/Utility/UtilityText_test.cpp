/*
 * Checks the text helpers against fixed cases: case folding, trimming, GUID text and its shape
 * check, and Base64 of UTF-16 text. It also covers MD5 of strings and of files on a temporary
 * machine, with a progress callback.
 */
#include "Utility/UtilityText.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "Utility/UtilityBase64.h"
#include "tests/fixtures/TempMachine.h"

using sandpiper::test::TempMachine;

namespace {

TEST(ToLower, MapsByTheRunTime) {
  EXPECT_EQ(ToLowerW(L"ABC.LNK"), L"abc.lnk");
  EXPECT_EQ(ToLowerA("Setup.EXE"), "setup.exe");
  EXPECT_EQ(ToLowerW(L""), L"");
}

// Trim strips one character class per pass, in the order space, tab, CR, LF, and each pass runs
// once. So "\t x" keeps its space, because the space pass ran while the tab still led, and
// "\r\nx\r\n" keeps its last CR, because the LF pass runs last.
TEST(UtilityTrim, PassesRunInOrderAndAreNotRepeated) {
  const struct {
    std::wstring in, out;
  } cases[] = {
      {L"", L""},           {L"  \t ", L""},       {L"\t x", L" x"},
      {L"\r\nx\r\n", L"x\r"}, {L"x\n\r", L"x"},      {L" a b ", L"a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utility::Trim(c.in), c.out) << "[" << std::string(c.in.begin(), c.in.end()) << "]";
  // Same order for the narrow form: only the trailing LF goes, so the CR and the space before it
  // stay.
  EXPECT_EQ(Utility::TrimA("  x \r\n"), "x \r");
  // Every listed character is stripped from both ends, however many times it repeats.
  EXPECT_EQ(Utility::TrimCharsA("xxabcxx", "x"), "abc");
}

TEST(Guid, Texts) {
  const std::wstring braces = Utility::CreateGuidString();
  EXPECT_TRUE(std::regex_match(std::string(braces.begin(), braces.end()),
                               std::regex("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}")))
      << std::string(braces.begin(), braces.end());
  EXPECT_TRUE(Utility::IsGuidString(braces));
  // The format is printf-style, and its last field takes a 64-bit value; this one gives the
  // unbraced shape.
  const std::wstring plain = Utility::NewGuidString(L"%08X-%04X-%04X-%04X-%012llX");
  EXPECT_TRUE(std::regex_match(std::string(plain.begin(), plain.end()),
                               std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
      << std::string(plain.begin(), plain.end());
  EXPECT_NE(plain, Utility::NewGuidString(L"%08X-%04X-%04X-%04X-%012llX"));
  EXPECT_TRUE(Utility::IsGuidString(L"{" + std::wstring(36, L'z') + L"}"));  // only the shape counts
  EXPECT_FALSE(Utility::IsGuidString(plain));
}

// The UTF-16LE bytes of the text are encoded, so the emoji, a surrogate pair, must survive the
// round trip.
TEST(Base64Wide, RoundTripsUtf16) {
  const std::wstring text = L"加载中 \U0001F600 ok";
  const std::wstring encoded = Utility::Base64EncodeW(text);
  // The encoded text is a single line.
  EXPECT_EQ(encoded.find_first_of(L"\r\n"), std::wstring::npos);
  EXPECT_EQ(Utility::Base64DecodeW(encoded), text);
  EXPECT_EQ(Utility::Base64EncodeW(L"A"), L"QQA=");  // 'A' as UTF-16LE: 41 00
  EXPECT_EQ(Utility::Base64DecodeW(L"QQBC"), L"A");  // an odd last byte is dropped
  // Text that is not Base64 decodes to an empty string.
  EXPECT_EQ(Utility::Base64DecodeW(L"@@@"), L"");
}

TEST(Md5, FilesAndTexts) {
  TempMachine m;
  m.WriteFile("drives/C/empty.bin", "");
  m.WriteFile("drives/C/big.bin", std::string(20000, 'a'));
  std::string hex = "untouched";
  std::vector<std::uint64_t> reports;
  // An empty file gives the digest of no bytes and never calls the progress callback.
  ASSERT_TRUE(Utility::GetFileMd5(L"C:\\empty.bin", hex, [&](std::uint64_t d, std::uint64_t) {
    reports.push_back(d);
    return true;
  }));
  EXPECT_EQ(hex, "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_TRUE(reports.empty());
  ASSERT_TRUE(Utility::GetFileMd5(L"C:\\big.bin", hex, [&](std::uint64_t d, std::uint64_t total) {
    reports.push_back(d);
    EXPECT_EQ(total, 20000u);
    return true;
  }));
  // Progress is reported as bytes done after each 8192-byte block, and the last report is the file
  // size: 20000 gives 8192, 16384, 20000.
  EXPECT_EQ(reports, (std::vector<std::uint64_t>{8192, 16384, 20000}));
  EXPECT_EQ(hex, Utility::Md5OfString(std::string(20000, 'a')));
  hex = "untouched";
  // A callback returning false stops the hash and the call returns false. A missing file fails
  // too, and neither failure writes to hex.
  EXPECT_FALSE(Utility::GetFileMd5(L"C:\\big.bin", hex, [](std::uint64_t, std::uint64_t) { return false; }));
  EXPECT_FALSE(Utility::GetFileMd5(L"C:\\missing.bin", hex, {}));
  EXPECT_EQ(hex, "untouched");
  EXPECT_EQ(Utility::Md5OfString("abc"), "900150983CD24FB0D6963F7D28E17F72");
}

}  // namespace
