/*
 * Implements the synchronous libcurl client. Free helpers percent-encode query values and join
 * parameters, and CurlHandle owns the easy handle and turns failing option calls into exceptions.
 * HttpClient sets the URL, method and header list on that handle before each request. Every
 * request ends in Perform, which registers this transfer's own body, header and progress callbacks
 * and runs curl_easy_perform on the calling thread. It then parses the collected header text and
 * rethrows any exception a caller's function raised inside a callback. The cancel flag is atomic
 * and read only from the progress callback.
 */
#include "net/HttpClient.h"

#include <atomic>

#include <exception>
#include <memory>
#include <regex>

#include "platform/core/Machine.h"
#include "platform/net/WebOnly.h"

namespace async_http_client {

namespace {

// Both texts are the what() of a RuntimeError thrown before any transfer starts.
constexpr char kInvalidUrl[] = "Error Invalid url!";
constexpr char kInvalidHeader[] = "Error Invalid header!";
constexpr char kFormContentType[] = "application/x-www-form-urlencoded";

// Letters and digits are tested by ASCII range on an unsigned byte, so every byte of 0x80 and
// above fails and is escaped.
bool IsUnreserved(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '_': case '.': case '!': case '~': case '*': case '\'': case '(': case ')':
      return true;
    default:
      return false;
  }
}

void CheckUrl(const std::string& url) {
  if (url.empty()) throw RuntimeError(kInvalidUrl);
  switch (url.back()) {
    case '\n': case '\r': case '\t': case ' ': case '?': case '#': case '&': case '%':
      throw RuntimeError(kInvalidUrl);
    default:
      break;
  }
}

// A header name or value that holds a line break would let the text start a header (or a body)
// of its own; such entries are refused before anything is sent.
bool HasLineBreak(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

HeaderList BuildHeaderList(const Headers& headers) {
  HeaderList list;
  for (const auto& [name, value] : headers) {
    if (HasLineBreak(name) || HasLineBreak(value)) throw RuntimeError(kInvalidHeader);
    std::string line = name + ": " + value;
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) throw RuntimeError("Error when trying to curl_slist_append() a header");
    // curl_slist_append returns the head of the grown list, which is the old head once the list is
    // non-empty. Ownership is therefore released and then retaken through grown, so nodes still in
    // use are not freed. If the append fails, the old list stays owned and is freed as the
    // exception unwinds.
    list.release();
    list.reset(grown);
  }
  return list;
}

// What the libcurl callbacks reach: the caller's function and an exception it may have thrown
// (kept here and raised again after the transfer, never let through libcurl's C frames).
struct WriteTarget {
  const WriteFunction* function = nullptr;
  std::exception_ptr error;
};

struct ProgressTarget {
  const ProgressFunction* function = nullptr;
  const std::atomic<bool>* cancelled = nullptr;
  std::exception_ptr error;
};

// size * count is the chunk length; returning any other count makes libcurl stop with a write
// error. A false result and a thrown exception both end the transfer, and the exception is kept
// for Perform to rethrow.
size_t WriteAdapter(char* data, size_t size, size_t count, void* userdata) {
  auto* target = static_cast<WriteTarget*>(userdata);
  const size_t bytes = size * count;
  try {
    return (*target->function)(data, bytes) ? bytes : 0;
  } catch (...) {
    target->error = std::current_exception();
    return 0;
  }
}

// Used for the body when no write function is given, and always for headers; it accepts every
// byte, so it never aborts a transfer.
size_t CollectAdapter(char* data, size_t size, size_t count, void* userdata) {
  const size_t bytes = size * count;
  static_cast<std::string*>(userdata)->append(data, bytes);
  return bytes;
}

int ProgressAdapter(void* userdata, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
  auto* target = static_cast<ProgressTarget*>(userdata);
  // Checked on every call, also while nothing moves (a stalled reply has now == total == 0).
  if (target->cancelled && target->cancelled->load()) return 1;
  // An empty progress function still leaves the callback active for the cancel check above, but
  // nothing is reported.
  if (!*target->function) return 0;
  try {
    // Download progress wins while it is incomplete; upload progress is reported only when the
    // download counters agree. For example, a POST that has sent 500 of 2000 bytes with no reply
    // yet (0 of 0) reports (500, 2000). When both pairs are equal, finished state included, the
    // function is not called.
    if (dlnow != dltotal) {
      (*target->function)(static_cast<std::uint64_t>(dlnow), static_cast<std::uint64_t>(dltotal));
    } else if (ulnow != ultotal) {
      (*target->function)(static_cast<std::uint64_t>(ulnow), static_cast<std::uint64_t>(ultotal));
    }
  } catch (...) {
    target->error = std::current_exception();
    // A non-zero return aborts the transfer; Perform rethrows the kept exception after
    // curl_easy_perform returns.
    return 1;
  }
  return 0;
}

// One transfer on a prepared handle: body and header targets, progress, perform, parse.
// The caller has set the URL, the method and the header list.
Response Perform(internal::CurlHandle& handle, const WriteFunction& write, const ProgressFunction& progress,
                 const std::atomic<bool>& cancelled) {
  // The record sits on the heap and moves into the Response only at the end, so a rethrown
  // callback exception simply discards it.
  auto record = std::make_unique<ResponseData>();
  std::string headerText;
  // These targets live in this frame and are read by the callbacks only while curl_easy_perform
  // below runs.
  WriteTarget writeTarget{&write, nullptr};
  ProgressTarget progressTarget{&progress, &cancelled, nullptr};

  // With a write function the body bypasses the record, so record->body stays empty; without one
  // the whole body accumulates there.
  if (write) {
    handle.SetOption(CURLOPT_WRITEFUNCTION, &WriteAdapter);
    handle.SetOption(CURLOPT_WRITEDATA, static_cast<void*>(&writeTarget));
  } else {
    handle.SetOption(CURLOPT_WRITEFUNCTION, &CollectAdapter);
    handle.SetOption(CURLOPT_WRITEDATA, static_cast<void*>(&record->body));
  }
  handle.SetOption(CURLOPT_HEADERFUNCTION, &CollectAdapter);
  handle.SetOption(CURLOPT_HEADERDATA, static_cast<void*>(&headerText));
  // Always on: the cancel flag is read in every progress call. The target is this transfer's
  // own, so no earlier request's (now gone) target stays registered.
  handle.SetOption(CURLOPT_NOPROGRESS, 0L);
  handle.SetOption(CURLOPT_XFERINFOFUNCTION, &ProgressAdapter);
  handle.SetOption(CURLOPT_XFERINFODATA, static_cast<void*>(&progressTarget));

  const CURLcode code = curl_easy_perform(handle.Get());
  // Transfer failures are not thrown: the code travels in the response, and the headers are parsed
  // even after a failure, so a partial reply fills what it can.
  HttpClient::ParseResponseHeaders(headerText, *record);

  // A callback exception takes precedence over the result code; the write error is checked first,
  // and at most one exception is raised.
  if (writeTarget.error) std::rethrow_exception(writeTarget.error);
  if (progressTarget.error) std::rethrow_exception(progressTarget.error);

  Response response(std::move(record));
  response.SetCurlCode(static_cast<std::int32_t>(code));
  return response;
}

void SetHeaderList(internal::CurlHandle& handle, const HeaderList& list) {
  // Always set, so that no list of an earlier request (already freed) stays registered.
  handle.SetOption(CURLOPT_HTTPHEADER, list.get());
}

}  // namespace

