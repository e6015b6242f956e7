/*
 * Base of the libcurl requests: it owns one easy handle and a header list, sets the common
 * options, runs the transfer and collects the response body. perform calls performImpl, which runs
 * init, then curSetOptPre, curSetOptMethod and curSetOptAfter, then transfer; any step that
 * returns false stops the chain. The handle and headers survive between performs and are freed
 * only by uninit(false) in the destructor. Debug output goes to the debugger with the token
 * header's value masked.
 */
#include "net/CCurlHttpBase.h"

#include <cctype>
#include <exception>
#include <mutex>

#include "Utility/Format.h"
#include "Utility/TextConvert.h"
#include "Utility/UrlCoding.h"
#include "platform/core/DebugOutput.h"
#include "platform/core/LocalTime.h"
#include "platform/core/Machine.h"
#include "platform/net/WebOnly.h"

namespace {

// A function-local static is built on first use, so it exists even when a request is made during
// another file's static initialisation.
std::mutex& GlobalInitMutex() {
  static std::mutex mutex;
  return mutex;
}
// Read and written only under GlobalInitMutex, so concurrent first requests run curl_global_init
// once.
bool globalInitDone = false;

// The request header whose value is a secret; debug output shows it masked.
constexpr char kTokenHeader[] = "x-moorfield-token";

// The prefix must be lower case, because only the text side is lowered; kTokenHeader is.
bool StartsWithNoCase(const std::string& text, std::size_t at, const char* prefix) {
  for (std::size_t i = 0; prefix[i]; ++i) {
    if (at + i >= text.size()) return false;
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != prefix[i]) return false;
  }
  return true;
}

// Outgoing header text with the token header's value replaced by "***".
std::string MaskSecretHeaders(const std::string& text) {
  const std::size_t nameLength = sizeof kTokenHeader - 1;
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    // Each line keeps its '\n', so joining the pieces rebuilds the text; only the last line may
    // lack one.
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(pos, end - pos);
    // The colon must follow the name directly, so a longer header name that starts with it is left
    // alone. Example: "X-Moorfield-Token: abc\r\n" becomes "X-Moorfield-Token: ***\r\n", keeping
    // the sent case and the line ending.
    if (StartsWithNoCase(line, 0, kTokenHeader) && line.size() > nameLength && line[nameLength] == ':') {
      std::size_t body = line.size();
      while (body > 0 && (line[body - 1] == '\n' || line[body - 1] == '\r')) --body;
      out += line.substr(0, nameLength + 1) + " ***" + line.substr(body);
    } else {
      out += line;
    }
    pos = end;
  }
  return out;
}

}  // namespace

bool CCurlHttpGlobal::init() {
  std::lock_guard<std::mutex> lock(GlobalInitMutex());
  if (globalInitDone) return true;
  if (curl_global_init(CURL_GLOBAL_WIN32) != CURLE_OK) return false;
  globalInitDone = true;
  return true;
}

bool CCurlHttpGlobal::uninit() {
  curl_global_cleanup();
  return true;
}

CCurlHttpBase::CCurlHttpBase() : CUniteBase() { CCurlHttpBase::initData(); }

CCurlHttpBase::CCurlHttpBase(const std::string& url, const std::string& caPath, int connectTimeoutMs, int timeoutMs,
                             bool debug)
    : CCurlHttpBase() {
  // The delegated constructor first zeroes every field, then these take the caller's values; a
  // zero time-out leaves curl's default in place.
  url_ = url;
  caPath_ = caPath;
  connectTimeoutMs_ = connectTimeoutMs;
  timeoutMs_ = timeoutMs;
  debug_ = debug;
}

CCurlHttpBase::~CCurlHttpBase() {
  CCurlHttpBase::uninit(false);
  // Swapping with an empty string releases the response buffer's memory, which clear alone may
  // keep.
  std::string().swap(response_);
}

void CCurlHttpBase::initData() {
  CCurlHttpGlobal::init();
  handle_ = nullptr;
  headers_ = nullptr;
  connectTimeoutMs_ = 0;
  timeoutMs_ = 0;
  debug_ = false;
  running_ = false;
  performed_ = false;
  busy_ = false;
  curlCode_ = 0;
}

bool CCurlHttpBase::init() {
  // reset keeps the handle and headers, since uninit(true) does nothing, and clears the error
  // text, response and flags left by an earlier perform.
  reset();
  if (!initCurl()) return false;
  // Default headers are added only when the list is empty. Headers added before the first perform
  // therefore replace them, and later performs do not add them twice.
  return addDefaultHeaders();
}

