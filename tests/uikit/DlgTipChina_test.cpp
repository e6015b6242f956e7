// The tip dialog: its content layout checked by attributes and sizes, the buttons and their
// callbacks driven by injected input, the stack closing it, and pictures of its three themes.
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Share/AppTheme.h"
#include "Share/UiText.h"
#include "Utility/TextConvert.h"
#include "platform/window/WindowBackEnd.h"
#include "tests/uikit/UikitFixture.h"
#include "toolkit/controls/SEdit.h"
#include "toolkit/controls/SScrollView.h"
#include "uikit/SDlgBaseWnd.h"
#include "uikit/SDlgTipChina.h"

using namespace SOUI;
using namespace sandpiper::test;

namespace {

// Private message id that the dialog posts to itself. ProcessWindowMessage intercepts it, so each
// test script runs inside the modal loop once the dialog is up, and the base class never sees the
// message.
constexpr UINT kDrive = WM_USER + 520;

// A 900 x 600 white host that the dialogs are run modal to.
const wchar_t* kParentLayout =
    L"<SOUI title='parent' width='900' height='600'><root colorBkgnd='#FFFFFF'/></SOUI>";

// Owner window that loads kParentLayout in its constructor, so DoModal(parentH) has a real owner;
// the button table checks that this owner is enabled after each dialog closes.
class ParentWnd : public SDlgBaseWnd {
 public:
  ParentWnd() { SetLayoutXml(kParentLayout); }
};

// A tip dialog whose test script runs once it is shown (kDrive), and that records where it
// stood before it was centred.
class TipDlg : public SDlgTipChina {
 public:
  using SDlgTipChina::SDlgTipChina;
  // The test script; when it is empty, kDrive is still swallowed and nothing happens.
  std::function<void(TipDlg&)> drive;
  // Window rect at entry to CenterAndRaise: after any widening, but before the base class moves
  // the dialog. The widening tests compare it with the rect at WM_INITDIALOG.
  CRect beforeCentring;
  // Only records the rect, then defers to the base class so centring and raising still happen.
  void CenterAndRaise() override {
    beforeCentring = GetWindowRect();
    SDlgTipChina::CenterAndRaise();
  }
  // kDrive answers TRUE so it stops here; every other message goes to SDlgTipChina unchanged.
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD id) override {
    if (msg == kDrive) {
      if (drive) drive(*this);
      return TRUE;
    }
    return SDlgTipChina::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, id);
  }
  // Runs the script once the modal loop shows the dialog.
  void DriveWhenShown(std::function<void(TipDlg&)> script) {
    drive = std::move(script);
    // The callback posts kDrive instead of calling the script, so the script runs only after
    // WM_INITDIALOG handling has finished and the modal loop pumps the queue.
    SetMsgCallback(WM_INITDIALOG, [](SDlgBase* d, WPARAM, LPARAM) {
      platform::PostMessageW(d->m_hWnd, kDrive, 0, 0);
      return 0;
    });
  }
  // Content scroll view named "wnd_tip"; null when the layout lacks it.
  SWindow* Tip() const { return FindChildByName(L"wnd_tip"); }
  // One child window per shown line; an empty vector when there is no "wnd_tip", so scripts never
  // dereference null.
  std::vector<SWindow*> Lines() const { return Tip() ? Tip()->GetChildren() : std::vector<SWindow*>{}; }
};

// Injects move, down and up at the centre of the named child. The child rect is relative to the
// host, so the host's left and top are added: a host at (40,30) with a child centred at (100,50)
// is clicked at (140,80). A failed ASSERT returns only from Click, not from the calling script.
void Click(SHostWnd& host, const wchar_t* name) {
  SWindow* w = host.FindChildByName(name);
  ASSERT_NE(w, nullptr) << "no window " << WideToUtf8(std::wstring(name));
  ASSERT_TRUE(w->IsVisible(true));
  CRect hostRc = host.GetWindowRect();
  CPoint c = w->GetWindowRect().CenterPoint();
  POINT p{hostRc.left + c.x, hostRc.top + c.y};
  platform::InjectMouseInput(WM_MOUSEMOVE, p);
  platform::InjectMouseInput(WM_LBUTTONDOWN, p);
  platform::InjectMouseInput(WM_LBUTTONUP, p);
}

