/*
 * Opens, finds, mounts and unmounts the host's disk and volume devices through platform wrappers,
 * and logs each failure with LogPrintf. Device opens go through OpenDeviceHandle, which retries
 * sharing and access failures and can lock the volume. Volume scans open each volume through
 * CreateFileWithTimeout, so a hung open cannot stall them. A partition's volume name comes from
 * GetPartitionVolumeName, which matches GUID volumes to the disk by their single extent; it falls
 * back to GetPartitionDosVolumeName, which uses the partition number from the drive layout. The
 * drive-letter helpers work from the list that GetLogicalDriveStringsA returns.
 */
#include "disk/DeviceHandles.h"

#include <cctype>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "bootrecord/diag.h"
#include "disk/DriveLayout.h"
#include "disk/Utf8Wrappers.h"
#include "platform/core/Clock.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/disk/DiskIoctl.h"
#include "platform/disk/VolumeApi.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/SyncIo.h"
#include "platform/fs/Volume.h"
#include "platform/module/Module.h"

using platform::CloseHandle;
using platform::DeviceIoControl;
using platform::GetLastError;
using platform::SetLastError;

namespace {

// 26 letters, each root "X:\" taking 4 characters with its null, plus the final null that ends the
// list: 26 * 4 + 1 = 105.
constexpr DWORD kDriveStringsSize = 26 * 4 + 1;
constexpr DWORD kVolumeNameSize = 260;
// Extent queries read into this many bytes, and only the first extent is used.
constexpr DWORD kExtentsBufferSize = 200;
// The drive-layout query reads at most this many bytes; layoutPartitionNumber treats an entry that
// ends past the returned bytes as unreadable.
constexpr DWORD kLayoutBufferSize = 4096;

// Drive indexes are disk numbers plus kDriveIndexFirst; an index outside the range gives an empty
// path or name in the callers below.
bool validDriveIndex(DWORD driveIndex) { return driveIndex >= kDriveIndexFirst && driveIndex <= kDriveIndexLast; }

bool startsWithGlobalRoot(const char* name, bool ignoreCase) {
  return ignoreCase ? strncasecmp(name, kGlobalRootPrefix, kGlobalRootPrefixLength) == 0
                    : std::strncmp(name, kGlobalRootPrefix, kGlobalRootPrefixLength) == 0;
}

// NtQueryVolumeInformationFile, resolved from "Ntdll" on first use and kept for the process.
using NtQueryVolumeInformationFileFn = LONG (*)(HANDLE file, void* ioStatus, void* information, ULONG length,
                                                DWORD informationClass);
constexpr DWORD FileFsDeviceInformation = 4;
constexpr DWORD FILE_FLOPPY_DISKETTE = 0x4;
// Record filled by the query for FileFsDeviceInformation; only Characteristics is read.
struct FileFsDeviceInformationRecord {
  DWORD DeviceType;
  DWORD Characteristics;
};
struct IoStatusBlock {
  void* status;
  std::uintptr_t information;
};

// Resolution is attempted once: `resolved` is set before the lookup, so a missing library or
// export leaves a null pointer that is not looked up again.
NtQueryVolumeInformationFileFn resolveNtQueryVolumeInformationFile() {
  static bool resolved = false;
  static NtQueryVolumeInformationFileFn function = nullptr;
  if (!resolved) {
    resolved = true;
    if (HMODULE ntdll = LoadSystemLibrary("Ntdll"))
      function = reinterpret_cast<NtQueryVolumeInformationFileFn>(
          platform::GetProcAddress(ntdll, "NtQueryVolumeInformationFile"));
  }
  return function;
}

// Returns false when the native call is unavailable or returns a negative status, so such a volume
// is treated as not a floppy.
bool isFloppy(HANDLE volume) {
  NtQueryVolumeInformationFileFn query = resolveNtQueryVolumeInformationFile();
  if (!query) return false;
  IoStatusBlock status{};
  FileFsDeviceInformationRecord info{};
  return query(volume, &status, &info, sizeof info, FileFsDeviceInformation) >= 0 &&
         (info.Characteristics & FILE_FLOPPY_DISKETTE);
}

// GetLogicalDriveStringsA into a 105-character buffer, with the layer's two failure messages.
bool logicalDriveStrings(char (&strings)[kDriveStringsSize]) {
  // A return larger than the buffer is the size the list would need, not a count of characters
  // written; zero is a failure.
  const DWORD size = platform::GetLogicalDriveStringsA(kDriveStringsSize, strings);
  if (size == 0) {
    LogPrintf("GetLogicalDriveStrings failed: %s", GetLastErrorText());
    return false;
  }
  if (size > kDriveStringsSize) {
    LogPrintf("GetLogicalDriveStrings: Buffer too small (required %lu vs. %zu)", static_cast<unsigned long>(size),
              static_cast<std::size_t>(kDriveStringsSize));
    return false;
  }
  return true;
}

// The number Windows gives the partition of layout entry `position` (primaries in slot order,
// then the logical ones; 0 for an empty slot, the extended container and the chain's links).
// Nothing when the layout cannot be read.
std::optional<DWORD> layoutPartitionNumber(DWORD driveIndex, int position) {
  // Opened unlocked, read-only and with write sharing, so the layout can be read while the disk's
  // volumes are in use.
  HANDLE disk = OpenPhysicalDrive(driveIndex, FALSE, FALSE, TRUE);
  if (disk == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<unsigned char> buffer(kLayoutBufferSize);
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, buffer.data(), kLayoutBufferSize,
                                  &returned, nullptr);
  CloseHandle(disk);
  // Byte offset of entry `position`: for position 2 it is the header up to PartitionEntry plus two
  // entry sizes. An entry whose end lies past `returned` counts as unreadable.
  const std::size_t at =
      offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry) + static_cast<std::size_t>(position) * sizeof(PARTITION_INFORMATION_EX);
  if (!ok || at + sizeof(PARTITION_INFORMATION_EX) > returned) return std::nullopt;
  PARTITION_INFORMATION_EX entry;
  std::memcpy(&entry, buffer.data() + at, sizeof entry);
  return entry.PartitionNumber;
}

}  // namespace

