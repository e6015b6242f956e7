/*
 * Exercises the registry emulation through its Win32-style calls, with the tests building a
 * TempMachine before they touch the registry and reading that machine's SQLite store directly with
 * the sqlite3 tool when the stored rows or bytes matter. Key owns one handle and closes it on
 * scope exit; the other helpers in the anonymous namespace shorten creation, value access,
 * existence checks and child listing, and they return raw status codes so tests can compare exact
 * errors. The tests cover seeding from the machine configuration, name folding, the 32-bit view,
 * enumeration, typed reads, deletion, protection, stale handles, file upgrade, a two-process race,
 * damaged or unreadable stores and environment expansion.
 */
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "platform/core/DebugOutput.h"
#include "platform/core/Errors.h"
#include "platform/registry/Environment.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

using namespace platform;
using sandpiper::test::TempMachine;
using sandpiper::test::TestBinDir;

namespace {

// The version key that a new machine seeds; tests read it in both views and use it to show that a
// refused root deletion removed nothing.
constexpr const wchar_t* kVersionKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// Runs the sqlite3 command-line tool on the machine's registry file and returns its output.
std::string Sql(const std::string& query) {
  // DatabasePath follows whichever TempMachine is current, so the query reads that machine's file;
  // trailing newlines are stripped so results compare against bare strings such as "0".
  std::string out = sandpiper::test::RunTool({"sqlite3", registry::DatabasePath(), query});
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Tests pass &key.h as the out parameter of open and create calls; a failed open leaves it null,
// so the destructor only closes handles that were actually returned.
struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h) RegCloseKey(h);
  }
};

// Returns the raw status so tests can assert exact error codes; the disposition is not requested,
// so tests that need it call RegCreateKeyExW themselves.
LSTATUS Create(HKEY root, const wchar_t* path, Key& key, REGSAM access = KEY_ALL_ACCESS) {
  return RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key.h, nullptr);
}

LSTATUS SetSz(HKEY key, const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ) {
  // The terminator is appended before encoding so the stored size counts it: "abc" becomes (3 + 1)
  // * 2 = 8 bytes.
  std::string bytes = codepage::ToUtf16LEBytes(text + L'\0');
  return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                        static_cast<DWORD>(bytes.size()));
}

LSTATUS SetDword(HKEY key, const wchar_t* name, DWORD v) {
  // Always stores exactly 4 bytes in host order; tests that need a malformed DWORD call
  // RegSetValueExW directly.
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
}

// Returns 0xFFFFFFFF on any failure so a missing value cannot equal the small numbers the tests
// expect; pass rc to see the actual status.
DWORD GetDword(HKEY key, const wchar_t* name, LSTATUS* rc = nullptr) {
  DWORD v = 0, size = 4;
  LSTATUS r = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size);
  if (rc) *rc = r;
  return r == ERROR_SUCCESS ? v : 0xFFFFFFFFu;
}

// The access mask is passed through, so view flags choose the 32- or 64-bit view; without one the
// default view is used.
bool Exists(HKEY root, const wchar_t* path, REGSAM access = KEY_READ) {
  Key k;
  return RegOpenKeyExW(root, path, 0, access, &k.h) == ERROR_SUCCESS;
}

std::vector<std::wstring> SubKeys(HKEY key) {
  std::vector<std::wstring> names;
  for (DWORD i = 0;; ++i) {
    wchar_t name[257];
    // The buffer holds a 255-unit name plus its terminator, and PathErrors shows a 256-unit name
    // is refused; len is reset each pass because the call overwrites it with the name length,
    // which excludes the NUL.
    DWORD len = 257;
    // Any failure ends the listing, not only ERROR_NO_MORE_ITEMS.
    if (RegEnumKeyExW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, len);
  }
  return names;
}

}  // namespace

// A machine built with the default configuration seeds the version key with text and number values
// in Windows byte layouts.
TEST(Registry, SeedsTheVersionKeyFromMachineIniAsWindowsBytes) {
  TempMachine machine;
  Key k;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kVersionKey, 0, KEY_READ, &k.h), ERROR_SUCCESS);

  DWORD type = 0, size = 0;
  // Passing no data buffer asks only for the type and the byte size.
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
  // Type code 1 is the numeric value of REG_SZ.
  EXPECT_EQ(Sql("SELECT type FROM vals WHERE name='CurrentVersion' LIMIT 1"), "1");

  wchar_t text[32] = {};
  DWORD tsize = sizeof(text);
  // tsize is in bytes and comes back including the terminator.
  ASSERT_EQ(RegGetValueW(k.h, nullptr, L"CurrentVersion", RRF_RT_REG_SZ, nullptr, text, &tsize), ERROR_SUCCESS);
  // RegGetValueW fills a wchar_t buffer with UTF-16LE bytes; decode them.
  std::wstring cv = codepage::FromUtf16LEBytes(std::string(reinterpret_cast<char*>(text), tsize));
  // Four units are expected because the returned size keeps the NUL.
  EXPECT_EQ(cv, std::wstring(L"6.3\0", 4));
}

