#pragma once
// Many file downloads at once. Callers queue downloads (CCurlHttpFile) with the add operations;
// after start a dispatcher thread gives each queued download a thread of its own, which
// performs it, tries it again up to the retry count when it fails, and reports the result to
// the listener. Progress of every download reaches the same listener; the listener is never
// called by two downloads at once (onRetry excepted).
//
//   mgr.setListener(&listener);
//   mgr.setRetryCount(2);
//   CCurlHttpFile* file = mgr.addFile(url, L"C:\\Downloads\\a.bin", nullptr);
//   mgr.start();
//   ...                      // listener.onFinish(&mgr, file, true) on the download's thread
//   mgr.uninit();            // on the caller's thread, never from a listener call
//
// A finished download object is used again for a later add, but only after its onFinish call
// has returned: a listener may read the object it is handed until then. The pointer an add
// operation returns stays valid until uninit.
//
// uninit stops the dispatcher, cancels every running download (a download stops at its next
// progress step; one that has not begun yet does not transfer), waits for their threads (each
// still reports onFinish with false) and drops queued downloads without a call. The dispatcher
// looks for queued downloads every 200 ms (through the process clock).
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "net/CCurlHttpFile.h"
#include "net/threadtask.h"

class CCurlHttpFileMgr;

class CCurlHttpFileMgrInterface {
 public:
  virtual ~CCurlHttpFileMgrInterface() = default;
  // Non-zero aborts that download.
  virtual int onProgress(CCurlHttpFileMgr* mgr, CCurlHttpFile* file, std::uint64_t downloaded,
                         std::uint64_t total) = 0;
  virtual void onFinish(CCurlHttpFileMgr* mgr, CCurlHttpFile* file, bool result) = 0;
};

// A listener that also decides about retries.
class CCurlHttpFileMgrInterface2 : public CCurlHttpFileMgrInterface {
 public:
  // Asked before retry number `attempt` (0-based) of a failed download; non-zero stops retrying.
  virtual int onRetry(CCurlHttpFileMgr* mgr, CCurlHttpFile* file, std::uint64_t attempt) = 0;
};

class CCurlHttpFileMgr : public CCurlHttpFileInterface {
 public:
  CCurlHttpFileMgr();
  ~CCurlHttpFileMgr() override;
  CCurlHttpFileMgr(const CCurlHttpFileMgr&) = delete;
  CCurlHttpFileMgr& operator=(const CCurlHttpFileMgr&) = delete;

  int onProgress(CCurlHttpFile* file, std::uint64_t downloaded, std::uint64_t total) override;

  void setListener(CCurlHttpFileMgrInterface* listener) { listener_ = listener; }
  void setRetryCount(std::uint64_t count) { retryCount_ = count; }
  std::uint64_t getRetryCount() const { return retryCount_; }
  // Non-zero values replace each download's own time-outs when it starts.
  void setConnectTimeout(int milliseconds) { connectTimeoutMs_ = milliseconds; }
  int getConnectTimeout() const { return connectTimeoutMs_; }
  void setTimeout(int milliseconds) { timeoutMs_ = milliseconds; }
  int getTimeout() const { return timeoutMs_; }

  // Queues a download of the URL into the file.
  CCurlHttpFile* addFile(const std::string& url, const std::wstring& localPath, void* userData);
  // Queues a download into the folder under the remote file name; null when no name can be
  // found or the folder cannot be made. An empty folder keeps a reused download's path.
  CCurlHttpFile* addFileToFolder(const std::string& url, const std::wstring& folder, void* userData);
  // As addFileToFolder, with one request header line ("Name: value") in place of the earlier
  // ones; null also for a line with a line break.
  CCurlHttpFile* addFileWithHeader(const std::string& url, const std::wstring& folder, const std::wstring& header,
                                   void* userData);

  // Starts the dispatcher (true; nothing happens when it runs).
  bool start();
  // See above; true.
  bool uninit();

  std::size_t getFileCount();
  std::size_t getPendingCount();
  // Clears the busy flag of every started download.
  void clearBusyFlags();
  // Whether a started download is idle and its onFinish call has returned, so that the next add
  // operation may take it.
  bool isReusable(const CCurlHttpFile* file);

 private:
  std::shared_ptr<CCurlHttpFile> takeFile(const std::string& url);
  void queue(const std::shared_ptr<CCurlHttpFile>& file);
  bool threadMain();
  std::shared_ptr<CCurlHttpFile> popPending();
  void startFile(const std::shared_ptr<CCurlHttpFile>& file);
  bool runFile(const std::shared_ptr<CCurlHttpFile>& file);
  void cancelAll();
  void waitTasks();

  std::list<std::shared_ptr<CCurlHttpFile>> pending_;
  std::recursive_mutex pendingLock_;
  std::list<std::shared_ptr<CCurlHttpFile>> files_;
  // Started downloads whose thread has not yet made its onFinish call; never taken for reuse.
  std::set<const CCurlHttpFile*> unfinished_;
  std::recursive_mutex filesLock_;
  CCurlHttpFileMgrInterface* listener_ = nullptr;
  threadtask<bool> dispatcher_;
  std::atomic<bool> stopping_{false};
  std::list<threadtask<bool>> tasks_;
  std::recursive_mutex tasksLock_;
  std::recursive_mutex listenerLock_;
  std::atomic<std::uint64_t> retryCount_{0};
  std::atomic<int> connectTimeoutMs_{0};
  std::atomic<int> timeoutMs_{0};
};
