#pragma once
// Starts one program (directly or through the shell) and later waits for it or ends it.
// A launcher holds at most one process; a second start replaces the handles it holds.
#include <string>
#include <vector>

#include "platform/core/WinTypes.h"

class ProcessLauncher {
 public:
  static constexpr int kStarted = 0;
  static constexpr int kFailed = -22;        // also: the command line is too long
  static constexpr int kFileNotFound = -23;

  ProcessLauncher();
  // Waits without limit for a started process to end, then closes its handles.
  ~ProcessLauncher();
  ProcessLauncher(const ProcessLauncher&) = delete;
  ProcessLauncher& operator=(const ProcessLauncher&) = delete;

  // The handles Launch gives the child as standard input and as standard output and error
  // (INVALID_HANDLE_VALUE, the default: none).
  void SetStdInput(HANDLE input) { stdInput_ = input; }
  void SetStdOutput(HANDLE output) { stdOutput_ = output; }

  // The command line is the program path and the arguments joined by single blanks; an item
  // that holds a blank, tab or quote is quoted so that the child receives it whole (plain items
  // stay as they are). 32767 characters or more: kFailed.
  int Launch(const std::wstring& program, const std::vector<std::wstring>& arguments, bool hide);
  // The same through the shell ("open"); the parameters (8192 characters or more: kFailed) are
  // kept as the command line.
  int ShellLaunch(const std::wstring& program, const std::vector<std::wstring>& arguments, bool hide);

  // True when there is no process, or when it has ended (its exit code then in *exitCode);
  // false while it runs. infinite: wait without limit; else only look.
  bool Wait(bool infinite, DWORD* exitCode);
  bool WaitFor(DWORD milliseconds, DWORD* exitCode);
  // True when there is no process; else whether it could be ended (exit code 1).
  bool Terminate();
  void CloseProcessHandle();

  const std::wstring& GetCommandLine() const { return commandLine_; }
  HANDLE GetProcessHandle() const { return process_; }

 private:
  std::wstring commandLine_;
  HANDLE stdInput_;
  HANDLE stdOutput_;
  HANDLE process_ = nullptr;
  HANDLE thread_ = nullptr;
};