TEST(Registry, OlderWindowsHasNoMajorVersionNumberAndADottedCurrentVersion) {
  // The ini gives a 6.1 system, for which no CurrentMajorVersionNumber value is seeded and
  // CurrentVersion is composed from major and minor.
  TempMachine machine("[windows]\nCurrentMajorVersionNumber=6\nCurrentMinorVersionNumber=1\nCurrentBuild=7601\n");
  Key k;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kVersionKey, 0, KEY_READ, &k.h), ERROR_SUCCESS);
  // Null type, data and size only ask whether the value exists.
  EXPECT_EQ(RegQueryValueExW(k.h, L"CurrentMajorVersionNumber", nullptr, nullptr, nullptr, nullptr),
            ERROR_FILE_NOT_FOUND);
  DWORD type = 0, size = 0;
  // Two-step read: first the size, then a buffer of exactly that size.
  ASSERT_EQ(RegQueryValueExW(k.h, L"CurrentVersion", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  std::string bytes(size, '\0');
  ASSERT_EQ(RegQueryValueExW(k.h, L"CurrentVersion", nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(bytes, codepage::ToUtf16LEBytes(std::wstring(L"6.1\0", 4)));
}

// Key and value names match regardless of case, while the stored spelling is the one first used.
TEST(Registry, NamesMatchWithoutCaseAndKeepTheirSpelling) {
  TempMachine machine;
  Key a;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Sandpiper\\MixedCase", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &a.h, &disposition),
            ERROR_SUCCESS);
  // The first call makes the key; the second, differently cased, must find it rather than make a
  // sibling.
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  Key b;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\sandpiper\\mixedcase", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &b.h, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  ASSERT_EQ(SetDword(a.h, L"Count", 7), ERROR_SUCCESS);
  DWORD v = 0, size = 4;
  // The value is written through handle a as "Count" and read through handle b as "COUNT", so both
  // the key and the value name fold.
  ASSERT_EQ(RegQueryValueExW(b.h, L"COUNT", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
  EXPECT_EQ(v, 7u);

  Key parent;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"software\\SANDPIPER", 0, KEY_READ, &parent.h), ERROR_SUCCESS);
  // Only one child is listed, spelled as first created.
  EXPECT_EQ(SubKeys(parent.h), std::vector<std::wstring>{L"MixedCase"});
  // The roots are separate stores.
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, L"Software\\Sandpiper"));
}

// Malformed and unknown paths and handles each map to their own error code.
TEST(Registry, PathErrors) {
  TempMachine machine;
  Key k;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\NoSuchKey", 0, KEY_READ, &k.h), ERROR_FILE_NOT_FOUND);
  // The failed open leaves the handle null, so the Key destructor closes nothing.
  EXPECT_EQ(k.h, nullptr);
  // A leading separator is a malformed path, not a missing key.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"\\SOFTWARE", 0, KEY_READ, &k.h), ERROR_BAD_PATHNAME);
  // A doubled separator makes an empty name component.
  EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\\\Twice", k), ERROR_BAD_PATHNAME);
  // A 256-unit component is reported as an invalid parameter, distinct from a malformed path.
  EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, (L"SOFTWARE\\" + std::wstring(256, L'x')).c_str(), k), ERROR_INVALID_PARAMETER);
  // One trailing separator is accepted.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\", 0, KEY_READ, &k.h), ERROR_SUCCESS);
  // A handle value the registry never issued is rejected.
  EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x1234))), ERROR_INVALID_HANDLE);
  // Closing a predefined root handle reports success.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

// On the default machine, 32-bit view requests under HKLM\SOFTWARE are stored below
// SOFTWARE\WOW6432Node.
TEST(Registry, ThirtyTwoBitViewLivesUnderWow6432Node) {
  TempMachine machine;
  {
    Key k;
    // Created in the 32-bit view, so the key lands under WOW6432Node.
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vendor\\App", k, KEY_ALL_ACCESS | KEY_WOW64_32KEY), ERROR_SUCCESS);
    ASSERT_EQ(SetSz(k.h, L"Path", L"C:\\Program Files (x86)\\App"), ERROR_SUCCESS);
  }
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Vendor\\App"));
  // Neither an explicit 64-bit view nor the default view sees the redirected key.
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vendor\\App", KEY_READ | KEY_WOW64_64KEY));
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vendor\\App"));
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vendor\\App", KEY_READ | KEY_WOW64_32KEY));
  // Naming the node in the 32-bit view does not nest it twice.
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, L"software\\wow6432node\\Vendor\\App", KEY_READ | KEY_WOW64_32KEY));

  // A handle to SOFTWARE opened in the 32-bit view is the node itself.
  Key software;
  // Opening SOFTWARE itself in the 32-bit view yields the node, so its children include Vendor.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_READ | KEY_WOW64_32KEY, &software.h), ERROR_SUCCESS);
  auto names = SubKeys(software.h);
  EXPECT_NE(std::find(names.begin(), names.end(), L"Vendor"), names.end());
  // The seeded version key has its 32-bit twin on a 64-bit machine.
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, kVersionKey, KEY_READ | KEY_WOW64_32KEY));
  // Other roots are not redirected.
  Key user;
  // HKCU with the 32-bit flag stores at the plain path.
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Vendor", user, KEY_ALL_ACCESS | KEY_WOW64_32KEY), ERROR_SUCCESS);
  EXPECT_TRUE(Exists(HKEY_CURRENT_USER, L"Software\\Vendor"));
}

TEST(Registry, ThirtyTwoBitViewFollowsSoftwareInAnyCase) {
  TempMachine machine;
  // SCOPED_TRACE labels any failure with the spelling being tried.
  for (const wchar_t* software : {L"SOFTWARE", L"Software", L"software", L"sOfTwArE"}) {
    SCOPED_TRACE(codepage::WideToUtf8Bytes(software));
    std::wstring path = std::wstring(software) + L"\\CaseVendor";
    Key k;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, path.c_str(), k, KEY_ALL_ACCESS | KEY_WOW64_32KEY), ERROR_SUCCESS);
    EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\CaseVendor"));
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\CaseVendor", KEY_READ | KEY_WOW64_64KEY));
    // Deleting between rounds keeps each round honest; otherwise later Exists checks would pass on
    // the key the first round made.
    ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\CaseVendor"), ERROR_SUCCESS);
  }
}

