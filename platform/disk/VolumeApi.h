#pragma once
// The Windows volume-management calls over the volume manager (Volumes.h) and the mount table
// (platform/fs/MountTable.h):
// - FindFirstVolumeW/FindNextVolumeW/FindVolumeClose: every volume's "\\?\Volume{GUID}\", in
//   volume-number order; ERROR_NO_MORE_FILES after the last (and for a machine without any).
// - QueryDosDeviceW: "X:" gives every definition of the letter, newest first (a volume's device
//   path "\Device\HarddiskVolumeN"; a folder as "\??\" and the folder it was given);
//   "PhysicalDriveN" gives "\Device\HarddiskN\DR0"; "Volume{GUID}" and "HarddiskDPartitionP"
//   give the volume's device path ("HarddiskDPartition0": the disk). A null name lists every
//   name. The result is a list of NUL-terminated texts ending in a second NUL; the count of
//   characters stored; 0 with ERROR_INSUFFICIENT_BUFFER when they do not fit, ERROR_FILE_NOT_FOUND
//   for an unknown name.
// - DefineDosDeviceW: letters only ("X:"). DDD_RAW_TARGET_PATH with "\Device\HarddiskVolumeN"
//   gives the letter that volume; without it the target is a Windows path (a folder);
//   DDD_REMOVE_DEFINITION removes the newest definition (or the newest whose target begins with
//   the given one; is it, with DDD_EXACT_MATCH_ON_REMOVE).
// - SetVolumeMountPointW("X:\", "\\?\Volume{GUID}\"): a letter for a volume; ERROR_DIR_NOT_EMPTY
//   when the letter is a drive already; folders as mount points are not supported
//   (ERROR_NOT_SUPPORTED). DeleteVolumeMountPointW("X:\") removes the letter's newest volume
//   definition. GetVolumeNameForVolumeMountPointW("X:\" or "\\?\Volume{GUID}\") gives the
//   volume's GUID name; a letter that is a folder has none (ERROR_INVALID_PARAMETER).
// - GetVolumeInformationByHandleW: label, serial, maximum name length (255), flags (0) and
//   Windows file-system name of the volume an open volume handle names (a disk handle gives
//   ERROR_INVALID_PARAMETER); a buffer too small gives ERROR_FILENAME_EXCED_RANGE.
// A letter given to a volume is a drive of the drive map with the volume's facts (file system,
// label, serial, size and free space read from the volume), in this process and the ones it
// starts; its files are reached through the folder VolumeFiles.h attaches (README.md).
// - SetVolumeLabelW("X:\" or "\\?\Volume{GUID}\", label): FAT12/16/32 volumes get the label in
//   their boot sector and root directory (platform/disk/FatLabel.h; an empty or null label removes
//   it); NTFS and exFAT volumes through ntfslabel and exfatlabel (VolumeFiles.h: loop devices,
//   so root only); ERROR_ACCESS_DENIED while another handle holds the volume locked,
//   ERROR_NOT_SUPPORTED for other file systems.
// - GetVolumePathNamesForVolumeNameW("\\?\Volume{GUID}\"): the letters that volume holds now
//   ("X:\", A to Z order), each NUL-terminated, then one more NUL (a volume without letters: the
//   one NUL); *returnLength the characters of the whole list. ERROR_MORE_DATA with the needed
//   length when it does not fit; ERROR_INVALID_NAME for a name without its trailing backslash
//   or of no volume.
// The ...A forms take and give text in the ANSI code page.
#include <optional>

#include "platform/core/WinTypes.h"
#include "platform/fs/PathMap.h"

constexpr DWORD DDD_RAW_TARGET_PATH = 0x1;
constexpr DWORD DDD_REMOVE_DEFINITION = 0x2;
constexpr DWORD DDD_EXACT_MATCH_ON_REMOVE = 0x4;
constexpr DWORD DDD_NO_BROADCAST_SYSTEM = 0x8;

namespace platform {

HANDLE FindFirstVolumeW(wchar_t* volumeName, DWORD bufferLength);
BOOL FindNextVolumeW(HANDLE find, wchar_t* volumeName, DWORD bufferLength);
BOOL FindVolumeClose(HANDLE find);
HANDLE FindFirstVolumeA(char* volumeName, DWORD bufferLength);
BOOL FindNextVolumeA(HANDLE find, char* volumeName, DWORD bufferLength);

DWORD QueryDosDeviceW(const wchar_t* deviceName, wchar_t* targetPath, DWORD maxChars);
DWORD QueryDosDeviceA(const char* deviceName, char* targetPath, DWORD maxChars);

BOOL DefineDosDeviceW(DWORD flags, const wchar_t* deviceName, const wchar_t* targetPath);
BOOL DefineDosDeviceA(DWORD flags, const char* deviceName, const char* targetPath);

BOOL SetVolumeMountPointW(const wchar_t* mountPoint, const wchar_t* volumeName);
BOOL SetVolumeMountPointA(const char* mountPoint, const char* volumeName);
BOOL DeleteVolumeMountPointW(const wchar_t* mountPoint);
BOOL DeleteVolumeMountPointA(const char* mountPoint);
BOOL GetVolumeNameForVolumeMountPointW(const wchar_t* mountPoint, wchar_t* volumeName, DWORD bufferLength);
BOOL GetVolumeNameForVolumeMountPointA(const char* mountPoint, char* volumeName, DWORD bufferLength);

BOOL GetVolumePathNamesForVolumeNameW(const wchar_t* volumeName, wchar_t* volumePathNames, DWORD bufferLength,
                                      DWORD* returnLength);

BOOL GetVolumeInformationByHandleW(HANDLE volume, wchar_t* volumeName, DWORD volumeNameSize, DWORD* serialNumber,
                                   DWORD* maximumComponentLength, DWORD* fileSystemFlags, wchar_t* fileSystemName,
                                   DWORD fileSystemNameSize);

namespace disk {
// The facts of a volume by its GUID root ("\\?\Volume{...}\"): type, file system, label,
// serial, sizes; nothing for a name that is no volume.
std::optional<fs::DriveFacts> VolumeFactsOfRoot(const wchar_t* volumeRoot);
}  // namespace disk

BOOL SetVolumeLabelW(const wchar_t* rootPath, const wchar_t* label);

}  // namespace platform
