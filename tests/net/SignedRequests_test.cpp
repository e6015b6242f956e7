// Signed requests on the wire: the maker-api stand-in checks our signatures with the configured
// keys, accepts what we sign and refuses what is signed wrongly.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "net/HttpClient.h"
#include "net/MakerSettings.h"
#include "net/RequestSign.h"
#include "standins/maker-api/MakerApiServer.h"
#include "standins/maker-api/Signature.h"
#include "tests/net/AccountFixture.h"

using async_http_client::HttpClient;
using makerapi::SApiReply;
using makerapi::SApiRequest;
using makerapi::SignRecipe;

namespace {

class SignedRequestTest : public nettest::AccountTest {
 protected:
  std::string ExtraIni() override {
    return "[maker]\nJsonSignKey=JsonKey0123456789abcdefABCDE\nQuerySignKey=QueryKey0123456789abcdefABCDEFGH\n";
  }

  void SetUp() override {
    AccountTest::SetUp();
    SetSignFactSources([] { return std::wstring(L"663350001"); },
                       [] { return std::wstring(L"0123abcd-4567ef01-89abcdef-01234567"); });
    WriteValues({{"product", {{"version", "3.5.0.1"}, {"machine_code", "机器-01"}}}});
    Serve(ServerKeys());
    server_.Start();
  }

  void TearDown() override {
    server_.Stop();
    SetSignFactSources({}, {});
    AccountTest::TearDown();
  }

  // The keys the server holds: those the program is configured with.
  static makerapi::SSigningKeys ServerKeys() {
    return makerapi::SSigningKeys{maker_settings::JsonSignKey(), maker_settings::QuerySignKey()};
  }

  void Serve(const makerapi::SSigningKeys& keys) {
    auto ok = [this](const SApiRequest& request, SApiReply& reply) {
      seen_ = makerapi::SignedParamsOf(request);
      reply.SetJson(R"({"code":0})");
    };
    server_.Route("GET", "/Index/Winre/getMirrorList", makerapi::SignatureChecked(SignRecipe::kJson, keys, ok));
    server_.Route("GET", "/Index/Winre/getOtherSourceV2", makerapi::SignatureChecked(SignRecipe::kJson, keys, ok));
    server_.Route("POST", "/XunLeiOpen/getLoginToken", makerapi::SignatureChecked(SignRecipe::kQuery, keys, ok));
  }

  std::string Url(const std::string& path) const { return server_.BaseUrl() + path; }

  // A GET of the path with the joined query; the status and the reply body.
  std::pair<int, std::string> GetQuery(const std::string& path, const ApiParams& params) {
    HttpClient client(Url(path) + "?" + JoinQueryParams(params));
    const auto response = client.Get();
    return {response.Data()->status, response.Data()->body};
  }

  // The P2SP token requests' form: the fields the caller adds itself and the query recipe.
  ApiParams QuerySigned(ApiParams params) {
    params["m_id"] = "机器-01";
    params["version_information"] = "3.5.0.1";
    params["nonce_str"] = "abcdefghijABCDEFGHIJ0123456789xy";
    params["sign"] = CalcQuerySign(params);
    return params;
  }

  makerapi::CMakerApiServer server_;
  makerapi::ParamMap seen_;
};

const ApiParams kAwkward = {{"dev", "soui"}, {"theme", "default"}, {"name", "中文 a&b=c+d"}, {"quote", "say \"hi\""}};

TEST_F(SignedRequestTest, AQueryFromMakeSignedParamsIsAcceptedWithEncodedValues) {
  const ApiParams signedParams = MakeSignedParams(kAwkward);
  const auto [status, body] = GetQuery("/Index/Winre/getMirrorList", signedParams);
  EXPECT_EQ(status, 200) << body;
  EXPECT_EQ(ApiParams(seen_.begin(), seen_.end()), signedParams) << "the server decodes the values we signed";
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query.find(' '), std::string::npos) << requests[0].query;
  EXPECT_EQ(requests[0].query.find("a&b"), std::string::npos) << "a value's '&' is escaped on the wire";
}

