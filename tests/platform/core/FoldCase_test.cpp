/*
 * Checks FoldCase, the one-character upper-case mapping, against python3's str.upper over the
 * Basic Multilingual Plane, skipping surrogates and characters whose upper case is several
 * characters. The other tests pin chosen characters, show that folding twice gives the same result
 * as once, and show that EqualNoCase and whole-string FoldCase give the same answers in the "C"
 * and "C.UTF-8" locales.
 */
#include "platform/core/FoldCase.h"

#include <gtest/gtest.h>

#include <clocale>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "tests/fixtures/RunTool.h"

using namespace platform;

namespace {

// Python's upper-case mapping of the Basic Multilingual Plane: "cp upper" for every character
// whose upper-case form is one other character, "cp -" where it is several characters.
const char* const kReference = R"(
import sys
for cp in range(0x10000):
    if 0xD800 <= cp <= 0xDFFF:
        continue
    u = chr(cp).upper()
    if len(u) != 1:
        print(cp, '-')
    elif ord(u) != cp:
        print(cp, ord(u))
)";

}  // namespace

TEST(FoldCase, MatchesTheUnicodeUpperCaseOfThePlane) {
  // Each line from the reference is "code upper" or "code -".
  std::istringstream lines(sandpiper::test::RunTool({"python3", "-c", kReference}));
  std::map<std::uint32_t, std::uint32_t> upper;
  std::set<std::uint32_t> several;
  std::uint32_t cp = 0;
  std::string to;
  while (lines >> cp >> to) {
    if (to == "-")
      several.insert(cp);
    else
      upper[cp] = static_cast<std::uint32_t>(std::stoul(to));
  }
  ASSERT_GT(upper.size(), 1000u);  // the reference ran
  std::size_t wrong = 0;
  std::string first;
  for (std::uint32_t c = 0; c < 0x10000; ++c) {
    // Surrogates and characters whose upper case is several characters are left out; their
    // expected forms come from the next test instead.
    if ((c >= 0xD800 && c <= 0xDFFF) || several.count(c)) continue;
    auto it = upper.find(c);
    std::uint32_t expected = it == upper.end() ? c : it->second;
    auto got = static_cast<std::uint32_t>(FoldCase(static_cast<wchar_t>(c)));
    // Mismatches are counted; because of the postfix ++, only the first one is remembered for the
    // message.
    if (got != expected && wrong++ == 0) first = std::to_string(c) + " -> " + std::to_string(got);
  }
  EXPECT_EQ(wrong, 0u) << "first: " << first;
}

TEST(FoldCase, OneCharacterForOneAndStable) {
  struct Row {
    wchar_t from, to;
  };
  // Characters whose full upper-case form is longer keep their own simple form.
  const Row rows[] = {{L'ß', L'ß'},          {L'\u1F80', L'\u1F88'}, {L'\u0149', L'\u0149'}, {L'ς', L'Σ'},
                      {L'ǅ', L'Ǆ'},          {L'ı', L'I'},           {L'ÿ', L'Ÿ'},           {L'\u2C65', L'\u023A'},
                      {L'\U00010428', L'\U00010428'},  // beyond the plane: as Windows, unchanged
                      {L'中', L'中'}};
  // ß and ŉ have longer full upper-case forms, so they stay unchanged instead.
  for (const auto& row : rows) EXPECT_EQ(static_cast<std::uint32_t>(FoldCase(row.from)), static_cast<std::uint32_t>(row.to));
  // Folding must be idempotent: a folded character folds to itself.
  for (std::uint32_t c = 0; c < 0x10000; ++c) {
    wchar_t once = FoldCase(static_cast<wchar_t>(c));
    ASSERT_EQ(FoldCase(once), once) << c;
  }
}

TEST(FoldCase, NamesCompareTheSameInEveryLocale) {
  // The locale is saved and restored at the end so later tests are not affected.
  const char* saved = std::setlocale(LC_ALL, nullptr);
  std::string previous = saved ? saved : "C";
  for (const char* locale : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(locale);
    std::setlocale(LC_ALL, locale);
    EXPECT_TRUE(EqualNoCase(L"Äpfel", L"äpfel"));
    EXPECT_TRUE(EqualNoCase(L"Straße", L"STRAßE"));
    // ß does not expand to "SS", so one character still matches one character.
    EXPECT_FALSE(EqualNoCase(L"Straße", L"STRASSE"));
    EXPECT_TRUE(EqualNoCase(L"σοφός", L"ΣΟΦΌΣ"));
    EXPECT_FALSE(EqualNoCase(L"abc", L"abd"));
    EXPECT_FALSE(EqualNoCase(L"ab", L"abc"));
    EXPECT_EQ(FoldCase(L"Program Files Ǆ ǆ"), L"PROGRAM FILES Ǆ Ǆ");
  }
  std::setlocale(LC_ALL, previous.c_str());
}
