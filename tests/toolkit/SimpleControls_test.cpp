// The simple built-in controls: each one's look in its states (one golden strip per control),
// the events that injected input raises, and bad values refused or clamped with a log line.
#include "platform/core/Clock.h"
#include "platform/window/Window.h"
#include "platform/window/WindowBackEnd.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/toolkit/ControlTestHost.h"
#include "toolkit/controls/SAnimateImgWnd.h"
#include "toolkit/controls/SCmnCtrls.h"
#include "toolkit/controls/SProgress.h"
#include "toolkit/controls/STabCtrl.h"
#include "toolkit/core/SStringUtil.h"
#include "toolkit/window/SControls.h"

using namespace SOUI;
using namespace sandpiper::test;

namespace {

// Every test loads the program's resources and installs a FakeClock through ScopedClock, so timers
// and animations move only when Advance moves the clock.
class SimpleControlsTest : public ToolkitTest {
 public:
  void SetUp() override {
    ToolkitTest::SetUp();
    LoadProgramResources();
    clock = std::make_shared<FakeClock>();
    scoped = std::make_unique<platform::ScopedClock>(clock);
  }
  // The host window is destroyed while the fake clock is still installed and before the base
  // fixture tears down; a host whose window is already gone is only released.
  void TearDown() override {
    if (host && host->IsWindow()) host->DestroyWindow();
    host.reset();
    scoped.reset();
    ToolkitTest::TearDown();
  }
  // A 320 x 240 white host holding the elements.
  ControlHost& Make(const std::wstring& children) {
    // The 'elsewhere' strip covers 0..320 x 220..240, where Away points the mouse, so the pointer
    // can leave every control under test without leaving the host. A second call replaces the
    // previous host object.
    host = std::make_unique<ControlHost>(L"<SOUI width='320' height='240'><root colorBkgnd='#FFFFFF'>" + children +
                                         L"<window name='elsewhere' pos='0,220,@320,@20'/></root></SOUI>");
    EXPECT_NE(host->Show(), nullptr);
    return *host;
  }
  // Counts the host's recorded events whose id and name both match; each comparison adds 0 or 1.
  int Count(int id, const std::wstring& name) const {
    int n = 0;
    for (auto& e : host->events) n += e.first == id && e.second == name;
    return n;
  }
  void Hover(SWindow* w) { MouseAt(*host, WM_MOUSEMOVE, w->GetWindowRect().CenterPoint()); }
  void Away() { MouseAt(*host, WM_MOUSEMOVE, CPoint(300, 230)); }
  // Moves the clock in 10 ms steps and pumps messages after each, so timers due along the way fire
  // at each step rather than all at the end. A length that is not a multiple of 10 rounds up:
  // Advance(15) runs two steps, 20 ms.
  void Advance(std::uint64_t ms) {
    for (std::uint64_t t = 0; t < ms; t += 10) {
      clock->Advance(10);
      PumpMessages();
    }
  }

