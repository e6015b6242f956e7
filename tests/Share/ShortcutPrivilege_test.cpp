/*
 * Checks the window, shortcut, registry and token helpers against a TempMachine, whose drive C,
 * registry and security settings those helpers act on. Shortcut tests create a .lnk file and read
 * it back through the lnkinfo tool, picking fields out of its report with LnkField. Registry tests
 * read the Run key raw with RunValue. Privilege tests inspect the process token with
 * PrivilegeEnabled. Calls that need COM need a ComThread alive in the test, and the TempMachine
 * constructor string sets elevation and administrator state before any helper runs.
 */
#include "Share/ShortcutPrivilege.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/Com.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/process/Token.h"
#include "platform/registry/Registry.h"
#include "platform/window/Window.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"
#include "tests/fixtures/TestWindow.h"

namespace fs = std::filesystem;
using sandpiper::test::RunTool;
using sandpiper::test::TempMachine;
using sandpiper::test::TestWindow;

namespace {

// Relative to HKEY_CURRENT_USER; RunValue and the RunKey tests open it there.
constexpr wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// Finds the tab-prefixed field name in an lnkinfo report and returns the text after the next ": "
// up to the line end. For "\tIcon index: 2\n" it returns "2". A field absent from the report gives
// "<missing>", so the failing EXPECT shows it.
std::string LnkField(const std::string& report, const std::string& name) {
  std::size_t at = report.find("\t" + name);
  if (at == std::string::npos) return "<missing>";
  at = report.find(": ", at);
  const std::size_t end = report.find('\n', at);
  return report.substr(at + 2, end - at - 2);
}

// Initialises apartment-threaded COM on the test thread for its scope and uninitialises it on
// destruction; NeedsComOnTheThread shows CreateShellLink fails without it.
struct ComThread {
  ComThread() { platform::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  ~ComThread() { platform::CoUninitialize(); }
};

TEST(BringWindowToFront, RestoresAndRaises) {
  TempMachine machine;
  // A null window handle is accepted and reported as success.
  EXPECT_TRUE(BringWindowToFront(nullptr));
  TestWindow other, w;
  // Another window takes the foreground and w is minimised first, so the later checks pass only if
  // BringWindowToFront both restored and raised it.
  platform::SetForegroundWindow(other.hwnd());
  platform::ShowWindow(w.hwnd(), SW_MINIMIZE);
  EXPECT_TRUE(BringWindowToFront(w.hwnd()));
  EXPECT_FALSE(platform::IsIconic(w.hwnd()));
  EXPECT_TRUE(platform::IsWindowVisible(w.hwnd()));
  EXPECT_EQ(platform::GetForegroundWindow(), w.hwnd());
}

TEST(CreateShellLink, CreatesTheFolderChainAndWritesEveryField) {
  TempMachine machine;
  ComThread com;
  // None of the target folders exist beforehand, so success also shows the whole folder chain was
  // created.
  ASSERT_TRUE(CreateShellLink(L"C:\\Users\\U\\Start Menu\\Programs\\Sandpiper\\Sandpiper.lnk",
                              L"C:\\Program Files\\Sandpiper\\Sandpiper.exe", L"/from=menu", L"一键重装",
                              L"C:\\Program Files\\Sandpiper\\Sandpiper.exe", 2));
  const fs::path link = machine.DriveC() / "Users" / "U" / "Start Menu" / "Programs" / "Sandpiper" / "Sandpiper.lnk";
  ASSERT_TRUE(fs::exists(link));
  const std::string report = RunTool({"lnkinfo", link.string()});
  EXPECT_EQ(LnkField(report, "Local path"), "C:\\Program Files\\Sandpiper\\Sandpiper.exe") << report;
  // No working directory is passed, yet the link records the folder that holds the .lnk file
  // itself.
  EXPECT_EQ(LnkField(report, "Working directory"), "C:\\Users\\U\\Start Menu\\Programs\\Sandpiper") << report;
  EXPECT_EQ(LnkField(report, "Command line arguments"), "/from=menu") << report;
  EXPECT_EQ(LnkField(report, "Description"), "一键重装") << report;
  EXPECT_EQ(LnkField(report, "Icon location"), "C:\\Program Files\\Sandpiper\\Sandpiper.exe") << report;
  EXPECT_EQ(LnkField(report, "Icon index"), "2") << report;
}

TEST(CreateShellLink, NeedsComOnTheThread) {
  TempMachine machine;
  // Without a ComThread the call fails and no link file appears.
  EXPECT_FALSE(CreateShellLink(L"C:\\links\\a.lnk", L"C:\\a.exe", L"", L"", L"", 0));
  EXPECT_FALSE(fs::exists(machine.DriveC() / "links" / "a.lnk"));
  EXPECT_TRUE(fs::is_directory(machine.DriveC() / "links"));  // the folder comes first
}

TEST(CreateDirectoryTree, EveryStepThenTheWholePath) {
  TempMachine machine;
  // Mixed separators are accepted: "b/c" still yields the separate folders b and c.
  EXPECT_TRUE(CreateDirectoryTree(L"C:\\a\\b/c\\d"));
  EXPECT_TRUE(fs::is_directory(machine.DriveC() / "a" / "b" / "c" / "d"));
  // Creating a path whose folders already exist succeeds.
  EXPECT_TRUE(CreateDirectoryTree(L"C:\\a\\b"));
  // A drive the machine does not have makes the call fail.
  EXPECT_FALSE(CreateDirectoryTree(L"Q:\\x\\y"));
}

TEST(StripFileSpec, Table) {
  // A root keeps its backslash, and "C:\\a" reduces to that root. Otherwise the last component
  // goes along with its separator, a trailing backslash alone is removed, and text with no
  // separator comes back unchanged.
  EXPECT_EQ(StripFileSpec(L"C:\\"), L"C:\\");
  EXPECT_EQ(StripFileSpec(L"C:\\a"), L"C:\\");
  EXPECT_EQ(StripFileSpec(L"C:\\a\\b.lnk"), L"C:\\a");
  EXPECT_EQ(StripFileSpec(L"C:\\a\\b\\"), L"C:\\a\\b");
  EXPECT_EQ(StripFileSpec(L"ab"), L"ab");
}

// Reads the type and raw bytes of one Run value into a 4096-byte buffer, trimmed to the size the
// registry reports. A key that cannot be opened or a missing value gives an empty vector.
std::vector<BYTE> RunValue(const wchar_t* name, DWORD* type) {
  HKEY key = nullptr;
  std::vector<BYTE> data(4096);
  DWORD size = static_cast<DWORD>(data.size());
  if (platform::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  const LSTATUS s = platform::RegQueryValueExW(key, name, nullptr, type, data.data(), &size);
  platform::RegCloseKey(key);
  if (s != ERROR_SUCCESS) return {};
  data.resize(size);
  return data;
}

TEST(RunKey, AddRemoveAndLookUp) {
  TempMachine machine;
  HKEY key = nullptr;
  // MissingKeyFails shows SetRunKeyValue does not create the Run key, so the test creates it
  // first.
  ASSERT_EQ(platform::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  platform::RegCloseKey(key);

  // An empty value name is refused, and so is empty data.
  EXPECT_FALSE(SetRunKeyValue(true, L"", L"x"));
  EXPECT_FALSE(SetRunKeyValue(true, L"Sandpiper", L""));
  ASSERT_TRUE(SetRunKeyValue(true, L"Sandpiper", L"\"C:\\S\\Sandpiper.exe\" /auto"));
  DWORD type = 0;
  const std::vector<BYTE> data = RunValue(L"Sandpiper", &type);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(data.size(), 2u * 26);  // 26 characters, no terminating zero
  EXPECT_TRUE(HasRunKeyValue(L"Sandpiper"));
  // Deleting ignores the data argument. Deleting a value that is not there still reports success.
  EXPECT_TRUE(SetRunKeyValue(false, L"Sandpiper", L"x"));
  EXPECT_FALSE(HasRunKeyValue(L"Sandpiper"));
  EXPECT_TRUE(SetRunKeyValue(false, L"NeverThere", L"x"));
  // A value longer than the 1024-byte buffer counts as absent.
  ASSERT_TRUE(SetRunKeyValue(true, L"Long", std::wstring(600, L'x')));
  // 600 wide characters are 1200 bytes, past the 1024-byte limit.
  EXPECT_FALSE(HasRunKeyValue(L"Long"));
}

TEST(RunKey, MissingKeyFails) {
  TempMachine machine;
  EXPECT_FALSE(SetRunKeyValue(true, L"Sandpiper", L"x"));
  EXPECT_FALSE(HasRunKeyValue(L"Sandpiper"));
}

// Reports whether the named privilege is enabled in the process token. It reads TokenPrivileges
// into an 8-aligned 2048-byte buffer, resolves the name to a LUID and matches entries on LowPart.
// A failed query or a privilege not in the list gives false.
bool PrivilegeEnabled(const wchar_t* name) {
  HANDLE token = nullptr;
  platform::OpenProcessToken(platform::GetCurrentProcess(), TOKEN_QUERY, &token);
  alignas(8) BYTE buffer[2048];
  DWORD size = 0;
  const BOOL ok = platform::GetTokenInformation(token, TokenPrivileges, buffer, sizeof buffer, &size);
  platform::CloseHandle(token);
  if (!ok) return false;
  LUID luid{};
  platform::LookupPrivilegeValueW(nullptr, name, &luid);
  const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer);
  // TOKEN_PRIVILEGES declares its array with one element but the token holds PrivilegeCount of
  // them, so the entries are reached through offsetof.
  const auto* entries = reinterpret_cast<const LUID_AND_ATTRIBUTES*>(buffer + offsetof(TOKEN_PRIVILEGES, Privileges));
  for (DWORD i = 0; i < privileges->PrivilegeCount; ++i)
    if (entries[i].Luid.LowPart == luid.LowPart) return (entries[i].Attributes & SE_PRIVILEGE_ENABLED) != 0;
  return false;
}

TEST(EnableProcessPrivilege, EnablesAHeldPrivilege) {
  TempMachine machine("[security]\nElevation=default\nAdministrator=0\n");
  // Administrator=0 gives a standard user, who holds SeShutdownPrivilege but starts with it
  // disabled.
  EXPECT_FALSE(PrivilegeEnabled(L"SeShutdownPrivilege"));
  EXPECT_TRUE(EnableProcessPrivilege(L"SeShutdownPrivilege"));
  EXPECT_TRUE(PrivilegeEnabled(L"SeShutdownPrivilege"));
  // A standard user does not hold the debug privilege: the adjustment still succeeds, with
  // ERROR_NOT_ALL_ASSIGNED, and nothing is enabled.
  EXPECT_TRUE(EnableProcessPrivilege(L"SeDebugPrivilege"));
  EXPECT_EQ(platform::GetLastError(), ERROR_NOT_ALL_ASSIGNED);
  EXPECT_FALSE(PrivilegeEnabled(L"SeDebugPrivilege"));
  // An unknown privilege name cannot be resolved, so this call fails outright.
  EXPECT_FALSE(EnableProcessPrivilege(L"SeNoSuchPrivilege"));
}

TEST(ExitWindowsWithPrivilege, RecordsTheRequest) {
  TempMachine machine("[security]\nElevation=default\nAdministrator=1\n");
  // Modes outside 0..2 return 0 and record no request, whatever the second argument.
  EXPECT_EQ(ExitWindowsWithPrivilege(3, true), 0);
  EXPECT_EQ(ExitWindowsWithPrivilege(-1, false), 0);
  EXPECT_TRUE(platform::token::ExitRequests().empty());
  EXPECT_TRUE(ExitWindowsWithPrivilege(2, true));
  EXPECT_TRUE(ExitWindowsWithPrivilege(1, false));
  EXPECT_TRUE(ExitWindowsWithPrivilege(0, false));
  // Mode 2 is recorded as a reboot, 1 as a shutdown and 0 as a logoff; the flag words differ with
  // both the mode and the boolean.
  EXPECT_EQ(platform::token::ExitRequests(),
            (std::vector<std::string>{"reboot flags=0x00000006 reason=0x00000000",
                                      "shutdown flags=0x00000011 reason=0x00000000",
                                      "logoff flags=0x00000010 reason=0x00000000"}));
}

TEST(ExitWindowsEx, RestartNeedsTheShutdownPrivilegeEnabled) {
  TempMachine machine("[security]\nElevation=limited\n");
  // A direct call with the shutdown privilege not enabled is refused and records nothing.
  EXPECT_FALSE(platform::ExitWindowsEx(EWX_REBOOT, 0));
  EXPECT_EQ(platform::GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
  EXPECT_TRUE(platform::token::ExitRequests().empty());
}

TEST(GetLogicalDriveStringsAsUser, ElevatedAndNot) {
  // The result must be the same whether the process runs fully elevated, by default or limited.
  for (const char* elevation : {"full", "default", "limited"}) {
    TempMachine machine(std::string("[security]\nElevation=") + elevation + "\n[drives]\nD=drives/D\n");
    fs::create_directories(machine.Root() / "drives" / "D");
    wchar_t buffer[64];
    // Filling with '#' makes any slot the call leaves unwritten visible.
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    EXPECT_EQ(GetLogicalDriveStringsAsUser(64, buffer), 0u) << elevation;
    // The list is zero-separated: "C:\\" and "D:\\" each followed by a zero, with a final zero at
    // index 8.
    EXPECT_EQ(std::wstring(buffer, 8), std::wstring(L"C:\\\0D:\\\0", 8)) << elevation;
    EXPECT_EQ(buffer[8], L'\0');
    EXPECT_EQ(buffer[63], L'\0');  // zeroed first
    // The thread's token is gone again.
    HANDLE token = nullptr;
    // OpenThreadToken failing shows that no impersonation token is left on this thread after the
    // call.
    EXPECT_FALSE(platform::OpenThreadToken(platform::GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
  }
}

}  // namespace
