// The toolkit demo host: its golden picture, and a click on its button running the modal dialog.
#include "platform/core/Machine.h"
#include "platform/window/Window.h"
#include "platform/window/WindowBackEnd.h"
#include "tests/toolkit/ToolkitFixture.h"
#include "toolkit/demo/SDemoWnd.h"
#include "toolkit/res/SLayoutSize.h"

using namespace SOUI;
using namespace sandpiper::test;

namespace {

void InjectClick(HWND hwnd, CPoint pt) {
  POINT s{pt.x, pt.y};
  platform::ClientToScreen(hwnd, &s);
  platform::InjectMouseInput(WM_MOUSEMOVE, s);
  platform::InjectMouseInput(WM_LBUTTONDOWN, s);
  platform::InjectMouseInput(WM_LBUTTONUP, s);
}

class DemoTest : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    LoadProgramResources();
  }
};

TEST_F(DemoTest, TheDemoHostMatchesItsGoldenPicture) {
  SDemoMainWnd demo;
  ASSERT_NE(demo.Create(nullptr, 0, 0), nullptr);
  demo.ShowWindow(SW_SHOWNORMAL);
  PumpMessages();
  EXPECT_EQ(demo.GetClientRect().Size(), CSize(640, 420));
  // Nested layouts: the navigation column, the content beside it, the grid inside.
  EXPECT_EQ(demo.FindChildByName(L"nav")->GetWindowRect(), CRect(12, 52, 152, 408));
  EXPECT_EQ(demo.FindChildByName(L"content")->GetWindowRect(), CRect(164, 52, 628, 408));
  EXPECT_EQ(demo.FindChildByName(L"btn_close")->GetWindowRect(), CRect(605, 5, 635, 35));
  EXPECT_TRUE(MatchesGolden(demo.GetSurface(), "demo_main"));
  demo.DestroyWindow();
}

TEST_F(DemoTest, TheButtonRunsTheModalDialogAndShowsItsResult) {
  SDemoMainWnd demo;
  HWND main = demo.Create(nullptr, 100, 100);
  ASSERT_NE(main, nullptr);
  demo.ShowWindow(SW_SHOWNORMAL);
  platform::SetForegroundWindow(main);
  PumpMessages();
  int shown = 0;
  demo.onDialogShown = [&](SDemoDialog& dlg) {
    ++shown;
    EXPECT_FALSE(platform::IsWindowEnabled(main));
    EXPECT_TRUE(dlg.IsWindowVisible());
    // The dialog's loop runs the click: OK the first time, cancel the second.
    SWindow* button = dlg.FindChildByName(shown == 1 ? L"btn_ok" : L"btn_cancel");
    ASSERT_NE(button, nullptr);
    dlg.UpdateWindow();
    InjectClick(dlg.m_hWnd, button->GetWindowRect().CenterPoint());
  };
  CPoint open = demo.FindChildByName(L"btn_open_dialog")->GetWindowRect().CenterPoint();
  InjectClick(main, open);
  PumpMessages();
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(demo.GetLastDialogResult(), IDOK);
  EXPECT_EQ(demo.FindChildByName(L"text_result")->GetWindowText(), L"对话框结果: 1 (确定)");
  EXPECT_TRUE(platform::IsWindowEnabled(main));
  InjectClick(main, open);
  PumpMessages();
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(demo.GetLastDialogResult(), IDCANCEL);
  // The close button closes the host.
  InjectClick(main, demo.FindChildByName(L"btn_close")->GetWindowRect().CenterPoint());
  PumpMessages();
  EXPECT_FALSE(platform::IsWindow(main));
}

// With sizes in dp on a 144-DPI screen the demo host and its dialog open at 150 %; in px they
// stay as they are.
TEST_F(DemoTest, TheDemoOpensAtTheMonitorsScaleInDp) {
  platform::Machine::Set(L"display", L"DpiX", L"144");
  const LayoutUnit saved = SLayoutSize::GetDefUnit();
  for (LayoutUnit unit : {LayoutUnit::dp, LayoutUnit::px}) {
    SCOPED_TRACE(unit == LayoutUnit::dp ? "dp" : "px");
    SLayoutSize::SetDefUnit(unit);
    const int scale = unit == LayoutUnit::dp ? 150 : 100;
    SDemoMainWnd demo;
    HWND main = Show(demo);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(demo.GetScale(), scale);
    EXPECT_EQ(demo.GetClientRect().Size(), CSize(640 * scale / 100, 420 * scale / 100));
    int dialogScale = 0;
    demo.onDialogShown = [&](SDemoDialog& dlg) {
      dialogScale = dlg.GetScale();
      dlg.EndDialog(IDOK);
    };
    InjectClick(main, demo.FindChildByName(L"btn_open_dialog")->GetWindowRect().CenterPoint());
    PumpMessages();
    EXPECT_EQ(dialogScale, scale);
    demo.DestroyWindow();
  }
  SLayoutSize::SetDefUnit(saved);
}

}  // namespace
