/*
 * Implements a few WinINet calls over libcurl. Sessions and requests are kept in one process-wide
 * table, keyed by each object's own address. InternetOpenUrlW starts a worker thread that runs one
 * transfer through the request's multi handle. The worker appends body bytes under the request's
 * mutex and signals its condition variable. InternetReadFileExW takes from that buffer: it waits,
 * or it parks an asynchronous read that the worker fills later. InternetCloseHandle unregisters
 * the request, cancels it and joins the worker.
 */
#include "platform/net/WinInet.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/codepage/CodePage.h"
#include "platform/core/Clock.h"
#include "platform/core/Errors.h"
#include "platform/core/Machine.h"
#include "platform/net/WebOnly.h"

namespace platform {
namespace {

constexpr long kSliceMs = 100;  // how often a transfer looks at its cancel flag and time-outs

// Requests hold their session by shared_ptr, so they keep working after the session is closed. The
// time-outs and the callback are atomic because setters may run while workers read them.
struct Session {
  std::string agent;
  bool async = false;
  std::atomic<DWORD> connectTimeoutMs{60000};
  std::atomic<DWORD> sendTimeoutMs{30000};
  std::atomic<DWORD> receiveTimeoutMs{30000};
  std::atomic<INTERNET_STATUS_CALLBACK> callback{nullptr};
};

// Shared by the caller and the worker. The fields after `lock` are touched only under it.
// `cancelled` is atomic and is read without the lock.
struct Request {
  std::shared_ptr<Session> session;
  std::string url;
  DWORD_PTR context = 0;
  HINTERNET handle = nullptr;
  std::thread worker;
  std::atomic<bool> cancelled{false};
  CURLM* multi = nullptr;  // set before the worker starts, cleaned up after it ends

  std::mutex lock;
  std::condition_variable changed;
  bool begun = false;       // the reply has begun (first byte of the body) or the request ended
  bool finished = false;    // the transfer has ended
  DWORD error = 0;          // why it failed (0: it did not)
  std::string body;         // received; what is before `readAt` has been read
  std::size_t readAt = 0;
  std::size_t total = 0;    // bytes received in all
  INTERNET_BUFFERSW* pendingRead = nullptr;