// Each byte is handled on its own, so a UTF-8 character becomes one %XX per byte. Space 0x20 gives
// '%', kHex[2], kHex[0] = "%20", so "a b&c" becomes "a%20b%26c".
std::string EscapeQueryValue(const std::string& value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string JoinParams(const Params& params) {
  std::string out;
  for (const auto& [name, value] : params) {
    // No leading separator: {"a":"1", "b":"x y"} gives "a=1&b=x%20y", and an empty map gives an
    // empty string.
    if (!out.empty()) out.push_back('&');
    out += name;
    out.push_back('=');
    out += EscapeQueryValue(value);
  }
  return out;
}

std::string UrlWithParams(const std::string& url, const Params& params) {
  if (params.empty()) return url;
  static const std::regex kHasQuery("[^?]+\\?.*", std::regex::ECMAScript);
  const char separator = std::regex_match(url, kHasQuery) ? '&' : '?';
  return url + separator + JoinParams(params);
}

namespace internal {

CurlHandle::CurlHandle() : handle_(curl_easy_init()) {
  // A throw from a constructor skips the destructor, so every failure below must free the new
  // handle itself.
  if (!handle_) throw RuntimeError("Error when trying to curl_easy_init() a handle");
  // Whatever URL a client is given, only http and https are fetched.
  const CURLcode code = platform::net::RestrictToWeb(handle_)
                            ? curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, errorBuffer_.data())
                            : CURLE_UNSUPPORTED_PROTOCOL;
  // Either failure, the protocol restriction or the error-buffer registration, frees the handle
  // and throws with an empty message, since the buffer may not be registered.
  if (code != CURLE_OK) {
    curl_easy_cleanup(handle_);
    throw LibcurlRuntimeError(static_cast<std::int32_t>(code), "");
  }
}

CurlHandle::~CurlHandle() {
  curl_easy_cleanup(handle_);
}

// The message is the error buffer as it stands, which is empty when libcurl wrote nothing into it.
void CurlHandle::Check(CURLcode code) const {
  if (code != CURLE_OK) throw LibcurlRuntimeError(static_cast<std::int32_t>(code), ErrorText());
}

}  // namespace internal

