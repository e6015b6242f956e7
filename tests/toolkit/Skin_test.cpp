// Skins by state, scaled skins, the skin and style pools.
#include "tests/toolkit/ToolkitFixture.h"
#include "toolkit/res/SSkin.h"

using namespace SOUI;
using sandpiper::test::MatchesGolden;
using sandpiper::test::PixelAt;

namespace {

class SkinTest : public sandpiper::test::ToolkitTest {
 protected:
  SAutoRefPtr<IRenderTarget> Target(int w, int h) {
    SAutoRefPtr<IRenderTarget> rt = factory->CreateRenderTarget(w, h);
    return rt;
  }
};

// Asks for the system close button at scale 100, which has 4 states of 30 by 30 pixels each. Each
// state is drawn into its own fresh target, and pixel (2,2) is compared with the entry of `corner`
// for that state, so states 0 and 3 must leave the new target untouched.
TEST_F(SkinTest, ImageListDrawsTheAskedState) {
  ISkinObj* close = app->GetSkin(L"_skin.sys.btn.close", 100);
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->GetStates(), 4);
  EXPECT_EQ(close->GetSkinSize(), CSize(30, 30));
  // The generated image: state 1 fills #e81123, state 2 #f1707a, states 0 and 3 are clear.
  const std::uint32_t corner[] = {0x00000000u, 0xFFE81123u, 0xFFF1707Au, 0x00000000u};
  for (int s = 0; s < 4; ++s) {
    auto rt = Target(30, 30);
    close->DrawByState(rt, CRect(0, 0, 30, 30), s);
    EXPECT_EQ(PixelAt(rt, 2, 2), corner[s]) << "state " << s;
  }
}

// The skin has 8 states, so 8 is one past the last state and -1 is below the first. Both must draw
// exactly what state 0 draws.
TEST_F(SkinTest, AStateBeyondTheCountDrawsStateZeroAndIsLoggedOnce) {
  ISkinObj* check = app->GetSkin(L"_skin.sys.checkbox", 100);
  ASSERT_NE(check, nullptr);
  ASSERT_EQ(check->GetStates(), 8);
  auto zero = Target(16, 16), beyond = Target(16, 16), negative = Target(16, 16);
  check->DrawByState(zero, CRect(0, 0, 16, 16), 0);
  check->DrawByState(beyond, CRect(0, 0, 16, 16), 8);
  check->DrawByState(negative, CRect(0, 0, 16, 16), -1);
  auto a = zero->GetSnapshot(), b = beyond->GetSnapshot(), c = negative->GetSnapshot();
  // 256 is the 16 by 16 pixel count, so each comparison covers the whole target.
  EXPECT_TRUE(std::equal(a->GetPixelBits(), a->GetPixelBits() + 256, b->GetPixelBits()));
  EXPECT_TRUE(std::equal(a->GetPixelBits(), a->GetPixelBits() + 256, c->GetPixelBits()));
  std::string text = log->Text();
  ASSERT_NE(text.find("beyond"), std::string::npos) << text;
  // The message names the state and the skin. The second search starts past this message, so the
  // later draw at -1 must not add a second "beyond the 8 states" line for the same skin.
  std::size_t first = text.find("state 8 beyond the 8 states of skin \"_skin.sys.checkbox\"");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(text.find("beyond the 8 states", first + 30), std::string::npos);  // once per skin
}

