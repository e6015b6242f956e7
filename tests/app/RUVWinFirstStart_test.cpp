/*
 * Checks the program's first-start work on a temporary machine. It covers the uninstall and
 * application registry entries, the input method values that depend on the Windows build, the
 * shortcuts read back with lnkinfo, the channel id from config.ini, and the search for the shell's
 * desktop view. Helpers build the machine's ini, place a program of known size on drive D, and
 * read registry values back as text so they compare as strings. The last test runs the first start
 * through CProgramStartupSteps with a fake clock to measure how long it waits for the desktop.
 */
#include "app/RUVWinFirstStart.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include <sys/wait.h>

#include "Share/CSingleExe.h"
#include "Utility/TextConvert.h"
#include "app/ProcessConstants.h"
#include "app/ProgramSteps.h"
#include "platform/core/Clock.h"
#include "platform/core/Errors.h"
#include "platform/core/Machine.h"
#include "platform/registry/Registry.h"
#include "platform/window/Window.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/TempMachine.h"

namespace {

// A machine whose program sits in D:\Apps\Sandpiper (12 KiB and a bit of files) on build `build`.
std::string FirstStartIni(int build) {
  // The [drives] section maps D: to the machine's drives/D folder, which is where
  // FirstStartPlaceProgram writes its files.
  return "[drives]\nD=drives/D\n[program]\nPath=D:\\Apps\\Sandpiper\\Sandpiper.exe\n[windows]\nCurrentBuild=" +
         std::to_string(build) + "\n";
}

void FirstStartPlaceProgram(sandpiper::test::TempMachine& machine) {
  // 10240 bytes plus the 2748 below gives 12988, which the first test expects as EstimatedSize 12.
  machine.WriteFile("drives/D/Apps/Sandpiper/Sandpiper.exe", std::string(10 * 1024, 'x'));
  machine.WriteFile("drives/D/Apps/Sandpiper/data/res.bin", std::string(2 * 1024 + 700, 'y'));
}

// A value of a key as text ("<none>" without it; DWORDs in decimal).
std::wstring FirstStartValue(HKEY root, const wchar_t* path, const wchar_t* name) {
  HKEY key = nullptr;
  if (platform::RegOpenKeyExW(root, path, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) return L"<no key>";
  // The buffer starts zeroed, and the size handed to the query leaves out its last two bytes, so
  // those two bytes stay zero after any read.
  BYTE data[2048] = {};
  DWORD size = sizeof(data) - 2;
  DWORD type = 0;
  const LSTATUS status = platform::RegQueryValueExW(key, name, nullptr, &type, data, &size);
  platform::RegCloseKey(key);
  if (status != ERROR_SUCCESS) return L"<none>";
  // A DWORD is rendered in decimal so that every kind of value compares as a string.
  if (type == REG_DWORD) return std::to_wstring(*reinterpret_cast<DWORD*>(data));
  return type == REG_SZ ? std::wstring(reinterpret_cast<wchar_t*>(data)) : L"<other type>";
}

void FirstStartMakeKey(HKEY root, const wchar_t* path) {
  HKEY key = nullptr;
  // An ASSERT in a helper returns only from this helper on failure; the calling test goes on.
  ASSERT_EQ(platform::RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key,
                                      nullptr),
            ERROR_SUCCESS);
  platform::RegCloseKey(key);
}

// Both keys sit under HKEY_CURRENT_USER in the tests below, which create them only for some cases.
constexpr const wchar_t* kTsfKey = L"SOFTWARE\\Microsoft\\Input\\TSF\\Tsf3Override\\{81d4e9c9-1d3b-41bc-9e6c-4b40bf79e35e}";
constexpr const wchar_t* kCtfKey = L"SOFTWARE\\Microsoft\\CTF\\TIP\\{81D4E9C9-1D3B-41BC-9E6C-4B40BF79E35E}";

TEST(AddProductToRegistry, UninstallEntryAndApplicationKey) {
  // The maker section supplies the URL expected in both URL values below.
  sandpiper::test::TempMachine machine(FirstStartIni(22000) + "[maker]\nProductPageUrl=https://maker.example/brookmere\n");
  FirstStartPlaceProgram(machine);
  RUVWin::AddProductToRegistry();
  const struct {
    const wchar_t* name;
    const wchar_t* value;
  } expected[] = {
      {L"DisplayName", L"Pebble一键重装系统"},
      {L"InstallLocation", L"D:\\Apps\\Sandpiper\\"},
      {L"Path", L"D:\\Apps\\Sandpiper"},
      {L"UninstallString", L"D:\\Apps\\Sandpiper\\uninstx.exe"},
      {L"DisplayIcon", L"D:\\Apps\\Sandpiper\\Sandpiper.exe"},
      {L"DisplayVersion", L"3.5.0.0"},
      {L"Publisher", L"Moorfield"},
      {L"URLInfoAbout", L"https://maker.example/brookmere"},
      {L"URLUpdateInfo", L"https://maker.example/brookmere"},
      {L"Ver", L"2"},
      {L"NoModify", L"1"},
      {L"EstimatedSize", L"12"},  // 12988 bytes: the fraction is dropped
  };
  for (const auto& e : expected)
    EXPECT_EQ(FirstStartValue(HKEY_LOCAL_MACHINE, RUVWin::kUninstallKey, e.name), e.value) << WideToUtf8(e.name);
  // A null value name reads the key's default value.
  EXPECT_EQ(FirstStartValue(HKEY_CLASSES_ROOT, RUVWin::kApplicationKey, nullptr), L"Pebble一键重装系统");
  EXPECT_EQ(FirstStartValue(HKEY_CLASSES_ROOT, RUVWin::kApplicationKey, L"FriendlyAppName"), L"Pebble一键重装系统");
  EXPECT_EQ(FirstStartValue(HKEY_CLASSES_ROOT, RUVWin::kApplicationKey, L"DefaultIcon"),
            L"D:\\Apps\\Sandpiper\\Sandpiper.exe");
}

TEST(AddProductToRegistry, InputMethodValuesOnlyBelowBuild21996AndOnlyWhereTheKeysExist) {
  struct Case {
    int build;
    bool tsfKey, ctfKey;
    const wchar_t* tsf;
    const wchar_t* ctf;
  };
  // The rows pin the build threshold: 19045 gets both values, while 21996 and 22000 get none. A
  // key the case does not create stays absent ("<no key>") and is not made by the call.
  const Case cases[] = {
      {19045, true, true, L"1", L"1"},
      {19045, true, false, L"1", L"<no key>"},
      {19045, false, false, L"<no key>", L"<no key>"},
      {22000, true, true, L"<none>", L"<none>"},
      {21996, true, true, L"<none>", L"<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.build);
    // Each case gets a fresh machine, so keys made for one row do not carry into the next.
    sandpiper::test::TempMachine machine(FirstStartIni(c.build));
    FirstStartPlaceProgram(machine);
    if (c.tsfKey) FirstStartMakeKey(HKEY_CURRENT_USER, kTsfKey);
    if (c.ctfKey) FirstStartMakeKey(HKEY_CURRENT_USER, kCtfKey);
    RUVWin::AddProductToRegistry();
    EXPECT_EQ(FirstStartValue(HKEY_CURRENT_USER, kTsfKey, L"NoTsf3Override2"), c.tsf);
    EXPECT_EQ(FirstStartValue(HKEY_CURRENT_USER, kCtfKey, L"DummyValue"), c.ctf);
  }
}

// lnkinfo's report of a shortcut file.
std::string FirstStartLnkInfo(const std::filesystem::path& lnk) {
  // The path is single-quoted for the shell and stderr is merged into the output, so a lnkinfo
  // error appears in the failure message. An empty result means popen failed.
  const std::string command = "lnkinfo '" + lnk.string() + "' 2>&1";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    pclose(pipe);
  }
  return out;
}

TEST(AddShortcuts, DesktopAndStartMenuShortcutsReadBackWithLnkinfo) {
  sandpiper::test::TempMachine machine(FirstStartIni(19045));
  FirstStartPlaceProgram(machine);
  // The all-users desktop exists on every Windows.
  std::filesystem::create_directories(machine.DriveC() / "Users" / "Public" / "Desktop");
  RUVWin::AddShortcuts();
  std::filesystem::path desktop, programs;
  // The whole C drive is searched because the test does not fix which profile's desktop or Start
  // menu receives the shortcuts. A match is recognised by its file name together with its parent
  // folder's name.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(machine.DriveC())) {
    if (entry.path().filename() == "Pebble一键重装系统.lnk" && entry.path().parent_path().filename() == "Desktop")
      desktop = entry.path();
    if (entry.path().filename() == "Pebble一键重装系统" && entry.path().parent_path().filename() == "Moorfield")
      programs = entry.path();
  }
  ASSERT_FALSE(desktop.empty()) << "no desktop shortcut";
  ASSERT_FALSE(programs.empty()) << "no Start-menu folder Moorfield\\Pebble一键重装系统";
  const struct {
    std::filesystem::path file;
    const char* target;
    const char* description;
  } links[] = {
      {desktop, "D:\\Apps\\Sandpiper\\Sandpiper.exe", "Pebble一键重装系统"},
      {programs / "Pebble一键重装系统.lnk", "D:\\Apps\\Sandpiper\\Sandpiper.exe", "Pebble一键重装系统"},
      {programs / "卸载 Pebble一键重装系统.lnk", "D:\\Apps\\uninstx.exe", "卸载 Pebble一键重装系统"},
  };
  for (const auto& link : links) {
    SCOPED_TRACE(link.file.string());
    const std::string info = FirstStartLnkInfo(link.file);
    EXPECT_NE(info.find(link.target), std::string::npos) << info;
    // lnkinfo prints each field as a tab-padded label followed by ": ", so the description must
    // follow exactly that prefix.
    EXPECT_NE(info.find(std::string("Description\t\t\t: ") + link.description), std::string::npos) << info;
  }
}