// Only paths shaped like \\x\... and longer than four characters are opened. Anything else returns
// INVALID_HANDLE_VALUE at once, including the empty path that OpenPhysicalDrive builds for a bad
// index.
HANDLE OpenDeviceHandle(const char* path, BOOL lock, BOOL writeAccess, BOOL sharedWrite) {
  if (!path || std::strlen(path) <= 4 || path[0] != '\\' || path[1] != '\\' || path[3] != '\\')
    return INVALID_HANDLE_VALUE;

  char target[kVolumeNameSize] = "???";
  if (startsWithGlobalRoot(path, false))
    CopyStringBounded(target, sizeof target, path + kGlobalRootPrefixLength, std::strlen(path + kGlobalRootPrefixLength) + 1);
  else if (platform::QueryDosDeviceA(path + 4, target, kVolumeNameSize) == 0)
    std::strcpy(target, "???");

  HANDLE handle = INVALID_HANDLE_VALUE;
  // Only sharing violations and access denials are retried, kDeviceRetryStepMs apart and at most
  // kDeviceOpenAttempts times; any other error ends the loop at once. From attempt
  // kSharedWriteFallbackAfter on, a caller that asked for exclusive access gets write sharing
  // instead, and the success log reports which one was obtained.
  for (int attempt = 1; attempt <= kDeviceOpenAttempts; ++attempt) {
    const DWORD share = FILE_SHARE_READ | (sharedWrite ? FILE_SHARE_WRITE : 0);
    const DWORD access = GENERIC_READ | (writeAccess ? GENERIC_WRITE : 0);
    handle = CreateFileUtf8(path, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) break;
    const DWORD error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) break;
    if (attempt == 1) {
      LogPrintf("Notice: Volume Device Path is %s", target);
      LogPrintf("Waiting for access on %s...", path);
    } else if (attempt == kSharedWriteFallbackAfter && !sharedWrite) {
      LogPrintf("Warning: Could not obtain exclusive rights. Retrying with write sharing enabled...");
      sharedWrite = TRUE;
    }
    platform::Sleep(kDeviceRetryStepMs);
    // Restores the open's error after the logging and the sleep, so the final failure message
    // reports it.
    SetLastError(error);
  }
  if (handle == INVALID_HANDLE_VALUE) {
    LogPrintf("Could not open %s: %s", path, GetLastErrorText());
    return INVALID_HANDLE_VALUE;
  }
  if (writeAccess) LogPrintf("Opened %s for %s write access", path, sharedWrite ? "shared" : "exclusive");

  // Extended DASD I/O is requested before locking, and its failure is not treated as an error. The
  // lock is retried until kDeviceAccessTimeoutMs has passed; after that the handle is closed and
  // the call fails.
  if (lock) {
    DWORD returned = 0;
    if (DeviceIoControl(handle, FSCTL_ALLOW_EXTENDED_DASD_IO, nullptr, 0, nullptr, 0, &returned, nullptr))
      LogPrintf("I/O boundary checks disabled");
    const ULONGLONG deadline = platform::GetTickCount64() + kDeviceAccessTimeoutMs;
    for (;;) {
      if (DeviceIoControl(handle, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr)) break;
      if (platform::GetTickCount64() >= deadline) {
        LogPrintf("Could not lock access to %s: %s", path, GetLastErrorText());
        CloseHandle(handle);
        return INVALID_HANDLE_VALUE;
      }
      platform::Sleep(kDeviceRetryStepMs);
    }
  }
  return handle;
}

