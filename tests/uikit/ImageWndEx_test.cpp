// "imgex": attributes and their results, pictures loaded in the background against the maker-API
// stand-in and from file:/// paths, message 11025 taken only when it names the control, the
// circle, the skin meanwhile and after an empty URL, and reloading on a scale change.
#include "uikit/SImageWndEx.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/fs/PathMap.h"
#include "platform/window/Window.h"
#include "standins/maker-api/MakerApiServer.h"
#include "tests/fixtures/RunTool.h"
#include "tests/toolkit/ToolkitFixture.h"
#include "toolkit/res/SResProvider.h"
#include "toolkit/res/SSkinPool.h"
#include "toolkit/window/SHostWnd.h"
#include "uikit/CLoadFile.h"
#include "uikit/ImageConvert.h"
#include "Utility/TextConvert.h"

using namespace SOUI;
using sandpiper::test::MatchesGolden;
using sandpiper::test::PixelAt;
using sandpiper::test::PumpMessages;
using sandpiper::test::ReadFileBytes;

namespace {

// A host that, like the main window's caption part, hands message 11025 to the one image view it
// knows (found by name), and counts what arrived.
class ViewHost : public SHostWnd {
 public:
  explicit ViewHost(const std::wstring& children) {
    SetLayoutXml(L"<SOUI width='160' height='100'><root colorBkgnd='#FFFFFF'>" + children + L"</root></SOUI>");
  }
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD msgMapId = 0) override {
    if (msg == UM_IMAGE_LOADED) {
      ++arrived;
      lastParam = lParam;
      SWindow* view = GetRoot() ? GetRoot()->FindChildByName(known) : nullptr;
      BOOL handled = FALSE;
      if (view) view->SSendMessage(msg, wParam, lParam, &handled);
      taken += handled ? 1 : 0;
      result = 0;
      return TRUE;
    }
    return SHostWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, msgMapId);
  }
  std::wstring known = L"view";
  int arrived = 0, taken = 0;
  LPARAM lastParam = 0;
};

