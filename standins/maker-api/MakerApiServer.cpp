#include "standins/maker-api/MakerApiServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "standins/maker-api/Connection.h"

namespace makerapi {

namespace {

// ReadRequest gives up once more than this much has arrived without a blank line. The check runs
// before each read, so data may pass the limit by up to one read buffer.
constexpr std::size_t kMaxHeaderBytes = 1 << 20;
constexpr std::size_t kChunkBytes = 64 * 1024;

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds only ASCII letters, which is enough for HTTP header names and tokens.
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// Strips spaces and tabs at both ends, and also a trailing '\r'.
std::string TrimBlanks(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r')) --end;
  return std::string(text.substr(begin, end - begin));
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A Range header of one range: "bytes=a-b", "bytes=a-" or "bytes=-n".
struct SRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};
// kNone means the header is ignored and the full body goes out as 200; kUnsatisfiable becomes 416.
enum class RangeResult { kNone, kValid, kUnsatisfiable };

std::optional<std::uint64_t> ParseNumber(std::string_view text) {
  // At most 19 digits keeps the value below 10^19, under the uint64 limit, so the accumulation
  // cannot overflow. Empty text is refused too.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// Anything but one of the three forms, written without blanks inside, is not a range: the
// header is ignored and the whole body is sent.
RangeResult ParseRange(const std::string& header, std::uint64_t size, SRange& range) {
  const std::string text = TrimBlanks(header);
  if (text.rfind("bytes=", 0) != 0) return RangeResult::kNone;
  const std::string_view spec = std::string_view(text).substr(6);
  const std::size_t dash = spec.find('-');
  // For a size of 1000: "bytes=0-499" gives 0..499, "bytes=500-" gives 500..999, "bytes=-200"
  // gives 800..999, and "bytes=0-5000" is clipped to 0..999. "bytes=0-1,5-6" has a non-digit right
  // side, so it yields kNone.
  if (dash == std::string_view::npos) return RangeResult::kNone;
  const std::string_view firstText = spec.substr(0, dash);
  const std::string_view lastText = spec.substr(dash + 1);
  const auto first = ParseNumber(firstText);
  const auto last = ParseNumber(lastText);
  // Each side is digits only, or empty where the form allows it ("a-", "-n").
  if ((!first && !firstText.empty()) || (!last && !lastText.empty()) || (!first && !last))
    return RangeResult::kNone;
  if (!first) {  // suffix: the last n bytes
    // "bytes=-0" asks for nothing, and an empty body has no last byte, so both are unsatisfiable.
    // A suffix longer than the body, like -2000 on 1000 bytes, starts at 0.
    if (*last == 0 || size == 0) return RangeResult::kUnsatisfiable;
    range.first = *last >= size ? 0 : size - *last;
    range.last = size - 1;
    return RangeResult::kValid;
  }
  // A reversed range such as "bytes=5-2" is ignored rather than refused. A start at or past the
  // end, such as "bytes=1000-" on 1000 bytes, gets 416.
  if (last && *last < *first) return RangeResult::kNone;
  if (*first >= size) return RangeResult::kUnsatisfiable;
  range.first = *first;
  range.last = (!last || *last >= size) ? size - 1 : *last;
  return RangeResult::kValid;
}

// Where a reply's body comes from: a string, an open file or a generator.
class CBodySource {
 public:
  // The source is chosen in the order generator, then file, then text. text_ is a reference to
  // reply.body, so the reply must outlive the source and stay unchanged. ok_ stays false for a
  // generator without fill or a file that cannot be opened or stat'ed; SendReply then answers 404.
  explicit CBodySource(const SApiReply& reply) : text_(reply.body), generated_(reply.generated) {
    if (generated_) {
      size_ = generated_->size;
      ok_ = static_cast<bool>(generated_->fill);
    } else if (!reply.file.empty()) {
      fd_ = ::open(reply.file.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat st {};
      if (fd_ >= 0 && ::fstat(fd_, &st) == 0) {
        size_ = static_cast<std::uint64_t>(st.st_size);
        ok_ = true;
      }
    } else {
      size_ = text_.size();
      ok_ = true;
    }
  }
  ~CBodySource() {
    if (fd_ >= 0) ::close(fd_);
  }
  CBodySource(const CBodySource&) = delete;
  CBodySource& operator=(const CBodySource&) = delete;

  bool Ok() const { return ok_; }
  std::uint64_t Size() const { return size_; }

  bool Send(CConnection& connection, std::uint64_t offset, std::uint64_t length) const {
    if (generated_) {
      // The buffer holds min(length, 256 KiB), so a short range does not allocate a full block. A
      // length of 0 gives an empty buffer and skips the loop.
      std::string buffer(std::min<std::uint64_t>(length, kGeneratedBlockBytes), '\0');
      while (length > 0) {
        const std::size_t n = length > buffer.size() ? buffer.size() : static_cast<std::size_t>(length);
        generated_->fill(offset, buffer.data(), n);
        if (!connection.WriteAll(buffer.data(), n)) return false;
        offset += n;
        length -= n;
      }
      return true;
    }
    if (fd_ >= 0) return connection.SendFile(fd_, offset, length);
    // Callers keep offset + length within Size(). No bounds check is done here.
    return connection.WriteAll(text_.data() + offset, static_cast<std::size_t>(length));
  }

  // The same bytes with the one at offset + length / 2 inverted.
  bool SendFlipped(CConnection& connection, std::uint64_t offset, std::uint64_t length) const {
    // For offset 100 and length 10, middle is 105: bytes 100..104 go out as they are, then byte
    // 105 inverted, then 106..109. SendReply reaches this only with length > 0.
    const std::uint64_t middle = offset + length / 2;
    char flipped = 0;
    if (generated_) {
      generated_->fill(middle, &flipped, 1);
    } else if (fd_ >= 0) {
      if (::pread(fd_, &flipped, 1, static_cast<off_t>(middle)) != 1) return false;
    } else {
      flipped = text_[static_cast<std::size_t>(middle)];
    }
    flipped = static_cast<char>(~flipped);
    return Send(connection, offset, middle - offset) && connection.WriteAll(&flipped, 1) &&
           Send(connection, middle + 1, offset + length - middle - 1);
  }

  // Writes HTTP/1.1 chunked encoding: a hex size line, the data and a CRLF for each piece of up to
  // 64 KiB, then the zero-size last chunk. A 65536-byte piece starts with "10000\r\n". A short
  // file read returns false before that chunk is written.
  bool SendChunked(CConnection& connection, std::uint64_t offset, std::uint64_t length) const {
    std::string buffer(kChunkBytes, '\0');
    while (length > 0) {
      const std::size_t n = length > kChunkBytes ? kChunkBytes : static_cast<std::size_t>(length);
      if (generated_) {
        generated_->fill(offset, buffer.data(), n);
      } else if (fd_ >= 0) {
        const ssize_t got = ::pread(fd_, buffer.data(), n, static_cast<off_t>(offset));
        if (got != static_cast<ssize_t>(n)) return false;
      } else {
        std::memcpy(buffer.data(), text_.data() + offset, n);
      }
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", n);
      if (!connection.WriteAll(size, std::strlen(size)) || !connection.WriteAll(buffer.data(), n) ||
          !connection.WriteAll("\r\n", 2))
        return false;
      offset += n;
      length -= n;
    }
    return connection.WriteAll("0\r\n\r\n", 5);
  }

 private:
  static constexpr std::uint64_t kGeneratedBlockBytes = 256 * 1024;

  const std::string& text_;
  std::shared_ptr<const SGeneratedBody> generated_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  bool ok_ = false;
};

// With SIGPIPE blocked, writing to a peer that has gone away fails with EPIPE instead of ending
// the process. The mask applies to the calling thread and threads it creates afterwards.
void BlockSigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Refuses absolute paths, paths with a root name, and any ".." component, before the path is
// joined to the served folder.
bool HasComponentOutside(const std::filesystem::path& relative) {
  if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory()) return true;
  for (const auto& part : relative) {
    if (part == "..") return true;
  }
  return false;
}

}  // namespace

// ---- request and reply helpers ----

std::size_t SApiRequest::HeaderCount(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(headers.begin(), headers.end(),
                                                [&](const auto& h) { return EqualsIgnoreCase(h.first, name); }));
}

// Returns the index-th value of a header, matched without regard to case. An absent header and an
// empty value both give "".
std::string SApiRequest::Header(std::string_view name, std::size_t index) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoreCase(key, name)) {
      if (index == 0) return value;
      --index;
    }
  }
  return std::string();
}

