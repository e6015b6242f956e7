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

// Where an address goes is what libcurl's parser says, never a reading of our own: a "\" does not
// end a host for libcurl, so "maker\@evil" is a user name in front of evil's host.
TEST(WebOnlyUrl, PartsAsTheTransferReadsThem) {
  struct {
    const char* url;
    const char* parts;  // "scheme host port" plus " user" with user information; "" for none
  } const cases[] = {
      {"https://maker.example/x", "https maker.example 443"},
      {"HTTPS://Maker.EXAMPLE:443/x", "https maker.example 443"},
      {"http://maker.example/x", "http maker.example 80"},
      {"https://maker.example:8443/x?q#f", "https maker.example 8443"},
      {"https://maker.example.:8443/x", "https maker.example 8443"},
      {"https://maker.example../x", ""},
      {"https://maker.example:8443\\@evil.example/x", "https evil.example 443 user"},
      {"https://graph.qq.com\\@evil.example/oauth", "https evil.example 443 user"},
      {"https://maker.example@evil.example/x", "https evil.example 443 user"},
      {"https://:secret@evil.example/x", "https evil.example 443 user"},
      {"https://maker.example\\evil.example/x", ""},
      {"https://%6Daker.example/x", "https maker.example 443"},
      {"https://0x7f.1:8443/x", "https 127.0.0.1 8443"},
      {"https://[::1]:8443/x", "https [::1] 8443"},
      {"https://maker.example:99999/x", ""},
      {"https:///maker.example/x", ""},
      {"http:/maker.example/x", ""},
      {"maker.example/x", ""},
      {"ftp://maker.example/x", ""},
      {"https://maker.example/a b", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto parts = platform::net::ParseWebUrl(std::string_view(c.url));
    std::string text;
    if (parts) text = parts->scheme + " " + parts->host + " " + parts->port + (parts->userInfo ? " user" : "");
    EXPECT_EQ(text, c.parts);
    EXPECT_EQ(platform::net::IsWebUrl(std::string_view(c.url)), parts.has_value());
    const std::string narrow(c.url);
    const auto wide = platform::net::ParseWebUrl(std::wstring(narrow.begin(), narrow.end()));
    EXPECT_EQ(wide.has_value(), parts.has_value());
    if (wide && parts) {
      EXPECT_EQ(wide->Authority(), parts->Authority());
    }
  }
}

}  // namespace
