#include "uikit/CLoadFile.h"

#include <chrono>
#include <cstring>
#include <cwctype>
#include <string>

#include "net/CCurlHttpQuery.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/core/Sync.h"
#include "platform/net/WinInet.h"
#include "platform/window/Window.h"
#include "Utility/TextConvert.h"

namespace SOUI {
namespace {

// One body limit serves both fetchers, so libcurl and WinINet reject the same oversized pictures.
constexpr std::size_t kMaxBodyBytes = platform::wininet::kMaxBodyBytes;
// The longest a WinINet wait goes without looking at the cancelled flag.
constexpr DWORD kWaitSliceMs = 100;

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::towlower(text[i]) != std::towlower(prefix[i])) return false;
  }
  return true;
}

bool IsHttpUrl(const std::wstring& url) {
  return StartsWithNoCase(url, L"http://") || StartsWithNoCase(url, L"https://");
}

// A GET that keeps at most 10 MiB and gives up within 100 ms of the task's cancellation.
class CPictureQuery : public CCurlHttpQuery {
 public:
  // cancelled is held by reference, so the task that owns the flag must outlive the query;
  // FetchWithCurl keeps the query local, which meets this.
  CPictureQuery(const std::string& url, int connectTimeoutMs, int timeoutMs, const std::atomic<bool>& cancelled)
      : CCurlHttpQuery(url, std::string(), connectTimeoutMs, timeoutMs, false), cancelled_(cancelled) {}

  // MAXFILESIZE rejects a body whose declared size is too large before it arrives; enabling
  // progress (NOPROGRESS 0) is needed for libcurl to call Progress at all.
  bool curSetOptAfter() override {
    if (!CCurlHttpQuery::curSetOptAfter()) return false;
    return setOpt(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBodyBytes)) &&
           setOpt(CURLOPT_NOPROGRESS, 0L) && setOpt(CURLOPT_XFERINFOFUNCTION, &CPictureQuery::Progress) &&
           setOpt(CURLOPT_XFERINFODATA, static_cast<void*>(this));
  }

  // Returning 0, which is less than size * count, makes libcurl abort the transfer, so a body
  // without a declared size is still cut off at the limit.
  size_t onWrite(char* data, size_t size, size_t count) override {
    if (getResponseLength() + size * count > kMaxBodyBytes) return 0;
    return CCurlHttpQuery::onWrite(data, size, count);
  }

 private:
  // A non-zero return aborts the transfer, which is how Stop reaches a running libcurl request.
  static int Progress(void* object, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<CPictureQuery*>(object)->cancelled_.load() ? 1 : 0;
  }

  const std::atomic<bool>& cancelled_;
};

// What the WinINet status callback reaches through the request's context value.
struct SWinInetContext {
  // Manual-reset events: once set they stay set until ResetEvent, so the read loop resets
  // requestComplete after each wait it satisfies.
  HANDLE handleCreated = nullptr;
  HANDLE requestComplete = nullptr;
  HANDLE handleClosed = nullptr;
  // Filled either by InternetOpenUrlW directly or by the HANDLE_CREATED callback when the open
  // completes asynchronously.
  HINTERNET request = nullptr;
  char data[4096] = {};
  // InternetReadFileExW writes the byte count back into dwBufferLength, so the loop restores
  // pointer and length before every read.
  INTERNET_BUFFERSW buffers{};
  std::string body;

  SWinInetContext() {
    handleCreated = platform::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    requestComplete = platform::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    handleClosed = platform::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    buffers.dwStructSize = sizeof(buffers);
    buffers.lpvBuffer = data;
    buffers.dwBufferLength = sizeof(data);
  }
  ~SWinInetContext() {
    for (HANDLE event : {handleCreated, requestComplete, handleClosed}) {
      if (event) platform::CloseHandle(event);
    }
  }
  bool Valid() const { return handleCreated && requestComplete && handleClosed; }
};

