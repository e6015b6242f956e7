#pragma once
// Utility helpers for processes and machine facts: starting a program in the signed-in user's
// session, watching a program together with every process it spawns (and ending them all when
// the watcher gives up), the native bitness, the Windows major version, battery and mains power,
// the compatibility layer of an executable, and restricting a file to the Administrators group.
//
// The program is never a service, so "the signed-in user's session" is the program's own: a
// program started with CreateProcessAsLoggedOnUser runs as the program itself.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/WinTypes.h"
#include "platform/sysinfo/SystemInfo.h"


namespace Utility {

// Waits for a process and all its descendants in periods of `timeoutMs` (a multiple of 100),
// polling every 100 ms on the process clock; between periods asks keepWaiting whether to go on.
// True when the whole tree has ended; false for a null handle, when no job could be made, or
// when keepWaiting declines (every remaining process of the tree is then ended). Takes the
// process handle and closes it once the job exists.
bool WaitProcessInJob(HANDLE process, std::uint32_t timeoutMs, std::function<bool()> keepWaiting);
// The same job, polled every 200 ms until it holds no process; then closes both handles.
void WaitProcessTreeExit(HANDLE process);
// Appends the ids of the job's processes; true when there is at least one. The listing grows
// its buffer until every id fits. False (and the list untouched) when the query fails.
bool GetJobProcessIds(HANDLE job, std::vector<std::uint32_t>& ids);

// Starts a command line (the program and its arguments, quoted the Windows way) hidden or not;
// the caller owns the returned process handle; null on failure.
HANDLE CreateProcessAsLoggedOnUser(const std::wstring& commandLine, bool hide, bool elevated, DWORD creationFlags);

// The native system information (the machine's processor, not this program's).
void GetNativeSystemInfo(SYSTEM_INFO* info);
// 64 when the native processor is AMD64 or IA64, else 32 (ARM64 machines count as 32).
int GetNativeBitness();
bool IsNative64Bit();
// The Windows major version (RtlGetVersion); 0 when it cannot be read.
DWORD GetOsMajorVersion();

// True when the machine has a system battery. Raises std::runtime_error
// "Error GetSystemPowerStatus error: <code>" when the power state cannot be read.
bool HasSystemBattery();
// True on mains power. Raises std::runtime_error "is not notebook" on a machine without a
// battery, and the same error as HasSystemBattery when the state cannot be read.
bool IsOnAcPower();

// True when the compatibility-layer key of HKCU or HKLM (64-bit view first, then 32-bit) has a
// value named exactly as the path.
bool IsCompatLayerSet(const std::wstring& executablePath);
// Build, major and minor number from "SOFTWARE\Microsoft\Windows NT\CurrentVersion".
bool GetWindowsVersionFromRegistry(OSVERSIONINFOW* info);

// Replaces the DACL of a file or folder by one entry that grants only BUILTIN\Administrators
// read, write and delete. Each failing step writes one error line to the main logger.
bool SetFileOnlyAdminSecurity(const std::wstring& path);

}  // namespace Utility