// A scaled skin is a separate object from the 100 % one. Asking again, even with the name in other
// case, returns the same pointer. Sizes scale from 30: 200 % gives 60 and 150 % gives 45.
TEST_F(SkinTest, ScaledSkinsAreMadeOnceAndKeepTheirStates) {
  ISkinObj* at100 = app->GetSkin(L"_skin.sys.btn.close", 100);
  ISkinObj* at200 = app->GetSkin(L"_skin.sys.btn.close", 200);
  ASSERT_NE(at200, nullptr);
  EXPECT_NE(at100, at200);
  EXPECT_EQ(at200, app->GetSkin(L"_SKIN.SYS.BTN.CLOSE", 200));  // names without regard to case
  EXPECT_EQ(at200->GetSkinSize(), CSize(60, 60));
  EXPECT_EQ(at200->GetScale(), 200);
  EXPECT_EQ(app->GetSkin(L"_skin.sys.btn.close", 150)->GetSkinSize(), CSize(45, 45));
  auto rt = Target(60, 60);
  at200->DrawByState(rt, CRect(0, 0, 60, 60), 1);
  // Pixel (4,4) at 200 % corresponds to (2,2) at 100 %, so it must hold the state 1 colour from
  // the first test.
  EXPECT_EQ(PixelAt(rt, 4, 4), 0xFFE81123u);
  auto sb = dynamic_cast<SSkinScrollbar*>(app->GetSkin(L"_skin.sys.scrollbar", 150));
  ASSERT_NE(sb, nullptr);
  // 24 pixels is 16 scaled by 150 %.
  EXPECT_EQ(sb->GetSkinSize(), CSize(24, 24));
  EXPECT_EQ(sb->GetMargin(), CRect(5, 5, 5, 5));  // 3 at 150 %, rounded half up
}

// An unknown name and an empty name both give null, and the unknown name is logged.
TEST_F(SkinTest, MissingSkinsAndUnknownClassesFailCleanly) {
  EXPECT_EQ(app->GetSkin(L"no_such_skin", 100), nullptr);
  EXPECT_EQ(app->GetSkin(L"", 100), nullptr);
  EXPECT_TRUE(log->Contains("no skin named \"no_such_skin\""));
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(
      "<skin><imglist name='a' src='PNGSYSTEM:SYS_BTN_CLOSE' states='4'/><nosuchclass name='b'/><imglist src='x'/>"
      "<ImgList name='c' src='PNG:does_not_exist'/><imgframe name='d' src='PNGSYSTEM:SYS_BORDER' margin='1,2,3'/></skin>"));
  auto pool = MakeRef<SSkinPool>();
  // The unnamed imglist and the unknown class are logged and skipped. The count also shows that
  // the class name spelled "ImgList" still matches. The margin "1,2,3" has only three values, so d
  // keeps a zero margin.
  EXPECT_EQ(pool->LoadSkins(doc.child("skin")), 3);  // a, c (without a picture) and d (its bad margin ignored)
  EXPECT_TRUE(log->Contains("no skin class \"nosuchclass\""));
  EXPECT_TRUE(log->Contains("has no name"));
  EXPECT_TRUE(log->Contains("image \"PNG:does_not_exist\" of skin \"c\" not loaded"));
  ISkinObj* c = pool->GetSkin(L"c", 100);
  ASSERT_NE(c, nullptr);
  // A skin whose picture failed to load reports a zero size, and drawing it leaves the transparent
  // target at 0.
  EXPECT_EQ(c->GetSkinSize(), CSize(0, 0));
  auto rt = Target(8, 8);
  c->DrawByState(rt, CRect(0, 0, 8, 8), 0);  // nothing to draw, no crash
  EXPECT_EQ(PixelAt(rt, 1, 1), 0u);
  EXPECT_EQ(dynamic_cast<SSkinImgFrame*>(pool->GetSkin(L"d", 100))->GetMargin(), CRect(0, 0, 0, 0));
}