class ImageWndExTest : public sandpiper::test::ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    // The program registers "imgex" at start-up; this test does it for itself.
    app->RegisterWindowClass<SImageWndEx>();
    folder_ = std::filesystem::temp_directory_path() /
              ("sandpiper-imgex-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
    // The placeholder: a 40 x 40 grey square with a darker middle.
    SAutoRefPtr<IRenderTarget> rt = factory->CreateRenderTarget(40, 40);
    rt->FillSolidRect(CRect(0, 0, 40, 40), RGBA(0xC0, 0xC0, 0xC0, 255));
    rt->FillSolidRect(CRect(10, 10, 30, 30), RGBA(0x60, 0x60, 0x60, 255));
    ASSERT_TRUE(rt->SaveToPng((folder_ / "head.png").string()));
    // The picture: 200 x 100, red left half, blue right half.
    rt = factory->CreateRenderTarget(200, 100);
    rt->FillSolidRect(CRect(0, 0, 100, 100), RGBA(255, 0, 0, 255));
    rt->FillSolidRect(CRect(100, 0, 200, 100), RGBA(0, 0, 255, 255));
    picturePath_ = folder_ / "pic.png";
    ASSERT_TRUE(rt->SaveToPng(picturePath_.string()));
    pngBytes_ = ReadFileBytes(picturePath_);
    ASSERT_FALSE(pngBytes_.empty());
    std::ofstream(folder_ / "index.txt") << "img:head head.png\n";
    files_ = MakeRef<SResProviderFiles>();
    ASSERT_TRUE(files_->Init(folder_));
    app->AddResProvider(files_, L"");
    pool_ = MakeRef<SSkinPool>();
    SAutoRefPtr<ISkinObj> skin = SAutoRefPtr<ISkinObj>::Adopt(app->CreateSkinByName(L"imglist"));
    ASSERT_TRUE(skin);
    static_cast<SSkinObjBase*>(skin.get())->SetName(L"head_default");
    skin->SetAttribute(L"src", L"img:head", true);
    pool_->AddSkin(skin);
    app->GetSkinPoolMgr().PushSkinPool(pool_);

    server_.Route("GET", "/pic.png", [this](const makerapi::SApiRequest&, makerapi::SApiReply& reply) {
      std::shared_future<void> gate;
      {
        std::lock_guard<std::mutex> guard(gateLock_);
        gate = gate_;
      }
      // A held reply waits for the test to let it go (bounded, so a failing test cannot hang).
      if (gate.valid()) gate.wait_for(std::chrono::seconds(20));
      reply.body = pngBytes_;
      reply.AddHeader("Content-Type", "image/png");
    });
    server_.Start();
  }
  void TearDown() override {
    Release();
    if (host_ && host_->IsWindow()) host_->DestroyWindow();
    host_.reset();
    server_.Stop();
    app->GetSkinPoolMgr().PopSkinPool(pool_);
    pool_ = nullptr;
    ToolkitTest::TearDown();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  SImageWndEx* Make(const std::wstring& children) {
    host_ = std::make_unique<ViewHost>(children);
    EXPECT_NE(host_->Create(nullptr, 10, 10), nullptr);
    host_->ShowWindow(SW_SHOWNORMAL);
    host_->UpdateWindow();
    return host_->GetRoot()->FindChildByName2<SImageWndEx>(L"view");
  }
  std::wstring Url(const std::string& path) const { return Utf8ToWide(server_.BaseUrl() + path); }

  // Holds the picture's reply until Release().
  void Hold() {
    std::lock_guard<std::mutex> guard(gateLock_);
    gatePromise_ = std::promise<void>();
    gate_ = gatePromise_.get_future().share();
  }
  void Release() {
    std::lock_guard<std::mutex> guard(gateLock_);
    if (gate_.valid()) {
      gatePromise_.set_value();
      gate_ = {};
    }
  }
  // Pumps until `done` or 20 s have passed; the result is `done`'s last answer.
  bool PumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      PumpMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // The control's pixels as they are on the host's surface now.
  SAutoRefPtr<IRenderTarget> Capture(SWindow* w) {
    host_->UpdateWindow();
    const CRect rc = w->GetWindowRect();
    SAutoRefPtr<IRenderTarget> rt = factory->CreateRenderTarget(rc.Width(), rc.Height());
    rt->BitBlt(CRect(0, 0, rc.Width(), rc.Height()), host_->GetSurface(), rc.left, rc.top, true);
    return rt;
  }
  bool HoldsPicture(SImageWndEx* view) {
    std::lock_guard<std::mutex> guard(view->GetHolder()->Lock());
    return view->GetHolder()->GetBitmap() != nullptr;
  }

  std::filesystem::path folder_, picturePath_;
  std::string pngBytes_;
  SAutoRefPtr<SResProviderFiles> files_;
  SAutoRefPtr<SSkinPool> pool_;
  makerapi::CMakerApiServer server_;
  std::mutex gateLock_;
  std::promise<void> gatePromise_;
  std::shared_future<void> gate_;
  std::unique_ptr<ViewHost> host_;
};