TEST(GetChannelId, ConfigTable) {
  struct Case {
    const char* what;
    const char* ini;  // null: no config.ini
    const wchar_t* channel;
  };
  // The id is "663350" followed by the sid of config.ini's App section, or by "001" when there is
  // none: sid=123 gives "663350123".
  const Case cases[] = {
      {"no config.ini", nullptr, L"663350001"},
      {"no sid", "[App]\r\nqdmid=x\r\n", L"663350001"},
      {"sid 123", "[App]\r\nsid=123\r\n", L"663350123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sandpiper::test::TempMachine machine;
    if (c.ini) machine.WriteFile("drives/C/ProgramData/Sandpiper/config.ini", c.ini);
    EXPECT_EQ(RUVWin::GetChannelId(), c.channel);
  }
}

}  // namespace

namespace {

LRESULT DesktopTestProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return platform::DefWindowProcW(hwnd, message, wParam, lParam);
}

// A child style is used whenever a parent is given, so the nesting built here is what the desktop
// search walks. The class is registered on each call, including for names already registered.
HWND DesktopTestWindow(const wchar_t* className, HWND parent) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &DesktopTestProc;
  wc.lpszClassName = className;
  platform::RegisterClassExW(&wc);
  return platform::CreateWindowExW(0, className, L"", parent ? WS_CHILD : WS_OVERLAPPED, 0, 0, 10, 10, parent,
                                   nullptr, nullptr, nullptr);
}

