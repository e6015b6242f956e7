// The PE-side install commands against the tool stand-ins: each stand-in records what it was
// given under the machine root (its arguments, or diskpart's script as typed into its input).
// The answer file is read back and checked with xmllint.
#include "disk/PeInstallCommands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "platform/core/Clock.h"
#include "platform/core/Errors.h"
#include "platform/fs/PathMap.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

using namespace RUVUtil;
using namespace sandpiper::test;

namespace {

// Splits on newlines with std::getline, so a final newline adds no empty entry and any carriage
// return stays at the end of its line; the CR LF check in the option table relies on that.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// What a stand-in recorded: one line per call or per script line.
std::vector<std::string> Recorded(const TempMachine& m, const std::string& tool) {
  return Lines(ReadFileBytes(m.Root() / (tool + ".log")));
}

std::string Tabs(const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) out += (i ? "\t" : "") + args[i];
  return out;
}

// The limits for one test, restored afterwards.
struct ScopedLimits {
  // SetPeToolLimits hands back the limits it replaced; they are kept so the destructor can put
  // them back and later tests see the old limits.
  explicit ScopedLimits(PeToolLimits limits) : previous(SetPeToolLimits(limits)) {}
  ~ScopedLimits() { SetPeToolLimits(previous); }
  PeToolLimits previous;
};

// A machine whose script pauses go by on a fake clock.
struct PeMachine {
  // Members are built in declaration order, so the fake clock exists before ScopedClock installs
  // it; they are destroyed in reverse, so the clock is uninstalled before it is released.
  explicit PeMachine(const std::string& ini = "") : machine(ini), clock(std::make_shared<FakeClock>()), scoped(clock) {
    // The temporary folder exists on a running system.
    std::filesystem::create_directories(machine.DriveC() / "Users" / "User" / "AppData" / "Local" / "Temp");
  }
  TempMachine machine;
  std::shared_ptr<FakeClock> clock;
  platform::ScopedClock scoped;
};

// ---- The answer file ----

std::string ReadAnswerFile(const std::string& path) {
  // The path comes back in UTF-8 as the program sees it; it is widened and mapped onto the host
  // file system, and an unmappable path gives an empty string.
  const auto host = platform::fs::ToHostPath(platform::codepage::Utf8ToWideBytes(path));
  return host ? ReadFileBytes(*host) : std::string();
}

// The exact opening line of a component element, indented four spaces; only the component name and
// the architecture vary, so the cases can look for it as a whole line.
std::string Header(const std::string& name, const std::string& arch) {
  return "    <component name=\"" + name + "\" processorArchitecture=\"" + arch +
         "\" language=\"neutral\" xmlns:wcm=\"http://schemas.microsoft.com/WMIConfig/2002/State\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" publicKeyToken=\"31bf3856ad364e35\" "
         "versionScope=\"nonSxS\">";
}

