// The 7z front run as a child program over a temporary machine: drive paths become host paths whole
// and after "-o" / "-w"; other arguments ("-o\" among them) reach Debian's 7z as they are, and its
// exit code is the front's.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

namespace {

int RunSevenZipFront(const std::vector<std::string>& args) {
  std::vector<std::string> argv{(sandpiper::test::TestBinDir() / "standins" / "tools" / "7z").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return sandpiper::test::RunCommand(argv).exitCode;
}

TEST(SevenZipFrontTest, DrivePathsAndSwitchPathsReachDebian7zAsHostPaths) {
  sandpiper::test::TempMachine machine;
  machine.WriteFile("drives/C/src/f.txt", "seven");
  ASSERT_EQ(RunSevenZipFront({"a", "C:\\arch.7z", "C:\\src\\f.txt"}), 0);
  ASSERT_TRUE(std::filesystem::exists(machine.DriveC() / "arch.7z"));
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* out;
  } rows[] = {
      {"-o with a backslash path", {"x", "C:\\arch.7z", "-oC:\\out1", "-y"}, "out1"},
      {"the \\\\?\\ form and a slash path", {"x", "\\\\?\\C:\\arch.7z", "-oC:/out2", "-y"}, "out2"},
      {"-w as well", {"x", "C:\\arch.7z", "-oC:\\out3", "-wC:\\src", "-y"}, "out3"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(RunSevenZipFront(row.args), 0);
    EXPECT_EQ(sandpiper::test::ReadFileBytes(machine.DriveC() / row.out / "f.txt"), "seven");
  }
  // A missing archive: 7z's own failure code comes back.
  EXPECT_NE(RunSevenZipFront({"x", "C:\\missing.7z", "-oC:\\out4", "-y"}), 0);
}

}  // namespace
