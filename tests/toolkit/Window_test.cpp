// The window tree without a host: creation from XML, attributes, finding, layout and events.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/toolkit/ToolkitFixture.h"
#include "toolkit/window/SControls.h"
#include "toolkit/window/SWindow.h"

using namespace SOUI;
using namespace sandpiper::test;
namespace fs = std::filesystem;

namespace {

// Each test builds under a fresh hostless root; TearDown destroys that tree before the base
// releases the application, log and factory.
class WindowTest : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    root = SAutoRefPtr<SWindow>::Adopt(new SWindow());
  }
  void TearDown() override {
    root->DestroyWindow();
    root = nullptr;
    ToolkitTest::TearDown();
  }
  // Builds the children from XML text and lays them out in a parent of w x h.
  void Build(const std::wstring& xml, int w = 400, int h = 300) {
    // Wrapping in <include> lets a case give several sibling elements at once; the root is sized
    // and laid out only after they exist.
    ASSERT_TRUE(root->CreateChildrenFromXmlText(L"<include>" + xml + L"</include>")) << WideToUtf8(xml);
    root->Move(CRect(0, 0, w, h));
    root->UpdateLayout();
  }
  CRect RectOf(const std::wstring& name) {
    SWindow* w = root->FindChildByName(name);
    EXPECT_NE(w, nullptr) << WideToUtf8(name);
    // A missing window yields (-1,-1,-1,-1), so the comparison fails instead of dereferencing
    // null.
    return w ? w->GetWindowRect() : CRect(-1, -1, -1, -1);
  }
  SAutoRefPtr<SWindow> root;
};

struct LayoutCase {
  const wchar_t* xml;
  const wchar_t* name;
  // The rectangle expected for the window named `name` after Build lays the xml out in a 400 x 300
  // parent.
  CRect expected;
};

