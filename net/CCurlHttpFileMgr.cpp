/*
 * Runs queued downloads, each on its own thread, and reuses idle download objects. An add
 * operation gets an object through takeFile (an idle one from files_, or a new one), sets it up
 * and puts it in pending_. The dispatcher thread drains pending_ through popPending and startFile,
 * which moves the object into files_ and unfinished_ and starts a task running runFile. runFile
 * performs the download with retries and reports onFinish; only then does the object leave
 * unfinished_ and become reusable. uninit must stop the dispatcher, cancel, join and only then
 * clear, so that no task is starting or running when the lists are emptied.
 */
#include "net/CCurlHttpFileMgr.h"

#include <new>
#include <stdexcept>

#include "Utility/TextConvert.h"
#include "platform/core/Clock.h"

namespace {

// The dispatcher's pause when nothing is queued.
constexpr DWORD kDispatcherIdleMs = 200;

}  // namespace

CCurlHttpFileMgr::CCurlHttpFileMgr() = default;

CCurlHttpFileMgr::~CCurlHttpFileMgr() { uninit(); }

int CCurlHttpFileMgr::onProgress(CCurlHttpFile* file, std::uint64_t downloaded, std::uint64_t total) {
  // A download that began while uninit was cancelling the others stops here.
  if (stopping_) return 1;
  if (!listener_) return 0;
  // The lock keeps progress calls from concurrent downloads from reaching the listener at the same
  // time.
  std::lock_guard<std::recursive_mutex> lock(listenerLock_);
  return listener_->onProgress(this, file, downloaded, total);
}

bool CCurlHttpFileMgr::isReusable(const CCurlHttpFile* file) {
  std::lock_guard<std::recursive_mutex> lock(filesLock_);
  for (const auto& started : files_) {
    // The object must be idle and its runFile must have passed onFinish; an object that is not in
    // files_ (queued, or never started here) gives false.
    if (started.get() == file) return !started->isBusy() && !unfinished_.count(file);
  }
  return false;
}

std::shared_ptr<CCurlHttpFile> CCurlHttpFileMgr::takeFile(const std::string& url) {
  std::shared_ptr<CCurlHttpFile> file;
  {
    std::lock_guard<std::recursive_mutex> lock(filesLock_);
    for (auto it = files_.begin(); it != files_.end(); ++it) {
      // filesLock_ is recursive, so isReusable can take it again on this thread. The object taken
      // leaves files_ and returns there when the dispatcher starts it again.
      if (!isReusable(it->get())) continue;
      file = *it;
      files_.erase(it);
      break;
    }
  }
  // With no idle object a new one is made; an allocation failure reaches the add caller as
  // std::runtime_error.
  if (!file) {
    try {
      file = std::make_shared<CCurlHttpFile>();
    } catch (const std::bad_alloc&) {
      throw std::runtime_error("can't new CCurlHttpFile");
    }
  }
  // The URL and progress sink are set on every take, so a reused object drops its earlier URL.
  file->setUrl(url);
  file->setProgressSink(this);
  return file;
}

void CCurlHttpFileMgr::queue(const std::shared_ptr<CCurlHttpFile>& file) {
  std::lock_guard<std::recursive_mutex> lock(pendingLock_);
  pending_.push_back(file);
}

CCurlHttpFile* CCurlHttpFileMgr::addFile(const std::string& url, const std::wstring& localPath, void* userData) {
  auto file = takeFile(url);
  file->setUserData(userData);
  file->setLocalFilePath(localPath);
  queue(file);
  return file.get();
}

CCurlHttpFile* CCurlHttpFileMgr::addFileToFolder(const std::string& url, const std::wstring& folder, void* userData) {
  auto file = takeFile(url);
  file->setUserData(userData);
  // On failure the object is not queued; a reused one has already left files_, so the manager
  // keeps no reference to it.
  if (!folder.empty() && !file->setLocalPath(url, folder)) return nullptr;
  queue(file);
  return file.get();
}

CCurlHttpFile* CCurlHttpFileMgr::addFileWithHeader(const std::string& url, const std::wstring& folder,
                                                   const std::wstring& header, void* userData) {
  auto file = takeFile(url);
  // A reused object still carries its earlier request headers; clearing them first lets the new
  // line replace them.
  file->freeHeaders();
  file->setUserData(userData);
  if (!file->addHeader(WideToUtf8(header))) return nullptr;
  if (!folder.empty() && !file->setLocalPath(url, folder)) return nullptr;
  queue(file);
  return file.get();
}

bool CCurlHttpFileMgr::start() {
  // A second start while the dispatcher runs leaves it unchanged.
  if (dispatcher_.isRunning(0)) return true;
  dispatcher_.setTask(std::packaged_task<bool()>([this] { return threadMain(); }));
  // threadMain, onProgress and runFile all poll this same stopping_ flag.
  dispatcher_.setStopFlag(&stopping_);
  dispatcher_.start();
  return true;
}

