#pragma once
// The live process table of this host (/proc/<pid>) and the program's own file, for the
// platform's process services: which processes belong to a job, whether the process that
// registered a window still runs, where the running program lives.
//
// These are facts about processes the program really starts, so machine.ini [host] root=
// never redirects them (a fixture tree cannot stand in for a child that was really started).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace platform::host {

// What the kernel's status line of a process tells.
struct ProcessStat {
  int pid = 0;
  char state = 0;               // 'R', 'S', 'D', 'T', ...; 'Z' (ended, not reaped), 'X' (dead)
  int parentPid = 0;
  int groupId = 0;              // the process group
  std::uint64_t startTime = 0;  // clock ticks after boot; with the pid it names one process
};

// Whether the process has ended (a zombie waiting for its parent counts as ended).
inline bool HasEnded(const ProcessStat& s) { return s.state == 'Z' || s.state == 'X' || s.state == 'x'; }

// The ids of the processes that exist now, ascending. The listing is not a snapshot: a process
// that starts after the listing has passed its id is missing from it, and a listed one may have
// ended by the time its status is read.
std::vector<int> ListProcessIds();

// For tests: a function that runs each time ListProcessIds has taken its listing, just before
// it returns it, so that a test can change the process table between a listing and the reads
// that follow it. Returns the previous one; an empty function removes it.
using ListingObserver = std::function<void()>;
ListingObserver SetListingObserver(ListingObserver observer);

// Installs a listing observer while in scope.
class ScopedListingObserver {
 public:
  explicit ScopedListingObserver(ListingObserver observer) : previous_(SetListingObserver(std::move(observer))) {}
  ~ScopedListingObserver() { SetListingObserver(std::move(previous_)); }
  ScopedListingObserver(const ScopedListingObserver&) = delete;
  ScopedListingObserver& operator=(const ScopedListingObserver&) = delete;

 private:
  ListingObserver previous_;
};

// The status of a process; nothing when there is no such process.
std::optional<ProcessStat> ReadProcessStat(int pid);

// A descriptor of the process (pidfd), close-on-exec: it names that one process for as long as it
// is held (a signal sent through it never reaches a later process with the same id), and becomes
// readable the moment the process ends, reaped or not. -1 (errno set) when there is no such
// process or the kernel has no process descriptors.
int OpenProcessDescriptor(int pid);

// The host file of the running program; nothing when the kernel cannot name it.
std::optional<std::filesystem::path> OwnExecutable();

// One file a process holds: an open descriptor (/proc/<pid>/fd and its fdinfo), or a file mapped
// into its memory with execute permission (/proc/<pid>/maps).
struct ProcessFile {
  int descriptor = -1;     // the descriptor; -1 for a mapping
  std::string target;      // what the descriptor leads to: a host path, "pipe:[...]", "socket:[...]", ...
  int openFlags = 0;       // the descriptor's open flags (O_ACCMODE, O_APPEND, O_PATH, ...); 0 for a mapping
  bool executable = false; // a mapping with execute permission
};

// What a process holds, descriptors in ascending order, then its executable mappings (each file
// once). Nothing when the process has ended; `denied` when its descriptors may not be read
// (another user's process).
struct ProcessFiles {
  bool denied = false;
  std::vector<ProcessFile> files;
};
std::optional<ProcessFiles> ReadProcessFiles(int pid);

// The arguments the process was started with (/proc/<pid>/cmdline); nothing when they cannot be
// read or there are none (a kernel thread).
std::optional<std::vector<std::string>> ReadProcessArguments(int pid);
// The file the process runs (/proc/<pid>/exe); nothing when it cannot be read.
std::optional<std::filesystem::path> ReadProcessExecutable(int pid);

}  // namespace platform::host
