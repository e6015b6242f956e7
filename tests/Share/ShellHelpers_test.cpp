/*
 * Tests the shell helpers against a TempMachine. Its ini sections set what the helpers read:
 * program path, special folders, security, display size, free space and a host root. Its drive C
 * is a folder under its root, so a path like C:\out reaches files written here with
 * std::filesystem. The helpers cover path parts, unique output names, box fitting, time text from
 * the process clock, text conversions, elevation, single-instance activation, monitors, files,
 * resources, network state and DPI.
 */
#include "Share/ShellHelpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "platform/core/Clock.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/Resource.h"
#include "platform/ipc/Mutex.h"
#include "platform/window/Window.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"
#include "tests/fixtures/TestWindow.h"

namespace fs = std::filesystem;
using sandpiper::test::FakeClock;
using sandpiper::test::ReadFileBytes;
using sandpiper::test::TempMachine;
using sandpiper::test::TestWindow;

namespace {

// Creates the parent folders, then writes bytes, replacing any file already there. The default
// gives an empty file.
void Touch(const fs::path& p, const std::string& bytes = "") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST(GetExeDirectory, CutsAtTheLastBackslash) {
  // C:\Apps\x.exe is cut at its last backslash to C:\Apps, with no trailing separator.
  TempMachine machine("[program]\nPath=C:\\Apps\\x.exe\n");
  EXPECT_EQ(GetExeDirectory(), L"C:\\Apps");
  wchar_t buffer[MAX_PATH];
  GetExeDirectoryBuf(buffer);
  EXPECT_STREQ(buffer, L"C:\\Apps");
  // The folder must exist before SetCurrentDirToExe can move into it.
  fs::create_directories(machine.DriveC() / "Apps");
  EXPECT_TRUE(SetCurrentDirToExe());
  wchar_t current[MAX_PATH];
  platform::GetCurrentDirectoryW(MAX_PATH, current);
  EXPECT_STREQ(current, L"C:\\Apps");
}

TEST(SpecialFolders, AppDataAndDesktop) {
  TempMachine machine("[folders]\nLocalAppData=C:\\Users\\U\\AppData\\Local\nDesktop=C:\\Users\\U\\Desktop\n");
  EXPECT_EQ(GetLocalAppDataFolder(), L"C:\\Users\\U\\AppData\\Local");
  // GetAppDataFolder appends "Sandpiper\" to the local app data folder.
  EXPECT_EQ(GetAppDataFolder(), L"C:\\Users\\U\\AppData\\Local\\Sandpiper\\");
  wchar_t desktop[MAX_PATH] = L"untouched";
  GetDesktopFolder(desktop);
  EXPECT_STREQ(desktop, L"C:\\Users\\U\\Desktop");
  // With an empty Desktop value, GetDesktopFolder leaves the buffer as it was.
  machine.WriteIni("[folders]\nDesktop=\n");
  wchar_t none[MAX_PATH] = L"untouched";
  GetDesktopFolder(none);
  EXPECT_STREQ(none, L"untouched");
}

TEST(MakeUniqueConvertPath, CandidateSequence) {
  TempMachine machine;
  const fs::path out = machine.DriveC() / "out";
  Touch(out / "a.mp4", "x");
  Touch(out / "a_convert.mp4", "x");
  // a.mp4 and a_convert.mp4 both exist, so the first free candidate is a_convert(0).mp4. It is
  // created empty, so the next call moves on to (1).
  EXPECT_EQ(MakeUniqueConvertPath(L"C:\\out\\a.mp4", true), L"C:\\out\\a_convert(0).mp4");
  ASSERT_TRUE(fs::exists(out / "a_convert(0).mp4"));
  EXPECT_EQ(fs::file_size(out / "a_convert(0).mp4"), 0u);
  EXPECT_EQ(MakeUniqueConvertPath(L"C:\\out\\a.mp4", true), L"C:\\out\\a_convert(1).mp4");
  // Without the suffix the second candidate equals the first.
  EXPECT_EQ(MakeUniqueConvertPath(L"C:\\out\\a.mp4", false), L"C:\\out\\a(0).mp4");
  // A free path is the answer itself, and is created.
  EXPECT_EQ(MakeUniqueConvertPath(L"C:\\out\\new.mp4", true), L"C:\\out\\new.mp4");
  EXPECT_TRUE(fs::exists(out / "new.mp4"));
  // A name without an extension gets none.
  Touch(out / "plain");
  EXPECT_EQ(MakeUniqueConvertPath(L"C:\\out\\plain", true), L"C:\\out\\plain_convert");
  // "plain" itself exists, so without the suffix the first free name is plain(0).
  EXPECT_EQ(MakeUniqueConvertPath(L"C:\\out\\plain", false), L"C:\\out\\plain(0)");
}

TEST(MakeUniqueConvertPath, ConcurrentCallersGetDistinctNames) {
  TempMachine machine;
  Touch(machine.DriveC() / "out" / "v.mp4");
  std::vector<std::wstring> names(16);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < names.size(); ++i)
    threads.emplace_back([&names, i] { names[i] = MakeUniqueConvertPath(L"C:\\out\\v.mp4", true); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::wstring>(names.begin(), names.end()).size(), names.size());
}

TEST(MakeUniqueAudioPath, SameSequenceWithoutCreating) {
  TempMachine machine;
  Touch(machine.DriveC() / "out" / "s.wav");
  // Names are chosen with the "_sdAudio" suffix in the same sequence, but nothing is created.
  // Asking twice gives the same name until that file is made.
  EXPECT_EQ(MakeUniqueAudioPath(L"C:\\out\\s.wav", true), L"C:\\out\\s_sdAudio.wav");
  EXPECT_FALSE(fs::exists(machine.DriveC() / "out" / "s_sdAudio.wav"));
  EXPECT_EQ(MakeUniqueAudioPath(L"C:\\out\\s.wav", true), L"C:\\out\\s_sdAudio.wav");
  Touch(machine.DriveC() / "out" / "s_sdAudio.wav");
  EXPECT_EQ(MakeUniqueAudioPath(L"C:\\out\\s.wav", true), L"C:\\out\\s_sdAudio(0).wav");
}

// The extension is the text after the last dot of the whole path, or the whole path when there is
// no dot. So "C:\a.d\b" gives "d\b". The title runs from the last backslash to the last dot, and
// the folder keeps its trailing separator.
TEST(PathPieces, Table) {
  struct Case {
    std::wstring path, extension, title, folder;
  } cases[] = {
      {L"C:\\a\\b.txt", L"txt", L"b", L"C:\\a\\"},
      {L"C:\\a\\b.tar.gz", L"gz", L"b.tar", L"C:\\a\\"},
      {L"C:\\a\\b", L"C:\\a\\b", L"b", L"C:\\a\\"},
      {L"name.ext", L"ext", L"name", L""},
      {L"C:\\a.d\\b", L"d\\b", L"b", L"C:\\a.d\\"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetExtensionText(c.path), c.extension);
    EXPECT_EQ(GetFileTitle(c.path), c.title);
    EXPECT_EQ(GetFolderWithSeparator(c.path), c.folder);
  }
}

// Each size is scaled to fit a 395 x 295 box, keeping its aspect ratio and never enlarging. For
// 800 x 600, the height factor 295/600 is the smaller, giving 295 high by 393.33 wide. For 1000 x
// 100, the width factor 0.395 gives 395 by 39.5.
TEST(FitSizeInBox, Table) {
  struct Case {
    double w, h, ew, eh;
  } cases[] = {{800, 600, 295.0 / 0.75, 295}, {200, 100, 200, 100}, {1000, 100, 395, 39.5},
               {300, 1000, 88.5, 295},         {395, 295, 395, 295}, {0, 50, 0, 50}};
  for (const Case& c : cases) {
    double w = c.w, h = c.h;
    FitSizeInBox(w, h);
    EXPECT_DOUBLE_EQ(w, c.ew) << c.w << "x" << c.h;
    EXPECT_DOUBLE_EQ(h, c.eh) << c.w << "x" << c.h;
  }
}

TEST(TimeTexts, FromTheProcessClock) {
  auto clock = std::make_shared<FakeClock>();  // 2023-11-14 22:13:21 UTC
  platform::ScopedClock scoped(clock);
  EXPECT_EQ(GetUtcDateText(), L"2023 / 11 / 14");
  // GetUtcTimeNumber packs a two-digit year, then month, day, hour, minute and second, two digits
  // each, into one number.
  EXPECT_EQ(GetUtcTimeNumber(), 231114221321LL);
  // Eight hours ahead crosses midnight: the date moves with the hour.
  EXPECT_EQ(GetUtcPlus8StampText(), L"2023-11-15-06-13-21");
}

TEST(NextSequenceText, CountsUp) {
  // Only the step of one per call is checked, so the first value is read rather than assumed.
  const long first = std::stol(NextSequenceText());
  EXPECT_EQ(NextSequenceText(), std::to_wstring(first + 1));
  EXPECT_EQ(NextSequenceText(), std::to_wstring(first + 2));
}

TEST(TextHelpers, ReplaceLowerQuotesAndConversions) {
  std::string s = "aaa";
  // Inserted text is not searched again, so each of the three a's becomes aa once, giving six. An
  // empty pattern at 740 changes nothing.
  StringReplaceAll(s, "a", "aa");
  EXPECT_EQ(s, "aaaaaa");
  s = "Intel(R) Core(TM) i7 CPU";
  StringReplaceAll(s, "(R)", "");
  StringReplaceAll(s, "(TM)", "");
  EXPECT_EQ(s, "Intel Core i7 CPU");
  StringReplaceAll(s, "", "x");
  EXPECT_EQ(s, "Intel Core i7 CPU");

  std::wstring w = L"ABC xyz ÄÖ";
  // Only ASCII letters are lowered, so Ä and Ö stay as they are.
  AsciiToLowerInPlace(w);
  EXPECT_EQ(w, L"abc xyz ÄÖ");

  struct Quote {
    std::wstring in, out;
    bool result;
  } quotes[] = {{L"\"abc\"", L"abc", true}, {L"abc", L"abc", false}, {L"", L"", false},
                {L"\"\"", L"", false},      {L"\"a\" b", L"a", true}, {L"x\"", L"", false}};
  // StripQuotes returns true only when it finds a non-empty quoted part, and then keeps just that
  // part, dropping anything after the closing quote. The false rows show what is left for
  // unquoted, empty, empty-quoted and trailing-quote input.
  for (const Quote& q : quotes) {
    std::wstring t = q.in;
    EXPECT_EQ(StripQuotes(t), q.result);
    EXPECT_EQ(t, q.out);
  }
  TempMachine machine;
  // The OEM bytes for the same character differ from its UTF-8 bytes, and Utf8ToWideS turns the
  // UTF-8 form back into the wide character.
  EXPECT_EQ(WideToOemA(L"中"), "\xD6\xD0");
  EXPECT_EQ(WideToUtf8A(L"中"), "\xE4\xB8\xAD");
  EXPECT_EQ(Utf8ToWideS("\xE4\xB8\xAD"), L"中");
}

TEST(IsAdminGroupMember, FollowsTheToken) {
  TempMachine machine;
  // The default machine is a member of the administrators group. Administrator=0 at 768 turns that
  // off.
  EXPECT_TRUE(IsAdminGroupMember());
  machine.WriteIni("[security]\nElevation=limited\n");
  EXPECT_TRUE(IsAdminGroupMember());  // the group is listed, for deny only
  machine.WriteIni("[security]\nAdministrator=0\n");
  EXPECT_FALSE(IsAdminGroupMember());
}

TEST(RelaunchElevated, OnlyWithoutAdministratorRights) {
  TempMachine machine("[program]\nPath=C:\\Apps\\relaunch.exe\n");
  const fs::path program = machine.DriveC() / "Apps" / "relaunch.exe";
  Touch(program, "#!/bin/sh\necho started > \"$0.ran\"\n");
  fs::permissions(program, fs::perms::owner_all);
  // With administrator rights, RelaunchElevated returns false and starts nothing.
  EXPECT_FALSE(RelaunchElevated());
  EXPECT_FALSE(fs::exists(program.string() + ".ran"));

  machine.WriteIni("[program]\nPath=C:\\Apps\\relaunch.exe\n[security]\nElevation=limited\n");
  // With limited elevation it returns true and starts the configured program, which writes a file
  // named after itself plus ".ran".
  EXPECT_TRUE(RelaunchElevated());
  // The started program leaves its mark (a wait for it to happen, not a fixed pause).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(program.string() + ".ran") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(fs::exists(program.string() + ".ran"));
}

TEST(ActivateOtherInstance, RaisesTheFirstInstancesWindow) {
  TempMachine machine;
  TestWindow main({}, 0, nullptr, L"Sandpiper", L"CMainDlg");
  platform::ShowWindow(main.hwnd(), SW_HIDE);
  // The first call creates the named mutex "Sandpiper.exe", returns false and leaves the hidden
  // window alone. Once that name is held elsewhere, the call shows the window made with those
  // names, brings it to the front and returns true.
  EXPECT_FALSE(ActivateOtherInstance(L"Sandpiper"));  // the first instance takes the name
  EXPECT_FALSE(platform::IsWindowVisible(main.hwnd()));
  // Another holder of the name is another instance.
  HANDLE other = platform::CreateMutexW(nullptr, FALSE, L"Sandpiper.exe");
  EXPECT_EQ(platform::GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(ActivateOtherInstance(L"Sandpiper"));
  EXPECT_TRUE(platform::IsWindowVisible(main.hwnd()));
  EXPECT_EQ(platform::GetForegroundWindow(), main.hwnd());
  platform::CloseHandle(other);
}

TEST(CreateMutexW, NameIsTakenWhileAHandleIsOpen) {
  TempMachine machine;
  HANDLE first = platform::CreateMutexW(nullptr, FALSE, L"Global\\测试");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(platform::GetLastError(), ERROR_SUCCESS);
  // A second create with a taken name still returns a handle, with ERROR_ALREADY_EXISTS. After
  // every handle to the name is closed, the name is free again.
  HANDLE second = platform::CreateMutexW(nullptr, FALSE, L"Global\\测试");
  EXPECT_EQ(platform::GetLastError(), ERROR_ALREADY_EXISTS);
  HANDLE other = platform::CreateMutexW(nullptr, FALSE, L"Global\\other");
  EXPECT_EQ(platform::GetLastError(), ERROR_SUCCESS);
  platform::CloseHandle(first);
  platform::CloseHandle(second);
  HANDLE again = platform::CreateMutexW(nullptr, FALSE, L"Global\\测试");
  EXPECT_EQ(platform::GetLastError(), ERROR_SUCCESS);
  platform::CloseHandle(again);
  platform::CloseHandle(other);
}

TEST(ActivateWindow, RestoresShowsAndRaises) {
  TempMachine machine;
  TestWindow w;
  platform::ShowWindow(w.hwnd(), SW_MINIMIZE);
  // ActivateWindow restores the minimized window, shows it, and gives it the foreground and focus,
  // returning 1. A null window returns 0.
  EXPECT_EQ(ActivateWindow(w.hwnd()), 1);
  EXPECT_FALSE(platform::IsIconic(w.hwnd()));
  EXPECT_TRUE(platform::IsWindowVisible(w.hwnd()));
  EXPECT_EQ(platform::GetForegroundWindow(), w.hwnd());
  EXPECT_EQ(platform::GetFocus(), w.hwnd());
  EXPECT_EQ(ActivateWindow(nullptr), 0);
}

TEST(Monitors, OnePrimaryMonitorFromTheMachine) {
  TempMachine machine("[display]\nWidth=1366\nHeight=768\n");
  std::vector<MONITORINFO> monitors = GetMonitorInfos();
  ASSERT_EQ(monitors.size(), 1u);
  // 40 is the size of MONITORINFO: a 4-byte size field, two 16-byte RECTs and 4-byte flags.
  EXPECT_EQ(monitors[0].cbSize, 40u);
  EXPECT_EQ(monitors[0].rcMonitor.right - monitors[0].rcMonitor.left, 1366);
  EXPECT_EQ(monitors[0].rcMonitor.bottom - monitors[0].rcMonitor.top, 768);
  EXPECT_EQ(GetMonitorCount(), 1);
}

TEST(FilesAndResources, DeleteSizeFreeAndExtract) {
  TempMachine machine("[drive.C]\nAvailableBytes=123456789\n");
  const fs::path dir = machine.DriveC() / "work";
  Touch(dir / "a.txt", "12345");
  Touch(dir / "b.bin", std::string(70000, 'b'));
  Touch(dir / "sub" / "keep.txt", "k");
  // 70000 fits in the low 32 bits of the size. A missing file gives 0, as does free space on a
  // drive the machine does not have.
  EXPECT_EQ(GetFileSizeLow(L"C:\\work\\b.bin"), 70000u);
  EXPECT_EQ(GetFileSizeLow(L"C:\\work\\none"), 0u);
  EXPECT_EQ(GetFreeBytesAvailable(L"C:\\work"), 123456789u);
  EXPECT_EQ(GetFreeBytesAvailable(L"Q:\\"), 0u);
  // DeleteFilesInFolder removes the files directly in the folder but leaves the subfolder and its
  // file.
  EXPECT_TRUE(DeleteFilesInFolder(L"C:\\work\\"));
  EXPECT_FALSE(fs::exists(dir / "a.txt"));
  EXPECT_FALSE(fs::exists(dir / "b.bin"));
  EXPECT_TRUE(fs::exists(dir / "sub" / "keep.txt"));

  platform::resource::RegisterResource(L"PNG", L"#7", "\x89PNG");
  // The resource registered under "#7" is found by id 7. Id 8 is missing, so the call returns
  // false and creates no file.
  EXPECT_TRUE(ExtractResourceToFile(7, L"PNG", L"C:\\work\\r.png"));
  EXPECT_EQ(ReadFileBytes(dir / "r.png"), "\x89PNG");
  EXPECT_FALSE(ExtractResourceToFile(8, L"PNG", L"C:\\work\\s.png"));
  EXPECT_FALSE(fs::exists(dir / "s.png"));
  platform::resource::RemoveResource(L"PNG", L"#7");
}

TEST(IsNetworkListConnected, FromTheAdapters) {
  TempMachine machine;
  const fs::path host = machine.Root() / "host";
  const fs::path net = host / "sys" / "class" / "net";
  Touch(net / "lo" / "operstate", "unknown\n");
  Touch(net / "lo" / "type", "772\n");
  Touch(net / "eth0" / "operstate", "down\n");
  Touch(net / "eth0" / "type", "1\n");
  machine.WriteIni("[host]\nroot=" + host.string() + "\n");
  // The adapters are read from operstate and type under the configured host root. lo in state
  // "unknown" with eth0 "down" gives false, and eth0 "up" gives true.
  EXPECT_FALSE(IsNetworkListConnected());
  Touch(net / "eth0" / "operstate", "up\n");
  EXPECT_TRUE(IsNetworkListConnected());
}

TEST(GetDpiScale, NinetySixDotsPerInchIsOne) {
  TempMachine machine;
  // The default machine reports 96 dots per inch, so both scales are exactly 1.
  EXPECT_DOUBLE_EQ(GetDpiScaleX(), 1.0);
  EXPECT_DOUBLE_EQ(GetDpiScaleY(), 1.0);
}

}  // namespace
