// Fonts and text: the private font map, measuring against pango's own figures, the DrawText
// flags, ellipsis and accelerator marks, and a golden image of Latin and Chinese text.
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <fstream>
#include <iterator>

#include <openssl/evp.h>
#include "tests/fixtures/RunTool.h"
#include "tests/toolkit/ToolkitFixture.h"
#include "toolkit/core/SStringUtil.h"
#include "toolkit/render/SFontMap.h"
#include "toolkit/render/STextMeasurer.h"
#include "toolkit/res/SFontPool.h"

using namespace SOUI;
using sandpiper::test::InkBox;
using sandpiper::test::MatchesGolden;

namespace {

// Gives every test a 400 by 200 target cleared to opaque white.
class TextTest : public sandpiper::test::ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    rt = factory->CreateRenderTarget(400, 200);
    rt->ClearRect(CRect(0, 0, 400, 200), RGBA(255, 255, 255, 255));
  }
  SAutoRefPtr<IFont> Font(const std::wstring& desc) {
    // The description is parsed over defaults of an empty face, 12 px, weight 400 and no style
    // flags. For example, "size:14" changes only the size.
    return factory->CreateFont(ParseFontDesc(desc, FontDesc{L"", 12, 400, false, false, false}));
  }
  SAutoRefPtr<IRenderTarget> rt;
};

// Pango's figure for one line of text in the family at `px` pixels, on the system's own font
// map (not ours), with the same font options.
int PangoWidth(const std::string& family, int px, const std::string& utf8, bool bold = false) {
  // Uses pango's default cairo font map instead of SFontMap's. So a match in the measuring test
  // compares the toolkit against an independent layout of the same text.
  PangoContext* ctx = pango_font_map_create_context(pango_cairo_font_map_get_default());
  cairo_font_options_t* o = cairo_font_options_create();
  cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_SLIGHT);
  cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_ON);
  pango_cairo_context_set_font_options(ctx, o);
  cairo_font_options_destroy(o);
  // The language is set to zh-cn so that pango's font choice for mixed text is the same on both
  // sides.
  pango_context_set_language(ctx, pango_language_from_string("zh-cn"));
  PangoLayout* layout = pango_layout_new(ctx);
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, family.c_str());
  // Absolute size is in pango units: 12 px becomes 12 × PANGO_SCALE = 12 × 1024 = 12288.
  pango_font_description_set_absolute_size(d, px * PANGO_SCALE);
  if (bold) pango_font_description_set_weight(d, PANGO_WEIGHT_BOLD);
  pango_layout_set_font_description(layout, d);
  pango_layout_set_text(layout, utf8.c_str(), -1);
  int w = 0, h = 0;
  // Only the width is returned. The height is read and then discarded.
  pango_layout_get_pixel_size(layout, &w, &h);
  pango_font_description_free(d);
  g_object_unref(layout);
  g_object_unref(ctx);
  return w;
}

TEST_F(TextTest, SetupAndTheDefaultFaceDrawWithTheDebianCjkFont) {
  SFontMap& map = SFontMap::Instance();
  EXPECT_EQ(map.DefaultFamily(), L"WenQuanYi Zen Hei");
  EXPECT_NE(map.DefaultFontFile().find("wqy-zenhei"), std::string::npos);
  // Both the face "Setup" and an empty face resolve to the default family. A family that is
  // installed is used under the name it was asked by.
  EXPECT_EQ(Font(L"face:Setup,size:14")->FamilyUsed(), L"WenQuanYi Zen Hei");
  EXPECT_EQ(Font(L"size:14")->FamilyUsed(), L"WenQuanYi Zen Hei");
  EXPECT_EQ(Font(L"face:文泉驿等宽正黑,size:14")->FamilyUsed(), L"文泉驿等宽正黑");  // an installed family by its Chinese name
}

TEST_F(TextTest, AFaceThatNamesNoInstalledFontFallsBackToTheDefaultAndIsLogged) {
  // The unknown face falls back to the default, but the rest of the description still applies:
  // "bold:1" becomes weight 700.
  auto f = Font(L"face:No Such Font 123,size:14,bold:1");
  EXPECT_EQ(f->FamilyUsed(), L"WenQuanYi Zen Hei");
  EXPECT_EQ(f->Desc().weight, 700);
  EXPECT_TRUE(log->Contains("no installed font named \"No Such Font 123\""));
  // Bad keys and values are logged and skipped; the rest of the description still applies.
  FontDesc d = ParseFontDesc(L"size:abc,colour:red,italic:1,weight:5000", FontDesc{});
  EXPECT_EQ(d.size, 12);
  EXPECT_TRUE(d.italic);
  EXPECT_EQ(d.weight, 400);
  // Either quoting of the key in the log is accepted.
  EXPECT_TRUE(log->Contains("unknown key \\\"colour\\\"") || log->Contains("unknown key \"colour\""));
}

