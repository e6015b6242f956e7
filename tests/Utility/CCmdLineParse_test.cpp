#include "Utility/CCmdLineParse.h"

#include "Utility/CRegEx.h"
#include "Utility/StringUtil.h"
#include "Utility/UtilityText.h"
#include "platform/process/CommandLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

struct ParseCase {
  const wchar_t* text;
  const wchar_t* key;
  bool found;
  const wchar_t* value;  // what GetValue gives
};

}  // namespace

TEST(CCmdLineParse, ParseAndGetValueTable) {
  const ParseCase cases[] = {
      {L"/a=1", L"/a", true, L"1"},
      {L"app.exe /Key=1 /key=2", L"/key", true, L"2"},  // the last switch of a key wins
      {L"/inipath=\"C:\\Program Files\\Pebble\\config.ini\" /x=1", L"/IniPath", true,
       L"C:\\Program Files\\Pebble\\config.ini"},
      {L"/x= /y=2", L"/x", true, L""},
      {L"/x=\"\" /y=2", L"/x", true, L""},
      {L"/x=\"\" /y=2", L"/y", true, L"2"},  // the empty value does not swallow the next switch
      {L"/curver=\"\" /olver=\"350\"", L"/olver", true, L"350"},
      {L"/p=\"C:\\dir\\\\\" /y=2", L"/p", true, L"C:\\dir\\"},  // 2n backslashes before the quote: n
      {L"/p=\"C:\\dir\\\" /y=2", L"/p", true, L"C:\\dir\\"},  // an odd run stays as it is
      {L"/a=b=c", L"/a=b", true, L"c"},  // split at the last equals sign
      {L"/a=b=c", L"/a", false, L""},
      {L"/name  =value", L"/name", true, L"value"},
      {L"/q=\" padded \"", L"/q", true, L"padded"},
      {L"/m=\"\"x\"\"", L"/m", true, L"x"},  // the shortest quoted text is ""x"
      {L"/a=1", L"", false, L""},
      {L"/a=1", L"/b", false, L""},
      {L"/路径=\"D:\\资料 备份\"", L"/路径", true, L"D:\\资料 备份"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "text: " << testing::PrintToString(std::wstring(c.text)));
    CCmdLineParse parser;
    ASSERT_TRUE(parser.Parse(c.text));
    std::wstring value = L"untouched";
    EXPECT_EQ(parser.GetValue(c.key, value), c.found);
    EXPECT_EQ(value, c.found ? std::wstring(c.value) : std::wstring(L"untouched"));
    EXPECT_EQ(parser.GetValue(c.key), std::wstring(c.value));
  }
}

TEST(CCmdLineParse, ParsedEntriesBuildBackWithLowerCaseKeys) {
  CCmdLineParse parser;
  ASSERT_TRUE(parser.Parse(L"/PATH=\"C:\\a b\\c\" /x=\"\""));
  EXPECT_EQ(parser.GetCommandLine(), L"/path=\"C:\\a b\\c\" /x=\"\"");
  EXPECT_EQ(parser.GetValue(L"/PATH"), L"C:\\a b\\c");
}

TEST(CCmdLineParse, TextWithoutSwitchFailsWithTheWholeText) {
  CCmdLineParse parser;
  const std::wstring text = L"\"C:\\Program Files\\Pebble\\Pebble.exe\" -quiet";
  EXPECT_FALSE(parser.Parse(text));
  EXPECT_EQ(std::wstring(parser.GetErrText()), L"Err:无法解析命令行参数\r\n" + text);

  CCmdLineParse empty;
  EXPECT_FALSE(empty.Parse(L""));
  EXPECT_STREQ(empty.GetErrText(), L"Err:无法解析命令行参数\r\n");
}

TEST(CCmdLineParse, FailedParseForgetsEarlierEntries) {
  CCmdLineParse parser;
  ASSERT_TRUE(parser.Parse(L"/a=1"));
  ASSERT_EQ(parser.GetValue(L"/a"), L"1");
  EXPECT_FALSE(parser.Parse(L"nothing"));
  std::wstring value;
  EXPECT_FALSE(parser.GetValue(L"/a", value));
  EXPECT_EQ(parser.GetCommandLine(), L"");
}