// The disk number is driveIndex minus kDriveIndexFirst, kept to its low 8 bits: index
// kDriveIndexFirst + 3 opens \\.\PhysicalDrive3. An invalid index leaves the path empty, and
// OpenDeviceHandle refuses an empty path.
HANDLE OpenPhysicalDrive(DWORD driveIndex, BOOL lock, BOOL writeAccess, BOOL sharedWrite) {
  char path[24] = "";
  if (validDriveIndex(driveIndex))
    std::snprintf(path, sizeof path, "\\\\.\\PhysicalDrive%u", static_cast<unsigned>((driveIndex - kDriveIndexFirst) & 0xFF));
  return OpenDeviceHandle(path, lock, writeAccess, sharedWrite);
}

// When no volume name is found this returns nullptr rather than INVALID_HANDLE_VALUE, so callers
// must test for both.
HANDLE OpenPartitionVolume(DWORD driveIndex, std::uint64_t offset, BOOL lock, BOOL writeAccess, BOOL sharedWrite) {
  const std::string name = GetPartitionVolumeName(driveIndex, offset, FALSE);
  if (name.empty()) {
    LogPrintf("No logical drive found (unpartitioned?)");
    return nullptr;
  }
  return OpenDeviceHandle(name.c_str(), lock, writeAccess, sharedWrite);
}

HANDLE OpenPartitionDosVolume(DWORD driveIndex, std::uint64_t offset, BOOL lock, BOOL writeAccess, BOOL sharedWrite) {
  const std::string name = GetPartitionDosVolumeName(driveIndex, offset, FALSE);
  if (name.empty()) {
    LogPrintf("No logical drive found");
    return nullptr;
  }
  return OpenDeviceHandle(name.c_str(), lock, writeAccess, sharedWrite);
}

// Runs the wide-character open on a worker thread and waits up to timeoutMs for it; on timeout it
// cancels the worker's synchronous I/O until the open ends. The shared block and `wide` live on
// this stack, which is why the worker is always joined before returning. Without a timeout the
// last error is the worker's own error; after a timeout it is WAIT_TIMEOUT.
HANDLE CreateFileWithTimeout(const char* path, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES*, DWORD disposition,
                             DWORD flags, HANDLE, DWORD timeoutMs) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool done = false;
    HANDLE thread = nullptr;
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD error = 0;
  } shared;
  // Freed with std::free only after the worker has been joined, because the worker reads it.
  wchar_t* wide = Utf8ToWide(path);

  std::thread worker;
  try {
    worker = std::thread([&] {
      {
        std::lock_guard lock(shared.mutex);
        // The worker stores its own thread handle before setting `started`, so the cancel loop has
        // a target once the waiter passes its first wait.
        shared.thread = platform::OpenCurrentThreadHandle();
        shared.started = true;
      }
      shared.changed.notify_all();
      HANDLE h = platform::CreateFileW(wide, access, shareMode, nullptr, disposition, flags, nullptr);
      const DWORD error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
      {
        std::lock_guard lock(shared.mutex);
        shared.handle = h;
        shared.error = error;
        shared.done = true;
      }
      shared.changed.notify_all();
    });
  } catch (const std::system_error&) {
    std::free(wide);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }

  // The wait is measured on the process clock; on a clock other than the real one it is looked
  // at every 5 ms, so that tests move a fake clock instead of waiting.
  platform::IClock& clock = platform::Clock();
  const bool realClock = &clock == platform::RealClock().get();
  const std::uint64_t deadline = clock.NowMs() + timeoutMs;
  bool timedOut = false;
  {
    std::unique_lock lock(shared.mutex);
    // Waits for `started` first, so `shared.thread` is set before any deadline check.
    shared.changed.wait(lock, [&] { return shared.started; });
    for (;;) {
      if (shared.done) break;
      const std::uint64_t now = clock.NowMs();
      if (now >= deadline) {
        timedOut = true;
        break;
      }
      // With the real clock there is one wait up to the deadline, ended early by the worker's
      // notify: deadline 3000 and now 2000 wait 1000 ms.
      const auto step = realClock ? std::chrono::milliseconds(deadline - now) : std::chrono::milliseconds(5);
      shared.changed.wait_for(lock, step);
    }
  }
  if (timedOut) {
    // The open may be between its start and the host call: keep cancelling until it ends.
    std::unique_lock lock(shared.mutex);
    // Cancel, then a 5 ms wait, repeated, because a cancel that arrives before the worker enters
    // the host call has nothing to stop.
    while (!shared.done) {
      lock.unlock();
      platform::CancelSynchronousIo(shared.thread);
      lock.lock();
      shared.changed.wait_for(lock, std::chrono::milliseconds(5));
    }
  }
  worker.join();
  std::free(wide);
  if (shared.thread) CloseHandle(shared.thread);
  if (timedOut) {
    // An open that succeeded just before the cancel reached it is still the caller's handle.
    SetLastError(WAIT_TIMEOUT);
    return shared.handle;
  }
  SetLastError(shared.error);
  return shared.handle;
}