TEST_F(SignedRequestTest, ParametersSignedByTheModulesFactsAreAccepted) {
  ApiParams params = kAwkward;
  SignParamsJson(params);
  HttpClient client(Url("/Index/Winre/getOtherSourceV2"));
  const auto response = client.Get(async_http_client::Params(params.begin(), params.end()));
  EXPECT_EQ(response.Data()->status, 200) << response.Data()->body;
  EXPECT_EQ(seen_.at("m_id"), "机器-01");
}

TEST_F(SignedRequestTest, AFormSignedByTheQueryRecipeIsAccepted) {
  const ApiParams form = QuerySigned({{"app_id", "42"}, {"name", "中文 & ="}});
  HttpClient client(Url("/XunLeiOpen/getLoginToken"));
  const auto response = client.PostForm(async_http_client::Params(form.begin(), form.end()));
  EXPECT_EQ(response.Data()->status, 200) << response.Data()->body;
}

TEST_F(SignedRequestTest, WrongSignaturesAreRefused) {
  struct Case {
    const char* name;
    ApiParams params;
  };
  ApiParams tampered = MakeSignedParams(kAwkward);
  tampered["theme"] = "dark";
  ApiParams lowerCase = MakeSignedParams(kAwkward);
  for (char& c : lowerCase["sign"]) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ApiParams shortNonce = MakeSignedParams(kAwkward);
  shortNonce["nonce_str"].pop_back();
  ApiParams noSign = MakeSignedParams(kAwkward);
  noSign.erase("sign");
  ApiParams queryRecipe = MakeSignedParams(kAwkward);
  ApiParams queryBase = queryRecipe;
  queryBase.erase("sign");
  queryRecipe["sign"] = CalcQuerySign(queryBase);
  const Case cases[] = {
      {"a value changed after signing", tampered}, {"lower-case signature", lowerCase},
      {"nonce of 31 characters", shortNonce},       {"no signature", noSign},
      {"the other recipe", queryRecipe},
  };
  for (const auto& c : cases) {
    seen_.clear();
    const auto [status, body] = GetQuery("/Index/Winre/getMirrorList", c.params);
    EXPECT_EQ(status, 403) << c.name;
    EXPECT_NE(body.find("sign error"), std::string::npos) << c.name << ": " << body;
    EXPECT_TRUE(seen_.empty()) << c.name << ": the endpoint never saw it";
  }
  ApiParams form = QuerySigned({{"app_id", "42"}});
  form["app_id"] = "43";
  HttpClient client(Url("/XunLeiOpen/getLoginToken"));
  EXPECT_EQ(client.PostForm(async_http_client::Params(form.begin(), form.end())).Data()->status, 403);
}

TEST_F(SignedRequestTest, AServerWithOtherKeysRefusesOurSignatures) {
  server_.Stop();
  makerapi::CMakerApiServer other;
  makerapi::SSigningKeys keys = ServerKeys();
  keys.jsonKey[0] = 'X';
  other.Route("GET", "/Index/Winre/getMirrorList",
              makerapi::SignatureChecked(SignRecipe::kJson, keys, [](const SApiRequest&, SApiReply& reply) {
                reply.SetJson("{}");
              }));
  other.Start();
  HttpClient client(other.BaseUrl() + "/Index/Winre/getMirrorList?" + JoinQueryParams(MakeSignedParams(kAwkward)));
  EXPECT_EQ(client.Get().Data()->status, 403);
  other.Stop();
}

class DefaultKeysTest : public SignedRequestTest {
 protected:
  std::string ExtraIni() override { return ""; }
};

TEST_F(DefaultKeysTest, TheDevelopmentDefaultsSignTheSameOnBothSides) {
  server_.Stop();
  makerapi::CMakerApiServer dev;
  const makerapi::SSigningKeys keys{"SpDevJsonSignKey2026abcdefgh", "SpDevQuerySignKey2026abcdefghijk"};
  dev.Route("GET", "/Index/Winre/getMirrorList",
            makerapi::SignatureChecked(SignRecipe::kJson, keys, [](const SApiRequest&, SApiReply& reply) {
              reply.SetJson("{}");
            }));
  dev.Start();
  HttpClient client(dev.BaseUrl() + "/Index/Winre/getMirrorList?" + JoinQueryParams(MakeSignedParams(kAwkward)));
  EXPECT_EQ(client.Get().Data()->status, 200);
  dev.Stop();
}

}  // namespace
