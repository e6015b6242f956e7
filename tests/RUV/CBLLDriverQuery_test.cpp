/*
 * Tests CBLLDriverQuery against a local TLS maker-API server inside a temporary machine. Each test
 * builds a query, sets devices and a system tag, calls Query with a DriverPackageMap, then checks
 * the request the server recorded, the packages put into the map, the return code and
 * GetErrorText. The fixture serves signed driver lists for fixed device ids under the root path,
 * and under "/canned/" whatever reply Canned last stored; UseServer points machine.ini [maker]
 * AppServerUrl at either. WrongKeyTest changes only the JSON key the server signs and checks with.
 */
#include "RUV/CBLLDriverQuery.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/core/Machine.h"
#include "standins/maker-api/DriverList.h"
#include "standins/maker-api/TestCertificates.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

using sandpiper::test::RunTool;
using sandpiper::test::TempMachine;

namespace {

// The key the fixture's server signs with, and the key the first test appends to the signed text
// when it recomputes the signature.
constexpr const char* kJsonKey = "SpDevJsonSignKey2026abcdefgh";  // the development default

// Three packages for one id: a complete one, one whose md5 is a path rather than 32 hex digits,
// and one whose size is a string; PackagesOfTheAnsweredIds expects the first and third, in this
// order, with "777" read as 777.
const char* const kPackagesA = R"([
  {"device_id":"PCI\\VEN_8086&DEV_15B8","url":"https://dl.example/e1000.zip","md5":"0123456789abcdef0123456789ABCDEF",
   "size":123456,"name":"Intel 以太网","version":"12.19.2.45","date":"2023-05-01","manufacturer":"Intel","class":"Net"},
  {"device_id":"PCI\\VEN_8086&DEV_15B8","url":"https://dl.example/bad.zip","md5":"../../Windows/System32/evil",
   "size":1},
  {"device_id":"PCI\\VEN_8086&DEV_15B8","url":"https://dl.example/old.zip","md5":"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
   "size":"777"}])";
// Only a url and an md5, so the tests expect every other member to come back empty or 0.
const char* const kPackagesB = R"([{"url":"https://dl.example/rtl.zip","md5":"00000000000000000000000000000000"}])";

