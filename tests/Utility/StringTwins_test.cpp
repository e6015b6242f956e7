/*
 * Tests the string_twins helpers, most of which come in narrow and wide forms that must give the
 * same results. It covers similarity, prefix checks, whitespace trimming, splitting, ASCII case
 * mapping and strict UTF-8 validation. It also covers encoding detection and conversions between
 * wide text, UTF-16 bytes and the ANSI code page. The conversion test runs under a TempMachine,
 * whose code page decides the ANSI bytes.
 */
#include "Utility/StringTwins.h"

#include <gtest/gtest.h>

#include "platform/codepage/CodePage.h"
#include "tests/fixtures/TempMachine.h"

using namespace string_twins;

namespace {
// Builds a byte string from integer values, so the tables can hold bytes that would be awkward as
// literals.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}
}  // namespace

TEST(StringTwins, Similarity) {
  // The expected values fit one minus the edit distance over the longer length: flaw to lawn takes
  // two edits over four characters, giving 0.5. Two empty strings count as identical.
  EXPECT_DOUBLE_EQ(StringSimilarity(std::string("flaw"), std::string("lawn")), 0.5);
  EXPECT_DOUBLE_EQ(StringSimilarity(std::wstring(L"flaw"), std::wstring(L"lawn")), 0.5);
  EXPECT_DOUBLE_EQ(StringSimilarity(std::string(""), std::string("abc")), 0.0);
  EXPECT_DOUBLE_EQ(StringSimilarity(std::wstring(L""), std::wstring(L"")), 1.0);
  // Kitten to sitting takes three edits over seven characters.
  EXPECT_DOUBLE_EQ(StringSimilarity(std::string("kitten"), std::string("sitting")), 1.0 - 3.0 / 7.0);
  // The wide form counts characters, not bytes: three inserted characters over seven.
  EXPECT_DOUBLE_EQ(StringSimilarity(std::wstring(L"联想电脑"), std::wstring(L"联想笔记本电脑")), 1.0 - 3.0 / 7.0);
  EXPECT_DOUBLE_EQ(StringSimilarity(std::string("same"), std::string("same")), 1.0);
  EXPECT_DOUBLE_EQ(StringSimilarity(std::string("abc"), std::string("xyz")), 0.0);
}

TEST(StringTwins, PrefixesAndEnds) {
  // The count stops at the first differing character, and at the end of the shorter string.
  EXPECT_EQ(CommonPrefixLength(std::string("abcd"), std::string("abxd")), 2u);
  EXPECT_EQ(CommonPrefixLength(std::wstring(L"ab"), std::wstring(L"abc")), 2u);
  EXPECT_EQ(CommonPrefixLength(std::string(""), std::string("a")), 0u);

  EXPECT_TRUE(StartsWith(std::string("abc"), std::string("")));
  EXPECT_TRUE(StartsWith(std::wstring(L"abc"), std::wstring(L"ab")));
  EXPECT_FALSE(StartsWith(std::string("xabc"), std::string("ab")));
  EXPECT_FALSE(StartsWith(std::wstring(L"a"), std::wstring(L"ab")));

  EXPECT_TRUE(EndsWithCharOf(std::string("ab"), std::string("xb")));
  EXPECT_TRUE(EndsWithCharOf(std::wstring(L"ab"), std::wstring(L"xb")));
  EXPECT_FALSE(EndsWithCharOf(std::string("b"), std::string("ab")));
  EXPECT_TRUE(EndsWithCharOf(std::string(""), std::string("")));
  EXPECT_TRUE(EndsWithCharOf(std::wstring(L"C:\\a\\"), std::wstring(L"\\")));
  EXPECT_FALSE(EndsWithCharOf(std::wstring(L"C:\\a"), std::wstring(L"\\")));
}

