/*
 * Tests the wide and narrow string utilities: trimming, splitting, replacing, case mapping,
 * whitespace probing and the IsUtf8 check. The narrow forms run under a TempMachine, whose code
 * pages they convert through.
 */
#include "Utility/StringUtil.h"

#include <gtest/gtest.h>

#include "tests/fixtures/TempMachine.h"

TEST(Trim, FourPassesInOrder) {
  // Trim runs four passes, blank, tab, CR and LF, in that order, each removing its own character
  // from both ends. For \r\n a b \r\n the CR pass takes the leading CR and the LF pass then both
  // LFs, leaving the trailing CR.
  struct {
    std::wstring in, out;
  } rows[] = {
      {L" \tx ", L"x"},
      {L"\t x", L" x"},  // the blank pass ran before the tab was gone
      {L"x \t", L"x "},
      {L"   ", L""},
      {L"", L""},
      {L"\r\n a b \r\n", L" a b \r"},
      {L"\n\r x", L"\r x"},
  };
  for (auto& r : rows) EXPECT_EQ(Trim(r.in), r.out) << std::string(r.in.begin(), r.in.end());
}

TEST(Trim, NarrowFormsGoThroughTheCodePages) {
  sandpiper::test::TempMachine m;
  EXPECT_EQ(TrimA(" \xD6\xD0 "), "\xD6\xD0");
  EXPECT_EQ(TrimCharsA("xx\xD6\xD0x", "x"), "\xD6\xD0");
}

TEST(TrimChars, Table) {
  EXPECT_EQ(TrimChars(L"xxaxx", L"x"), L"a");
  EXPECT_EQ(TrimChars(L"xxx", L"x"), L"");
  EXPECT_EQ(TrimChars(L"xxaxx", L""), L"xxaxx");
  EXPECT_EQ(TrimChars(L"", L"x"), L"");
  // The second argument is a set of characters, and each of them is stripped from both ends.
  EXPECT_EQ(TrimChars(L"[a]", L"[]"), L"a");
  EXPECT_EQ(Utility::TrimChars(L"xxaxx", L"x"), L"a");
}

TEST(SplitString, Table) {
  struct Row {
    std::wstring text, delims;
    bool trim;
    std::vector<std::wstring> want;
  } rows[] = {
      {L"a,,b", L",", false, {L"a", L"", L"b"}},
      {L"a , b", L",", true, {L"a", L"b"}},
      {L"a,b,", L",", false, {L"a", L"b"}},
      {L"abc", L",", false, {L"abc"}},
      {L"", L",", false, {}},
      {L"abc", L"", false, {L"abc"}},
      {L",a", L",", false, {L"", L"a"}},
      {L"C:\\Windows\\System32", L"\\", false, {L"C:", L"Windows", L"System32"}},
      {L"k=v&x=y", L"&", false, {L"k=v", L"x=y"}},
      {L"a;b,c", L";,", false, {L"a", L""}},  // a hit skips the delimiter text's length
  };
  for (auto& r : rows) {
    // SplitString appends to out without clearing it, so each row starts with a kept entry that
    // must stay first.
    std::vector<std::wstring> out{L"kept"};
    SplitString(r.text, r.delims, out, r.trim);
    std::vector<std::wstring> want{L"kept"};
    want.insert(want.end(), r.want.begin(), r.want.end());
    EXPECT_EQ(out, want) << std::string(r.text.begin(), r.text.end());
  }
}

TEST(Replace, Table) {
  std::wstring s = L"((a))";
  EXPECT_EQ(ReplaceAll(s, L"(", L"["), L"[[a))");
  s = L"aa";
  // The search resumes after the inserted text, so aa becomes baba and the new a's are not
  // replaced again.
  EXPECT_EQ(ReplaceAllForward(s, L"a", L"ba"), L"baba");
  s = L"abc";
  // An empty pattern leaves the text unchanged, in ReplaceAll as in ReplaceFirst.
  EXPECT_EQ(ReplaceAll(s, L"", L"x"), L"abc");
  EXPECT_EQ(ReplaceFirst(L"\\\\?\\C:\\", L"\\\\?\\", L""), L"C:\\");
  EXPECT_EQ(ReplaceFirst(L"abc", L"", L"x"), L"abc");
  EXPECT_EQ(ReplaceFirst(L"abab", L"b", L"X"), L"aXab");
  EXPECT_EQ(ReplaceFirst(L"abc", L"z", L"X"), L"abc");
}

TEST(Replace, ReplaceAllEndsWhenTheReplacementHoldsThePattern) {
  std::wstring s = L"a-a";
  // ReplaceAll also resumes after each replacement, so a replacement that contains the pattern
  // still terminates.
  EXPECT_EQ(ReplaceAll(s, L"a", L"aa"), L"aa-aa");
  s = L"x";
  EXPECT_EQ(ReplaceAll(s, L"x", L"x"), L"x");
}

TEST(CaseAndWhitespace, Table) {
  EXPECT_EQ(ChangeCase(L"AbÇ", true), L"abç");
  EXPECT_EQ(ChangeCase(L"abc", false), L"ABC");
  // The trail byte 0x41 ('A') of a GBK pair is not a letter of its own.
  EXPECT_EQ(ChangeCaseA("Ab\x81\x41Z", true), "ab\x81\x41z");
  EXPECT_TRUE(HasWhitespace(L"a b"));
  EXPECT_TRUE(HasWhitespace(L"a\n"));
  EXPECT_FALSE(HasWhitespace(L"ab"));
  EXPECT_FALSE(HasWhitespace(L""));
}

TEST(IsUtf8, Table) {
  // IsUtf8 is true only for text holding at least one valid multi-byte sequence; plain ASCII and
  // empty text give false.
  EXPECT_FALSE(IsUtf8("abc"));
  EXPECT_FALSE(IsUtf8(""));
  EXPECT_TRUE(IsUtf8("\xE4\xBD\xA0"));
  EXPECT_FALSE(IsUtf8("\xE9"));
  EXPECT_FALSE(IsUtf8("\x80"));
  EXPECT_FALSE(IsUtf8("\xE4\x41\xA0"));
  EXPECT_TRUE(IsUtf8("a\xC3\xA9"));
  EXPECT_FALSE(IsUtf8("\xC4\xE3\xBA\xC3"));  // GBK 你好
}
