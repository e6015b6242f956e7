/*
 * Tests CRegExW and CRegExA, the wide and narrow forms of a class over Boost.Regex. fetchAll
 * replaces its output with one vector per match, and fetch appends the groups of the first match.
 * GetMatchText returns one group or all of them joined. They give false or empty text on no match,
 * empty input or an engine error. Engine errors are caught and their text is kept for GetErrText,
 * which the tests read after failing calls.
 */
#include "Utility/CRegEx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Group 1 is a slash and its non-blank name. After optional blanks and '=', group 2 is either a
// quoted text of at least one character, taken lazily up to the first closing quote, or a run of
// non-blanks that may be empty.
const std::wstring kSwitchPattern = L"(/\\S+)\\s*=(\".+?\"|\\S*)";
using WideMatches = std::vector<std::vector<std::wstring>>;

}  // namespace

TEST(CRegEx, FetchAllFindsEverySwitchWithItsGroups) {
  CRegExW regex;
  WideMatches matches;
  ASSERT_TRUE(regex.fetchAll(matches, kSwitchPattern, L"/a=1 /b=2"));
  ASSERT_EQ(matches.size(), 2u);
  // Each match lists the whole match first, then its groups in order.
  EXPECT_EQ(matches[0], (std::vector<std::wstring>{L"/a=1", L"/a", L"1"}));
  EXPECT_EQ(matches[1], (std::vector<std::wstring>{L"/b=2", L"/b", L"2"}));
}

TEST(CRegEx, FetchAllTakesQuotedValuesAndBlanksBeforeTheEqualsSign) {
  CRegExW regex;
  WideMatches matches;
  // The leading program path has no slash-name followed by '=', so it yields no match.
  ASSERT_TRUE(regex.fetchAll(matches, kSwitchPattern, L"C:\\app.exe /Path =\"C:\\Program Files\\x\" /n= /e=\"\""));
  ASSERT_EQ(matches.size(), 3u);
  EXPECT_EQ(matches[0], (std::vector<std::wstring>{L"/Path =\"C:\\Program Files\\x\"", L"/Path",
                                                    L"\"C:\\Program Files\\x\""}));
  // An empty run after '=' still counts as a match, with an empty value.
  EXPECT_EQ(matches[1], (std::vector<std::wstring>{L"/n=", L"/n", L""}));
  // Two quotes hold nothing between them, so the value is the run of non-blanks.
  EXPECT_EQ(matches[2], (std::vector<std::wstring>{L"/e=\"\"", L"/e", L"\"\""}));
}

TEST(CRegEx, FetchAllClearsEarlierResultsAndGivesEmptyTextForGroupsThatTookNoPart) {
  CRegExW regex;
  WideMatches matches{{L"stale"}};
  // The output starts with a stale entry, which fetchAll drops before adding matches.
  ASSERT_TRUE(regex.fetchAll(matches, L"(a)|(b)", L"ba"));
  ASSERT_EQ(matches.size(), 2u);
  // A group that took no part in the match is given as empty text, so every match has the same
  // length.
  EXPECT_EQ(matches[0], (std::vector<std::wstring>{L"b", L"", L"b"}));
  EXPECT_EQ(matches[1], (std::vector<std::wstring>{L"a", L"a", L""}));
}

TEST(CRegEx, FetchAllWithoutMatchIsFalseAndLeavesNoErrorText) {
  CRegExW regex;
  WideMatches matches;
  EXPECT_FALSE(regex.fetchAll(matches, kSwitchPattern, L"C:\\app.exe free words"));
  EXPECT_TRUE(matches.empty());
  EXPECT_STREQ(regex.GetErrText(), L"");
}

TEST(CRegEx, PatternThatMatchesEmptyStretchesStillEnds) {
  CRegExW regex;
  WideMatches matches;
  ASSERT_TRUE(regex.fetchAll(matches, L"x*", L"abc"));
  // One empty match before each character and one at the end.
  EXPECT_EQ(matches.size(), 4u);
  for (const auto& m : matches) EXPECT_EQ(m, std::vector<std::wstring>{L""});
}

TEST(CRegEx, BadPatternBecomesFalseWithTheEngineMessage) {
  CRegExW regex;
  WideMatches matches;
  EXPECT_FALSE(regex.fetchAll(matches, L"(", L"/a=1"));
  std::wstring error = regex.GetErrText();
  // The text starts with a fixed prefix followed by the engine's own message, so only the prefix
  // is compared.
  EXPECT_EQ(error.rfind(L"fetch boost::bad_expression ", 0), 0u) << error;
  EXPECT_GT(error.size(), std::wstring(L"fetch boost::bad_expression ").size());

  CRegExA narrow;
  std::vector<std::string> parts;
  // The narrow class reports bad patterns the same way, under the same fetch prefix.
  EXPECT_FALSE(narrow.fetch(parts, "[z-a]", "text"));
  EXPECT_EQ(std::wstring(narrow.GetErrText()).rfind(L"fetch boost::bad_expression ", 0), 0u);
}