TEST(StringTwins, TrimWhitespace) {
  // Only the leading and trailing characters are removed; an inner blank stays, as the second row
  // shows.
  EXPECT_EQ(TrimWhitespace(std::string(" \tx\n ")), "x");
  EXPECT_EQ(TrimWhitespace(std::wstring(L" \tx y\r\n")), L"x y");
  EXPECT_EQ(TrimWhitespace(std::string("\t \n")), "");
  EXPECT_EQ(TrimWhitespace(std::wstring(L"")), L"");
  EXPECT_EQ(TrimWhitespace(std::string("\vx\f")), "\vx\f");  // only blank, tab, LF, CR
}

TEST(StringTwins, Split) {
  using V = std::vector<std::string>;
  using W = std::vector<std::wstring>;
  // Empty pieces from leading, doubled or trailing delimiters are dropped, and an empty delimiter
  // yields no pieces at all rather than the whole text.
  EXPECT_EQ(Split(std::string("::a::::b::"), std::string("::")), (V{"a", "b"}));
  EXPECT_EQ(Split(std::wstring(L",a,,b,"), std::wstring(L",")), (W{L"a", L"b"}));
  EXPECT_EQ(Split(std::string(""), std::string(",")), V{});
  EXPECT_EQ(Split(std::string("abc"), std::string(",")), (V{"abc"}));
  EXPECT_EQ(Split(std::string("a:b"), std::string("")), V{});

  // With CRLF endings the empty line is kept, while two bare LFs in a row give no empty line; a CR
  // just before a CRLF stays in its line.
  EXPECT_EQ(SplitLines(std::string("a\r\n\r\nb\n")), (V{"a", "", "b"}));
  EXPECT_EQ(SplitLines(std::wstring(L"a\r\n\r\nb\n")), (W{L"a", L"", L"b"}));
  EXPECT_EQ(SplitLines(std::string("a\n\nb")), (V{"a", "b"}));
  EXPECT_EQ(SplitLines(std::string("a\r\r\n")), (V{"a\r"}));
}

TEST(StringTwins, CaseMapping) {
  EXPECT_EQ(ToLower(std::string("AbC-1")), "abc-1");
  EXPECT_EQ(ToUpper(std::string("AbC-1")), "ABC-1");
  EXPECT_EQ(ToLower(std::wstring(L"AbC")), L"abc");
  EXPECT_EQ(ToUpper(std::wstring(L"aBc")), L"ABC");
  // Bytes above 0x7F are left alone in the C locale.
  EXPECT_EQ(ToUpper(std::string("\xC4\xE3")), "\xC4\xE3");
}

// Each row pairs a byte string with the verdict IsValidUtf8 must give; the empty string counts as
// valid.
TEST(StringTwins, StrictUtf8Table) {
  struct Row {
    std::string text;
    bool valid;
  } rows[] = {
      {"", true},
      {"plain ascii", true},
      {"\xE4\xBD\xA0\xE5\xA5\xBD", true},
      {"\xC3\xA9", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},
      {"\xED\xA0\x80", true},  // a surrogate code point passes
      {"\xE0\x80\x80", false},
      {"\xE0\x9F\xBF", false},
      {"\xC0\xAF", false},
      {"\xC1\xBF", false},
      {"\xF0\x80\x80\x80", false},
      {"\xF4\x90\x80\x80", false},
      {"\xF5\x80\x80\x80", false},
      {"\xE4\xBD", false},
      {"abc\xC3", false},
      {"\x80", false},
      {"\xE9", false},
      {"\xC3\x28", false},
      {"\xFF\xFE", false},
  };
  for (const Row& r : rows) EXPECT_EQ(IsValidUtf8(r.text), r.valid) << testing::PrintToString(r.text);
}