bool CCurlHttpBase::perform() {
  // A perform while a transfer runs changes nothing, not even the busy flag of that transfer.
  if (running_) return true;
  // busy_ covers the whole chain including setup, while running_ covers only curl_easy_perform.
  busy_ = true;
  bool result = false;
  try {
    // Only std::exception is caught here; the flags above are restored before the error text is
    // set.
    result = performImpl();
  } catch (const std::exception& error) {
    // Nothing may leave a request object; only an allocation can throw here.
    running_ = false;
    SetErrText(L"Err:%s,%s", L"CCurlHttpBase::perform", AnsiToWide(error.what()));
    result = false;
  }
  busy_ = false;
  return result;
}

bool CCurlHttpBase::performImpl() {
  if (running_) return true;
  if (!init()) return false;
  if (!curSetOptPre()) return false;
  if (!curSetOptMethod()) return false;
  if (!curSetOptAfter()) return false;
  return transfer();
}

bool CCurlHttpBase::transfer() {
  // running_ is true only during curl_easy_perform, so a perform started from inside a callback
  // returns true at once.
  running_ = true;
  const CURLcode code = curl_easy_perform(handle_);
  // onPerformResult sees every result code, failures included, before any error text is written.
  const bool resultOk = onPerformResult(code);
  if (code != CURLE_OK) {
    curlCode_ = code;
    std::wstring text = GetErrText() ? GetErrText() : L"";
    if (!text.empty()) text += L"\r\n";
    // The curl description is appended to any error text already set, separated by CR LF.
    text += AnsiToWide(curl_easy_strerror(code));
    SetErrText(text.c_str());
    running_ = false;
    return false;
  }
  const bool whole = resultOk && isTransferWhole();
  running_ = false;
  // performed_ is set only when curl succeeded and both checks accept the transfer.
  if (whole) performed_ = true;
  return whole;
}

bool CCurlHttpBase::isTransferWhole() { return true; }

bool CCurlHttpBase::uninit(bool keep) {
  if (keep) return true;
  freeHeaders();
  // The headers are freed first, then the handle; both pointers are nulled, so a later init starts
  // fresh.
  if (handle_) {
    curl_easy_cleanup(handle_);
    handle_ = nullptr;
  }
  return true;
}

void CCurlHttpBase::refusedOption(CURLcode code) {
  curlCode_ = code;
  SetErrText(AnsiToWide(curl_easy_strerror(code)).c_str());
}

std::string CCurlHttpBase::effectiveCaPath() const {
  if (!caPath_.empty()) return caPath_;
  // With no CA path given, the machine's configured CA bundle file is used; an empty result leaves
  // curl's own default.
  return platform::Machine::GetPath(L"net", L"CaBundle").string();
}

bool CCurlHttpBase::curSetOptPre() {
  // A null proxy clears any proxy left on a reused handle.
  if (!setOpt(CURLOPT_PROXY, proxy_.empty() ? static_cast<const char*>(nullptr) : proxy_.c_str())) return false;
  if (debug_) {
    if (!setOpt(CURLOPT_VERBOSE, 1L)) return false;
    if (!setOpt(CURLOPT_DEBUGFUNCTION, &CCurlHttpBase::DebugCallback)) return false;
    if (!setOpt(CURLOPT_DEBUGDATA, static_cast<void*>(this))) return false;
  } else {
    if (!setOpt(CURLOPT_VERBOSE, 0L)) return false;
    if (!setOpt(CURLOPT_DEBUGFUNCTION, static_cast<curl_debug_callback>(nullptr))) return false;
    if (!setOpt(CURLOPT_DEBUGDATA, static_cast<void*>(nullptr))) return false;
  }
  // The encoded URL is kept in a member so the pointer given to curl stays valid through the
  // transfer.
  encodedUrl_ = EncodeUrl(getRequestUrl(), true);
  if (!setOpt(CURLOPT_URL, encodedUrl_.c_str())) return false;
  if (!platform::net::RestrictToWeb(handle_)) return false;
  if (!setOpt(CURLOPT_READFUNCTION, static_cast<curl_read_callback>(nullptr))) return false;
  if (!setOpt(CURLOPT_WRITEFUNCTION, &CCurlHttpBase::WriteCallback)) return false;
  if (!setOpt(CURLOPT_WRITEDATA, static_cast<void*>(this))) return false;
  // Peers are always verified; only the CA file varies.
  if (!setOpt(CURLOPT_SSL_VERIFYPEER, 1L)) return false;
  // Value 2 makes curl require the certificate's name to match the host.
  if (!setOpt(CURLOPT_SSL_VERIFYHOST, 2L)) return false;
  const std::string ca = effectiveCaPath();
  if (!ca.empty() && !setOpt(CURLOPT_CAINFO, ca.c_str())) return false;
  // NOSIGNAL keeps curl from using signals for its time-outs, which matters when requests run on
  // several threads.
  if (!setOpt(CURLOPT_NOSIGNAL, 1L)) return false;
  // Zero means the option is not set, leaving curl's default time-out.
  if (connectTimeoutMs_ != 0 && !setOpt(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeoutMs_))) return false;
  if (timeoutMs_ != 0 && !setOpt(CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs_))) return false;
  if (headers_ && !setOpt(CURLOPT_HTTPHEADER, headers_)) return false;
  return true;
}

