// The RAM-disk boot entry: the twelve bcdedit lines text for text, and their run against the
// bcdedit stand-in (round trip, a failing line, the clean-up).
#include "RUV/RamDiskBootEntry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <string>
#include <vector>

#include "standins/tools/bcdedit/BcdStore.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

namespace {

using sandpiper::test::ReadFileBytes;
using sandpiper::test::TempMachine;

const std::string kRdG1 = "{11111111-2222-3333-4444-555555555555}";
const std::string kRdG2 = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";
const std::string kRdCurrent = "{4f6a3c2e-1b2d-11ef-9a10-0800200c9a66}";

// Gives every test the same loader and options ids and the same boot file; only the drive letter,
// the store argument and the PE file name vary. The store argument is placed straight after
// "bcdedit ", so a non-empty one carries its own trailing space.
RUVUtil::RamDiskBootValues RdValues(char drive, const std::string& store, const std::string& peFile) {
  RUVUtil::RamDiskBootValues v;
  v.systemDrive = drive;
  v.peFile = peFile;
  v.bootFile = "boot.sdi";
  v.loaderId = kRdG1;
  v.optionsId = kRdG2;
  v.storeArgument = store;
  return v;
}

// The lines with T and S filled in, written out by hand.
std::vector<std::string> RdExpected(const std::string& t, char s, const std::string& pe) {
  // The drive letter as a one-character string, so that "partition=C:" and "[C:]" can be built by
  // concatenation.
  const std::string S(1, s);
  // The order matters. The options entry is deleted first, so a leftover from an earlier run goes
  // away; the first run test shows that this line may fail when there is nothing to delete. The
  // options entry must exist before the loader's device and osdevice refer to it, and the boot
  // sequence is set only at the end.
  return {"bcdedit " + t + "/delete " + kRdG2 + " /f",
          "bcdedit " + t + "/create " + kRdG2 + " /d \"Veltrim PE Online Install Mode\" /device",
          "bcdedit " + t + "/set " + kRdG2 + " ramdisksdidevice partition=" + S + ":",
          "bcdedit " + t + "/set " + kRdG2 + " ramdisksdipath \\$$SandpiperPE$$\\boot.sdi",
          "bcdedit " + t + "/create " + kRdG1 + " /d \"Veltrim Windows PE\" /application osloader",
          "bcdedit " + t + "/set " + kRdG1 + " device ramdisk=[" + S + ":]\\$$SandpiperPE$$\\" + pe + "," + kRdG2,
          "bcdedit " + t + "/set " + kRdG1 + " osdevice ramdisk=[" + S + ":]\\$$SandpiperPE$$\\" + pe + "," + kRdG2,
          "bcdedit " + t + "/set " + kRdG1 + " systemroot \\windows",
          "bcdedit " + t + "/set " + kRdG1 + " detecthal Yes",
          "bcdedit " + t + "/set " + kRdG1 + " winpe Yes",
          "bcdedit " + t + "/set " + kRdG1 + " ems No",
          "bcdedit " + t + "/bootsequence " + kRdG1};
}

TEST(RamDiskBootLines, TextForText) {
  // A volume path becomes "/store <path> " with a trailing space; no path (nullopt) gives an empty
  // argument, so the lines read "bcdedit /set ..." with no double space.
  const std::string store =
      RUVUtil::RamDiskStoreArgument(std::wstring(L"\\\\?\\Volume{0c1d2e3f-0000-4000-8000-000000000001}\\EFI\\Microsoft\\Boot\\BCD"));
  EXPECT_EQ(store, "/store \\\\?\\Volume{0c1d2e3f-0000-4000-8000-000000000001}\\EFI\\Microsoft\\Boot\\BCD ");
  EXPECT_EQ(RUVUtil::RamDiskStoreArgument(std::nullopt), "");
  const struct {
    const char* what;
    char drive;
    std::string store;
    std::string pe;
  } cases[] = {{"BIOS, C", 'C', "", "pe.wim"},
               {"UEFI with a store", 'C', store, "pe.wim"},
               {"system drive D", 'D', "", "RERivOD_v2.3_online.wim"},
               {"PE plus", 'C', "", "RERivOD_Plus_online.wim"}};
  // Each case compares all twelve built lines against the hand-written ones, in order.
  for (const auto& c : cases) {
    const auto lines = RUVUtil::BuildRamDiskBootCommands(RdValues(c.drive, c.store, c.pe));
    ASSERT_TRUE(lines) << c.what;
    EXPECT_EQ(*lines, RdExpected(c.store, c.drive, c.pe)) << c.what;
  }
  // Line 6 as it reads with S = C and no store.
  EXPECT_EQ((*RUVUtil::BuildRamDiskBootCommands(RdValues('C', "", "pe.wim")))[5],
            "bcdedit /set " + kRdG1 + " device ramdisk=[C:]\\$$SandpiperPE$$\\pe.wim," + kRdG2);
}

TEST(RamDiskBootLines, ALineTooLongIsRefusedNotCut) {
  // Line 6 holds the PE file name: 1039 bytes fit, one more does not.
  const std::string fixed = "bcdedit /set " + kRdG1 + " osdevice ramdisk=[C:]\\$$SandpiperPE$$\\," + kRdG2;
  // Pads the PE name so the osdevice line, index 6, is exactly the limit long. The device line at
  // index 5 holds the same name but is two bytes shorter ("device" against "osdevice"), so it fits
  // too.
  const std::string fits(RUVUtil::kRamDiskLineLimit - fixed.size(), 'p');
  const auto lines = RUVUtil::BuildRamDiskBootCommands(RdValues('C', "", fits));
  ASSERT_TRUE(lines);
  EXPECT_EQ((*lines)[6].size(), RUVUtil::kRamDiskLineLimit);
  // One more byte makes the whole build return nothing rather than a list with a shortened line.
  EXPECT_FALSE(RUVUtil::BuildRamDiskBootCommands(RdValues('C', "", fits + "p")));
}

// A machine with a boot store and the tool in C:\Windows\System32.
struct RdMachine : TempMachine {
  // Gives the machine an empty bcdedit.exe where the runner looks for the tool, and a boot store
  // text with a boot manager whose display order holds the current loader. It also creates the
  // $$SandpiperPE$$ folder on C that the ramdisk paths name.
  explicit RdMachine(const std::string& ini = "") : TempMachine(ini) {
    WriteFile("drives/C/Windows/System32/bcdedit.exe", "");
    WriteFile("bcd.store", std::string(standin::bcd::kMagic) + "\ncurrent " + kRdCurrent + "\nobject " +
                               standin::bcd::kBootMgrGuid + " bootmgr\ndisplayorder=" + kRdCurrent + "\nobject " +
                               kRdCurrent + " osloader\ndescription=Windows 10\n");
    std::filesystem::create_directories(DriveC() / "$$SandpiperPE$$");
  }
  // Reads the store back after a run; the result is empty if the file no longer parses.
  std::optional<standin::bcd::BcdStore> Store() const { return standin::bcd::ParseStore(ReadFileBytes(Root() / "bcd.store")); }
};

// The store keeps ids in lower case, so every lookup and the expected boot sequence value go
// through this.
std::string RdLower(std::string s) { return standin::bcd::LowerAscii(std::move(s)); }

TEST(RamDiskBootRun, TheTwelveLinesMakeTheEntryAndTheBootSequence) {
  RdMachine m;
  const auto values = RdValues('C', "", "pe.wim");
  // The list from the build is run as is; 60000 is the per-line limit, larger than any working
  // line needs.
  const auto result = RUVUtil::RunRamDiskBootCommands(*RUVUtil::BuildRamDiskBootCommands(values), values, 60000);
  EXPECT_TRUE(result.ok);
  // On success no line is reported as failed; on failure the reported line number counts from 1.
  EXPECT_EQ(result.failedLine, 0u);
  const auto store = m.Store();
  ASSERT_TRUE(store);
  const auto* g1 = store->Find(RdLower(kRdG1));
  const auto* g2 = store->Find(RdLower(kRdG2));
  ASSERT_TRUE(g1 && g2);
  EXPECT_EQ(*g1->Find("description"), "Veltrim Windows PE");
  EXPECT_EQ(*g1->Find("osdevice"), "ramdisk=[C:]\\$$SandpiperPE$$\\pe.wim," + kRdG2);
  EXPECT_EQ(*g1->Find("winpe"), "Yes");
  EXPECT_EQ(*g2->Find("ramdisksdipath"), "\\$$SandpiperPE$$\\boot.sdi");
  EXPECT_EQ(*store->BootMgr()->Find("bootsequence"), RdLower(kRdG1));
  // Only a one-time boot sequence is set, so the permanent display order still lists just the
  // current loader.
  EXPECT_EQ(*store->BootMgr()->Find("displayorder"), kRdCurrent);  // not added to the menu
  const std::string log = ReadFileBytes(m.Root() / "bcdedit.log");
  // The tool logs one line per run, with its arguments separated by tabs, so twelve newlines means
  // each command ran once.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 12) << log;
  // The quoted description reached the tool as one argument.
  EXPECT_NE(log.find("/create\t" + kRdG1 + "\t/d\tVeltrim Windows PE\t/application\tosloader\n"), std::string::npos);
}

TEST(RamDiskBootRun, AFailingLineTakesTheHalfMadeEntriesAway) {
  // The ini makes the tool's sixth run fail, which is the loader's device line, after both entries
  // have been created.
  RdMachine m("[standins]\nbcdedit.fail=6\n");
  const auto values = RdValues('C', "", "pe.wim");
  const auto result = RUVUtil::RunRamDiskBootCommands(*RUVUtil::BuildRamDiskBootCommands(values), values, 60000);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.failedLine, 6u);
  // The tool was started and returned a failure, so this is not counted as a launch failure.
  EXPECT_FALSE(result.launchFailed);
  const auto store = m.Store();
  ASSERT_TRUE(store);
  // The clean-up deleted both half-made entries, and the boot sequence was never set.
  EXPECT_EQ(store->Find(RdLower(kRdG1)), nullptr);
  EXPECT_EQ(store->Find(RdLower(kRdG2)), nullptr);
  EXPECT_EQ(store->BootMgr()->Find("bootsequence"), nullptr);
  const std::string log = ReadFileBytes(m.Root() / "bcdedit.log");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 8) << log;  // six lines, then two deletions
}