// The rows fit this order: a byte-order mark decides first; otherwise text that is valid UTF-8 as
// a whole, including plain ASCII and the empty string, gives Utf8, and anything else gives Ansi.
TEST(StringTwins, EncodingDetectionTable) {
  struct Row {
    std::string text;
    TextEncoding want;
  } rows[] = {
      {bytes({0xFF, 0xFE, 0x41, 0x00}), TextEncoding::Utf16LE},
      {bytes({0xFE, 0xFF, 0x00, 0x41}), TextEncoding::Utf16BE},
      {bytes({0xEF, 0xBB, 0xBF, 0x41}), TextEncoding::Utf8},
      {bytes({0xEF, 0xBB, 0xBF}), TextEncoding::Utf8},
      {bytes({0xEF, 0xBB}), TextEncoding::Ansi},  // a cut mark that is not UTF-8 either
      {"\xE4\xBD\xA0", TextEncoding::Utf8},
      {"ascii", TextEncoding::Utf8},
      {"", TextEncoding::Utf8},
      {"\xE9", TextEncoding::Ansi},
      {"\xC4\xE3\xBA\xC3", TextEncoding::Ansi},  // GBK
  };
  for (const Row& r : rows)
    EXPECT_EQ(static_cast<int>(DetectTextEncoding(r.text)), static_cast<int>(r.want)) << testing::PrintToString(r.text);
  // DetectBom on its own reports Ansi when no mark is present, even for ASCII.
  EXPECT_EQ(DetectBom(""), TextEncoding::Ansi);
  EXPECT_EQ(DetectBom("ascii"), TextEncoding::Ansi);
  EXPECT_EQ(DetectBom(bytes({0xFF, 0xFE})), TextEncoding::Utf16LE);
  // Pins the enum's numeric value, so reordering TextEncoding fails here.
  EXPECT_EQ(static_cast<int>(TextEncoding::Utf16BE), 3);
}

TEST(StringTwins, EncodingConversions) {
  sandpiper::test::TempMachine machine;
  std::string out = "kept";
  // Converting to either UTF-16 form is refused and leaves the output argument as it was.
  EXPECT_FALSE(WideToEncoding(L"x", TextEncoding::Utf16BE, out));
  EXPECT_FALSE(WideToEncoding(L"x", TextEncoding::Utf16LE, out));
  EXPECT_EQ(out, "kept");

  // The ANSI bytes follow the code page TempMachine sets; they are the same bytes the detection
  // table marks as GBK.
  ASSERT_TRUE(WideToEncoding(L"你好", TextEncoding::Ansi, out));
  EXPECT_EQ(out, "\xC4\xE3\xBA\xC3");
  // An embedded NUL is converted like any other character, so the full stored length survives.
  ASSERT_TRUE(WideToEncoding(std::wstring(L"a\0b", 3), TextEncoding::Utf8, out));
  EXPECT_EQ(out, std::string("a\0b", 3));  // the whole stored length
  ASSERT_TRUE(WideToEncoding(L"", TextEncoding::Utf8, out));
  EXPECT_EQ(out, "");

  std::wstring wide = L"kept";
  EXPECT_FALSE(EncodingToWide("x", TextEncoding::Utf16LE, wide));
  EXPECT_EQ(wide, L"kept");
  ASSERT_TRUE(EncodingToWide("\xC4\xE3\xBA\xC3", TextEncoding::Ansi, wide));
  EXPECT_EQ(wide, L"你好");
  ASSERT_TRUE(EncodingToWide("\xE4\xBD\xA0", TextEncoding::Utf8, wide));
  EXPECT_EQ(wide, L"你");

  std::string utf16 = platform::codepage::ToUtf16LEBytes(L"你好😀");
  ASSERT_TRUE(Utf16BytesToEncoding(utf16, TextEncoding::Utf8, out));
  EXPECT_EQ(out, "\xE4\xBD\xA0\xE5\xA5\xBD\xF0\x9F\x98\x80");
  // A trailing odd byte cannot form a UTF-16 unit and does not change the result.
  ASSERT_TRUE(Utf16BytesToEncoding(utf16 + "\x41", TextEncoding::Utf8, out));  // odd byte ignored
  EXPECT_EQ(out, "\xE4\xBD\xA0\xE5\xA5\xBD\xF0\x9F\x98\x80");
  out = "kept";
  // Empty input and a UTF-16 target both fail and leave out untouched.
  EXPECT_FALSE(Utf16BytesToEncoding("", TextEncoding::Utf8, out));
  EXPECT_FALSE(Utf16BytesToEncoding(utf16, TextEncoding::Utf16BE, out));
  EXPECT_EQ(out, "kept");
}