TEST_F(ImageWndExTest, AttributesTheirResultsAndDefaults) {
  SAutoRefPtr<SObject> obj;
  obj.Attach(app->CreateObject(L"imgex", SOUI::Window));
  auto* view = sobj_cast<SImageWndEx>(obj.get());
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->IsClass(L"img")) << "a kind of the image window";
  EXPECT_EQ(view->GetConnectTimeout(), 30000);
  EXPECT_EQ(view->GetSendTimeout(), 30000);
  EXPECT_EQ(view->GetReceiveTimeout(), 30000);
  EXPECT_EQ(view->GetRetries(), 3);
  EXPECT_EQ(view->GetShapeIsPlain(), SImageWndEx::kShapePlain);
  EXPECT_FALSE(view->IsChangeLoad() || view->IsKeepSkinRatio() || view->IsWndShapeChange());
  EXPECT_EQ(view->GetFilterLevel(), FilterLevel::None);
  EXPECT_EQ(view->GetTileMode(), SImageWnd::kTileStretch);

  struct Row {
    const wchar_t* name;
    const wchar_t* value;
    HRESULT result;
    std::function<bool()> holds;
  };
  const Row rows[] = {
      {L"url_toconn", L"5000", S_FALSE, [&] { return view->GetConnectTimeout() == 5000; }},
      {L"URL_TOCONN", L"0x10", S_FALSE, [&] { return view->GetConnectTimeout() == 16; }},
      {L"url_tosend", L"soon", S_FALSE, [&] { return view->GetSendTimeout() == 0; }},
      {L"url_torecv", L"7000", S_FALSE, [&] { return view->GetReceiveTimeout() == 7000; }},
      {L"url_retries", L"0", S_FALSE, [&] { return view->GetRetries() == 0; }},
      {L"url_retries", L"99999999999", S_FALSE, [&] { return view->GetRetries() == 0; }},
      {L"url_changeLoad", L"2", S_OK, [&] { return view->IsChangeLoad(); }},
      {L"url_changeload", L"0", S_OK, [&] { return !view->IsChangeLoad(); }},
      {L"url_changeLoad", L"true", S_OK, [&] { return !view->IsChangeLoad(); }},  // decimal only
      {L"keepSkinRatio", L"yes", S_OK, [&] { return view->IsKeepSkinRatio(); }},
      {L"KEEPSKINRATIO", L"FALSE", S_OK, [&] { return !view->IsKeepSkinRatio(); }},
      {L"wndShapeChange", L"1", S_OK, [&] { return view->IsWndShapeChange(); }},
      {L"wndShapeChange", L"0", S_OK, [&] { return !view->IsWndShapeChange(); }},
      {L"shape", L"circle", S_OK, [&] { return view->GetShapeIsPlain() == SImageWndEx::kShapeCircle; }},
      {L"shape", L"Circle", E_FAIL, [&] { return view->GetShapeIsPlain() == SImageWndEx::kShapeCircle; }},
      {L"shape", L"square", E_FAIL, [&] { return view->GetShapeIsPlain() == SImageWndEx::kShapeCircle; }},
      {L"SHAPE", L"none", S_OK, [&] { return view->GetShapeIsPlain() == SImageWndEx::kShapePlain; }},
      {L"filter", L"high", S_OK, [&] { return view->GetFilterLevel() == FilterLevel::High; }},
      {L"filter", L"HIGH", E_FAIL, [&] { return view->GetFilterLevel() == FilterLevel::High; }},
      {L"filter", L"low", S_OK, [&] { return view->GetFilterLevel() == FilterLevel::Low; }},
      {L"filter", L"medium", S_OK, [&] { return view->GetFilterLevel() == FilterLevel::Medium; }},
      {L"filter", L"none", S_OK, [&] { return view->GetFilterLevel() == FilterLevel::None; }},
      {L"tile", L"2", S_OK, [&] { return view->GetTileMode() == SImageWnd::kTileRepeat; }},
      {L"skin", L"head_default", S_OK, [&] { return view->GetSkin() != nullptr; }},
      {L"url", L"", S_OK, [&] { return view->GetUrl().empty() && !view->GetHolder()->IsActive(); }},
      {L"no_such_attribute", L"1", E_FAIL, [] { return true; }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(WideToUtf8(std::wstring(r.name) + L"=" + r.value));
    EXPECT_EQ(view->SetAttribute(r.name, r.value), r.result);
    EXPECT_TRUE(r.holds());
  }
  EXPECT_TRUE(log->Contains("unknown shape"));
}

