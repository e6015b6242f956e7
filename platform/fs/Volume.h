#pragma once
// Drives and volumes of the machine, from the drive map and the [drive.<L>] facts of
// machine.ini (see platform/fs/PathMap.h). A letter is listed while its folder exists.
#include <optional>

#include "platform/core/WinTypes.h"
#include "platform/fs/PathMap.h"

using platform::fs::DRIVE_CDROM;
using platform::fs::DRIVE_FIXED;
using platform::fs::DRIVE_NO_ROOT_DIR;
using platform::fs::DRIVE_RAMDISK;
using platform::fs::DRIVE_REMOTE;
using platform::fs::DRIVE_REMOVABLE;
using platform::fs::DRIVE_UNKNOWN;

// File-system flags reported by GetVolumeInformationW.
constexpr DWORD FILE_CASE_SENSITIVE_SEARCH = 0x1;
constexpr DWORD FILE_CASE_PRESERVED_NAMES = 0x2;
constexpr DWORD FILE_UNICODE_ON_DISK = 0x4;
constexpr DWORD FILE_PERSISTENT_ACLS = 0x8;
constexpr DWORD FILE_SUPPORTS_REPARSE_POINTS = 0x80;

namespace platform {

// Free and total bytes of the volume that holds `directory` (any existing folder on it; null
// means the current folder). availableToCaller, total and totalFree may each be null. A missing
// folder gives ERROR_PATH_NOT_FOUND.
BOOL GetDiskFreeSpaceExW(const wchar_t* directory, ULARGE_INTEGER* availableToCaller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* totalFree);
BOOL GetDiskFreeSpaceExA(const char* directory, ULARGE_INTEGER* availableToCaller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* totalFree);

// Type of the drive whose root is given ("C:\", "C:" or "\\?\C:\"; null means the current
// drive). DRIVE_NO_ROOT_DIR for a letter that is not mapped or a path that is not a root.
UINT GetDriveTypeW(const wchar_t* rootPath);
UINT GetDriveTypeA(const char* rootPath);

// Label, serial number, maximum name length (255), flags and file-system name of a drive root
// ("C:\"; null means the current drive). Every output may be null; a buffer too small for its
// text gives ERROR_BAD_LENGTH. An unmapped letter gives ERROR_PATH_NOT_FOUND.
BOOL GetVolumeInformationW(const wchar_t* rootPath, wchar_t* volumeName, DWORD volumeNameSize, DWORD* serialNumber,
                           DWORD* maximumComponentLength, DWORD* fileSystemFlags, wchar_t* fileSystemName,
                           DWORD fileSystemNameSize);
// The same in the ANSI code page.
BOOL GetVolumeInformationA(const char* rootPath, char* volumeName, DWORD volumeNameSize, DWORD* serialNumber,
                           DWORD* maximumComponentLength, DWORD* fileSystemFlags, char* fileSystemName,
                           DWORD fileSystemNameSize);

// Bit 0 for A: ... bit 25 for Z: of every mapped drive.
DWORD GetLogicalDrives();
// "C:\<NUL>D:\<NUL><NUL>": the length without the final NUL, or the size needed (with it) when
// the buffer is too small.
DWORD GetLogicalDriveStringsW(DWORD bufferLength, wchar_t* buffer);
DWORD GetLogicalDriveStringsA(DWORD bufferLength, char* buffer);

namespace fs {
// GetDriveType of a volume's GUID root ("\\?\Volume{...}\"): answered by the volume manager
// (platform/disk installs it with its devices); without one such a root is DRIVE_NO_ROOT_DIR.
using VolumeDriveTypeResolver = UINT (*)(const wchar_t* volumeRoot);
void SetVolumeDriveTypeResolver(VolumeDriveTypeResolver resolver);
// GetVolumeInformation of a volume's GUID root: the volume's facts from the volume manager
// (installed with the type resolver); nothing, or no resolver, gives ERROR_PATH_NOT_FOUND.
using VolumeFactsResolver = std::optional<DriveFacts> (*)(const wchar_t* volumeRoot);
void SetVolumeFactsResolver(VolumeFactsResolver resolver);
}  // namespace fs

}  // namespace platform
