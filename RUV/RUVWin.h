#pragma once
// Machine-id handling of the product's config.ini: what the first start after a re-install, the
// online renew workflow and the USB make task share. More of this module (shortcuts, the first
// start's desktop and registry work, the channel id) comes with the start-up sequence.
#include <string>

namespace RUVWin {

// The registry key that holds the machine id as its default value (HKEY_CURRENT_USER, 64-bit
// view).
inline constexpr const wchar_t* kMachineIdKey = L"Software\\QdMid";

// Brings the machine id of a config.ini (its [App] keys) in line with what the caller needs:
//  mode 1: the default value of HKCU "Software\QdMid" (a text of at most 260 characters) goes
//          into [App] qdmid; when the key does not open or has no such text the file stays as
//          it is. True in every case past the checks.
//  mode 2: [App] userid and qdmid are written as empty texts, so the file names no user and no
//          machine; true when both were written.
// False, and nothing written, for an empty path, a path that is no existing file, or any other
// mode.
bool SyncMachineId(const std::wstring& configIniPath, int mode);

}  // namespace RUVWin
