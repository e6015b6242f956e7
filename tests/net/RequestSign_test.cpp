// Request signing: both recipes against MD5 digests that Python computes from the recipe's text,
// the signing adders, the joining of a query and the download route.
#include "net/RequestSign.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/MakerSettings.h"
#include "standins/maker-api/MakerApiServer.h"
#include "tests/fixtures/PythonReference.h"
#include "tests/fixtures/TempMachine.h"
#include "tests/net/AccountFixture.h"

using nettest::AccountTest;
using sandpiper::test::PythonMd5Upper;
using sandpiper::test::TempMachine;

namespace {

const std::string kJsonKey = "JsonKey0123456789abcdefABCDE";  // 28
const std::string kQueryKey = "QueryKey0123456789abcdefABCDEFGH";  // 32

std::string KeysIni() { return "[maker]\nJsonSignKey=" + kJsonKey + "\nQuerySignKey=" + kQueryKey + "\n"; }

bool IsSignature(const std::string& text) { return std::regex_match(text, std::regex("[0-9A-F]{32}")); }

// Sign fact sources for MakeSignedParams, removed again at the end of a test.
class SignFacts {
 public:
  SignFacts(std::wstring channel, std::wstring machine) {
    SetSignFactSources([channel, this] { order_.push_back("channel"); return channel; },
                       [machine, this] { order_.push_back("machine"); return machine; });
  }
  ~SignFacts() { SetSignFactSources({}, {}); }
  std::vector<std::string> order_;
};

struct RecipeCase {
  const char* name;
  ApiParams params;
  std::string digested;  // the text the recipe digests, written out by hand (without the key)
};

TEST(RequestSign, KeysAreSettingsWithDevelopmentDefaults) {
  TempMachine machine;
  EXPECT_EQ(maker_settings::JsonSignKey(), "SpDevJsonSignKey2026abcdefgh");
  EXPECT_EQ(maker_settings::JsonSignKey().size(), 28u);
  EXPECT_EQ(maker_settings::QuerySignKey(), "SpDevQuerySignKey2026abcdefghijk");
  EXPECT_EQ(maker_settings::QuerySignKey().size(), 32u);
  machine.WriteIni(KeysIni());
  EXPECT_EQ(maker_settings::JsonSignKey(), kJsonKey);
  EXPECT_EQ(maker_settings::QuerySignKey(), kQueryKey);
}

TEST(RequestSign, QueryRecipeKnownAnswers) {
  TempMachine machine(KeysIni());
  const RecipeCase cases[] = {
      {"two entries", {{"a", "1"}, {"b", "x"}}, "a=1&b=x"},
      {"empty map", {}, ""},
      {"byte order", {{"b", "2"}, {"a", "1"}, {"B", "0"}}, "B=0&a=1&b=2"},
      {"empty value", {{"k", ""}}, "k="},
      {"separators unescaped", {{"q", "a&b=c d+e%20"}}, "q=a&b=c d+e%20"},
      {"non-ASCII as UTF-8", {{"name", "中文"}, {"u", "http://x/y?z"}}, "name=中文&u=http://x/y?z"},
  };
  std::vector<sandpiper::test::DigestInput> reference;
  for (const auto& c : cases) reference.push_back({c.digested + "&key=" + kQueryKey, "utf-8"});
  const auto expected = PythonMd5Upper(reference);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string sign = CalcQuerySign(cases[i].params);
    EXPECT_TRUE(IsSignature(sign)) << cases[i].name << ": " << sign;
    EXPECT_EQ(sign, expected[i]) << cases[i].name;
  }
}