TEST(CCmdLineParse, ConstructorJoinsTheArgumentsAfterTheProgram) {
  const wchar_t* argv[] = {L"/usr/bin/pebble", L"/success=1", L"/inipath=C:\\a", L"word"};
  CCmdLineParse parser(4, argv);
  ASSERT_TRUE(parser.Parse());
  EXPECT_EQ(parser.GetValue(L"/success"), L"1");
  EXPECT_EQ(parser.GetValue(L"/inipath"), L"C:\\a");

  // Only the program: nothing to parse.
  CCmdLineParse onlyProgram(1, argv);
  EXPECT_FALSE(onlyProgram.Parse());
  EXPECT_STREQ(onlyProgram.GetErrText(), L"Err:无法解析命令行参数\r\n");

  // Arguments are not re-quoted: a blank inside one splits its value.
  const wchar_t* spaced[] = {L"app", L"/p=C:\\a b"};
  CCmdLineParse split(2, spaced);
  ASSERT_TRUE(split.Parse());
  EXPECT_EQ(split.GetValue(L"/p"), L"C:\\a");
}

TEST(CCmdLineParse, SetValueKeepsTheKeyAsGiven) {
  CCmdLineParse parser;
  parser.SetValue(L"/Version", L"1.0");
  std::wstring value = L"untouched";
  EXPECT_FALSE(parser.GetValue(L"/Version", value));
  EXPECT_EQ(value, L"untouched");
  EXPECT_EQ(parser.GetCommandLine(), L"/Version=\"1.0\"");
  parser.SetValue(L"/Version", L" 2.0 ");
  EXPECT_EQ(parser.GetCommandLine(), L"/Version=\" 2.0 \"");
}

TEST(CCmdLineParse, BuildTable) {
  struct BuildCase {
    std::vector<std::pair<std::wstring, std::wstring>> entries;
    std::wstring expected;
  };
  const BuildCase cases[] = {
      {{}, L""},
      {{{L"/b", L"2"}, {L"/a", L"x y"}}, L"/a=\"x y\" /b=\"2\""},
      {{{L"/a", L"\"quoted\""}}, L"/a=\"quoted\""},
      {{{L"/a", L"in\"side"}}, L""},  // refused: a quote inside could end the value early
      {{{L"/a", L"C:\\dir\\"}}, L"/a=\"C:\\dir\\\\\""},  // backslashes before the closing quote doubled
      {{{L"/a", L""}}, L"/a=\"\""},
      {{{L"/b", L"1"}, {L"/B", L"2"}, {L"/a", L"3"}}, L"/B=\"2\" /a=\"3\" /b=\"1\""},  // code-unit order
      {{{L"/x", L"1"}, {L"/x", L"2"}}, L"/x=\"2\""},
  };
  for (const auto& c : cases) {
    CCmdLineParse parser;
    for (const auto& [key, value] : c.entries) parser.SetValue(key, value);
    std::wstring text = L"old";
    parser.BuildCommandLine(text);
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(parser.GetCommandLine(), c.expected);
  }
}

TEST(CCmdLineParse, BuiltLineParsesBackExceptValuesWithEqualsSigns) {
  CCmdLineParse writer;
  writer.SetValue(L"/inipath", L"C:\\Program Files\\Pebble\\config.ini");
  writer.SetValue(L"/mode", L"update");
  writer.SetValue(L"/expr", L"k=v");
  CCmdLineParse reader;
  ASSERT_TRUE(reader.Parse(L"updater.exe " + writer.GetCommandLine()));
  EXPECT_EQ(reader.GetValue(L"/inipath"), L"C:\\Program Files\\Pebble\\config.ini");
  EXPECT_EQ(reader.GetValue(L"/mode"), L"update");
  // "/expr=\"k=v\"" splits at its last equals sign.
  EXPECT_EQ(reader.GetValue(L"/expr"), L"");
  EXPECT_EQ(reader.GetValue(L"/expr=\"k"), L"v");
}

TEST(CCmdLineParse, KeysOrderByUtf16CodeUnits) {
  CCmdLineParse parser;
  parser.SetValue(L"/\U0001F600", L"1");  // a surrogate pair in UTF-16
  parser.SetValue(L"/\uFF21", L"2");
  // D83D comes before FF21 in UTF-16 even though U+1F600 is the larger code point.
  EXPECT_EQ(parser.GetCommandLine(), L"/\U0001F600=\"1\" /\uFF21=\"2\"");
}