// md5sum prints lower-case hex while the expected body carries the sign in upper case, so the
// digest is upper-cased before it is compared.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class DriverQueryTest : public ::testing::Test {
 protected:
  // The order matters: the certificates must exist before StartTls, both routes must be registered
  // before the server starts, and CaBundle must name the generated CA before any query so the
  // query accepts the server's certificate.
  void SetUp() override {
    machine_ = std::make_unique<TempMachine>();
    const auto certs = makerapi::MakeCaAndServerCertificate(machine_->Root() / "tls");
    makerapi::SSigningKeys keys;
    // Virtual so that WrongKeyTest changes only the key the server uses; the query keeps its own
    // key and its signature no longer matches.
    keys.jsonKey = ServerJsonKey();
    keys.queryKey = "SpDevQuerySignKey2026abcdefghijk";
    // PCI\ONLY_BAD has one package with a bad md5; PCI\NO_DIGEST has one package without an md5
    // and one whose md5 is a path; PCI\SCHEMES has four url schemes, and only the upper-case HTTPS
    // one is expected to survive.
    makerapi::ServeDriverList(server_, keys,
                              {{"PCI\\VEN_8086&DEV_15B8", kPackagesA}, {"USB\\VID_0BDA&PID_8153", kPackagesB},
                               {"PCI\\ONLY_BAD", R"([{"md5":"short"}])"},
                               {"PCI\\NO_DIGEST", R"([{"url":"https://dl.example/plain.zip","size":4096},{"url":"https://dl.example/x.zip","md5":"../x"}])"},
                               {"PCI\\SCHEMES", R"([{"url":"file:///C:/Windows/System32/config/SAM","size":10},)"
                                                 R"({"url":"gopher://127.0.0.1:25/_HELO","size":10},)"
                                                 R"({"url":"dict://127.0.0.1:11211/stats","size":10},)"
                                                 R"({"url":"HTTPS://dl.example/ok.zip","size":10}])"}});
    // Ignores the request and answers with the status and body Canned last stored; the mutex
    // guards those two fields between Canned and this handler.
    server_.Route("POST", "/canned/Index/Driver/list", [this](const makerapi::SApiRequest&, makerapi::SApiReply& reply) {
      std::lock_guard lock(cannedMutex_);
      reply.SetJson(cannedBody_);
      reply.status = cannedStatus_;
    });
    server_.StartTls({certs.serverCertificate, certs.serverKey});
    platform::Machine::Set(L"net", L"CaBundle", Wide(certs.caCertificate.string()));
    UseServer("/");
  }
  void TearDown() override { server_.Stop(); }
  virtual std::string ServerJsonKey() { return kJsonKey; }

  // Copies each byte into a wchar_t, so it is correct only for ASCII text such as the CA path and
  // the server URL.
  static std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }
  void UseServer(const std::string& base) {
    platform::Machine::Set(L"maker", L"AppServerUrl", Wide(server_.BaseUrl() + base));
  }
  // Sets the reply for the "/canned/" route; call it before the Query it should answer.
  void Canned(int status, const std::string& body) {
    std::lock_guard lock(cannedMutex_);
    cannedStatus_ = status;
    cannedBody_ = body;
  }

  std::unique_ptr<TempMachine> machine_;
  makerapi::CMakerApiServer server_;
  std::mutex cannedMutex_;
  int cannedStatus_ = 200;
  std::string cannedBody_;
};

// Three hardware ids; the server has no list for the third, so it must not appear in the answered
// map.
CBLLDriverQuery MakeQuery() {
  CBLLDriverQuery query(L"a1b2c3d4-e5f60718-293a4b5c-6d7e8f90", L"3.2.0 测试版");
  query.SetDevices({L"PCI\\VEN_8086&DEV_15B8", L"USB\\VID_0BDA&PID_8153", L"PCI\\VEN_10EC&DEV_8168"});
  query.SetSystemTag(L"10.0x64");
  return query;
}

TEST_F(DriverQueryTest, TheBodyIsExactAndItsSignatureIsTheServers) {
  CBLLDriverQuery query = MakeQuery();
  DriverPackageMap packages;
  // The message streams only the length of the error text, because the text itself is a wide
  // string.
  ASSERT_EQ(query.Query(packages), 0) << query.GetErrorText().size();

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/Index/Driver/list");
  EXPECT_EQ(request.Header("Content-Type"), "application/json");
  const auto body = nlohmann::json::parse(request.body);
  const std::string nonce = body.at("nonce_str").get<std::string>();
  // The nonce is expected to be 32 characters, each of them a letter or a digit.
  ASSERT_EQ(nonce.size(), 32u);
  for (char c : nonce) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << nonce;

  // The signature, worked out with md5sum over the four members and the key.
  const std::string signedText = R"({"m_id":"a1b2c3d4-e5f60718-293a4b5c-6d7e8f90","nonce_str":")" + nonce +
                                 R"(","system":"10.0x64","version_information":"3.2.0 测试版"})" + kJsonKey;
  // md5sum prints the digest followed by a file name, so the first 32 characters are the digest.
  // The signed text holds every member except device_arr and sign, in key order, with the key
  // appended after the closing brace.
  const std::string sign = Upper(RunTool({"md5sum"}, signedText).substr(0, 32));
  // The exact body: keys in alphabetical order, with device_arr holding a single object that
  // carries every hardware id, an empty compatible_ids list and an empty id.
  const std::string expected =
      R"({"device_arr":[{"compatible_ids":[],"hardware_ids":["PCI\\VEN_8086&DEV_15B8","USB\\VID_0BDA&PID_8153",)"
      R"("PCI\\VEN_10EC&DEV_8168"],"id":""}],"m_id":"a1b2c3d4-e5f60718-293a4b5c-6d7e8f90","nonce_str":")" +
      nonce + R"(","sign":")" + sign + R"(","system":"10.0x64","version_information":"3.2.0 测试版"})";
  EXPECT_EQ(request.body, expected);
}

// A package without an md5 stays (its caller names it by a new GUID and keeps it only at its stated
// size); one whose md5 is some other text goes.
TEST_F(DriverQueryTest, APackageWithoutDigestIsKeptAndOneWithAnotherTextDropped) {
  CBLLDriverQuery query(L"m", L"v");
  query.SetDevices({L"PCI\\NO_DIGEST"});
  query.SetSystemTag(L"10.0x64");
  DriverPackageMap packages;
  ASSERT_EQ(query.Query(packages), 0);
  ASSERT_EQ(packages.count(L"PCI\\NO_DIGEST"), 1u);
  const auto& list = packages.at(L"PCI\\NO_DIGEST");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].url, L"https://dl.example/plain.zip");
  EXPECT_EQ(list[0].md5, L"");
  EXPECT_EQ(list[0].size, 4096);
}

// A package to be fetched with another scheme than http(s) is dropped from the answer: libcurl
// would read a host file (file) or send the server's bytes to any port (gopher, dict).
TEST_F(DriverQueryTest, PackagesOfOtherSchemesAreDropped) {
  CBLLDriverQuery query(L"m", L"v");
  query.SetDevices({L"PCI\\SCHEMES"});
  query.SetSystemTag(L"10.0x64");
  DriverPackageMap packages;
  ASSERT_EQ(query.Query(packages), 0);
  ASSERT_EQ(packages.count(L"PCI\\SCHEMES"), 1u);
  const auto& list = packages.at(L"PCI\\SCHEMES");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].url, L"HTTPS://dl.example/ok.zip");
}

