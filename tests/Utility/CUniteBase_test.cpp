/*
 * Tests for CUniteBase and CMsgBuffer. A minimal derived class checks that error and message texts
 * start empty and are replaced rather than appended. It also checks that they are formatted only
 * when arguments follow the format. Direct CMsgBuffer tests pin the capacity rules: Format sizes
 * the block to the text plus its terminator, Reserve returns the old capacity, and Free leaves a
 * null text that a later SetText fills again.
 */
#include "Utility/CUniteBase.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The smallest derived class: the base offers everything a derived class needs.
class Derived : public CUniteBase {
 public:
  int resets = 0;
  // Counts calls so the dispatch test can see that a call through a CUniteBase reference reaches
  // this override.
  void Reset() override { ++resets; }
};

}  // namespace

TEST(CUniteBase, NewObjectHasEmptyTexts) {
  Derived object;
  ASSERT_NE(object.GetErrText(), nullptr);
  ASSERT_NE(object.GetMsgText(), nullptr);
  EXPECT_STREQ(object.GetErrText(), L"");
  EXPECT_STREQ(object.GetMsgText(), L"");
  EXPECT_STREQ(object.QueryErrText(), L"");
  EXPECT_STREQ(object.QueryMsgText(), L"");
}

TEST(CUniteBase, LongErrorTextGrowsTheBufferAndShortTextLowersTheCapacity) {
  Derived object;
  const std::wstring longText(300, L'错');
  object.SetErrText(L"%s", longText);
  EXPECT_EQ(std::wstring(object.GetErrText()), longText);

  object.SetErrText(L"%s", std::wstring(L"abcde"));
  EXPECT_STREQ(object.GetErrText(), L"abcde");

  CMsgBuffer buffer(260);
  buffer.Format(L"%s", longText);
  // 300 characters plus the terminating NUL give 301, above the 260 the buffer started with.
  EXPECT_EQ(buffer.GetCapacity(), 301u);
  buffer.Format(L"%s", std::wstring(L"abcde"));
  // Five characters plus the NUL give 6: the capacity falls to fit the shorter text instead of
  // keeping the larger block.
  EXPECT_EQ(buffer.GetCapacity(), 6u);
  EXPECT_STREQ(buffer.GetText(), L"abcde");
  // A later, longer text allocates again and is kept whole.
  buffer.Format(L"%s-%d", std::wstring(L"abcdefghij"), 42);
  EXPECT_STREQ(buffer.GetText(), L"abcdefghij-42");
  // "abcdefghij-42" is 13 characters, so 14 with the terminator.
  EXPECT_EQ(buffer.GetCapacity(), 14u);
}

TEST(CUniteBase, ReserveReturnsThePreviousCapacity) {
  CMsgBuffer buffer(260);
  EXPECT_EQ(buffer.Reserve(10), 260u);
  EXPECT_EQ(buffer.Reserve(500), 10u);
  EXPECT_EQ(buffer.GetCapacity(), 500u);
  // A capacity of zero does not stop the next text from getting room of its own.
  EXPECT_EQ(buffer.Reserve(0), 500u);
  buffer.SetText(L"still room for this text");
  EXPECT_STREQ(buffer.GetText(), L"still room for this text");
}

TEST(CUniteBase, FormatInterpretsDirectivesAndSetTextCopiesUnchanged) {
  Derived object;
  object.SetErrText(L"Err:%s,%d", std::wstring(L"op"), 7);
  EXPECT_STREQ(object.GetErrText(), L"Err:op,7");
  // Without arguments the text is copied as it is, directives included.
  object.SetErrText(L"100% %s %d");
  EXPECT_STREQ(object.GetErrText(), L"100% %s %d");

  CMsgBuffer buffer(4);
  buffer.SetText(L"%d%%");
  EXPECT_STREQ(buffer.GetText(), L"%d%%");
  // A null source leaves an empty text, not a null pointer.
  buffer.SetText(nullptr);
  EXPECT_STREQ(buffer.GetText(), L"");
}

TEST(CUniteBase, TextIsReplacedNotAppendedAndClearedOnRequest) {
  Derived object;
  object.SetErrText(L"first %d", 1);
  object.SetErrText(L"second %d", 2);
  EXPECT_STREQ(object.GetErrText(), L"second 2");
  object.ResetErrText();
  EXPECT_STREQ(object.QueryErrText(), L"");
  object.SetErrText(L"third %d", 3);
  object.ClearErrText();
  EXPECT_STREQ(object.GetErrText(), L"");
  object.ResetMsgText();
  object.ClearMsgText();
  EXPECT_STREQ(object.GetMsgText(), L"");
}

TEST(CUniteBase, ResetIsVirtual) {
  Derived object;
  CUniteBase& base = object;
  base.Reset();
  EXPECT_EQ(object.resets, 1);
}

TEST(CUniteBase, FreeDropsTheBlock) {
  CMsgBuffer buffer(8);
  buffer.Free();
  EXPECT_EQ(buffer.GetText(), nullptr);
  // A freed buffer takes text again.
  buffer.SetText(L"back");
  EXPECT_STREQ(buffer.GetText(), L"back");
}
