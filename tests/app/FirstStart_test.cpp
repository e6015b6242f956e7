/*
 * Runs RunFirstStartIntegration against a TempMachine laid out like a freshly reinstalled system,
 * and checks what it leaves behind: the shell notice, registry keys, the desktop shortcut, the
 * restored Wi-Fi profile, the removed setup folders and the firewall rules written through netsh.
 * The fixture swaps in a FakeClock through ScopedClock, so each wait is recorded rather than
 * slept. It also replaces the desktop-ready check with a counter that succeeds on a chosen try. A
 * second CSingleExe run checks that the rules are not added twice, one test caps the desktop wait,
 * and one shows that nothing happens while another instance holds the mutex.
 */
#include "app/FirstStart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Share/CSingleExe.h"
#include "platform/core/Clock.h"
#include "platform/core/Errors.h"
#include "platform/registry/Registry.h"
#include "platform/window/ShellNotify.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/TempMachine.h"

namespace {

namespace fsys = std::filesystem;

// Reads the file as raw bytes; if the file cannot be opened, the stream yields nothing and the
// result is empty.
std::string FirstStartSeqRead(const fsys::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int FirstStartSeqCount(const std::string& text, const std::string& what) {
  int n = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool FirstStartSeqKeyExists(HKEY root, const wchar_t* path) {
  HKEY key = nullptr;
  // Uses the 64-bit registry view whatever the test's own bitness; any failure to open counts as
  // absent, and the key is closed at once.
  if (platform::RegOpenKeyExW(root, path, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) return false;
  platform::RegCloseKey(key);
  return true;
}

// A re-installed machine: the program in D:\Apps\Sandpiper, config.ini with a machine id, one
// saved Wi-Fi profile, the installation's setup folders (one holding a link to a folder outside).
class FirstStartSequenceTest : public ::testing::Test {
 protected:
  FirstStartSequenceTest()
      : machine_("[drives]\nD=drives/D\n[program]\nPath=D:\\Apps\\Sandpiper\\Sandpiper.exe\n") {
    machine_.WriteFile("drives/D/Apps/Sandpiper/Sandpiper.exe", "MZ");
    machine_.WriteFile("drives/C/ProgramData/Sandpiper/config.ini", "[App]\r\nqdmid=MID-77\r\n");
    machine_.WriteFile("drives/C/ProgramData/Sandpiper/wifi_backup/WLAN-Home.xml",
                       "<WLANProfile><name>Home</name><keyMaterial>secret</keyMaterial></WLANProfile>");
    fsys::create_directories(machine_.DriveC() / "Users" / "Public" / "Desktop");
    machine_.WriteFile("drives/C/Windows/Setup/Scripts/SetupComplete.cmd", "x");
    machine_.WriteFile("drives/C/Drivers/net/a.inf", "x");
    machine_.WriteFile("drives/C/Upgrades/u.bin", "x");
    machine_.WriteFile("drives/C/Keep/precious.txt", "keep");
    // Drivers/link points at Keep, so deleting Drivers must remove the link without following it;
    // the first test checks that precious.txt survives.
    fsys::create_directory_symlink(machine_.DriveC() / "Keep", machine_.DriveC() / "Drivers" / "link");
    // Returns false until the readyAfter_-th call: with 3, calls one and two fail and call three
    // succeeds.
    options_.desktopReady = [this] {
      ++desktopTries_;
      return desktopTries_ >= readyAfter_;
    };
  }

  sandpiper::test::TempMachine machine_;
  std::shared_ptr<sandpiper::test::FakeClock> clock_ = std::make_shared<sandpiper::test::FakeClock>();
  // Declared after clock_, so the fake is installed after the clock exists and removed before it
  // is destroyed.
  platform::ScopedClock scopedClock_{clock_};
  FirstStartOptions options_;
  int desktopTries_ = 0;
  int readyAfter_ = 3;
};

TEST_F(FirstStartSequenceTest, RunsEveryStepOnceAndAddsTheFirewallRulesOnlyOnce) {
  // Clears the notices recorded so far, so only this run's notices are compared.
  platform::ResetShellChangeNotices();
  CSingleExe single;
  ASSERT_TRUE(RunFirstStartIntegration(single, options_));
  // The shell hears once that associations changed, without items.
  EXPECT_EQ(platform::ShellChangeNotices(),
            (std::vector<platform::ShellChangeNotice>{{SHCNE_ASSOCCHANGED, SHCNF_IDLIST, false, false}}));
  EXPECT_EQ(desktopTries_, 3);
  // One 1000 ms sleep follows each of the two failed desktop checks before the third check
  // succeeds.
  EXPECT_EQ(clock_->Sleeps(), (std::vector<std::uint64_t>{1000, 1000}));
  EXPECT_TRUE(FirstStartSeqKeyExists(HKEY_LOCAL_MACHINE,
                                     L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Sandpiper"));
  EXPECT_TRUE(fsys::exists(machine_.DriveC() / "Users" / "Public" / "Desktop" / "Pebble一键重装系统.lnk"));
  // The profile is back and its file, which holds the key in clear text, is gone.
  EXPECT_TRUE(fsys::exists(machine_.Root() / "wlan" / "Home.xml"));
  EXPECT_FALSE(fsys::exists(machine_.DriveC() / "ProgramData" / "Sandpiper" / "wifi_backup" / "WLAN-Home.xml"));
  // The setup folders are gone; what the link pointed at stays.
  EXPECT_FALSE(fsys::exists(machine_.DriveC() / "Windows" / "Setup" / "Scripts"));
  EXPECT_FALSE(fsys::exists(machine_.DriveC() / "Drivers"));
  EXPECT_FALSE(fsys::exists(machine_.DriveC() / "Upgrades"));
  EXPECT_EQ(FirstStartSeqRead(machine_.DriveC() / "Keep" / "precious.txt"), "keep");
  // The run creates this per-user key, matching the qdmid entry in config.ini.
  EXPECT_TRUE(FirstStartSeqKeyExists(HKEY_CURRENT_USER, L"Software\\QdMid"));

  const std::string log = FirstStartSeqRead(machine_.Root() / "netsh.log");
  // netsh.log records each call's arguments separated by tabs: one query for the rule, then two
  // adds, one for TCP and one for UDP.
  EXPECT_EQ(FirstStartSeqCount(log, "advfirewall\tfirewall\tshow\trule\tname=Sandpiper"), 1) << log;
  EXPECT_EQ(FirstStartSeqCount(log, "advfirewall\tfirewall\tadd\trule"), 2) << log;
  EXPECT_NE(log.find("add\trule\tname=Sandpiper\tdescription=Sandpiper\tdir=in\tprogram=D:\\Apps\\Sandpiper\\Sandpiper.exe\t"
                     "action=allow\tenable=yes\tprotocol=TCP"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("protocol=UDP"), std::string::npos) << log;

  // A second "/success" start: the rules are there, nothing is added again.
  single.Release();
  CSingleExe again;
  ASSERT_TRUE(RunFirstStartIntegration(again, options_));
  const std::string after = FirstStartSeqRead(machine_.Root() / "netsh.log");
  // The second run queries again, so there are two queries, but it adds nothing, so the add count
  // stays at 2.
  EXPECT_EQ(FirstStartSeqCount(after, "advfirewall\tfirewall\tshow\trule"), 2) << after;
  EXPECT_EQ(FirstStartSeqCount(after, "advfirewall\tfirewall\tadd\trule"), 2) << after;
  // firewall.rules holds exactly two inbound entries for the program after both runs.
  EXPECT_EQ(FirstStartSeqCount(FirstStartSeqRead(machine_.Root() / "firewall.rules"), "Sandpiper\tin\t"), 2);
}

TEST_F(FirstStartSequenceTest, TheDesktopWaitGivesUpAfterTheSetTime) {
  // The desktop never becomes ready, so only the time limit ends the wait.
  readyAfter_ = 1000000;
  options_.desktopWaitMs = 5000;
  CSingleExe single;
  ASSERT_TRUE(RunFirstStartIntegration(single, options_));
  // 5000 ms in the 1000 ms steps seen in the first test gives five sleeps, and the sequence then
  // goes on to write the uninstall key.
  EXPECT_EQ(clock_->Sleeps().size(), 5u);
  EXPECT_TRUE(FirstStartSeqKeyExists(HKEY_LOCAL_MACHINE,
                                     L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Sandpiper"));
}

TEST_F(FirstStartSequenceTest, BesideARunningInstanceNothingIsTouched) {
  CSingleExe first(L"MUTEX_SANDPIPER", L"", L"");
  first.SetActivate(false);
  // This first object holds the single-instance mutex for the whole test.
  ASSERT_TRUE(first.IsSingle());
  CSingleExe single;
  single.SetActivate(false);
  platform::ResetShellChangeNotices();
  EXPECT_FALSE(RunFirstStartIntegration(single, options_));
  // No desktop check happened, so the instance check comes before the desktop wait.
  EXPECT_EQ(desktopTries_, 0);
  EXPECT_TRUE(platform::ShellChangeNotices().empty());
  EXPECT_FALSE(FirstStartSeqKeyExists(HKEY_LOCAL_MACHINE,
                                      L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Sandpiper"));
  EXPECT_FALSE(FirstStartSeqKeyExists(HKEY_CURRENT_USER, L"Software\\QdMid"));
  EXPECT_FALSE(fsys::exists(machine_.DriveC() / "Users" / "Public" / "Desktop" / "Pebble一键重装系统.lnk"));
  EXPECT_TRUE(fsys::exists(machine_.DriveC() / "Drivers" / "net" / "a.inf"));
  EXPECT_TRUE(fsys::exists(machine_.DriveC() / "Upgrades"));
  EXPECT_EQ(FirstStartSeqCount(FirstStartSeqRead(machine_.Root() / "netsh.log"), "advfirewall"), 0);
}

}  // namespace