TEST_F(SkinTest, ColorRectAndButtonSkinsDrawByState) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(
      "<skin><colorrect name='cr' normal='#102030' pushed='#405060' disable='rgba(1,2,3,128)'/>"
      "<button name='btn' colorUp='#ffffff' colorDown='#ffffff' colorUpHover='#ff0000' colorDownHover='#ff0000'"
      " colorBorder='#000000' cornerSize='0'/></skin>"));
  auto pool = MakeRef<SSkinPool>();
  ASSERT_EQ(pool->LoadSkins(doc.child("skin")), 2);
  ISkinObj* cr = pool->GetSkin(L"cr", 100);
  // Colorrect states run normal, hover, pushed, disabled. The hover colour is not given, so state
  // 1 falls back to normal. Disabled is rgba(1,2,3,128), whose alpha is 0x80.
  const std::uint32_t expect[] = {0xFF102030u, 0xFF102030u /* no hover: normal */, 0xFF405060u, 0x80000102u};
  for (int s = 0; s < 4; ++s) {
    auto rt = Target(4, 4);
    cr->DrawByState(rt, CRect(0, 0, 4, 4), s);
    std::uint32_t p = PixelAt(rt, 1, 1);
    EXPECT_EQ(p >> 24, expect[s] >> 24) << s;
    // For state 3 only the alpha byte is compared, and the colour bytes go unchecked.
    if (s < 3) {
      EXPECT_EQ(p, expect[s]) << s;
    }
  }
  ISkinObj* btn = pool->GetSkin(L"btn", 100);
  auto rt = Target(20, 10);
  // State 1 picks the hover colours, so the middle of the 20 by 10 rectangle is red. The corner
  // size is 0, so column 0 holds the black border.
  btn->DrawByState(rt, CRect(0, 0, 20, 10), 1);
  EXPECT_EQ(PixelAt(rt, 10, 5), 0xFFFF0000u);
  EXPECT_EQ(PixelAt(rt, 0, 5), 0xFF000000u);  // the border
}

// Loads the program's global styles first. Pushed pools are searched from the top down before the
// global pool is searched.
TEST_F(SkinTest, StylePoolsStackOverTheGlobalPool) {
  LoadProgramResources();
  SStylePoolMgr& mgr = app->GetStylePoolMgr();
  EXPECT_STREQ(mgr.GetStyle(L"cls_txt_gray").attribute("colorText").value(), "@color/text_gray");
  EXPECT_FALSE(mgr.GetStyle(L"cls_none"));
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string("<style><class name='cls_txt_gray' colorText='#FF0000'/><cls_own font='size:20'/></style>"));
  auto a = MakeRef<SStylePool>(), b = MakeRef<SStylePool>();
  // Both forms count toward the 2: a class element with a name attribute, and an element whose own
  // name is the class.
  EXPECT_EQ(a->Init(doc.child("style")), 2);
  EXPECT_EQ(a->GetCount(), 2u);
  pugi::xml_document doc2;
  ASSERT_TRUE(doc2.load_string("<style><class name='CLS_OWN' font='size:30'/></style>"));
  b->Init(doc2.child("style"));
  mgr.PushStylePool(a);
  EXPECT_STREQ(mgr.GetStyle(L"cls_txt_gray").attribute("colorText").value(), "#FF0000");
  EXPECT_FALSE(mgr.GetStyle(L"cls_txt_gray").attribute("name"));  // the name is not an attribute of the class
  mgr.PushStylePool(b);
  EXPECT_STREQ(mgr.GetStyle(L"cls_own").attribute("font").value(), "size:30");
  // A pool that is not on top can be popped. The lookups after it show that b stays pushed and
  // that cls_txt_gray falls back to the global value.
  EXPECT_TRUE(mgr.PopStylePool(a));  // a window below the top closes first
  EXPECT_STREQ(mgr.GetStyle(L"cls_txt_gray").attribute("colorText").value(), "@color/text_gray");
  EXPECT_STREQ(mgr.GetStyle(L"cls_own").attribute("font").value(), "size:30");
  // a is no longer on the stack, so popping it again fails.
  EXPECT_FALSE(mgr.PopStylePool(a));
  EXPECT_TRUE(mgr.PopStylePool(b));
  EXPECT_EQ(mgr.Depth(), 0u);
  // RemoveAll empties the pool, and lookups in it then fail.
  a->RemoveAll();
  EXPECT_EQ(a->GetCount(), 0u);
  EXPECT_FALSE(a->GetStyle(L"cls_own"));
}

