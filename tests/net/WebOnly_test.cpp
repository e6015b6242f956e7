// Only http and https are fetched, whichever request class of the program fetches: a URL of a
// server's answer that names a host file or another protocol is refused before anything is read
// or sent (libcurl itself speaks file, gopher, dict and more).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "net/CCurlHttpFile.h"
#include "net/CCurlHttpQuery.h"
#include "net/HttpClient.h"
#include "platform/net/WebOnly.h"
#include "tests/net/NetFixture.h"

namespace {

class WebOnlyTest : public nettest::NetTest {};

TEST_F(WebOnlyTest, OtherSchemesReachNothingThroughAnyRequestClass) {
  const std::filesystem::path secret = machine_->Root() / "secret.txt";
  std::ofstream(secret, std::ios::binary) << "a file of the host";
  const std::string port = std::to_string(server_.Port());
  const std::string urls[] = {
      "file://" + secret.string(),
      "FILE://" + secret.string(),
      // Server-chosen bytes to any host and port: here a whole HTTP request to the stand-in.
      "gopher://127.0.0.1:" + port + "/_GET%20/hello%20HTTP/1.0%0D%0A%0D%0A",
      "dict://127.0.0.1:" + port + "/d:word",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    server_.ClearRequests();

    std::string body;
    async_http_client::HttpClient client(url);
    const async_http_client::Response response = client.Get(
        [&body](const char* data, std::size_t size) {
          body.append(data, size);
          return true;
        },
        {});
    EXPECT_EQ(response.CurlCode(), CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_EQ(body, "");

    CCurlHttpQuery query(url, "", 0, 0, false);
    EXPECT_FALSE(query.perform());
    EXPECT_EQ(query.getResponseLength(), 0u);

    EXPECT_EQ(CCurlHttpFile::getRemoteFileSize(url), 0u);
    CCurlHttpFile file(L"C:\\dl\\taken.txt", url, "", 0, 0, false);
    EXPECT_FALSE(file.perform());
    EXPECT_FALSE(std::filesystem::exists(machine_->DriveC() / "dl" / "taken.txt"));

    EXPECT_EQ(server_.RequestCount(), 0u);
  }
}

TEST(WebOnlyUrl, OnlyHttpAndHttpsWithAHost) {
  struct {
    const char* url;
    bool web;
  } const cases[] = {
      {"http://a.example/x", true},      {"HTTPS://a.example", true},     {"https://127.0.0.1:8443/?q", true},
      {"file:///etc/passwd", false},     {"gopher://a.example/", false},  {"dict://a.example:11211/", false},
      {"ftp://a.example/x", false},      {"https:///x", false},           {"https://", false},
      {"http:/a.example", false},        {" https://a.example", false},   {"https://a.example/a b", false},
      {"https://a.example/\r\nx", false}, {"", false},                     {"//a.example/x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::net::IsWebUrl(std::string(c.url)), c.web) << c.url;
    const std::string narrow(c.url);
    EXPECT_EQ(platform::net::IsWebUrl(std::wstring(narrow.begin(), narrow.end())), c.web) << c.url;
  }
}

}  // namespace