// Scans every GUID volume and keeps the removable and fixed ones that are not backed by a CD-ROM
// or floppy device and whose single extent lies on this disk. It then picks one: offset 0 gives
// the first found, any other offset the volume whose extent starts there. With no match it falls
// back to the DOS name taken from the partition layout.
std::string GetPartitionVolumeName(DWORD driveIndex, std::uint64_t offset, BOOL keepTrailingBackslash) {
  if (!validDriveIndex(driveIndex)) return {};
  struct Candidate {
    std::string name;
    std::int64_t offset;
  };
  std::vector<Candidate> candidates;
  char volumeName[kVolumeNameSize] = "";
  HANDLE find = platform::FindFirstVolumeA(volumeName, kVolumeNameSize);
  if (find == INVALID_HANDLE_VALUE) {
    LogPrintf("Could not access first GUID volume: %s", GetLastErrorText());
    return {};
  }
  for (bool more = true; more; more = platform::FindNextVolumeA(find, volumeName, kVolumeNameSize)) {
    const UINT type = platform::GetDriveTypeA(volumeName);
    if (type != DRIVE_REMOVABLE && type != DRIVE_FIXED) continue;
    std::size_t len = std::strlen(volumeName);
    // The trailing backslash is cut because QueryDosDeviceA and a volume open take the name
    // without it; `len` tracks the new end.
    if (len > 0 && volumeName[len - 1] == '\\') volumeName[--len] = '\0';
    char devicePath[kVolumeNameSize] = "";
    if (len < 4 || platform::QueryDosDeviceA(volumeName + 4, devicePath, kVolumeNameSize) == 0) {
      LogPrintf("Failed to get device path for GUID volume '%s': %s", volumeName, GetLastErrorText());
      continue;
    }
    if (strncasecmp(devicePath, "\\Device\\CdRom", 13) == 0 || strncasecmp(devicePath, "\\Device\\Floppy", 14) == 0) {
      LogPrintf("Skipping GUID volume for '%s'", devicePath);
      continue;
    }
    // Opened with a timeout, so a volume whose open hangs is logged and skipped instead of
    // stalling the scan.
    HANDLE volume = CreateFileWithTimeout(volumeName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr, kVolumeOpenTimeoutMs);
    if (volume == INVALID_HANDLE_VALUE) {
      LogPrintf("Could not open GUID volume '%s': %s", volumeName, GetLastErrorText());
      continue;
    }
    alignas(8) unsigned char buffer[kExtentsBufferSize] = {};
    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buffer, sizeof buffer,
                                    &returned, nullptr);
    // The error is saved before CloseHandle and restored for the log message, which reads the last
    // error.
    const DWORD error = GetLastError();
    CloseHandle(volume);
    if (!ok || returned == 0) {
      SetLastError(error);
      LogPrintf("Could not get Disk Extents: %s", ok ? "(empty data)" : GetLastErrorText());
      continue;
    }
    VOLUME_DISK_EXTENTS extents;
    std::memcpy(&extents, buffer, sizeof extents);
    if (extents.NumberOfDiskExtents == 0) {
      LogPrintf("Ignoring volume '%s' because it has no extents...", volumeName);
      continue;
    }
    if (extents.NumberOfDiskExtents > 1) {
      LogPrintf("Ignoring volume '%s' because it has more than one extent (RAID?)...", volumeName);
      continue;
    }
    // Extent disk numbers carry no offset, so kDriveIndexFirst is added before comparing with
    // driveIndex.
    if (extents.Extents[0].DiskNumber + kDriveIndexFirst != driveIndex) continue;
    // More than kMaxVolumeCandidates matching volumes ends the whole search with an empty name,
    // not just the extra volume.
    if (static_cast<int>(candidates.size()) >= kMaxVolumeCandidates) {
      LogPrintf("Error: Trying to process a disk with more than %d partitions!", kMaxVolumeCandidates);
      platform::FindVolumeClose(find);
      return {};
    }
    if (keepTrailingBackslash) std::strcat(volumeName, "\\");
    if (candidates.empty()) LogPrintf("Windows volumes from this device:");
    candidates.push_back({volumeName, extents.Extents[0].StartingOffset});
    LogPrintf("\u25CF %s @%lld", volumeName, static_cast<long long>(extents.Extents[0].StartingOffset));
  }
  // The loop ends when FindNextVolumeA fails, and only an error other than ERROR_NO_MORE_FILES is
  // logged.
  if (GetLastError() != ERROR_NO_MORE_FILES) LogPrintf("Could not access next GUID volume: %s", GetLastErrorText());
  platform::FindVolumeClose(find);

  if (candidates.empty()) return {};
  if (offset == 0) return candidates.front().name;
  for (const Candidate& c : candidates)
    if (static_cast<std::uint64_t>(c.offset) == offset) return c.name;
  return GetPartitionDosVolumeName(driveIndex, offset, keepTrailingBackslash);
}