class DlgTipChinaTest : public UikitTest {
 protected:
  // Both SetUp and TearDown reset the theme names, so a theme chosen by the picture test cannot
  // leak into the next test.
  void SetUp() override {
    UikitTest::SetUp();
    SetThemeNames(L"default", L"default");
  }
  void TearDown() override {
    SetThemeNames(L"default", L"default");
    UikitTest::TearDown();
  }
  // Creates a popup at (40,30), 900 x 600, shows it, brings it to the foreground and pumps
  // messages so it is on screen before any DoModal. A null handle is only recorded by EXPECT, and
  // that null is still returned.
  HWND ShowParent(ParentWnd& parent) {
    HWND h = parent.Create(nullptr, WS_POPUP, 0, 40, 30, 900, 600);
    EXPECT_NE(h, nullptr);
    parent.ShowWindow(SW_SHOWNORMAL);
    platform::SetForegroundWindow(h);
    PumpMessages();
    return h;
  }
  // Fixed metrics (7 px a character, 16 px a line) for the content measurement.
  ui_text::FixedTextMeasurer fixed{7, 16};
  // Installs `fixed` for the fixture's lifetime. Members are destroyed in reverse order, so this
  // guard is torn down before the measurer it points to.
  ui_text::ScopedTextMeasurer scopedMeasurer{&fixed};
};

TEST_F(DlgTipChinaTest, ConstructorsStartNotTopMostAndStoreTheirTexts) {
  SDlgTipChina a;
  SDlgTipChina b(L"标题", L"确定", L"取消");
  SDlgTipChina c(L"标题", L"第一行", L"", L"_skin.sys.icons", L"下载软件", L"取消");
  // All three constructors give a dialog that is not top-most and that uses the global tip layout.
  for (SDlgTipChina* d : {&a, &b, &c}) {
    EXPECT_FALSE(d->GetTopMost());
    EXPECT_EQ(d->GetLayoutId(), L"LAYOUTGLOBAL:XML_TIP");
  }
  EXPECT_TRUE(a.GetLines().empty());
  // The six-argument form stores its two content texts as two lines, keeping the empty second one.
  EXPECT_EQ(c.GetLines(), (std::vector<std::wstring>{L"第一行", L""}));
  // Setters chain.
  SDlgTipChina& same = a.AddContent(L"x").SetTitle(L"t").SetOkText(L"o").SetCancelText(L"c").SetTextCenter(true)
                           .SetIconSkin(L"").SetSelectable(false).SetMaxVisibleLines(3).SetTopMost(true)
                           .SetOnOk([] { return true; }).SetOnCancel([] { return true; });
  // Every setter returns the same object, so the whole chain configures `a`.
  EXPECT_EQ(&same, &a);
  EXPECT_TRUE(a.GetTopMost());
}

struct LayoutCase {
  const char* what;
  std::vector<std::wstring> lines;
  // Lines visible before scrolling; -1 in the rows that set no limit.
  int maxVisible;
  bool selectable;
  std::wstring okText, cancelText;
  // Expected:
  std::vector<std::wstring> shown;  // the line windows' texts in order
  std::wstring tipSize;  // "wnd_tip"'s "size" (the layout's own is "-1,-1")
  bool scrolls;          // the view is taller than "wnd_tip"
  bool okShown, noShown;
};

