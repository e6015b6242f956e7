// The P2SP front end with the stand-in library dk.dll and the maker-api stand-in: real
// downloads into "<file>.xltd", resume with Range, task states, the unfinished batch, task ids
// that survive a restart of the library, and the shutdown.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "net/XLDownloaderHelper.h"
#include "tests/net/P2spFixture.h"

namespace {

using namespace std::chrono_literals;

class P2spModuleTest : public nettest::P2spTest {
 protected:
  void SetUp() override {
    P2spTest::SetUp();
    XLDownloaderHelper::SetFunctionsForTests(std::nullopt);
    library_ = XLDownloaderHelper::Functions();
    ASSERT_TRUE(library_) << "dk.dll is in the build's modules folder";
    image_ = nettest::PatternBytes(kImageSize);
    std::ofstream(files_ / "win.iso", std::ios::binary) << image_;
  }

  void TearDown() override {
    if (library_) library_->uninit();  // ends every transfer before the module is unloaded
    library_.reset();
    P2spTest::TearDown();
  }

  // Polls until the task has ended (state 8 or 9) as the download tasks do, then stops it if it
  // still reports itself active. The last state.
  XlTaskState RunAttempt(std::int64_t id) {
    EXPECT_EQ(library_->startTask(id), 0);
    XlTaskState state{};
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    do {
      state = XlTaskState{};
      library_->getTaskState(id, &state);
      if (state.status == kXlP2spTaskComplete || state.status == kXlP2spTaskFailed) break;
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    XlTaskState after{};
    if (library_->getTaskState(id, &after) == 0 && after.status == kXlP2spTaskActive) library_->stopTask(id);
    return state;
  }

  // Waits until the task reports the state (a transfer under way reaches it by itself).
  bool WaitForStatus(std::int64_t id, std::uint8_t status) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      XlTaskState state{};
      if (library_->getTaskState(id, &state) == 0 && state.status == status) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::string Md5sum(const std::filesystem::path& file) const {
    return sandpiper::test::RunTool({"md5sum", file.string()}).substr(0, 32);
  }

  std::vector<std::string> RangesAsked() const {
    std::vector<std::string> ranges;
    for (const auto& request : server_.Requests()) {
      if (request.path == "/files/win.iso" && request.method == "GET") ranges.push_back(request.Header("Range"));
    }
    return ranges;
  }

  static constexpr std::size_t kImageSize = 2 * 1024 * 1024 + 333;
  std::shared_ptr<const XlDownloadFunctions> library_;
  std::string image_;
};

TEST_F(P2spModuleTest, ATaskDownloadsIntoItsPartialFileAndRenamesItWhenComplete) {
  ASSERT_TRUE(XLDownloaderHelper::Init());
  EXPECT_TRUE(std::filesystem::is_directory(DataFolder() / "xldl_conf"));
  const std::int64_t id = XLDownloaderHelper::GetTaskID(kSaveFolder, "win.iso", FileUrl("win.iso"));
  ASSERT_NE(id, 0);
  const XlTaskState state = RunAttempt(id);
  EXPECT_EQ(state.status, kXlP2spTaskComplete);
  EXPECT_EQ(state.totalSize, kImageSize);
  EXPECT_EQ(state.downloadedSize, kImageSize);
  const auto file = SaveFolder() / "win.iso";
  EXPECT_EQ(Md5sum(file), Md5sum(files_ / "win.iso"));
  EXPECT_FALSE(std::filesystem::exists(SaveFolder() / "win.iso.xltd"));
  EXPECT_FALSE(std::filesystem::exists(SaveFolder() / "win.iso.xltd.cfg"));
  EXPECT_EQ(RangesAsked(), std::vector<std::string>{""});

  // The download task then deletes its row.
  sqlite_db::Database db;
  ASSERT_TRUE(XLDownloaderHelper::OpenTaskDatabase(db));
  EXPECT_TRUE(XLDownloaderHelper::DeleteTaskRecord(db, id));
  EXPECT_EQ(TableRows(), "");
}

// A download cut half-way resumes with the same library task, asking only for the rest: after the
// program started again (the library shut down and started, the login-token cache empty), and
// after a retry in the same process once the maker's token service started again (it knows no
// session of the login token the program cached, which the library still takes).
TEST_F(P2spModuleTest, AnInterruptedDownloadResumesWithTheSameTaskAfterARestart) {
  struct Case {
    const char* name;
    std::function<void()> restart;
  } cases[] = {
      {"the program",
       [this] {
         EXPECT_EQ(library_->uninit(), 0);
         XLDownloaderHelper::ForgetLoginTokenForTests();
         EXPECT_TRUE(XLDownloaderHelper::Init());
       }},
      {"the maker's token service", [this] { tokens_.ForgetSessions(); }},
  };
  ASSERT_TRUE(XLDownloaderHelper::Init());
  const std::string url = FileUrl("win.iso");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(SaveFolder() / "win.iso");
    server_.ClearRequests();
    const std::int64_t id = XLDownloaderHelper::GetTaskID(kSaveFolder, "win.iso", url);
    ASSERT_NE(id, 0);
    // The transfer is cut half-way (the size query is a HEAD and carries no body).
    server_.SetFault(makerapi::Fault::kTruncate, "/files/win.iso", -1);
    EXPECT_EQ(RunAttempt(id).status, kXlP2spTaskFailed);
    server_.ClearFaults();
    const auto partial = SaveFolder() / "win.iso.xltd";
    ASSERT_TRUE(std::filesystem::exists(partial));
    const auto kept = std::filesystem::file_size(partial);
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, kImageSize);
    EXPECT_TRUE(std::filesystem::exists(SaveFolder() / "win.iso.xltd.cfg"));

