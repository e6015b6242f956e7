// The 7z front run as a child program over a temporary machine: drive paths become host paths whole
// and after "-o" / "-w"; other arguments ("-o\" among them) reach Debian's 7z as they are, and its
// exit code is the front's. An add into a WIM of one image is made by wimlib-imagex update,
// with what Debian's 7z would have stored.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

#include "platform/host/ProcessTable.h"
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

bool HaveWimlib() { return !sandpiper::test::RunTool({"sh", "-c", "command -v wimlib-imagex"}).empty(); }

// A WIM of the tree below `folder`, as capture makes it (compressed, one image); a second image
// of the same tree with `secondImage`.
void CaptureWim(const std::filesystem::path& folder, const std::filesystem::path& wim, bool secondImage = false) {
  int code = -1;
  sandpiper::test::RunTool({"wimlib-imagex", "capture", folder.string(), wim.string(), "PE"}, {}, &code);
  ASSERT_EQ(code, 0);
  if (!secondImage) return;
  sandpiper::test::RunTool({"wimlib-imagex", "append", folder.string(), wim.string(), "PE2"}, {}, &code);
  ASSERT_EQ(code, 0);
}

// What 7z lists of an archive: every member's path, whether it is a folder, and its size. Not the
// "[DELETED]" members: the data of replaced files that an image changed in place still holds
// (wimlib appends, as DISM's commit does; 7z lists such data under that name).
std::map<std::string, std::string> Members(const std::filesystem::path& archive) {
  std::map<std::string, std::string> members;
  std::istringstream listing(sandpiper::test::RunTool({"7z", "l", "-slt", archive.string()}));
  std::string line, path;
  bool folder = false;
  const auto flush = [&] {
    if (!path.empty()) members[path] += folder ? "folder" : "";
  };
  for (bool inMembers = false; std::getline(listing, line);) {
    if (line == "----------") inMembers = true;
    if (!inMembers) continue;
    if (line.rfind("Path = ", 0) == 0) {
      flush();
      path = line.substr(7);
      folder = false;
    } else if (line.rfind("Folder = +", 0) == 0) {
      folder = true;
    } else if (line.rfind("Size = ", 0) == 0 && !path.empty()) {
      members[path] = line.substr(7) + " ";
    }
  }
  flush();
  std::erase_if(members, [](const auto& member) { return member.first.rfind("[DELETED]", 0) == 0; });
  return members;
}

std::string Extracted(const std::filesystem::path& wim, const std::string& member, const std::filesystem::path& out) {
  std::filesystem::remove_all(out);
  int code = -1;
  sandpiper::test::RunTool({"wimlib-imagex", "extract", wim.string(), "1", member, "--dest-dir=" + out.string(),
                            "--no-acls", "--nullglob"},
                           {}, &code);
  return sandpiper::test::ReadFileBytes(out / std::filesystem::path(member).filename());
}