// Maps an offset to Windows' partition number and returns what the DOS device HarddiskNPartitionM
// points to, with the global-root prefix in front. Offset 0 needs no layout and gives partition 1.
std::string GetPartitionDosVolumeName(DWORD driveIndex, std::uint64_t offset, BOOL keepTrailingBackslash) {
  DriveLayoutInfo layout{};
  ReadDriveLayoutInfo(driveIndex, &layout);
  // ReadDriveLayoutInfo is judged successful when it filled DriveIndex with the index asked for;
  // the layout is only needed for a non-zero offset.
  const bool layoutRead = layout.DriveIndex == driveIndex;
  if (!validDriveIndex(driveIndex)) return {};
  int position = 0;
  if (offset != 0) {
    if (!layoutRead) {
      LogPrintf("Error: Searching for a partition on a non matching disk");
      return {};
    }
    position = -1;
    for (int i = 0; i < kMaxLayoutPartitions; ++i)
      if (layout.Partition[i].Offset == offset) {
        position = i;
        break;
      }
    // The partition device is named by the partition's number, which is its entry's position
    // only while no empty slot or extended container comes before it; a container or a link of
    // the logical chain is no partition at all.
    if (position >= 0) {
      // Number 0 means an empty slot, a container or a chain link, so the offset has no partition
      // device. An unreadable layout keeps the entry's position. Example: number 5 gives position
      // 4 and device Partition5.
      const std::optional<DWORD> number = layoutPartitionNumber(driveIndex, position);
      if (number && *number == 0) position = -1;
      else if (number) position = static_cast<int>(*number) - 1;
    }
    if (position < 0) {
      LogPrintf("Error: Could not find a partition at offset %lld on this disk", static_cast<long long>(offset));
      return {};
    }
  }
  char deviceName[64];
  std::snprintf(deviceName, sizeof deviceName, "Harddisk%luPartition%lu",
                static_cast<unsigned long>(driveIndex - kDriveIndexFirst), static_cast<unsigned long>(position + 1));
  char name[kVolumeNameSize];
  std::strcpy(name, kGlobalRootPrefix);
  const DWORD stored =
      platform::QueryDosDeviceA(deviceName, name + kGlobalRootPrefixLength, kVolumeNameSize - kGlobalRootPrefixLength);
  // A result shorter than 20 characters is treated as no name.
  if (stored == 0 || std::strlen(name) < 20) {
    LogPrintf("Could not find a DOS volume name for '%s': %s", deviceName, GetLastErrorText());
    return {};
  }
  std::string result = name;
  if (keepTrailingBackslash) result += '\\';
  return result;
}

// Polls until GetPartitionVolumeName returns a name without the global-root prefix, which means a
// GUID volume matched rather than the DOS fallback. Gives up when kDeviceAccessTimeoutMs has
// passed.
BOOL WaitForPartitionVolume(DWORD driveIndex, std::uint64_t offset) {
  const ULONGLONG deadline = platform::GetTickCount64() + kDeviceAccessTimeoutMs;
  do {
    const std::string name = GetPartitionVolumeName(driveIndex, offset, FALSE);
    if (!name.empty() && !startsWithGlobalRoot(name.c_str(), false)) return TRUE;
    platform::Sleep(kDeviceRetryStepMs);
  } while (platform::GetTickCount64() < deadline);
  LogPrintf("Timeout while waiting for logical drive");
  return FALSE;
}

BOOL DismountVolumeHandle(HANDLE volume) {
  DWORD returned = 0;
  if (!DeviceIoControl(volume, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr)) {
    LogPrintf("Could not unmount drive: %s", GetLastErrorText());
    return FALSE;
  }
  return TRUE;
}

