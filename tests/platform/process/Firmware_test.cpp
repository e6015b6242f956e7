// Firmware variables over efivarfs-format files, the privilege they need, and GetFirmwareType
// from the kernel32 stand-in module.
#include <gtest/gtest.h>

#include <string>

#include "platform/core/Errors.h"
#include "platform/module/Module.h"
#include "platform/process/Firmware.h"
#include "platform/process/Token.h"
#include "tests/fixtures/TempMachine.h"

namespace {

using sandpiper::test::TempMachine;

// Tests read firmware variables through GetFirmwareEnvironmentVariableW, backed by files that
// FwMachine writes into a temporary machine's efivars folder, and the firmware type through a
// GetProcAddress lookup of GetFirmwareType in Kernel32. Each variable test enables
// SeSystemEnvironmentPrivilege with FwEnablePrivilege before reading and disables it at the end,
// so the token state of one test does not carry into the next. The machine's ini text chooses the
// elevation and the firmware kind, and a machine given no Firmware setting is treated as UEFI.
constexpr const wchar_t* kFwGlobal = L"{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}";
// The same namespace in lower case and without braces, as it follows the dash in each efivarfs
// file name, e.g. BootCurrent-8be4df61-….
constexpr const char* kFwGlobalFile = "8be4df61-93ca-11d2-aa0d-00e098032b8c";

// An efivarfs file: the attributes (non-volatile, boot and run-time access) then the data.
std::string FwVariableFile(const std::string& data) { return std::string("\x07\x00\x00\x00", 4) + data; }

// Asks for SeSystemEnvironmentPrivilege on the process token; whether the token took it.
bool FwEnablePrivilege(bool enable = true) {
  HANDLE token = nullptr;
  if (!platform::OpenProcessToken(platform::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
    return false;
  TOKEN_PRIVILEGES wanted{};
  wanted.PrivilegeCount = 1;
  wanted.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  // AdjustTokenPrivileges can return TRUE while assigning nothing, so the extra GetLastError check
  // for ERROR_NOT_ALL_ASSIGNED is what makes a limited token report false.
  bool ok = platform::LookupPrivilegeValueW(nullptr, L"SeSystemEnvironmentPrivilege", &wanted.Privileges[0].Luid) &&
            platform::AdjustTokenPrivileges(token, FALSE, &wanted, sizeof wanted, nullptr, nullptr) &&
            platform::GetLastError() != ERROR_NOT_ALL_ASSIGNED;
  // Reached whether or not the lookup and adjustment succeeded, so the token handle is closed on
  // every path after it was opened.
  platform::CloseHandle(token);
  return ok;
}

struct FwMachine : TempMachine {
  explicit FwMachine(const std::string& ini = "") : TempMachine(ini) {
    // BootCurrent holds 2 data bytes, 3 then 0, after the 4 attribute bytes.
    WriteFile(std::string("efivars/BootCurrent-") + kFwGlobalFile, FwVariableFile(std::string("\x03\x00", 2)));
    // 300 data bytes, more than the 64-byte buffer in FailuresTable, so that read fails with
    // ERROR_INSUFFICIENT_BUFFER.
    WriteFile(std::string("efivars/Boot0003-") + kFwGlobalFile, FwVariableFile(std::string(300, 'L')));
    // Attributes only: a read returns 0 bytes and still succeeds.
    WriteFile(std::string("efivars/Empty-") + kFwGlobalFile, FwVariableFile(""));
    // Only 2 bytes, shorter than the 4 attribute bytes, so it reads as a missing variable.
    WriteFile(std::string("efivars/Broken-") + kFwGlobalFile, std::string("\x07\x00", 2));
  }
};

TEST(FirmwareVariables, ReadsTheDataAfterTheAttributes) {
  FwMachine m;
  ASSERT_TRUE(FwEnablePrivilege());
  unsigned char buffer[16] = {};
  // The count is the data alone: a 6-byte file minus 4 attribute bytes gives 2.
  EXPECT_EQ(platform::GetFirmwareEnvironmentVariableW(L"BootCurrent", kFwGlobal, buffer, sizeof buffer), 2u);
  EXPECT_EQ(buffer[0], 3);
  EXPECT_EQ(buffer[1], 0);
  // The namespace in lower case names the same variables.
  EXPECT_EQ(platform::GetFirmwareEnvironmentVariableW(L"BootCurrent", L"{8be4df61-93ca-11d2-aa0d-00e098032b8c}",
                                                      buffer, 2),
            2u);
  // A return of 0 is both the empty result and the failure result, so only ERROR_SUCCESS from
  // GetLastError shows that this read succeeded.
  EXPECT_EQ(platform::GetFirmwareEnvironmentVariableW(L"Empty", kFwGlobal, buffer, sizeof buffer), 0u);
  EXPECT_EQ(platform::GetLastError(), ERROR_SUCCESS);
  FwEnablePrivilege(false);
}

TEST(FirmwareVariables, FailuresTable) {
  FwMachine m;
  ASSERT_TRUE(FwEnablePrivilege());
  unsigned char buffer[64] = {};
  const struct {
    const wchar_t* name;
    const wchar_t* space;
    DWORD size;
    DWORD error;
  } cases[] = {
      {L"Boot0004", kFwGlobal, sizeof buffer, ERROR_ENVVAR_NOT_FOUND},
      {L"Broken", kFwGlobal, sizeof buffer, ERROR_ENVVAR_NOT_FOUND},  // shorter than its attributes
      {L"Boot0003", kFwGlobal, sizeof buffer, ERROR_INSUFFICIENT_BUFFER},
      {L"BootCurrent", kFwGlobal, 1, ERROR_INSUFFICIENT_BUFFER},
      {L"", kFwGlobal, sizeof buffer, ERROR_INVALID_PARAMETER},
      {L"../../machine.ini", kFwGlobal, sizeof buffer, ERROR_INVALID_PARAMETER},
      {L"..\\BootCurrent", kFwGlobal, sizeof buffer, ERROR_INVALID_PARAMETER},
      {L"BootCurrent", L"8BE4DF61-93CA-11D2-AA0D-00E098032B8C", sizeof buffer, ERROR_INVALID_PARAMETER},
      {L"BootCurrent", L"{8BE4DF61-93CA-11D2-AA0D-00E098032B8/}", sizeof buffer, ERROR_INVALID_PARAMETER},
      {L"BootCurrent", nullptr, sizeof buffer, ERROR_INVALID_PARAMETER},
  };
  // Names that would climb out of the efivars folder are refused, and the namespace must be a
  // braced GUID of hex digits; a bare GUID or one with a '/' fails as an invalid parameter.
  for (const auto& c : cases) {
    // Cleared so each case's expected error cannot be left over from the case before it.
    platform::SetLastError(0);
    EXPECT_EQ(platform::GetFirmwareEnvironmentVariableW(c.name, c.space, buffer, c.size), 0u) << c.name;
    EXPECT_EQ(platform::GetLastError(), c.error) << c.name;
  }
  // A null buffer with a non-zero size is reported as too small, not as an invalid parameter.
  EXPECT_EQ(platform::GetFirmwareEnvironmentVariableW(L"BootCurrent", kFwGlobal, nullptr, 16), 0u);
  EXPECT_EQ(platform::GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  FwEnablePrivilege(false);
}

TEST(FirmwareVariables, NeedTheEnabledPrivilegeOfAFullyElevatedToken) {
  {
    FwMachine m;
    unsigned char buffer[16] = {};
    // Disabled first so the privilege state left by earlier tests cannot decide this result.
    FwEnablePrivilege(false);
    EXPECT_EQ(platform::GetFirmwareEnvironmentVariableW(L"BootCurrent", kFwGlobal, buffer, sizeof buffer), 0u);
    EXPECT_EQ(platform::GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
    ASSERT_TRUE(FwEnablePrivilege());
    EXPECT_EQ(platform::GetFirmwareEnvironmentVariableW(L"BootCurrent", kFwGlobal, buffer, sizeof buffer), 2u);
    FwEnablePrivilege(false);
  }
  FwMachine limited("[security]\nElevation=limited\n");
  // With limited elevation the privilege cannot be enabled, and the read still fails with
  // ERROR_PRIVILEGE_NOT_HELD.
  EXPECT_FALSE(FwEnablePrivilege());
  unsigned char buffer[16] = {};
  EXPECT_EQ(platform::GetFirmwareEnvironmentVariableW(L"BootCurrent", kFwGlobal, buffer, sizeof buffer), 0u);
  EXPECT_EQ(platform::GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
}

TEST(FirmwareVariables, ABiosMachineHasNone) {
  // The setting is accepted both as a name and as the number 1; either way the read fails with
  // ERROR_INVALID_FUNCTION despite the efivars files.
  for (const char* ini : {"[windows]\nFirmware=BIOS\n", "[windows]\nFirmware=1\n"}) {
    FwMachine m(ini);
    ASSERT_TRUE(FwEnablePrivilege());
    unsigned char buffer[16] = {};
    EXPECT_EQ(platform::GetFirmwareEnvironmentVariableW(L"BootCurrent", kFwGlobal, buffer, sizeof buffer), 0u);
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_FUNCTION) << ini;
    FwEnablePrivilege(false);
  }
  TempMachine noFolder;  // UEFI named, but no efivars folder
  ASSERT_TRUE(FwEnablePrivilege());
  unsigned char buffer[16] = {};
  EXPECT_EQ(platform::GetFirmwareEnvironmentVariableW(L"BootCurrent", kFwGlobal, buffer, sizeof buffer), 0u);
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_FUNCTION);
  FwEnablePrivilege(false);
}

using GetFirmwareTypeFn = BOOL (*)(FIRMWARE_TYPE*);

// Each case builds its own machine and loads Kernel32 again, so the lookup reads that case's
// Firmware setting. Names match without regard to case, 1 and 2 name BIOS and UEFI, and an empty
// or unknown value makes the call return FALSE with the preset FirmwareTypeMax left in place.
TEST(FirmwareType, ComesFromTheKernel32ModuleByName) {
  const struct {
    const char* value;
    BOOL ok;
    FIRMWARE_TYPE type;
  } cases[] = {{"1", TRUE, FirmwareTypeBios},  {"2", TRUE, FirmwareTypeUefi}, {"UEFI", TRUE, FirmwareTypeUefi},
               {"bios", TRUE, FirmwareTypeBios}, {"", FALSE, FirmwareTypeMax},  {"EFI?", FALSE, FirmwareTypeMax}};
  for (const auto& c : cases) {
    TempMachine m(std::string("[windows]\nFirmware=") + c.value + "\n");
    HMODULE kernel = platform::LoadLibraryW(L"Kernel32");
    ASSERT_NE(kernel, nullptr) << c.value;
    auto entry = reinterpret_cast<GetFirmwareTypeFn>(platform::GetProcAddress(kernel, "GetFirmwareType"));
    ASSERT_NE(entry, nullptr);
    FIRMWARE_TYPE type = FirmwareTypeMax;
    EXPECT_EQ(entry(&type), c.ok) << c.value;
    EXPECT_EQ(type, c.type) << c.value;
    // For an unrecognized value ConfiguredFirmwareType gives FirmwareTypeUnknown rather than
    // failing.
    EXPECT_EQ(platform::ConfiguredFirmwareType(), c.ok ? c.type : FirmwareTypeUnknown);
    // A null output pointer makes the call return FALSE.
    EXPECT_FALSE(entry(nullptr));
    platform::FreeLibrary(kernel);
  }
}

TEST(FirmwareType, AnEmptyModuleSettingMakesTheLookupFail) {
  // An empty value for kernel32.dll under [modules] makes loading fail both with and without the
  // .dll extension.
  TempMachine m("[modules]\nkernel32.dll=\n");
  EXPECT_EQ(platform::LoadLibraryW(L"Kernel32"), nullptr);
  EXPECT_EQ(platform::LoadLibraryW(L"kernel32.dll"), nullptr);
}

}  // namespace
