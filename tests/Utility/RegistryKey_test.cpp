/*
 * Tests the registry helpers, most tests against a scratch machine set up by TempMachine. It
 * covers parsing textual paths into a root handle and subkey, and creating, probing and deleting
 * keys by path. It also covers redirecting per-user roots to HKEY_USERS under a given SID, the
 * exceptions thrown when a RegistryKey cannot be opened, and writing, reading and listing values.
 * Path-based free functions and RegistryKey objects are mixed, so what one writes the other must
 * see. The DefaultView functions and RegistryWriteKey are checked in a test of their own.
 */
#include "Utility/RegistryKey.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/core/Errors.h"
#include "tests/fixtures/TempMachine.h"

using namespace platform;
using sandpiper::test::TempMachine;

namespace {

// One expected parse; root is nullptr with an empty subKey whenever no root name is recognised.
struct ParseRow {
  const wchar_t* path;
  HKEY root;
  const wchar_t* subKey;
};

// Opens the path with the constructor that takes no access mask and returns the exception text, or
// "opened" if nothing is thrown, so tests can compare failures as plain strings.
std::string OpenError(const std::wstring& path) {
  try {
    RegistryKey key(path, L"");
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "opened";
}

}  // namespace

TEST(RegistryPathParse, Table) {
  // The rows show that root names match case-sensitively and only in full, and that a trailing
  // backslash after the root gives an empty subkey. They also show that the root name may sit
  // anywhere in the text, with the subkey being whatever follows it and its backslash.
  const ParseRow rows[] = {
      {L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE, L""},
      {L"HKEY_LOCAL_MACHINE\\", HKEY_LOCAL_MACHINE, L""},
      {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\WIMMount\\Mounted Images", HKEY_LOCAL_MACHINE,
       L"SOFTWARE\\Microsoft\\WIMMount\\Mounted Images"},
      {L"HKEY_CLASSES_ROOT\\.txt", HKEY_CLASSES_ROOT, L".txt"},
      {L"HKEY_CURRENT_USER\\Software", HKEY_CURRENT_USER, L"Software"},
      {L"HKEY_USERS\\S-1-5-18", HKEY_USERS, L"S-1-5-18"},
      {L"HKEY_CURRENT_CONFIG\\System", HKEY_CURRENT_CONFIG, L"System"},
      {L"hkey_local_machine\\SOFTWARE", nullptr, L""},
      {L"HKLM\\SOFTWARE", nullptr, L""},
      {L"SOFTWARE\\Microsoft", nullptr, L""},
      {L"", nullptr, L""},
      // Two root names: the table order decides, not the position.
      {L"HKEY_USERS\\x\\HKEY_CURRENT_USER\\Soft", HKEY_CURRENT_USER, L"Soft"},
      {L"prefix HKEY_USERS\\tail", HKEY_USERS, L"tail"},
  };
  for (const auto& row : rows) {
    RegistryPath p = ParseRegistryPath(row.path);
    // The wide path is narrowed char by char so that a failing row is named in the output; every
    // row is ASCII.
    EXPECT_EQ(p.root, row.root) << std::string(row.path, row.path + std::wcslen(row.path));
    EXPECT_EQ(p.subKey, row.subKey);
  }
  EXPECT_EQ(RegistryRootName(HKEY_CURRENT_CONFIG), L"HKEY_CURRENT_CONFIG");
  EXPECT_EQ(RegistryRootName(HKEY_CLASSES_ROOT), L"HKEY_CLASSES_ROOT");
  // A handle value outside the known roots has no name, so the result is empty text rather than an
  // error.
  EXPECT_EQ(RegistryRootName(reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000004u))), L"");
  // Child joins the parent subkey and the child name with one backslash.
  RegistryPath child = RegistryPath::Child(HKEY_LOCAL_MACHINE, L"SOFTWARE", L"Vendor");
  EXPECT_EQ(child.subKey, L"SOFTWARE\\Vendor");
}

