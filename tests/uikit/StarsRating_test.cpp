// "starsrating": hovering lights the stars up to the pointer, the row's size, number parsing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/window/Window.h"
#include "tests/toolkit/ToolkitFixture.h"
#include "toolkit/SApplication.h"
#include "toolkit/res/SResProvider.h"
#include "toolkit/res/SSkinPool.h"
#include "toolkit/window/SHostWnd.h"
#include "uikit/SStarsRating.h"

using namespace SOUI;

namespace {

// Wraps the given children in a 240 by 60 layout with a white background, and that white is what
// the pixel check for the gap between stars reads.
class StarHost : public SHostWnd {
 public:
  explicit StarHost(const std::wstring& children) {
    SetLayoutXml(L"<SOUI width='240' height='60'><root colorBkgnd='#FFFFFF'>" + children + L"</root></SOUI>");
  }
};

// SetUp writes two 20 by 20 single-colour PNGs into a temporary folder, indexes them and registers
// the folder as a resource provider. It then builds two imglist skins over those images and pushes
// them as a skin pool, so that starsrating controls can find gs_star1 and gs_star2 by name.
class StarsTest : public sandpiper::test::ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    app->RegisterWindowClass<SStarsRating>();
    // The process id in the folder name stops test processes that run in parallel from sharing or
    // deleting each other's files.
    folder_ = std::filesystem::temp_directory_path() / ("sandpiper-stars-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    // 20 x 20 stars: grey unlit, black lit.
    for (auto [file, colour] : {std::pair{"off.png", 0xFFC0C0C0u}, std::pair{"on.png", 0xFF000000u}}) {
      SAutoRefPtr<IBitmap> b = app->GetRenderFactory()->CreateBitmap();
      // Every pixel gets the same ARGB value with alpha FF, so later checks mask the alpha off and
      // compare only the low 24 bits.
      std::vector<std::uint32_t> px(20 * 20, colour);
      ASSERT_TRUE(b->Init(20, 20, px.data()));
      ASSERT_TRUE(b->SaveToPng((folder_ / file).string()));
    }
    // The index maps the resource names img:star_off and img:star_on to the files, and the skins'
    // src attributes name those resources.
    std::ofstream(folder_ / "index.txt") << "img:star_off off.png\nimg:star_on on.png\n";
    files_ = MakeRef<SResProviderFiles>();
    // Init runs only after the PNGs and the index have been written, because it reads the folder
    // as it is at that moment.
    ASSERT_TRUE(files_->Init(folder_));
    app->AddResProvider(files_, L"");
    pool_ = MakeRef<SSkinPool>();
    // The layout in Make draws starfore from gs_star1, which is the grey unlit image, and
    // starchoose from gs_star2, which is the black lit one.
    AddSkin(L"gs_star1", L"img:star_off");
    AddSkin(L"gs_star2", L"img:star_on");
    app->GetSkinPoolMgr().PushSkinPool(pool_);
  }
  // Teardown runs in reverse: the host is destroyed while its skins are still pushed, the pool is
  // popped before the base fixture tears the application down, and the folder is removed last.
  void TearDown() override {
    if (host && host->IsWindow()) host->DestroyWindow();
    host.reset();
    app->GetSkinPoolMgr().PopSkinPool(pool_);
    pool_ = nullptr;
    ToolkitTest::TearDown();
    std::filesystem::remove_all(folder_);
  }
  void AddSkin(const wchar_t* name, const wchar_t* src) {
    SAutoRefPtr<ISkinObj> skin = SAutoRefPtr<ISkinObj>::Adopt(app->CreateSkinByName(L"imglist"));
    ASSERT_TRUE(skin);
    skin->SetAttribute(L"name", name, true);
    static_cast<SSkinObjBase*>(skin.get())->SetName(name);
    skin->SetAttribute(L"src", src, true);
    pool_->AddSkin(skin);
  }
  // Creating, showing and updating the host lays the control out before the test reads its client
  // rect.
  SStarsRating* Make(const std::wstring& attrs, const std::wstring& pos = L"10,10") {
    host = std::make_unique<StarHost>(L"<starsrating name='st' pos='" + pos + L"' starfore='gs_star1' starchoose='gs_star2' " +
                                      attrs + L"/>");
    EXPECT_NE(host->Create(nullptr, 40, 40), nullptr);
    host->ShowWindow(SW_SHOWNORMAL);
    host->UpdateWindow();
    return host->FindChildByName2<SStarsRating>(L"st");
  }
  void MoveTo(int x, int y) {
    // MAKELPARAM packs x into the low word and y into the high word, in the host's client
    // coordinates.
    host->SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
  }
  std::filesystem::path folder_;
  SAutoRefPtr<SResProviderFiles> files_;
  SAutoRefPtr<SSkinPool> pool_;
  std::unique_ptr<StarHost> host;
};