TEST_F(TextTest, ChineseTextHasRealGlyphs) {
  SAutoRefPtr<IFont> f = Font(L"face:Setup,size:16");
  rt->SelectFont(f);
  // Pango counts the characters it had to draw as boxes; a CJK font leaves none.
  PangoContext* ctx = pango_font_map_create_context(SFontMap::Instance().PangoMap());
  PangoLayout* layout = pango_layout_new(ctx);
  PangoFontDescription* d = pango_font_description_from_string("WenQuanYi Zen Hei 16px");
  pango_layout_set_font_description(layout, d);
  std::string text = WideToUtf8(L"一键重装系统，提示：下载完成");
  pango_layout_set_text(layout, text.c_str(), -1);
  EXPECT_EQ(pango_layout_get_unknown_glyphs_count(layout), 0);
  pango_font_description_free(d);
  g_object_unref(layout);
  g_object_unref(ctx);
  // And the two characters draw differently (not one box shape).
  rt->TextOut(0, 0, L"中");
  rt->TextOut(40, 0, L"国");
  EXPECT_FALSE(InkBox(rt, CRect(0, 0, 40, 30)).IsRectEmpty());
  EXPECT_FALSE(InkBox(rt, CRect(40, 0, 80, 30)).IsRectEmpty());
  SAutoRefPtr<IBitmap> snap = rt->GetSnapshot();
  // Counts the pixels that differ between the two 40 by 30 cells. More than 20 differing pixels
  // means the two glyphs have different shapes.
  int differ = 0;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) {
      differ += snap->GetPixelBits()[y * snap->Width() + x] != snap->GetPixelBits()[y * snap->Width() + x + 40];
    }
  }
  EXPECT_GT(differ, 20);
}

TEST_F(TextTest, MeasuringMatchesPangosOwnFigures) {
  struct Case {
    const wchar_t* text;
    int px;
    bool bold;
  } cases[] = {
      {L"Download complete", 12, false},
      {L"重装系统", 14, false},
      {L"Windows 10 专业版 64位", 14, false},
      {L"剩余磁盘空间不足 (1GB)", 20, true},
  };
  for (const Case& c : cases) {
    // Only the family, size and weight are given, and the weight is 700 for bold cases and 400
    // otherwise. Width must equal pango's figure exactly, and height must equal the font's line
    // height.
    SAutoRefPtr<IFont> f = factory->CreateFont(FontDesc{L"WenQuanYi Zen Hei", c.px, c.bold ? 700 : 400});
    rt->SelectFont(f);
    CSize sz = rt->MeasureText(c.text);
    EXPECT_EQ(sz.cx, PangoWidth("WenQuanYi Zen Hei", c.px, WideToUtf8(c.text), c.bold)) << WideToUtf8(c.text);
    EXPECT_EQ(sz.cy, f->Height());
    EXPECT_GE(sz.cy, c.px);
  }
  // Zen Hei's CJK glyphs are one em wide: four characters at 14 px are 56 px.
  rt->SelectFont(factory->CreateFont(FontDesc{L"Setup", 14}));
  EXPECT_EQ(rt->MeasureText(L"重装系统").cx, 56);
  // Empty text measures 0 wide.
  EXPECT_EQ(rt->MeasureText(L"").cx, 0);
}