TEST(RamDiskBootRun, TheFirstLineMayFail) {
  RdMachine m("[standins]\nbcdedit.fail=1\n");
  const auto values = RdValues('C', "", "pe.wim");
  // A failing first line, the delete of an options entry that does not exist, still lets the run
  // succeed.
  EXPECT_TRUE(RUVUtil::RunRamDiskBootCommands(*RUVUtil::BuildRamDiskBootCommands(values), values, 60000).ok);
}

TEST(RamDiskBootRun, ALineThatIsNotBcdeditRunsNothing) {
  RdMachine m;
  const auto values = RdValues('C', "", "pe.wim");
  const auto result = RUVUtil::RunRamDiskBootCommands({"bcdedit /enum", "cmd /c exit 0"}, values, 60000);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.failedLine, 2u);
  EXPECT_TRUE(result.launchFailed);
}

TEST(RamDiskBootRun, AHungLineIsEndedAndTheEntriesTakenAway) {
  // The ini makes the third run of the tool hang, so only the per-line limit ends it.
  RdMachine m("[standins]\nbcdedit.hang=3\n");
  const auto values = RdValues('C', "", "pe.wim");
  // The limit is ample for the working lines and still ends the hung one.
  const auto result = RUVUtil::RunRamDiskBootCommands(*RUVUtil::BuildRamDiskBootCommands(values), values, 5000);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.failedLine, 3u);
  const auto store = m.Store();
  ASSERT_TRUE(store);
  // The options entry made by the second line is gone again after the hang.
  EXPECT_EQ(store->Find(RdLower(kRdG2)), nullptr);
  const std::string log = ReadFileBytes(m.Root() / "bcdedit.log");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5) << log;  // three lines, then two deletions
}