// Architecture indexes seen here: 1 x86, 2 amd64, 3 arm, 4 arm64. The options are bit masks; each
// case lists whole lines that must appear and whole lines that must not.
TEST(UnattendFile, OptionTable) {
  struct Case {
    const char* name;
    int arch;
    int options;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"specialize only", 2, 0x04,
       {"  <settings pass=\"specialize\">", Header("Microsoft-Windows-Deployment", "amd64"), "          <Order>1</Order>",
        "          <Order>2</Order>"},
       {"  <settings pass=\"oobeSystem\">"}},
      {"shell setup without the OOBE skips", 1, 0x40,
       {"  <settings pass=\"oobeSystem\">", Header("Microsoft-Windows-Shell-Setup", "x86"),
        "        <TimeZone>China Standard Time</TimeZone>",
        "               <CommandLine>C:\\Windows\\Setup\\Scripts\\FirstLogon.cmd</CommandLine>"},
       {"      <OOBE>", "        <AutoLogon>", "  <settings pass=\"specialize\">"}},
      {"shell setup with the OOBE skips", 4, 0x08,
       {Header("Microsoft-Windows-Shell-Setup", "arm64"), "      <OOBE>", "         <SkipMachineOOBE>true</SkipMachineOOBE>",
        "         <SkipUserOOBE>true</SkipUserOOBE>"},
       {"        <AutoLogon>"}},
      // The Administrator's automatic logon only when asked for.
      {"automatic logon asked for", 2, 0x08 | kUnattendAutoLogon,
       {"        <AutoLogon>", "            <Enabled>true</Enabled>", "            <Username>Administrator</Username>",
        "            <LogonCount>65432</LogonCount>", "        </AutoLogon>"},
       {}},
      {"automatic logon without shell setup", 2, 0x20 | kUnattendAutoLogon,
       {Header("Microsoft-Windows-International-Core", "amd64"), "      <SystemLocale>zh-CN</SystemLocale>",
        "      <InputLocale>00000804</InputLocale>"},
       {"        <AutoLogon>", Header("Microsoft-Windows-Shell-Setup", "amd64")}},
      {"device encryption", 3, 0x80,
       {Header("Microsoft-Windows-SecureStartup-FilterDriver", "arm"),
        "      <PreventDeviceEncryption>true</PreventDeviceEncryption>", Header("Microsoft-Windows-EnhancedStorage-Adm", "arm"),
        "      <TCGSecurityActivationDisabled>1</TCGSecurityActivationDisabled>"},
       {}},
  };
  // One machine serves every case; each call writes its own file and returns its path.
  PeMachine pe;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The returned path must name a file that was written; an empty path means refusal.
    const std::string path = WriteUnattendFile(c.arch, c.options);
    ASSERT_FALSE(path.empty());
    EXPECT_NE(path.find("Tid"), std::string::npos) << path;
    const std::string text = ReadAnswerFile(path);
    ASSERT_GE(text.size(), 2u);
    // Every line ends in CR LF.
    for (const auto& line : Lines(text)) EXPECT_EQ(line.back(), '\r') << line;
    // Carriage returns are dropped so the expected lines can be written without them.
    std::string plain;
    for (char ch : text)
      if (ch != '\r') plain += ch;
    const auto lines = Lines(plain);
    // The declaration, the root element and its closing tag frame every file, whatever the
    // options.
    EXPECT_EQ(lines.front(), "<?xml version=\"1.0\" encoding=\"utf-8\"?>");
    EXPECT_EQ(lines[1], "<unattend xmlns=\"urn:schemas-microsoft-com:unattend\">");
    EXPECT_EQ(lines.back(), "</unattend>");
    // std::find matches whole lines, so indentation is part of each check.
    for (const auto& l : c.present) EXPECT_NE(std::find(lines.begin(), lines.end(), l), lines.end()) << l;
    for (const auto& l : c.absent) EXPECT_EQ(std::find(lines.begin(), lines.end(), l), lines.end()) << l;
    // Well-formed XML with the namespaces declared.
    const auto host = platform::fs::ToHostPath(platform::codepage::Utf8ToWideBytes(path));
    int code = -1;
    // xmllint exits with 0 only when the file parses as XML.
    RunTool({"xmllint", "--noout", host->string()}, {}, &code);
    EXPECT_EQ(code, 0);
  }
}

// Architecture 2 with option 0x04 gives the specialize pass alone, checked byte for byte with CR
// LF endings.
TEST(UnattendFile, SpecializePassWholeAndEmptyFile) {
  PeMachine pe;
  std::string expected =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<unattend xmlns=\"urn:schemas-microsoft-com:unattend\">\r\n"
      "  <settings pass=\"specialize\">\r\n" +
      Header("Microsoft-Windows-Deployment", "amd64") + "\r\n      <RunSynchronous>\r\n";
  // The two commands in the order they are expected to run; the loop gives them Order 1 and Order
  // 2.
  const char* paths[] = {
      "reg add HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\OOBE /v BypassNRO /t REG_DWORD /d 1 /f",
      "reg add HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\HideDesktopIcons\\NewStartPanel /v "
      "{20D04FE0-3AEA-1069-A2D8-08002B30309D} /t REG_DWORD /d 0 /f"};
  for (int i = 0; i < 2; ++i)
    expected += "        <RunSynchronousCommand wcm:action=\"add\">\r\n          <Order>" + std::to_string(i + 1) +
                "</Order>\r\n          <Path>" + paths[i] + "</Path>\r\n        </RunSynchronousCommand>\r\n";
  expected += "      </RunSynchronous>\r\n    </component>\r\n  </settings>\r\n</unattend>\r\n";
  EXPECT_EQ(ReadAnswerFile(WriteUnattendFile(2, 0x04)), expected);
  // An option without any part: the declaration and an empty element.
  EXPECT_EQ(ReadAnswerFile(WriteUnattendFile(2, 0x01)),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<unattend xmlns=\"urn:schemas-microsoft-com:unattend\">\r\n"
            "</unattend>\r\n");
}

