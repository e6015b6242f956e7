// The theme-style rule: which "style" child fills which pool.
#include <pugixml.hpp>

#include <string>

#include "tests/toolkit/ToolkitFixture.h"
#include "toolkit/SApplication.h"
#include "toolkit/res/SStylePool.h"
#include "toolkit/res/SUiDef.h"
#include "uikit/ThemeStyle.h"

using namespace SOUI;
using namespace sandpiper::test;

namespace {

class ThemeStyleTest : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    // The cases that name UIDEFGLOBAL or values resources depend on the resources loaded here.
    LoadProgramResources();
  }
  // Every call resets the shared document, so a node returned earlier is valid only until the next
  // Parse.
  pugi::xml_node Parse(const char* xml) {
    doc.reset();
    EXPECT_TRUE(doc.load_string(xml));
    return doc.document_element();
  }
  pugi::xml_document doc;
};

// One case: the XML, the theme it is applied with, a class expected in the pool with its colour,
// and a class expected to be absent.
struct ThemeCase {
  const char* what;
  const char* xml;
  const wchar_t* theme;
  const wchar_t* expectClass;   // a class that must be in the pool (empty: the pool stays empty)
  const char* expectColor;      // its colorBkgnd
  const wchar_t* absentClass;   // a class that must not be there
};

// Only the first style child whose theme equals the requested one exactly, case included, is used,
// even when its resource fails to load. The themeStyle src replaces the inline children only when
// it contains ':' and loads. A style's own src is read only when it contains ':', and otherwise
// the style adds nothing, inline classes included.
const ThemeCase kCases[] = {
    {"two styles for one theme: the first wins",
     "<themeStyle><style theme='default'><class name='c1' colorBkgnd='#111111'/></style>"
     "<style theme='default'><class name='c1' colorBkgnd='#222222'/><class name='c2'/></style></themeStyle>",
     L"default", L"c1", "#111111", L"c2"},
    {"the theme compares with case",
     "<themeStyle><style theme='Dark'><class name='c1' colorBkgnd='#111111'/></style>"
     "<style theme='dark'><class name='c3' colorBkgnd='#333333'/></style></themeStyle>",
     L"dark", L"c3", "#333333", L"c1"},
    {"other element names are skipped",
     "<themeStyle><class theme='default' name='x'/><style theme='default'><class name='c1' colorBkgnd='#010101'/>"
     "</style></themeStyle>",
     L"default", L"c1", "#010101", L"x"},
    {"src without ':' is ignored, the inline children are used",
     "<themeStyle src='global_theme_style'><style theme='default'><class name='inline' colorBkgnd='#444444'/></style>"
     "</themeStyle>",
     L"default", L"inline", "#444444", L"gts_mask_bkgnd"},
    {"a src that does not load leaves the inline children",
     "<themeStyle src='UIDEFGLOBAL:no_such_resource'><style theme='default'><class name='inline' colorBkgnd='#555555'/>"
     "</style></themeStyle>",
     L"default", L"inline", "#555555", L"gts_mask_bkgnd"},
    {"src names the global theme styles",
     "<themeStyle src='UIDEFGLOBAL:global_theme_style'/>", L"default", L"gts_mask_bkgnd", "#33333388", L""},
    {"a loaded src replaces the inline children",
     "<themeStyle src='UIDEFGLOBAL:global_theme_style'><style theme='default'><class name='inline'/></style>"
     "</themeStyle>",
     L"default", L"gts_mask_bkgnd", "#33333388", L"inline"},
    {"a style kept in a resource",
     "<themeStyle><style theme='default' src='values:style'/></themeStyle>", L"default", L"cls_txt_gray", nullptr,
     L""},
    {"the first match wins even when its resource does not load",
     "<themeStyle><style theme='default' src='values:missing'/><style theme='default'><class name='c1'/></style>"
     "</themeStyle>",
     L"default", L"", nullptr, L"c1"},
    {"a style src without ':' adds nothing",
     "<themeStyle><style theme='default' src='style'><class name='c1'/></style></themeStyle>", L"default", L"",
     nullptr, L"c1"},
    {"no style for the theme",
     "<themeStyle><style theme='default'><class name='c1'/></style></themeStyle>", L"blue", L"", nullptr, L"c1"},
};

TEST_F(ThemeStyleTest, FillsThePrivatePoolByTheRule) {
  for (const ThemeCase& c : kCases) {
    SCOPED_TRACE(c.what);
    SAutoRefPtr<SStylePool> pool = MakeRef<SStylePool>();
    // Every case expects 0, including those whose resource does not load or that match no theme.
    EXPECT_EQ(ApplyThemeStyle(Parse(c.xml), c.theme, pool), 0);
    // An empty expectClass means the pool must end up with no entries at all, and a null
    // expectColor skips the colour check.
    if (*c.expectClass) {
      pugi::xml_node cls = pool->GetStyle(c.expectClass);
      ASSERT_TRUE(cls);
      if (c.expectColor) {
        EXPECT_STREQ(cls.attribute("colorBkgnd").value(), c.expectColor);
      }
    } else {
      EXPECT_EQ(pool->GetCount(), 0u);
    }
    if (*c.absentClass) {
      EXPECT_FALSE(pool->GetStyle(c.absentClass));
    }
  }
}

TEST_F(ThemeStyleTest, EmptyNodeIsRefused) {
  SAutoRefPtr<SStylePool> pool = MakeRef<SStylePool>();
  // A null node is refused with -1 before anything is written to the pool.
  EXPECT_EQ(ApplyThemeStyle(pugi::xml_node(), L"default", pool), -1);
  EXPECT_EQ(pool->GetCount(), 0u);
}

TEST_F(ThemeStyleTest, NullPoolFillsTheGlobalPool) {
  SStylePool* global = app->GetUiDef().GetStylePool();
  // The global pool must not hold the class beforehand, so finding it afterwards shows that this
  // call put it there.
  ASSERT_FALSE(global->GetStyle(L"gts_mask_bkgnd"));
  pugi::xml_document res;
  ASSERT_TRUE(app->LoadXmlDocument(res, L"UIDEFGLOBAL:global_theme_style"));
  EXPECT_EQ(ApplyThemeStyle(res.document_element(), L"default", nullptr), 0);
  pugi::xml_node cls = global->GetStyle(L"gts_mask_bkgnd");
  ASSERT_TRUE(cls);
  EXPECT_STREQ(cls.attribute("colorBkgnd").value(), "#33333388");
  // Style lookups of windows see it through the manager.
  EXPECT_TRUE(app->GetStylePoolMgr().GetStyle(L"gts_mask_bkgnd"));
}

}  // namespace
