// The request base through its GET and POST forms, against the loopback stand-in server.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/CCurlHttpPost.h"
#include "net/CCurlHttpQuery.h"
#include "platform/core/DebugOutput.h"
#include "platform/core/Machine.h"
#include "standins/maker-api/TestCertificates.h"
#include "tests/net/NetFixture.h"

using makerapi::Fault;
using nettest::CurlText;
using nettest::NetTest;
using nettest::Text;

namespace {

// Copies exactly getResponseLength() bytes from getResponse(), so embedded NUL bytes survive and
// the terminator checked in AGetReceivesTheBody is left out.
std::string Body(const CCurlHttpBase& request) {
  return std::string(request.getResponse(), request.getResponseLength());
}

class RequestTest : public NetTest {
 protected:
  // Keeps the recorded requests whose path equals the given one exactly, in the order
  // server_.Requests() yields them; an empty vector means none arrived.
  std::vector<makerapi::SApiRequest> RequestsFor(const std::string& path) const {
    std::vector<makerapi::SApiRequest> out;
    for (const auto& request : server_.Requests())
      if (request.path == path) out.push_back(request);
    return out;
  }
};

// A GET whose write step can be held, refused with a reason of its own, and whose handle shows.
class CProbeQuery : public CCurlHttpQuery {
 public:
  using CCurlHttpQuery::CCurlHttpQuery;

  // Each call first sets inWrite_ and wakes WaitInWrite, then blocks while hold_ is set, and only
  // then spends a pending refusal, so even a refused write has signalled. Returning 0 for a chunk
  // makes libcurl abort the transfer with CURLE_WRITE_ERROR; otherwise the base class stores the
  // data.
  size_t onWrite(char* data, size_t size, size_t count) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      inWrite_ = true;
      changed_.notify_all();
      // The predicate rechecks hold_, so a Release that came before this line lets the write pass
      // at once, and spurious wakeups keep it waiting.
      changed_.wait(lock, [this] { return !hold_; });
    }
    // Each refusal counts down once, so RefuseWrites(1) fails only the first chunk of one perform
    // and the next perform stores normally.
    if (refuseWrites_ > 0) {
      --refuseWrites_;
      // This reason is what GetErrText later shows ahead of CR LF and libcurl's own text.
      SetErrText(L"Err:CProbeQuery::onWrite,磁盘已满");
      return 0;
    }
    return CCurlHttpQuery::onWrite(data, size, count);
  }

  // Must be set before perform starts; otherwise the first write may already have passed the wait.
  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = true;
  }
  // notify_all wakes the blocked writer, whose predicate now sees hold_ false.
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = false;
    changed_.notify_all();
  }
  // Waits at most 30 seconds for a write to begin and returns false on timeout, so ASSERT_TRUE
  // fails the test instead of hanging. inWrite_ is never reset, so later calls return at once.
  bool WaitInWrite() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return inWrite_; });
  }
  void RefuseWrites(int times) { refuseWrites_ = times; }
  // Exposes the base class's handle_ so a test can compare it across performs.
  CURL* Handle() const { return handle_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_ = false;
  bool inWrite_ = false;
  int refuseWrites_ = 0;
};

// ---- Results ----

TEST_F(RequestTest, AGetReceivesTheBody) {
  // As the later tests use them, the second argument is the CA path, the fourth the whole-transfer
  // time-out and the last the debug-output switch; empty, 0 and false here.
  CCurlHttpQuery query(Url("/files/data.bin"), "", 0, 0, false);
  ASSERT_TRUE(query.perform()) << Text(query.GetErrText());
  EXPECT_EQ(Body(query), fileBytes_);
  // The buffer holds a NUL one byte past the reported length, so the response also reads as a C
  // string.
  EXPECT_EQ(query.getResponse()[query.getResponseLength()], '\0');
  EXPECT_TRUE(query.isPerformed());
  EXPECT_FALSE(query.isBusy());
  EXPECT_EQ(query.getCurlCode(), 0);
  EXPECT_EQ(RequestsFor("/files/data.bin").at(0).method, "GET");
}

