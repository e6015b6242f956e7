/*
 * Carries named pipes over Unix sockets in a private folder. A pipe name becomes a case-folded
 * key, hashed into the names of a socket file and a lock file. CreateNamedPipeW finds or makes one
 * Listener per key in a process-wide registry; the Listener holds an exclusive flock so that no
 * other process binds the same name. Each ServerInstance shares that Listener and accepts its own
 * client lazily, under its own mutex, whenever a connect, read, write or peek needs a peer.
 * PipeClients, registered once for the pipe prefix, connects a ClientEnd, trying a stream socket
 * and then a message socket; both ends share PipeConnection's non-blocking read, write and peek,
 * which keeps the unread tail of a message between reads.
 */
#include "platform/ipc/NamedPipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Errors.h"
#include "platform/core/Machine.h"
#include "platform/core/Sync.h"
#include "platform/fs/Devices.h"
#include "platform/fs/PathMap.h"
#include "platform/process/PipeEnd.h"

namespace platform {

namespace {

constexpr wchar_t kPrefix[] = L"\\\\.\\pipe\\";
// The count of characters in kPrefix, used to split the prefix from the rest of the name.
constexpr std::size_t kPrefixLength = 9;
// The code an overlapped ConnectNamedPipe puts in its request, so that TryOther can tell it from
// other requests.
constexpr DWORD kConnectRequest = 1;

// ---- The private folder and the socket files -------------------------------------------------

// The folder of the pipes, opened (O_PATH): made 0700 when missing; refused when it is not a
// folder of ours that only we may enter.
fs::UniqueFd openPipeFolder(DWORD& error) {
  const std::filesystem::path folder = Machine::Root() / "pipes";
  // EEXIST is not an error: an existing folder goes through the same checks as a new one.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    error = ErrnoToWin32(errno);
    return fs::UniqueFd();
  }
  // O_NOFOLLOW makes a link in the folder's place fail to open, which ends in ERROR_ACCESS_DENIED
  // below; sockets are later addressed through this descriptor, so the folder checked is the
  // folder used.
  fs::UniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  // Any permission bit for group or others refuses the folder: mode 0755 fails, 0700 passes.
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0) {
    error = ERROR_ACCESS_DENIED;
    return fs::UniqueFd();
  }
  return fd;
}

// The file name of a pipe name: a 64-bit FNV-1a digest of its case-folded UTF-8 text, so that
// any name fits a socket address.
std::string fileBase(const std::wstring& key) {
  std::uint64_t h = 1469598103934665603ULL;
  // Each byte of the key's host-name form goes into the hash, which is printed as 16 hex digits,
  // so a name of any length gives a short file base.
  for (unsigned char c : fs::WideToHostName(key)) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

// A socket address that reaches the file through the folder's descriptor, whatever the length
// of the machine root's path.
sockaddr_un addressOf(int folderFd, const std::string& file) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Going through /proc/self/fd means sun_path only has to hold the descriptor number, the
  // 16-digit base and its suffix, however deep the root folder lies.
  std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/%s", folderFd, file.c_str());
  return address;
}

// The key of a pipe name ("\\.\pipe\x" or "\\?\pipe\x", either separator); nothing when it is
// not one.
std::optional<std::wstring> pipeKey(const wchar_t* name) {
  if (!name) return std::nullopt;
  std::wstring text(name);
  for (auto& c : text)
    if (c == L'/') c = L'\\';
  if (text.size() > 2 && text[0] == L'\\' && text[1] == L'\\' && text[2] == L'?') text[2] = L'.';
  // A name that is exactly the prefix, with nothing after it, is not a pipe name.
  if (text.size() <= kPrefixLength || fs::FoldCase(text.substr(0, kPrefixLength)) != fs::FoldCase(kPrefix))
    return std::nullopt;
  return fs::FoldCase(text.substr(kPrefixLength));
}

// Reads the peer's credentials from the socket and is true only when the peer runs as this
// process's effective user; the pid is stored even when the users differ.
bool peerIsOurs(int fd, DWORD* pid) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
  if (pid) *pid = static_cast<DWORD>(cred.pid);
  return cred.uid == ::geteuid();
}