std::map<std::string, std::string> SApiRequest::QueryParams() const { return ParseUrlEncoded(query); }
std::map<std::string, std::string> SApiRequest::FormParams() const { return ParseUrlEncoded(body); }

// Appends a Content-Type header without removing one set earlier, and leaves status as it is.
void SApiReply::SetJson(std::string json) {
  headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  body = std::move(json);
}

// Clears file so that a text reply set over a file reply sends the text. Like SetJson, it appends
// another Content-Type.
void SApiReply::SetText(int statusCode, std::string text) {
  status = statusCode;
  headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  body = std::move(text);
  file.clear();
}

// Used only when the reply sets no reason of its own. Unlisted codes get "Unknown".
std::string ReasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

std::string PercentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Only a '%' followed by two hex digits is decoded; any other '%' is kept as written.
    // "a%2Fb+c" becomes "a/b c" with plusIsSpace and "a/b+c" without it.
    if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Pairs split on '&'. Empty pairs are skipped, a name without '=' gets "", and a repeated name
// keeps its last value. "a=1&&b&a=2" yields {a:"2", b:""}.
std::map<std::string, std::string> ParseUrlEncoded(std::string_view text) {
  std::map<std::string, std::string> out;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      const std::string name = PercentDecode(pair.substr(0, eq), true);
      const std::string value = eq == std::string_view::npos ? std::string() : PercentDecode(pair.substr(eq + 1), true);
      out[name] = value;
    }
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return out;
}