// Worked numbers: a centred 100 x 50 with offset -0.5 moves back half its size from (200,150) to
// (150,125). -30% from the right is 400 - 120 = 280. '[5' after a sibling ending at 110 starts at
// 115. ']10' ends 10 before the next sibling's left edge 200, and '}10' ends 10 before its right
// edge 250. Wrapping a 30 x 40 child at (5,5) gives 35 x 45, or 39 x 49 with padding 2 on each
// side.
TEST_F(WindowTest, LayoutTableOfRectangles) {
  // More numbers: margin 1+3 and 2+4 around a 30 x 40 child give 34 x 46. Extend puts 5 after the
  // first 10-wide child and 3 before e, so e starts at 18 and 4 down. Grid columns of 50 with 10
  // between start at 0, 60 and 120, and row 1 at 20 + 5 = 25, so a span of 2 from column 1 covers
  // 60 to 170. Two weighted fill columns share 220 - 20, so the second gets 120 to 220.
  const LayoutCase cases[] = {
      // Absolute positions from the edges, the centre, percentages.
      {L"<window name='w' pos='10,20,-10,-20'/>", L"w", {10, 20, 390, 280}},
      {L"<window name='w' pos='0,0,-0,-0'/>", L"w", {0, 0, 400, 300}},
      {L"<window name='w' pos='10,20' size='100,50'/>", L"w", {10, 20, 110, 70}},
      {L"<window name='w' pos='10,20' width='30' height='40'/>", L"w", {10, 20, 40, 60}},
      {L"<window name='w' pos='|0,|0' size='100,50' offset='-0.5,-0.5'/>", L"w", {150, 125, 250, 175}},
      {L"<window name='w' pos='|-50,|10,|50,-0'/>", L"w", {150, 160, 250, 300}},
      {L"<window name='w' pos='50%,25%,100%,75%'/>", L"w", {200, 75, 400, 225}},
      {L"<window name='w' pos='-30%,0,-0,@10'/>", L"w", {280, 0, 400, 10}},
      {L"<window name='w' pos='5,6,@70,@80'/>", L"w", {5, 6, 75, 86}},
      // Siblings: after the previous one's far edge, from its near edge, before the next one.
      {L"<window name='a' pos='10,10,@100,@20'/><window name='b' pos='[5,{0,@50,@20'/>", L"b", {115, 10, 165, 30}},
      {L"<window name='a' pos='10,10,@100,@20'/><window name='b' pos='{0,[4,@50,@20'/>", L"b", {10, 34, 60, 54}},
      {L"<window name='a' pos='0,0,]10,@20'/><window name='b' pos='200,0,@50,@20'/>", L"a", {0, 0, 190, 20}},
      {L"<window name='a' pos='0,0,}10,@20'/><window name='b' pos='200,0,@50,@20'/>", L"a", {0, 0, 240, 20}},
      {L"<window name='a' pos='0,0,@10,@30'/><window name='b' pos='10,[5,-10,@40'/>", L"b", {10, 35, 390, 75}},
      // No previous sibling: the parent's edge.
      {L"<window name='a' pos='[7,[8,@10,@10'/>", L"a", {7, 8, 17, 18}},
      // Fill (-2) from x1/y1 to the parent's edge, wrap (-1) to the content.
      {L"<window name='w' pos='10,10' size='-2,-2'/>", L"w", {10, 10, 400, 300}},
      {L"<window name='w' pos='0,0' size='-1,-1'><window pos='5,5' size='30,40'/></window>", L"w", {0, 0, 35, 45}},
      {L"<window name='w' pos='0,0' size='-1,-1' padding='2'><window pos='5,5' size='30,40'/></window>", L"w",
       {0, 0, 39, 49}},
      {L"<window name='w' pos='0,0' size='-1,-1' margin='1,2,3,4'><window pos='0,0' size='30,40'/></window>", L"w",
       {0, 0, 34, 46}},
      // Padding moves children in.
      {L"<window pos='0,0,-0,-0' padding='10,20,30,40'><window name='c' pos='0,0,-0,-0'/></window>", L"c",
       {10, 20, 370, 260}},
      // Linear: vertical with interval and weights (room 300: 50 + 0 + 40 + 2 x 10 = 110 used,
      // 190 left: 47 to b, 143 to c).
      {L"<window pos='0,0,-0,-0' layout='vbox' interval='10'>"
       L"<window name='a' size='-2,50'/><window name='b' size='100,0' weight='1'/>"
       L"<window name='c' size='-2,40' weight='3'/></window>",
       L"b", {0, 60, 100, 107}},
      {L"<window pos='0,0,-0,-0' layout='vbox' interval='10'>"
       L"<window name='a' size='-2,50'/><window name='b' size='100,0' weight='1'/>"
       L"<window name='c' size='-2,40' weight='3'/></window>",
       L"c", {0, 117, 400, 300}},
      // Fill along the axis without a weight takes what is left.
      {L"<window pos='0,0,-0,-0' layout='hbox'><window size='100,-2'/><window name='f' size='-2,-2'/>"
       L"<window size='50,-2'/></window>",
       L"f", {100, 0, 350, 300}},
      // Cross-axis gravity: the parent's, then the child's own.
      {L"<window pos='0,0,300,100' layout='hbox' gravity='center'><window name='c' size='50,20'/></window>", L"c",
       {0, 40, 50, 60}},
      {L"<window pos='0,0,-0,-0' layout='vbox'><window name='r' size='100,20' layout_gravity='right'/></window>", L"r",
       {300, 0, 400, 20}},
      {L"<window pos='0,0,-0,-0' layout='vbox'><window name='r' size='100,20' layout_gravity='center'/></window>", L"r",
       {150, 0, 250, 20}},
      // A child that wraps its content gets no more than the room across; a fixed size stays.
      {L"<window pos='0,0,100,-0' layout='vbox'><window name='w' size='-1,20'><window pos='0,0' size='150,10'/>"
       L"</window></window>",
       L"w", {0, 0, 100, 20}},
      {L"<window pos='0,0,100,-0' layout='vbox'><window name='w' size='150,20'/></window>", L"w", {0, 0, 150, 20}},
      {L"<window pos='0,0,-0,50' layout='hbox'><window name='w' size='20,-1'><window pos='0,0' size='10,80'/>"
       L"</window></window>",
       L"w", {0, 0, 20, 50}},
      // Extend keeps room around a child.
      {L"<window pos='0,0,-0,-0' layout='hbox'><window size='10,10' extend='0,0,5,0'/>"
       L"<window name='e' size='20,10' extend='3,4,0,0'/></window>",
       L"e", {18, 4, 38, 14}},
      // A hidden child gives up its place unless display='0'.
      {L"<window pos='0,0,-0,-0' layout='hbox'><window size='10,10' visible='0'/><window name='n' size='5,5'/></window>",
       L"n", {0, 0, 5, 5}},
      {L"<window pos='0,0,-0,-0' layout='hbox'><window size='10,10' visible='0' display='0'/>"
       L"<window name='n' size='5,5'/></window>",
       L"n", {10, 0, 15, 5}},
      // A floating child is placed by its pos inside a linear parent.
      {L"<window pos='0,0,-0,-0' layout='hbox'><window size='10,10'/><window name='f' float='1' pos='100,100' size='5,5'/>"
       L"</window>",
       L"f", {100, 100, 105, 105}},
      // Grid: 3 columns of 50 with 10 between, rows of 20 with 5 between; a span of 2.
      {L"<window pos='0,0,-0,-0' layout='gridLayout' columnCount='3' xInterval='10' yInterval='5'>"
       L"<window size='50,20'/><window size='50,20'/><window size='50,20'/>"
       L"<window name='g' size='50,20'/><window name='s' size='-2,20' columnSpan='2'/></window>",
       L"g", {0, 25, 50, 45}},
      {L"<window pos='0,0,-0,-0' layout='gridLayout' columnCount='3' xInterval='10' yInterval='5'>"
       L"<window size='50,20'/><window size='50,20'/><window size='50,20'/>"
       L"<window name='g' size='50,20'/><window name='s' size='-2,20' columnSpan='2'/></window>",
       L"s", {60, 25, 170, 45}},
      // Grid cells fill with xGravity='fill'; column weights share the room.
      {L"<window pos='0,0,220,-0' layout='gridLayout' columnCount='2' xInterval='20' xGravity='fill'>"
       L"<window size='50,20' columnWeight='1'/><window name='g' size='50,20' columnWeight='1'/></window>",
       L"g", {120, 0, 220, 20}},
      {L"<window pos='0,[21' size='-1,-1' layout='gridLayout' columnCount='2' xInterval='21' yInterval='21'>"
       L"<window name='g' size='10,10'/><window size='10,10'/><window size='10,10'/></window>",
       L"g", {0, 21, 10, 31}},
  };
  // Children are destroyed first so each case is laid out without the previous case's windows as
  // siblings.
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.xml));
    root->DestroyAllChildren();
    Build(c.xml);
    EXPECT_EQ(RectOf(c.name), c.expected);
  }
}

