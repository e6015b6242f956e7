#include "platform/net/WinInet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/core/Machine.h"
#include "standins/maker-api/MakerApiServer.h"
#include "standins/maker-api/TestCertificates.h"
#include "tests/fixtures/TempMachine.h"

namespace {

using namespace std::chrono_literals;
using makerapi::Fault;

// What the status callback heard, and waits for it (bounded: a broken transport fails the
// test instead of hanging it).
struct Heard {
  // Guards every field below; OnStatus runs on the transport's threads while the test reads from
  // its own thread.
  std::mutex lock;
  std::condition_variable changed;
  // Every status in arrival order; WaitCount counts occurrences here, so the vector must be
  // emptied before a second request is counted from zero.
  std::vector<DWORD> statuses;
  HINTERNET created = nullptr;
  // The dwError of each REQUEST_COMPLETE, in order; the last entry belongs to the most recent
  // completion.
  std::vector<DWORD> completionErrors;

  // Returns false after 10 seconds if fewer than count copies of status have arrived, so a broken
  // transport fails the test instead of hanging it.
  bool WaitCount(DWORD status, std::size_t count) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, 10s, [&] { return std::count(statuses.begin(), statuses.end(), status) >= static_cast<long>(count); });
  }
};

// The context is the Heard pointer that Open and ReadAll pass as a DWORD_PTR, so every callback of
// a request lands in the same record.
void OnStatus(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD) {
  auto* heard = reinterpret_cast<Heard*>(context);
  {
    std::lock_guard guard(heard->lock);
    heard->statuses.push_back(status);
    auto* result = static_cast<INTERNET_ASYNC_RESULT*>(info);
    // For both HANDLE_CREATED and REQUEST_COMPLETE the info points to an INTERNET_ASYNC_RESULT;
    // for HANDLE_CREATED its dwResult carries the new request handle.
    if (status == INTERNET_STATUS_HANDLE_CREATED) heard->created = reinterpret_cast<HINTERNET>(result->dwResult);
    if (status == INTERNET_STATUS_REQUEST_COMPLETE) heard->completionErrors.push_back(result->dwError);
  }
  // Notifies after the guard is released so a woken waiter can take the lock at once.
  heard->changed.notify_all();
}

class WinInetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Byte i is (i*7+3) cut to a char, for example 3, 10, 17 for the first three, so a lost or
    // duplicated chunk shows up in the comparison.
    body_ = std::string(10000, '\0');
    for (std::size_t i = 0; i < body_.size(); ++i) body_[i] = static_cast<char>(i * 7 + 3);
    server_.Route("GET", "/img", [this](const makerapi::SApiRequest&, makerapi::SApiReply& reply) {
      reply.status = 200;
      reply.body = body_;
    });
    server_.Route("GET", "/big", [](const makerapi::SApiRequest&, makerapi::SApiReply& reply) {
      reply.status = 200;
      // One byte more than the layer accepts, so reading it must abort.
      reply.body.assign(platform::wininet::kMaxBodyBytes + 1, 'x');
    });
    StartServer();
  }
  void TearDown() override { server_.Stop(); }
  // Virtual so the TLS fixture can start the server with certificates instead; SetUp calls it
  // after the routes are registered.
  virtual void StartServer() { server_.Start(); }

  // An asynchronous session as the image view opens it.
  HINTERNET OpenSession(DWORD receiveMs) {
    // INTERNET_FLAG_ASYNC makes every request complete through the status callback instead of
    // returning a handle directly.
    HINTERNET session = platform::InternetOpenW(L"Microsoft Internet Explorer", INTERNET_OPEN_TYPE_PRECONFIG, nullptr,
                                                nullptr, INTERNET_FLAG_ASYNC);
    EXPECT_NE(session, nullptr);
    // Zero backoff and zero retries keep a failing connection from being retried, so fault tests
    // end after a single attempt.
    DWORD connect = 3000, zero = 0;
    EXPECT_TRUE(platform::InternetSetOptionW(session, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof connect));
    EXPECT_TRUE(platform::InternetSetOptionW(session, INTERNET_OPTION_SEND_TIMEOUT, &connect, sizeof connect));
    EXPECT_TRUE(platform::InternetSetOptionW(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &receiveMs, sizeof receiveMs));
    EXPECT_TRUE(platform::InternetSetOptionW(session, INTERNET_OPTION_CONNECT_BACKOFF, &zero, sizeof zero));
    EXPECT_TRUE(platform::InternetSetOptionW(session, INTERNET_OPTION_CONNECT_RETRIES, &zero, sizeof zero));
    // No callback was set before, so the previous callback returned is null.
    EXPECT_EQ(platform::InternetSetStatusCallbackW(session, OnStatus), nullptr);
    return session;
  }

  // Opens the URL and waits for the handle and the first completion; null when no handle came.
  HINTERNET Open(HINTERNET session, const std::string& path) {
    // The server listens on a loopback address; the URL is widened one char at a time, which
    // suffices because it is plain ASCII.
    const std::string url = server_.BaseUrl() + path;
    const std::wstring wide(url.begin(), url.end());
    HINTERNET request = platform::InternetOpenUrlW(session, wide.c_str(), nullptr, 0, 0x84000010u,
                                                   reinterpret_cast<DWORD_PTR>(&heard_));
    // In asynchronous mode the call always returns null with ERROR_IO_PENDING; the real handle
    // arrives only through the callback.
    EXPECT_EQ(request, nullptr);
    EXPECT_EQ(platform::GetLastError(), ERROR_IO_PENDING);
    // A missing HANDLE_CREATED makes Open return null, which the callers' ASSERT_NE turns into a
    // failed test.
    if (!heard_.WaitCount(INTERNET_STATUS_HANDLE_CREATED, 1)) return nullptr;
    // The first REQUEST_COMPLETE ends the opening step; its error, which fault tests inspect, is
    // the first entry of completionErrors.
    EXPECT_TRUE(heard_.WaitCount(INTERNET_STATUS_REQUEST_COMPLETE, 1));
    return heard_.created;
  }

  // Reads to the end the way the image view does; false when a read failed.
  bool ReadAll(HINTERNET request, std::string* body, DWORD* error) {
    char buffer[4096];
    // Starts at 1 because Open already waited for the first REQUEST_COMPLETE; each pending read
    // needs the count to reach one more.
    std::size_t completions = 1;
    for (;;) {
      // Rebuilt each round because a completed read writes the byte count back into
      // dwBufferLength.
      INTERNET_BUFFERSW record{};
      record.dwStructSize = sizeof record;
      record.lpvBuffer = buffer;
      record.dwBufferLength = sizeof buffer;
      // A read that succeeds at once has already filled the record; a failing read is either a
      // real error or ERROR_IO_PENDING, after which the same record is filled when the completion
      // arrives.
      if (!platform::InternetReadFileExW(request, &record, IRF_ASYNC, reinterpret_cast<DWORD_PTR>(&heard_))) {
        *error = platform::GetLastError();
        if (*error != ERROR_IO_PENDING) return false;
        if (!heard_.WaitCount(INTERNET_STATUS_REQUEST_COMPLETE, ++completions)) return false;
        // The completion's error is read under the lock because the callback thread appends to the
        // vector.
        std::lock_guard guard(heard_.lock);
        *error = heard_.completionErrors.back();
        if (*error != 0) return false;
      }
      // A zero-byte read marks the end of the body.
      if (record.dwBufferLength == 0) return true;
      body->append(buffer, record.dwBufferLength);
    }
  }

  std::string body_;
  sandpiper::test::TempMachine machine_;
  makerapi::CMakerApiServer server_;
  Heard heard_;
};

// A whole asynchronous GET: the first status heard is HANDLE_CREATED, the last is HANDLE_CLOSING,
// and every completion reports no error.
TEST_F(WinInetTest, AsynchronousGetDeliversTheBodyAndTheThreeStatuses) {
  HINTERNET session = OpenSession(3000);
  HINTERNET request = Open(session, "/img");
  ASSERT_NE(request, nullptr);
  std::string body;
  DWORD error = 0;
  EXPECT_TRUE(ReadAll(request, &body, &error)) << error;
  EXPECT_EQ(body, body_);
  EXPECT_TRUE(platform::InternetCloseHandle(request));
  EXPECT_TRUE(platform::InternetCloseHandle(session));
  {
    std::lock_guard guard(heard_.lock);
    // Checked after both handles are closed, so the closing status has been recorded.
    EXPECT_EQ(heard_.statuses.front(), INTERNET_STATUS_HANDLE_CREATED);
    EXPECT_EQ(heard_.statuses.back(), INTERNET_STATUS_HANDLE_CLOSING);
    for (DWORD e : heard_.completionErrors) EXPECT_EQ(e, 0u);
  }
  // Exactly one request reached the server, and its User-Agent is the agent given to
  // InternetOpenW.
  ASSERT_EQ(server_.RequestCount(), 1u);
  EXPECT_EQ(server_.Requests()[0].Header("User-Agent"), "Microsoft Internet Explorer");
  // A second close of the same handle fails with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(platform::InternetCloseHandle(request));
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_HANDLE);
}

