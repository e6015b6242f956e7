#pragma once
// Child processes. A child starts from an argument vector: the command line is split by the
// Windows rules (CommandLine.h), the program goes through the tool map (ToolMap.h), and the host
// program receives the items after the program name as its arguments. No shell is involved.
//
// A process handle is waitable (WaitForSingleObject) and becomes signalled when the child has
// ended. The exit code is STILL_ACTIVE (259) while it runs; a child ended by TerminateProcess
// gives the code passed there, a child ended by a signal from elsewhere gives 128 + the signal
// number, so a killed child never reads as a success.
//
// Every child starts as the leader of its own process group, so that a job (Job.h) can follow
// and end the whole tree it spawns.
#include <string>

#include "platform/core/ShowCommands.h"
#include "platform/core/WinTypes.h"

constexpr DWORD STARTF_USESHOWWINDOW = 0x1;
constexpr DWORD STARTF_USESTDHANDLES = 0x100;
constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x400;
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x20;
constexpr DWORD CREATE_NO_WINDOW = 0x08000000;

struct STARTUPINFOW {
  DWORD cb;
  wchar_t* lpReserved;
  wchar_t* lpDesktop;
  wchar_t* lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  BYTE* lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};


namespace platform {

// Starts a child. applicationName may be null or empty (then the first item of the command line
// names the program); commandLine holds the program name and the arguments. With
// STARTF_USESTDHANDLES the three standard handles (pipe ends) become the child's standard input,
// output and error; a null one gives the child /dev/null there. Otherwise the child shares the
// program's standard streams. environment (with CREATE_UNICODE_ENVIRONMENT: wide "name=value"
// strings ending in an empty one) and currentDirectory (a Windows path) may be null.
// Failures: ERROR_FILE_NOT_FOUND when the program does not resolve, ERROR_DIRECTORY for a bad
// current folder, the host's error otherwise.
BOOL CreateProcessW(const wchar_t* applicationName, wchar_t* commandLine, SECURITY_ATTRIBUTES* processAttributes,
                    SECURITY_ATTRIBUTES* threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    void* environment, const wchar_t* currentDirectory, STARTUPINFOW* startupInfo,
                    PROCESS_INFORMATION* processInformation);

// With a user token: runs as that user. Tokens of other users are never granted here
// (WTSQueryUserToken fails), so a null token is the only one seen: the child runs as the
// program itself, exactly as CreateProcessW.
BOOL CreateProcessAsUserW(HANDLE token, const wchar_t* applicationName, wchar_t* commandLine,
                          SECURITY_ATTRIBUTES* processAttributes, SECURITY_ATTRIBUTES* threadAttributes,
                          BOOL inheritHandles, DWORD creationFlags, void* environment,
                          const wchar_t* currentDirectory, STARTUPINFOW* startupInfo,
                          PROCESS_INFORMATION* processInformation);

// Ends the child with the given exit code (no effect on its own children). FALSE with
// ERROR_ACCESS_DENIED when it has already ended.
BOOL TerminateProcess(HANDLE process, UINT exitCode);
// STILL_ACTIVE while the child runs.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);
// The child's process id; 0 with ERROR_INVALID_HANDLE for a handle that is not a process.
DWORD GetProcessId(HANDLE process);

// The console session of the signed-in user (always 1 here).
DWORD WTSGetActiveConsoleSessionId();
// Fails with ERROR_PRIVILEGE_NOT_HELD: the program is never a service holding the right to take
// another user's token.
BOOL WTSQueryUserToken(DWORD sessionId, HANDLE* token);

}  // namespace platform

namespace platform::process {

// Records the code a process should report when the kill that is about to end it comes from a
// job (used by Job.cpp; no effect for a pid that is not one of this program's children or that
// has already ended).
void SetPendingExitCode(int pid, DWORD exitCode);

}  // namespace platform::process