TEST(RegistryByPath, CreateExistDeleteTree) {
  TempMachine machine;
  const std::wstring base = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Sandpiper";
  // Starts from absence, so the later true results come from this test's own writes.
  EXPECT_FALSE(RegistryKeyExists(base, L""));
  // Creating a deep path also creates each missing key on the way, as the later probe of base
  // shows.
  ASSERT_TRUE(RegistryCreateKey(base + L"\\a\\b\\c", L""));
  ASSERT_TRUE(RegistryCreateKey(base + L"\\d", L""));
  {
    // Scoped so the writing handle is closed before the key is probed and deleted.
    RegistryKey c(base + L"\\a\\b\\c", KEY_WRITE, L"");
    ASSERT_TRUE(c.SetInteger(L"n", 5, REG_DWORD));
  }
  EXPECT_TRUE(RegistryKeyExists(base + L"\\a\\b\\c", L""));
  EXPECT_TRUE(RegistryChildKeyExists(RegistryPath(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Sandpiper"), L"d", L""));
  // The lower-case root is not recognised, so the lookup fails even though the key exists.
  EXPECT_FALSE(RegistryKeyExists(L"hkey_local_machine\\SOFTWARE\\Sandpiper", L""));

  // Deleting base succeeds although it has children, and it removes the whole subtree, as the next
  // two checks show.
  ASSERT_TRUE(RegistryDeleteKey(base, L""));
  EXPECT_FALSE(RegistryKeyExists(base, L""));
  EXPECT_FALSE(RegistryKeyExists(base + L"\\a\\b\\c", L""));
  // A second delete of a key that is already gone returns false.
  EXPECT_FALSE(RegistryDeleteKey(base, L""));
}

TEST(RegistryByPath, ABareRootIsNeverDeleted) {
  TempMachine machine;
  ASSERT_TRUE(RegistryCreateKey(L"HKEY_CURRENT_USER\\Software\\Keep", L""));
  // A path naming only a root, with or without the trailing backslash, is refused, and the key
  // created beneath it must survive.
  EXPECT_FALSE(RegistryDeleteKey(L"HKEY_CURRENT_USER", L""));
  EXPECT_FALSE(RegistryDeleteKey(L"HKEY_CURRENT_USER\\", L""));
  EXPECT_TRUE(RegistryKeyExists(L"HKEY_CURRENT_USER\\Software\\Keep", L""));
  // RegistryDeleteTree refuses the bare root as well.
  EXPECT_FALSE(RegistryDeleteTree(L"HKEY_CURRENT_USER\\"));
  EXPECT_TRUE(RegistryKeyExists(L"HKEY_CURRENT_USER\\Software\\Keep", L""));
}

TEST(RegistryByPath, HiveRedirection) {
  TempMachine machine;
  const std::wstring sid = L"S-1-5-21-1000";
  // With a SID, HKEY_CURRENT_USER is redirected to HKEY_USERS\<sid> and HKEY_CLASSES_ROOT to
  // HKEY_USERS\<sid>\Software\Classes; the probes without a SID below find the keys only there.
  ASSERT_TRUE(RegistryCreateKey(L"HKEY_CURRENT_USER\\Software\\App", sid));
  ASSERT_TRUE(RegistryCreateKey(L"HKEY_CLASSES_ROOT\\.pebble", sid));
  EXPECT_TRUE(RegistryKeyExists(L"HKEY_USERS\\S-1-5-21-1000\\Software\\App", L""));
  EXPECT_TRUE(RegistryKeyExists(L"HKEY_USERS\\S-1-5-21-1000\\Software\\Classes\\.pebble", L""));
  // The current-user root seen without a SID is left untouched.
  EXPECT_FALSE(RegistryKeyExists(L"HKEY_CURRENT_USER\\Software\\App", L""));
  RegistryKey key(L"HKEY_CURRENT_USER\\Software\\App", sid);
  EXPECT_EQ(key.GetPath(), L"HKEY_CURRENT_USER\\Software\\App");  // the path as named
  // Deleting goes through the same redirection, so the key vanishes from its HKEY_USERS location.
  ASSERT_TRUE(RegistryDeleteKey(L"HKEY_CURRENT_USER\\Software\\App", sid));
  EXPECT_FALSE(RegistryKeyExists(L"HKEY_USERS\\S-1-5-21-1000\\Software\\App", L""));
}

TEST(RegistryKeyObject, OpenFailuresThrowWithTheCode) {
  TempMachine machine;
  EXPECT_EQ(OpenError(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Missing"), "failed to open key! error_code: 2");
  // A path without a root name still fails at open; only the message prefix is pinned, because the
  // code is not fixed by this test.
  EXPECT_EQ(OpenError(L"SOFTWARE\\Microsoft").rfind("failed to open key! error_code: ", 0), 0u);
  ASSERT_TRUE(RegistryCreateKey(L"HKEY_LOCAL_MACHINE\\SYSTEM\\Locked", L""));
  // Protecting the key makes a write-access open fail while the key still exists.
  ASSERT_EQ(registry::SetKeyProtected(HKEY_LOCAL_MACHINE, L"SYSTEM\\Locked", true), ERROR_SUCCESS);
  try {
    RegistryKey key(L"HKEY_LOCAL_MACHINE\\SYSTEM\\Locked", KEY_WRITE, L"");
    FAIL() << "opened for writing";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "failed to open key! error_code: 5");
  }
  try {
    // RegistryWriteKey throws a text without an error code.
    RegistryWriteKey key(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Missing");
    FAIL() << "opened";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "failed to open key!");
  }
}

TEST(RegistryKeyObject, PathNameAndChildren) {
  TempMachine machine;
  const std::wstring path = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\WIMMount\\Mounted Images";
  ASSERT_TRUE(RegistryCreateKey(path + L"\\zeta", L""));
  ASSERT_TRUE(RegistryCreateKey(path + L"\\Alpha\\deep", L""));
  RegistryKey key(path, L"");
  EXPECT_EQ(key.GetPath(), path);
  EXPECT_EQ(key.GetName(), L"Mounted Images");
  // Subkey lists come back as a RegistryNameSet; the recursive form names nested keys by their
  // path relative to this key.
  EXPECT_EQ(key.EnumSubKeys(), (RegistryNameSet{L"Alpha", L"zeta"}));
  EXPECT_EQ(key.EnumSubKeysRecursive(), (RegistryNameSet{L"Alpha", L"Alpha\\deep", L"zeta"}));
  // A child is opened from the parent object plus a name; its path is the parent's path, a
  // backslash and the name.
  RegistryKey child(key, L"Alpha", L"");
  EXPECT_EQ(child.GetPath(), path + L"\\Alpha");
  EXPECT_EQ(child.GetName(), L"Alpha");
}

TEST(RegistryKeyObject, ValuesAndTheirTexts) {
  // The machine's environment defines SystemRoot, so REG_EXPAND_SZ values expand to a known text.
  TempMachine machine("[environment]\nSystemRoot=C:\\Windows\n");
  ASSERT_TRUE(RegistryCreateKey(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Vals", L""));
  RegistryKey key(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Vals", KEY_WRITE, L"");
  ASSERT_TRUE(key.SetString(L"text", L"中文", REG_SZ));
  ASSERT_TRUE(key.SetString(L"path", L"%SystemRoot%\\Temp", REG_EXPAND_SZ));
  ASSERT_TRUE(key.SetString(L"long", L"%SystemRoot%" + std::wstring(300, L'x'), REG_EXPAND_SZ));
  ASSERT_TRUE(key.SetInteger(L"dword", 0x1234567890ull, REG_DWORD));  // the low 4 bytes
  ASSERT_TRUE(key.SetInteger(L"qword", 0x1234567890ull, REG_QWORD));
  // Both setters refuse REG_BINARY and write nothing, as the Exists check shows.
  EXPECT_FALSE(key.SetInteger(L"binary", 1, REG_BINARY));
  EXPECT_FALSE(key.SetString(L"binary", L"x", REG_BINARY));
  EXPECT_FALSE(key.GetValue(L"binary").Exists());

  // 0x1234567890 stored as REG_DWORD keeps only its low 32 bits, 0x34567890.
  EXPECT_EQ(key.GetValue(L"dword").ToDword(), 0x34567890u);
  EXPECT_EQ(key.GetValue(L"qword").ToQword(), 0x1234567890ull);
  // A value of the wrong type or a missing value reads as all bits set rather than failing; a
  // DWORD read through ToQword is not widened either.
  EXPECT_EQ(key.GetValue(L"text").ToDword(), 0xFFFFFFFFu);
  EXPECT_EQ(key.GetValue(L"missing").ToDword(), 0xFFFFFFFFu);
  EXPECT_EQ(key.GetValue(L"dword").ToQword(), ~0ull);
  EXPECT_EQ(key.GetValue(L"text").GetType(), REG_SZ);
  EXPECT_EQ(key.GetValue(L"missing").GetType(), REG_NONE);
  EXPECT_EQ(key.GetValue(L"text").ToString(), L"中文");
  // ToString expands REG_EXPAND_SZ as well; ToExpandString gives empty text for a REG_SZ value,
  // and ToString gives empty text for a number.
  EXPECT_EQ(key.GetValue(L"path").ToString(), L"C:\\Windows\\Temp");
  EXPECT_EQ(key.GetValue(L"path").ToExpandString(), L"C:\\Windows\\Temp");
  EXPECT_EQ(key.GetValue(L"text").ToExpandString(), L"");
  EXPECT_EQ(key.GetValue(L"dword").ToString(), L"");
  // An expansion longer than 260 characters comes back unexpanded.
  EXPECT_EQ(key.GetValue(L"long").ToExpandString(), L"%SystemRoot%" + std::wstring(300, L'x'));

  EXPECT_EQ(key.EnumValueNames(), (RegistryNameSet{L"dword", L"long", L"path", L"qword", L"text"}));
  RegistryTypeMap types = key.EnumValueTypes();
  EXPECT_EQ(types[L"qword"], REG_QWORD);
  EXPECT_EQ(types[L"path"], REG_EXPAND_SZ);
  // The texts come in name order, so index 1 is the long value, skipped here; numbers are rendered
  // in decimal, 0x34567890 as 878082192 and 0x1234567890 as 78187493520.
  const RegistryValueTexts texts = key.GetValueTexts();
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(texts[0], (std::pair<std::wstring, std::wstring>{L"dword", L"878082192"}));
  EXPECT_EQ(texts[2], (std::pair<std::wstring, std::wstring>{L"path", L"C:\\Windows\\Temp"}));
  EXPECT_EQ(texts[3], (std::pair<std::wstring, std::wstring>{L"qword", L"78187493520"}));
  EXPECT_EQ(texts[4], (std::pair<std::wstring, std::wstring>{L"text", L"中文"}));

  // A second delete of the same value returns false, and the already open key object sees the
  // removal.
  EXPECT_TRUE(RegistryDeleteValue(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Vals", L"text", L""));
  EXPECT_FALSE(RegistryDeleteValue(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Vals", L"text", L""));
  EXPECT_FALSE(key.GetValue(L"text").Exists());
}

TEST(RegistrySecondFamily, UsesNoHiveAndNoBareRoot) {
  TempMachine machine;
  // The default-view probe takes no SID; it treats the root name alone as absent but the root with
  // a trailing backslash as present.
  EXPECT_FALSE(RegistryKeyExistsDefaultView(L"HKEY_LOCAL_MACHINE"));
  EXPECT_TRUE(RegistryKeyExistsDefaultView(L"HKEY_LOCAL_MACHINE\\"));
  ASSERT_TRUE(RegistryCreateKeyDefaultView(L"HKEY_CURRENT_USER\\Software\\Second\\Inner"));
  {
    // A RegistryWriteKey built from a parent path and a child name opens the child for writing;
    // its path joins both with a backslash.
    RegistryWriteKey key(RegistryPath(HKEY_CURRENT_USER, L"Software\\Second"), L"Inner");
    EXPECT_EQ(key.GetPath(), L"HKEY_CURRENT_USER\\Software\\Second\\Inner");
    EXPECT_EQ(key.GetName(), L"Inner");
    EXPECT_TRUE(key.SetString(L"s", L"v", REG_SZ));
    EXPECT_TRUE(key.SetInteger(L"q", 7, REG_QWORD));
    // This family refuses REG_BINARY too.
    EXPECT_FALSE(key.SetInteger(L"b", 7, REG_BINARY));
  }
  RegistryKey reader(L"HKEY_CURRENT_USER\\Software\\Second\\Inner", L"");
  EXPECT_EQ(reader.GetValue(L"s").ToString(), L"v");
  // Deleting the tree removes Second together with Inner.
  ASSERT_TRUE(RegistryDeleteTree(L"HKEY_CURRENT_USER\\Software\\Second"));
  EXPECT_FALSE(RegistryKeyExistsDefaultView(L"HKEY_CURRENT_USER\\Software\\Second"));
}