// Blocks with no time-out until the descriptor is ready for `events` or reports an error or
// hang-up; an interrupting signal only restarts the wait.
void waitFd(int fd, short events) {
  pollfd p{fd, events, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

// A peer that closed or reset its end maps to ERROR_NO_DATA, the error a write to a gone peer
// reports.
DWORD socketError(int err) {
  if (err == EPIPE || err == ECONNRESET) return ERROR_NO_DATA;
  return ErrnoToWin32(err);
}

// ---- Listening sockets, one per name of this process ----------------------------------------

struct Listener {
  std::wstring key;
  fs::UniqueFd folder;
  std::string file;
  // A non-blocking listening socket on which every ServerInstance of this key accepts.
  int listenFd = -1;
  // Holds an exclusive flock for the Listener's whole life; while it is held, no other process can
  // serve the key.
  int lockFd = -1;
  bool message = false;
  // Set by the first CreateNamedPipeW of the key; the instances made later are counted against it.
  DWORD maxInstances = 1;
  DWORD instances = 0;  // guarded by the registry's mutex

  ~Listener() {
    // The lock is still held: no other process can have bound the name meanwhile.
    if (folder) ::unlinkat(folder.get(), (file + ".sock").c_str(), 0);
    if (listenFd >= 0) ::close(listenFd);
    // Closed last, so the flock is released only after the socket file is gone.
    if (lockFd >= 0) ::close(lockFd);
  }
};

struct ListenerRegistry {
  std::mutex mutex;
  // The references are weak because the ServerInstances own their Listener: closing the last
  // instance destroys it and frees the name, and CreateNamedPipeW sweeps out the expired entries.
  std::map<std::wstring, std::weak_ptr<Listener>> byKey;
};

ListenerRegistry& listeners() {
  // Allocated and never freed, so an instance destroyed late in process exit can still lock the
  // registry.
  static auto* registry = new ListenerRegistry;
  return *registry;
}

// A new listening socket for a name no live process serves; null with `error` otherwise.
std::shared_ptr<Listener> listen(const std::wstring& key, bool message, DWORD maxInstances, DWORD& error) {
  auto l = std::make_shared<Listener>();
  l->key = key;
  l->message = message;
  l->maxInstances = maxInstances;
  // On failure openPipeFolder has already set `error`.
  l->folder = openPipeFolder(error);
  if (!l->folder) return nullptr;
  l->file = fileBase(key);
  // The lock file stays between servers; only the flock on it decides who serves the name.
  l->lockFd = ::openat(l->folder.get(), (l->file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (l->lockFd < 0) {
    error = ErrnoToWin32(errno);
    return nullptr;
  }
  // With LOCK_NB, a name held by another process fails at once instead of waiting for that server
  // to end.
  if (::flock(l->lockFd, LOCK_EX | LOCK_NB) != 0) {
    error = ERROR_ACCESS_DENIED;  // another process serves the name
    ::close(l->lockFd);
    // The lock and folder are cleared so that the destructor neither closes the lock twice nor
    // unlinks the other server's socket.
    l->lockFd = -1;
    l->folder.reset();
    return nullptr;
  }
  const std::string socketFile = l->file + ".sock";
  ::unlinkat(l->folder.get(), socketFile.c_str(), 0);  // left by a process that has ended
  // Message pipes use SOCK_SEQPACKET so that each send stays one record; the socket is
  // non-blocking so that accept4 in TryAccept returns instead of stalling.
  l->listenFd = ::socket(AF_UNIX, (message ? SOCK_SEQPACKET : SOCK_STREAM) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const sockaddr_un address = addressOf(l->folder.get(), socketFile);
  // The backlog of 64 is the queue in which clients wait while every instance is busy.
  if (l->listenFd < 0 || ::bind(l->listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(l->listenFd, 64) != 0) {
    // The destructor still closes listenFd and the lock when `l` is released on return.
    error = ErrnoToWin32(errno);
    l->folder.reset();  // nothing of ours to remove
    return nullptr;
  }
  return l;
}

// ---- The two ends --------------------------------------------------------------------------

class PipeConnection : public IoObject, public process::IPeekablePipe {
 public:
  // Starts unconnected with fd_ at -1; a subclass attaches a socket through Adopt.
  PipeConnection(bool message, bool overlapped) : message_(message), overlapped_(overlapped) {}
  ~PipeConnection() override {
    if (fd_ >= 0) ::close(fd_);
  }

  bool Overlapped() const override { return overlapped_; }

  // A blocking read: it repeats TryRead, polling the descriptor TryRead names outside mutex_. A
  // server instance with no waiting client fails with ERROR_PIPE_LISTENING instead of waiting.
  BOOL Read(void* buffer, DWORD size, DWORD* done) override {
    for (;;) {
      int fd = -1;
      DWORD error = ERROR_SUCCESS;
      DWORD n = 0;
      const std::optional<DWORD> status = TryRead(static_cast<char*>(buffer), size, n, fd, error);
      if (!status) {
        if (fd < 0) {
          SetLastError(error);
          return FALSE;
        }
        waitFd(fd, POLLIN);
        continue;
      }
      if (done) *done = n;
      // ERROR_MORE_DATA and ERROR_BROKEN_PIPE return FALSE, but `done` still reports the bytes
      // copied.
      SetLastError(*status);
      return *status == ERROR_SUCCESS ? TRUE : FALSE;
    }
  }

  // Repeats TryRequest, waiting on the descriptor WaitFd gives; the request's `done` keeps the
  // bytes already sent across retries, so a stream write resumes where it stopped.
  BOOL Write(const void* buffer, DWORD size, DWORD* done) override {
    IoRequest request;
    request.kind = IoRequest::Kind::Write;
    request.buffer = static_cast<char*>(const_cast<void*>(buffer));
    request.size = size;
    for (;;) {
      DWORD status = ERROR_SUCCESS;
      if (TryRequest(request, status)) {
        if (done) *done = request.done;
        SetLastError(status);
        return status == ERROR_SUCCESS ? TRUE : FALSE;
      }
      short events = 0;
      const int fd = WaitFd(request, events);
      if (fd < 0) continue;
      waitFd(fd, events);
    }
  }

  // Sends go straight to the socket, so nothing is held back to flush.
  BOOL Flush() override { return TRUE; }

  // One non-blocking step of a request: true with `status` once it is finished or has failed,
  // false when it must wait on WaitFd's descriptor.
  bool TryRequest(IoRequest& request, DWORD& status) override {
    if (request.kind == IoRequest::Kind::Read) {
      int fd = -1;
      DWORD error = ERROR_SUCCESS;
      DWORD n = 0;
      const std::optional<DWORD> outcome = TryRead(request.buffer, request.size, n, fd, error);
      if (!outcome) {
        if (fd >= 0) return false;
        status = error;
        return true;
      }
      request.done = n;
      status = *outcome;
      return true;
    }
    if (request.kind == IoRequest::Kind::Write) {
      // ConnectedFd must be called under mutex_; for a server instance it may accept a client
      // here.
      std::lock_guard lock(mutex_);
      DWORD error = ERROR_SUCCESS;
      const int fd = ConnectedFd(error);
      if (fd < 0) {
        status = error;
        return true;
      }
      // A message goes out in a single send, since a SOCK_SEQPACKET socket sends a record whole.
      if (message_) {
        const ssize_t n = ::send(fd, request.buffer, request.size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
        if (n < 0) {
          status = socketError(errno);
          return true;
        }
        request.done = static_cast<DWORD>(n);
        status = ERROR_SUCCESS;
        return true;
      }
      // A stream may take part of the buffer. `done` advances and EAGAIN leaves it for the next
      // try: of 100 bytes with 60 sent, the retry sends from offset 60.
      while (request.done < request.size) {
        const ssize_t n = ::send(fd, request.buffer + request.done, request.size - request.done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          request.done += static_cast<DWORD>(n);
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return false;
        status = socketError(errno);
        return true;
      }
      status = ERROR_SUCCESS;
      return true;
    }
    // Requests other than a read or a write, such as a server's connect, go to TryOther.
    return TryOther(request, status);
  }

  // An unconnected server waits on the listening socket, so a pending request wakes when a client
  // arrives and its retry can accept it.
  int WaitFd(const IoRequest& request, short& events) const override {
    std::lock_guard lock(mutex_);
    events = request.kind == IoRequest::Kind::Write ? POLLOUT : POLLIN;
    return fd_ >= 0 ? fd_ : ListenFd();
  }

  // Copies waiting bytes without consuming them, taking a partly read message in pending_ first
  // and otherwise peeking at the socket. totalAvailable is the next message's size for message
  // pipes and the FIONREAD count for streams.
  BOOL Peek(void* buffer, DWORD size, DWORD* bytesRead, DWORD* totalAvailable, DWORD* bytesLeftThisMessage) override {
    std::lock_guard lock(mutex_);
    DWORD error = ERROR_SUCCESS;
    const int fd = ConnectedFd(error);
    if (fd < 0) {
      SetLastError(error);
      return FALSE;
    }
    std::size_t available = 0;
    std::size_t leftThisMessage = 0;
    std::string peeked;
    std::string_view from;
    if (!pending_.empty()) {
      available = leftThisMessage = pending_.size();
      from = pending_;
    } else {
      char probe;
      // MSG_TRUNC makes a message socket report the full length of the next message although only
      // one byte fits in probe; a waiting 300-byte message gives n 300.
      const ssize_t n = ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT | (message_ ? MSG_TRUNC : 0));
      // Zero means the peer closed its end.
      if (n == 0) {
        SetLastError(ERROR_BROKEN_PIPE);
        return FALSE;
      }
      // EAGAIN means nothing is waiting: the call succeeds with all counts 0.
      if (n < 0 && errno != EAGAIN) {
        SetLastError(errno == ECONNRESET ? ERROR_BROKEN_PIPE : socketError(errno));
        return FALSE;
      }
      if (n > 0) {
        if (message_) {
          available = leftThisMessage = static_cast<std::size_t>(n);
        } else {
          int count = 0;
          if (::ioctl(fd, FIONREAD, &count) == 0 && count > 0) available = static_cast<std::size_t>(count);
        }
        if (buffer && size) {
          peeked.resize(std::min<std::size_t>(size, available));
          const ssize_t got = ::recv(fd, peeked.data(), peeked.size(), MSG_PEEK | MSG_DONTWAIT);
          peeked.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
          from = peeked;
        }
      }
    }
    DWORD copied = 0;
    if (buffer && size) {
      copied = static_cast<DWORD>(std::min<std::size_t>(size, from.size()));
      // Nothing waiting leaves `from` without any bytes (and without a pointer to them).
      if (copied > 0) std::memcpy(buffer, from.data(), copied);
    }
    if (bytesRead) *bytesRead = copied;
    if (totalAvailable) *totalAvailable = static_cast<DWORD>(available);
    // A 300-byte message peeked into a 100-byte buffer leaves 200; for a stream, leftThisMessage
    // stays 0.
    if (bytesLeftThisMessage) *bytesLeftThisMessage = static_cast<DWORD>(leftThisMessage > copied ? leftThisMessage - copied : 0);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }

  // The peer's process id; FALSE with the error when there is no peer.
  BOOL PeerProcessId(ULONG* pid) {
    // peerPid_ is set when a socket is adopted; a server with no client first tries to accept one
    // through ConnectedFd.
    std::lock_guard lock(mutex_);
    DWORD error = ERROR_SUCCESS;
    if (ConnectedFd(error) < 0) {
      SetLastError(error);
      return FALSE;
    }
    if (pid) *pid = peerPid_;
    return TRUE;
  }

 protected:
  // Under mutex_: the connected socket, or -1 with the error (a server instance accepts here).
  virtual int ConnectedFd(DWORD& error) {
    if (fd_ < 0) error = ERROR_PIPE_NOT_CONNECTED;
    return fd_;
  }
  // -1 means a plain connection has nothing to wait on while it is unconnected.
  virtual int ListenFd() const { return -1; }
  virtual bool TryOther(IoRequest& request, DWORD& status) { return IoObject::TryRequest(request, status); }

  // Called under mutex_ or from a constructor; drops any message tail left by the previous client.
  void Adopt(int fd, DWORD pid) {
    fd_ = fd;
    peerPid_ = pid;
    pending_.clear();
  }
  // After the socket is closed, the next read, write or peek on a server instance accepts the next
  // client.
  void Drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    peerPid_ = 0;
    pending_.clear();
  }
  int fd() const { return fd_; }

  // Guards fd_, peerPid_ and pending_; it is protected so that ServerInstance can hold it around
  // TryAccept.
  mutable std::mutex mutex_;

 private:
  // One try without waiting: the outcome, or nothing when it has to wait (fd set: wait on it;
  // fd -1: failed with `error`).
  std::optional<DWORD> TryRead(char* buffer, DWORD size, DWORD& done, int& waitOn, DWORD& error) {
    std::lock_guard lock(mutex_);
    const int fd = ConnectedFd(error);
    if (fd < 0) return std::nullopt;
    // The remaining tail of a message is served before any new message is read from the socket.
    if (!pending_.empty()) {
      done = static_cast<DWORD>(std::min<std::size_t>(size, pending_.size()));
      std::memcpy(buffer, pending_.data(), done);
      pending_.erase(0, done);
      return pending_.empty() ? ERROR_SUCCESS : ERROR_MORE_DATA;
    }
    for (;;) {
      if (!message_) {
        // One recv; a short read counts as success.
        const ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT);
        if (n > 0) {
          done = static_cast<DWORD>(n);
          return ERROR_SUCCESS;
        }
        if (n == 0) {
          done = 0;
          // A zero-size read also returns 0, so it counts as success rather than the end of the
          // pipe.
          return size ? ERROR_BROKEN_PIPE : ERROR_SUCCESS;
        }
      } else {
        char probe;
        // Peeks at the next message's full length so the whole message can be taken in one recv;
        // the part that does not fit stays in pending_. A 300-byte message read with size 100
        // gives done 100, ERROR_MORE_DATA and 200 bytes pending.
        const ssize_t length = ::recv(fd, &probe, 1, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
        if (length == 0) {
          done = 0;
          return ERROR_BROKEN_PIPE;
        }
        if (length > 0) {
          std::string whole(static_cast<std::size_t>(length), '\0');
          const ssize_t n = ::recv(fd, whole.data(), whole.size(), MSG_DONTWAIT);
          if (n >= 0) {
            whole.resize(static_cast<std::size_t>(n));
            done = static_cast<DWORD>(std::min<std::size_t>(size, whole.size()));
            std::memcpy(buffer, whole.data(), done);
            pending_ = whole.substr(done);
            return pending_.empty() ? ERROR_SUCCESS : ERROR_MORE_DATA;
          }
        }
      }
      // Reached after a failed recv; EINTR simply tries again.
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        // The caller waits on this descriptor for POLLIN and then tries again.
        waitOn = fd;
        return std::nullopt;
      }
      // A peer that went away with bytes of ours unread resets the connection: the pipe broke.
      if (errno == ECONNRESET || errno == EPIPE) return ERROR_BROKEN_PIPE;
      error = socketError(errno);
      return std::nullopt;
    }
  }

  const bool message_;
  const bool overlapped_;
  int fd_ = -1;
  DWORD peerPid_ = 0;
  std::string pending_;  // the rest of a message read in part
};

// One server handle of a name: it shares the Listener, occupies one slot of its `instances` for as
// long as it lives, and accepts its own client on demand.
class ServerInstance final : public PipeConnection {
 public:
  ServerInstance(std::shared_ptr<Listener> listener, bool overlapped)
      : PipeConnection(listener->message, overlapped), listener_(std::move(listener)) {}
  // Gives back the slot CreateNamedPipeW counted; releasing listener_ afterwards may destroy the
  // Listener and free the name.
  ~ServerInstance() override {
    std::lock_guard lock(listeners().mutex);
    --listener_->instances;
  }

  // Under mutex_: accepts a waiting client when there is none; a client of another user is
  // turned away.
  bool TryAccept() {
    // Each client of another user is closed and the next queued client is tried; an empty queue
    // ends with false.
    while (fd() < 0) {
      const int client = ::accept4(listener_->listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client < 0) return false;
      DWORD pid = 0;
      if (!peerIsOurs(client, &pid)) {
        ::close(client);
        continue;
      }
      Adopt(client, pid);
    }
    return true;
  }

  BOOL Connect(OVERLAPPED* overlapped, const std::shared_ptr<IoObject>& self) {
    {
      std::lock_guard lock(mutex_);
      // A client that connected earlier is taken here and reported as FALSE with
      // ERROR_PIPE_CONNECTED, while the instance stays connected.
      if (fd() >= 0 || TryAccept()) {
        SetLastError(ERROR_PIPE_CONNECTED);
        return FALSE;
      }
    }
    if (overlapped) {
      if (overlapped->hEvent) ResetEvent(overlapped->hEvent);  // as Windows does when the wait starts
      IoRequest request;
      request.kind = IoRequest::Kind::Other;
      request.code = kConnectRequest;
      if (io::StartRequest(self, request, overlapped, nullptr)) return TRUE;
      return FALSE;
    }
    for (;;) {
      // Waits outside mutex_; another instance may take the client first, so the accept is retried
      // after each wake-up.
      waitFd(listener_->listenFd, POLLIN);
      std::lock_guard lock(mutex_);
      if (TryAccept()) return TRUE;
    }
  }

  void Disconnect() {
    std::lock_guard lock(mutex_);
    Drop();
  }

 protected:
  // Accepts lazily: any read, write or peek on an instance with a waiting client connects it.
  int ConnectedFd(DWORD& error) override {
    if (TryAccept()) return fd();
    error = ERROR_PIPE_LISTENING;
    return -1;
  }
  int ListenFd() const override { return listener_->listenFd; }
  bool TryOther(IoRequest& request, DWORD& status) override {
    if (request.code != kConnectRequest) return PipeConnection::TryOther(request, status);
    std::lock_guard lock(mutex_);
    // Returning false keeps the overlapped connect pending until the listening socket is readable
    // again.
    if (!TryAccept()) return false;
    status = ERROR_SUCCESS;
    return true;
  }

 private:
  // Shared with every other instance of the same name in this process.
  std::shared_ptr<Listener> listener_;
};

class ClientEnd final : public PipeConnection {
 public:
  // The socket arrives already connected, carrying the server's pid taken from its credentials.
  ClientEnd(int fd, bool message, bool overlapped, DWORD serverPid) : PipeConnection(message, overlapped) {
    Adopt(fd, serverPid);
  }
};

// "\\.\pipe\..." for CreateFileW: connects to the socket of the name, else asks the namespace
// that served the prefix before.
class PipeClients final : public fs::IDeviceNamespace {
 public:
  // A name that is not a pipe name, or a pipe name with no server, falls back to the namespace
  // previously registered for the prefix; any other error stops here.
  std::shared_ptr<IoObject> Open(const fs::DeviceOpenRequest& request) override {
    const auto key = pipeKey(request.name.c_str());
    DWORD error = ERROR_FILE_NOT_FOUND;
    if (key) {
      if (auto end = connect(*key, request.flags, error)) return end;
    }
    if (error == ERROR_FILE_NOT_FOUND && previous) return previous->Open(request);
    SetLastError(error);
    return nullptr;
  }

  std::shared_ptr<fs::IDeviceNamespace> previous;

 private:
  static std::shared_ptr<IoObject> connect(const std::wstring& key, DWORD flags, DWORD& error) {
    fs::UniqueFd folder = openPipeFolder(error);
    if (!folder) return nullptr;
    // Builds the same socket path that the server's listen bound for this key.
    const sockaddr_un address = addressOf(folder.get(), fileBase(key) + ".sock");
    // Tries a stream first; connecting a stream socket to a SOCK_SEQPACKET listener fails with
    // EPROTOTYPE, and the loop retries as a message socket.
    for (int type : {SOCK_STREAM, SOCK_SEQPACKET}) {
      const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
      if (fd < 0) {
        error = ErrnoToWin32(errno);
        return nullptr;
      }
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        DWORD pid = 0;
        if (!peerIsOurs(fd, &pid)) {
          ::close(fd);
          error = ERROR_ACCESS_DENIED;
          return nullptr;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        // The socket becomes non-blocking only after connect, as PipeConnection's reads and writes
        // expect.
        return std::make_shared<ClientEnd>(fd, type == SOCK_SEQPACKET, (flags & FILE_FLAG_OVERLAPPED) != 0, pid);
      }
      const int err = errno;
      ::close(fd);
      if (err == EPROTOTYPE) continue;  // the server speaks messages
      // ENOENT (no socket file) and ECONNREFUSED (a socket file with no listener) both mean no
      // server.
      error = (err == ENOENT || err == ECONNREFUSED) ? ERROR_FILE_NOT_FOUND : ErrnoToWin32(err);
      return nullptr;
    }
    // Reached only when both socket types failed with EPROTOTYPE.
    error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
};

// call_once keeps the registration single, whether it comes from static initialisation or from
// CreateNamedPipeW.
void registerClients() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto clients = std::make_shared<PipeClients>();
    clients->previous = fs::RegisterDevices(kPrefix, clients);
  });
}

// Every program that links this unit can open pipe names.
const bool kRegistered = (registerClients(), true);

}  // namespace

HANDLE CreateNamedPipeW(const wchar_t* name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD, DWORD, DWORD,
                        SECURITY_ATTRIBUTES*) {
  (void)kRegistered;
  // Registers the client namespace even when this runs before kRegistered has been initialised.
  registerClients();
  const auto key = pipeKey(name);
  if (!key) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  // The open mode must carry the inbound or the outbound bit, or both.
  if ((pipeMode & PIPE_NOWAIT) || maxInstances == 0 || maxInstances > PIPE_UNLIMITED_INSTANCES ||
      (openMode & PIPE_ACCESS_DUPLEX) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const bool message = (pipeMode & PIPE_TYPE_MESSAGE) != 0;
  auto& registry = listeners();
  std::shared_ptr<Listener> listener;
  {
    std::lock_guard lock(registry.mutex);
    // Expired entries are swept first, so a name whose last instance has closed gets a fresh
    // Listener.
    std::erase_if(registry.byKey, [](const auto& e) { return e.second.expired(); });
    auto it = registry.byKey.find(*key);
    if (it != registry.byKey.end()) listener = it->second.lock();
    if (listener) {
      DWORD error = ERROR_SUCCESS;
      // The checks run in order: the first-instance flag, then a type mismatch, then the count.
      // With maxInstances 2 and two instances open, the result is ERROR_PIPE_BUSY.
      if (openMode & FILE_FLAG_FIRST_PIPE_INSTANCE)
        error = ERROR_ACCESS_DENIED;
      else if (listener->message != message)
        error = ERROR_INVALID_PARAMETER;
      else if (listener->instances >= listener->maxInstances)
        error = ERROR_PIPE_BUSY;
      if (error) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
      }
    } else {
      DWORD error = ERROR_SUCCESS;
      // listen runs under the registry lock, so two threads cannot both create a Listener for the
      // same key.
      listener = listen(*key, message, maxInstances, error);
      if (!listener) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
      }
      registry.byKey[*key] = listener;
    }
    // Counted under the lock; ~ServerInstance gives the slot back.
    ++listener->instances;
  }
  SetLastError(ERROR_SUCCESS);
  // The overlapped flag belongs to this instance alone; the message mode comes from the Listener.
  return RegisterHandle(std::make_shared<ServerInstance>(listener, (openMode & FILE_FLAG_OVERLAPPED) != 0));
}

BOOL ConnectNamedPipe(HANDLE pipe, OVERLAPPED* overlapped) {
  // Only a server instance's handle is accepted; a client's handle fails with
  // ERROR_INVALID_HANDLE.
  auto server = LookupHandleAs<ServerInstance>(pipe);
  if (!server) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return server->Connect(overlapped, server);
}

BOOL DisconnectNamedPipe(HANDLE pipe) {
  auto server = LookupHandleAs<ServerInstance>(pipe);
  if (!server) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Disconnecting an instance that has no client changes nothing and still returns TRUE.
  server->Disconnect();
  return TRUE;
}

BOOL GetNamedPipeClientProcessId(HANDLE pipe, ULONG* clientProcessId) {
  auto server = LookupHandleAs<ServerInstance>(pipe);
  if (!server) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return server->PeerProcessId(clientProcessId);
}

BOOL GetNamedPipeServerProcessId(HANDLE pipe, ULONG* serverProcessId) {
  // Only a client end's handle is accepted here.
  auto client = LookupHandleAs<ClientEnd>(pipe);
  if (!client) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return client->PeerProcessId(serverProcessId);
}

}  // namespace platform