TEST_F(StarsTest, HoverLightsStarsUpToThePointer) {
  SStarsRating* st = Make(L"stargap='4' starnums='5' starchoosenums='5'", L"10,10,@180,@20");
  ASSERT_NE(st, nullptr);
  // Five 20-pixel stars with four 4-pixel gaps between them give 5*20 + 4*4 = 116 wide, and one
  // star gives a height of 20.
  EXPECT_EQ(st->GetDesiredSize(-1, -1), CSize(5 * 20 + 4 * 4, 20));
  // The row is placed at 10,10 and is 20 high, so y 20 falls inside every star.
  int left = st->GetClientRect().left, y = 20;
  struct Row {
    int dx;
    int chosen;
  } rows[] = {{30, 2}, {0, 1}, {23, 1}, {24, 2}, {119, 5}, {1, 1}, {120, 1}, {200, 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.dx);
    MoveTo(left + r.dx, y);
    EXPECT_EQ(st->GetChosenCount(), r.chosen);
  }
  // Two lit (black) stars are painted, then three unlit ones.
  MoveTo(left + 30, y);
  // The window is repainted after the move so that the snapshot shows two lit stars.
  host->UpdateWindow();
  std::string png = testing::TempDir() + "stars.png";
  ASSERT_TRUE(host->SnapshotToPng(png));
  SAutoRefPtr<IBitmap> snap = app->GetRenderFactory()->CreateBitmap();
  ASSERT_TRUE(snap->LoadFromFile(png));
  // Reads pixel x of row 20 of the snapshot, taking the stride to be the bitmap width, and drops
  // the alpha byte.
  auto at = [&](int x) { return snap->GetPixelBits()[20 * snap->Width() + x] & 0xFFFFFFu; };
  // With a pitch of 24, left+10 lies in star 1 (0..20) and left+34 in star 2 (24..44). The gap is
  // at 20..24, left+58 lies in star 3 (48..68) and left+106 in star 5 (96..116).
  EXPECT_EQ(at(left + 10), 0u);
  EXPECT_EQ(at(left + 34), 0u);
  EXPECT_EQ(at(left + 22), 0xFFFFFFu);  // the gap
  EXPECT_EQ(at(left + 58), 0xC0C0C0u);
  EXPECT_EQ(at(left + 106), 0xC0C0C0u);
}

TEST_F(StarsTest, NoStarsNoHover) {
  SStarsRating* st = Make(L"stargap='4' starnums='0' starchoosenums='0'", L"10,10,@50,@20");
  ASSERT_NE(st, nullptr);
  // With zero stars the gaps would give 0*20 + (0-1)*4 = -4, and the expected width is 0.
  EXPECT_EQ(st->GetDesiredSize(-1, -1).cx, 0);  // less than nothing is nothing
  MoveTo(st->GetClientRect().left + 5, 20);
  EXPECT_EQ(st->GetChosenCount(), 0);
  EXPECT_EQ(st->GetStarCount(), 0);
}

TEST_F(StarsTest, NumbersTable) {
  struct Row {
    const wchar_t* text;
    int value;
  } rows[] = {{L"5", 5}, {L"0x10", 16}, {L"-3", -3}, {L"abc", 0}, {L"", 0}, {L"7px", 7}, {L"99999999999", 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::wstring(r.text));
    EXPECT_EQ(SStarsRating::ParseNumber(r.text), r.value);
  }
}

}  // namespace