// At scale 150, dp, sp and dip lengths are multiplied by 1.5 (10 to 15, 20 to 30, 8 to 12, 4 to 6)
// while px lengths stay. The scale is set after Build, so the layout has to run again.
TEST_F(WindowTest, SizesInDpFollowTheScale) {
  Build(L"<window name='dp' pos='10dp,10dp' size='20dp,20dp'/><window name='px' pos='10px,10px' size='20px,20px'/>"
        L"<window name='sp' pos='0,0' size='8sp,4dip'/>");
  root->SetScale(150);
  root->UpdateLayout();
  EXPECT_EQ(RectOf(L"dp"), CRect(15, 15, 45, 45));
  EXPECT_EQ(RectOf(L"px"), CRect(10, 10, 30, 30));
  EXPECT_EQ(RectOf(L"sp"), CRect(0, 0, 12, 6));
}

// 'abc' becomes 0 with a log record while the other values stand; a pos of one value sets only x,
// leaving y at 0.
TEST_F(WindowTest, BadPosIsLoggedAndTakenAsZero) {
  Build(L"<window name='w' pos='abc,10,@20,@20'/><window name='v' pos='7'/>");
  EXPECT_EQ(RectOf(L"w"), CRect(0, 10, 20, 30));
  EXPECT_TRUE(log->Contains("bad pos"));
  EXPECT_EQ(RectOf(L"v").TopLeft(), CPoint(7, 0));
}

// Attribute and visibility changes take effect only at the next UpdateLayout, while Move lays out
// again by itself: the fill child b then spans the new width of 200.
TEST_F(WindowTest, RelayoutFollowsAttributeChangesAndResize) {
  Build(L"<window name='box' pos='0,0,-0,-0' layout='hbox'><window name='a' size='50,10'/>"
        L"<window name='b' size='-2,10'/></window>");
  SWindow* a = root->FindChildByName(L"a");
  EXPECT_EQ(RectOf(L"b"), CRect(50, 0, 400, 10));
  EXPECT_EQ(a->SetAttribute(L"width", L"80"), S_OK);
  root->UpdateLayout();
  EXPECT_EQ(RectOf(L"b"), CRect(80, 0, 400, 10));
  a->SetVisible(false);
  root->UpdateLayout();
  EXPECT_EQ(RectOf(L"b"), CRect(0, 0, 400, 10));
  root->Move(CRect(0, 0, 200, 100));
  EXPECT_EQ(RectOf(L"b"), CRect(0, 0, 200, 10));
}

// ---- Attributes ----

struct AttrCase {
  const wchar_t* name;
  const wchar_t* value;
  // The table expects E_INVALIDARG for a bad value of a known name and E_FAIL for a name no part
  // of the window knows.
  HRESULT expected;
};

