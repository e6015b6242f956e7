// The welcome reminder: its texts, its two ways out and its picture.
#include "UI/WelcomeDlg.h"
#include "tests/UI/UiFixture.h"

using namespace SOUI;
using namespace uitest;

namespace {

using WelcomeDlgTest = UiTest;

// Each case opens a fresh dialog, reads its texts and size from inside its running modal loop,
// then presses one button. DoModal's return value tells which way out was taken.
TEST_F(WelcomeDlgTest, ConfirmEndsWithOneAndTheCloseBoxWithEight) {
  struct Case {
    const wchar_t* press;
    INT_PTR result;
  };
  for (const Case& c : {Case{L"btn_confirm", 1}, Case{L"btn_close", 8}}) {
    Driven<WelcomeDlg> dlg;
    std::wstring title, button, caption;
    bool hasCancel = true;
    CRect rc;
    // The script runs on the UI thread once the dialog is initialised, so these captures are
    // filled before DoModal returns.
    dlg.WhenShown([&](Driven<WelcomeDlg>& d) {
      title = d.Find(L"text_title")->GetWindowText();
      button = d.Find(L"btn_confirm")->GetWindowText();
      hasCancel = d.Find(L"btn_cancel") != nullptr;
      rc = d.GetCommonDialog().GetWindowRect();
      caption = d.GetCommonDialog().GetTitle();
      // Click fails the test if the control is absent or hidden, and otherwise injects a press at
      // its centre.
      Click(d.GetCommonDialog(), c.press);
    });
    EXPECT_EQ(dlg.DoModal(nullptr), c.result);
    EXPECT_EQ(title, L"提醒");
    EXPECT_EQ(caption, L"提醒");
    EXPECT_EQ(button, L"好的");
    EXPECT_FALSE(hasCancel);
    EXPECT_EQ(rc.Width(), 514);
    EXPECT_EQ(rc.Height(), 283);
  }
}

TEST_F(WelcomeDlgTest, Picture) {
  Driven<WelcomeDlg> dlg;
  ::testing::AssertionResult matched = ::testing::AssertionFailure() << "no picture was compared";
  dlg.WhenShown([&](Driven<WelcomeDlg>& d) {
    // Painting first makes the surface hold the drawn dialog before it is compared.
    d.GetCommonDialog().UpdateWindow();
    matched = sandpiper::test::MatchesGolden(d.GetCommonDialog().GetSurface(), "welcome");
    // If the script never ran, matched keeps its failure.
    d.GetCommonDialog().EndDialog(1);
  });
  EXPECT_EQ(dlg.DoModal(nullptr), 1);
  EXPECT_TRUE(matched);
}

}  // namespace
