#pragma once
// One accepted client connection of the stand-in server, plain or TLS. Every wait also watches
// the server's stop descriptor, so stopping the server ends blocked reads and stalls at once.
// A connection that stays idle for the idle time-out (no byte to read while a read waits, no
// room to write while a write waits) ends the same way.
#include <cstddef>
#include <cstdint>
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace makerapi {

class CConnection {
 public:
  // Takes ownership of the socket. With a TLS context the handshake runs in Handshake().
  // idleTimeoutMs < 0: no time-out.
  CConnection(int socket, int stopFd, SSL_CTX* tls, int idleTimeoutMs);
  ~CConnection();
  CConnection(const CConnection&) = delete;
  CConnection& operator=(const CConnection&) = delete;

  int Socket() const { return socket_; }
  bool IsTls() const { return ssl_ != nullptr; }

  // TLS handshake (true at once for a plain connection).
  bool Handshake();
  // Reads what is there (waiting for at least one byte); 0 at the end of the stream, on error,
  // after the idle time-out or when the server stops.
  std::size_t ReadSome(char* buffer, std::size_t size) { return ReadWithin(buffer, size, idleTimeoutMs_); }
  // Writes all bytes; false when the peer went away.
  bool WriteAll(const char* data, std::size_t size);
  bool WriteAll(const std::string& text) { return WriteAll(text.data(), text.size()); }
  // Sends `length` bytes of an open file from `offset` on (sendfile on plain connections).
  bool SendFile(int fileFd, std::uint64_t offset, std::uint64_t length);
  // Waits until the peer closes the connection or the server stops, however long that takes;
  // nothing is sent meanwhile.
  void WaitForPeerClose();

 private:
  std::size_t ReadWithin(char* buffer, std::size_t size, int timeoutMs);
  // Waits until the socket is ready for `events`; false when the server stops or after
  // timeoutMs (< 0: no limit).
  bool WaitReady(short events, int timeoutMs);

  int socket_;
  int stopFd_;
  int idleTimeoutMs_;
  SSL* ssl_ = nullptr;
};

}  // namespace makerapi
