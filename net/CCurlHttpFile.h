#pragma once
// The file download of the request classes: one perform downloads one URL into one local file
// (a Windows path such as "C:\Downloads\setup.exe"), continues a partial file when resume is
// set, reports progress to a sink, and can be cancelled, paused and resumed from another thread.
//
// Before the target file is opened, the remote size is asked for (a header-only GET), the
// existing file's size is taken when resuming, and the free space of the target's drive is
// checked for the bytes still missing. A failed check leaves an existing file untouched. A
// remote size of 0, or none at all, fails the download ("remote file size can't get"): an empty
// file cannot be downloaded. A file that already has the remote size is complete: perform
// returns true without a transfer. A reply with an error status (404, 416, ...) fails the
// transfer; no error page is ever written into the file. Nothing past the remote size is ever
// written: a body longer than announced fails at its first block beyond it.
//
// The body goes to the local file only; without a local path it goes to the response
// (getResponse). Bytes received before a failure stay in the file, so a later perform with
// resume set continues it.
//
// The file name of setLocalPath / makeLocalPath comes from the server's Content-Disposition
// header ("filename=", cut at the first blank, quotes and a final ';' removed) or else from the
// last element of the URL path (query text included). Either way it is reduced to a plain
// name: what follows the last '/' or '\'; a name that is empty, "." or "..", or that holds ':'
// or a control character, is no name.
//
// Threads: perform runs on one thread; setCancel, pauseDownload, resumeDownload,
// getDownloadedSize, getDownloadSpeed and the destructor may be called from any other. A pause
// or resume is carried out by the transfer's own thread at its next progress step (libcurl
// calls it at least once a second, also while paused), as libcurl requires. The destructor
// cancels a running download and waits until it has ended.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "net/CCurlHttpBase.h"

class CCurlHttpFile;

// Receives the progress of a download on the transfer's thread; a non-zero result aborts it.
class CCurlHttpFileInterface {
 public:
  virtual ~CCurlHttpFileInterface() = default;
  virtual int onProgress(CCurlHttpFile* file, std::uint64_t downloaded, std::uint64_t total) = 0;
};

class CCurlHttpFile : public CCurlHttpBase {
 public:
  // An object without URL or path.
  CCurlHttpFile();
  CCurlHttpFile(const std::wstring& localPath, const std::string& url, const std::string& caPath,
                int connectTimeoutMs, int timeoutMs, bool debug);
  ~CCurlHttpFile() override;

  void initData() override;
  // A perform on a paused download resumes it and returns true at once.
  bool perform() override;
  bool performImpl() override;
  bool curSetOptPre() override;
  bool onPerformResult(int curlCode) override;
  // downloadChkFinish: a transfer that ends short of the remote size fails.
  bool isTransferWhole() override;
  void reset() override;
  size_t onWrite(char* data, size_t size, size_t count) override;

  // Opens the local path for writing ("ab" with resume, else "wb"); true without a local path.
  virtual bool localFileInit();
  // With resume: the size of the existing file becomes the resume offset.
  virtual bool localFileSizeInit();
  // The transfer-information step; non-zero aborts the transfer.
  virtual int onProgress(curl_off_t total, curl_off_t now, curl_off_t uploadTotal, curl_off_t uploadNow);

  void setLocalFilePath(const std::wstring& path) { localPath_ = path; }
  const std::wstring& getLocalFilePath() const { return localPath_; }
  // The local path from the folder and the remote file name; the folder is created.
  bool setLocalPath(const std::string& url, const std::wstring& folder);

  // The remote size of the URL (0 when the query fails, the reply is an error, or no size is
  // reported). The header list may be null.
  static std::uint64_t getRemoteFileSize(const std::string& url, curl_slist* headers);
  static std::uint64_t getRemoteFileSize(const std::string& url) { return getRemoteFileSize(url, nullptr); }
  // The remote file name (see above); true when one was found.
  static bool getRemoteFileName(const std::string& url, curl_slist* headers, std::wstring& name);
  static bool getRemoteFileName(const std::string& url, std::wstring& name) {
    return getRemoteFileName(url, nullptr, name);
  }
  // The full path of the remote file name in the folder (".\" when empty); empty when no name.
  static std::wstring makeLocalPath(const std::string& url, curl_slist* headers, const std::wstring& folder);
  static std::wstring makeLocalPath(const std::string& url, const std::wstring& folder) {
    return makeLocalPath(url, nullptr, folder);
  }

  void setResume(bool resume) { resume_ = resume; }
  bool isResume() const { return resume_; }
  void setCancel(bool cancel) { cancel_ = cancel; }
  bool isCancel() const { return cancel_; }
  void setProgressSink(CCurlHttpFileInterface* sink) { progressSink_ = sink; }
  void setUserData(void* data) { userData_ = data; }
  void* getUserData() const { return userData_; }
  std::uint64_t getDownloadedSize() const { return downloadedSize_; }
  std::uint64_t getRemoteSize() const { return remoteSize_; }
  // Average download speed of the current or last transfer in bytes per second; 0 without one.
  double getDownloadSpeed() const;
  // Asks a running transfer to pause (true) / go on (true); false when nothing runs.
  bool pauseDownload();
  bool resumeDownload();
  bool isPaused() const { return paused_; }
  // The downloaded size equals the remote size.
  bool downloadChkFinish();
  // The last perform found the file complete and made no transfer.
  bool isAlreadyComplete() const { return alreadyComplete_; }

  // What a header query needs besides the URL and the headers.
  struct SQuery {
    std::string caPath;
    int connectTimeoutMs = 0;
    int timeoutMs = 0;
    const std::atomic<bool>* cancel = nullptr;
  };
  // The remote size and the raw header text of a header-only GET; false when the query failed
  // or the reply is an error. length is -1 when the server reports none.
  static bool queryHeaders(const std::string& url, curl_slist* headers, const SQuery& query, curl_off_t* length,
                           std::string* headerText);

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const {
      if (file) std::fclose(file);
    }
  };
  SQuery queryOptions() const;
  void applyPauseRequest();
  static int ProgressCallback(void* object, curl_off_t total, curl_off_t now, curl_off_t uploadTotal,
                              curl_off_t uploadNow);
  static std::wstring remoteFileName(const std::string& url, curl_slist* headers, const SQuery& query);

  std::atomic<std::uint64_t> downloadedSize_{0};
  std::atomic<std::uint64_t> remoteSize_{0};
  std::atomic<bool> cancel_{false};
  std::uint64_t resumeOffset_ = 0;
  // Bytes this transfer wrote to the local file.
  std::uint64_t written_ = 0;
  std::wstring localPath_;
  std::shared_ptr<std::FILE> localFile_;
  bool alreadyComplete_ = false;
  bool resume_ = false;
  // Asked for by pauseDownload / resumeDownload; carried out on the transfer's thread.
  std::atomic<bool> paused_{false};
  bool pauseApplied_ = false;
  std::atomic<double> speed_{0};
  CCurlHttpFileInterface* progressSink_ = nullptr;
  void* userData_ = nullptr;
};