  // Held here for Advance and also by the ScopedClock that installs it.
  std::shared_ptr<FakeClock> clock;
  std::unique_ptr<platform::ScopedClock> scoped;
  // The host from the latest Make; Count, Hover and Away all use it, so Make must come first.
  std::unique_ptr<ControlHost> host;
};

// Each XML name must create an object through the application, and that object must report the
// same class name.
TEST_F(SimpleControlsTest, RegisteredUnderTheirXmlNames) {
  for (const wchar_t* name : {L"window", L"text", L"link", L"button", L"imgbtn", L"img", L"icon", L"check", L"progress",
                              L"animateimg", L"caption", L"tabctrl", L"page", L"edit"}) {
    SCOPED_TRACE(std::string(name, name + wcslen(name)));
    SAutoRefPtr<SObject> obj;
    obj.Attach(app->CreateObject(name, SOUI::Window));
    ASSERT_NE(obj, nullptr);
    EXPECT_TRUE(obj->IsClass(name));
  }
}

TEST_F(SimpleControlsTest, TextWrapsAndElides) {
  Make(L"<text name='t' pos='10,10,@120,@40' colorText='#222222'/>");
  auto* t = host->FindChildByName(L"t");
  struct Row {
    const char* what;
    std::vector<std::pair<std::wstring, std::wstring>> attrs;
  };
  // The rows apply to one text control in turn and their attributes accumulate: 'ellipsis' draws
  // the long text of 'clipped' with dotting on, 'multi-line' first turns dotting off, and
  // 'disabled' shows the centred text.
  std::vector<Row> rows = {
      {"one line", {{L"text", L"短文本 short"}}},
      {"clipped", {{L"text", L"a long line that does not fit the box"}}},
      {"ellipsis", {{L"dotted", L"1"}}},
      {"multi-line", {{L"dotted", L"0"}, {L"multiLines", L"1"}, {L"text", L"第一行 first line wraps to the next"}}},
      {"centred", {{L"multiLines", L"0"}, {L"align", L"center"}, {L"valign", L"middle"}, {L"text", L"居中"}}},
      {"disabled", {{L"enable", L"0"}}},
  };
  StateStrip strip(130, 50, static_cast<int>(rows.size()));
  for (auto& row : rows) {
    SCOPED_TRACE(row.what);
    for (auto& [n, v] : row.attrs) EXPECT_TRUE(SUCCEEDED(t->SetAttribute(n, v)));
    strip.Add(*host, t);
  }
  EXPECT_TRUE(MatchesGolden(strip.Target(), "ctl_text"));
}

TEST_F(SimpleControlsTest, TextLineSpacingSpreadsItsLinesAndGrowsItsHeight) {
  Make(L"<text name='t' pos='10,10' size='-1,-1' multiLines='1' colorText='#222222' text='one&#10;two&#10;three'/>");
  auto* t = host->FindChildByName2<SStatic>(L"t");
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->GetWindowText(), L"one\ntwo\nthree");
  host->UpdateWindow();
  // Height, width and inked area are taken before any spacing; the ink box later shows that the
  // spacing pushes the lines downward while their top stays put.
  const int plain = t->GetWindowRect().Height();
  const int width = t->GetWindowRect().Width();
  const CRect lines = InkBox(host->GetSurface(), t->GetWindowRect(), 40);
  // Three lines get two gaps; a newline that ends the text opens no line of its own.
  EXPECT_EQ(t->SetAttribute(L"interHeight", L"10"), S_OK);
  EXPECT_EQ(t->GetInterHeight(), 10);
  host->UpdateWindow();
  // Two gaps of 10 each: plain + 20.
  EXPECT_EQ(t->GetWindowRect().Height(), plain + 20);
  t->SetWindowText(L"one\ntwo\nthree\n");
  host->UpdateWindow();
  EXPECT_EQ(t->GetWindowRect().Height(), plain + 20);
  EXPECT_EQ(t->GetWindowRect().Width(), width);
  const CRect spread = InkBox(host->GetSurface(), t->GetWindowRect(), 40);
  EXPECT_EQ(spread.top, lines.top);
  EXPECT_EQ(spread.Height(), lines.Height() + 20);
  // A single-line text ignores it; a bad value is refused and the old one stays.
  EXPECT_EQ(t->SetAttribute(L"interHeight", L"-3"), E_INVALIDARG);
  EXPECT_EQ(t->GetInterHeight(), 10);
  EXPECT_EQ(t->SetAttribute(L"multiLines", L"0"), S_OK);
  host->UpdateWindow();
  EXPECT_LT(t->GetWindowRect().Height(), plain);
}

TEST_F(SimpleControlsTest, NoPrefixShowsAnAmpersandAsItselfAndMeasuresIt) {
  Make(L"<text name='t' pos='10,10' size='-1,-1' colorText='#222222' text='R&amp;D'/>");
  auto* t = host->FindChildByName2<SStatic>(L"t");
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->GetWindowText(), L"R&D");
  EXPECT_EQ(t->GetTextFormat() & DT_NOPREFIX, 0u);
  host->UpdateWindow();
  const int marked = t->GetWindowRect().Width();  // "&" taken as a mnemonic mark: "RD"
  // The flag is read back through GetTextFormat, so the attribute maps straight onto DT_NOPREFIX,
  // both on and off.
  EXPECT_EQ(t->SetAttribute(L"noPrefix", L"1"), S_OK);
  EXPECT_NE(t->GetTextFormat() & DT_NOPREFIX, 0u);
  host->UpdateWindow();
  EXPECT_GT(t->GetWindowRect().Width(), marked);  // the "&" is drawn and measured
  EXPECT_EQ(t->SetAttribute(L"noPrefix", L"0"), S_OK);
  EXPECT_EQ(t->GetTextFormat() & DT_NOPREFIX, 0u);
}

TEST_F(SimpleControlsTest, XmlEscapeKeepsMarkupAndLineBreaksAsText) {
  // Each of & < > " ' and tab, line feed and carriage return becomes an entity; other characters,
  // CJK included, pass through unchanged.
  EXPECT_EQ(XmlEscape(L"a&b<c>\"d\" 'e'\tf\ng\rh 中"), L"a&amp;b&lt;c&gt;&quot;d&quot; &apos;e&apos;&#9;f&#10;g&#13;h 中");
  Make(L"<window name='w' pos='0,0,@100,@100'/>");
  const std::wstring text = L"x=\"1\" <y/> & z\nnext";
  // The escaped text sits inside a double-quoted attribute; the created control reading back
  // exactly the original string shows that its quotes, markup and newline survived the parse.
  SWindow* made = host->FindChildByName(L"w")->CreateChildrenFromXmlText(L"<include><text name='made' text=\"" + XmlEscape(text) +
                                                              L"\"/></include>");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetWindowText(), text);
}

