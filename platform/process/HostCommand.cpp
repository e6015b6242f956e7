#include "platform/process/HostCommand.h"
#include "platform/process/SpawnAttributes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/core/Clock.h"
#include "platform/host/ProcessTable.h"
#include "platform/process/Job.h"

namespace platform::process {

namespace {

// How often the time is looked at when the process clock is not the real one.
constexpr std::uint64_t kFakeClockSliceMs = 5;

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  bool Open() const { return fd_ >= 0; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

bool makePipe(Fd& readEnd, Fd& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd.Reset(fds[0]);
  writeEnd.Reset(fds[1]);
  return true;
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Writing to a command that has stopped reading must fail, not end the program.
void ignoreBrokenPipes() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// The program's environment with the additions in place.
std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& additions) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    const bool replaced = std::any_of(additions.begin(), additions.end(),
                                      [&](const auto& a) { return a.first == name; });
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [name, value] : additions) out.push_back(name + "=" + value);
  return out;
}

// Reads what is there now; false once the writers are gone (or the read fails).
bool drain(int fd, std::string& into, const std::function<void(std::string_view)>* onData) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      if (onData && *onData) (*onData)(std::string_view(buffer, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

}  // namespace

HostCommandResult RunHostCommand(const HostCommand& command) {
  HostCommandResult result;
  if (command.argv.empty() || command.argv[0].empty()) {
    result.startError = ERROR_INVALID_PARAMETER;
    return result;
  }
  ignoreBrokenPipes();

  Fd outRead, outWrite, errRead, errWrite, inRead, inWrite;
  if (!makePipe(outRead, outWrite) || !makePipe(errRead, errWrite) ||
      (!command.input.empty() && !makePipe(inRead, inWrite))) {
    result.startError = ErrnoToWin32(errno);
    return result;
  }

  std::vector<std::string> args = command.argv;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = environmentWith(command.environment);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (inRead.Open())
    posix_spawn_file_actions_adddup2(&actions, inRead.Get(), 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outWrite.Get(), 1);
  posix_spawn_file_actions_adddup2(&actions, errWrite.Get(), 2);
  // Nothing else of the program's: a command that leaves a server behind (a FUSE mount) must
  // not keep the program's files and pipes open past the program's end.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  SetFreshSignalsAndGroup(attr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  inRead.Close();
  outWrite.Close();
  errWrite.Close();
  if (rc != 0) {
    result.startError = ErrnoToWin32(rc);
    return result;
  }
  // The group's number is the leader's pid. It names this group as long as the leader is not
  // reaped, so every kill below happens before the leader is waited for.
  const pid_t group = pid;
  if (command.job) AddProcessGroupToJob(command.job, group);

  Fd leader(host::OpenProcessDescriptor(pid));
  Fd stopEvent(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  std::optional<std::stop_callback<std::function<void()>>> onStop;
  if (command.stop.stop_possible() && stopEvent.Open()) {
    const int fd = stopEvent.Get();
    onStop.emplace(command.stop, std::function<void()>([fd] {
                     const std::uint64_t one = 1;
                     [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
                   }));
  }
  setNonBlocking(outRead.Get());
  setNonBlocking(errRead.Get());
  if (inWrite.Open()) setNonBlocking(inWrite.Get());

  IClock& clock = Clock();
  const bool realClock = &clock == RealClock().get();
  // A plain number beside a flag: GCC's optimiser takes an optional's value for unset here.
  const bool hasDeadline = command.timeoutMs != 0;
  const std::uint64_t deadline = hasDeadline ? clock.NowMs() + command.timeoutMs : 0;
  std::size_t written = 0;
  bool ended = false;
  int status = 0;

  auto killGroup = [&](int sig) { ::kill(-group, sig); };
  // Ends the run's job: what is left of the group goes, then the leader is reaped.
  auto reap = [&] {
    killGroup(SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ended = true;
    leader.Close();
  };
  // Also when onOutput throws: the command never outlives the run.
  struct ReapAtExit {
    const bool& ended;
    std::function<void()> reap;
    ~ReapAtExit() {
      if (!ended) reap();
    }
  } reapAtExit{ended, reap};

  while (!ended || outRead.Open() || errRead.Open()) {
    if (ended && result.timedOut) {
      // Past the deadline only what is already written is taken: a descendant that left the
      // group and keeps the output open does not hold the run any longer.
      if (outRead.Open()) drain(outRead.Get(), result.out, &command.onOutput);
      if (errRead.Open()) drain(errRead.Get(), result.err, nullptr);
      outRead.Close();
      errRead.Close();
      break;
    }
    std::vector<pollfd> fds;
    auto watch = [&](const Fd& fd, short events) {
      if (fd.Open()) fds.push_back(pollfd{fd.Get(), events, 0});
    };
    watch(outRead, POLLIN);
    watch(errRead, POLLIN);
    watch(inWrite, POLLOUT);
    if (!ended) watch(leader, POLLIN);
    if (!ended && !result.stopped) watch(stopEvent, POLLIN);

    int waitMs = -1;
    if (!ended && !leader.Open()) waitMs = static_cast<int>(kFakeClockSliceMs);  // no process descriptor: look
    if (hasDeadline && !result.timedOut) {
      const std::uint64_t now = clock.NowMs();
      if (now >= deadline) {
        result.timedOut = true;
        // Once the leader is reaped its group number may name someone else's group: what has
        // left the group is not signalled, the run just stops reading (above).
        if (!ended) killGroup(SIGKILL);
        continue;
      }
      std::uint64_t left = deadline - now;
      if (!realClock) left = std::min(left, kFakeClockSliceMs);
      left = std::min<std::uint64_t>(left, 60000);
      waitMs = waitMs < 0 ? static_cast<int>(left) : std::min(waitMs, static_cast<int>(left));
    }
    const int n = ::poll(fds.data(), fds.size(), waitMs);
    if (n < 0 && errno != EINTR) break;

    for (const pollfd& p : fds) {
      if (!p.revents) continue;
      if (p.fd == outRead.Get()) {
        if (!drain(p.fd, result.out, &command.onOutput)) outRead.Close();
      } else if (p.fd == errRead.Get()) {
        if (!drain(p.fd, result.err, nullptr)) errRead.Close();
      } else if (p.fd == inWrite.Get()) {
        const ssize_t w = ::write(p.fd, command.input.data() + written, command.input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == command.input.size()) inWrite.Close();
      } else if (p.fd == stopEvent.Get()) {
        result.stopped = true;
        killGroup(SIGTERM);
      } else if (p.fd == leader.Get()) {
        reap();
      }
    }
    if (!ended && !leader.Open()) {
      // Without a process descriptor the leader's end is looked for without reaping it.
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
        reap();
    }
  }
  if (!ended) reap();
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
    result.exitCode = 128 + result.signal;
  }
  return result;
}

}  // namespace platform::process