TEST(UnattendFile, NoFileForABadIndexOrNoOptions) {
  PeMachine pe;
  // Architectures 0 and 5 fall outside the indexes 1 to 4, and options 0 selects nothing, so each
  // pair must be refused.
  for (auto [arch, options] : {std::pair{0, 0x04}, {5, 0x04}, {2, 0}}) {
    // Last error is cleared first, so the copy cannot pass by picking up a leftover error code.
    platform::SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(WriteUnattendFile(arch, options), "");
    // The copy reports the failure, never success.
    EXPECT_EQ(CopyUnattendToPanther('C', arch, options), static_cast<int>(ERROR_INVALID_PARAMETER));
  }
  // No refused call may leave a file in Panther.
  EXPECT_FALSE(std::filesystem::exists(pe.machine.DriveC() / "Windows" / "Panther" / "unattend.xml"));
}

TEST(UnattendFile, CopiedToPantherOnceOnly) {
  PeMachine pe;
  // Only the Windows folder is made here; the copy has to create Panther itself.
  std::filesystem::create_directories(pe.machine.DriveC() / "Windows");  // the applied image's
  // A result of 0 with last error left at ERROR_SUCCESS means the copy succeeded.
  ASSERT_EQ(CopyUnattendToPanther('C', 2, 0x08), 0);
  EXPECT_EQ(platform::GetLastError(), ERROR_SUCCESS);
  const auto target = pe.machine.DriveC() / "Windows" / "Panther" / "unattend.xml";
  const std::string first = ReadFileBytes(target);
  EXPECT_NE(first.find("<SkipUserOOBE>true</SkipUserOOBE>"), std::string::npos);
  // A second copy never replaces the file that is there.
  EXPECT_EQ(CopyUnattendToPanther('C', 2, 0x40 | 0x20), static_cast<int>(ERROR_FILE_EXISTS));
  EXPECT_EQ(ReadFileBytes(target), first);
}

// ---- The plain runners ----

