// The environment checks of both classes: the placeholders, administrator rights from the
// machine's token, the Windows version, compatibility layers of the running program, the
// recovery-environment tool on the Windows drive, the network probe and the trace lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "Share/GlobalParamsMgr.h"
#include "Share/VTLogInit.h"
#include "Utility/PathFileDisk.h"
#include "app/EnvTestHelper.h"
#include "app/SystemEnvironmentChecker.h"
#include "platform/registry/Registry.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

using sandpiper::test::TempMachine;

namespace {

// Even with BitLocker protection set on C: and ReAgentc.exe present, every placeholder check
// returns false, while checkReagentcExists finds the file.
TEST(EnvironmentChecks, PlaceholdersAreFalseEvenOnABitLockerMachineWithRecovery) {
  TempMachine m("[drive.C]\nBitLockerProtection=1\n");
  GlobalParamsMgr::Instance();  // the flag starts false and nothing sets it
  EnvTestHelper env;
  SystemEnvironmentChecker sys;
  // Written after both checkers are built, so the file is looked for when the check is called.
  m.WriteFile("drives/C/Windows/System32/ReAgentc.exe", "MZ");
  for (bool result : {env.checkSysDriverIsBitLocker(), env.checkRemovableDrivesExist(),
                      env.checkDiskPartitionAvailable(), sys.checkSysDriverIsBitLocker(),
                      sys.checkRemovableDrivesExist(), sys.checkDiskPartitionAvailable(), sys.checkWinreIsEnabled()})
    EXPECT_FALSE(result);
  EXPECT_TRUE(sys.checkReagentcExists());
}

TEST(EnvironmentChecks, AdministratorFromTheProgramsToken) {
  // Administrator counts only with full elevation; an administrator with a limited token does not.
  const std::pair<const char*, bool> cases[] = {{"Administrator=1\nElevation=full\n", true},
                                                {"Administrator=1\nElevation=limited\n", false},
                                                {"Administrator=0\n", false}};
  for (const auto& [security, admin] : cases) {
    TempMachine m(std::string("[security]\n") + security);
    EXPECT_EQ(EnvTestHelper().checkIsAdmin(), admin) << security;
    EXPECT_EQ(SystemEnvironmentChecker().checkIsAdmin(), admin) << security;
  }
}

TEST(EnvironmentChecks, WindowsTenOrLater) {
  // A major version of 10 or above passes; 6 and 9 do not.
  const std::pair<const char*, bool> cases[] = {{"10", true}, {"6", false}, {"9", false}, {"11", true}};
  for (const auto& [major, later] : cases) {
    TempMachine m(std::string("[windows]\nCurrentMajorVersionNumber=") + major + "\n");
    EXPECT_EQ(EnvTestHelper().checkIsWin10OrLater(), later) << major;
  }
  // An empty version value is read as not Windows 10 or later.
  TempMachine unreadable("[windows]\nCurrentMajorVersionNumber=\n");
  EXPECT_FALSE(EnvTestHelper().checkIsWin10OrLater());
}

// checkCompatMode looks in the user's AppCompatFlags Layers key for a value named by the running
// program's path.
TEST(EnvironmentChecks, CompatibilityLayerOfTheRunningProgram) {
  TempMachine m;
  EXPECT_FALSE(EnvTestHelper().checkCompatMode());
  HKEY key = nullptr;
  ASSERT_EQ(platform::RegCreateKeyExW(HKEY_CURRENT_USER,
                                      L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers", 0,
                                      nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::wstring layer = L"~ WIN7RTM";
  // Builds REG_SZ data: the text as UTF-16 code units plus the terminating null, (size + 1) * 2
  // bytes.
  const auto bytes = [](const std::wstring& text) {
    std::u16string u(text.begin(), text.end());
    return std::string(reinterpret_cast<const char*>(u.c_str()), (u.size() + 1) * 2);
  };
  const std::string other = bytes(layer);
  ASSERT_EQ(platform::RegSetValueExW(key, L"C:\\Other\\program.exe", 0, REG_SZ,
                                     reinterpret_cast<const BYTE*>(other.data()), static_cast<DWORD>(other.size())),
            ERROR_SUCCESS);
  // An entry for another program does not count.
  EXPECT_FALSE(EnvTestHelper().checkCompatMode());
  ASSERT_EQ(platform::RegSetValueExW(key, GetExePath().c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(other.data()),
                                     static_cast<DWORD>(other.size())),
            ERROR_SUCCESS);
  platform::RegCloseKey(key);
  // Once the entry is under this program's own path, both classes see the layer.
  EXPECT_TRUE(EnvTestHelper().checkCompatMode());
  EXPECT_TRUE(SystemEnvironmentChecker().checkCompatMode());
}

TEST(EnvironmentChecks, ReagentcOnTheWindowsDrive) {
  // The Windows folder is on a fixed D: drive, so only the tool under D:\Windows counts.
  TempMachine m("[drive.D]\nType=fixed\n[folders]\nWindows=D:\\Windows\n");
  m.WriteFile("drives/C/Windows/System32/ReAgentc.exe", "MZ");
  EXPECT_FALSE(SystemEnvironmentChecker().checkReagentcExists());
  m.WriteFile("drives/D/Windows/System32/ReAgentc.exe", "MZ");
  EXPECT_TRUE(SystemEnvironmentChecker().checkReagentcExists());
}

TEST(EnvironmentChecks, NetworkThroughTheReachabilityProbe) {
  TempMachine m;  // the probe asks a closed loopback port
  EXPECT_FALSE(EnvTestHelper().checkNetworkAvailable());
  EXPECT_FALSE(SystemEnvironmentChecker().checkNetworkAvailable());
}

TEST(EnvironmentChecks, TraceLinesOnlyWhenTheLoggerExists) {
  TempMachine m;
  EnvTestHelper env;
  SystemEnvironmentChecker sys;
  EXPECT_FALSE(env.checkSysDriverIsBitLocker());  // no logger: nothing written, same result
  auto& registry = VTLogInit::LoggerRegistry::Instance();
  // C:\logs maps to drives/C/logs on the temporary machine, where the file is read below.
  registry.SetLogDirectory(L"C:\\logs", VTLogInit::kLoggerIdVttg);
  ASSERT_TRUE(registry.CreateLogger(VTLogInit::LoggerKind::File, L"VTLog.log", VTLogInit::kLoggerIdVttg));
  env.checkSysDriverIsBitLocker();
  env.checkCompatMode();
  env.checkRemovableDrivesExist();
  env.checkDiskPartitionAvailable();
  env.checkIsAdmin();
  env.checkIsWin10OrLater();
  sys.checkReagentcExists();
  sys.checkWinreIsEnabled();
  registry.Shutdown();
  const std::string text = sandpiper::test::ReadFileBytes(m.DriveC() / "logs" / "VTLog.log");
  for (const char* line : {"] check system drive is bitlock\n", "] check compat mode\n",
                           "] check removeable drives exists\n", "] check disk available\n",
                           "] check reagentc exists\n", "] check winre is enabled\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  // Eight checks ran but only six lines exist, because checkIsAdmin and checkIsWin10OrLater write
  // none.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6) << text;
  // The lines carry the [trace] level tag.
  EXPECT_NE(text.find("[trace]"), std::string::npos);
}

}  // namespace
