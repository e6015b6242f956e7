// The shell's open of a web address: recorded in shell-open.log, no process; other verbs and
// files still go the program route.
#include "platform/process/ShellExecute.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/core/Errors.h"
#include "platform/core/ShowCommands.h"
#include "tests/fixtures/TempMachine.h"

using sandpiper::test::TempMachine;

namespace {

// Reads the whole log that the open calls append to; a log that was never written reads as empty.
std::string OpenLog(const TempMachine& machine) {
  std::ifstream in(machine.Root() / "shell-open.log", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ShellExecute, OpenOfAWebAddressIsRecordedAndSucceeds) {
  TempMachine machine;
  // recorded says whether the open should succeed and append the address to the log. Every other
  // case must fail and log nothing.
  struct Case {
    const wchar_t* verb;
    const wchar_t* file;
    bool recorded;
  } cases[] = {
      {L"open", L"https://example.invalid/a?b=1&c=\u4e2d", true},
      {nullptr, L"HTTP://example.invalid/x", true},
      {L"", L"http://127.0.0.1:8080/", true},
      {L"open", L"https://example.invalid/a b", false},       // a blank: not an address
      {L"open", L"https://example.invalid/a\nb", false},      // a line break could forge a line
      {L"open", L"ftp://example.invalid/", false},
      {L"runas", L"https://example.invalid/", false},
      {L"open", L"file:///C:/Windows/notepad.exe", false},
  };
  std::string expected;
  for (const Case& c : cases) {
    const std::wstring file = c.file;
    SCOPED_TRACE(std::string(file.begin(), file.end()));
    HINSTANCE result = platform::ShellExecuteW(nullptr, c.verb, c.file, nullptr, nullptr, SW_SHOWNORMAL);
    // A result above 32 is the shell's success convention; a value at or below 32 is an error
    // code.
    EXPECT_EQ(reinterpret_cast<INT_PTR>(result) > 32, c.recorded);
    // Only the first address is non-ASCII, and it is expected in the log as UTF-8. The rest narrow
    // character by character, one line each, in case order.
    if (c.recorded) expected += c.file == std::wstring(L"https://example.invalid/a?b=1&c=\u4e2d")
                                    ? std::string("https://example.invalid/a?b=1&c=\xe4\xb8\xad\n")
                                    : std::string(file.begin(), file.end()) + "\n";
  }
  EXPECT_EQ(OpenLog(machine), expected);
}

TEST(ShellExecute, TheRecordVariantGivesNoProcessForAnAddress) {
  TempMachine machine;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // A process handle is asked for, but an address opens no process, so hProcess must stay null.
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = L"open";
  info.lpFile = L"https://example.invalid/page";
  info.nShow = SW_SHOWNORMAL;
  ASSERT_TRUE(platform::ShellExecuteExW(&info));
  EXPECT_GT(reinterpret_cast<INT_PTR>(info.hInstApp), 32);
  EXPECT_EQ(info.hProcess, nullptr);
  EXPECT_EQ(OpenLog(machine), "https://example.invalid/page\n");
}

}  // namespace