// ---- the server ----

CMakerApiServer::CMakerApiServer() = default;

CMakerApiServer::~CMakerApiServer() { Stop(); }

std::uint16_t CMakerApiServer::Start(std::uint16_t port) { return Listen(port); }

// The running check comes before the context is made, so a running server's context is never
// replaced. If loading fails, the context is freed and the OpenSSL error queue is cleared. If
// Listen throws, tls_ is reset so a later Start serves plain HTTP.
std::uint16_t CMakerApiServer::StartTls(const STlsFiles& files, std::uint16_t port) {
  if (running_) throw std::runtime_error("maker-api: already running");
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) throw std::runtime_error("maker-api: SSL_CTX_new failed");
  if (SSL_CTX_use_certificate_chain_file(ctx, files.certificateChain.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, files.privateKey.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    SSL_CTX_free(ctx);
    ERR_clear_error();
    throw std::runtime_error("maker-api: cannot load the TLS certificate or key");
  }
  tls_ = ctx;
  try {
    return Listen(port);
  } catch (...) {
    SSL_CTX_free(tls_);
    tls_ = nullptr;
    throw;
  }
}

// Binds only 127.0.0.1. Port 0 lets the kernel choose, and getsockname reads back the real port.
// The eventfd made here is the stop signal that the accept loop and every connection wait on.
std::uint16_t CMakerApiServer::Listen(std::uint16_t port) {
  if (running_) throw std::runtime_error("maker-api: already running");
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "maker-api: socket");
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0) {
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "maker-api: bind/listen on 127.0.0.1");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  const int stopFd = ::eventfd(0, EFD_CLOEXEC);
  if (stopFd < 0) {
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "maker-api: eventfd");
  }
  listenFd_ = fd;
  stopFd_ = stopFd;
  port_ = ntohs(address.sin_port);
  // running_ is set before the thread starts, so a Stop right after Start takes the full shutdown
  // path.
  running_ = true;
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return port_;
}

// The order matters. The eventfd write ends the accept loop's poll and the connections' waits.
// Joining the accept thread stops new workers from appearing. The socket shutdown wakes any
// transfer still blocked. Only after every worker is joined are the listening and stop descriptors
// closed. A second call returns at once.
void CMakerApiServer::Stop() {
  if (!running_) return;
  running_ = false;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(stopFd_, &one, sizeof one);
  if (acceptThread_.joinable()) acceptThread_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : openSockets_) ::shutdown(fd, SHUT_RDWR);
  }
  ReapWorkers(true);
  ::close(listenFd_);
  ::close(stopFd_);
  listenFd_ = stopFd_ = -1;
  if (tls_) {
    SSL_CTX_free(tls_);
    tls_ = nullptr;
  }
}