// Caret positions from one layout are the widths of the text before each position, as measured
// one prefix at a time.
TEST_F(TextTest, CaretOffsetsEqualTheWidthsOfEachStart) {
  struct Case {
    const char* what;
    std::wstring text;
    int px;
    bool bold;
  };
  const std::vector<Case> cases = {
      {"ASCII", L"Download complete, 100%", 12, false},
      {"ASCII bold", L"Windows 10 Pro x64", 16, true},
      {"CJK", L"剩余磁盘空间不足", 14, false},
      {"CJK and ASCII", L"Pebble一键重装系统 v3.5", 14, false},
      {"combining marks", L"e\u0301te\u0301 cafe\u0301 n\u0303o", 14, false},
      {"emoji beyond the basic plane", L"a\U0001F600b\U0001F680\U0001F600c", 14, false},
      {"a UTF-16 pair in the wide text", L"x\xD83D\xDE00y", 14, false},
      {"tabs", L"a\tbc\t\tdef\tg", 14, false},
      {"several lines", L"first line\nsecond 行\r\nthird", 14, false},
      {"blanks at both ends", L"  spaced  ", 14, false},
      {"one character", L"W", 20, false},
  };
  // Offsets come one per wide-string unit boundary, hence size + 1. For example, "W" gives {0,
  // width of "W"}.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rt->SelectFont(factory->CreateFont(FontDesc{L"Setup", c.px, c.bold ? 700 : 400}));
    const std::vector<int> offsets = rt->MeasureCaretOffsets(c.text);
    ASSERT_EQ(offsets.size(), c.text.size() + 1);
    EXPECT_EQ(offsets[0], 0);
    for (std::size_t i = 1; i <= c.text.size(); ++i) {
      const wchar_t unit = c.text[i - 1];
      const bool insidePair = unit >= 0xD800 && unit <= 0xDBFF;
      const bool beforeMark = i < c.text.size() && c.text[i] >= 0x0300 && c.text[i] <= 0x036F;
      if (insidePair || beforeMark) {
        // A cut inside a character or before its mark stands at the end of the whole.
        EXPECT_EQ(offsets[i], offsets[i + 1]) << i;
        continue;
      }
      // Every other position must equal the width of the text before it, measured on its own.
      EXPECT_EQ(offsets[i], rt->MeasureText(std::wstring_view(c.text).substr(0, i)).cx) << i;
    }
  }
  // Empty text still has the single caret position 0.
  EXPECT_EQ(rt->MeasureCaretOffsets(L""), std::vector<int>{0});
}

TEST_F(TextTest, CalcRectFollowsTheFormat) {
  rt->SelectFont(factory->CreateFont(FontDesc{L"Setup", 14}));
  int line = rt->GetCurrentFont()->Height();
  // The width of the whole phrase on one line is the expected width wherever a case gives -1.
  CSize one = rt->MeasureText(L"重装系统 重装系统");
  struct Case {
    const wchar_t* text;
    UINT format;
    int width;  // of the given rectangle
    int lines;  // expected line count
    int cx;     // expected width, -1: the one-line width
  } cases[] = {
      {L"重装系统 重装系统", DT_SINGLELINE, 40, 1, -1},
      {L"重装系统 重装系统", DT_WORDBREAK, 1000, 1, -1},
      {L"重装系统 重装系统", DT_WORDBREAK, 60, 2, 56},     // breaks at the blank
      {L"重装系统\n重装系统", DT_SINGLELINE, 1000, 1, -1},  // line end shows as a blank
      {L"重装系统\n重装系统", 0, 1000, 2, 56},
      {L"重装系统\r\n重装系统\n\n重装", 0, 1000, 4, 56},
  };
  for (const Case& c : cases) {
    // The rectangle starts at (10,20) and is 10 high. DT_CALCRECT must keep the left and top, set
    // the height to the returned height, and set the width to the widest line.
    CRect rc(10, 20, 10 + c.width, 20 + 10);
    int h = rt->DrawText(c.text, rc, c.format | DT_CALCRECT);
    EXPECT_EQ(h, c.lines * line) << WideToUtf8(c.text) << " format " << c.format;
    EXPECT_EQ(rc.Height(), h);
    EXPECT_EQ(rc.left, 10);
    EXPECT_EQ(rc.top, 20);
    EXPECT_EQ(rc.Width(), c.cx < 0 ? one.cx : c.cx) << WideToUtf8(c.text);
  }
  // Measuring draws nothing.
  EXPECT_TRUE(InkBox(rt, CRect(0, 0, 400, 200), 0).IsRectEmpty() == false);  // the white background
  // Every pixel must still be the 0xFFFFFFFF white from SetUp, so DT_CALCRECT drew nothing.
  SAutoRefPtr<IBitmap> snap = rt->GetSnapshot();
  for (int i = 0; i < snap->Width() * snap->Height(); ++i) ASSERT_EQ(snap->GetPixelBits()[i], 0xFFFFFFFFu) << i;
}