TEST_F(SimpleControlsTest, ButtonStatesClicksKeysAndAccelerator) {
  Make(L"<button name='b' pos='10,10,@100,@30' text='确定 OK' accel='ctrl+s'/><button name='c' pos='10,50,@100,@30' text='c'/>");
  auto* b = host->FindChildByName2<SButton>(L"b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetAccelKey(), CAccelerator('S', true, false, false).GetAcc());
  StateStrip strip(110, 40, 4);
  strip.Add(*host, b);  // normal
  Hover(b);
  strip.Add(*host, b);  // hover
  MouseAt(*host, WM_LBUTTONDOWN, b->GetWindowRect().CenterPoint());
  strip.Add(*host, b);  // pushed
  // The command comes with the release, not the press: after the down and up, exactly one EVT_CMD
  // from 'b' is recorded.
  MouseAt(*host, WM_LBUTTONUP, b->GetWindowRect().CenterPoint());
  EXPECT_EQ(Count(EVT_CMD, L"b"), 1);
  b->EnableWindow(false);
  // Disabled first, then the pointer moved away, so the last cell shows the disabled look without
  // hover.
  Away();
  strip.Add(*host, b);  // disabled
  EXPECT_TRUE(MatchesGolden(strip.Target(), "ctl_button"));

  struct Row {
    const char* what;
    std::function<void()> act;
    int clicks;
  };
  // The rows run in order on shared state: the disabled row leaves b disabled, the hidden row
  // re-enables and hides it, and the double-click row shows it again and repaints before clicking.
  // Events are cleared before each row so only its own clicks count.
  b->EnableWindow(true);
  std::vector<Row> rows = {
      {"accelerator from anywhere", [] { PressKey('S', {VK_CONTROL}); }, 1},
      {"the key without its modifier", [] { PressKey('S'); }, 0},
      {"Return while focused", [&] { b->SetFocus(), PressKey(VK_RETURN); }, 1},
      {"Space while focused", [&] { b->SetFocus(), PressKey(VK_SPACE); }, 1},
      {"Return while another has the focus", [&] { host->FindChildByName(L"c")->SetFocus(), PressKey(VK_RETURN); }, 0},
      {"accelerator of a disabled button", [&] { b->EnableWindow(false), PressKey('S', {VK_CONTROL}); }, 0},
      {"accelerator of a hidden button", [&] { b->EnableWindow(true), b->SetVisible(false), PressKey('S', {VK_CONTROL}); }, 0},
      {"the wheel over it", [&] {
         POINT s{b->GetWindowRect().CenterPoint().x, b->GetWindowRect().CenterPoint().y};
         // InjectMouseInput takes screen coordinates, so the button's centre is converted from
         // client space; -120 is one wheel notch toward the user.
         platform::ClientToScreen(host->m_hWnd, &s);
         platform::InjectMouseInput(WM_MOUSEWHEEL, s, -120);
         PumpMessages();
       }, 0},
      {"double click: the second press clicks again",
       [&] { b->SetVisible(true), host->UpdateWindow(), DoubleClickAt(*host, b->GetWindowRect().CenterPoint()); }, 1},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.what);
    host->events.clear();
    row.act();
    EXPECT_EQ(Count(EVT_CMD, L"b"), row.clicks);
  }
  // A key name that does not parse is refused, and the refusal is logged.
  EXPECT_EQ(b->SetAttribute(L"accel", L"ctrl+nokey"), E_INVALIDARG);
  EXPECT_TRUE(log->Contains("bad accelerator"));
}

TEST_F(SimpleControlsTest, LinkUnderlinesOnHoverAndClicks) {
  Make(L"<link name='l' pos='10,10,@120,@24' text='访问官网 link' href='https://example.invalid/'/><link pos='10,40,@80,@24' text='anon'/>");
  auto* l = host->FindChildByName2<SLink>(L"l");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->GetHref(), L"https://example.invalid/");
  EXPECT_EQ(l->GetAttribute(L"cursor"), L"hand");
  StateStrip strip(130, 32, 3);
  strip.Add(*host, l);
  Hover(l);
  strip.Add(*host, l);
  CRect under = l->GetWindowRect();
  EXPECT_FALSE(DarkBox(host->GetSurface(), under).IsRectEmpty());
  ClickAt(*host, l->GetWindowRect().CenterPoint());
  EXPECT_EQ(Count(EVT_CMD, L"l"), 1);
  // A link without id or name clicks too.
  int anon = 0;
  // The anonymous link has no name to look it up by, so it is taken as the root's second child;
  // its handler counts and then returns true.
  SWindow* a = host->GetRoot()->GetChildren()[1];
  a->SubscribeEvent(EVT_CMD, Subscriber([&](EventArgs*) { return ++anon, true; }));
  ClickAt(*host, a->GetWindowRect().CenterPoint());
  EXPECT_EQ(anon, 1);
  l->EnableWindow(false);
  Away();
  strip.Add(*host, l);
  EXPECT_TRUE(MatchesGolden(strip.Target(), "ctl_link"));
}

