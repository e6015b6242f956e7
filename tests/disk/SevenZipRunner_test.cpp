// The 7-Zip runner: its reading of 7-Zip's output, the command line its child receives, the read
// loop and the waits, against scripted "7z.exe" children through the tool map, and one real
// extraction by Debian's 7z.
#include "disk/SevenZipRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Utility/TextConvert.h"
#include "platform/core/Errors.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

namespace {

namespace szfs = std::filesystem;

// A machine whose "7z.exe" is the shell script given (its body after "#!/bin/sh"); $R is the
// machine root inside it.
struct ScriptedSevenZip {
  sandpiper::test::TempMachine machine;
  explicit ScriptedSevenZip(const std::string& body) {
    const szfs::path script = machine.WriteFile("fake7z.sh", "#!/bin/sh\nR='" + machine.Root().string() + "'\n" + body);
    szfs::permissions(script, szfs::perms::owner_all);
    machine.WriteIni("[tools]\n7z.exe=" + script.string() + "\n");
  }
  bool Exists(const char* name) const { return szfs::exists(machine.Root() / name); }
  void Touch(const char* name) const { sandpiper::test::RunTool({"touch", (machine.Root() / name).string()}); }
};

// Waits (bounded, 20 s) in the script until the test made the file.
std::string AwaitFile(const char* name) {
  return std::string("i=0; while [ ! -e \"$R/") + name + "\" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n";
}

TEST(SevenZipProgress, ParseTable) {
  struct Row {
    std::string text;
    std::optional<int> call;  // what the sink is called with, if at all
  };
  const Row rows[] = {
      {" 45%", 45},
      {"100%", 100},
      {"  7%", 7},
      {"7%", std::nullopt},
      {"%", std::nullopt},
      {"", std::nullopt},
      {"no percent here", std::nullopt},
      {"abc%", std::nullopt},
      {"555%", std::nullopt},  // no percentage: passed over
      {"101%", std::nullopt},
      {"\r 12% 3 - Windows\\System32\\x.dll\r 13%", 12},  // the first '%' counts
      {"Extracting\r\nEverything is Ok\r\n", 100},
      {" 99% Everything is Ok", 100},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    std::vector<int> calls;
    EXPECT_TRUE(Parse7zProgressLine(row.text, [&calls](int p) {
      calls.push_back(p);
      return true;
    }));
    EXPECT_EQ(calls, row.call ? std::vector<int>{*row.call} : std::vector<int>{});
    // The sink's answer comes back; without a sink the answer is true.
    EXPECT_EQ(Parse7zProgressLine(row.text, [](int) { return false; }), !row.call.has_value());
    EXPECT_TRUE(Parse7zProgressLine(row.text, {}));
  }
  EXPECT_TRUE(Is7zSuccessLine("x\r\nEverything is Ok\r\n"));
  EXPECT_FALSE(Is7zSuccessLine("Everything is OK"));
}

// The paths reach the child exactly, whatever they hold; nothing is cut.
TEST(SevenZipRunner, TheChildReceivesThePathsUnchanged) {
  ScriptedSevenZip fake("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$R/args\"\nexit 0\n");
  const std::wstring longFolder = L"D:\\" + std::wstring(700, L'd') + L"\\out";
  struct Row {
    const char* what;
    std::wstring archive;
    std::wstring folder;
  };
  const Row rows[] = {
      {"plain paths", L"C:\\a\\b.7z", L"C:\\out"},
      {"a folder ending in a backslash", L"C:\\a\\b.7z", L"E:\\"},
      {"a name with a quote and a blank", L"C:\\x \"y\".7z", L"C:\\my out\\\\"},
      {"a line far beyond 648 bytes", L"C:\\a\\b.7z", longFolder},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(RunSevenZipExtract(row.archive, row.folder, {}), 0);
    const std::string args = sandpiper::test::ReadFileBytes(fake.machine.Root() / "args");
    const std::string want = "x\n" + ::WideToUtf8(row.archive) + "\n-o" +
                             ::WideToUtf8(row.folder) + "\n-bsp1\n-y\n";
    EXPECT_EQ(args, want);
  }
  // The extra text follows " -y" as it is.
  EXPECT_EQ(Run7zExtract(L"C:\\a.7z", L"C:\\o", L" -aoa -xr!*.log", {}), 0);
  EXPECT_EQ(sandpiper::test::ReadFileBytes(fake.machine.Root() / "args"), "x\nC:\\a.7z\n-oC:\\o\n-bsp1\n-y\n-aoa\n-xr!*.log\n");
}

// "Everything is Ok" ends the reading while the child still runs; its exit code is still read.
TEST(SevenZipRunner, TheSuccessLineEndsTheReadingAndTheExitCodeIsStillRead) {
  ScriptedSevenZip fake(" printf ' 45%%'\n" + AwaitFile("go1") + "printf 'Everything is Ok\\n'\n" + AwaitFile("go2") +
                        "printf ' 55%%'\nexit 3\n");
  std::vector<int> seen;
  bool runningAt100 = false;
  const std::int32_t code = RunSevenZipExtract(L"C:\\a.7z", L"C:\\o", [&](int p) {
    seen.push_back(p);
    if (p == 45) fake.Touch("go1");
    if (p == 100) {
      runningAt100 = !fake.Exists("go2");
      fake.Touch("go2");
    }
    return true;
  });
  EXPECT_EQ(code, 3);
  EXPECT_EQ(seen, (std::vector<int>{45, 100}));
  EXPECT_TRUE(runningAt100);
}

// A sink that says stop ends the reading, not the child: the child runs to its end.
TEST(SevenZipRunner, ASinkThatSaysStopEndsTheReadingNotTheChild) {
  ScriptedSevenZip fake(" printf ' 10%%'\n" + AwaitFile("go") + "printf ' 20%%'\nsleep 0.3\ntouch \"$R/ended\"\nexit 5\n");
  std::vector<int> seen;
  const std::int32_t code = RunSevenZipExtract(L"C:\\a.7z", L"C:\\o", [&](int p) {
    seen.push_back(p);
    fake.Touch("go");
    return false;
  });
  EXPECT_EQ(code, 5);
  EXPECT_EQ(seen, std::vector<int>{10});
  EXPECT_TRUE(fake.Exists("ended"));
}

// A child that ends before its output was read still gives its closing 100.
TEST(SevenZipRunner, AQuickChildsLastOutputStillReachesTheSink) {
  ScriptedSevenZip fake("printf ' 30%%\\nEverything is Ok\\n'\nexit 0\n");
  for (int round = 0; round < 20; ++round) {
    std::vector<int> seen;
    EXPECT_EQ(RunSevenZipExtract(L"C:\\a.7z", L"C:\\o", [&](int p) {
                seen.push_back(p);
                return true;
              }),
              0);
    ASSERT_FALSE(seen.empty()) << round;
    EXPECT_EQ(seen.back(), 100) << round;
  }
}

TEST(SevenZipRunner, NoSevenZipGivesTheStartErrorNeverZero) {
  sandpiper::test::TempMachine machine("[tools]\n7z.exe=/nonexistent/7z\n");
  bool called = false;
  const std::int32_t code = RunSevenZipExtract(L"C:\\a.7z", L"C:\\o", [&](int) { return called = true; });
  EXPECT_EQ(code, static_cast<std::int32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(called);
  EXPECT_EQ(Run7zCommand(L"C:\\Program Files\\Sandpiper\\7z.exe", {L"l", L"C:\\a.7z"}),
            static_cast<std::int32_t>(ERROR_FILE_NOT_FOUND));
}

// A stop request ends the child; so does the settings' time limit.
TEST(SevenZipRunner, AStopOrTheTimeLimitEndsTheChild) {
  ScriptedSevenZip fake(" printf ' 10%%'\nexec sleep 60\n");
  bool sawTen = false;
  EXPECT_EQ(RunSevenZipExtract(
                L"C:\\a.7z", L"C:\\o",
                [&](int p) {
                  sawTen = sawTen || p == 10;
                  return true;
                },
                [&] { return sawTen; }),
            static_cast<std::int32_t>(ERROR_CANCELLED));
  EXPECT_EQ(Run7zCommand(L"7z.exe", {L"a", L"C:\\a.7z"}, [] { return true; }),
            static_cast<std::int32_t>(ERROR_CANCELLED));
  SevenZipSettings& settings = SevenZipSettings::Instance();
  const DWORD limit = settings.waitLimitMs;
  settings.waitLimitMs = 0;
  EXPECT_EQ(RunSevenZipExtract(L"C:\\a.7z", L"C:\\o", {}), static_cast<std::int32_t>(ERROR_TIMEOUT));
  EXPECT_EQ(Run7zCommand(L"7z.exe", {L"a"}), static_cast<std::int32_t>(ERROR_TIMEOUT));
  settings.waitLimitMs = limit;
}

// Debian's 7z through its front: a real archive unpacked, 100 seen, exit 0; a corrupt one fails.
TEST(SevenZipRunner, ARealArchiveUnpacksThroughTheFront) {
  sandpiper::test::TempMachine machine("[tools]\n7z.exe=" +
                                       (sandpiper::test::TestBinDir() / "standins" / "tools" / "7z").string() + "\n");
  machine.WriteFile("src/pe/winpe.wim", std::string(300000, 'w'));
  machine.WriteFile("src/EFI/BOOT/BOOTX64.EFI", "efi");
  int code = -1;
  sandpiper::test::RunTool({"sh", "-c", "cd '" + (machine.Root() / "src").string() + "' && 7z a -bd '" +
                                            (machine.DriveC() / "pe.7z").string() + "' . >/dev/null"},
                           {}, &code);
  ASSERT_EQ(code, 0);
  std::vector<int> seen;
  EXPECT_EQ(RunSevenZipExtract(L"C:\\pe.7z", L"C:\\out\\", [&](int p) {
              seen.push_back(p);
              return true;
            }),
            0);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 100);
  EXPECT_EQ(sandpiper::test::ReadFileBytes(machine.DriveC() / "out/EFI/BOOT/BOOTX64.EFI"), "efi");
  EXPECT_EQ(szfs::file_size(machine.DriveC() / "out/pe/winpe.wim"), 300000u);
  machine.WriteFile("drives/C/bad.7z", "7z\xBC\xAF\x27\x1C not really");
  EXPECT_NE(RunSevenZipExtract(L"C:\\bad.7z", L"C:\\out2", {}), 0);
}

}  // namespace