// Clamps to 0..INT32_MAX. The value is read when a connection is accepted, so only later
// connections see a change.
void CMakerApiServer::SetIdleTimeout(std::chrono::milliseconds timeout) {
  const auto ms = timeout.count();
  idleTimeoutMs_ = ms < 0 ? 0 : (ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms));
}

// Read with load for each request, so it applies to requests read after the call.
void CMakerApiServer::SetMaxBodyBytes(std::uint64_t bytes) { maxBodyBytes_ = bytes; }

std::size_t CMakerApiServer::OpenConnections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return openSockets_.size();
}

std::string CMakerApiServer::BaseUrl() const {
  // The scheme follows tls_, so after Stop frees the context the URL reads http.
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string CMakerApiServer::BaseUrlByName() const {
  return std::string(tls_ ? "https" : "http") + "://localhost:" + std::to_string(port_);
}

void CMakerApiServer::Route(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_.push_back(SRoute{method, path, false, std::move(handler)});
}

void CMakerApiServer::RoutePrefix(const std::string& method, const std::string& prefix, Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_.push_back(SRoute{method, prefix, true, std::move(handler)});
}

// The base is canonicalized once, when the route is registered. The empty method matches every
// method, so other methods get 405 rather than 404. The rest of the path is percent-decoded with
// '+' kept as it is. The file itself is opened only when the reply is sent.
void CMakerApiServer::ServeFolder(const std::string& urlPrefix, const std::filesystem::path& folder) {
  const std::filesystem::path base = std::filesystem::weakly_canonical(folder);
  RoutePrefix("", urlPrefix, [base, urlPrefix](const SApiRequest& request, SApiReply& reply) {
    if (request.method != "GET" && request.method != "HEAD") {
      reply.SetText(405, "Method Not Allowed");
      return;
    }
    const std::string relativeText = PercentDecode(std::string_view(request.path).substr(urlPrefix.size()), false);
    const std::filesystem::path relative(relativeText);
    std::error_code ec;
    // Refused before touching the file system: an empty name, an embedded NUL, and any absolute or
    // ".." path.
    if (relativeText.empty() || relativeText.find('\0') != std::string::npos || HasComponentOutside(relative)) {
      reply.SetText(404, "Not Found");
      return;
    }
    const std::filesystem::path full = std::filesystem::weakly_canonical(base / relative, ec);
    // The comparison is by whole path components: a base of /srv/data does not contain
    // /srv/database/x. Because weakly_canonical resolves symbolic links, a link leading outside
    // the base also gets 404, and so does a directory.
    const auto mismatch = std::mismatch(base.begin(), base.end(), full.begin(), full.end());
    if (ec || mismatch.first != base.end() || !std::filesystem::is_regular_file(full, ec)) {
      reply.SetText(404, "Not Found");
      return;
    }
    reply.file = full;
  });
}

// The count is stored as the rule's remaining uses. In TakeFaults a negative count never runs out
// and 0 never fires.
void CMakerApiServer::SetFault(Fault fault, const std::string& pathPrefix, int times) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back(SFaultRule{fault, pathPrefix, times});
}

void CMakerApiServer::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.clear();
}

std::vector<SApiRequest> CMakerApiServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::size_t CMakerApiServer::RequestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

void CMakerApiServer::ClearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

// The stop descriptor is checked before the listening one, so a pending client is not accepted
// once Stop has signalled. EINTR retries the poll, and a failed accept is skipped.
void CMakerApiServer::AcceptLoop() {
  BlockSigpipe();  // the connection threads inherit the mask
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    const int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[1].revents) break;
    if (!fds[0].revents) continue;
    const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto done = std::make_shared<std::atomic<bool>>(false);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The socket is registered in the same locked block that creates its worker, so Stop's
      // shutdown pass cannot miss a connection that has started.
      openSockets_.insert(client);
      workers_.push_back(SWorker{std::thread([this, client, done] {
                                   ServeConnection(client);
                                   done->store(true);
                                 }),
                                 done});
    }
    // Finished threads are joined only here, after the next accept, and in Stop.
    ReapWorkers(false);
  }
}