// Opened read-write for the flush. The flush's error is kept across CloseHandle so the caller sees
// it.
BOOL FlushDriveBuffers(char driveLetter) {
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(driveLetter)));
  char path[] = "\\\\.\\#:";
  path[4] = letter;
  HANDLE h = CreateFileUtf8(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    LogPrintf("Failed to open %c: for flushing: %s", letter, GetLastErrorText());
    return FALSE;
  }
  const BOOL flushed = platform::FlushFileBuffers(h);
  if (!flushed) LogPrintf("Failed to flush %c: %s", letter, GetLastErrorText());
  const DWORD error = GetLastError();
  CloseHandle(h);
  SetLastError(error);
  return flushed;
}

// A mount point starting with '?' is rejected. Names with the global-root prefix go through
// DefineDosDeviceA with a raw target path, which maps the letter straight to the device; other
// names use SetVolumeMountPointA.
BOOL MountPartitionVolume(const char* mountPoint, const char* volumeName) {
  if (!mountPoint || !volumeName || mountPoint[0] == '?') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const char letter = mountPoint[0];
  if (startsWithGlobalRoot(volumeName, true)) {
    const char device[3] = {letter, ':', '\0'};
    if (platform::DefineDosDeviceA(DDD_RAW_TARGET_PATH | DDD_NO_BROADCAST_SYSTEM, device,
                                   volumeName + kGlobalRootPrefixLength)) {
      LogPrintf("%s was successfully mounted as %c:", volumeName, letter);
      return TRUE;
    }
    LogPrintf("Could not mount %s as %c:", volumeName, letter);
    return FALSE;
  }
  if (platform::SetVolumeMountPointA(mountPoint, volumeName)) return TRUE;
  // ERROR_DIR_NOT_EMPTY means the point already holds a volume. That counts as success when it is
  // this volume; otherwise the point is deleted and the mount is tried once more.
  if (GetLastError() != ERROR_DIR_NOT_EMPTY) return FALSE;

  char mounted[52] = "";
  if (platform::GetVolumeNameForVolumeMountPointA(mountPoint, mounted, sizeof mounted)) {
    if (std::strcmp(mounted, volumeName) == 0) {
      LogPrintf("%s is already mounted as %c:", volumeName, letter);
      return TRUE;
    }
    LogPrintf("%s is mounted, but volume GUID doesn't match:\r\n  expected %s, got %s", mountPoint, volumeName, mounted);
  } else {
    LogPrintf("%s is already mounted, but volume GUID could not be checked: %s", mountPoint, GetLastErrorText());
  }
  LogPrintf("Retrying after dismount...");
  if (!platform::DeleteVolumeMountPointA(mountPoint))
    LogPrintf("Warning: Could not delete volume mountpoint '%s': %s", mountPoint, GetLastErrorText());
  if (platform::SetVolumeMountPointA(mountPoint, volumeName)) return TRUE;
  // The second attempt also succeeds when the point turns out to hold this volume already.
  if (GetLastError() == ERROR_DIR_NOT_EMPTY &&
      platform::GetVolumeNameForVolumeMountPointA(mountPoint, mounted, sizeof mounted) &&
      std::strcmp(mounted, volumeName) == 0) {
    LogPrintf("%s was remounted as %c: (second time lucky!)", volumeName, letter);
    return TRUE;
  }
  return FALSE;
}

// A null or empty mount point returns TRUE with nothing done, as does a point with no volume
// behind it. Otherwise the drive's buffers are flushed and the same volume is mounted again at
// that point.
BOOL RemountDriveLetter(const char* mountPoint) {
  if (!mountPoint || !mountPoint[0]) return TRUE;
  const char letter = mountPoint[0];
  FlushDriveBuffers(letter);
  char volumeName[51] = "";
  if (!platform::GetVolumeNameForVolumeMountPointA(mountPoint, volumeName, sizeof volumeName)) return TRUE;
  if (MountPartitionVolume(mountPoint, volumeName)) {
    LogPrintf("Successfully remounted %s as %c:", volumeName, letter);
    return TRUE;
  }
  LogPrintf("Could not remount %s as %c: %s", volumeName, letter, GetLastErrorText());
  return FALSE;
}

