/*
 * Tests drive CCurlHttpFile directly against the local server of DownloadTest. A perform first
 * asks for the remote size, checks free space and opens the target, then transfers into the file,
 * or into the response buffer when there is no local path. The tests check bytes on disk, curl
 * codes, error texts and the requests the server saw. Server faults and custom routes produce cut,
 * stalled, mismatched and error replies. Other groups cover resume through Range, cancel, pause,
 * destruction while running, the static name and size helpers, header lines, masking in debug
 * output, and TLS verification, with CTestSink observing progress.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/CCurlHttpFile.h"
#include "platform/core/DebugOutput.h"
#include "platform/core/Machine.h"
#include "standins/maker-api/TestCertificates.h"
#include "tests/fixtures/FileSizeLimit.h"
#include "tests/net/DownloadFixture.h"

using makerapi::Fault;
using nettest::CTestSink;
using nettest::CurlText;
using nettest::DownloadTest;
using nettest::Text;
using nettest::WaitUntil;

namespace {

// Each char becomes one wchar_t, which suits the ASCII URLs and paths built in these tests.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// ---- Whole downloads and resume ----

TEST_F(DownloadTest, DownloadsTheWholeFileIntoTheFileOnly) {
  CTestSink sink;
  // Arguments are the local path, the URL, a CA file (empty for none), two time-outs and the debug
  // flag. The fifth argument is the transfer time-out, as the size-query test shows.
  CCurlHttpFile file(DlPath(), FileUrl(), "", 0, 0, false);
  file.setProgressSink(&sink);
  ASSERT_TRUE(file.perform()) << Text(file.GetErrText());
  EXPECT_EQ(Bytes(DlFile()), fileBytes_);
  EXPECT_EQ(Md5Of(DlFile()), Md5Of(files_ / "data.bin"));
  EXPECT_EQ(file.getDownloadedSize(), kFileSize);
  EXPECT_EQ(file.getRemoteSize(), kFileSize);
  EXPECT_TRUE(file.downloadChkFinish());
  EXPECT_TRUE(file.isPerformed());
  EXPECT_GT(sink.calls.load(), 0);
  EXPECT_EQ(sink.lastDownloaded.load(), kFileSize);
  EXPECT_GT(file.getDownloadSpeed(), 0.0);
  // A default-built object has no curl handle, and its speed reads 0.
  EXPECT_EQ(CCurlHttpFile().getDownloadSpeed(), 0.0);  // no handle
  // The body is not held in memory a second time.
  EXPECT_EQ(file.getResponseLength(), 0u);
  // A header-only size query, then the transfer from byte 0.
  const auto requests = RequestsFor("/files/data.bin");
  // One size query answered with headers only, then the transfer. An empty Range on the second
  // request means it starts at byte 0.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[1].Header("Range"), "");
}

TEST_F(DownloadTest, WithoutLocalPathTheBodyGoesToTheResponse) {
  CCurlHttpFile file(L"", FileUrl(), "", 0, 0, false);
  ASSERT_TRUE(file.perform()) << Text(file.GetErrText());
  ASSERT_EQ(file.getResponseLength(), kFileSize);
  EXPECT_EQ(std::string(file.getResponse(), file.getResponseLength()), fileBytes_);
}

TEST_F(DownloadTest, ResumeAsksForTheRestAndCompletesThePartialFile) {
  // With 1048579 bytes already present, resume must ask for "bytes=1048579-" and append only the
  // rest.
  const std::size_t present = 1024 * 1024 + 3;
  WriteBytes(DlFile(), fileBytes_.substr(0, present));
  CTestSink sink;
  CCurlHttpFile file(DlPath(), FileUrl(), "", 0, 0, false);
  file.setResume(true);
  file.setProgressSink(&sink);
  ASSERT_TRUE(file.perform()) << Text(file.GetErrText());
  EXPECT_EQ(Bytes(DlFile()), fileBytes_);
  // The first progress report already counts the bytes that were present, so it is at least
  // 1048579.
  EXPECT_GE(sink.firstDownloaded.load(), present);
  const auto requests = RequestsFor("/files/data.bin");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Header("Range"), "bytes=" + std::to_string(present) + "-");
}

TEST_F(DownloadTest, ResumeOfAMissingFileCreatesItAndStartsAtZero) {
  CCurlHttpFile file(DlPath(), FileUrl(), "", 0, 0, false);
  file.setResume(true);
  ASSERT_TRUE(file.perform()) << Text(file.GetErrText());
  EXPECT_EQ(Bytes(DlFile()), fileBytes_);
  EXPECT_EQ(RequestsFor("/files/data.bin").back().Header("Range"), "");
}

// A file already complete under resume needs only the size query. The unchanged write time shows
// the file was not even opened for writing.
TEST_F(DownloadTest, AFileAlreadyCompleteIsNotTransferredAgain) {
  WriteBytes(DlFile(), fileBytes_);
  const auto written = std::filesystem::last_write_time(DlFile());
  CCurlHttpFile file(DlPath(), FileUrl(), "", 0, 0, false);
  file.setResume(true);
  ASSERT_TRUE(file.perform()) << Text(file.GetErrText());
  EXPECT_TRUE(file.isAlreadyComplete());
  EXPECT_EQ(RequestsFor("/files/data.bin").size(), 1u);  // the size query alone
  EXPECT_EQ(std::filesystem::last_write_time(DlFile()), written);
  EXPECT_EQ(Bytes(DlFile()), fileBytes_);

  // Without resume the file is downloaded again from the start.
  file.setResume(false);
  ASSERT_TRUE(file.perform());
  EXPECT_FALSE(file.isAlreadyComplete());
  // Without resume, two more requests follow (size query and full transfer), making 3 in total.
  EXPECT_EQ(RequestsFor("/files/data.bin").size(), 3u);
  EXPECT_EQ(Bytes(DlFile()), fileBytes_);
}

TEST_F(DownloadTest, ACutTransferFailsKeepsItsBytesAndAResumeCompletesIt) {
  server_.SetFault(Fault::kTruncate, "/files/", 2);  // the size query and the transfer
  CCurlHttpFile file(DlPath(), FileUrl(), "", 0, 0, false);
  EXPECT_FALSE(file.perform());
  EXPECT_EQ(file.getCurlCode(), CURLE_PARTIAL_FILE);
  EXPECT_EQ(Text(file.GetErrText()), CurlText(CURLE_PARTIAL_FILE));
  // The cut transfer reports a partial file and leaves exactly the first half on disk; the resume
  // then adds the missing half.
  EXPECT_EQ(Bytes(DlFile()), fileBytes_.substr(0, kFileSize / 2));

  file.setResume(true);
  ASSERT_TRUE(file.perform()) << Text(file.GetErrText());
  EXPECT_EQ(Bytes(DlFile()), fileBytes_);
}

using sandpiper::test::ScopedFileSizeLimit;

TEST_F(DownloadTest, AShortWriteFailsWithBothReasonsAndAResumeCompletesTheFile) {
  const std::size_t limit = 1024 * 1024;
  CCurlHttpFile file(DlPath(), FileUrl(), "", 0, 0, false);
  {
    // While in scope, writes past limit bytes fail, so onWrite sees a short write and the file
    // stops at exactly limit bytes.
    ScopedFileSizeLimit scoped(limit);
    EXPECT_FALSE(file.perform());
  }
  EXPECT_EQ(file.getCurlCode(), CURLE_WRITE_ERROR);
  // The object's own message and curl's text for the code are joined by CR LF.
  EXPECT_EQ(Text(file.GetErrText()),
            L"file down size is not match,CCurlHttpFile::onWrite\r\n" + CurlText(CURLE_WRITE_ERROR));
  EXPECT_EQ(Bytes(DlFile()), fileBytes_.substr(0, limit));

  file.setResume(true);
  ASSERT_TRUE(file.perform()) << Text(file.GetErrText());
  EXPECT_EQ(Md5Of(DlFile()), Md5Of(files_ / "data.bin"));
}

TEST_F(DownloadTest, ABodyOfAnotherSizeThanTheReportedOneFails) {
  // The size query sees data.bin; the transfer then gets a file of another size, whole.
  struct Case {
    const char* name;
    std::size_t bodySize;
  };
  // The size query gets data.bin and later requests get other.bin. A shorter body completes with
  // CURLE_OK but fails downloadChkFinish. A longer one is refused by onWrite at the block that
  // would pass kFileSize.
  for (const Case& c : std::vector<Case>{{"shorter", kFileSize / 3}, {"longer", kFileSize + 1000},
                                         {"far-longer", 4 * kFileSize}}) {
    const bool longer = c.bodySize > kFileSize;
    const std::string other = nettest::PatternBytes(c.bodySize, 'o');
    WriteBytes(files_ / "other.bin", other);
    const std::string path = std::string("/changing-") + c.name + ".bin";
    // Each route's counter is shared with its handler so it outlives this loop iteration; only the
    // first request, the size query, gets data.bin.
    auto asked = std::make_shared<std::atomic<int>>(0);
    server_.Route("GET", path, [this, asked](const makerapi::SApiRequest&, makerapi::SApiReply& reply) {
      reply.file = (*asked)++ == 0 ? files_ / "data.bin" : files_ / "other.bin";
    });
    CCurlHttpFile file(DlPath(), Url(path), "", 0, 0, false);
    EXPECT_FALSE(file.perform()) << c.name;
    EXPECT_EQ(file.getRemoteSize(), kFileSize) << c.name;
    EXPECT_FALSE(file.isPerformed()) << c.name;
    if (!longer) {
      EXPECT_EQ(file.getCurlCode(), CURLE_OK) << c.name;
      EXPECT_EQ(Text(file.GetErrText()), L"file download not finish,CCurlHttpFile::downloadChkFinish") << c.name;
      EXPECT_EQ(file.getDownloadedSize(), c.bodySize) << c.name;
      EXPECT_FALSE(file.downloadChkFinish()) << c.name;
      continue;
    }
    // A body longer than announced stops at its first block past the size: nothing beyond it
    // reaches the file.
    EXPECT_EQ(file.getCurlCode(), CURLE_WRITE_ERROR) << c.name;
    EXPECT_EQ(Text(file.GetErrText()), L"file down size is larger than remote size,CCurlHttpFile::onWrite\r\n" +
                                           CurlText(CURLE_WRITE_ERROR))
        << c.name;
    const std::string written = Bytes(DlFile());
    EXPECT_LE(written.size(), kFileSize) << c.name;
    // Whatever reached the file is a prefix of the other body and never longer than the announced
    // size.
    EXPECT_EQ(written, other.substr(0, written.size())) << c.name;
  }
}

// ---- Sizes: none, zero, error replies, free space ----

TEST_F(DownloadTest, NoUsableRemoteSizeFailsAndLeavesTheFileAlone) {
  // An empty source serves the "length 0" case.
  WriteBytes(files_ / "empty.bin", "");
  struct Case {
    const char* name;
    std::string path;
    bool chunked;
  };
  // These are three ways to get no usable size: Content-Length 0, a chunked reply with no length,
  // and a 404. Each fails before the target is touched, so "keep me" stays, and getRemoteFileSize
  // returns 0 for them and for an empty URL.
  const std::vector<Case> cases = {
      {"length 0", "/files/empty.bin", false},
      {"no length", "/files/data.bin", true},
      {"404", "/files/missing.bin", false},
  };
  for (const auto& c : cases) {
    WriteBytes(DlFile(), "keep me");
    server_.ClearFaults();
    if (c.chunked) server_.SetFault(Fault::kChunkedWithoutLength, "/files/", -1);
    CCurlHttpFile file(DlPath(), Url(c.path), "", 0, 0, false);
    EXPECT_FALSE(file.perform()) << c.name;
    EXPECT_EQ(Text(file.GetErrText()),
              L"remote file size can't get," + Wide(Url(c.path)) + L",CCurlHttpFile::curSetOptPre")
        << c.name;
    EXPECT_EQ(Bytes(DlFile()), "keep me") << c.name;
    EXPECT_EQ(CCurlHttpFile::getRemoteFileSize(Url(c.path)), 0u) << c.name;
  }
  EXPECT_EQ(CCurlHttpFile::getRemoteFileSize(FileUrl()), kFileSize);
  EXPECT_EQ(CCurlHttpFile::getRemoteFileSize(""), 0u);
}

TEST_F(DownloadTest, ASizeQueryWithoutAnswerEndsWithTheTimeOutOrACancel) {
  // The server reads the request and answers only when the test lets it. What the handlers wait
  // on is shared with them: a handler may still be waking up after the test body has ended (or,
  // on a loaded machine, enter only after the client has given up), and must find it alive.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::string> entered;
    bool release = false;

    bool WaitForEntry(const std::string& path) {
      std::unique_lock<std::mutex> lock(mutex);
      return changed.wait_for(lock, std::chrono::seconds(30), [&] { return entered.count(path) > 0; });
    }
  };
  const auto gate = std::make_shared<Gate>();
  const std::filesystem::path data = files_ / "data.bin";
  server_.RoutePrefix("GET", "/silent/", [gate, data](const makerapi::SApiRequest& request, makerapi::SApiReply& reply) {
    std::unique_lock<std::mutex> lock(gate->mutex);
    gate->entered.insert(request.path);
    gate->changed.notify_all();
    gate->changed.wait(lock, [&] { return gate->release; });
    reply.file = data;
  });
  // The destructor releases every waiting handler when the test scope ends, including after an
  // early failed ASSERT, so no server thread is left blocked.
  struct LetGo {
    std::shared_ptr<Gate> gate;
    ~LetGo() {
      std::lock_guard<std::mutex> lock(gate->mutex);
      gate->release = true;
      gate->changed.notify_all();
    }
  } letGo{gate};
  auto sizeError = [&](const std::string& path) {
    return L"remote file size can't get," + Wide(Url(path)) + L",CCurlHttpFile::curSetOptPre";
  };
  {
    // The object's transfer time-out bounds the size query too.
    CCurlHttpFile file(DlPath(), Url("/silent/timeout.bin"), "", 0, 300, false);
    // The 300 given as the fifth argument ends the unanswered size query without any cancel.
    EXPECT_FALSE(file.perform());
    EXPECT_EQ(Text(file.GetErrText()), sizeError("/silent/timeout.bin"));
  }
  {
    // A cancel from another thread ends it.
    CCurlHttpFile file(DlPath(), Url("/silent/cancel.bin"), "", 0, 0, false);
    bool result = true;
    std::thread worker([&] { result = file.perform(); });
    // Waiting until the handler has logged the request makes the cancel land during the size
    // query. A cancel set before perform has no effect.
    const bool asked = gate->WaitForEntry("/silent/cancel.bin");
    file.setCancel(true);
    worker.join();
    // The ASSERT comes after join, so the worker is always joined even if the entry wait timed
    // out.
    ASSERT_TRUE(asked);
    EXPECT_FALSE(result);
    EXPECT_EQ(Text(file.GetErrText()), sizeError("/silent/cancel.bin"));
  }
}

TEST_F(DownloadTest, AnErrorReplyIsNeverWrittenIntoTheFile) {
  // The size query is answered; the transfer gets a 404 page.
  std::atomic<int> asked{0};
  server_.Route("GET", "/flaky.bin", [&](const makerapi::SApiRequest&, makerapi::SApiReply& reply) {
    if (asked++ == 0)
      reply.file = files_ / "data.bin";
    else
      reply.SetText(404, "Not Found: this page is not the file");
  });
  CCurlHttpFile file(DlPath(), Url("/flaky.bin"), "", 0, 0, false);
  EXPECT_FALSE(file.perform());
  // The failing status surfaces as CURLE_HTTP_RETURNED_ERROR, and no part of the 404 page lands in
  // the file.
  EXPECT_EQ(file.getCurlCode(), CURLE_HTTP_RETURNED_ERROR);
  EXPECT_EQ(Bytes(DlFile()).find("Not Found"), std::string::npos);
}

TEST_F(DownloadTest, SpaceIsCheckedBeforeTheFileIsOpenedAndOnlyForMissingBytes) {
  WriteBytes(DlFile(), "keep me");
  // The machine reports one byte fewer free on drive C than the file needs. Perform fails before
  // opening the target, and only the size query was sent.
  machine_->WriteIni("[drive.C]\nFreeBytes=" + std::to_string(kFileSize - 1) + "\n");
  {
    CCurlHttpFile file(DlPath(), FileUrl(), "", 0, 0, false);
    EXPECT_FALSE(file.perform());
    EXPECT_EQ(Text(file.GetErrText()), L"disk not enough space," + DlPath() + L",CCurlHttpFile::curSetOptPre");
    EXPECT_EQ(Bytes(DlFile()), "keep me");
    EXPECT_EQ(RequestsFor("/files/data.bin").size(), 1u);
  }
  // Resuming needs room only for what is missing.
  const std::size_t present = 1024 * 1024;
  WriteBytes(DlFile(), fileBytes_.substr(0, present));
  // Free space equals exactly the missing kFileSize minus 1048576 bytes, which is enough when
  // resuming.
  machine_->WriteIni("[drive.C]\nFreeBytes=" + std::to_string(kFileSize - present) + "\n");
  CCurlHttpFile file(DlPath(), FileUrl(), "", 0, 0, false);
  file.setResume(true);
  ASSERT_TRUE(file.perform()) << Text(file.GetErrText());
  EXPECT_EQ(Bytes(DlFile()), fileBytes_);
}

TEST_F(DownloadTest, ATargetThatCannotBeOpenedFails) {
  // The folder does not exist, so the open in localFileInit fails and the path appears in the
  // message.
  CCurlHttpFile file(L"C:\\no such folder\\data.bin", FileUrl(), "", 0, 0, false);
  EXPECT_FALSE(file.perform());
  EXPECT_EQ(Text(file.GetErrText()), L"file can't open,C:\\no such folder\\data.bin,CCurlHttpFile::localFileInit");
}

// ---- Cancel, pause, destruction ----

TEST_F(DownloadTest, CancelBeforePerformHasNoEffectDuringItEndsTheTransfer) {
  {
    CCurlHttpFile file(DlPath(), FileUrl(), "", 0, 0, false);
    file.setCancel(true);
    // A cancel flag set before perform is cleared by perform, which then runs to success.
    EXPECT_TRUE(file.perform()) << Text(file.GetErrText());
    EXPECT_FALSE(file.isCancel());
  }
  // The stall fault covers two requests: the size query is answered, and the transfer sends half
  // and then hangs.
  server_.SetFault(Fault::kStall, "/files/", 2);
  CTestSink sink;
  CCurlHttpFile file(DlPath(), FileUrl(), "", 0, 0, false);
  file.setProgressSink(&sink);
  std::atomic<bool> done{false};
  bool result = true;
  std::thread worker([&] {
    result = file.perform();
    done = true;
  });
  // The stalled server has sent the first half and nothing more.
  ASSERT_TRUE(WaitUntil([&] { return sink.lastDownloaded.load() == kFileSize / 2; }));
  EXPECT_FALSE(done.load());
  file.setCancel(true);
  worker.join();
  EXPECT_FALSE(result);
  // The cancel surfaces through the progress callback as CURLE_ABORTED_BY_CALLBACK, and the half
  // already written stays on disk.
  EXPECT_EQ(file.getCurlCode(), CURLE_ABORTED_BY_CALLBACK);
  EXPECT_EQ(Text(file.GetErrText()), CurlText(CURLE_ABORTED_BY_CALLBACK));
  EXPECT_EQ(Bytes(DlFile()), fileBytes_.substr(0, kFileSize / 2));
}

TEST_F(DownloadTest, ASinkThatAnswersNonZeroAbortsTheTransfer) {
  CTestSink sink;
  // The sink answers 1 on its first call, so the transfer ends after exactly one call.
  sink.call = [](CCurlHttpFile*, std::uint64_t, std::uint64_t) { return 1; };
  CCurlHttpFile file(DlPath(), FileUrl(), "", 0, 0, false);
  file.setProgressSink(&sink);
  EXPECT_FALSE(file.perform());
  EXPECT_EQ(file.getCurlCode(), CURLE_ABORTED_BY_CALLBACK);
  EXPECT_EQ(sink.calls.load(), 1);
}

TEST_F(DownloadTest, APausedTransferReadsNothingUntilItIsResumed) {
  // Two ways to let a paused transfer go on: resumeDownload, and a perform on the paused object.
  for (const bool byPerform : {false, true}) {
    std::filesystem::remove(DlFile());
    CTestSink sink;
    std::atomic<bool> pauseAsked{false};
    std::atomic<std::uint64_t> previous{0};
    std::atomic<int> stillCalls{0};
    // The first call with bytes pauses the transfer. Later calls while paused count progress steps
    // whose byte count did not move; two such calls show the paused transfer reads nothing.
    sink.call = [&](CCurlHttpFile* f, std::uint64_t downloaded, std::uint64_t) {
      if (!pauseAsked && downloaded > 0) {
        pauseAsked = true;
        EXPECT_TRUE(f->pauseDownload());
      } else if (f->isPaused()) {
        // Progress steps while paused: the count of bytes stands still.
        if (downloaded == previous) ++stillCalls;
      }
      previous = downloaded;
      return 0;
    };
    CCurlHttpFile file(DlPath(), FileUrl(), "", 0, 0, false);
    file.setProgressSink(&sink);
    // Nothing runs yet.
    EXPECT_FALSE(file.pauseDownload());
    EXPECT_FALSE(file.resumeDownload());
    bool result = false;
    std::thread worker([&] { result = file.perform(); });
    ASSERT_TRUE(WaitUntil([&] { return stillCalls.load() >= 2; })) << byPerform;
    EXPECT_LT(file.getDownloadedSize(), kFileSize) << byPerform;
    EXPECT_TRUE(file.isPaused());
    const std::size_t requestsBefore = server_.RequestCount();
    if (byPerform) {
      // A perform on a paused object resumes it and returns true at once; the worker's perform
      // carries the transfer on.
      EXPECT_TRUE(file.perform());
    } else {
      EXPECT_TRUE(file.resumeDownload());
    }
    EXPECT_FALSE(file.isPaused()) << byPerform;
    worker.join();
    // An unchanged request count shows both ways continued the same transfer rather than starting
    // a new one.
    EXPECT_EQ(server_.RequestCount(), requestsBefore) << byPerform;  // nothing new was started
    EXPECT_TRUE(result) << byPerform << " " << Text(file.GetErrText());
    EXPECT_FALSE(file.isPaused());
    EXPECT_EQ(Bytes(DlFile()), fileBytes_) << byPerform;
  }
}

TEST_F(DownloadTest, APerformWhileATransferRunsStartsNothing) {
  server_.SetFault(Fault::kStall, "/files/", 2);
  CTestSink sink;
  CCurlHttpFile file(DlPath(), FileUrl(), "", 0, 0, false);
  file.setProgressSink(&sink);
  bool result = true;
  std::thread worker([&] { result = file.perform(); });
  ASSERT_TRUE(WaitUntil([&] { return sink.lastDownloaded.load() == kFileSize / 2; }));
  const std::size_t requestsBefore = server_.RequestCount();
  // A second perform from another thread returns true at once and sends no request, while the
  // first keeps the object busy.
  EXPECT_TRUE(file.perform());
  EXPECT_TRUE(file.isBusy());
  EXPECT_EQ(server_.RequestCount(), requestsBefore);
  file.setCancel(true);
  worker.join();
  EXPECT_FALSE(result);
  EXPECT_FALSE(file.isBusy());
}

TEST_F(DownloadTest, DestroyingARunningDownloadCancelsAndWaitsForIt) {
  server_.SetFault(Fault::kStall, "/files/", 2);
  CTestSink sink;
  auto* file = new CCurlHttpFile(DlPath(), FileUrl(), "", 0, 0, false);
  file->setProgressSink(&sink);
  std::atomic<bool> result{true};
  std::thread worker([&] { result = file->perform(); });
  ASSERT_TRUE(WaitUntil([&] { return sink.lastDownloaded.load() == kFileSize / 2; }));
  // The destructor cancels the stalled transfer and blocks until the worker's perform has returned
  // false, leaving the half file behind.
  delete file;  // returns once the transfer has ended
  worker.join();
  EXPECT_FALSE(result.load());
  EXPECT_EQ(Bytes(DlFile()), fileBytes_.substr(0, kFileSize / 2));
}

// ---- Remote file names ----

TEST_F(DownloadTest, RemoteFileNamesArePlainNames) {
  struct Case {
    std::string headerName;  // empty: no Content-Disposition
    std::string value;
    std::wstring expected;  // L"" : the URL's own name is used
  };
  const std::vector<Case> cases = {
      {"Content-Disposition", "attachment; filename=\"setup.exe\";", L"setup.exe"},
      {"Content-Disposition", "attachment; filename=setup.exe", L"setup.exe"},
      {"Content-Disposition", "attachment; filename=\"my file.exe\"", L"my"},
      {"content-disposition", "attachment; filename=low.bin", L"low.bin"},
      {"Content-Disposition", "attachment; filename=\"../../evil.exe\"", L"evil.exe"},
      {"Content-Disposition", "attachment; filename=..\\..\\Windows\\win.ini", L"win.ini"},
      {"Content-Disposition", "attachment; filename=\"..\"", L""},
      {"Content-Disposition", "attachment; filename=\"C:evil.exe\"", L""},
      {"Content-Disposition", "attachment; filename=\"dir/\"", L""},
      {"Content-Disposition", "inline", L""},
      {"X-Other", "filename=wrong.bin", L""},
      {"", "", L""},
  };
  server_.RoutePrefix("GET", "/cd/", [&](const makerapi::SApiRequest& request, makerapi::SApiReply& reply) {
    // The case index sits between "/cd/" and the next slash; "/cd/11/url-name.bin" yields 11.
    const std::size_t index = std::stoul(request.path.substr(4, request.path.find('/', 4) - 4));
    reply.file = files_ / "data.bin";
    if (!cases[index].headerName.empty()) reply.AddHeader(cases[index].headerName, cases[index].value);
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string url = Url("/cd/" + std::to_string(i) + "/url-name.bin");
    std::wstring name;
    EXPECT_TRUE(CCurlHttpFile::getRemoteFileName(url, name)) << i;
    EXPECT_EQ(name, cases[i].expected.empty() ? L"url-name.bin" : cases[i].expected) << i;
  }
}

TEST_F(DownloadTest, WithoutTheHeaderTheNameIsTheUrlsLastElement) {
  // Without the header, the query string is kept, percent-encoded UTF-8 is decoded into wide
  // characters, and a path whose segments hold %2F keeps them as written.
  const std::vector<std::pair<std::string, std::wstring>> cases = {
      {"/files/data.bin?x=1&y=2", L"data.bin?x=1&y=2"},
      {"/files/%E4%B8%AD%E6%96%87.bin", L"中文.bin"},
      {"/missing/report.txt", L"report.txt"},  // a failed query still gives the URL's name
      {"/files/sub/..%2F..%2Fx", L"..%2F..%2Fx"},
  };
  for (const auto& [path, expected] : cases) {
    std::wstring name = L"stale";
    EXPECT_TRUE(CCurlHttpFile::getRemoteFileName(Url(path), name)) << path;
    EXPECT_EQ(name, expected) << path;
  }
  std::wstring name = L"stale";
  // A URL ending in a slash has no name: the call returns false and clears the stale value.
  EXPECT_FALSE(CCurlHttpFile::getRemoteFileName(Url("/files/"), name));
  EXPECT_EQ(name, L"");
  EXPECT_FALSE(CCurlHttpFile::getRemoteFileName("", name));
}

TEST_F(DownloadTest, LocalPathsFromTheRemoteName) {
  server_.Route("GET", "/named", [&](const makerapi::SApiRequest&, makerapi::SApiReply& reply) {
    reply.file = files_ / "data.bin";
    reply.AddHeader("Content-Disposition", "attachment; filename=\"setup.exe\"");
  });
  EXPECT_EQ(CCurlHttpFile::makeLocalPath(Url("/named"), L"C:\\dl"), L"C:\\dl\\setup.exe");
  // A folder given with forward slashes and a trailing slash is normalised to backslashes with a
  // single separator.
  EXPECT_EQ(CCurlHttpFile::makeLocalPath(Url("/named"), L"C:/dl/"), L"C:\\dl\\setup.exe");
  EXPECT_EQ(CCurlHttpFile::makeLocalPath(Url("/files/"), L"C:\\dl"), L"");

  CCurlHttpFile file;
  file.setUrl(Url("/named"));
  // setLocalPath asks the server for the name, joins it to the folder, and creates the folder on
  // the machine's C drive.
  ASSERT_TRUE(file.setLocalPath(Url("/named"), L"C:\\new\\sub"));
  EXPECT_EQ(file.getLocalFilePath(), L"C:\\new\\sub\\setup.exe");
  EXPECT_TRUE(std::filesystem::is_directory(machine_->DriveC() / "new" / "sub"));
  ASSERT_TRUE(file.perform()) << Text(file.GetErrText());
  EXPECT_EQ(Bytes(machine_->DriveC() / "new" / "sub" / "setup.exe"), fileBytes_);

  // A folder that cannot be made (a file stands in its way).
  WriteBytes(machine_->DriveC() / "blocker", "x");
  CCurlHttpFile blocked;
  // A plain file named blocker keeps the folder from being made, so setLocalPath fails with this
  // text and leaves the path empty.
  EXPECT_FALSE(blocked.setLocalPath(Url("/named"), L"C:\\blocker\\sub"));
  EXPECT_EQ(Text(blocked.GetErrText()), L"Create Dir Err,C:\\blocker\\sub");
  EXPECT_EQ(blocked.getLocalFilePath(), L"");
}

// ---- Request lines and TLS ----

TEST_F(DownloadTest, HeaderLinesGoWithBothRequestsAndLineBreaksAreRefused) {
  CCurlHttpFile file(DlPath(), FileUrl(), "", 0, 0, false);
  // A line with CR LF is refused whole; the single-line header is accepted and sent with both
  // requests.
  EXPECT_FALSE(file.addHeader("X-Test: 1\r\nX-Evil: 2"));
  EXPECT_TRUE(file.addHeader("X-Test: 1"));
  ASSERT_TRUE(file.perform()) << Text(file.GetErrText());
  for (const auto& request : RequestsFor("/files/data.bin")) {
    EXPECT_EQ(request.Header("X-Test"), "1");
    EXPECT_EQ(request.HeaderCount("X-Evil"), 0u);
    // The object's own lines take the place of the two default lines.
    EXPECT_EQ(request.HeaderCount("Cache-Control"), 0u);
  }
}

TEST_F(DownloadTest, DebugOutputMasksTheTokenHeader) {
  WriteBytes(files_ / "small.txt", "a small file");
  platform::debug_output::Clear();
  // The last argument enables debug output. The token reaches the server intact, but every debug
  // line shows it only as ***.
  CCurlHttpFile file(DlPath(), Url("/files/small.txt"), "", 0, 0, true);
  file.addHeader("X-Moorfield-Token: secret-token-value");
  ASSERT_TRUE(file.perform()) << Text(file.GetErrText());
  EXPECT_EQ(RequestsFor("/files/small.txt").back().Header("X-Moorfield-Token"), "secret-token-value");
  bool masked = false;
  for (const auto& line : platform::debug_output::Snapshot()) {
    EXPECT_EQ(line.find("secret-token-value"), std::string::npos) << line;
    masked = masked || line.find("X-Moorfield-Token: ***") != std::string::npos;
  }
  EXPECT_TRUE(masked);
}

class HttpsDownloadTest : public DownloadTest {
 protected:
  // Two independent CA sets are made. The server presents the first, and the second's CA is
  // unrelated, so trusting it must fail verification.
  void StartServer() override {
    certs_ = makerapi::MakeCaAndServerCertificate(machine_->Root() / "tls");
    otherCa_ = makerapi::MakeCaAndServerCertificate(machine_->Root() / "other-ca");
    server_.StartTls({certs_.serverCertificate, certs_.serverKey});
  }
  makerapi::SCertificateFiles certs_;
  makerapi::SCertificateFiles otherCa_;
};

TEST_F(HttpsDownloadTest, PeersAreVerifiedWithTheObjectsOrTheMachinesCa) {
  // No CA of the object and none of the machine: libcurl's own bundle does not know the server.
  {
    CCurlHttpFile file(DlPath(), FileUrl(), "", 0, 0, false);
    EXPECT_FALSE(file.perform());
    EXPECT_EQ(Bytes(DlFile()), "");
  }
  {
    CCurlHttpFile file(DlPath(), FileUrl(), otherCa_.caCertificate.string(), 0, 0, false);
    EXPECT_FALSE(file.perform());
  }
  {
    CCurlHttpFile file(DlPath(), FileUrl(), certs_.caCertificate.string(), 0, 0, false);
    ASSERT_TRUE(file.perform()) << Text(file.GetErrText());
    EXPECT_EQ(Bytes(DlFile()), fileBytes_);
  }
  // With no CA on the object, the machine's net CaBundle setting supplies it, and the download
  // succeeds.
  platform::Machine::Set(L"net", L"CaBundle", Wide(certs_.caCertificate.string()));
  std::filesystem::remove(DlFile());
  CCurlHttpFile file(DlPath(), FileUrl(), "", 0, 0, false);
  ASSERT_TRUE(file.perform()) << Text(file.GetErrText());
  EXPECT_EQ(Bytes(DlFile()), fileBytes_);
}

}  // namespace
