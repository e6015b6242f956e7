#include "disk/UsbBootRecords.h"

#include <vector>

#include "bootrecord/diag.h"
#include "bootrecord/file.h"
#include "bootrecord/mbr.h"
#include "disk/DiskOperationLock.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/disk/DiskIoctl.h"
#include "platform/fs/FileApi.h"

BOOL WriteMasterBootRecord(HANDLE disk, const DriveLayoutInfo* layout, DWORD mode, DWORD /*fileSystemIndex*/) {
  const auto diskLock = LockDiskOperations();
  if (layout->SectorSize < 512) return FALSE;
  BootRecordHandle fp{disk, 0};
  set_sector_size(layout->SectorSize);
  int written = 0;
  if (mode == kBootRecordModeProtective) {
    LogPrintf("Using %s MBR", "Rufus protective");
    written = write_mbr_protective_msg(fp);
  } else {
    LogPrintf("Using %s MBR", "Tidewell");
    written = write_mbr_grub4dos(fp);
  }
  DWORD returned = 0;
  if (!platform::DeviceIoControl(disk, IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, nullptr, 0, &returned, nullptr))
    LogPrintf("Failed to notify system about disk properties update: %s", GetLastErrorText());
  return written ? TRUE : FALSE;
}

namespace {

DWORD finish(DWORD code) {
  platform::SetLastError(code);
  return code;
}

}  // namespace

DWORD WriteSecondaryBootRecord(HANDLE disk, const DriveLayoutInfo* layout, DWORD mode) {
  const auto diskLock = LockDiskOperations();
  HANDLE file = platform::CreateFileW(kBootDataFileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return finish(platform::GetLastError());
  std::vector<unsigned char> data(kBootDataFileMinimum, 0);
  DWORD total = 0;
  for (;;) {
    DWORD got = 0;
    if (!platform::ReadFile(file, data.data() + total, kBootDataFileMinimum - total, &got, nullptr) || got == 0) break;
    total += got;
    if (total == kBootDataFileMinimum) break;
  }
  platform::CloseHandle(file);
  if (total < kBootDataFileMinimum) return finish(ERROR_MORE_DATA);

  // The boot chain (our master and secondary boot records and the partition boot code) reads
  // 512-byte sectors; a disk with larger ones cannot be started by it, so it gets nothing.
  if (layout->SectorSize != kBootSectorSize) {
    LogPrintf("  SBR needs %u-byte sectors, this disk has %u-byte sectors", static_cast<unsigned>(kBootSectorSize),
              static_cast<unsigned>(layout->SectorSize));
    return finish(ERROR_NOT_SUPPORTED);
  }
  std::uint64_t offset = kSbrOffset;
  std::uint64_t size = kSbrSize;
  BootRecordHandle fp{disk, 0};
  set_sector_size(layout->SectorSize);
  if (mode == kBootRecordModeProtective) {
    LogPrintf("Writing protective message SBR");
    offset = kProtectiveSbrOffset;
    size = kProtectiveSbrSize;
  }
  // The whole 64-bit start of the first partition: a partition beyond 4 GiB leaves the gap as
  // large as it is, and one whose low 32 bits are small is not mistaken for a narrow gap.
  if (offset + size > layout->Partition[0].Offset) {
    LogPrintf("  SBR size is too large - You may need to uncheck 'Add fixes for old BIOSes'.");
    return finish(ERROR_FILE_TOO_LARGE);
  }
  platform::SetLastError(ERROR_SUCCESS);
  if (!write_data(fp, offset, data.data() + kSbrOffset, size)) {
    // A refusal of the library sets no error of its own; it must still not read as success.
    const DWORD error = platform::GetLastError();
    return finish(error != ERROR_SUCCESS ? error : ERROR_WRITE_FAULT);
  }
  return finish(ERROR_SUCCESS);
}
