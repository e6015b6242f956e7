/*
 * Checks privilege withholding through the DeniedPrivileges setting. A helper opens the process
 * token and tries to enable one named privilege; its answer and last error show whether the token
 * holds that privilege. The shutdown privilege is enabled by default under several settings.
 * Withheld names fail with ERROR_NOT_ALL_ASSIGNED and also block a restart request.
 */
#include "platform/process/Token.h"

#include <gtest/gtest.h>

#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "tests/fixtures/TempMachine.h"

using sandpiper::test::TempMachine;

namespace {

// Enables one privilege on the process token: the call's answer and the last error after it.
struct TokenEnableAnswer {
  BOOL ok;
  DWORD error;
};

// The last error is read right after the adjust call, before CloseHandle can change it. If the
// name lookup fails, the answer stays FALSE with error 0.
TokenEnableAnswer EnableOnProcessToken(const wchar_t* name) {
  HANDLE token = nullptr;
  if (!platform::OpenProcessToken(platform::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
    return {FALSE, platform::GetLastError()};
  TOKEN_PRIVILEGES wanted{};
  wanted.PrivilegeCount = 1;
  wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  TokenEnableAnswer answer{FALSE, 0};
  if (platform::LookupPrivilegeValueW(nullptr, name, &wanted.Privileges[0].Luid)) {
    answer.ok = platform::AdjustTokenPrivileges(token, FALSE, &wanted, 0, nullptr, nullptr);
    answer.error = platform::GetLastError();
  }
  platform::CloseHandle(token);
  return answer;
}

TEST(TokenDeniedPrivileges, EveryTokenHoldsTheShutdownPrivilegeByDefault) {
  // The empty settings, a limited elevation and a non-administrator all keep the shutdown
  // privilege.
  for (const char* ini : {"", "[security]\nElevation=limited\n", "[security]\nAdministrator=0\n"}) {
    TempMachine m(ini);
    const auto answer = EnableOnProcessToken(SE_SHUTDOWN_NAME);
    EXPECT_TRUE(answer.ok) << ini;
    EXPECT_EQ(answer.error, static_cast<DWORD>(ERROR_SUCCESS)) << ini;
  }
}

TEST(TokenDeniedPrivileges, AWithheldPrivilegeIsNotAssignedOnAnyToken) {
  const struct {
    const char* ini;
    const wchar_t* privilege;
    DWORD error;
  } cases[] = {
      {"[security]\nDeniedPrivileges=SeShutdownPrivilege\n", SE_SHUTDOWN_NAME, ERROR_NOT_ALL_ASSIGNED},
      {"[security]\nElevation=limited\nDeniedPrivileges=SeShutdownPrivilege\n", SE_SHUTDOWN_NAME,
       ERROR_NOT_ALL_ASSIGNED},
      {"[security]\nDeniedPrivileges=SeDebugPrivilege, seshutdownprivilege\n", SE_SHUTDOWN_NAME,
       ERROR_NOT_ALL_ASSIGNED},
      {"[security]\nDeniedPrivileges=SeDebugPrivilege, seshutdownprivilege\n", SE_DEBUG_NAME, ERROR_NOT_ALL_ASSIGNED},
      // Only the named ones are withheld; an unknown name withholds nothing.
      {"[security]\nDeniedPrivileges=SeDebugPrivilege\n", SE_SHUTDOWN_NAME, ERROR_SUCCESS},
      {"[security]\nDeniedPrivileges=SeNoSuchPrivilege,,\n", SE_SHUTDOWN_NAME, ERROR_SUCCESS},
  };
  // Each case uses a fresh machine. List entries match without regard to case, may carry blanks
  // after commas, and empty entries are skipped.
  for (const auto& c : cases) {
    TempMachine m(c.ini);
    const auto answer = EnableOnProcessToken(c.privilege);
    EXPECT_TRUE(answer.ok) << c.ini;  // Windows answers TRUE and tells the rest by the last error
    EXPECT_EQ(answer.error, c.error) << c.ini;
  }
}

TEST(TokenDeniedPrivileges, ARestartNeedsTheWithheldPrivilege) {
  TempMachine m("[security]\nDeniedPrivileges=SeShutdownPrivilege\n");
  // The answer is ignored here: even after the attempt, the reboot request must be refused and
  // leave no recorded exit request.
  EnableOnProcessToken(SE_SHUTDOWN_NAME);
  EXPECT_FALSE(platform::ExitWindowsEx(EWX_REBOOT, 0));
  EXPECT_EQ(platform::GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
  EXPECT_TRUE(platform::token::ExitRequests().empty());
}

}  // namespace
