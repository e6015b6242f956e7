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

// A drive path the machine cannot place (a letter it has not, or whose volume has gone) is refused
// before the tool runs, with the tool's own failure code: passed on as a plain name it made Debian's
// 7z write a folder called "Q:\" into its working folder (the program's folder) and end with 0.
TEST(SevenZipFrontTest, ADrivePathTheMachineCannotPlaceIsRefusedAndNothingIsWritten) {
  sandpiper::test::TempMachine machine;
  machine.WriteFile("drives/C/src/f.txt", "seven");
  ASSERT_EQ(RunSevenZipFront({"a", "C:\\arch.7z", "C:\\src\\f.txt"}), 0);
  const std::filesystem::path work = machine.Root() / "work";
  std::filesystem::create_directories(work);
  const struct {
    const char* front;
    std::vector<std::string> args;
    int code;
  } rows[] = {
      {"7z", {"x", "C:\\arch.7z", "-oQ:\\", "-y"}, 2},
      {"7z", {"x", "C:\\arch.7z", "-oQ:/pe", "-y"}, 2},
      {"7z", {"a", "\\\\?\\Q:\\new.7z", "C:\\src\\f.txt"}, 2},
      {"7z", {"x", "C:\\arch.7z", "-oC:\\out", "-wQ:\\tmp", "-y"}, 2},
      {"wimlib-imagex", {"capture", "C:\\src", "Q:\\pe.wim", "PE"}, 47},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.front) + " " + row.args[1] + " " + row.args[2]);
    std::vector<std::string> argv{"sh", "-c", "cd \"$0\" && exec \"$@\"", work.string(),
                                  (sandpiper::test::TestBinDir() / "standins" / "tools" / row.front).string()};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    const auto result = sandpiper::test::RunCommand(argv);
    EXPECT_EQ(result.exitCode, row.code) << result.out << result.err;
    EXPECT_NE(result.err.find("the drive is not on this machine"), std::string::npos) << result.err;
    EXPECT_TRUE(std::filesystem::is_empty(work)) << "the front wrote into its working folder";
    EXPECT_FALSE(std::filesystem::exists(machine.DriveC() / "out"));
  }
}

// Member names and wildcards inside an archive arrive with "/" for "\\": Debian's 7z would match
// nothing with backslashes and still exit with 0, leaving the WinPE image as it was.
TEST(SevenZipFrontTest, MemberNamesAndWildcardsWithBackslashesMatchInDebian7z) {
  if (sandpiper::test::RunTool({"sh", "-c", "command -v wimlib-imagex"}).empty()) GTEST_SKIP() << "no wimlib-imagex";
  sandpiper::test::TempMachine machine;
  machine.WriteFile("tree/Windows/System32/pecmd.ini", "EXEC X:\\start.cmd\r\n");
  machine.WriteFile("tree/Windows/System32/other.ini", "other");
  const std::filesystem::path wim = machine.DriveC() / "pe.wim";
  int code = -1;
  sandpiper::test::RunTool({"wimlib-imagex", "capture", (machine.Root() / "tree").string(), wim.string(), "PE"}, {},
                           &code);
  ASSERT_EQ(code, 0);
  // One member out of the image, named the Windows way.
  ASSERT_EQ(RunSevenZipFront({"x", "C:\\pe.wim", "-oC:\\m", "Windows\\System32\\pecmd.ini", "-aoa"}), 0);
  EXPECT_EQ(sandpiper::test::ReadFileBytes(machine.DriveC() / "m/Windows/System32/pecmd.ini"), "EXEC X:\\start.cmd\r\n");
  EXPECT_FALSE(std::filesystem::exists(machine.DriveC() / "m/Windows/System32/other.ini"));
  // A changed tree back into the image through a wildcard below a drive path.
  machine.WriteFile("drives/C/m/Program Files/VAZA/identifier", "id");
  machine.WriteFile("drives/C/m/Windows/System32/pecmd.ini", "changed");
  ASSERT_EQ(RunSevenZipFront({"a", "C:\\pe.wim", "-o\\", "C:\\m\\*"}), 0);
  sandpiper::test::RunTool({"wimlib-imagex", "verify", wim.string()}, {}, &code);
  EXPECT_EQ(code, 0);
  const std::string listing = sandpiper::test::RunTool({"wimlib-imagex", "dir", wim.string(), "1"});
  EXPECT_NE(listing.find("/Program Files/VAZA/identifier"), std::string::npos) << listing;
  EXPECT_NE(listing.find("/Windows/System32/other.ini"), std::string::npos) << listing;
  const std::filesystem::path out = machine.Root() / "out";
  sandpiper::test::RunTool({"wimlib-imagex", "extract", wim.string(), "1", "/Windows/System32/pecmd.ini",
                            "--dest-dir=" + out.string(), "--no-acls"},
                           {}, &code);
  EXPECT_EQ(sandpiper::test::ReadFileBytes(out / "pecmd.ini"), "changed");
  const std::string info = sandpiper::test::RunTool({"wimlib-imagex", "info", wim.string()});
  const auto at = info.find("Image Count:");
  ASSERT_NE(at, std::string::npos) << info;
  EXPECT_EQ(std::stoi(info.substr(at + 12)), 1) << info;
}

}  // namespace
