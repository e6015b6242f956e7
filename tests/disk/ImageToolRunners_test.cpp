/*
 * Tests the runners that start DISM and wimlib-imagex and turn their console output into progress
 * figures. The first three tests feed text straight to the parsers. The fixtures build a
 * TempMachine whose [tools] settings, produced by each fixture's ToolSettings hook, map each tool
 * to one of three things: a shell script that records its arguments, a path that does not exist,
 * or the real wimlib-imagex front. A runner looks for the tool's file in C:\Windows\System32, then
 * SysWOW64, and throws without starting anything when neither holds it. The real-tool tests check
 * the result with wimlib-imagex itself and with the WIMMount registry list.
 */
#include "disk/ImageToolRunners.h"
#include "disk/PeInstallCommands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/host/MountInfo.h"
#include "platform/registry/Registry.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

namespace fs = std::filesystem;
using namespace RUVUtil;
using sandpiper::test::ReadFileBytes;
using sandpiper::test::RunTool;
using sandpiper::test::TempMachine;

namespace {

// ---- Reading the tools' output --------------------------------------------------------------

TEST(DismProgress, TheNumberBeforeTheFirstPercentSign) {
  struct Case {
    std::string read;
    std::optional<int> expected;
  };
  // The five characters before the first '%' must read as a number from 0 to 100, and its whole
  // part is kept. In "\r[====...45.0%" they are "=45.0", giving 45. In "[==101.0%" they are
  // "101.0", above 100, so nothing is returned.
  const Case cases[] = {
      {"[                          10.0%                          ]", 10},
      {" 10.0%", 10},
      {"\r[=========================45.0%                          ]", 45},
      {"[==========================100.0%==========================]", 100},
      {"\r[                           5.0%", 5},
      {"Mounting image\r\n[==========================100.0%==========================]\r\n", 100},
      {"first  30.0% then  60.0%", 30},  // two percentages: the first counts
      {"12.5%", std::nullopt},           // fewer than five characters before it
      {"%  50.0%", std::nullopt},        // the first '%' has nothing before it
      {"no number here", std::nullopt},
      {"[=====%", std::nullopt},         // the bar alone
      {"abcde%", std::nullopt},
      {"99999999999%", std::nullopt},    // only five characters count: 99999 is no percentage
      {"[55555%", std::nullopt},
      {"[==101.0%", std::nullopt},
      {"[ -5.0%", std::nullopt},
      {"", std::nullopt},
  };
  // Streaming the input makes a failing case name itself.
  for (const Case& c : cases) EXPECT_EQ(detail::ParseDismRead(c.read), c.expected) << c.read;
}

TEST(DismProgress, UnmountPassesOnlyWhatFollowsTheFirstHundred) {
  // The filter keeps a mark across Feed calls, so one object must see a single unmount's reads in
  // order.
  detail::CUnmountProgress filter;
  std::vector<int> passed;
  // Trace: 30 comes before any hundred and is dropped. "Saving [==100.0%]" sets the mark but is
  // not passed. 20 passes. The second hundred is not passed. 50 passes, and "no number" yields
  // nothing. The result is {20, 50}.
  for (const char* read : {"[  30.0%", "Saving [==100.0%]", "[====20.0%  ", "[==100.0%", "[ 50.0%", "no number"})
    if (auto value = filter.Feed(read)) passed.push_back(*value);
  EXPECT_EQ(passed, (std::vector<int>{20, 50}));

  detail::CUnmountProgress fresh;  // every call starts with the mark clear
  // 70 arrives before any hundred, so this fresh filter passes nothing.
  EXPECT_EQ(fresh.Feed("[  70.0%"), std::nullopt);
}

TEST(WimlibProgress, PhasesMapOntoOneScale) {
  struct Case {
    std::string read;
    std::optional<int> expected;
  };
  // Each phase covers its own part of one 0..100 scale. At 25 %, extracting file data lands at 32,
  // and at 100 % it lands at 85. Applying metadata at 100 % stops at 99, and creating files at 50
  // % gives 7.
  const Case cases[] = {
      {"\rExtracting file data: 1 KiB of 4 KiB (25%) done", 32},
      {"\rApplying metadata to files: 10 of 10 (100%) done", 99},
      {"\rCreating files: 5 of 10 (50%) done", 7},
      {"Extracting file data: 3 MiB of 3 MiB (100%) done", 85},
      // "Creating files" stands after "Extracting file data": phase 0.
      {"Extracting file data: (90%) done\rCreating files: 1 of 2 (50%) done", 7},
      // The last '%' counts; blanks among the digits are dropped.
      {"Extracting file data: (10%) (20%) ... 1 2%", 23},
      {"Extracting file data: (250%)", 85},  // clamped to 100
      {"Extracting file data: (%) done", std::nullopt},
      {"Archiving file data: 1 KiB of 4 KiB (25%) done", std::nullopt},  // no phase of an apply
      {"Creating files: 99999999999%", std::nullopt},
      {"Creating files without a percentage", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(detail::ParseWimlibRead(c.read), c.expected) << c.read;
}

// ---- Runs -------------------------------------------------------------------------------------

class RunnerTest : public ::testing::Test {
 protected:
  // SetUp calls the virtual hook after the fixture object is fully built, so each derived
  // fixture's override decides the [tools] section.
  void SetUp() override { machine_ = std::make_unique<TempMachine>("[tools]\n" + ToolSettings()); }
  virtual std::string ToolSettings() { return ""; }

  fs::path C() const { return machine_->DriveC(); }

  // An empty file where the runners look for the tool.
  void PlaceTool(const std::string& folder, const std::string& name) {
    // Paths under drives/C of the machine root appear to the runners as C:, so this file is what
    // the runner's look-up finds. The configured script is what actually runs.
    machine_->WriteFile("drives/C/Windows/" + folder + "/" + name, "");
  }

  // A script standing in for a tool: writes its arguments, one a line, to args.txt, prints
  // `output` and ends with `exitCode`.
  void WriteScript(const std::string& name, const std::string& output, int exitCode) {
    // The output text goes into printf's format, so callers double any '%' and write "\\n" for a
    // line break. The '>' redirection replaces args.txt on every run.
    const fs::path script = machine_->WriteFile(
        "bin/" + name, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (machine_->Root() / "args.txt").string() +
                           "\"\nprintf '" + output + "'\nexit " + std::to_string(exitCode) + "\n");
    ::chmod(script.c_str(), 0755);
  }

  // Holds only the last run's arguments, one per element, because each run overwrites the file.
  std::vector<std::string> ArgsSeen() const {
    std::vector<std::string> lines;
    std::ifstream in(machine_->Root() / "args.txt");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Only a script run creates args.txt, so its absence shows that no tool was started since the
  // file was last removed.
  bool ToolRan() const { return fs::exists(machine_->Root() / "args.txt"); }

  std::unique_ptr<TempMachine> machine_;
};

class ScriptedDism : public RunnerTest {
 protected:
  // The scripts exist under bin, but each test still has to place the tool's file under C:\Windows
  // before a runner will start it.
  std::string ToolSettings() override { return "dism.exe=bin/dism\nwimlib-imagex.exe=bin/wimlib\n"; }
};

// Both scripts exist, yet no tool file is placed, so every runner must fail on the look-up.
TEST_F(ScriptedDism, NoToolInEitherFolderThrowsAndStartsNothing) {
  WriteScript("dism", "", 0);
  WriteScript("wimlib", "", 0);
  std::vector<int> calls;
  auto record = [&calls](int p) { calls.push_back(p); };
  try {
    DismMountImage("C:\\pe.wim", 1, "C:\\mnt", record);
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    // The DISM message is compared as it stands in this source, whereas the wimlib message below
    // is expected in code page 936.
    EXPECT_STREQ(error.what(), "找不到Dism.exe");
  }
  EXPECT_THROW(DismUnmountImage("C:\\mnt", true, record), std::runtime_error);
  EXPECT_THROW(DismApplyImage("C:\\pe.wim", 1, "C:\\a", record), std::runtime_error);
  EXPECT_THROW(DismAddPackage("C:\\img", "C:\\p.cab", record), std::runtime_error);
  try {
    WimlibApplyImage("C:\\pe.wim", 1, "C:\\a", record);
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    // Code page 936, not UTF-8.
    EXPECT_EQ(std::string(error.what()), platform::codepage::Encode(936, L"找不到wimlib-imagex.exe"));
    // The 936 bytes differ from the UTF-8 bytes of the same text, so this line rules out a UTF-8
    // message.
    EXPECT_NE(std::string(error.what()), "找不到wimlib-imagex.exe");
  }
  // A failed look-up reports no progress and starts no process.
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(ToolRan());
}

// Only SysWOW64 holds dism.exe, and the runner still finds it. The script's exit code 5 comes back
// even with no callback.
TEST_F(ScriptedDism, TheSysWow64ToolIsUsedWhenSystem32HasNone) {
  PlaceTool("SysWOW64", "dism.exe");
  WriteScript("dism", "", 5);
  EXPECT_EQ(DismMountImage("C:\\pe.wim", 1, "C:\\mnt", nullptr), 5);
  EXPECT_TRUE(ToolRan());
}

TEST_F(ScriptedDism, AFailingToolsCodeIsPassedOnAfterAHundred) {
  PlaceTool("System32", "dism.exe");
  // In printf, "%%" prints a single '%', so the runner reads "[====...45.0%" after a line of text.
  WriteScript("dism", "Mounting image\\n[==========================45.0%%", 87);
  std::vector<int> calls;
  // Clearing the last error first proves that the runner itself sets it to the tool's exit code.
  platform::SetLastError(0);
  EXPECT_EQ(DismMountImage("C:\\pe.wim", 1, "C:\\mnt", [&calls](int p) { calls.push_back(p); }), 87);
  EXPECT_EQ(platform::GetLastError(), 87u);
  ASSERT_FALSE(calls.empty());
  // The run ends with a report of 100 even though the tool failed and printed only 45.
  EXPECT_EQ(calls.back(), 100);
  for (int p : calls) EXPECT_TRUE(p == 45 || p == 100) << p;
}

// Neither a null function pointer nor an empty std::function stops the run, and the exit code and
// last error still pass on.
TEST_F(ScriptedDism, AnEmptyCallbackChangesNothing) {
  PlaceTool("System32", "dism.exe");
  WriteScript("dism", "[  10.0%%", 3);
  EXPECT_EQ(DismApplyImage("C:\\pe.wim", 2, "C:\\a", nullptr), 3);
  EXPECT_EQ(platform::GetLastError(), 3u);
  EXPECT_EQ(DismUnmountImage("C:\\mnt", false, {}), 3);
}

TEST_F(ScriptedDism, TheToolsReceiveTheirArgumentsAsTheRealToolsWould) {
  PlaceTool("System32", "dism.exe");
  PlaceTool("System32", "wimlib-imagex.exe");
  WriteScript("dism", "", 0);
  WriteScript("wimlib", "", 0);

  // The mount folder ends in a backslash. It must still arrive intact as one argument, not joined
  // with the next.
  ASSERT_EQ(DismMountImage("C:\\my images\\pe.wim", 1, "C:\\mount dir\\", nullptr), 0);
  EXPECT_EQ(ArgsSeen(), (std::vector<std::string>{"/mount-image", "/imagefile:C:\\my images\\pe.wim", "/index:1",
                                                  "/mountdir:C:\\mount dir\\"}));
  ASSERT_EQ(DismUnmountImage("C:\\mount dir\\", true, nullptr), 0);
  // A true commit flag becomes /commit, and a false one becomes /discard.
  EXPECT_EQ(ArgsSeen(), (std::vector<std::string>{"/unmount-image", "/mountdir:C:\\mount dir\\", "/commit"}));
  ASSERT_EQ(DismUnmountImage("C:\\mnt", false, nullptr), 0);
  EXPECT_EQ(ArgsSeen(), (std::vector<std::string>{"/unmount-image", "/mountdir:C:\\mnt", "/discard"}));
  // The two folders DISM takes without quotes get them only when they hold a blank.
  ASSERT_EQ(DismApplyImage("C:\\pe.wim", 3, "C:\\apply here", nullptr), 0);
  EXPECT_EQ(ArgsSeen(), (std::vector<std::string>{"/apply-image", "/imagefile:C:\\pe.wim", "/index:3",
                                                  "/applydir:C:\\apply here"}));
  // /Image and /PackagePath both hold paths, and the blank in "a b.cab" must not split the
  // argument.
  ASSERT_EQ(DismAddPackage("C:\\offline", "C:\\pkgs\\a b.cab", nullptr), 0);
  EXPECT_EQ(ArgsSeen(), (std::vector<std::string>{"/Image:C:\\offline", "/Add-Package", "/PackagePath:C:\\pkgs\\a b.cab"}));
  // wimlib-imagex takes positional arguments: the verb, the image, the index, then the target.
  ASSERT_EQ(WimlibApplyImage("C:\\x y\\pe.wim", 2, "D:\\", nullptr), 0);
  EXPECT_EQ(ArgsSeen(), (std::vector<std::string>{"apply", "C:\\x y\\pe.wim", "2", "D:\\"}));
  // Text in the ANSI code page (GBK) arrives as the same characters.
  const std::string gbk = platform::codepage::Encode(936, L"C:\\镜像\\启动.wim");
  ASSERT_EQ(DismMountImage(gbk, 1, "C:\\mnt", nullptr), 0);
  EXPECT_EQ(ArgsSeen()[1], "/imagefile:C:\\镜像\\启动.wim");
}

// The PE side's wide entry points reach the same runners with the ANSI forms of their texts.
TEST_F(ScriptedDism, WideEntryPointsPassTheAnsiForms) {
  PlaceTool("System32", "dism.exe");
  PlaceTool("System32", "wimlib-imagex.exe");
  WriteScript("dism", "", 0);
  WriteScript("wimlib", "", 4);
  std::vector<int> seen;
  // The script prints no progress, so the runner's closing 100 is the only call the callback gets.
  ASSERT_EQ(DismApplyImageW(L"C:\\镜像\\系统.wim", 2, L"D:\\", [&](int p) { seen.push_back(p); }), 0);
  EXPECT_EQ(ArgsSeen(), (std::vector<std::string>{"/apply-image", "/imagefile:C:\\镜像\\系统.wim", "/index:2",
                                                  "/applydir:D:\\"}));
  EXPECT_EQ(seen, std::vector<int>{100});
  ASSERT_EQ(DismAddPackageW(L"D:\\", L"C:\\驱动\\a.cab", nullptr), 0);
  EXPECT_EQ(ArgsSeen(), (std::vector<std::string>{"/Image:D:\\", "/Add-Package", "/PackagePath:C:\\驱动\\a.cab"}));
  EXPECT_EQ(WimlibApplyImageW(L"C:\\镜像\\系统.wim", 1, L"D:\\", nullptr), 4);  // the tool's code passes on
  EXPECT_EQ(ArgsSeen(), (std::vector<std::string>{"apply", "C:\\镜像\\系统.wim", "1", "D:\\"}));
}

TEST_F(ScriptedDism, APathWithAQuoteOrALineTooLongStartsNothing) {
  PlaceTool("System32", "dism.exe");
  PlaceTool("System32", "wimlib-imagex.exe");
  WriteScript("dism", "", 0);
  WriteScript("wimlib", "", 0);
  std::vector<int> calls;
  auto record = [&calls](int p) { calls.push_back(p); };

  // An embedded quote would split the argument and add "/index:2". The runner refuses it with
  // ERROR_INVALID_NAME before starting the tool.
  EXPECT_EQ(DismMountImage("C:\\pe.wim\" /index:2 \"", 1, "C:\\mnt", record), static_cast<int>(ERROR_INVALID_NAME));
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_NAME);
  EXPECT_EQ(DismApplyImage("C:\\pe.wim", 1, "C:\\a\"b", record), static_cast<int>(ERROR_INVALID_NAME));

  // DISM: 511 bytes at most. The fixed part of the mount line with a 1-digit index is 72 bytes
  // besides the two paths ("C:\Windows\System32\dism.exe /mount-image /imagefile:"" /index:1
  // /mountdir:""").
  const std::string mountDir = "C:\\mnt";
  // The mount line always quotes both paths, so the fixed part holds both empty quote pairs plus
  // the mount folder.
  const std::size_t fixed = std::string("C:\\Windows\\System32\\dism.exe /mount-image /imagefile:\"\" /index:1 "
                                        "/mountdir:\"\"").size() + mountDir.size();
  // The image path is 3 + (511 - fixed - 3) bytes long, so the whole line comes to exactly 511
  // bytes, the most DISM allows. One more 'a' makes 512.
  const std::string fits = "C:\\" + std::string(511 - fixed - 3, 'a');
  EXPECT_EQ(DismMountImage(fits, 1, mountDir, nullptr), 0);
  EXPECT_TRUE(ToolRan());
  // Removing args.txt makes ToolRan at the end report only on the calls that follow.
  fs::remove(machine_->Root() / "args.txt");
  // The over-long line is refused with ERROR_FILENAME_EXCED_RANGE, and the tool does not run.
  EXPECT_EQ(DismMountImage(fits + "a", 1, mountDir, record), static_cast<int>(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_EQ(platform::GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  // wimlib: 1,023 bytes.
  EXPECT_EQ(WimlibApplyImage("C:\\" + std::string(1100, 'w'), 1, "C:\\t", record),
            static_cast<int>(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(ToolRan());
}

class UnstartableDism : public RunnerTest {
 protected:
  // The tool files are placed but the configured program does not exist, so the look-up succeeds
  // and the start fails.
  std::string ToolSettings() override { return "dism.exe=bin/missing\nwimlib-imagex.exe=bin/missing\n"; }
};

// Apply and add-package turn the start failure into an exception. Mount, unmount and wimlib apply
// instead return ERROR_FILE_NOT_FOUND and set it as the last error.
TEST_F(UnstartableDism, ApplyAndAddPackageThrowTheOthersReturnTheStartError) {
  PlaceTool("System32", "dism.exe");
  PlaceTool("System32", "wimlib-imagex.exe");
  std::vector<int> calls;
  auto record = [&calls](int p) { calls.push_back(p); };
  try {
    DismApplyImage("C:\\pe.wim", 1, "C:\\a", record);
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "创建命令通道失败");
  }
  EXPECT_THROW(DismAddPackage("C:\\img", "C:\\p.cab", record), std::runtime_error);
  EXPECT_EQ(DismMountImage("C:\\pe.wim", 1, "C:\\mnt", record), static_cast<int>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(DismUnmountImage("C:\\mnt", true, record), static_cast<int>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(WimlibApplyImage("C:\\pe.wim", 1, "C:\\a", record), static_cast<int>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(platform::GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(calls.empty());
}

// ---- The real tools: the DISM stand-in over wimlib-imagex, and wimlib-imagex itself -----------

class RealTools : public RunnerTest {
 protected:
  // Debian's wimlib-imagex through its front, which maps the machine's paths.
  std::string ToolSettings() override {
    // Only wimlib-imagex.exe is mapped here, to the front under the test binaries' standins
    // folder.
    return "wimlib-imagex.exe=" + (sandpiper::test::TestBinDir() / "standins" / "tools" / "wimlib-imagex").string() +
           "\n";
  }
  void SetUp() override {
    RunnerTest::SetUp();
    // Both tool files must exist under System32 for the runners to start anything.
    PlaceTool("System32", "dism.exe");
    PlaceTool("System32", "wimlib-imagex.exe");
    // A tiny image built here with wimlib-imagex: two files and a folder.
    const fs::path source = machine_->Root() / "source";
    fs::create_directories(source / "Windows" / "System32");
    std::ofstream(source / "Windows" / "System32" / "startnet.cmd") << "wpeinit\r\n";
    std::ofstream(source / "readme.txt") << "old";
    // The blanks in the folder name put quoting to the test on every call that names the image.
    image_ = C() / "images with blanks" / "boot.wim";
    fs::create_directories(image_.parent_path());
    int code = -1;
    // An uncompressed capture named PE. A failed capture aborts the test inside SetUp.
    RunTool({"wimlib-imagex", "capture", source.string(), image_.string(), "PE", "--compress=none"}, {}, &code);
    ASSERT_EQ(code, 0);
  }

  // Lists image 1's paths through wimlib-imagex, so that tests can check the image without
  // mounting it.
  std::string ImageListing() {
    int code = -1;
    std::string out = RunTool({"wimlib-imagex", "dir", image_.string(), "1"}, {}, &code);
    EXPECT_EQ(code, 0);
    return out;
  }

  // Looks in the WIMMount registry list for any entry whose Mount Path equals the given folder.
  static bool Mounted(const std::wstring& mountPath) {
    HKEY list = nullptr;
    if (platform::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\WIMMount\\Mounted Images", 0, KEY_READ,
                                &list) != ERROR_SUCCESS)
      return false;
    bool found = false;
    // Enumeration stops at the first index that does not return ERROR_SUCCESS, which includes the
    // end of the list.
    for (DWORD i = 0;; ++i) {
      wchar_t name[128];
      // The length is reset each pass because RegEnumKeyExW writes the name's length back into it.
      DWORD length = 128;
      if (platform::RegEnumKeyExW(list, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      char value[1024] = {};  // UTF-16LE bytes, as the registry keeps them
      DWORD size = sizeof value;
      // The size read includes the terminating null, so the decoded text is compared with the path
      // plus L'\0'.
      if (platform::RegGetValueW(list, name, L"Mount Path", RRF_RT_REG_SZ, nullptr, value, &size) == ERROR_SUCCESS &&
          platform::codepage::FromUtf16LEBytes(std::string(value, size)) == mountPath + L'\0')
        found = true;
    }
    platform::RegCloseKey(list);
    return found;
  }

  fs::path image_;
};

// Requires a non-empty list that never falls, starts at 0 or above, and ends at 100. For example,
// {0, 45, 45, 100} passes, while {50, 30, 100} fails on the fall.
bool Rising(const std::vector<int>& calls) {
  for (std::size_t i = 1; i < calls.size(); ++i)
    if (calls[i] < calls[i - 1]) return false;
  return !calls.empty() && calls.front() >= 0 && calls.back() == 100;
}

TEST_F(RealTools, MountChangeCommitShowsInTheImage) {
  fs::create_directories(C() / "work" / "mount dir");
  std::vector<int> calls;
  auto record = [&calls](int p) { calls.push_back(p); };
  // Both the image path and the mount folder contain blanks.
  ASSERT_EQ(DismMountImage("C:\\images with blanks\\boot.wim", 1, "C:\\work\\mount dir", record), 0);
  EXPECT_TRUE(Rising(calls));
  const fs::path mounted = C() / "work" / "mount dir";
  EXPECT_EQ(ReadFileBytes(mounted / "readme.txt"), "old");
  EXPECT_EQ(ReadFileBytes(mounted / "Windows" / "System32" / "startnet.cmd"), "wpeinit\r\n");
  // A successful mount must add a registry entry for the folder.
  EXPECT_TRUE(Mounted(L"C:\\work\\mount dir"));

  // The program's changes to the mounted image.
  fs::create_directories(mounted / "Program Files" / "VAZA");
  std::ofstream(mounted / "Program Files" / "VAZA" / "identifier") << "eyJrZXkiOjF9";
  std::ofstream(mounted / "readme.txt", std::ios::trunc) << "new";
  fs::remove(mounted / "Windows" / "System32" / "startnet.cmd");

  calls.clear();
  // The trailing backslash must still match the mount made without one.
  ASSERT_EQ(DismUnmountImage("C:\\work\\mount dir\\", true, record), 0);
  EXPECT_EQ(calls.back(), 100);
  for (int p : calls) EXPECT_TRUE(p >= 0 && p <= 100) << p;
  // After the unmount the folder stays but is empty, and its registry entry is gone.
  EXPECT_TRUE(fs::is_directory(mounted));
  EXPECT_TRUE(fs::is_empty(mounted));
  EXPECT_FALSE(Mounted(L"C:\\work\\mount dir"));

  const std::string listing = ImageListing();
  // The new file, the deletion and the rewritten readme.txt must all be in image 1 after the
  // commit.
  EXPECT_NE(listing.find("/Program Files/VAZA/identifier"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("startnet.cmd"), std::string::npos) << listing;
  int code = -1;
  EXPECT_EQ(RunTool({"wimlib-imagex", "extract", image_.string(), "1", "/readme.txt", "--to-stdout"}, {}, &code), "new");
  EXPECT_EQ(RunTool({"wimlib-imagex", "extract", image_.string(), "1", "/Program Files/VAZA/identifier",
                     "--to-stdout"}, {}, &code),
            "eyJrZXkiOjF9");
}

TEST_F(RealTools, DiscardLeavesTheImageAsItWas) {
  fs::create_directories(C() / "mnt");
  const std::string before = ImageListing();
  ASSERT_EQ(DismMountImage("C:\\images with blanks\\boot.wim", 1, "C:\\mnt", nullptr), 0);
  std::ofstream(C() / "mnt" / "added.txt") << "x";
  ASSERT_EQ(DismUnmountImage("C:\\mnt", false, nullptr), 0);
  EXPECT_TRUE(fs::is_empty(C() / "mnt"));
  // A discard leaves the listing exactly as it was before the mount.
  EXPECT_EQ(ImageListing(), before);
  EXPECT_FALSE(Mounted(L"C:\\mnt"));
}

TEST_F(RealTools, TheStandInsErrorsArePassedOn) {
  fs::create_directories(C() / "mnt");
  EXPECT_EQ(DismMountImage("C:\\images with blanks\\missing.wim", 1, "C:\\mnt", nullptr),
            static_cast<int>(ERROR_FILE_NOT_FOUND));
  // Nothing is mounted at C:\mnt yet, so the unmount reports ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(DismUnmountImage("C:\\mnt", true, nullptr), static_cast<int>(ERROR_PATH_NOT_FOUND));  // not mounted
  std::ofstream(C() / "mnt" / "busy.txt") << "x";
  // A mount folder that holds a file is refused with ERROR_DIR_NOT_EMPTY.
  EXPECT_EQ(DismMountImage("C:\\images with blanks\\boot.wim", 1, "C:\\mnt", nullptr),
            static_cast<int>(ERROR_DIR_NOT_EMPTY));
  fs::create_directories(C() / "empty");
  std::vector<int> calls;
  // An index the image does not have: wimlib-imagex refuses, the stand-in reports it.
  EXPECT_EQ(DismMountImage("C:\\images with blanks\\boot.wim", 7, "C:\\empty", [&calls](int p) { calls.push_back(p); }),
            static_cast<int>(ERROR_GEN_FAILURE));
  // Even a failed mount ends its progress at 100, and it leaves the folder empty and unregistered.
  EXPECT_EQ(calls.back(), 100);
  EXPECT_TRUE(fs::is_empty(C() / "empty"));
  EXPECT_FALSE(Mounted(L"C:\\empty"));
}

TEST_F(RealTools, DismApplyAndAddPackage) {
  fs::create_directories(C() / "target dir");
  std::vector<int> calls;
  ASSERT_EQ(DismApplyImage("C:\\images with blanks\\boot.wim", 1, "C:\\target dir", [&calls](int p) { calls.push_back(p); }),
            0);
  EXPECT_TRUE(Rising(calls));
  EXPECT_EQ(ReadFileBytes(C() / "target dir" / "readme.txt"), "old");

  // The package's bytes are only compared after the call, so any content serves here.
  machine_->WriteFile("drives/C/pkgs/lang pack.cab", "MSCF cabinet");
  calls.clear();
  ASSERT_EQ(DismAddPackage("C:\\target dir", "C:\\pkgs\\lang pack.cab", [&calls](int p) { calls.push_back(p); }), 0);
  EXPECT_EQ(calls.back(), 100);
  EXPECT_EQ(ReadFileBytes(C() / "target dir" / "Windows" / "servicing" / "Packages" / "lang pack.cab"), "MSCF cabinet");
  // A folder that holds no Windows image.
  fs::create_directories(C() / "not an image");
  EXPECT_EQ(DismAddPackage("C:\\not an image", "C:\\pkgs\\lang pack.cab", nullptr), static_cast<int>(ERROR_PATH_NOT_FOUND));
}

// ---- What a commit carries into the image --------------------------------------------------

// The two ways the DISM stand-in mounts: read-write over FUSE (`wimlib-imagex mountrw`), and the
// extracted tree whose changes the commit works out itself.
enum class MountKind { kFuse, kExtract };

// A tree as files, folders and links (a file's bytes, a link's text), by path below its root.
std::map<std::string, std::string> TreeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  // recursive_directory_iterator does not follow directory links by default, so the link "sys" is
  // recorded but its target is not walked.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // Keys are relative paths with '/', so the trees from the mount folder and from the applied
    // image compare with ==.
    const std::string name = it->path().lexically_relative(root).generic_string();
    // symlink_status describes the link itself rather than its target, so a link to a folder is
    // recorded as a link.
    const fs::file_status status = fs::symlink_status(it->path());
    if (fs::is_symlink(status))
      tree[name] = "link " + fs::read_symlink(it->path()).string();
    else if (fs::is_directory(status))
      tree[name] = "folder";
    else
      tree[name] = "file " + ReadFileBytes(it->path());
  }
  return tree;
}

class CommitCarries : public RealTools, public ::testing::WithParamInterface<MountKind> {
 protected:
  std::string ToolSettings() override {
    // The extract kind adds a [standins] section with dism.mount=extract. The FUSE kind keeps the
    // plain settings.
    return RealTools::ToolSettings() + (GetParam() == MountKind::kExtract ? "[standins]\ndism.mount=extract\n" : "");
  }
  void SetUp() override {
    // The skip comes before the base SetUp, so no machine or image is built when FUSE is missing.
    if (GetParam() == MountKind::kFuse && !fs::exists("/dev/fuse")) GTEST_SKIP() << "no FUSE here";
    RealTools::SetUp();
  }

  // A richer image than the fixture's: nested folders, files of the same size, a relative link.
  bool MakeImage() {
    const fs::path source = machine_->Root() / "rich";
    fs::create_directories(source / "Windows" / "System32" / "drivers");
    fs::create_directories(source / "Program Files" / "Old" / "deep");
    std::ofstream(source / "Windows" / "System32" / "pecmd.ini") << "EXEC X:\\start.cmd\r\n";
    std::ofstream(source / "Windows" / "System32" / "drivers" / "a.sys") << "driver a";
    std::ofstream(source / "Program Files" / "Old" / "deep" / "x.txt") << "deep x";
    std::ofstream(source / "Program Files" / "Old" / "y.txt") << "old y";
    std::ofstream(source / "readme.txt") << "old";
    std::ofstream(source / "stays.txt") << "untouched";
    fs::create_symlink("Windows/System32", source / "sys");
    // Replaces the fixture's uncompressed image with a compressed capture of the richer tree, then
    // deletes the source. The tree therefore lives only in the image.
    fs::remove(image_);
    int code = -1;
    RunTool({"wimlib-imagex", "capture", source.string(), image_.string(), "PE"}, {}, &code);
    fs::remove_all(source);
    return code == 0;
  }

  fs::path MountDir() const { return C() / "mnt"; }

  // Both sides are canonical paths, so a FUSE mount only counts when the live mount table lists
  // that exact folder with type fuse.wimfs.
  bool ShowsAsFuseMount() const {
    const std::string point = fs::canonical(MountDir()).string();
    for (const auto& entry : platform::host::LiveMounts())
      if (entry.mountPoint == point && entry.type == "fuse.wimfs") return true;
    return false;
  }

  // Image 1 as wimlib-imagex applies it.
  std::map<std::string, std::string> ImageTree() {
    // Clearing the output folder first keeps files from an earlier apply out of the tree.
    const fs::path out = machine_->Root() / "applied";
    fs::remove_all(out);
    int code = -1;
    RunTool({"wimlib-imagex", "apply", image_.string(), "1", out.string()}, {}, &code);
    EXPECT_EQ(code, 0);
    return TreeOf(out);
  }
};

// A captureless lambda converts to the plain function pointer, so kChanges can be a constant
// array.
struct SChange {
  const char* name;
  void (*apply)(const fs::path& mounted);
};

void WriteText(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::trunc) << text; }

// Each change assumes the tree that MakeImage builds, with readme.txt, Program Files/Old and the
// link sys present. NoChangeAndDiscardLeaveTheImage uses the last entry.
const SChange kChanges[] = {
    {"file changed, same size", [](const fs::path& m) { WriteText(m / "readme.txt", "new"); }},
    {"file grown", [](const fs::path& m) { WriteText(m / "Windows/System32/pecmd.ini", "SET X=1\r\nEXEC X:\\start.cmd\r\n"); }},
    {"file added", [](const fs::path& m) { WriteText(m / "Windows/System32/added.ini", "added"); }},
    {"file deleted", [](const fs::path& m) { fs::remove(m / "Windows/System32/drivers/a.sys"); }},
    {"folder added",
     [](const fs::path& m) {
       fs::create_directories(m / "Program Files/VAZA/sub");
       WriteText(m / "Program Files/VAZA/identifier", "eyJrZXkiOjF9");
       WriteText(m / "Program Files/VAZA/sub/KitewingAppPE.exe", "MZ program");
     }},
    {"folder removed", [](const fs::path& m) { fs::remove_all(m / "Program Files/Old"); }},
    {"file replaced by a folder",
     [](const fs::path& m) {
       fs::remove(m / "readme.txt");
       fs::create_directory(m / "readme.txt");
       WriteText(m / "readme.txt/inner.txt", "inner");
     }},
    {"folder replaced by a file",
     [](const fs::path& m) {
       fs::remove_all(m / "Program Files/Old");
       WriteText(m / "Program Files/Old", "now a file");
     }},
    {"file renamed", [](const fs::path& m) { fs::rename(m / "readme.txt", m / "renamed.txt"); }},
    {"folder renamed", [](const fs::path& m) { fs::rename(m / "Program Files/Old", m / "Program Files/New"); }},
    {"file moved over another",
     [](const fs::path& m) { fs::rename(m / "Program Files/Old/y.txt", m / "readme.txt"); }},
    {"link retargeted",
     [](const fs::path& m) {
       fs::remove(m / "sys");
       fs::create_symlink("Program Files", m / "sys");
     }},
    {"link replaced by a file",
     [](const fs::path& m) {
       fs::remove(m / "sys");
       WriteText(m / "sys", "plain");
     }},
    {"all at once",
     [](const fs::path& m) {
       WriteText(m / "readme.txt", "new");
       fs::remove(m / "Windows/System32/drivers/a.sys");
       fs::create_directories(m / "Program Files/VAZA");
       WriteText(m / "Program Files/VAZA/identifier", "id");
       fs::rename(m / "Program Files/Old", m / "Windows/Old");
       fs::remove_all(m / "Windows/Old/deep");
     }},
};

// Each change, alone, made in the mounted folder right after the mount (within the clock's tick
// when it can) and committed: image 1 then holds exactly what the folder held.
TEST_P(CommitCarries, EachChangeReachesTheImage) {
  // Each change runs against a freshly captured image and a fresh mount, so no change sees
  // another's effects.
  for (const SChange& change : kChanges) {
    SCOPED_TRACE(change.name);
    ASSERT_TRUE(MakeImage());
    fs::create_directories(MountDir());
    ASSERT_EQ(DismMountImage("C:\\images with blanks\\boot.wim", 1, "C:\\mnt", nullptr), 0);
    // The extract kind must not show up as a FUSE mount, and the FUSE kind must.
    EXPECT_EQ(ShowsAsFuseMount(), GetParam() == MountKind::kFuse);
    EXPECT_TRUE(Mounted(L"C:\\mnt"));
    change.apply(MountDir());
    // The folder's state just before the unmount is the expected content of image 1 afterwards.
    const std::map<std::string, std::string> written = TreeOf(MountDir());
    ASSERT_EQ(DismUnmountImage("C:\\mnt", true, nullptr), 0);
    EXPECT_FALSE(Mounted(L"C:\\mnt"));
    EXPECT_TRUE(fs::is_empty(MountDir()));
    // Nothing of the mount is left beside the folder once the unmount has returned (wimlib's
    // staging folder goes with its server).
    for (const auto& entry : fs::directory_iterator(C()))
      EXPECT_EQ(entry.path().filename().string().find("staging"), std::string::npos) << entry.path();
    EXPECT_EQ(ImageTree(), written);
    int code = -1;
    // wimlib-imagex verify checks that the committed image is still whole.
    RunTool({"wimlib-imagex", "verify", image_.string()}, {}, &code);
    EXPECT_EQ(code, 0);
  }
}

// Nothing changed: the image keeps its bytes; a discard after changes keeps them too.
TEST_P(CommitCarries, NoChangeAndDiscardLeaveTheImage) {
  ASSERT_TRUE(MakeImage());
  const std::string before = ReadFileBytes(image_);
  fs::create_directories(MountDir());
  ASSERT_EQ(DismMountImage("C:\\images with blanks\\boot.wim", 1, "C:\\mnt", nullptr), 0);
  ASSERT_EQ(DismUnmountImage("C:\\mnt", true, nullptr), 0);
  // Only the extract kind is held to byte-identical output after an unchanged commit. The FUSE
  // kind is checked by its tree alone.
  if (GetParam() == MountKind::kExtract) {
    EXPECT_EQ(ReadFileBytes(image_), before);
  }
  const std::map<std::string, std::string> tree = ImageTree();
  ASSERT_EQ(DismMountImage("C:\\images with blanks\\boot.wim", 1, "C:\\mnt", nullptr), 0);
  // The last entry, "all at once", is made and then discarded, so the tree must match the one read
  // before it.
  kChanges[std::size(kChanges) - 1].apply(MountDir());
  ASSERT_EQ(DismUnmountImage("C:\\mnt", false, nullptr), 0);
  EXPECT_TRUE(fs::is_empty(MountDir()));
  EXPECT_EQ(ImageTree(), tree);
  EXPECT_FALSE(Mounted(L"C:\\mnt"));
  // The check passes when no dism folder exists under the machine root or when that folder is
  // empty.
  EXPECT_FALSE(fs::exists(machine_->Root() / "dism") && !fs::is_empty(machine_->Root() / "dism"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, CommitCarries, ::testing::Values(MountKind::kFuse, MountKind::kExtract),
                         [](const ::testing::TestParamInfo<MountKind>& kind) {
                           // These names become the suffixes of the instantiated tests' names.
                           return kind.param == MountKind::kFuse ? "Fuse" : "Extract";
                         });

// A wimlib-imagex that reports more than 100 %: the DISM stand-in's bar stays at 100 % and the
// figure holds back no later one (the bar reaches 100 % once, at the end).
class DismOverAScriptedWimlib : public RunnerTest {
 protected:
  std::string ToolSettings() override { return "wimlib-imagex.exe=bin/wimlib\n"; }
};

TEST_F(DismOverAScriptedWimlib, AFigureAboveAHundredIsNoProgress) {
  PlaceTool("System32", "wimlib-imagex.exe");
  // The script prints 25 %, then 125 % separated by carriage returns, with "%%" producing each
  // '%'.
  WriteScript("wimlib", "Extracting file data: 1 KiB of 4 KiB (25%%) done\\rExtracting file data: (125%%) done\\r", 0);
  machine_->WriteFile("drives/C/pe.wim", "image");
  fs::create_directories(C() / "target");
  const auto run = sandpiper::test::RunCommand({(sandpiper::test::TestBinDir() / "standins" / "tools" / "dism").string(),
                                                "/apply-image", "/imagefile:C:\\pe.wim", "/index:1",
                                                "/applydir:C:\\target"});
  ASSERT_EQ(run.exitCode, 0) << run.out;
  std::size_t hundreds = 0;
  // Counts every occurrence of "100.0%". The 125 % read must not add one to the single bar that
  // closes the run.
  for (std::size_t at = run.out.find("100.0%"); at != std::string::npos; at = run.out.find("100.0%", at + 1)) ++hundreds;
  EXPECT_EQ(hundreds, 1u) << run.out;
  EXPECT_NE(run.out.find("25.0%"), std::string::npos) << run.out;
}

TEST_F(RealTools, WimlibApplyReportsAtMost99UntilTheEnd) {
  std::vector<int> calls;
  // Every call before the last must stay at 99 or below, and the run closes with a single 100.
  ASSERT_EQ(WimlibApplyImage("C:\\images with blanks\\boot.wim", 1, "C:\\wim target\\", [&calls](int p) {
              calls.push_back(p);
            }),
            0);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), 100);
  for (std::size_t i = 0; i + 1 < calls.size(); ++i) EXPECT_LE(calls[i], 99);
  EXPECT_EQ(ReadFileBytes(C() / "wim target" / "readme.txt"), "old");
  // wimlib-imagex's own failure: an index the image does not have.
  EXPECT_NE(WimlibApplyImage("C:\\images with blanks\\boot.wim", 9, "C:\\wim target 2", nullptr), 0);
}

}  // namespace
