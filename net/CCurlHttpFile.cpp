/*
 * Downloads one URL into one local file through the base class's pipeline of steps. performImpl
 * runs init and then curSetOptPre, which sizes the local file on resume, asks for the remote size
 * with a separate header-only query, checks disk space and only then opens the file. After that
 * come the method and after-method options and transfer. During the transfer, onWrite appends the
 * body to the file, capped at the remote size. onProgress updates downloadedSize_ and speed_,
 * informs the sink and applies pause requests. Other threads only set the atomic flags cancel_ and
 * paused_; the transfer thread acts on them, and the static helpers use their own easy handles for
 * header queries and file names.
 */
#include "net/CCurlHttpFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "Utility/CRegEx.h"
#include "Utility/PathFileDisk.h"
#include "Utility/PathText.h"
#include "Utility/TextConvert.h"
#include "Utility/UrlCoding.h"
#include "platform/core/Clock.h"
#include "platform/core/Machine.h"
#include "platform/net/WebOnly.h"
#include "platform/fs/FileApi.h"

namespace {

// A header query that the caller gave no transfer time-out ends after this long.
constexpr int kHeaderQueryTimeoutMs = 60000;
// How often the destructor looks whether a running download has ended.
constexpr DWORD kBusyPollMs = 200;

// The case of header and parameter names does not matter in HTTP (and HTTP/2 sends them in
// lower case).
constexpr char kDispositionPattern[] = R"((?i)Content-Disposition:[^\r\n]+?filename=([^\s]+))";

// Frees a header query's own easy handle on every return path of queryHeaders.
struct EasyDeleter {
  void operator()(CURL* handle) const {
    if (!handle) return;
    curl_easy_reset(handle);
    curl_easy_cleanup(handle);
  }
};

// Header callback: appends each header line to the std::string given as HEADERDATA; returning the
// full byte count tells libcurl that every byte was taken.
size_t AppendText(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Takes and discards any body bytes; returning less than size * count would count as a write
// error.
size_t DropBody(char*, size_t size, size_t count, void*) { return size * count; }

// Progress callback of a header query: returning 1 aborts it once the cancel flag is set, so
// setCancel also stops the query made in curSetOptPre.
int QueryProgress(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(cancel)->load() ? 1 : 0;
}

// A file name as the last element of a path, never a way out of the folder it is put in.
std::wstring PlainFileName(const std::wstring& name) {
  // Both separators count, so "dir/..\\setup.exe" gives "setup.exe".
  const std::size_t separator = name.find_last_of(L"/\\");
  std::wstring plain = separator == std::wstring::npos ? name : name.substr(separator + 1);
  if (plain.empty() || plain == L"." || plain == L"..") return {};
  for (wchar_t c : plain) {
    if (c == L':' || c < 0x20 || c == 0x7F) return {};
  }
  return plain;
}

// The full path of a name in a folder (the current folder when empty); empty when the folder's
// full path does not fit.
std::wstring PathInFolder(const std::wstring& folder, const std::wstring& name) {
  std::wstring full;
  // An empty folder means the current folder; the name is appended straight after the normalized
  // folder path.
  GetFullPath(folder.empty() ? L".\\" : folder.c_str(), full);
  if (full.empty()) return {};
  NormalizeDirPath(full);
  return full + name;
}

}  // namespace

// The qualified call sets only this class's members.
CCurlHttpFile::CCurlHttpFile() : CCurlHttpBase() { CCurlHttpFile::initData(); }

CCurlHttpFile::CCurlHttpFile(const std::wstring& localPath, const std::string& url, const std::string& caPath,
                             int connectTimeoutMs, int timeoutMs, bool debug)
    : CCurlHttpBase(url, caPath, connectTimeoutMs, timeoutMs, debug) {
  CCurlHttpFile::initData();
  localPath_ = localPath;
}

// cancel_ makes the next progress step return 1; resuming first clears a pending pause, and the
// loop then waits until perform has cleared busy_.
CCurlHttpFile::~CCurlHttpFile() {
  cancel_ = true;
  resumeDownload();
  while (busy_.load()) platform::Sleep(kBusyPollMs);
}

void CCurlHttpFile::initData() {
  downloadedSize_ = 0;
  remoteSize_ = 0;
  resumeOffset_ = 0;
  cancel_ = false;
  alreadyComplete_ = false;
  resume_ = false;
  paused_ = false;
  pauseApplied_ = false;
  progressSink_ = nullptr;
  userData_ = nullptr;
}

bool CCurlHttpFile::perform() {
  // A perform on a paused download lets it go on; it starts nothing new.
  if (paused_) {
    resumeDownload();
    return true;
  }
  return CCurlHttpBase::perform();
}

bool CCurlHttpFile::performImpl() {
  // A transfer already under way on this object: nothing new starts.
  if (running_) return true;
  if (paused_) {
    resumeDownload();
    return true;
  }
  if (!init()) return false;
  if (!curSetOptPre()) return false;
  // The local file already has the remote size, so no file is opened and no transfer made.
  if (alreadyComplete_) return true;
  if (!curSetOptMethod()) return false;
  if (!curSetOptAfter()) return false;
  return transfer();
}

bool CCurlHttpFile::isTransferWhole() { return downloadChkFinish(); }

CCurlHttpFile::SQuery CCurlHttpFile::queryOptions() const {
  SQuery query;
  query.caPath = caPath_;
  query.connectTimeoutMs = connectTimeoutMs_;
  query.timeoutMs = timeoutMs_;
  query.cancel = &cancel_;
  return query;
}

bool CCurlHttpFile::curSetOptPre() {
  const std::string url = getRequestUrl();
  // Everything is known before the target is opened: an existing file is never emptied for a
  // download that cannot take place.
  localFileSizeInit();
  curl_off_t length = 0;
  // Both -1 (no size reported) and 0 end here.
  if (!queryHeaders(url, headers_, queryOptions(), &length, nullptr) || length <= 0) {
    remoteSize_ = 0;
    SetErrText(L"remote file size can't get,%s,%s", AnsiToWide(url), L"CCurlHttpFile::curSetOptPre");
    return false;
  }
  remoteSize_ = static_cast<std::uint64_t>(length);
  // init has reset downloadedSize_ to 0, so only with resume can it equal the remote size, e.g. an
  // existing 1000-byte file for a 1000-byte remote one.
  if (remoteSize_ == downloadedSize_) {
    alreadyComplete_ = true;
    return true;
  }
  // Only the bytes still missing need room.
  const std::uint64_t missing = remoteSize_ > downloadedSize_ ? remoteSize_ - downloadedSize_ : 0;
  if (!localPath_.empty() && !HasEnoughDiskSpace(localPath_, missing, 0)) {
    SetErrText(L"disk not enough space,%s,%s", localPath_, L"CCurlHttpFile::curSetOptPre");
    return false;
  }
  if (!localFileInit()) return false;
  if (!CCurlHttpBase::curSetOptPre()) return false;
  // 0 without resume, so the whole file is fetched; with resume the range starts at the existing
  // size, matching the "ab" mode of localFileInit.
  if (!setOpt(CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(downloadedSize_.load()))) return false;
  if (!setOpt(CURLOPT_XFERINFOFUNCTION, &CCurlHttpFile::ProgressCallback)) return false;
  // ProgressCallback casts this pointer back to the object.
  if (!setOpt(CURLOPT_XFERINFODATA, static_cast<void*>(this))) return false;
  if (!setOpt(CURLOPT_NOPROGRESS, 0L)) return false;
  if (!setOpt(CURLOPT_TCP_KEEPALIVE, 1L)) return false;
  if (!setOpt(CURLOPT_TCP_KEEPIDLE, 120L)) return false;
  // An error page is not the file.
  if (!setOpt(CURLOPT_FAILONERROR, 1L)) return false;
  return true;
}

bool CCurlHttpFile::localFileInit() {
  if (localPath_.empty()) return true;
  // "ab" keeps the existing bytes that the resume offset counts; "wb" empties the file.
  std::FILE* file = platform::_wfopen(localPath_.c_str(), resume_ ? L"ab" : L"wb");
  if (!file) {
    SetErrText(L"file can't open,%s,%s", localPath_, L"CCurlHttpFile::localFileInit");
    return false;
  }
  localFile_ = std::shared_ptr<std::FILE>(file, FileCloser());
  // Counts per transfer; resumeOffset_ + written_ is the file's length.
  written_ = 0;
  return true;
}

bool CCurlHttpFile::localFileSizeInit() {
  if (!resume_ || localPath_.empty()) return true;
  // When the file does not exist, the offsets stay 0 from reset and "ab" creates it.
  struct _stat64 status {};
  if (platform::_wstat64(localPath_.c_str(), &status) == 0) {
    resumeOffset_ = static_cast<std::uint64_t>(status.st_size);
    downloadedSize_ = resumeOffset_;
  }
  return true;
}

bool CCurlHttpFile::onPerformResult(int) {
  // Closing the file flushes its bytes before the result is examined.
  localFile_.reset();
  // A transfer that ended while paused leaves nothing paused behind.
  paused_ = false;
  pauseApplied_ = false;
  return true;
}

void CCurlHttpFile::reset() {
  CCurlHttpBase::reset();
  downloadedSize_ = 0;
  remoteSize_ = 0;
  resumeOffset_ = 0;
  cancel_ = false;
  localFile_.reset();
  alreadyComplete_ = false;
  paused_ = false;
  pauseApplied_ = false;
  speed_ = 0;
}

size_t CCurlHttpFile::onWrite(char* data, size_t size, size_t count) {
  if (!localFile_) return CCurlHttpBase::onWrite(data, size, count);
  // A result other than the byte count makes libcurl abort with a write error.
  if (!data || size == 0 || count == 0) return static_cast<size_t>(-1);
  const size_t bytes = size * count;
  // Never more than the remote size announced: the transfer fails at the first block past it.
  const std::uint64_t held = resumeOffset_ + written_;
  // Remote 1000, offset 400, written 500: held 900, room 100, so a 150-byte block fails. The min
  // keeps the subtraction from wrapping when held exceeds the remote size.
  if (remoteSize_ > 0 && bytes > remoteSize_ - std::min<std::uint64_t>(held, remoteSize_)) {
    SetErrText(L"file down size is larger than remote size,%s", L"CCurlHttpFile::onWrite");
    return static_cast<size_t>(-1);
  }
  written_ += bytes;
  if (std::fwrite(data, 1, bytes, localFile_.get()) < bytes) {
    SetErrText(L"file down size is not match,%s", L"CCurlHttpFile::onWrite");
    return static_cast<size_t>(-1);
  }
  return bytes;
}

// Compares the wanted state with the applied one; when curl_easy_pause fails, pauseApplied_ stays
// and the next progress step tries again. Only receiving is paused.
void CCurlHttpFile::applyPauseRequest() {
  // libcurl lets only the transfer's own thread pause and continue it.
  const bool wantPaused = paused_;
  if (wantPaused != pauseApplied_ && handle_ &&
      curl_easy_pause(handle_, wantPaused ? CURLPAUSE_RECV : CURLPAUSE_CONT) == CURLE_OK)
    pauseApplied_ = wantPaused;
}

int CCurlHttpFile::onProgress(curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
  if (cancel_) return 1;
  applyPauseRequest();
  // now counts this transfer's bytes only: offset 400 plus 250 received gives 650. Skipping 0
  // keeps the resumed size visible before the first bytes.
  if (now > 0) downloadedSize_ = static_cast<std::uint64_t>(now) + resumeOffset_;
  curl_off_t speed = 0;
  // Cached so that getDownloadSpeed on another thread never touches the handle during a transfer.
  if (handle_ && curl_easy_getinfo(handle_, CURLINFO_SPEED_DOWNLOAD_T, &speed) == CURLE_OK)
    speed_ = static_cast<double>(speed);
  const int result = progressSink_ ? progressSink_->onProgress(this, downloadedSize_, remoteSize_) : 0;
  // A pause the sink asked for takes effect before any more data is read.
  if (result == 0) applyPauseRequest();
  return result;
}

int CCurlHttpFile::ProgressCallback(void* object, curl_off_t total, curl_off_t now, curl_off_t uploadTotal,
                                    curl_off_t uploadNow) {
  // No exception may pass through libcurl; one thrown by a sink aborts the transfer instead.
  try {
    return static_cast<CCurlHttpFile*>(object)->onProgress(total, now, uploadTotal, uploadNow);
  } catch (...) {
    return 1;
  }
}

double CCurlHttpFile::getDownloadSpeed() const {
  if (running_) return speed_;
  if (!handle_) return 0;
  curl_off_t speed = 0;
  if (curl_easy_getinfo(handle_, CURLINFO_SPEED_DOWNLOAD_T, &speed) != CURLE_OK) return 0;
  return static_cast<double>(speed);
}

// Only sets the flag; the transfer thread applies it at its next progress step.
bool CCurlHttpFile::pauseDownload() {
  if (!running_ || !handle_) return false;
  paused_ = true;
  return true;
}

bool CCurlHttpFile::resumeDownload() {
  if (!running_) return false;
  // Not paused: already going on, so nothing to do.
  if (!paused_) return true;
  if (!handle_) return false;
  paused_ = false;
  return true;
}

bool CCurlHttpFile::downloadChkFinish() {
  // A connection that closes at 900 of 1000 bytes fails here; the 900 bytes stay for a resumed
  // perform.
  if (downloadedSize_ == remoteSize_) return true;
  SetErrText(L"file download not finish,%s", L"CCurlHttpFile::downloadChkFinish");
  return false;
}

bool CCurlHttpFile::queryHeaders(const std::string& url, curl_slist* headers, const SQuery& query,
                                 curl_off_t* length, std::string* headerText) {
  if (length) *length = 0;
  if (url.empty()) return false;
  // A handle of its own, so handle_ is left untouched and the static callers need no object.
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return false;
  CURL* h = easy.get();
  const std::string encoded = EncodeUrl(url, true);
  std::string ca = query.caPath;
  // The machine's CaBundle when the query has no CA file; empty leaves libcurl's default.
  if (ca.empty()) ca = platform::Machine::GetPath(L"net", L"CaBundle").string();
  std::string text;
  bool ok = curl_easy_setopt(h, CURLOPT_URL, encoded.c_str()) == CURLE_OK;
  ok = ok && platform::net::RestrictToWeb(h);
  // NOBODY alone would send HEAD; the custom method makes the server see a GET whose body is not
  // read.
  ok = ok && curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET") == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_NOBODY, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &DropBody) == CURLE_OK;
  // An error status fails the query, so an error page's length is never taken as the file size.
  ok = ok && curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  if (ok && !ca.empty()) ok = curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str()) == CURLE_OK;
  if (ok && headers) ok = curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers) == CURLE_OK;
  if (ok && query.connectTimeoutMs != 0)
    ok = curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(query.connectTimeoutMs)) == CURLE_OK;
  // libcurl treats 0 as no limit; a query without a time-out still ends after 60 seconds.
  const long timeout = query.timeoutMs != 0 ? query.timeoutMs : kHeaderQueryTimeoutMs;
  ok = ok && curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout) == CURLE_OK;
  if (ok && query.cancel) {
    ok = curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &QueryProgress) == CURLE_OK;
    // The cast only satisfies libcurl's void*; QueryProgress only reads the flag.
    ok = ok && curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(query.cancel)) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  }
  if (ok && headerText) {
    ok = curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &AppendText) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_HEADERDATA, static_cast<void*>(&text)) == CURLE_OK;
  }
  if (!ok || curl_easy_perform(h) != CURLE_OK) return false;
  curl_off_t reported = -1;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &reported) != CURLE_OK) reported = -1;
  if (length) *length = reported;
  if (headerText) *headerText = std::move(text);
  return true;
}

