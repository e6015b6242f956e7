#pragma once
// One accepted client connection of the stand-in server, plain or TLS. Every wait also watches
// the server's stop descriptor, so stopping the server ends blocked reads and stalls at once.
#include <cstddef>
#include <cstdint>
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace makerapi {

class CConnection {
 public:
  // Takes ownership of the socket. With a TLS context the handshake runs in Handshake().
  CConnection(int socket, int stopFd, SSL_CTX* tls);
  ~CConnection();
  CConnection(const CConnection&) = delete;
  CConnection& operator=(const CConnection&) = delete;

  int Socket() const { return socket_; }
  bool IsTls() const { return ssl_ != nullptr; }

  // TLS handshake (true at once for a plain connection).
  bool Handshake();
  // Reads what is there (waiting for at least one byte); 0 at the end of the stream, on error
  // or when the server stops.
  std::size_t ReadSome(char* buffer, std::size_t size);
  // Writes all bytes; false when the peer went away.
  bool WriteAll(const char* data, std::size_t size);
  bool WriteAll(const std::string& text) { return WriteAll(text.data(), text.size()); }
  // Sends `length` bytes of an open file from `offset` on (sendfile on plain connections).
  bool SendFile(int fileFd, std::uint64_t offset, std::uint64_t length);
  // Waits until the peer closes the connection or the server stops; nothing is sent meanwhile.
  void WaitForPeerClose();

 private:
  // Waits until the socket is ready for `events` or the server stops; false when stopping.
  bool WaitReady(short events);

  int socket_;
  int stopFd_;
  SSL* ssl_ = nullptr;
};

}  // namespace makerapi
