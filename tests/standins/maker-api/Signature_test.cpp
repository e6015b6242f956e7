// The stand-in's signature check against MD5 digests that Python computes from each recipe's
// text, and the reasons it refuses a request.
#include "standins/maker-api/Signature.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "tests/fixtures/PythonReference.h"

using makerapi::CheckSignedParams;
using makerapi::ExpectedSignature;
using makerapi::ParamMap;
using makerapi::SignRecipe;
using makerapi::SSigningKeys;
using sandpiper::test::PythonMd5Upper;

namespace {

// The JSON recipe appends jsonKey to its text, and the query recipe appends "&key=" followed by
// queryKey, matching how the reference inputs below are built.
const SSigningKeys kKeys{"JsonKey0123456789abcdefABCDE", "QueryKey0123456789abcdefABCDEFGH"};

TEST(MakerApiSignature, RecipesAgreeWithTheReference) {
  struct Case {
    const char* name;
    ParamMap params;
    std::string json;  // the JSON recipe's text without its key
    std::string query;  // the query recipe's text without "&key=..."
  };
  // In "byte order", names sort by byte value, so "B" (0x42) comes before "a" and "b". With only
  // sign present, both texts are empty, and the query recipe's input starts directly with "&key=".
  const Case cases[] = {
      {"sign itself is left out", {{"a", "1"}, {"b", "x"}, {"sign", "ANY"}}, R"({"a":"1","b":"x"})", "a=1&b=x"},
      {"byte order", {{"b", "2"}, {"B", "0"}, {"a", "1"}}, R"({"B":"0","a":"1","b":"2"})", "B=0&a=1&b=2"},
      {"escapes", {{"q", "say \"hi\" \\ /\t"}}, R"({"q":"say \"hi\" \\ /\t"})", "q=say \"hi\" \\ /\t"},
      {"non-ASCII", {{"name", "中文 名字"}}, R"({"name":"中文 名字"})", "name=中文 名字"},
      {"nothing but the signature", {{"sign", "X"}}, "", ""},
  };
  std::vector<sandpiper::test::DigestInput> reference;
  for (const auto& c : cases) {
    // The JSON text is hashed in GBK and the query text in UTF-8; the two encodings differ only in
    // the non-ASCII case.
    reference.push_back({c.json + kKeys.jsonKey, "gbk"});
    reference.push_back({c.query + "&key=" + kKeys.queryKey, "utf-8"});
  }
  // One call covers all inputs, and the digests come back in input order: case i has its JSON
  // digest at 2i and its query digest at 2i+1.
  const auto expected = PythonMd5Upper(reference);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(ExpectedSignature(cases[i].params, SignRecipe::kJson, kKeys), expected[2 * i]) << cases[i].name;
    EXPECT_EQ(ExpectedSignature(cases[i].params, SignRecipe::kQuery, kKeys), expected[2 * i + 1]) << cases[i].name;
  }
}

TEST(MakerApiSignature, RefusalReasons) {
  ParamMap good = {{"dev", "soui"},
                   {"m_id", "m"},
                   {"version_information", "v"},
                   {"nonce_str", "abcdefghijABCDEFGHIJ0123456789xy"}};
  // Signed with the JSON recipe, so checking the same map with the query recipe must fail.
  good["sign"] = ExpectedSignature(good, SignRecipe::kJson, kKeys);
  EXPECT_EQ(CheckSignedParams(good, SignRecipe::kJson, kKeys), "");
  EXPECT_EQ(CheckSignedParams(good, SignRecipe::kQuery, kKeys), "sign mismatch");

  struct Case {
    const char* name;
    const char* key;
    const char* value;  // null: remove the key
    const char* reason;
  };
  // Missing parameters and a malformed nonce or sign are reported by name instead of as a
  // mismatch. dev is not required, but it is part of the signed text, so changing it alone gives a
  // mismatch.
  const Case cases[] = {
      {"no m_id", "m_id", nullptr, "missing m_id"},
      {"no version", "version_information", nullptr, "missing version_information"},
      {"no nonce", "nonce_str", nullptr, "missing nonce_str"},
      {"no sign", "sign", nullptr, "missing sign"},
      {"short nonce", "nonce_str", "abc", "nonce_str is not 32 letters and digits"},
      {"nonce with a blank", "nonce_str", "abcdefghijABCDEFGHIJ0123456789x ", "nonce_str is not 32 letters and digits"},
      {"lower-case sign", "sign", "0123456789abcdef0123456789abcdef", "sign is not 32 upper-case hexadecimal digits"},
      {"other value", "dev", "web", "sign mismatch"},
  };
  // Each case alters one parameter of a copy of the good map and keeps its signature, unless sign
  // itself is the altered key.
  for (const auto& c : cases) {
    ParamMap params = good;
    if (c.value)
      params[c.key] = c.value;
    else
      params.erase(c.key);
    EXPECT_EQ(CheckSignedParams(params, SignRecipe::kJson, kKeys), c.reason) << c.name;
  }
}

}  // namespace