// A picture by URL: the skin shows while the server holds the reply; then 11025 comes once, naming
// the control, and the picture shows as a 40 x 40 circle (the skin's size) over the skin.
TEST_F(ImageWndExTest, UrlPictureArrivesOnceAsACircleOverTheSkin) {
  SImageWndEx* view = Make(L"<imgex name='view' pos='10,10,@40,@40' skin='head_default' shape='circle' "
                           L"filter='high' url_retries='1'/>");
  ASSERT_NE(view, nullptr);
  const SAutoRefPtr<IRenderTarget> skinOnly = Capture(view);
  Hold();
  view->SetUrl(Url("/pic.png"));
  ASSERT_TRUE(PumpUntil([&] { return server_.RequestCount() == 1; }));
  PumpMessages();
  EXPECT_EQ(host_->arrived, 0);
  EXPECT_EQ(PixelAt(Capture(view), 20, 20), PixelAt(skinOnly, 20, 20)) << "the skin while loading";
  Release();
  ASSERT_TRUE(PumpUntil([&] { return host_->arrived == 1; }));
  EXPECT_EQ(host_->lastParam, reinterpret_cast<LPARAM>(view));
  EXPECT_EQ(host_->taken, 1);
  EXPECT_TRUE(view->GetHolder()->HasState(1));
  SAutoRefPtr<IRenderTarget> shown = Capture(view);
  EXPECT_TRUE(MatchesGolden(shown, "imgex_circle_40"));
  EXPECT_EQ(PixelAt(shown, 0, 0), PixelAt(skinOnly, 0, 0)) << "the skin outside the circle";
  EXPECT_EQ(PixelAt(shown, 5, 20), 0xFFFF0000u) << "the picture's left half inside it";
  EXPECT_EQ(PixelAt(shown, 34, 20), 0xFF0000FFu) << "and its right half";
  {
    std::lock_guard<std::mutex> guard(view->GetHolder()->Lock());
    SAutoRefPtr<IBitmap> picture = view->GetHolder()->GetBitmap();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->Size(), CSize(40, 40));
  }
  // Nothing more is announced, and the one request came from libcurl.
  PumpMessages();
  EXPECT_EQ(host_->arrived, 1);
  EXPECT_EQ(server_.RequestCount(), 1u);

  // An empty URL drops the picture at once: the skin shows again.
  view->SetUrl(L"");
  EXPECT_FALSE(HoldsPicture(view));
  EXPECT_EQ(PixelAt(Capture(view), 20, 20), PixelAt(skinOnly, 20, 20));
}

// "wndShapeChange" with a circle clips the whole painting, skin included, to the ellipse.
TEST_F(ImageWndExTest, WindowShapeClipsEverythingToTheEllipse) {
  SImageWndEx* view = Make(L"<imgex name='view' pos='10,10,@40,@40' skin='head_default' shape='circle' "
                           L"wndShapeChange='1'/>");
  ASSERT_NE(view, nullptr);
  SAutoRefPtr<IRenderTarget> shown = Capture(view);
  EXPECT_EQ(PixelAt(shown, 0, 0), 0xFFFFFFFFu) << "the host's white outside the ellipse";
  EXPECT_EQ(PixelAt(shown, 20, 2), 0xFFC0C0C0u) << "the skin inside it";
  EXPECT_EQ(PixelAt(shown, 20, 20), 0xFF606060u);
  EXPECT_TRUE(MatchesGolden(shown, "imgex_window_shape_40"));
  // Without the circle shape the window is not clipped.
  EXPECT_EQ(view->SetAttribute(L"shape", L"none"), S_OK);
  EXPECT_EQ(PixelAt(Capture(view), 0, 0), 0xFFC0C0C0u);
}