  // The worker's lambda holds a shared_ptr, so this never runs while RunTransfer still uses the
  // multi handle.
  ~Request() {
    if (worker.joinable()) worker.detach();  // a request never closed, at the process's end
    if (multi) curl_multi_cleanup(multi);
  }
};

// Every live handle and what it is; a handle is never reused while it lives.
struct Handles {
  std::mutex lock;
  std::unordered_map<void*, std::shared_ptr<Session>> sessions;
  std::unordered_map<void*, std::shared_ptr<Request>> requests;
};
Handles& Table() {
  static Handles table;
  return table;
}

// The shared_ptr copy keeps the object alive for the caller even if another thread closes the
// handle meanwhile.
std::shared_ptr<Session> FindSession(HINTERNET handle) {
  std::lock_guard guard(Table().lock);
  auto it = Table().sessions.find(handle);
  return it == Table().sessions.end() ? nullptr : it->second;
}
std::shared_ptr<Request> FindRequest(HINTERNET handle) {
  std::lock_guard guard(Table().lock);
  auto it = Table().requests.find(handle);
  return it == Table().requests.end() ? nullptr : it->second;
}

// Each caller invokes this with no mutex of this file held, so a callback may read from the
// request or close it.
void Notify(const Request& request, DWORD status, void* info, DWORD length) {
  INTERNET_STATUS_CALLBACK callback = request.session->callback.load();
  if (callback && callback != INTERNET_INVALID_STATUS_CALLBACK && request.context != 0)
    callback(request.handle, request.context, status, info, length);
}

void NotifyComplete(const Request& request, DWORD_PTR result, DWORD error) {
  INTERNET_ASYNC_RESULT outcome{result, error};
  Notify(request, INTERNET_STATUS_REQUEST_COMPLETE, &outcome, sizeof outcome);
}

// An unlisted code becomes CONNECTION_ABORTED. That includes the write error libcurl gives when
// OnBody refuses a chunk over the body limit.
DWORD ErrorOf(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return 0;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_INTERNET_TIMEOUT;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
      return ERROR_INTERNET_SECURE_FAILURE;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_URL_MALFORMAT:
      return ERROR_INTERNET_INVALID_URL;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
      return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return ERROR_INTERNET_CONNECTION_RESET;
    default:
      return ERROR_INTERNET_CONNECTION_ABORTED;
  }
}

std::size_t Unread(const Request& request) { return request.body.size() - request.readAt; }

// Copies up to `size` unread bytes out; the read part is dropped now and then, not at every
// read (a large body read in small pieces would be moved again and again).
DWORD TakeBody(Request& request, void* out, std::size_t size) {
  const std::size_t count = std::min(size, Unread(request));
  if (count) std::memcpy(out, request.body.data() + request.readAt, count);
  request.readAt += count;
  // Example: after 1 MiB + 1 bytes of a 3 MiB buffer have been read, those bytes are erased and
  // readAt goes back to 0.
  if (request.readAt == request.body.size() || request.readAt > (std::size_t{1} << 20)) {
    request.body.erase(0, request.readAt);
    request.readAt = 0;
  }
  return static_cast<DWORD>(count);
}

// Hands what has arrived to a waiting asynchronous read; true when one was completed. Called
// with the request locked.
bool FillPendingRead(Request& request) {
  if (!request.pendingRead) return false;
  // A parked read waits while nothing is unread. Once the transfer has finished, it completes with
  // 0 bytes, which is how the end is reported.
  if (Unread(request) == 0 && !request.finished) return false;
  INTERNET_BUFFERSW* read = request.pendingRead;
  read->dwBufferLength = TakeBody(request, read->lpvBuffer, read->dwBufferLength);
  request.pendingRead = nullptr;
  return true;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* request = static_cast<Request*>(user);
  const std::size_t bytes = size * count;
  bool begunNow = false, readDone = false;
  {
    std::lock_guard guard(request->lock);
    // Returning 0 makes libcurl fail the transfer. The refused chunk is not appended, so the body
    // stays at or below the limit.
    if (request->total + bytes > wininet::kMaxBodyBytes) return 0;  // ends the transfer
    request->body.append(data, bytes);
    request->total += bytes;
    begunNow = !request->begun;
    request->begun = true;
    readDone = FillPendingRead(*request);
  }
  request->changed.notify_all();
  if (request->session->async) {
    if (begunNow) NotifyComplete(*request, reinterpret_cast<DWORD_PTR>(request->handle), 0);
    if (readDone) NotifyComplete(*request, 1, 0);
  }
  return bytes;
}

// Runs on the worker thread. It drives one easy handle through the request's multi handle in
// slices of at most kSliceMs. At the end it publishes finished and error.
void RunTransfer(Request& request) {
  CURL* easy = curl_easy_init();
  DWORD error = 0;
  if (!easy) {
    error = ERROR_NOT_ENOUGH_MEMORY;
  } else {
    const Session& session = *request.session;
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    net::RestrictToWeb(easy);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, session.agent.c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<DWORD>(session.connectTimeoutMs, 1)));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string ca = Machine::GetPath(L"net", L"CaBundle").string();
    if (!ca.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &request);
    curl_multi_add_handle(request.multi, easy);

