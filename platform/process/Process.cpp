/*
 * Starts children with posix_spawn from a Windows command line and tracks each one as a
 * ProcessObject that handles can wait on. After the spawn, a detached watcher thread reaps the
 * child with waitpid, records its code under KernelLock, wakes waiters and removes the child from
 * a pid map of weak pointers. TerminateProcess and SetPendingExitCode store a pending code before
 * the kill is sent, so Finish reports that code instead of 128 + signal. Standard handles must be
 * PipeEnd objects: their descriptors are dup2'd into the child, and a null handle maps to
 * /dev/null.
 */
#include "platform/process/Process.h"
#include "platform/process/SpawnAttributes.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <thread>
#include <unordered_map>

#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/core/Sync.h"
#include "platform/fs/PathMap.h"
#include "platform/host/ProcessTable.h"
#include "platform/process/CommandLine.h"
#include "platform/process/PipeEnd.h"
#include "platform/process/ToolMap.h"

namespace platform::process {

namespace {

// A signal sent through a process descriptor (host::OpenProcessDescriptor) can never reach a
// later process that reuses the id.
int signalPidfd(int fd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0)); }

// A child of this program. State is guarded by KernelLock().
class ProcessObject final : public Waitable {
 public:
  // A negative pidfd means no process descriptor was obtained. Kill then falls back to signalling
  // by pid.
  ProcessObject(int pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  ~ProcessObject() override {
    if (pidfd_ >= 0) ::close(pidfd_);
  }
  bool IsSignalled() const override { return exited_; }

  int Pid() const { return pid_; }
  bool Exited() const { return exited_; }
  DWORD ExitCode() const { return exitCode_; }
  // Under KernelLock(): keeps the first code asked for.
  void SetPending(DWORD code) {
    // The first code wins. If a job kill and a TerminateProcess race, the earlier caller's code is
    // the one reported.
    if (!pending_) pending_ = code;
  }
  // A normal exit reports the child's own status. A signal reports the pending code if one was
  // set, otherwise 128 + signal number, for example 137 for SIGKILL (9). Any other status reports
  // 1.
  void Finish(int status) {
    if (WIFEXITED(status))
      exitCode_ = static_cast<DWORD>(WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
      exitCode_ = pending_ ? *pending_ : static_cast<DWORD>(128 + WTERMSIG(status));
    else
      exitCode_ = 1;
    exited_ = true;
  }
  bool Kill() const {
    if (pidfd_ >= 0) return signalPidfd(pidfd_, SIGKILL) == 0;
    return ::kill(pid_, SIGKILL) == 0;
  }

 private:
  int pid_;
  int pidfd_;
  bool exited_ = false;
  // Stays STILL_ACTIVE until the watcher calls Finish.
  DWORD exitCode_ = STILL_ACTIVE;
  std::optional<DWORD> pending_;
};

// The primary thread of a child: ends with it.
class ThreadObject final : public Waitable {
 public:
  // Holds a shared pointer, which keeps the process object alive as long as the thread handle
  // exists. It is signalled exactly when the process is.
  explicit ThreadObject(std::shared_ptr<ProcessObject> p) : process_(std::move(p)) {}
  bool IsSignalled() const override { return process_->IsSignalled(); }

 private:
  std::shared_ptr<ProcessObject> process_;
};

// Maps each pid to a weak pointer, so an entry never keeps a child object alive on its own. It has
// its own mutex, and the code here never holds it together with KernelLock.
struct Children {
  std::mutex mutex;
  std::unordered_map<int, std::weak_ptr<ProcessObject>> byPid;
};
Children& children() {
  // Allocated once and never destroyed, so detached watcher threads can still reach it while the
  // program shuts down.
  static auto* c = new Children;
  return *c;
}

std::shared_ptr<ProcessObject> lookupProcess(HANDLE h) {
  auto p = LookupHandleAs<ProcessObject>(h);
  if (!p) SetLastError(ERROR_INVALID_HANDLE);
  return p;
}

std::string narrow(std::wstring_view text) { return codepage::WideToUtf8Bytes(text); }

// The block is a run of NUL-terminated strings ending at an empty one. For example, "A=1\0B=2\0\0"
// gives {"A=1", "B=2"}. Wide entries become UTF-8; ANSI entries pass through the wide form first.
std::vector<std::string> environmentOf(const void* block, bool wide) {
  std::vector<std::string> out;
  if (wide) {
    const wchar_t* p = static_cast<const wchar_t*>(block);
    while (*p) {
      std::wstring_view entry(p);
      out.push_back(narrow(entry));
      p += entry.size() + 1;
    }
  } else {
    const char* p = static_cast<const char*>(block);
    while (*p) {
      std::string_view entry(p);
      out.push_back(narrow(codepage::AnsiToWideBytes(entry)));
      p += entry.size() + 1;
    }
  }
  return out;
}

void watch(std::shared_ptr<ProcessObject> object) {
  // The lambda captures a shared pointer, so the object survives until it is reaped, even if every
  // handle is closed first.
  std::thread([object] {
    int status = 0;
    while (::waitpid(object->Pid(), &status, 0) < 0 && errno == EINTR) {
    }
    {
      // exited_ and exitCode_ are written under KernelLock, the same lock their readers take.
      std::lock_guard lock(KernelLock());
      object->Finish(status);
    }
    // Waiters are woken only after the lock is released, so they already see IsSignalled true.
    NotifyWaiters();
    std::lock_guard lock(children().mutex);
    // Removal comes after Finish, so SetPendingExitCode can no longer find a child that has been
    // reaped.
    children().byPid.erase(object->Pid());
  }).detach();
}

}  // namespace

// lock() returns null once every handle and the watcher have dropped the object. The call then
// does nothing.
void SetPendingExitCode(int pid, DWORD exitCode) {
  std::shared_ptr<ProcessObject> p;
  {
    std::lock_guard lock(children().mutex);
    auto it = children().byPid.find(pid);
    if (it != children().byPid.end()) p = it->second.lock();
  }
  if (!p) return;
  std::lock_guard lock(KernelLock());
  // A code set after the child was reaped would never be read, so it is skipped.
  if (!p->Exited()) p->SetPending(exitCode);
}

}  // namespace platform::process

