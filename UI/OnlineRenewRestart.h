#pragma once
// What the online renew flow's restart page does once the files are staged: the texts of the
// step (the chosen image's name, the report's system text) and the two ways out, restart now
// and restart later. The page handler calls these on the UI thread.
#include <string>

#include "RUV/SystemImageCatalog.h"
#include "platform/core/WinTypes.h"

namespace online_renew {

// "<system_name> <mirror_name>" of the chosen image, as the page shows it.
std::wstring RestartTargetText(const SelectedSystemImageInfo& image);

// The step report's "system" value: "<system_val> <version> <arch>", the arch as "x64" (amdx64),
// "x86" (x86) or "UnKnown" (anything else); missing parts stay empty.
std::wstring RestartReportSystemText(const SelectedSystemImageInfo& image);

// Restart now: enables the shutdown privilege on the process token; when the token refuses it
// (a failed call or ERROR_NOT_ALL_ASSIGNED) nothing else happens and false comes back. Otherwise
// the system log is flushed, the program waits 3000 ms on the process clock (the user sees the
// page while the logs settle) and starts "<S>:\Windows\System32\shutdown.exe /r /f /t 0" (S the
// system drive) directly, never through a command interpreter. True when the tool started; a
// failed start is logged and gives false.
bool RestartComputerNow();

// Restart later: posts WM_QUIT to the main window; the boot entry set for the re-install stays.
void RestartComputerLater(HWND mainWindow);

}  // namespace online_renew
