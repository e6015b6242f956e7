#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/registry/Environment.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

using namespace platform;
using sandpiper::test::TempMachine;

namespace {

constexpr const wchar_t* kVersionKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// Runs the sqlite3 command-line tool on the machine's registry file and returns its output.
std::string Sql(const std::string& query) {
  std::string out = sandpiper::test::RunTool({"sqlite3", registry::DatabasePath(), query});
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h) RegCloseKey(h);
  }
};

LSTATUS Create(HKEY root, const wchar_t* path, Key& key, REGSAM access = KEY_ALL_ACCESS) {
  return RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key.h, nullptr);
}

LSTATUS SetSz(HKEY key, const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ) {
  std::string bytes = codepage::ToUtf16LEBytes(text + L'\0');
  return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                        static_cast<DWORD>(bytes.size()));
}

LSTATUS SetDword(HKEY key, const wchar_t* name, DWORD v) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
}

bool Exists(HKEY root, const wchar_t* path, REGSAM access = KEY_READ) {
  Key k;
  return RegOpenKeyExW(root, path, 0, access, &k.h) == ERROR_SUCCESS;
}

std::vector<std::wstring> SubKeys(HKEY key) {
  std::vector<std::wstring> names;
  for (DWORD i = 0;; ++i) {
    wchar_t name[257];
    DWORD len = 257;
    if (RegEnumKeyExW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, len);
  }
  return names;
}

}  // namespace

TEST(Registry, SeedsTheVersionKeyFromMachineIniAsWindowsBytes) {
  TempMachine machine;
  Key k;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kVersionKey, 0, KEY_READ, &k.h), ERROR_SUCCESS);

  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueExW(k.h, L"ProductName", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 2u * (14 + 1));  // "Windows 10 Pro" and its NUL in UTF-16

  DWORD major = 0, dsize = 4;
  ASSERT_EQ(RegQueryValueExW(k.h, L"CurrentMajorVersionNumber", nullptr, &type, reinterpret_cast<BYTE*>(&major),
                             &dsize),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(major, 10u);

  // The stored bytes, read back by the sqlite3 tool: text in UTF-16LE with its terminator,
  // numbers as 4 little-endian bytes.
  EXPECT_EQ(Sql("SELECT hex(data) FROM vals WHERE name='CurrentBuild' LIMIT 1"), "310039003000340035000000");
  EXPECT_EQ(Sql("SELECT hex(data) FROM vals WHERE name='UBR' LIMIT 1"), "DB0E0000");
  EXPECT_EQ(Sql("SELECT type FROM vals WHERE name='CurrentVersion' LIMIT 1"), "1");

  wchar_t text[32] = {};
  DWORD tsize = sizeof(text);
  ASSERT_EQ(RegGetValueW(k.h, nullptr, L"CurrentVersion", RRF_RT_REG_SZ, nullptr, text, &tsize), ERROR_SUCCESS);
  // RegGetValueW fills a wchar_t buffer with UTF-16LE bytes; decode them.
  std::wstring cv = codepage::FromUtf16LEBytes(std::string(reinterpret_cast<char*>(text), tsize));
  EXPECT_EQ(cv, std::wstring(L"6.3\0", 4));
}

TEST(Registry, OlderWindowsHasNoMajorVersionNumberAndADottedCurrentVersion) {
  TempMachine machine("[windows]\nCurrentMajorVersionNumber=6\nCurrentMinorVersionNumber=1\nCurrentBuild=7601\n");
  Key k;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kVersionKey, 0, KEY_READ, &k.h), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(k.h, L"CurrentMajorVersionNumber", nullptr, nullptr, nullptr, nullptr),
            ERROR_FILE_NOT_FOUND);
  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueExW(k.h, L"CurrentVersion", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  std::string bytes(size, '\0');
  ASSERT_EQ(RegQueryValueExW(k.h, L"CurrentVersion", nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(bytes, codepage::ToUtf16LEBytes(std::wstring(L"6.1\0", 4)));
}

TEST(Registry, NamesMatchWithoutCaseAndKeepTheirSpelling) {
  TempMachine machine;
  Key a;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Sandpiper\\MixedCase", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &a.h, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  Key b;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\sandpiper\\mixedcase", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &b.h, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  ASSERT_EQ(SetDword(a.h, L"Count", 7), ERROR_SUCCESS);
  DWORD v = 0, size = 4;
  ASSERT_EQ(RegQueryValueExW(b.h, L"COUNT", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
  EXPECT_EQ(v, 7u);

  Key parent;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"software\\SANDPIPER", 0, KEY_READ, &parent.h), ERROR_SUCCESS);
  EXPECT_EQ(SubKeys(parent.h), std::vector<std::wstring>{L"MixedCase"});
  // The roots are separate stores.
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, L"Software\\Sandpiper"));
}

