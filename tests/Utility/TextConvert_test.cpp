/*
 * Tests conversions between wide text, UTF-8 and the ANSI and OEM code pages that TempMachine
 * sets, and ScopeGuard. The plain forms return their result and turn bad UTF-8 into U+FFFD. The
 * checked forms return a bool, leave the output as it was on failure and, given an error pointer,
 * write a text naming the failing function.
 */
#include "Utility/TextConvert.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "Utility/ScopeGuard.h"
#include "tests/fixtures/TempMachine.h"

namespace {
const std::string kGbk = "\xD6\xD0\xCE\xC4";            // 中文 in GBK
const std::string kUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";   // 中文 in UTF-8
}  // namespace

TEST(PlainConversions, EmptyInEmptyOut) {
  sandpiper::test::TempMachine m;
  EXPECT_EQ(WideToAnsi(L""), "");
  EXPECT_EQ(AnsiToWide(""), L"");
  EXPECT_EQ(Utf8ToWide(""), L"");
  EXPECT_EQ(WideToUtf8(L""), "");
  EXPECT_EQ(WideToUtf8WholeLength(L""), "");
  EXPECT_EQ(Utf8ToWideSkipBom(""), L"");
  EXPECT_EQ(WideToOem(L""), "");
}

TEST(PlainConversions, Table) {
  sandpiper::test::TempMachine m;
  EXPECT_EQ(WideToAnsi(L"中文"), kGbk);
  EXPECT_EQ(AnsiToWide(kGbk), L"中文");
  EXPECT_EQ(Utf8ToWide(kUtf8), L"中文");
  EXPECT_EQ(WideToUtf8(L"中文"), kUtf8);
  EXPECT_EQ(WideToOem(L"中文"), kGbk);
  EXPECT_EQ(CopyWideString(L"x\0y"), L"x");
}

TEST(PlainConversions, EmbeddedNul) {
  std::wstring abNulCd(L"ab\0cd", 5);
  // WideToUtf8 and Utf8ToWide stop at the first NUL; WideToUtf8WholeLength converts every stored
  // character.
  EXPECT_EQ(WideToUtf8(abNulCd), "ab");
  EXPECT_EQ(WideToUtf8WholeLength(abNulCd), std::string("ab\0cd", 5));
  EXPECT_EQ(Utf8ToWide(std::string("ab\0cd", 5)), L"ab");
}

TEST(PlainConversions, ByteOrderMark) {
  // Only a complete three-byte mark is stripped, so the mark alone leaves empty text.
  EXPECT_EQ(Utf8ToWideSkipBom("\xEF\xBB\xBF"), L"");
  EXPECT_EQ(Utf8ToWideSkipBom("\xEF\xBB\xBF" + kUtf8), L"中文");
  EXPECT_EQ(Utf8ToWideSkipBom(kUtf8), L"中文");
  // Two bytes are not shortened: they convert (to one replacement character) as they are.
  EXPECT_EQ(Utf8ToWideSkipBom("\xEF\xBB"), L"\xFFFD");
  // Embedded NULs survive this conversion, unlike with Utf8ToWide.
  EXPECT_EQ(Utf8ToWideSkipBom(std::string("a\0b", 3)), std::wstring(L"a\0b", 3));
}

TEST(PlainConversions, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(Utf8ToWide("ok\xFFok"), L"ok\xFFFDok");
}

TEST(CheckedConversions, SuccessAndEmptyInput) {
  sandpiper::test::TempMachine m;
  std::string out = "unchanged";
  std::wstring err;
  // Empty input succeeds, clears the output and leaves the error text empty.
  EXPECT_TRUE(Unicode2Utf8(L"", out, &err));
  EXPECT_EQ(out, "");
  EXPECT_TRUE(err.empty());
  std::wstring w;
  EXPECT_TRUE(Acsi2WideByte(kGbk, w, &err));
  EXPECT_EQ(w, L"中文");
  EXPECT_TRUE(Acsi2Utf8(kGbk, out, &err));
  EXPECT_EQ(out, kUtf8);
  EXPECT_TRUE(Utf82Acsi(kUtf8, out, &err));
  EXPECT_EQ(out, kGbk);
  EXPECT_EQ(Utf82Unicode(kUtf8), L"中文");
  EXPECT_EQ(Utility::Acsi2WideByte(kGbk), L"中文");
  EXPECT_EQ(Utility::WideByte2Acsi(L"中文"), kGbk);
}

TEST(CheckedConversions, FailureTextsNameTheFunction) {
  // A code page the system cannot convert makes the size query fail.
  sandpiper::test::TempMachine m("[codepage]\nansi=1\noem=1\n");
  std::wstring w = L"kept";
  std::wstring err;
  EXPECT_FALSE(Acsi2WideByte("abc", w, &err));
  EXPECT_EQ(w, L"kept");
  // The error text is Err:, the function name, a message and the system error code, separated by
  // commas.
  EXPECT_EQ(err, L"Err:Acsi2WideByte,无法获取转换大小,87");
  std::string n = "kept";
  EXPECT_FALSE(WideByte2Acsi(L"abc", n, &err));
  EXPECT_EQ(err, L"Err:WideByte2Acsi,无法获取转换大小,87");
  EXPECT_FALSE(Utility::Acsi2WideByte("abc", w, &err));
  EXPECT_EQ(err, L"Err:Utility::Acsi2WideByte,无法获取转换大小,87");
  EXPECT_FALSE(Utf82Acsi("abc", n, &err));  // the second step fails and names itself
  EXPECT_EQ(err, L"Err:WideByte2Acsi,无法获取转换大小,87");
  // The output keeps its old value when the second step fails.
  EXPECT_EQ(n, "kept");
  // Without an error pointer: false and nothing written anywhere.
  EXPECT_FALSE(Acsi2WideByte("abc", w, nullptr));
  // The one-argument form returns empty text on failure.
  EXPECT_EQ(Acsi2WideByte(std::string("abc")), L"");
}

TEST(CheckedConversions, OemDiffersFromAnsiWhenTheSettingsDiffer) {
  sandpiper::test::TempMachine m("[codepage]\nansi=1252\noem=437\n");
  EXPECT_EQ(WideToAnsi(L"\u00E9"), "\xE9");
  // WideByte2Acsi converts with the OEM code page: it gives the same byte as WideToOem, not the
  // one WideToAnsi gives.
  EXPECT_EQ(WideByte2Acsi(L"\u00E9"), "\x82");
  EXPECT_EQ(WideToOem(L"\u00E9"), "\x82");
  // ASCII maps alike in both code pages.
  EXPECT_EQ(WideToAnsi(L"abc"), WideToOem(L"abc"));
}

TEST(ScopeGuard, RunsOnceOnNormalExitAndOnException) {
  int runs = 0;
  { ScopeGuard g([&] { ++runs; }); }
  EXPECT_EQ(runs, 1);
  try {
    ScopeGuard g([&] { ++runs; });
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(runs, 2);
}
