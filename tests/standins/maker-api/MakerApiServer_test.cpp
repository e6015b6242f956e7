// The stand-in server checked with tools we did not write: curl and md5sum.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "standins/maker-api/MakerApiServer.h"
#include "standins/maker-api/Signature.h"
#include "standins/maker-api/TestCertificates.h"
#include "tests/fixtures/TempMachine.h"
#include "tests/fixtures/PatternBytes.h"
#include "tests/fixtures/RunTool.h"

using makerapi::CMakerApiServer;
using makerapi::Fault;
using makerapi::SApiReply;
using makerapi::SApiRequest;
using sandpiper::test::ReadFileBytes;
using sandpiper::test::RunCommand;

namespace {

// Pattern bytes from a fixed seed, so every run serves the same content and data_ can be compared
// byte for byte with what curl receives.
std::string Bytes(std::size_t size) { return sandpiper::test::PatternBytes(size, 2463534242u); }

// curl without any user configuration or proxy, silent, failing on nothing.
std::vector<std::string> Curl(std::vector<std::string> args) {
  // -q must come first to keep curl from reading a user configuration file, and --noproxy "*"
  // makes proxy variables in the environment ignored, so every request goes straight to the
  // loopback server.
  std::vector<std::string> all = {"curl", "-q", "-s", "--noproxy", "*"};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

std::string Md5Of(const std::filesystem::path& path) {
  // md5sum prints the 32 hex digits of the digest before the file name; the first 32 characters
  // are the digest alone, and a failed run gives an empty string.
  const auto result = RunCommand({"md5sum", "-b", path.string()});
  return result.out.substr(0, 32);
}

// A plain client socket to the server on 127.0.0.1. Reads give up after 20 seconds, so a server
// that never answers fails the test instead of hanging it.
class CRawClient {
 public:
  explicit CRawClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // With a 20 second receive timeout, recv returns an error instead of blocking, and ReadToClose
    // reports that as nullopt.
    timeval limit{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // connected_ is false if the socket could not be created or connect failed; the earlier
    // setsockopt on a descriptor of -1 only fails.
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~CRawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  CRawClient(const CRawClient&) = delete;
  CRawClient& operator=(const CRawClient&) = delete;

  bool Connected() const { return connected_; }
  bool Send(const std::string& text) {
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE in the
    // test process; a partial send also counts as failure.
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // Everything until the server closes; nothing when the read gave up first.
  std::optional<std::string> ReadToClose() {
    std::string out;
    char buffer[4096];
    for (;;) {
      // recv returns 0 when the server closes in order, which ends the loop with all bytes read,
      // and a negative value on the timeout or an error.
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n == 0) return out;
      if (n < 0) return std::nullopt;
      out.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

class MakerApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::path(temp_.Root()) / "www";
    std::filesystem::create_directories(folder_ / "sub");
    // One MiB plus 3 bytes, so exactly 3 bytes lie at or after offset 1048576, which the range row
    // "bytes=1048576-" expects.
    data_ = Bytes(1024 * 1024 + 3);
    std::ofstream(folder_ / "data.bin", std::ios::binary) << data_;
    // A file name with non-ASCII characters and a space, requested in percent-escaped form by the
    // escaped-name and TLS tests.
    std::ofstream(folder_ / "sub" / "名字 a.txt", std::ios::binary) << "inner";
    // Written one level above the served folder, so the path tests can check that leaving the
    // folder gives 404 instead of this content.
    std::ofstream(temp_.Root() / "secret.txt", std::ios::binary) << "secret";
    // Serves folder_ under the URL prefix /files/; each test adds its own routes, faults and
    // limits and then starts the server.
    server_.ServeFolder("/files/", folder_);
  }

  std::string Url(const std::string& path) const { return server_.BaseUrl() + path; }

  sandpiper::test::TempMachine temp_;
  std::filesystem::path folder_;
  std::string data_;
  // Declared last, so the server is destroyed before temp_, which holds the files it serves.
  CMakerApiServer server_;
};

TEST_F(MakerApiTest, ServesFilesThatCurlDownloadsWhole) {
  server_.Start();
  const auto out = temp_.Root() / "copy.bin";
  // -o writes the body to the file and -w writes status and downloaded size to stdout, so out is
  // exactly "200 1048579".
  const auto result = RunCommand(Curl({"-o", out.string(), "-w", "%{http_code} %{size_download}", Url("/files/data.bin")}));
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "200 " + std::to_string(data_.size()));
  EXPECT_EQ(Md5Of(out), Md5Of(folder_ / "data.bin"));
  // Guards the comparison above: if md5sum failed for both files, both digests would be empty and
  // still equal.
  EXPECT_EQ(Md5Of(out).size(), 32u);
}

TEST_F(MakerApiTest, RangesAsCurlAsksForThem) {
  server_.Start();
  // Curl ranges are inclusive, so 10-19 is the 10 bytes from offset 10.
  const auto middle = RunCommand(Curl({"-r", "10-19", Url("/files/data.bin")}));
  EXPECT_EQ(middle.out, data_.substr(10, 10));
  // A suffix range: the last 5 bytes of the file.
  const auto tail = RunCommand(Curl({"-r", "-5", Url("/files/data.bin")}));
  EXPECT_EQ(tail.out, data_.substr(data_.size() - 5));
  // Open-ended from offset 1048570 to the end, which is 9 bytes of this 1048579-byte file.
  const auto from = RunCommand(Curl({"-r", "1048570-", Url("/files/data.bin")}));
  EXPECT_EQ(from.out, data_.substr(1048570));

  // -D - dumps the response headers to stdout while the body goes to /dev/null, so out holds only
  // the header block.
  const auto head = RunCommand(Curl({"-D", "-", "-o", "/dev/null", "-r", "10-19", Url("/files/data.bin")}));
  EXPECT_NE(head.out.find("HTTP/1.1 206 Partial Content\r\n"), std::string::npos) << head.out;
  // The total after the slash is the size of the whole file, not of the range.
  EXPECT_NE(head.out.find("Content-Range: bytes 10-19/" + std::to_string(data_.size()) + "\r\n"), std::string::npos);
  EXPECT_NE(head.out.find("Content-Length: 10\r\n"), std::string::npos);

  // A start past the end of the file cannot be satisfied, so the answer is 416.
  const auto beyond = RunCommand(Curl({"-o", "/dev/null", "-w", "%{http_code}", "-r", "99999999-", Url("/files/data.bin")}));
  EXPECT_EQ(beyond.out, "416");
}

TEST_F(MakerApiTest, OnlyWellFormedRangesAreHonoured) {
  server_.Start();
  // A malformed Range header is ignored: the answer is 200 with every byte of the file.
  const std::string whole = "200 " + std::to_string(data_.size());
  struct Row {
    const char* range;
    std::string answer;  // status and bytes received
    std::string firstBytes;
  };
  // Three valid single ranges get 206; an end before the start, spaces anywhere, several ranges, a
  // missing number, signs, hex and trailing garbage all fall back to the whole file, whose first
  // two bytes are then checked.
  const std::vector<Row> rows = {
      {"bytes=0-1", "206 2", data_.substr(0, 2)},
      {"bytes=-1", "206 1", data_.substr(data_.size() - 1)},
      {"bytes=1048576-", "206 3", data_.substr(1048576)},
      {"bytes=5-4", whole, data_.substr(0, 2)},
      {"bytes= 0-1", whole, data_.substr(0, 2)},
      {"bytes=0 -1", whole, data_.substr(0, 2)},
      {"bytes=0- 1", whole, data_.substr(0, 2)},
      {"bytes=0-1 ,3-4", whole, data_.substr(0, 2)},
      {"bytes=0-1,3-4", whole, data_.substr(0, 2)},
      {"bytes=-", whole, data_.substr(0, 2)},
      {"bytes=--1", whole, data_.substr(0, 2)},
      {"bytes=+0-1", whole, data_.substr(0, 2)},
      {"bytes=0x1-2", whole, data_.substr(0, 2)},
      {"bytes=0-1x", whole, data_.substr(0, 2)},
      {"bytes 0-1", whole, data_.substr(0, 2)},
  };
  for (const Row& row : rows) {
    const auto out = temp_.Root() / "range.bin";
    const auto result = RunCommand(Curl({"-H", std::string("Range: ") + row.range, "-o", out.string(), "-w",
                                           "%{http_code} %{size_download}", Url("/files/data.bin")}));
    EXPECT_EQ(result.out, row.answer) << "[" << row.range << "]";
    // Compares only the leading bytes, so a whole-file answer and a two-byte range share one
    // check.
    EXPECT_TRUE(ReadFileBytes(out).substr(0, row.firstBytes.size()) == row.firstBytes) << "[" << row.range << "]";
  }
}

TEST_F(MakerApiTest, IdleConnectionsAreClosedAndTheirThreadsEnd) {
  // A 20 ms idle timeout, so the 200 connections below are dropped quickly.
  server_.SetIdleTimeout(std::chrono::milliseconds(20));
  server_.Start();
  // Half-open connections: some send nothing, some stop in the middle of the headers, some in
  // the middle of a declared body.
  constexpr int kConnections = 200;
  std::vector<std::unique_ptr<CRawClient>> clients;
  // Connections with i % 3 == 0 send nothing, those with 1 stop inside the headers, and those with
  // 2 declare 10 body bytes and send only 3.
  for (int i = 0; i < kConnections; ++i) {
    clients.push_back(std::make_unique<CRawClient>(server_.Port()));
    ASSERT_TRUE(clients.back()->Connected()) << i;
    if (i % 3 == 1) {
      ASSERT_TRUE(clients.back()->Send("GET /files/data.bin HTTP/1.1\r\nHost: 127"));
    } else if (i % 3 == 2) {
      ASSERT_TRUE(clients.back()->Send("POST /files/x HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"));
    }
  }
  for (int i = 0; i < kConnections; ++i) {
    // Each connection must be closed by the server without a single byte: no error status is sent
    // for a request that never completed.
    const auto answer = clients[static_cast<std::size_t>(i)]->ReadToClose();
    ASSERT_TRUE(answer.has_value()) << "connection " << i << " was still open after 20 s";
    EXPECT_EQ(*answer, "") << i;
  }
  // A connection is forgotten before its socket closes, so none is left now.
  EXPECT_EQ(server_.OpenConnections(), 0u);
  // None of the incomplete requests counts as a request.
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(MakerApiTest, AClientThatDoesNotReadIsDroppedAfterTheIdleTimeOut) {
  // Far more than the socket buffers of both ends hold.
  { std::ofstream create(folder_ / "big.bin", std::ios::binary); }
  // Extends the empty file to 512 MiB of zero bytes without writing them from the test.
  std::filesystem::resize_file(folder_ / "big.bin", 512ull << 20);
  server_.SetIdleTimeout(std::chrono::milliseconds(20));
  server_.Start();
  CRawClient client(server_.Port());
  ASSERT_TRUE(client.Connected());
  // The client never reads, so the server's sends block once both socket buffers fill; only the
  // idle timeout can end the connection.
  ASSERT_TRUE(client.Send("GET /files/big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  while (server_.RequestCount() == 0) std::this_thread::yield();
  // Wait (without a clock) for the server to give up; the deadline only ends a failing run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (server_.OpenConnections() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // Passes only if the server closed the connection; a wait that ended at the deadline leaves the
  // count nonzero.
  EXPECT_EQ(server_.OpenConnections(), 0u);
}

TEST_F(MakerApiTest, DeclaredBodiesBeyondTheLimitAreRefusedUnread) {
  // /echo returns the request body as text, so an accepted body can be checked by what comes back.
  server_.Route("POST", "/echo", [](const SApiRequest& request, SApiReply& reply) { reply.SetText(200, request.body); });
  // The limit is inclusive: a body of exactly 1024 bytes is accepted and 1025 is refused.
  server_.SetMaxBodyBytes(1024);
  server_.Start();
  const auto atLimit = temp_.Root() / "at-limit.bin";
  std::ofstream(atLimit, std::ios::binary) << std::string(1024, 'b');
  EXPECT_EQ(RunCommand(Curl({"--data-binary", "@" + atLimit.string(), "-o", "/dev/null", "-w", "%{http_code}",
                               Url("/echo")}))
                .out,
            "200");
  ASSERT_EQ(server_.RequestCount(), 1u);
  // The recorded request holds the whole body, all 1024 bytes.
  EXPECT_EQ(server_.Requests()[0].body.size(), 1024u);

  // Only the headers are sent: the answer comes without waiting for the body.
  for (const std::string length : {"1025", "99999999999", "18446744073709551615", "123456789012345678901234567890"}) {
    CRawClient client(server_.Port());
    ASSERT_TRUE(client.Connected());
    // Only headers are sent, with Expect: 100-continue; the server must answer 413 at once without
    // sending 100 Continue or waiting for a body, otherwise ReadToClose would wait for the
    // timeout.
    ASSERT_TRUE(client.Send("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: " +
                            length + "\r\n\r\n"));
    const auto answer = client.ReadToClose();
    ASSERT_TRUE(answer.has_value()) << length << ": no answer";
    // rfind with position 0 is a starts-with test: the answer must begin with this status line.
    EXPECT_EQ(answer->rfind("HTTP/1.1 413 Payload Too Large\r\n", 0), 0u) << length << ": " << *answer;
    EXPECT_EQ(answer->find("100 Continue"), std::string::npos) << *answer;
  }
  // None of the refused requests is recorded, so the count is still the one accepted upload.
  EXPECT_EQ(server_.RequestCount(), 1u);
}

TEST_F(MakerApiTest, InterimReplyGoesBeforeTheReply) {
  // SetFault takes a kind, a path prefix and a count of requests it applies to; here one request
  // under /files/ gets an interim 103 first.
  server_.SetFault(Fault::kInterimReply, "/files/", 1);
  server_.Start();
  const auto result = RunCommand(Curl({"-D", "-", "-o", "/dev/null", Url("/files/data.bin")}));
  // Curl's header dump shows the 103 with its Link header and blank line, then the final 200
  // status line.
  EXPECT_EQ(result.out.rfind("HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\nHTTP/1.1 200 OK\r\n", 0),
            0u)
      << result.out;
  EXPECT_NE(result.out.find("Content-Length: " + std::to_string(data_.size()) + "\r\n"), std::string::npos);
}

TEST_F(MakerApiTest, CurlResumesAPartialFile) {
  server_.Start();
  const auto out = temp_.Root() / "partial.bin";
  // The first 300000 bytes stand for an interrupted download; -C - makes curl ask for the rest
  // from the file's current size.
  std::ofstream(out, std::ios::binary) << data_.substr(0, 300000);
  const auto result = RunCommand(Curl({"-C", "-", "-o", out.string(), Url("/files/data.bin")}));
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(Md5Of(out), Md5Of(folder_ / "data.bin"));
}

// A generated body is served like a file: whole, in ranges, resumed, HEAD with its length; the
// bytes are the generator's at their offsets.
TEST_F(MakerApiTest, GeneratedBodiesAreServedLikeFiles) {
  // Each 4096-byte block of this pattern begins with its block number, as checked at the end of
  // the test.
  const sandpiper::test::StampedPattern pattern(7);
  // 3 MiB plus 5 bytes, so the last block is partial.
  const std::uint64_t size = 3 * 1024 * 1024 + 5;  // more than one block of the sender
  auto body = std::make_shared<makerapi::SGeneratedBody>();
  body->size = size;
  // The server calls fill with an offset and a buffer to get length bytes at that offset, so the
  // body is never held whole.
  body->fill = [&pattern](std::uint64_t offset, char* out, std::size_t length) { pattern.Fill(offset, out, length); };
  // The empty method lets this one route answer both the GET requests and the HEAD request below.
  server_.Route("", "/big.bin", [body](const SApiRequest&, SApiReply& reply) { reply.generated = body; });
  server_.Start();
  const std::string whole = pattern.Bytes(0, size);

  const auto out = temp_.Root() / "generated.bin";
  const auto all = RunCommand(Curl({"-o", out.string(), "-w", "%{http_code} %{size_download}", Url("/big.bin")}));
  EXPECT_EQ(all.out, "200 " + std::to_string(size));
  EXPECT_TRUE(ReadFileBytes(out) == whole);
  // 4090-4105 crosses the boundary between blocks 0 and 1 and is 16 bytes long.
  const auto middle = RunCommand(Curl({"-r", "4090-4105", Url("/big.bin")}));
  EXPECT_EQ(middle.out, whole.substr(4090, 16));
  // Restarts from 1048577 bytes, one past a MiB, so the resumed part starts at an odd offset
  // inside a block.
  std::ofstream(out, std::ios::binary | std::ios::trunc) << whole.substr(0, 1048577);
  EXPECT_EQ(RunCommand(Curl({"-C", "-", "-o", out.string(), Url("/big.bin")})).exitCode, 0);
  EXPECT_TRUE(ReadFileBytes(out) == whole);
  const auto head = RunCommand(Curl({"-I", Url("/big.bin")}));
  EXPECT_NE(head.out.find("Content-Length: " + std::to_string(size) + "\r\n"), std::string::npos) << head.out;
  EXPECT_NE(head.out.find("Accept-Ranges: bytes\r\n"), std::string::npos) << head.out;
  // Every 4096-byte block begins with its number.
  EXPECT_EQ(whole.substr(3 * 4096, 8), std::string("\x03\0\0\0\0\0\0\0", 8));
  // After the stamp the content differs between blocks, so blocks are not repeats of one another.
  EXPECT_NE(whole.substr(4096 + 8, 100), whole.substr(2 * 4096 + 8, 100));
}

// kCorrupt keeps the length and changes exactly one byte, in the middle of the part sent;
// kIgnoreRange answers a Range request with 200 and every byte.
TEST_F(MakerApiTest, CorruptAndIgnoreRangeFaults) {
  server_.Start();
  const auto whole = temp_.Root() / "corrupt-whole.bin";
  // A count of 2 covers both the whole download and the range request below.
  server_.SetFault(Fault::kCorrupt, "/files/", 2);
  EXPECT_EQ(RunCommand(Curl({"-o", whole.string(), Url("/files/data.bin")})).exitCode, 0);
  const std::string got = ReadFileBytes(whole);
  ASSERT_EQ(got.size(), data_.size());
  std::vector<std::size_t> differ;
  for (std::size_t i = 0; i < got.size(); ++i)
    if (got[i] != data_[i]) differ.push_back(i);
  ASSERT_EQ(differ.size(), 1u);
  // The flipped byte is at 1048579 / 2 = 524289.
  EXPECT_EQ(differ[0], data_.size() / 2);
  // The corrupt byte is the bitwise complement of the original.
  EXPECT_EQ(static_cast<char>(~got[differ[0]]), data_[differ[0]]);
  // In a range the flipped byte is the range's middle one.
  const auto part = RunCommand(Curl({"-r", "1000-1999", "-D", "-", "-o", (temp_.Root() / "corrupt-range.bin").string(),
                                     Url("/files/data.bin")}));
  EXPECT_EQ(part.out.rfind("HTTP/1.1 206", 0), 0u) << part.out;
  const std::string range = ReadFileBytes(temp_.Root() / "corrupt-range.bin");
  // Range 1000-1999 holds 1000 bytes; its middle byte is at index 500, which is offset 1500 of the
  // file.
  ASSERT_EQ(range.size(), 1000u);
  EXPECT_EQ(range.substr(0, 500), data_.substr(1000, 500));
  EXPECT_EQ(static_cast<char>(~range[500]), data_[1500]);
  EXPECT_EQ(range.substr(501), data_.substr(1501, 499));

  // One request under /files/ has its Range ignored.
  server_.SetFault(Fault::kIgnoreRange, "/files/", 1);
  const auto ignored = temp_.Root() / "ignored.bin";
  const auto answer = RunCommand(Curl({"-r", "1000-", "-D", "-", "-o", ignored.string(), Url("/files/data.bin")}));
  EXPECT_EQ(answer.out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer.out;
  EXPECT_EQ(answer.out.find("Content-Range"), std::string::npos) << answer.out;
  EXPECT_EQ(Md5Of(ignored), Md5Of(folder_ / "data.bin"));
  // Used up: the next Range request is honoured again.
  const auto honoured = RunCommand(Curl({"-r", "1000-", "-D", "-", "-o", "/dev/null", Url("/files/data.bin")}));
  EXPECT_EQ(honoured.out.rfind("HTTP/1.1 206", 0), 0u) << honoured.out;
}

TEST_F(MakerApiTest, EscapedNamesAndHead) {
  server_.Start();
  // The name is percent-escaped in the URL and must be decoded to the file created in SetUp.
  const auto inner = RunCommand(Curl({Url("/files/sub/%E5%90%8D%E5%AD%97%20a.txt")}));
  EXPECT_EQ(inner.out, "inner");
  const auto head = RunCommand(Curl({"-I", Url("/files/data.bin")}));
  EXPECT_NE(head.out.find("Content-Length: " + std::to_string(data_.size()) + "\r\n"), std::string::npos);
  EXPECT_NE(head.out.find("Accept-Ranges: bytes\r\n"), std::string::npos);
}

TEST_F(MakerApiTest, PathsOutsideTheFolderAreNotServed) {
  server_.Start();
  // --path-as-is keeps curl from resolving ".." itself; dot segments, an escaped dot segment, a
  // doubled slash, the folder, a subfolder and a missing file all give 404.
  for (const std::string path : {"/files/../secret.txt", "/files/%2E%2E/secret.txt", "/files/sub/../../secret.txt",
                                 "/files//etc/passwd", "/files/", "/files/sub", "/files/missing"}) {
    const auto result = RunCommand(Curl({"--path-as-is", "-o", "/dev/null", "-w", "%{http_code}", Url(path)}));
    EXPECT_EQ(result.out, "404") << path;
  }
  // A symbolic link that points out of the folder is not followed out.
  std::filesystem::create_symlink(temp_.Root() / "secret.txt", folder_ / "link.txt");
  const auto link = RunCommand(Curl({"-o", "/dev/null", "-w", "%{http_code}", Url("/files/link.txt")}));
  EXPECT_EQ(link.out, "404");
}

TEST_F(MakerApiTest, RoutesRecordRequestsInOrder) {
  server_.Route("POST", "/Index/Driver/query", [](const SApiRequest& request, SApiReply& reply) {
    reply.SetJson("{\"got\":" + std::to_string(request.body.size()) + "}");
  });
  // The prefix route matches /Index/Winre/list but not /Index, which has no trailing slash and so
  // gets 404.
  server_.RoutePrefix("GET", "/Index/", [](const SApiRequest&, SApiReply& reply) { reply.SetText(200, "prefix"); });
  server_.Start();

  // The same header sent twice, so the record must keep both values in order.
  const auto posted = RunCommand(Curl({"--data-binary", "abc", "-H", "X-T: one", "-H", "X-T: two",
                                         Url("/Index/Driver/query?x=1")}));
  EXPECT_EQ(posted.out, "{\"got\":3}");
  const auto prefixed = RunCommand(Curl({Url("/Index/Winre/list")}));
  EXPECT_EQ(prefixed.out, "prefix");
  const auto missing = RunCommand(Curl({"-o", "/dev/null", "-w", "%{http_code}", Url("/Index")}));
  EXPECT_EQ(missing.out, "404");

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/Index/Driver/query");
  // The query is split off: path holds no "?x=1" and query holds what followed the question mark.
  EXPECT_EQ(requests[0].query, "x=1");
  EXPECT_EQ(requests[0].body, "abc");
  // Header lookups ignore case: "x-t" finds both X-T headers.
  EXPECT_EQ(requests[0].HeaderCount("x-t"), 2u);
  EXPECT_EQ(requests[0].Header("X-T", 0), "one");
  EXPECT_EQ(requests[0].Header("X-T", 1), "two");
  EXPECT_EQ(requests[1].target, "/Index/Winre/list");
  // A request answered with 404 is recorded too.
  EXPECT_EQ(requests[2].target, "/Index");
  server_.ClearRequests();
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(MakerApiTest, FaultsAreCountedAndScopedByPath) {
  server_.Route("GET", "/ok", [](const SApiRequest&, SApiReply& reply) { reply.SetText(200, "fine"); });
  // The first two requests under /files/ get 500 and the third is served normally.
  server_.SetFault(Fault::kServerError, "/files/", 2);
  server_.Start();
  // Returns only the status, since -o sends the body to /dev/null and -w prints the code.
  auto code = [&](const std::string& path) {
    return RunCommand(Curl({"-o", "/dev/null", "-w", "%{http_code}", Url(path)})).out;
  };
  EXPECT_EQ(code("/ok"), "200");
  EXPECT_EQ(code("/files/data.bin"), "500");
  EXPECT_EQ(code("/files/data.bin"), "500");
  EXPECT_EQ(code("/files/data.bin"), "200");

  // Without a count the fault stays until ClearFaults, so both requests below are closed before
  // any status line.
  server_.SetFault(Fault::kCloseBeforeStatus, "/ok");
  EXPECT_EQ(RunCommand(Curl({Url("/ok")})).exitCode, 52);  // empty reply from server
  EXPECT_EQ(RunCommand(Curl({Url("/ok")})).exitCode, 52);
  server_.ClearFaults();
  EXPECT_EQ(code("/ok"), "200");
}

TEST_F(MakerApiTest, ChunkedTruncatedAndCookieFaultsAsCurlSeesThem) {
  server_.Route("GET", "/ok", [](const SApiRequest&, SApiReply& reply) { reply.SetText(200, "fine"); });
  server_.Start();

  server_.SetFault(Fault::kChunkedWithoutLength, "/files/", 1);
  const auto chunked = RunCommand(Curl({"-D", "-", Url("/files/data.bin")}));
  // The first blank line ends the headers; what follows is the body as curl decoded it from the
  // chunks.
  const std::size_t split = chunked.out.find("\r\n\r\n");
  ASSERT_NE(split, std::string::npos);
  const std::string head = chunked.out.substr(0, split);
  EXPECT_NE(head.find("Transfer-Encoding: chunked"), std::string::npos);
  EXPECT_EQ(head.find("Content-Length"), std::string::npos);
  EXPECT_TRUE(chunked.out.substr(split + 4) == data_);

  // The body stops after half the bytes and the connection closes, so curl reports a partial file.
  server_.SetFault(Fault::kTruncate, "/files/", 1);
  const auto cut = RunCommand(Curl({"-w", "%{size_download}", "-o", "/dev/null", Url("/files/data.bin")}));
  EXPECT_EQ(cut.exitCode, 18);  // partial file
  // Half of 1048579 rounds down to 524289 bytes received.
  EXPECT_EQ(cut.out, std::to_string(data_.size() / 2));

  server_.SetFault(Fault::kTwoSetCookies, "/ok", 1);
  const auto cookies = RunCommand(Curl({"-D", "-", "-o", "/dev/null", Url("/ok")}));
  // Both Set-Cookie headers arrive, in this order and on adjacent lines.
  EXPECT_NE(cookies.out.find("Set-Cookie: session=one; Path=/\r\nSet-Cookie: theme=two; Path=/\r\n"),
            std::string::npos);

  server_.SetFault(Fault::kNoContent, "/ok", 1);
  const auto empty = RunCommand(Curl({"-D", "-", Url("/ok")}));
  EXPECT_EQ(empty.out.rfind("HTTP/1.1 204 No Content\r\n", 0), 0u);
  EXPECT_EQ(empty.out.find("Content-Length"), std::string::npos);
  // The header block ends with its blank line and nothing follows it.
  EXPECT_EQ(empty.out.substr(empty.out.size() - 4), "\r\n\r\n");  // no body

  server_.SetFault(Fault::kCreated, "/ok", 1);
  // The fault changes only the status to 201; the body stays "fine", and -w prints the code after
  // it with a space.
  EXPECT_EQ(RunCommand(Curl({"-w", " %{http_code}", Url("/ok")})).out, "fine 201");
}

TEST_F(MakerApiTest, StopEndsAStalledTransferAtOnce) {
  server_.SetFault(Fault::kStall, "/files/", 1);
  server_.Start();
  // BackgroundTool runs curl alongside the test, so Stop can be called while the transfer is
  // stalled.
  sandpiper::test::BackgroundTool curl(Curl({"-o", "/dev/null", Url("/files/data.bin")}));
  // Wait (without a clock) until the server holds the connection in its stall.
  while (server_.StalledConnections() == 0 && !curl.Finished()) std::this_thread::yield();
  // Stop must close the stalled connection instead of waiting for it, which curl sees as a
  // transfer ended early.
  server_.Stop();
  EXPECT_EQ(curl.Wait().exitCode, 18);  // curl saw the connection end early
}

TEST_F(MakerApiTest, TlsWithACaMadeAtTestTime) {
  // The CA and the server certificate are created in the temporary folder for this run.
  const auto certs = makerapi::MakeCaAndServerCertificate(temp_.Root() / "tls");
  server_.StartTls({certs.serverCertificate, certs.serverKey});
  // /dev/null as the CA bundle trusts no certificate, so the handshake fails and no body is
  // printed.
  const auto refused = RunCommand(Curl({"--cacert", "/dev/null", Url("/files/sub/%E5%90%8D%E5%AD%97%20a.txt")}));
  EXPECT_NE(refused.exitCode, 0);
  EXPECT_TRUE(refused.out.empty());
  const auto accepted =
      RunCommand(Curl({"--cacert", certs.caCertificate.string(), Url("/files/sub/%E5%90%8D%E5%AD%97%20a.txt")}));
  EXPECT_EQ(accepted.exitCode, 0);
  EXPECT_EQ(accepted.out, "inner");
  // The same certificate must also be accepted when the server is reached through its name-based
  // base URL.
  const auto byName = RunCommand(Curl({"--cacert", certs.caCertificate.string(), "-r", "0-3",
                                         server_.BaseUrlByName() + "/files/data.bin"}));
  EXPECT_EQ(byName.out, data_.substr(0, 4));
  // The certificate really is a server certificate issued by the CA.
  const auto verify =
      RunCommand({"openssl", "verify", "-CAfile", certs.caCertificate.string(), "-purpose", "sslserver",
                    certs.serverCertificate.string()});
  EXPECT_EQ(verify.exitCode, 0) << verify.out;
}

TEST(MakerApiProgram, ServesAFolderUntilTerminated) {
  sandpiper::test::TempMachine temp;
  std::ofstream(temp.Root() / "hello.txt", std::ios::binary) << "from the program";
  const auto program = sandpiper::test::TestBinDir() / "standins" / "maker-api" / "maker-api";
  // The program prints a line that ends with " on " followed by its base URL.
  sandpiper::test::BackgroundTool server({program.string(), "--prefix", "/dl", temp.Root().string()});
  const std::string line = server.ReadLine();
  const std::string marker = " on ";
  ASSERT_NE(line.rfind(marker), std::string::npos) << line;
  const std::string base = line.substr(line.rfind(marker) + marker.size());
  EXPECT_EQ(base.rfind("http://127.0.0.1:", 0), 0u) << base;
  // The --prefix /dl appears at the end of the base URL with a trailing slash.
  EXPECT_EQ(base.substr(base.size() - 4), "/dl/");
  EXPECT_EQ(RunCommand(Curl({base + "hello.txt"})).out, "from the program");
  server.Stop();  // SIGTERM
  // Exit code 0 means the program ended cleanly on SIGTERM.
  EXPECT_EQ(server.Wait().exitCode, 0);
}

// The demo's server: --make-certs writes a CA and a loopback certificate; --api answers the
// catalogue and the tool list of a fixture set over TLS behind the signatures of the development
// keys, "{base}" replaced by the server's address; --record lists, once the server has stopped,
// every request and every accepted signed request with its m_id.
TEST(MakerApiProgram, ServesAFixtureSetOverTlsAndRecordsWhatItWasAsked) {
  sandpiper::test::TempMachine temp;
  const auto program = sandpiper::test::TestBinDir() / "standins" / "maker-api" / "maker-api";
  const auto certs = temp.Root() / "certs";
  // --make-certs writes ca.pem, server.pem and server.key into this folder, which the following
  // steps use.
  ASSERT_EQ(RunCommand({program.string(), "--make-certs", certs.string()}).exitCode, 0);
  const auto api = temp.Root() / "api", web = temp.Root() / "web";
  std::filesystem::create_directories(api);
  std::filesystem::create_directories(web / "images");
  std::ofstream(web / "images" / "a.wim", std::ios::binary) << "image bytes";
  std::ofstream(api / "getMirrorList.json", std::ios::binary)
      << R"({"code":200,"msg":"success","result":[{"system_val":"win10","data":[{"mirror_url":"{base}/images/a.wim"}]}]})";
  std::ofstream(api / "toolList.json", std::ios::binary) << R"({"code":200,"result":{"tools":[{"click_url":"{base}/tools/x.exe"}]}})";
  const auto record = temp.Root() / "requests.log";
  sandpiper::test::BackgroundTool server({program.string(), "--cert", (certs / "server.pem").string(), "--key",
                                          (certs / "server.key").string(), "--api", api.string(), "--record",
                                          record.string(), web.string()});
  const std::string line = server.ReadLine();
  // Takes what follows the last " on " and drops the last character of the line.
  const std::string base = line.substr(line.rfind(" on ") + 4, line.size() - line.rfind(" on ") - 5);
  ASSERT_EQ(base.rfind("https://127.0.0.1:", 0), 0u) << line;
  // The signature is computed with the same key pair that the program checks against.
  const makerapi::SSigningKeys keys{"SpDevJsonSignKey2026abcdefgh", "SpDevQuerySignKey2026abcdefghijk"};
  makerapi::ParamMap params{{"m_id", "unit"}, {"nonce_str", "0123456789abcdefABCDEF0123456789"},
                            {"version_information", "350"}};
  // The signature is added last, after the three signed parameters in the same order as params.
  const std::string query = "?m_id=unit&nonce_str=0123456789abcdefABCDEF0123456789&version_information=350&sign=" +
                            makerapi::ExpectedSignature(params, makerapi::SignRecipe::kJson, keys);
  const std::string ca = (certs / "ca.pem").string();
  EXPECT_EQ(RunCommand(Curl({"--cacert", ca, base + "/Index/Winre/getMirrorList" + query})).out,
            R"({"code":200,"msg":"success","result":[{"system_val":"win10","data":[{"mirror_url":")" + base +
                R"(/images/a.wim"}]}]})");
  EXPECT_NE(RunCommand(Curl({"--cacert", ca, base + "/Index/Driver/toolList" + query})).out.find(base + "/tools/x.exe"),
            std::string::npos);
  // Without a sign parameter the catalogue request is refused, yet it still appears in the record.
  EXPECT_EQ(RunCommand(Curl({"--cacert", ca, "-o", "/dev/null", "-w", "%{http_code}", base + "/Index/Winre/getMirrorList"})).out,
            "403");
  EXPECT_EQ(RunCommand(Curl({"--cacert", ca, base + "/images/a.wim"})).out, "image bytes");
  server.Stop();  // SIGTERM
  EXPECT_EQ(server.Wait().exitCode, 0);
  // The record lists every request, the refused one included, in order, and then one accepted line
  // with its m_id for each of the two signed requests.
  EXPECT_EQ(ReadFileBytes(record),
            "GET /Index/Winre/getMirrorList\nGET /Index/Driver/toolList\nGET /Index/Winre/getMirrorList\n"
            "GET /images/a.wim\naccepted catalogue unit\naccepted tools unit\n");
}

TEST(MakerApiProgram, RefusesAMissingFolder) {
  const auto program = sandpiper::test::TestBinDir() / "standins" / "maker-api" / "maker-api";
  // A folder that does not exist makes the program exit with code 2.
  EXPECT_EQ(RunCommand({program.string(), "/nonexistent/folder/for/sure"}).exitCode, 2);
}

TEST(MakerApiHelpers, PercentDecodingAndForms) {
  // Escapes that are malformed ("%2x") or cut off ("%") are kept as they are, and with false a '+'
  // stays a '+'.
  EXPECT_EQ(makerapi::PercentDecode("a%20b+c%2x%", false), "a b+c%2x%");
  // With true a '+' becomes a space, while an escaped %2B still gives a '+'.
  EXPECT_EQ(makerapi::PercentDecode("a+b%2B", true), "a b+");
  // A key without '=' maps to an empty value, an empty key is kept, and values are decoded with
  // '+' as a space.
  EXPECT_EQ(makerapi::ParseUrlEncoded("b=%C3%BC&a=x+y&flag&=v"),
            (std::map<std::string, std::string>{{"", "v"}, {"a", "x y"}, {"b", "\xC3\xBC"}, {"flag", ""}}));
  EXPECT_EQ(makerapi::ReasonPhrase(206), "Partial Content");
}

}  // namespace
