#pragma once
// The synchronous HTTP(S) client over one libcurl easy handle. A client is bound to one URL,
// runs each request on the calling thread and returns a Response when the transfer has ended.
//
// Errors of the library layer (no easy handle, an unusable URL or header, an option libcurl
// refuses) are raised as RuntimeError / LibcurlRuntimeError. Errors of the transfer (no
// connection, time-out, TLS, a write function that refused data) are never raised: they are the
// response's result code. libcurl's global initialisation belongs to start-up.
//
// Cancel (from any thread) ends the transfer under way at its next progress call (libcurl makes
// one at least once a second, also while no byte moves) with code 42 (aborted by callback); the
// flag stays set, so every later request on the client ends the same way at once.
//
// TLS peers and host names are always verified. The CA bundle is the machine setting
// [net] CaBundle when it is set (libcurl's default bundle otherwise), or the path given to
// SetCaInfo.
#include <curl/curl.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include "net/HttpResponse.h"

namespace async_http_client {

class RuntimeError : public std::runtime_error {
 public:
  explicit RuntimeError(const std::string& message) : std::runtime_error(message) {}
};

// A libcurl call failed; the message is the text of the handle's error buffer (may be empty).
class LibcurlRuntimeError : public RuntimeError {
 public:
  LibcurlRuntimeError(std::int32_t code, const std::string& message) : RuntimeError(message), code_(code) {}
  std::int32_t Code() const { return code_; }

 private:
  std::int32_t code_;
};

// Query parameters and form fields: one value per name, names in byte order.
using Params = std::map<std::string, std::string>;
// Receives each chunk of the reply body in order; returning false aborts the transfer (code 23).
using WriteFunction = std::function<bool(const char* data, std::size_t size)>;
// Follows a transfer with (bytes so far, expected total).
using ProgressFunction = std::function<void(std::uint64_t now, std::uint64_t total)>;

// Letters, digits and - _ . ! ~ * ' ( ) stay; every other byte becomes %XX (upper-case hex).
std::string EscapeQueryValue(const std::string& value);
// name=escaped value pairs in map order joined by '&'; names are not escaped.
std::string JoinParams(const Params& params);
// The URL with the joined parameters appended after '?' or, when the URL already has a query,
// after '&'. Empty parameters leave the URL unchanged.
std::string UrlWithParams(const std::string& url, const Params& params);

namespace internal {

// Owns one easy handle and its error buffer (registered with the handle as soon as it exists).
class CurlHandle {
 public:
  CurlHandle();
  virtual ~CurlHandle();
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;

  CURL* Get() const { return handle_; }
  std::string ErrorText() const { return std::string(errorBuffer_.data()); }

  // curl_easy_setopt; a result other than CURLE_OK raises LibcurlRuntimeError.
  template <typename T>
  void SetOption(CURLoption option, T value) {
    Check(curl_easy_setopt(handle_, option, value));
  }
  // curl_easy_getinfo; a result other than CURLE_OK raises LibcurlRuntimeError.
  template <typename T>
  void GetInfo(CURLINFO info, T* value) {
    Check(curl_easy_getinfo(handle_, info, value));
  }

 private:
  void Check(CURLcode code) const;

  CURL* handle_ = nullptr;
  std::array<char, CURL_ERROR_SIZE + 1> errorBuffer_{};
};

}  // namespace internal

class CurlClient {
 public:
  explicit CurlClient(std::string url) : url_(std::move(url)) {}
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  // The next transfer asks for the body from this byte offset on.
  void SetResumeFrom(std::int64_t offset);

 protected:
  std::string url_;
  internal::CurlHandle handle_;
};

class HttpClient : public CurlClient {
 public:
  explicit HttpClient(const std::string& url);
  HttpClient(const std::string& url, std::int32_t port);
  virtual ~HttpClient();

  // Thread-safe; see the top of this file.
  void Cancel();
  bool IsCancelled() const;