TEST_F(TextTest, EndEllipsisCutsBetweenWholeCharacters) {
  rt->SelectFont(factory->CreateFont(FontDesc{L"Setup", 14}));
  struct Case {
    std::wstring text;
    int width;
  } cases[] = {
      {L"Windows 10 专业版 64位 镜像文件", 120},
      {L"重装系统重装系统重装系统", 70},
      {L"ab\U00020000\U00020001\U00020002\U00020003cd", 50},  // characters beyond the BMP
      {std::wstring(L"ab") + wchar_t(0xD840) + wchar_t(0xDC00) + wchar_t(0xD840) + wchar_t(0xDC01) +
           wchar_t(0xD840) + wchar_t(0xDC02) + L"xyz",
       40},  // UTF-16 pairs that reached a wide string stay whole
  };
  for (const Case& c : cases) {
    CRect rc(0, 0, c.width, 30);
    std::wstring shown;
    // `shown` receives the text as it was actually laid out, with "..." attached.
    rt->DrawText(c.text, rc, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX, &shown);
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(shown.substr(shown.size() - 3), L"...");
    std::wstring kept = shown.substr(0, shown.size() - 3);
    // The kept part must be an unchanged prefix of the original and must not end on a high
    // surrogate.
    EXPECT_EQ(c.text.compare(0, kept.size(), kept), 0) << "the shown text starts the original";
    EXPECT_LT(kept.size(), c.text.size());
    if (!kept.empty()) {
      wchar_t last = kept.back();
      EXPECT_FALSE(last >= 0xD800 && last <= 0xDBFF) << "cut inside a surrogate pair";
    }
    EXPECT_LE(rt->MeasureText(shown).cx, c.width);
    // One more character would not fit.
    if (kept.size() < c.text.size()) {
      // Advances over two units when the next character is a surrogate pair, so the pair is
      // measured whole. Adding that one character plus "..." must exceed the width.
      std::size_t next = kept.size() + ((c.text[kept.size()] >= 0xD800 && c.text[kept.size()] <= 0xDBFF) ? 2 : 1);
      EXPECT_GT(rt->MeasureText(c.text.substr(0, next) + L"...").cx, c.width);
    }
  }
  // Text that fits is left alone.
  std::wstring shown;
  CRect wide(0, 0, 300, 30);
  rt->DrawText(L"重装系统", wide, DT_SINGLELINE | DT_END_ELLIPSIS, &shown);
  EXPECT_EQ(shown, L"重装系统");
}

TEST_F(TextTest, WrappedEllipsisEndsTheLastLineThatFits) {
  rt->SelectFont(factory->CreateFont(FontDesc{L"Setup", 14}));
  int line = rt->GetCurrentFont()->Height();
  std::wstring text = L"加载失败，请检查电脑网络状态后再试一次，或者联系客服获得帮助";
  // Two and a half lines tall: with a line height of 18 that is 36 + 9 = 45, so only two whole
  // lines fit.
  CRect rc(0, 0, 100, 2 * line + line / 2);  // room for two lines
  std::wstring shown;
  rt->DrawText(text, rc, DT_WORDBREAK | DT_END_ELLIPSIS, &shown);
  EXPECT_EQ(shown.substr(shown.size() - 3), L"...");
  CRect calc(0, 0, 100, 0);
  // The shown text wraps to exactly two lines at the same width, while the full text needs more
  // than two.
  EXPECT_EQ(rt->DrawText(shown, calc, DT_WORDBREAK | DT_CALCRECT | DT_NOPREFIX), 2 * line);
  CRect all(0, 0, 100, 0);
  EXPECT_GT(rt->DrawText(text, all, DT_WORDBREAK | DT_CALCRECT), 2 * line);
}

TEST_F(TextTest, AcceleratorMarksAreStrippedUnlessNoPrefix) {
  rt->SelectFont(factory->CreateFont(FontDesc{L"Setup", 14}));
  struct Case {
    const wchar_t* text;
    UINT format;
    const wchar_t* shown;
  } cases[] = {
      {L"&Save", DT_SINGLELINE, L"Save"},
      {L"Save && Exit", DT_SINGLELINE, L"Save & Exit"},
      {L"&Save", DT_SINGLELINE | DT_NOPREFIX, L"&Save"},
      {L"tail&", DT_SINGLELINE, L"tail"},
  };
  for (const Case& c : cases) {
    CRect rc(0, 0, 300, 30);
    std::wstring shown;
    rt->DrawText(c.text, rc, c.format, &shown);
    EXPECT_EQ(shown, c.shown) << WideToUtf8(c.text);
  }
}