TEST(Registry, PathErrors) {
  TempMachine machine;
  Key k;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\NoSuchKey", 0, KEY_READ, &k.h), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(k.h, nullptr);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"\\SOFTWARE", 0, KEY_READ, &k.h), ERROR_BAD_PATHNAME);
  EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\\\Twice", k), ERROR_BAD_PATHNAME);
  EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, (L"SOFTWARE\\" + std::wstring(256, L'x')).c_str(), k), ERROR_INVALID_PARAMETER);
  // One trailing separator is accepted.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\", 0, KEY_READ, &k.h), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x1234))), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

TEST(Registry, ThirtyTwoBitViewLivesUnderWow6432Node) {
  TempMachine machine;
  {
    Key k;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vendor\\App", k, KEY_ALL_ACCESS | KEY_WOW64_32KEY), ERROR_SUCCESS);
    ASSERT_EQ(SetSz(k.h, L"Path", L"C:\\Program Files (x86)\\App"), ERROR_SUCCESS);
  }
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Vendor\\App"));
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vendor\\App", KEY_READ | KEY_WOW64_64KEY));
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vendor\\App"));
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vendor\\App", KEY_READ | KEY_WOW64_32KEY));
  // Naming the node in the 32-bit view does not nest it twice.
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, L"software\\wow6432node\\Vendor\\App", KEY_READ | KEY_WOW64_32KEY));

  // A handle to SOFTWARE opened in the 32-bit view is the node itself.
  Key software;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_READ | KEY_WOW64_32KEY, &software.h), ERROR_SUCCESS);
  auto names = SubKeys(software.h);
  EXPECT_NE(std::find(names.begin(), names.end(), L"Vendor"), names.end());
  // The seeded version key has its 32-bit twin on a 64-bit machine.
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, kVersionKey, KEY_READ | KEY_WOW64_32KEY));
  // Other roots are not redirected.
  Key user;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Vendor", user, KEY_ALL_ACCESS | KEY_WOW64_32KEY), ERROR_SUCCESS);
  EXPECT_TRUE(Exists(HKEY_CURRENT_USER, L"Software\\Vendor"));
}

TEST(Registry, ThirtyTwoBitMachineHasOneView) {
  TempMachine machine("[windows]\nArchitecture=x86\n");
  Key k;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vendor", k, KEY_ALL_ACCESS | KEY_WOW64_32KEY), ERROR_SUCCESS);
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vendor"));
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node"));
}

