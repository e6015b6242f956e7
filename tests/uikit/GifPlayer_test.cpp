/*
 * Tests the gif skin and the gif player window on generated GIF data. The fixture writes a
 * three-frame GIF into a per-process temporary folder served by a file resource provider, and a
 * one-frame GIF at the host path mapped from "C:\one.gif". It then registers three skins in a pool
 * pushed onto the pool manager. The skin test checks frames, delays and pixels; the player tests
 * check attribute results and frame stepping driven by a fake clock through the message pump.
 * TearDown pops the pool before the base teardown and removes the folder last.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/fs/PathMap.h"
#include "platform/window/Window.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/platform/gdiplus/GifBuilder.h"
#include "tests/toolkit/ToolkitFixture.h"
#include "toolkit/res/SResProvider.h"
#include "toolkit/res/SSkinPool.h"
#include "toolkit/window/SHostWnd.h"
#include "uikit/SGifPlayer.h"
#include "uikit/SSkinGif.h"

// Frames are written with designated initializers that leave the other fields at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace SOUI;
using sandpiper::test::BuildGif;
using sandpiper::test::FakeClock;
using sandpiper::test::PumpMessages;

namespace {

// Three 4 x 2 frames (red, green, blue) with delays 5, 0 and 20 hundredths.
std::string ThreeFrames() {
  // Delays are in hundredths of a second; the player counts them as milliseconds × 10, so frame
  // 0's delay of 5 gives 50 ms.
  return BuildGif(4, 2, {{.width = 4, .height = 2, .colour = 1, .delay = 5},
                         {.width = 4, .height = 2, .colour = 2, .delay = 0},
                         {.width = 4, .height = 2, .colour = 3, .delay = 20}});
}

class GifTest : public sandpiper::test::ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    app->RegisterSkinClass<uikit::SSkinGif>();
    app->RegisterSkinClass<uikit::SSkinApng>();
    app->RegisterWindowClass<uikit::SGifPlayer>();
    // The process id in the folder name keeps concurrent runs from sharing files.
    folder_ = std::filesystem::temp_directory_path() / ("sandpiper-gif-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / "three.gif", std::ios::binary) << ThreeFrames();
    // A file the program opens by its Windows path, on the machine's C: drive.
    std::ofstream(*platform::fs::ToHostPath(L"C:\\one.gif"), std::ios::binary)
        << BuildGif(2, 2, {{.width = 2, .height = 2, .colour = 2}});
    // Both resource types, "gif" and "img", name the same file.
    std::ofstream(folder_ / "index.txt") << "gif:three three.gif\nimg:three three.gif\n";
    files_ = MakeRef<SResProviderFiles>();
    ASSERT_TRUE(files_->Init(folder_));
    app->AddResProvider(files_, L"");

    pool_ = MakeRef<SSkinPool>();
    AddSkin(L"gif", L"anim", L"three");         // NAME alone: type "gif"
    AddSkin(L"gif", L"anim2", L"gif:three");    // the same resource
    AddSkin(L"imglist", L"plain", L"img:three");
    app->GetSkinPoolMgr().PushSkinPool(pool_);
  }
  void TearDown() override {
    app->GetSkinPoolMgr().PopSkinPool(pool_);
    pool_ = nullptr;
    ToolkitTest::TearDown();
    std::filesystem::remove_all(folder_);
  }
  // Creates a skin by class, sets its name both as an attribute and through SetName, then sets
  // src, and adds it to the pool. A failed ASSERT returns only from AddSkin.
  void AddSkin(const wchar_t* cls, const wchar_t* name, const wchar_t* src) {
    SAutoRefPtr<ISkinObj> skin = SAutoRefPtr<ISkinObj>::Adopt(app->CreateSkinByName(cls));
    ASSERT_TRUE(skin);
    skin->SetAttribute(L"name", name, true);
    static_cast<SSkinObjBase*>(skin.get())->SetName(name);
    skin->SetAttribute(L"src", src, true);
    pool_->AddSkin(skin);
  }

  std::filesystem::path folder_;
  SAutoRefPtr<SResProviderFiles> files_;
  SAutoRefPtr<SSkinPool> pool_;
};

TEST_F(GifTest, SkinDecodesFramesAndDelaysFromEitherSrcForm) {
  for (const wchar_t* name : {L"anim", L"anim2"}) {
    auto* skin = sobj_cast<uikit::SSkinGif>(app->GetSkin(name, 100));
    ASSERT_NE(skin, nullptr) << name;
    ASSERT_EQ(skin->GetFrameCount(), 3);
    EXPECT_EQ(skin->GetSkinSize(), CSize(4, 2));
    EXPECT_EQ(skin->GetFrameDelay(0), 5);
    EXPECT_EQ(skin->GetFrameDelay(1), 0);
    EXPECT_EQ(skin->GetFrameDelay(2), 20);
    // An index past the last frame answers -1.
    EXPECT_EQ(skin->GetFrameDelay(3), -1);
    EXPECT_EQ(skin->Frames()[0].bitmap->GetPixelBits()[0], 0xFFFF0000u);
    EXPECT_EQ(skin->Frames()[2].bitmap->GetPixelBits()[7], 0xFF0000FFu);
    EXPECT_TRUE(skin->IsClass(L"skinani"));
  }
  uikit::SSkinGif loose;
  // Four bytes of junk decode to no frames, and a src naming a missing resource still answers S_OK
  // with no frames.
  EXPECT_EQ(loose.LoadFromMemory("junk", 4), 0);
  EXPECT_EQ(loose.GetFrameCount(), 0);
  EXPECT_EQ(loose.SetAttribute(L"src", L"gif:missing", false), S_OK);
  EXPECT_EQ(loose.GetFrameCount(), 0);
  EXPECT_EQ(loose.LoadFromFile(L"C:\\one.gif"), 1);
  // With a single frame, even frame 0 reports -1.
  EXPECT_EQ(loose.GetFrameDelay(0), -1);  // fewer than two frames
}

TEST_F(GifTest, PlayerSkinAttributeResults) {
  SAutoRefPtr<uikit::SGifPlayer> player = MakeRef<uikit::SGifPlayer>();
  EXPECT_EQ(player->SetAttribute(L"skin", L"anim", true), S_OK);
  SSkinAni* anim = player->GetAniSkin();
  ASSERT_NE(anim, nullptr);
  // A skin of the wrong class answers S_FALSE and keeps the current skin; an unknown name answers
  // E_FAIL.
  EXPECT_EQ(player->SetAttribute(L"skin", L"plain", false), S_FALSE);
  EXPECT_EQ(player->GetAniSkin(), anim);  // the old skin stays
  EXPECT_EQ(player->SetAttribute(L"skin", L"nothing", false), E_FAIL);
  EXPECT_EQ(player->SetAttribute(L"skin", L"anim2", false), S_FALSE);
  EXPECT_EQ(player->GetFrame(), 0);
  // The player sits on frame 0 with 50 ms left: delay 5 × 10.
  EXPECT_EQ(player->GetRemainingMs(), 50);
}

// Frames change after 50, 90 and 200 ms of the fake clock, then the first comes back.
TEST_F(GifTest, PlayerStepsOnTheTimeline) {
  auto clock = std::make_shared<FakeClock>();
  platform::ScopedClock scoped(clock);
  SHostWnd host;
  host.SetLayoutXml(
      L"<SOUI width='100' height='100'><root>"
      L"<gifplayer name='p' pos='0,0' skin='anim'/><gifplayer name='one' pos='20,0,30,10' skin='anim'/>"
      L"</root></SOUI>");
  ASSERT_NE(host.Create(nullptr, 0, 0), nullptr);
  host.ShowWindow(SW_SHOWNORMAL);
  PumpMessages();
  auto* player = host.FindChildByName2<uikit::SGifPlayer>(L"p");
  ASSERT_NE(player, nullptr);
  // pos gives only a corner, so the window takes the skin's 4 x 2 size.
  EXPECT_EQ(player->GetWindowRect().Size(), CSize(4, 2));  // the skin's size
  ASSERT_TRUE(player->IsRegistered());

  std::vector<std::pair<int, int>> changes;  // (time, frame)
  int last = player->GetFrame();
  // Samples every 10 ms up to 400 ms, recording each (time, new frame) pair.
  for (int t = 10; t <= 400; t += 10) {
    clock->Advance(10);
    PumpMessages();
    if (player->GetFrame() != last) changes.emplace_back(t, last = player->GetFrame());
  }
  // Frame 0 lasts 50 ms (0→50); frame 1, with delay 0, lasts 90 ms (50→140); frame 2 lasts 200 ms
  // (140→340); then frame 0 again lasts 50 ms (340→390).
  EXPECT_EQ(changes, (std::vector<std::pair<int, int>>{{50, 1}, {140, 2}, {340, 0}, {390, 1}}));

  // Hidden: off the timeline; shown again: back on it.
  player->SetVisible(false);
  EXPECT_FALSE(player->IsRegistered());
  // A hidden player keeps its frame through 500 ms of clock time and pumped messages.
  const int frame = player->GetFrame();
  clock->Advance(500);
  PumpMessages();
  EXPECT_EQ(player->GetFrame(), frame);
  player->SetVisible(true);
  EXPECT_TRUE(player->IsRegistered());

  // A single frame is drawn but never animated.
  auto* one = host.FindChildByName2<uikit::SGifPlayer>(L"one");
  // A one-frame file loads and draws but is never put on the timeline; a missing file answers
  // false.
  ASSERT_TRUE(one->PlayGifFile(L"C:\\one.gif"));
  EXPECT_FALSE(one->IsRegistered());
  EXPECT_FALSE(one->PlayGifFile(L"C:\\missing.gif"));
  // The clock advances and messages are pumped once the animated player is destroyed, while the
  // host still exists.
  player->DestroyWindow();
  clock->Advance(100);
  PumpMessages();
  host.DestroyWindow();
  PumpMessages();
}

}  // namespace
