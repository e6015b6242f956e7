/*
 * Finds the processes that hold a disk or volume open. QuerySystemHandles flattens the host's
 * per-process descriptors and executable mappings into records grouped by process. searchHandles
 * walks those records and keeps each one that grants read, write or execute on a disk file whose
 * object name begins with a target device path. It merges each process's kept records into one
 * ProcessUsage, named by fillName. The public finders only build the target list.
 */
#include "disk/DeviceProcesses.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "bootrecord/diag.h"
#include "disk/DeviceHandles.h"
#include "platform/codepage/CodePage.h"
#include "platform/disk/ObjectNames.h"
#include "platform/disk/VolumeApi.h"
#include "platform/host/ProcessTable.h"
#include "platform/process/CommandLine.h"

namespace {

constexpr LONG kStatusSuccess = 0;
constexpr LONG kStatusInsufficientResources = static_cast<LONG>(0xC000009A);

// The access bits a descriptor's open flags grant.
DWORD grantedAccess(int openFlags) {
  // Path-only descriptors grant nothing, so searchHandles drops them at its access test.
  if (openFlags & O_PATH) return 0;
  // O_RDWR, and any other mode, falls to the default and grants both bits.
  switch (openFlags & O_ACCMODE) {
    case O_RDONLY: return kHandleReadData;
    case O_WRONLY: return kHandleWriteData;
    default: return kHandleReadData | kHandleWriteData;
  }
}

// The device behind a DOS name ("E:", "PhysicalDrive1"), the first of its targets.
std::optional<std::string> dosDevice(const std::string& name) {
  // QueryDosDeviceA fills NUL-separated targets; building the string stops at the first NUL, so
  // only the first target comes back.
  char target[1024] = {};
  if (platform::QueryDosDeviceA(name.c_str(), target, sizeof target) == 0) return std::nullopt;
  return std::string(target);
}

// Prefers the command line, then the executable path, then an Unknown_Process_<pid> name.
void fillName(ProcessUsage& usage) {
  std::string name;
  if (auto commandLine = ReadProcessCommandLine(usage.ProcessId)) {
    name = platform::codepage::WideToUtf8Bytes(*commandLine);
  } else if (auto exe = platform::host::ReadProcessExecutable(static_cast<int>(usage.ProcessId))) {
    name = exe->string();
  } else {
    char text[64];
    std::snprintf(text, sizeof text, "Unknown_Process_%llu", static_cast<unsigned long long>(usage.ProcessId));
    name = text;
  }
  // The length counts the terminator, so a name of up to 259 characters is copied whole and a
  // longer one is cut to 259.
  CopyStringBounded(usage.Name, sizeof usage.Name, name.c_str(), name.size() + 1);
}

std::vector<ProcessUsage> searchHandles(const std::vector<std::wstring>& targets) {
  std::vector<ProcessUsage> found;
  std::vector<SystemHandleRecord> table;
  // No targets, or a table that cannot be read, gives an empty list.
  if (targets.empty() || QuerySystemHandles(table) != kStatusSuccess) return found;
  const platform::disk::ObjectNamer namer;
  const std::uint64_t self = static_cast<std::uint64_t>(::getpid());

  // Records merge by runs of equal process id, so a process gets a single entry only because its
  // records come together in the table.
  std::uint64_t current = 0;
  bool started = false, matched = false;
  ProcessUsage usage;
  // Emits the current run only if a record in it matched; runs on each change of process and once
  // after the loop.
  auto finish = [&] {
    if (started && matched) {
      fillName(usage);
      found.push_back(usage);
    }
  };
  for (const SystemHandleRecord& record : table) {
    if (!started || record.ProcessId != current) {
      finish();
      current = record.ProcessId;
      started = true;
      matched = false;
      usage = ProcessUsage{};
      usage.ProcessId = current;
    }
    // The run was still started, so finish() drops it, since nothing in it matched.
    if (current == self) continue;  // this process's own handles never count
    if ((record.GrantedAccess & (kHandleReadData | kHandleWriteData | kHandleExecute)) == 0) continue;
    if (!namer.IsDiskFile(record.HostPath)) continue;
    const std::optional<std::wstring> name = namer.NameOf(record.HostPath);
    if (!name) continue;
    const auto target = std::find_if(targets.begin(), targets.end(), [&](const std::wstring& t) {
      // A prefix test, so a volume target also matches files below it on that volume.
      return name->size() >= t.size() && name->compare(0, t.size(), t) == 0;
    });
    if (target == targets.end()) continue;
    DWORD access = usage.Access | record.GrantedAccess;
    // Execute keeps the read and write bits and adds 4. For example, an earlier read (1) plus a
    // mapping (0x20) gives 0x21, then (0x21 & 3) | 4 = 5.
    if (access & kHandleExecute) access = (access & 3) | kProcessUsageExecute;
    usage.Access = access & 7;
    matched = true;
  }
  finish();
  return found;
}

}  // namespace

