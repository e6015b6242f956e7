// The advert page endpoint as curl sees it: a signed request gets the page, a refused one the
// signature check's 403; the fixture page is well-formed XML (xmllint) and holds the functions
// the advert panel relies on.
#include "standins/maker-api/AdPage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/RunTool.h"

using sandpiper::test::RunCommand;

namespace {

// The endpoint is installed with this key pair and the test signs its own request with the same
// pair, so the first request is accepted only while both uses agree.
const makerapi::SSigningKeys kAdPageKeys{"JsonKey0123456789abcdefABCDE", "QueryKey0123456789abcdefABCDEFGH"};

std::vector<std::string> AdPageCurl(const std::string& url) {
  // -w appends a newline and the HTTP status to the body, so the last three characters of the
  // output are the status code that the test checks.
  return {"curl", "-q", "-s", "--noproxy", "*", "-w", "\n%{http_code}", url};
}

TEST(MakerApiAdPage, ASignedRequestGetsThePageAndARefusedOneA403) {
  makerapi::CMakerApiServer server;
  makerapi::CAdPageEndpoint endpoint;
  endpoint.Install(server, kAdPageKeys);
  server.Start();
  makerapi::ParamMap params{{"dev", "soui"},
                            {"theme", "default"},
                            {"style", "4"},
                            {"order", "1"},
                            {"m_id", "M1"},
                            {"version_information", "663350000"},
                            {"nonce_str", "abcdefghijklmnopqrstuvwxyz012345"}};
  params["sign"] = makerapi::ExpectedSignature(params, makerapi::SignRecipe::kJson, kAdPageKeys);
  std::string query;
  // Joins the parameters as key=value pairs separated by '&'; nothing is percent-encoded, and none
  // of the values here contains a character that would need it.
  for (const auto& [k, v] : params) query += (query.empty() ? "" : "&") + k + "=" + v;
  const auto ok = RunCommand(AdPageCurl(server.BaseUrl() + makerapi::kAdPagePath + "?" + query));
  ASSERT_EQ(ok.exitCode, 0);
  EXPECT_EQ(ok.out.substr(ok.out.size() - 3), "200");
  EXPECT_NE(ok.out.find("function adStatus(text)"), std::string::npos);
  EXPECT_NE(ok.out.find("adClick(1, "), std::string::npos);
  EXPECT_NE(ok.out.find("adClick(2, "), std::string::npos);
  EXPECT_NE(ok.out.find("GetWkeInfo()"), std::string::npos);
  EXPECT_NE(ok.out.find("SetBtnUrl(1, "), std::string::npos);
  // Only a request whose signature matched is recorded, so the refused request below must leave
  // this count at one.
  ASSERT_EQ(endpoint.AcceptedRequests().size(), 1u);
  EXPECT_EQ(endpoint.AcceptedRequests()[0].at("style"), "4");

  // The signature was computed over style 4, so the server's recomputed signature for style 5
  // differs and the reply is the 403 from the signature check.
  params["style"] = "5";  // the signature no longer fits
  query.clear();
  for (const auto& [k, v] : params) query += (query.empty() ? "" : "&") + k + "=" + v;
  const auto refused = RunCommand(AdPageCurl(server.BaseUrl() + makerapi::kAdPagePath + "?" + query));
  EXPECT_EQ(refused.out.substr(refused.out.size() - 3), "403");
  EXPECT_NE(refused.out.find("sign error: sign mismatch"), std::string::npos);
  EXPECT_EQ(endpoint.AcceptedRequests().size(), 1u);
  server.Stop();
}

TEST(MakerApiAdPage, TheFixturePageIsWellFormed) {
  ASSERT_FALSE(makerapi::LoadAdPageFixture().empty());
  // xmllint with --noout prints nothing for a well-formed file and exits nonzero on a parse error,
  // whose message appears in err.
  const auto result = RunCommand({"xmllint", "--noout", makerapi::AdPageFixturePath().string()});
  EXPECT_EQ(result.exitCode, 0) << result.err;
}

}  // namespace
