/*
 * Checks the EnablePePlus switch that CBLLRegedit keeps under the product key in the 64-bit
 * registry view, on fresh temp machine registries. HasEnablePePlus says whether a readable value
 * is stored. IsEnablePePlus creates the key and reads a missing value as on. SetEnablePePlus
 * writes a REG_DWORD. None of them reports a failure to the caller.
 */
#include "RUV/CBLLRegedit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/registry/Registry.h"
#include "tests/fixtures/TempMachine.h"

using namespace platform;
using sandpiper::test::TempMachine;

namespace {

constexpr const wchar_t* kKey = L"SOFTWARE\\Sandpiper";

// Opens read-only, so checking for the key never creates it.
bool keyExists() {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ | KEY_WOW64_64KEY, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

// Writes any type and any bytes directly, including values the class itself never writes.
void writeValue(DWORD type, const std::string& bytes) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &h,
                            nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(h, L"EnablePePlus", 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                           static_cast<DWORD>(bytes.size())),
            ERROR_SUCCESS);
  RegCloseKey(h);
}

// The four bytes of v as they lie in memory, the form RegSetValueExW takes DWORD data in here.
std::string dword(DWORD v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

TEST(EnablePePlus, ProductKey) {
  EXPECT_EQ(ProductRegistryKey, L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Sandpiper");
}

TEST(EnablePePlus, WithoutTheKeyHasIsFalseAndCreatesNothing) {
  TempMachine machine;
  EXPECT_FALSE(CBLLRegedit::HasEnablePePlus());
  EXPECT_FALSE(keyExists());
  EXPECT_TRUE(CBLLRegedit::IsEnablePePlus()) << "a missing value reads as on";
  EXPECT_TRUE(keyExists()) << "reading creates the key";
  EXPECT_FALSE(CBLLRegedit::HasEnablePePlus()) << "but not the value";
}

// What is stored under the key, and what the three operations make of it.
TEST(EnablePePlus, StoredValueTable) {
  struct Case {
    const char* what;
    DWORD type;
    std::string bytes;
    bool has;
    bool on;
  };
  // Across these rows only a DWORD of 0 reads as off; any other readable value reads as on
  // whatever its type, and an unreadable one reads as a missing one does.
  const Case cases[] = {
      {"0", REG_DWORD, dword(0), true, false},
      {"1", REG_DWORD, dword(1), true, true},
      {"2", REG_DWORD, dword(2), true, true},
      {"all bits", REG_DWORD, dword(0xFFFFFFFFu), true, true},
      {"a string \"0\"", REG_SZ, codepage::ToUtf16LEBytes(std::wstring(L"0") + L'\0'), true, true},
      {"a QWORD 0", REG_QWORD, std::string(8, '\0'), true, true},
      // A DWORD of the wrong size does not read, not even as "any type".
      {"three bytes", REG_DWORD, std::string(3, '\0'), false, true},
  };
  for (const auto& c : cases) {
    // A fresh machine per row, so no row sees the value the one before wrote.
    TempMachine machine;
    writeValue(c.type, c.bytes);
    EXPECT_EQ(CBLLRegedit::HasEnablePePlus(), c.has) << c.what;
    EXPECT_EQ(CBLLRegedit::IsEnablePePlus(), c.on) << c.what;
  }
}

TEST(EnablePePlus, SetWritesADword) {
  TempMachine machine;
  CBLLRegedit::SetEnablePePlus(false);
  EXPECT_TRUE(CBLLRegedit::HasEnablePePlus());
  EXPECT_FALSE(CBLLRegedit::IsEnablePePlus());
  CBLLRegedit::SetEnablePePlus(true);
  EXPECT_TRUE(CBLLRegedit::IsEnablePePlus());
  // Type and value start as something the read must overwrite, so only a successful read can make
  // the checks below pass.
  DWORD type = REG_NONE, value = 99, size = sizeof value;
  EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kKey, L"EnablePePlus", RRF_RT_ANY, &type, &value, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(value, 1u);
  CBLLRegedit::SetEnablePePlus(false);
  EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kKey, L"EnablePePlus", RRF_RT_ANY, &type, &value, &size), ERROR_SUCCESS);
  EXPECT_EQ(value, 0u);
}

TEST(EnablePePlus, WithoutTheRightToCreateTheKeyEverythingIsSilent) {
  TempMachine machine;
  // With SOFTWARE protected the product key cannot be created, so IsEnablePePlus has no key to
  // open and gives false rather than the missing-value default.
  ASSERT_EQ(registry::SetKeyProtected(HKEY_LOCAL_MACHINE, L"SOFTWARE", true), ERROR_SUCCESS);
  EXPECT_FALSE(CBLLRegedit::HasEnablePePlus());
  EXPECT_FALSE(CBLLRegedit::IsEnablePePlus()) << "the key cannot be made, so it cannot be opened";
  CBLLRegedit::SetEnablePePlus(true);
  EXPECT_FALSE(keyExists());
  EXPECT_FALSE(CBLLRegedit::IsEnablePePlus());

  // A key that exists but is protected: reads work, the write has no effect.
  ASSERT_EQ(registry::SetKeyProtected(HKEY_LOCAL_MACHINE, L"SOFTWARE", false), ERROR_SUCCESS);
  // SOFTWARE is writable again, so this creates the key holding 0 before the key itself is
  // protected.
  CBLLRegedit::SetEnablePePlus(false);
  ASSERT_EQ(registry::SetKeyProtected(HKEY_LOCAL_MACHINE, kKey, true), ERROR_SUCCESS);
  CBLLRegedit::SetEnablePePlus(true);
  EXPECT_FALSE(CBLLRegedit::IsEnablePePlus());
  EXPECT_TRUE(CBLLRegedit::HasEnablePePlus());
}

}  // namespace
