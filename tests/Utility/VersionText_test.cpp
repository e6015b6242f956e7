// Version texts: what is one, and how two compare (part by part, each part as a number).
#include "Utility/VersionText.h"

#include <gtest/gtest.h>

#include <string>

#include "Utility/TextConvert.h"

TEST(VersionText, OnlyDigitsInPartsJoinedBySingleDotsAreVersions) {
  struct Row {
    std::wstring text;
    bool version;
  };
  const Row rows[] = {
      {L"350", true},
      {L"3.5.0", true},
      {L"3.10.0.1", true},
      {L"0", true},
      {std::wstring(32, L'9'), true},
      {std::wstring(35, L'9'), false},  // longer than any version
      {L"", false},
      {L"Z", false},
      {L"351 ", false},
      {L" 351", false},
      {L"+351", false},
      {L"3.5-beta", false},
      {L"\xFF13\xFF15\xFF11", false},  // full-width digits
      {L"\x0663\x0665\x0661", false},  // Arabic-Indic digits
      {L"3..5", false},
      {L".", false},
      {L"3.", false},
      {L".5", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(version_text::IsVersionText(row.text), row.version) << WideToUtf8(row.text);
    // Whatever is not a version is never newer, nor anything newer than it.
    if (!row.version) {
      EXPECT_FALSE(version_text::IsNewerVersion(row.text, L"350")) << WideToUtf8(row.text);
      EXPECT_FALSE(version_text::IsNewerVersion(L"350", row.text)) << WideToUtf8(row.text);
      EXPECT_FALSE(version_text::CompareVersions(row.text, L"350").has_value()) << WideToUtf8(row.text);
    }
  }
}

TEST(VersionText, PartsCompareAsNumbersFromTheLeft) {
  struct Row {
    const wchar_t* a;
    const wchar_t* b;
    int order;
  };
  const Row rows[] = {
      {L"351", L"350", 1},
      {L"1000", L"350", 1},
      {L"350", L"1000", -1},
      {L"350", L"350", 0},
      {L"0351", L"351", 0},
      {L"3.10.0", L"3.9.0", 1},
      {L"3.9.0", L"3.10.0", -1},
      {L"3.5.1", L"3.5.0", 1},
      {L"10.0", L"9.99.99", 1},
      {L"3.5", L"3.5.0", 0},
      {L"3.5.0.1", L"3.5", 1},
      {L"3.05", L"3.5", 0},
      // Parts longer than any machine number still compare.
      {L"99999999999999999999999999999999", L"99999999999999999999999999999998", 1},
      {L"1.30000000000000000000000000000", L"1.3", 1},
      {L"1.00000000000000000000000000002", L"1.3", -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(WideToUtf8(row.a) + " vs " + WideToUtf8(row.b));
    EXPECT_EQ(version_text::CompareVersions(row.a, row.b), row.order);
    EXPECT_EQ(version_text::CompareVersions(row.b, row.a), -row.order);
    EXPECT_EQ(version_text::IsNewerVersion(row.a, row.b), row.order > 0);
  }
}