std::uint64_t CCurlHttpFile::getRemoteFileSize(const std::string& url, curl_slist* headers) {
  curl_off_t length = 0;
  if (!queryHeaders(url, headers, SQuery{}, &length, nullptr) || length <= 0) return 0;
  return static_cast<std::uint64_t>(length);
}

std::wstring CCurlHttpFile::remoteFileName(const std::string& url, curl_slist* headers, const SQuery& query) {
  if (url.empty()) return {};
  std::wstring name;
  std::string headerText;
  // Group 1 is the text after "filename=" up to the first blank. For example, "\"setup.exe\";"
  // loses the ';', then the closing quote, then the opening quote.
  if (queryHeaders(url, headers, query, nullptr, &headerText) && !headerText.empty()) {
    CRegExA regex;
    name = Utf8ToWide(regex.GetMatchText(kDispositionPattern, headerText, 1, ""));
    if (!name.empty() && name.back() == L';') name.pop_back();
    if (!name.empty() && name.back() == L'"') name.pop_back();
    if (!name.empty() && name.front() == L'"') name.erase(0, 1);
    name = PlainFileName(name);
  }
  if (name.empty()) {
    // The URL is unescaped so that percent escapes become characters in the fallback name.
    const std::string decoded = UrlUnescape(EncodeUrl(url, true));
    name = PlainFileName(GetFileNameFromPath(Utf8ToWide(decoded), false));
  }
  return name;
}

