#pragma once
// Runs a reference tool for a test or a benchmark: an argument vector (no shell), optional
// standard input, standard output returned whole.
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace sandpiper::test {

inline std::string RunTool(const std::vector<std::string>& argv, const std::string& input = {}) {
  int out[2], in[2];
  if (::pipe(out) != 0) return {};
  if (::pipe(in) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return {};
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(in[0], 0);
    ::close(out[0]);
    ::close(out[1]);
    ::close(in[0]);
    ::close(in[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(in[0]);
  // Inputs are small; the tool reads them before it writes much.
  std::size_t sent = 0;
  while (sent < input.size()) {
    ssize_t n = ::write(in[1], input.data() + sent, input.size() - sent);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::close(in[1]);
  std::string result;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof(buf))) > 0) result.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return result;
}

}  // namespace sandpiper::test
