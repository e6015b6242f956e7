/*
 * Tests the command-line helpers: SplitCommandLine breaks a Windows command line into a program
 * name and arguments, QuoteArgument quotes a single argument only when needed, BuildCommandLine
 * joins items back into a line, and HoldsQuote reports whether text contains a double quote. The
 * main property checked is the round trip: a built line splits back into exactly the items it came
 * from. The program name follows simpler rules than arguments: no backslash escapes, and it ends
 * at the next quote, so BuildCommandLine refuses a program name that holds a quote.
 */
#include "platform/process/CommandLine.h"

#include <gtest/gtest.h>

using platform::process::BuildCommandLine;
using platform::process::HoldsQuote;
using platform::process::QuoteArgument;
using platform::process::SplitCommandLine;

namespace {

struct SplitCase {
  std::wstring line;
  std::vector<std::wstring> items;
};

// Arguments follow the backslash rules: backslashes before a quote are halved and an odd one left
// over makes the quote literal, while backslashes before anything else stay as written.
TEST(CommandLine, SplitsByTheWindowsRules) {
  // For example, three backslashes and a quote give one backslash and a literal quote (a\"b),
  // while four and a quote give two backslashes and a quote that opens "b c"; a doubled quote
  // inside quotes yields one quote, an unclosed quote runs to the end, and leading blanks give an
  // empty program name.
  const std::vector<SplitCase> cases = {
      {L"prog a b", {L"prog", L"a", L"b"}},
      {L"prog\ta  \t b", {L"prog", L"a", L"b"}},
      {L"\"C:\\Program Files\\x.exe\" a", {L"C:\\Program Files\\x.exe", L"a"}},
      {L"\"C:\\dir\\\" a", {L"C:\\dir\\", L"a"}},  // no backslash rules in the program name
      {L"prog \"a b\" c", {L"prog", L"a b", L"c"}},
      {L"prog \"abc\" d e", {L"prog", L"abc", L"d", L"e"}},
      {L"prog a\\\\\\b d\"e f\"g h", {L"prog", L"a\\\\\\b", L"de fg", L"h"}},
      {L"prog a\\\\\\\"b c d", {L"prog", L"a\\\"b", L"c", L"d"}},
      {L"prog a\\\\\\\\\"b c\" d e", {L"prog", L"a\\\\b c", L"d", L"e"}},
      {L"prog \"a\"\"b\"", {L"prog", L"a\"b"}},
      {L"prog \"\" x", {L"prog", L"", L"x"}},
      {L"prog \"\"", {L"prog", L""}},
      {L"prog x \"\"", {L"prog", L"x", L""}},
      {L"  /enum {id}", {L"", L"/enum", L"{id}"}},
      {L"prog trailing\\", {L"prog", L"trailing\\"}},
      {L"prog \"open", {L"prog", L"open"}},
      {L"prog   ", {L"prog"}},
  };
  // The line is printed with each failure to name the case.
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.items) << c.line;
  // An empty line gives no items at all, not one empty program name.
  EXPECT_TRUE(SplitCommandLine(L"").empty());
}

// Quoting is added only for empty text, blanks, tabs or quotes; inside quotes, backslashes are
// doubled only where they precede a quote, including the closing one.
TEST(CommandLine, QuotesOnlyWhatNeedsIt) {
  const std::vector<std::pair<std::wstring, std::wstring>> cases = {
      {L"plain", L"plain"},
      {L"C:\\dir\\", L"C:\\dir\\"},
      {L"", L"\"\""},
      {L"a b", L"\"a b\""},
      {L"a\"b", L"\"a\\\"b\""},
      {L"a b\\", L"\"a b\\\\\""},
      {L"a\\\"b", L"\"a\\\\\\\"b\""},
      {L"tab\there", L"\"tab\there\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(QuoteArgument(in), out) << in;
}

// Every item, alone after a short program name and all together after a program path with a blank,
// must split back exactly as built.
TEST(CommandLine, BuiltLinesSplitBackUnchanged) {
  const std::vector<std::wstring> awkward = {
      L"", L" ", L"a b", L"\"", L"\"\"", L"a\\", L"a\\\\", L"\\\"", L"a b\\\\", L"x\"y z", L"{8ee-1}", L"中文 路径",
      L"C:\\Program Files\\", L"\\\\server\\share", L"\t", L"end\\\"", L"$(echo hi);rm -rf",
  };
  // The program name is the first item; the awkward strings follow as arguments.
  std::vector<std::wstring> items = {L"C:\\Program Files\\tool.exe"};
  items.insert(items.end(), awkward.begin(), awkward.end());
  ASSERT_TRUE(BuildCommandLine(items));
  EXPECT_EQ(SplitCommandLine(*BuildCommandLine(items)), items);
  // Each awkward argument is also tried alone, so a failure names the string that broke the round
  // trip.
  for (const auto& a : awkward) {
    std::vector<std::wstring> one = {L"p", a};
    ASSERT_TRUE(BuildCommandLine(one)) << a;
    EXPECT_EQ(SplitCommandLine(*BuildCommandLine(one)), one) << a;
  }
  // Program names take no backslash rules; blanks, tabs and trailing backslashes are fine.
  for (const std::wstring program : {L"", L"a b", L"C:\\dir\\", L"tab\tname", L"中文\\程序.exe", L"\\\\srv\\x y\\"}) {
    std::vector<std::wstring> line = {program, L"arg"};
    ASSERT_TRUE(BuildCommandLine(line)) << program;
    EXPECT_EQ(SplitCommandLine(*BuildCommandLine(line)), line) << program;
  }
}

TEST(CommandLine, AProgramNameWithAQuoteIsRefused) {
  // The program name ends at the next quote, so each of these would split into other items.
  for (const std::wstring program : {L"a\"b", L"\"", L"\"C:\\x.exe\"", L"C:\\Program Files\\x\".exe", L"x\" /evil"}) {
    // BuildCommandLine returns nullopt for such a name whether or not arguments follow.
    EXPECT_EQ(BuildCommandLine({program, L"arg"}), std::nullopt) << program;
    EXPECT_EQ(BuildCommandLine({program}), std::nullopt) << program;
  }
  // A quote in an argument is carried.
  const std::vector<std::wstring> items = {L"p", L"a\"b"};
  ASSERT_TRUE(BuildCommandLine(items));
  EXPECT_EQ(SplitCommandLine(*BuildCommandLine(items)), items);
  // An empty item list builds an empty line rather than being refused.
  EXPECT_EQ(BuildCommandLine({}), std::wstring());
}

// HoldsQuote is true when the text contains a double quote.
TEST(CommandLine, FindsQuotes) {
  EXPECT_TRUE(HoldsQuote(L"my \"wifi\""));
  EXPECT_FALSE(HoldsQuote(L"my wifi"));
}

}  // namespace