// The server closes the connection before sending a status line, so the opening completion itself
// carries ERROR_HTTP_INVALID_SERVER_RESPONSE.
TEST_F(WinInetTest, ServerClosingBeforeTheStatusLineFailsTheRequest) {
  server_.SetFault(Fault::kCloseBeforeStatus);
  HINTERNET session = OpenSession(3000);
  HINTERNET request = Open(session, "/img");
  ASSERT_NE(request, nullptr);
  {
    std::lock_guard guard(heard_.lock);
    // Only the opening completion has arrived at this point.
    ASSERT_EQ(heard_.completionErrors.size(), 1u);
    EXPECT_EQ(heard_.completionErrors[0], ERROR_HTTP_INVALID_SERVER_RESPONSE);
  }
  std::string body;
  DWORD error = 0;
  // Reading after the failed open reports the same error and delivers no bytes.
  EXPECT_FALSE(ReadAll(request, &body, &error));
  EXPECT_EQ(error, ERROR_HTTP_INVALID_SERVER_RESPONSE);
  EXPECT_TRUE(body.empty());
  platform::InternetCloseHandle(request);
  platform::InternetCloseHandle(session);
}

// The server sends part of the body and then stops; with a 300 ms receive timeout the read ends
// with ERROR_INTERNET_TIMEOUT.
TEST_F(WinInetTest, StalledServerEndsAtTheReceiveTimeOut) {
  server_.SetFault(Fault::kStall);
  HINTERNET session = OpenSession(300);
  HINTERNET request = Open(session, "/img");
  ASSERT_NE(request, nullptr);
  std::string body;
  DWORD error = 0;
  EXPECT_FALSE(ReadAll(request, &body, &error));
  EXPECT_EQ(error, ERROR_INTERNET_TIMEOUT);
  // Whatever did arrive must be an unaltered prefix of the real body.
  EXPECT_EQ(body, body_.substr(0, body.size()));  // the half that came
  platform::InternetCloseHandle(request);
  platform::InternetCloseHandle(session);
}

// Closing a request stalled in a transfer must return quickly even though its receive timeout is
// long.
TEST_F(WinInetTest, ClosingARunningRequestStopsItPromptly) {
  server_.SetFault(Fault::kStall);
  // A 30 second receive timeout, so only the close, not the timeout, can end the stall within the
  // limit below.
  HINTERNET session = OpenSession(30000);
  HINTERNET request = Open(session, "/img");
  ASSERT_NE(request, nullptr);
  const auto start = std::chrono::steady_clock::now();
  // InternetCloseHandle is timed from here; the HANDLE_CLOSING status may arrive after it returns,
  // so it is waited for separately.
  EXPECT_TRUE(platform::InternetCloseHandle(request));
  // The transfer looks at its flag every 100 ms; a loaded machine gets ten times that.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
  EXPECT_TRUE(heard_.WaitCount(INTERNET_STATUS_HANDLE_CLOSING, 1));
  platform::InternetCloseHandle(session);
}

// Only web URLs are accepted, bodies above kMaxBodyBytes are cut off, and unknown options are
// refused.
TEST_F(WinInetTest, OnlyWebUrlsAndBoundedBodies) {
  HINTERNET session = OpenSession(3000);
  // Each of these is refused synchronously: null and ERROR_INTERNET_UNRECOGNIZED_SCHEME, not
  // ERROR_IO_PENDING.
  for (const wchar_t* url : {L"file:///etc/passwd", L"ftp://127.0.0.1/x", L"gopher://x", L"C:\\a.png"}) {
    EXPECT_EQ(platform::InternetOpenUrlW(session, url, nullptr, 0, 0x80000000u, 1), nullptr) << url;
    EXPECT_EQ(platform::GetLastError(), ERROR_INTERNET_UNRECOGNIZED_SCHEME) << url;
  }
  // The /big body is one byte over the limit; the read must fail with
  // ERROR_INTERNET_CONNECTION_ABORTED and never deliver more than the limit.
  HINTERNET request = Open(session, "/big");
  ASSERT_NE(request, nullptr);
  std::string body;
  DWORD error = 0;
  EXPECT_FALSE(ReadAll(request, &body, &error));
  EXPECT_EQ(error, ERROR_INTERNET_CONNECTION_ABORTED);
  EXPECT_LE(body.size(), platform::wininet::kMaxBodyBytes);
  platform::InternetCloseHandle(request);
  DWORD value = 1;
  // An option number the layer does not handle is refused with ERROR_INTERNET_INVALID_OPTION.
  EXPECT_FALSE(platform::InternetSetOptionW(session, 77, &value, sizeof value));
  EXPECT_EQ(platform::GetLastError(), ERROR_INTERNET_INVALID_OPTION);
  platform::InternetCloseHandle(session);
}