TEST_F(TextTest, AlignmentPlacesTheInk) {
  rt->SelectFont(factory->CreateFont(FontDesc{L"Setup", 16}));
  rt->SetTextColor(RGBA(0, 0, 0, 255));
  // Clears the target to transparent, draws into the 200 by 100 rectangle at (20,20), and returns
  // the bounding box of the ink.
  auto ink = [&](UINT fmt) {
    rt->ClearRect(CRect(0, 0, 400, 200), RGBA(0, 0, 0, 0));
    CRect rc(20, 20, 220, 120);
    rt->DrawText(L"重装系统", rc, fmt);
    return InkBox(rt, CRect(0, 0, 400, 200));
  };
  CRect left = ink(DT_SINGLELINE), center = ink(DT_SINGLELINE | DT_CENTER | DT_VCENTER), right = ink(DT_SINGLELINE | DT_RIGHT | DT_BOTTOM);
  EXPECT_NEAR(left.left, 20, 3);
  EXPECT_NEAR(left.top, 20, 6);
  // The rectangle's centre is ((20+220)/2, (20+120)/2) = (120, 70). The tolerances are 2
  // horizontally and 3 vertically.
  EXPECT_NEAR((center.left + center.right) / 2, 120, 2);
  EXPECT_NEAR((center.top + center.bottom) / 2, 70, 3);
  EXPECT_NEAR(right.right, 220, 3);
  EXPECT_NEAR(right.bottom, 120, 6);
  // Clipped to the rectangle unless DT_NOCLIP.
  CRect tiny(300, 150, 310, 160);
  rt->ClearRect(CRect(0, 0, 400, 200), RGBA(0, 0, 0, 0));
  rt->DrawText(L"重装系统", tiny, DT_SINGLELINE);
  CRect box = InkBox(rt, CRect(0, 0, 400, 200), 0);
  EXPECT_TRUE(box.IsRectEmpty() || (box.right <= 310 && box.bottom <= 160));
}

TEST_F(TextTest, GoldenText) {
  auto g = factory->CreateRenderTarget(360, 240);
  g->ClearRect(CRect(0, 0, 360, 240), RGBA(255, 255, 255, 255));
  g->SetTextColor(RGBA(0x33, 0x33, 0x33, 255));
  g->SelectFont(Font(L"face:Setup,size:12"));
  g->TextOut(8, 6, L"Pebble一键重装系统 12px");
  g->SelectFont(Font(L"face:Setup,size:16,bold:1"));
  g->TextOut(8, 24, L"剩余磁盘空间不足 Bold 16");
  g->SelectFont(Font(L"face:Setup,size:14,underline:1"));
  g->SetTextColor(RGBA(0x2F, 0x80, 0xED, 255));
  g->TextOut(8, 48, L"联系客服 underline");
  g->SetTextColor(RGBA(0, 0, 0, 255));
  g->SelectFont(Font(L"face:Setup,size:14"));
  auto pen = factory->CreatePen(PS_SOLID, RGBA(0xCC, 0xCC, 0xCC, 255), 1);
  g->SelectPen(pen);
  // Each box gets an outline in the grey pen and then the same label with a different alignment.
  const CRect boxes[] = {CRect(8, 72, 118, 102), CRect(124, 72, 234, 102), CRect(240, 72, 350, 102)};
  const UINT fmts[] = {DT_SINGLELINE | DT_VCENTER, DT_SINGLELINE | DT_CENTER | DT_VCENTER,
                       DT_SINGLELINE | DT_RIGHT | DT_BOTTOM};
  for (int i = 0; i < 3; ++i) {
    CRect rc = boxes[i];
    g->DrawRectangle(rc);
    g->DrawText(L"提示 Tip", rc, fmts[i]);
  }
  CRect para(8, 110, 178, 190);
  g->DrawRectangle(para);
  // A mixed Chinese and English paragraph wraps inside the 170 pixel box.
  g->DrawText(L"检测到程序不完整，请重新下载安装！The installation is incomplete.", para, DT_WORDBREAK);
  CRect elided(186, 110, 350, 130);
  g->DrawRectangle(elided);
  g->DrawText(L"Windows 10 专业版 64位 镜像文件.iso", elided, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
  CRect wrapped(186, 136, 350, 190);
  g->DrawRectangle(wrapped);
  g->DrawText(L"加载失败，请检查电脑网络状态后再试一次，或者联系客服获得帮助", wrapped, DT_WORDBREAK | DT_END_ELLIPSIS);
  CRect accel(8, 200, 178, 230);
  // Combines a leading mark, a doubled mark and a mark inside the Chinese label.
  g->DrawText(L"&Save && 保存(&S)", accel, DT_SINGLELINE | DT_VCENTER);
  EXPECT_TRUE(MatchesGolden(g, "text"));
}

TEST(FontPin, TheFontFileIsTheOneTheGoldenImagesWereDrawnWith) {
  // Golden text images depend on the exact font file: scripts/install-deps.sh pins the package.
  const std::string bytes = sandpiper::test::ReadFileBytes(SFontMap::Instance().DefaultFontFile());
  // An empty read means the default font file is missing or unreadable. The file name is printed
  // with the failure.
  ASSERT_FALSE(bytes.empty()) << SFontMap::Instance().DefaultFontFile();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  ASSERT_TRUE(EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr));
  // 33 bytes hold 32 hex digits and the terminator. Each snprintf call writes two digits and a
  // NUL, and the next call overwrites that NUL.
  char hex[33] = {};
  for (unsigned i = 0; i < len && i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  // ">>" reads the first blank-separated token. If the file is missing, `expected` stays empty and
  // the comparison fails.
  std::ifstream pin(std::string(SANDPIPER_TOOLKIT_GOLDEN_DIR) + "/font.md5");
  std::string expected;
  pin >> expected;
  EXPECT_EQ(std::string(hex), expected) << "the CJK font differs from the pinned fonts-wqy-zenhei; golden text "
                                           "images will not match";
}

}  // namespace

