/*
 * Tests the code-page layer: the ANSI and OEM pages that the [codepage] section of the machine
 * settings selects (936 when unset), the whole-string Decode and Encode helpers, and the
 * Windows-style MultiByteToWideChar and WideCharToMultiByte calls with their length, buffer,
 * error-code and default-character rules. Every test but the last builds a TempMachine first,
 * because the active pages come from its settings. Utf16Boundary does without one, since it only
 * moves between wide strings and UTF-16. A table-driven suite checks that malformed UTF-8 and
 * cut-off GBK input turn into U+FFFD instead of failing.
 */
#include "platform/codepage/CodePage.h"

#include <gtest/gtest.h>

#include <ostream>

#include "platform/core/Errors.h"
#include "tests/fixtures/TempMachine.h"

using namespace platform;

namespace {
const std::string kNiHaoGbk = "\xC4\xE3\xBA\xC3";           // 你好 in GBK
const std::string kNiHaoUtf8 = "\xE4\xBD\xA0\xE5\xA5\xBD";  // 你好 in UTF-8
}  // namespace

TEST(CodePage, DefaultsAre936AndSettingsChangeThem) {
  sandpiper::test::TempMachine m;
  EXPECT_EQ(GetACP(), 936u);
  EXPECT_EQ(GetOEMCP(), 936u);
  // The settings change after the first reads, so the pages must be looked up again on each call
  // rather than kept from the first GetACP.
  m.WriteIni("[codepage]\nansi=1252\noem=437\n");
  EXPECT_EQ(GetACP(), 1252u);
  EXPECT_EQ(GetOEMCP(), 437u);
}

// One Decode case: a readable name, the code page, the raw input and the wide text it must decode
// to.
struct DecodeCase {
  const char* name;
  UINT cp;
  std::string bytes;
  std::wstring expected;
};

// Failures and the test listing show the case's name, code page and input, not its bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.name << " (code page " << c.cp << ") " << ::testing::PrintToString(c.bytes);
}

// The fixture holds no state; it only lets TEST_P run once per DecodeCase value.
class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, WholeLength) {
  sandpiper::test::TempMachine m;
  const auto& c = GetParam();
  // Decode takes the whole std::string, so embedded NULs and trailing bytes are converted rather
  // than cut off at the first NUL.
  EXPECT_EQ(codepage::Decode(c.cp, c.bytes), c.expected) << c.name;
}