// Without INTERNET_FLAG_ASYNC and without a callback, InternetOpenUrlW returns the handle at once
// and each read completes before returning.
TEST_F(WinInetTest, SynchronousSessionReadsWithoutCallbacks) {
  HINTERNET session = platform::InternetOpenW(L"agent", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  const std::string url = server_.BaseUrl() + "/img";
  const std::wstring wide(url.begin(), url.end());
  HINTERNET request = platform::InternetOpenUrlW(session, wide.c_str(), nullptr, 0, 0, 0);
  ASSERT_NE(request, nullptr);
  std::string body;
  char buffer[3000];
  for (;;) {
    INTERNET_BUFFERSW record{};
    // dwStructSize is left at zero here, and the read still succeeds.
    record.lpvBuffer = buffer;
    record.dwBufferLength = sizeof buffer;
    // A synchronous read never leaves a read pending; a zero byte count marks the end.
    ASSERT_TRUE(platform::InternetReadFileExW(request, &record, 0, 0));
    if (record.dwBufferLength == 0) break;
    body.append(buffer, record.dwBufferLength);
  }
  EXPECT_EQ(body, body_);
  platform::InternetCloseHandle(request);
  platform::InternetCloseHandle(session);
}

// The server's certificate comes from a CA the machine's bundle does not hold.
class WinInetTlsTest : public WinInetTest {
 protected:
  // Makes one CA with a server certificate for the loopback names and a second unrelated CA, then
  // serves TLS with the first pair.
  void StartServer() override {
    certs_ = makerapi::MakeCaAndServerCertificate(machine_.Root() / "tls", makerapi::LoopbackNames());
    otherCa_ = makerapi::MakeCaAndServerCertificate(machine_.Root() / "other-ca");
    server_.StartTls({certs_.serverCertificate, certs_.serverKey});
  }
  makerapi::SCertificateFiles certs_;
  makerapi::SCertificateFiles otherCa_;
};

TEST_F(WinInetTlsTest, PeersAreVerifiedAgainstTheMachinesBundle) {
  // The machine's CA bundle holds only the unrelated CA, so the server cannot be verified and the
  // opening completes with ERROR_INTERNET_SECURE_FAILURE.
  platform::Machine::Set(L"net", L"CaBundle", otherCa_.caCertificate.wstring());
  HINTERNET session = OpenSession(3000);
  HINTERNET request = Open(session, "/img");
  ASSERT_NE(request, nullptr);
  {
    std::lock_guard guard(heard_.lock);
    ASSERT_FALSE(heard_.completionErrors.empty());
    EXPECT_EQ(heard_.completionErrors[0], ERROR_INTERNET_SECURE_FAILURE);
  }
  platform::InternetCloseHandle(request);

  // Changing the bundle takes effect for the next request on the same session.
  platform::Machine::Set(L"net", L"CaBundle", certs_.caCertificate.wstring());
  Heard fresh;
  // Empties the status list so WaitCount counts the new request's HANDLE_CREATED and completions
  // from zero; old entries would satisfy the waits at once and return the previous handle.
  std::swap(heard_.statuses, fresh.statuses);
  heard_.completionErrors.clear();
  request = Open(session, "/img");
  ASSERT_NE(request, nullptr);
  std::string body;
  DWORD error = 0;
  EXPECT_TRUE(ReadAll(request, &body, &error)) << error;
  EXPECT_EQ(body, body_);
  platform::InternetCloseHandle(request);
  platform::InternetCloseHandle(session);
}

}  // namespace
