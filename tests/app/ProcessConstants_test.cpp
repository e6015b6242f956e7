/*
 * Checks the values that exist as soon as the program is loaded: the web dialog size table and its
 * fallback size, fixed strings, the code page map by encoding, and the single-instance guard and
 * GDI+ session that are set up before main runs.
 */
#include "app/ProcessConstants.h"

#include <gtest/gtest.h>

#include "Utility/StringTwins.h"
#include "RUV/CBLLRegedit.h"
#include "net/XLDownloaderHelper.h"

TEST(ProcessConstants, TheWebDialogSizesAndTheDefaultForOtherKinds) {
  struct Row {
    int kind, width, height;
  };
  // Kinds 1, 2, 4, 5 and 10 have their own sizes. Kinds 3, 0, -1 and 11 are not in the table and
  // get the 400 by 400 default, which is why the table holds exactly five rows.
  const Row rows[] = {{1, 400, 480}, {2, 740, 550}, {4, 460, 560}, {5, 750, 470}, {10, 568, 622},
                      {3, 400, 400}, {0, 400, 400}, {-1, 400, 400}, {11, 400, 400}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    const WebDialogSize size = WebDialogSizeOf(row.kind);
    EXPECT_EQ(size.width, row.width);
    EXPECT_EQ(size.height, row.height);
  }
  EXPECT_EQ(WebDialogSizeTable().size(), 5u);
}

TEST(ProcessConstants, ValuesAtLoad) {
  EXPECT_EQ(RegisterPagePath, L"Index/UserLogin/DoRegister?");
  EXPECT_EQ(ProductRegistryKey, L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Sandpiper");
  EXPECT_EQ(std::string(XlAppVersion), "1.2.3");
  EXPECT_EQ(XLDownloaderHelper::GetCachedLoginToken(), "");
  const auto& codePages = string_twins::CodePageByEncoding();
  // Only ANSI and UTF-8 have entries: ANSI maps to code page 0 and UTF-8 to 65001. UTF-16LE must
  // be absent, not mapped to 0.
  ASSERT_EQ(codePages.size(), 2u);
  EXPECT_EQ(codePages.at(string_twins::TextEncoding::Ansi), 0u);
  EXPECT_EQ(codePages.at(string_twins::TextEncoding::Utf8), 65001u);
  EXPECT_EQ(codePages.count(string_twins::TextEncoding::Utf16LE), 0u);
}

TEST(ProcessConstants, TheSingleInstanceGuardAndTheGdiplusSessionExistBeforeMain) {
  CSingleExe& guard = SingleInstanceGuard();
  // Every call returns the same object.
  EXPECT_EQ(&guard, &SingleInstanceGuard());
  EXPECT_TRUE(guard.GetMutexName().empty());
  EXPECT_TRUE(guard.GetWndClass().empty());
  EXPECT_TRUE(guard.GetActivate());
  EXPECT_EQ(guard.GetFindTimeout(), 120000);
  EXPECT_EQ(guard.GetMutexHandle(), nullptr);
  EXPECT_NE(GdiplusSessionToken(), 0u);
}
