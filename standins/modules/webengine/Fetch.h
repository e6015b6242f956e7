#pragma once
// The engine's one fetch worker: pages and their same-origin scripts over http(s) (libcurl, TLS
// peers verified against [net] CaBundle) and files of the machine (Windows paths through the
// drive map). A request is cancelled by its flag; the worker looks at it while it waits.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace webengine {

struct FetchResult {
  bool ok = false;
  long status = 0;  // HTTP status; 0 for files and transport failures
  std::string error;  // why it failed
  std::string body;
  std::vector<std::string> scripts;  // texts of the page's external scripts, in order ("" when one failed)
};

struct FetchRequest {
  std::string url;  // http(s) URL, or empty for a file
  std::wstring file;  // Windows path of a file
  std::wstring cookieJar;  // Windows path of the view's cookie jar (empty: no cookies kept)
  std::shared_ptr<std::atomic<bool>> cancelled;
  std::function<void(FetchResult)> done;  // called on the worker
};

// Bytes read at most for a page or a script.
inline constexpr std::size_t kMaxFetchBytes = 8u << 20;

class Fetcher {
 public:
  Fetcher();
  ~Fetcher();  // cancels nothing: requests still queued are finished with "shutdown"
  void Submit(FetchRequest request);

 private:
  void Run();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<FetchRequest> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

// The origin ("scheme://host:port", lower case, default ports written out) of an http(s) URL;
// empty for anything else.
std::string OriginOf(const std::string& url);
// Resolves a script's src against the page's URL (absolute http(s), "/path" or a relative path).
std::string ResolveUrl(const std::string& base, const std::string& ref);

}  // namespace webengine