TEST(PeCommands, PlainRunnersRecordTheirCommandLines) {
  PeMachine pe;
  // The result is the exit code of the cmd run; each call is recorded as "/c" followed by the
  // words of the command, separated by tabs.
  EXPECT_EQ(RunCmd(L"exit 7"), 7);
  EXPECT_EQ(RunCmd(L"copy a b"), 0);
  EXPECT_EQ(Recorded(pe.machine, "cmd"), (std::vector<std::string>{"/c\texit\t7", "/c\tcopy\ta\tb"}));
  EXPECT_EQ(RebootPe(), 0);
  EXPECT_EQ(Recorded(pe.machine, "wpeutil"), std::vector<std::string>{"reboot"});
  // The buffer starts out non-empty; the check only asks that DISM's completion message ends up in
  // it.
  std::string output = "old";
  EXPECT_EQ(RunDism(L"/Get-MountedWimInfo", output), 0);
  EXPECT_NE(output.find("The operation completed successfully."), std::string::npos) << output;
  // A line that does not fit its buffer is refused, never cut and run.
  EXPECT_EQ(RunCmd(L"echo " + std::wstring(600, L'x')), static_cast<int>(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_EQ(platform::GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(Recorded(pe.machine, "cmd").size(), 2u);
}

// A recorded line is the letter with a colon, then /fs:, /a: with the cluster size, /q, /y and /v:
// with the label. An unknown file system, a switch inside the file-system name or a letter that is
// not a letter gives ERROR_INVALID_PARAMETER. A label with a blank, a quote or a slash, or longer
// than 32 characters, gives ERROR_INVALID_NAME.
TEST(PeCommands, FormatVolumeTable) {
  struct Case {
    const char* name;
    char letter;
    std::wstring fs;
    std::wstring label;
    int result;
    std::string recorded;  // empty: format did not run
  } cases[] = {
      {"NTFS", 'W', L"NTFS", L"Windows", 0, "W:\t/fs:NTFS\t/a:4096\t/q\t/y\t/v:Windows"},
      {"exFAT, lower case, no label", 'e', L"exfat", L"", 0, "e:\t/fs:exfat\t/a:4096\t/q\t/y\t/v:"},
      {"Chinese label", 'D', L"FAT32", L"系统盘", 0, "D:\t/fs:FAT32\t/a:4096\t/q\t/y\t/v:系统盘"},
      {"unknown file system", 'W', L"ext4", L"L", static_cast<int>(ERROR_INVALID_PARAMETER), ""},
      {"file system carrying a switch", 'W', L"NTFS /p:4", L"L", static_cast<int>(ERROR_INVALID_PARAMETER), ""},
      {"not a letter", '1', L"NTFS", L"L", static_cast<int>(ERROR_INVALID_PARAMETER), ""},
      {"label with a blank", 'W', L"NTFS", L"My Disk", static_cast<int>(ERROR_INVALID_NAME), ""},
      {"label with a quote", 'W', L"NTFS", L"a\"b", static_cast<int>(ERROR_INVALID_NAME), ""},
      {"label carrying a switch", 'W', L"NTFS", L"x/fs:FAT", static_cast<int>(ERROR_INVALID_NAME), ""},
      {"label of 33 characters", 'W', L"NTFS", std::wstring(33, L'a'), static_cast<int>(ERROR_INVALID_NAME), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh machine per case, so the format log holds only this case's call.
    PeMachine pe;
    EXPECT_EQ(FormatVolume(c.letter, c.fs, 4096, c.label), c.result);
    const auto recorded = Recorded(pe.machine, "format");
    if (c.recorded.empty()) {
      EXPECT_TRUE(recorded.empty());
      // When format is refused, last error carries the same code as the return value.
      EXPECT_EQ(platform::GetLastError(), static_cast<DWORD>(c.result));
    } else {
      EXPECT_EQ(recorded, std::vector<std::string>{c.recorded});
    }
  }
}

// ---- Boot repair and diskpart ----

TEST(PeCommands, RepairBootOrder) {
  PeMachine pe;
  // Mode 0 with extra letter E: bootsect also gets /mbr, diskpart marks volume C active, and
  // bcdboot runs for E:\Windows first, then for C:\Windows. Each source is written to E and C with
  // ALL, then to its own letter with BIOS.
  ASSERT_EQ(RepairBoot(0, 'C', {'E'}), 0);
  EXPECT_EQ(Recorded(pe.machine, "bootsect"), std::vector<std::string>{"/nt60\tC:\t/force\t/mbr"});
  EXPECT_EQ(Recorded(pe.machine, "diskpart"), (std::vector<std::string>{"select volume C", "active", "exit"}));
  EXPECT_EQ(Recorded(pe.machine, "bcdboot"),
            (std::vector<std::string>{Tabs({"E:\\Windows", "/s", "E:", "/f", "ALL"}), Tabs({"E:\\Windows", "/s", "C:", "/f", "ALL"}),
                                      Tabs({"E:\\Windows", "/s", "E:", "/f", "BIOS"}), Tabs({"C:\\Windows", "/s", "E:", "/f", "ALL"}),
                                      Tabs({"C:\\Windows", "/s", "C:", "/f", "ALL"}), Tabs({"C:\\Windows", "/s", "C:", "/f", "BIOS"})}));
  // Each script line after a pause of 1000 ms on the process clock.
  const auto sleeps = pe.clock->Sleeps();
  // Three pauses, one before each of the three diskpart script lines.
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 1000u), 3);
}

TEST(PeCommands, RepairBootModeOneAndABadMode) {
  PeMachine pe;
  // Mode 1: bootsect without /mbr, no diskpart, and bcdboot once with ALL and once with the
  // Windows folder alone.
  ASSERT_EQ(RepairBoot(1, 'C', {}), 0);
  EXPECT_EQ(Recorded(pe.machine, "bootsect"), std::vector<std::string>{"/nt60\tC:\t/force"});
  EXPECT_TRUE(Recorded(pe.machine, "diskpart").empty());
  EXPECT_EQ(Recorded(pe.machine, "bcdboot"),
            (std::vector<std::string>{Tabs({"C:\\Windows", "/s", "C:", "/f", "ALL"}), "C:\\Windows"}));
  PeMachine other;
  // Mode 2 is refused with 87 (ERROR_INVALID_PARAMETER) before any tool runs; the second machine's
  // logs show that.
  EXPECT_EQ(RepairBoot(2, 'C', {'E'}), 87);
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);
  for (const char* tool : {"bootsect", "diskpart", "bcdboot"}) EXPECT_TRUE(Recorded(other.machine, tool).empty()) << tool;
}

TEST(PeCommands, RecreateSystemPartitionsScript) {
  PeMachine pe("[standins]\ndiskpart.exit=0\n");
  // Disk 1, partition 3 and letter W fill the script: the partition is deleted, then a 260 MB EFI
  // partition and a primary NTFS partition are created, and W is assigned to the new NTFS volume.
  ASSERT_EQ(RecreateSystemPartitions(1, 3, 'W'), 0);
  EXPECT_EQ(Recorded(pe.machine, "diskpart"),
            (std::vector<std::string>{"sel disk 1", "sel par 3", "del par", "create par efi size=260",
                                      "format quick fs=fat32 label=\"ESP\"", "create par pri",
                                      "format quick fs=ntfs label=\"Windows\"", "assign letter=W", "exit"}));
  const auto sleeps = pe.clock->Sleeps();
  // Nine pauses of 1000 ms, one for each of the nine script lines.
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 1000u), 9);
  // diskpart's own exit code is the result.
  PeMachine failing("[standins]\ndiskpart.exit=5\n");
  EXPECT_EQ(RecreateSystemPartitions(0, 1, 'S'), 5);
  // A diskpart that cannot start.
  PeMachine missing("[tools]\ndiskpart.exe=nowhere/diskpart\n");
  EXPECT_EQ(RecreateSystemPartitions(0, 1, 'S'), -1);
}

