// The global theme values start-up loads, the theme names and the tooltip factory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <pugixml.hpp>

#include "Share/AppTheme.h"
#include "app/SetupRoutines.h"
#include "app/ToolkitSetup.h"
#include "tests/toolkit/ToolkitFixture.h"
#include "toolkit/window/SHostWnd.h"
#include "uikit/SMgrTooltip.h"

using namespace SOUI;
using namespace sandpiper::test;

namespace {

// A resource package of its own in a temporary folder.
class ThemeValuesTest : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    // The folder name combines the run's random seed with the test name, so tests and repeated
    // runs do not share a package folder.
    themePackage_ = std::filesystem::temp_directory_path() /
                    ("sp-theme-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(themePackage_);
    // An empty theme style takes the theme name, so both names read "default" during the tests.
    SetThemeNames(L"default", L"");
  }
  void TearDown() override {
    std::filesystem::remove_all(themePackage_);
    // Puts both names back to "default", which the ThemeNames test relies on when it runs after
    // these.
    SetThemeNames(L"default", L"default");
    ToolkitTest::TearDown();
  }
  void WriteTheme(const std::string& relative, const std::string& text) {
    // Binary mode writes the text exactly as given, with no newline translation.
    std::ofstream(themePackage_ / relative, std::ios::binary) << text;
  }
  SUiDefInfo* UiDef() { return app->GetUiDef().GetUiDef(); }

  std::filesystem::path themePackage_;
};

// Each line maps a type:name id to a file in the package. The last entry's file is written only by
// the test that needs it, and there it is malformed on purpose.
constexpr char kThemeIndex[] =
    "UIDEFGLOBAL:global_skin skin.xml\n"
    "UIDEFGLOBAL:global_style style.xml\n"
    "UIDEFGLOBAL:global_color color.xml\n"
    "UIDEFGLOBAL:global_theme_style theme.xml\n"
    "values:strings strings.xml\n"
    "UIDEFGLOBAL:damaged damaged.xml\n";

}  // namespace

TEST_F(ThemeValuesTest, EachKindLandsInItsPool) {
  WriteTheme("index.txt", kThemeIndex);
  WriteTheme("skin.xml", "<skin><colorrect name='gskin_a' normal='#FF0000'/></skin>");
  WriteTheme("style.xml", "<style><class name='gstyle_a' colorText='#010203'/></style>");
  WriteTheme("color.xml", "<color><gcolor_a value='#102030'/></color>");
  WriteTheme("theme.xml",
             "<themeStyle><style theme='dark'><class name='gtheme_dark' a='1'/></style>"
             "<style theme='default'><class name='gtheme_default' a='2'/></style></themeStyle>");
  WriteTheme("strings.xml", "<string><gstring_a value='你好'/></string>");

  ThemeValueLoaders loaders;
  // The last argument is "ignored", yet the theme style picked below is still "default", the name
  // set in SetUp.
  LoadThemeValues(loaders, *app, themePackage_, L"ignored");
  // Slot order is skin, style, theme style, an empty slot 3, then colour.
  ASSERT_NE(loaders[0], nullptr);
  EXPECT_EQ(loaders[0]->Kind(), ThemeValueKind::Skin);
  EXPECT_EQ(loaders[1]->Kind(), ThemeValueKind::Style);
  EXPECT_EQ(loaders[2]->Kind(), ThemeValueKind::ThemeStyle);
  EXPECT_EQ(loaders[3], nullptr);
  EXPECT_EQ(loaders[4]->Kind(), ThemeValueKind::Color);

  EXPECT_NE(UiDef()->GetSkinPool()->GetSkin(L"gskin_a", 0), nullptr);
  EXPECT_FALSE(UiDef()->GetStylePool()->GetStyle(L"gstyle_a").empty());
  EXPECT_EQ(UiDef()->Colors().Get(L"gcolor_a"), ParseColorLiteral(L"#102030"));
  // The theme style of the program's theme name goes to the global style pool.
  EXPECT_FALSE(UiDef()->GetStylePool()->GetStyle(L"gtheme_default").empty());
  // The dark style in the same themeStyle element is not loaded.
  EXPECT_TRUE(UiDef()->GetStylePool()->GetStyle(L"gtheme_dark").empty());

  ThemeValueLoader strings(*app, ThemeValueKind::String);
  // The upper-case id still matches the index line "values:strings".
  EXPECT_TRUE(strings.Load(themePackage_, L"VALUES:STRINGS")) << "types and names match without regard to case";
  EXPECT_EQ(UiDef()->Strings().Get(L"gstring_a"), std::optional<std::wstring>(L"你好"));
}