TEST_F(DriverQueryTest, PackagesOfTheAnsweredIds) {
  CBLLDriverQuery query = MakeQuery();
  DriverPackageMap packages;
  packages[L"KEPT"] = {};
  ASSERT_EQ(query.Query(packages), 0);
  ASSERT_EQ(packages.size(), 3u);  // two answered ids and the entry that was there
  EXPECT_EQ(packages.count(L"PCI\\VEN_10EC&DEV_8168"), 0u);
  const auto& intel = packages.at(L"PCI\\VEN_8086&DEV_15B8");
  // The package whose md5 is no digest is dropped: its md5 would name a file.
  ASSERT_EQ(intel.size(), 2u);
  EXPECT_EQ(intel[0].device_id, L"PCI\\VEN_8086&DEV_15B8");
  EXPECT_EQ(intel[0].url, L"https://dl.example/e1000.zip");
  EXPECT_EQ(intel[0].md5, L"0123456789abcdef0123456789ABCDEF");
  EXPECT_EQ(intel[0].size, 123456);
  EXPECT_EQ(intel[0].name, L"Intel 以太网");
  EXPECT_EQ(intel[0].version, L"12.19.2.45");
  EXPECT_EQ(intel[0].date, L"2023-05-01");
  EXPECT_EQ(intel[0].manufacturer, L"Intel");
  EXPECT_EQ(intel[0].class_name, L"Net");
  EXPECT_EQ(intel[1].url, L"https://dl.example/old.zip");
  EXPECT_EQ(intel[1].size, 777);  // sent as text
  const auto& realtek = packages.at(L"USB\\VID_0BDA&PID_8153");
  ASSERT_EQ(realtek.size(), 1u);
  EXPECT_EQ(realtek[0].device_id, L"");  // missing members are empty
  EXPECT_EQ(realtek[0].size, 0);

  // An id whose only package has no digest is not answered.
  CBLLDriverQuery bad(L"m", L"v");
  // No system tag is set here, and the query still succeeds.
  bad.SetDevices({L"PCI\\ONLY_BAD"});
  DriverPackageMap none;
  EXPECT_EQ(bad.Query(none), 0);
  EXPECT_TRUE(none.empty());
}

TEST_F(DriverQueryTest, EveryQueryHasItsOwnNonceAndSignature) {
  CBLLDriverQuery query = MakeQuery();
  DriverPackageMap packages;
  ASSERT_EQ(query.Query(packages), 0);
  ASSERT_EQ(query.Query(packages), 0);
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto first = nlohmann::json::parse(requests[0].body);
  const auto second = nlohmann::json::parse(requests[1].body);
  // A fresh nonce in each request gives a fresh signature, while the device list stays the same.
  EXPECT_NE(first["nonce_str"], second["nonce_str"]);
  EXPECT_NE(first["sign"], second["sign"]);
  EXPECT_EQ(first["device_arr"], second["device_arr"]);
}

TEST_F(DriverQueryTest, SettersRefuseWhatTheyCannotTake) {
  CBLLDriverQuery query(L"m", L"v");
  // Only the four lower-case tags listed at the end are taken; "10.0X64" fails on the case of its
  // letter alone.
  EXPECT_FALSE(query.SetSystemTag(L"10.0X64"));
  EXPECT_FALSE(query.SetSystemTag(L"11.0x64"));
  EXPECT_TRUE(query.SetDevices({L"ID_ONE"}));
  EXPECT_FALSE(query.SetDevices({}));  // keeps ID_ONE
  DriverPackageMap packages;
  ASSERT_EQ(query.Query(packages), 0);
  const auto body = nlohmann::json::parse(server_.Requests().back().body);
  // Both tags were refused, so the query sends the system member empty.
  EXPECT_EQ(body["system"], "");
  EXPECT_EQ(body["device_arr"], nlohmann::json::parse(R"([{"compatible_ids":[],"hardware_ids":["ID_ONE"],"id":""}])"));
  for (const wchar_t* tag : {L"10.0x64", L"10.0x86", L"6.1x64", L"6.1x86"}) EXPECT_TRUE(query.SetSystemTag(tag));
}

class WrongKeyTest : public DriverQueryTest {
 protected:
  std::string ServerJsonKey() override { return "AnotherKeyOf28Characters0000"; }
};