// Finished workers are spliced out under the lock but joined after it is released. A finishing
// worker takes mutex_ to erase its socket, so joining under the lock could deadlock.
void CMakerApiServer::ReapWorkers(bool all) {
  std::list<SWorker> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      auto next = std::next(it);
      if (all || it->done->load()) finished.splice(finished.end(), workers_, it);
      it = next;
    }
  }
  for (auto& worker : finished) worker.thread.join();
}

void CMakerApiServer::ServeConnection(int socket) {
  // The idle time-out is taken once here, so each connection keeps the value set when it was
  // accepted.
  auto connection = std::make_unique<CConnection>(socket, stopFd_, tls_, idleTimeoutMs_.load());
  Serve(*connection);
  {
    // Forget the socket before it is closed, so that Stop never shuts down a reused number.
    std::lock_guard<std::mutex> lock(mutex_);
    openSockets_.erase(socket);
  }
  // Destroying the connection closes the socket, which the connection owns.
  connection.reset();
}

// Each connection serves exactly one request. A failed handshake or an unreadable request closes
// it without any reply.
void CMakerApiServer::Serve(CConnection& connection) {
  if (!connection.Handshake()) return;
  SApiRequest request;
  switch (ReadRequest(connection, request)) {
    case ReadResult::kRequest:
      break;
    case ReadResult::kClosed:
      return;
    case ReadResult::kBodyTooLarge: {
      SApiReply refused;
      refused.SetText(413, "Payload Too Large");
      // A 413 reply is sent without recording the request or applying any fault.
      SendReply(connection, request, refused, {});
      return;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The request is recorded before faults are taken, so requests cut off by kCloseBeforeStatus
    // still appear in Requests().
    requests_.push_back(request);
  }
  const std::vector<Fault> faults = TakeFaults(request.path);
  // Returns before anything is written; the connection closes with no status line.
  if (std::find(faults.begin(), faults.end(), Fault::kCloseBeforeStatus) != faults.end()) return;
  SApiReply reply;
  Dispatch(request, reply);
  SendReply(connection, request, reply, faults);
}

CMakerApiServer::ReadResult CMakerApiServer::ReadRequest(CConnection& connection, SApiRequest& request) {
  std::string data;
  char buffer[16 * 1024];
  std::size_t headerEnd;
  while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHeaderBytes) return ReadResult::kClosed;
    const std::size_t n = connection.ReadSome(buffer, sizeof buffer);
    if (n == 0) return ReadResult::kClosed;
    data.append(buffer, n);
  }
  request.tls = connection.IsTls();

  std::size_t lineEnd = data.find("\r\n");
  const std::string requestLine = data.substr(0, lineEnd);
  const std::size_t sp1 = requestLine.find(' ');
  // The request line is split at its first two spaces, with the version taking the rest. "GET
  // /a?b=1 HTTP/1.1" gives method GET, path /a and query b=1. With no first space, the second
  // search also fails.
  const std::size_t sp2 = requestLine.find(' ', sp1 == std::string::npos ? sp1 : sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return ReadResult::kClosed;
  request.method = requestLine.substr(0, sp1);
  request.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  request.version = requestLine.substr(sp2 + 1);
  const std::size_t question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) request.query = request.target.substr(question + 1);

  std::size_t pos = lineEnd + 2;
  while (pos < headerEnd) {
    lineEnd = data.find("\r\n", pos);
    const std::string line = data.substr(pos, lineEnd - pos);
    pos = lineEnd + 2;
    const std::size_t colon = line.find(':');
    // Header lines without a colon are skipped. Names keep their spelling, and values are trimmed.
    if (colon == std::string::npos) continue;
    request.headers.emplace_back(line.substr(0, colon), TrimBlanks(std::string_view(line).substr(colon + 1)));
  }

  std::string rest = data.substr(headerEnd + 4);
  // The first Content-Length decides the body. Without one, no body is read and bytes already
  // received after the head are dropped.
  const std::string lengthText = request.Header("Content-Length");
  const std::string lengthDigits = TrimBlanks(lengthText);
  const auto length = ParseNumber(lengthDigits);
  const bool allDigits = !lengthDigits.empty() && lengthDigits.find_first_not_of("0123456789") == std::string::npos;
  // Twenty or more digits fail ParseNumber and are answered 413. Any other value that is not a
  // number closes the connection.
  if (allDigits && !length) return ReadResult::kBodyTooLarge;  // more digits than any limit
  if (!lengthText.empty() && !length) return ReadResult::kClosed;
  if (length && *length > maxBodyBytes_.load()) return ReadResult::kBodyTooLarge;
  if (length && *length > 0) {
    // The interim 100 Continue goes out only when no body bytes came with the head.
    if (EqualsIgnoreCase(request.Header("Expect"), "100-continue") && rest.empty() &&
        !connection.WriteAll("HTTP/1.1 100 Continue\r\n\r\n"))
      return ReadResult::kClosed;
    while (rest.size() < *length) {
      const std::size_t n = connection.ReadSome(buffer, sizeof buffer);
      if (n == 0) return ReadResult::kClosed;
      rest.append(buffer, n);
    }
    // Bytes past the declared length are discarded.
    rest.resize(static_cast<std::size_t>(*length));
    request.body = std::move(rest);
  }
  return ReadResult::kRequest;
}