// The context is the value passed to InternetOpenUrlW and InternetReadFileExW; statuses other than
// these three are ignored.
void StatusCallback(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD) {
  auto* request = reinterpret_cast<SWinInetContext*>(context);
  if (request == nullptr) return;
  switch (status) {
    case INTERNET_STATUS_HANDLE_CREATED:
      // For HANDLE_CREATED the info block is an INTERNET_ASYNC_RESULT whose dwResult carries the
      // new request handle.
      if (info) request->request = reinterpret_cast<HINTERNET>(static_cast<INTERNET_ASYNC_RESULT*>(info)->dwResult);
      platform::SetEvent(request->handleCreated);
      break;
    case INTERNET_STATUS_REQUEST_COMPLETE:
      platform::SetEvent(request->requestComplete);
      break;
    case INTERNET_STATUS_HANDLE_CLOSING:
      platform::SetEvent(request->handleClosed);
      break;
    default:
      break;
  }
}

// Waits for the event in 100 ms slices until it is signalled (true), the task is cancelled or
// the limit has passed (false).
bool WaitSliced(HANDLE event, const std::atomic<bool>& cancelled, std::int64_t limitMs) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // The event is checked before the flag, so an event that is already signalled wins over a
    // cancellation. With a 7000 ms limit the loop runs at most about 70 slices.
    if (platform::WaitForSingleObject(event, kWaitSliceMs) == WAIT_OBJECT_0) return true;
    if (cancelled.load()) return false;
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (waited >= limitMs) return false;
  }
}

}  // namespace

bool CLoadFile::Run(HANDLE) {
  // retries_ of 0 or below makes no attempt and returns false.
  for (std::int32_t attempt = 0; attempt < retries_; ++attempt) {
    if (cancelled_.load()) break;
    if (LoadOnce()) return true;
  }
  return false;
}

// Only raises the flag; running attempts notice it at their next check, so the task may still be
// working when Stop returns.
bool CLoadFile::Stop() {
  cancelled_.store(true);
  return true;
}

bool CLoadFile::LoadOnce() {
  // Without a holder there is nowhere to decode into, and every attempt fails.
  if (!holder_) return false;
  static const std::wstring kFileScheme = L"file:///";
  bool loaded = false;
  if (StartsWithNoCase(url_, kFileScheme)) {
    std::wstring path = url_;
    for (std::size_t at = 0; (at = path.find(kFileScheme, at)) != std::wstring::npos;) path.erase(at, kFileScheme.size());
    loaded = holder_->LoadFromFile(path);
    if (loaded) holder_->AddState(1);
  } else {
    // WinINet is tried only after libcurl fails and only while the task is not cancelled.
    loaded = FetchWithCurl() || (!cancelled_.load() && FetchWithWinInet());
  }
  // The LPARAM is the owner pointer unchanged; the window check keeps the post from going to a
  // closed host.
  if (loaded && !cancelled_.load() && platform::IsWindow(hostWindow_)) {
    platform::PostMessageW(hostWindow_, UM_IMAGE_LOADED, 0, reinterpret_cast<LPARAM>(owner_));
  }
  return loaded;
}

bool CLoadFile::FetchWithCurl() {
  if (url_.empty() || !IsHttpUrl(url_)) return false;
  CPictureQuery query(WideToUtf8(url_), connectTimeoutMs_, receiveTimeoutMs_, cancelled_);
  if (!query.perform()) return false;
  // A body that arrived but does not decode fails this fetcher, and LoadOnce then tries WinINet.
  if (!holder_->LoadFromMemory(query.getResponse(), query.getResponseLength())) return false;
  // A cancel that comes after decoding still reports failure, so LoadOnce posts nothing.
  if (cancelled_.load()) return false;
  holder_->AddState(1);
  return true;
}

