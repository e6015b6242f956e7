#pragma once
// The account module stand-in, and the maker's log service on the TLS stand-in server, named
// by the machine's [maker] LogServerUrl and trusted through [net] CaBundle; the query signing
// key is the configured one.
#include <gtest/gtest.h>

#include <string>

#include "net/MakerSettings.h"
#include "platform/core/Machine.h"
#include "standins/maker-api/LogRoutes.h"
#include "standins/maker-api/MakerApiServer.h"
#include "standins/maker-api/TestCertificates.h"
#include "tests/net/AccountFixture.h"

namespace nettest {

class LogServiceTest : public AccountTest {
 protected:
  static constexpr const char kToken[] = "tok-SECRET-0123456789";
  static constexpr const char kUserAgentTail[] = "Sandpiper/3.5 (channel 001)";

  std::string ExtraIni() override { return "[maker]\nQuerySignKey=QueryKey0123456789abcdefABCDEFGH\n"; }

  void SetUp() override {
    AccountTest::SetUp();
    WriteValues({{"product", {{"version", "3.5.0.1"}, {"machine_code", "0123abcd-4567ef01-89abcdef-01234567"}}},
                 {"user", {{"id", "u-42"}}},
                 {"server", {{"settings", {{"downloadUA", kUserAgentTail}, {"downloadToken", kToken}}}}}});
    certs_ = makerapi::MakeCaAndServerCertificate(machine_->Root() / "tls");
    logs_.Install(server_);
    server_.StartTls({certs_.serverCertificate, certs_.serverKey});
    platform::Machine::Set(L"net", L"CaBundle", Wide(certs_.caCertificate.string()));
    UseLogServer(server_.BaseUrl() + "/");
  }

  void TearDown() override {
    server_.Stop();
    AccountTest::TearDown();
  }

  static std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }
  static void UseLogServer(const std::string& url) { platform::Machine::Set(L"maker", L"LogServerUrl", Wide(url)); }

  makerapi::SCertificateFiles certs_;
  makerapi::CMakerApiServer server_;
  makerapi::CLogService logs_{makerapi::SSigningKeys{"", "QueryKey0123456789abcdefABCDEFGH"}};
};

}  // namespace nettest
