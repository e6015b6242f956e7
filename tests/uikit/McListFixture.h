#pragma once
// Shared set-up of the extended header and multi-column list tests: the toolkit fixture with
// "header2" and "mclistviewex" registered (the program's registration function does not exist
// yet), and a skin pool with a red divider, a black/white sort mark (frame 0 ascending black,
// frame 1 descending white) drawn from PNGs made here.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/toolkit/ItemControlsFixture.h"
#include "toolkit/res/SResProvider.h"
#include "toolkit/res/SSkinPool.h"
#include "uikit/SHeaderCtrlEx.h"
#include "uikit/SMCListViewEx.h"

namespace sandpiper::test {

class McListTest : public ItemControlsTest {
 protected:
  void SetUp() override {
    ItemControlsTest::SetUp();
    app->RegisterWindowClass<SOUI::SHeaderCtrlEx>();
    app->RegisterWindowClass<SOUI::SMCListViewEx>();
    folder_ = std::filesystem::temp_directory_path() / ("sandpiper-mclist-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    // The sort mark: two 8 x 4 frames side by side.
    SOUI::SAutoRefPtr<SOUI::IBitmap> b = app->GetRenderFactory()->CreateBitmap();
    std::vector<std::uint32_t> px(16 * 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 16; ++x) px[y * 16 + x] = x < 8 ? 0xFF000000u : 0xFFFFFFFFu;
    ASSERT_TRUE(b->Init(16, 4, px.data()));
    ASSERT_TRUE(b->SaveToPng((folder_ / "sort.png").string()));
    std::ofstream(folder_ / "index.txt") << "img:test_sort sort.png\n";
    files_ = SOUI::MakeRef<SOUI::SResProviderFiles>();
    ASSERT_TRUE(files_->Init(folder_));
    app->AddResProvider(files_, L"");
    pool_ = SOUI::MakeRef<SOUI::SSkinPool>();
    AddSkin(L"colorrect", L"test_divider", {{L"normal", L"#FF0000"}});
    AddSkin(L"colorrect", L"test_item", {{L"normal", L"#F0F0F0"}});
    AddSkin(L"colorrect", L"test_rowdiv", {{L"normal", L"#00FF00"}});
    AddSkin(L"imglist", L"test_sort", {{L"src", L"img:test_sort"}, {L"states", L"2"}});
    app->GetSkinPoolMgr().PushSkinPool(pool_);
  }
  void TearDown() override {
    app->GetSkinPoolMgr().PopSkinPool(pool_);
    pool_ = nullptr;
    ItemControlsTest::TearDown();
    std::filesystem::remove_all(folder_);
  }
  void AddSkin(const wchar_t* cls, const wchar_t* name, std::vector<std::pair<const wchar_t*, const wchar_t*>> attrs) {
    SOUI::SAutoRefPtr<SOUI::ISkinObj> skin = SOUI::SAutoRefPtr<SOUI::ISkinObj>::Adopt(app->CreateSkinByName(cls));
    ASSERT_TRUE(skin);
    skin->SetAttribute(L"name", name, true);
    static_cast<SOUI::SSkinObjBase*>(skin.get())->SetName(name);
    for (auto& [k, v] : attrs) skin->SetAttribute(k, v, true);
    pool_->AddSkin(skin);
  }

  std::filesystem::path folder_;
  SOUI::SAutoRefPtr<SOUI::SResProviderFiles> files_;
  SOUI::SAutoRefPtr<SOUI::SSkinPool> pool_;
};

}  // namespace sandpiper::test
