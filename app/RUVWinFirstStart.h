#pragma once
// The part of the RUVWin module that needs the program's own settings (the product page, the
// config.ini path): the uninstall entry and application registration, the shortcuts and the
// channel id. The machine-id functions live in RUV/RUVWin.h; the first start after a re-install
// runs these from the program's entry.
#include <string>

#include "platform/core/WinTypes.h"

namespace RUVWin {

inline constexpr const wchar_t* kUninstallKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Sandpiper";
inline constexpr const wchar_t* kApplicationKey = L"Applications\\Sandpiper.App";
inline constexpr const wchar_t* kProductTitle = L"Pebble一键重装系统";

// Whether the shell's desktop view ("SHELLDLL_DefView") exists: among the children of the
// "Progman" window, else of the "WorkerW" windows one after the other.
bool IsDesktopReady();
// IsDesktopReady's child callback: `found` points at a bool; sets it and stops at the view.
BOOL EnumDesktopChildProc(HWND child, LPARAM found);

// Writes the uninstall entry (HKLM, 64-bit view), the application registration (HKCR) and,
// below build 21996, the two input-method values of the user's hive where their keys exist.
// The program folder is the running program's folder.
void AddProductToRegistry();

// The all-users desktop shortcut and the Start-menu folder "Moorfield\Pebble一键重装系统\" with
// the program's and the uninstaller's shortcuts (the uninstaller one level above the program
// folder).
void AddShortcuts();

// "663350" followed by the channel sid of the product's config.ini ("001" without it).
std::wstring GetChannelId();

}  // namespace RUVWin
