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

std::filesystem::path MakeProgram(TempMachine& m, const std::string& relative) {
  auto p = m.WriteFile(relative, "#!/bin/sh\nexit 0\n");
  ::chmod(p.c_str(), 0755);
  return p;
}

TEST(ToolMap, KnowsTheWindowsToolsOfTheProgram) {
  const auto& names = platform::process::MappedToolNames();
  for (const wchar_t* n : {L"7z.exe", L"wimlib-imagex.exe", L"dism.exe", L"bcdedit.exe", L"netsh.exe", L"shutdown.exe",
                           L"QdUpdateEx.exe", L"QdSetupLoading.exe"})
    EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
}

TEST(ToolMap, StandInsComeFromTheirFolderWhateverTheWindowsPath) {
  TempMachine m("[tools]\nstandins=bin\n");
  auto dism = MakeProgram(m, "bin/dism");
  auto bcd = MakeProgram(m, "bin/bcdedit");
  EXPECT_EQ(ResolveProgram(L"dism.exe"), dism);
  EXPECT_EQ(ResolveProgram(L"C:\\Windows\\System32\\DISM.EXE"), dism);
  EXPECT_EQ(ResolveProgram(L"bcdedit"), bcd);
  EXPECT_EQ(ResolveProgram(L"netsh.exe"), std::nullopt);  // not built in this machine
}

TEST(ToolMap, ASettingWinsOverTheDefault) {
  TempMachine m("[tools]\n7z.exe=mine/seven\n");
  auto seven = MakeProgram(m, "mine/seven");
  EXPECT_EQ(ResolveProgram(L"7z.exe"), seven);
  EXPECT_EQ(ResolveProgram(L"D:\\tools\\7Z.exe"), seven);
}

TEST(ToolMap, DebianToolsAreFoundOnThePath) {
  TempMachine m;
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
  EXPECT_EQ(ResolveProgram(L"c:/tools/HELPER.exe"), tool);
  EXPECT_EQ(ResolveProgram(L"C:\\Tools\\missing.exe"), std::nullopt);
  EXPECT_EQ(ResolveProgram(tool.wstring()), tool);
  m.WriteFile("drives/C/Tools/plain.txt", "not a program");
  EXPECT_EQ(ResolveProgram(L"C:\\Tools\\plain.txt"), std::nullopt);
  EXPECT_EQ(ResolveProgram(L""), std::nullopt);
}

TEST(ToolMap, ARealToolRunsThroughTheMap) {
  TempMachine m;
  std::string out;
  DWORD code = 1;
  ASSERT_TRUE(RunAndRead(nullptr, L"7z.exe i", out, &code));
  EXPECT_NE(out.find("7-Zip"), std::string::npos);
  EXPECT_NE(out.find("Formats:"), std::string::npos);
  EXPECT_EQ(code, 0u);
}

}  // namespace