    // The receive time-out limits a stall, not the whole transfer. With 30000 ms, a body arriving
    // one byte every 20 s never times out. A wait before the first byte counts as a stall too.
    const std::uint64_t receiveMs = std::max<DWORD>(session.receiveTimeoutMs, 1);
    std::uint64_t lastTotal = 0;
    std::uint64_t lastChange = Clock().NowMs();
    int running = 1;
    while (running) {
      if (curl_multi_perform(request.multi, &running) != CURLM_OK) {
        error = ERROR_INTERNET_CONNECTION_ABORTED;
        break;
      }
      // An end is checked before the cancel flag, so a transfer that has already completed is
      // judged by its libcurl result.
      if (!running) break;
      if (request.cancelled) {
        error = ERROR_INTERNET_OPERATION_CANCELLED;
        break;
      }
      std::uint64_t total = 0;
      {
        std::lock_guard guard(request.lock);
        total = request.total;
      }
      const std::uint64_t now = Clock().NowMs();
      if (total != lastTotal) {
        lastTotal = total;
        lastChange = now;
      } else if (now - lastChange >= receiveMs) {
        error = ERROR_INTERNET_TIMEOUT;
        break;
      }
      curl_multi_poll(request.multi, nullptr, 0, kSliceMs, nullptr);
    }
    if (error == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(request.multi, &left))
        if (message->msg == CURLMSG_DONE) error = ErrorOf(message->data.result);
    }
    curl_multi_remove_handle(request.multi, easy);
    curl_easy_cleanup(easy);
  }
  bool begunNow = false, readDone = false;
  {
    std::lock_guard guard(request.lock);
    request.finished = true;
    request.error = error;
    // begun is set even on failure, so a synchronous open waiting on it wakes up and sees finished
    // and error.
    begunNow = !request.begun;
    request.begun = true;
    readDone = FillPendingRead(request);
  }
  request.changed.notify_all();
  if (request.session->async && !request.cancelled) {
    if (begunNow) NotifyComplete(request, error ? 0 : reinterpret_cast<DWORD_PTR>(request.handle), error);
    if (readDone) NotifyComplete(request, error ? 0 : 1, error);
  }
}

// Only the scheme prefix is tested, after folding the first eight bytes to lower case. The
// protocol limits of a transfer come from RestrictToWeb.
bool IsWebUrl(const std::string& url) {
  std::string head = url.substr(0, 8);
  for (char& c : head) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return head.starts_with("http://") || head.starts_with("https://");
}

}  // namespace

// Access type, proxy and bypass are taken and not used. The table keeps the session alive until it
// is closed.
HINTERNET InternetOpenW(const wchar_t* agent, DWORD, const wchar_t*, const wchar_t*, DWORD flags) {
  auto session = std::make_shared<Session>();
  session->agent = agent ? codepage::WideToUtf8Bytes(agent) : std::string();
  session->async = (flags & INTERNET_FLAG_ASYNC) != 0;
  std::lock_guard guard(Table().lock);
  void* handle = session.get();
  Table().sessions.emplace(handle, std::move(session));
  return handle;
}

BOOL InternetSetOptionW(HINTERNET handle, DWORD option, void* buffer, DWORD length) {
  std::shared_ptr<Session> session = FindSession(handle);
  if (!session) {
    SetLastError(FindRequest(handle) ? ERROR_INTERNET_INCORRECT_HANDLE_TYPE : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!buffer || length < sizeof(DWORD)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD value = 0;
  std::memcpy(&value, buffer, sizeof value);
  switch (option) {
    case INTERNET_OPTION_CONNECT_TIMEOUT:
      session->connectTimeoutMs = value;
      return TRUE;
    case INTERNET_OPTION_SEND_TIMEOUT:
      session->sendTimeoutMs = value;
      return TRUE;
    case INTERNET_OPTION_RECEIVE_TIMEOUT:
      session->receiveTimeoutMs = value;
      return TRUE;
    case INTERNET_OPTION_CONNECT_RETRIES:
    case INTERNET_OPTION_CONNECT_BACKOFF:
      return TRUE;
    default:
      SetLastError(ERROR_INTERNET_INVALID_OPTION);
      return FALSE;
  }
}

INTERNET_STATUS_CALLBACK InternetSetStatusCallbackW(HINTERNET handle, INTERNET_STATUS_CALLBACK callback) {
  std::shared_ptr<Session> session = FindSession(handle);
  if (!session) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return INTERNET_INVALID_STATUS_CALLBACK;
  }
  // The exchange is atomic, so a worker's Notify sees either the old callback or the new one.
  return session->callback.exchange(callback);
}

HINTERNET InternetOpenUrlW(HINTERNET handle, const wchar_t* url, const wchar_t*, DWORD, DWORD, DWORD_PTR context) {
  std::shared_ptr<Session> session = FindSession(handle);
  if (!session) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!url || !*url) {
    SetLastError(ERROR_INTERNET_INVALID_URL);
    return nullptr;
  }
  auto request = std::make_shared<Request>();
  request->session = session;
  request->url = codepage::WideToUtf8Bytes(url);
  request->context = context;
  // The URL is checked before registration, so a refused URL leaves nothing in the table.
  if (!IsWebUrl(request->url)) {
    SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    return nullptr;
  }
  request->multi = curl_multi_init();
  if (!request->multi) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  request->handle = request.get();
  {
    std::lock_guard guard(Table().lock);
    Table().requests.emplace(request->handle, request);
  }
  // The thread holds the request too: a request closed from its own callback lives until the
  // thread has ended.
  Request& live = *request;
  if (session->async) {
    live.worker = std::thread([request] {
      INTERNET_ASYNC_RESULT created{reinterpret_cast<DWORD_PTR>(request->handle), 0};
      Notify(*request, INTERNET_STATUS_HANDLE_CREATED, &created, sizeof created);
      RunTransfer(*request);
    });
    SetLastError(ERROR_IO_PENDING);
    return nullptr;
  }
  live.worker = std::thread([request] { RunTransfer(*request); });
  std::unique_lock guard(live.lock);
  live.changed.wait(guard, [&live] { return live.begun; });  // the transfer bounds the wait
  // The lock is dropped first: the close joins the worker and sends HANDLE_CLOSING.
  if (live.finished && live.error != 0) {
    const DWORD error = live.error;
    guard.unlock();
    InternetCloseHandle(live.handle);
    SetLastError(error);
    return nullptr;
  }
  return live.handle;
}

