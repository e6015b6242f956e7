// "iconex": the icon loaded by "src2" at the display scale, reloaded when the scale changes,
// drawn aspect-fit in its rectangle; a caller's icon stays the caller's.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/window/Window.h"
#include "tests/toolkit/ToolkitFixture.h"
#include "toolkit/window/SHostWnd.h"
#include "uikit/SCtrlIConEx.h"

using namespace SOUI;

namespace {

class IconHost : public SHostWnd {
 public:
  explicit IconHost(const std::wstring& children) {
    SetLayoutXml(L"<SOUI width='120' height='80'><root colorBkgnd='#FFFFFF'>" + children + L"</root></SOUI>");
  }
};

class IConExTest : public sandpiper::test::ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    LoadProgramResources();
    app->RegisterWindowClass<SCtrlIConEx>();
  }
  void TearDown() override {
    if (host && host->IsWindow()) host->DestroyWindow();
    host.reset();
    ToolkitTest::TearDown();
  }
  SCtrlIConEx* Make(const std::wstring& children) {
    host = std::make_unique<IconHost>(children);
    EXPECT_NE(host->Create(nullptr, 10, 10), nullptr);
    host->ShowWindow(SW_SHOWNORMAL);
    host->UpdateWindow();
    return host->FindChildByName2<SCtrlIConEx>(L"ic");
  }
  std::unique_ptr<IconHost> host;
};

TEST_F(IConExTest, Src2LoadsAtTheScaleAndReloadsWhenItChanges) {
  SCtrlIConEx* ic = Make(L"<iconex name='ic' pos='10,10,@64,@64' src2='ICON_LOGO:32'/>");
  ASSERT_NE(ic, nullptr);
  EXPECT_TRUE(ic->IsClass(L"icon"));
  EXPECT_EQ(ic->GetSrc2(), L"ICON_LOGO");
  EXPECT_EQ(ic->GetBaseSize(), 32);
  ASSERT_NE(ic->GetIcon(), nullptr);
  EXPECT_EQ(ic->GetIconSize(), CSize(32, 32));
  struct Row {
    int scale;
    int px;
  } rows[] = {{150, 48}, {200, 64}, {100, 32}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.scale);
    host->SetScale(r.scale);
    host->UpdateWindow();
    ASSERT_NE(ic->GetIcon(), nullptr);
    EXPECT_EQ(ic->GetIcon()->Size(), CSize(r.px, r.px));
    EXPECT_EQ(ic->GetIconSize(), CSize(r.px, r.px));
  }
}

TEST_F(IConExTest, Src2ValuesTable) {
  SCtrlIConEx* ic = Make(L"<iconex name='ic' pos='10,10,@64,@64'/>");
  ASSERT_NE(ic, nullptr);
  struct Row {
    const wchar_t* value;
    int base;
    bool icon;
    bool logged;
  } rows[] = {
      {L"ICON_LOGO:24", 24, true, false},
      {L"ICON_LOGO:0", SCtrlIConEx::kDefaultSize, true, true},     // out of range: default
      {L"ICON_LOGO:257", SCtrlIConEx::kDefaultSize, true, true},   // out of range: default
      {L"ICON_LOGO:big", SCtrlIConEx::kDefaultSize, true, true},   // not a number: default
      {L"ICON_LOGO", SCtrlIConEx::kDefaultSize, true, false},      // name alone: default size kept
      {L"NO_SUCH_ICON:24", 24, false, true},                       // nothing loads: no icon
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::wstring(r.value));
    std::size_t before = log->Text().size();
    EXPECT_EQ(ic->SetAttribute(L"SRC2", r.value), S_FALSE);
    EXPECT_EQ(ic->GetBaseSize(), r.base);
    EXPECT_EQ(ic->GetIcon() != nullptr, r.icon);
    if (r.icon) {
      EXPECT_EQ(ic->GetIcon()->Width(), r.base);
    }
    EXPECT_EQ(log->Text().find("SCtrlIConEx", before) != std::string::npos, r.logged);
  }
  // Nothing is painted without an icon.
  host->UpdateWindow();
}

// A 48 x 32 black icon in a 24 x 24 control is drawn 24 x 16, 4 from the top.
TEST_F(IConExTest, PaintsAspectFitCentred) {
  SCtrlIConEx* ic = Make(L"<iconex name='ic' pos='20,20,@24,@24'/>");
  ASSERT_NE(ic, nullptr);
  SAutoRefPtr<IBitmap> bmp = app->GetRenderFactory()->CreateBitmap();
  std::vector<std::uint32_t> black(48 * 32, 0xFF000000u);
  ASSERT_TRUE(bmp->Init(48, 32, black.data()));
  ic->SetIcon(bmp);
  host->UpdateWindow();
  std::string png = testing::TempDir() + "iconex_fit.png";
  ASSERT_TRUE(host->SnapshotToPng(png));
  SAutoRefPtr<IBitmap> snap = app->GetRenderFactory()->CreateBitmap();
  ASSERT_TRUE(snap->LoadFromFile(png));
  CRect box;
  bool any = false;
  const std::uint32_t* px = snap->GetPixelBits();
  for (int y = 0; y < snap->Height(); ++y)
    for (int x = 0; x < snap->Width(); ++x)
      if ((px[y * snap->Width() + x] & 0xFF) < 128) {
        CRect one(x, y, x + 1, y + 1);
        box = any ? (box | one) : one;
        any = true;
      }
  ASSERT_TRUE(any);
  EXPECT_EQ(box, CRect(20, 24, 44, 40));
}

// The caller's icon survives the control; setting the same one again is a no-op.
TEST_F(IConExTest, CallersIconStaysTheCallers) {
  SCtrlIConEx* ic = Make(L"<iconex name='ic' pos='10,10,@32,@32' src2='ICON_LOGO:32'/>");
  ASSERT_NE(ic, nullptr);
  SAutoRefPtr<IBitmap> mine = app->GetRenderFactory()->CreateBitmap();
  std::vector<std::uint32_t> red(8 * 8, 0xFFFF0000u);
  ASSERT_TRUE(mine->Init(8, 8, red.data()));
  ic->SetIcon(mine);
  EXPECT_TRUE(ic->GetSrc2().empty());
  EXPECT_EQ(ic->GetIconSize(), CSize(8, 8));
  ic->SetIcon(mine);
  EXPECT_EQ(ic->GetIcon(), mine.get());
  // A scale change does not replace a caller's icon.
  host->SetScale(200);
  host->UpdateWindow();
  EXPECT_EQ(ic->GetIcon(), mine.get());
  host->DestroyWindow();
  host.reset();
  ASSERT_EQ(mine->Size(), CSize(8, 8));
  EXPECT_EQ(mine->GetPixelBits()[0], 0xFFFF0000u);
}

// A scale change of the control itself (no layout, no paint) loads the icon at the new size.
TEST_F(IConExTest, FollowsAScaleChangeAtOnce) {
  SCtrlIConEx* ic = Make(L"<iconex name='ic' pos='10,10,@64,@64' src2='ICON_LOGO:32'/>");
  ASSERT_NE(ic, nullptr);
  ic->SetScale(150);
  EXPECT_EQ(ic->GetIconSize(), CSize(48, 48));
  ic->SetScale(100);
  EXPECT_EQ(ic->GetIconSize(), CSize(32, 32));
}

}  // namespace