TEST_F(SimpleControlsTest, ImageButtonImageAndIcon) {
  Make(L"<imgbtn name='ib' pos='10,10,@30,@30' skin='_skin.sys.btn.close'/>"
       L"<img name='im' pos='60,10,@32,@32' skin='_skin.sys.icons'/>"
       L"<icon name='ic' pos='110,10,@40,@40' src='ICON_LOGO:32'/>");
  auto* ib = host->FindChildByName2<SImageButton>(L"ib");
  auto* im = host->FindChildByName2<SImageWnd>(L"im");
  auto* ic = host->FindChildByName2<SIconWnd>(L"ic");
  ASSERT_TRUE(ib && im && ic);
  EXPECT_FALSE(ib->IsFocusable());
  ASSERT_NE(ic->GetIcon(), nullptr);
  EXPECT_EQ(ic->GetIcon()->Size(), CSize(32, 32));
  StateStrip strip(160, 48, 4);
  // Four cells of one strip: plain, hover, pressed, then released, disabled and away. iconIndex
  // follows the step so each cell also shows another index of the icons skin, and the whole root
  // is captured; the release at step 3 gives the one command counted after the loop.
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    if (i == 1) Hover(ib);
    if (i == 2) MouseAt(*host, WM_LBUTTONDOWN, ib->GetWindowRect().CenterPoint());
    if (i == 3) MouseAt(*host, WM_LBUTTONUP, ib->GetWindowRect().CenterPoint()), ib->EnableWindow(false), Away();
    im->SetAttribute(L"iconIndex", std::to_wstring(i));
    strip.Add(*host, host->GetRoot(), 0);
  }
  EXPECT_EQ(Count(EVT_CMD, L"ib"), 1);
  EXPECT_TRUE(MatchesGolden(strip.Target(), "ctl_images"));
  // Bad values: refused, the old value stays.
  EXPECT_EQ(im->SetAttribute(L"iconIndex", L"-1"), E_INVALIDARG);
  EXPECT_EQ(im->GetIconIndex(), 3);
  EXPECT_EQ(ic->SetAttribute(L"src", L"NO_SUCH_ICON:16"), E_INVALIDARG);
  EXPECT_EQ(ic->SetAttribute(L"src", L"ICON_LOGO:0"), E_INVALIDARG);
  EXPECT_EQ(ic->GetIcon()->Size(), CSize(32, 32));
  EXPECT_TRUE(log->Contains("no icon"));
  // A scale change loads the icon again at the new size.
  host->SetScale(200);
  host->UpdateWindow();
  EXPECT_EQ(ic->GetIcon()->Size(), CSize(64, 64));
}