// An HTTP error status is still a completed transfer: perform returns true, the body is the error
// page and the error text stays empty, for GET and for POST.
TEST_F(RequestTest, AnErrorStatusIsATransferThatSucceededWithTheErrorPage) {
  const struct {
    Fault fault;
    const char* page;
  } cases[] = {{Fault::kNotFound, "Not Found"}, {Fault::kServerError, "Internal Server Error"}};
  for (const auto& c : cases) {
    server_.SetFault(c.fault, "/hello", 1);
    CCurlHttpQuery query(Url("/hello"), "", 0, 0, false);
    EXPECT_TRUE(query.perform()) << c.page;
    EXPECT_TRUE(query.isPerformed()) << c.page;
    EXPECT_EQ(Body(query), c.page);
    EXPECT_EQ(Text(query.GetErrText()), L"");
  }
  CCurlHttpPost post(Url("/echo"), "", 0, 0, false);
  server_.SetFault(Fault::kNotFound, "/echo", 1);
  EXPECT_TRUE(post.perform());
  EXPECT_EQ(Body(post), "Not Found");
}

TEST_F(RequestTest, FailuresGiveFalseTheCodeAndTheTexts) {
  // A refused connection: libcurl's text alone.
  makerapi::CMakerApiServer gone;
  // The server is started only to obtain a loopback URL and then stopped, so nothing listens there
  // and the connect is refused.
  gone.Start();
  const std::string goneUrl = gone.BaseUrl() + "/hello";
  gone.Stop();
  CCurlHttpQuery refused(goneUrl, "", 0, 0, false);
  EXPECT_FALSE(refused.perform());
  EXPECT_EQ(refused.getCurlCode(), CURLE_COULDNT_CONNECT);
  EXPECT_EQ(Text(refused.GetErrText()), CurlText(CURLE_COULDNT_CONNECT));
  EXPECT_FALSE(refused.isPerformed());

  // An option libcurl refuses (a proxy text beyond its input limit): its text, no request at all.
  CCurlHttpQuery tooLong(Url("/hello"), "", 0, 0, false);
  tooLong.setProxy(std::string(8'000'001, 'a'));
  EXPECT_FALSE(tooLong.perform());
  EXPECT_EQ(tooLong.getCurlCode(), CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(Text(tooLong.GetErrText()), CurlText(CURLE_BAD_FUNCTION_ARGUMENT));
  EXPECT_TRUE(RequestsFor("/hello").empty());

  // A write step that refuses with its own reason: that reason, CR LF, libcurl's text.
  CProbeQuery refusing(Url("/hello"), "", 0, 0, false);
  refusing.RefuseWrites(1);
  EXPECT_FALSE(refusing.perform());
  EXPECT_EQ(refusing.getCurlCode(), CURLE_WRITE_ERROR);
  EXPECT_EQ(Text(refusing.GetErrText()), L"Err:CProbeQuery::onWrite,磁盘已满\r\n" + CurlText(CURLE_WRITE_ERROR));

  // A transfer longer than the whole-transfer time-out.
  server_.SetFault(Fault::kStall, "/files/", 1);
  // The fourth argument, 300, is read back by getTimeout; with the stall fault the file cannot
  // arrive within it.
  CCurlHttpQuery stalled(FileUrl(), "", 0, 300, false);
  EXPECT_EQ(stalled.getTimeout(), 300);
  EXPECT_FALSE(stalled.perform());
  EXPECT_EQ(stalled.getCurlCode(), CURLE_OPERATION_TIMEDOUT);
  const std::string partial = Body(stalled);
  // The partial body must be a strict prefix of the file: shorter, and equal byte for byte over
  // its length.
  EXPECT_LT(partial.size(), kFileSize);
  EXPECT_EQ(fileBytes_.compare(0, partial.size(), partial), 0) << "what arrived before the failure stays";
}

// The first perform fails through the refused write; the second, on the same object, must reuse
// the same CURL handle, clear the old error text and code, and replace the body, which a third
// perform checks against appending.
TEST_F(RequestTest, ASecondPerformStartsAfreshOnTheSameHandle) {
  CProbeQuery query(Url("/hello"), "", 0, 0, false);
  query.RefuseWrites(1);
  EXPECT_FALSE(query.perform());
  CURL* const first = query.Handle();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(query.perform()) << Text(query.GetErrText());
  EXPECT_EQ(query.Handle(), first);
  EXPECT_EQ(Text(query.GetErrText()), L"");
  EXPECT_EQ(query.getCurlCode(), 0);
  EXPECT_EQ(Body(query), "hello");
  ASSERT_TRUE(query.perform());
  EXPECT_EQ(Body(query), "hello") << "the response is not appended to the last one";
}

// While the worker's perform is parked inside onWrite, a second perform from the test thread
// returns true at once without reaching the server or clearing the busy flag. A response length of
// 0 shows the held chunk is not stored yet.
TEST_F(RequestTest, APerformWhileTheTransferRunsStartsNothingAndLeavesTheResponse) {
  CProbeQuery query(Url("/hello"), "", 0, 0, false);
  query.Hold();
  bool result = false;
  std::thread worker([&] { result = query.perform(); });
  // Hold was set before the thread started, so true here means the worker is blocked inside its
  // first write.
  ASSERT_TRUE(query.WaitInWrite());
  EXPECT_TRUE(query.isBusy());
  const std::size_t requestsBefore = server_.RequestCount();
  EXPECT_TRUE(query.perform());
  EXPECT_TRUE(query.isBusy()) << "the running transfer keeps its flags";
  EXPECT_EQ(server_.RequestCount(), requestsBefore);
  EXPECT_EQ(query.getResponseLength(), 0u);
  // Release lets the write through; join must come before reading result, which the lambda writes
  // by reference.
  query.Release();
  worker.join();
  EXPECT_TRUE(result);
  EXPECT_FALSE(query.isBusy());
  EXPECT_EQ(Body(query), "hello");
}

// ---- Request lines ----

TEST_F(RequestTest, TheTwoDefaultLinesGoUnlessOwnLinesWereAddedFirst) {
  // Two performs on one object; each request must carry both default headers, with Cache-Control
  // exactly once.
  CCurlHttpQuery plain(Url("/hello"), "", 0, 0, false);
  ASSERT_TRUE(plain.perform());
  ASSERT_TRUE(plain.perform());
  for (const auto& request : RequestsFor("/hello")) {
    EXPECT_EQ(request.Header("Connection"), "keep-alive");
    EXPECT_EQ(request.Header("Cache-Control"), "no-cache");
    EXPECT_EQ(request.HeaderCount("Cache-Control"), 1u) << "not added again by the second perform";
  }
  server_.ClearRequests();

  CCurlHttpQuery own(Url("/hello"), "", 0, 0, false);
  // addHeader returns false for a line holding CR or LF, since it would start another header; only
  // the clean line is kept, and adding it leaves Cache-Control out of both requests.
  EXPECT_FALSE(own.addHeader("X-Test: 1\r\nX-Evil: 2"));
  EXPECT_FALSE(own.addHeader("X-Test: 1\n"));
  EXPECT_TRUE(own.addHeader("X-Test: 1"));
  ASSERT_TRUE(own.perform());
  ASSERT_TRUE(own.perform());
  const auto requests = RequestsFor("/hello");
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.Header("X-Test"), "1");
    EXPECT_EQ(request.HeaderCount("X-Evil"), 0u);
    EXPECT_EQ(request.HeaderCount("Cache-Control"), 0u);
  }
}