// The program resources supply the class, skin, colour and string names. Every row goes to the
// same window in order, so later rows depend on earlier ones: interval is accepted only because
// layout vbox came before, and a refused value leaves the last good one in place.
TEST_F(WindowTest, AttributeTable) {
  LoadProgramResources();
  const AttrCase cases[] = {
      {L"pos", L"10,10,20,20", S_OK},
      {L"POS", L"1,2", S_OK},  // names ignore case
      {L"size", L"10,20", S_OK},
      {L"size", L"10", E_INVALIDARG},
      {L"size", L"-3,10", E_INVALIDARG},
      {L"width", L"-1", S_OK},
      {L"height", L"12dp", S_OK},
      {L"height", L"12cm", E_INVALIDARG},
      {L"offset", L"-0.5,-0.5", S_OK},
      {L"offset", L"x,1", E_INVALIDARG},
      {L"margin", L"1,2,3,4", S_OK},
      {L"margin", L"1,2,3", E_INVALIDARG},
      {L"padding", L"5", S_OK},
      {L"layout", L"vbox", S_OK},
      {L"interval", L"5", S_OK},  // an attribute of the vbox just chosen
      {L"gravity", L"sideways", E_INVALIDARG},
      {L"layout", L"spiral", E_INVALIDARG},
      {L"weight", L"2", S_OK},
      {L"weight", L"-1", E_INVALIDARG},
      {L"layout_gravity", L"center", S_OK},
      {L"visible", L"0", S_OK},
      {L"show", L"1", S_OK},
      {L"display", L"0", S_OK},
      {L"enable", L"false", S_OK},
      {L"float", L"1", S_OK},
      {L"cache", L"1", S_OK},
      {L"class", L"cls_txt_gray", S_OK},
      {L"class", L"cls_nothing", E_INVALIDARG},
      {L"skin", L"skin_white", S_OK},
      {L"skin", L"skin_nothing", E_INVALIDARG},
      {L"ncskin", L"_skin.sys.border", S_OK},
      {L"colorBkgnd", L"#FF000080", S_OK},
      {L"colorBkgnd", L"@color/blue", S_OK},
      {L"colorText", L"not a colour", E_INVALIDARG},
      {L"font", L"face:Setup,size:14,bold:1", S_OK},
      {L"align", L"right", S_OK},
      {L"align", L"middle", E_INVALIDARG},
      {L"valign", L"middle", S_OK},
      {L"dotted", L"1", S_OK},
      {L"text", L"@string/title", S_OK},
      {L"tip", L"a tip", S_FALSE},
      {L"name", L"w", S_FALSE},
      {L"id", L"12", S_FALSE},
      {L"id", L"twelve", E_INVALIDARG},
      {L"cursor", L"hand", S_FALSE},
      {L"alpha", L"128", S_OK},
      {L"alpha", L"300", E_INVALIDARG},
      {L"msgTransparent", L"1", S_OK},
      {L"frobnicate", L"1", E_FAIL},
  };
  // Owned by the tree once inserted.
  SWindow* w = new SWindow();
  root->InsertChild(w);
  for (const AttrCase& c : cases) {
    EXPECT_EQ(w->SetAttribute(c.name, c.value), c.expected) << WideToUtf8(c.name) << "=" << WideToUtf8(c.value);
  }
  // A bad value leaves the old one; a good one is kept and readable.
  EXPECT_EQ(w->GetBkgndColor(), RGBA(0x2F, 0x80, 0xED, 0xFF));
  EXPECT_EQ(w->SetAttribute(L"colorBkgnd", L"#12"), E_INVALIDARG);
  EXPECT_EQ(w->GetBkgndColor(), RGBA(0x2F, 0x80, 0xED, 0xFF));
  // 128 survives the refused 300, and 12 survives the refused 'twelve'. The text is resolved from
  // @string/title, while GetWindowText(true) returns the raw attribute.
  EXPECT_EQ(w->GetAlpha(), 128);
  EXPECT_EQ(w->GetID(), 12);
  EXPECT_EQ(w->GetWindowText(), L"Pebble一键重装系统");
  EXPECT_EQ(w->GetWindowText(true), L"@string/title");
  EXPECT_EQ(w->GetAttribute(L"TIP"), L"a tip");
  // From enable='false' in the table.
  EXPECT_TRUE(w->IsDisabled());
  EXPECT_EQ(w->GetTextColor(), RGBA(0x66, 0x66, 0x66, 0xFF));  // from the style class
  // A layout attribute of a layout the window does not use is not an attribute.
  SWindow* plain = new SWindow();
  root->InsertChild(plain);
  // With no layout chosen, layout-specific names such as interval and columnCount are unknown
  // (E_FAIL). Once gridLayout is set, columnCount is known and a negative count is an invalid
  // value.
  EXPECT_EQ(plain->SetAttribute(L"interval", L"5"), E_FAIL);
  EXPECT_EQ(plain->SetAttribute(L"columnCount", L"3"), E_FAIL);
  EXPECT_EQ(plain->SetAttribute(L"layout", L"gridLayout"), S_OK);
  EXPECT_EQ(plain->SetAttribute(L"columnCount", L"3"), S_OK);
  EXPECT_EQ(plain->SetAttribute(L"columnCount", L"-3"), E_INVALIDARG);
}