// ---- Every wait is bounded ----

TEST(PeCommands, DiskpartThatStopsAnsweringIsEnded) {
  // Tight limits for the diskpart waits; ScopedLimits restores the previous ones at the end of the
  // test.
  ScopedLimits limits({60000, 2000, 2000});
  {
    // Answers the banner and the first line, then nothing: the script never gets past the line
    // that went unanswered, however slowly diskpart started.
    PeMachine pe("[standins]\ndiskpart.answers=1\n");
    EXPECT_EQ(RecreateSystemPartitions(0, 2, 'W'), static_cast<int>(ERROR_TIMEOUT));
    const auto recorded = Recorded(pe.machine, "diskpart");
    const std::vector<std::string> script = {"sel disk 0", "sel par 2"};
    // Whatever was recorded must be a prefix of the first two script lines.
    ASSERT_LE(recorded.size(), script.size());
    EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), script.begin()));
  }
  {
    // Silent from the start: the repair skips the rest of the script and still writes boot files.
    PeMachine pe("[standins]\ndiskpart.answers=0\n");
    // Diskpart never answers, so the result is ERROR_TIMEOUT, yet bcdboot still runs twice for C,
    // once with ALL and once with BIOS.
    EXPECT_EQ(RepairBoot(0, 'C', {}), static_cast<int>(ERROR_TIMEOUT));
    EXPECT_TRUE(Recorded(pe.machine, "diskpart").empty());
    EXPECT_EQ(Recorded(pe.machine, "bcdboot").size(), 2u);
  }
}

TEST(PeCommands, ToolThatDoesNotEndIsEnded) {
  ScopedLimits limits({300, 300, 300});
  TempMachine m("[tools]\ncmd.exe=hang.sh\n");
  const auto script = m.WriteFile("hang.sh", "#!/bin/sh\nexec sleep 30\n");
  ::chmod(script.c_str(), 0755);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(RunCmd(L"anything"), static_cast<int>(ERROR_TIMEOUT));
  EXPECT_EQ(platform::GetLastError(), ERROR_TIMEOUT);
  // Returning well before the 30 s sleep shows the tool was ended at the limit, not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

}  // namespace