// The CP_ACP cases rely on the default page 936, which the fresh TempMachine in each test
// provides.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTable,
    ::testing::Values(
        DecodeCase{"gbk chinese", CP_ACP, kNiHaoGbk, L"你好"},
        DecodeCase{"utf8 chinese", CP_UTF8, kNiHaoUtf8, L"你好"},
        DecodeCase{"embedded nul survives", CP_UTF8, std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
        DecodeCase{"bom is a character", CP_UTF8, "\xEF\xBB\xBFx", L"\xFEFFx"},
        DecodeCase{"lone continuation byte", CP_UTF8, "a\x80z", L"a\xFFFDz"},
        DecodeCase{"truncated sequence", CP_UTF8, "\xE4\xBD", L"\xFFFD"},
        DecodeCase{"encoded surrogate refused", CP_UTF8, "\xED\xA0\x80", L"\xFFFD\xFFFD\xFFFD"},
        DecodeCase{"overlong slash refused", CP_UTF8, "\xC0\xAF", L"\xFFFD\xFFFD"},
        DecodeCase{"astral", CP_UTF8, "\xF0\x9F\x98\x80", L"\U0001F600"},
        DecodeCase{"gbk lone lead byte", CP_ACP, "a\xC4", L"a\xFFFD"},
        DecodeCase{"gbk euro at 0x80", 936, "\x80", L"\x20AC"}),
    [](const auto& testCase) {
      // Test names may hold only letters, digits and underscores, so every other character becomes
      // '_', e.g. "gbk lone lead byte" becomes gbk_lone_lead_byte.
      std::string n = testCase.param.name;
      for (auto& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(CodePage, GbkRoundTripOfChineseText) {
  sandpiper::test::TempMachine m;
  std::wstring text = L"一键重装系统：下载镜像，准备启动盘。";
  std::string gbk = codepage::Encode(CP_ACP, text);
  // If CP_ACP silently produced UTF-8, the round trip below would still pass, so this rules that
  // out.
  EXPECT_NE(gbk, codepage::WideToUtf8Bytes(text));
  EXPECT_EQ(codepage::Decode(CP_ACP, gbk), text);
}

TEST(CodePage, LengthMinusOneCountsTheTerminator) {
  sandpiper::test::TempMachine m;
  // With length -1 the count includes the terminator: three letters give 4, and two GBK characters
  // of two bytes each plus the NUL give 5.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, nullptr, 0), 3);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"你好", -1, nullptr, 0, nullptr, nullptr), 5);
  wchar_t out[8] = {L'x', L'x', L'x', L'x', L'x', L'x', L'x', L'x'};
  // Three wide units are written (two characters and the NUL), and std::wstring(out) stops at that
  // NUL, which shows the terminator really was stored over the 'x' fill.
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, kNiHaoUtf8.c_str(), -1, out, 8), 3);
  EXPECT_EQ(std::wstring(out), L"你好");
  // Stops at the first NUL with -1, converts it with an explicit length.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\0b", -1, nullptr, 0), 2);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\0b", 3, nullptr, 0), 3);
}

TEST(CodePage, WindowsFailureRules) {
  sandpiper::test::TempMachine m;
  wchar_t small[2];
  SetLastError(0);
  // "abcd" with -1 needs five wide units, so a two-unit buffer fails with 0 and
  // ERROR_INSUFFICIENT_BUFFER instead of writing a partial result.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abcd", -1, small, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // A length of zero is refused as a bad parameter, not answered with a count of 0.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abcd", 0, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  // The error is cleared first so the next check can only pass if this call sets it again.
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xF0\x80\x80\xAF", 4, nullptr, 0), 0);  // overlong "/"
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xFF", 2, nullptr, 0), 2);  // replaced, not refused
  // An unknown code page number is a parameter error.
  EXPECT_EQ(MultiByteToWideChar(12345, 0, "a", 1, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  BOOL used = FALSE;
  // For CP_UTF8 a used-default flag pointer is refused, even with nothing to map.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"a", 1, nullptr, 0, nullptr, &used), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CodePage, UnmappableCharactersBecomeTheDefaultCharacter) {
  sandpiper::test::TempMachine m;
  BOOL used = FALSE;
  char out[16] = {};
  // U+0E01 has no form in the default page, so with no caller character it becomes '?' and the
  // flag is raised.
  int n = WideCharToMultiByte(CP_ACP, 0, L"a\u0E01b", 3, out, sizeof out, nullptr, &used);  // Thai ko kai
  ASSERT_EQ(n, 3);
  EXPECT_EQ(std::string(out, 3), "a?b");
  EXPECT_TRUE(used);
  // The caller's default character is the one written, and the flag is still reported.
  used = FALSE;
  n = WideCharToMultiByte(CP_ACP, 0, L"a\u0E01b\u0E01", 4, out, sizeof out, "#", &used);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(std::string(out, 4), "a#b#");
  EXPECT_TRUE(used);
  // The flag pointer is optional; the caller's character is still used without it.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"x\u0E01", 2, out, sizeof out, "_", nullptr), 2);
  EXPECT_EQ(std::string(out, 2), "x_");
  // Nothing unmappable: the flag reads false.
  used = TRUE;
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, L"ab", 2, out, sizeof out, "#", &used), 2);
  EXPECT_FALSE(used);
}

TEST(CodePage, AnsiAndOemFollowTheirOwnSettings) {
  // The ANSI and OEM pages are set to different values so each constant can be seen choosing its
  // own.
  sandpiper::test::TempMachine m("[codepage]\nansi=1252\noem=437\n");
  std::wstring e = L"\u00E9";  // é: 0xE9 in 1252, 0x82 in 437
  EXPECT_EQ(codepage::Encode(CP_ACP, e), "\xE9");
  EXPECT_EQ(codepage::Encode(CP_OEMCP, e), "\x82");
  // ASCII encodes the same under both pages.
  EXPECT_EQ(codepage::Encode(CP_ACP, L"abc"), codepage::Encode(CP_OEMCP, L"abc"));
}

TEST(CodePage, Utf16Boundary) {
  std::wstring s = L"A\U0001F600";
  // The astral character needs two UTF-16 units, so one letter and one emoji measure 3.
  EXPECT_EQ(codepage::Utf16Length(s), 3u);
  std::u16string u = codepage::ToUtf16(s);
  ASSERT_EQ(u.size(), 3u);
  // The surrogate pair for U+1F600 is D83D then DE00.
  EXPECT_EQ(u[1], 0xD83D);
  EXPECT_EQ(u[2], 0xDE00);
  EXPECT_EQ(codepage::FromUtf16(u), s);
  std::string le = codepage::ToUtf16LEBytes(L"中");
  // 中 is U+4E2D, so the little-endian bytes put 0x2D first.
  EXPECT_EQ(le, std::string("\x2D\x4E", 2));
  EXPECT_EQ(codepage::FromUtf16LEBytes(le), L"中");
}