// Where the view sits: nowhere, under Progman (one level down), under the second WorkerW.
TEST(IsDesktopReady, FindsTheViewUnderProgmanOrAWorkerW) {
  sandpiper::test::TempMachine machine;
  EXPECT_FALSE(RUVWin::IsDesktopReady()) << "no shell windows";
  HWND progman = DesktopTestWindow(L"Progman", nullptr);
  ASSERT_NE(progman, nullptr);
  HWND other = DesktopTestWindow(L"SHELLDLL_Other", progman);
  EXPECT_FALSE(RUVWin::IsDesktopReady()) << "Progman without the view";
  HWND worker1 = DesktopTestWindow(L"WorkerW", nullptr);
  HWND worker2 = DesktopTestWindow(L"WorkerW", nullptr);
  // Hangs the holder under whichever WorkerW FindWindowW does not return first, so the view sits
  // below the second WorkerW the search meets.
  HWND holder = DesktopTestWindow(L"DesktopHolder", worker1 == platform::FindWindowW(L"WorkerW", nullptr) ? worker2 : worker1);
  HWND view = DesktopTestWindow(L"SHELLDLL_DefView", holder);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(RUVWin::IsDesktopReady()) << "the view two levels below the WorkerW found second";
  platform::DestroyWindow(view);
  // With the view gone, the holder and both WorkerWs remain, and they alone do not count as ready.
  EXPECT_FALSE(RUVWin::IsDesktopReady());
  // Places the view under Progman's other child, two levels below Progman.
  HWND progmanView = DesktopTestWindow(L"SHELLDLL_DefView", other);
  EXPECT_TRUE(RUVWin::IsDesktopReady());
  // Children are destroyed before their parents.
  for (HWND w : {progmanView, holder, worker2, worker1, other, progman}) platform::DestroyWindow(w);
}

// The program's first start waits for the desktop at most [program] DesktopWaitSeconds=, a try a
// second; with the shell's view there it does not wait at all.
TEST(IsDesktopReady, TheProgramsFirstStartWaitsAtMostTheSetTime) {
  sandpiper::test::TempMachine machine(FirstStartIni(19045));
  // Three seconds of allowed waiting, expected below as three one-second sleeps.
  platform::Machine::Set(L"program", L"DesktopWaitSeconds", L"3");
  FirstStartPlaceProgram(machine);
  // The fake clock records each requested sleep length instead of pausing.
  auto clock = std::make_shared<sandpiper::test::FakeClock>();
  platform::ScopedClock scopedClock(clock);
  SingleInstanceGuard().SetActivate(false);
  {
    CProgramStartupSteps steps;
    // The inner block ends the steps object before the checks run.
    ASSERT_TRUE(steps.RunFirstStart());
  }
  // With no desktop view, each of the three tries fails and sleeps 1000 ms.
  EXPECT_EQ(clock->Sleeps(), (std::vector<std::uint64_t>{1000, 1000, 1000})) << "no desktop: the whole wait";
  // The uninstall entry exists anyway, so running out of wait time does not stop the first start.
  EXPECT_NE(FirstStartValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Sandpiper",
                            L"DisplayName"),
            L"<no key>")
      << "the first start went on without the desktop";

  HWND progman = DesktopTestWindow(L"Progman", nullptr);
  HWND view = DesktopTestWindow(L"SHELLDLL_DefView", progman);
  ASSERT_NE(view, nullptr);
  {
    CProgramStartupSteps steps;
    ASSERT_TRUE(steps.RunFirstStart());
  }
  // The count is still three: the second run found the view at once and added no sleep.
  EXPECT_EQ(clock->Sleeps().size(), 3u) << "the desktop was there: no pause";
  for (HWND w : {view, progman}) platform::DestroyWindow(w);
  // Releases the single-instance guard and restores its activation so later tests start clean.
  SingleInstanceGuard().Release();
  SingleInstanceGuard().SetActivate(true);
}

}  // namespace
