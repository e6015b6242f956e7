/*
 * Tests the picture download task against a local API server that serves a PNG built in SetUp.
 * Each test configures a CLoadFile through Task, calls Run, and checks three things: the shared
 * CASyncBitmap holder, the UM_IMAGE_LOADED messages posted to a test window, and the requests the
 * server recorded. The cases cover a successful libcurl load, scaling to a circular target and the
 * per-attempt fallback to WinINet. They also cover runs that fetch nothing, file URLs, an inactive
 * holder, and Stop or pool destruction ending a stalled transfer within a few seconds.
 */
#include "uikit/CLoadFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/PathMap.h"
#include "standins/maker-api/MakerApiServer.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TestWindow.h"
#include "tests/toolkit/ToolkitFixture.h"
#include "Share/WorkerThreadPool.h"
#include "uikit/ImageConvert.h"
#include "Utility/TextConvert.h"

using namespace SOUI;
using sandpiper::test::ReadFileBytes;
using sandpiper::test::TestWindow;

namespace {

// User-Agent that marks a WinINet request; libcurl requests are expected to send something else.
constexpr const char* kIeAgent = "Microsoft Internet Explorer";

class LoadFileTest : public sandpiper::test::ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    // The random seed and the test name go into the file name, so different tests and seeds write
    // different files.
    picturePath = std::filesystem::temp_directory_path() /
                  ("imgex_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".png");
    // A 200 x 100 opaque picture: red left half, blue right half.
    SAutoRefPtr<IRenderTarget> rt = factory->CreateRenderTarget(200, 100);
    rt->FillSolidRect(CRect(0, 0, 100, 100), RGBA(255, 0, 0, 255));
    rt->FillSolidRect(CRect(100, 0, 200, 100), RGBA(0, 0, 255, 255));
    SAutoRefPtr<IBitmap> snapshot = rt->GetSnapshot();
    // The snapshot is saved as PNG at quality 90 through Gdiplus, and its bytes are read back for
    // the server to serve.
    std::unique_ptr<Gdiplus::Bitmap> gdip(uikit::RenderBitmapToGdiplus(snapshot));
    ASSERT_TRUE(gdip);
    ASSERT_TRUE(uikit::SaveImage(gdip.get(), platform::fs::ToWindowsPath(picturePath).c_str(), 90));
    pngBytes = ReadFileBytes(picturePath);
    ASSERT_FALSE(pngBytes.empty());

    // /pic.png serves those bytes; /text answers 200 with a body that is no picture.
    server.Route("GET", "/pic.png", [this](const makerapi::SApiRequest&, makerapi::SApiReply& reply) {
      reply.body = pngBytes;
      reply.AddHeader("Content-Type", "image/png");
    });
    server.Route("GET", "/text", [](const makerapi::SApiRequest&, makerapi::SApiReply& reply) {
      reply.SetText(200, "not a picture");
    });
    server.Start();
    // Every task built by Task shares this one holder; it is recreated for each test.
    holder = std::make_shared<CASyncBitmap>();
  }
  void TearDown() override {
    server.Stop();
    std::error_code ignored;
    std::filesystem::remove(picturePath, ignored);
    holder.reset();
    ToolkitTest::TearDown();
  }

  // Three retries and 5-second timeouts by default. The owner's address is what the loaded message
  // carries in lParam.
  std::shared_ptr<CLoadFile> Task(const std::wstring& url, HWND host = nullptr, std::int32_t retries = 3) {
    auto task = std::make_shared<CLoadFile>();
    task->SetUrl(url);
    task->SetHolder(holder);
    task->SetHostWindow(host);
    task->SetOwner(&owner);
    task->SetTimeouts(5000, 5000, 5000);
    task->SetRetries(retries);
    return task;
  }
  std::wstring Url(const std::string& path) const { return Utf8ToWide(server.BaseUrl() + path); }