TEST(CRegEx, EmptyPatternOrTextIsFalseAndKeepsTheEarlierErrorText) {
  CRegExW regex;
  WideMatches matches;
  ASSERT_FALSE(regex.fetchAll(matches, L"(", L"x"));
  const std::wstring before = regex.GetErrText();
  matches = {{L"kept"}};
  // An empty pattern or empty text is rejected before the engine runs. Neither the output nor the
  // error text left by the bad pattern changes.
  EXPECT_FALSE(regex.fetchAll(matches, L"", L"/a=1"));
  EXPECT_FALSE(regex.fetchAll(matches, kSwitchPattern, L""));
  EXPECT_EQ(matches, (WideMatches{{L"kept"}}));  // untouched
  std::vector<std::wstring> parts{L"kept"};
  EXPECT_FALSE(regex.fetch(parts, L"", L"/a=1"));
  EXPECT_EQ(parts, std::vector<std::wstring>{L"kept"});
  EXPECT_EQ(regex.GetErrText(), before);
}

TEST(CRegEx, FetchAppendsTheFirstMatchOnly) {
  CRegExW regex;
  std::vector<std::wstring> parts{L"earlier"};
  ASSERT_TRUE(regex.fetch(parts, L"(\\d+)-(\\d+)", L"x 12-34 56-78"));
  // Earlier contents are kept, and only the first of the two matches is added.
  EXPECT_EQ(parts, (std::vector<std::wstring>{L"earlier", L"12-34", L"12", L"34"}));
  EXPECT_FALSE(regex.fetch(parts, L"(\\d+)-(\\d+)", L"none"));
  // A failed fetch adds nothing.
  EXPECT_EQ(parts.size(), 4u);
}

TEST(CRegEx, GetMatchTextJoinsOrPicks) {
  CRegExW regex;
  const std::wstring pattern = L"(\\w+)@(\\w+)";
  const std::wstring text = L"mail: user@host now";
  // Index -1 joins the whole match and every group with the separator, and index 0 picks the whole
  // match alone.
  EXPECT_EQ(regex.GetMatchText(pattern, text, -1, L","), L"user@host,user,host");
  EXPECT_EQ(regex.GetMatchText(pattern, text, 0, L","), L"user@host");
  EXPECT_EQ(regex.GetMatchText(pattern, text, 2, L","), L"host");
  // An index past the last group or below -1 gives empty text, as do no match and an empty
  // pattern.
  EXPECT_EQ(regex.GetMatchText(pattern, text, 3, L","), L"");
  EXPECT_EQ(regex.GetMatchText(pattern, text, 5, L","), L"");
  EXPECT_EQ(regex.GetMatchText(pattern, text, -2, L","), L"");
  EXPECT_EQ(regex.GetMatchText(pattern, L"nothing here", -1, L","), L"");
  EXPECT_EQ(regex.GetMatchText(L"", text, -1, L","), L"");
}

TEST(CRegEx, NarrowInstanceTakesTheDownloadFileName) {
  CRegExA regex;
  const std::string headers =
      "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
      "Content-Disposition: attachment; filename=pe_x64.iso\r\nContent-Length: 10\r\n\r\n";
  // Group 1 is the file name up to the first blank. Headers without that line give empty text.
  EXPECT_EQ(regex.GetMatchText("Content-Disposition:.+?filename=([^\\s]+)", headers, 1, ""), "pe_x64.iso");
  EXPECT_EQ(regex.GetMatchText("Content-Disposition:.+?filename=([^\\s]+)", "HTTP/1.1 200 OK\r\n\r\n", 1, ""), "");
}

TEST(CRegEx, PatternsAreCaseSensitive) {
  CRegExW regex;
  WideMatches matches;
  EXPECT_FALSE(regex.fetchAll(matches, L"abc", L"ABC"));
  // Case is ignored only when the pattern asks for it with (?i).
  EXPECT_TRUE(regex.fetchAll(matches, L"(?i)abc", L"ABC"));
}

TEST(CRegEx, RunawaySearchKeepsEarlierMatchesAndNamesTheOperation) {
  // Nested repeats make the engine give up on the long run of x's with a plain standard error.
  const std::wstring pattern = L"(x+x+)+y";
  const std::wstring text = L"ab xxy " + std::wstring(40, L'x');
  CRegExW regex;
  WideMatches matches;
  EXPECT_FALSE(regex.fetchAll(matches, pattern, text));
  // The first "xxy" was found before the long run of x's, and that match stays in the output.
  EXPECT_EQ(matches, (WideMatches{{L"xxy", L"xx"}}));
  std::wstring error = regex.GetErrText();
  // Such errors name the class and the method that hit them, so fetch's text below names fetch and
  // not fetchAll.
  EXPECT_EQ(error.rfind(L"boost::exception CRegEx<", 0), 0u) << error;
  EXPECT_NE(error.find(L">::fetchAll"), std::wstring::npos) << error;

  std::vector<std::wstring> parts;
  EXPECT_FALSE(regex.fetch(parts, pattern, std::wstring(40, L'x')));
  EXPECT_TRUE(parts.empty());
  error = regex.GetErrText();
  EXPECT_NE(error.find(L">::fetch"), std::wstring::npos) << error;
  EXPECT_EQ(error.find(L"fetchAll"), std::wstring::npos) << error;
}
