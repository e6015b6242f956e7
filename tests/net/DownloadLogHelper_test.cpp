// The download log: its exact bytes, the stand-in log service's signature check, and an upload
// that never disturbs its caller.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include "net/DownloadLogHelper.h"
#include "platform/core/DebugOutput.h"
#include "tests/fixtures/RunTool.h"
#include "tests/net/LogServiceFixture.h"

using makerapi::Fault;
using nettest::LogServiceTest;

namespace {

constexpr char kKey[] = "QueryKey0123456789abcdefABCDEFGH";
constexpr char kNonce[] = "abcdefghijABCDEFGHIJ0123456789xy";

// md5sum's upper-case digest of the bytes.
std::string Md5Upper(const std::string& bytes) {
  // md5sum prints the 32 hex digits before its file-name column; they are upper-cased to match the
  // sign field.
  std::string digest = sandpiper::test::RunTool({"md5sum"}, bytes).substr(0, 32);
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return digest;
}

std::vector<std::string> DebugLines() { return platform::debug_output::Snapshot(); }

// True when any captured debug line contains the text anywhere.
bool Logged(const std::string& text) {
  for (const auto& line : DebugLines())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// Each case pins the record byte for byte: keys in alphabetical order, no blanks, every value a
// JSON string even for numbers, non-ASCII and slashes kept, only quotes and the tab escaped. The
// second case shows the full uint64 and int64 ranges, INT64_MIN included, written as decimal text.
TEST(DownloadLogText, TheRecordIsCompactSortedAndAllStrings) {
  const struct {
    const char* name;
    std::string record;
    std::string expected;
  } cases[] = {
      {"sizes of 0, a negative start, non-ASCII, quotes, a tab and slashes",
       DownloadLogHelper::BuildRecordText("https://dl.example/镜像 \"a\"\t/w.iso", "http", 0, -5, 1700000000, 0, 200,
                                          "机器-01", kNonce),
       R"({"download_mode":"http","downloaded_size":"0","end_time":"1700000000","file_size":"0",)"
       R"("file_url":"https://dl.example/镜像 \"a\"\t/w.iso","m_id":"机器-01",)"
       R"("nonce_str":"abcdefghijABCDEFGHIJ0123456789xy","start_time":"-5","status":"200"})"},
      {"the largest sizes and a negative status",
       DownloadLogHelper::BuildRecordText("u", "xl", 18446744073709551615ull, -9223372036854775807ll - 1,
                                          9223372036854775807ll, 18446744073709551615ull, -2147483647 - 1, "", kNonce),
       R"({"download_mode":"xl","downloaded_size":"18446744073709551615","end_time":"9223372036854775807",)"
       R"("file_size":"18446744073709551615","file_url":"u","m_id":"",)"
       R"("nonce_str":"abcdefghijABCDEFGHIJ0123456789xy","start_time":"-9223372036854775808","status":"-2147483648"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.record, c.expected) << c.name;
}

// The envelope nests the record as a string, so its quotes appear escaped, while the sign is the
// upper-case MD5 of the unescaped record text followed by the key; the envelope's keys are sorted
// too.
TEST(DownloadLogText, TheEnvelopeCarriesTheRecordEscapedAndSignsItUnescaped) {
  const std::string record =
      DownloadLogHelper::BuildRecordText("https://dl.example/a.cab", "http", 7, 1, 2, 7, 200, "m-1", kNonce);
  const std::string sign = Md5Upper(record + kKey);
  const std::string expected =
      R"({"data":"{\"download_mode\":\"http\",\"downloaded_size\":\"7\",\"end_time\":\"2\",\"file_size\":\"7\",)"
      R"(\"file_url\":\"https://dl.example/a.cab\",\"m_id\":\"m-1\",)"
      R"(\"nonce_str\":\"abcdefghijABCDEFGHIJ0123456789xy\",\"start_time\":\"1\",\"status\":\"200\"}",)"
      R"("sign":")" + sign + R"(","source_sys":"3.5.0.1"})";
  EXPECT_EQ(DownloadLogHelper::BuildEnvelopeText(record, "3.5.0.1", kKey), expected);
}

class DownloadLogTest : public LogServiceTest {
 protected:
  // Clearing after the base setup leaves only the lines this test's uploads write.
  void SetUp() override {
    LogServiceTest::SetUp();
    platform::debug_output::Clear();
  }

  // Each call uploads the same image download, 600 seconds long; only the status varies.
  static void UploadImage(std::int32_t status = 8) {
    DownloadLogHelper::UploadDownloadLog("https://dl.example/files/win11.iso", "xl", 5368709120ull, 1700000000,
                                         1700000600, 5368709120ull, status);
  }
};

TEST_F(DownloadLogTest, AnUploadIsAcceptedByTheServicesSignatureCheck) {
  UploadImage();
  // logs_ holds only what the log service accepted after its signature check, so one entry means
  // the upload passed it.
  const auto logs = logs_.DownloadLogs();
  ASSERT_EQ(logs.size(), 1u) << testing::PrintToString(DebugLines());
  const auto& log = logs[0];
  const std::map<std::string, std::string> expected = {
      {"download_mode", "xl"},     {"downloaded_size", "5368709120"},
      {"end_time", "1700000600"},  {"file_size", "5368709120"},
      {"file_url", "https://dl.example/files/win11.iso"},
      {"m_id", "0123abcd-4567ef01-89abcdef-01234567"},
      {"nonce_str", log.record.at("nonce_str")},
      {"start_time", "1700000000"}, {"status", "8"}};
  EXPECT_EQ(log.record, expected);
  EXPECT_EQ(log.sourceSys, "3.5.0.1");
  // recordText is the exact string received, so recomputing over it with kKey confirms the helper
  // signed with that key.
  EXPECT_EQ(log.sign, Md5Upper(log.recordText + kKey));
  EXPECT_EQ(log.userAgent, std::string(DownloadLogHelper::kUserAgentPrefix) + kUserAgentTail);
  EXPECT_EQ(log.token, kToken);
  EXPECT_EQ(log.contentType, "application/json");
  const auto request = server_.Requests().back();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/logs/resource/downloadlogs");
  EXPECT_TRUE(request.tls);

  // The helper's start line must list the upload's fields, and further lines must show a
  // source-file marker, the target URL, status 200 and success.
  EXPECT_TRUE(Logged("UploadDownloadLog - 开始上传下载日志，URL: https://dl.example/files/win11.iso，模式: xl，"
                     "文件大小: 5368709120，已下载: 5368709120，状态: 8"));
  EXPECT_TRUE(Logged("][DownloadLogHelper.cpp:"));
  EXPECT_TRUE(Logged("日志上传URL: " + server_.BaseUrl() + "/logs/resource/downloadlogs"));
  EXPECT_TRUE(Logged("日志上传响应状态: 200"));
  EXPECT_TRUE(Logged("日志上传成功"));
  // No debug line may contain the token.
  for (const auto& line : DebugLines()) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
}

// Identical uploads still get fresh nonces, and since the nonce is inside the signed record the
// signs differ too.
TEST_F(DownloadLogTest, TwoUploadsOfTheSameDownloadDifferInNonceAndSign) {
  UploadImage();
  UploadImage();
  const auto logs = logs_.DownloadLogs();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_NE(logs[0].record.at("nonce_str"), logs[1].record.at("nonce_str"));
  EXPECT_NE(logs[0].sign, logs[1].sign);
}

TEST_F(DownloadLogTest, EmptyTextsOfTheModuleAreSentEmpty) {
  // With an empty values object there is no machine id, token, source system or user-agent tail,
  // yet the upload goes out with each of them empty.
  WriteValues(nlohmann::json::object());
  DownloadLogHelper::UploadDownloadLog("https://dl.example/a.cab", "http", 0, 5, 6, 0, 200);
  const auto logs = logs_.DownloadLogs();
  ASSERT_EQ(logs.size(), 1u);
  // The fixed text alone; its closing blank goes on the wire, and the server, as HTTP wants,
  // reads the value without it.
  const std::string prefix = DownloadLogHelper::kUserAgentPrefix;
  // The prefix ends in a blank, which the server trims, so the prefix minus its last character is
  // compared.
  ASSERT_EQ(prefix.back(), ' ');
  EXPECT_EQ(logs[0].userAgent, prefix.substr(0, prefix.size() - 1));
  EXPECT_EQ(logs[0].token, "");
  EXPECT_EQ(logs[0].sourceSys, "");
  EXPECT_EQ(logs[0].record.at("m_id"), "");
  EXPECT_EQ(logs[0].record.at("file_size"), "0");
  EXPECT_EQ(logs[0].record.at("downloaded_size"), "0");
}

// Each case makes the service answer once with another status; only 200 may log success, and 201
// and 204 log the failure line with their code like 404 and 500.
TEST_F(DownloadLogTest, OnlyStatus200CountsAsSuccess) {
  const struct {
    Fault fault;
    const char* status;
  } cases[] = {{Fault::kCreated, "201"}, {Fault::kNoContent, "204"}, {Fault::kNotFound, "404"},
               {Fault::kServerError, "500"}};
  for (const auto& c : cases) {
    platform::debug_output::Clear();
    server_.SetFault(c.fault, "/logs/", 1);
    UploadImage();
    EXPECT_TRUE(Logged(std::string("日志上传响应状态: ") + c.status)) << c.status;
    EXPECT_TRUE(Logged(std::string("日志上传失败，状态码: ") + c.status)) << c.status;
    EXPECT_FALSE(Logged("日志上传成功")) << c.status;
  }
}

TEST_F(DownloadLogTest, ASignatureWithAnotherKeyIsRefusedByTheService) {
  // With another signing key the service's check fails: it answers 403 and records nothing.
  platform::Machine::Set(L"maker", L"QuerySignKey", L"QueryKeyXXXXXXXXXXabcdefABCDEFGH");
  UploadImage();
  EXPECT_TRUE(logs_.DownloadLogs().empty());
  EXPECT_TRUE(Logged("日志上传失败，状态码: 403"));
}

TEST_F(DownloadLogTest, ADeadServerCostsNoMoreThanTheTimeOutsAndRaisesNothing) {
  using Clock = std::chrono::steady_clock;
  // Nobody listens.
  makerapi::CMakerApiServer gone;
  // Starting and stopping a TLS server leaves a URL where nothing listens; the failure is logged
  // with status -1, and nothing is thrown.
  gone.StartTls({certs_.serverCertificate, certs_.serverKey});
  UseLogServer(gone.BaseUrl() + "/");
  gone.Stop();
  EXPECT_NO_THROW(UploadImage());
  EXPECT_TRUE(Logged("日志上传失败，状态码: -1"));

  // A server that takes the connection and never answers (the kernel completes the connection;
  // nobody accepts it): the connect time-out ends the wait.
  const int hung = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(hung, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(hung, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(hung, 4), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(hung, reinterpret_cast<sockaddr*>(&address), &length), 0);
  UseLogServer("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/");
  platform::debug_output::Clear();
  auto start = Clock::now();
  EXPECT_NO_THROW(UploadImage());
  auto elapsed = Clock::now() - start;
  close(hung);
  // The lower bound, the connect time-out less 100 ms of slack, shows the wait ran that long; the
  // 30 second bound shows it ended.
  EXPECT_GE(elapsed, std::chrono::milliseconds(DownloadLogHelper::kConnectTimeoutMs - 100));
  EXPECT_LT(elapsed, std::chrono::seconds(30));
  EXPECT_TRUE(Logged("日志上传失败，状态码: -1"));

  // A reply that stops halfway: the whole-transfer time-out ends it.
  UseLogServer(server_.BaseUrl() + "/");
  // With the stall fault, at least 900 ms elapsed for a value of 1000 shows the machine value sets
  // the whole-transfer time-out in milliseconds.
  platform::Machine::Set(L"maker", L"LogUploadTimeout", L"1000");
  server_.SetFault(Fault::kStall, "/logs/", 1);
  start = Clock::now();
  EXPECT_NO_THROW(UploadImage());
  elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(900));
  EXPECT_LT(elapsed, std::chrono::seconds(30));
}

// Three inputs must each return without throwing: invalid UTF-8 makes the JSON step fail and logs
// the failure, a token with CR LF is refused, and a plain http log server is refused with its own
// line. The final count shows server_ received no request during the test.
TEST_F(DownloadLogTest, NothingEscapesAndNothingGoesOutBadly) {
  // Text that is not UTF-8 cannot be written as JSON: nothing is sent, nothing is raised.
  EXPECT_NO_THROW(DownloadLogHelper::UploadDownloadLog("https://dl.example/\xff\xfe.iso", "http", 1, 1, 2, 1, 200));
  EXPECT_TRUE(Logged("日志上传失败"));
  // A token with a line break would start a header of its own: refused, nothing sent.
  WriteValues({{"server", {{"settings", {{"downloadToken", "tok\r\nX-Evil: 1"}}}}}});
  EXPECT_NO_THROW(UploadImage());
  // A log server that is not HTTPS gets nothing.
  UseLogServer("http://127.0.0.1:" + std::to_string(server_.Port()) + "/");
  WriteValues({{"server", {{"settings", {{"downloadToken", kToken}}}}}});
  EXPECT_NO_THROW(UploadImage());
  EXPECT_TRUE(Logged("日志服务地址不是HTTPS"));
  EXPECT_EQ(server_.RequestCount(), 0u);
}

}  // namespace
