#pragma once
// The live process table of this host (/proc/<pid>) and the program's own file, for the
// platform's process services: which processes belong to a job, whether the process that
// registered a window still runs, where the running program lives.
//
// These are facts about processes the program really starts, so machine.ini [host] root=
// never redirects them (a fixture tree cannot stand in for a child that was really started).
#include <cstdint>
#include <filesystem>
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

// The ids of the processes that exist now, ascending.
std::vector<int> ListProcessIds();

// The status of a process; nothing when there is no such process.
std::optional<ProcessStat> ReadProcessStat(int pid);

// The host file of the running program; nothing when the kernel cannot name it.
std::optional<std::filesystem::path> OwnExecutable();

}  // namespace platform::host
