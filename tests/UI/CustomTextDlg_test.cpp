// The message and question box: its content, the panel's size against the measured text, the
// buttons the caller's texts show or hide, results by button, and pictures of a one- and a
// two-button box.
#include <cstdlib>
#include <string>
#include <vector>

#include "UI/CustomTextDlg.h"
#include "tests/UI/UiFixture.h"
#include "toolkit/render/STextMeasurer.h"
#include "toolkit/window/SControls.h"

using namespace SOUI;
using namespace uitest;

namespace {

// Tests that need predictable sizes install `fixed` through a ScopedTextMeasurer for their own
// scope; the first test installs none and only checks stored values.
class CustomTextDlgTest : public UiTest {
 protected:
  // Fixed metrics: 7 px a narrow character, 14 a wide one.
  ui_text::FixedTextMeasurer fixed{7, 16};
};

// AddLine returns the dialog itself, so calls chain, and each call appends its text plus a
// newline: an empty line adds only "\n", giving "第一行\n\nthird\n". Width and height read back
// exactly as constructed.
TEST_F(CustomTextDlgTest, LinesChainAndEachEndsWithANewline) {
  CustomTextDlg dlg(L"提示", L"确定", L"取消", 300, 224);
  CustomTextDlg& same = dlg.AddLine(L"第一行").AddLine(L"").AddLine(L"third");
  EXPECT_EQ(&same, &dlg);
  EXPECT_EQ(dlg.GetContent(), L"第一行\n\nthird\n");
  EXPECT_EQ(dlg.GetWidth(), 300);
  EXPECT_EQ(dlg.GetHeight(), 224);
}

// With 7 px per 'x', the panel keeps its width while the widest line plus 50 fits and otherwise
// becomes line width + 50: 35 × 7 = 245 and 245 + 50 = 295 stays; 36 × 7 = 252 gives 302; 50 × 7 =
// 350 gives 400. The height never changes, even with twenty lines.
TEST_F(CustomTextDlgTest, LayoutTable) {
  ui_text::ScopedTextMeasurer measurer(&fixed);
  struct Case {
    const char* what;
    std::wstring confirm, cancel;
    int width, height;
    std::vector<std::wstring> lines;
    const wchar_t* press;  // the button pressed
    // Expected:
    int panelWidth;
    bool confirmShown, cancelShown;
    INT_PTR result;
  };
  const std::wstring wide(50, L'x');      // 350 px: the panel grows to 400
  const std::wstring fits(35, L'x');      // 245 px: 295 is exactly enough
  const std::wstring oneMore(36, L'x');   // 252 px: 295 becomes 302
  const std::vector<std::wstring> many(20, L"行");
  // Results come from which button is pressed: confirm gives 1, cancel 2, the close box 8. An
  // empty text hides its button, and the last case swaps the texts to show that the result follows
  // the button's name.
  const Case cases[] = {
      {"narrow text keeps the width", L"确定", L"取消", 300, 224, {L"短句"}, L"btn_confirm", 300, true, true, 1},
      {"a wide line widens the panel", L"确定", L"取消", 300, 224, {L"a", wide}, L"btn_cancel", 400, true, true, 2},
      {"exactly width - 50 stays", L"确定", L"", 295, 200, {fits}, L"btn_confirm", 295, true, false, 1},
      {"one pixel more grows", L"确定", L"", 295, 200, {oneMore}, L"btn_confirm", 302, true, false, 1},
      {"empty cancel: one button", L"确定", L"", 300, 224, {L"x"}, L"btn_confirm", 300, true, false, 1},
      {"empty confirm: cancel only", L"", L"取消", 300, 224, {L"x"}, L"btn_cancel", 300, false, true, 2},
      {"both empty: only the close box", L"", L"", 300, 224, {L"x"}, L"btn_close", 300, false, false, 8},
      {"many lines keep the height", L"确定", L"", 300, 224, many, L"btn_confirm", 300, true, false, 1},
      {"the result follows the button, not its text", L"取消", L"确定", 300, 224, {L"x"}, L"btn_confirm", 300, true,
       true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The WhenShown callback runs while the dialog is up. It reads every value first and clicks
    // last, because the click ends DoModal with the case's result.
    Driven<CustomTextDlg> dlg(L"标题", c.confirm, c.cancel, c.width, c.height);
    for (const auto& l : c.lines) dlg.AddLine(l);
    std::wstring shadowSize, panelSize, title, content, confirmText, cancelText;
    CRect panelRect, shadowRect;
    bool confirmShown = false, cancelShown = false;
    dlg.WhenShown([&](Driven<CustomTextDlg>& d) {
      // The window is updated before sizes are read, so the rectangles reflect the laid-out
      // attributes.
      d.GetCommonDialog().UpdateWindow();
      shadowSize = d.Find(L"wnd_shadow")->GetAttribute(L"size");
      panelSize = d.Find(L"dlg_main")->GetAttribute(L"size");
      shadowRect = d.Find(L"wnd_shadow")->GetWindowRect();
      panelRect = d.Find(L"dlg_main")->GetWindowRect();
      title = d.Find(L"text_title")->GetWindowText();
      content = d.Find(L"text_content")->GetWindowText();
      confirmShown = d.Find(L"btn_confirm")->IsVisible(true);
      cancelShown = d.Find(L"btn_cancel")->IsVisible(true);
      confirmText = d.Find(L"btn_confirm")->GetWindowText();
      cancelText = d.Find(L"btn_cancel")->GetWindowText();
      Click(d.GetCommonDialog(), c.press);
    });
    EXPECT_EQ(dlg.DoModal(nullptr), c.result);
    EXPECT_EQ(dlg.GetWidth(), c.panelWidth);
    EXPECT_EQ(panelSize, std::to_wstring(c.panelWidth) + L"," + std::to_wstring(c.height));
    EXPECT_EQ(shadowSize, std::to_wstring(c.panelWidth + 10) + L"," + std::to_wstring(c.height + 10));
    EXPECT_EQ(panelRect.Width(), c.panelWidth);
    EXPECT_EQ(panelRect.Height(), c.height);
    EXPECT_EQ(shadowRect.Width(), c.panelWidth + 10);
    EXPECT_EQ(shadowRect.Height(), c.height + 10);
    // Both centred in the host (1000 x 670), the panel in the frame (an odd size rounds).
    auto near = [](CPoint a, CPoint b) { return std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1; };
    // A tolerance of one pixel allows for rounding when an odd size is centred.
    EXPECT_TRUE(near(shadowRect.CenterPoint(), CPoint(500, 335)));
    EXPECT_TRUE(near(panelRect.CenterPoint(), shadowRect.CenterPoint()));
    EXPECT_LE(std::abs(panelRect.left - shadowRect.left - 5), 1);
    EXPECT_EQ(title, L"标题");
    EXPECT_EQ(content, dlg.GetContent());
    EXPECT_EQ(confirmShown, c.confirmShown);
    EXPECT_EQ(cancelShown, c.cancelShown);
    EXPECT_EQ(confirmText, c.confirm);
    EXPECT_EQ(cancelText, c.cancel);
  }
}

// The first pass checks the defaults: position 30,36 and line spacing 5. The second pass checks
// that the three setters replace them with 40,20 and 2. Offsets are measured from wnd_body's
// rectangle, not from the screen.
TEST_F(CustomTextDlgTest, ContentPlaceAndLineSpacingComeFromTheSetters) {
  ui_text::ScopedTextMeasurer measurer(&fixed);
  for (bool defaults : {true, false}) {
    SCOPED_TRACE(defaults);
    Driven<CustomTextDlg> dlg(L"提示", L"确定", L"", 320, 245);
    dlg.AddLine(L"one").AddLine(L"two");
    if (!defaults) {
      dlg.SetLineSpacing(2);
      dlg.SetContentX(40);
      dlg.SetContentY(20);
    }
    std::wstring pos;
    int inter = -1;
    CRect text, body;
    dlg.WhenShown([&](Driven<CustomTextDlg>& d) {
      d.GetCommonDialog().UpdateWindow();
      auto* content = sobj_cast<SStatic>(d.Find(L"text_content"));
      ASSERT_NE(content, nullptr);
      pos = content->GetAttribute(L"pos");
      inter = content->GetInterHeight();
      text = content->GetWindowRect();
      body = d.Find(L"wnd_body")->GetWindowRect();
      // Ending the dialog directly with 1 keeps DoModal's result independent of the buttons.
      d.GetCommonDialog().EndDialog(1);
    });
    EXPECT_EQ(dlg.DoModal(nullptr), 1);
    EXPECT_EQ(pos, defaults ? L"30,36" : L"40,20");
    EXPECT_EQ(inter, defaults ? 5 : 2);
    EXPECT_EQ(text.left - body.left, defaults ? 30 : 40);
    EXPECT_EQ(text.top - body.top, defaults ? 36 : 20);
  }
}

// The dialog takes its content and placement when it starts. The AddLine and SetContentY calls
// made inside the callback change the object after that point, so the shown text stays "before\n".
TEST_F(CustomTextDlgTest, ChangesAfterTheDialogStartedAreNotShown) {
  ui_text::ScopedTextMeasurer measurer(&fixed);
  Driven<CustomTextDlg> dlg(L"提示", L"确定", L"", 300, 200);
  dlg.AddLine(L"before");
  std::wstring shown;
  dlg.WhenShown([&](Driven<CustomTextDlg>& d) {
    d.AddLine(L"after");
    d.SetContentY(90);
    d.GetCommonDialog().UpdateWindow();
    shown = d.Find(L"text_content")->GetWindowText();
    d.GetCommonDialog().EndDialog(1);
  });
  EXPECT_EQ(dlg.DoModal(nullptr), 1);
  EXPECT_EQ(shown, L"before\n");
}

TEST_F(CustomTextDlgTest, PicturesOfAOneAndATwoButtonBox) {
  // Here a real measurer built from the fixture's factory replaces the fixed one, so the pictures
  // depend on actual font metrics.
  SUiTextMeasurer real(factory);
  ui_text::ScopedTextMeasurer measurer(&real);
  struct Picture {
    const char* name;
    std::wstring confirm, cancel;
    int width, height, spacing;
    std::vector<std::wstring> lines;
  };
  const Picture pictures[] = {
      {"custom_text_one_button", L"确定", L"", 300, 224, 5, {L"缓存已清理完毕。", L"共释放 1.25 GB 空间。"}},
      {"custom_text_two_buttons", L"开始制作", L"取消", 320, 245, 2,
       {L"制作启动盘会格式化这个U盘：", L"Kingston DataTraveler 3.0 (28.9 GB)", L"盘上的文件将全部丢失，", L"是否继续？"}},
      // The select page's box for a stick whose sectors cannot start boot code.
      {"custom_text_unbootable_sectors", L"确定", L"", 320, 204, 5,
       {L"U盘[E:F:14.45GB]格式化失败！", L"该U盘扇区大小为4096字节，启动盘需512字节扇区", L"错误码：0x32"}},
  };
  // Each picture sets its line spacing before adding lines. It is compared with the stored golden
  // image of the same name.
  for (const Picture& p : pictures) {
    SCOPED_TRACE(p.name);
    Driven<CustomTextDlg> dlg(L"提示", p.confirm, p.cancel, p.width, p.height);
    dlg.SetLineSpacing(p.spacing);
    for (const auto& l : p.lines) dlg.AddLine(l);
    ::testing::AssertionResult matched = ::testing::AssertionFailure() << "no picture was compared";
    // `matched` starts as a failure, so a callback that never runs still fails the test instead of
    // passing silently.
    dlg.WhenShown([&](Driven<CustomTextDlg>& d) {
      d.GetCommonDialog().UpdateWindow();
      matched = sandpiper::test::MatchesGolden(d.GetCommonDialog().GetSurface(), p.name);
      d.GetCommonDialog().EndDialog(1);
    });
    EXPECT_EQ(dlg.DoModal(nullptr), 1);
    EXPECT_TRUE(matched);
  }
}

}  // namespace