bool CCurlHttpBase::curSetOptMethod() { return true; }

bool CCurlHttpBase::curSetOptAfter() { return true; }

bool CCurlHttpBase::onPerformResult(int) { return true; }

bool CCurlHttpBase::freeHeaders() {
  curl_slist_free_all(headers_);
  headers_ = nullptr;
  return true;
}

bool CCurlHttpBase::addHeader(const std::string& line) {
  // A CR or LF would split the text into more than one header line, so such a line is refused.
  if (line.find_first_of("\r\n") != std::string::npos) return false;
  curl_slist* grown = curl_slist_append(headers_, line.c_str());
  // curl_slist_append returns null on failure and leaves the old list intact, so headers_ is
  // replaced only on success.
  if (grown) headers_ = grown;
  return grown != nullptr;
}

void CCurlHttpBase::reset() {
  ClearErrText();
  uninit(true);
  response_.clear();
  running_ = false;
  performed_ = false;
  curlCode_ = 0;
}

bool CCurlHttpBase::initCurl() {
  if (handle_) return true;
  handle_ = curl_easy_init();
  if (!handle_) {
    SetErrText(L"Error:无法初始化curl,CCurlHttpBase::initCurl");
    return false;
  }
  return true;
}

bool CCurlHttpBase::addDefaultHeaders() {
  if (headers_) return true;
  addHeader("Connection: keep-alive");
  addHeader("Cache-Control: no-cache");
  return true;
}

int CCurlHttpBase::onDebug(CURL*, curl_infotype type, char* data, size_t size) {
  std::string bytes(data ? data : "", data ? size : 0);
  if (type == CURLINFO_HEADER_OUT) bytes = MaskSecretHeaders(bytes);
  SYSTEMTIME now{};
  platform::GetLocalTime(&now);
  // The stamp reads year, month and day, then hour-minute-second and milliseconds, all
  // zero-padded.
  const std::wstring stamp = FormatWString(L"%.4d%.2d%.2d %.2d-%.2d-%.2d.%.3d", now.wYear, now.wMonth, now.wDay,
                                           now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
  const std::wstring line = stamp + L" " + FormatWString(L"Type:%d,%s", static_cast<int>(type), AnsiToWide(bytes));
  platform::OutputDebugStringW(line.c_str());
  platform::OutputDebugStringW(L"\r\n");
  // curl requires the debug callback to return 0.
  return 0;
}

size_t CCurlHttpBase::onWrite(char* data, size_t size, size_t count) {
  // Returning a count other than size*count makes curl stop the transfer with a write error.
  if (!data || size == 0 || count == 0) return static_cast<size_t>(-1);
  response_.append(data, size * count);
  return size * count;
}

size_t CCurlHttpBase::WriteCallback(char* data, size_t size, size_t count, void* object) {
  try {
    // Exceptions such as bad_alloc from append must not cross curl's C frames. Here they become a
    // write error, and in DebugCallback they become 0.
    return static_cast<CCurlHttpBase*>(object)->onWrite(data, size, count);
  } catch (...) {
    return static_cast<size_t>(-1);
  }
}

int CCurlHttpBase::DebugCallback(CURL* handle, curl_infotype type, char* data, size_t size, void* object) {
  try {
    return static_cast<CCurlHttpBase*>(object)->onDebug(handle, type, data, size);
  } catch (...) {
    return 0;
  }
}
