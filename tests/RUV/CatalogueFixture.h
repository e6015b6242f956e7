#pragma once
// A machine whose maker's API is the loopback stand-in serving the image catalogue from its
// fixture, with the signing facts a started program would have.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/MakerSettings.h"
#include "net/RequestSign.h"
#include "standins/maker-api/Catalogue.h"
#include "standins/maker-api/MakerApiServer.h"
#include "tests/fixtures/TempMachine.h"

namespace ruvtest {

class CatalogueTest : public ::testing::Test {
 protected:
  static constexpr char kKeys[] =
      "[maker]\n"
      "JsonSignKey=CatalogueJsonKey0123456789ab\n"
      "QuerySignKey=CatalogueQueryKey0123456789abcde\n";

  void SetUp() override {
    machine_ = std::make_unique<sandpiper::test::TempMachine>(std::string(kKeys) + ExtraIni());
    SetSignFactSources([] { return std::wstring(L"663350001"); },
                       [] { return std::wstring(L"0a1b2c3d-4e5f6a7b-8c9d0e1f-2a3b4c5d"); });
    catalogue_.Install(server_, ServerKeys());
    StartServer();
    machine_->WriteIni(std::string(kKeys) + ExtraIni() + "[maker]\nAppServerUrl=" + server_.BaseUrl() + "/\n");
  }

  void TearDown() override {
    server_.Stop();
    SetSignFactSources({}, {});
    machine_.reset();
  }

  virtual std::string ExtraIni() { return ""; }
  virtual void StartServer() { server_.Start(); }

  // The keys the server checks with: those the machine is configured with.
  static makerapi::SSigningKeys ServerKeys() {
    return makerapi::SSigningKeys{maker_settings::JsonSignKey(), maker_settings::QuerySignKey()};
  }

  std::unique_ptr<sandpiper::test::TempMachine> machine_;
  makerapi::CMakerApiServer server_;
  makerapi::CCatalogueEndpoint catalogue_{makerapi::LoadCatalogueFixture()};
};

}  // namespace ruvtest