TEST_F(RequestTest, APostSendsItsBodyUpToTheFirstNul) {
  CCurlHttpPost post(Url("/echo"), "", 0, 0, false);
  // The explicit length 19 keeps the NUL inside the std::string: 15 bytes before it, the NUL, then
  // "c=3". The echo shows only those 15 bytes are sent.
  post.setPostFields(std::string("a=1&b=%E4%B8%AD\0c=3", 19));
  ASSERT_TRUE(post.perform()) << Text(post.GetErrText());
  EXPECT_EQ(Body(post), "a=1&b=%E4%B8%AD");
  const auto requests = RequestsFor("/echo");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  // The server form-decodes the percent escapes, which shows they went out unchanged as form data.
  EXPECT_EQ(requests[0].FormParams().at("b"), "中");
  // The same object posts again with a new body.
  post.setPostFields("second");
  ASSERT_TRUE(post.perform());
  EXPECT_EQ(Body(post), "second");
}

TEST_F(RequestTest, DebugOutputShowsTheTrafficButNeverTheToken) {
  platform::debug_output::Clear();
  // The last argument true turns on the debug output scanned below.
  CCurlHttpPost post(Url("/echo"), "", 0, 0, true);
  post.addHeader("x-moorfield-token: secret-token-value");
  post.setPostFields("body-text");
  ASSERT_TRUE(post.perform()) << Text(post.GetErrText());
  EXPECT_EQ(RequestsFor("/echo").at(0).Header("X-Moorfield-Token"), "secret-token-value");
  bool masked = false;
  bool sawBody = false;
  // Every captured line must lack the token value, one must show the header masked as ***, and one
  // the body; the server still received the token in full.
  for (const auto& line : platform::debug_output::Snapshot()) {
    EXPECT_EQ(line.find("secret-token-value"), std::string::npos) << line;
    masked = masked || line.find("x-moorfield-token: ***") != std::string::npos;
    sawBody = sawBody || line.find("body-text") != std::string::npos;
  }
  EXPECT_TRUE(masked);
  EXPECT_TRUE(sawBody);
}