// Collects, in drive-string order, every removable or fixed letter whose volume lies on this disk,
// and sets driveType from the last one found. When no letter is found and driveType is wanted, the
// disk's geometry media type decides the type, and the return value then tells whether that query
// worked; otherwise the return is TRUE once the drive strings were read.
BOOL ListDiskDriveLetters(DWORD driveIndex, char* letters, UINT* driveType) {
  if (letters) letters[0] = '\0';
  if (driveType) *driveType = DRIVE_UNKNOWN;
  resolveNtQueryVolumeInformationFile();
  if (!validDriveIndex(driveIndex)) return FALSE;
  char strings[kDriveStringsSize] = {};
  if (!logicalDriveStrings(strings)) return FALSE;

  BOOL result = TRUE;
  int found = 0;
  for (const char* root = strings; *root; root += std::strlen(root) + 1) {
    if (!std::isalpha(static_cast<unsigned char>(root[0]))) continue;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(root[0])));
    const UINT type = platform::GetDriveTypeA(root);
    if (type != DRIVE_REMOVABLE && type != DRIVE_FIXED) continue;
    char path[] = "\\\\.\\#:";
    path[4] = letter;
    HANDLE volume = CreateFileWithTimeout(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr, kVolumeOpenTimeoutMs);
    if (volume == INVALID_HANDLE_VALUE) {
      // Volumes that cannot be opened are skipped; only a timeout is logged.
      if (GetLastError() == WAIT_TIMEOUT) LogPrintf("Warning: Time-out while trying to query drive %c", letter);
      continue;
    }
    if (isFloppy(volume)) {
      CloseHandle(volume);
      continue;
    }
    // Returns a disk number without offset, or -1, which never matches.
    const int disk = GetDiskNumberOfVolume(volume, path);
    CloseHandle(volume);
    if (disk >= 0 && static_cast<DWORD>(disk) + kDriveIndexFirst == driveIndex) {
      if (letters) {
        letters[found] = letter;
        letters[found + 1] = '\0';
      }
      ++found;
      if (driveType) *driveType = type;
    }
  }

  if (found == 0 && driveType) {
    HANDLE disk = OpenPhysicalDrive(driveIndex, FALSE, FALSE, FALSE);
    alignas(8) unsigned char buffer[256] = {};
    DWORD returned = 0;
    result = disk != INVALID_HANDLE_VALUE &&
             DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, buffer, sizeof buffer, &returned, nullptr);
    if (disk != INVALID_HANDLE_VALUE) CloseHandle(disk);
    if (result) {
      DISK_GEOMETRY geometry;
      std::memcpy(&geometry, buffer, sizeof geometry);
      if (geometry.MediaType == FixedMedia) *driveType = DRIVE_FIXED;
      else if (geometry.MediaType == RemovableMedia) *driveType = DRIVE_REMOVABLE;
    }
  }
  return result;
}

// Removes the DOS device and the mount point of every letter on the disk, then returns the first
// letter, or the last one with returnLastLetter. A disk without letters gets a free letter from
// FindUnusedDriveLetter instead, with nothing removed; 0 means failure.
char ReleaseDriveLetters(DWORD driveIndex, BOOL returnLastLetter) {
  char letters[27] = "";
  if (!ListDiskDriveLetters(driveIndex, letters, nullptr)) {
    LogPrintf("Failed to get a drive letter");
    return 0;
  }
  if (letters[0] == '\0') {
    LogPrintf("No drive letter was assigned...");
    return FindUnusedDriveLetter();
  }
  for (const char* l = letters; *l; ++l) {
    const char device[3] = {*l, ':', '\0'};
    const char root[4] = {*l, ':', '\\', '\0'};
    platform::DefineDosDeviceA(DDD_REMOVE_DEFINITION, device, nullptr);
    if (!platform::DeleteVolumeMountPointA(root)) LogPrintf("Failed to delete mountpoint %s: %s", root, GetLastErrorText());
  }
  return returnLastLetter ? letters[std::strlen(letters) - 1] : letters[0];
}

// Returns the first letter from C to Z that is missing from the logical drive strings, or 0 when
// all are in use or the list cannot be read; A and B are never offered.
char FindUnusedDriveLetter() {
  char strings[kDriveStringsSize] = {};
  if (!logicalDriveStrings(strings)) return 0;
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    bool taken = false;
    for (const char* root = strings; *root && !taken; root += std::strlen(root) + 1)
      taken = std::toupper(static_cast<unsigned char>(root[0])) == letter;
    if (!taken) return letter;
  }
  return 0;
}

