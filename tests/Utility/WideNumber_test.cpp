/*
 * Checks the wide-text number parsers. Leading blanks and a sign are taken, parsing stops at the
 * first character that cannot continue the number, and text without digits gives zero.
 */
#include "Utility/WideNumber.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(WideNumber, IntegersByTheRunTimeRules) {
  struct Row {
    const wchar_t* text;
    std::int64_t as64;
    std::int32_t as32;
  };
  // Out-of-range values saturate to each type's limits: 3000000000 fits in 64 bits but becomes
  // INT32_MAX. A space after the sign ends the text before any digit, so "- 5" is 0.
  const Row rows[] = {
      {L"123", 123, 123},
      {L"  -45xyz", -45, -45},
      {L"+7", 7, 7},
      {L"abc", 0, 0},
      {L"", 0, 0},
      {L"- 5", 0, 0},
      {L"3000000000", 3000000000, 2147483647},
      {L"-3000000000", -3000000000, -2147483647 - 1},
      {L"99999999999999999999", INT64_MAX, 2147483647},
      {L"-9223372036854775808", INT64_MIN, -2147483647 - 1},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(WideToInt64(r.text), r.as64);
    EXPECT_EQ(WideToInt32(r.text), r.as32);
  }
}

TEST(WideNumber, Doubles) {
  EXPECT_DOUBLE_EQ(WideToDouble(L"6.3"), 6.3);
  EXPECT_DOUBLE_EQ(WideToDouble(L" -1.5e2abc"), -150.0);
  EXPECT_DOUBLE_EQ(WideToDouble(L".5"), 0.5);
  EXPECT_DOUBLE_EQ(WideToDouble(L"10."), 10.0);
  // A dangling exponent marker is ignored, so "2e" reads as 2.
  EXPECT_DOUBLE_EQ(WideToDouble(L"2e"), 2.0);
  EXPECT_DOUBLE_EQ(WideToDouble(L"x1"), 0.0);
  EXPECT_DOUBLE_EQ(WideToDouble(L"."), 0.0);
  // Overflow gives infinity and underflow gives zero.
  EXPECT_TRUE(std::isinf(WideToDouble(L"1e999")));
  EXPECT_DOUBLE_EQ(WideToDouble(L"1e-999"), 0.0);
}