// Returns every rule whose prefix starts the path and which has uses left, in rule order, so
// several faults can apply at once. An empty prefix matches every path. A positive count goes down
// by one and the rule is erased when it reaches 0.
std::vector<Fault> CMakerApiServer::TakeFaults(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Fault> taken;
  for (auto it = faults_.begin(); it != faults_.end();) {
    if (path.rfind(it->pathPrefix, 0) == 0 && it->remaining != 0) {
      taken.push_back(it->fault);
      if (it->remaining > 0 && --it->remaining == 0) {
        it = faults_.erase(it);
        continue;
      }
    }
    ++it;
  }
  return taken;
}

// An exact route wins wherever it sits in the list. Otherwise the longest matching prefix wins,
// and the earliest among equal lengths. With a prefix "/files/" and an exact "/files/a", the path
// /files/a goes to the exact route and /files/b to the prefix. The handler is copied under the
// lock and called after it is released, so handlers can call back into the server and connections
// run in parallel.
void CMakerApiServer::Dispatch(const SApiRequest& request, SApiReply& reply) {
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const SRoute* best = nullptr;
    for (const auto& route : routes_) {
      if (!route.method.empty() && route.method != request.method) continue;
      if (!route.prefix) {
        if (route.path == request.path) {
          best = &route;
          break;
        }
      } else if (request.path.rfind(route.path, 0) == 0 && (!best || route.path.size() > best->path.size())) {
        best = &route;
      }
    }
    if (best) handler = best->handler;
  }
  if (!handler) {
    reply.SetText(404, "Not Found");
    return;
  }
  try {
    handler(request, reply);
  } catch (const std::exception& error) {
    // Resetting first drops headers the handler set and avoids a second Content-Type. Exceptions
    // not derived from std::exception are not caught here.
    reply = SApiReply{};
    reply.SetText(500, std::string("handler failed: ") + error.what());
  }
}

