// Base64 of narrow byte strings, as the identifier file uses it.
#include <gtest/gtest.h>

#include <string>

#include "Utility/UtilityBase64.h"

namespace {

// Each case is checked both ways; lengths 0 to 3 cover two, one and no padding characters, and the
// last input holds a NUL and high bytes.
TEST(UtilityBase64Test, EncodeTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {std::string("\0\xFF\xFE>?", 5), "AP/+Pj8="},
  };
  for (const auto& [bytes, expected] : cases) {
    EXPECT_EQ(Utility::Base64EncodeA(bytes), expected);
    EXPECT_EQ(Utility::Base64DecodeA(expected), bytes);
  }
}

TEST(UtilityBase64Test, LongInputStaysOneLine) {
  const std::string bytes(100, 'x');
  const std::string text = Utility::Base64EncodeA(bytes);
  // 100 bytes are 33 full groups of 3 plus 1 left over, so 34 groups of 4 characters give 136,
  // with no line breaks inserted.
  EXPECT_EQ(text.size(), 136u);
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(Utility::Base64DecodeA(text), bytes);
}

// Bad padding, a stray character or an inner space all decode to an empty string, the same answer
// as for empty input.
TEST(UtilityBase64Test, RefusedTextDecodesToNothing) {
  for (const char* text : {"", "Zg=", "Zm9v!", "Zg==Zg==x", "Z===", "Zm 9v"})
    EXPECT_EQ(Utility::Base64DecodeA(text), "") << text;
  EXPECT_EQ(Utility::Base64DecodeA("Zm9v\r\nYmFy\r\n"), "foobar") << "line breaks are skipped";
}

}  // namespace
