#pragma once
// The legacy-BIOS boot chain of a USB disk: the master boot record's code (the library's
// Grub4DOS-type block, logged "Tidewell", or the protective-message block) and the secondary boot
// record from the boot data file "vtmbr.dat" (the program's folder, the current folder) in the gap
// between sector 0 and the first partition.
#include <cstdint>

#include "disk/DriveLayout.h"
#include "platform/core/WinTypes.h"

constexpr DWORD kBootRecordModeStandard = 0;
constexpr DWORD kBootRecordModeProtective = 1;  // the SBR after the 34 sectors of a GPT

constexpr wchar_t kBootDataFileName[] = L"vtmbr.dat";
constexpr std::uint32_t kBootDataFileMinimum = 8192;
constexpr std::uint64_t kSbrOffset = 512;
constexpr std::uint64_t kSbrSize = 7680;
constexpr std::uint64_t kProtectiveSbrOffset = 0x4400;
constexpr std::uint64_t kProtectiveSbrSize = 4096;
// The only sector size the boot chain can start from.
constexpr DWORD kBootSectorSize = 512;

// Writes the boot code of sector 0 (table, signature and the rest kept; the boot marker set);
// false without writing when the layout's sector size is below 512. The file-system index is
// not used.
BOOL WriteMasterBootRecord(HANDLE disk, const DriveLayoutInfo* layout, DWORD mode, DWORD fileSystemIndex);
// Writes the secondary boot record; 0 or a Win32 code (the open error, ERROR_MORE_DATA for a file
// under 8192 bytes, ERROR_NOT_SUPPORTED for a disk whose sectors are not 512 bytes (its boot
// code could not start), ERROR_FILE_TOO_LARGE when it would reach the first partition, the write
// error), which is also left as the thread's last error. Nothing is written before the gap check.
DWORD WriteSecondaryBootRecord(HANDLE disk, const DriveLayoutInfo* layout, DWORD mode);
