/*
 * Tests the process, power, security and machine-information helpers. The ProcessTree fixture
 * installs a FakeClock through ScopedClock, so the wait helpers record their sleeps instead of
 * waiting, and starts a helper child program whose arguments pick its behaviour; Fifo objects and
 * pid files let a test hold the child or a grandchild and find it later. The WaitProcessInJob
 * tests show the callback is asked after each period, passed as 1000 and slept as ten 100 ms
 * steps, and that a false answer ends the whole tree. The other tests build fake power files,
 * registry values and INI settings in a TempMachine.
 */
#include "Utility/UtilityProcess.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <stdexcept>

#include "platform/core/Clock.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/core/Sync.h"
#include "platform/process/Job.h"
#include "platform/registry/Registry.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/TempMachine.h"
#include "tests/platform/process/ProcessTestSupport.h"

using namespace sandpiper::test;

namespace {

class ProcessTree : public ::testing::Test {
 protected:
  ScratchFolder scratch_{"sp-tree"};
  // scratch_ is declared first, so dir_ binds to a folder that already exists; swapping the two
  // members would bind it to an unconstructed object.
  const std::filesystem::path& dir_ = scratch_.Path();
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  // clock_ is declared before scoped_, so the clock exists when it is installed.
  platform::ScopedClock scoped_{clock_};
  HANDLE Start(const std::vector<std::wstring>& args) {
    std::vector<std::wstring> items = {ChildPath()};
    items.insert(items.end(), args.begin(), args.end());
    // The child program's path comes first and the test's arguments follow; the call returns a
    // process handle, or null on failure.
    return Utility::CreateProcessAsLoggedOnUser(platform::process::BuildCommandLine(items).value(), true, false, 0);
  }
};

TEST_F(ProcessTree, TheWaitLastsUntilTheGrandchildHasEnded) {
  Fifo fifo(dir_ / "go");
  auto pidFile = dir_ / "grandchild.pid";
  // In this mode the child starts a grandchild that writes its pid to pidFile and waits on the
  // fifo.
  HANDLE process = Start({L"grandchild-fifo", fifo.Path().wstring(), pidFile.wstring()});
  ASSERT_NE(process, nullptr);
  // A duplicate handle lets the test wait on the child even though WaitProcessInJob takes over
  // process and closes it.
  platform::UniqueHandle watch(platform::DuplicateObjectHandle(process));
  int calls = 0;
  int grandchild = 0;
  bool grandchildRanAtFirstAsk = false;
  // At the first ask the child has ended but the grandchild still runs; releasing the fifo lets it
  // end, and the wait has to go on until it does.
  bool ok = Utility::WaitProcessInJob(process, 1000, [&] {
    if (++calls == 1) {
      // The child ends once its grandchild runs.
      platform::WaitForSingleObject(watch.get(), INFINITE);
      grandchild = ReadPidFile(pidFile);
      grandchildRanAtFirstAsk = grandchild > 0 && IsLive(grandchild);
      fifo.Release();
    }
    return true;
  });
  EXPECT_TRUE(ok);
  EXPECT_GE(calls, 1);
  EXPECT_TRUE(grandchildRanAtFirstAsk);
  // The wait returned only once the grandchild was gone.
  EXPECT_FALSE(IsLive(grandchild));
  for (auto ms : clock_->Sleeps()) EXPECT_EQ(ms, 100u);
}

TEST_F(ProcessTree, DecliningToWaitEndsTheWholeTree) {
  auto pidFile = dir_ / "grandchild.pid";
  // In this mode the grandchild never ends by itself.
  HANDLE process = Start({L"grandchild-hang", pidFile.wstring()});
  ASSERT_NE(process, nullptr);
  platform::UniqueHandle watch(platform::DuplicateObjectHandle(process));
  int calls = 0;
  // Answering false makes the wait return false and end everything in the job, grandchild
  // included.
  EXPECT_FALSE(Utility::WaitProcessInJob(process, 1000, [&] {
    ++calls;
    platform::WaitForSingleObject(watch.get(), INFINITE);  // the grandchild runs from here on
    EXPECT_TRUE(IsLive(ReadPidFile(pidFile)));
    return false;
  }));
  EXPECT_EQ(calls, 1);
  // One 1000 ms period passes in ten sleeps before the only ask.
  EXPECT_EQ(clock_->Sleeps().size(), 10u);
  int grandchild = ReadPidFile(pidFile);
  ASSERT_GT(grandchild, 0);
  // The grandchild is given up to 10000 ms to disappear.
  EXPECT_TRUE(WaitGone(grandchild, 10000));
}

TEST_F(ProcessTree, ThreePeriodsWhenTheProcessEndsDuringTheThird) {
  Fifo fifo(dir_ / "go");
  // In this mode the child waits on the fifo and then exits with code 5.
  HANDLE process = Start({L"fifo", fifo.Path().wstring()});
  ASSERT_NE(process, nullptr);
  platform::UniqueHandle watch(platform::DuplicateObjectHandle(process));
  int calls = 0;
  EXPECT_TRUE(Utility::WaitProcessInJob(process, 1000, [&] {
    // Releasing and waiting during the third ask means the process has ended by the next check, so
    // there is no fourth ask: 3 periods of 10 sleeps make 30.
    if (++calls == 3) {
      fifo.Release();
      platform::WaitForSingleObject(watch.get(), INFINITE);
    }
    return true;
  }));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(clock_->Sleeps().size(), 30u);
  DWORD code = 0;
  platform::GetExitCodeProcess(watch.get(), &code);
  EXPECT_EQ(code, 5u);
  // The wait owned the process handle and closed it.
  EXPECT_EQ(platform::LookupHandle(process), nullptr);
}

TEST_F(ProcessTree, ANullHandleNeverAsks) {
  int calls = 0;
  // A null handle fails at once, before any ask.
  EXPECT_FALSE(Utility::WaitProcessInJob(nullptr, 1000, [&] {
    ++calls;
    return true;
  }));
  EXPECT_EQ(calls, 0);
}

TEST_F(ProcessTree, AZeroPeriodAsksWithoutSleeping) {
  HANDLE process = Start({L"hang"});
  ASSERT_NE(process, nullptr);
  int calls = 0;
  // With period 0 there is no sleep between asks; the callback returns true and then false, so it
  // runs twice and the wait fails.
  EXPECT_FALSE(Utility::WaitProcessInJob(process, 0, [&] { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(clock_->Sleeps().empty());
}

TEST_F(ProcessTree, TheTreeWaitPollsUntilEverythingHasEnded) {
  Fifo fifo(dir_ / "go");
  auto pidFile = dir_ / "grandchild.pid";
  HANDLE process = Start({L"grandchild-fifo", fifo.Path().wstring(), pidFile.wstring()});
  ASSERT_NE(process, nullptr);
  // The release runs on another thread because WaitProcessTreeExit blocks until the whole tree has
  // ended.
  std::thread releaser([&] { fifo.Release(); });
  Utility::WaitProcessTreeExit(process);
  releaser.join();
  int grandchild = ReadPidFile(pidFile);
  EXPECT_FALSE(IsLive(grandchild));
  // This wait polls in 200 ms steps.
  for (auto ms : clock_->Sleeps()) EXPECT_EQ(ms, 200u);
  // A null handle returns at once.
  Utility::WaitProcessTreeExit(nullptr);
}

TEST_F(ProcessTree, TheListingGrowsPastSeventeenProcesses) {
  StartedChild child;
  // In this mode the child starts 25 descendants and prints "all started" once they all run.
  ASSERT_TRUE(StartChild({L"many", L"25", (dir_ / "leader.pid").wstring()}, child));
  ReadUntil(child.output.get(), "all started");
  HANDLE job = platform::CreateJobObjectW(nullptr, nullptr);
  ASSERT_TRUE(platform::AssignProcessToJobObject(job, child.process.get()));
  // The seeded id shows results are appended after what is there: 1 seeded + 1 child + 25
  // descendants = 27.
  std::vector<std::uint32_t> ids = {12345};
  EXPECT_TRUE(Utility::GetJobProcessIds(job, ids));
  ASSERT_EQ(ids.size(), 27u);  // the one already there, the child and its 25 descendants
  EXPECT_EQ(ids[0], 12345u);
  EXPECT_NE(std::find(ids.begin(), ids.end(), child.pid), ids.end());
  platform::TerminateJobObject(job, 1);
  ASSERT_EQ(platform::WaitForSingleObject(child.process.get(), 10000), WAIT_OBJECT_0);
  // Index 0 is the seeded id; every listed process must end with the job.
  for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_TRUE(WaitGone(static_cast<int>(ids[i]), 10000));
  std::vector<std::uint32_t> none;
  // A job with no processes lists nothing and reports false.
  EXPECT_FALSE(Utility::GetJobProcessIds(job, none));
  EXPECT_TRUE(none.empty());
  platform::CloseHandle(job);
  EXPECT_FALSE(Utility::GetJobProcessIds(job, none));  // a closed handle: the query fails
}

TEST(CreateProcessAsLoggedOnUser, StartsAsTheProgramItself) {
  std::wstring line = platform::process::BuildCommandLine({ChildPath(), L"exit", L"12"}).value();
  // The returned handle belongs to the caller, which closes it after reading the exit code.
  HANDLE process = Utility::CreateProcessAsLoggedOnUser(line, true, true, 0);
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(platform::WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  platform::GetExitCodeProcess(process, &code);
  EXPECT_EQ(code, 12u);
  platform::CloseHandle(process);
  // A program that cannot be found gives a null handle.
  EXPECT_EQ(Utility::CreateProcessAsLoggedOnUser(L"no-such-program.exe", false, false, 0), nullptr);
}

// The power-supply class of the host tree "host" in the machine root.
void WritePower(TempMachine& m, const std::string& battery) {
  // The folder is created even without a battery, so a desktop reads as an empty power-supply
  // class rather than an unreadable one.
  std::filesystem::create_directories(m.Root() / "host/sys/class/power_supply");
  // An empty status means no battery entry at all.
  if (!battery.empty()) {
    m.WriteFile("host/sys/class/power_supply/BAT0/type", "Battery\n");
    m.WriteFile("host/sys/class/power_supply/BAT0/capacity", "80\n");
    m.WriteFile("host/sys/class/power_supply/BAT0/status", battery + "\n");
  }
}

TEST(Power, ADesktopHasNoBatteryAndIsNoNotebook) {
  TempMachine m("[host]\nroot=host\n");
  WritePower(m, "");
  EXPECT_FALSE(Utility::HasSystemBattery());
  // IsOnAcPower throws on a machine without a battery instead of returning a value.
  try {
    Utility::IsOnAcPower();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "is not notebook");
  }
}

TEST(Power, ANotebookTellsMainsFromBattery) {
  TempMachine m("[host]\nroot=host\n");
  WritePower(m, "Discharging");
  EXPECT_TRUE(Utility::HasSystemBattery());
  // "Discharging" reads as running on battery, and "Charging" as mains.
  EXPECT_FALSE(Utility::IsOnAcPower());
  m.WriteFile("host/sys/class/power_supply/BAT0/status", "Charging\n");
  EXPECT_TRUE(Utility::IsOnAcPower());
}

TEST(Power, AnUnreadableStateRaisesTheError) {
  // A host root that does not exist makes both queries throw, with the error code in the message.
  TempMachine m("[host]\nroot=missing\n");
  for (auto query : {&Utility::HasSystemBattery, &Utility::IsOnAcPower}) {
    try {
      query();
      FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Error GetSystemPowerStatus error: 3");
    }
  }
}

TEST(AdminSecurity, OnlyTheOwnerKeepsAccess) {
  TempMachine m;
  auto file = m.WriteFile("drives/C/ProgramData/Sandpiper/key.dat", "k");
  ::chmod(file.c_str(), 0644);
  EXPECT_TRUE(Utility::SetFileOnlyAdminSecurity(L"C:\\ProgramData\\Sandpiper\\key.dat"));
  EXPECT_EQ(RunTool({"stat", "-c", "%a", file.string()}), "600\n");
  // A missing file reports failure.
  EXPECT_FALSE(Utility::SetFileOnlyAdminSecurity(L"C:\\ProgramData\\Sandpiper\\missing.dat"));
}

TEST(CompatLayer, FoundInTheFourthPlaceToo) {
  TempMachine m;
  const wchar_t* layers = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";
  const std::wstring exe = L"C:\\Tools\\old.exe";
  EXPECT_FALSE(Utility::IsCompatLayerSet(exe));
  HKEY key = nullptr;
  // The value is written only in the 32-bit registry view under HKEY_LOCAL_MACHINE, and
  // IsCompatLayerSet still finds it there.
  ASSERT_EQ(platform::RegCreateKeyExW(HKEY_LOCAL_MACHINE, layers, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY, nullptr,
                                      &key, nullptr),
            0);
  const wchar_t data[] = L"~ WIN7RTM";
  // sizeof data / sizeof data[0] counts the terminating NUL, so the REG_SZ bytes end with one.
  std::string bytes = platform::codepage::ToUtf16LEBytes(std::wstring(data, sizeof data / sizeof data[0]));
  ASSERT_EQ(platform::RegSetValueExW(key, exe.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(bytes.data()),
                                     static_cast<DWORD>(bytes.size())),
            0);
  platform::RegCloseKey(key);
  EXPECT_TRUE(Utility::IsCompatLayerSet(exe));
  // A different value name, here one with an extra suffix, is not a match.
  EXPECT_FALSE(Utility::IsCompatLayerSet(L"C:\\Tools\\OLD.exe.bak"));
}

TEST(MachineFacts, BitnessFollowsTheNativeProcessor) {
  const std::vector<std::tuple<const char*, int, WORD>> cases = {
      {"x64", 64, PROCESSOR_ARCHITECTURE_AMD64}, {"ia64", 64, PROCESSOR_ARCHITECTURE_IA64},
      {"x86", 32, PROCESSOR_ARCHITECTURE_INTEL}, {"arm64", 32, PROCESSOR_ARCHITECTURE_ARM64}};
  for (const auto& [arch, bits, code] : cases) {
    // Each case builds a fresh TempMachine with its own Architecture setting.
    TempMachine m(std::string("[windows]\nArchitecture=") + arch + "\n");
    SYSTEM_INFO info{};
    Utility::GetNativeSystemInfo(&info);
    EXPECT_EQ(info.wProcessorArchitecture, code) << arch;
    EXPECT_EQ(Utility::GetNativeBitness(), bits) << arch;
    EXPECT_EQ(Utility::IsNative64Bit(), bits == 64) << arch;
  }
}

TEST(MachineFacts, MajorVersion) {
  TempMachine m("[windows]\nCurrentMajorVersionNumber=6\nCurrentMinorVersionNumber=1\nCurrentBuild=7601\n");
  // The major version comes from the settings.
  EXPECT_EQ(Utility::GetOsMajorVersion(), 6u);
  // The newer TempMachine, with default settings, is the one the helpers read, and it reports 10.
  TempMachine ten;
  EXPECT_EQ(Utility::GetOsMajorVersion(), 10u);
}

TEST(WindowsVersion, ReadFromTheRegistry) {
  TempMachine m;
  OSVERSIONINFOW info{};
  ASSERT_TRUE(Utility::GetWindowsVersionFromRegistry(&info));
  // The helper also fills in the structure size, 276 bytes for OSVERSIONINFOW; 10.0.19045 are the
  // default machine's values.
  EXPECT_EQ(info.dwOSVersionInfoSize, 276u);
  EXPECT_EQ(info.dwMajorVersion, 10u);
  EXPECT_EQ(info.dwMinorVersion, 0u);
  EXPECT_EQ(info.dwBuildNumber, 19045u);
}

}  // namespace
