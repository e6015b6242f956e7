#pragma once
// The older request classes: one request object owns one libcurl easy handle and runs every
// request through a fixed pipeline of virtual steps (init, options before the method, the
// method, options after it, the transfer, the result). A request is synchronous on the calling
// thread. No exception leaves these classes: a failed step gives a false result, the CURLcode
// in getCurlCode() and a readable reason in GetErrText().
//
// The HTTP status of a reply is not examined here: a transfer that libcurl completes is a
// success whatever its status, and the body of an error page becomes the response. (The file
// download, CCurlHttpFile, treats an error status as a failure.)
//
// TLS peers and host names are always verified: against the CA file given to the object, or,
// when it has none, against the machine setting [net] CaBundle (libcurl's default bundle when
// that is unset too).
//
// Header lines are "Name: value"; a line that holds a CR or LF is refused, so a value can never
// start a header of its own. Debug output (setDebug) masks the value of the token header.
#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "Utility/CUniteBase.h"

// libcurl's process-wide initialisation, done once by the first request object.
class CCurlHttpGlobal {
 public:
  // curl_global_init once per process; false (and tried again next time) when it fails.
  static bool init();
  static bool uninit();
};

class CCurlHttpBase : public CUniteBase {
 public:
  CCurlHttpBase();
  CCurlHttpBase(const std::string& url, const std::string& caPath, int connectTimeoutMs, int timeoutMs, bool debug);
  ~CCurlHttpBase() override;

  // The starting values of every member (the handle and header list are forgotten, not freed:
  // only for a new object).
  virtual void initData();
  // reset, then initCurl and addDefaultHeaders.
  virtual bool init();
  // busy around performImpl; true when the transfer completed and every step succeeded.
  virtual bool perform();
  virtual bool performImpl();
  // keep: nothing; otherwise the header list and the easy handle are freed.
  virtual bool uninit(bool keep);
  virtual bool curSetOptPre();
  virtual bool curSetOptMethod();
  virtual bool curSetOptAfter();
  // Called after every transfer with its CURLcode, before the code is examined.
  virtual bool onPerformResult(int curlCode);
  virtual bool freeHeaders();
  // One header line "Name: value". Lines added before the first perform take the place of the
  // two default lines; they stay for every later perform. False for a line with CR or LF.
  virtual bool addHeader(const std::string& line);
  // Clears the state of the last request (error text, response, flags, code); keeps the handle
  // and the header list.
  virtual void reset();
  virtual bool initCurl();
  virtual bool addDefaultHeaders();
  virtual int onDebug(CURL* handle, curl_infotype type, char* data, size_t size);
  virtual size_t onWrite(char* data, size_t size, size_t count);

  // The bytes received by the last request, followed by a NUL.
  const char* getResponse() const { return response_.c_str(); }
  std::size_t getResponseLength() const { return response_.size(); }

  void setUrl(const std::string& url) { url_ = url; }
  void setUrlOverride(const std::string& url) { urlOverride_ = url; }
  void setCaPath(const std::string& path) { caPath_ = path; }
  void setProxy(const std::string& proxy) { proxy_ = proxy; }
  void setConnectTimeout(int milliseconds) { connectTimeoutMs_ = milliseconds; }
  void setTimeout(int milliseconds) { timeoutMs_ = milliseconds; }
  int getConnectTimeout() const { return connectTimeoutMs_; }
  int getTimeout() const { return timeoutMs_; }
  void setDebug(bool debug) { debug_ = debug; }
  // urlOverride when it is not empty, else url.
  const std::string& getRequestUrl() const { return urlOverride_.empty() ? url_ : urlOverride_; }
  int getCurlCode() const { return curlCode_; }
  bool isPerformed() const { return performed_; }
  // true while perform runs or a transfer is under way.
  bool isBusy() const { return busy_.load() || running_.load(); }
  void setBusy(bool busy) { busy_.store(busy); }
  // The header list (null when there is none); owned by the object.
  curl_slist* getHeaders() const { return headers_; }

 protected:
  // curl_easy_setopt on the handle; a refused option stores its code and its text as the error
  // text (replacing any earlier text) and gives false.
  template <typename T>
  bool setOpt(CURLoption option, T value) {
    const CURLcode code = curl_easy_setopt(handle_, option, value);
    if (code == CURLE_OK) return true;
    refusedOption(code);
    return false;
  }
  void refusedOption(CURLcode code);
  // The transfer on the prepared handle, the last step of performImpl. onPerformResult sees its
  // CURLcode first; a code other than CURLE_OK is kept (getCurlCode) and its libcurl text added
  // to the error text on a line of its own. True, and performed, when the code is CURLE_OK and
  // both onPerformResult and isTransferWhole agree.
  bool transfer();
  // Asked after a transfer libcurl completed and onPerformResult accepted, while it still
  // counts as running: whether all that was wanted arrived. True here.
  virtual bool isTransferWhole();
  // The CA file a request verifies its peer against: the object's, else the machine's; empty
  // for libcurl's default.
  std::string effectiveCaPath() const;

  static size_t WriteCallback(char* data, size_t size, size_t count, void* object);
  static int DebugCallback(CURL* handle, curl_infotype type, char* data, size_t size, void* object);

  CURL* handle_ = nullptr;
  curl_slist* headers_ = nullptr;
  int connectTimeoutMs_ = 0;
  int timeoutMs_ = 0;
  bool debug_ = false;
  std::string url_;
  std::string urlOverride_;
  std::string caPath_;
  std::string response_;
  std::string proxy_;
  std::atomic<bool> running_{false};
  bool performed_ = false;
  std::atomic<bool> busy_{false};
  int curlCode_ = 0;
  // What the encoded URL option points at while a transfer runs.
  std::string encodedUrl_;
};
