// A program started from an argument vector and waited for: its wall time, peak resident
// memory and whether it ended with 0. The download benchmarks run both sides this way, so that
// each side's memory is its own.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

struct ChildRun {
  bool ok = false;
  double seconds = 0;
  long peakKiB = 0;
};

// `searchPath`: the program is looked up in PATH; `quiet`: its standard output goes nowhere.
inline ChildRun SpawnChild(std::vector<std::string> args, bool searchPath, bool quiet = false) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ChildRun run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int rc = searchPath ? posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ)
                            : posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return run;
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakKiB = usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// The same run through GNU time (/usr/bin/time, when present) for the peak: a child spawned
// straight from this program starts as this program's image (posix_spawn shares it until the
// exec), so the peak wait4 reports is never below this program's own size. Under time the floor
// is time's small image; its figure is the largest process of the run (the child or a
// descendant it waited for).
inline ChildRun SpawnChildMeasured(std::vector<std::string> args, bool searchPath, bool quiet = false) {
  if (::access("/usr/bin/time", X_OK) != 0) return SpawnChild(std::move(args), searchPath, quiet);
  char name[] = "/tmp/bench-peak-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) return SpawnChild(std::move(args), searchPath, quiet);
  ::close(fd);
  std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M", "-o", name};
  timed.insert(timed.end(), args.begin(), args.end());
  ChildRun run = SpawnChild(std::move(timed), false, quiet);
  run.peakKiB = 0;
  if (std::FILE* figures = std::fopen(name, "r")) {
    long kib = 0;
    // A failing child makes time write "Command exited with non-zero status N" first.
    char line[256];
    while (std::fgets(line, sizeof line, figures))
      if (std::sscanf(line, "%ld", &kib) == 1) run.peakKiB = kib;
    std::fclose(figures);
  }
  ::unlink(name);
  return run;
}

}  // namespace bench
