/*
 * Tests RUVWin's exchange of the machine id between an ini file on the fake drive C and the
 * default value of HKCU's machine-id key. SyncMachineId is driven by a mode table that checks its
 * result and the file's exact bytes afterwards. SaveMachineIdToRegistry is driven by a table of
 * ini contents, each checked against what ends up in the registry. Each case starts from its own
 * TempMachine.
 */
#include "RUV/RUVWin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/registry/Registry.h"
#include "tests/fixtures/TempMachine.h"

namespace {

using sandpiper::test::TempMachine;

// The [Other] section's qdmid must survive every case, since only keys under [App] may change; the
// CRLF line endings are compared byte for byte.
constexpr const char* kRuvWinIni =
    "[App]\r\nuserid=u-4711\r\nqdmid=old-machine\r\nsid=023\r\n[Other]\r\nqdmid=keep\r\n";

std::string RuvWinReadHostFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void RuvWinSetRegistryMachineId(const std::wstring& value) {
  HKEY key = nullptr;
  ASSERT_EQ(platform::RegCreateKeyExW(HKEY_CURRENT_USER, RUVWin::kMachineIdKey, 0, nullptr, 0,
                                      KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // Writes the default value (null name) as REG_SZ on the 64-bit view; the size counts the
  // terminating null, so "MID-0123456789" takes 15 wide characters.
  ASSERT_EQ(platform::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  platform::RegCloseKey(key);
}

// Mode, whether the file exists, what the registry holds, and the file afterwards.
TEST(SyncMachineId, ModeTable) {
  struct Case {
    const char* what;
    int mode;
    bool fileThere;
    const wchar_t* registryId;  // null: no key
    bool result;
    const char* after;  // null: no file
  };
  // Mode 1 replaces only the qdmid under [App] and keeps the other lines in place; mode 2 clears
  // userid and qdmid; modes 0 and 3 return false and leave the file. A missing file gives false
  // and must not be created, while mode 1 without a key still returns true.
  const Case cases[] = {
      {"mode 1 copies the registry's id", 1, true, L"MID-0123456789", true,
       "[App]\r\nuserid=u-4711\r\nqdmid=MID-0123456789\r\nsid=023\r\n[Other]\r\nqdmid=keep\r\n"},
      {"mode 1 without the key leaves the file", 1, true, nullptr, true, kRuvWinIni},
      {"mode 2 empties user and machine id", 2, true, L"MID-0123456789", true,
       "[App]\r\nuserid=\r\nqdmid=\r\nsid=023\r\n[Other]\r\nqdmid=keep\r\n"},
      {"mode 3 writes nothing", 3, true, L"MID-0123456789", false, kRuvWinIni},
      {"mode 0 writes nothing", 0, true, L"MID-0123456789", false, kRuvWinIni},
      {"mode 1 on a missing file", 1, false, L"MID-0123456789", false, nullptr},
      {"mode 2 on a missing file", 2, false, nullptr, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempMachine machine;
    const auto host = machine.DriveC() / "ProgramData" / "Sandpiper" / "config.ini";
    // The folder exists even when the file does not, so the missing-file cases show the file is
    // not created, not that a missing folder stops it.
    std::filesystem::create_directories(host.parent_path());
    if (c.fileThere) machine.WriteFile("drives/C/ProgramData/Sandpiper/config.ini", kRuvWinIni);
    if (c.registryId) RuvWinSetRegistryMachineId(c.registryId);
    EXPECT_EQ(RUVWin::SyncMachineId(L"C:\\ProgramData\\Sandpiper\\config.ini", c.mode), c.result);
    if (c.after) {
      EXPECT_EQ(RuvWinReadHostFile(host), c.after);
    } else {
      EXPECT_FALSE(std::filesystem::exists(host)) << "nothing may be created";
    }
  }
}

TEST(SyncMachineId, EmptyPathAndFolderAreRefused) {
  TempMachine machine;
  std::filesystem::create_directories(machine.DriveC() / "cfg");
  EXPECT_FALSE(RUVWin::SyncMachineId(L"", 1));
  EXPECT_FALSE(RUVWin::SyncMachineId(L"", 2));
  // A path that names a folder is refused in the same way, and nothing is written into that
  // folder.
  EXPECT_FALSE(RUVWin::SyncMachineId(L"C:\\cfg", 2));
  EXPECT_TRUE(std::filesystem::is_empty(machine.DriveC() / "cfg"));
}

// The default value of HKCU "Software\QdMid"; "<none>" without key or value.
std::wstring RuvWinRegistryMachineId() {
  HKEY key = nullptr;
  if (platform::RegOpenKeyExW(HKEY_CURRENT_USER, RUVWin::kMachineIdKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) !=
      ERROR_SUCCESS)
    return L"<none>";
  wchar_t buffer[300] = {};
  // The zeroed buffer keeps one wide character free, so any value read still ends in a null.
  DWORD size = sizeof(buffer) - sizeof(wchar_t);
  DWORD type = 0;
  const LSTATUS status =
      platform::RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  platform::RegCloseKey(key);
  if (status != ERROR_SUCCESS) return L"<none>";
  return type == REG_SZ ? std::wstring(buffer) : L"<not a text>";
}

TEST(SyncMachineId, ModeOneWithTheKeyButNoValueLeavesTheFile) {
  TempMachine machine;
  machine.WriteFile("drives/C/ProgramData/Sandpiper/config.ini", kRuvWinIni);
  HKEY key = nullptr;
  ASSERT_EQ(platform::RegCreateKeyExW(HKEY_CURRENT_USER, RUVWin::kMachineIdKey, 0, nullptr, 0,
                                      KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  platform::RegCloseKey(key);
  // The key exists but has no default value: mode 1 still reports true and leaves the file byte
  // for byte.
  EXPECT_TRUE(RUVWin::SyncMachineId(L"C:\\ProgramData\\Sandpiper\\config.ini", 1));
  EXPECT_EQ(RuvWinReadHostFile(machine.DriveC() / "ProgramData" / "Sandpiper" / "config.ini"), kRuvWinIni);
}

TEST(SaveMachineIdToRegistry, FileTable) {
  struct Case {
    const char* what;
    const char* ini;  // null: no file
    const wchar_t* path;
    const wchar_t* registry;
  };
  // Only a non-empty qdmid under [App], in a file that exists at a non-empty path, reaches the
  // registry; in every other case the value stays absent.
  const Case cases[] = {
      {"qdmid goes to the registry", "[App]\r\nqdmid=MID-42\r\n", L"C:\\cfg\\config.ini", L"MID-42"},
      {"an empty qdmid writes nothing", "[App]\r\nqdmid=\r\n", L"C:\\cfg\\config.ini", L"<none>"},
      {"no qdmid writes nothing", "[App]\r\nsid=001\r\n", L"C:\\cfg\\config.ini", L"<none>"},
      {"another section's qdmid is not read", "[Other]\r\nqdmid=MID-9\r\n", L"C:\\cfg\\config.ini", L"<none>"},
      {"no file writes nothing", nullptr, L"C:\\cfg\\config.ini", L"<none>"},
      {"an empty path writes nothing", "[App]\r\nqdmid=MID-42\r\n", L"", L"<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempMachine machine;
    std::filesystem::create_directories(machine.DriveC() / "cfg");
    if (c.ini) machine.WriteFile("drives/C/cfg/config.ini", c.ini);
    RUVWin::SaveMachineIdToRegistry(c.path);
    EXPECT_EQ(RuvWinRegistryMachineId(), c.registry);
  }
}

}  // namespace