bool CMakerApiServer::SendReply(CConnection& connection, const SApiRequest& request, SApiReply& reply,
                                const std::vector<Fault>& faults) {
  auto has = [&](Fault f) { return std::find(faults.begin(), faults.end(), f) != faults.end(); };
  // Faults are applied in this order. With both kNotFound and kServerError the reply is 500, and
  // kCreated or kNoContent then overrides the status.
  if (has(Fault::kNotFound)) {
    reply = SApiReply{};
    reply.SetText(404, "Not Found");
  }
  if (has(Fault::kServerError)) {
    reply = SApiReply{};
    reply.SetText(500, "Internal Server Error");
  }
  if (has(Fault::kCreated)) reply.status = 201;
  if (has(Fault::kNoContent)) {
    reply.status = 204;
    reply.body.clear();
    reply.file.clear();
    reply.generated.reset();
  }
  if (has(Fault::kTwoSetCookies)) {
    reply.AddHeader("Set-Cookie", "session=one; Path=/");
    reply.AddHeader("Set-Cookie", "theme=two; Path=/");
  }

  CBodySource source(reply);
  if (!source.Ok()) {
    SApiReply missing;
    missing.SetText(404, "Not Found");
    // An unreadable body is replaced by a plain 404 sent without faults.
    return SendReply(connection, request, missing, {});
  }
  const bool noBody = reply.status == 204 || reply.status == 304 || (reply.status >= 100 && reply.status < 200);
  std::uint64_t offset = 0;
  std::uint64_t length = noBody ? 0 : source.Size();
  std::string extra;
  const std::string rangeHeader = request.Header("Range");
  // Ranges apply only to 200 replies of any body kind. With 1000 bytes and "bytes=-200", the reply
  // is 206 with "Content-Range: bytes 800-999/1000" and a length of 200.
  if (reply.status == 200 && !rangeHeader.empty() && !noBody && !has(Fault::kIgnoreRange)) {
    SRange range;
    const RangeResult asked =
        has(Fault::kRefuseRange) ? RangeResult::kUnsatisfiable : ParseRange(rangeHeader, source.Size(), range);
    switch (asked) {
      case RangeResult::kValid:
        reply.status = 206;
        offset = range.first;
        length = range.last - range.first + 1;
        extra += "Content-Range: bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                 std::to_string(source.Size()) + "\r\n";
        break;
      case RangeResult::kUnsatisfiable:
        // A 416 reply still carries "Content-Length: 0", because its status is not one of the
        // bodiless ones.
        reply.status = 416;
        length = 0;
        extra += "Content-Range: bytes */" + std::to_string(source.Size()) + "\r\n";
        break;
      case RangeResult::kNone:
        break;
    }
  }

  // The 103 interim head goes out before the final head on the same connection.
  if (has(Fault::kInterimReply) &&
      !connection.WriteAll("HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n"))
    return false;

  const bool chunked = has(Fault::kChunkedWithoutLength) && !noBody;
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                     (reply.reason.empty() ? ReasonPhrase(reply.status) : reply.reason) + "\r\n";
  bool hasContentType = false;
  for (const auto& [name, value] : reply.headers) {
    head += name + ": " + value + "\r\n";
    hasContentType = hasContentType || EqualsIgnoreCase(name, "Content-Type");
  }
  // Accept-Ranges is announced only for file and generated bodies, although text bodies also
  // honour Range.
  if (!reply.file.empty() || reply.generated) {
    if (!hasContentType) head += "Content-Type: application/octet-stream\r\n";
    head += "Accept-Ranges: bytes\r\n";
  }
  head += extra;
  if (chunked)
    head += "Transfer-Encoding: chunked\r\n";
  else if (!noBody)
    head += "Content-Length: " + std::to_string(length) + "\r\n";
  head += "Connection: close\r\n\r\n";
  if (!connection.WriteAll(head)) return false;
  // A HEAD reply carries the head, including the length a GET would get, but no body. A chunked
  // reply with nothing to send still ends with the zero chunk.
  if (request.method == "HEAD" || length == 0) {
    if (chunked && request.method != "HEAD") return connection.WriteAll("0\r\n\r\n", 5);
    return true;
  }

  // kTruncate sends half of the promised length and closes, so 1000 declared bytes arrive as 500.
  // Truncate comes before stall, then chunked, then corrupt, so a later fault is ignored when an
  // earlier one applies.
  if (has(Fault::kTruncate)) return source.Send(connection, offset, length / 2);
  if (has(Fault::kStall)) {
    if (!source.Send(connection, offset, length / 2)) return false;
    // stalled_ counts the replies held open at this point while the connection waits for the peer
    // to close.
    ++stalled_;
    connection.WaitForPeerClose();
    --stalled_;
    return false;
  }
  if (chunked) return source.SendChunked(connection, offset, length);
  if (has(Fault::kCorrupt)) return source.SendFlipped(connection, offset, length);
  return source.Send(connection, offset, length);
}

}  // namespace makerapi