namespace {

// What the parser gives by a regular expression, as the line built back from the entries (or
// "error"): the oracle for the parser that replaced the expression. The expression's first
// alternative keeps "" before a blank or the end as the empty value.
std::wstring ReferenceResult(const std::wstring& text) {
  CRegExW regex;
  std::vector<std::vector<std::wstring>> matches;
  if (!regex.fetchAll(matches, L"(/\\S+)\\s*=(\"\"(?=\\s|\\z)|\".+?\"|\\S*)", text)) return L"error";
  CCmdLineParse entries;
  for (const auto& match : matches) entries.SetValue(ToLowerW(match[1]), Trim(match[2]));
  return entries.GetCommandLine();
}

std::wstring ParserResult(const std::wstring& text) {
  CCmdLineParse parser;
  if (!parser.Parse(text)) return L"error";
  return parser.GetCommandLine();
}

}  // namespace

TEST(CCmdLineParse, AgreesWithTheRegularExpressionOnGeneratedLines) {
  // Slashes, equals signs, quotes, blanks of several kinds, letters that fold and one that is
  // not a blank for the expression (U+3000).
  const wchar_t alphabet[] = L"//==\"\"  \t\naZ\u3000\u00e9";
  const std::size_t letters = sizeof(alphabet) / sizeof(alphabet[0]) - 1;
  std::mt19937 random(51);
  for (int round = 0; round < 4000; ++round) {
    std::wstring text;
    const std::size_t length = random() % 24;
    for (std::size_t i = 0; i < length; ++i) text += alphabet[random() % letters];
    SCOPED_TRACE(testing::Message() << "text: " << testing::PrintToString(text));
    ASSERT_EQ(ParserResult(text), ReferenceResult(text));
  }
}

TEST(CCmdLineParse, LongHostileLinesTable) {
  struct HostileCase {
    std::wstring text;
    std::wstring result;  // the line built back, or "error"
  };
  const std::wstring slashes(50000, L'/');
  std::wstring unclosed;
  for (int i = 0; i < 10000; ++i) unclosed += L"/a=\"x ";
  std::wstring chained;
  for (int i = 0; i < 10000; ++i) chained += L"/k" + std::to_wstring(i % 3) + L"=\"v w\"";
  const HostileCase cases[] = {
      {L"/x" + slashes, L"error"},
      {L"/x" + slashes + L"=v", L"/x" + slashes + L"=\"v\""},
      {slashes + L" =1", slashes + L"=\"1\""},
      {L"/" + std::wstring(50000, L'=') , L"/" + std::wstring(49999, L'=') + L"=\"\""},
      {unclosed, L"/a=\"x /a=\""},  // each quoted value reaches the next switch's quote
      {chained, L"/k0=\"v w\" /k1=\"v w\" /k2=\"v w\""},
  };
  for (const auto& c : cases) {
    const std::wstring head = c.text.substr(0, 400);  // short enough for the expression
    EXPECT_EQ(ParserResult(head), ReferenceResult(head));
    SCOPED_TRACE(testing::Message() << "text of " << c.text.size() << " characters starting "
                                    << testing::PrintToString(c.text.substr(0, 12)));
    EXPECT_EQ(ParserResult(c.text), c.result);
  }
  // A quote that never closes: the value is the run after "=".
  CCmdLineParse parser;
  ASSERT_TRUE(parser.Parse(L"/a=\"x /b=y"));
  EXPECT_EQ(parser.GetValue(L"/a"), L"x");
  EXPECT_EQ(parser.GetValue(L"/b"), L"y");
}

namespace {

// The processor time this thread has spent, in nanoseconds: time the thread waits for a
// processor (a loaded machine) does not count.
std::uint64_t ThreadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

std::uint64_t ParseCpuNs(std::size_t slashes) {
  const std::wstring text = L"/x" + std::wstring(slashes, L'/');
  CCmdLineParse parser;
  const std::uint64_t start = ThreadCpuNs();
  const bool parsed = parser.Parse(text);
  const std::uint64_t spent = ThreadCpuNs() - start;
  EXPECT_FALSE(parsed);
  return spent;
}

}  // namespace