namespace platform {

using process::ProcessObject;

BOOL CreateProcessW(const wchar_t* applicationName, wchar_t* commandLine, SECURITY_ATTRIBUTES*,
                    SECURITY_ATTRIBUTES*, BOOL, DWORD creationFlags, void* environment,
                    const wchar_t* currentDirectory, STARTUPINFOW* startupInfo,
                    PROCESS_INFORMATION* processInformation) {
  // A null command line is split as an empty one.
  std::vector<std::wstring> items = process::SplitCommandLine(commandLine ? commandLine : L"");
  // A non-empty applicationName overrides the first item of the command line, and that item is
  // then never passed on.
  std::wstring program = (applicationName && *applicationName) ? applicationName : (items.empty() ? L"" : items[0]);
  if (program.empty() || !processInformation) {
    // An empty program reports ERROR_FILE_NOT_FOUND even when processInformation is also null.
    SetLastError(program.empty() ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto file = process::OpenProgram(program);
  if (!file) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  // The file the walk found is what runs: the kernel opens it through its descriptor (closed
  // in the child once it runs). A script's interpreter opens the script again by its name.
  const std::string execPath = file->script ? file->host.string() : fs::FdPath(file->fd.get());

  std::vector<std::string> args;
  // argv[0] is the host path of the resolved program. The arguments start at items[1].
  args.push_back(file->host.string());
  for (std::size_t i = 1; i < items.size(); ++i) args.push_back(process::narrow(items[i]));
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStrings;
  std::vector<char*> envp;
  // Without an environment block, the child inherits this process's environ.
  char** env = environ;
  if (environment) {
    envStrings = process::environmentOf(environment, (creationFlags & CREATE_UNICODE_ENVIRONMENT) != 0);
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    env = envp.data();
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Destroys both spawn objects on every return path, including the early failures below.
  struct Cleanup {
    posix_spawn_file_actions_t* a;
    posix_spawnattr_t* t;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(a);
      posix_spawnattr_destroy(t);
    }
  } cleanup{&actions, &attr};

  // Pipe ends stay alive (and their descriptors open) until the spawn is done.
  std::vector<std::shared_ptr<process::PipeEnd>> keep;
  if (startupInfo && (startupInfo->dwFlags & STARTF_USESTDHANDLES)) {
    HANDLE std3[3] = {startupInfo->hStdInput, startupInfo->hStdOutput, startupInfo->hStdError};
    for (int target = 0; target < 3; ++target) {
      // A null or invalid handle opens /dev/null: read-only for input, write-only for output and
      // error.
      if (!std3[target] || std3[target] == INVALID_HANDLE_VALUE) {
        posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
        continue;
      }
      // Any handle that is not a pipe end fails the whole call before anything is spawned.
      auto pipe = LookupHandleAs<process::PipeEnd>(std3[target]);
      if (!pipe) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
      }
      // The dup2 runs in the child only. The parent's pipe descriptor stays open and owned by its
      // PipeEnd.
      posix_spawn_file_actions_adddup2(&actions, pipe->Fd(), target);
      keep.push_back(std::move(pipe));
    }
  }
  if (currentDirectory && *currentDirectory) {
    // A path that does not map to the host, or that is not a folder, gives ERROR_DIRECTORY. The
    // change of folder takes effect in the child before exec.
    auto dir = fs::ToHostPath(currentDirectory);
    std::error_code ec;
    if (!dir || !std::filesystem::is_directory(*dir, ec)) {
      SetLastError(ERROR_DIRECTORY);
      return FALSE;
    }
    posix_spawn_file_actions_addchdir_np(&actions, dir->c_str());
  }

  process::SetFreshSignalsAndGroup(attr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, execPath.c_str(), &actions, &attr, argv.data(), env);
  if (rc != 0) {
    // ENOENT is mapped by hand; every other spawn error goes through the generic errno mapping.
    SetLastError(rc == ENOENT ? ERROR_FILE_NOT_FOUND : ErrnoToWin32(rc));
    return FALSE;
  }
  // Opened before the watcher exists. Nothing can reap the child before this point, so the pid
  // cannot yet belong to another process.
  int pidfd = host::OpenProcessDescriptor(pid);
  auto object = std::make_shared<ProcessObject>(pid, pidfd);
  {
    std::lock_guard lock(process::children().mutex);
    // Inserted before the watcher starts, so the watcher's erase always follows this insert.
    process::children().byPid[pid] = object;
  }
  process::watch(object);

  // Both handles refer to the same child. The thread id is simply the pid.
  processInformation->hProcess = RegisterHandle(object);
  processInformation->hThread = RegisterHandle(std::make_shared<process::ThreadObject>(object));
  processInformation->dwProcessId = static_cast<DWORD>(pid);
  processInformation->dwThreadId = static_cast<DWORD>(pid);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CreateProcessAsUserW(HANDLE token, const wchar_t* applicationName, wchar_t* commandLine,
                          SECURITY_ATTRIBUTES* processAttributes, SECURITY_ATTRIBUTES* threadAttributes,
                          BOOL inheritHandles, DWORD creationFlags, void* environment,
                          const wchar_t* currentDirectory, STARTUPINFOW* startupInfo,
                          PROCESS_INFORMATION* processInformation) {
  // Any non-null token is refused. A null token runs the child as this program does.
  if (token) {
    // No token of another user is ever handed out here.
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CreateProcessW(applicationName, commandLine, processAttributes, threadAttributes, inheritHandles,
                        creationFlags, environment, currentDirectory, startupInfo, processInformation);
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  auto p = process::lookupProcess(process);
  if (!p) return FALSE;
  {
    std::lock_guard lock(KernelLock());
    // Done under KernelLock, so checking Exited and storing the pending code cannot interleave
    // with Finish.
    if (p->Exited()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    p->SetPending(exitCode);
  }
  // ESRCH means the child is already gone. That counts as success, because the watcher will reap
  // it and report the stored code.
  if (!p->Kill() && errno != ESRCH) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
  auto p = process::lookupProcess(process);
  if (!p || !exitCode) {
    // A valid handle with a null output pointer gives ERROR_INVALID_PARAMETER. A bad handle keeps
    // the ERROR_INVALID_HANDLE set by lookupProcess.
    if (p) SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(KernelLock());
  *exitCode = p->ExitCode();
  return TRUE;
}

DWORD GetProcessId(HANDLE process) {
  auto p = process::lookupProcess(process);
  // A bad handle returns 0, with the error already set by lookupProcess.
  return p ? static_cast<DWORD>(p->Pid()) : 0;
}

DWORD WTSGetActiveConsoleSessionId() { return 1; }

BOOL WTSQueryUserToken(DWORD, HANDLE* token) {
  // The token is cleared before failing, so callers never see a stale value in it.
  if (token) *token = nullptr;
  SetLastError(ERROR_PRIVILEGE_NOT_HELD);
  return FALSE;
}

}  // namespace platform
