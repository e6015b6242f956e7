#pragma once
// The bottom of the disk layer: physical drives and partition volumes opened with the access,
// sharing and locking that repartitioning needs, the Windows volume of a partition, dismount,
// flush and mount, drive letters taken from a disk and handed out, a volume or letter mapped back
// to its disk number and partition offset; and the small shared pieces (an open with a time-out,
// system libraries, GUID text, a bounded copy, error texts).
//
// Plain functions: results are 32-bit integers, non-zero for success; handles returned are the
// caller's to close; text is UTF-8. Failures go to LogPrintf with GetLastErrorText. One disk
// operation runs at a time (the GUID text buffer is process-wide).
//
// A drive index is 0x80 + the disk number; 0x80 to 0xC0 are accepted, anything else names no
// drive.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/core/WinTypes.h"

constexpr DWORD kDriveIndexFirst = 0x80;
constexpr DWORD kDriveIndexLast = 0xC0;
constexpr DWORD kDeviceAccessTimeoutMs = 15000;  // exclusive access, volume locks, new volumes
constexpr DWORD kDeviceRetryStepMs = 100;
constexpr int kDeviceOpenAttempts = 150;
constexpr int kSharedWriteFallbackAfter = 52;    // failed exclusive attempts before sharing write
constexpr DWORD kVolumeOpenTimeoutMs = 3000;     // one volume's open while walking all of them
constexpr int kMaxVolumeCandidates = 16;
constexpr int kMaxDiskNumber = 63;
// Marks a DOS-device volume name ("\\?\GLOBALROOT\Device\HarddiskVolume7").
constexpr const char kGlobalRootPrefix[] = "\\\\?\\GLOBALROOT";
constexpr std::size_t kGlobalRootPrefixLength = 14;

// Opens "\\.\..." or "\\?\..." with read access (and write when asked), sharing read (and write
// when asked). Sharing refusals are retried 150 times, 100 ms apart; after the 52nd, exclusive
// write gives way to shared write. With `lock`, extended I/O is allowed and the volume locked
// within 15 s. INVALID_HANDLE_VALUE on failure.
HANDLE OpenDeviceHandle(const char* path, BOOL lock, BOOL writeAccess, BOOL sharedWrite);
// "\\.\PhysicalDriveN" for drive index 0x80 + N.
HANDLE OpenPhysicalDrive(DWORD driveIndex, BOOL lock, BOOL writeAccess, BOOL sharedWrite);
// The volume of the partition that starts at `offset` (0: the disk's first volume). Null when the
// disk has no such volume; INVALID_HANDLE_VALUE when it could not be opened.
HANDLE OpenPartitionVolume(DWORD driveIndex, std::uint64_t offset, BOOL lock, BOOL writeAccess, BOOL sharedWrite);
// The same through the DOS-device name ("\\?\GLOBALROOT\Device\...").
HANDLE OpenPartitionDosVolume(DWORD driveIndex, std::uint64_t offset, BOOL lock, BOOL writeAccess, BOOL sharedWrite);

// CreateFileW on a worker thread, waited for up to `timeoutMs`; past it the open is cancelled
// (CancelSynchronousIo) and the last error is WAIT_TIMEOUT (258). Security and template are
// ignored. The last error on return is the open's (0 on success).
HANDLE CreateFileWithTimeout(const char* path, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES* security,
                             DWORD disposition, DWORD flags, HANDLE templateFile, DWORD timeoutMs);

// The GUID volume name of a partition of the disk ("\\?\Volume{...}", with the trailing
// backslash when asked); the DOS-device name when the partition has a layout entry but no GUID
// volume; empty on failure.
std::string GetPartitionVolumeName(DWORD driveIndex, std::uint64_t offset, BOOL keepTrailingBackslash);
std::string GetPartitionDosVolumeName(DWORD driveIndex, std::uint64_t offset, BOOL keepTrailingBackslash);
// True when a GUID volume for the partition appears within 15 s.
BOOL WaitForPartitionVolume(DWORD driveIndex, std::uint64_t offset);

BOOL DismountVolumeHandle(HANDLE volume);
BOOL FlushDriveBuffers(char driveLetter);
// Gives the volume the mount point ("X:\"); ERROR_INVALID_PARAMETER for bad arguments.
BOOL MountPartitionVolume(const char* mountPoint, const char* volumeName);
BOOL RemountDriveLetter(const char* mountPoint);

// The disk's drive letters in drive-string order into `letters` (27 characters, NUL-terminated;
// optional) and the drive type of the letters (or of the disk when it has none; optional).
BOOL ListDiskDriveLetters(DWORD driveIndex, char* letters, UINT* driveType);
// Takes every letter away from the disk; gives back its last (or first) letter, a free letter
// when it had none, 0 on failure.
char ReleaseDriveLetters(DWORD driveIndex, BOOL returnLastLetter);
// The first letter from C to Z that names no drive; 0 when all are taken.
char FindUnusedDriveLetter();
// The disk number (0..63) of an open volume or disk; -1 on failure.
int GetDiskNumberOfVolume(HANDLE device, const char* name);
BOOL GetPartitionStartOffset(char driveLetter, std::uint64_t* startOffset);

// A system library by name without extension ("Ntdll"); null (logged) when it does not load.
HMODULE LoadSystemLibrary(const char* name);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" or the 32 digits alone; one process-wide buffer that
// the next call overwrites; null for a null GUID.
const char* GuidToText(const GUID* guid, BOOL withBraces);
BOOL CompareGuid(const GUID* a, const GUID* b);
// Copies min(sourceLength, destinationSize) bytes and puts the terminator over the last one.
void CopyStringBounded(char* destination, std::size_t destinationSize, const char* source, std::size_t sourceLength);
// The GetLastErrorText of a Win32 code or HRESULT (which becomes the thread's last error).
const char* HresultErrorText(DWORD code);