TEST_F(DlgTipChinaTest, ContentLayoutTable) {
  // 172 characters at 7 px each is 1204 px, beyond the 800 px cap, so that row expects "wnd_tip"
  // to be sized "800,-1".
  const std::wstring wide(172, L'x');  // 172 × 7 = 1204 px
  const LayoutCase cases[] = {
      {"two lines in order", {L"a", L"b"}, -1, true, L"确定", L"取消", {L"a", L"b"}, L"-1,-1", false, true, true},
      {"a line wider than 800 px", {wide}, -1, true, L"确定", L"", {wide}, L"800,-1", false, true, false},
      // Two of five lines: 2 × (16 + 2 + 2).
      {"two of five lines visible", {L"1", L"2", L"3", L"4", L"5"}, 2, true, L"确定", L"", {L"1", L"2", L"3", L"4", L"5"},
       L"-1,40", true, true, false},
      {"OK only", {L"x"}, -1, true, L"确认", L"", {L"x"}, L"-1,-1", false, true, false},
      {"cancel only, plain windows", {L"x"}, -1, false, L"", L"取消", {L"x"}, L"-1,-1", false, false, true},
      {"all empty: 28 spaces, no buttons", {L"", L""}, -1, true, L"", L"", {std::wstring(28, L' ')}, L"-1,-1", false, false, false},
      {"markup shows as typed, empty lines skipped", {L"<b>&amp;", L"", L"\"q\" 'a'"}, -1, true, L"确定", L"",
       {L"<b>&amp;", L"\"q\" 'a'"}, L"-1,-1", false, true, false},
      {"as many lines as visible: no scrolling", {L"1", L"2"}, 2, true, L"确定", L"", {L"1", L"2"}, L"-1,-1", false, true, false},
  };
  // One parent is shared by every row; each row builds a fresh dialog on it.
  ParentWnd parent;
  HWND parentH = ShowParent(parent);
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.what);
    TipDlg dlg(L"标题", c.okText, c.cancelText);
    for (const auto& l : c.lines) dlg.AddContent(l);
    dlg.SetMaxVisibleLines(c.maxVisible).SetSelectable(c.selectable);
    std::vector<std::wstring> texts, tips;
    std::vector<std::string> classes;
    std::wstring tipSize, caption, title;
    bool okShown = false, noShown = false, created = false, scrolls = false;
    CRect tipRect;
    // The script copies everything out while the dialog is shown, then ends it with
    // kTipResultClose; the checks run after DoModal returns.
    dlg.DriveWhenShown([&](TipDlg& d) {
      for (SWindow* w : d.Lines()) {
        texts.push_back(w->GetWindowText(true));
        tips.push_back(w->GetToolTipText());
        classes.push_back(WideToUtf8(std::wstring(w->GetObjectClass())));
      }
      tipSize = d.Tip()->GetAttribute(L"size");
      // Treats "wnd_tip" as an SScrollView. The content scrolls when its view height exceeds the
      // client height: five 20 px lines (100) in a 40 px view.
      auto* view = static_cast<SScrollView*>(d.Tip());
      scrolls = view->GetViewSize().cy > view->GetClientRect().Height();
      tipRect = view->GetWindowRect();
      okShown = d.FindChildByName(L"btn_ok")->IsVisible();
      noShown = d.FindChildByName(L"btn_no")->IsVisible();
      title = d.FindChildByName(L"title_name")->GetWindowText(true);
      // A zero-initialised 64-character buffer, so the caption string is terminated even if the
      // call copies nothing.
      wchar_t buf[64]{};
      platform::GetWindowTextW(d.m_hWnd, buf, 64);
      caption = buf;
      created = d.IsCreated();
      d.EndDialog(kTipResultClose);
    });
    EXPECT_EQ(dlg.DoModal(parentH), kTipResultClose);
    EXPECT_EQ(texts, c.shown);
    EXPECT_EQ(tips, c.shown);
    // A line wider than the content is a plain window even when lines are selectable.
    for (std::size_t i = 0; i < classes.size(); ++i)
      EXPECT_EQ(classes[i], c.selectable && c.shown[i] != wide ? "edit" : "window") << i;
    EXPECT_EQ(tipSize, c.tipSize);
    EXPECT_EQ(scrolls, c.scrolls);
    // The pixel width is checked only for the capped row, and the pixel height only for the
    // two-of-five row (40 = 2 × 20).
    if (c.tipSize == L"800,-1") {
      EXPECT_EQ(tipRect.Width(), 800);
    }
    if (c.tipSize == L"-1,40") {
      EXPECT_EQ(tipRect.Height(), 40);
    }
    EXPECT_EQ(okShown, c.okShown);
    EXPECT_EQ(noShown, c.noShown);
    EXPECT_EQ(title, L"标题");
    EXPECT_EQ(caption, L"标题");
    EXPECT_TRUE(created);
  }
  parent.DestroyWindow();
}