TEST_F(ThemeValuesTest, BadReferencesMissingAndDamagedResourcesFail) {
  WriteTheme("index.txt", kThemeIndex);
  WriteTheme("color.xml", "<color><gcolor_b value='#102030'/></color>");
  WriteTheme("damaged.xml", "this is <not xml");
  ThemeValueLoader loader(*app, ThemeValueKind::Color);
  // A provider type argument of 1 is refused, and the loader is left with no provider.
  EXPECT_FALSE(loader.Load(themePackage_, L"UIDEFGLOBAL:global_color", 1)) << "no other provider type";
  EXPECT_EQ(loader.GetProvider(), nullptr);
  // Ids with three parts, ids without a colon, names absent from the index and files that fail to
  // parse are all refused.
  EXPECT_FALSE(loader.Load(themePackage_, L"a:b:c"));
  EXPECT_FALSE(loader.Load(themePackage_, L"noname"));
  EXPECT_FALSE(loader.Load(themePackage_, L"UIDEFGLOBAL:missing"));
  EXPECT_FALSE(loader.Load(themePackage_, L"UIDEFGLOBAL:damaged"));
  EXPECT_TRUE(log->Contains("not well-formed XML")) << "the damaged file is logged";
  // None of the failed loads added anything to the colour pool.
  EXPECT_FALSE(UiDef()->Colors().Get(L"gcolor_b"));
  // After those failures the same loader still loads a good id.
  EXPECT_TRUE(loader.Load(themePackage_, L"UIDEFGLOBAL:global_color")) << "the loader still works";
  EXPECT_TRUE(UiDef()->Colors().Get(L"gcolor_b"));
}

TEST_F(ThemeValuesTest, AMissingOrDamagedKindIsSkippedAndTheOthersLoad) {
  WriteTheme("index.txt", kThemeIndex);
  // No skin file; a damaged style file; a good colour file.
  WriteTheme("style.xml", "<style><class name='x'");
  WriteTheme("color.xml", "<color><gcolor_c value='#FFFFFF'/></color>");
  ThemeValueLoaders loaders;
  LoadThemeValues(loaders, *app, themePackage_, L"default");
  // The colour loads even though the skin file is absent and the style file does not parse.
  EXPECT_TRUE(UiDef()->Colors().Get(L"gcolor_c"));
}

TEST_F(ThemeValuesTest, AfterReleaseNoProviderOfTheLoadersIsLeft) {
  WriteTheme("index.txt", kThemeIndex);
  WriteTheme("color.xml", "<color><gcolor_d value='#FFFFFF'/></color>");
  ThemeValueLoaders loaders;
  LoadThemeValues(loaders, *app, themePackage_, L"default");
  // Keeps references to the providers so they can still be checked after Release.
  std::vector<SAutoRefPtr<IResProvider>> providers;
  for (std::size_t slot = 0; slot < ThemeValueLoaders::kSlots; ++slot)
    if (loaders[slot]) providers.emplace_back(loaders[slot]->GetProvider());
  // Four slots hold a loader with a provider, although only the colour file exists in this
  // package.
  ASSERT_EQ(providers.size(), 4u);
  EXPECT_NE(app->GetMatchResProvider(L"values", L"strings"), nullptr) << "a resource only this package has";
  loaders.Release();
  for (std::size_t slot = 0; slot < ThemeValueLoaders::kSlots; ++slot) EXPECT_EQ(loaders[slot], nullptr);
  // RemoveResProvider returns false for each, because Release already took them out of the
  // application.
  for (auto& provider : providers) EXPECT_FALSE(app->RemoveResProvider(provider)) << "still in the application";
  // With those providers gone, no provider matches the strings resource any more.
  EXPECT_EQ(app->GetMatchResProvider(L"values", L"strings"), nullptr);
}

