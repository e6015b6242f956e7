#pragma once
// The processes that hold a disk device or a volume of it open: the machine's handle table is
// walked, handles to disk files whose object name begins with the device path of interest are
// kept, and each process gets one entry with its name and the access it holds. Nothing in the
// workflows calls these; the layer offers them.
//
// On this machine the handle table is the host's: each process's open descriptors (with their
// open flags) and the files it maps with execute permission; a file's object name is what
// platform/disk/ObjectNames.h gives (a machine disk's image is the disk, a file below a drive
// letter's folder is that drive's device path and the file's path). This process never appears.
//
// One search at a time.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/WinTypes.h"

// One process found.
struct ProcessUsage {
  std::uint64_t ProcessId = 0;
  DWORD Access = 0;  // 1 reads, 2 writes, 4 executes from the device
  char Name[260] = {};
};

constexpr DWORD kProcessUsageRead = 1;
constexpr DWORD kProcessUsageWrite = 2;
constexpr DWORD kProcessUsageExecute = 4;

// Granted-access bits of a handle record.
constexpr DWORD kHandleReadData = 0x1;
constexpr DWORD kHandleWriteData = 0x2;
constexpr DWORD kHandleExecute = 0x20;
constexpr int kMaxDeviceTargets = 16;

// One record of the handle table; records of one process follow each other.
struct SystemHandleRecord {
  std::uint64_t ProcessId = 0;
  std::int64_t HandleValue = 0;  // the descriptor; negative for an executable mapping
  DWORD GrantedAccess = 0;
  std::string HostPath;          // what the handle leads to
};

// A drive-letter path ("E:\file") or a device path; an empty list when the path has fewer than
// 2 characters or the handle table cannot be had.
std::vector<ProcessUsage> FindProcessesUsingDevice(std::string path);
// The disk (0x80 + disk number, 0x80-0xC0) and the volumes of its drive letters.
std::vector<ProcessUsage> FindProcessesUsingDrive(DWORD driveIndex);
// The handle table of every process now; an NT status (0 for success).
LONG QuerySystemHandles(std::vector<SystemHandleRecord>& table);
// The command line the process was started with; nothing when it cannot be read.
std::optional<std::wstring> ReadProcessCommandLine(std::uint64_t processId);