// The image window's own picture: stretched (nearest and smoothed), at its own size, tiled, and
// stretched keeping its proportions; the desired size follows the picture, else the skin.
TEST_F(SimpleControlsTest, ImageWindowDrawsItsPictureByTileModeAndFilter) {
  Make(L"<img name='near' pos='10,10,@40,@24'/>"
       L"<img name='smooth' pos='60,10,@40,@24'/>"
       L"<img name='own' pos='110,10,@40,@24' tile='1'/>"
       L"<img name='tiled' pos='160,10,@40,@24' tile='2'/>"
       L"<img name='aspect' pos='210,10,@40,@40' keepAspect='1'/>"
       L"<img name='skinned' pos='10,60,@32,@32' skin='_skin.sys.icons'/>"
       L"<img name='empty' pos='60,60,@32,@32'/>");
  // 4 x 2 opaque pixels: red, green, blue, black over white, blue, green, red.
  const std::uint32_t bits[8] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF000000,
                                 0xFFFFFFFF, 0xFF0000FF, 0xFF00FF00, 0xFFFF0000};
  SAutoRefPtr<IBitmap> picture = factory->CreateBitmap();
  ASSERT_TRUE(picture->Init(4, 2, bits));
  std::vector<SImageWnd*> images;
  for (const wchar_t* name : {L"near", L"smooth", L"own", L"tiled", L"aspect"}) {
    auto* im = host->FindChildByName2<SImageWnd>(name);
    ASSERT_NE(im, nullptr);
    im->SetImage(picture);
    images.push_back(im);
  }
  // Only 'smooth' gets the high filter; 'near' keeps the default, None.
  images[1]->SetFilterLevel(FilterLevel::High);
  EXPECT_EQ(images[0]->GetFilterLevel(), FilterLevel::None);
  // tile 1 reads as kTileNone and 2 as kTileRepeat; 0, used further down, is kTileStretch.
  EXPECT_EQ(images[2]->GetTileMode(), SImageWnd::kTileNone);
  EXPECT_EQ(images[3]->GetTileMode(), SImageWnd::kTileRepeat);
  EXPECT_TRUE(images[4]->IsKeepAspect());
  StateStrip strip(48, 48, 5);
  for (SImageWnd* im : images) strip.Add(*host, im);
  EXPECT_TRUE(MatchesGolden(strip.Target(), "ctl_img_modes"));

  IRenderTarget* rt = host->GetSurface();
  const CRect own = images[2]->GetWindowRect(), tiled = images[3]->GetWindowRect(), aspect = images[4]->GetWindowRect();
  // 'own' draws the 4 x 2 picture once at the top-left: (3, 1) is its last pixel, red, and column
  // 4 or row 2 is past it, where the white background shows. 'tiled' repeats it: (4, 2) wraps to
  // (0, 0), and (39, 23) to (39 % 4, 23 % 2) = (3, 1), both red.
  EXPECT_EQ(PixelAt(rt, own.left + 3, own.top + 1), 0xFFFF0000u) << "own size from the top-left";
  EXPECT_EQ(PixelAt(rt, own.left + 4, own.top), 0xFFFFFFFFu) << "nothing beyond the picture";
  EXPECT_EQ(PixelAt(rt, own.left, own.top + 2), 0xFFFFFFFFu);
  EXPECT_EQ(PixelAt(rt, tiled.left + 4, tiled.top + 2), 0xFFFF0000u) << "repeated";
  EXPECT_EQ(PixelAt(rt, tiled.left + 39, tiled.top + 23), 0xFFFF0000u);
  // 40 x 20 centred in 40 x 40.
  EXPECT_EQ(PixelAt(rt, aspect.left, aspect.top + 9), 0xFFFFFFFFu);
  EXPECT_EQ(PixelAt(rt, aspect.left, aspect.top + 10), 0xFFFF0000u);
  EXPECT_EQ(PixelAt(rt, aspect.right - 1, aspect.top + 29), 0xFFFF0000u);
  EXPECT_EQ(PixelAt(rt, aspect.right - 1, aspect.top + 30), 0xFFFFFFFFu);

  // Desired sizes: the picture's, else the skin's, else nothing.
  auto* skinned = host->FindChildByName2<SImageWnd>(L"skinned");
  auto* empty = host->FindChildByName2<SImageWnd>(L"empty");
  ASSERT_TRUE(skinned && empty);
  // The picture's 4 x 2 takes precedence over the skin; removing the picture falls back to the
  // skin's size, and with neither the size is zero.
  EXPECT_EQ(images[0]->MeasureContent(-1, -1), CSize(4, 2));
  EXPECT_EQ(skinned->MeasureContent(-1, -1), skinned->GetSkin()->GetSkinSize());
  EXPECT_NE(skinned->MeasureContent(-1, -1), CSize());
  EXPECT_EQ(empty->MeasureContent(-1, -1), CSize());
  skinned->SetImage(picture);
  EXPECT_EQ(skinned->MeasureContent(-1, -1), CSize(4, 2));
  skinned->SetImage(nullptr);
  EXPECT_EQ(skinned->MeasureContent(-1, -1), skinned->GetSkin()->GetSkinSize());

  // Bad tile modes are refused; the old one stays.
  struct Bad {
    const wchar_t* value;
  };
  // Refused: 3, past the modes 0..2; -1; a word; an empty string; and 4294967297, which is 2^32 +
  // 1 and would read as 1 if cut to 32 bits.
  for (const Bad& b : {Bad{L"3"}, Bad{L"-1"}, Bad{L"tile"}, Bad{L""}, Bad{L"4294967297"}}) {
    EXPECT_EQ(images[3]->SetAttribute(L"tile", b.value), E_INVALIDARG);
    EXPECT_EQ(images[3]->GetTileMode(), SImageWnd::kTileRepeat);
  }
  // The attribute name matches whatever its case, 0x0 is read as hex 0, stretch, and keepAspect
  // takes 'False'.
  EXPECT_EQ(images[3]->SetAttribute(L"TILE", L"0x0"), S_OK);
  EXPECT_EQ(images[3]->GetTileMode(), SImageWnd::kTileStretch);
  EXPECT_EQ(images[4]->SetAttribute(L"keepaspect", L"False"), S_OK);
  EXPECT_FALSE(images[4]->IsKeepAspect());
  EXPECT_TRUE(log->Contains("bad tile mode"));
}