// On an x86 machine the 32-bit flag changes nothing and no WOW6432Node key appears.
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
  // Children are listed by name, not in creation order.
  EXPECT_EQ(SubKeys(k.h), (std::vector<std::wstring>{L"Alpha", L"beta", L"zeta"}));

  wchar_t name[8];
  DWORD len = 5;  // "Alpha" needs 6 with its NUL
  // Index 0 is "Alpha", which needs 6 units with its terminator, so a length of 5 fails.
  EXPECT_EQ(RegEnumKeyExW(k.h, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  len = 8;
  // With three children, index 3 is past the end.
  EXPECT_EQ(RegEnumKeyExW(k.h, 3, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  // Values come back in the order they were created; rewriting one keeps its place.
  ASSERT_EQ(SetDword(k.h, L"second", 2), ERROR_SUCCESS);
  ASSERT_EQ(SetSz(k.h, L"first", L"x"), ERROR_SUCCESS);
  // Same name in different case rewrites "second" in place; the listing keeps the lowercase
  // spelling, and the type stays REG_DWORD.
  ASSERT_EQ(SetDword(k.h, L"SECOND", 3), ERROR_SUCCESS);
  std::vector<std::pair<std::wstring, DWORD>> values;
  for (DWORD i = 0;; ++i) {
    wchar_t vname[16];
    DWORD vlen = 16, type = 0;
    // vlen is reset each pass because the call overwrites it with the returned name length.
    LSTATUS rc = RegEnumValueW(k.h, i, vname, &vlen, nullptr, &type, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, ERROR_SUCCESS);
    values.emplace_back(std::wstring(vname, vlen), type);
  }
  EXPECT_EQ(values, (std::vector<std::pair<std::wstring, DWORD>>{{L"second", REG_DWORD}, {L"first", REG_SZ}}));
}

// The default value is addressed by a null or empty name; short buffers report the needed size.
TEST(Registry, QueryValueSizesAndShortBuffers) {
  TempMachine machine;
  Key k;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Query", k), ERROR_SUCCESS);
  ASSERT_EQ(SetSz(k.h, nullptr, L"默认值"), ERROR_SUCCESS);  // the default value
  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueExW(k.h, L"", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  // Three characters plus the terminator are 4 UTF-16 units, 8 bytes.
  EXPECT_EQ(size, 8u);
  BYTE small[4];
  size = sizeof(small);
  // The 4-byte buffer is too small; size comes back as the 8 bytes needed.
  EXPECT_EQ(RegQueryValueExW(k.h, nullptr, nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 8u);
  BYTE exact[8];
  // size still holds 8 from the failed call, matching the buffer.
  ASSERT_EQ(RegQueryValueExW(k.h, nullptr, nullptr, &type, exact, &size), ERROR_SUCCESS);
  // Only the first 6 bytes are decoded, leaving out the terminator.
  EXPECT_EQ(codepage::FromUtf16LEBytes(std::string(reinterpret_cast<char*>(exact), 6)), L"默认值");
  EXPECT_EQ(RegQueryValueExW(k.h, L"missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(k.h, L"missing"), ERROR_FILE_NOT_FOUND);
  // A null name deletes the default value, after which querying it fails.
  EXPECT_EQ(RegDeleteValueW(k.h, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(k.h, nullptr, nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
}

TEST(Registry, GetValueRestrictsTypesAndExpands) {
  // The environment section defines SystemRoot, used when the REG_EXPAND_SZ value is expanded.
  TempMachine machine("[environment]\nSystemRoot=C:\\Windows\n");
  Key k;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Get", k), ERROR_SUCCESS);
  ASSERT_EQ(SetSz(k.h, L"text", L"abc"), ERROR_SUCCESS);
  ASSERT_EQ(SetSz(k.h, L"expand", L"%SystemRoot%\\System32", REG_EXPAND_SZ), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(k.h, L"number", 42), ERROR_SUCCESS);
  const BYTE three[3] = {1, 2, 3};
  // A REG_DWORD of only 3 bytes, for the size check in RegGetValueW.
  ASSERT_EQ(RegSetValueExW(k.h, L"shortdword", 0, REG_DWORD, three, 3), ERROR_SUCCESS);
  // Text stored without its terminator.
  std::string raw = codepage::ToUtf16LEBytes(L"xy");
  // 4 bytes hold the two units of "xy" with no terminator.
  ASSERT_EQ(RegSetValueExW(k.h, L"unterminated", 0, REG_SZ, reinterpret_cast<const BYTE*>(raw.data()), 4),
            ERROR_SUCCESS);

  DWORD v = 0, size = 4, type = 0;
  EXPECT_EQ(RegGetValueW(k.h, nullptr, L"number", RRF_RT_REG_DWORD, &type, &v, &size), ERROR_SUCCESS);
  EXPECT_EQ(v, 42u);
  size = 4;
  // A REG_SZ asked for as a DWORD is the wrong type.
  EXPECT_EQ(RegGetValueW(k.h, nullptr, L"text", RRF_RT_REG_DWORD, &type, &v, &size), ERROR_UNSUPPORTED_TYPE);
  size = 4;
  // The right type with the wrong size gives a different error from the wrong type.
  EXPECT_EQ(RegGetValueW(k.h, nullptr, L"shortdword", RRF_RT_REG_DWORD, &type, &v, &size), ERROR_DATATYPE_MISMATCH);
  // A sub key path plus a null buffer returns only type and size.
  EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Get", L"number", RRF_RT_ANY, &type, nullptr, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Missing", L"number", RRF_RT_ANY, &type, nullptr, &size),
            ERROR_FILE_NOT_FOUND);

  char buf[128];
  size = sizeof(buf);
  // Asking for REG_SZ reads the REG_EXPAND_SZ value expanded and reports its type as REG_SZ; the
  // 20 units include the terminator.
  ASSERT_EQ(RegGetValueW(k.h, nullptr, L"expand", RRF_RT_REG_SZ, &type, buf, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(codepage::FromUtf16LEBytes(std::string(buf, size)), std::wstring(L"C:\\Windows\\System32\0", 20));
  size = sizeof(buf);
  // RRF_NOEXPAND returns the stored text and its REG_EXPAND_SZ type.
  ASSERT_EQ(RegGetValueW(k.h, nullptr, L"expand", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type, buf, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_EXPAND_SZ);
  EXPECT_EQ(codepage::FromUtf16LEBytes(std::string(buf, size)), std::wstring(L"%SystemRoot%\\System32\0", 22));
  size = sizeof(buf);
  ASSERT_EQ(RegGetValueW(k.h, nullptr, L"unterminated", RRF_RT_REG_SZ, &type, buf, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 6u);  // a NUL is added
  // "abc" needs 8 bytes, so 2 fails and reports 8; buf still held the "xy" bytes from the last
  // read, so a zero first byte shows RRF_ZEROONFAILURE cleared it.
  size = 2;
  EXPECT_EQ(RegGetValueW(k.h, nullptr, L"text", RRF_RT_REG_SZ | RRF_ZEROONFAILURE, &type, buf, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(buf[0], 0);
}

TEST(Registry, TreeDeletion) {
  TempMachine machine;
  {
    Key k;
    // A multi-part path makes every missing key along the way.
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tree\\a\\b\\c", k), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(k.h, L"leaf", 1), ERROR_SUCCESS);
    Key other;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tree\\x", other), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(other.h, L"v", 1), ERROR_SUCCESS);
  }
  // A key with sub keys cannot be deleted on its own.
  EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tree\\a", KEY_WOW64_64KEY, 0), ERROR_ACCESS_DENIED);
  // Deleting a missing key reports not found.
  EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tree\\none", KEY_WOW64_64KEY, 0), ERROR_FILE_NOT_FOUND);
  // The shell's empty-key form refuses a key with values.
  EXPECT_EQ(SHDeleteEmptyKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tree\\x"), ERROR_KEY_HAS_CHILDREN);

  Key tree;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tree", 0, KEY_ALL_ACCESS, &tree.h), ERROR_SUCCESS);
  // The sub key is relative to the open handle; a, b, c and the leaf value all go.
  ASSERT_EQ(RegDeleteTreeW(tree.h, L"a"), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tree\\a"));
  // The rows are gone from the file, not just hidden from the API.
  EXPECT_EQ(Sql("SELECT count(*) FROM vals WHERE name='leaf'"), "0");
  EXPECT_EQ(Sql("SELECT count(*) FROM keys WHERE name IN ('a','b','c')"), "0");

  // Without a sub key the contents go and the key stays.
  ASSERT_EQ(RegDeleteTreeW(tree.h, nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tree"));
  EXPECT_TRUE(SubKeys(tree.h).empty());
  // The key is now empty, so the empty-key form succeeds.
  ASSERT_EQ(SHDeleteEmptyKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Tree"), ERROR_SUCCESS);
  // The handle now names a deleted key.
  EXPECT_EQ(SetDword(tree.h, L"v", 1), ERROR_KEY_DELETED);
}

// A root can be neither emptied nor deleted by any of the three calls.
TEST(Registry, RootsCannotBeDeleted) {
  TempMachine machine;
  // A null sub key means the root's own contents.
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, nullptr), ERROR_ACCESS_DENIED);
  // An empty path names the root itself.
  EXPECT_EQ(RegDeleteKeyExW(HKEY_CURRENT_USER, L"", KEY_WOW64_64KEY, 0), ERROR_ACCESS_DENIED);
  EXPECT_EQ(SHDeleteKeyW(HKEY_LOCAL_MACHINE, L""), ERROR_ACCESS_DENIED);
  // The seeded key survives, so nothing was removed before the refusal.
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, kVersionKey));
}

TEST(Registry, ProtectedKeysOpenForReadingOnly) {
  TempMachine machine;
  {
    Key k;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SYSTEM\\Locked\\Inner", k), ERROR_SUCCESS);
  }
  // Inner is made first, so it exists below the key when protection is switched on.
  ASSERT_EQ(registry::SetKeyProtected(HKEY_LOCAL_MACHINE, L"SYSTEM\\Locked", true), ERROR_SUCCESS);
  Key k;
  // Asking for write access fails the open itself rather than later writes.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\Locked", 0, KEY_READ | KEY_WRITE, &k.h), ERROR_ACCESS_DENIED);
  // A read-only open is allowed, but writes and new children through it are refused.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\Locked", 0, KEY_READ, &k.h), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(k.h, L"v", 1), ERROR_ACCESS_DENIED);
  Key child;
  EXPECT_EQ(Create(k.h, L"New", child), ERROR_ACCESS_DENIED);
  // Deleting the protected key as a tree is refused and leaves Inner in place.
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SYSTEM\\Locked"), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(Exists(HKEY_LOCAL_MACHINE, L"SYSTEM\\Locked\\Inner"));
  // The most a plain open can get is reading.
  Key max;
  // RegOpenKeyW takes no access mask; the write below shows it grants reading only here.
  ASSERT_EQ(RegOpenKeyW(HKEY_LOCAL_MACHINE, L"SYSTEM\\Locked", &max.h), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(max.h, L"v", 1), ERROR_ACCESS_DENIED);
  // A handle opened for reading cannot write even an open key.
  Key readOnly;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\Locked\\Inner", 0, KEY_READ, &readOnly.h), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(readOnly.h, L"v", 1), ERROR_ACCESS_DENIED);
}

// Machines nest: the inner one switches the registry to its own file until it is destroyed.
TEST(Registry, EachMachineHasItsOwnFile) {
  std::string first;
  {
    TempMachine a;
    Key k;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\OnlyInA", k), ERROR_SUCCESS);
    // Saved while machine a is current, to compare with b's path.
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

TEST(Registry, NamesFoldBeyondAscii) {
  TempMachine machine;
  // The pairs are one name each; the last pair differs in more than case.
  struct Row {
    const wchar_t* created;
    const wchar_t* opened;
    bool same;
  };
  // Folding covers Latin, Greek, Cyrillic, titlecase digraphs and fullwidth letters; the last pair
  // differs in length, so simple case folding cannot match it.
  const Row rows[] = {{L"Äpfel", L"äpfel", true},     {L"ΣΟΦΙΑ", L"σοφια", true}, {L"Жёлтый", L"ЖЁЛТЫЙ", true},
                      {L"Ǆemal", L"ǆEMAL", true},     {L"ｆｕｌｌ", L"ＦＵＬＬ", true}, {L"Straße", L"STRASSE", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(codepage::WideToUtf8Bytes(row.created));
    std::wstring created = std::wstring(L"Software\\Fold\\") + row.created;
    std::wstring opened = std::wstring(L"SOFTWARE\\FOLD\\") + row.opened;
    Key a;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, created.c_str(), a), ERROR_SUCCESS);
    // The value is named like the key so value names are checked with the same folding.
    ASSERT_EQ(SetDword(a.h, row.created, 5), ERROR_SUCCESS);
    Key b;
    DWORD disposition = 0;
    // The disposition tells whether the second spelling found the first key or made a new one.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, opened.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &b.h,
                              &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(row.same ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY));
    LSTATUS rc = 0;
    // The value is read by the second spelling; when the names differ, the new key has no value.
    DWORD v = GetDword(b.h, row.opened, &rc);
    EXPECT_EQ(rc, row.same ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    if (row.same) {
      EXPECT_EQ(v, 5u);
    }
  }
  // Each name is listed once, in the spelling it was created with.
  Key fold;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Fold", 0, KEY_READ, &fold.h), ERROR_SUCCESS);
  // One more than the rows because the last row's second spelling made its own key.
  EXPECT_EQ(SubKeys(fold.h).size(), std::size(rows) + 1);
}

// After its key is deleted, a handle must fail rather than reach keys made later.
TEST(Registry, AStaleHandleNeverReachesAKeyMadeLater) {
  TempMachine machine;
  Key stale;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"A\\Child", stale), ERROR_SUCCESS);
  // Deleting A also deletes A\Child, which stale still refers to.
  ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, L"A"), ERROR_SUCCESS);
  Key innocent;
  // Were a deleted key's id handed out again, this new key could be what stale now points at.
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Innocent\\Key", innocent), ERROR_SUCCESS);

  EXPECT_EQ(SetDword(stale.h, L"planted", 1), ERROR_KEY_DELETED);
  EXPECT_EQ(RegQueryValueExW(stale.h, L"planted", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  Key below;
  EXPECT_EQ(Create(stale.h, L"Below", below), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteTreeW(stale.h, nullptr), ERROR_KEY_DELETED);
  // Nothing planted through stale shows up under the new key or anywhere in the file.
  EXPECT_TRUE(SubKeys(innocent.h).empty());
  EXPECT_EQ(RegQueryValueExW(innocent.h, L"planted", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Sql("SELECT count(*) FROM vals WHERE name='planted'"), "0");
}

// A registry file written before key ids were kept unique and names folded beyond ASCII.
TEST(Registry, AnOlderFileIsBroughtUpToDate) {
  TempMachine machine;
  // Writing the file directly in the machine root builds an old-layout store for the registry to
  // open.
  std::string path = (machine.Root() / "registry.db").string();
  // Keys 7 and 8 have different fold values although they differ only in the case of Ä, and the
  // keys table has no AUTOINCREMENT.
  sandpiper::test::RunTool(
      {"sqlite3", path,
       "CREATE TABLE keys(id INTEGER PRIMARY KEY, parent INTEGER, name TEXT NOT NULL, fold TEXT NOT NULL,"
       " protected INTEGER NOT NULL DEFAULT 0);"
       "CREATE UNIQUE INDEX keys_child ON keys(parent, fold);"
       "CREATE TABLE vals(key INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL, type INTEGER NOT NULL,"
       " data BLOB NOT NULL);"
       "CREATE UNIQUE INDEX vals_name ON vals(key, fold);"
       "CREATE TABLE meta(name TEXT PRIMARY KEY, value TEXT);"
       "INSERT INTO keys VALUES(1,NULL,'HKEY_CLASSES_ROOT','HKEY_CLASSES_ROOT',0),"
       "(2,NULL,'HKEY_CURRENT_USER','HKEY_CURRENT_USER',0),(3,NULL,'HKEY_LOCAL_MACHINE','HKEY_LOCAL_MACHINE',0),"
       "(4,NULL,'HKEY_USERS','HKEY_USERS',0),(5,NULL,'HKEY_CURRENT_CONFIG','HKEY_CURRENT_CONFIG',0),"
       "(6,2,'Software','software',0),(7,6,'Äpfel','Äpfel',0),(8,6,'äpfel','äpfel',0);"
       "INSERT INTO vals VALUES(7,'Sorte','sorte',4,x'07000000');"
       "INSERT INTO meta VALUES('seeded','1');"});
  // Confirms the file as written, before any registry call.
  ASSERT_EQ(Sql("SELECT count(*) FROM keys"), "8");

  Key apples;
  // After the upgrade the uppercase path folds to the key holding Sorte.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\ÄPFEL", 0, KEY_ALL_ACCESS, &apples.h), ERROR_SUCCESS);
  EXPECT_EQ(GetDword(apples.h, L"SORTE"), 7u);
  // The twin that now folds like its sibling is still listed.
  Key software;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &software.h), ERROR_SUCCESS);
  EXPECT_EQ(SubKeys(software.h).size(), 2u);
  // The keys table is rewritten with AUTOINCREMENT.
  EXPECT_NE(Sql("SELECT sql FROM sqlite_master WHERE name='keys'").find("AUTOINCREMENT"), std::string::npos);

  // Ids of deleted keys are not handed out again, also after the upgrade.
  ASSERT_EQ(SetDword(apples.h, L"v", 1), ERROR_SUCCESS);
  Key last;
  // Last is created and deleted, then Next is created; if Next took Last's id, the write through
  // last would succeed.
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Last", last), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Last"), ERROR_SUCCESS);
  Key next;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Next", next), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(last.h, L"v", 1), ERROR_KEY_DELETED);
}

// The test and the registry_peer program create the same new keys and values at the same moment,
// round by round.
TEST(Registry, TwoProcessesCreatingTheSameKeysAndValuesBothSucceed) {
  TempMachine machine;
  constexpr int kRounds = 150;
  // The peer binary is built next to the tests and runs the same rounds from its side.
  std::string program = (TestBinDir() / "tests" / "platform" / "registry" / "registry_peer").string();
  int toPeer[2], fromPeer[2];
  ASSERT_EQ(::pipe(toPeer), 0);
  ASSERT_EQ(::pipe(fromPeer), 0);
  pid_t pid = ::fork();
  // In the child, stdin reads go signals and stdout carries one reply line per round.
  if (pid == 0) {
    ::dup2(toPeer[0], 0);
    ::dup2(fromPeer[1], 1);
    ::close(toPeer[1]);
    ::close(fromPeer[0]);
    // The round count goes on the peer's command line so both sides stop together.
    std::string rounds = std::to_string(kRounds);
    ::execl(program.c_str(), program.c_str(), "race", rounds.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  ::close(toPeer[0]);
  ::close(fromPeer[1]);
  // Wrapped in a FILE so fscanf can parse the reply lines.
  FILE* replies = ::fdopen(fromPeer[0], "r");
  ASSERT_NE(replies, nullptr);

  std::vector<std::string> failures;
  for (int i = 0; i < kRounds; ++i) {
    // One byte releases the peer for this round, so both processes create the same key at about
    // the same moment.
    ASSERT_EQ(::write(toPeer[1], "g", 1), 1);
    std::wstring path = L"Software\\Race\\K" + std::to_wstring(i);
    Key k;
    LSTATUS created = Create(HKEY_CURRENT_USER, path.c_str(), k);
    // -1 marks a call not attempted because the create failed.
    LSTATUS shared = -1, own = -1;
    if (created == ERROR_SUCCESS) {
      // The test writes 2i to Shared; the check after the loop also accepts 2i + 1 from the peer.
      shared = SetDword(k.h, L"Shared", 2 * static_cast<DWORD>(i));
      own = SetDword(k.h, L"Own", static_cast<DWORD>(i));
    }
    // Any nonzero status is recorded, so every round runs before failures are reported.
    if (created || shared || own)
      failures.push_back("test round " + std::to_string(i) + ": " + std::to_string(created) + " " +
                         std::to_string(shared) + " " + std::to_string(own));
    int round = -1;
    long peerCreated = -1, peerShared = -1, peerOwn = -1;
    // Each reply is the round number and the peer's three statuses.
    ASSERT_EQ(std::fscanf(replies, "%d %ld %ld %ld", &round, &peerCreated, &peerShared, &peerOwn), 4);
    // Keeps the two processes in step round by round.
    ASSERT_EQ(round, i);
    if (peerCreated || peerShared || peerOwn)
      failures.push_back("peer round " + std::to_string(i) + ": " + std::to_string(peerCreated) + " " +
                         std::to_string(peerShared) + " " + std::to_string(peerOwn));
  }
  ::close(toPeer[1]);
  std::fclose(replies);
  int status = 0;
  // The peer must exit normally with status 0.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed calls, first: " << failures.front();

  // Every key exists once and holds both processes' values; the shared one is either writer's.
  Key race;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Race", 0, KEY_READ, &race.h), ERROR_SUCCESS);
  EXPECT_EQ(SubKeys(race.h).size(), static_cast<std::size_t>(kRounds));
  for (int i = 0; i < kRounds; ++i) {
    Key k;
    ASSERT_EQ(RegOpenKeyExW(race.h, (L"K" + std::to_wstring(i)).c_str(), 0, KEY_READ, &k.h), ERROR_SUCCESS);
    DWORD shared = GetDword(k.h, L"Shared");
    // Either writer's value may win, but the value must be one of them.
    EXPECT_TRUE(shared == 2u * i || shared == 2u * i + 1) << i;
    EXPECT_EQ(GetDword(k.h, L"Own"), static_cast<DWORD>(i));
    // Peer is the value only the other process writes.
    EXPECT_EQ(GetDword(k.h, L"Peer"), static_cast<DWORD>(i));
  }
}

namespace {

// Makes a registry file with a few keys and closes it (the store moves to another machine).
void MakeRegistry(const TempMachine& machine) {
  // 40 keys with 200-unit text make the file larger than three 4096-byte pages, which the damage
  // cases need.
  for (int i = 0; i < 40; ++i) {
    Key k;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, (L"Software\\Filled\\Key" + std::to_wstring(i)).c_str(), k), ERROR_SUCCESS);
    ASSERT_EQ(SetSz(k.h, L"Text", std::wstring(200, L'x')), ERROR_SUCCESS);
  }
  // A second machine becomes current, so the first machine's file is no longer the one in use.
  TempMachine elsewhere;
  Key other;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Elsewhere", other), ERROR_SUCCESS);
  (void)machine;
}

void Overwrite(const std::filesystem::path& file, std::uintmax_t from, const std::string& bytes) {
  // Opened for both reading and writing so the existing contents are not truncated.
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(from));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

// Three kinds of damage must each produce ERROR_REGISTRY_CORRUPT from every call, one log line,
// and an untouched file.
TEST(Registry, ADamagedFileIsReportedNeverReadAsEmpty) {
  struct Damage {
    const char* name;
    void (*apply)(const std::filesystem::path& file);
  };
  const Damage cases[] = {
      {"not a database", [](const std::filesystem::path& file) {
         // Replaces the file with 8192 bytes that do not start like a SQLite database.
         std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(8192, 'j');
       }},
      {"b-tree pages overwritten", [](const std::filesystem::path& file) {
         auto size = std::filesystem::file_size(file);
         // Keeps the first 4096 bytes, where the database header is, and overwrites everything
         // after.
         ASSERT_GT(size, 3u * 4096);
         Overwrite(file, 4096, std::string(size - 4096, '\xA5'));
       }},
      {"header cut short", [](const std::filesystem::path& file) { std::filesystem::resize_file(file, 60); }},
  };
  for (const auto& damage : cases) {
    SCOPED_TRACE(damage.name);
    TempMachine machine;
    auto file = machine.Root() / "registry.db";
    MakeRegistry(machine);
    ASSERT_TRUE(std::filesystem::exists(file));
    // No write-ahead log exists, so the damaged main file is the whole store.
    ASSERT_FALSE(std::filesystem::exists(machine.Root() / "registry.db-wal"));
    damage.apply(file);
    // Snapshot so the test can prove the registry wrote nothing to the damaged file.
    std::string before = sandpiper::test::ReadFileBytes(file);

    // Cleared so only lines from the calls below are counted.
    debug_output::Clear();
    Key k;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Filled\\Key1", 0, KEY_READ, &k.h), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(Create(HKEY_CURRENT_USER, L"Software\\New", k), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Filled\\Key1", L"Text", RRF_RT_ANY, nullptr, nullptr,
                           nullptr),
              ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(SHDeleteKeyW(HKEY_CURRENT_USER, L"Software"), ERROR_REGISTRY_CORRUPT);
    // One clear line names the file and the consequence.
    auto lines = debug_output::Snapshot();
    // Four calls fail but only one line is logged.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(file.string()), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("ERROR_REGISTRY_CORRUPT"), std::string::npos) << lines[0];
    // The file is left for repair as it was.
    EXPECT_EQ(sandpiper::test::ReadFileBytes(file), before);
  }
}

// Names compare by 16-bit units: each lone surrogate is a unit of its own, never the
// replacement character, in key and value names alike.
TEST(Registry, LoneSurrogatesAndTheReplacementCharacterAreDifferentNames) {
  TempMachine machine;
  // Lone high and low surrogates, U+FFFD and a surrogate before a normal letter; indexes 5 and 6
  // are used by the path checks at the end.
  const std::wstring names[] = {
      std::wstring(L"a") + static_cast<wchar_t>(0xD800),
      std::wstring(L"a") + static_cast<wchar_t>(0xD801),
      std::wstring(L"a") + static_cast<wchar_t>(0xFFFD),
      std::wstring(L"a") + static_cast<wchar_t>(0xDC00),
      std::wstring(1, static_cast<wchar_t>(0xDBFF)) + L"b",
      std::wstring(1, static_cast<wchar_t>(0xD800)),  // the unit alone, and the replacement character alone
      std::wstring(1, static_cast<wchar_t>(0xFFFD)),
  };
  Key parent;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Units", parent), ERROR_SUCCESS);
  for (DWORD i = 0; i < std::size(names); ++i) {
    Key k;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(parent.h, names[i].c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &k.h, &disposition),
              ERROR_SUCCESS);
    // Every name makes a new key, so no pair of names matched.
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY)) << i;
    ASSERT_EQ(SetDword(k.h, L"n", i), ERROR_SUCCESS);
    // A value on the parent uses the same name, checking value names too.
    ASSERT_EQ(SetDword(parent.h, names[i].c_str(), 100 + i), ERROR_SUCCESS);
  }
  std::vector<std::wstring> expected(std::begin(names), std::end(names));
  std::vector<std::wstring> listed = SubKeys(parent.h);
  // Both lists are sorted by unit value so the comparison ignores listing order.
  std::sort(expected.begin(), expected.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, expected);
  for (DWORD i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(i);
    Key k;
    ASSERT_EQ(RegOpenKeyExW(parent.h, names[i].c_str(), 0, KEY_READ, &k.h), ERROR_SUCCESS);
    EXPECT_EQ(GetDword(k.h, L"n"), i);
    EXPECT_EQ(GetDword(parent.h, names[i].c_str()), 100 + i);
  }
  // A value name comes back as written.
  std::vector<std::wstring> values;
  for (DWORD i = 0;; ++i) {
    wchar_t name[64];
    DWORD length = 64;
    if (RegEnumValueW(parent.h, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    values.emplace_back(name, length);
  }
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, expected);
  // Through a path of several names, too.
  const std::wstring lone = L"Software\\Units\\" + std::wstring(1, static_cast<wchar_t>(0xD800));
  const std::wstring replacement = L"Software\\Units\\" + std::wstring(1, static_cast<wchar_t>(0xFFFD));
  Key byPath;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, lone.c_str(), 0, KEY_READ, &byPath.h), ERROR_SUCCESS);
  // Index 5 is the lone 0xD800 unit and index 6 is U+FFFD; each path reaches its own key.
  EXPECT_EQ(GetDword(byPath.h, L"n"), 5u);
  Key other;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, replacement.c_str(), 0, KEY_READ, &other.h), ERROR_SUCCESS);
  EXPECT_EQ(GetDword(other.h, L"n"), 6u);
}

// A store this process may not read and write (another user's file) is an access error, not
// damage. Root passes every permission check, so the check runs in a child that has dropped to
// another user when the test runs as root.
TEST(Registry, AStoreAnotherUserOwnsIsAnAccessError) {
  TempMachine machine;
  auto file = machine.Root() / "registry.db";
  MakeRegistry(machine);
  ASSERT_TRUE(std::filesystem::exists(file));
  const std::string before = sandpiper::test::ReadFileBytes(file);
  // Root would pass the permission check, so the store is instead made to look owned by someone
  // else.
  const bool root = ::geteuid() == 0;
  if (root) {
    // Another user's store: the folder open to all, the file to its owner alone.
    std::filesystem::permissions(machine.Root(), std::filesystem::perms(0755));
    std::filesystem::permissions(file, std::filesystem::perms(0600));
  } else {
    // The owner itself loses all access, which is enough when not running as root.
    std::filesystem::permissions(file, std::filesystem::perms::none);
  }
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    // The group is dropped before the user, since once the user id is changed the group can no
    // longer be changed; a distinct exit code reports a failed drop.
    if (root && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)) ::_exit(90);
    Key k;
    // Three different calls must each see an access error, not a corrupt-store error.
    LSTATUS results[3] = {
        RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Filled\\Key1", 0, KEY_READ, &k.h),
        Create(HKEY_CURRENT_USER, L"Software\\New", k),
        RegGetValueW(HKEY_CURRENT_USER, L"Software\\Filled\\Key1", L"Text", RRF_RT_ANY, nullptr, nullptr, nullptr),
    };
    // The child reports its results through the pipe; a short write gives its own exit code.
    const ssize_t written = ::write(report[1], results, sizeof results);
    ::_exit(written == static_cast<ssize_t>(sizeof results) ? 0 : 91);
  }
  ASSERT_GT(pid, 0);
  ::close(report[1]);
  // -1 fills slots the child never reported.
  LSTATUS results[3] = {-1, -1, -1};
  const ssize_t got = ::read(report[0], results, sizeof results);
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof results));
  EXPECT_EQ(results[0], ERROR_ACCESS_DENIED);
  EXPECT_EQ(results[1], ERROR_ACCESS_DENIED);
  EXPECT_EQ(results[2], ERROR_ACCESS_DENIED);
  // Permissions are restored so the file can be read back and compared with its bytes before the
  // calls.
  std::filesystem::permissions(file, std::filesystem::perms(0644));
  EXPECT_EQ(sandpiper::test::ReadFileBytes(file), before);
}

TEST(Environment, ExpandsMachineThenProcessVariables) {
  // ProgramData is defined only in the machine configuration, not the process environment.
  TempMachine machine("[environment]\nProgramData=C:\\ProgramData\n");
  ::setenv("SANDPIPER_TEST_VAR", "value", 1);
  // The machine variable is found regardless of the case of its name.
  EXPECT_EQ(environment::Expand(L"%programdata%\\Sandpiper"), L"C:\\ProgramData\\Sandpiper");
  // A process variable is found case-insensitively; an unknown name and a lone percent sign stay
  // as written.
  EXPECT_EQ(environment::Expand(L"%Sandpiper_Test_Var%/%NO_SUCH_VARIABLE_X%/100%"), L"value/%NO_SUCH_VARIABLE_X%/100%");
  wchar_t small[4];
  // "C:\ProgramData" is 14 units, so 15 with its terminator is returned when the buffer is too
  // small.
  EXPECT_EQ(ExpandEnvironmentStringsW(L"%ProgramData%", small, 4), 15u);
  wchar_t big[15];
  EXPECT_EQ(ExpandEnvironmentStringsW(L"%ProgramData%", big, 15), 15u);
  EXPECT_EQ(std::wstring(big), L"C:\\ProgramData");
  // A null source yields 0.
  EXPECT_EQ(ExpandEnvironmentStringsW(nullptr, big, 15), 0u);
  ::unsetenv("SANDPIPER_TEST_VAR");
}
