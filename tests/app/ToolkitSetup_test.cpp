// What start-up adds to the toolkit: the program's classes by XML name, the tooltip factory, the
// text measurer and the message box, each taken away again at the end.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Share/UiText.h"
#include "Utility/TextConvert.h"
#include "toolkit/controls/SMessageBox.h"
#include "app/ToolkitSetup.h"
#include "platform/core/MessageBox.h"
#include "tests/toolkit/ToolkitFixture.h"
#include "toolkit/window/SHostWnd.h"
#include "uikit/SMgrTooltip.h"
#include "uikit/STooltipCmn.h"
#include "uikit/SWkeWebkit.h"
#include "uikit/WkeApi.h"
#include "platform/core/Machine.h"
#include "toolkit/res/SLayoutSize.h"

using namespace SOUI;
using namespace sandpiper::test;

namespace {

// Each test starts from the base toolkit fixture with the program's resources loaded and no
// ProgramToolkitSetup yet, so the "before" checks see the toolkit without the program's additions.
class ToolkitSetupTest : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    LoadProgramResources();
  }
};

TEST_F(ToolkitSetupTest, TheProgramsClassesAreMadeByTheirXmlNames) {
  struct Case {
    const wchar_t* name;
    int type;
  };
  // Two skin classes and thirteen window classes; skins are only checked as registered, while each
  // window class is also made and checked by name.
  const Case cases[] = {{L"gif", Skin},          {L"apng", Skin},  {L"gifplayer", Window}, {L"captionex", Window},
                        {L"part", Window},         {L"edit2", Window}, {L"iconex", Window},   {L"starsrating", Window},
                        {L"listboxEx", Window},    {L"comboboxEx", Window}, {L"header2", Window},
                        {L"mclistviewex", Window}, {L"wkeWebkit", Window}, {L"textloadanimate", Window},
                        {L"imgex", Window}};
  // Checking first that no name is registered shows the setup itself added them and the base
  // toolkit did not.
  for (const Case& c : cases)
    EXPECT_FALSE(app->GetFactoryMgr().HasClass(c.name, c.type)) << "before: " << WideToUtf8(std::wstring(c.name));
  // The setup lives to the end of the test, so every check in the loop below runs while it is in
  // place.
  ProgramToolkitSetup setup(*app, false);
  for (const Case& c : cases) {
    EXPECT_TRUE(app->GetFactoryMgr().HasClass(c.name, c.type)) << WideToUtf8(std::wstring(c.name));
    if (c.type != Window) continue;
    // CreateObject hands back a counted object; Release gives it back. IsClass confirms that the
    // factory under that XML name makes an object answering to the same name.
    SObject* made = app->CreateObject(c.name, c.type);
    ASSERT_NE(made, nullptr) << WideToUtf8(std::wstring(c.name));
    EXPECT_TRUE(made->IsClass(c.name));
    made->Release();
  }
}

TEST_F(ToolkitSetupTest, EveryHostGetsAManagerButThePopupNone) {
  {
    ProgramToolkitSetup setup(*app, false);
    // While the setup lives, the application's tooltip factory is the setup's own.
    EXPECT_EQ(app->GetToolTipFactory(), setup.GetToolTipFactory());
    SHostWnd host;
    host.SetLayoutXml(L"<SOUI title='host' width='100' height='80'><root/></SOUI>");
    ASSERT_NE(host.Create(nullptr, WS_POPUP, 0, 0, 0, 100, 80), nullptr);
    // Creating the host asks the installed factory for a tooltip, which must be an SMgrTooltip.
    auto* mgr = dynamic_cast<SMgrTooltip*>(host.GetToolTip());
    ASSERT_NE(mgr, nullptr);
    // The manager's popup was made without a tooltip of its own.
    auto* popup = dynamic_cast<STooltipCmn*>(mgr->GetDefaultTip());
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->GetToolTip(), nullptr);
    // Asked again for the popup's own window, the factory gives nothing, which is how the popup is
    // left without a tooltip.
    EXPECT_EQ(setup.GetToolTipFactory()->CreateToolTip(popup->m_hWnd), nullptr);
    host.DestroyWindow();
  }
  // Once the setup is destroyed, the application has no tooltip factory at all.
  EXPECT_EQ(app->GetToolTipFactory(), nullptr);
}