// A window that records whether it was loading when each attribute came.
class LoadingProbe : public SWindow {
  SOUI_CLASS_NAME(SWindow, L"loadingprobe")
 public:
  // The probe attribute records whether the call was flagged as loading and the window also
  // reported IsLoading; every other name goes to SWindow.
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override {
    if (EqualsNoCase(name, L"probe")) {
      seen.push_back(loading && IsLoading());
      return S_FALSE;
    }
    return SWindow::SetAttribute(name, value, loading);
  }
  using SWindow::SetAttribute;
  std::vector<bool> seen;
};

// The XML attribute arrives while loading and records true; the later two-argument call arrives
// outside loading and records false.
TEST_F(WindowTest, LoadingFlagIsSetOnlyWhileCreatedFromXml) {
  app->RegisterWindowClass<LoadingProbe>();
  Build(L"<loadingprobe name='p' probe='1'/>");
  auto* p = root->FindChildByName2<LoadingProbe>(L"p");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->SetAttribute(L"probe", L"2"), S_FALSE);
  EXPECT_EQ(p->seen, (std::vector<bool>{true, false}));
  EXPECT_FALSE(p->IsLoading());
}

// A window that records the scale changes it is told of.
class ScaleProbe : public SWindow {
  SOUI_CLASS_NAME(SWindow, L"scaleprobe")
 public:
  std::vector<int> changes;

 protected:
  // Records each scale the window is told of.
  void OnScaleChanged(int scale) override { changes.push_back(scale); }
};

// Setting 150 twice notifies the window once. A window inserted into a tree already at 200 is told
// 200 on insertion and takes that scale.
TEST_F(WindowTest, ScaleChangesAreToldOncePerNewScale) {
  app->RegisterWindowClass<ScaleProbe>();
  Build(L"<window name='outer'><scaleprobe name='p'/></window>");
  auto* p = root->FindChildByName2<ScaleProbe>(L"p");
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->changes.empty()) << "made at the tree's own scale";
  root->SetScale(150);
  root->SetScale(150);
  root->SetScale(200);
  EXPECT_EQ(p->changes, (std::vector<int>{150, 200}));
  // A window made on its own and placed in the scaled tree is told its new scale.
  auto* loose = new ScaleProbe();  // the tree takes the reference
  root->InsertChild(loose);
  EXPECT_EQ(loose->changes, (std::vector<int>{200}));
  EXPECT_EQ(loose->GetScale(), 200);
}

// ---- Tree and finding ----