bool CCurlHttpFileMgr::threadMain() {
  while (!stopping_) {
    // The inner loop starts every queued download before the thread sleeps, so a burst of adds
    // waits at most one idle pause.
    while (!stopping_) {
      auto file = popPending();
      if (!file) break;
      startFile(file);
    }
    if (stopping_) break;
    platform::Sleep(kDispatcherIdleMs);
  }
  return true;
}

std::shared_ptr<CCurlHttpFile> CCurlHttpFileMgr::popPending() {
  std::lock_guard<std::recursive_mutex> lock(pendingLock_);
  if (pending_.empty()) return nullptr;
  auto file = pending_.front();
  pending_.pop_front();
  // Busy is set under pendingLock_ before the object re-enters files_, so isReusable never offers
  // it while it is being started.
  file->setBusy(true);
  return file;
}

void CCurlHttpFileMgr::startFile(const std::shared_ptr<CCurlHttpFile>& file) {
  // Zero leaves the object's own time-out in place.
  if (connectTimeoutMs_ != 0) file->setConnectTimeout(connectTimeoutMs_);
  if (timeoutMs_ != 0) file->setTimeout(timeoutMs_);
  {
    std::lock_guard<std::recursive_mutex> lock(filesLock_);
    files_.push_back(file);
    // Adding to files_ and unfinished_ under one lock hold means no reader sees the object in
    // files_ while it still looks reusable.
    unfinished_.insert(file.get());
  }
  std::lock_guard<std::recursive_mutex> lock(tasksLock_);
  // Finished tasks are pruned here, so tasks_ holds only downloads that may still be running.
  tasks_.remove_if([](threadtask<bool>& task) { return !task.isRunning(0); });
  tasks_.emplace_back(std::packaged_task<bool()>([this, file] { return runFile(file); }));
  // The task is in tasks_ before it starts, so waitTasks will join it.
  if (!tasks_.back().start()) {
    // No thread: the download is idle again and may be taken for another URL.
    std::lock_guard<std::recursive_mutex> filesLock(filesLock_);
    unfinished_.erase(file.get());
    file->setBusy(false);
  }
}

bool CCurlHttpFileMgr::runFile(const std::shared_ptr<CCurlHttpFile>& file) {
  bool result = file->perform();
  if (!result) {
    // Example: a retry count of 2 allows at most three performs, and onRetry is asked for attempts
    // 0 and 1.
    for (std::uint64_t attempt = 0; attempt < retryCount_; ++attempt) {
      if (stopping_) break;
      // Only a listener of the second interface is asked, and not under listenerLock_; any other
      // listener gets every retry.
      if (auto* retry = dynamic_cast<CCurlHttpFileMgrInterface2*>(listener_)) {
        if (retry->onRetry(this, file.get(), attempt) != 0) break;
      }
      result = file->perform();
      if (result) break;
    }
  }
  if (listener_) {
    std::lock_guard<std::recursive_mutex> lock(listenerLock_);
    listener_->onFinish(this, file.get(), result);
  }
  {
    // The object leaves unfinished_ only after onFinish has returned, so takeFile cannot hand it
    // to another URL while the listener still reads it.
    std::lock_guard<std::recursive_mutex> lock(filesLock_);
    unfinished_.erase(file.get());
  }
  return result;
}

void CCurlHttpFileMgr::cancelAll() {
  std::lock_guard<std::recursive_mutex> lock(filesLock_);
  for (auto& file : files_) file->setCancel(true);
}

void CCurlHttpFileMgr::waitTasks() {
  std::lock_guard<std::recursive_mutex> lock(tasksLock_);
  for (auto& task : tasks_) task.join();
}

bool CCurlHttpFileMgr::uninit() {
  // The dispatcher stops first, so no new task enters tasks_ while the tasks are being joined.
  dispatcher_.stop();
  cancelAll();
  // Each joined task has made its onFinish call before its join returns.
  waitTasks();
  {
    std::lock_guard<std::recursive_mutex> lock(filesLock_);
    files_.clear();
    unfinished_.clear();
  }
  {
    std::lock_guard<std::recursive_mutex> lock(pendingLock_);
    // Queued downloads are dropped without any listener call.
    pending_.clear();
  }
  {
    std::lock_guard<std::recursive_mutex> lock(tasksLock_);
    tasks_.clear();
  }
  return true;
}

std::size_t CCurlHttpFileMgr::getFileCount() {
  std::lock_guard<std::recursive_mutex> lock(filesLock_);
  return files_.size();
}

std::size_t CCurlHttpFileMgr::getPendingCount() {
  std::lock_guard<std::recursive_mutex> lock(pendingLock_);
  return pending_.size();
}

void CCurlHttpFileMgr::clearBusyFlags() {
  std::lock_guard<std::recursive_mutex> lock(filesLock_);
  for (auto& file : files_) file->setBusy(false);
}
