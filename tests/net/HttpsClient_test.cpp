#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "net/HttpClient.h"
#include "platform/core/Machine.h"
#include "standins/maker-api/TestCertificates.h"
#include "tests/net/ConnectProxy.h"
#include "tests/net/NetFixture.h"

using async_http_client::HttpClient;
using async_http_client::Response;
using nettest::NetTest;

namespace {

// Sets (or, with no value, removes) an environment variable and restores it when it goes.
class CScopedEnv {
 public:
  CScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~CScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  CScopedEnv(const CScopedEnv&) = delete;
  CScopedEnv& operator=(const CScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

constexpr int kPeerFailedVerification = 60;  // CURLE_PEER_FAILED_VERIFICATION

std::wstring WidePath(const std::filesystem::path& path) {
  const std::string text = path.string();
  return std::wstring(text.begin(), text.end());
}

// The stand-in over TLS with a certificate signed by a CA made for this test.
class HttpsTest : public NetTest {
 protected:
  void StartServer() override {
    certs_ = makerapi::MakeCaAndServerCertificate(machine_->Root() / "tls", Names());
    otherCa_ = makerapi::MakeCaAndServerCertificate(machine_->Root() / "other-ca");
    server_.StartTls({certs_.serverCertificate, certs_.serverKey});
  }
  virtual std::vector<std::string> Names() { return makerapi::LoopbackNames(); }

  makerapi::SCertificateFiles certs_;
  makerapi::SCertificateFiles otherCa_;
};

TEST_F(HttpsTest, RefusedWithoutItsCaAcceptedWithIt) {
  // A bundle that does not hold the server's CA.
  platform::Machine::Set(L"net", L"CaBundle", WidePath(otherCa_.caCertificate));
  {
    HttpClient client(Url("/hello"));
    const Response response = client.Get();
    EXPECT_EQ(response.CurlCode(), kPeerFailedVerification);
    EXPECT_EQ(response.Data()->status, -1);
    EXPECT_TRUE(response.Data()->body.empty());
  }
  {
    HttpClient client(Url("/hello"));
    client.SetCaInfo(certs_.caCertificate.string());
    const Response response = client.Get();
    EXPECT_EQ(response.CurlCode(), 0);
    EXPECT_EQ(response.Data()->status, 200);
    EXPECT_EQ(response.Data()->body, "hello");
  }
  // Only the accepted exchange reached the request stage.
  ASSERT_EQ(server_.RequestCount(), 1u);
  EXPECT_TRUE(server_.Requests()[0].tls);
}

TEST_F(HttpsTest, RefusedWithTheDefaultBundle) {
  HttpClient client(Url("/hello"));
  const Response response = client.Get();
  EXPECT_NE(response.CurlCode(), 0);
  EXPECT_EQ(response.Data()->status, -1);
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(HttpsTest, CaBundleSettingIsUsedByEveryClient) {
  platform::Machine::Set(L"net", L"CaBundle", WidePath(certs_.caCertificate));
  HttpClient client(Url("/hello"));
  const Response response = client.Get();
  EXPECT_EQ(response.CurlCode(), 0);
  EXPECT_EQ(response.Data()->body, "hello");

  // By host name too: the certificate names localhost.
  HttpClient byName(server_.BaseUrlByName() + "/hello");
  EXPECT_EQ(byName.Get().CurlCode(), 0);
}

TEST_F(HttpsTest, StreamedDownloadAndResumeOverTls) {
  platform::Machine::Set(L"net", L"CaBundle", WidePath(certs_.caCertificate));
  std::string got;
  auto sink = [&](const char* data, std::size_t size) {
    got.append(data, size);
    return got.size() < 500000;
  };
  HttpClient first(FileUrl());
  EXPECT_EQ(first.Get(async_http_client::WriteFunction(sink)).CurlCode(), 23);
  HttpClient second(FileUrl());
  second.SetResumeFrom(static_cast<std::int64_t>(got.size()));
  const Response rest = second.Get(async_http_client::WriteFunction([&](const char* data, std::size_t size) {
    got.append(data, size);
    return true;
  }));
  EXPECT_EQ(rest.CurlCode(), 0);
  EXPECT_EQ(rest.Data()->status, 206);
  EXPECT_TRUE(got == fileBytes_);
}

TEST_F(HttpsTest, ThroughAConnectProxyStatusAndHeadersAreTheServers) {
  platform::Machine::Set(L"net", L"CaBundle", WidePath(certs_.caCertificate));
  nettest::CConnectProxy proxy;
  const CScopedEnv httpsProxy("https_proxy", proxy.Url());
  const CScopedEnv httpsProxyUpper("HTTPS_PROXY", std::nullopt);
  const CScopedEnv noProxy("no_proxy", std::nullopt);
  const CScopedEnv noProxyUpper("NO_PROXY", std::nullopt);

  server_.SetFault(makerapi::Fault::kNotFound, "/hello", 1);
  HttpClient missing(Url("/hello"));
  const Response response = missing.Get();
  EXPECT_EQ(response.CurlCode(), 0);
  EXPECT_EQ(proxy.Tunnels(), 1);
  EXPECT_EQ(response.Data()->status, 404);
  EXPECT_EQ(response.Data()->reason, " Not Found\r");
  EXPECT_EQ(response.Data()->GetHeaderValueU64("Content-Length"), 9u);
  EXPECT_FALSE(response.Data()->HasHeader("Proxy-Agent"));  // the proxy's own reply
  EXPECT_EQ(response.Data()->body, "Not Found");

  std::string got;
  HttpClient download(FileUrl());
  const Response file = download.Get([&](const char* data, std::size_t size) {
    got.append(data, size);
    return true;
  });
  EXPECT_EQ(file.CurlCode(), 0);
  EXPECT_EQ(proxy.Tunnels(), 2);
  EXPECT_EQ(file.Data()->status, 200);
  EXPECT_EQ(file.Data()->GetHeaderValueU64("Content-Length"), kFileSize);
  EXPECT_TRUE(got == fileBytes_);
  EXPECT_EQ(server_.RequestCount(), 2u);
}

class HttpsWrongNameTest : public HttpsTest {
 protected:
  std::vector<std::string> Names() override { return {"DNS:elsewhere.invalid"}; }
};

TEST_F(HttpsWrongNameTest, HostNameIsVerifiedEvenWithTheRightCa) {
  HttpClient client(Url("/hello"));
  client.SetCaInfo(certs_.caCertificate.string());
  const Response response = client.Get();
  EXPECT_EQ(response.CurlCode(), kPeerFailedVerification);
  EXPECT_EQ(response.Data()->status, -1);
  EXPECT_EQ(server_.RequestCount(), 0u);
}

class SelfSignedTest : public NetTest {
 protected:
  void StartServer() override {
    certs_ = makerapi::MakeSelfSignedCertificate(machine_->Root() / "tls");
    other_ = makerapi::MakeSelfSignedCertificate(machine_->Root() / "other");
    server_.StartTls({certs_.serverCertificate, certs_.serverKey});
  }
  makerapi::SCertificateFiles certs_;
  makerapi::SCertificateFiles other_;
};

TEST_F(SelfSignedTest, RefusedUnlessItsOwnCertificateIsTheCa) {
  HttpClient refused(Url("/hello"));
  refused.SetCaInfo(other_.caCertificate.string());
  EXPECT_EQ(refused.Get().CurlCode(), kPeerFailedVerification);

  HttpClient accepted(Url("/hello"));
  accepted.SetCaInfo(certs_.caCertificate.string());
  const Response response = accepted.Get();
  EXPECT_EQ(response.CurlCode(), 0);
  EXPECT_EQ(response.Data()->body, "hello");
}

}  // namespace