// The single 7 px line leaves the dialog narrower than its minimum, so the dialog must come out
// 334 px wide (written as 320 + 7 + 7), the same width checked on beforeCentring.
TEST_F(DlgTipChinaTest, ANarrowDialogIsWidenedToTheMinimumKeepingItsLeftEdgeThenFrozenAndCentred) {
  ParentWnd parent;
  HWND parentH = ShowParent(parent);
  TipDlg dlg(L"t", L"", L"");
  dlg.AddContent(L"a").SetIconSkin(L"");
  CRect rc, maskRc;
  std::wstring contentWidth, tipWidth, bkgndSize;
  dlg.DriveWhenShown([&](TipDlg& d) {
    rc = d.GetWindowRect();
    maskRc = d.GetMask()->GetWindowRect();
    contentWidth = d.FindChildByName(L"wnd_content")->GetAttribute(L"width");
    tipWidth = d.Tip()->GetAttribute(L"width");
    bkgndSize = d.FindChildByName(L"wnd_bkgnd")->GetAttribute(L"size");
    d.EndDialog(kTipResultClose);
  });
  EXPECT_EQ(dlg.DoModal(parentH), kTipResultClose);
  EXPECT_EQ(rc.Width(), 320 + 7 + 7);
  EXPECT_EQ(dlg.beforeCentring.Width(), 334);
  // After the widening, the content, tip and background carry these size attributes.
  EXPECT_EQ(contentWidth, L"-2");
  EXPECT_EQ(tipWidth, L"-2");
  EXPECT_EQ(bkgndSize, L"-2,-2");
  // Centred on the mask, so on the parent's area.
  EXPECT_LE(std::abs(rc.CenterPoint().x - maskRc.CenterPoint().x), 1);
  EXPECT_LE(std::abs(rc.CenterPoint().y - maskRc.CenterPoint().y), 1);
  parent.DestroyWindow();
}

TEST_F(DlgTipChinaTest, WideningKeepsTheLeftEdge) {
  // Without a parent nothing but the widening moves the window before it is centred.
  TipDlg dlg(L"t", L"", L"");
  dlg.AddContent(L"a");
  CRect created;
  // The script is set directly because this test writes its own WM_INITDIALOG callback to record
  // the rect; that callback posts kDrive the same way DriveWhenShown does.
  dlg.drive = [](TipDlg& d) { d.EndDialog(kTipResultClose); };
  dlg.SetMsgCallback(WM_INITDIALOG, [&](SDlgBase* d, WPARAM, LPARAM) {
    created = d->GetWindowRect();  // laid out, not yet widened
    platform::PostMessageW(d->m_hWnd, kDrive, 0, 0);
    return 0;
  });
  EXPECT_EQ(dlg.DoModal(nullptr), kTipResultClose);
  EXPECT_LT(created.Width(), 334);
  // Only the width changes between creation and centring; left and top stay where the layout put
  // them.
  EXPECT_EQ(dlg.beforeCentring.left, created.left);
  EXPECT_EQ(dlg.beforeCentring.top, created.top);
  EXPECT_EQ(dlg.beforeCentring.Width(), 334);
}

TEST_F(DlgTipChinaTest, ALineWiderThanTheContentBreaksIntoLines) {
  std::wstring words;
  // Words 0–9 take 6 characters each and words 10–39 take 7, so 60 + 210 = 270 characters × 7 px =
  // 1890 px.
  for (int i = 0; i < 40; ++i) words += L"word" + std::to_wstring(i) + L" ";  // far above 800 px
  TipDlg dlg(L"t", L"确定", L"");
  dlg.AddContent(words).AddContent(L"short");  // selectable: the short line is an edit
  CRect first, second, tip;
  dlg.DriveWhenShown([&](TipDlg& d) {
    ASSERT_EQ(d.Lines().size(), 2u);
    EXPECT_STREQ(d.Lines()[0]->GetObjectClass(), L"window");
    EXPECT_STREQ(d.Lines()[1]->GetObjectClass(), L"edit");
    first = d.Lines()[0]->GetWindowRect();
    second = d.Lines()[1]->GetWindowRect();
    tip = d.Tip()->GetWindowRect();
    d.EndDialog(1);
  });
  EXPECT_EQ(dlg.DoModal(nullptr), 1);
  EXPECT_EQ(tip.Width(), 800);
  EXPECT_LE(first.Width(), 800);
  EXPECT_GE(first.Height(), 2 * second.Height() - 4);  // two lines of text or more, padding once
  EXPECT_LE(second.bottom, tip.bottom);                 // the whole text is in sight
}