TEST_F(WindowTest, FindByNameAndIdDeepAndShallow) {
  // Two windows are named c: id 3 two levels under a, and id 5 directly under the root. The find
  // calls' second argument limits the depth searched: 1 covers direct children only, and 2 adds
  // grandchildren.
  Build(L"<window name='a' id='1'><window name='b' id='2'><window name='c' id='3'/></window></window>"
        L"<window name='d' id='4'/><window name='c' id='5'/>");
  SWindow* a = root->FindChildByName(L"a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(root->FindChildByName(L"c", 1)->GetID(), 5);  // the shallow one
  EXPECT_EQ(a->FindChildByName(L"c")->GetID(), 3);       // the deep one
  EXPECT_EQ(a->FindChildByName(L"c", 1), nullptr);
  EXPECT_EQ(a->FindChildByName(L"c", 2)->GetID(), 3);
  EXPECT_EQ(root->FindChildByID(3)->GetName(), L"c");
  EXPECT_EQ(root->FindChildByID(3, 1), nullptr);
  EXPECT_EQ(root->FindChildByName(L"C"), nullptr);  // names are exact
  EXPECT_EQ(root->FindChildByName(L""), nullptr);
  EXPECT_EQ(root->FindChildByName(L"b")->GetParent(), a);
  EXPECT_TRUE(root->FindChildByID(3)->IsDescendantOf(a));
  EXPECT_FALSE(root->FindChildByID(5)->IsDescendantOf(a));
}

// Hit-testing takes the last child first, and BringWindowToTop moves a to the end of the sibling
// list, which makes b the first child. A point inside the root but in no child returns the root, a
// point outside it returns null, and msgTransparent takes a out of hit-testing.
TEST_F(WindowTest, ZOrderAndSiblings) {
  Build(L"<window name='a' pos='0,0,100,100'/><window name='b' pos='50,50,150,150'/>");
  SWindow* a = root->FindChildByName(L"a");
  SWindow* b = root->FindChildByName(L"b");
  EXPECT_EQ(root->SwndFromPoint(CPoint(60, 60)), b);  // the last child is on top
  a->BringWindowToTop();
  EXPECT_EQ(root->SwndFromPoint(CPoint(60, 60)), a);
  EXPECT_EQ(root->GetWindow(GSW_FIRSTCHILD), b);
  EXPECT_EQ(b->GetWindow(GSW_NEXTSIBLING), a);
  EXPECT_EQ(a->GetWindow(GSW_PREVSIBLING), b);
  EXPECT_EQ(root->SwndFromPoint(CPoint(120, 10)), root.get());
  EXPECT_EQ(root->SwndFromPoint(CPoint(500, 10)), nullptr);
  a->SetAttribute(L"msgTransparent", L"1");
  EXPECT_EQ(root->SwndFromPoint(CPoint(60, 60)), b);
}

// An unknown element still becomes a window with its pos and its children, while known element
// names make their own classes.
TEST_F(WindowTest, UnknownElementsBecomePlainWindowsAndAreLogged) {
  Build(L"<frobnicator name='x' pos='1,2,3,4'><text name='t' text='hi'/></frobnicator><button name='b'/>");
  SWindow* x = root->FindChildByName(L"x");
  ASSERT_NE(x, nullptr);
  EXPECT_STREQ(x->GetObjectClass(), L"window");
  EXPECT_EQ(x->GetWindowRect(), CRect(1, 2, 3, 4));
  EXPECT_NE(root->FindChildByName2<SStatic>(L"t"), nullptr);
  EXPECT_NE(root->FindChildByName2<SButton>(L"b"), nullptr);
  EXPECT_EQ(root->FindChildByName2<SButton>(L"t"), nullptr);
  EXPECT_TRUE(log->Contains("unknown window class,frobnicator"));
}

// A scratch directory named after the process id, so separate test processes do not share it; it
// is removed with its contents on destruction.
class TempLayouts {
 public:
  TempLayouts() {
    root_ = fs::temp_directory_path() / ("sandpiper_windows_" + std::to_string(::getpid()));
    fs::create_directories(root_);
  }
  ~TempLayouts() { fs::remove_all(root_); }
  void Write(const std::string& name, const std::string& text) { std::ofstream(root_ / name) << text; }
  const fs::path& Root() const { return root_; }

 private:
  fs::path root_;
};

// index.txt maps each LAYOUT name to a file. The first build shows that a missing include is
// logged and skipped without losing p2. The second build follows loop_a to loop_b, whose deep
// window would include loop_a again, so that include is refused and deep stays empty. a.xml writes
// layout: in lower case and is still resolved.
TEST_F(WindowTest, IncludesAreFollowedAndCyclesRefused) {
  TempLayouts pkg;
  pkg.Write("index.txt", "LAYOUT:part  part.xml\nLAYOUT:loop_a a.xml\nLAYOUT:loop_b b.xml\n");
  pkg.Write("part.xml", "<include><window name='p1'/><window name='p2'><include src='LAYOUT:missing'/></window></include>");
  pkg.Write("a.xml", "<include><window name='in_a'/><include src='layout:loop_b'/></include>");
  pkg.Write("b.xml", "<include><window name='in_b'/><window name='deep'><include src='LAYOUT:loop_a'/></window></include>");
  auto files = MakeRef<SResProviderFiles>();
  ASSERT_TRUE(files->Init(pkg.Root()));
  app->AddResProvider(files, L"");

  Build(L"<window name='host'><include src='LAYOUT:part'/></window>");
  SWindow* host = root->FindChildByName(L"host");
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->GetChildrenCount(), 2u);
  EXPECT_EQ(host->FindChildByName(L"p2", 1), host->GetChildren()[1]);
  EXPECT_TRUE(log->Contains("include not loaded,LAYOUT:missing"));

  root->DestroyAllChildren();
  Build(L"<include src='LAYOUT:loop_a'/>");
  // a -> b -> (deep) a: the second a is refused, everything before it is made once.
  EXPECT_NE(root->FindChildByName(L"in_a", 1), nullptr);
  EXPECT_NE(root->FindChildByName(L"in_b", 1), nullptr);
  SWindow* deep = root->FindChildByName(L"deep");
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(deep->GetChildrenCount(), 0u);
  EXPECT_TRUE(log->Contains("include cycle refused"));
}

