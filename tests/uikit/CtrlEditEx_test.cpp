// "edit2": editing follows the focus, clicks outside or the accelerator end it, the state events,
// the dimmed cue text of a disabled edit, and nothing left behind when it goes while editing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/window/Window.h"
#include "tests/toolkit/ToolkitFixture.h"
#include "toolkit/SApplication.h"
#include "toolkit/window/SHostWnd.h"
#include "uikit/SCtrlEditEx.h"

using namespace SOUI;

namespace {

class EditHost : public SHostWnd {
 public:
  explicit EditHost(const std::wstring& children) {
    SetLayoutXml(L"<SOUI width='200' height='100'><root colorBkgnd='#FFFFFF'>" + children + L"</root></SOUI>");
  }
};

class EditExTest : public sandpiper::test::ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    LoadProgramResources();
    app->RegisterWindowClass<SCtrlEditEx>();
    host = std::make_unique<EditHost>(
        L"<edit2 name='ed' pos='10,10,@100,@24' accel='esc' cueText='cue' cueColor='#20406080'/>"
        L"<edit name='other' pos='10,50,@100,@24'/>");
    ASSERT_NE(host->Create(nullptr, 30, 30), nullptr);
    host->ShowWindow(SW_SHOWNORMAL);
    platform::SetForegroundWindow(host->m_hWnd);
    host->UpdateWindow();
    ed = host->FindChildByName2<SCtrlEditEx>(L"ed");
    ASSERT_NE(ed, nullptr);
    ed->SubscribeEvent(EVT_EDIT_STATE_CHANGED, Subscriber([this](EventArgs* e) {
      states.push_back(static_cast<SEvtEditStateChanged*>(e)->state);
      return false;
    }));
  }
  void TearDown() override {
    if (host && host->IsWindow()) host->DestroyWindow();
    host.reset();
    ToolkitTest::TearDown();
  }
  // A left click as the host's message loop sees it before dispatching.
  BOOL Filter(CPoint pt) {
    MSG m{};
    m.hwnd = host->m_hWnd;
    m.message = WM_LBUTTONDOWN;
    m.lParam = MAKELPARAM(pt.x, pt.y);
    return app->GetMsgLoop()->PreTranslateMessage(&m);
  }
  std::unique_ptr<EditHost> host;
  SCtrlEditEx* ed = nullptr;
  std::vector<int> states;
};

TEST_F(EditExTest, ClicksInsideKeepEditingOutsideEndIt) {
  EXPECT_FALSE(ed->IsEditing());
  ed->SetFocus();
  EXPECT_TRUE(ed->IsEditing());
  EXPECT_TRUE(ed->IsChecked());
  EXPECT_EQ(states, std::vector<int>({1}));
  struct Row {
    CPoint pt;
    bool editing;
  } rows[] = {{{15, 15}, true}, {{109, 33}, true}, {{110, 20}, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.pt.x);
    EXPECT_FALSE(Filter(r.pt));  // never consumed
    EXPECT_EQ(ed->IsEditing(), r.editing);
  }
  EXPECT_FALSE(ed->IsChecked());
  EXPECT_EQ(states, std::vector<int>({1, 0}));
  // No longer editing: the filter is gone, clicks change nothing.
  ed->SetFocus();
  host->FindChildByName(L"other")->SetFocus();
  EXPECT_EQ(states, std::vector<int>({1, 0, 1, 0}));
  EXPECT_FALSE(Filter({150, 80}));
  EXPECT_EQ(states.size(), 4u);
}

TEST_F(EditExTest, AcceleratorEndsEditingOnlyWhileEditing) {
  EXPECT_EQ(ed->GetAccelKey(), CAccelerator::Parse(L"esc")->GetAcc());
  CAccelerator esc = *CAccelerator::Parse(L"esc");
  EXPECT_FALSE(host->GetAcceleratorMgr().ProcessAccelerator(esc));  // not armed yet
  ed->SetFocus();
  EXPECT_TRUE(host->GetAcceleratorMgr().ProcessAccelerator(esc));
  EXPECT_FALSE(ed->IsEditing());
  EXPECT_FALSE(ed->IsFocused());
  EXPECT_FALSE(host->GetAcceleratorMgr().ProcessAccelerator(esc));  // disarmed again
  // A new key while editing replaces the old one at once.
  ed->SetFocus();
  EXPECT_EQ(ed->SetAttribute(L"ACCEL", L"ctrl+q"), S_FALSE);
  EXPECT_FALSE(host->GetAcceleratorMgr().ProcessAccelerator(esc));
  EXPECT_TRUE(host->GetAcceleratorMgr().ProcessAccelerator(*CAccelerator::Parse(L"ctrl+q")));
  EXPECT_EQ(states, std::vector<int>({1, 0, 1, 0}));
}

TEST_F(EditExTest, DestroyedWhileEditingLeavesNoFilterOrKey) {
  ed->SetFocus();
  ASSERT_TRUE(ed->IsEditing());
  host->DestroyWindow();
  host.reset();
  // Neither the loop nor anything else still reaches the gone edit (the sanitiser watches).
  MSG m{};
  m.message = WM_LBUTTONDOWN;
  EXPECT_FALSE(app->GetMsgLoop()->PreTranslateMessage(&m));
}

TEST_F(EditExTest, DisabledDimsTheCueTextAndKeepsItsColours) {
  EXPECT_EQ(ed->GetCueColor(), 0x80604020u);
  EXPECT_EQ(ed->SetAttribute(L"colorTextDisable", L"#112233"), S_OK);
  EXPECT_EQ(ed->GetDisabledTextColor(), RGBA(0x11, 0x22, 0x33, 255));
  ed->EnableWindow(false);
  EXPECT_EQ(ed->GetCueColor(), 0x59604020u);  // 0x80 * 0.7 = 89
  ed->EnableWindow(true);
  EXPECT_EQ(ed->GetCueColor(), 0x80604020u);
  EXPECT_EQ(SCtrlEditEx::DimmedCue(0xFF000000u), 0xB2000000u);
}

}  // namespace