void CurlClient::SetResumeFrom(std::int64_t offset) {
  // Like every option set here, it stays on the handle until set again; 0 asks for the body from
  // its start.
  handle_.SetOption(CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(offset));
}

HttpClient::HttpClient(const std::string& url) : CurlClient(url) {
  // CurlClient has already stored url_ and created handle_, so a refused URL throws after the
  // handle exists; as a fully built member, it is freed by its own destructor.
  CheckUrl(url_);
  // Host check level 2 requires the certificate to name the host; the bundle path is applied only
  // when the machine setting yields one.
  handle_.SetOption(CURLOPT_SSL_VERIFYPEER, 1L);
  handle_.SetOption(CURLOPT_SSL_VERIFYHOST, 2L);
  const std::filesystem::path bundle = platform::Machine::GetPath(L"net", L"CaBundle");
  if (!bundle.empty()) handle_.SetOption(CURLOPT_CAINFO, bundle.c_str());
}

HttpClient::HttpClient(const std::string& url, std::int32_t port) : CurlClient(url) {
  CheckUrl(url_);
  // This port replaces any port written in the URL for this client's requests.
  handle_.SetOption(CURLOPT_PORT, static_cast<long>(port));
  handle_.SetOption(CURLOPT_SSL_VERIFYPEER, 1L);
  handle_.SetOption(CURLOPT_SSL_VERIFYHOST, 2L);
  const std::filesystem::path bundle = platform::Machine::GetPath(L"net", L"CaBundle");
  if (!bundle.empty()) handle_.SetOption(CURLOPT_CAINFO, bundle.c_str());
}

HttpClient::~HttpClient() = default;

void HttpClient::Cancel() { cancelled_.store(true); }

bool HttpClient::IsCancelled() const { return cancelled_.load(); }

void HttpClient::SetConnectTimeout(std::int32_t milliseconds) {
  handle_.SetOption(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(milliseconds));
}

void HttpClient::SetTimeout(std::int32_t milliseconds) {
  handle_.SetOption(CURLOPT_TIMEOUT_MS, static_cast<long>(milliseconds));
}

void HttpClient::SetLowSpeedLimit(std::int32_t bytesPerSecond) {
  // libcurl aborts a transfer that stays below this many bytes per second for SetLowSpeedTime
  // seconds; the check acts only when both are set.
  handle_.SetOption(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(bytesPerSecond));
}

void HttpClient::SetLowSpeedTime(std::int32_t seconds) {
  handle_.SetOption(CURLOPT_LOW_SPEED_TIME, static_cast<long>(seconds));
}

void HttpClient::SetReceiveBufferBytes(std::int32_t bytes) {
  handle_.SetOption(CURLOPT_BUFFERSIZE, static_cast<long>(bytes));
}

void HttpClient::SetCaInfo(const std::string& path) {
  // Setting a bundle path also turns verification back on, so peers and hosts stay checked.
  handle_.SetOption(CURLOPT_SSL_VERIFYPEER, 1L);
  handle_.SetOption(CURLOPT_SSL_VERIFYHOST, 2L);
  handle_.SetOption(CURLOPT_CAINFO, path.c_str());
}

std::int32_t HttpClient::GetResponseCode() {
  long status = 0;
  // A failing getinfo throws through Check rather than leaving status at 0.
  handle_.GetInfo(CURLINFO_RESPONSE_CODE, &status);
  return static_cast<std::int32_t>(status);
}