// Volumes are asked for their extents. A device on which that query fails or returns no extent is
// asked for its storage device number instead. A volume spanning several disks, or a number
// outside 0..kMaxDiskNumber, gives -1.
int GetDiskNumberOfVolume(HANDLE device, const char* name) {
  alignas(8) unsigned char buffer[kExtentsBufferSize] = {};
  DWORD returned = 0;
  int number = -1;
  VOLUME_DISK_EXTENTS extents{};
  if (DeviceIoControl(device, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buffer, sizeof buffer, &returned,
                      nullptr) &&
      returned > 0 && (std::memcpy(&extents, buffer, sizeof extents), extents.NumberOfDiskExtents >= 1)) {
    if (extents.NumberOfDiskExtents > 1) {
      LogPrintf("Ignoring drive '%s' as it spans multiple disks (RAID?)", name);
      return -1;
    }
    number = static_cast<int>(extents.Extents[0].DiskNumber);
  } else {
    STORAGE_DEVICE_NUMBER deviceNumber{};
    returned = 0;
    const BOOL ok = DeviceIoControl(device, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &deviceNumber,
                                    sizeof deviceNumber, &returned, nullptr);
    if (!ok || returned == 0) {
      LogPrintf("Could not get device number for device %s %s", name, ok ? "(empty data)" : GetLastErrorText());
      return -1;
    }
    number = static_cast<int>(deviceNumber.DeviceNumber);
  }
  if (number < 0 || number > kMaxDiskNumber) {
    LogPrintf("Device Number for device %s is too big (%d) - ignoring device", name, number);
    LogPrintf("NOTE: This may be due to an excess of Virtual Drives, such as hidden ones created by the XBox PC app");
    return -1;
  }
  return number;
}

// Opens the letter's volume and takes the start from the classic partition query, falling back to
// the extended one; startOffset may be null when only success matters.
BOOL GetPartitionStartOffset(char driveLetter, std::uint64_t* startOffset) {
  char path[] = "\\\\.\\#:";
  path[4] = driveLetter;
  HANDLE h = CreateFileUtf8(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    LogPrintf("Could not open image '%s': %s", path, GetLastErrorText());
    return FALSE;
  }
  DWORD returned = 0;
  PARTITION_INFORMATION info{};
  PARTITION_INFORMATION_EX infoEx{};
  BOOL ok = DeviceIoControl(h, IOCTL_DISK_GET_PARTITION_INFO, nullptr, 0, &info, sizeof info, &returned, nullptr);
  if (ok) {
    if (startOffset) *startOffset = static_cast<std::uint64_t>(info.StartingOffset);
  } else if (DeviceIoControl(h, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &infoEx, sizeof infoEx, &returned,
                             nullptr)) {
    ok = TRUE;
    if (startOffset) *startOffset = static_cast<std::uint64_t>(infoEx.StartingOffset);
  } else {
    LogPrintf("Failed to get partition info (both regular and _ex)");
  }
  CloseHandle(h);
  return ok;
}

// A module that is already loaded is reused; otherwise loading searches System32 only.
HMODULE LoadSystemLibrary(const char* name) {
  if (!name || !*name) return nullptr;
  wchar_t* wide = Utf8ToWide(name);
  if (!wide) return nullptr;
  HMODULE module = platform::GetModuleHandleW(wide);
  if (!module) {
    module = platform::LoadLibraryExW(wide, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) LogPrintf("Unable to load '%s.dll': %s", name, GetLastErrorText());
  }
  std::free(wide);
  return module;
}

// Writes into one static buffer, so each call overwrites the text returned by the previous one.
// Without braces the hex digits run together with no hyphens: 32 characters.
const char* GuidToText(const GUID* guid, BOOL withBraces) {
  static char text[40];
  if (!guid) return nullptr;
  std::snprintf(text, sizeof text,
                withBraces ? "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}"
                           : "%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned>(guid->Data1), guid->Data2, guid->Data3, guid->Data4[0], guid->Data4[1],
                guid->Data4[2], guid->Data4[3], guid->Data4[4], guid->Data4[5], guid->Data4[6], guid->Data4[7]);
  return text;
}

BOOL CompareGuid(const GUID* a, const GUID* b) { return a && b && std::memcmp(a, b, sizeof(GUID)) == 0; }

// Copies at most destinationSize bytes and puts the null at the last copied position, so the last
// byte copied is overwritten. Copying "abc" with length 4 keeps all three letters, while length 3
// keeps only "ab".
void CopyStringBounded(char* destination, std::size_t destinationSize, const char* source, std::size_t sourceLength) {
  if (!destination || destinationSize == 0 || !source) return;
  const std::size_t n = sourceLength < destinationSize ? sourceLength : destinationSize;
  if (n == 0) return;
  std::memcpy(destination, source, n);
  destination[n - 1] = '\0';
}

// Sets the last error to `code` so that GetLastErrorText formats it; the last error stays changed
// afterwards.
const char* HresultErrorText(DWORD code) {
  SetLastError(code);
  return GetLastErrorText();
}
