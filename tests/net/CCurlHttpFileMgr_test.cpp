/*
 * Tests drive a CCurlHttpFileMgr against the local test server of DownloadTest. Files are queued
 * with addFile or its folder and header forms, start launches the dispatcher, and each test waits
 * for the listener's onFinish count before it checks the bytes on disk, the requests the server
 * saw, and the manager's pending and file counts. CListener and CRetryListener record callbacks
 * under a mutex so the test thread can poll them with WaitUntil. CListener can also hold a worker
 * inside onFinish, which shows when a finished download becomes reusable. The last group checks
 * threadtask on its own: start, the stop flag, the thread id, and a join from its own thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/CCurlHttpFileMgr.h"
#include "net/threadtask.h"
#include "tests/fixtures/ScriptedMessageBox.h"
#include "tests/net/DownloadFixture.h"

using makerapi::Fault;
using nettest::DownloadTest;
using nettest::WaitUntil;

namespace {

// Records what the manager tells it; one call at a time is checked, not assumed.
class CListener : public CCurlHttpFileMgrInterface {
 public:
  // Only the latest downloaded count per file is kept; each call overwrites the last, so Progress
  // reports the most recent value. Returning 1 while abortProgress is set asks the manager to
  // abort that download.
  int onProgress(CCurlHttpFileMgr*, CCurlHttpFile* file, std::uint64_t downloaded, std::uint64_t) override {
    // Enter and Leave bracket every callback so that two callbacks running at once on different
    // threads are counted in overlaps rather than assumed never to happen.
    Enter();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      progress_[file] = downloaded;
    }
    Leave();
    return abortProgress ? 1 : 0;
  }
  void onFinish(CCurlHttpFileMgr*, CCurlHttpFile* file, bool result) override {
    Enter();
    // With holdFinish set, the worker marks inFinish_ and then blocks until Release clears the
    // flag. A test can then inspect a download whose transfer is over but whose finish call has
    // not yet returned.
    if (holdFinish) {
      std::unique_lock<std::mutex> lock(mutex_);
      inFinish_ = true;
      changed_.notify_all();
      // Release clears the flag under the same mutex that this predicate reads it under, so the
      // wake-up cannot slip in between the check and the wait.
      changed_.wait(lock, [this] { return !holdFinish.load(); });
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finishes_.emplace_back(file, result);
      changed_.notify_all();
    }
    Leave();
  }

  // Returns a copy taken under the lock, so the caller can iterate over it while worker threads
  // keep appending.
  std::vector<std::pair<CCurlHttpFile*, bool>> Finishes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return finishes_;
  }
  std::size_t FinishCount() { return Finishes().size(); }
  std::uint64_t Progress(CCurlHttpFile* file) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The count check comes first because operator[] on a file never reported would insert a zero
    // entry.
    return progress_.count(file) ? progress_[file] : 0;
  }
  bool InFinish() {
    std::lock_guard<std::mutex> lock(mutex_);
    return inFinish_;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    holdFinish = false;
    changed_.notify_all();
  }

  std::atomic<bool> abortProgress{false};
  std::atomic<bool> holdFinish{false};
  // Counts callback entries that found another callback already inside; the download test expects
  // it to stay 0 across three concurrent files.
  std::atomic<int> overlaps{0};

 private:
  void Enter() {
    // Post-increment yields the value before entry, so a result other than 0 means another
    // callback had not yet called Leave. For example, inside_ at 1 becomes 2 and one overlap is
    // counted.
    if (inside_++ != 0) ++overlaps;
  }
  void Leave() { --inside_; }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<CCurlHttpFile*, std::uint64_t> progress_;
  std::vector<std::pair<CCurlHttpFile*, bool>> finishes_;
  bool inFinish_ = false;
  std::atomic<int> inside_{0};
};

// A listener that also answers retry questions.
class CRetryListener : public CCurlHttpFileMgrInterface2 {
 public:
  // stopAt_ is compared with each attempt number in onRetry; -1 never matches the attempts 0, 1, 2
  // seen here, so every retry goes ahead.
  explicit CRetryListener(int stopAt) : stopAt_(stopAt) {}
  int onProgress(CCurlHttpFileMgr*, CCurlHttpFile*, std::uint64_t, std::uint64_t) override { return 0; }
  void onFinish(CCurlHttpFileMgr*, CCurlHttpFile*, bool result) override {
    std::lock_guard<std::mutex> lock(mutex);
    finishes.push_back(result);
  }
  int onRetry(CCurlHttpFileMgr*, CCurlHttpFile*, std::uint64_t attempt) override {
    std::lock_guard<std::mutex> lock(mutex);
    attempts.push_back(attempt);
    // A nonzero answer ends retrying at that attempt. The case table below shows that attempt 0 is
    // asked after the first failed perform.
    return static_cast<int>(attempt) == stopAt_ ? 1 : 0;
  }
  std::size_t FinishCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return finishes.size();
  }

  std::mutex mutex;
  std::vector<bool> finishes;
  std::vector<std::uint64_t> attempts;

 private:
  int stopAt_;
};

// Each of the three 200000-byte files is filled with a pattern seeded by its first letter, so a
// mixed-up or truncated download shows up as a byte mismatch.
class FileMgrTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) WriteBytes(files_ / name, nettest::PatternBytes(200000, name[0]));
  }
  std::string FileUrlOf(const std::string& name) const { return Url("/files/" + name); }
};

TEST_F(FileMgrTest, DownloadsQueuedFilesEachOnItsThread) {
  CListener listener;
  CCurlHttpFileMgr mgr;
  mgr.setListener(&listener);
  // Each file gets a distinct user-data pointer, so the test can check that getUserData hands back
  // exactly what addFile was given.
  int tags[3] = {0, 1, 2};
  std::vector<CCurlHttpFile*> added;
  for (int i = 0; i < 3; ++i) {
    const std::string name = std::string(1, static_cast<char>('a' + i)) + ".bin";
    added.push_back(mgr.addFile(FileUrlOf(name), DlPath(std::wstring(name.begin(), name.end())), &tags[i]));
  }
  // Before start the files sit only in the pending queue and none counts as a managed file; after
  // they finish, the counts swap.
  EXPECT_EQ(mgr.getPendingCount(), 3u);
  EXPECT_EQ(mgr.getFileCount(), 0u);
  EXPECT_TRUE(mgr.start());
  // Start returns true while the dispatcher already runs. The per-file request counts below show
  // that it launched no second transfer.
  EXPECT_TRUE(mgr.start());  // a second start while the dispatcher runs
  ASSERT_TRUE(WaitUntil([&] { return listener.FinishCount() == 3; }));
  for (int i = 0; i < 3; ++i) {
    const std::string name = std::string(1, static_cast<char>('a' + i)) + ".bin";
    EXPECT_EQ(Bytes(DlFile(name)), Bytes(files_ / name)) << name;
    EXPECT_EQ(added[i]->getUserData(), &tags[i]);
    EXPECT_EQ(listener.Progress(added[i]), 200000u);
    // Two requests per file are the header size query and the transfer; a third would mean the
    // file was fetched twice.
    EXPECT_EQ(RequestsFor("/files/" + name).size(), 2u) << name;  // once: size query and transfer
  }
  for (const auto& [file, result] : listener.Finishes()) EXPECT_TRUE(result);
  // Zero overlaps means the listener was never called from two threads at once, even with three
  // files downloading in parallel.
  EXPECT_EQ(listener.overlaps.load(), 0);
  EXPECT_EQ(mgr.getPendingCount(), 0u);
  EXPECT_EQ(mgr.getFileCount(), 3u);
  EXPECT_TRUE(mgr.uninit());
  // Uninit releases the managed download objects as well, bringing the file count back to zero.
  EXPECT_EQ(mgr.getFileCount(), 0u);
}

TEST_F(FileMgrTest, AFailingDownloadIsTriedRetryCountTimesMoreThenReportedOnce) {
  CListener listener;
  CCurlHttpFileMgr mgr;
  mgr.setListener(&listener);
  // A retry count of 2 means up to three performs in all: the first try plus two retries, followed
  // by a single failed onFinish.
  mgr.setRetryCount(2);
  EXPECT_EQ(mgr.getRetryCount(), 2u);
  CCurlHttpFile* file = mgr.addFile(Url("/files/missing.bin"), DlPath(L"missing.bin"), nullptr);
  mgr.start();
  ASSERT_TRUE(WaitUntil([&] { return listener.FinishCount() == 1; }));
  mgr.uninit();
  // Each attempt on the missing file ends after one request, so 3 requests equal 3 attempts.
  EXPECT_EQ(RequestsFor("/files/missing.bin").size(), 3u);
  ASSERT_EQ(listener.Finishes().size(), 1u);
  EXPECT_EQ(listener.Finishes()[0].first, file);
  EXPECT_FALSE(listener.Finishes()[0].second);
}

TEST_F(FileMgrTest, OnRetryDecidesWhetherAnotherAttemptStarts) {
  struct Case {
    int stopAt;
    std::size_t performs;
    std::vector<std::uint64_t> attempts;
  };
  // With stopAt 0, the first onRetry (attempt 0) stops it: 1 request. With stopAt 1, one retry
  // runs: 2 requests, attempts {0,1}. With -1, all three retries run: 4 requests, yet onRetry is
  // asked only 3 times, since after the last failure no retry is left to ask about.
  for (const Case& c : std::vector<Case>{{0, 1, {0}}, {1, 2, {0, 1}}, {-1, 4, {0, 1, 2}}}) {
    // The server's request log spans the whole test, so it is cleared for each case to count only
    // that case's requests.
    server_.ClearRequests();
    CRetryListener listener(c.stopAt);
    CCurlHttpFileMgr mgr;
    mgr.setListener(&listener);
    mgr.setRetryCount(3);
    mgr.addFile(Url("/files/missing.bin"), DlPath(L"missing.bin"), nullptr);
    mgr.start();
    ASSERT_TRUE(WaitUntil([&] { return listener.FinishCount() == 1; })) << c.stopAt;
    mgr.uninit();
    EXPECT_EQ(RequestsFor("/files/missing.bin").size(), c.performs) << c.stopAt;
    EXPECT_EQ(listener.attempts, c.attempts) << c.stopAt;
    // Whatever onRetry answers, the listener sees exactly one finish, and it reports failure.
    EXPECT_EQ(listener.finishes, std::vector<bool>{false}) << c.stopAt;
  }
}

TEST_F(FileMgrTest, ARetryDownloadsACutFileAgainFromTheStart) {
  // The first transfer is cut in half; the retry downloads the file again from the start.
  server_.SetFault(Fault::kTruncate, "/files/a.bin", 2);
  CListener listener;
  CCurlHttpFileMgr mgr;
  mgr.setListener(&listener);
  // One retry suffices because the truncate fault covers only the first two requests, the size
  // query and the cut transfer; the retry is served whole and must match the source byte for byte.
  mgr.setRetryCount(1);
  mgr.addFile(FileUrlOf("a.bin"), DlPath(L"a.bin"), nullptr);
  mgr.start();
  ASSERT_TRUE(WaitUntil([&] { return listener.FinishCount() == 1; }));
  mgr.uninit();
  EXPECT_TRUE(listener.Finishes()[0].second);
  EXPECT_EQ(Bytes(DlFile("a.bin")), Bytes(files_ / "a.bin"));
}

// First block: a manager with no time-outs of its own leaves the download's values alone. Second
// block: manager values replace them, including on a reused download.
TEST_F(FileMgrTest, ManagerTimeOutsReplaceADownloadsOwnOnlyWhenSet) {
  CListener listener;
  {
    CCurlHttpFileMgr mgr;
    mgr.setListener(&listener);
    CCurlHttpFile* file = mgr.addFile(FileUrlOf("a.bin"), DlPath(L"a.bin"), nullptr);
    file->setConnectTimeout(4321);
    file->setTimeout(8765);
    mgr.start();
    ASSERT_TRUE(WaitUntil([&] { return listener.FinishCount() == 1; }));
    EXPECT_EQ(file->getConnectTimeout(), 4321);
    EXPECT_EQ(file->getTimeout(), 8765);
  }
  CCurlHttpFileMgr mgr;
  mgr.setListener(&listener);
  mgr.setConnectTimeout(1234);
  mgr.setTimeout(56789);
  EXPECT_EQ(mgr.getConnectTimeout(), 1234);
  EXPECT_EQ(mgr.getTimeout(), 56789);
  CCurlHttpFile* file = mgr.addFile(FileUrlOf("b.bin"), DlPath(L"b.bin"), nullptr);
  mgr.start();
  ASSERT_TRUE(WaitUntil([&] { return listener.FinishCount() == 2; }));
  EXPECT_EQ(file->getConnectTimeout(), 1234);
  EXPECT_EQ(file->getTimeout(), 56789);
  // Also a reused download gets them when it starts again.
  ASSERT_TRUE(WaitUntil([&] { return mgr.isReusable(file); }));
  file->setConnectTimeout(1);
  file->setTimeout(2);
  // The same object is handed back and started again. The 1 and 2 set just before must give way to
  // the manager's 1234 and 56789.
  ASSERT_EQ(mgr.addFile(FileUrlOf("c.bin"), DlPath(L"c.bin"), nullptr), file);
  ASSERT_TRUE(WaitUntil([&] { return listener.FinishCount() == 3; }));
  EXPECT_TRUE(listener.Finishes().back().second);
  EXPECT_EQ(file->getConnectTimeout(), 1234);
  EXPECT_EQ(file->getTimeout(), 56789);
}

TEST_F(FileMgrTest, ADownloadIsReusedOnlyAfterItsFinishCall) {
  CListener listener;
  // Holding onFinish open keeps the first download idle but still owned by its listener call.
  listener.holdFinish = true;
  CCurlHttpFileMgr mgr;
  mgr.setListener(&listener);
  CCurlHttpFile* first = mgr.addFile(FileUrlOf("a.bin"), DlPath(L"a.bin"), nullptr);
  mgr.start();
  ASSERT_TRUE(WaitUntil([&] { return listener.InFinish(); }));
  // The download is idle, but its listener still holds it.
  EXPECT_FALSE(first->isBusy());
  EXPECT_FALSE(mgr.isReusable(first));
  // Because the first download is not reusable, a new object is made, and the first keeps its old
  // URL untouched.
  CCurlHttpFile* second = mgr.addFile(FileUrlOf("b.bin"), DlPath(L"b.bin"), nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(first->getRequestUrl(), FileUrlOf("a.bin"));
  listener.Release();
  ASSERT_TRUE(WaitUntil([&] { return listener.FinishCount() == 2; }));
  // Both objects become reusable only after their finish calls have returned.
  ASSERT_TRUE(WaitUntil([&] { return mgr.isReusable(first) && mgr.isReusable(second); }));
  // Now the first finished download takes the next URL; its header lines and path rules apply.
  CCurlHttpFile* third = mgr.addFile(FileUrlOf("c.bin"), DlPath(L"c.bin"), nullptr);
  EXPECT_EQ(third, first);
  EXPECT_EQ(third->getRequestUrl(), FileUrlOf("c.bin"));
  ASSERT_TRUE(WaitUntil([&] { return listener.FinishCount() == 3; }));
  EXPECT_EQ(Bytes(DlFile("c.bin")), Bytes(files_ / "c.bin"));
  for (const auto& [file, result] : listener.Finishes()) EXPECT_TRUE(result);
}

// The reply names the file "../named.bin", which reduces to named.bin inside the given folder. A
// header with a CR LF is refused, and a URL with no last element gives no download.
TEST_F(FileMgrTest, FolderAndHeaderForms) {
  server_.Route("GET", "/named", [&](const makerapi::SApiRequest&, makerapi::SApiReply& reply) {
    reply.file = files_ / "a.bin";
    reply.AddHeader("Content-Disposition", "attachment; filename=\"../named.bin\"");
  });
  CListener listener;
  CCurlHttpFileMgr mgr;
  mgr.setListener(&listener);
  // A non-ASCII header value must reach the server unchanged on every request for /named.
  CCurlHttpFile* withHeader = mgr.addFileWithHeader(Url("/named"), L"C:\\dl\\in", L"X-Test: 你好", nullptr);
  ASSERT_NE(withHeader, nullptr);
  EXPECT_EQ(withHeader->getLocalFilePath(), L"C:\\dl\\in\\named.bin");
  // The CR LF header makes addFileWithHeader return nullptr without queuing anything; X-Evil must
  // never reach the server.
  EXPECT_EQ(mgr.addFileWithHeader(Url("/named"), L"C:\\dl", L"X-Test: 1\r\nX-Evil: 2", nullptr), nullptr);
  EXPECT_EQ(mgr.addFileToFolder(Url("/files/"), L"C:\\dl", nullptr), nullptr);  // no name
  mgr.start();
  ASSERT_TRUE(WaitUntil([&] { return listener.FinishCount() == 1; }));
  EXPECT_EQ(Bytes(DlFolder() / "in" / "named.bin"), Bytes(files_ / "a.bin"));
  for (const auto& request : RequestsFor("/named")) {
    EXPECT_EQ(request.Header("X-Test"), "你好");
    EXPECT_EQ(request.HeaderCount("X-Evil"), 0u);
  }
  ASSERT_TRUE(WaitUntil([&] { return mgr.isReusable(withHeader); }));

  // The reused download keeps its header line and, with an empty folder, its path.
  server_.ClearRequests();
  // Reuse with an empty folder keeps the earlier local path, and the reused object still sends its
  // header line.
  CCurlHttpFile* reused = mgr.addFileToFolder(Url("/named"), L"", nullptr);
  ASSERT_EQ(reused, withHeader);
  EXPECT_EQ(reused->getLocalFilePath(), L"C:\\dl\\in\\named.bin");
  ASSERT_TRUE(WaitUntil([&] { return listener.FinishCount() == 2; }));
  EXPECT_EQ(RequestsFor("/named").back().Header("X-Test"), "你好");
}

// Files are only queued, never started: uninit discards them with no onFinish and no request to
// the server.
TEST_F(FileMgrTest, UninitDropsQueuedDownloadsWithoutACall) {
  CListener listener;
  CCurlHttpFileMgr mgr;
  mgr.setListener(&listener);
  mgr.addFile(FileUrlOf("a.bin"), DlPath(L"a.bin"), nullptr);
  mgr.addFile(FileUrlOf("b.bin"), DlPath(L"b.bin"), nullptr);
  EXPECT_TRUE(mgr.uninit());
  EXPECT_EQ(mgr.getPendingCount(), 0u);
  EXPECT_EQ(listener.FinishCount(), 0u);
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(FileMgrTest, UninitCancelsRunningDownloadsAndEachReportsFailure) {
  // The stall fault with count -1 applies to every request under /files/. Each transfer sends half
  // its file and then hangs, which is why the wait below looks for 100000 of 200000 bytes.
  server_.SetFault(Fault::kStall, "/files/", -1);
  CListener listener;
  CCurlHttpFileMgr mgr;
  mgr.setListener(&listener);
  mgr.setRetryCount(5);  // no retry starts once the manager stops
  CCurlHttpFile* a = mgr.addFile(FileUrlOf("a.bin"), DlPath(L"a.bin"), nullptr);
  CCurlHttpFile* b = mgr.addFile(FileUrlOf("b.bin"), DlPath(L"b.bin"), nullptr);
  mgr.start();
  ASSERT_TRUE(WaitUntil([&] { return listener.Progress(a) == 100000 && listener.Progress(b) == 100000; }));
  EXPECT_TRUE(mgr.uninit());
  auto finishes = listener.Finishes();
  ASSERT_EQ(finishes.size(), 2u);
  for (const auto& [file, result] : finishes) EXPECT_FALSE(result);
  // Two requests each, the size query and the stalled transfer, show that no retry started even
  // with a retry count of 5.
  EXPECT_EQ(RequestsFor("/files/a.bin").size(), 2u);
  EXPECT_EQ(RequestsFor("/files/b.bin").size(), 2u);
  EXPECT_EQ(mgr.getFileCount(), 0u);
  // The manager can run again.
  server_.ClearFaults();
  mgr.addFile(FileUrlOf("c.bin"), DlPath(L"c.bin"), nullptr);
  // After uninit, the same manager accepts new files and runs them to success.
  mgr.start();
  ASSERT_TRUE(WaitUntil([&] { return listener.FinishCount() == 3; }));
  EXPECT_TRUE(listener.Finishes().back().second);
}

TEST_F(FileMgrTest, AListenerThatAnswersNonZeroToProgressAbortsThatDownload) {
  CListener listener;
  // The first progress call answers 1, and that download finishes with false.
  listener.abortProgress = true;
  CCurlHttpFileMgr mgr;
  mgr.setListener(&listener);
  mgr.addFile(FileUrlOf("a.bin"), DlPath(L"a.bin"), nullptr);
  mgr.start();
  ASSERT_TRUE(WaitUntil([&] { return listener.FinishCount() == 1; }));
  EXPECT_FALSE(listener.Finishes()[0].second);
}

// ---- threadtask ----

TEST(ThreadTask, ATaskThatNeverStartedHasNoThread) {
  // A task that was built but never started reports thread id 0 and isn't running. A default-built
  // task has no function, so start fails.
  threadtask<bool> task(std::packaged_task<bool()>([] { return true; }));
  EXPECT_EQ(task.getThreadId(), 0u);
  EXPECT_FALSE(task.isRunning(0));
  threadtask<bool> empty;
  EXPECT_FALSE(empty.start());
}

TEST(ThreadTask, RunsOnceSetsAndClearsTheStopFlag) {
  std::atomic<bool> stop{true};
  std::atomic<bool> release{false};
  std::atomic<int> runs{0};
  threadtask<bool> task(std::packaged_task<bool()>([&] {
    ++runs;
    while (!release) std::this_thread::yield();
    return true;
  }));
  // Start clears the stop flag to false, and stop sets it back to true.
  task.setStopFlag(&stop);
  EXPECT_TRUE(task.start());
  EXPECT_FALSE(stop.load());
  EXPECT_NE(task.getThreadId(), 0u);
  EXPECT_TRUE(task.isRunning(0));
  EXPECT_TRUE(task.start());  // running: nothing new
  release = true;
  // get waits for the function and returns its result.
  EXPECT_TRUE(task.get());
  EXPECT_FALSE(task.isRunning(0));
  task.stop();
  EXPECT_TRUE(stop.load());
  EXPECT_EQ(task.getThreadId(), 0u);
  EXPECT_FALSE(task.start());  // the task ran; a new one is needed
  EXPECT_EQ(runs.load(), 1);
}

TEST(ThreadTask, ATaskCannotJoinItsOwnThread) {
  sandpiper::test::ScriptedMessageBox boxes;
  // The task lives on the heap so the lambda can reach it through a pointer and the test can
  // delete it after its thread has let itself go.
  auto* task = new threadtask<bool>();
  std::atomic<bool> started{false};
  std::atomic<bool> joined{false};
  task->setTask(std::packaged_task<bool()>([&] {
    while (!started) std::this_thread::yield();
    task->join();
    joined = true;
    return true;
  }));
  ASSERT_TRUE(task->start());
  started = true;
  ASSERT_TRUE(WaitUntil([&] { return joined.load(); }));
  const auto shown = boxes.Shown();
  ASSERT_EQ(shown.size(), 1u);
  // Joining its own thread raises a system-modal box with this text and caption, captured by
  // ScriptedMessageBox, then returns instead of blocking, so joined becomes true.
  EXPECT_EQ(shown[0].text, L"thread id is same");
  EXPECT_EQ(shown[0].caption, L"err");
  EXPECT_EQ(shown[0].type & MB_SYSTEMMODAL, static_cast<UINT>(MB_SYSTEMMODAL));
  // The thread let itself go: destroying the task neither joins nor ends the process.
  delete task;
}

}  // namespace
