#pragma once
// Machine-id handling of the product's config.ini: what the first start after a re-install, the
// online renew workflow and the USB make task share. The parts that need the program's own settings
// (uninstall entry, shortcuts, channel id) are in app/RUVWinFirstStart.h.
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

// The other way round, for the first start after a re-install: a non-empty [App] qdmid of an
// existing config.ini becomes the default value (REG_SZ) of HKCU "Software\QdMid", the key made
// when missing. An empty path, a missing file or an empty qdmid writes nothing.
void SaveMachineIdToRegistry(const std::wstring& configIniPath);

}  // namespace RUVWin