bool CLoadFile::FetchWithWinInet() {
  if (url_.empty() || !IsHttpUrl(url_)) return false;
  // INTERNET_FLAG_ASYNC makes the open and the reads complete through StatusCallback, which the
  // waits below depend on.
  HINTERNET session = platform::InternetOpenW(kWinInetAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr,
                                              INTERNET_FLAG_ASYNC);
  if (session == nullptr) return false;
  const struct {
    DWORD option;
    DWORD value;
  } options[] = {
      {INTERNET_OPTION_CONNECT_TIMEOUT, static_cast<DWORD>(connectTimeoutMs_)},
      {INTERNET_OPTION_SEND_TIMEOUT, static_cast<DWORD>(sendTimeoutMs_)},
      {INTERNET_OPTION_RECEIVE_TIMEOUT, static_cast<DWORD>(receiveTimeoutMs_)},
      {INTERNET_OPTION_CONNECT_BACKOFF, 0},
      {INTERNET_OPTION_CONNECT_RETRIES, 0},
  };
  // Backoff and retries are set to 0 because Run already retries whole attempts.
  for (auto option : options) platform::InternetSetOptionW(session, option.option, &option.value, sizeof(DWORD));
  platform::InternetSetStatusCallbackW(session, &StatusCallback);

  // The waits for the request's handle and its answer are bounded by the time-outs that
  // govern them, so a lost notification cannot hold the loader thread for ever.
  const std::int64_t answerLimitMs =
      static_cast<std::int64_t>(connectTimeoutMs_ > 0 ? connectTimeoutMs_ : 0) +
      static_cast<std::int64_t>(receiveTimeoutMs_ > 0 ? receiveTimeoutMs_ : 0) + 1000;

  auto* context = new SWinInetContext();
  bool keepContext = false;  // a request whose handle never arrived may still call back
  // The callback is removed and the session closed before the context is deleted, so no late
  // notification reaches freed memory.
  auto finish = [&](bool result) {
    platform::InternetSetStatusCallbackW(session, nullptr);
    platform::InternetCloseHandle(session);
    if (!keepContext) delete context;
    return result;
  };
  if (!context->Valid()) return finish(false);

  // When an open fails at once with an error other than ERROR_IO_PENDING, the next set with fewer
  // cache flags is tried.
  static const DWORD kFlagSets[] = {
      INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NEED_FILE,
      INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE,
      INTERNET_FLAG_RELOAD,
  };
  HINTERNET opened = nullptr;
  bool pending = false;
  for (DWORD flags : kFlagSets) {
    opened = platform::InternetOpenUrlW(session, url_.c_str(), nullptr, 0, flags,
                                        reinterpret_cast<DWORD_PTR>(context));
    if (opened != nullptr) break;
    // ERROR_IO_PENDING means the handle will arrive through HANDLE_CREATED rather than as the
    // return value.
    if (platform::GetLastError() == ERROR_IO_PENDING) {
      pending = true;
      break;
    }
  }
  if (opened == nullptr && !pending) return finish(false);

  if (opened != nullptr) {
    context->request = opened;
  } else if (!WaitSliced(context->handleCreated, std::atomic<bool>{false}, answerLimitMs)) {
    keepContext = true;
    return finish(false);
  }

  // The result of this wait is not checked; a request that is not complete shows up as a failing
  // or empty read below.
  if (WaitSliced(context->requestComplete, cancelled_, answerLimitMs)) platform::ResetEvent(context->requestComplete);

  while (!cancelled_.load()) {
    context->buffers.lpvBuffer = context->data;
    context->buffers.dwBufferLength = sizeof(context->data);
    if (!platform::InternetReadFileExW(context->request, &context->buffers, IRF_ASYNC,
                                       reinterpret_cast<DWORD_PTR>(context))) {
      const DWORD error = platform::GetLastError();
      // End of data is a normal finish and keeps the body; any other failure clears it so nothing
      // is decoded.
      if (error == ERROR_HANDLE_EOF) break;
      if (error != ERROR_IO_PENDING) {
        context->body.clear();
        break;
      }
      if (!WaitSliced(context->requestComplete, cancelled_, answerLimitMs)) {
        context->body.clear();
        break;
      }
      platform::ResetEvent(context->requestComplete);
    }
    const DWORD count = context->buffers.dwBufferLength;
    // A zero count also marks the end of the response.
    if (count == 0) break;
    // Exceeding the limit clears the body, so a cut-off picture is never decoded.
    if (context->body.size() + count > kMaxBodyBytes) {
      context->body.clear();
      break;
    }
    context->body.append(context->data, count);
  }

  if (context->request != nullptr) {
    platform::InternetCloseHandle(context->request);
    // Waiting for HANDLE_CLOSING keeps the callback from touching the context after finish deletes
    // it.
    WaitSliced(context->handleClosed, std::atomic<bool>{false}, answerLimitMs);
  }
  bool loaded = false;
  if (!cancelled_.load() && !context->body.empty()) {
    loaded = holder_->LoadFromMemory(context->body.data(), context->body.size());
    if (loaded) holder_->AddState(1);
  }
  return finish(loaded);
}

}  // namespace SOUI