// A cancel while a line hangs ends that line at once (well before its limit) and takes the
// half-made entries away, as a failing line does.
TEST(RamDiskBootRun, ACancelEndsTheHungLineAndTakesTheEntriesAway) {
  RdMachine m("[standins]\nbcdedit.hang=3\n");
  const auto values = RdValues('C', "", "pe.wim");
  const std::filesystem::path logFile = m.Root() / "bcdedit.log";
  // Cancelled once the third line has been heard (and hangs).
  auto cancelled = [&logFile] {
    // Before the first line has run there is no log file yet, which counts as nothing heard.
    const std::string log = std::filesystem::exists(logFile) ? ReadFileBytes(logFile) : std::string();
    return std::count(log.begin(), log.end(), '\n') >= 3;
  };
  const auto start = std::chrono::steady_clock::now();
  const auto result =
      RUVUtil::RunRamDiskBootCommands(*RUVUtil::BuildRamDiskBootCommands(values), values, 60000, cancelled);
  // The bound is far under the 60000 limit, so passing shows the cancel ended the hung line rather
  // than the limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_FALSE(result.ok);
  // A cancel is reported apart from a plain failure, still naming the line that was running.
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(result.failedLine, 3u);
  const auto store = m.Store();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Find(RdLower(kRdG1)), nullptr);
  EXPECT_EQ(store->Find(RdLower(kRdG2)), nullptr);
  EXPECT_EQ(store->BootMgr()->Find("bootsequence"), nullptr);
  const std::string log = ReadFileBytes(logFile);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5) << log;  // three lines, then two deletions
}

}  // namespace