  void SetConnectTimeout(std::int32_t milliseconds);
  void SetTimeout(std::int32_t milliseconds);
  void SetLowSpeedLimit(std::int32_t bytesPerSecond);
  void SetLowSpeedTime(std::int32_t seconds);
  void SetCaInfo(const std::string& path);
  // How many bytes libcurl hands over per body chunk at most (16 KiB unless set); large
  // downloads take far fewer reads, writes and wake-ups with a larger one.
  void SetReceiveBufferBytes(std::int32_t bytes);
  // Only from inside a write or progress function of the transfer under way (its own thread):
  // the status of the reply whose body is arriving (0 before a status line has been read), and
  // the value of that reply's first header of the name (empty when it has none). A download that
  // appends to a file reads them at its first chunk, before any byte lands.
  std::int32_t GetResponseCode();
  std::string GetReplyHeader(const std::string& name);
  // The remote port and address of the last connection.
  std::int32_t GetPrimaryPort();
  std::string GetPrimaryIp();

  // Fills version, status, reason, headers and location of the record from the raw header
  // text of a reply: the final header block, after any proxy CONNECT answer and interim (1xx)
  // replies. Header lines are "name:value" with optional blanks before the value; lines end in
  // CR LF or a bare LF.
  static void ParseResponseHeaders(const std::string& headerText, ResponseData& record);

  // GET: the core form and its convenience forms.
  Response Get(const Params& params, const Headers& headers, const WriteFunction& write,
               const ProgressFunction& progress);
  Response Get();
  Response Get(const Params& params);
  Response Get(const Headers& headers);
  Response Get(const WriteFunction& write);
  Response Get(const ProgressFunction& progress);
  Response Get(const Headers& headers, const WriteFunction& write);
  Response Get(const Headers& headers, const ProgressFunction& progress);
  Response Get(const WriteFunction& write, const ProgressFunction& progress);
  Response Get(const Headers& headers, const WriteFunction& write, const ProgressFunction& progress);
  Response Get(const Params& params, const Headers& headers, const ProgressFunction& progress);

  // POST: the core form (body as pointer and length) and its convenience forms. The body is not
  // copied. A non-empty content type is added as a "Content-Type" entry.
  Response Post(const Headers& headers, const char* body, std::size_t length, const std::string& contentType,
                const WriteFunction& write, const ProgressFunction& progress);
  Response Post(const Headers& headers, const std::string& body, const std::string& contentType,
                const WriteFunction& write, const ProgressFunction& progress);
  Response Post();
  Response Post(const Headers& headers);
  Response Post(const std::string& body, const std::string& contentType);
  Response Post(const std::string& body, const std::string& contentType, const WriteFunction& write);
  Response Post(const std::string& body, const std::string& contentType, const ProgressFunction& progress);
  Response Post(const std::string& body, const std::string& contentType, const WriteFunction& write,
                const ProgressFunction& progress);
  Response Post(const Headers& headers, const std::string& body, const std::string& contentType);
  Response Post(const Headers& headers, const std::string& body, const std::string& contentType,
                const WriteFunction& write);
  Response Post(const Headers& headers, const std::string& body, const std::string& contentType,
                const ProgressFunction& progress);
  Response Post(const char* body, std::size_t length, const std::string& contentType);
  Response Post(const char* body, std::size_t length, const std::string& contentType, const WriteFunction& write);
  Response Post(const char* body, std::size_t length, const std::string& contentType,
                const ProgressFunction& progress);
  Response Post(const char* body, std::size_t length, const std::string& contentType, const WriteFunction& write,
                const ProgressFunction& progress);
  Response Post(const Headers& headers, const char* body, std::size_t length, const std::string& contentType);
  Response Post(const Headers& headers, const char* body, std::size_t length, const std::string& contentType,
                const WriteFunction& write);
  Response Post(const Headers& headers, const char* body, std::size_t length, const std::string& contentType,
                const ProgressFunction& progress);

  // POST of the URL-encoded form (application/x-www-form-urlencoded).
  Response PostForm(const Headers& headers, const Params& params, const ProgressFunction& progress);
  Response PostForm(const Params& params);
  Response PostForm(const Headers& headers, const Params& params);
  Response PostForm(const Params& params, const WriteFunction& write);

 private:
  Response PostFormWith(const Headers& headers, const Params& params, const WriteFunction& write,
                        const ProgressFunction& progress);

  std::atomic<bool> cancelled_{false};
};

}  // namespace async_http_client
