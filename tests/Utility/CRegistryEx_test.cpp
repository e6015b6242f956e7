/*
 * Tests CRegistryEx against a TempMachine's registry, which can be set up as a 32-bit system. The
 * constructor takes a root, a key name, a value name and a flag for 64-bit views. It opens a named
 * key at once and throws when that fails; an empty name leaves it without a key. SetValueName and
 * Key retarget the same object, and SetValueName returns the object so calls chain. Failures are
 * thrown as std::exception, whose text joins a code or reason, the name involved and the method.
 * Values are set up with raw Win32 calls, so the class reads data it did not write.
 */
#include "Utility/CRegistryEx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>

#include "Utility/TextConvert.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "tests/fixtures/TempMachine.h"

using namespace platform;
using sandpiper::test::TempMachine;

namespace {

// Runs the action and returns the text of any std::exception it throws, or "no error" when it
// returns normally.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// Creates the key under HKEY_LOCAL_MACHINE if needed and stores the bytes unchanged with the given
// type. The ASSERTs end the helper at the first failure, which gtest permits only in void
// functions.
void SetRaw(const wchar_t* sub, const wchar_t* name, DWORD type, const std::string& bytes) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, sub, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                           static_cast<DWORD>(bytes.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// Appends the terminating NUL and converts to UTF-16LE bytes, so REG_SZ data carries its
// terminator: L"7" becomes 4 bytes.
std::string Text(const std::wstring& s) { return codepage::ToUtf16LEBytes(s + L'\0'); }

}  // namespace

TEST(CRegistryEx, ViewFollowsTheKeyNameOnA64BitSystem) {
  TempMachine machine;
  CRegistryEx reg(HKEY_LOCAL_MACHINE, L"", L"", TRUE);
  // On a 64-bit system, a name with the WoW6432Node part gets the 32-bit view bit, and any other
  // name gets the 64-bit one.
  EXPECT_EQ(reg.GetViewAccess(KEY_READ, L"SOFTWARE\\WoW6432Node\\Vendor"), KEY_READ | KEY_WOW64_32KEY);
  EXPECT_EQ(reg.GetViewAccess(KEY_READ, L"SOFTWARE\\Vendor"), KEY_READ | KEY_WOW64_64KEY);
  // With the 64-bit flag off, no view bit is added, whatever the name.
  reg.SetUse64View(FALSE);
  EXPECT_EQ(reg.GetViewAccess(KEY_READ, L"SOFTWARE\\WOW6432NODE\\Vendor"), KEY_READ);
}

TEST(CRegistryEx, NoViewBitsOnA32BitSystem) {
  // The machine is described as x86, where neither view bit is added.
  TempMachine machine("[windows]\nArchitecture=x86\n");
  CRegistryEx reg(HKEY_LOCAL_MACHINE, L"", L"", TRUE);
  EXPECT_EQ(reg.GetViewAccess(KEY_READ, L"SOFTWARE\\WOW6432Node\\Vendor"), KEY_READ);
  EXPECT_EQ(reg.GetViewAccess(KEY_READ, L"SOFTWARE\\Vendor"), KEY_READ);
}

TEST(CRegistryEx, ThirtyTwoBitKeysAreReachedThroughTheirName) {
  TempMachine machine;
  HKEY key = nullptr;
  // The value goes into the 32-bit view under the plain name.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vendor", 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  std::string v = Text(L"32-bit");
  ASSERT_EQ(RegSetValueExW(key, L"Bits", 0, REG_SZ, reinterpret_cast<const BYTE*>(v.data()),
                           static_cast<DWORD>(v.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // The WOW6432Node spelling reaches the 32-bit key despite its different case.
  CRegistryEx reg(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Vendor", L"Bits", TRUE);
  EXPECT_EQ(reg.GetSz(L""), L"32-bit");
  // The plain name opens the 64-bit view, where the key does not exist, so the constructor throws
  // with code 2.
  EXPECT_EQ(ErrorOf([] { CRegistryEx r(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vendor", L"Bits", TRUE); }),
            "Err:2,SOFTWARE\\Vendor,CRegistryEx::Key");
}

TEST(CRegistryEx, ErrorTexts) {
  TempMachine machine;
  SetRaw(L"SOFTWARE\\Ex", L"Count", REG_DWORD, std::string("\x05\0\0\0", 4));
  SetRaw(L"SOFTWARE\\Ex", L"Blob", REG_BINARY, "12345678");
  SetRaw(L"SOFTWARE\\Ex", L"Two", REG_BINARY, "ab");
  // The empty key name leaves the object without a key, so each call below fails on that check
  // first.
  CRegistryEx reg(HKEY_LOCAL_MACHINE, L"", L"Name", TRUE);
  EXPECT_EQ(ErrorOf([&] { reg.GetSz(L""); }), "Err:hKey is null,Name,CRegistryEx::GetSz");
  EXPECT_EQ(ErrorOf([&] { reg.GetDword(0); }), "Err:hKey is null,Name,CRegistryEx::GetDword");
  EXPECT_EQ(ErrorOf([&] { reg.GetBinary(nullptr); }), "Err:hRegKey is null,Name,CRegistryEx::GetBinary");
  EXPECT_EQ(ErrorOf([&] { reg.DelSubHKey(L"x"); }), "Err:hKey ==NULL,CRegistryEx::DelSubHKey");
  EXPECT_EQ(ErrorOf([&] { reg.DelSubHKeyRecurse(L"x"); }), "Err:hKey ==NULL,CRegistryEx::DelSubHKeyRecurse");
  // Writing without a key fails in the Win32 call itself, which reports code 6.
  EXPECT_EQ(ErrorOf([&] { reg.SetDword(1); }), "Err:6,Name,CRegistryEx::SetRegData");
  // A failed Key leaves no key behind, so GetHKey stays null.
  EXPECT_EQ(ErrorOf([&] { reg.Key(L"SOFTWARE\\Missing"); }), "Err:2,SOFTWARE\\Missing,CRegistryEx::Key");
  EXPECT_EQ(reg.GetHKey(), nullptr);

  reg.Key(L"SOFTWARE\\Ex");
  // Type 4 is REG_DWORD, which neither GetSz nor GetBinary accepts.
  EXPECT_EQ(ErrorOf([&] { reg.SetValueName(L"Count").GetSz(L""); }),
            "Err:type not match(4),Count,CRegistryEx::GetSz");
  EXPECT_EQ(ErrorOf([&] { reg.SetValueName(L"Count").GetBinary(nullptr); }),
            "Err:type not match(4),Count,CRegistryEx::GetBinary");
  // A 2-byte binary value is too short for a DWORD, and the text compares its size with 4.
  EXPECT_EQ(ErrorOf([&] { reg.SetValueName(L"Two").GetDword(0); }), "Err:2 != 4,Two,CRegistryEx::GetDword");
  // A longer binary value is tried as text, and that error is passed on.
  EXPECT_EQ(ErrorOf([&] { reg.SetValueName(L"Blob").GetDword(0); }),
            "Err:type not match(3),Blob,CRegistryEx::GetSz");
  // Names go into the texts in the OEM code page.
  EXPECT_EQ(ErrorOf([&] { reg.Key(L"SOFTWARE\\缺少"); }), "Err:2," + WideToOem(L"SOFTWARE\\缺少") + ",CRegistryEx::Key");
}

TEST(CRegistryEx, ReadOnlyKeysOpenOnTheSecondAttempt) {
  TempMachine machine;
  SetRaw(L"SYSTEM\\Locked", L"v", REG_DWORD, std::string("\x09\0\0\0", 4));
  // Protecting the key makes any open that asks for write access fail.
  ASSERT_EQ(registry::SetKeyProtected(HKEY_LOCAL_MACHINE, L"SYSTEM\\Locked", true), ERROR_SUCCESS);
  // The constructor falls back to a read-only open, so the key still opens.
  CRegistryEx reg(HKEY_LOCAL_MACHINE, L"SYSTEM\\Locked", L"v", TRUE);
  EXPECT_EQ(reg.GetDword(0), 9u);
  // The write then fails with code 5 on the read-only handle.
  EXPECT_EQ(ErrorOf([&] { reg.SetDword(1); }), "Err:5,v,CRegistryEx::SetRegData");
  EXPECT_EQ(reg.GetDword(0), 9u);  // still usable after the throw
}

TEST(CRegistryEx, DwordsFromTextAndMissingValues) {
  TempMachine machine;
  SetRaw(L"SOFTWARE\\Num", L"digits", REG_SZ, Text(L"123"));
  SetRaw(L"SOFTWARE\\Num", L"letters", REG_SZ, Text(L"abc"));
  SetRaw(L"SOFTWARE\\Num", L"empty", REG_SZ, Text(L""));
  SetRaw(L"SOFTWARE\\Num", L"one", REG_SZ, Text(L"7"));  // 4 bytes: '7' and its NUL
  SetRaw(L"SOFTWARE\\Num", L"signed", REG_SZ, Text(L"  -12x"));
  SetRaw(L"SOFTWARE\\Num", L"raw", REG_BINARY, std::string("\x01\x02\0\0", 4));
  CRegistryEx reg(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Num", L"", TRUE);
  // Text values are read as numbers: leading blanks are skipped, a sign is taken, and parsing
  // stops at the first non-digit.
  EXPECT_EQ(reg.SetValueName(L"digits").GetDword(99), 123u);
  // Text with no digits gives 0, but empty text gives the default.
  EXPECT_EQ(reg.SetValueName(L"letters").GetDword(99), 0u);
  EXPECT_EQ(reg.SetValueName(L"empty").GetDword(99), 99u);
  EXPECT_EQ(reg.SetValueName(L"one").GetDword(99), 7u);
  // -12 wraps to the DWORD with the same bits.
  EXPECT_EQ(reg.SetValueName(L"signed").GetDword(99), static_cast<DWORD>(-12));
  // A 4-byte binary value is read as a little-endian DWORD.
  EXPECT_EQ(reg.SetValueName(L"raw").GetDword(99), 0x0201u);
  EXPECT_EQ(reg.SetValueName(L"missing").GetDword(99), 99u);
  EXPECT_EQ(reg.SetValueName(L"missing").GetSz(L"dflt"), L"dflt");
  // A missing value gives the defaults instead of throwing.
  EXPECT_EQ(reg.SetValueName(L"missing").GetBinary(nullptr), nullptr);
}

TEST(CRegistryEx, WritesAndReadsBack) {
  TempMachine machine;
  // The seed value makes sure the key exists before the constructor opens it.
  SetRaw(L"SOFTWARE\\W", L"seed", REG_DWORD, std::string(4, '\0'));
  CRegistryEx reg(HKEY_LOCAL_MACHINE, L"SOFTWARE\\W", L"s", TRUE);
  reg.SetSz(L"一键重装");
  EXPECT_EQ(reg.GetSz(L""), L"一键重装");
  // An empty text is stored as zero bytes with no terminator. GetSz reads it back as empty text,
  // not as the default.
  reg.SetSz(L"", REG_EXPAND_SZ);
  DWORD type = 0, size = 99;
  ASSERT_EQ(RegQueryValueExW(reg.GetHKey(), L"s", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(type, REG_EXPAND_SZ);
  EXPECT_EQ(reg.GetSz(L"x"), L"");

  reg.SetValueName(L"d").SetDword(0xCAFEu);
  EXPECT_EQ(reg.GetDword(0), 0xCAFEu);

  const BYTE first[] = {1, 2, 3};
  reg.SetValueName(L"b").SetBinary(first, 3);
  DWORD got = 0;
  // The returned block belongs to the object, which frees it on the next GetBinary or on
  // FreeBinary.
  BYTE* p = reg.GetBinary(&got);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(std::memcmp(p, first, 3), 0);
  const BYTE second[] = {9, 8, 7, 6, 5};
  reg.SetBinary(second, 5);
  p = reg.GetBinary(&got);  // the first block is gone now
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(std::memcmp(p, second, 5), 0);
  reg.FreeBinary();

  EXPECT_TRUE(reg.SetValueName(L"b").DeleteValue());
  // Deleting a value that is already gone still counts as success.
  EXPECT_TRUE(reg.DeleteValue());  // already gone
  // An empty value name is refused, and after Close there is no key to delete from.
  EXPECT_FALSE(reg.SetValueName(L"").DeleteValue());
  reg.Close();
  EXPECT_FALSE(reg.SetValueName(L"d").DeleteValue());
}

TEST(CRegistryEx, SubKeyDeletion) {
  TempMachine machine;
  SetRaw(L"SOFTWARE\\Del\\full\\inner", L"v", REG_DWORD, std::string(4, '\0'));
  HKEY empty = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Del\\empty", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &empty,
                            nullptr),
            ERROR_SUCCESS);
  RegCloseKey(empty);
  CRegistryEx reg(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Del", L"", TRUE);
  // A missing subkey returns ERROR_FILE_NOT_FOUND from both deletes instead of throwing.
  EXPECT_EQ(reg.DelSubHKeyRecurse(L"missing"), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(reg.DelSubHKey(L"missing"), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  // The plain delete throws code 1020 for a key that still has a subkey, while the recursive
  // delete removes the whole tree.
  EXPECT_EQ(ErrorOf([&] { reg.DelSubHKey(L"full"); }), "Err:1020,full,CRegistryEx::DelSubHKey");
  EXPECT_EQ(reg.DelSubHKey(L"empty"), static_cast<LSTATUS>(ERROR_SUCCESS));
  EXPECT_EQ(reg.DelSubHKeyRecurse(L"full"), static_cast<LSTATUS>(ERROR_SUCCESS));
  HKEY probe = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Del\\full", 0, KEY_READ, &probe), ERROR_FILE_NOT_FOUND);
}

TEST(CRegistryEx, AttachAndDetach) {
  TempMachine machine;
  SetRaw(L"SOFTWARE\\Att", L"v", REG_SZ, Text(L"attached"));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Att", 0, KEY_READ, &key), ERROR_SUCCESS);
  CRegistryEx reg(HKEY_LOCAL_MACHINE, L"", L"v", TRUE);
  // Attach takes over an open handle, and reads go through it.
  reg.Attach(key);
  EXPECT_EQ(reg.GetHKey(), key);
  EXPECT_EQ(reg.GetSz(L""), L"attached");
  // Detach returns the attached handle and leaves the object with none.
  EXPECT_EQ(reg.Detach(), key);
  EXPECT_EQ(reg.GetHKey(), nullptr);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);  // still open: the object forgot it
}
