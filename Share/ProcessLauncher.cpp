/*
 * Starts a child either with CreateProcessW, handing it the standard handles set beforehand, or
 * through the shell's "open" verb, then keeps its process handle so WaitFor, Wait and Terminate
 * can act on it. Both starts store the text they pass in commandLine_ before the attempt, and they
 * replace the held handles only after a successful start, so a failed start keeps the earlier
 * process.
 */
#include "Share/ProcessLauncher.h"

#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/core/Sync.h"
#include "platform/process/CommandLine.h"
#include "platform/process/Process.h"
#include "platform/process/ShellExecute.h"

namespace {

constexpr std::size_t kMaxCommandLine = 32767;
constexpr std::size_t kMaxParameters = 8192;

// Items joined by blanks; an item that would not come back whole is quoted.
std::wstring joinArguments(const std::vector<std::wstring>& arguments) {
  std::wstring text;
  for (const auto& argument : arguments) {
    if (!text.empty()) text += L' ';
    // QuoteArgument decides per item; the blank goes only between items, so an empty list gives an
    // empty string.
    text += platform::process::QuoteArgument(argument);
  }
  return text;
}

}  // namespace

ProcessLauncher::ProcessLauncher() : stdInput_(INVALID_HANDLE_VALUE), stdOutput_(INVALID_HANDLE_VALUE) {}

ProcessLauncher::~ProcessLauncher() {
  if (process_) {
    platform::WaitForSingleObject(process_, INFINITE);
    platform::CloseHandle(process_);
  }
  if (thread_) platform::CloseHandle(thread_);
}

int ProcessLauncher::Launch(const std::wstring& program, const std::vector<std::wstring>& arguments, bool hide) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // STARTF_USESTDHANDLES makes the child use the three handles below even when they are
  // INVALID_HANDLE_VALUE; they reach the child because inheritance is on in the CreateProcessW
  // call.
  startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.wShowWindow = static_cast<WORD>(hide ? SW_HIDE : SW_SHOWNORMAL);
  startup.hStdInput = stdInput_;
  startup.hStdOutput = stdOutput_;
  startup.hStdError = stdOutput_;

  std::vector<std::wstring> items{program};
  // Only the program goes through BuildCommandLine; the arguments are quoted separately by
  // joinArguments.
  const auto built = platform::process::BuildCommandLine(items);
  if (!built) return kFailed;  // a program name cannot carry a quote
  std::wstring commandLine = *built;
  if (!arguments.empty()) commandLine += L' ' + joinArguments(arguments);
  // 32767 is the longest command line CreateProcessW accepts; the size counts characters without
  // the terminating NUL.
  if (commandLine.size() >= kMaxCommandLine) return kFailed;
  commandLine_ = commandLine;

  PROCESS_INFORMATION info{};
  // The local copy's mutable buffer is passed because CreateProcessW may write into the command
  // line.
  if (!platform::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                &info))
    return platform::GetLastError() == ERROR_FILE_NOT_FOUND ? kFileNotFound : kFailed;
  CloseProcessHandle();
  if (thread_) platform::CloseHandle(thread_);
  process_ = info.hProcess;
  thread_ = info.hThread;
  return kStarted;
}

int ProcessLauncher::ShellLaunch(const std::wstring& program, const std::vector<std::wstring>& arguments, bool hide) {
  const std::wstring parameters = joinArguments(arguments);
  if (parameters.size() >= kMaxParameters) return kFailed;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // NOCLOSEPROCESS asks for the process handle in hProcess; the shell may leave it null, and
  // WaitFor and Terminate then report true as if no process were held.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = L"open";
  info.lpFile = program.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = hide ? SW_HIDE : SW_SHOWNORMAL;
  commandLine_ = parameters;
  if (!platform::ShellExecuteExW(&info))
    return platform::GetLastError() == ERROR_FILE_NOT_FOUND ? kFileNotFound : kFailed;
  // ShellLaunch gives no thread handle, so thread_ keeps whatever an earlier Launch stored.
  CloseProcessHandle();
  process_ = info.hProcess;
  return kStarted;
}

bool ProcessLauncher::Wait(bool infinite, DWORD* exitCode) { return WaitFor(infinite ? INFINITE : 0, exitCode); }

bool ProcessLauncher::WaitFor(DWORD milliseconds, DWORD* exitCode) {
  if (!process_) return true;
  if (platform::WaitForSingleObject(process_, milliseconds) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  platform::GetExitCodeProcess(process_, &code);
  if (exitCode) *exitCode = code;
  return true;
}

bool ProcessLauncher::Terminate() {
  if (!process_) return true;
  return platform::TerminateProcess(process_, 1) != FALSE;
}

void ProcessLauncher::CloseProcessHandle() {
  if (process_) platform::CloseHandle(process_);
  process_ = nullptr;
}