// An answer is taken only by the control it names: after the host has been re-pointed at another
// view, or when it names a control that is gone, it changes nothing.
TEST_F(ImageWndExTest, LateAnswerForAnotherViewIsIgnored) {
  SImageWndEx* view = Make(L"<imgex name='view' pos='10,10,@40,@40' skin='head_default' url_retries='1'/>"
                           L"<imgex name='other' pos='60,10,@40,@40' skin='head_default'/>");
  ASSERT_NE(view, nullptr);
  auto* other = host_->GetRoot()->FindChildByName2<SImageWndEx>(L"other");
  ASSERT_NE(other, nullptr);
  // Re-pointed: the answer for "view" reaches "other".
  host_->known = L"other";
  view->SetUrl(Url("/pic.png"));
  ASSERT_TRUE(PumpUntil([&] { return host_->arrived == 1; }));
  EXPECT_EQ(host_->taken, 0);
  host_->UpdateWindow();
  const unsigned painted = other->GetPaintCount();
  BOOL handled = TRUE;
  other->SSendMessage(UM_IMAGE_LOADED, 0, reinterpret_cast<LPARAM>(view), &handled);
  EXPECT_FALSE(handled);
  host_->UpdateWindow();
  EXPECT_EQ(other->GetPaintCount(), painted) << "not redrawn";
  other->SSendMessage(UM_IMAGE_LOADED, 0, reinterpret_cast<LPARAM>(other), &handled);
  EXPECT_TRUE(handled);
  host_->UpdateWindow();
  EXPECT_GT(other->GetPaintCount(), painted);

  // A view destroyed while its answer waits in the queue: the host's next view ignores it.
  host_->known = L"view";
  const LPARAM gone = reinterpret_cast<LPARAM>(view);
  view->SetUrl(Url("/pic.png"));
  ASSERT_TRUE(PumpUntil([&] { return server_.RequestCount() == 2; }));
  view->DestroyWindow();  // joins the loader: its answer, if any, is already queued
  other->SetAttribute(L"name", L"view");
  const int arrivedBefore = host_->arrived, takenBefore = host_->taken;
  host_->PostMessage(UM_IMAGE_LOADED, 0, gone);
  PumpMessages();  // everything queued, the posted answer last
  EXPECT_GT(host_->arrived, arrivedBefore);
  EXPECT_EQ(host_->lastParam, gone);
  EXPECT_EQ(host_->taken, takenBefore);
}

// url_retries 0 fetches nothing; file:/// reads the disk; url_changeLoad skips the URL already held,
// also on a scale change, which otherwise fetches the picture again.
TEST_F(ImageWndExTest, RetriesFileUrlsChangeLoadAndScaleChanges) {
  SImageWndEx* view = Make(L"<imgex name='view' pos='10,10,@40,@40' skin='head_default' url_retries='0'/>");
  ASSERT_NE(view, nullptr);
  view->SetUrl(Url("/pic.png"));
  // Tasks run one at a time in order: once a later load has answered, the first has finished.
  view->SetAttribute(L"url_retries", L"1");
  const std::wstring fileUrl = L"file:///" + platform::fs::ToWindowsPath(picturePath_);
  view->SetUrl(fileUrl);
  ASSERT_TRUE(PumpUntil([&] { return host_->arrived == 1; }));
  EXPECT_EQ(server_.RequestCount(), 0u) << "no attempt at all, and none for the file";
  EXPECT_TRUE(HoldsPicture(view));

  // The same URL again with url_changeLoad on starts nothing, nor does a scale change.
  EXPECT_EQ(view->SetAttribute(L"url_changeLoad", L"1"), S_OK);
  view->SetUrl(Url("/pic.png"));
  const std::uint64_t started = SImageWndEx::GetStartedLoads();
  view->SetUrl(Url("/pic.png"));
  host_->SetScale(200);
  EXPECT_EQ(SImageWndEx::GetStartedLoads(), started);
  ASSERT_TRUE(PumpUntil([&] { return host_->arrived == 2; }));
  EXPECT_EQ(server_.RequestCount(), 1u);

  // With it off, a scale change fetches the picture again.
  EXPECT_EQ(view->SetAttribute(L"url_changeLoad", L"0"), S_OK);
  host_->SetScale(100);
  EXPECT_EQ(SImageWndEx::GetStartedLoads(), started + 1);
  ASSERT_TRUE(PumpUntil([&] { return host_->arrived == 3; }));
  EXPECT_EQ(server_.RequestCount(), 2u);
  EXPECT_EQ(host_->taken, 3);
}

