// The resource-information endpoint as curl sees it: signed requests get the record of their key
// ("{base}" made the server's address), an unknown key code 400, a refused signature 403, and
// the bad replies on demand, for one key or all.
#include "standins/maker-api/ResourceInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fixtures/RunTool.h"

using sandpiper::test::RunCommand;

namespace {

// Both keys the requests are signed with and the endpoint checks against; Install receives the
// same pair, so a request is refused only when its parameters change after signing.
const makerapi::SSigningKeys kResourceInfoKeys{"JsonKey0123456789abcdefABCDE", "QueryKey0123456789abcdefABCDEFGH"};

struct ResourceInfoAnswer {
  std::string body;
  std::string status;
};

// Signs the parameters with the JSON recipe, fetches the endpoint through curl and splits curl's
// output into body and status. With signOk false, the key gains an "x" after the signature was
// computed, so the server sees a mismatch.
ResourceInfoAnswer AskResourceInfo(const makerapi::CMakerApiServer& server, const std::string& key, bool signOk = true) {
  makerapi::ParamMap params{{"val", key},
                            {"m_id", "M1"},
                            {"version_information", "663350000"},
                            {"nonce_str", "abcdefghijklmnopqrstuvwxyz012345"}};
  params["sign"] = makerapi::ExpectedSignature(params, makerapi::SignRecipe::kJson, kResourceInfoKeys);
  if (!signOk) params["val"] = key + "x";
  std::string query;
  // Joins the parameters as name=value pairs separated by "&", in the map's iteration order and
  // without percent-encoding.
  for (const auto& [k, v] : params) query += (query.empty() ? "" : "&") + k + "=" + v;
  // -q ignores any curl configuration file, --noproxy "*" keeps proxy variables from diverting the
  // local request, and -w appends a line feed and the HTTP status after the body.
  const auto r = RunCommand({"curl", "-q", "-s", "--noproxy", "*", "-w", "\n%{http_code}",
                             server.BaseUrl() + makerapi::kResourceInfoPath + "?" + query});
  EXPECT_EQ(r.exitCode, 0);
  // The last line feed is the one -w wrote, so a body with line feeds of its own still splits
  // correctly: an output of "{...}\n200" gives "{...}" and "200".
  const auto cut = r.out.rfind('\n');
  return {r.out.substr(0, cut), r.out.substr(cut + 1)};
}

TEST(MakerApiResourceInfo, RecordsByKeyFromTheFixture) {
  makerapi::CMakerApiServer server;
  makerapi::CResourceInfoEndpoint endpoint(makerapi::LoadResourceInfoFixture());
  endpoint.Install(server, kResourceInfoKeys);
  server.Start();
  const auto boot = AskResourceInfo(server, "boot");
  EXPECT_EQ(boot.status, "200");
  const auto json = nlohmann::json::parse(boot.body);
  EXPECT_EQ(json.at("code"), 200);
  EXPECT_EQ(json.at("result").at("file_name"), "boot.7z");
  EXPECT_EQ(json.at("result").at("url"), server.BaseUrl() + "/resources/boot.7z");
  // Only the digest's length is pinned: 32 characters, as an MD5 written in hexadecimal.
  EXPECT_EQ(json.at("result").at("file_md5").get<std::string>().size(), 32u);
  EXPECT_GT(json.at("result").at("file_size").get<std::uint64_t>(), 0u);
  // Every key the environment test can ask for is in the table.
  for (const char* key : {"RERivOD_Plus_online", "RERivOD_v2.3_online", "win7-fix-KB4490628-x64",
                          "Windows6.1-KB2990941-v3-x86", "Devices_Win7x64_db", "Devices_Win10x86_7z",
                          "DaemonX64_v1.1", "DaemonX86_v1.1"})
    EXPECT_EQ(nlohmann::json::parse(AskResourceInfo(server, key).body).at("code"), 200) << key;
  // An unknown key shows up as code 400 inside the JSON body.
  EXPECT_EQ(nlohmann::json::parse(AskResourceInfo(server, "nothing").body).at("code"), 400);
  EXPECT_EQ(AskResourceInfo(server, "boot", false).status, "403");
  const auto keys = endpoint.RequestedKeys();
  // Ten keys: boot, the eight above and "nothing". The refused request for "bootx" is not among
  // them, so only requests that pass the signature check are recorded.
  ASSERT_EQ(keys.size(), 10u);
  EXPECT_EQ(keys.front(), "boot");
  EXPECT_EQ(keys.back(), "nothing");
  server.Stop();
}

TEST(MakerApiResourceInfo, BadRepliesForOneKeyOrAll) {
  makerapi::CMakerApiServer server;
  makerapi::CResourceInfoEndpoint endpoint(makerapi::LoadResourceInfoFixture());
  endpoint.Install(server, kResourceInfoKeys);
  server.Start();
  endpoint.SetBadReply(makerapi::BadResourceReply::kNotJson, "boot");
  // parse with no callback and exceptions off returns a discarded value instead of throwing, which
  // is how a body that is not JSON is detected.
  EXPECT_TRUE(nlohmann::json::parse(AskResourceInfo(server, "boot").body, nullptr, false).is_discarded());
  // A bad reply set for one key leaves every other key answering normally.
  EXPECT_EQ(nlohmann::json::parse(AskResourceInfo(server, "DaemonX64_v1.1").body).at("code"), 200);
  // Without a key, the bad reply applies to keys that have none of their own.
  endpoint.SetBadReply(makerapi::BadResourceReply::kServerError);
  EXPECT_EQ(AskResourceInfo(server, "DaemonX64_v1.1").status, "500");
  EXPECT_EQ(AskResourceInfo(server, "boot").status, "200");  // its own bad reply stands
  // Clears the all-keys setting before boot gets its next bad reply.
  endpoint.SetBadReply(makerapi::BadResourceReply::kNone);
  endpoint.SetBadReply(makerapi::BadResourceReply::kResultArray, "boot");
  EXPECT_TRUE(nlohmann::json::parse(AskResourceInfo(server, "boot").body).at("result").is_array());
  endpoint.SetBadReply(makerapi::BadResourceReply::kCode400, "boot");
  EXPECT_EQ(nlohmann::json::parse(AskResourceInfo(server, "boot").body).at("code"), 400);
  // The replaced record is served as given, relative file name included, once boot's bad reply is
  // cleared on the next line.
  endpoint.SetRecord("boot", R"({"file_name":"../x","file_size":1,"file_md5":"00","url":"{base}/x"})");
  endpoint.SetBadReply(makerapi::BadResourceReply::kNone, "boot");
  EXPECT_EQ(nlohmann::json::parse(AskResourceInfo(server, "boot").body).at("result").at("file_name"), "../x");
  // SetReply fixes the raw status and body for one key, bypassing its record.
  endpoint.SetReply(404, "{}", "boot");
  EXPECT_EQ(AskResourceInfo(server, "boot").status, "404");
  server.Stop();
}

}  // namespace