std::string HttpClient::GetReplyHeader(const std::string& name) {
  curl_header* header = nullptr;
  // Request -1: the last request of the transfer, that is the reply being received (after any
  // redirect or interim reply).
  if (curl_easy_header(handle_.Get(), name.c_str(), 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header) return {};
  // header->value points into storage libcurl keeps for the handle, so it is copied into the
  // returned string.
  return header->value ? std::string(header->value) : std::string();
}

std::int32_t HttpClient::GetPrimaryPort() {
  long port = 0;
  handle_.GetInfo(CURLINFO_PRIMARY_PORT, &port);
  return static_cast<std::int32_t>(port);
}

std::string HttpClient::GetPrimaryIp() {
  char* ip = nullptr;
  handle_.GetInfo(CURLINFO_PRIMARY_IP, &ip);
  // libcurl owns the address text; a null pointer becomes an empty string.
  return ip ? std::string(ip) : std::string();
}

Response HttpClient::Get(const Params& params, const Headers& headers, const WriteFunction& write,
                         const ProgressFunction& progress) {
  // The header list is built first, so a bad header throws before the handle's URL or method
  // changes.
  HeaderList list = BuildHeaderList(headers);
  const std::string url = UrlWithParams(url_, params);
  handle_.SetOption(CURLOPT_URL, url.c_str());
  // A GET after a POST on the same client must not send the earlier (gone) body again.
  handle_.SetOption(CURLOPT_HTTPGET, 1L);
  // list is local, so the registered pointer stays valid only until this call returns; each later
  // request registers its own list.
  SetHeaderList(handle_, list);
  return Perform(handle_, write, progress, cancelled_);
}

// Each convenience form fills the missing arguments with empty objects: an empty WriteFunction
// collects the body into the response, and an empty ProgressFunction reports nothing.
Response HttpClient::Get() { return Get(Params{}, Headers{}, WriteFunction{}, ProgressFunction{}); }
Response HttpClient::Get(const Params& params) { return Get(params, Headers{}, WriteFunction{}, ProgressFunction{}); }
Response HttpClient::Get(const Headers& headers) { return Get(Params{}, headers, WriteFunction{}, ProgressFunction{}); }
Response HttpClient::Get(const WriteFunction& write) { return Get(Params{}, Headers{}, write, ProgressFunction{}); }
Response HttpClient::Get(const ProgressFunction& progress) {
  return Get(Params{}, Headers{}, WriteFunction{}, progress);
}
Response HttpClient::Get(const Headers& headers, const WriteFunction& write) {
  return Get(Params{}, headers, write, ProgressFunction{});
}
Response HttpClient::Get(const Headers& headers, const ProgressFunction& progress) {
  return Get(Params{}, headers, WriteFunction{}, progress);
}
Response HttpClient::Get(const WriteFunction& write, const ProgressFunction& progress) {
  return Get(Params{}, Headers{}, write, progress);
}
Response HttpClient::Get(const Headers& headers, const WriteFunction& write, const ProgressFunction& progress) {
  return Get(Params{}, headers, write, progress);
}
Response HttpClient::Get(const Params& params, const Headers& headers, const ProgressFunction& progress) {
  return Get(params, headers, WriteFunction{}, progress);
}

Response HttpClient::Post(const Headers& headers, const char* body, std::size_t length,
                          const std::string& contentType, const WriteFunction& write,
                          const ProgressFunction& progress) {
  // A copy, so adding the content type leaves the caller's headers unchanged.
  Headers sent = headers;
  if (!contentType.empty()) sent.emplace("Content-Type", contentType);
  HeaderList list = BuildHeaderList(sent);
  // An empty "Expect:" entry suppresses libcurl's Expect: 100-continue header, so bodies are sent
  // without waiting for an interim reply.
  curl_slist* grown = curl_slist_append(list.get(), "Expect:");
  if (!grown) throw RuntimeError("Error when trying to curl_slist_append() a header");
  list.release();
  list.reset(grown);

  handle_.SetOption(CURLOPT_URL, url_.c_str());
  SetHeaderList(handle_, list);
  handle_.SetOption(CURLOPT_POST, 1L);
  // The pointer is taken without a copy, so the body must stay valid until Perform below returns;
  // a null body is sent as zero bytes from an empty literal.
  handle_.SetOption(CURLOPT_POSTFIELDS, body ? body : "");
  // An explicit size lets the body hold zero bytes or any bytes, rather than being measured up to
  // its first zero.
  handle_.SetOption(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? length : 0));
  return Perform(handle_, write, progress, cancelled_);
}

