/*
 * Backs named CreateMutexW with flock locks on two files in the machine root's mutexes folder. The
 * name's file is held with a shared lock by every open handle for as long as its MutexObject
 * lives. A second guard file serializes the check for whether another handle already holds that
 * name. An unnamed mutex gets a handle with no file.
 */
#include "platform/ipc/Mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/core/Machine.h"
#include "platform/fs/PathMap.h"

namespace platform {

namespace {

class MutexObject : public KernelObject {
 public:
  explicit MutexObject(int fd) : fd_(fd) {}
  // Closing the descriptor drops this handle's shared lock, so once every handle to a name is
  // closed, the next creator gets ERROR_SUCCESS.
  ~MutexObject() override {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_;
};

// A file name for any mutex name: the name's UTF-8 bytes in hexadecimal (names compare as
// written, as Windows object names do).
std::string fileName(const wchar_t* name) {
  const std::string bytes = fs::WideToHostName(name);
  std::string hex;
  char b[3];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02x", c);
    hex += b;
  }
  return hex;
}

int openLock(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

}  // namespace

HANDLE CreateMutexW(SECURITY_ATTRIBUTES*, BOOL, const wchar_t* name) {
  if (!name || !*name) {
    SetLastError(ERROR_SUCCESS);
    return RegisterHandle(std::make_shared<MutexObject>(-1));
  }
  const std::filesystem::path folder = Machine::Root() / "mutexes";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::string base = fileName(name);
  const int fd = openLock(folder / base);
  const int guard = openLock(folder / (base + ".guard"));
  if (fd < 0 || guard < 0) {
    // The error is taken from errno before close can change it, and set again after the closes.
    const DWORD error = SetLastErrorFromErrno(errno);
    if (fd >= 0) ::close(fd);
    if (guard >= 0) ::close(guard);
    SetLastError(error);
    return nullptr;
  }
  // The guard makes the test-and-take one step for every process.
  ::flock(guard, LOCK_EX);
  // Under the guard, an exclusive try-lock fails only while some handle holds the shared lock,
  // which means the name already exists. The lock is then turned shared so that the next creator
  // sees it.
  const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::flock(fd, LOCK_SH);
  ::flock(guard, LOCK_UN);
  ::close(guard);
  HANDLE handle = RegisterHandle(std::make_shared<MutexObject>(fd));
  SetLastError(taken ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

}  // namespace platform
