#pragma once
// What the fronts for Debian's tools share (standins/tools/wimlib-imagex, standins/tools/7z): the
// program hands its tools Windows paths ("C:\images\boot.wim"), which a host program cannot open.
// A Windows path on a drive of the machine ("X:\..." or "X:/...", also with the "\\?\" prefix)
// becomes the host path the drive map gives it; the Debian tool of the same name (the first one
// on PATH that is not the front itself) then runs in the front's place, with the same standard
// streams, so its output and its exit code are the caller's. A drive path the machine cannot
// place (a letter it does not have, a USB disk's volume that has gone) is refused before the tool
// runs: passed on as it is, it would be a relative name, and the tool would write a folder called
// "E:\" into its working folder (the program's own folder) and report success. Header only: each
// front is a program of its own.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "platform/fs/PathMap.h"

namespace host_tool_front {

inline bool IsDrivePath(std::string_view text) {
  if (text.rfind("\\\\?\\", 0) == 0) text.remove_prefix(4);
  return text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
         (text[2] == '\\' || text[2] == '/');
}

// The host path of a drive path (nothing for one the machine cannot place); any other text as it
// is.
inline std::optional<std::string> HostArgument(const std::string& argument) {
  if (!IsDrivePath(argument)) return argument;
  const auto host = platform::fs::ToHostPath(platform::codepage::Utf8ToWideBytes(argument));
  if (!host) return std::nullopt;
  return host->string();
}

// What a front says of a drive path it cannot place, in the manner of the tools' own errors.
inline void SayUnplaced(const std::string& argument) {
  std::fprintf(stderr, "ERROR: %s: the drive is not on this machine\n", argument.c_str());
}

// The Debian tool of that name on PATH, never this program.
inline std::optional<std::filesystem::path> DebianTool(const char* name) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", ec);
  const char* env = std::getenv("PATH");
  const std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string folder = path.substr(start, end - start);
    start = end + 1;
    if (folder.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) != 0) continue;
    if (!self.empty() && std::filesystem::equivalent(candidate, self, ec)) continue;
    return candidate;
  }
  return std::nullopt;
}

// execv's list for the tool: its path (put in front of `arguments`, which the list points into),
// the arguments, a null.
inline std::vector<char*> ExecList(const std::filesystem::path& tool, std::vector<std::string>& arguments) {
  arguments.insert(arguments.begin(), tool.string());
  std::vector<char*> list;
  for (auto& argument : arguments) list.push_back(argument.data());
  list.push_back(nullptr);
  return list;
}

// Runs the Debian tool `name` in this process's place with the arguments; returns 127 (and says
// why) only when it cannot.
inline int ExecDebianTool(const char* name, std::vector<std::string> arguments) {
  const std::optional<std::filesystem::path> tool = DebianTool(name);
  if (!tool) {
    std::fprintf(stderr, "ERROR: %s is not installed\n", name);
    return 127;
  }
  const std::vector<char*> list = ExecList(*tool, arguments);
  ::execv(list[0], list.data());
  std::fprintf(stderr, "ERROR: cannot run %s: %s\n", list[0], std::strerror(errno));
  return 127;
}

// Runs the Debian tool `name` as a child with the arguments and waits for it: its exit code; -1
// when it cannot be run or is ended by a signal. The child is killed when this process dies, so a
// front ended by its caller (a cancel) never leaves the tool working on behind it.
inline int RunDebianTool(const char* name, std::vector<std::string> arguments) {
  const std::optional<std::filesystem::path> tool = DebianTool(name);
  if (!tool) {
    std::fprintf(stderr, "ERROR: %s is not installed\n", name);
    return -1;
  }
  const std::vector<char*> list = ExecList(*tool, arguments);
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    std::fprintf(stderr, "ERROR: cannot run %s: %s\n", list[0], std::strerror(errno));
    return -1;
  }
  if (child == 0) {
    // The parent may have died before the request took hold.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    ::execv(list[0], list.data());
    std::fprintf(stderr, "ERROR: cannot run %s: %s\n", list[0], std::strerror(errno));
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace host_tool_front