BOOL InternetReadFileExW(HINTERNET handle, INTERNET_BUFFERSW* buffers, DWORD flags, DWORD_PTR) {
  std::shared_ptr<Request> request = FindRequest(handle);
  if (!request) {
    SetLastError(FindSession(handle) ? ERROR_INTERNET_INCORRECT_HANDLE_TYPE : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!buffers || (!buffers->lpvBuffer && buffers->dwBufferLength)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::unique_lock guard(request->lock);
  if (request->pendingRead) {
    SetLastError(ERROR_INVALID_PARAMETER);  // one read at a time
    return FALSE;
  }
  // IRF_SYNC forces a blocking read even in an asynchronous session.
  const bool async = request->session->async && (flags & IRF_SYNC) == 0;
  if (!async) request->changed.wait(guard, [&] { return Unread(*request) > 0 || request->finished; });
  // Reached only in asynchronous reads. The caller's buffers are kept and filled later by OnBody
  // or RunTransfer, so they must stay valid until the completion.
  if (Unread(*request) == 0 && !request->finished) {
    request->pendingRead = buffers;
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }
  // Buffered bytes are still handed out after a failure; the error shows once they are gone. A
  // clean end returns TRUE with 0 bytes.
  if (Unread(*request) == 0 && request->error != 0) {
    SetLastError(request->error);
    return FALSE;
  }
  buffers->dwBufferLength = TakeBody(*request, buffers->lpvBuffer, buffers->dwBufferLength);
  return TRUE;
}

BOOL InternetCloseHandle(HINTERNET handle) {
  std::shared_ptr<Request> request;
  {
    std::lock_guard guard(Table().lock);
    if (Table().sessions.erase(handle)) return TRUE;  // its requests keep what they need of it
    auto it = Table().requests.find(handle);
    if (it == Table().requests.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    request = std::move(it->second);
    Table().requests.erase(it);
  }
  // The flag is set before the wake, so the worker sees it when it leaves curl_multi_poll.
  request->cancelled = true;
  curl_multi_wakeup(request->multi);
  if (request->worker.joinable()) {
    // A close from a callback runs on the worker itself, where join would deadlock.
    if (request->worker.get_id() == std::this_thread::get_id()) {
      request->worker.detach();  // closed from its own callback: the thread ends by itself
    } else {
      request->worker.join();
    }
  }
  Notify(*request, INTERNET_STATUS_HANDLE_CLOSING, &request->handle, sizeof request->handle);
  return TRUE;
}

}  // namespace platform