TEST(RequestSign, JsonRecipeKnownAnswers) {
  TempMachine machine(KeysIni());
  const RecipeCase cases[] = {
      {"two entries", {{"a", "1"}, {"b", "x"}}, R"({"a":"1","b":"x"})"},
      {"empty map", {}, ""},
      {"byte order", {{"b", "2"}, {"a", "1"}, {"B", "0"}}, R"({"B":"0","a":"1","b":"2"})"},
      {"quote and backslash escaped", {{"q", "say \"hi\" \\o/"}}, R"({"q":"say \"hi\" \\o/"})"},
      {"slash and separators unchanged", {{"u", "http://x/y?a=1&b=2"}}, R"({"u":"http://x/y?a=1&b=2"})"},
      {"control characters", {{"t", "a\tb\nc"}}, R"({"t":"a\tb\nc"})"},
      {"non-ASCII as GBK", {{"name", "中文名字"}, {"dev", "soui"}}, R"({"dev":"soui","name":"中文名字"})"},
  };
  std::vector<sandpiper::test::DigestInput> reference;
  for (const auto& c : cases) reference.push_back({c.digested + kJsonKey, "gbk"});
  // The GBK bytes are what is digested, not the UTF-8 ones.
  reference.push_back({R"({"name":"中文"})" + kJsonKey, "gbk"});
  reference.push_back({R"({"name":"中文"})" + kJsonKey, "utf-8"});
  const auto expected = PythonMd5Upper(reference);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string sign = CalcJsonSign(cases[i].params);
    EXPECT_TRUE(IsSignature(sign)) << cases[i].name << ": " << sign;
    EXPECT_EQ(sign, expected[i]) << cases[i].name;
  }
  EXPECT_EQ(CalcJsonSign({{"name", "中文"}}), expected[std::size(cases)]);
  EXPECT_NE(expected[std::size(cases)], expected[std::size(cases) + 1]);
}

TEST(RequestSign, JoinQueryParamsEncodesForTheWire) {
  EXPECT_EQ(JoinQueryParams({{"dev", "soui"}, {"theme", "default"}}), "dev=soui&theme=default");
  EXPECT_EQ(JoinQueryParams({}), "");
  EXPECT_EQ(JoinQueryParams({{"k", ""}}), "k=");
  const ApiParams awkward = {{"q", "a&b=c d+e"}, {"name", "中文"}, {"x y", "1"}, {"sign", "ABC"}};
  const std::string joined = JoinQueryParams(awkward);
  EXPECT_EQ(joined, "name=%E4%B8%AD%E6%96%87&q=a%26b%3Dc%20d%2Be&sign=ABC&x%20y=1");
  // A server decodes it back to the raw values that were signed.
  const auto decoded = makerapi::ParseUrlEncoded(joined);
  EXPECT_EQ(ApiParams(decoded.begin(), decoded.end()), awkward);
}

TEST(RequestSign, MakeSignedParamsAddsTheFourFieldsToACopy) {
  TempMachine machine(KeysIni());
  SignFacts facts(L"663350001", L"0123abcd-4567ef01-89abcdef-01234567");
  const ApiParams original = {{"dev", "soui"}, {"theme", "default"}, {"m_id", "caller's"}, {"sign", "OLD"}};
  const ApiParams argument = original;

  const ApiParams first = MakeSignedParams(argument);
  EXPECT_EQ(argument, original) << "the argument is not changed";
  EXPECT_THAT(facts.order_, ::testing::ElementsAre("channel", "machine"));
  ASSERT_EQ(first.size(), 6u);
  EXPECT_EQ(first.at("dev"), "soui");
  EXPECT_EQ(first.at("m_id"), "0123abcd-4567ef01-89abcdef-01234567");
  EXPECT_EQ(first.at("version_information"), "663350001");
  ApiParams unsignedCopy = first;
  unsignedCopy.erase("sign");
  EXPECT_EQ(first.at("sign"), CalcJsonSign(unsignedCopy));

  const ApiParams second = MakeSignedParams(argument);
  EXPECT_NE(first.at("nonce_str"), second.at("nonce_str")) << "a new nonce for every signature";
  EXPECT_NE(first.at("sign"), second.at("sign"));
}

TEST(RequestSign, NonceIsThirtyTwoLettersAndDigits) {
  TempMachine machine;
  SignFacts facts(L"c", L"m");
  std::set<std::string> nonces;
  bool upper = false, lower = false, digit = false;
  for (int i = 0; i < 200; ++i) {
    const std::string nonce = MakeSignedParams({}).at("nonce_str");
    ASSERT_TRUE(std::regex_match(nonce, std::regex("[A-Za-z0-9]{32}"))) << nonce;
    nonces.insert(nonce);
    upper = upper || std::regex_search(nonce, std::regex("[A-Z]"));
    lower = lower || std::regex_search(nonce, std::regex("[a-z]"));
    digit = digit || std::regex_search(nonce, std::regex("[0-9]"));
  }
  EXPECT_EQ(nonces.size(), 200u);
  EXPECT_TRUE(upper && lower && digit) << "all three classes are drawn";
}