TEST_F(SimpleControlsTest, CheckBoxTogglesBeforeItsCommand) {
  Make(L"<check name='ck' pos='10,10,@140,@24' text='记住密码 remember'/>");
  auto* ck = host->FindChildByName2<SCheckBox>(L"ck");
  ASSERT_NE(ck, nullptr);
  std::vector<bool> seen;
  // Records IsChecked as the command handler sees it, which shows that the toggle is done before
  // EVT_CMD is raised.
  ck->SubscribeEvent(EVT_CMD, Subscriber([&](EventArgs*) { return seen.push_back(ck->IsChecked()), false; }));
  StateStrip strip(150, 32, 5);
  strip.Add(*host, ck);  // unchecked
  Hover(ck);
  strip.Add(*host, ck);  // hover
  ClickAt(*host, ck->GetWindowRect().CenterPoint());
  EXPECT_TRUE(ck->IsChecked());
  EXPECT_TRUE(ck->IsFocused());
  strip.Add(*host, ck);  // checked, focused, hover
  Away();
  ck->KillFocus();
  strip.Add(*host, ck);  // checked
  ck->EnableWindow(false);
  strip.Add(*host, ck);  // checked, disabled
  EXPECT_TRUE(MatchesGolden(strip.Target(), "ctl_check"));
  ck->EnableWindow(true);
  ck->SetFocus();
  PressKey(VK_SPACE);
  EXPECT_FALSE(ck->IsChecked());
  // A press that leaves the box before the release changes nothing.
  MouseAt(*host, WM_LBUTTONDOWN, ck->GetWindowRect().CenterPoint());
  MouseAt(*host, WM_MOUSEMOVE, CPoint(300, 230));
  MouseAt(*host, WM_LBUTTONUP, CPoint(300, 230));
  EXPECT_FALSE(ck->IsChecked());
  // Exactly two commands: the click, seen checked, and Space, seen unchecked; the abandoned press
  // adds none.
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST_F(SimpleControlsTest, ProgressClampsAndMovesSmoothly) {
  Make(L"<progress name='p' pos='10,10,@200,@12' value='30'/>"
       L"<progress name='q' pos='10,30,@200,@20' min='10' max='20' value='15' showPercent='1' colorText='#000000'/>"
       L"<progress name='v' pos='220,10,@12,@80' vertical='1' bkgndSkin='_skin.sys.vert.prog.bkgnd' posSkin='_skin.sys.vert.prog.bar' value='75'/>");
  auto* p = host->FindChildByName2<SProgress>(L"p");
  auto* q = host->FindChildByName2<SProgress>(L"q");
  ASSERT_TRUE(p && q);
  EXPECT_EQ(p->GetValue(), 30);
  EXPECT_EQ(q->GetValue(), 15);
  struct Row {
    const char* what;
    int set;
    int expect;
    bool inside;
  };
  // SetValue reports whether the value was inside 0..100; outside it, the value is clamped and
  // logged. q, with range 10..20, follows at a tenth: 33 gives 13 and 100 gives 20.
  std::vector<Row> rows = {
      {"empty", 0, 0, true},
      {"a third", 33, 33, true},
      {"beyond the range", 150, 100, false},
      {"below the range", -2, 0, false},
      {"full", 100, 100, true},
  };
  StateStrip strip(250, 100, static_cast<int>(rows.size()));
  for (auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(p->SetValue(row.set), row.inside);
    EXPECT_EQ(p->GetValue(), row.expect);
    q->SetValue(10 + row.expect / 10);
    strip.Add(*host, host->GetRoot(), 0);
  }
  EXPECT_TRUE(MatchesGolden(strip.Target(), "ctl_progress"));
  EXPECT_TRUE(log->Contains("outside 0..100,clamped"));
  // An empty range is refused and the old one stays.
  EXPECT_FALSE(p->SetRange(5, 5));
  EXPECT_EQ(p->SetAttribute(L"max", L"-1"), E_INVALIDARG);
  int lo = 0, hi = 0;
  p->GetRange(&lo, &hi);
  EXPECT_EQ(std::make_pair(lo, hi), std::make_pair(0, 100));
  // The skins follow the scale.
  host->SetScale(150);
  host->UpdateWindow();
  EXPECT_EQ(p->GetPosSkin()->GetScale(), 150);
  EXPECT_EQ(p->GetBkgndSkin()->GetScale(), 150);
  host->SetScale(100);
  host->UpdateWindow();
  // Smooth: the drawn position follows on the timeline and arrives exactly.
  p->SetAttribute(L"smooth", L"1");
  // Setting 0 and waiting 500 ms lets any earlier motion settle, so the shown value starts at 0;
  // right after SetValue(100) nothing has moved yet.
  p->SetValue(0);
  Advance(500);
  EXPECT_EQ(p->GetShownValue(), 0);
  p->SetValue(100);
  EXPECT_EQ(p->GetShownValue(), 0);
  std::vector<int> path;
  // Sampled every 10 ms for at most 40 steps: the first step already shows 25, the values never go
  // down, the last is exactly 100, and more than five steps are taken, so it is no jump.
  for (int i = 0; i < 40 && p->GetShownValue() != 100; ++i) {
    Advance(10);
    path.push_back(p->GetShownValue());
  }
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), 25);
  EXPECT_EQ(path.back(), 100);
  EXPECT_TRUE(std::is_sorted(path.begin(), path.end()));
  EXPECT_GT(path.size(), 5u);
}