// CreateChildrenFromXmlText returns the first window it made, and null for text that is not XML.
// After DestroyChild the SWND no longer resolves and y remains. The root is refused as its own
// child.
TEST_F(WindowTest, CreateChildrenFromTextAndNodeAndDestroy) {
  SWindow* first = root->CreateChildrenFromXmlText(L"<include><window name='x'/><window name='y'/></include>");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetName(), L"x");
  EXPECT_EQ(root->CreateChildrenFromXmlText(L"<not xml"), nullptr);
  SWND sx = first->GetSwnd();
  EXPECT_EQ(SWindow::GetWindowFromSwnd(sx), first);
  EXPECT_TRUE(root->DestroyChild(first));
  EXPECT_EQ(SWindow::GetWindowFromSwnd(sx), nullptr);
  EXPECT_EQ(root->GetChildrenCount(), 1u);
  EXPECT_FALSE(root->DestroyChild(root.get()));
}

// An element's own text is its window text; a "text" attribute wins; blanks around it go.
TEST_F(WindowTest, ElementTextIsTheWindowText) {
  struct Case {
    const wchar_t* xml;
    const wchar_t* text;
  } cases[] = {
      {L"<text name='t'>名字</text>", L"名字"},
      {L"<text name='t'>\n\t\t  padded  \n\t</text>", L"padded"},
      {L"<text name='t' text='attr'>inner</text>", L"attr"},
      {L"<text name='t'>a &amp; &lt;b&gt;</text>", L"a & <b>"},
      {L"<window name='t'><window name='child'/></window>", L""},
  };
  // Each case's window is destroyed after its check, so the root holds only one case at a time.
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.xml));
    SWindow* made = root->CreateChildrenFromXmlText(L"<include>" + std::wstring(c.xml) + L"</include>");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetWindowText(), c.text);
    root->DestroyChild(made);
  }
}

// ---- States and events without a host ----

TEST_F(WindowTest, StateBitsPickSkinFrames) {
  // A four-state skin maps normal, hover, pushed and disabled to frames 0 to 3, with disabled and
  // pushed taking precedence over hover. Check counts only with 8 frames, where check plus hover
  // gives 5; a one-frame skin gives 0 for pushed.
  SWindow* w = new SWindow();
  root->InsertChild(w);
  auto skin = MakeRef<SSkinColorRect>();  // four states
  EXPECT_EQ(w->StateToSkinIndex(WndState_Normal, skin), 0);
  EXPECT_EQ(w->StateToSkinIndex(WndState_Hover, skin), 1);
  EXPECT_EQ(w->StateToSkinIndex(WndState_Hover | WndState_PushDown, skin), 2);
  EXPECT_EQ(w->StateToSkinIndex(WndState_Disable | WndState_Hover, skin), 3);
  EXPECT_EQ(w->StateToSkinIndex(WndState_Check, skin), 0);  // fewer than 8 frames
  auto list = MakeRef<SSkinImgList>();
  list->SetStates(8);
  EXPECT_EQ(w->StateToSkinIndex(WndState_Check | WndState_Hover, list), 5);
  list->SetStates(1);
  EXPECT_EQ(w->StateToSkinIndex(WndState_PushDown, list), 0);
}

// Subscribing the same member on the same object again is refused, a different object is a
// separate slot, and an unregistered event id is refused. The second SetCheck(true) changes no
// state, so nothing is raised; after unsubscribing, only `other` sees the disable.
TEST_F(WindowTest, StateChangesRaiseEventsAndDuplicateSubscriptionsRunOnce) {
  SWindow* w = new SWindow();
  root->InsertChild(w);
  struct Counter {
    int calls = 0;
    DWORD last = 0;
    bool On(EventArgs* e) {
      ++calls;
      last = static_cast<EventSwndStateChanged*>(e)->newState;
      return true;
    }
  } counter, other;
  EXPECT_TRUE(w->SubscribeEvent(EVT_STATECHANGED, Subscriber(&Counter::On, &counter)));
  EXPECT_FALSE(w->SubscribeEvent(EVT_STATECHANGED, Subscriber(&Counter::On, &counter)));  // the same slot again
  EXPECT_TRUE(w->SubscribeEvent(EVT_STATECHANGED, Subscriber(&Counter::On, &other)));     // another object
  EXPECT_FALSE(w->SubscribeEvent(123456, Subscriber(&Counter::On, &counter)));           // not registered
  w->SetCheck(true);
  EXPECT_EQ(counter.calls, 1);
  EXPECT_EQ(other.calls, 1);
  EXPECT_EQ(counter.last, WndState_Check);
  w->SetCheck(true);  // no change, no event
  EXPECT_EQ(counter.calls, 1);
  EXPECT_TRUE(w->UnsubscribeEvent(EVT_STATECHANGED, Subscriber(&Counter::On, &counter)));
  w->EnableWindow(false);
  EXPECT_EQ(counter.calls, 1);
  EXPECT_EQ(other.calls, 2);
  EXPECT_TRUE(w->IsDisabled());
}