TEST_F(WrongKeyTest, AServerWithAnotherKeyRefusesTheSignature) {
  CBLLDriverQuery query = MakeQuery();
  DriverPackageMap packages;
  // The server's refusal comes back as its HTTP status 403, and the map gains nothing.
  EXPECT_EQ(query.Query(packages), 403);
  EXPECT_EQ(query.GetErrorText(), L"网页访问失败");
  EXPECT_TRUE(packages.empty());
}

TEST_F(DriverQueryTest, RepliesThatFail) {
  UseServer("/canned/");
  struct Case {
    int status;
    std::string body;
    std::int32_t result;
    std::wstring text;
  };
  // A non-200 HTTP status is returned as it is. A malformed envelope gives -1 (a string code, a
  // numeric msg, a code outside the int32 range, a missing member). A nonzero code other than 200
  // is returned with msg as the text, while code 0 gives -1 with msg. A result or data of the
  // wrong shape gives -2 with its own text.
  const Case cases[] = {
      {500, R"({"code":200,"msg":"","result":[]})", 500, L"网页访问失败"},
      {200, "not json", -1, L"返回数据异常"},
      {200, "[1,2]", -1, L"返回数据异常"},
      {200, R"({"code":200,"msg":"ok"})", -1, L"返回数据异常"},
      {200, R"({"code":200,"result":[]})", -1, L"返回数据异常"},
      {200, R"({"code":"200","msg":"","result":[]})", -1, L"返回数据异常"},
      {200, R"({"code":200,"msg":5,"result":[]})", -1, L"返回数据异常"},
      {200, R"({"code":99999999999,"msg":"","result":[]})", -1, L"返回数据异常"},
      {200, R"({"code":4001,"msg":"签名错误","result":[]})", 4001, L"签名错误"},
      {200, R"({"code":0,"msg":"refused","result":[]})", -1, L"refused"},
      {200, R"({"code":200,"msg":"","result":[]})", -2, L"Result数据为空"},
      {200, R"({"code":200,"msg":"","result":[{}]})", -2, L"Result中，不包含data对象"},
      {200, R"({"code":200,"msg":"","result":{}})", -2, L"解析Result数据失败"},
      {200, R"({"code":200,"msg":"","result":[5]})", -2, L"解析Result数据失败"},
      {200, R"({"code":200,"msg":"","result":[{"data":[]}]})", -2, L"解析Result数据失败"},
      {200, R"({"code":200,"msg":"","result":[{"data":{"PCI\\VEN_8086&DEV_15B8":{}}}]})", -2, L"解析Result数据失败"},
      {200, R"({"code":200,"msg":"","result":[{"data":{"PCI\\VEN_8086&DEV_15B8":[7]}}]})", -2, L"解析Result数据失败"},
  };
  for (const Case& c : cases) {
    Canned(c.status, c.body);
    CBLLDriverQuery query = MakeQuery();
    DriverPackageMap packages;
    // The prior entry lets the test check, for every failing case, that the map is left as it was.
    packages[L"BEFORE"] = {};
    EXPECT_EQ(query.Query(packages), c.result) << c.body;
    EXPECT_EQ(query.GetErrorText(), c.text) << c.body;
    EXPECT_EQ(packages.size(), 1u) << c.body;  // left as it was
  }
}

TEST_F(DriverQueryTest, EmptyAnswersAreNoFailure) {
  UseServer("/canned/");
  // An empty data object, or an id whose package list is empty, gives 0 and adds nothing; an extra
  // top-level member does not make the reply fail.
  for (const char* body : {R"({"code":200,"msg":"","result":[{"data":{}}]})",
                           R"({"code":200,"msg":"","result":[{"data":{"PCI\\VEN_8086&DEV_15B8":[]}}],"extra":1})"}) {
    Canned(200, body);
    CBLLDriverQuery query = MakeQuery();
    DriverPackageMap packages;
    EXPECT_EQ(query.Query(packages), 0) << body;
    EXPECT_TRUE(packages.empty()) << body;
  }
}

TEST_F(DriverQueryTest, AnUnreachableServerAndAnErrorTextThatStays) {
  // Port 9 on loopback is used because nothing listens there, so the connection fails.
  platform::Machine::Set(L"maker", L"AppServerUrl", L"https://127.0.0.1:9/");  // nothing listens there
  CBLLDriverQuery query = MakeQuery();
  DriverPackageMap packages;
  EXPECT_EQ(query.Query(packages), 7);  // CURLE_COULDNT_CONNECT
  EXPECT_EQ(query.GetErrorText(), L"网络异常");
  UseServer("/");
  EXPECT_EQ(query.Query(packages), 0);
  // A successful query leaves the earlier error text in place; Query does not clear it.
  EXPECT_EQ(query.GetErrorText(), L"网络异常");
}

}  // namespace