TEST(Registry, EnumerationOrderAndLimits) {
  TempMachine machine;
  Key k;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Enum", k), ERROR_SUCCESS);
  for (const wchar_t* name : {L"zeta", L"Alpha", L"beta"}) {
    Key child;
    ASSERT_EQ(Create(k.h, name, child), ERROR_SUCCESS);
  }
  EXPECT_EQ(SubKeys(k.h), (std::vector<std::wstring>{L"Alpha", L"beta", L"zeta"}));

  wchar_t name[8];
  DWORD len = 5;  // "Alpha" needs 6 with its NUL
  EXPECT_EQ(RegEnumKeyExW(k.h, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  len = 8;
  EXPECT_EQ(RegEnumKeyExW(k.h, 3, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  // Values come back in the order they were created; rewriting one keeps its place.
  ASSERT_EQ(SetDword(k.h, L"second", 2), ERROR_SUCCESS);
  ASSERT_EQ(SetSz(k.h, L"first", L"x"), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(k.h, L"SECOND", 3), ERROR_SUCCESS);
  std::vector<std::pair<std::wstring, DWORD>> values;
  for (DWORD i = 0;; ++i) {
    wchar_t vname[16];
    DWORD vlen = 16, type = 0;
    LSTATUS rc = RegEnumValueW(k.h, i, vname, &vlen, nullptr, &type, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, ERROR_SUCCESS);
    values.emplace_back(std::wstring(vname, vlen), type);
  }
  EXPECT_EQ(values, (std::vector<std::pair<std::wstring, DWORD>>{{L"second", REG_DWORD}, {L"first", REG_SZ}}));
}

TEST(Registry, QueryValueSizesAndShortBuffers) {
  TempMachine machine;
  Key k;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Query", k), ERROR_SUCCESS);
  ASSERT_EQ(SetSz(k.h, nullptr, L"默认值"), ERROR_SUCCESS);  // the default value
  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueExW(k.h, L"", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 8u);
  BYTE small[4];
  size = sizeof(small);
  EXPECT_EQ(RegQueryValueExW(k.h, nullptr, nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 8u);
  BYTE exact[8];
  ASSERT_EQ(RegQueryValueExW(k.h, nullptr, nullptr, &type, exact, &size), ERROR_SUCCESS);
  EXPECT_EQ(codepage::FromUtf16LEBytes(std::string(reinterpret_cast<char*>(exact), 6)), L"默认值");
  EXPECT_EQ(RegQueryValueExW(k.h, L"missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(k.h, L"missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(k.h, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(k.h, nullptr, nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
}

TEST(Registry, GetValueRestrictsTypesAndExpands) {
  TempMachine machine("[environment]\nSystemRoot=C:\\Windows\n");
  Key k;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Get", k), ERROR_SUCCESS);
  ASSERT_EQ(SetSz(k.h, L"text", L"abc"), ERROR_SUCCESS);
  ASSERT_EQ(SetSz(k.h, L"expand", L"%SystemRoot%\\System32", REG_EXPAND_SZ), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(k.h, L"number", 42), ERROR_SUCCESS);
  const BYTE three[3] = {1, 2, 3};
  ASSERT_EQ(RegSetValueExW(k.h, L"shortdword", 0, REG_DWORD, three, 3), ERROR_SUCCESS);
  // Text stored without its terminator.
  std::string raw = codepage::ToUtf16LEBytes(L"xy");
  ASSERT_EQ(RegSetValueExW(k.h, L"unterminated", 0, REG_SZ, reinterpret_cast<const BYTE*>(raw.data()), 4),
            ERROR_SUCCESS);

  DWORD v = 0, size = 4, type = 0;
  EXPECT_EQ(RegGetValueW(k.h, nullptr, L"number", RRF_RT_REG_DWORD, &type, &v, &size), ERROR_SUCCESS);
  EXPECT_EQ(v, 42u);
  size = 4;
  EXPECT_EQ(RegGetValueW(k.h, nullptr, L"text", RRF_RT_REG_DWORD, &type, &v, &size), ERROR_UNSUPPORTED_TYPE);
  size = 4;
  EXPECT_EQ(RegGetValueW(k.h, nullptr, L"shortdword", RRF_RT_REG_DWORD, &type, &v, &size), ERROR_DATATYPE_MISMATCH);
  EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Get", L"number", RRF_RT_ANY, &type, nullptr, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Missing", L"number", RRF_RT_ANY, &type, nullptr, &size),
            ERROR_FILE_NOT_FOUND);

  char buf[128];
  size = sizeof(buf);
  ASSERT_EQ(RegGetValueW(k.h, nullptr, L"expand", RRF_RT_REG_SZ, &type, buf, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(codepage::FromUtf16LEBytes(std::string(buf, size)), std::wstring(L"C:\\Windows\\System32\0", 20));
  size = sizeof(buf);
  ASSERT_EQ(RegGetValueW(k.h, nullptr, L"expand", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type, buf, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_EXPAND_SZ);
  EXPECT_EQ(codepage::FromUtf16LEBytes(std::string(buf, size)), std::wstring(L"%SystemRoot%\\System32\0", 22));
  size = sizeof(buf);
  ASSERT_EQ(RegGetValueW(k.h, nullptr, L"unterminated", RRF_RT_REG_SZ, &type, buf, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 6u);  // a NUL is added
  size = 2;
  EXPECT_EQ(RegGetValueW(k.h, nullptr, L"text", RRF_RT_REG_SZ | RRF_ZEROONFAILURE, &type, buf, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(buf[0], 0);
}

TEST(Registry, TreeDeletion) {
  TempMachine machine;
  {
    Key k;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tree\\a\\b\\c", k), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(k.h, L"leaf", 1), ERROR_SUCCESS);
    Key other;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tree\\x", other), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(other.h, L"v", 1), ERROR_SUCCESS);
  }
  // A key with sub keys cannot be deleted on its own.
  EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tree\\a", KEY_WOW64_64KEY, 0), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tree\\none", KEY_WOW64_64KEY, 0), ERROR_FILE_NOT_FOUND);
  // The shell's empty-key form refuses a key with values.
  EXPECT_EQ(SHDeleteEmptyKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tree\\x"), ERROR_KEY_HAS_CHILDREN);

  Key tree;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tree", 0, KEY_ALL_ACCESS, &tree.h), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteTreeW(tree.h, L"a"), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tree\\a"));
  EXPECT_EQ(Sql("SELECT count(*) FROM vals WHERE name='leaf'"), "0");
  EXPECT_EQ(Sql("SELECT count(*) FROM keys WHERE name IN ('a','b','c')"), "0");

  // Without a sub key the contents go and the key stays.
  ASSERT_EQ(RegDeleteTreeW(tree.h, nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tree"));
  EXPECT_TRUE(SubKeys(tree.h).empty());
  ASSERT_EQ(SHDeleteEmptyKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tree"), ERROR_SUCCESS);
  // The handle now names a deleted key.
  EXPECT_EQ(SetDword(tree.h, L"v", 1), ERROR_KEY_DELETED);
}

TEST(Registry, RootsCannotBeDeleted) {
  TempMachine machine;
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, nullptr), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyExW(HKEY_CURRENT_USER, L"", KEY_WOW64_64KEY, 0), ERROR_ACCESS_DENIED);
  EXPECT_EQ(SHDeleteKeyW(HKEY_LOCAL_MACHINE, L""), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, kVersionKey));
}

TEST(Registry, ProtectedKeysOpenForReadingOnly) {
  TempMachine machine;
  {
    Key k;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SYSTEM\\Locked\\Inner", k), ERROR_SUCCESS);
  }
  ASSERT_EQ(registry::SetKeyProtected(HKEY_LOCAL_MACHINE, L"SYSTEM\\Locked", true), ERROR_SUCCESS);
  Key k;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\Locked", 0, KEY_READ | KEY_WRITE, &k.h), ERROR_ACCESS_DENIED);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\Locked", 0, KEY_READ, &k.h), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(k.h, L"v", 1), ERROR_ACCESS_DENIED);
  Key child;
  EXPECT_EQ(Create(k.h, L"New", child), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SYSTEM\\Locked"), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, L"SYSTEM\\Locked\\Inner"));
  // The most a plain open can get is reading.
  Key max;
  ASSERT_EQ(RegOpenKeyW(HKEY_LOCAL_MACHINE, L"SYSTEM\\Locked", &max.h), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(max.h, L"v", 1), ERROR_ACCESS_DENIED);
  // A handle opened for reading cannot write even an open key.
  Key readOnly;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\Locked\\Inner", 0, KEY_READ, &readOnly.h), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(readOnly.h, L"v", 1), ERROR_ACCESS_DENIED);
}

TEST(Registry, EachMachineHasItsOwnFile) {
  std::string first;
  {
    TempMachine a;
    Key k;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\OnlyInA", k), ERROR_SUCCESS);
    first = registry::DatabasePath();
    {
      TempMachine b;
      EXPECT_NE(registry::DatabasePath(), first);
      EXPECT_FALSE(Exists(HKEY_CURRENT_USER, L"Software\\OnlyInA"));
      // A handle of the other machine is stale here.
      EXPECT_EQ(SetDword(k.h, L"v", 1), ERROR_KEY_DELETED);
    }
  }
}

TEST(Environment, ExpandsMachineThenProcessVariables) {
  TempMachine machine("[environment]\nProgramData=C:\\ProgramData\n");
  ::setenv("SANDPIPER_TEST_VAR", "value", 1);
  EXPECT_EQ(environment::Expand(L"%programdata%\\Sandpiper"), L"C:\\ProgramData\\Sandpiper");
  EXPECT_EQ(environment::Expand(L"%Sandpiper_Test_Var%/%NO_SUCH_VARIABLE_X%/100%"), L"value/%NO_SUCH_VARIABLE_X%/100%");
  wchar_t small[4];
  EXPECT_EQ(ExpandEnvironmentStringsW(L"%ProgramData%", small, 4), 15u);
  wchar_t big[15];
  EXPECT_EQ(ExpandEnvironmentStringsW(L"%ProgramData%", big, 15), 15u);
  EXPECT_EQ(std::wstring(big), L"C:\\ProgramData");
  EXPECT_EQ(ExpandEnvironmentStringsW(nullptr, big, 15), 0u);
  ::unsetenv("SANDPIPER_TEST_VAR");
}