// A "url" in the layout loads as soon as the view is made, with the "shape" written before it.
TEST_F(ImageWndExTest, UrlInTheLayoutLoadsWithTheShapeBeforeIt) {
  const std::wstring fileUrl = L"file:///" + platform::fs::ToWindowsPath(picturePath_);
  SImageWndEx* view = Make(L"<imgex name='view' pos='10,10,@40,@40' skin='head_default' shape='circle' url='" +
                           fileUrl + L"'/>");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->GetUrl(), fileUrl);
  ASSERT_TRUE(PumpUntil([&] { return host_->taken == 1; }));
  std::lock_guard<std::mutex> guard(view->GetHolder()->Lock());
  SAutoRefPtr<IBitmap> picture = view->GetHolder()->GetBitmap();
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->Size(), CSize(40, 40)) << "the skin's size: the skin came before the url";
  EXPECT_EQ(picture->GetPixelBits()[0] >> 24, 0u) << "a corner outside the circle";
}

// Destroying a view whose download the server holds does not wait out the 30-s time-outs, and
// nothing is announced for it.
TEST_F(ImageWndExTest, DestroyingTheViewStopsItsDownload) {
  server_.SetFault(makerapi::Fault::kStall, "/pic.png");
  SImageWndEx* view = Make(L"<imgex name='view' pos='10,10,@40,@40' skin='head_default'/>");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->GetReceiveTimeout(), 30000);
  view->SetUrl(Url("/pic.png"));
  ASSERT_TRUE(PumpUntil([&] { return server_.StalledConnections() == 1; }));
  const auto start = std::chrono::steady_clock::now();
  view->DestroyWindow();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(PumpUntil([&] { return server_.StalledConnections() == 0; })) << "the client left";
  EXPECT_EQ(host_->arrived, 0);
  EXPECT_EQ(server_.RequestCount(), 1u) << "no WinINet try after the stop";
}

// keepSkinRatio: a client narrower than the skin draws it fitted with its proportions, centred; a
// larger client draws it at its own size, centred.
TEST_F(ImageWndExTest, KeepSkinRatioFitsOrCentresTheSkin) {
  SImageWndEx* view = Make(L"<imgex name='view' pos='10,10,@20,@40' skin='head_default' keepSkinRatio='1'/>"
                           L"<imgex name='big' pos='60,10,@60,@60' skin='head_default' keepSkinRatio='1'/>");
  ASSERT_NE(view, nullptr);
  auto* big = host_->GetRoot()->FindChildByName2<SImageWndEx>(L"big");
  ASSERT_NE(big, nullptr);
  SAutoRefPtr<IRenderTarget> narrow = Capture(view);
  EXPECT_EQ(PixelAt(narrow, 10, 9), 0xFFFFFFFFu);
  EXPECT_EQ(PixelAt(narrow, 1, 11), 0xFFC0C0C0u) << "20 x 20 from row 10";
  EXPECT_EQ(PixelAt(narrow, 10, 20), 0xFF606060u);
  EXPECT_EQ(PixelAt(narrow, 18, 28), 0xFFC0C0C0u);
  EXPECT_EQ(PixelAt(narrow, 10, 30), 0xFFFFFFFFu);
  SAutoRefPtr<IRenderTarget> wide = Capture(big);
  EXPECT_EQ(PixelAt(wide, 9, 9), 0xFFFFFFFFu);
  EXPECT_EQ(PixelAt(wide, 10, 10), 0xFFC0C0C0u) << "40 x 40 at its own size from (10, 10)";
  EXPECT_EQ(PixelAt(wide, 30, 30), 0xFF606060u);
  EXPECT_EQ(PixelAt(wide, 49, 49), 0xFFC0C0C0u);
  EXPECT_EQ(PixelAt(wide, 50, 50), 0xFFFFFFFFu);
  // Off: the image window's own painting, stretched over the client.
  EXPECT_EQ(big->SetAttribute(L"keepSkinRatio", L"0"), S_OK);
  EXPECT_EQ(PixelAt(Capture(big), 1, 1), 0xFFC0C0C0u);
}

}  // namespace
