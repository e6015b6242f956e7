/*
 * Fetches page resources for the web engine on one worker thread: Submit queues a request and
 * wakes the thread, which answers each request in arrival order through its done callback. A
 * request with an empty URL reads a file named by a Windows path through the host path map.
 * Otherwise libcurl GETs the URL with the machine's CA bundle and an optional cookie jar, then
 * fetches the page's same-origin external scripts. A shared cancelled flag ends transfers early,
 * and kMaxFetchBytes caps every body.
 */
#include "Fetch.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>

#include "Page.h"
#include "platform/core/Machine.h"
#include "platform/net/WebOnly.h"
#include "platform/fs/PathMap.h"

namespace webengine {

namespace {

struct Transfer {
  std::string body;
  const std::atomic<bool>* cancelled = nullptr;
  bool tooLarge = false;
};

size_t Write(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  // Returning fewer bytes than offered makes libcurl abort with a write error; tooLarge lets Get
  // report that as "too large" instead of libcurl's own text.
  if (transfer->body.size() + size * count > kMaxFetchBytes) {
    transfer->tooLarge = true;
    return 0;
  }
  transfer->body.append(data, size * count);
  return size * count;
}

// A non-zero return aborts the transfer, so setting the request's flag stops even a stalled
// download at libcurl's next progress call.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->cancelled->load() ? 1 : 0;
}

// The cookie jar's host file, made (0600, only the user may read it) when its folder exists;
// empty when there is none to keep.
std::string CookieJarFile(const std::wstring& jar) {
  if (jar.empty()) return std::string();
  auto host = platform::fs::ToHostPath(jar);
  if (!host || !std::filesystem::is_directory(host->parent_path())) return std::string();
  // Opened without truncation so earlier cookies survive. O_NOFOLLOW makes a symbolic link in the
  // jar's place fail the open, and the fetch then runs without cookies. fchmod also narrows a file
  // that already existed with wider rights.
  const int fd = ::open(host->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::string();
  ::fchmod(fd, 0600);
  ::close(fd);
  return host->string();
}

FetchResult Get(const std::string& url, const std::atomic<bool>& cancelled, const std::string& cookies) {
  FetchResult result;
  CURL* curl = curl_easy_init();
  if (!curl) {
    result.error = "no transfer";
    return result;
  }
  Transfer transfer;
  transfer.cancelled = &cancelled;
  const std::string ca = platform::Machine::GetPath(L"net", L"CaBundle").string();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  platform::net::RestrictToWeb(curl);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Mozilla/5.0 (wke stand-in)");
  if (!cookies.empty()) {
    // The same file is read before the request and written back by libcurl when the handle is
    // cleaned up.
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, cookies.c_str());
    curl_easy_setopt(curl, CURLOPT_COOKIEJAR, cookies.c_str());
  }
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) {
    // Cancellation is tested before size, since an abort from either callback surfaces as a curl
    // error.
    result.error = cancelled ? "cancelled" : transfer.tooLarge ? "too large" : curl_easy_strerror(code);
    return result;
  }
  // Without CURLOPT_FAILONERROR an error page downloads normally, so its status decides here and
  // its body is dropped.
  if (result.status < 200 || result.status > 299) {
    result.error = "HTTP " + std::to_string(result.status);
    return result;
  }
  result.ok = true;
  result.body = std::move(transfer.body);
  return result;
}

FetchResult ReadMachineFile(const std::wstring& file) {
  FetchResult result;
  auto host = platform::fs::ToHostPath(file);
  if (!host) {
    result.error = "no such drive";
    return result;
  }
  std::ifstream in(*host, std::ios::binary);
  if (!in) {
    result.error = "no such file";
    return result;
  }
  std::string body;
  char buffer[65536];
  // The last, partial read sets failbit but leaves gcount set, so this condition still appends it;
  // the limit is checked after each 64 KiB piece.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    body.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (body.size() > kMaxFetchBytes) {
      result.error = "too large";
      return result;
    }
  }
  result.ok = true;
  result.body = std::move(body);
  return result;
}

}  // namespace

std::string OriginOf(const std::string& url) {
  std::string lower = url;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string scheme;
  if (lower.rfind("http://", 0) == 0) scheme = "http";
  else if (lower.rfind("https://", 0) == 0) scheme = "https";
  else return std::string();
  const std::size_t start = scheme.size() + 3;
  std::size_t end = lower.find_first_of("/?#", start);
  std::string authority = lower.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (authority.empty() || authority.find('@') != std::string::npos) return std::string();
  if (authority.find(':') == std::string::npos) authority += scheme == "http" ? ":80" : ":443";
  return scheme + "://" + authority;
}

std::string ResolveUrl(const std::string& base, const std::string& ref) {
  if (!OriginOf(ref).empty()) return ref;
  const std::string origin = OriginOf(base);
  if (origin.empty()) return std::string();
  const std::size_t pathStart = base.find('/', base.find("://") + 3);
  if (!ref.empty() && ref[0] == '/') return base.substr(0, pathStart == std::string::npos ? base.size() : pathStart) + ref;
  std::string folder = pathStart == std::string::npos ? base + "/" : base.substr(0, base.find_last_of('/', base.find_first_of("?#", pathStart)) + 1);
  return folder + ref;
}

Fetcher::Fetcher() : thread_([this] { Run(); }) {}

Fetcher::~Fetcher() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so Run's wait predicate cannot miss it; requests still queued are then
    // answered as cancelled before the thread returns.
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Fetcher::Submit(FetchRequest request) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(request));
  }
  wake_.notify_all();
}

void Fetcher::Run() {
  for (;;) {
    FetchRequest request;
    bool stopping = false;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Only reached with an empty queue when stopping, since otherwise the predicate would not
      // have let the wait end.
      if (queue_.empty()) return;
      request = std::move(queue_.front());
      queue_.pop_front();
      stopping = stopping_;
    }
    FetchResult result;
    if (stopping || *request.cancelled) {
      result.error = "cancelled";
    } else if (request.url.empty()) {
      result = ReadMachineFile(request.file);
    } else {
      const std::string cookies = CookieJarFile(request.cookieJar);
      result = Get(request.url, *request.cancelled, cookies);
      if (result.ok) {
        // Same-origin external scripts come with the page, in order.
        const std::string origin = OriginOf(request.url);
        for (const std::string& src : ExternalScripts(result.body)) {
          const std::string url = ResolveUrl(request.url, src);
          FetchResult script;
          if (!url.empty() && OriginOf(url) == origin && !*request.cancelled) script = Get(url, *request.cancelled, cookies);
          // A slot is pushed for every script, empty when skipped or failed, so scripts stays
          // index-aligned with ExternalScripts' order.
          result.scripts.push_back(script.ok ? std::move(script.body) : std::string());
        }
      }
    }
    // done runs on the worker thread with the lock released, so calling Submit from it does not
    // block on mutex_.
    request.done(std::move(result));
  }
}

}  // namespace webengine