TEST(ThemeNames, BothReadDefaultBeforeStartUpAndAnEmptyStyleTakesTheThemeName) {
  // This test program never sets them before this point but through the fixtures above, which
  // put "default" back.
  EXPECT_EQ(GetAppTheme(), L"default");
  EXPECT_EQ(GetAppThemeStyle(), L"default");
  SetThemeNames(L"default", L"pebble");
  EXPECT_EQ(GetAppTheme(), L"default");
  EXPECT_EQ(GetAppThemeStyle(), L"pebble");
  SetThemeNames(L"dark", L"");
  EXPECT_EQ(GetAppTheme(), L"dark");
  EXPECT_EQ(GetAppThemeStyle(), L"dark");
  SetThemeNames(L"default", L"default");
}

// Tooltips by the host's title.
class TooltipFactoryTest : public ToolkitTest {};

TEST_F(TooltipFactoryTest, TheTooltipPopupsTitleGetsNoneAndEveryOtherHostItsOwn) {
  // Only a host whose title equals template_stooltipcmn exactly gets no tooltip. A title with a
  // trailing "2" still gets one, so the match is not by prefix.
  SAutoRefPtr<ToolTipFactory> tips = MakeRef<ToolTipFactory>();
  auto makeHost = [](SHostWnd& host, const std::wstring& title) {
    host.SetLayoutXml(L"<SOUI title='" + title + L"' width='50' height='40'><root/></SOUI>");
    return host.Create(nullptr, WS_POPUP, 0, 0, 0, 50, 40);
  };
  SHostWnd popupNamed, other1, other2, longer;
  ASSERT_NE(makeHost(popupNamed, L"template_stooltipcmn"), nullptr);
  ASSERT_NE(makeHost(other1, L"主窗口"), nullptr);
  ASSERT_NE(makeHost(other2, L""), nullptr);
  ASSERT_NE(makeHost(longer, L"template_stooltipcmn2"), nullptr);
  EXPECT_EQ(tips->CreateToolTip(popupNamed.m_hWnd), nullptr);
  IToolTip* first = tips->CreateToolTip(other1.m_hWnd);
  IToolTip* second = tips->CreateToolTip(other2.m_hWnd);
  IToolTip* third = tips->CreateToolTip(longer.m_hWnd);
  EXPECT_NE(dynamic_cast<SMgrTooltip*>(first), nullptr);
  EXPECT_NE(dynamic_cast<SMgrTooltip*>(second), nullptr);
  EXPECT_NE(dynamic_cast<SMgrTooltip*>(third), nullptr);
  // Each host gets its own tooltip object.
  EXPECT_NE(first, second);
  tips->DestroyToolTip(first);
  tips->DestroyToolTip(second);
  tips->DestroyToolTip(third);
  // The hosts are destroyed only after their tooltips.
  for (SHostWnd* host : {&popupNamed, &other1, &other2, &longer}) host->DestroyWindow();
}

namespace {
// A tooltip the factory did not make.
class ForeignTooltip : public IToolTip {
 public:
  void UpdateTip(const TIPID&, const CRect&, const std::wstring&, int) override {}
  void ClearTip() override {}
  void RelayEvent(const MSG*) override {}
  BOOL PreTranslateMessage(MSG*) override { return FALSE; }
  // Nothing in the class changes this flag; the test reads it after DestroyToolTip.
  bool alive = true;
};
}  // namespace

