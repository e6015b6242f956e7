/*
 * Runs a CONNECT-only proxy on a thread of its own, serving one client connection after another.
 * The constructor binds a kernel-chosen loopback port and starts the thread; Run accepts, Serve
 * reads the request head, dials the target and replies, and Relay copies bytes until either side
 * ends. Every blocking poll also watches the eventfd stopFd_, so the destructor can end the accept
 * loop and any running tunnel by writing to it before closing the sockets.
 */
#pragma once
// A tiny HTTP proxy on 127.0.0.1 that only tunnels: it answers "CONNECT 127.0.0.1:<port>" with
// its own 200 reply (and a Proxy-Agent header), then relays bytes both ways until one side
// closes. One tunnel at a time is enough for the tests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

namespace nettest {

class CConnectProxy {
 public:
  CConnectProxy() {
    // Port 0 lets the kernel pick a free port, read back by getsockname; any failure aborts the
    // process.
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 8) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      std::abort();
    port_ = ntohs(address.sin_port);
    // Writing 1 to the eventfd makes it readable, which the polls in WaitReadable and Relay watch.
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    // The thread starts last, once listenFd_, port_ and stopFd_ are set, since Run reads them.
    thread_ = std::thread([this] { Run(); });
  }
  ~CConnectProxy() {
    const std::uint64_t one = 1;
    // join waits until Run has seen the stop signal; only then are the descriptors closed, so the
    // thread never polls a closed descriptor.
    [[maybe_unused]] const ssize_t written = ::write(stopFd_, &one, sizeof one);
    thread_.join();
    ::close(listenFd_);
    ::close(stopFd_);
  }
  CConnectProxy(const CConnectProxy&) = delete;
  CConnectProxy& operator=(const CConnectProxy&) = delete;

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // CONNECT requests answered with 200 so far.
  int Tunnels() const { return tunnels_.load(); }

 private:
  static sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
  }

  // Waits for `fd` to be readable; false when the proxy stops.
  bool WaitReadable(int fd) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    // Blocks with no timeout; true only when poll reports events and the stop descriptor has none,
    // so a stop wins even when fd is readable too.
    return ::poll(fds, 2, -1) > 0 && fds[1].revents == 0;
  }

  // Loops over partial sends; MSG_NOSIGNAL turns a closed peer into an error return instead of
  // SIGPIPE, and an error or a zero return gives false.
  static bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  void Run() {
    // Connections are served in turn on this thread; a second one waits in the backlog of 8 until
    // the current tunnel ends. A failed accept4 is skipped.
    while (WaitReadable(listenFd_)) {
      const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      Serve(client);
      ::close(client);
    }
  }

  void Serve(int client) {
    std::string request;
    char buffer[16384];
    // Reads until the blank line ending the head; a stop or a peer closing first ends Serve with
    // no reply.
    while (request.find("\r\n\r\n") == std::string::npos) {
      if (!WaitReadable(client)) return;
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string prefix = "CONNECT 127.0.0.1:";
    if (request.rfind(prefix, 0) != 0) {
      const std::string refused = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n";
      SendAll(client, refused.data(), refused.size());
      return;
    }
    const auto port = static_cast<std::uint16_t>(std::atoi(request.c_str() + prefix.size()));
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(port);
    if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      if (server >= 0) ::close(server);
      const std::string failed = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
      SendAll(client, failed.data(), failed.size());
      return;
    }
    const std::string established = "HTTP/1.1 200 Connection established\r\nProxy-Agent: test-proxy\r\n\r\n";
    if (SendAll(client, established.data(), established.size())) {
      // Counted only once the 200 reply has been sent in full.
      ++tunnels_;
      Relay(client, server);
    }
    ::close(server);
  }

  // Each readable side is read once per poll and its bytes written whole to the other; end of
  // stream, an error, a failed send or the stop signal ends the relay, after which Serve closes
  // server and Run closes client.
  void Relay(int a, int b) {
    char buffer[16384];
    for (;;) {
      pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {stopFd_, POLLIN, 0}};
      if (::poll(fds, 3, -1) <= 0 || fds[2].revents) return;
      for (int i = 0; i < 2; ++i) {
        if (!fds[i].revents) continue;
        const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        if (n <= 0 || !SendAll(fds[1 - i].fd, buffer, static_cast<std::size_t>(n))) return;
      }
    }
  }

  int listenFd_ = -1;
  int stopFd_ = -1;
  std::uint16_t port_ = 0;
  // Atomic because the proxy thread increments it while the test thread reads it through Tunnels.
  std::atomic<int> tunnels_{0};
  std::thread thread_;
};

}  // namespace nettest