    const std::size_t issued = tokens_.LoginTokensIssued();
    c.restart();
    EXPECT_EQ(XLDownloaderHelper::GetTaskID(kSaveFolder, "win.iso", url), id) << "the stored task is reused";
    EXPECT_EQ(tokens_.LoginTokensIssued(), issued + 1);
    EXPECT_FALSE(Logged("xl创建任务失败")) << LogText();
    EXPECT_EQ(RunAttempt(id).status, kXlP2spTaskComplete);
    EXPECT_EQ(sandpiper::test::ReadFileBytes(SaveFolder() / "win.iso"), image_);
    const auto ranges = RangesAsked();
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[1], "bytes=" + std::to_string(kept) + "-");
    sqlite_db::Database db;
    ASSERT_TRUE(XLDownloaderHelper::OpenTaskDatabase(db));
    XLDownloaderHelper::DeleteTaskRecord(db, id);
  }
}

// A link where the library keeps its partial data or its bookkeeping (a link to a document
// elsewhere on the drive, or to no file at all) is not written through: the link goes, the
// document keeps its bytes, and the download is whole under its name.
TEST_F(P2spModuleTest, ALinkInThePlaceOfItsFilesIsNotWrittenThrough) {
  ASSERT_TRUE(XLDownloaderHelper::Init());
  const std::filesystem::path document = machine_->DriveC() / "document.txt";
  const std::string documentBytes = "a document of forty bytes, not an image";
  struct Case {
    const char* name;
    const char* linkName;
    bool dangling;
  } cases[] = {
      {"partial data to a document", "win.iso.xltd", false},
      {"bookkeeping to a document", "win.iso.xltd.cfg", false},
      {"partial data to nothing", "win.iso.xltd", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(SaveFolder() / "win.iso");
    std::filesystem::remove(machine_->DriveC() / "nowhere.bin");
    std::ofstream(document, std::ios::binary | std::ios::trunc) << documentBytes;
    std::filesystem::create_directories(SaveFolder());
    const std::filesystem::path link = SaveFolder() / c.linkName;
    std::filesystem::remove(link);
    std::filesystem::create_symlink(c.dangling ? machine_->DriveC() / "nowhere.bin" : document, link);
    const std::int64_t id = XLDownloaderHelper::GetTaskID(kSaveFolder, "win.iso", FileUrl("win.iso"));
    ASSERT_NE(id, 0);
    EXPECT_EQ(RunAttempt(id).status, kXlP2spTaskComplete);
    EXPECT_EQ(sandpiper::test::ReadFileBytes(document), documentBytes);
    EXPECT_FALSE(std::filesystem::exists(machine_->DriveC() / "nowhere.bin"));
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_FALSE(std::filesystem::is_symlink(SaveFolder() / "win.iso"));
    EXPECT_EQ(sandpiper::test::ReadFileBytes(SaveFolder() / "win.iso"), image_);
    sqlite_db::Database db;
    ASSERT_TRUE(XLDownloaderHelper::OpenTaskDatabase(db));
    XLDownloaderHelper::DeleteTaskRecord(db, id);
  }
}

TEST_F(P2spModuleTest, ATaskStartsOnlyWithTheTokenOfItsUrl) {
  ASSERT_TRUE(XLDownloaderHelper::Init());
  const std::int64_t id = XLDownloaderHelper::GetTaskID(kSaveFolder, "win.iso", FileUrl("win.iso"));
  ASSERT_NE(id, 0);
  EXPECT_NE(library_->setTaskToken(id, "xdt.00000000000000000000000000000000"), 1);
  EXPECT_NE(library_->startTask(id), 0) << "a token of no session";
  EXPECT_NE(library_->startTask(id + 1000), 0) << "no such task";
  XlTaskState state{};
  EXPECT_NE(library_->getTaskState(id + 1000, &state), 0);
}

TEST_F(P2spModuleTest, StoppingAnActiveTaskTakesItOffTheUnfinishedList) {
  ASSERT_TRUE(XLDownloaderHelper::Init());
  server_.SetFault(makerapi::Fault::kStall, "/files/win.iso", -1);
  const std::int64_t id = XLDownloaderHelper::GetTaskID(kSaveFolder, "win.iso", FileUrl("win.iso"));
  ASSERT_NE(id, 0);
  ASSERT_EQ(library_->startTask(id), 0);
  XlTaskState state{};
  ASSERT_EQ(library_->getTaskState(id, &state), 0);
  EXPECT_EQ(state.status, kXlP2spTaskActive);
  std::int64_t batch[kXlUnfinishedBatch] = {};
  std::int32_t count = 0;
  library_->getUnfinishedTasks(batch, &count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(batch[0], id);
  EXPECT_EQ(library_->stopTask(id), 0);
  state = XlTaskState{};
  ASSERT_EQ(library_->getTaskState(id, &state), 0);
  EXPECT_NE(state.status, kXlP2spTaskActive);
  count = -1;
  library_->getUnfinishedTasks(batch, &count);
  EXPECT_EQ(count, 0);
}

TEST_F(P2spModuleTest, TheUnfinishedBatchHoldsAtMost24AndUnInitStopsThemAll) {
  ASSERT_TRUE(XLDownloaderHelper::Init());
  for (int i = 0; i < 30; ++i) {
    const std::string name = "f" + std::to_string(i) + ".iso";
    ASSERT_NE(XLDownloaderHelper::GetTaskID(kSaveFolder, name, FileUrl(name)), 0) << name;
  }
  std::int64_t batch[kXlUnfinishedBatch + 1] = {};
  batch[kXlUnfinishedBatch] = -77;
  std::int32_t count = 0;
  library_->getUnfinishedTasks(batch, &count);
  EXPECT_EQ(count, 24);
  EXPECT_EQ(batch[kXlUnfinishedBatch], -77) << "nothing written past the batch";
  try {
    XLDownloaderHelper::UnInit();
    ADD_FAILURE() << "UnInit returned";
  } catch (const nettest::ExitCaught& exit) {
    EXPECT_EQ(exit.code, 0);
  }
  XlTaskState state{};
  EXPECT_NE(library_->getTaskState(1, &state), 0) << "the library is shut down";
  EXPECT_EQ(library_->startTask(1), 1);
}

}  // namespace