Response HttpClient::Post(const Headers& headers, const std::string& body, const std::string& contentType,
                          const WriteFunction& write, const ProgressFunction& progress) {
  return Post(headers, body.data(), body.size(), contentType, write, progress);
}
Response HttpClient::Post() { return Post(Headers{}, nullptr, 0, std::string(), WriteFunction{}, ProgressFunction{}); }
Response HttpClient::Post(const Headers& headers) {
  return Post(headers, nullptr, 0, std::string(), WriteFunction{}, ProgressFunction{});
}
Response HttpClient::Post(const std::string& body, const std::string& contentType) {
  return Post(Headers{}, body, contentType, WriteFunction{}, ProgressFunction{});
}
Response HttpClient::Post(const std::string& body, const std::string& contentType, const WriteFunction& write) {
  return Post(Headers{}, body, contentType, write, ProgressFunction{});
}
Response HttpClient::Post(const std::string& body, const std::string& contentType,
                          const ProgressFunction& progress) {
  return Post(Headers{}, body, contentType, WriteFunction{}, progress);
}
Response HttpClient::Post(const std::string& body, const std::string& contentType, const WriteFunction& write,
                          const ProgressFunction& progress) {
  return Post(Headers{}, body, contentType, write, progress);
}
Response HttpClient::Post(const Headers& headers, const std::string& body, const std::string& contentType) {
  return Post(headers, body, contentType, WriteFunction{}, ProgressFunction{});
}
Response HttpClient::Post(const Headers& headers, const std::string& body, const std::string& contentType,
                          const WriteFunction& write) {
  return Post(headers, body, contentType, write, ProgressFunction{});
}
Response HttpClient::Post(const Headers& headers, const std::string& body, const std::string& contentType,
                          const ProgressFunction& progress) {
  return Post(headers, body, contentType, WriteFunction{}, progress);
}
Response HttpClient::Post(const char* body, std::size_t length, const std::string& contentType) {
  return Post(Headers{}, body, length, contentType, WriteFunction{}, ProgressFunction{});
}
Response HttpClient::Post(const char* body, std::size_t length, const std::string& contentType,
                          const WriteFunction& write) {
  return Post(Headers{}, body, length, contentType, write, ProgressFunction{});
}
Response HttpClient::Post(const char* body, std::size_t length, const std::string& contentType,
                          const ProgressFunction& progress) {
  return Post(Headers{}, body, length, contentType, WriteFunction{}, progress);
}
Response HttpClient::Post(const char* body, std::size_t length, const std::string& contentType,
                          const WriteFunction& write, const ProgressFunction& progress) {
  return Post(Headers{}, body, length, contentType, write, progress);
}
Response HttpClient::Post(const Headers& headers, const char* body, std::size_t length,
                          const std::string& contentType) {
  return Post(headers, body, length, contentType, WriteFunction{}, ProgressFunction{});
}
Response HttpClient::Post(const Headers& headers, const char* body, std::size_t length,
                          const std::string& contentType, const WriteFunction& write) {
  return Post(headers, body, length, contentType, write, ProgressFunction{});
}
Response HttpClient::Post(const Headers& headers, const char* body, std::size_t length,
                          const std::string& contentType, const ProgressFunction& progress) {
  return Post(headers, body, length, contentType, WriteFunction{}, progress);
}

Response HttpClient::PostFormWith(const Headers& headers, const Params& params, const WriteFunction& write,
                                  const ProgressFunction& progress) {
  // body lives until Post returns, and Post runs the whole transfer before returning.
  const std::string body = JoinParams(params);
  return Post(headers, body, kFormContentType, write, progress);
}

Response HttpClient::PostForm(const Headers& headers, const Params& params, const ProgressFunction& progress) {
  return PostFormWith(headers, params, WriteFunction{}, progress);
}
// Form fields go through JoinParams, so values are percent-escaped and names are sent as given.
Response HttpClient::PostForm(const Params& params) {
  return PostFormWith(Headers{}, params, WriteFunction{}, ProgressFunction{});
}
Response HttpClient::PostForm(const Headers& headers, const Params& params) {
  return PostFormWith(headers, params, WriteFunction{}, ProgressFunction{});
}
Response HttpClient::PostForm(const Params& params, const WriteFunction& write) {
  return PostFormWith(Headers{}, params, write, ProgressFunction{});
}

}  // namespace async_http_client
