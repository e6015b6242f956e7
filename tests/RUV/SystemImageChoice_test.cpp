// The choice of the best image: normalised texts, profiles, scores, ties, and the
// recommendation for the running Windows from the stand-in's catalogue.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RUV/MachineOsFacts.h"
#include "RUV/SystemImageCatalog.h"
#include "tests/RUV/CatalogueFixture.h"

using namespace SystemImageCatalog;

namespace {

using Tags = std::vector<std::string>;

// Facts of a Windows given by the test.
class CFixedFacts : public IMachineOsFacts {
 public:
  // The three values are kept as given, and the getters hand them back untouched, so any blanks or
  // line breaks reach the profile code unchanged. There is no architecture getter: the profile
  // takes its architecture from the TempMachine configuration, which is why the x86 test changes
  // the machine and not these facts.
  CFixedFacts(std::wstring caption, std::wstring displayVersion, std::int64_t build)
      : caption_(std::move(caption)), displayVersion_(std::move(displayVersion)), build_(build) {}
  std::wstring GetOsCaption() override { return caption_; }
  std::wstring GetDisplayVersion() override { return displayVersion_; }
  std::int64_t GetCurrentBuild() override { return build_; }

 private:
  std::wstring caption_;
  std::wstring displayVersion_;
  std::int64_t build_;
};

// Installs facts for one test and removes them afterwards.
class CScopedFacts {
 public:
  // Each construction replaces whatever facts were installed before it, so only the innermost
  // scope's facts are seen by GetMachineOsProfile and GetRecommendedImage.
  CScopedFacts(std::wstring caption, std::wstring displayVersion, std::int64_t build) {
    SetMachineOsFacts(std::make_shared<CFixedFacts>(std::move(caption), std::move(displayVersion), build));
  }
  // Installing nullptr leaves the machine without facts, which is the state the second half of
  // TheMachineProfileComesFromTheInjectedFacts and WithoutFactsTheRecommendedNewestImageWins rely
  // on.
  ~CScopedFacts() { SetMachineOsFacts(nullptr); }
};

// Defaults give an image whose arch "amdx64" normalises to "x64", so a default image earns the
// architecture points against an x64 profile. mirror_version carries the build that scores and
// tie-breaks compare. Name and version default empty, so the match text falls back to the build.
MirrorImageInfo Img(const std::string& value, std::int64_t build, const std::string& arch = "amdx64",
                    const std::string& name = "", bool recommend = false, const std::string& version = "") {
  MirrorImageInfo image;
  image.mirror_val = value;
  image.mirror_version = build;
  image.arch = arch;
  image.mirror_name = name;
  image.is_recommend = recommend;
  image.version = version;
  return image;
}

// logo_url is built from value, so a test can tell from the logo which category a chosen image
// came from.
SystemImageInfo Category(const std::string& value, const std::string& name, std::vector<MirrorImageInfo> images) {
  SystemImageInfo category;
  category.system_val = value;
  category.system_name = name;
  category.logo_url = "https://img/" + value + ".png";
  category.data = std::move(images);
  return category;
}

// ---- Normalising ---------------------------------------------------------------------------------

TEST(OsTextTest, NormalizeOsTextTable) {
  // Rules the table pins down: ASCII letters are lowercased, every "windows" becomes "win", and
  // blanks and the listed punctuation are dropped, while other signs and non-ASCII text stay. For
  // example, "WINDOWS WINDOWS" is lowercased, loses its blank, and both words shrink to "win",
  // giving "winwin". The rows "windowsows" and "windowswindows" fix where the search resumes after
  // each replacement.
  const std::pair<const char*, const char*> cases[] = {
      {"Microsoft Windows 10 (Build 19045)", "microsoftwin10build19045"},
      {"Windows 10 Pro", "win10pro"},
      {"win10-pro", "win10pro"},
      {"WINDOWS WINDOWS", "winwin"},
      {"windowswindows", "winwin"},
      {"windowsows", "winows"},  // searching goes on after the replacement
      {"Windows 11 家庭中文版", "win11家庭中文版"},
      {" a\tb\nc\vd\fe\rf(g)h+i,j-k.l/m[n\\o]p_q{r}s ", "abcdefghijklmnopqrs"},
      {"x86_64", "x8664"},
      {"ÀB", "Àb"},  // only ASCII letters change case
      {"a:b;c!d", "a:b;c!d"},
      {"", ""},
  };
  // The streamed input names the failing row, because the loop otherwise reports only the two
  // mismatched outputs.
  for (const auto& [in, out] : cases) EXPECT_EQ(NormalizeOsText(in), out) << in;
}

TEST(OsTextTest, NormalizeArchTable) {
  // The 64-bit spellings collapse to "x64" and the 32-bit ones, "WOW64_32" included, to "x86". A
  // text that is not a known spelling, such as "amd 64 bit", only goes through the general text
  // rules and comes back as "amd64bit".
  const std::pair<const char*, const char*> cases[] = {
      {"amdx64", "x64"}, {"AMD64", "x64"}, {"amd64", "x64"},   {"x86_64", "x64"},   {"x86-64", "x64"},
      {"x64", "x64"},    {"X64", "x64"},   {"x86", "x86"},     {"x86_32", "x86"},   {"WOW64_32", "x86"},
      {"arm64", "arm64"}, {"ARM 64", "arm64"}, {"", ""},      {"amd 64 bit", "amd64bit"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(NormalizeArch(in), out) << in;
}

TEST(OsTextTest, CombineOsTextJoinsWithBlanksThenNormalises) {
  // Name, version and architecture are joined in that order, then normalised as one text: "Windows
  // 10 Pro", "22H2", "x64" gives "win10pro22h2x64".
  EXPECT_EQ(CombineOsText("Windows 10 Pro", "22H2", "x64"), "win10pro22h2x64");
  EXPECT_EQ(CombineOsText("", "", ""), "");
  // Empty parts leave no trace, so a lone middle part comes back alone.
  EXPECT_EQ(CombineOsText("", "b", ""), "b");
  // The blank between the parts is removed again: "win" and "dows" do not join into "windows".
  EXPECT_EQ(CombineOsText("Win", "dows", ""), "windows");
}

TEST(OsTextTest, FamilyFromBuildTable) {
  struct Case {
    std::int64_t build;
    const char* name;
    const char* family;
  };
  // The build decides whenever it is positive: 22000 and above gives win11, 10240 to 21999 gives
  // win10, 9200 to 10239 gives win8, and 1 to 9199 gives win7, whatever the name says. At 0 or
  // below, the normalised name decides ("win11…", "win10…", "win81" gives win8, "vista" gives
  // win7). An empty name falls back to win10.
  const Case cases[] = {
      {22631, "", "win11"},     {22000, "win7", "win11"},   {21999, "", "win10"},    {10240, "", "win10"},
      {10239, "", "win8"},      {9200, "", "win8"},         {9199, "", "win7"},      {1, "win11", "win7"},
      {0, "win11家庭中文版", "win11"}, {-5, "win10pro", "win10"}, {0, "win81", "win8"}, {0, "", "win10"},
      {0, "vista", "win7"},
  };
  for (const auto& c : cases) EXPECT_EQ(OsFamilyFromBuild(c.build, c.name), c.family) << c.build << " " << c.name;
}

TEST(OsTextTest, TagsTable) {
  struct Case {
    const char* normalizedName;
    Tags tags;
  };
  // ExtractOsTags strips the "winNN" prefix and keeps what remains as a tag. AddEditionTags then
  // adds the edition words it recognises in both languages. Duplicates are skipped, which is why
  // "win10pro" ends with a single "pro". "win10win10" and "2019" leave nothing to tag.
  const std::vector<Case> cases = {
      {"win10pro", {"pro", "专业"}},
      {"win11家庭中文版", {"家庭中文版", "家庭", "home"}},
      {"win10专业版", {"专业版", "专业", "pro"}},
      {"windows10enterprise", {"enterprise", "企业"}},
      {"win10win10", {}},
      {"win1win10", {"win"}},  // removing "win10" leaves "win1"; the digit goes afterwards
      {"win10家庭pro", {"家庭pro", "专业", "pro", "家庭", "home"}},
      {"win10教育版workstation", {"教育版workstation", "教育", "education", "工作站", "workstation"}},
      {"", {}},
      {"2019", {}},
  };
  for (const auto& c : cases) {
    Tags tags;
    ExtractOsTags(c.normalizedName, tags);
    AddEditionTags(c.normalizedName, tags);
    EXPECT_EQ(tags, c.tags) << c.normalizedName;
  }
}

TEST(OsTextTest, AddTagNormalisesAndKeepsNoDuplicates) {
  // AddTag normalises first: "Pro" is stored as "pro", the second "pro" is a duplicate, and " - "
  // normalises to empty and is dropped. AddUniqueTag compares the raw text, so "Pro" is new next
  // to "pro", and it still refuses an empty tag.
  Tags tags;
  AddTag(tags, "Pro");
  AddTag(tags, "pro");
  AddTag(tags, " - ");
  AddUniqueTag(tags, "Pro");  // not normalised again
  AddUniqueTag(tags, "");
  EXPECT_EQ(tags, (Tags{"pro", "Pro"}));
}

TEST(OsProfileTest, WindowsTenProExample) {
  // Each part is normalised on its own ("AMD64" goes through NormalizeArch to "x64"). The family
  // comes from build 19045, and the tags come from the normalised name.
  const OsProfile profile = MakeOsProfile("Windows 10 Pro", "22H2", "AMD64", 19045);
  EXPECT_EQ(profile.name, "win10pro");
  EXPECT_EQ(profile.version, "22h2");
  EXPECT_EQ(profile.arch, "x64");
  EXPECT_EQ(profile.combined, "win10pro22h2x64");
  EXPECT_EQ(profile.build, 19045);
  EXPECT_EQ(profile.family, "win10");
  EXPECT_EQ(profile.tags, (Tags{"pro", "专业"}));
}

TEST(OsProfileTest, HomeChineseEditionExample) {
  const OsProfile withBuild = MakeOsProfile("Windows 11 家庭中文版", "", "x64", 22631);
  EXPECT_EQ(withBuild.name, "win11家庭中文版");
  EXPECT_EQ(withBuild.family, "win11");
  EXPECT_EQ(withBuild.tags, (Tags{"家庭中文版", "家庭", "home"}));
  EXPECT_EQ(withBuild.combined, "win11家庭中文版x64");
  EXPECT_EQ(MakeOsProfile("Windows 11 家庭中文版", "", "x64", 0).family, "win11");
  // With build 19045 the family is win10 even though the name says Windows 11, while build 0 hands
  // the decision back to the name.
  EXPECT_EQ(MakeOsProfile("Windows 11 家庭中文版", "", "x64", 19045).family, "win10") << "the build decides first";
}

TEST(OsProfileTest, TheMachineProfileComesFromTheInjectedFacts) {
  sandpiper::test::TempMachine machine;  // Architecture=x64
  {
    // The surrounding blanks and line breaks are removed by normalisation, giving "win10pro" and
    // "22h2".
    CScopedFacts facts(L" \tWindows 10 Pro\r\n", L"\n22H2 ", 19045);
    const OsProfile profile = GetMachineOsProfile();
    EXPECT_EQ(profile.name, "win10pro");
    EXPECT_EQ(profile.version, "22h2");
    EXPECT_EQ(profile.combined, "win10pro22h2x64");
    EXPECT_EQ(profile.arch, "x64");
    EXPECT_EQ(profile.build, 19045);
  }
  // Once the facts are gone the profile keeps only the machine's architecture: the name is empty,
  // the build is 0, the family falls back to win10, and the combined text is just "x64".
  const OsProfile unknown = GetMachineOsProfile();
  EXPECT_EQ(unknown.name, "");
  EXPECT_EQ(unknown.combined, "x64");
  EXPECT_EQ(unknown.build, 0);
  EXPECT_EQ(unknown.family, "win10");
  EXPECT_TRUE(unknown.tags.empty());
}

TEST(OsProfileTest, A32BitWindowsGivesX86) {
  sandpiper::test::TempMachine machine("[windows]\nArchitecture=x86\n");
  CScopedFacts facts(L" Windows 7 旗舰版", L"", 7601);
  const OsProfile profile = GetMachineOsProfile();
  EXPECT_EQ(profile.arch, "x86");
  EXPECT_EQ(profile.family, "win7");
  // "旗舰版" is kept as the extracted tag, but AddEditionTags adds no partner words for it.
  EXPECT_EQ(profile.tags, (Tags{"旗舰版"}));
}

TEST(MatchTextTest, NameVersionAndArchitecture) {
  const SystemImageInfo category = Category("win10", "Windows 10", {});
  // The match text joins the category's system_name, the image name, the version (or the build
  // when the version is empty) and the normalised arch, then normalises the whole.
  EXPECT_EQ(MakeImageMatchText(category, Img("a", 19045, "amdx64", "Pro", false, "22H2")), "win10pro22h2x64");
  EXPECT_EQ(MakeImageMatchText(category, Img("a", 19044, "amdx64", "企业版 LTSC", false, "")),
            "win10企业版ltsc19044x64")
      << "the build stands in for an empty version";
  // With no build, version, name or arch, only the category name is left.
  EXPECT_EQ(MakeImageMatchText(category, Img("a", 0, "", "", false, "")), "win10");
  // system_name is used, not system_val, so a category with an empty name contributes nothing and
  // "w" does not appear.
  EXPECT_EQ(MakeImageMatchText(Category("w", "", {}), Img("a", 0, "x86", "Home", false, "")), "homex86");

  // The selected-image overload builds the same text from the category fields copied into the
  // selection.
  SelectedSystemImageInfo selected{"win10", "Windows 10", "logo", Img("a", 19045, "amdx64", "Pro", false, "22H2")};
  EXPECT_EQ(MakeImageMatchText(selected), "win10pro22h2x64");
}

// ---- Scores ----------------------------------------------------------------------------------------

TEST(ScoreTest, ScoreTable) {
  const OsProfile pro = MakeOsProfile("Windows 10 Pro", "22H2", "x64", 19045);
  const SystemImageInfo win10 = Category("win10", "Windows 10", {});
  struct Case {
    const char* name;
    MirrorImageInfo image;
    int score;
  };
  // Points, as the rows show: recommended 5, same architecture 40, build equal 60, within 10 40,
  // within 50 25, within 200 10, and further away or a non-positive image build 0. There are 30
  // when the match text t and the combined profile text are equal or one lies inside the other, 20
  // when the profile version appears in t, and 100 once when any profile tag is found. Most rows
  // use version "x" so that t, such as "win10x", stays out of "win10pro22h2x64" and earns no 30.
  const std::vector<Case> cases = {
      // 5 + 40 + 60 + 30 + 20 + 100: every row.
      {"the highest score", Img("a", 19045, "amdx64", "Pro", true, "22H2"), 255},
      {"equal build", Img("a", 19045, "", "", false, "x"), 60},
      {"build 4 away", Img("a", 19041, "", "", false, "x"), 40},
      {"build 10 away", Img("a", 19055, "", "", false, "x"), 40},
      {"build 11 away", Img("a", 19034, "", "", false, "x"), 25},
      {"build 45 away", Img("a", 19000, "", "", false, "x"), 25},
      {"build 50 away", Img("a", 19095, "", "", false, "x"), 25},
      {"build 51 away", Img("a", 18994, "", "", false, "x"), 10},
      {"build 145 away", Img("a", 18900, "", "", false, "x"), 10},
      {"build 200 away", Img("a", 19245, "", "", false, "x"), 10},
      {"build 201 away", Img("a", 19246, "", "", false, "x"), 0},
      {"build 682 away", Img("a", 18363, "", "", false, "x"), 0},
      {"image build 0", Img("a", 0, "", "", false, "x"), 0},
      {"image build negative", Img("a", -19045, "", "", false, "x"), 0},
      {"arch AMD64", Img("a", 0, "AMD64", "", false, "x"), 40},
      {"arch x86", Img("a", 0, "x86", "", false, "x"), 0},
      {"arch empty", Img("a", 0, "", "", false, "x"), 0},
      {"recommended", Img("a", 0, "", "", true, "x"), 5},
      {"pro tag once, though 专业 matches too", Img("a", 0, "", "Pro 专业版", false, "x"), 100},
      {"专业 tag", Img("a", 0, "", "专业版", false, "x"), 100},
      {"home edition earns no tag", Img("a", 0, "", "家庭中文版", false, "x"), 0},
      {"display version inside", Img("a", 0, "", "", false, "22H2"), 20},
      // t = "win10pro22h2x64" equals the combined text: 40 + 60 + 30 + 20 + 100.
      {"combined equal", Img("a", 19045, "amdx64", "Pro", false, "22H2"), 250},
      // t = "win10" lies inside the combined text.
      {"combined contains t", Img("a", 0, "", "", false, ""), 30},
  };
  // The category matters because its name is the first part of the image's match text.
  for (const auto& c : cases) EXPECT_EQ(ScoreImage(win10, c.image, pro), c.score) << c.name;
}

TEST(ScoreTest, AProfileWithoutBuildOrTextsEarnsOnlyArchitectureAndRecommendation) {
  // The profile's combined text is just "x64". The image text is "19045x64", because the build
  // stands in for the empty version, and it contains "x64". Build points need a positive profile
  // build, so 19045 against 0 earns nothing.
  const OsProfile bare = MakeOsProfile("", "", "x64", 0);
  const SystemImageInfo category = Category("w", "", {});
  EXPECT_EQ(ScoreImage(category, Img("a", 19045, "amdx64", "", true, ""), bare), 5 + 40 + 30)
      << "t \"19045x64\" contains the combined text \"x64\"";
  const OsProfile nothing = MakeOsProfile("", "", "", 0);
  // With an empty combined text, the containment rule earns nothing even though an empty text lies
  // inside any other.
  EXPECT_EQ(ScoreImage(category, Img("a", 19045, "", "", false, ""), nothing), 0);
}

// ---- Choosing --------------------------------------------------------------------------------------

TEST(SelectBestImageTest, NothingToChooseFrom) {
  const OsProfile profile = MakeOsProfile("Windows 10 Pro", "22H2", "x64", 19045);
  // An empty catalogue and categories without images both give an empty result rather than a
  // default image.
  EXPECT_FALSE(SelectBestImage({}, profile));
  EXPECT_FALSE(SelectBestImage({Category("a", "A", {}), Category("b", "B", {})}, profile));
}

TEST(SelectBestImageTest, TheWorkedBuildExamplePicksTheEqualBuild) {
  const OsProfile profile = MakeOsProfile("", "", "x64", 19045);
  // Against build 19045 the distances 145, 682, 4, 0 and 45 score 10, 0, 40, 60 and 25. Arch "x"
  // is neither x64 nor part of "x64", so no image earns architecture or containment points, and
  // "a" wins on 60 alone.
  const std::vector<SystemImageInfo> catalogue = {Category("win10", "", {Img("d", 18900, "x"), Img("e", 18363, "x"),
                                                                         Img("b", 19041, "x"), Img("a", 19045, "x"),
                                                                         Img("c", 19000, "x")})};
  const auto best = SelectBestImage(catalogue, profile);
  ASSERT_TRUE(best);
  EXPECT_EQ(best->image.image.mirror_val, "a");
}

TEST(SelectBestImageTest, TiesTable) {
  const OsProfile profile = MakeOsProfile("", "", "", 0);  // every image scores 0 or 5
  struct Case {
    const char* name;
    std::vector<SystemImageInfo> catalogue;
    const char* winner;
  };
  // Tie rules in order: the greater mirror_version, then a recommended image, then the first image
  // met across categories and within each category. In the second row b and c are both
  // recommended, so catalogue order picks b.
  const std::vector<Case> cases = {
      {"the greater mirror_version wins", {Category("w", "", {Img("a", 19041), Img("b", 19045), Img("c", 19044)})}, "b"},
      {"then a recommended image",
       {Category("w", "", {Img("a", 19045), Img("b", 19045, "", "", true), Img("c", 19045, "", "", true)})},
       "b"},
      {"otherwise the first in catalogue order",
       {Category("w", "", {}), Category("x", "", {Img("a", 19045)}), Category("y", "", {Img("b", 19045)})}, "a"},
      {"a higher score beats a greater build",
       {Category("w", "", {Img("a", 22631), Img("b", 1, "", "", true)})}, "b"},
  };
  for (const auto& c : cases) {
    const auto best = SelectBestImage(c.catalogue, profile);
    ASSERT_TRUE(best) << c.name;
    EXPECT_EQ(best->image.image.mirror_val, c.winner) << c.name;
  }
}

TEST(SelectBestImageTest, TheChoiceCarriesItsCategoryAndMatchText) {
  // w11home scores 60 + 40 + 30 + 20 + 100 = 250: its text equals the combined profile text, and
  // "家庭中文版" matches a profile tag. w11pro scores only 5 + 40 + 60 + 20 = 125, and the win10 image
  // is over 3000 builds away.
  const OsProfile profile = MakeOsProfile("Windows 11 家庭中文版", "23H2", "x64", 22631);
  const std::vector<SystemImageInfo> catalogue = {
      Category("win10", "Windows 10", {Img("w10", 19045, "amdx64", "专业版", true, "22H2")}),
      Category("win11", "Windows 11",
               {Img("w11pro", 22631, "amdx64", "专业版", true, "23H2"), Img("w11home", 22631, "amdx64", "家庭中文版", false, "23H2")}),
  };
  const auto best = SelectBestImage(catalogue, profile);
  ASSERT_TRUE(best);
  EXPECT_EQ(best->image.image.mirror_val, "w11home");
  EXPECT_EQ(best->image.system_val, "win11");
  EXPECT_EQ(best->image.system_name, "Windows 11");
  EXPECT_EQ(best->image.logo_url, "https://img/win11.png");
  // matchText is the winner's text from MakeImageMatchText, which here equals the profile's
  // combined text.
  EXPECT_EQ(best->matchText, "win11家庭中文版23h2x64");
}

// ---- The recommendation for the running Windows -------------------------------------------------

using RecommendationTest = ruvtest::CatalogueTest;

// GetRecommendedImage builds the machine profile from the installed facts and scores the catalogue
// served by the fixture. "专业版" yields the tags 专业版, 专业 and pro, which the pro image's edition can
// match.
TEST_F(RecommendationTest, WindowsTenProGetsTheTenProImage) {
  CScopedFacts facts(L" Windows 10 专业版", L"22H2", 19045);
  const auto chosen = GetRecommendedImage();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->image.mirror_val, "win10_22h2_pro_x64");
  EXPECT_EQ(chosen->system_val, "win10");
}

TEST_F(RecommendationTest, WindowsElevenHomeGetsTheElevenHomeImage) {
  CScopedFacts facts(L" Windows 11 家庭中文版", L"23H2", 22631);
  const auto chosen = GetRecommendedImage();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->image.mirror_val, "win11_23h2_home_x64");
}

TEST_F(RecommendationTest, WindowsTenLtscGetsTheEnterpriseImage) {
  // Build 19044 and the 企业版 tag steer the choice to the LTSC image.
  CScopedFacts facts(L" Windows 10 企业版 LTSC", L"21H2", 19044);
  const auto chosen = GetRecommendedImage();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->image.mirror_val, "win10_ltsc2021_x64");
}

TEST_F(RecommendationTest, WithoutFactsTheRecommendedNewestImageWins) {
  // Without facts the profile has only the machine's architecture, so the winner is decided by
  // architecture, recommendation and the tie rules.
  const auto chosen = GetRecommendedImage();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->image.mirror_val, "win11_23h2_pro_x64");
}

TEST_F(RecommendationTest, AFailedFetchOrAnImagelessCatalogueGivesNoRecommendation) {
  CScopedFacts facts(L" Windows 10 Pro", L"22H2", 19045);
  // A reply whose code is not 200 yields nothing rather than an error.
  catalogue_.SetBadReply(makerapi::BadCatalogueReply::kCodeNot200);
  EXPECT_FALSE(GetRecommendedImage());
  // A code 200 reply whose only image is an x86 one without a build also yields nothing on this
  // x64 machine.
  catalogue_.SetReply(200, R"({"code":200,"result":[{"system_val":"win10","data":[{"mirror_val":"a","arch":"x86"}]}]})");
  EXPECT_FALSE(GetRecommendedImage());
}

}  // namespace