// Serves TLS with a freshly made CA and server certificate under the machine root; certs_ keeps
// the CA file for tests to trust.
class HttpsRequestTest : public RequestTest {
 protected:
  void StartServer() override {
    certs_ = makerapi::MakeCaAndServerCertificate(machine_->Root() / "tls");
    server_.StartTls({certs_.serverCertificate, certs_.serverKey});
  }
  makerapi::SCertificateFiles certs_;
};

// Without a CA path the request fails with CURLE_PEER_FAILED_VERIFICATION. Passing the CA file
// with the host-name URL, or setting it as the machine's net CaBundle value, lets GET and POST
// succeed, and the server records the request as TLS.
TEST_F(HttpsRequestTest, PeersAreVerifiedAlsoWithoutACaPath) {
  CCurlHttpQuery unknown(Url("/hello"), "", 0, 0, false);
  EXPECT_FALSE(unknown.perform()) << "an empty CA path never switches verification off";
  EXPECT_EQ(unknown.getCurlCode(), CURLE_PEER_FAILED_VERIFICATION);
  CCurlHttpQuery byName(server_.BaseUrlByName() + "/hello", certs_.caCertificate.string(), 0, 0, false);
  ASSERT_TRUE(byName.perform()) << Text(byName.GetErrText());
  EXPECT_EQ(Body(byName), "hello");
  platform::Machine::Set(L"net", L"CaBundle", std::wstring(certs_.caCertificate.wstring()));
  CCurlHttpPost post(Url("/echo"), "", 0, 0, false);
  post.setPostFields("over TLS");
  ASSERT_TRUE(post.perform()) << Text(post.GetErrText());
  EXPECT_EQ(Body(post), "over TLS");
  EXPECT_TRUE(server_.Requests().back().tls);
}

}  // namespace