TEST_F(DlgTipChinaTest, AWideDialogKeepsItsOwnWidth) {
  TipDlg dlg(L"t", L"确定", L"取消");
  // 60 × 7 = 420 px of text already exceeds 334, so no widening happens and "wnd_content" keeps an
  // empty width attribute.
  dlg.AddContent(std::wstring(60, L'w'));
  int width = 0;
  std::wstring contentWidth;
  dlg.DriveWhenShown([&](TipDlg& d) {
    width = d.GetWindowRect().Width();
    contentWidth = d.FindChildByName(L"wnd_content")->GetAttribute(L"width");
    d.EndDialog(1);
  });
  EXPECT_EQ(dlg.DoModal(nullptr), 1);
  EXPECT_GT(width, 334);
  EXPECT_EQ(contentWidth, L"");
}

struct ButtonCase {
  const char* what;
  std::wstring okText, cancelText;
  bool withOk, withCancel;  // callbacks given
  std::function<void(TipDlg&)> act;
  // Answers are consumed in call order; once they run out, the helper answers true.
  std::vector<bool> okAnswers, cancelAnswers;  // what the callbacks answer, call by call
  INT_PTR code;
  int okCalls, cancelCalls;
};

TEST_F(DlgTipChinaTest, ButtonsAndCallbacksTable) {
  // Factories that turn a button name or a virtual key into a script: a click at the button's
  // centre, or a key press followed by its release.
  auto click = [](const wchar_t* name) { return [name](TipDlg& d) { Click(d, name); }; };
  auto key = [](int vk) {
    return [vk](TipDlg&) {
      platform::InjectKeyInput(vk, true);
      platform::InjectKeyInput(vk, false);
    };
  };
  const ButtonCase cases[] = {
      {"OK without a callback", L"确定", L"取消", false, false, click(L"btn_ok"), {}, {}, kTipResultOk, 0, 0},
      {"onOk vetoes, then accepts", L"确定", L"取消", true, true, click(L"btn_ok"), {false, true}, {}, kTipResultOk, 2, 0},
      {"cancel without a callback", L"确定", L"取消", false, false, click(L"btn_no"), {}, {}, kTipResultCancel, 0, 0},
      {"onCancel vetoes, then accepts", L"确定", L"取消", true, true, click(L"btn_no"), {}, {false, true}, kTipResultCancel, 0, 2},
      {"close box: 8, no callbacks", L"确定", L"取消", true, true, click(L"btn_close"), {}, {}, kTipResultClose, 0, 0},
      {"Escape: 8, no callbacks", L"确定", L"取消", true, true, key(VK_ESCAPE), {}, {}, kTipResultClose, 0, 0},
      {"Enter is OK", L"确定", L"", true, false, key(VK_RETURN), {true}, {}, kTipResultOk, 1, 0},
      {"the stack closes it with 100, no callbacks", L"确定", L"取消", true, true,
       [](TipDlg&) { DlgRecallManager::Instance().CloseAll(); }, {}, {}, kDlgResultRecalled, 0, 0},
  };
  ParentWnd parent;
  HWND parentH = ShowParent(parent);
  for (const ButtonCase& c : cases) {
    SCOPED_TRACE(c.what);
    TipDlg dlg(L"标题", c.okText, c.cancelText);
    dlg.AddContent(L"内容");
    int okCalls = 0, cancelCalls = 0;
    // A veto keeps the dialog open: the script acts again.
    auto answer = [&dlg](const std::vector<bool>& answers, int& calls) {
      bool yes = calls < static_cast<int>(answers.size()) ? answers[calls] : true;
      ++calls;
      if (!yes) platform::PostMessageW(dlg.m_hWnd, kDrive, 0, 0);
      return yes;
    };
    if (c.withOk) dlg.SetOnOk([&] { return answer(c.okAnswers, okCalls); });
    if (c.withCancel) dlg.SetOnCancel([&] { return answer(c.cancelAnswers, cancelCalls); });
    int acts = 0;
    dlg.DriveWhenShown([&](TipDlg& d) {
      // Caps the script at five runs; a runaway case then ends with -7 and fails the code check
      // instead of hanging.
      if (++acts > 5) return d.EndDialog(-7);  // never loop for ever
      c.act(d);
    });
    EXPECT_EQ(dlg.DoModal(parentH), c.code);
    EXPECT_EQ(okCalls, c.okCalls);
    EXPECT_EQ(cancelCalls, c.cancelCalls);
    EXPECT_TRUE(platform::IsWindowEnabled(parentH));
  }
  parent.DestroyWindow();
}

