// The program's start from its entry to its main window shown (message 1165 shows it), off-screen
// with every stand-in, and its shutdown from the close request (WM_CLOSE, on which the window
// posts WM_QUIT) to the process's end: the real program, started as a child on a machine of its
// own and watched through the machine's window directory. Beside it, in the same run, the
// reference: the host's fc-scan reading the font the start-up registers for the process (its
// largest single input; a floor, not a rival). Sizes: the stale image-mount entries the start-up
// finds and deletes. Goal: the window shown in under one second.
//
// usage: bench_program_start [entries,...] [rounds]   (default "0,200" and 5)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/Alternate.h"
#include "bench/BenchMachine.h"
#include "bench/SpawnChild.h"
#include "platform/core/Errors.h"
#include "platform/core/Machine.h"
#include "platform/registry/Registry.h"
#include "platform/window/Window.h"
#include "platform/window/WindowDirectory.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct StartRun {
  double shown = -1;     // entry to the window shown
  double shutdown = -1;  // WM_QUIT to the process's end
};

// `count` stale mount entries of the program's in the machine's registry.
bool AddStaleMounts(long count) {
  for (long i = 0; i < count; ++i) {
    const std::wstring key = L"SOFTWARE\\Microsoft\\WIMMount\\Mounted Images\\bench" + std::to_wstring(i);
    HKEY h = nullptr;
    if (platform::RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                                  nullptr, &h, nullptr) != ERROR_SUCCESS)
      return false;
    const std::wstring path = L"C:\\$$Sandpiper$$\\mount" + std::to_wstring(i);
    platform::RegSetValueExW(h, L"Mount Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                             static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
    platform::RegCloseKey(h);
  }
  return true;
}

std::optional<platform::window_directory::Entry> ShownMainWindow() {
  for (const auto& entry : platform::window_directory::ListOthers())
    if (entry.className == L"MainClsKitewingApp" && entry.visible) return entry;
  return std::nullopt;
}

StartRun RunProgramOnce(const std::string& program) {
  StartRun run;
  std::vector<std::string> args = {program};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Off-screen: no display for the child.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("DISPLAY=", 0) != 0) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return run;
  std::optional<platform::window_directory::Entry> window;
  while (!(window = ShownMainWindow()) && Clock::now() - start < std::chrono::seconds(60))
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (!window) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    std::fprintf(stderr, "the main window did not show within 60 s\n");
    return run;
  }
  run.shown = std::chrono::duration<double>(Clock::now() - start).count();
  // Another process may post the window its close request (WM_QUIT itself only its own thread
  // can post): the window posts WM_QUIT at once.
  const auto quit = Clock::now();
  if (!platform::PostMessageW(window->window, WM_CLOSE, 0, 0)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    std::fprintf(stderr, "the close request was not posted\n");
    return {};
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.shutdown = std::chrono::duration<double>(Clock::now() - quit).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the program ended with status %d\n", status);
    run.shown = run.shutdown = -1;
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::vector<long> sizes = bench::Numbers(argc > 1 ? argv[1] : "0,200");
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string program = SANDPIPER_PROGRAM;
  const std::string font = SANDPIPER_SETUP_FONT_FILE;
  // An installed program's machine: drive C with the data folder and config.ini.
  auto root = bench::MakeMachine("sandpiper-bench-start",
                                 "[codepage]\nansi=936\noem=936\n[drives]\nC=drives/C\n[windows]\nCurrentBuild=19045\n");
  if (!root) return 1;
  std::filesystem::create_directories(*root / "drives/C/ProgramData/Sandpiper");
  std::ofstream(*root / "drives/C/ProgramData/Sandpiper/config.ini") << "[App]\r\nsid=001\r\n";
  platform::Machine::Reload();

  std::printf("program start, off-screen, every stand-in (%s)\n", program.c_str());
  std::printf("reference: fc-scan of the program's font (%s), a floor\n", font.c_str());
  std::printf("%8s %14s %14s %14s %8s\n", "mounts", "shown (s)", "shutdown (s)", "fc-scan (s)", "ratio");
  bool ok = true;
  for (long size : sizes) {
    std::vector<double> shutdowns;
    ok = ok && AddStaleMounts(size);
    const bench::Alternated a = bench::Alternate(
        rounds,
        [&] {
          const StartRun run = RunProgramOnce(program);
          if (run.shown >= 0) shutdowns.push_back(run.shutdown);
          return run.shown;
        },
        [&] {
          const bench::ChildRun run = bench::SpawnChild({"fc-scan", font}, true, true);
          return run.ok ? run.seconds : -1.0;
        },
        [&] { return AddStaleMounts(size); });
    ok = ok && a.ok;
    std::printf("%8ld %14.3f %14.3f %14.3f %8.2f%s\n", size, a.oursMedian, bench::Median(shutdowns), a.theirsMedian,
                a.ratio, a.ok ? "" : "  (failed)");
  }
  std::error_code ec;
  std::filesystem::remove_all(*root, ec);
  return ok ? 0 : 1;
}
