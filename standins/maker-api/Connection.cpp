#include "standins/maker-api/Connection.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace makerapi {

CConnection::CConnection(int socket, int stopFd, SSL_CTX* tls, int idleTimeoutMs)
    : socket_(socket), stopFd_(stopFd), idleTimeoutMs_(idleTimeoutMs) {
  // A negative idle time-out leaves sends unlimited. For example, 1500 ms becomes 1 s and 500000
  // µs.
  if (idleTimeoutMs_ >= 0) {
    // Writes block in the kernel (send, sendfile, SSL_write): the send time-out ends a write
    // that the peer does not make room for.
    timeval limit{};
    limit.tv_sec = idleTimeoutMs_ / 1000;
    limit.tv_usec = (idleTimeoutMs_ % 1000) * 1000;
    if (limit.tv_sec == 0 && limit.tv_usec == 0) limit.tv_usec = 1;  // zero would mean "no limit"
    ::setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  if (tls) {
    ssl_ = SSL_new(tls);
    if (ssl_) SSL_set_fd(ssl_, socket_);
  }
}

CConnection::~CConnection() {
  if (ssl_) {
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }
  ::close(socket_);
}

bool CConnection::WaitReady(short events, int timeoutMs) {
  // The stop descriptor is watched for input beside the socket.
  pollfd fds[2] = {{socket_, events, 0}, {stopFd_, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds, 2, timeoutMs < 0 ? -1 : timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // an error or the time-out
    // The stop is checked before socket readiness, so a stop wins even when the socket is ready at
    // the same time.
    if (fds[1].revents) return false;
    if (fds[0].revents) return true;
  }
}

bool CConnection::Handshake() {
  if (!ssl_) return true;
  for (;;) {
    const int rc = SSL_accept(ssl_);
    if (rc == 1) return true;
    const int err = SSL_get_error(ssl_, rc);
    // Each want-read or want-write waits on the socket with the idle time-out and then retries the
    // accept. Any other error ends the handshake.
    if (err == SSL_ERROR_WANT_READ) {
      if (!WaitReady(POLLIN, idleTimeoutMs_)) return false;
    } else if (err == SSL_ERROR_WANT_WRITE) {
      if (!WaitReady(POLLOUT, idleTimeoutMs_)) return false;
    } else {
      ERR_clear_error();
      return false;
    }
  }
}

std::size_t CConnection::ReadWithin(char* buffer, std::size_t size, int timeoutMs) {
  if (ssl_) {
    for (;;) {
      // Bytes already decrypted inside the SSL object are read without polling, because the socket
      // may show nothing readable for them.
      if (SSL_pending(ssl_) == 0 && !WaitReady(POLLIN, timeoutMs)) return 0;
      const int n = SSL_read(ssl_, buffer, static_cast<int>(size));
      if (n > 0) return static_cast<std::size_t>(n);
      const int err = SSL_get_error(ssl_, n);
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) continue;
      ERR_clear_error();
      return 0;
    }
  }
  for (;;) {
    if (!WaitReady(POLLIN, timeoutMs)) return 0;
    const ssize_t n = ::recv(socket_, buffer, size, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A return of 0 means the peer closed or the receive failed. Callers cannot tell this apart
    // from a time-out or a stop.
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
}

bool CConnection::WriteAll(const char* data, std::size_t size) {
  while (size > 0) {
    if (ssl_) {
      // Each TLS write is capped at 1 GiB so that the length fits in SSL_write's int.
      const int n = SSL_write(ssl_, data, static_cast<int>(size > (1u << 30) ? (1u << 30) : size));
      if (n <= 0) {
        ERR_clear_error();
        return false;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    } else {
      // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE.
      const ssize_t n = ::send(socket_, data, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }
  return true;
}

bool CConnection::SendFile(int fileFd, std::uint64_t offset, std::uint64_t length) {
  if (!ssl_) {
    auto position = static_cast<off_t>(offset);
    while (length > 0) {
      const std::size_t chunk = length > (1u << 30) ? (1u << 30) : static_cast<std::size_t>(length);
      // sendfile advances position itself, so no offset bookkeeping is needed here.
      const ssize_t n = ::sendfile(socket_, fileFd, &position, chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      length -= static_cast<std::uint64_t>(n);
    }
    return true;
  }
  // With TLS the file passes through a 256 KiB buffer and WriteAll, because sendfile would bypass
  // the encryption.
  std::vector<char> buffer(256 * 1024);
  while (length > 0) {
    const std::size_t chunk = length > buffer.size() ? buffer.size() : static_cast<std::size_t>(length);
    const ssize_t n = ::pread(fileFd, buffer.data(), chunk, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 means the file ended before length bytes, and that counts as a failure.
    if (n <= 0) return false;
    if (!WriteAll(buffer.data(), static_cast<std::size_t>(n))) return false;
    offset += static_cast<std::uint64_t>(n);
    length -= static_cast<std::uint64_t>(n);
  }
  return true;
}

void CConnection::WaitForPeerClose() {
  char sink[4096];
  // The drain has no time-out. It ends only on the peer's close, an error or the stop descriptor.
  while (ReadWithin(sink, sizeof sink, -1) > 0) {
  }
}

}  // namespace makerapi
