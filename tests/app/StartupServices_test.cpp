#include "app/StartupServices.h"

#include "app/CSrvProduct.h"
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "RUV/RUVUtil.h"
#include "RUV/SystemImageCatalog.h"
#include "Utility/TextConvert.h"
#include "app/CSrvProduct.h"
#include "net/MakerSettings.h"
#include "net/RequestSign.h"
#include "standins/maker-api/Catalogue.h"
#include "standins/maker-api/MakerApiServer.h"
#include "tests/fixtures/TempMachine.h"

using sandpiper::test::TempMachine;

namespace {

constexpr char kKeys[] =
    "[maker]\n"
    "JsonSignKey=StartupJsonKey0123456789abcd\n"
    "QuerySignKey=StartupQueryKey0123456789abcdef\n";

// A machine whose maker's API is the loopback stand-in serving the image catalogue.
class StartupServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.WriteIni(kKeys);
    catalogue_.Install(server_, makerapi::SSigningKeys{maker_settings::JsonSignKey(), maker_settings::QuerySignKey()});
    server_.Start();
    // The server's base URL exists only after Start, so the ini is written again with the keys and
    // the URL together.
    machine_.WriteIni(std::string(kKeys) + "[maker]\nAppServerUrl=" + server_.BaseUrl() + "/\n");
  }
  void TearDown() override {
    server_.Stop();
    // Clears the sign fact sources so the next test starts without them.
    SetSignFactSources({}, {});
  }

  // The parameters of the one catalogue request the stand-in accepted after start-up.
  std::map<std::string, std::string> SignedCatalogueRequest() {
    // Must run before the fetch, because the request fields the callers check come from what it
    // installs.
    InstallStartupServices();
    const auto catalogue = SystemImageCatalog::FetchMirrorList();
    EXPECT_FALSE(catalogue.empty()) << "the stand-in refused the request";
    const auto accepted = catalogue_.AcceptedRequests();
    // Any count other than one fails the test and yields an empty map, which the callers stop on
    // with ASSERT_FALSE.
    if (accepted.size() != 1u) {
      ADD_FAILURE() << accepted.size() << " requests accepted";
      return {};
    }
    return accepted[0];
  }

  TempMachine machine_;
  makerapi::CMakerApiServer server_;
  makerapi::CCatalogueEndpoint catalogue_{makerapi::LoadCatalogueFixture()};
};

}  // namespace

// What the program's start-up installs reaches the requests: the machine code and the channel
// id of config.ini, signed so that the server accepts them.
TEST_F(StartupServicesTest, ASignedRequestCarriesTheMachineCodeAndTheChannelId) {
  machine_.WriteFile("drives/C/ProgramData/Sandpiper/config.ini", "[App]\r\nsid=207\r\n");
  const auto params = SignedCatalogueRequest();
  ASSERT_FALSE(params.empty());
  EXPECT_FALSE(params.at("m_id").empty());
  EXPECT_EQ(params.at("m_id"), WideToUtf8(RUVUtil::GetMachineCode()));
  // sid=207 in config.ini gives the channel id "663350207".
  EXPECT_EQ(params.at("version_information"), "663350207");
}

TEST_F(StartupServicesTest, WithoutConfigIniTheChannelIsTheDefault) {
  const auto params = SignedCatalogueRequest();
  ASSERT_FALSE(params.empty());
  EXPECT_FALSE(params.at("m_id").empty());
  EXPECT_EQ(params.at("version_information"), "663350001");
}

TEST(StartupChannelId, ReadsSidOfTheAppSection) {
  TempMachine machine;
  struct Row {
    const char* ini;  // null: no file
    const wchar_t* id;
  };
  // Section and key names match regardless of case ("[app]" with "SID"), and sid 9 is appended
  // without padding to give "6633509". A sid in another section, or an App section without sid,
  // gives the default.
  const Row rows[] = {
      {nullptr, L"663350001"},
      {"[App]\r\nsid=555\r\n", L"663350555"},
      {"[app]\r\nSID=9\r\n", L"6633509"},
      {"[App]\r\nother=1\r\n", L"663350001"},
      {"[Other]\r\nsid=555\r\n", L"663350001"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.ini ? row.ini : "no file");
    // Removes the previous row's file, so a row without one really sees no config.ini.
    std::filesystem::remove(machine.DriveC() / "ProgramData/Sandpiper/config.ini");
    if (row.ini) machine.WriteFile("drives/C/ProgramData/Sandpiper/config.ini", row.ini);
    EXPECT_EQ(ReadChannelId(ProductPathService()->GetConfigIniPath()), row.id);
  }
  EXPECT_EQ(ProductPathService()->GetConfigIniPath(), L"C:\\ProgramData\\Sandpiper\\config.ini");
}
