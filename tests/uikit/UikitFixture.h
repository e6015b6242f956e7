#pragma once
// Set-up shared by the window-base tests: the toolkit fixture with the program's resources, the
// global theme styles applied as start-up applies them, and a tooltip factory that gives hosts
// an SMgrTooltip as the program's factory does.
#include <gtest/gtest.h>

#include <vector>

#include "Share/DlgRecallManager.h"
#include "platform/window/Window.h"
#include "tests/toolkit/ToolkitFixture.h"
#include "uikit/SSkinGif.h"
#include "toolkit/core/SObjRef.h"
#include "uikit/SMgrTooltip.h"
#include "uikit/ThemeStyle.h"

namespace sandpiper::test {

class TestToolTipFactory : public SOUI::TObjRefImpl<SOUI::IToolTipFactory> {
 public:
  SOUI::IToolTip* CreateToolTip(HWND host) override {
    ++asked;
    if (!SOUI::SMgrTooltip::WantsToolTip(host)) return nullptr;
    ++made;
    return new SOUI::SMgrTooltip();
  }
  void DestroyToolTip(SOUI::IToolTip* tip) override {
    ++destroyed;
    delete tip;
  }
  int asked = 0, made = 0, destroyed = 0;
};

class UikitTest : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    app->RegisterSkinClass<uikit::SSkinGif>();  // the program's skins include "gif" ones
    LoadProgramResources();
    pugi::xml_document global;
    ASSERT_TRUE(app->LoadXmlDocument(global, L"UIDEFGLOBAL:global_theme_style"));
    SOUI::ApplyThemeStyle(global.document_element(), L"default", nullptr);
    tipFactory = SOUI::MakeRef<TestToolTipFactory>();
    app->SetToolTipFactory(tipFactory);
  }
  void TearDown() override {
    EXPECT_TRUE(DlgRecallManager::Instance().IsEmpty());
    app->SetToolTipFactory(nullptr);
    ToolkitTest::TearDown();
    tipFactory = nullptr;
  }
  SOUI::SAutoRefPtr<TestToolTipFactory> tipFactory;
};

}  // namespace sandpiper::test
