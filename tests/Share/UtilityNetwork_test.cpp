#include "Share/UtilityNetwork.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

using sandpiper::test::ReadFileBytes;
using sandpiper::test::TempMachine;

namespace {

// Builds a profile document whose key material is in clear text, so a test can compare the
// exported and imported bytes exactly.
std::string Profile(const std::string& name) {
  return "<?xml version=\"1.0\"?>\n<WLANProfile><name>" + name +
         "</name><MSM><security><sharedKey><keyMaterial>secret-" + name +
         "</keyMaterial></sharedKey></security></MSM></WLANProfile>\n";
}

TEST(WifiProfiles, BackupRefusesAMissingFolderWithoutRunningNetsh) {
  TempMachine m;
  EXPECT_FALSE(Utility::BackupWifiProfiles(L""));
  EXPECT_FALSE(Utility::BackupWifiProfiles(L"C:\\missing"));
  EXPECT_FALSE(std::filesystem::exists(m.Root() / "netsh.log"));
}

TEST(WifiProfiles, BackupExportsIntoAPrivateFolderNetshSeesWhole) {
  TempMachine m;
  m.WriteFile("wlan/Home.xml", Profile("Home"));
  m.WriteFile("wlan/Office.xml", Profile("Office"));
  const auto folder = m.DriveC() / "Sandpiper" / "wifi backup";
  // The folder is opened up to 0755 first, so the 0700 check below shows that the backup narrowed
  // it.
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0755);

  ASSERT_TRUE(Utility::BackupWifiProfiles(L"C:\\Sandpiper\\wifi backup\\"));
  EXPECT_EQ(platform::GetLastError(), 0u);
  // The folder with its blank and its trailing separator reached netsh as one value.
  EXPECT_EQ(ReadFileBytes(m.Root() / "netsh.log"),
            "wlan\texport\tprofile\tkey=clear\tfolder=C:\\Sandpiper\\wifi backup\\\n");
  EXPECT_EQ(ReadFileBytes(folder / "WLAN-Home.xml"), Profile("Home"));
  EXPECT_EQ(ReadFileBytes(folder / "WLAN-Office.xml"), Profile("Office"));
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the keys are in clear text";
}

TEST(WifiProfiles, RestoreImportsEachProfileAndDeletesTheClearText) {
  TempMachine m;
  const auto folder = m.DriveC() / "wifi_backup";
  m.WriteFile("drives/C/wifi_backup/WLAN-Cafe.xml", Profile("Cafe"));
  m.WriteFile("drives/C/wifi_backup/WLAN-Broken.xml", "<WLANProfile></WLANProfile>");
  m.WriteFile("drives/C/wifi_backup/notes.txt", "not a profile");

  EXPECT_TRUE(Utility::RestoreWifiProfiles(L"C:\\wifi_backup"));
  EXPECT_EQ(ReadFileBytes(m.Root() / "wlan" / "Cafe.xml"), Profile("Cafe"));
  EXPECT_FALSE(std::filesystem::exists(folder / "WLAN-Cafe.xml"));   // imported: gone
  EXPECT_TRUE(std::filesystem::exists(folder / "WLAN-Broken.xml"));  // refused: kept
  EXPECT_TRUE(std::filesystem::exists(folder / "notes.txt"));
  const std::string log = ReadFileBytes(m.Root() / "netsh.log");
  EXPECT_NE(log.find("wlan\tadd\tprofile\tfilename=C:\\wifi_backup\\WLAN-Cafe.xml\n"), std::string::npos) << log;
  // Two runs, one add for each WLAN- file, Broken included; notes.txt is never offered.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
}

TEST(WifiProfiles, RestoreOfAFolderWithoutProfilesStartsNothing) {
  TempMachine m;
  std::filesystem::create_directories(m.DriveC() / "empty");
  // A folder without profiles counts as success and a missing one as failure, and neither starts
  // netsh.
  EXPECT_TRUE(Utility::RestoreWifiProfiles(L"C:\\empty"));
  EXPECT_FALSE(Utility::RestoreWifiProfiles(L"C:\\nowhere"));
  EXPECT_FALSE(std::filesystem::exists(m.Root() / "netsh.log"));
}

TEST(Ping, OneEchoToTheHostAsOneArgument) {
  // The machine's ping section names maker.example, and the ping to it succeeds.
  TempMachine m("[ping]\nmaker.example=1\n");
  EXPECT_TRUE(Utility::Ping(L"127.0.0.1"));
  EXPECT_TRUE(Utility::Ping(L"maker.example"));
  EXPECT_FALSE(Utility::Ping(L"10.255.255.1"));
  EXPECT_EQ(platform::GetLastError(), 1u);
  EXPECT_FALSE(Utility::Ping(L"10.0.0.1 -t"));  // one host text, never a switch
  // Empty text starts no run: the log below has four lines, not five.
  EXPECT_FALSE(Utility::Ping(L""));
  EXPECT_EQ(ReadFileBytes(m.Root() / "ping.log"),
            "-n\t1\t127.0.0.1\n-n\t1\tmaker.example\n-n\t1\t10.255.255.1\n-n\t1\t10.0.0.1 -t\n");
}

}  // namespace