bool CCurlHttpFile::getRemoteFileName(const std::string& url, curl_slist* headers, std::wstring& name) {
  // Default query: the machine's CA file, the 60-second time-out and no cancel flag.
  name = remoteFileName(url, headers, SQuery{});
  return !name.empty();
}

std::wstring CCurlHttpFile::makeLocalPath(const std::string& url, curl_slist* headers, const std::wstring& folder) {
  std::wstring name;
  if (!getRemoteFileName(url, headers, name)) return {};
  return PathInFolder(folder, name);
}

bool CCurlHttpFile::setLocalPath(const std::string& url, const std::wstring& folder) {
  // Uses the object's headers and options, so setCancel also stops this query.
  const std::wstring name = remoteFileName(url, headers_, queryOptions());
  const std::wstring path = name.empty() ? std::wstring() : PathInFolder(folder, name);
  if (path.empty()) return false;
  // With no folder given, the directory of the resolved path is created; a non-zero result is a
  // failure.
  const std::wstring toCreate = folder.empty() ? GetDirectoryOfPath(path) : folder;
  if (CreateDirectoryRecursive(toCreate.c_str()) != 0) {
    SetErrText(L"Create Dir Err,%s", toCreate);
    return false;
  }
  // The path is kept only once its folder exists.
  localPath_ = path;
  return true;
}