LONG QuerySystemHandles(std::vector<SystemHandleRecord>& table) {
  table.clear();
  const std::vector<int> ids = platform::host::ListProcessIds();
  // Only an empty process list fails; the call succeeds even when every process is skipped.
  if (ids.empty()) return kStatusInsufficientResources;
  for (int pid : ids) {
    const auto files = platform::host::ReadProcessFiles(pid);
    if (!files || files->denied) continue;  // ended, or not ours to look at
    std::int64_t mapping = 0;
    for (const platform::host::ProcessFile& f : files->files) {
      SystemHandleRecord r;
      r.ProcessId = static_cast<std::uint64_t>(pid);
      // Executable mappings get -1, -2, ... within each process, so they never collide with
      // descriptor numbers.
      r.HandleValue = f.executable ? --mapping : f.descriptor;
      r.GrantedAccess = f.executable ? kHandleExecute : grantedAccess(f.openFlags);
      r.HostPath = f.target;
      table.push_back(std::move(r));
    }
  }
  return kStatusSuccess;
}

std::optional<std::wstring> ReadProcessCommandLine(std::uint64_t processId) {
  const auto args = platform::host::ReadProcessArguments(static_cast<int>(processId));
  if (!args) return std::nullopt;
  std::vector<std::wstring> wide;
  for (const std::string& a : *args) wide.push_back(platform::codepage::Utf8ToWideBytes(a));
  // Each UTF-8 argument is widened, then joined back into one command line.
  return platform::process::BuildCommandLine(wide);
}

std::vector<ProcessUsage> FindProcessesUsingDevice(std::string path) {
  if (path.size() < 2) return {};
  if (path[1] == ':') {
    const std::string drive = path.substr(0, 2);
    if (auto device = dosDevice(drive)) {
      // For "E:\f" the three characters "E:\" become the device path plus a backslash; for "E:"
      // alone only two are replaced.
      const std::size_t at = path.find(drive);
      path.replace(at, std::min<std::size_t>(3, path.size() - at), *device + "\\");
    }
  }
  return searchHandles({platform::codepage::Utf8ToWideBytes(path)});
}

std::vector<ProcessUsage> FindProcessesUsingDrive(DWORD driveIndex) {
  if (driveIndex < kDriveIndexFirst || driveIndex > kDriveIndexLast) return {};
  std::vector<std::wstring> targets;
  // The disk number is the index minus 0x80, so 0x81 looks up PhysicalDrive1.
  if (auto disk = dosDevice("PhysicalDrive" + std::to_string(driveIndex - kDriveIndexFirst)))
    targets.push_back(platform::codepage::Utf8ToWideBytes(*disk));
  char letters[27] = {};
  // Letter devices are added until the list holds 16 targets, the disk's own entry included.
  if (ListDiskDriveLetters(driveIndex, letters, nullptr))
    for (const char* l = letters; *l && static_cast<int>(targets.size()) < kMaxDeviceTargets; ++l)
      if (auto device = dosDevice(std::string{*l, ':'})) targets.push_back(platform::codepage::Utf8ToWideBytes(*device));
  return searchHandles(targets);
}
