#include "Utility/CCmdLineParse.h"

#include <gtest/gtest.h>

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
      {{{L"/a", L"in\"side"}}, L"/a=\"in\"side\""},  // not escaped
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
