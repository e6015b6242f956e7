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

TEST(CommandLine, SplitsByTheWindowsRules) {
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
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.items) << c.line;
  EXPECT_TRUE(SplitCommandLine(L"").empty());
}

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

TEST(CommandLine, BuiltLinesSplitBackUnchanged) {
  const std::vector<std::wstring> awkward = {
      L"", L" ", L"a b", L"\"", L"\"\"", L"a\\", L"a\\\\", L"\\\"", L"a b\\\\", L"x\"y z", L"{8ee-1}", L"中文 路径",
      L"C:\\Program Files\\", L"\\\\server\\share", L"\t", L"end\\\"", L"$(echo hi);rm -rf",
  };
  std::vector<std::wstring> items = {L"C:\\Program Files\\tool.exe"};
  items.insert(items.end(), awkward.begin(), awkward.end());
  EXPECT_EQ(SplitCommandLine(BuildCommandLine(items)), items);
  for (const auto& a : awkward) {
    std::vector<std::wstring> one = {L"p", a};
    EXPECT_EQ(SplitCommandLine(BuildCommandLine(one)), one) << a;
  }
}

TEST(CommandLine, FindsQuotes) {
  EXPECT_TRUE(HoldsQuote(L"my \"wifi\""));
  EXPECT_FALSE(HoldsQuote(L"my wifi"));
}

}  // namespace
