#pragma once
// Runs a real tool (curl, md5sum, ...) from an argument vector, never through a shell, and
// collects its standard output.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace toolrun {

struct SResult {
  int exitCode = -1;
  std::string out;
};

// A started child with its standard output on a pipe.
struct SChild {
  pid_t pid = -1;
  int outFd = -1;
};

inline SChild Spawn(const std::vector<std::string>& args) {
  SChild child;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return child;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  child.outFd = fds[0];
  return child;
}

// Reads one line (without its line feed) from the child's output; empty at the end.
inline std::string ReadLine(const SChild& child) {
  std::string line;
  char c;
  while (::read(child.outFd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

inline int Wait(SChild& child) {
  int status = 0;
  if (child.pid > 0) ::waitpid(child.pid, &status, 0);
  if (child.outFd >= 0) ::close(child.outFd);
  child = SChild{};
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline SResult Run(const std::vector<std::string>& args) {
  SChild child = Spawn(args);
  SResult result;
  if (child.pid < 0) {
    if (child.outFd >= 0) ::close(child.outFd);
    return result;
  }
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(child.outFd, buffer, sizeof buffer)) > 0) result.out.append(buffer, static_cast<size_t>(n));
  result.exitCode = Wait(child);
  return result;
}

}  // namespace toolrun