// Each add runs once through the front (drive paths) and once through Debian's 7z itself (host
// paths) on a copy of the same archive: the exit codes and 7z's listings of the two results
// agree, and so does a replaced file's content. The WIM adds the front gives wimlib change the
// archive in place (Debian's 7z writes a new file over it); every other command line is Debian's
// 7z's.
TEST(SevenZipFrontTest, AnAddIntoAWimStoresWhatDebian7zStores) {
  if (!HaveWimlib()) GTEST_SKIP() << "no wimlib-imagex";
  sandpiper::test::TempMachine machine;
  machine.WriteFile("tree/Windows/System32/pecmd.ini", "old script");
  machine.WriteFile("tree/Windows/System32/other.ini", "other");
  machine.WriteFile("tree/sources/boot.sdi", std::string(100000, 's'));
  machine.WriteFile("drives/C/m/Windows/System32/pecmd.ini", "new script");
  machine.WriteFile("drives/C/m/Program Files/VAZA/identifier", "id");
  machine.WriteFile("drives/C/m/.hidden", "dot");
  machine.WriteFile("drives/C/m/System Volume Information/kept", "svi");
  machine.WriteFile("drives/C/m/pagefile.sys", "pf");
  machine.WriteFile("drives/C/target.txt", "what the link leads to");
  std::filesystem::create_directories(machine.DriveC() / "l");
  std::filesystem::create_symlink(machine.DriveC() / "target.txt", machine.DriveC() / "l/link.txt");
  machine.WriteFile("drives/C/top.txt", "top");
  machine.WriteFile("drives/C/flat/sources", "a file named like a folder of the image");
  const std::filesystem::path c = machine.DriveC();
  const struct {
    const char* what;
    bool twoImages;
    std::vector<std::string> args;  // after "a <archive>"
    bool wimlibWay;
    bool asDebian7z = true;  // else what 7-Zip stores on Windows: a link's target
  } rows[] = {
      {"a folder's contents", false, {"-o\\", "C:\\m\\*"}, true},
      {"a folder by its name", false, {"-o\\", "C:\\m\\Windows"}, true},
      {"a file by its name, with -y", false, {"-y", "C:\\top.txt"}, true},
      {"a folder holding a link", false, {"C:\\l\\*"}, true, false},
      {"a source that is not there", false, {"C:\\m\\nothing"}, false},
      {"two sources", false, {"C:\\top.txt", "C:\\m\\Windows"}, false},
      {"another switch", false, {"-mx0", "C:\\top.txt"}, false},
      {"a WIM of two images", true, {"C:\\top.txt"}, false},
      // wimlib refuses to put a file where the image has a folder; Debian's 7z replaces it.
      {"a file where the image has a folder", false, {"C:\\flat\\*"}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::filesystem::path ours = c / "pe.wim";
    const std::filesystem::path theirs = machine.Root() / "theirs.wim";
    std::filesystem::remove(ours);
    CaptureWim(machine.Root() / "tree", ours, row.twoImages);
    std::filesystem::copy_file(ours, theirs, std::filesystem::copy_options::overwrite_existing);
    struct stat before {};
    ASSERT_EQ(::stat(ours.c_str(), &before), 0);

    std::vector<std::string> front{"a", "C:\\pe.wim"};
    std::vector<std::string> debian{"7z", "a", theirs.string()};
    for (const std::string& arg : row.args) {
      front.push_back(arg);
      // Debian's 7z gets the host path: the C: folder, then the rest with "/" for "\\".
      std::string host = arg;
      if (arg.rfind("C:\\", 0) == 0) {
        host = arg.substr(3);
        for (char& ch : host)
          if (ch == '\\') ch = '/';
        host = (c / host).string();
      }
      debian.push_back(host);
    }
    const int ourCode = RunSevenZipFront(front);
    int theirCode = -1;
    sandpiper::test::RunTool(debian, {}, &theirCode);
    EXPECT_EQ(ourCode, theirCode);
    if (!row.asDebian7z) {
      // Debian's 7z stores a link's text; 7-Zip on Windows, without -snl, what it leads to.
      EXPECT_EQ(ourCode, 0);
      EXPECT_EQ(Extracted(ours, "/link.txt", machine.Root() / "ours"), "what the link leads to");
      EXPECT_FALSE(std::filesystem::is_symlink(machine.Root() / "ours" / "link.txt")) << "stored as a link";
      continue;
    }
    EXPECT_EQ(Members(ours), Members(theirs));
    struct stat after {};
    ASSERT_EQ(::stat(ours.c_str(), &after), 0);
    // Debian's 7z writes a new archive over the old one unless it fails outright (2).
    if (row.wimlibWay || theirCode != 2) {
      EXPECT_EQ(after.st_ino == before.st_ino, row.wimlibWay) << "the archive was changed in place or written anew";
    }
    if (!row.wimlibWay) continue;
    int code = -1;
    sandpiper::test::RunTool({"wimlib-imagex", "verify", ours.string()}, {}, &code);
    EXPECT_EQ(code, 0);
    for (const char* member : {"/Windows/System32/pecmd.ini", "/Windows/System32/other.ini", "/top.txt"})
      EXPECT_EQ(Extracted(ours, member, machine.Root() / "ours"), Extracted(theirs, member, machine.Root() / "theirs"))
          << member;
  }
}

// A front ended from outside (the program's cancel kills it) takes wimlib with it: nothing goes on
// writing into the image behind the program's back, and the image keeps what it held.
TEST(SevenZipFrontTest, AKilledWimAddLeavesNoToolBehindAndTheImageAsItWas) {
  if (!HaveWimlib()) GTEST_SKIP() << "no wimlib-imagex";
  sandpiper::test::TempMachine machine;
  machine.WriteFile("tree/Windows/System32/pecmd.ini", "old script");
  const std::filesystem::path wim = machine.DriveC() / "pe.wim";
  CaptureWim(machine.Root() / "tree", wim);
  const auto before = Members(wim);
  // 96 MiB that do not compress: the image's LZX compression keeps wimlib busy for a while.
  {
    std::filesystem::create_directories(machine.DriveC() / "m");
    std::ofstream out(machine.DriveC() / "m/big.bin", std::ios::binary);
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> block(1 << 16);
    for (int i = 0; i < 192; ++i) {
      for (auto& word : block) word = random();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
  const std::string front = (sandpiper::test::TestBinDir() / "standins" / "tools" / "7z").string();
  std::vector<std::string> args{front, "a", "C:\\pe.wim", "-o\\", "C:\\m\\*"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, front.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // wimlib's process, once the front has started it (or the front's end).
  const std::filesystem::path children = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  pid_t tool = -1;
  for (auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       tool < 0 && std::chrono::steady_clock::now() < limit;) {
    std::ifstream(children) >> tool;
    if (tool < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GT(tool, 0) << "the front started no tool";
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The tool is gone too (a zombie until init reaps it counts as gone).
  bool gone = false;
  for (auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       !gone && std::chrono::steady_clock::now() < limit;) {
    const std::optional<platform::host::ProcessStat> stat = platform::host::ReadProcessStat(tool);
    gone = !stat || platform::host::HasEnded(*stat);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(gone) << "wimlib-imagex went on after the front was killed";
  int code = -1;
  sandpiper::test::RunTool({"wimlib-imagex", "verify", wim.string()}, {}, &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Members(wim), before);
}

// An add into an image that another writer holds (wimlib locks the image while it writes) fails
// with 7z's fatal-error code and leaves the image alone: Debian's 7z, which takes no lock, would
// have written its own copy over the other writer's work, and both would have said they added.
TEST(SevenZipFrontTest, AnAddIntoAnImageAnotherWriterHoldsFailsAndChangesNothing) {
  if (!HaveWimlib()) GTEST_SKIP() << "no wimlib-imagex";
  sandpiper::test::TempMachine machine;
  machine.WriteFile("tree/Windows/System32/pecmd.ini", "old script");
  machine.WriteFile("drives/C/m/Program Files/VAZA/identifier", "id");
  const std::filesystem::path wim = machine.DriveC() / "pe.wim";
  CaptureWim(machine.Root() / "tree", wim);
  const std::string before = sandpiper::test::ReadFileBytes(wim);
  {
    // The other writer: the lock wimlib takes on the image while it writes.
    const int held = ::open(wim.c_str(), O_RDWR);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(RunSevenZipFront({"a", "C:\\pe.wim", "-o\\", "C:\\m\\*"}), 2);
    ::close(held);
  }
  EXPECT_TRUE(sandpiper::test::ReadFileBytes(wim) == before) << "the held image was changed";
  // Free again, the same add is made.
  EXPECT_EQ(RunSevenZipFront({"a", "C:\\pe.wim", "-o\\", "C:\\m\\*"}), 0);
  EXPECT_EQ(Members(wim).count("Program Files/VAZA/identifier"), 1u);
}

}  // namespace
