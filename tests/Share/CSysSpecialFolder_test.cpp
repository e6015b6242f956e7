/*
 * Checks the paths CSysSpecialFolder reports for a temporary machine set up from INI text. Each
 * test builds a TempMachine, which can rewrite its settings, and compares each getter's
 * wide-string result with the expected Windows path.
 */
#include <gtest/gtest.h>

#include "Share/CSysSpecialFolder.h"
#include "tests/fixtures/TempMachine.h"

using sandpiper::test::TempMachine;

namespace {

TEST(CSysSpecialFolder, StandardInstallation) {
  // With only the user name set, every getter gives a default path under C: ending in a backslash,
  // except Downloads.
  TempMachine m("[windows]\nUserName=Ada\n");
  EXPECT_EQ(CSysSpecialFolder::GetCommonAppData(), L"C:\\ProgramData\\");
  EXPECT_EQ(CSysSpecialFolder::GetAppData(), L"C:\\Users\\Ada\\AppData\\Roaming\\");
  EXPECT_EQ(CSysSpecialFolder::GetWindows(), L"C:\\Windows\\");
  EXPECT_EQ(CSysSpecialFolder::GetProfile(), L"C:\\Users\\Ada\\");
  EXPECT_EQ(CSysSpecialFolder::GetDocuments(), L"C:\\Users\\Ada\\Documents\\");
  EXPECT_EQ(CSysSpecialFolder::GetFonts(), L"C:\\Windows\\Fonts\\");
  EXPECT_EQ(CSysSpecialFolder::GetStartup(),
            L"C:\\Users\\Ada\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\");
  EXPECT_EQ(CSysSpecialFolder::GetCommonDesktop(), CSysSpecialFolder::GetCommonDesktopDirectory());
  EXPECT_EQ(CSysSpecialFolder::GetCommonDesktop(), L"C:\\Users\\Public\\Desktop\\");
  EXPECT_EQ(CSysSpecialFolder::GetDesktop(), L"C:\\Users\\Ada\\Desktop\\");
  EXPECT_EQ(CSysSpecialFolder::GetDesktopDirectory(), L"C:\\Users\\Ada\\Desktop\\");
  EXPECT_EQ(CSysSpecialFolder::GetProgramFiles(), L"C:\\Program Files\\");
  EXPECT_EQ(CSysSpecialFolder::GetCommonPrograms(),
            L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\");
  EXPECT_EQ(CSysSpecialFolder::GetPictures(), L"C:\\Users\\Ada\\Pictures\\");
  EXPECT_EQ(CSysSpecialFolder::GetVideos(), L"C:\\Users\\Ada\\Videos\\");
  EXPECT_EQ(CSysSpecialFolder::GetMusic(), L"C:\\Users\\Ada\\Music\\");
  EXPECT_EQ(CSysSpecialFolder::GetFavorites(), L"C:\\Users\\Ada\\Favorites\\");
  EXPECT_EQ(CSysSpecialFolder::GetRecent(), L"C:\\Users\\Ada\\AppData\\Roaming\\Microsoft\\Windows\\Recent\\");
  EXPECT_EQ(CSysSpecialFolder::GetPrograms(),
            L"C:\\Users\\Ada\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\");
  // Unlike every other getter here, Downloads comes back without a trailing separator.
  EXPECT_EQ(CSysSpecialFolder::GetDownloads(), L"C:\\Users\\Ada\\Downloads");  // no separator added
  // Nothing is created by asking.
  EXPECT_FALSE(std::filesystem::exists(m.DriveC() / "ProgramData"));
}

TEST(CSysSpecialFolder, ForwardSlashesComeBackAsBackslashes) {
  // An overridden folder is normalised, so "C:/Data/Common" comes back as "C:\Data\Common\" with a
  // separator added.
  TempMachine m("[folders]\nCommonAppData=C:/Data/Common\n");
  EXPECT_EQ(CSysSpecialFolder::GetCommonAppData(), L"C:\\Data\\Common\\");
}

TEST(CSysSpecialFolder, DocumentsFallBackToTheProfile) {
  // An empty Documents setting falls back to Profile plus "\Documents", with no trailing
  // separator.
  TempMachine m("[folders]\nDocuments=\nProfile=C:\\Users\\Bo\n");
  EXPECT_EQ(CSysSpecialFolder::GetDocuments(), L"C:\\Users\\Bo\\Documents");
  // Rewriting the INI on the same machine changes what the next calls return.
  m.WriteIni("[folders]\nDocuments=\nProfile=\nDownloads=\n");
  EXPECT_EQ(CSysSpecialFolder::GetDocuments(), L"");
  EXPECT_EQ(CSysSpecialFolder::GetProfile(), L"");
  EXPECT_EQ(CSysSpecialFolder::GetDownloads(), L"");
  // GetFolderPath with this id also returns an empty string once the settings are blank.
  EXPECT_EQ(CSysSpecialFolder::GetFolderPath(0x7F), L"");
}

}  // namespace
