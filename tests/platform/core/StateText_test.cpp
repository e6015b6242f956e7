/*
 * Checks that state-file fields escape backslash, tab, line feed and carriage return, so a field
 * cannot split a line or a column, and that unescaping gives back the original.
 */
#include "platform/core/StateText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(StateText, FieldsNeverSplitALineOrAColumnAndComeBackWhole) {
  struct Case {
    std::string plain;
    std::string written;
  };
  const Case cases[] = {
      {"", ""},
      {"C:\\Windows", "C:\\\\Windows"},
      {"a\tb", "a\\tb"},
      {"line\nnext\r", "line\\nnext\\r"},
      {"\\n is not a line feed", "\\\\n is not a line feed"},
      {"中文 卷标", "中文 卷标"},
  };
  for (const Case& c : cases) {
    const std::string written = platform::EscapeStateField(c.plain);
    EXPECT_EQ(written, c.written) << c.plain;
    // No raw tab, line feed or carriage return may be left in the written form.
    EXPECT_EQ(written.find_first_of("\t\n\r"), std::string::npos) << c.plain;
    EXPECT_EQ(platform::UnescapeStateField(written), c.plain) << c.plain;
  }
}

TEST(StateText, UnknownEscapesAndATrailingBackslashAreKept) {
  // An unknown escape drops the backslash and keeps the letter.
  EXPECT_EQ(platform::UnescapeStateField("a\\qb"), "aqb");
  // A trailing backslash has nothing to escape and is kept as it is.
  EXPECT_EQ(platform::UnescapeStateField("ends\\"), "ends\\");
}

}  // namespace
