/*
 * Checks the WQL support from three sides: ParseWql turns a query text into an optional query,
 * which is empty for text it refuses; MatchLike applies a LIKE pattern to a string; and Evaluate
 * tests a parsed WHERE tree against a Row of typed properties. The parser cases only look at
 * whether a query came back, while TakesTheQueryApart reads the parts of one query. The evaluation
 * cases build each condition into a full query first, so they rely on the parser as well.
 */
#include "platform/sysinfo/WqlQuery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform::wmi;

namespace {

TEST(WqlParse, AcceptsTheGrammarAndRefusesTheRest) {
  struct Case {
    const wchar_t* text;
    bool valid;
  };
  // The refused texts include a missing property list, class or condition, LIKE against a number,
  // an ordering comparison with NULL, an unclosed parenthesis or quote, a fractional number, a
  // trailing comma or extra words, and a statement other than SELECT.
  const Case cases[] = {
      {L"SELECT * FROM Win32_BIOS", true},
      {L"select Name, AdapterRAM from Win32_VideoController where PNPDeviceID like 'PCI\\\\%'", true},
      {L"SELECT Name FROM Win32_LogicalDisk WHERE DriveType = 3 AND (Size > 10 OR NOT VolumeName IS NULL)", true},
      {L"SELECT Name FROM X WHERE Name IS NOT NULL", true},
      {L"SELECT Name FROM X WHERE Name = NULL", true},
      {L"SELECT Name FROM X WHERE Name NOT LIKE \"a%\"", true},
      {L"SELECT Name FROM X WHERE Size >= -5", true},
      {L"SELECT Name FROM X WHERE Flag = TRUE", true},
      // A backslash escapes only a backslash or a quote: the pattern as stored, unescaped.
      {L"SELECT Name FROM Win32_VideoController WHERE PNPDeviceID LIKE 'PCI\\%'", false},
      {L"SELECT Name FROM X WHERE Name = 'open", false},
      {L"SELECT FROM X", false},
      {L"SELECT Name X", false},
      {L"SELECT Name FROM", false},
      {L"SELECT Name FROM X WHERE", false},
      {L"SELECT Name FROM X WHERE Name LIKE 5", false},
      {L"SELECT Name FROM X WHERE Name < NULL", false},
      {L"SELECT Name FROM X WHERE (Name = 'a'", false},
      {L"SELECT Name FROM X trailing", false},
      {L"SELECT Name FROM X WHERE Size = 1.5", false},
      {L"SELECT Name, FROM X", false},
      {L"SELECT Name FROM X; DROP", false},
      {L"DELETE FROM X", false},
  };
  // Printing the query text shows which case failed.
  for (const auto& c : cases) EXPECT_EQ(ParseWql(c.text).has_value(), c.valid) << std::wstring(c.text).c_str();
}

TEST(WqlParse, TakesTheQueryApart) {
  // The C++ literal holds two backslashes, so the WQL text itself reads PCI\\% before the parser
  // unescapes it to one backslash.
  auto q = ParseWql(L"select Name, AdapterRAM from Win32_VideoController where PNPDeviceID like 'PCI\\\\%'");
  ASSERT_TRUE(q);
  EXPECT_FALSE(q->allProperties);
  EXPECT_EQ(q->properties, (std::vector<std::wstring>{L"Name", L"AdapterRAM"}));
  EXPECT_EQ(q->className, L"Win32_VideoController");
  ASSERT_TRUE(q->where);
  EXPECT_EQ(q->where->op, WqlCondition::Op::Like);
  EXPECT_EQ(q->where->literal.text, L"PCI\\%") << "the doubled backslash is one literal backslash";
  std::vector<std::wstring> names;
  // Names are appended to the vector passed in, so starting from an empty one leaves only the
  // names the condition uses.
  ConditionProperties(*q->where, names);
  // The selected Name and AdapterRAM are absent because only the WHERE tree is walked.
  EXPECT_EQ(names, std::vector<std::wstring>{L"PNPDeviceID"});
}

TEST(WqlLike, WildcardsSetsAndCase) {
  struct Case {
    const wchar_t* pattern;
    const wchar_t* text;
    bool match;
  };
  // Each pattern is unescaped once by C++, so PCI\\% is the pattern PCI\% with a literal
  // backslash. Matching ignores case, _ needs exactly one character, % also matches nothing, and
  // [] with nothing between is compared as the two characters themselves.
  const Case cases[] = {
      {L"PCI\\%", L"PCI\\VEN_8086&DEV_3E92\\3&0&0&10", true},
      {L"PCI\\%", L"pci\\ven_10de", true},
      {L"PCI\\%", L"PCIE\\x", false},
      {L"PCI\\%", L"ROOT\\DISPLAY\\0000", false},
      {L"PCI\\%", L"PCI\\", true},
      {L"%", L"", true},
      {L"_", L"", false},
      {L"a_c", L"abc", true},
      {L"a_c", L"ac", false},
      {L"%net%", L"Ethernet adapter", true},
      {L"[a-c]x", L"Bx", true},
      {L"[^a-c]x", L"bx", false},
      {L"[^a-c]x", L"dx", true},
      {L"[xyz]", L"y", true},
      {L"[]", L"[]", true},
      {L"abc", L"abcd", false},
      {L"%%a%%", L"bab", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchLike(c.pattern, c.text), c.match)
        << std::wstring(c.pattern).c_str() << " / " << std::wstring(c.text).c_str();
}

TEST(WqlEvaluate, ComparesByTheTypeTheServiceStores) {
  Row row;
  // The setters return the row, so one statement fills it.
  row.SetUInt32(L"AdapterRAM", 0xFFF00000u)  // above 0x7FFFFFFF: a negative VT_I4
      .SetUInt32(L"DriveType", 3)
      .SetUInt64(L"Size", 500107862016ull)
      .SetText(L"Name", std::wstring(L"C:"))
      .SetText(L"VolumeName", std::nullopt)
      .SetBool(L"NetEnabled", true);
  struct Case {
    const wchar_t* where;
    bool match;
  };
  // AdapterRAM is compared as the unsigned 4293918720, not as a negative number, and a number
  // equals the text '3'. Text compares without regard to case. The NULL VolumeName makes both =
  // and <> false, which NOT turns into true, and a property the row lacks counts as NULL.
  const Case cases[] = {
      {L"AdapterRAM = 4293918720", true},
      {L"AdapterRAM > 2147483647", true},
      {L"AdapterRAM < 0", false},
      {L"DriveType = 3", true},
      {L"DriveType <> 3", false},
      {L"DriveType = '3'", true},
      {L"Size > 500000000000", true},
      {L"Size <= 500107862015", false},
      {L"Name = 'c:'", true},
      {L"Name != 'D:'", true},
      {L"Name LIKE 'C%'", true},
      {L"VolumeName IS NULL", true},
      {L"VolumeName = ''", false},
      {L"VolumeName <> ''", false},
      {L"NOT VolumeName = ''", true},
      {L"Missing IS NULL", true},
      {L"NetEnabled = TRUE", true},
      {L"NetEnabled = FALSE", false},
      {L"DriveType = 3 AND Name = 'D:'", false},
      {L"DriveType = 3 AND (Name = 'D:' OR Size > 1)", true},
      {L"NOT (DriveType = 3)", false},
  };
  for (const auto& c : cases) {
    // Each condition is prefixed with the same SELECT, so it goes through the parser as a whole
    // query.
    auto q = ParseWql(std::wstring(L"SELECT * FROM X WHERE ") + c.where);
    ASSERT_TRUE(q && q->where) << std::wstring(c.where).c_str();
    EXPECT_EQ(Evaluate(*q->where, row), c.match) << std::wstring(c.where).c_str();
  }
}

}  // namespace