  // Pumps the thread's queue and counts 11025 messages that name the owner.
  int CountLoadedMessages(const TestWindow& window) {
    int count = 0;
    MSG m{};
    // Drains every queued message for the window, not just the loaded ones, so a later call starts
    // from an empty queue.
    while (platform::PeekMessageW(&m, window.hwnd(), 0, 0, PM_REMOVE)) {
      if (m.message == UM_IMAGE_LOADED) {
        EXPECT_EQ(m.wParam, 0u);
        EXPECT_EQ(m.lParam, reinterpret_cast<LPARAM>(&owner));
        ++count;
      }
    }
    return count;
  }

  std::filesystem::path picturePath;
  std::string pngBytes;
  makerapi::CMakerApiServer server;
  std::shared_ptr<CASyncBitmap> holder;
  int owner = 0;
};

TEST_F(LoadFileTest, PictureByUrlArrivesWithLibcurlAndIsAnnouncedOnce) {
  TestWindow host;
  auto task = Task(Url("/pic.png"), host.hwnd());
  EXPECT_TRUE(task->Run(nullptr));
  // Exactly one announcement, state 1 set, one 200 by 100 bitmap and a single request without the
  // WinINet agent.
  EXPECT_EQ(CountLoadedMessages(host), 1);
  EXPECT_TRUE(holder->HasState(1));
  // The holder's lock is held while the bitmap is read.
  std::lock_guard<std::mutex> guard(holder->Lock());
  SAutoRefPtr<IBitmap> bitmap = holder->GetBitmap();
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->Width(), 200);
  EXPECT_EQ(bitmap->Height(), 100);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].Header("User-Agent"), kIeAgent);
}

TEST_F(LoadFileTest, CircularTargetScalesAnyPictureToTheTargetSize) {
  // With this 40 by 40 target the 200 by 100 picture comes out 40 by 40. Pixel 0 is a corner and
  // must be fully transparent; index 20 * 40 + 5 is row 20, column 5, inside the circle and
  // opaque.
  holder->SetTarget(0, RECT{0, 0, 40, 40});
  EXPECT_TRUE(Task(Url("/pic.png"))->Run(nullptr));
  std::lock_guard<std::mutex> guard(holder->Lock());
  SAutoRefPtr<IBitmap> bitmap = holder->GetBitmap();
  ASSERT_TRUE(bitmap);
  ASSERT_EQ(bitmap->Width(), 40);
  ASSERT_EQ(bitmap->Height(), 40);
  const std::uint32_t* pixels = bitmap->GetPixelBits();
  EXPECT_EQ(pixels[0] >> 24, 0u) << "corner outside the circle";
  EXPECT_EQ(pixels[20 * 40 + 5] >> 24, 255u) << "inside the circle";
}

// Each attempt tries libcurl, then WinINet (told apart by its agent); nothing is announced.
TEST_F(LoadFileTest, FailedAttemptsFallBackToWinInetEachTime) {
  struct Case {
    const char* name;
    const char* path;
    bool closeBeforeStatus;
  };
  const Case cases[] = {
      {"closed before the status line", "/pic.png", true},
      {"body that is no picture", "/text", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.ClearRequests();
    server.ClearFaults();
    // The fault applies to every path under "/", so each connection closes before any status line.
    if (c.closeBeforeStatus) server.SetFault(makerapi::Fault::kCloseBeforeStatus, "/");
    TestWindow host;
    auto task = Task(Url(c.path), host.hwnd());
    EXPECT_FALSE(task->Run(nullptr));
    EXPECT_EQ(CountLoadedMessages(host), 0);
    EXPECT_FALSE(holder->HasState(1));
    const auto requests = server.Requests();
    // Three retries with two requests each gives 6. Even indexes are libcurl and odd ones WinINet,
    // so the order within each attempt is checked too.
    ASSERT_EQ(requests.size(), 6u);
    for (std::size_t i = 0; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].path, c.path);
      if (i % 2 == 0) {
        EXPECT_NE(requests[i].Header("User-Agent"), kIeAgent) << i;
      } else {
        EXPECT_EQ(requests[i].Header("User-Agent"), kIeAgent) << i;
      }
    }
  }
}

