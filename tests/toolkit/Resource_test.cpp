// Resource packages, lookups, the class factory, named ids, the translator and a UI definition
// with every pool kind.
#include <fstream>

#include "tests/toolkit/ToolkitFixture.h"
#include "toolkit/render/PngCodec.h"
#include "toolkit/res/SLayoutSize.h"

using namespace SOUI;
namespace fs = std::filesystem;

namespace {

// A resource package written into a temporary folder for one test.
class TempPackage {
 public:
  TempPackage() {
    // The process id and a per-process counter keep packages from parallel test processes, and
    // several in one test, apart. Removing first clears anything a crashed earlier run left.
    root_ = fs::temp_directory_path() / ("sandpiper_toolkit_pkg_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  // Deletes the whole folder with everything written into it.
  ~TempPackage() { fs::remove_all(root_); }
  void Write(const std::string& rel, const std::string& bytes) {
    fs::create_directories((root_ / rel).parent_path());
    // Binary mode writes the bytes unchanged. The parent folders are made first so nested paths
    // such as "sub/more.txt" work.
    std::ofstream(root_ / rel, std::ios::binary) << bytes;
  }
  void WritePng(const std::string& rel, int w, int h, std::uint32_t color) {
    fs::create_directories((root_ / rel).parent_path());
    std::vector<std::uint32_t> px(static_cast<std::size_t>(w) * h, color);
    // The stride is w × 4 bytes. ASSERT is allowed because the function returns void.
    ASSERT_TRUE(WritePngFile((root_ / rel).string(), px.data(), w, h, w * 4));
  }
  const fs::path& Root() const { return root_; }

 private:
  fs::path root_;
  // Shared by every instance in the process, so each new package gets the next number.
  static inline int counter_ = 0;
};

class ResourceTest : public sandpiper::test::ToolkitTest {
 protected:
  void TearDown() override {
    // Two tests change the process-wide default layout unit to dp, so it is put back to px before
    // the next test.
    SLayoutSize::SetDefUnit(LayoutUnit::px);
    ToolkitTest::TearDown();
  }
  TempPackage pkg;
};

TEST_F(ResourceTest, LookupsIgnoreCaseAndMissingNamesFailCleanly) {
  LoadProgramResources();
  pugi::xml_document doc;
  // Both parts of "TYPE:NAME" are matched without regard to case, and the two-argument form takes
  // the type and name separately.
  EXPECT_TRUE(app->LoadXmlDocument(doc, L"uidef:xml_init"));
  EXPECT_STREQ(doc.document_element().name(), "uidef");
  EXPECT_TRUE(app->LoadXmlDocument(doc, L"VALUES", L"STRING"));
  EXPECT_TRUE(app->LoadXmlDocument(doc, L"Xml:Sys_Xml_Skin"));
  EXPECT_FALSE(app->LoadXmlDocument(doc, L"LAYOUT:no_such_layout"));
  EXPECT_TRUE(log->Contains("no resource LAYOUT:no_such_layout"));
  EXPECT_FALSE(app->LoadXmlDocument(doc, L"no colon here"));
  // An empty type before the colon is refused just like a missing colon.
  EXPECT_FALSE(app->LoadXmlDocument(doc, L":name"));
  EXPECT_TRUE(log->Contains("\"no colon here\" is not TYPE:NAME"));
  EXPECT_TRUE(app->LoadImage(L"pngsystem:sys_btn_close"));
  EXPECT_TRUE(app->LoadImage(L"SYS_BTN_CLOSE"));  // a name alone is looked up among the image types
  EXPECT_FALSE(app->LoadImage(L"PNG:nothing"));
  EXPECT_FALSE(app->LoadRawBuffer(L"PNG", L"nothing"));
  SAutoRefPtr<IBitmap> icon = app->LoadIcon(L"icon_logo", 24, 24);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->Size(), CSize(24, 24));
  // A zero width is refused, as is an icon name that does not exist.
  EXPECT_FALSE(app->LoadIcon(L"ICON_LOGO", 0, 24));
  EXPECT_FALSE(app->LoadIcon(L"ICON_NONE", 16, 16));
}

TEST_F(ResourceTest, BrokenFilesAndEntriesAreLoggedNotFatal) {
  // Each line is "TYPE:NAME path", a '#' comment, or an include of another index. Absolute paths
  // and paths or includes leading out of the folder are refused and logged, as is an entry with no
  // colon. That leaves six entries, counting "gone", whose file is never written, and "more" from
  // the included index.
  pkg.Write("index.txt",
            "# comment\n"
            "LAYOUT:good   good.xml\n"
            "LAYOUT:broken broken.xml\n"
            "PNG:junk      junk.png\n"
            "PNG:gone      gone.png\n"
            "PNG:red       img/red.png\n"
            "XML:escape    ../../etc/passwd\n"
            "XML:abs       /etc/passwd\n"
            "no-colon      good.xml\n"
            "include       sub/more.txt\n"
            "include       ../outside.txt\n");
  pkg.Write("good.xml", "<window name='w'/>");
  pkg.Write("broken.xml", "<window name='w'><unclosed></window>");
  pkg.Write("junk.png", "this is not a picture");
  pkg.Write("sub/more.txt", "LAYOUT:more sub/more.xml\n");
  pkg.Write("sub/more.xml", "<more/>");
  pkg.WritePng("img/red.png", 3, 2, 0xFFFF0000u);
  auto files = MakeRef<SResProviderFiles>();
  ASSERT_TRUE(files->Init(pkg.Root()));
  EXPECT_EQ(files->Count(), 6u);  // good, broken, junk, gone, red, more
  // As the later tests show, the second argument names a UI definition to load; it is empty here.
  app->AddResProvider(files, L"");
  pugi::xml_document doc;
  EXPECT_TRUE(app->LoadXmlDocument(doc, L"layout:GOOD"));
  EXPECT_TRUE(app->LoadXmlDocument(doc, L"LAYOUT:more"));
  EXPECT_FALSE(app->LoadXmlDocument(doc, L"LAYOUT:broken"));
  // A failed parse leaves the document empty rather than holding what was read before the error.
  EXPECT_FALSE(doc.document_element());  // nothing half-parsed is left behind
  EXPECT_TRUE(log->Contains("LAYOUT:broken is not well-formed XML"));
  EXPECT_FALSE(app->LoadImage(L"PNG:junk"));
  EXPECT_TRUE(log->Contains("PNG:junk does not decode"));
  EXPECT_FALSE(app->LoadImage(L"PNG:gone"));
  SAutoRefPtr<IBitmap> red = app->LoadImage(L"PNG:red");
  ASSERT_TRUE(red);
  EXPECT_EQ(red->Size(), CSize(3, 2));
  // Index 5 is the last pixel of the 3 × 2 image.
  EXPECT_EQ(red->GetPixelBits()[5], 0xFFFF0000u);
  EXPECT_FALSE(files->HasResource(L"XML", L"escape"));
  EXPECT_FALSE(files->HasResource(L"XML", L"abs"));
  EXPECT_TRUE(log->Contains("bad entry"));
  EXPECT_TRUE(log->Contains("include outside the package"));
  // A later provider wins for a name both have; removing it uncovers the earlier one.
  TempPackage second;
  second.Write("index.txt", "LAYOUT:good other.xml\n");
  second.Write("other.xml", "<other/>");
  auto files2 = MakeRef<SResProviderFiles>();
  ASSERT_TRUE(files2->Init(second.Root()));
  app->AddResProvider(files2, L"");
  ASSERT_TRUE(app->LoadXmlDocument(doc, L"LAYOUT:good"));
  EXPECT_STREQ(doc.document_element().name(), "other");
  EXPECT_TRUE(app->RemoveResProvider(files2));
  // The second removal fails because the provider is already gone.
  EXPECT_FALSE(app->RemoveResProvider(files2));
  ASSERT_TRUE(app->LoadXmlDocument(doc, L"LAYOUT:good"));
  EXPECT_STREQ(doc.document_element().name(), "window");
}

TEST_F(ResourceTest, AMissingPackageOrIndexFailsInit) {
  auto files = MakeRef<SResProviderFiles>();
  EXPECT_FALSE(files->Init(pkg.Root() / "nope"));
  // An existing folder is not enough; Init fails without its index.
  EXPECT_FALSE(files->Init(pkg.Root()));  // folder without index.txt
  EXPECT_TRUE(log->Contains("cannot read index"));
}

TEST_F(ResourceTest, UiDefinitionWithEveryPoolKind) {
  pkg.Write("index.txt",
            "UIDEF:full   uidef.xml\n"
            "values:color color.xml\n"
            "values:skin  skin.xml\n"
            "PNG:two      two.png\n");
  // One definition of each pool kind: a font, the default unit, inline strings, colours pulled
  // from another resource, dims, skins both from a file and inline, a style class, default object
  // attributes, and a string pool whose source does not exist.
  pkg.Write("uidef.xml",
            "<uidef>"
            "<font face='Setup' size='13' bold='1'/>"
            "<unit defUnit='dp'/>"
            "<string><title value='Pebble一键重装系统'/><s name='multi'>第一行</s></string>"
            "<color src='values:color'/>"
            "<dim><caption_height value='40dp'/><fixed value='7px'/></dim>"
            "<skin src='values:skin'/>"
            "<skin><colorrect name='inline_rect' normal='@color/mask'/></skin>"
            "<style><class name='cls_title' font='size:16' colorText='@color/blue'/></style>"
            "<objattr><comboboxEx focusable='0' dropDwonOffsetY='5'/></objattr>"
            "<string src='values:missing'/>"
            "</uidef>");
  pkg.Write("color.xml", "<color><blue value='#2F80ED'/><mask value='#33333388'/><bad value='#12'/></color>");
  pkg.Write("skin.xml", "<skin><imglist name='two_states' src='PNG:two' states='2'/></skin>");
  pkg.WritePng("two.png", 8, 4, 0xFF00FF00u);
  auto files = MakeRef<SResProviderFiles>();
  ASSERT_TRUE(files->Init(pkg.Root()));
  // Adding the provider also loads the UI definition it names, which fills the pools checked
  // below.
  app->AddResProvider(files, L"uidef:FULL");
  SUiDefInfo* def = app->GetUiDef().GetUiDef();
  EXPECT_EQ(def->Strings().Resolve(L"@string/title"), L"Pebble一键重装系统");
  // Names inside a reference are matched without regard to case.
  EXPECT_EQ(def->Strings().Resolve(L"@string/MULTI"), L"第一行");
  EXPECT_EQ(def->Strings().Resolve(L"plain text"), L"plain text");
  // Text that is not a reference, or names an unknown entry, is returned unchanged.
  EXPECT_EQ(def->Strings().Resolve(L"@string/none"), L"@string/none");
  EXPECT_EQ(def->Colors().Resolve(L"@color/blue"), RGBA(0x2F, 0x80, 0xED, 255));
  // The fourth byte of "#33333388" is alpha.
  EXPECT_EQ(def->Colors().Resolve(L"@color/mask"), RGBA(0x33, 0x33, 0x33, 0x88));
  // The bad entry is left out and logged while the rest of the pool still loads.
  EXPECT_FALSE(def->Colors().Get(L"bad"));
  EXPECT_TRUE(log->Contains("bad colour,bad=\"#12\""));
  // 40dp at scale 150 is 40 × 150/100 = 60, while 7px stays 7 at any scale.
  EXPECT_EQ(def->Dims().Resolve(L"@dim/caption_height")->toPixelSize(150), 60);
  EXPECT_EQ(def->Dims().Resolve(L"@dim/fixed")->toPixelSize(150), 7);
  EXPECT_EQ(SLayoutSize::GetDefUnit(), LayoutUnit::dp);
  ASSERT_NE(app->GetSkin(L"two_states", 100), nullptr);
  // The 8 × 4 image split into two states gives 4 × 4 per state.
  EXPECT_EQ(app->GetSkin(L"two_states", 100)->GetSkinSize(), CSize(4, 4));
  ASSERT_NE(app->GetSkin(L"inline_rect", 100), nullptr);
  // The inline skin's "@color/mask" is resolved through the colour pool loaded above.
  EXPECT_EQ(dynamic_cast<SSkinColorRect*>(app->GetSkin(L"inline_rect", 100))->StateColor(0), RGBA(0x33, 0x33, 0x33, 0x88));
  EXPECT_STREQ(app->GetStylePoolMgr().GetStyle(L"cls_title").attribute("font").value(), "size:16");
  // Element names under objattr are matched without regard to case, and a class with no entry
  // gives an empty node.
  EXPECT_STREQ(def->GetObjDefAttr(L"comboboxex").attribute("dropDwonOffsetY").value(), "5");
  EXPECT_FALSE(def->GetObjDefAttr(L"listboxEx"));
  EXPECT_TRUE(log->Contains("\"values:missing\" of <string> not loaded"));
  // The definition's font is the default font, at every scale through the font pool.
  IFont* def100 = factory->GetDefaultFont();
  EXPECT_EQ(def100->Desc().size, 13);
  // The definition's bold='1' shows up as weight 700.
  EXPECT_EQ(def100->Desc().weight, 700);
  EXPECT_EQ(app->GetFont(L"", 200)->Desc().size, 26);
  EXPECT_EQ(app->GetFont(L"size:14", 150)->Desc().size, 21);
  // At scale 100, "adding:2" adds 2 to the definition's size of 13.
  EXPECT_EQ(app->GetFont(L"adding:2", 100)->Desc().size, 15);
  // Asking again for the same description and scale returns the same font object.
  EXPECT_EQ(app->GetFont(L"size:14", 150), app->GetFont(L"size:14", 150));  // made once
}

TEST_F(ResourceTest, AMissingOrMalformedUiDefinitionLeavesEmptyPools) {
  pkg.Write("index.txt", "UIDEF:bad bad.xml\n");
  pkg.Write("bad.xml", "<uidef><font face='x'</uidef>");
  auto files = MakeRef<SResProviderFiles>();
  ASSERT_TRUE(files->Init(pkg.Root()));
  app->AddResProvider(files, L"uidef:bad");
  EXPECT_TRUE(log->Contains("UI definition uidef:bad not loaded"));
  // A definition that is missing altogether also leaves the pools empty.
  app->AddResProvider(files, L"uidef:missing");
  EXPECT_EQ(app->GetUiDef().Colors().Count(), 0u);
  EXPECT_EQ(factory->GetDefaultFont()->Desc().size, 12);  // the built-in default
  // The built-in system skins are there whether or not a definition loads.
  EXPECT_EQ(app->GetSkin(L"_skin.sys.checkbox", 100)->GetStates(), 8);  // system skins stay
}

TEST_F(ResourceTest, LayoutSizesAtAScale) {
  struct Case {
    const wchar_t* text;
    int scale;
    // INT32_MIN marks texts that must be refused.
    int px;  // INT32_MIN: does not parse
  } cases[] = {
      {L"12", 150, 12},      {L"12px", 150, 12},  {L"12dp", 150, 18},  {L"12DIP", 150, 18}, {L"12sp", 200, 24},
      {L"15dp", 125, 19},    {L"-3dp", 150, -4},  {L"1.5dp", 100, 2},  {L"-1", 200, -1},    {L"-2dp", 200, -2},
      {L"0", 150, 0},        {L"abc", 100, INT32_MIN}, {L"12pt", 100, INT32_MIN}, {L"", 100, INT32_MIN},
      {L"1e9dp", 100, INT32_MIN},
  };
  for (const Case& c : cases) {
    auto s = SLayoutSize::Parse(c.text);
    if (c.px == INT32_MIN) {
      EXPECT_FALSE(s) << WideToUtf8(c.text);
    } else {
      ASSERT_TRUE(s) << WideToUtf8(c.text);
      EXPECT_EQ(s->toPixelSize(c.scale), c.px) << WideToUtf8(c.text) << " at " << c.scale;
    }
  }
  SLayoutSize::SetDefUnit(LayoutUnit::dp);
  // With dp as the default, a bare 10 at scale 150 becomes 15.
  EXPECT_EQ(SLayoutSize::Parse(L"10")->toPixelSize(150), 15);
  auto rect = SLayoutRect::Parse(L"2,4");
  ASSERT_TRUE(rect);
  // Two values stand for left/right and top/bottom, so "2,4" becomes (2,4,2,4), and at 150 that is
  // (3,6,3,6).
  EXPECT_EQ(rect->toPixelRect(150), CRect(3, 6, 3, 6));
  // Each value keeps its own unit: 1, 2 and 3 use the dp default and double at 200, while 4px
  // stays 4.
  EXPECT_EQ(SLayoutRect::Parse(L"1,2,3,4px")->toPixelRect(200), CRect(2, 4, 6, 4));
  EXPECT_FALSE(SLayoutRect::Parse(L"1,2,3"));
}

TEST_F(ResourceTest, ColoursInEveryWritingAndBadOnesRefused) {
  EXPECT_EQ(ParseColorLiteral(L"#FF0000"), RGBA(255, 0, 0, 255));
  EXPECT_EQ(ParseColorLiteral(L"#33333388"), RGBA(0x33, 0x33, 0x33, 0x88));
  // Each digit of the short form is doubled, so "f0a" gives FF, 00, AA.
  EXPECT_EQ(ParseColorLiteral(L"#f0a"), RGBA(0xFF, 0x00, 0xAA, 255));
  EXPECT_EQ(ParseColorLiteral(L"rgb(1,2,3)"), RGBA(1, 2, 3, 255));
  EXPECT_EQ(ParseColorLiteral(L"RGBA(1, 2, 3, 4)"), RGBA(1, 2, 3, 4));
  // Refused: an empty text, too few or non-hex digits, a missing component, a component above 255,
  // a colour name, and "rgba" with only three values.
  for (const wchar_t* bad : {L"", L"#12", L"#GG0000", L"rgb(1,2)", L"rgb(1,2,300)", L"red", L"rgba(1,2,3)"}) {
    EXPECT_FALSE(ParseColorLiteral(bad)) << WideToUtf8(bad);
  }
}

struct Dummy : public SObject {
  // Registers under the XML name "dummyWnd" as a Window kind; the factory test below looks it up
  // by that name in any case.
  SOUI_CLASS_NAME(SObject, L"dummyWnd")
  static int GetClassType() { return Window; }
  int GetObjectType() const override { return Window; }
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override {
    // Only "value" is handled here, in any case. ParseInt accepts "0x10" as 16; unparsable text
    // gives E_INVALIDARG, and every other name goes to SObject.
    if (EqualsNoCase(name, L"value")) {
      auto v = ParseInt(value);
      if (!v) return E_INVALIDARG;
      parsedValue = static_cast<int>(*v);
      wasLoading = loading;
      return S_OK;
    }
    return SObject::SetAttribute(name, value, loading);
  }
  int parsedValue = 0;
  bool wasLoading = false;
};

TEST_F(ResourceTest, ClassFactoryByXmlNameWithoutRegardToCase) {
  EXPECT_TRUE(app->RegisterWindowClass<Dummy>());
  SAutoRefPtr<SObject> obj = SAutoRefPtr<SObject>::Adopt(app->CreateObject(L"DUMMYWND", Window));
  ASSERT_TRUE(obj);
  EXPECT_TRUE(obj->IsClass(L"dummywnd"));
  EXPECT_TRUE(obj->IsClass(L"object"));
  EXPECT_FALSE(obj->IsClass(L"imglist"));
  EXPECT_EQ(app->CreateObject(L"dummyWnd", Skin), nullptr);  // the kind matters
  EXPECT_EQ(app->CreateObject(L"nothing", Window), nullptr);
  pugi::xml_document doc;
  // The attributes are applied in order. "Value" matches the same handler as "value", so its bad
  // text is refused and logged after 16 was stored, and the stored 16 stays.
  ASSERT_TRUE(doc.load_string("<dummyWnd value='0x10' other='1' Value='bad'/>"));
  obj->InitFromXml(doc.first_child());
  auto* d = sobj_cast<Dummy>(obj);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->parsedValue, 16);  // the bad value later on is refused and logged
  EXPECT_TRUE(d->wasLoading);
  EXPECT_TRUE(log->Contains("bad attribute value,dummyWnd.Value=\"bad\""));
  // The base class refuses "other" with E_FAIL.
  EXPECT_EQ(obj->SetAttribute(L"other", L"1", false), E_FAIL);
  EXPECT_EQ(sobj_cast<SSkinImgList>(obj.get()), nullptr);
  // Skin classes are found by name in any case as well.
  SAutoRefPtr<ISkinObj> skin = SAutoRefPtr<ISkinObj>::Adopt(app->CreateSkinByName(L"IMGFRAME"));
  ASSERT_TRUE(skin);
  EXPECT_TRUE(skin->IsClass(L"imglist"));  // an image frame is a kind of image list
  EXPECT_TRUE(app->GetFactoryMgr().UnregisterClass<Dummy>());
  // After unregistering, the class is gone for this kind.
  EXPECT_FALSE(app->GetFactoryMgr().HasClass(L"dummywnd", Window));
}

TEST_F(ResourceTest, NamedIdsAndTheIdentityTranslator) {
  const SNamedID rows[] = {{L"_name_start", 65535}, {L"btn_close", 65536}, {L"btn_computer_diy", 10}, {L"bg_mask", 65537}};
  app->InitXmlNamedID(rows, 4, true);  // claims to be sorted but is not: checked and sorted
  EXPECT_TRUE(log->Contains("not in order"));
  EXPECT_EQ(app->Name2ID(L"_name_start"), 65535);
  EXPECT_EQ(app->Name2ID(L"btn_computer_diy"), 10);
  EXPECT_EQ(app->Name2ID(L"bg_mask"), 65537);
  // Names given to InitXmlNamedID are matched exactly, so the upper-case form is unknown and gives
  // 0.
  EXPECT_EQ(app->Name2ID(L"BTN_CLOSE"), 0);  // control names are exact
  EXPECT_EQ(app->Name2ID(L"zzz"), 0);
  EXPECT_EQ(app->ID2Name(65536), L"btn_close");
  // An id with no name gives an empty string.
  EXPECT_EQ(app->ID2Name(1), L"");
  // The default translator returns the text it is given unchanged.
  EXPECT_EQ(app->tr(L"下载软件", L"text"), L"下载软件");
  ASSERT_NE(app->GetTranslator(), nullptr);
  EXPECT_EQ(SApplication::getSingletonPtr(), app.get());
}

}  // namespace
