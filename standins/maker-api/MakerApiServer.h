#pragma once
// The loopback stand-in for the maker's HTTP API. It listens on 127.0.0.1 (an ephemeral port
// unless one is asked for), plain or TLS, answers from a route table, serves files with
// Content-Length and Range, records every request it reads, and misbehaves on demand.
//
// Adding an endpoint:
//   server.Route("POST", "/Index/Driver/query", [](const SApiRequest& request, SApiReply& reply) {
//     reply.SetJson(R"({"code":0})");
//   });
// Routes may be added before or after Start(). Each connection carries one request and is
// closed after the reply. A connection that stays idle longer than the idle time-out is closed;
// a request that declares a body larger than the body limit is answered 413 without reading it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace makerapi {

class CConnection;

using HeaderLines = std::vector<std::pair<std::string, std::string>>;

// One request as the server read it.
struct SApiRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;  // target before '?', not decoded
  std::string query;  // target after '?', not decoded
  std::string version;
  HeaderLines headers;  // in order of arrival, duplicates kept
  std::string body;
  bool tls = false;

  // Lookups ignore the case of the name.
  std::size_t HeaderCount(std::string_view name) const;
  std::string Header(std::string_view name, std::size_t index = 0) const;
  // The query and a form body (application/x-www-form-urlencoded) decoded into name/value pairs.
  std::map<std::string, std::string> QueryParams() const;
  std::map<std::string, std::string> FormParams() const;
};

// The reply a handler builds. With `file` set the file's bytes are the body (Range honoured).
struct SApiReply {
  int status = 200;
  std::string reason;  // empty: the usual text for the status
  HeaderLines headers;
  std::string body;
  std::filesystem::path file;

  void AddHeader(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
  void SetJson(std::string json);
  void SetText(int statusCode, std::string text);
};

using Handler = std::function<void(const SApiRequest&, SApiReply&)>;

// Misbehaviour on demand, applied to requests whose path starts with a given prefix.
enum class Fault {
  kNotFound,  // 404 instead of the reply
  kServerError,  // 500 instead of the reply
  kCreated,  // the reply with status 201
  kNoContent,  // 204 without a body
  kCloseBeforeStatus,  // the request is read, then the connection is closed without a byte
  kStall,  // headers and the first half of the body are sent, then nothing until the client leaves
  kChunkedWithoutLength,  // the body in chunked encoding, no Content-Length
  kTwoSetCookies,  // two Set-Cookie lines added to the reply
  kTruncate,  // the full Content-Length is announced, half the body is sent, then the close
  kInterimReply,  // a "103 Early Hints" reply with a Link header goes before the reply
  kCorrupt,  // the body with its middle byte (of the part sent) flipped, length unchanged
  kIgnoreRange,  // a Range header is ignored: 200 and the whole body
};

struct STlsFiles {
  std::filesystem::path certificateChain;  // PEM: server certificate (and intermediates)
  std::filesystem::path privateKey;  // PEM
};

// Text of the usual reason phrase ("OK", "Not Found", ...).
std::string ReasonPhrase(int status);
// Decodes %XX escapes (and '+' as a blank when `plusIsSpace`).
std::string PercentDecode(std::string_view text, bool plusIsSpace);
// name=value&... decoded into a map.
std::map<std::string, std::string> ParseUrlEncoded(std::string_view text);

class CMakerApiServer {
 public:
  CMakerApiServer();
  ~CMakerApiServer();
  CMakerApiServer(const CMakerApiServer&) = delete;
  CMakerApiServer& operator=(const CMakerApiServer&) = delete;

  // Listens on 127.0.0.1 and returns the port (port 0: one the system picks). Throws
  // std::runtime_error when the socket or the TLS files cannot be set up.
  std::uint16_t Start(std::uint16_t port = 0);
  std::uint16_t StartTls(const STlsFiles& files, std::uint16_t port = 0);
  // Stops listening, ends every open connection and joins the server's threads.
  void Stop();

  // How long a connection may wait for the client's next byte (or for room to write) before it
  // is closed; 30 seconds unless set. Applies to connections accepted afterwards. The stall
  // fault is not limited by it.
  void SetIdleTimeout(std::chrono::milliseconds timeout);
  // The largest request body read (Content-Length); larger ones are answered 413. 64 MiB
  // unless set.
  void SetMaxBodyBytes(std::uint64_t bytes);

  std::uint16_t Port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>" (no trailing slash).
  std::string BaseUrl() const;
  // BaseUrl() with "localhost" as the host (for certificates issued to that name).
  std::string BaseUrlByName() const;

  // An endpoint for one method ("" for any) and one exact path.
  void Route(const std::string& method, const std::string& path, Handler handler);
  // An endpoint for every path below a prefix; the longest matching prefix wins.
  void RoutePrefix(const std::string& method, const std::string& prefix, Handler handler);
  // GET and HEAD of the files below `folder` under the URL prefix (e.g. "/files/"). Paths that
  // would leave the folder are answered 404.
  void ServeFolder(const std::string& urlPrefix, const std::filesystem::path& folder);

  // Applies `fault` to the next `times` requests under the path prefix (-1: until cleared).
  void SetFault(Fault fault, const std::string& pathPrefix = "/", int times = -1);
  void ClearFaults();

  // The requests read so far, in order.
  std::vector<SApiRequest> Requests() const;
  std::size_t RequestCount() const;
  void ClearRequests();
  // Connections held in a stall right now (their half body sent).
  std::size_t StalledConnections() const { return stalled_.load(); }
  // Connections accepted and not yet closed.
  std::size_t OpenConnections() const;

 private:
  struct SRoute {
    std::string method;
    std::string path;
    bool prefix = false;
    Handler handler;
  };
  struct SFaultRule {
    Fault fault;
    std::string pathPrefix;
    int remaining;
  };
  struct SWorker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  std::uint16_t Listen(std::uint16_t port);
  void AcceptLoop();
  void ServeConnection(int socket);
  void Serve(CConnection& connection);
  enum class ReadResult { kRequest, kClosed, kBodyTooLarge };
  ReadResult ReadRequest(CConnection& connection, SApiRequest& request);
  void Dispatch(const SApiRequest& request, SApiReply& reply);
  std::vector<Fault> TakeFaults(const std::string& path);
  bool SendReply(CConnection& connection, const SApiRequest& request, SApiReply& reply,
                 const std::vector<Fault>& faults);
  void ReapWorkers(bool all);

  mutable std::mutex mutex_;
  std::list<SRoute> routes_;
  std::vector<SFaultRule> faults_;
  std::vector<SApiRequest> requests_;
  std::set<int> openSockets_;
  std::list<SWorker> workers_;

  int listenFd_ = -1;
  int stopFd_ = -1;
  std::uint16_t port_ = 0;
  SSL_CTX* tls_ = nullptr;
  std::thread acceptThread_;
  bool running_ = false;
  std::atomic<std::size_t> stalled_{0};
  std::atomic<int> idleTimeoutMs_{30000};
  std::atomic<std::uint64_t> maxBodyBytes_{64ull << 20};
};

}  // namespace makerapi
