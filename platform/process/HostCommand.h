#pragma once
// Host commands: the one way the platform and the tests run the host's own tools (mkfs.fat,
// sfdisk, ntfs-3g, md5sum, ...) and collect what they print. Windows tools that the program
// starts as child processes go through CreateProcessW (Process.h) instead.
//
// - The command is an argument vector. argv[0] names a host program (searched on PATH when it
//   holds no '/'); every item reaches the program as it stands. No shell is involved.
// - Standard input is `input` followed by its end, or /dev/null when `input` is empty. No other
//   descriptor of the program's reaches the command.
//   Standard output and error are collected whole, both at the same time as the input is
//   written, so a command that fills one stream while the other is waited on never blocks.
// - The environment is the program's own plus `environment`, whose entries replace variables
//   of the same name.
// - Job: the command leads a process group of its own, and whatever it starts stays in that
//   group. The run is the group's job, and the job closes when the command itself ends: what
//   still lives of the group then is killed, so no descendant outlives the run or holds its
//   output open. (A descendant that leaves the group on purpose, as a daemon does with setsid,
//   is not followed, nor signalled: one that also keeps the output open holds the run until
//   its time-out, where the run stops reading and returns.)
//   With `job` set, the group also joins that job (Job.h): TerminateJobObject, or closing the
//   last handle of a kill-on-close job, ends the command.
// - Time-out: the deadline is `timeoutMs` after the start on the process clock (Clock.h). The
//   runner waits for output and for the end in real time: on the real clock it sleeps until
//   the deadline at most; on any other clock it looks at the time every 5 ms, so a test that
//   moves its clock sees the time-out at once. At the deadline the whole group is killed.
// - Stop: once `stop` is requested the group gets SIGTERM (and then ends as it chooses; the
//   time-out still holds).
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/core/WinTypes.h"

namespace platform::process {

struct HostCommand {
  std::vector<std::string> argv;
  std::string input;
  std::vector<std::pair<std::string, std::string>> environment;
  std::uint64_t timeoutMs = 0;  // 0: no time-out
  HANDLE job = nullptr;
  std::stop_token stop;
  // Called on the running thread with each piece of standard output as it arrives (the output
  // is collected all the same).
  std::function<void(std::string_view)> onOutput;
};

struct HostCommandResult {
  // ERROR_SUCCESS once the program has started; ERROR_FILE_NOT_FOUND when there is no such
  // program, ERROR_ACCESS_DENIED when it cannot be run, ERROR_INVALID_PARAMETER for an empty
  // argument vector.
  DWORD startError = ERROR_SUCCESS;
  // The exit status; 128 + the signal number when a signal ended it; -1 when it never started.
  int exitCode = -1;
  int signal = 0;  // the signal that ended it, 0 when it exited
  bool timedOut = false;
  bool stopped = false;
  std::string out;
  std::string err;

  // Started, exited with 0, neither timed out nor stopped.
  bool Succeeded() const { return startError == ERROR_SUCCESS && signal == 0 && exitCode == 0 && !timedOut && !stopped; }
};

// Runs the command to its end (see above) and returns what it printed and how it ended.
HostCommandResult RunHostCommand(const HostCommand& command);

}  // namespace platform::process
