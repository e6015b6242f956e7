/*
 * Exercises HttpClient, a libcurl-based client whose constructor checks the URL and whose Get,
 * Post and PostForm calls each return a Response holding the libcurl code and the parsed reply.
 * The free functions EscapeQueryValue, JoinParams and UrlWithParams build query strings. The
 * NetTest cases send real requests to a local server (server_) that records each request and can
 * be told to answer in scripted ways through Fault values. Replies reach the caller either as the
 * body in Data() or, when a WriteFunction is given, only through that function, with an optional
 * ProgressFunction and with resume, time-out and Cancel controls. Errors come back as
 * RuntimeError, or as its subtype LibcurlRuntimeError when libcurl itself refuses something.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/HttpClient.h"
#include "tests/net/NetFixture.h"

using async_http_client::EscapeQueryValue;
using async_http_client::Headers;
using async_http_client::HttpClient;
using async_http_client::JoinParams;
using async_http_client::LibcurlRuntimeError;
using async_http_client::Params;
using async_http_client::ProgressFunction;
using async_http_client::Response;
using async_http_client::RuntimeError;
using async_http_client::UrlWithParams;
using async_http_client::WriteFunction;
using makerapi::Fault;
using nettest::NetTest;

namespace {

using HeaderLines = std::vector<std::pair<std::string, std::string>>;

// Turns the constructor's outcome into text: "accepted" when nothing is thrown, otherwise the
// error message. LibcurlRuntimeError must be caught first, because the RuntimeError handler would
// catch it too and lose the "libcurl: " prefix.
std::string ConstructionError(const std::string& url) {
  try {
    HttpClient client(url);
  } catch (const LibcurlRuntimeError& error) {
    return std::string("libcurl: ") + error.what();
  } catch (const RuntimeError& error) {
    return error.what();
  }
  return "accepted";
}

// The request headers whose names begin with "x-" (those the tests send), in the order sent.
HeaderLines TestHeaders(const makerapi::SApiRequest& request) {
  HeaderLines out;
  for (const auto& header : request.headers) {
    // Requiring size > 2 skips a bare "x-". Only the first letter is checked without case.
    if (header.first.size() > 2 && (header.first[0] == 'x' || header.first[0] == 'X') && header.first[1] == '-')
      out.push_back(header);
  }
  return out;
}

// A port on 127.0.0.1 that nothing listens on (a server's port after it stopped).
std::uint16_t ClosedPort() {
  // Starting a server gets a free port, and stopping it leaves that port with no listener for the
  // refused-connection test.
  makerapi::CMakerApiServer probe;
  const std::uint16_t port = probe.Start();
  probe.Stop();
  return port;
}

// ---- URL check, escaping and joining ----

TEST(HttpClientUrl, RefusesEmptyUrlAndEightTrailingCharacters) {
  // A URL is refused when it is empty or ends in one of eight characters: ? & # % space tab LF CR.
  // A lone "?" counts too.
  const std::vector<std::string> refused = {
      "", "http://127.0.0.1/a?", "http://127.0.0.1/a&", "http://127.0.0.1/a#", "http://127.0.0.1/a%",
      "http://127.0.0.1/a ", "http://127.0.0.1/a\t", "http://127.0.0.1/a\n", "http://127.0.0.1/a\r", "?"};
  for (const auto& url : refused) EXPECT_EQ(ConstructionError(url), "Error Invalid url!") << "[" << url << "]";
}

TEST(HttpClientUrl, AcceptsThoseCharactersElsewhere) {
  // The same characters are fine anywhere except at the end, and a string with no scheme, such as
  // "x", is not rejected at construction.
  const std::vector<std::string> accepted = {"http://127.0.0.1/a?b=1&c=%20d#e", "http://127.0.0.1/ a\tb/x",
                                             "http://127.0.0.1/a?b", "x"};
  for (const auto& url : accepted) EXPECT_EQ(ConstructionError(url), "accepted") << url;
}

TEST(HttpClientEscape, EscapingTable) {
  // Letters, digits and -_.!~*'() stay as they are. Every other byte becomes %XX in uppercase hex,
  // one per byte, including NUL and bytes above 0x7F. For example, ü is the UTF-8 bytes C3 BC,
  // which gives "%C3%BC".
  const std::vector<std::pair<std::string, std::string>> table = {
      {"", ""},
      {"AZaz09", "AZaz09"},
      {"-_.!~*'()", "-_.!~*'()"},
      {"x y", "x%20y"},
      {"/:=&+%", "%2F%3A%3D%26%2B%25"},
      {"?#[]@$,;\"<>\\^`{|}", "%3F%23%5B%5D%40%24%2C%3B%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"\xC3\xBC", "%C3%BC"},
      {std::string("a\0b", 3), "a%00b"},
      {"\r\n\x7F\xFF", "%0D%0A%7F%FF"},
  };
  for (const auto& [raw, escaped] : table) EXPECT_EQ(EscapeQueryValue(raw), escaped) << raw;
}

TEST(HttpClientEscape, JoinKeepsNamesRawAndMapOrder) {
  // Params is ordered by name, so "b" given first still comes after "a". Names are not escaped ("a
  // b" stays), and an empty value gives "k=".
  EXPECT_EQ(JoinParams({}), "");
  EXPECT_EQ(JoinParams({{"b", "\xC3\xBC"}, {"a", "x y"}}), "a=x%20y&b=%C3%BC");
  EXPECT_EQ(JoinParams({{"a b", "1"}, {"k", ""}}), "a b=1&k=");
}

// The separator is "?" when the URL has no "?" after its first character and "&" otherwise. A URL
// already ending in "?" therefore gets "?&".
TEST(HttpClientEscape, UrlWithParamsPicksTheSeparator) {
  const Params params = {{"a", "x y"}, {"b", "\xC3\xBC"}};
  EXPECT_EQ(UrlWithParams("http://h/p", params), "http://h/p?a=x%20y&b=%C3%BC");
  EXPECT_EQ(UrlWithParams("http://h/p?q=1", params), "http://h/p?q=1&a=x%20y&b=%C3%BC");
  EXPECT_EQ(UrlWithParams("http://h/p?", params), "http://h/p?&a=x%20y&b=%C3%BC");
  // A question mark in first place does not count as a query.
  EXPECT_EQ(UrlWithParams("?q=1", params), "?q=1?a=x%20y&b=%C3%BC");
  // Empty params add no separator.
  EXPECT_EQ(UrlWithParams("http://h/p", {}), "http://h/p");
  EXPECT_EQ(UrlWithParams("http://h/p?q=1", {}), "http://h/p?q=1");
}

// ---- requests against the stand-in server ----

TEST_F(NetTest, GetCollectsStatusHeadersAndBody) {
  // reason is the rest of the status line after the code, keeping its leading space and the
  // trailing CR. Header lookups ignore case.
  HttpClient client(Url("/hello"));
  const Response response = client.Get();
  ASSERT_TRUE(response.IsValid());
  EXPECT_EQ(response.CurlCode(), 0);
  const auto& data = *response.Data();
  EXPECT_EQ(data.version, "HTTP/1.1");
  EXPECT_EQ(data.status, 200);
  EXPECT_EQ(data.reason, " OK\r");
  EXPECT_EQ(data.body, "hello");
  EXPECT_EQ(data.GetHeaderValueU64("content-length"), 5u);
  EXPECT_EQ(data.GetHeaderValue("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(client.GetPrimaryIp(), "127.0.0.1");
  EXPECT_EQ(client.GetPrimaryPort(), server_.Port());
}

TEST_F(NetTest, GetSendsEscapedParametersAfterTheRightSeparator) {
  const Params params = {{"b", "\xC3\xBC"}, {"a", "x y"}};
  HttpClient plain(Url("/echo"));
  EXPECT_EQ(plain.Get(params).CurlCode(), 0);
  HttpClient withQuery(Url("/echo?z=1"));
  EXPECT_EQ(withQuery.Get(params).CurlCode(), 0);

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/echo?a=x%20y&b=%C3%BC");
  EXPECT_EQ(requests[1].target, "/echo?z=1&a=x%20y&b=%C3%BC");
  // QueryParams decodes the target, which shows the escaped values arrive as the original bytes.
  EXPECT_EQ(requests[1].QueryParams(), (std::map<std::string, std::string>{{"z", "1"}, {"a", "x y"}, {"b", "\xC3\xBC"}}));
}

// Headers keeps names ordered without regard to case and keeps both entries of an equal name in
// insertion order, and the request carries them in that order.
TEST_F(NetTest, HeadersAreSentSortedWithoutCaseAndDuplicatesKept) {
  Headers headers;
  headers.emplace("x-b", "1");
  headers.emplace("X-A", "2");
  headers.emplace("X-Dup", "first");
  headers.emplace("x-dup", "second");
  HttpClient client(Url("/hello"));
  EXPECT_EQ(client.Get(headers).CurlCode(), 0);

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(TestHeaders(requests[0]),
            (HeaderLines{{"X-A", "2"}, {"x-b", "1"}, {"X-Dup", "first"}, {"x-dup", "second"}}));
  // Nothing the caller did not ask for: no user agent, no compressed encoding.
  EXPECT_EQ(requests[0].HeaderCount("User-Agent"), 0u);
  EXPECT_EQ(requests[0].HeaderCount("Accept-Encoding"), 0u);
}

TEST_F(NetTest, UserAgentComesOnlyFromTheHeaders) {
  Headers headers{{"User-Agent", "Mozilla/5.0 test"}};
  HttpClient client(Url("/hello"));
  EXPECT_EQ(client.Get(headers).CurlCode(), 0);
  EXPECT_EQ(server_.Requests().at(0).Header("User-Agent"), "Mozilla/5.0 test");
}

// A CR or LF anywhere in a header name or value makes both Get and Post throw "Error Invalid
// header!". The server's zero request count shows the check runs before any connection.
TEST_F(NetTest, HeaderWithLineBreakIsRefusedBeforeAnythingIsSent) {
  const std::vector<Headers> bad = {
      Headers{{"X-Moorfield-Token", "abc\r\nX-Evil: 1"}},
      Headers{{"User-Agent", "ua\n"}},
      Headers{{"X-Name\r\nX-Evil", "1"}},
      Headers{{"X-Bare-Cr", "a\rb"}},
  };
  for (const auto& headers : bad) {
    HttpClient get(Url("/hello"));
    try {
      get.Get(headers);
      ADD_FAILURE() << "GET accepted a header with a line break";
    } catch (const RuntimeError& error) {
      EXPECT_STREQ(error.what(), "Error Invalid header!");
    }
    HttpClient post(Url("/echo"));
    EXPECT_THROW(post.Post(headers, std::string("{}"), "application/json"), RuntimeError);
  }
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(NetTest, PostSendsOneContentTypeAndNoExpect) {
  // Large enough that libcurl would otherwise announce a 100-continue expectation.
  const std::string body = "{\"k\":\"" + std::string(2 * 1024 * 1024, 'v') + "\"}";
  HttpClient client(Url("/echo?kept=1"));
  const Response response = client.Post(body, "application/json");
  EXPECT_EQ(response.CurlCode(), 0);
  EXPECT_EQ(response.Data()->status, 200);
  EXPECT_EQ(response.Data()->body, body);

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/echo?kept=1");
  EXPECT_EQ(request.body, body);
  // The content-type argument becomes exactly one header, and no Expect header is sent even for a
  // 2 MiB body.
  EXPECT_EQ(request.HeaderCount("Content-Type"), 1u);
  EXPECT_EQ(request.Header("Content-Type"), "application/json");
  EXPECT_EQ(request.HeaderCount("Expect"), 0u);
}

// The argument does not replace a caller's Content-Type. The caller's comes first and the
// argument's is added after it, giving two headers.
TEST_F(NetTest, PostContentTypeGoesBesideTheCallersOwn) {
  Headers headers{{"Content-Type", "text/plain"}};
  HttpClient client(Url("/echo"));
  EXPECT_EQ(client.Post(headers, std::string("x"), "application/json").CurlCode(), 0);
  const auto request = server_.Requests().at(0);
  EXPECT_EQ(request.HeaderCount("Content-Type"), 2u);
  EXPECT_EQ(request.Header("Content-Type", 0), "text/plain");
  EXPECT_EQ(request.Header("Content-Type", 1), "application/json");
}

// The pointer-and-length form sends all 5 bytes, including the zero bytes, in both directions.
TEST_F(NetTest, PostBodyByPointerAndLengthKeepsZeroBytes) {
  const std::string body("a\0b\0c", 5);
  HttpClient client(Url("/echo"));
  const Response response = client.Post(body.data(), body.size(), "application/octet-stream");
  EXPECT_EQ(response.CurlCode(), 0);
  EXPECT_EQ(server_.Requests().at(0).body, body);
  EXPECT_EQ(response.Data()->body, body);
}

// With no body, the request still carries Content-Length 0.
TEST_F(NetTest, PostWithoutBodyOrContentType) {
  HttpClient client(Url("/echo"));
  const Response response = client.Post();
  EXPECT_EQ(response.CurlCode(), 0);
  const auto request = server_.Requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_TRUE(request.body.empty());
  EXPECT_EQ(request.Header("Content-Length"), "0");
  EXPECT_EQ(request.HeaderCount("Expect"), 0u);
}

// The form body is the JoinParams text of the params, sent with a single form content type.
TEST_F(NetTest, PostFormSendsTheEncodedForm) {
  HttpClient client(Url("/echo"));
  const Response response = client.PostForm(Params{{"b", "\xC3\xBC"}, {"a", "x y"}});
  EXPECT_EQ(response.CurlCode(), 0);
  const auto request = server_.Requests().at(0);
  EXPECT_EQ(request.body, "a=x%20y&b=%C3%BC");
  EXPECT_EQ(request.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(request.HeaderCount("Content-Type"), 1u);
  EXPECT_EQ(request.FormParams(), (std::map<std::string, std::string>{{"a", "x y"}, {"b", "\xC3\xBC"}}));
}

// Once a write function is given, the echoed "k=v" goes only to it and Data()->body stays empty.
TEST_F(NetTest, PostFormWithWriteFunctionStreamsTheReply) {
  std::string streamed;
  HttpClient client(Url("/echo"));
  const Response response = client.PostForm(Params{{"k", "v"}}, [&](const char* data, std::size_t size) {
    streamed.append(data, size);
    return true;
  });
  EXPECT_EQ(response.CurlCode(), 0);
  EXPECT_EQ(streamed, "k=v");
  EXPECT_TRUE(response.Data()->body.empty());
}

// The file arrives in more than one chunk. Content-Length is still parsed from the headers even
// though the body is not kept.
TEST_F(NetTest, StreamedDownloadGoesToTheWriteFunctionOnly) {
  std::string received;
  std::size_t calls = 0;
  HttpClient client(FileUrl());
  const Response response = client.Get([&](const char* data, std::size_t size) {
    received.append(data, size);
    ++calls;
    return true;
  });
  EXPECT_EQ(response.CurlCode(), 0);
  EXPECT_EQ(response.Data()->status, 200);
  EXPECT_TRUE(response.Data()->body.empty());
  EXPECT_EQ(response.Data()->GetHeaderValueU64("Content-Length"), kFileSize);
  EXPECT_GT(calls, 1u);
  EXPECT_TRUE(received == fileBytes_);
}

TEST_F(NetTest, TheReplyUnderWayIsReadableFromTheWriteFunction) {
  // Before an interim reply's headers and after: the first body byte sees the final reply.
  server_.SetFault(makerapi::Fault::kInterimReply, "/files/", 1);
  HttpClient client(FileUrl());
  std::vector<std::string> seen;
  // The client's reply code and headers can be read during the transfer. Here they already show
  // the final 206 with its Content-Range. Link, a header of the interim reply, and X-None, which
  // was never sent, both read as "".
  const Response response = client.Get(Headers{{"Range", "bytes=1000-"}}, [&](const char*, std::size_t) {
    if (seen.empty())
      seen = {std::to_string(client.GetResponseCode()), client.GetReplyHeader("content-range"),
              client.GetReplyHeader("Link"), client.GetReplyHeader("X-None")};
    return true;
  });
  EXPECT_EQ(response.CurlCode(), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"206",
                                            "bytes 1000-" + std::to_string(kFileSize - 1) + "/" +
                                                std::to_string(kFileSize),
                                            "", ""}));
}

// Returning false aborts with libcurl's write error, 23. Since the check comes after adding each
// chunk, at least 100000 bytes are counted, but fewer than the whole file.
TEST_F(NetTest, WriteFunctionReturningFalseEndsWithCode23) {
  std::size_t received = 0;
  HttpClient client(FileUrl());
  const Response response = client.Get([&](const char*, std::size_t size) {
    received += size;
    return received < 100000;
  });
  ASSERT_TRUE(response.IsValid());
  EXPECT_EQ(response.CurlCode(), 23);
  EXPECT_EQ(response.Data()->status, 200);
  EXPECT_GE(received, 100000u);
  EXPECT_LT(received, kFileSize);
}

// A connection that could not be made is not an exception. The Response is valid with code 7,
// status -1, and an empty version, reason, header list and body, for POST as for GET.
TEST_F(NetTest, RefusedConnectionGivesStatusMinusOneWithoutException) {
  const std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/files/data.bin";
  HttpClient get(url);
  const Response response = get.Get();
  ASSERT_TRUE(response.IsValid());
  EXPECT_EQ(response.CurlCode(), 7);  // CURLE_COULDNT_CONNECT
  EXPECT_EQ(response.Data()->status, -1);
  EXPECT_TRUE(response.Data()->version.empty());
  EXPECT_TRUE(response.Data()->reason.empty());
  EXPECT_TRUE(response.Data()->headers.empty());
  EXPECT_TRUE(response.Data()->body.empty());

  HttpClient post(url);
  const Response posted = post.Post(std::string("{}"), "application/json");
  EXPECT_EQ(posted.CurlCode(), 7);
  EXPECT_EQ(posted.Data()->status, -1);
}

// The first download is cut off after about 700000 bytes. The length kept becomes the resume
// offset, so the second request asks for "bytes=offset-", gets a 206, and the pieces join to the
// whole file.
TEST_F(NetTest, RangeResumeCompletesAnInterruptedDownload) {
  std::string partial;
  {
    HttpClient first(FileUrl());
    const Response response = first.Get([&](const char* data, std::size_t size) {
      partial.append(data, size);
      return partial.size() < 700000;
    });
    ASSERT_EQ(response.CurlCode(), 23);
  }
  ASSERT_LT(partial.size(), kFileSize);
  const std::size_t offset = partial.size();

  HttpClient second(FileUrl());
  second.SetResumeFrom(static_cast<std::int64_t>(offset));
  Headers headers{{"User-Agent", "resume-test"}};
  const Response response = second.Get(headers, [&](const char* data, std::size_t size) {
    partial.append(data, size);
    return true;
  });
  EXPECT_EQ(response.CurlCode(), 0);
  EXPECT_EQ(response.Data()->status, 206);
  EXPECT_EQ(response.Data()->GetHeaderValue("Content-Range"),
            "bytes " + std::to_string(offset) + "-" + std::to_string(kFileSize - 1) + "/" + std::to_string(kFileSize));
  EXPECT_TRUE(partial == fileBytes_);

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].HeaderCount("Range"), 0u);
  EXPECT_EQ(requests[1].Header("Range"), "bytes=" + std::to_string(offset) + "-");
}

// The server sends half the file and closes, which gives code 18. Resuming from the received
// length fetches the rest through the same sink.
TEST_F(NetTest, ResumeAfterATruncatedReply) {
  server_.SetFault(Fault::kTruncate, "/files/", 1);
  std::string got;
  auto sink = [&](const char* data, std::size_t size) {
    got.append(data, size);
    return true;
  };
  HttpClient first(FileUrl());
  const Response cut = first.Get(WriteFunction(sink));
  EXPECT_EQ(cut.CurlCode(), 18);  // CURLE_PARTIAL_FILE
  EXPECT_EQ(got.size(), kFileSize / 2);

  HttpClient second(FileUrl());
  second.SetResumeFrom(static_cast<std::int64_t>(got.size()));
  const Response rest = second.Get(WriteFunction(sink));
  EXPECT_EQ(rest.CurlCode(), 0);
  EXPECT_TRUE(got == fileBytes_);
}

// The progress function never sees now equal to total, yet one of its calls reports the full file
// size as the total.
TEST_F(NetTest, ProgressNeverReportsNowEqualToTotal) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
  std::size_t received = 0;
  HttpClient client(FileUrl());
  const Response response = client.Get(
      [&](const char*, std::size_t size) {
        received += size;
        return true;
      },
      [&](std::uint64_t now, std::uint64_t total) { seen.emplace_back(now, total); });
  EXPECT_EQ(response.CurlCode(), 0);
  EXPECT_EQ(received, kFileSize);
  ASSERT_FALSE(seen.empty());
  bool sawTotal = false;
  for (const auto& [now, total] : seen) {
    EXPECT_NE(now, total);
    sawTotal = sawTotal || total == kFileSize;
  }
  EXPECT_TRUE(sawTotal);
}

// For an upload, one reported total equals the body size, and again no call has now equal to
// total.
TEST_F(NetTest, UploadProgressIsReportedForAPost) {
  const std::string body(1024 * 1024, 'u');
  std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
  HttpClient client(Url("/echo"));
  const Response response =
      client.Post(body, "application/octet-stream", ProgressFunction([&](std::uint64_t now, std::uint64_t total) {
                    seen.emplace_back(now, total);
                  }));
  EXPECT_EQ(response.CurlCode(), 0);
  for (const auto& [now, total] : seen) EXPECT_NE(now, total);
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const auto& p) { return p.second == body.size(); }));
}

// An exception thrown inside a write or progress function leaves Get as that same exception type.
TEST_F(NetTest, ExceptionsOfCallbacksReachTheCaller) {
  HttpClient writer(FileUrl());
  EXPECT_THROW(writer.Get([](const char*, std::size_t) -> bool { throw std::logic_error("disk full"); }),
               std::logic_error);
  HttpClient watcher(FileUrl());
  EXPECT_THROW(watcher.Get(ProgressFunction([](std::uint64_t, std::uint64_t) { throw std::logic_error("stop"); })),
               std::logic_error);
}

// Option values that libcurl refuses raise LibcurlRuntimeError with libcurl's code, here 43.
TEST_F(NetTest, RefusedOptionRaisesLibcurlError) {
  HttpClient client(Url("/hello"));
  try {
    client.SetLowSpeedLimit(-1);
    FAIL() << "a negative speed limit was accepted";
  } catch (const LibcurlRuntimeError& error) {
    EXPECT_EQ(error.Code(), 43);  // CURLE_BAD_FUNCTION_ARGUMENT
  }
  EXPECT_THROW(client.SetLowSpeedTime(-1), LibcurlRuntimeError);
  EXPECT_THROW(client.SetResumeFrom(-2), LibcurlRuntimeError);
  // A port of 70000 is refused as early as the constructor.
  EXPECT_THROW(HttpClient(Url("/hello"), 70000), LibcurlRuntimeError);
  // Caught as the base type too.
  EXPECT_THROW(client.SetCaInfo(std::string(9000000, 'a')), RuntimeError);
  // The client stays usable.
  EXPECT_EQ(client.Get().Data()->body, "hello");
}

// A 302 is handed back with its Location in the location field. The server sees a single request,
// which shows the redirect is not followed.
TEST_F(NetTest, RedirectIsReturnedNotFollowed) {
  server_.Route("GET", "/moved", [](const makerapi::SApiRequest&, makerapi::SApiReply& reply) {
    reply.status = 302;
    reply.AddHeader("Location", "/hello");
  });
  HttpClient client(Url("/moved"));
  const Response response = client.Get();
  EXPECT_EQ(response.CurlCode(), 0);
  EXPECT_EQ(response.Data()->status, 302);
  EXPECT_EQ(response.Data()->location, "/hello");
  EXPECT_EQ(server_.RequestCount(), 1u);
}

// The port argument replaces the URL's port, so the portless URL reaches the test server.
TEST_F(NetTest, ConstructorWithPortOverridesTheUrl) {
  HttpClient client("http://127.0.0.1/hello", server_.Port());
  const Response response = client.Get();
  EXPECT_EQ(response.CurlCode(), 0);
  EXPECT_EQ(response.Data()->body, "hello");
}

// The header, body and progress function of the POST do not carry over, so the second request is a
// plain GET with no body and no X-Once.
TEST_F(NetTest, SecondRequestOnTheSameClientIsClean) {
  HttpClient client(Url("/echo"));
  {
    Headers headers{{"X-Once", "1"}};
    std::string body = "first";
    std::size_t progressCalls = 0;
    const Response posted =
        client.Post(headers, body, "text/plain", ProgressFunction([&](std::uint64_t, std::uint64_t) { ++progressCalls; }));
    EXPECT_EQ(posted.CurlCode(), 0);
  }
  const Response again = client.Get();
  EXPECT_EQ(again.CurlCode(), 0);
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_TRUE(requests[1].body.empty());
  EXPECT_EQ(requests[1].HeaderCount("X-Once"), 0u);
}

// Each thread has its own client. A thread counts as good only if its download finished with code
// 0 and matches the file byte for byte.
TEST_F(NetTest, ClientsOnSeveralThreadsAtOnce) {
  constexpr int kThreads = 4;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      std::string got;
      HttpClient client(FileUrl());
      const Response response = client.Get([&](const char* data, std::size_t size) {
        got.append(data, size);
        return true;
      });
      if (response.CurlCode() == 0 && got == fileBytes_) ++good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kThreads);
}

// ---- the server's faults as the client sees them ----

struct StatusFaultCase {
  // fault is the scripted reply, status is the code the client should see, and bodyKept says
  // whether "hello" is still the body.
  Fault fault;
  int status;
  bool bodyKept;
};

// HTTP error statuses are not libcurl errors, so the code stays 0. Each scripted reply is set for
// one use, and ClearFaults runs first so none carries into the next case.
TEST_F(NetTest, StatusFaultsAreReportedWithCodeZero) {
  const std::vector<StatusFaultCase> table = {
      {Fault::kNotFound, 404, false},
      {Fault::kServerError, 500, false},
      {Fault::kCreated, 201, true},
      {Fault::kNoContent, 204, false},
  };
  for (const auto& c : table) {
    server_.ClearFaults();
    server_.SetFault(c.fault, "/hello", 1);
    HttpClient client(Url("/hello"));
    const Response response = client.Get();
    EXPECT_EQ(response.CurlCode(), 0) << c.status;
    EXPECT_EQ(response.Data()->status, c.status);
    EXPECT_EQ(response.Data()->body == "hello", c.bodyKept) << c.status;
  }
  HttpClient client(Url("/hello"));
  EXPECT_EQ(client.Get().Data()->status, 200);  // the faults were used up
}

// A connection closed before any status line gives code 52 and status -1.
TEST_F(NetTest, CloseBeforeStatusLine) {
  server_.SetFault(Fault::kCloseBeforeStatus, "/hello", 1);
  HttpClient client(Url("/hello"));
  const Response response = client.Get();
  EXPECT_EQ(response.CurlCode(), 52);  // CURLE_GOT_NOTHING
  EXPECT_EQ(response.Data()->status, -1);
  EXPECT_TRUE(response.Data()->body.empty());
}

// A chunked reply with no length still comes in complete. It has no Content-Length header, and
// Transfer-Encoding reads "chunked".
TEST_F(NetTest, ChunkedReplyWithoutLength) {
  server_.SetFault(Fault::kChunkedWithoutLength, "/files/", 1);
  HttpClient client(FileUrl());
  const Response response = client.Get();
  EXPECT_EQ(response.CurlCode(), 0);
  EXPECT_EQ(response.Data()->status, 200);
  EXPECT_FALSE(response.Data()->HasHeader("Content-Length"));
  EXPECT_EQ(response.Data()->GetHeaderValue("Transfer-Encoding"), "chunked");
  EXPECT_TRUE(response.Data()->body == fileBytes_);
}

// The headers of the interim reply are dropped. Status, reason and Content-Length come from the
// final reply.
TEST_F(NetTest, InterimReplyKeepsTheFinalStatusAndLength) {
  server_.SetFault(Fault::kInterimReply, "/files/", 1);
  std::string got;
  HttpClient client(FileUrl());
  const Response response = client.Get([&](const char* data, std::size_t size) {
    got.append(data, size);
    return true;
  });
  EXPECT_EQ(response.CurlCode(), 0);
  EXPECT_EQ(response.Data()->status, 200);
  EXPECT_EQ(response.Data()->reason, " OK\r");
  EXPECT_EQ(response.Data()->GetHeaderValueU64("Content-Length"), kFileSize);
  EXPECT_FALSE(response.Data()->HasHeader("Link"));  // a header of the interim reply
  EXPECT_TRUE(got == fileBytes_);
}

// Header lookups ignore case, and the index argument picks which of two equal-named headers is
// returned, in the order received.
TEST_F(NetTest, TwoSetCookieLinesAreBothKept) {
  server_.SetFault(Fault::kTwoSetCookies, "/hello", 1);
  HttpClient client(Url("/hello"));
  const Response response = client.Get();
  EXPECT_EQ(response.Data()->HeaderCount("set-cookie"), 2u);
  EXPECT_EQ(response.Data()->GetHeaderValue("Set-Cookie", 0), "session=one; Path=/");
  EXPECT_EQ(response.Data()->GetHeaderValue("Set-Cookie", 1), "theme=two; Path=/");
}

TEST_F(NetTest, StalledReplyEndsWithTheTimeOut) {
  server_.SetFault(Fault::kStall, "/files/", 1);
  std::size_t received = 0;
  HttpClient client(FileUrl());
  // The whole-transfer limit runs on libcurl's own clock. It must leave room for the first half
  // (1.5 MiB over loopback) to arrive on a loaded machine under the sanitizers; 250 ms did not.
  client.SetTimeout(3000);
  const Response response = client.Get([&](const char*, std::size_t size) {
    received += size;
    return true;
  });
  // Code 28, while status 200 and exactly the first half of the file had already arrived.
  EXPECT_EQ(response.CurlCode(), 28);  // CURLE_OPERATION_TIMEDOUT
  EXPECT_EQ(response.Data()->status, 200);
  EXPECT_EQ(received, kFileSize / 2);
}

// The canceller yields until the server reports a stalled connection, giving up after 200000
// tries, and then calls Cancel from its own thread.
TEST_F(NetTest, CancelFromAnotherThreadEndsAStalledTransfer) {
  server_.SetFault(Fault::kStall, "/files/", 1);
  HttpClient client(FileUrl());
  std::thread canceller([&] {
    // Bounded wait on the server's own account of the stall, then the cancel.
    for (int i = 0; i < 200000 && server_.StalledConnections() == 0; ++i) std::this_thread::yield();
    client.Cancel();
  });
  // No progress function and no time-out: only the cancel flag can end this transfer.
  const Response response = client.Get([](const char*, std::size_t) { return true; });
  canceller.join();
  // Code 42, and IsCancelled stays true afterwards.
  EXPECT_EQ(response.CurlCode(), 42);  // CURLE_ABORTED_BY_CALLBACK
  EXPECT_TRUE(client.IsCancelled());
}

// A client cancelled before its request ends the request with 42 and never sees a 200. At most one
// request reaches the server.
TEST_F(NetTest, ACancelledClientEndsLaterRequestsAtOnce) {
  HttpClient client(FileUrl());
  client.Cancel();
  const std::size_t before = server_.RequestCount();
  const Response response = client.Get();
  EXPECT_EQ(response.CurlCode(), 42);
  EXPECT_FALSE(response.Data()->status == 200);
  EXPECT_LE(server_.RequestCount(), before + 1);
}

}  // namespace