// Composes the system skins on one white target. Checkbox and radio states sit 22 pixels apart in
// 16 pixel cells, and close states sit 34 apart in 30 pixel cells. Button states are 76 wide at an
// 84 pixel stride.
TEST_F(SkinTest, GoldenSystemSkins) {
  auto rt = factory->CreateRenderTarget(360, 200);
  rt->ClearRect(CRect(0, 0, 360, 200), RGBA(255, 255, 255, 255));
  ISkinObj* check = app->GetSkin(L"_skin.sys.checkbox", 100);
  ISkinObj* radio = app->GetSkin(L"_skin.sys.radio", 100);
  for (int s = 0; s < 8; ++s) {
    check->DrawByState(rt, CRect(8 + s * 22, 8, 24 + s * 22, 24), s);
    radio->DrawByState(rt, CRect(8 + s * 22, 30, 24 + s * 22, 46), s);
  }
  ISkinObj* close = app->GetSkin(L"_skin.sys.btn.close", 100);
  ISkinObj* btn = app->GetSkin(L"_skin.sys.btn.normal", 100);
  for (int s = 0; s < 4; ++s) {
    close->DrawByState(rt, CRect(190 + s * 34, 8, 220 + s * 34, 38), s);
    btn->DrawByState(rt, CRect(8 + s * 84, 56, 84 + s * 84, 84), s);
  }
  auto* sb = dynamic_cast<SSkinScrollbar*>(app->GetSkin(L"_skin.sys.scrollbar", 100));
  ASSERT_NE(sb, nullptr);
  // Scrollbar parts are drawn with true into tall 16-wide rectangles and with false into wide
  // 16-high ones.
  sb->DrawPart(rt, SSkinScrollbar::kRail, 0, true, CRect(8, 92, 24, 192));
  sb->DrawPart(rt, SSkinScrollbar::kLineBack, 1, true, CRect(8, 92, 24, 108));
  sb->DrawPart(rt, SSkinScrollbar::kThumb, 2, true, CRect(8, 120, 24, 160));
  sb->DrawPart(rt, SSkinScrollbar::kLineForward, 0, true, CRect(8, 176, 24, 192));
  sb->DrawPart(rt, SSkinScrollbar::kRail, 0, false, CRect(32, 176, 200, 192));
  sb->DrawPart(rt, SSkinScrollbar::kThumb, 1, false, CRect(60, 176, 140, 192));
  app->GetSkin(L"_skin.sys.prog.bkgnd", 100)->DrawByState(rt, CRect(32, 100, 232, 108), 0);
  // The bar covers 120 of the 200 pixels of the background drawn under it.
  app->GetSkin(L"_skin.sys.prog.bar", 100)->DrawByState(rt, CRect(32, 100, 152, 108), 0);
  app->GetSkin(L"_skin.sys.menu.border", 100)->DrawByState(rt, CRect(32, 116, 160, 168), 0);
  app->GetSkin(L"_skin.sys.menu.skin", 100)->DrawByState(rt, CRect(34, 120, 158, 140), 1);
  app->GetSkin(L"_skin.sys.menu.check", 100)->DrawByState(rt, CRect(36, 122, 52, 138), 0);
  app->GetSkin(L"_skin.sys.menu.arrow", 100)->DrawByState(rt, CRect(140, 122, 156, 138), 1);
  app->GetSkin(L"_skin.sys.menu.sep", 100)->DrawByState(rt, CRect(34, 144, 158, 149), 0);
  // The 200 % close skin is drawn into its full 60 by 60 size.
  app->GetSkin(L"_skin.sys.btn.close", 200)->DrawByState(rt, CRect(250, 100, 310, 160), 1);
  app->GetSkin(L"_skin.sys.icons", 100)->DrawByState(rt, CRect(320, 100, 352, 132), 3);
  EXPECT_TRUE(MatchesGolden(rt, "system_skins"));
}

}  // namespace