TEST(CCmdLineParse, SlashRunsParseInTimeLinearInTheirLength) {
  // A search that retried every slash of the run took seconds for 50 000 slashes and four times
  // that for twice as many. Sixteen times the slashes cost about sixteen times the work when the
  // run is read in one pass and up to 256 times when every slash looks along the rest of the run:
  // the test compares the two runs' processor time (the least of a few rounds) and allows three
  // times the linear figure.
  constexpr std::size_t kSmall = 10000, kFactor = 16;
  std::uint64_t small = UINT64_MAX;
  for (int round = 0; round < 5; ++round) small = std::min(small, ParseCpuNs(kSmall));
  const std::uint64_t bound = std::max<std::uint64_t>(small, 1) * kFactor * 3;
  std::uint64_t large = UINT64_MAX;
  for (int round = 0; round < 5 && large >= bound; ++round) large = std::min(large, ParseCpuNs(kSmall * kFactor));
  ASSERT_LT(large, bound) << "small run " << small << " ns, sixteen times as long " << large << " ns";
  // Long runs are read through all the same.
  for (const std::size_t count : {std::size_t{200000}, std::size_t{400000}}) {
    CCmdLineParse parser;
    EXPECT_FALSE(parser.Parse(L"/x" + std::wstring(count, L'/')));
  }
}

namespace {

// The switches a program gets when it splits the line as CommandLineToArgvW does.
std::map<std::wstring, std::wstring> SplitSwitches(const std::wstring& line) {
  std::map<std::wstring, std::wstring> switches;
  // The first item of a Windows command line is the program.
  for (const std::wstring& item : platform::process::SplitCommandLine(L"updater.exe " + line)) {
    const std::size_t eq = item.find(L'=');
    if (eq != std::wstring::npos) switches[item.substr(0, eq)] = item.substr(eq + 1);
  }
  return switches;
}

}  // namespace

// Values a server or a module could choose: each one is either given back exactly, as the one
// value of its own switch, both to a program that splits its line by the Windows rules and to
// Parse, or refused as a whole. Nothing ever adds a switch.
TEST(CCmdLineParse, HostileValuesRoundTripOrAreRefused) {
  struct HostileValue {
    std::wstring value;
    bool written;
    bool parsesBack;  // Parse gives it back too (Parse trims and splits at the last "=")
  };
  const HostileValue cases[] = {
      {L"999\" /urlbasemain=\"https://evil.invalid/\" /appfile=\"C:\\Users\\Public\\evil.exe", false, false},
      {L"1\"2", false, false},
      {L"", true, true},
      {L"C:\\Program Files\\Sandpiper\\", true, true},
      {L"\\\\server\\share\\\\", true, true},
      {L"x /appfile=C:\\Users\\Public\\evil.exe", true, true},
      {L"x\t/appfile=evil\n/ppid=1", true, true},
      {L"/appfile=evil", true, false},
      {L"k=v", true, false},
      {L"3.5.0 (修复\\问题)", true, true},
      {L"a\\", true, true},
      {L"\\", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "value: " << testing::PrintToString(c.value));
    CCmdLineParse writer;
    writer.SetValue(L"/appfile", L"C:\\Program Files\\Sandpiper\\Sandpiper.exe");
    writer.SetValue(L"/olver", c.value);
    writer.SetValue(L"/ppid", L"42");
    std::wstring line = L"old";
    EXPECT_EQ(writer.BuildCommandLine(line), c.written);
    EXPECT_EQ(writer.GetCommandLine(), line);
    if (!c.written) {
      EXPECT_EQ(line, L"");
      EXPECT_EQ(std::wstring(writer.GetErrText()).rfind(L"Err:参数有异常\r\n/olver=", 0), 0u);
      continue;
    }
    const auto switches = SplitSwitches(line);
    EXPECT_EQ(switches, (std::map<std::wstring, std::wstring>{
                            {L"/appfile", L"C:\\Program Files\\Sandpiper\\Sandpiper.exe"},
                            {L"/olver", c.value},
                            {L"/ppid", L"42"}}));
    CCmdLineParse reader;
    ASSERT_TRUE(reader.Parse(L"updater.exe " + line));
    EXPECT_EQ(reader.GetValue(L"/appfile"), L"C:\\Program Files\\Sandpiper\\Sandpiper.exe");
    EXPECT_EQ(reader.GetValue(L"/ppid"), L"42");
    if (c.parsesBack) {
      EXPECT_EQ(reader.GetValue(L"/olver"), c.value);
    }
  }
}