namespace {

TEST_F(TextTest, MeasurerAgreesWithTheRenderTarget) {
  // Measures with a font directly, without selecting it on a target. The results must match the
  // target's results for the same font.
  STextMeasurer m(factory);
  SAutoRefPtr<IFont> f = Font(L"face:Setup,size:14");
  rt->SelectFont(f);
  EXPECT_EQ(m.MeasureText(f, L"重装系统 OK"), rt->MeasureText(L"重装系统 OK"));
  EXPECT_EQ(m.CalcTextSize(f, L"", DT_SINGLELINE), CSize(0, 0));
  // Wrapping at 60 pixels gives the same 2 lines of 56 that DT_CALCRECT gave.
  CSize two = m.CalcTextSize(f, L"重装系统 重装系统", DT_WORDBREAK | DT_CENTER, 60);
  EXPECT_EQ(two, CSize(56, 2 * f->Height()));
  // Without a font the factory's default font measures.
  EXPECT_EQ(m.MeasureText(nullptr, L"ab").cy, factory->GetDefaultFont()->Height());
}

}  // namespace

namespace {

// A window stub with a fixed 60 by 40 text rectangle and a word-breaking, centred format. Each
// test assigns the font.
struct MeasuredWindow : ui_text::IMeasuredWindow, IMeasuredFont {
  RECT GetTextRect() const override { return {0, 0, 60, 40}; }
  UINT GetTextFormat() const override { return DT_WORDBREAK | DT_CENTER; }
  IFont* GetMeasureFont() const override { return font; }
  IFont* font = nullptr;
};

TEST_F(TextTest, TheToolkitMeasurerReplacesTheFixedMetrics) {
  SUiTextMeasurer real(factory);
  // The expectations below rely on `scoped` routing the free measuring functions through `real`
  // while it lives.
  ui_text::ScopedTextMeasurer scoped(&real);
  SAutoRefPtr<IFont> f = Font(L"face:Setup,size:14");
  MeasuredWindow w;
  w.font = f;
  rt->SelectFont(f);
  TextSize one = MeasureWindowText(&w, L"重装系统 OK");
  CSize expect = rt->MeasureText(L"重装系统 OK");
  EXPECT_EQ(one.cx, expect.cx);
  EXPECT_EQ(one.cy, f->Height());
  // The width of 60 comes from GetTextRect, so the text breaks at the blank into two 56 pixel
  // lines.
  TextSize wrapped = MeasureWindowTextWrapped(&w, L"重装系统 重装系统", false);  // breaks at 60 px
  EXPECT_EQ(wrapped.cx, 56);
  EXPECT_EQ(wrapped.cy, 2 * f->Height());
  // Elision measures with the real font: the result fits the width and ends in "...".
  std::wstring cut = ElideTextEnd(&w, L"Windows 10 专业版 64位", RECT{0, 0, 80, 20});
  EXPECT_EQ(cut.substr(cut.size() - 3), L"...");
  EXPECT_LE(rt->MeasureText(cut).cx, 80);
}

}  // namespace