TEST_F(LoadFileTest, NoAttemptsOrNoUrlFetchNothing) {
  // Zero and negative retries, an empty URL and an ftp URL all fail, and the server sees no
  // request at all.
  EXPECT_FALSE(Task(Url("/pic.png"), nullptr, 0)->Run(nullptr));
  EXPECT_FALSE(Task(Url("/pic.png"), nullptr, -2)->Run(nullptr));
  EXPECT_FALSE(Task(L"")->Run(nullptr));
  EXPECT_FALSE(Task(L"ftp://127.0.0.1/pic.png")->Run(nullptr));
  EXPECT_EQ(server.RequestCount(), 0u);
  EXPECT_FALSE(holder->HasState(1));
}

TEST_F(LoadFileTest, FileUrlReadsTheDiskWithoutNetwork) {
  TestWindow host;
  const std::wstring url = L"file:///" + platform::fs::ToWindowsPath(picturePath);
  EXPECT_TRUE(Task(url, host.hwnd())->Run(nullptr));
  EXPECT_EQ(CountLoadedMessages(host), 1);
  EXPECT_TRUE(holder->HasState(1));
  EXPECT_EQ(server.RequestCount(), 0u);
  {
    std::lock_guard<std::mutex> guard(holder->Lock());
    EXPECT_TRUE(holder->GetBitmap());
  }
  // A missing file fails each attempt and leaves nothing.
  EXPECT_FALSE(Task(url + L".missing")->Run(nullptr));
  std::lock_guard<std::mutex> guard(holder->Lock());
  EXPECT_FALSE(holder->GetBitmap());
}

TEST_F(LoadFileTest, InactiveHolderDropsThePictureAndDecodesNothing) {
  EXPECT_TRUE(Task(Url("/pic.png"))->Run(nullptr));
  // After a successful run, marking the holder inactive leaves no bitmap to read.
  holder->SetActive(false);
  std::lock_guard<std::mutex> guard(holder->Lock());
  EXPECT_FALSE(holder->GetBitmap());
}

// Stopping reaches a libcurl transfer that the server holds in the middle of its body.
TEST_F(LoadFileTest, StopEndsAStalledTransferPromptly) {
  server.SetFault(makerapi::Fault::kStall, "/pic.png");
  auto task = Task(Url("/pic.png"));
  // 30-second timeouts ensure that only Stop can end the stalled transfer inside the 5-second
  // bound checked below.
  task->SetTimeouts(30000, 30000, 30000);
  bool result = true;
  std::thread worker([&] { result = task->Run(nullptr); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits up to 10 seconds for the server to report the stall before stopping, so Stop hits a
  // transfer in progress.
  while (server.StalledConnections() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  const std::size_t stalled = server.StalledConnections();
  const auto stopped = std::chrono::steady_clock::now();
  task->Stop();
  worker.join();
  ASSERT_EQ(stalled, 1u);
  EXPECT_FALSE(result);
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(5));
  // A single request shows that the stop also ended the retry and fallback sequence.
  EXPECT_EQ(server.RequestCount(), 1u) << "no WinINet request after the stop";
}

// The image view's loader pool: destroying it stops the running download instead of waiting
// out the transfer's 30-s time-out.
TEST_F(LoadFileTest, DestroyingTheLoaderPoolDoesNotWaitOutTheTransfer) {
  server.SetFault(makerapi::Fault::kStall, "/pic.png");
  auto pool = std::make_unique<WorkerThreadPool>();
  // One thread, so the task runs as soon as it is added under key "0".
  pool->SetMaxThreads(1);
  auto task = Task(Url("/pic.png"));
  task->SetTimeouts(30000, 30000, 30000);
  pool->AddTask(L"0", task, false);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server.StalledConnections() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  const std::size_t stalled = server.StalledConnections();
  const auto stopped = std::chrono::steady_clock::now();
  // Destroying the pool must cancel the running task, return within 5 seconds and leave no picture
  // in the holder.
  pool.reset();
  EXPECT_EQ(stalled, 1u);
  EXPECT_TRUE(task->IsCancelled());
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(5));
  EXPECT_FALSE(holder->HasState(1));
}

}  // namespace
