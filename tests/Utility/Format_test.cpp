/*
 * Checks FormatWString and FormatString, printf-style formatters that follow the Windows C runtime
 * conventions. In wide formats %s takes wide text and %S narrow; %hs, %ls and %ws name the width
 * outright, %I64 marks 64-bit integers and %p prints 16 upper-case hex digits. Missing or mistyped
 * arguments, unknown conversions and %n give empty text. MessageBoxFormat formats the same way and
 * shows a box through ScriptedMessageBox.
 */
#include "Utility/Format.h"

#include <gtest/gtest.h>

#include <climits>

#include "tests/fixtures/ScriptedMessageBox.h"
#include "tests/fixtures/TempMachine.h"

TEST(FormatWString, Table) {
  sandpiper::test::TempMachine m;
  const wchar_t* wide = L"宽";
  const char* narrow = "narrow";
  // 0x123456789 is 4886718345; %d reads only the low 32 bits, 0x23456789, which is 591751049.
  std::int64_t big = 0x123456789LL;
  struct Row {
    std::wstring got, want;
  } rows[] = {
      {FormatWString(L"%s", wide), L"宽"},
      {FormatWString(L"%S", narrow), L"narrow"},
      {FormatWString(L"%hs|%ls|%ws", narrow, wide, wide), L"narrow|宽|宽"},
      {FormatWString(L"%s-%s", L"a", L"b"), L"a-b"},
      {FormatWString(L"%s%s%s", L"x", L"y", L"z"), L"xyz"},
      {FormatWString(L"%d", -42), L"-42"},
      {FormatWString(L"%u", -1), L"4294967295"},
      {FormatWString(L"%I64i", big), L"4886718345"},
      {FormatWString(L"%I64u", std::uint64_t(18446744073709551615ULL)), L"18446744073709551615"},
      {FormatWString(L"%lld", big), L"4886718345"},
      {FormatWString(L"%d", big), L"591751049"},  // 32 bits, as the C runtime reads it
      {FormatWString(L"%ld", 7L), L"7"},
      {FormatWString(L"%08X", 0xBEEFu), L"0000BEEF"},
      {FormatWString(L"%-5d|", 3), L"3    |"},
      {FormatWString(L"%+d", 3), L"+3"},
      {FormatWString(L"%.3d", 7), L"007"},
      {FormatWString(L"%*d", 4, 7), L"   7"},
      {FormatWString(L"%*d|", -4, 7), L"7   |"},  // a negative width read from the arguments left-justifies
      {FormatWString(L"%*s|", -3, L"ab"), L"ab |"},
      {FormatWString(L"%hd", 70000), L"4464"},
      {FormatWString(L"%c", L'中'), L"中"},
      {FormatWString(L"%.2f", 3.14159), L"3.14"},
      {FormatWString(L"%5.1f%%", 99.44), L" 99.4%"},
      {FormatWString(L"%.2s", L"abcdef"), L"ab"},
      {FormatWString(L"%6s", L"ab"), L"    ab"},
      {FormatWString(L"%s", static_cast<const wchar_t*>(nullptr)), L"(null)"},
      {FormatWString(L"%p", reinterpret_cast<void*>(0x12FF3C)), L"000000000012FF3C"},
      {FormatWString(L"%d,%s", 5, L"五"), L"5,五"},
      {FormatWString(L"%s,%d,%d", L"x", 1, 2), L"x,1,2"},
      {FormatWString(L"100%% done"), L"100% done"},
      {FormatWString(L"plain text"), L"plain text"},
      {FormatWString(std::wstring(L"%s"), std::wstring(L"obj")), L"obj"},
  };
  // Other truncations follow the same rule: %hd of 70000 keeps 70000 - 65536 = 4464, and %u of -1
  // is 2^32 - 1.
  for (std::size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(rows[i].got, rows[i].want) << "row " << i;
}

TEST(FormatWString, MalformedFormatsGiveEmptyText) {
  EXPECT_EQ(FormatWString(L"%"), L"");
  EXPECT_EQ(FormatWString(L"abc %y", 1), L"");
  EXPECT_EQ(FormatWString(L"%d %d", 1), L"");           // missing argument
  EXPECT_EQ(FormatWString(L"%s", 5), L"");               // an integer where a string belongs
  EXPECT_EQ(FormatWString(L"%s", "narrow"), L"");        // wide %s takes a wide string
  EXPECT_EQ(FormatWString(L"%n", 1), L"");               // never writes through %n
  EXPECT_EQ(FormatWString(static_cast<const wchar_t*>(nullptr)), L"");
}

TEST(FormatString, NarrowRules) {
  sandpiper::test::TempMachine m;
  EXPECT_EQ(FormatString("%s=%d", "k", 5), "k=5");
  EXPECT_EQ(FormatString("%S", L"wide"), "wide");
  EXPECT_EQ(FormatString("%S", L"你"), "\xC4\xE3");  // wide text written in the ANSI code page
  EXPECT_EQ(FormatString("%d|%d|%s|%p|%d", 1, 2, "s", reinterpret_cast<void*>(0x10), 3),
            "1|2|s|0000000000000010|3");
  // A wide pointer under narrow %s gives empty text, just as narrow text under wide %s does.
  EXPECT_EQ(FormatString("%s", L"wide"), "");
}

// MB_SYSTEMMODAL is added to whatever type is passed, and a type that already has it is unchanged.
TEST(MessageBoxFormat, AlwaysSystemModalWithTheFormattedValue) {
  sandpiper::test::ScriptedMessageBox boxes;
  boxes.Answer(IDCANCEL);
  MessageBoxFormat(nullptr, L"错误码 %d", L"错误", MB_OKCANCEL | MB_ICONERROR, -7);
  MessageBoxFormat(nullptr, L"%d", L"提示", MB_OK | MB_SYSTEMMODAL, 1);
  // Shown lists the boxes in the order they were shown.
  auto shown = boxes.Shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, L"错误码 -7");
  EXPECT_EQ(shown[0].caption, L"错误");
  EXPECT_EQ(shown[0].type, MB_OKCANCEL | MB_ICONERROR | MB_SYSTEMMODAL);
  EXPECT_EQ(shown[1].type, MB_OK | MB_SYSTEMMODAL);
}
