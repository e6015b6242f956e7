#pragma once
// Starting the test child through the platform calls, with its standard streams on pipes.
#include <poll.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/codepage/CodePage.h"
#include "platform/core/Sync.h"
#include "platform/core/Handles.h"
#include "platform/fs/PathMap.h"
#include "platform/process/CommandLine.h"
#include "platform/process/Pipe.h"
#include "platform/process/Process.h"
#include "tests/fixtures/RunTool.h"

namespace sandpiper::test {

// The child program by its host path, in the explicit form the path calls take.
inline std::wstring ChildPath() { return platform::fs::HostPathText(SANDPIPER_TEST_CHILD); }

struct StartedChild {
  platform::UniqueHandle process;
  platform::UniqueHandle output;  // our read end of its output
  platform::UniqueHandle input;   // our write end of its input
  DWORD pid = 0;
};

inline bool StartChild(const std::vector<std::wstring>& args, StartedChild& child) {
  std::vector<std::wstring> items = {ChildPath()};
  items.insert(items.end(), args.begin(), args.end());
  auto built = platform::process::BuildCommandLine(items);
  if (!built) return false;
  std::wstring line = *built;
  HANDLE inRead, inWrite, outRead, outWrite;
  if (!platform::CreateNamedPipePair(L"test-in", 4096, 0, 0, &inRead, &inWrite)) return false;
  if (!platform::CreateNamedPipePair(L"test-out", 4096, 0, 0, &outRead, &outWrite)) return false;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inRead;
  si.hStdOutput = outWrite;
  si.hStdError = outWrite;
  PROCESS_INFORMATION pi{};
  BOOL ok = platform::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  platform::CloseHandle(inRead);
  platform::CloseHandle(outWrite);
  child.output.reset(outRead);
  child.input.reset(inWrite);
  if (!ok) return false;
  platform::CloseHandle(pi.hThread);
  child.process.reset(pi.hProcess);
  child.pid = pi.dwProcessId;
  return true;
}

// Reads until the writers are gone.
inline std::string ReadAll(HANDLE pipe) {
  std::string all;
  char buf[1000];
  DWORD n = 0;
  while (platform::ReadFile(pipe, buf, sizeof buf, &n, nullptr)) all.append(buf, n);
  return all;
}

// Reads until `text` has arrived.
inline std::string ReadUntil(HANDLE pipe, const std::string& text) {
  std::string all;
  char buf[256];
  DWORD n = 0;
  while (all.find(text) == std::string::npos && platform::ReadFile(pipe, buf, sizeof buf, &n, nullptr))
    all.append(buf, n);
  return all;
}

// The pattern the child prints: 'a'..'z' with a line break every 65th byte.
inline std::string ChildPattern(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back((i % 65 == 64) ? '\n' : static_cast<char>('a' + (i % 65) % 26));
  return s;
}

// Runs a command line (and application name, when given) with its output on a pipe; returns
// the output, and the exit code in *exitCode. False when it could not start.
inline bool RunAndRead(const wchar_t* application, std::wstring line, std::string& output, DWORD* exitCode) {
  HANDLE r, w;
  if (!platform::CreateNamedPipePair(L"run", 0, 0, 0, &r, &w)) return false;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = w;
  si.hStdError = w;
  PROCESS_INFORMATION pi{};
  line.push_back(L'\0');
  BOOL ok = platform::CreateProcessW(application, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  platform::CloseHandle(w);
  if (ok) output = ReadAll(r);
  platform::CloseHandle(r);
  if (!ok) return false;
  platform::WaitForSingleObject(pi.hProcess, INFINITE);
  platform::GetExitCodeProcess(pi.hProcess, exitCode);
  platform::CloseHandle(pi.hProcess);
  platform::CloseHandle(pi.hThread);
  return true;
}

// A scratch folder named after the running test, removed afterwards.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& tag)
      : path_(std::filesystem::temp_directory_path() /
              (tag + "-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Whether a process runs (a process that has ended but was not reaped yet does not).
inline bool IsLive(int pid) {
  const std::string text = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  char state = text[close + 2];
  return state != 'Z' && state != 'X';
}

// Waits for any process (not only a child of ours) to end; true when it has.
inline bool WaitGone(int pid, int timeoutMs) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return true;
  pollfd p{fd, POLLIN, 0};
  int n = ::poll(&p, 1, timeoutMs);
  ::close(fd);
  return n == 1;
}

inline int ReadPidFile(const std::filesystem::path& file) {
  std::ifstream in(file);
  int pid = 0;
  in >> pid;
  return pid;
}

// A FIFO the child waits on; Release lets it go on.
class Fifo {
 public:
  explicit Fifo(const std::filesystem::path& path) : path_(path) { ::mkfifo(path_.c_str(), 0600); }
  ~Fifo() { std::filesystem::remove(path_); }
  const std::filesystem::path& Path() const { return path_; }
  // Blocks until the reader has opened it, then closes it (the reader sees the end).
  void Release() { std::ofstream out(path_); }

 private:
  std::filesystem::path path_;
};

}  // namespace sandpiper::test
