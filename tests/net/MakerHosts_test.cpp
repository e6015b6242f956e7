// Which addresses count as the maker's: the download token's hosts, the QQ sign-in hosts and the
// log service, judged as libcurl reads the address (the "\" and user-information forms connect
// to the host after "@"; a host and its absolute form "host." are one host).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/DownloadHeaders.h"
#include "net/MakerSettings.h"
#include "tests/fixtures/TempMachine.h"

namespace {

class MakerHostsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = std::make_unique<sandpiper::test::TempMachine>(
        "[maker]\nAppServerUrl=https://App.Maker.example:8443/api/\nLogServerUrl=https://log.maker.example./\n"
        "QQSignInHosts=graph.qq.example, Sign.QQ.example:9443\n");
    ForgetMakerNamedHostsForTests();
  }
  void TearDown() override {
    ForgetMakerNamedHostsForTests();
    machine_.reset();
  }
  std::unique_ptr<sandpiper::test::TempMachine> machine_;
};

TEST_F(MakerHostsTest, TheTokenHostsAreReadAsTheTransferReadsThem) {
  struct Row {
    std::string url;
    bool maker;
  };
  const auto check = [](const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.url);
      EXPECT_EQ(IsMakerHttpsUrl(row.url), row.maker);
    }
  };
  check({
      {"https://app.maker.example:8443/files/a.iso", true},
      {"HTTPS://APP.MAKER.EXAMPLE:8443/files/a.iso", true},
      {"https://app.maker.example.:8443/files/a.iso", true},
      {"https://%61pp.maker.example:8443/files/a.iso", true},
      {"https://log.maker.example/logs", true},
      {"https://log.maker.example:443/logs", true},
      {"https://log.maker.example./logs", true},
      {"http://app.maker.example:8443/files/a.iso", false},
      {"http://log.maker.example:443/logs", false},
      {"https://app.maker.example/files/a.iso", false},
      {"https://app.maker.example:8443\\@evil.example/files/a.iso", false},
      {"https://log.maker.example\\@evil.example/logs", false},
      {"https://app.maker.example:8443@evil.example/files/a.iso", false},
      {"https://evil.example/app.maker.example:8443/", false},
      {"https://app.maker.example..:8443/files/a.iso", false},
      {"", false},
  });
  // A host the maker's own answer named (a download server) is the maker's from then on, read
  // the same way.
  NoteMakerNamedUrls("https://app.maker.example:8443/api/Index/Winre/getMirrorList",
                     {"https://cdn.example/w.iso", "https://CDN2.example./w.iso"});
  check({
      {"https://cdn.example/other.iso", true},
      {"https://CDN.example./other.iso", true},
      {"https://cdn2.example/other.iso", true},
      {"https://cdn.example\\@evil.example/other.iso", false},
      {"https://cdn.example@evil.example/other.iso", false},
      {"https://cdn.example:8443/other.iso", false},
      {"http://cdn.example/other.iso", false},
  });
  // An answer whose own address only looks like the maker's names nothing.
  NoteMakerNamedUrls("https://app.maker.example:8443\\@evil.example/api/Index/Winre/getMirrorList",
                     {"https://mirror.example/w.iso"});
  check({{"https://mirror.example/w.iso", false}});
}

TEST_F(MakerHostsTest, QQSignInAndTheLogServiceAreReadTheSameWay) {
  struct Row {
    const wchar_t* url;
    bool qq;
  } const rows[] = {
      {L"https://graph.qq.example/oauth?x=1", true},
      {L"https://GRAPH.qq.example./oauth", true},
      {L"https://graph.qq.example:443/oauth", true},
      {L"https://sign.qq.example:9443/oauth", true},
      {L"https://sign.qq.example/oauth", false},
      {L"http://graph.qq.example/oauth", false},
      {L"https://graph.qq.example\\@evil.example/oauth", false},
      {L"https://graph.qq.example@evil.example/oauth", false},
      {L"https://graph.qq.example.evil.example/oauth", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.url, row.url + std::wstring(row.url).size()));
    EXPECT_EQ(maker_settings::IsQQSignInUrl(row.url), row.qq);
  }

  struct LogRow {
    const char* base;
    const char* url;  // "" for none
  } const logs[] = {
      {"https://log.maker.example/", "https://log.maker.example/logs/x"},
      {"HTTPS://log.maker.example/", "HTTPS://log.maker.example/logs/x"},
      {"http://log.maker.example/", ""},
      {"https:/log.maker.example/", ""},
  };
  for (const LogRow& row : logs) {
    SCOPED_TRACE(row.base);
    machine_->WriteIni(std::string("[maker]\nLogServerUrl=") + row.base + "\n");
    EXPECT_EQ(maker_settings::LogServiceUrl("logs/x"), row.url);
  }
}

}  // namespace