TEST_F(ToolkitSetupTest, TheToolkitMeasuresTextWhileItIsSetUp) {
  // The measurer in place before the setup is kept, so the check after it ends can compare the
  // very object.
  ui_text::ITextMeasurer* before = &ui_text::TextMeasurer();
  {
    ProgramToolkitSetup setup(*app, false);
    EXPECT_NE(dynamic_cast<SUiTextMeasurer*>(&ui_text::TextMeasurer()), nullptr);
  }
  EXPECT_EQ(&ui_text::TextMeasurer(), before);
}

// Start-up sizes windows in dp before the first one opens and runs the web engine while it is
// set up: the engine makes views then, at the screen's scale, and none after the shutdown.
TEST_F(ToolkitSetupTest, DpUnitsAndTheWebEngineLiveWithTheSetUp) {
  // A DpiX of 144 against the usual base of 96 is a scale of 144 / 96 = 1.5, which WkeScreenScale
  // reports as 150.
  platform::Machine::Set(L"display", L"DpiX", L"144");
  // Clears any engine state left by an earlier test, so Ready reflects only this setup's start.
  uikit::wke::ResetForTest();
  // Starting from px makes the dp check show that the setup changed the unit, and the px check
  // afterwards show that it put it back.
  SLayoutSize::SetDefUnit(LayoutUnit::px);
  {
    ProgramToolkitSetup setup(*app, false);
    EXPECT_EQ(SLayoutSize::GetDefUnit(), LayoutUnit::dp);
    ASSERT_TRUE(uikit::wke::Ready());
    EXPECT_EQ(uikit::WkeScreenScale(), 150);
    wkeWebView view = uikit::wke::Get().wkeCreateWebView();
    EXPECT_NE(view, nullptr);
    if (view) uikit::wke::Get().wkeDestroyWebView(view);
  }
  EXPECT_EQ(SLayoutSize::GetDefUnit(), LayoutUnit::px);
  // The entry point is still present after the shutdown, so a null view shows that the engine
  // stopped rather than that the call went missing.
  ASSERT_NE(uikit::wke::Get().wkeCreateWebView, nullptr);
  EXPECT_EQ(uikit::wke::Get().wkeCreateWebView(), nullptr) << "the engine still runs after the set-up ended";
}

// Records whether it was asked.
class RecordingBox : public platform::IMessageBoxService {
 public:
  // Counts the request and answers IDNO, through the comma operator.
  int Show(const platform::MessageBoxRequest&) override { return ++asked, IDNO; }
  int asked = 0;
};

TEST_F(ToolkitSetupTest, TheMessageBoxIsTheToolkitsOnlyWithADisplay) {
  auto recording = std::make_shared<RecordingBox>();
  // The service in place before the test is kept and put back at the end.
  auto previous = platform::SetMessageBoxService(recording);
  for (bool display : {false, true}) {
    SCOPED_TRACE(display);
    std::shared_ptr<platform::IMessageBoxService> during;
    {
      ProgramToolkitSetup setup(*app, display);
      // There is no getter: setting null returns the current service, which the next line restores
      // at once, so the setup sees no change.
      during = platform::SetMessageBoxService(nullptr);
      platform::SetMessageBoxService(during);
    }
    // Without a display the recording service stays in place during the setup; with one, another
    // service replaces it.
    EXPECT_EQ(during.get() == recording.get(), !display);
    // The service in place is an SMessageBoxService exactly when there is a display.
    EXPECT_NE(dynamic_cast<SMessageBoxService*>(during.get()) != nullptr, !display);
    // Given back afterwards.
    auto after = platform::SetMessageBoxService(nullptr);
    // In both runs the setup's end restores the service that was in place before it.
    EXPECT_EQ(after.get(), recording.get());
    platform::SetMessageBoxService(after);
  }
  platform::SetMessageBoxService(previous);
}

}  // namespace