TEST_F(DlgTipChinaTest, WithoutAnOwnerItRunsUnmaskedCentredOnTheMonitor) {
  // Title, two content lines, no icon, OK text and cancel text, in the same order as the
  // six-argument case in the first test.
  TipDlg dlg(L"Pebble一键重装系统", L"检测到程序不完整，请重新下载安装！", L"", L"", L"下载软件", L"取消");
  bool hadMask = true;
  CRect rc, work;
  dlg.DriveWhenShown([&](TipDlg& d) {
    hadMask = d.GetMask() != nullptr;
    rc = d.GetWindowRect();
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    platform::GetMonitorInfoW(platform::MonitorFromWindow(d.m_hWnd, 0), &mi);
    work = mi.rcWork;
    Click(d, L"btn_ok");
  });
  EXPECT_EQ(dlg.DoModal(nullptr), kTipResultOk);
  EXPECT_FALSE(hadMask);
  // With no owner there is no mask; the centre is compared with the monitor's work area, allowing
  // 1 px of rounding.
  EXPECT_LE(std::abs(rc.CenterPoint().x - work.CenterPoint().x), 1);
  EXPECT_LE(std::abs(rc.CenterPoint().y - work.CenterPoint().y), 1);
}

TEST_F(DlgTipChinaTest, TopMostOnlyWhenAsked) {
  for (bool topMost : {false, true}) {
    SCOPED_TRACE(topMost);
    TipDlg dlg(L"t", L"确定", L"");
    dlg.SetTopMost(topMost);
    // Starts as the opposite of the expected value, so a script that never runs fails the check.
    bool isTopMost = !topMost;
    dlg.DriveWhenShown([&](TipDlg& d) {
      isTopMost = (platform::GetWindowLongPtrW(d.m_hWnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
      d.EndDialog(1);
    });
    EXPECT_EQ(dlg.DoModal(nullptr), 1);
    EXPECT_EQ(isTopMost, topMost);
  }
}

TEST_F(DlgTipChinaTest, MissingRequiredWindowsAreLoggedAndSkipped) {
  TipDlg dlg(L"t", L"确定", L"");
  dlg.AddContent(L"a");
  // A layout holding only "btn_ok". The dialog must still run and end on OK, and each of the five
  // missing names must be logged.
  dlg.SetLayoutXml(L"<SOUI title='x'><root size='-1,-1'><button name='btn_ok' size='80,30'/></root></SOUI>");
  dlg.DriveWhenShown([&](TipDlg& d) { Click(d, L"btn_ok"); });
  EXPECT_EQ(dlg.DoModal(nullptr), kTipResultOk);
  for (const char* name : {"title_name", "img_tip", "wnd_tip", "wnd_content", "wnd_bkgnd"})
    EXPECT_TRUE(log->Contains(std::string("the layout has no ") + name)) << name;
}

TEST_F(DlgTipChinaTest, PicturesOfTheThreeThemes) {
  for (const wchar_t* theme : {L"default", L"panda", L"dark"}) {
    SCOPED_TRACE(WideToUtf8(std::wstring(theme)));
    // The theme changes on every pass; TearDown restores the default afterwards.
    SetThemeNames(L"default", theme);
    TipDlg dlg(L"提示", L"网络异常，请检测网络连接情况。", L"请稍后再试", L"_skin.sys.icons", L"确定", L"取消");
    dlg.SetTextCenter(true);
    ::testing::AssertionResult matched = ::testing::AssertionResult(false) << "the golden comparison did not run";
    dlg.DriveWhenShown([&](TipDlg& d) {
      // Paints before the surface is compared with the golden picture.
      d.UpdateWindow();
      matched = MatchesGolden(d.GetSurface(), "tip_" + WideToUtf8(std::wstring(theme)));
      d.EndDialog(1);
    });
    EXPECT_EQ(dlg.DoModal(nullptr), 1);
    EXPECT_TRUE(matched);
  }
}

}  // namespace