TEST_F(SimpleControlsTest, ProgressAttributesInAnyOrder) {
  Make(L"<progress name='late' value='500' max='1000'/>"
       L"<progress name='bad' min='9' max='3' value='50'/>"
       L"<progress name='over' max='10' value='11'/>");
  struct Row {
    const wchar_t* name;
    int min, max, value;
  };
  // 'late' gives its value before its max and still keeps 500, so value is not clamped to the
  // default 0..100 before max arrives; 'bad' has min above max and takes 0..100; 'over' is clamped
  // to its max, 10.
  for (const Row& row : {Row{L"late", 0, 1000, 500}, Row{L"bad", 0, 100, 50}, Row{L"over", 0, 10, 10}}) {
    SCOPED_TRACE(std::string(row.name, row.name + wcslen(row.name)));
    auto* p = host->FindChildByName2<SProgress>(row.name);
    ASSERT_NE(p, nullptr);
    int lo = -1, hi = -1;
    p->GetRange(&lo, &hi);
    EXPECT_EQ(std::make_tuple(lo, hi, p->GetValue()), std::make_tuple(row.min, row.max, row.value));
  }
  EXPECT_TRUE(log->Contains("empty range 9..3,0..100 taken"));
  EXPECT_TRUE(log->Contains("value 11 outside 0..10,clamped"));
}

