#pragma once
// Shortcut, autostart, privilege and shutdown functions. All failures come back through the
// results; nothing is logged.
#include <string>

#include "platform/core/WinTypes.h"
#include "platform/window/WindowTypes.h"

// Restores, shows and raises the window; true in every case (nothing happens for a handle that
// is not a window).
bool BringWindowToFront(HWND window);
// Writes a shortcut file, creating its folder chain first. The calling thread must have
// initialised COM.
bool CreateShellLink(const std::wstring& linkPath, const std::wstring& targetPath, const std::wstring& arguments,
                     const std::wstring& description, const std::wstring& iconPath, int iconIndex);
// Creates every folder of the path; whether the whole path exists afterwards.
bool CreateDirectoryTree(const std::wstring& path);
// The path without its last component; a path of three characters or fewer is kept.
std::wstring StripFileSpec(const std::wstring& path);
// Adds (or with the flag cleared, removes) a value of the user's autostart key
// HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Run.
bool SetRunKeyValue(bool add, const std::wstring& valueName, const std::wstring& command);
bool HasRunKeyValue(const std::wstring& valueName);
bool EnableProcessPrivilege(const wchar_t* privilegeName);
// Mode 0 log off, 1 shut down, 2 restart: ExitWindowsEx's result after enabling the shutdown
// privilege; 0 for any other mode.
BOOL ExitWindowsWithPrivilege(int mode, bool force);
// The drive list as the non-elevated user sees it: 0, or the error of the first failing step.
DWORD GetLogicalDriveStringsAsUser(DWORD bufferLength, wchar_t* buffer);