// Returns false but clears bubbleUp, so the handler subscribed after it still runs and sees
// bubbleUp cleared.
bool FreeHandler(EventArgs* e) {
  e->bubbleUp = false;
  return false;
}

TEST_F(WindowTest, EventArgsCarryTheSenderAndNamedEventsKnowTheirNames) {
  SWindow* w = new SWindow();
  root->InsertChild(w);
  w->SetAttribute(L"name", L"btn_ok");
  w->SetAttribute(L"id", L"7");
  int seen = 0;
  EXPECT_TRUE(w->SubscribeEvent(EVT_CMD, Subscriber(&FreeHandler)));
  // A plain function subscribed twice is refused the second time, just as a repeated member slot
  // is.
  EXPECT_FALSE(w->SubscribeEvent(EVT_CMD, Subscriber(&FreeHandler)));
  EXPECT_TRUE(w->SubscribeEvent(EVT_CMD, Subscriber([&](EventArgs* e) {
    ++seen;
    EXPECT_EQ(e->sender, w);
    EXPECT_EQ(e->idFrom, 7);
    EXPECT_EQ(e->nameFrom, L"btn_ok");
    EXPECT_STREQ(e->GetName(), L"on_command");
    EXPECT_FALSE(e->bubbleUp);  // the first handler cleared it
    return true;
  })));
  EXPECT_TRUE(w->FireCommand());
  EXPECT_EQ(seen, 1);
  // EventNameOf gives the handler name registered for each event id.
  const std::pair<int, const wchar_t*> names[] = {
      {8106, L"on_state_changed"},  {8107, L"on_mouse_lbutton_down"}, {9000, L"on_mouse_hover"},
      {9001, L"on_mouse_leave"},    {10000, L"on_command"},           {10007, L"on_itempanel_click"},
      {11001, L"on_tab_sel_changed"}, {12001, L"on_listbox_sel_changed"}, {15100, L"on_listview_select_changing"},
      {15101, L"on_listview_select_changed"}, {18000, L"on_header_click"}, {18001, L"on_header_item_changing"},
      {18002, L"on_header_item_changed"}, {18003, L"on_header_item_swap"}, {19000, L"on_combobox_sel_change"},
      {19001, L"on_combobox_dropdown"}, {10001010, L"on_combobox_sel_changing"}, {10000011, L"on_richedit_edit_end"},
      {32071414, L"on_wkenotify"}};
  for (auto& [id, name] : names) EXPECT_STREQ(EventNameOf(id), name) << id;
  EXPECT_EQ(UM_MENUEVENT, 0x2BDAu);
  // A dropdown event made for w carries its own id and starts with bDropdown set.
  EventCBDropdown drop(w);
  EXPECT_EQ(drop.GetID(), 19001);
  EXPECT_TRUE(drop.bDropdown);
}

// Slots run in subscription order. The first removes the second during the same FireEvent, so the
// second never runs, and handled counts the single slot that returned true. A muted set runs no
// slot.
TEST_F(WindowTest, EventSetRunsASlotRemovedDuringTheRoundNoMore) {
  SEventSet set;
  set.AddEvent(EVT_CMD);
  int second = 0;
  SlotPtr secondSlot = Subscriber([&](EventArgs*) { return ++second, false; });
  set.SubscribeEvent(EVT_CMD, Subscriber([&](EventArgs*) { return set.UnsubscribeEvent(EVT_CMD, secondSlot); }));
  set.SubscribeEvent(EVT_CMD, secondSlot);
  EventCmd e(nullptr);
  set.FireEvent(e);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(e.handled, 1);
  set.SetMutedState(true);
  EventCmd m(nullptr);
  set.FireEvent(m);
  EXPECT_EQ(m.handled, 0);
}

}  // namespace