TEST_F(SimpleControlsTest, AnimationPlaysItsFramesOnTheTimeline) {
  Make(L"<animateimg name='a' pos='10,10,@32,@32' skin='_skin.sys.icons' speed='50'/>"
       L"<animateimg name='once' pos='60,10,@32,@32' skin='_skin.sys.icons' speed='20' repeat='1'/>"
       L"<animateimg name='still' pos='110,10,@32,@32' skin='_skin.sys.icons' autoStart='0'/>");
  auto* a = host->FindChildByName2<SAnimateImgWnd>(L"a");
  auto* once = host->FindChildByName2<SAnimateImgWnd>(L"once");
  auto* still = host->FindChildByName2<SAnimateImgWnd>(L"still");
  ASSERT_TRUE(a && once && still);
  EXPECT_TRUE(a->IsPlaying());
  EXPECT_FALSE(still->IsPlaying());
  // Four frames at speed 50: each Advance(50) moves one frame, 0..3, and after 200 ms the
  // animation is back on 0.
  EXPECT_EQ(a->GetFrameCount(), 4);
  StateStrip strip(40, 40, 4);
  std::vector<int> frames;
  for (int i = 0; i < 4; ++i) {
    frames.push_back(a->GetFrame());
    strip.Add(*host, a);
    Advance(50);
  }
  EXPECT_EQ(frames, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(a->GetFrame(), 0);  // round again
  EXPECT_TRUE(MatchesGolden(strip.Target(), "ctl_animateimg"));
  // One round only: stops on the last frame.
  EXPECT_FALSE(once->IsPlaying());
  EXPECT_EQ(once->GetFrame(), 3);
  // Started from code; stopped from code.
  EXPECT_TRUE(still->Start());
  Advance(50);
  EXPECT_EQ(still->GetFrame(), 1);
  // After Stop, 200 ms leave the frame on 1; below, speed 0 is refused and 50 stays.
  still->Stop();
  Advance(200);
  EXPECT_EQ(still->GetFrame(), 1);
  EXPECT_EQ(a->SetAttribute(L"speed", L"0"), E_INVALIDARG);
  EXPECT_EQ(a->GetSpeed(), 50);
  // A window destroyed while playing leaves the timeline.
  a->DestroyWindow();
  Advance(100);
}

TEST_F(SimpleControlsTest, TabsSwitchPagesAndRefuseBadIndexes) {
  Make(L"<tabctrl name='tab' pos='10,10,@300,@160' tabWidth='80' curSel='1' colorText='#333333'>"
       L" <page title='常规'><text name='t0' pos='10,10' text='page zero'/></page>"
       L" <page title='高级' pos='99,99'><text name='t1' pos='10,10' text='page one'/></page>"
       L" <page title='关于'><text name='t2' pos='10,10' text='page two'/></page>"
       L"</tabctrl>");
  auto* tab = host->FindChildByName2<STabCtrl>(L"tab");
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->GetItemCount(), 3);
  EXPECT_EQ(tab->GetCurSel(), 1);
  EXPECT_TRUE(tab->GetItem(1)->IsVisible());
  EXPECT_FALSE(tab->GetItem(0)->IsVisible());
  // Each page fills the room under the tabs, whatever its own pos.
  EXPECT_EQ(tab->GetItem(1)->GetWindowRect(), CRect(10, 40, 310, 170));
  std::vector<std::pair<int, int>> changes;
  tab->SubscribeEvent(EVT_TAB_SELCHANGED, Subscriber([&](EventArgs* e) {
    auto* t = static_cast<EventTabSelChanged*>(e);
    return changes.emplace_back(t->uOldSel, t->uNewSel), true;
  }));
  StateStrip strip(310, 170, 3);
  strip.Add(*host, tab, 0);
  // The control's centre is page area, so no tab is hovered until the pointer reaches tab 2's
  // centre.
  Hover(tab);  // the middle of the control is page area, not a tab
  MouseAt(*host, WM_MOUSEMOVE, tab->GetTabRect(2).CenterPoint());
  EXPECT_EQ(tab->GetHoverTab(), 2);
  strip.Add(*host, tab, 0);
  struct Row {
    const char* what;
    std::function<void()> act;
    int sel;
  };
  // The rows share state, starting from selection 1: a click on the already selected tab, or 20
  // pixels past the last tab, changes nothing, and Left stops at tab 0 without wrapping. So seven
  // rows raise four changes, each recorded as (old, new).
  std::vector<Row> rows = {
      {"click on a tab", [&] { ClickAt(*host, tab->GetTabRect(2).CenterPoint()); }, 2},
      {"click on the selected tab", [&] { ClickAt(*host, tab->GetTabRect(2).CenterPoint()); }, 2},
      {"click beside the tabs", [&] { ClickAt(*host, CPoint(tab->GetTabRect(2).right + 20, tab->GetTabRect(2).CenterPoint().y)); }, 2},
      {"Left key", [] { PressKey(VK_LEFT); }, 1},
      {"Left key", [] { PressKey(VK_LEFT); }, 0},
      {"Left key at the first tab", [] { PressKey(VK_LEFT); }, 0},
      {"Right key", [] { PressKey(VK_RIGHT); }, 1},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.what);
    row.act();
    EXPECT_EQ(tab->GetCurSel(), row.sel);
  }
  EXPECT_EQ(changes, (std::vector<std::pair<int, int>>{{1, 2}, {2, 1}, {1, 0}, {0, 1}}));
  Away();
  // Pointer and focus are taken away before the last cell so it shows tab 0 without hover or
  // focus.
  tab->KillFocus();
  tab->SetCurSel(0);
  strip.Add(*host, tab, 0);
  EXPECT_TRUE(MatchesGolden(strip.Target(), "ctl_tabctrl"));
  changes.clear();
  // Indexes below 0 or from 3 up are refused: the selection stays 0, no event fires, and the
  // refusal is logged.
  for (int bad : {-2, -1, 3, 100}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(tab->SetCurSel(bad));
    EXPECT_EQ(tab->GetCurSel(), 0);
  }
  EXPECT_TRUE(changes.empty());
  EXPECT_TRUE(log->Contains("outside 3 pages,refused"));
  // A page added from code.
  EXPECT_EQ(tab->InsertItem(L"新页"), 3);
  EXPECT_TRUE(tab->SetCurSel(3));
  EXPECT_TRUE(tab->GetItem(3)->IsVisible());
}

TEST_F(SimpleControlsTest, BadStartSelectionOfATabControlIsLogged) {
  // curSel 7 with only two pages falls back to 0 and is logged.
  Make(L"<tabctrl name='tab' pos='0,0,-0,-0' curSel='7'><page title='a'/><page title='b'/></tabctrl>");
  auto* tab = host->FindChildByName2<STabCtrl>(L"tab");
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->GetCurSel(), 0);
  EXPECT_TRUE(log->Contains("curSel 7 outside 2 pages"));
}

}  // namespace