TEST_F(TooltipFactoryTest, AForeignTooltipIsLeftAlone) {
  SAutoRefPtr<ToolTipFactory> tips = MakeRef<ToolTipFactory>();
  ForeignTooltip foreign;
  tips->DestroyToolTip(&foreign);  // deleting a stack object would crash under ASan
  EXPECT_TRUE(foreign.alive);
}

// The program's own package: the four global resources exist and land in the pools.
TEST_F(ThemeValuesTest, TheProgramsGlobalValuesLoadFromItsPackage) {
  // The build supplies this macro as the program's own resource package folder.
  const std::filesystem::path programPackage = SANDPIPER_TOOLKIT_UIRES_DIR;
  struct Row {
    ThemeValueKind kind;
    const wchar_t* id;
  };
  for (const Row& row : {Row{ThemeValueKind::Skin, L"UIDEFGLOBAL:global_skin"},
                         Row{ThemeValueKind::Style, L"UIDEFGLOBAL:global_style"},
                         Row{ThemeValueKind::Color, L"UIDEFGLOBAL:global_color"},
                         Row{ThemeValueKind::ThemeStyle, L"UIDEFGLOBAL:global_theme_style"}}) {
    ThemeValueLoader loader(*app, row.kind);
    // Each global id must load on its own with a loader of its kind before all of them are loaded
    // together below.
    EXPECT_TRUE(loader.Load(programPackage, row.id)) << static_cast<int>(row.kind);
  }
  ThemeValueLoaders loaders;
  LoadThemeValues(loaders, *app, programPackage, L"default");
  // One named entry per kind from the program's package: a skin, a style, a colour and a theme
  // style.
  EXPECT_NE(UiDef()->GetSkinPool()->GetSkin(L"skin_md_menu_frame", 0), nullptr);
  EXPECT_FALSE(UiDef()->GetStylePool()->GetStyle(L"gcls_md_menu").empty());
  EXPECT_TRUE(UiDef()->Colors().Get(L"mask"));
  EXPECT_FALSE(UiDef()->GetStylePool()->GetStyle(L"gts_mask_bkgnd").empty());
  // Release takes the providers back out of the application before the next test.
  loaders.Release();
}

// The program's dialogs take the theme style start-up sets ("pebble", see ProgramStepsTrace):
// every layout of the package whose theme styles have the default look gives that style the same
// classes, else the real program draws those dialogs with their classes unset (the image chooser
// without its background, say).
TEST(ProgramThemeStyle, EveryLayoutWithTheDefaultLookHasTheProgramsStyle) {
  const std::filesystem::path res = SANDPIPER_RES_DIR;
  // Serialises a style's children in raw format, without indentation or newlines, so the
  // comparison does not depend on how the files are laid out.
  auto styleText = [](pugi::xml_node style) {
    std::ostringstream out;
    for (pugi::xml_node child : style.children()) child.print(out, "", pugi::format_raw);
    return out.str();
  };
  int layouts = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(res)) {
    if (entry.path().extension() != ".xml") continue;
    pugi::xml_document doc;
    // Every XML file under the resource folder must parse.
    ASSERT_TRUE(doc.load_file(entry.path().c_str())) << entry.path();
    for (const pugi::xpath_node& found : doc.select_nodes("//themeStyle")) {
      const pugi::xml_node themeStyle = found.node();
      const pugi::xml_node defaultLook = themeStyle.find_child_by_attribute("style", "theme", "default");
      if (!defaultLook) continue;
      // The global theme styles follow the theme name ("default"), not the dialogs' style.
      if (entry.path().parent_path().filename() == "uidef") continue;
      ++layouts;
      const pugi::xml_node program = themeStyle.find_child_by_attribute("style", "theme", "pebble");
      ASSERT_TRUE(program) << entry.path() << " has no style for the program's theme style";
      // The program's style must have exactly the default look's children, attribute values
      // included.
      EXPECT_EQ(styleText(program), styleText(defaultLook)) << entry.path();
    }
  }
  EXPECT_GE(layouts, 6);  // the five dialog layouts and the web dialogs' shared styles
}
