/*
 * Checks how Windows program names resolve to host programs. Tools on a fixed name list come from
 * the folder named by the standins setting, from their own tools setting, or from the host search
 * path. Any other name is treated as a path on the drive map and walked like a file. Resolution
 * ignores case, the Windows folder and an .exe ending. It yields nothing for missing,
 * non-executable or escaping targets, and OpenProgram also tells scripts apart from binaries.
 */
#include "platform/process/ToolMap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/core/Sync.h"
#include "platform/process/Pipe.h"
#include "tests/fixtures/TempMachine.h"
#include "tests/platform/process/ProcessTestSupport.h"

using namespace sandpiper::test;
using platform::process::ResolveProgram;

namespace {

// Writes a shell script and marks it executable, so that it counts as a program.
std::filesystem::path MakeProgram(TempMachine& m, const std::string& relative) {
  auto p = m.WriteFile(relative, "#!/bin/sh\nexit 0\n");
  ::chmod(p.c_str(), 0755);
  return p;
}

TEST(ToolMap, KnowsTheWindowsToolsOfTheProgram) {
  const auto& names = platform::process::MappedToolNames();
  for (const wchar_t* n : {L"7z.exe", L"wimlib-imagex.exe", L"dism.exe", L"bcdedit.exe", L"netsh.exe", L"shutdown.exe",
                           L"QdUpdateEx.exe", L"QdSetupLoading.exe", L"PING.EXE", L"cmd.exe"})
    EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
}

TEST(ToolMap, StandInsComeFromTheirFolderWhateverTheWindowsPath) {
  TempMachine m("[tools]\nstandins=bin\n");
  auto dism = MakeProgram(m, "bin/dism");
  auto bcd = MakeProgram(m, "bin/bcdedit");
  EXPECT_EQ(ResolveProgram(L"dism.exe"), dism);
  // The folder and the case of the Windows path are ignored; only the base name picks the tool.
  EXPECT_EQ(ResolveProgram(L"C:\\Windows\\System32\\DISM.EXE"), dism);
  EXPECT_EQ(ResolveProgram(L"bcdedit"), bcd);
  // A mapped name whose file is absent from the folder resolves to nothing.
  EXPECT_EQ(ResolveProgram(L"netsh.exe"), std::nullopt);  // not built in this machine
  auto splash = MakeProgram(m, "bin/splash");
  auto ping = MakeProgram(m, "bin/ping");
  // QdSetupLoading.exe maps to a file with a different name, splash.
  EXPECT_EQ(ResolveProgram(L"QdSetupLoading.exe"), splash);
  EXPECT_EQ(ResolveProgram(L"ping"), ping);  // the stand-in, never the host's ping
}

// The PE-side tools by the paths the install commands use; "format.com" by its own extension.
TEST(ToolMap, PeSideToolsComeFromTheStandInFolder) {
  TempMachine m("[tools]\nstandins=bin\n");
  const struct {
    const wchar_t* windows;
    const char* host;
  } cases[] = {{L"X:\\Windows\\system32\\bootsect.exe", "bin/bootsect"},
               {L"X:\\Windows\\system32\\bcdboot.exe", "bin/bcdboot"},
               {L"diskpart.exe", "bin/diskpart"},
               {L"X:\\Windows\\system32\\format.com", "bin/format"},
               {L"X:\\Windows\\system32\\wpeutil.exe", "bin/wpeutil"},
               {L"X:\\Windows\\System32\\cmd.exe", "bin/cmd"}};
  for (const auto& c : cases) {
    const auto program = MakeProgram(m, c.host);
    EXPECT_EQ(ResolveProgram(c.windows), program) << c.host;
  }
  EXPECT_EQ(ResolveProgram(L"format"), std::nullopt);  // "format.exe" is not the tool
}

TEST(ToolMap, ASettingWinsOverTheDefault) {
  // The tools setting names the host file for one Windows name, relative to the machine root.
  TempMachine m("[tools]\n7z.exe=mine/seven\n");
  auto seven = MakeProgram(m, "mine/seven");
  EXPECT_EQ(ResolveProgram(L"7z.exe"), seven);
  EXPECT_EQ(ResolveProgram(L"D:\\tools\\7Z.exe"), seven);
}

TEST(ToolMap, DebianToolsAreFoundOnThePath) {
  TempMachine m;
  // With no setting, these tools come from the host search path, so the test needs them installed
  // on the host.
  auto seven = ResolveProgram(L"7z.exe");
  ASSERT_TRUE(seven.has_value());
  EXPECT_EQ(seven->filename(), "7z");
  auto wim = ResolveProgram(L"wimlib-imagex.exe");
  ASSERT_TRUE(wim.has_value());
  EXPECT_EQ(wim->filename(), "wimlib-imagex");
}

TEST(ToolMap, OtherProgramsArePathsOnTheDriveMap) {
  TempMachine m;
  auto tool = MakeProgram(m, "drives/C/Tools/helper");
  EXPECT_EQ(ResolveProgram(L"C:\\Tools\\helper"), tool);
  // Forward slashes, a different case and an added .exe still find the file that has no ending.
  EXPECT_EQ(ResolveProgram(L"c:/tools/HELPER.exe"), tool);
  EXPECT_EQ(ResolveProgram(L"C:\\Tools\\missing.exe"), std::nullopt);
  // A host path is taken in its explicit form only; "/x" is a path on the current drive.
  EXPECT_EQ(ResolveProgram(platform::fs::HostPathText(tool)), tool);
  EXPECT_EQ(ResolveProgram(tool.wstring()), std::nullopt);
  EXPECT_EQ(ResolveProgram(L"/bin/sh"), std::nullopt);
  EXPECT_EQ(ResolveProgram(L"/Tools/helper"), tool);
  m.WriteFile("drives/C/Tools/plain.txt", "not a program");
  // A file that is not executable is not a program.
  EXPECT_EQ(ResolveProgram(L"C:\\Tools\\plain.txt"), std::nullopt);
  EXPECT_EQ(ResolveProgram(L""), std::nullopt);
}

TEST(ToolMap, ProgramsOnADriveAreWalkedLikeFiles) {
  TempMachine m;
  std::filesystem::create_directories(m.DriveC() / "Tools");
  // A link that leads out of the drive names no program, though its target runs.
  std::filesystem::create_symlink("/bin/true", m.DriveC() / "Tools" / "out");
  // /bin/true is a real program, so the refusal comes from the link leaving the drive.
  EXPECT_EQ(ResolveProgram(L"C:\\Tools\\out"), std::nullopt);
  std::filesystem::create_symlink("../../..", m.DriveC() / "Tools" / "up");
  // The relative link climbs above the drive root, so a walk through it is refused too.
  EXPECT_EQ(ResolveProgram(L"C:\\Tools\\up\\bin\\true"), std::nullopt);
  // One that stays on it leads to where it points.
  std::filesystem::copy_file("/bin/echo", m.DriveC() / "Tools" / "echo");
  std::filesystem::create_symlink("echo", m.DriveC() / "Tools" / "say");
  // A link within the drive resolves to its target's path, not to the link's own name.
  EXPECT_EQ(ResolveProgram(L"C:\\TOOLS\\say.exe"), m.DriveC() / "Tools" / "echo");
  auto opened = platform::process::OpenProgram(L"C:\\Tools\\say");
  ASSERT_TRUE(opened);
  // The opened binary carries a file descriptor and is not flagged as a script.
  EXPECT_TRUE(opened->fd);
  EXPECT_FALSE(opened->script);
  auto script = platform::process::OpenProgram(L"C:\\Tools\\helper");
  // helper does not exist on this machine yet, so opening it fails.
  EXPECT_FALSE(script);
  MakeProgram(m, "drives/C/Tools/helper");
  script = platform::process::OpenProgram(L"C:\\Tools\\helper");
  ASSERT_TRUE(script);
  EXPECT_TRUE(script->script);
  // A program found on a drive runs with the arguments given.
  std::string out;
  DWORD code = 1;
  // say.exe runs echo through the link, and the extra words arrive as its arguments.
  ASSERT_TRUE(RunAndRead(nullptr, L"C:\\Tools\\say.exe hello there", out, &code));
  EXPECT_EQ(out, "hello there\n");
  EXPECT_EQ(code, 0u);
}

TEST(ToolMap, ARealToolRunsThroughTheMap) {
  TempMachine m;
  std::string out;
  DWORD code = 1;
  // 7z's i command prints its information, including a Formats: section. The test needs 7z on the
  // host search path.
  ASSERT_TRUE(RunAndRead(nullptr, L"7z.exe i", out, &code));
  EXPECT_NE(out.find("7-Zip"), std::string::npos);
  EXPECT_NE(out.find("Formats:"), std::string::npos);
  EXPECT_EQ(code, 0u);
}

}  // namespace