TEST(RequestSign, MakeSignedParamsCallsNeverOverlap) {
  TempMachine machine;
  // A call is inside from reading the channel id until reading the machine code; with the
  // signing lock no second call may be inside at the same time.
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  SetSignFactSources(
      [&] {
        if (inside.fetch_add(1) != 0) ++overlaps;
        return std::wstring(L"663350001");
      },
      [&] {
        inside.fetch_sub(1);
        return std::wstring(L"machine");
      });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 50; ++i) MakeSignedParams({{"dev", "soui"}});
    });
  }
  for (auto& thread : threads) thread.join();
  SetSignFactSources({}, {});
  EXPECT_EQ(overlaps.load(), 0);
}

// ---- With the account module ---------------------------------------------------------------

class RequestSignModuleTest : public AccountTest {
 protected:
  std::string ExtraIni() override { return KeysIni(); }
};

TEST_F(RequestSignModuleTest, SignParamsJsonTakesTheModulesFactsAndReplacesOldOnes) {
  WriteValues({{"product", {{"version", "3.5.0.1"}, {"machine_code", "module-machine"}}}});
  ApiParams params = {
      {"key", "res"}, {"m_id", "stale"}, {"version_information", "stale"}, {"nonce_str", "stale"}, {"sign", "STALE"}};
  SignParamsJson(params);
  ASSERT_EQ(params.size(), 5u);
  EXPECT_EQ(params.at("key"), "res");
  EXPECT_EQ(params.at("m_id"), "module-machine");
  EXPECT_EQ(params.at("version_information"), "3.5.0.1");
  EXPECT_TRUE(std::regex_match(params.at("nonce_str"), std::regex("[A-Za-z0-9]{32}")));
  const std::string digested = R"({"key":"res","m_id":"module-machine","nonce_str":")" + params.at("nonce_str") +
                               R"(","version_information":"3.5.0.1"})";
  EXPECT_EQ(params.at("sign"), PythonMd5Upper(digested + kJsonKey, "gbk"));
}

struct RouteCase {
  const char* name;
  const char* setting;  // null: no such setting
  const wchar_t* route;
};

void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class DownloadRouteTest : public AccountTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(DownloadRouteTest, ServerSettingChoosesAKnownRoute) {
  const RouteCase& c = GetParam();
  nlohmann::json settings = nlohmann::json::object();
  if (c.setting) settings["ThunderDownloadSpeed"] = c.setting;
  WriteValues({{"server", {{"settings", settings}}}});
  EXPECT_EQ(GetDownloadRoute(), c.route);
  const auto asked = CallsOf("server.28");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_THAT(asked[0].args, ::testing::ElementsAre("ThunderDownloadSpeed"));
}

INSTANTIATE_TEST_SUITE_P(
    Settings, DownloadRouteTest,
    ::testing::Values(RouteCase{"Default", "downs-win-ph9dhk", L"/downs-win-ph9dhk"},
                      RouteCase{"Ue30xd", "downs-win-ue30xd", L"/downs-win-ue30xd"},
                      RouteCase{"Sdmd7g", "downs-win-sdmd7g", L"/downs-win-sdmd7g"},
                      RouteCase{"Wfzug0", "downs-win-wfzug0", L"/downs-win-wfzug0"},
                      RouteCase{"Zeropqjmd", "downs-win-0pqjmd", L"/downs-win-0pqjmd"},
                      RouteCase{"Xgzkya", "downs-win-xgzkya", L"/downs-win-xgzkya"},
                      RouteCase{"UpperCaseKept", "DOWNS-WIN-UE30XD", L"/DOWNS-WIN-UE30XD"},
                      RouteCase{"MixedCaseKept", "Downs-Win-Xgzkya", L"/Downs-Win-Xgzkya"},
                      RouteCase{"Unknown", "downs-win-abcdef", L"/downs-win-ph9dhk"},
                      RouteCase{"LeadingBlank", " downs-win-ue30xd", L"/downs-win-ph9dhk"},
                      RouteCase{"WithSlash", "/downs-win-ue30xd", L"/downs-win-ph9dhk"},
                      RouteCase{"Empty", "", L"/downs-win-ph9dhk"},
                      RouteCase{"Missing", nullptr, L"/downs-win-ph9dhk"}),
    [](const ::testing::TestParamInfo<RouteCase>& param) { return std::string(param.param.name); });

}  // namespace
