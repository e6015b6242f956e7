// The image catalogue fetched from the maker-api stand-in: the signed request, the reading of
// good and bad replies, and the remembered last choice of each workflow in appset.ini.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RUV/SystemImageCatalog.h"
#include "Share/AppTheme.h"
#include "net/HttpClient.h"
#include "standins/maker-api/Signature.h"
#include "standins/maker-api/TestCertificates.h"
#include "tests/RUV/CatalogueFixture.h"
#include "tests/fixtures/RunTool.h"

using makerapi::BadCatalogueReply;

namespace {

// The mirror_val of each image in one category, in catalogue order.
std::vector<std::string> ValuesOf(const SystemImageInfo& category) {
  std::vector<std::string> values;
  for (const auto& image : category.data) values.push_back(image.mirror_val);
  return values;
}

// The system_val of each category, in catalogue order.
std::vector<std::string> CategoriesOf(const std::vector<SystemImageInfo>& catalogue) {
  std::vector<std::string> values;
  for (const auto& category : catalogue) values.push_back(category.system_val);
  return values;
}

// ---- The fetch from the stand-in ---------------------------------------------------------------

using CatalogueFetchTest = ruvtest::CatalogueTest;

// The fixture reply also holds x86 images; the fetch drops them, while categories and images keep
// the order of the reply.
TEST_F(CatalogueFetchTest, TheFixtureComesBackInReplyOrderWithoutX86Images) {
  const auto catalogue = SystemImageCatalog::FetchMirrorList();
  ASSERT_EQ(CategoriesOf(catalogue), (std::vector<std::string>{"win11", "win10", "win7"}));
  EXPECT_EQ(ValuesOf(catalogue[0]),
            (std::vector<std::string>{"win11_23h2_pro_x64", "win11_23h2_home_x64", "win11_22h2_pro_x64"}));
  EXPECT_EQ(ValuesOf(catalogue[1]),
            (std::vector<std::string>{"win10_22h2_pro_x64", "win10_22h2_home_x64", "win10_ltsc2021_x64"}));
  EXPECT_EQ(ValuesOf(catalogue[2]), (std::vector<std::string>{"win7_sp1_ultimate_x64"}));

  EXPECT_EQ(catalogue[1].system_name, "Windows 10");
  EXPECT_EQ(catalogue[1].logo_url, "https://img.sandpiper.invalid/logo/win10.png");
  const MirrorImageInfo& image = catalogue[1].data[0];
  EXPECT_EQ(image.mirror_name, "Windows 10 专业版");
  EXPECT_TRUE(image.is_recommend);
  EXPECT_EQ(image.mirror_index, 6);
  EXPECT_EQ(image.arch, "amdx64");
  // A size above 32 bits survives the read whole.
  EXPECT_EQ(image.mirror_size, 5812203520);
  EXPECT_EQ(image.update_time, "2024-02-20 15:30:00");
  EXPECT_EQ(image.mirror_url, "https://dl.sandpiper.invalid/images/win10_22h2_pro_x64.esd");
  EXPECT_EQ(image.mirror_suffix, "esd");
  EXPECT_EQ(image.mirror_md5.size(), 32u);
  EXPECT_EQ(image.mirror_version, 19045);
  EXPECT_EQ(image.version, "22H2");
  EXPECT_FALSE(catalogue[1].data[1].is_recommend);
  // An image whose reply has an empty version keeps it empty; nothing is filled in from another
  // field.
  EXPECT_EQ(catalogue[1].data[2].version, "") << "an empty version stays empty in the record";
}

TEST_F(CatalogueFetchTest, TheRequestIsASignedGetWithDevAndTheme) {
  // The theme name goes into the request; it is set back to "default" straight after the fetch so
  // later tests send the default theme.
  SetThemeNames(L"dark", L"");
  const auto catalogue = SystemImageCatalog::FetchMirrorList();
  SetThemeNames(L"default", L"");
  ASSERT_FALSE(catalogue.empty());

  // Only requests whose signature the endpoint accepted are listed here, so one entry means a
  // single fetch that passed verification.
  const auto accepted = catalogue_.AcceptedRequests();
  ASSERT_EQ(accepted.size(), 1u) << "one request, no retry";
  const auto& params = accepted[0];
  EXPECT_EQ(params.at("dev"), "soui");
  EXPECT_EQ(params.at("theme"), "dark");
  EXPECT_EQ(params.at("version_information"), "663350001");
  EXPECT_EQ(params.at("m_id"), "0a1b2c3d-4e5f6a7b-8c9d0e1f-2a3b4c5d");
  EXPECT_EQ(params.at("nonce_str").size(), 32u);
  // Exactly six parameters are sent, and the signature over them checks out with the server's keys
  // under the JSON recipe.
  EXPECT_EQ(params.size(), 6u);
  EXPECT_EQ(makerapi::CheckSignedParams(params, makerapi::SignRecipe::kJson, ServerKeys()), "");

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/Index/Winre/getMirrorList");
  EXPECT_EQ(requests[0].body, "");
  // The query string starts with dev and then m_id, which shows its keys are sorted by byte value.
  EXPECT_EQ(requests[0].query.rfind("dev=soui&m_id=", 0), 0u) << "keys in byte order: " << requests[0].query;
}

TEST_F(CatalogueFetchTest, AServerWithOtherKeysRefusesTheSignatureAndTheCatalogueIsEmpty) {
  makerapi::CMakerApiServer other;
  makerapi::CCatalogueEndpoint endpoint(makerapi::LoadCatalogueFixture());
  // This second server signs with keys that differ from those in the machine's ini.
  endpoint.Install(other, makerapi::SSigningKeys{"OtherJsonKey0123456789abcdef", "OtherQueryKey0123456789abcdefghi"});
  other.Start();
  // Points the client at the second server while keeping the fixture's key section.
  machine_->WriteIni(std::string(kKeys) + "[maker]\nAppServerUrl=" + other.BaseUrl() + "\n");
  EXPECT_TRUE(SystemImageCatalog::FetchMirrorList().empty());
  // The request reached the server but was refused there, and the client reports this only as an
  // empty catalogue.
  EXPECT_EQ(other.RequestCount(), 1u) << "the request did reach the server";
  EXPECT_TRUE(endpoint.AcceptedRequests().empty());
  other.Stop();
}

// Each malformed reply kind, including a server error, gives an empty list and never a partial
// one.
TEST_F(CatalogueFetchTest, BadRepliesOfTheStandInGiveAnEmptyCatalogue) {
  for (const auto kind : {BadCatalogueReply::kNotJson, BadCatalogueReply::kTopLevelArray, BadCatalogueReply::kCodeNot200,
                          BadCatalogueReply::kCodeAsText, BadCatalogueReply::kNoCode, BadCatalogueReply::kNoResult,
                          BadCatalogueReply::kResultObject, BadCatalogueReply::kEmptyResult,
                          BadCatalogueReply::kServerError}) {
    catalogue_.SetBadReply(kind);
    EXPECT_TRUE(SystemImageCatalog::FetchMirrorList().empty()) << "bad reply " << static_cast<int>(kind);
  }
  // Resetting to kNone brings back the full three-category catalogue, so the earlier empty results
  // came from the bad replies alone.
  catalogue_.SetBadReply(BadCatalogueReply::kNone);
  EXPECT_EQ(SystemImageCatalog::FetchMirrorList().size(), 3u) << "the stand-in is back to the catalogue";
}

TEST_F(CatalogueFetchTest, TransferFaultsGiveAnEmptyCatalogue) {
  for (const auto fault : {makerapi::Fault::kNotFound, makerapi::Fault::kServerError, makerapi::Fault::kCreated,
                           makerapi::Fault::kCloseBeforeStatus, makerapi::Fault::kTruncate}) {
    // Each fault is set for paths under /Index/Winre/ with a count of 1. The fetch after the loop
    // gets the full catalogue, so no fault stays in place. Even a 201 status gives an empty list.
    server_.SetFault(fault, "/Index/Winre/", 1);
    EXPECT_TRUE(SystemImageCatalog::FetchMirrorList().empty()) << "fault " << static_cast<int>(fault);
  }
  EXPECT_EQ(SystemImageCatalog::FetchMirrorList().size(), 3u);
}

TEST_F(CatalogueFetchTest, NoServerListeningGivesAnEmptyCatalogue) {
  // With the server stopped the connection itself fails, and the fetch still returns an empty list
  // instead of failing the test.
  server_.Stop();
  EXPECT_TRUE(SystemImageCatalog::FetchMirrorList().empty());
}

// The maker's API over TLS, verified against the machine's CA bundle.
class CatalogueTlsTest : public ruvtest::CatalogueTest {
 protected:
  // Points the client at a CA bundle relative to the machine root, under the same tls folder where
  // the certificates below are made.
  std::string ExtraIni() override { return "[net]\nCaBundle=tls/ca.pem\n"; }
  void StartServer() override {
    const auto certs = makerapi::MakeCaAndServerCertificate(machine_->Root() / "tls");
    // The server presents a certificate signed by that CA, so the fetch succeeds only if
    // verification uses the bundle.
    server_.StartTls({certs.serverCertificate, certs.serverKey});
  }
};

TEST_F(CatalogueTlsTest, TheCatalogueComesOverHttps) {
  ASSERT_EQ(server_.BaseUrl().rfind("https://", 0), 0u);
  EXPECT_EQ(SystemImageCatalog::FetchMirrorList().size(), 3u);
}

// ---- Reading replies ---------------------------------------------------------------------------

struct ReplyCase {
  const char* name;
  std::string body;
  std::vector<std::string> categories;  // system_val of each category read
};

// The rules shown by the cases are these. The reply must be an object with a numeric code equal to
// 200 (200.0 counts) and a non-empty result array. A category without a data array is dropped on
// its own, and non-object elements of the result are skipped. A category text of another type
// reads as empty.
TEST(MirrorListReplyTest, ReplyShapesTable) {
  const std::string image = R"({"mirror_val":"a","arch":"amdx64"})";
  const std::vector<ReplyCase> cases = {
      {"not JSON", "<html>", {}},
      {"empty body", "", {}},
      {"top level array", R"([{"code":200}])", {}},
      {"top level number", "200", {}},
      {"no code", R"({"result":[{"system_val":"w","data":[]}]})", {}},
      {"code 0", R"({"code":0,"result":[{"system_val":"w","data":[]}]})", {}},
      {"code as text", R"({"code":"200","result":[{"system_val":"w","data":[]}]})", {}},
      {"code null", R"({"code":null,"result":[{"system_val":"w","data":[]}]})", {}},
      {"no result", R"({"code":200})", {}},
      {"result object", R"({"code":200,"result":{"system_val":"w","data":[]}})", {}},
      {"result text", R"({"code":200,"result":"[]"})", {}},
      {"empty result", R"({"code":200,"result":[]})", {}},
      {"code 200 as a real", R"({"code":200.0,"result":[{"system_val":"w","data":[]}]})", {"w"}},
      {"data as an object drops only that category",
       R"({"code":200,"result":[{"system_val":"a","data":{"x":1}},{"system_val":"b","data":[]}]})", {"b"}},
      {"no data drops the category", R"({"code":200,"result":[{"system_val":"a"},{"system_val":"b","data":[]}]})",
       {"b"}},
      {"data as text", R"({"code":200,"result":[{"system_val":"a","data":"[]"},{"system_val":"b","data":[]}]})", {"b"}},
      {"result elements that are not objects",
       R"({"code":200,"result":[5,"x",null,[1],{"system_val":"b","data":[]}]})", {"b"}},
      {"category texts of other types are missing",
       R"({"code":200,"result":[{"system_val":7,"system_name":[],"logo_url":{},"data":[]}]})", {""}},
      {"one category with an image", R"({"code":200,"result":[{"system_val":"c","data":[)" + image + "]}]}", {"c"}},
  };
  for (const auto& c : cases) {
    const auto catalogue = SystemImageCatalog::ParseMirrorList(c.body);
    EXPECT_EQ(CategoriesOf(catalogue), c.categories) << c.name;
  }
}

// The 100000 nested arrays sit in a key the parser does not use, yet the whole reply is refused
// instead of only that category, and the parse returns without crashing.
TEST(MirrorListReplyTest, TooDeepADocumentIsRefusedWithoutHarm) {
  std::string body = R"({"code":200,"result":[{"system_val":"a","data":[],"x":)";
  body += std::string(100000, '[') + std::string(100000, ']') + "}]}";
  EXPECT_TRUE(SystemImageCatalog::ParseMirrorList(body).empty());
}

struct ImageCase {
  const char* name;
  std::string image;  // the JSON of one element of "data"
  MirrorImageInfo expected;
};

// Builds an expected image from a default one with only the named fields set.
MirrorImageInfo Image(std::function<void(MirrorImageInfo&)> fill) {
  MirrorImageInfo image;
  fill(image);
  return image;
}

// Compares all twelve fields, so any field read wrongly fails the case.
bool SameImage(const MirrorImageInfo& a, const MirrorImageInfo& b) {
  return a.mirror_val == b.mirror_val && a.mirror_name == b.mirror_name && a.is_recommend == b.is_recommend &&
         a.mirror_index == b.mirror_index && a.arch == b.arch && a.mirror_size == b.mirror_size &&
         a.update_time == b.update_time && a.mirror_url == b.mirror_url && a.mirror_suffix == b.mirror_suffix &&
         a.mirror_md5 == b.mirror_md5 && a.mirror_version == b.mirror_version && a.version == b.version;
}

// These cases show the numeric rules. is_recommend is true only for 1 or true. mirror_index keeps
// its low 32 bits, so 4294967301 = 2^32 + 5 gives 5. Reals are cut towards zero, so 1536.9 becomes
// 1536 and -7.5 becomes -7. Values outside 64-bit signed range, such as 1e300 or 2^64 - 1, are
// left at their default.
TEST(MirrorListReplyTest, ImageValuesTable) {
  const std::vector<ImageCase> cases = {
      {"all twelve keys",
       R"({"mirror_val":"v","mirror_name":"名","is_recommend":1,"mirror_index":3,"arch":"amdx64","mirror_size":4294967297,)"
       R"("update_time":"2024-01-02","mirror_url":"https://u/x.iso","mirror_suffix":"iso","mirror_md5":"ABCDEF0123456789abcdef0123456789",)"
       R"("mirror_version":19045,"version":"22H2"})",
       Image([](MirrorImageInfo& i) {
         i.mirror_val = "v";
         i.mirror_name = "名";
         i.is_recommend = true;
         i.mirror_index = 3;
         i.arch = "amdx64";
         i.mirror_size = 4294967297;
         i.update_time = "2024-01-02";
         i.mirror_url = "https://u/x.iso";
         i.mirror_suffix = "iso";
         i.mirror_md5 = "ABCDEF0123456789abcdef0123456789";
         i.mirror_version = 19045;
         i.version = "22H2";
       })},
      {"no keys at all", "{}", MirrorImageInfo{}},
      {"is_recommend 2", R"({"is_recommend":2})", MirrorImageInfo{}},
      {"is_recommend 0", R"({"is_recommend":0})", MirrorImageInfo{}},
      {"is_recommend as text", R"({"is_recommend":"1"})", MirrorImageInfo{}},
      {"is_recommend true", R"({"is_recommend":true})", Image([](MirrorImageInfo& i) { i.is_recommend = true; })},
      {"mirror_index keeps its low 32 bits", R"({"mirror_index":4294967301})",
       Image([](MirrorImageInfo& i) { i.mirror_index = 5; })},
      {"mirror_index negative", R"({"mirror_index":-2})", Image([](MirrorImageInfo& i) { i.mirror_index = -2; })},
      {"numbers as text are missing", R"({"mirror_version":"19045","mirror_size":"12","mirror_index":"6"})",
       MirrorImageInfo{}},
      {"texts as numbers are missing", R"({"mirror_val":1,"mirror_name":2.5,"arch":null,"version":22,"mirror_md5":[]})",
       MirrorImageInfo{}},
      {"a real is cut towards zero", R"({"mirror_size":1536.9,"mirror_version":-7.5})",
       Image([](MirrorImageInfo& i) {
         i.mirror_size = 1536;
         i.mirror_version = -7;
       })},
      {"numbers beyond 64 bits are missing", R"({"mirror_size":1e300,"mirror_version":18446744073709551615})",
       MirrorImageInfo{}},
      {"objects and arrays are missing", R"({"mirror_size":{},"mirror_version":[1],"mirror_index":{"a":1}})",
       MirrorImageInfo{}},
      {"other keys are ignored", R"({"mirror_val":"v","extra":{"deep":[1,2]}})",
       Image([](MirrorImageInfo& i) { i.mirror_val = "v"; })},
  };
  for (const auto& c : cases) {
    // Each image is wrapped in one category under a valid reply, so a case that leaves the image
    // out fails the size checks rather than the comparison.
    const auto catalogue =
        SystemImageCatalog::ParseMirrorList(R"({"code":200,"result":[{"system_val":"w","data":[)" + c.image + "]}]}");
    ASSERT_EQ(catalogue.size(), 1u) << c.name;
    ASSERT_EQ(catalogue[0].data.size(), 1u) << c.name;
    EXPECT_TRUE(SameImage(catalogue[0].data[0], c.expected)) << c.name;
  }
}

TEST(MirrorListReplyTest, DataElementsThatAreNotObjectsAreSkipped) {
  const auto catalogue = SystemImageCatalog::ParseMirrorList(
      R"({"code":200,"result":[{"system_val":"w","data":[1,{"mirror_val":"a"},"b",null,[],{"mirror_val":"c"}]}]})");
  ASSERT_EQ(catalogue.size(), 1u);
  // Of the six data elements only the two objects become images, still in their order.
  EXPECT_EQ(ValuesOf(catalogue[0]), (std::vector<std::string>{"a", "c"}));
}

TEST(MirrorListReplyTest, OnlyImagesWhoseArchIsExactlyX86AreRemoved) {
  const auto catalogue = SystemImageCatalog::ParseMirrorList(
      R"({"code":200,"result":[)"
      R"({"system_val":"all32","data":[{"mirror_val":"1","arch":"x86"},{"mirror_val":"2","arch":"x86"}]},)"
      R"({"system_val":"mixed","data":[{"mirror_val":"a","arch":"x86"},{"mirror_val":"b","arch":"X86"},)"
      R"({"mirror_val":"c","arch":"x86 "},{"mirror_val":"d","arch":"amdx64"},{"mirror_val":"e"},{"mirror_val":"f","arch":"x86"}]}]})");
  // A category left with no images after the x86 ones are removed is still listed.
  ASSERT_EQ(CategoriesOf(catalogue), (std::vector<std::string>{"all32", "mixed"}))
      << "a category left without images stays";
  EXPECT_TRUE(catalogue[0].data.empty());
  // Only the exact lower-case text "x86" is removed; other case, an added space or a missing arch
  // stays.
  EXPECT_EQ(ValuesOf(catalogue[1]), (std::vector<std::string>{"b", "c", "d", "e"}));
}

TEST(MirrorListReplyTest, IsX86MirrorTable) {
  const std::pair<const char*, bool> cases[] = {{"x86", true},   {"X86", false},   {"x86 ", false}, {" x86", false},
                                                {"amdx64", false}, {"x8", false}, {"", false},     {"x86_64", false}};
  // The same exact-match rule, applied to a single image.
  for (const auto& [arch, expected] : cases) {
    MirrorImageInfo image;
    image.arch = arch;
    EXPECT_EQ(SystemImageCatalog::IsX86Mirror(image), expected) << '"' << arch << '"';
  }
}

TEST(ImageFileNameTest, OnlyADigestAndAPlainSuffixMakeAFileName) {
  struct Case {
    const char* md5;
    const char* suffix;
    const char* expected;
  };
  const Case cases[] = {
      {"0123456789abcdef0123456789ABCDEF", "esd", "0123456789abcdef0123456789ABCDEF.esd"},
      {"0123456789abcdef0123456789abcdef", "iso", "0123456789abcdef0123456789abcdef.iso"},
      {"0123456789abcdef0123456789abcdef", "wim2", "0123456789abcdef0123456789abcdef.wim2"},
      {"0123456789abcdef0123456789abcde", "iso", ""},  // 31 digits
      {"0123456789abcdef0123456789abcdef0", "iso", ""},  // 33 digits
      {"0123456789abcdef0123456789abcdeg", "iso", ""},
      {"../../Windows/System32/config/xx", "iso", ""},
      {"0123456789abcdef0123456789abcdef", "", ""},
      {"0123456789abcdef0123456789abcdef", "iso/../../x", ""},
      {"0123456789abcdef0123456789abcdef", "is\\o", ""},
      {"0123456789abcdef0123456789abcdef", ".iso", ""},
      {"0123456789abcdef0123456789abcdef", "is o", ""},
      {"0123456789abcdef0123456789abcdef", "isö", ""},
      {"0123456789abcdef0123456789abcdef", "abcdefghijklmnopq", ""},  // 17 characters
      {"", "", ""},
  };
  // The cases show the rule for a file name. The digest must be exactly 32 hex digits of either
  // case. The suffix must be non-empty, at most 16 characters, and made of ASCII letters and
  // digits only; dots, slashes, backslashes, spaces or non-ASCII characters give an empty name.
  for (const auto& c : cases) {
    MirrorImageInfo image;
    image.mirror_md5 = c.md5;
    image.mirror_suffix = c.suffix;
    EXPECT_EQ(SystemImageCatalog::MakeImageFileName(image), c.expected) << c.md5 << " . " << c.suffix;
  }
}

// ---- The last choice in appset.ini ---------------------------------------------------------------

class LastChoiceTest : public ::testing::Test {
 protected:
  // Each test gets a fresh machine and the C:\ProgramData\Sandpiper folder where appset.ini is
  // written.
  void SetUp() override {
    machine_ = std::make_unique<sandpiper::test::TempMachine>();
    std::filesystem::create_directories(DataFolder());
  }
  std::filesystem::path DataFolder() const { return machine_->DriveC() / "ProgramData" / "Sandpiper"; }
  // A choice with a fixed category, so only the saved image value differs between calls.
  static SelectedSystemImageInfo Chosen(const std::string& value) {
    SelectedSystemImageInfo chosen;
    chosen.system_val = "win10";
    chosen.image.mirror_val = value;
    return chosen;
  }
  std::unique_ptr<sandpiper::test::TempMachine> machine_;
};

TEST_F(LastChoiceTest, NothingSavedLoadsEmpty) {
  EXPECT_EQ(SystemImageCatalog::LoadLastSelectedOnlineImage(), "");
  EXPECT_EQ(SystemImageCatalog::LoadLastSelectedUDiskImage(), "");
}

// The online and U-disk workflows keep their values in separate sections of the ini, and a second
// online save replaces the first.
TEST_F(LastChoiceTest, EachWorkflowKeepsItsOwnLastValue) {
  ASSERT_TRUE(SystemImageCatalog::SaveLastSelectedOnlineImage(Chosen("win10_22h2_pro_x64")));
  ASSERT_TRUE(SystemImageCatalog::SaveLastSelectedUDiskImage(Chosen("win11_23h2_家庭版")));
  ASSERT_TRUE(SystemImageCatalog::SaveLastSelectedOnlineImage(Chosen("win7_sp1_ultimate_x64")));
  EXPECT_EQ(SystemImageCatalog::LoadLastSelectedOnlineImage(), "win7_sp1_ultimate_x64");
  EXPECT_EQ(SystemImageCatalog::LoadLastSelectedUDiskImage(), "win11_23h2_家庭版");

  // A new file is UTF-16LE with its byte-order mark; the values are the UTF-16 form.
  const std::string bytes = sandpiper::test::ReadFileBytes(DataFolder() / "appset.ini");
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE", 2));
  // Reads the bytes after the two-byte mark as UTF-16 code units, which relies on the file being
  // UTF-16LE.
  const std::u16string text(reinterpret_cast<const char16_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
  EXPECT_NE(text.find(u"[OnlineRenew]"), std::u16string::npos);
  EXPECT_NE(text.find(u"[UDiskRenew]"), std::u16string::npos);
  EXPECT_NE(text.find(u"last_selected_image=win11_23h2_家庭版"), std::u16string::npos);
  EXPECT_EQ(text.find(u"win10_22h2_pro_x64"), std::u16string::npos) << "the first online value is replaced";
}

TEST_F(LastChoiceTest, WithoutTheDataFolderTheSaveFails) {
  // Removes the data folder so the save has nowhere to write.
  std::filesystem::remove_all(DataFolder());
  EXPECT_FALSE(SystemImageCatalog::SaveLastSelectedOnlineImage(Chosen("x")));
  EXPECT_FALSE(SystemImageCatalog::SaveLastSelectedUDiskImage(Chosen("x")));
  // A failed save leaves the folder missing, and a later load still gives an empty value.
  EXPECT_FALSE(std::filesystem::exists(DataFolder())) << "no folder is created";
  EXPECT_EQ(SystemImageCatalog::LoadLastSelectedOnlineImage(), "");
}

}  // namespace
