// The cache cleaning dialog against folder drives C: and D: (both fixed): what it deletes and
// counts, what it leaves, the dots on the fake clock, the end on every path and the destructor
// that cancels and joins a task still running.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <stdexcept>
#include <string>
#include <vector>

#include "Share/DlgRecallManager.h"
#include "UI/CleanCacheDlg.h"
#include "tests/UI/UiFixture.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/TestWindow.h"

using namespace SOUI;
using namespace uitest;
namespace fs = std::filesystem;

namespace {

void WriteBytes(const fs::path& file, std::size_t size) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << std::string(size, 'x');
}

// The dialog's text when its window went.
class RecordingCleanDlg : public CleanCacheDlg {
 public:
  void OnDestroy() override {
    if (window)
      if (SWindow* tip = window->FindChildByName(L"text_show_tip")) lastText = tip->GetWindowText();
  }
  int OnInitDialog(SDlgBase* dialog, HWND focus, LPARAM param) override {
    window = dialog;
    return CleanCacheDlg::OnInitDialog(dialog, focus, param);
  }
  SDlgBase* window = nullptr;
  std::wstring lastText;
};

// A file nothing can delete while the guard lives: immutable where the host allows it (root),
// else in a folder without write permission; `made` is false where neither works.
class UndeletableFile {
 public:
  explicit UndeletableFile(const fs::path& file) : file_(file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      int flags = 0;
      if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags |= FS_IMMUTABLE_FL;
        immutable_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
      }
      ::close(fd);
    }
    if (!immutable_) {
      fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
      readOnlyFolder_ = true;
    }
    // Only a real refusal counts (where the host lets the file go, the test has nothing to show).
    made = ::unlink(file.c_str()) != 0;
  }
  ~UndeletableFile() {
    if (immutable_) {
      const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
          flags &= ~FS_IMMUTABLE_FL;
          ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        ::close(fd);
      }
    }
    if (readOnlyFolder_) fs::permissions(file_.parent_path(), fs::perms::owner_all);
  }
  bool made = false;

 private:
  fs::path file_;
  bool immutable_ = false;
  bool readOnlyFolder_ = false;
};

class CleanCacheDlgTest : public UiTest {
 protected:
  fs::path Cache(const fs::path& drive) const { return drive / "$$Sandpiper$$"; }
};

TEST_F(CleanCacheDlgTest, FolderPathsAreTheExactNameAtEachDriveRoot) {
  EXPECT_EQ(CleanCacheDlg::CacheFolderOf('C'), L"C:\\$$Sandpiper$$");
  EXPECT_EQ(CleanCacheDlg::CacheFolderOf('D'), L"D:\\$$Sandpiper$$");
}

TEST_F(CleanCacheDlgTest, RemovedBytesNeverGoBelowZero) {
  struct Case {
    std::uint64_t before;
    std::optional<std::uint64_t> left;
    std::uint64_t removed;
  };
  const Case cases[] = {{100, std::nullopt, 100}, {100, 0, 100}, {100, 30, 70},
                        {100, 100, 0},           {100, 150, 0}, {0, std::nullopt, 0}};
  for (const Case& c : cases) EXPECT_EQ(CleanCacheDlg::RemovedBytes(c.before, c.left), c.removed) << c.before;
}

TEST_F(CleanCacheDlgTest, NothingToCleanEndsWithOneAndFreesNothing) {
  auto clock = std::make_shared<sandpiper::test::FakeClock>();
  platform::ScopedClock scoped(clock);
  RecordingCleanDlg dlg;
  EXPECT_EQ(dlg.DoModal(nullptr), 1);
  EXPECT_EQ(dlg.GetFreedBytes(), 0u);
  EXPECT_EQ(dlg.lastText, L"正在清理缓存.");  // shown once, at init
  EXPECT_TRUE(log->Contains("===BEGIN=== 进入清理缓存弹窗开始 ===BEGIN==="));
  EXPECT_TRUE(log->Contains("===END=== 进入清理缓存弹窗结束 ===END==="));
}

TEST_F(CleanCacheDlgTest, FoldersOnEveryFixedDriveGoAndTheirSizesAddUp) {
  WriteBytes(Cache(DriveC()) / "res" / "a.bin", 1000);
  WriteBytes(Cache(DriveC()) / "image.wim", 2345);
  WriteBytes(Cache(DriveD()) / "drivers" / "x" / "y.sys", 500);
  // Neighbours that are not the cache folder stay.
  WriteBytes(DriveC() / "$$SandpiperPE$$" / "boot.wim", 777);
  WriteBytes(DriveD() / "$$Sandpiper$$.txt", 10);
  WriteBytes(DriveD() / "keep" / "Sandpiper" / "z.bin", 20);

  CleanCacheDlg dlg;
  EXPECT_EQ(dlg.DoModal(nullptr), 1);
  EXPECT_EQ(dlg.GetFreedBytes(), 1000u + 2345u + 500u);
  EXPECT_FALSE(fs::exists(Cache(DriveC())));
  EXPECT_FALSE(fs::exists(Cache(DriveD())));
  EXPECT_EQ(fs::file_size(DriveC() / "$$SandpiperPE$$" / "boot.wim"), 777u);
  EXPECT_TRUE(fs::exists(DriveD() / "$$Sandpiper$$.txt"));
  EXPECT_TRUE(fs::exists(DriveD() / "keep" / "Sandpiper" / "z.bin"));
  // The drive folders themselves are still there.
  EXPECT_TRUE(fs::is_directory(DriveC()));
  EXPECT_TRUE(fs::is_directory(DriveD()));
}

TEST_F(CleanCacheDlgTest, AFolderOfEmptyFoldersCountsZeroButGoes) {
  fs::create_directories(Cache(DriveD()) / "a" / "b" / "c");
  fs::create_directories(Cache(DriveD()) / "d");
  CleanCacheDlg dlg;
  EXPECT_EQ(dlg.DoModal(nullptr), 1);
  EXPECT_EQ(dlg.GetFreedBytes(), 0u);
  EXPECT_FALSE(fs::exists(Cache(DriveD())));
}

TEST_F(CleanCacheDlgTest, ALinkInsideGoesAsALinkAndItsTargetStays) {
  WriteBytes(DriveD() / "keep" / "big.bin", 4000);
  WriteBytes(Cache(DriveD()) / "own.bin", 300);
  fs::create_directory_symlink("../keep", Cache(DriveD()) / "link");
  CleanCacheDlg dlg;
  EXPECT_EQ(dlg.DoModal(nullptr), 1);
  EXPECT_EQ(dlg.GetFreedBytes(), 300u);  // the link's target was never counted
  EXPECT_FALSE(fs::exists(fs::symlink_status(Cache(DriveD()) / "link")));
  EXPECT_FALSE(fs::exists(Cache(DriveD())));
  EXPECT_EQ(fs::file_size(DriveD() / "keep" / "big.bin"), 4000u);
}

TEST_F(CleanCacheDlgTest, ACacheFolderThatIsALinkGoesAsALinkAndFreesNothing) {
  WriteBytes(DriveD() / "important" / "doc.bin", 900);
  fs::create_directory_symlink("important", Cache(DriveD()));
  WriteBytes(Cache(DriveC()) / "c.bin", 11);
  CleanCacheDlg dlg;
  EXPECT_EQ(dlg.DoModal(nullptr), 1);
  EXPECT_EQ(dlg.GetFreedBytes(), 11u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(Cache(DriveD()))));
  EXPECT_EQ(fs::file_size(DriveD() / "important" / "doc.bin"), 900u);
}

TEST_F(CleanCacheDlgTest, AnUndeletableFileCountsOnlyWhatWasRemoved) {
  // The deletion walks names in order: "a.bin" goes before "locked" stops it.
  WriteBytes(Cache(DriveD()) / "a.bin", 100);
  WriteBytes(Cache(DriveD()) / "locked" / "b.bin", 50);
  WriteBytes(Cache(DriveC()) / "c.bin", 7);
  UndeletableFile stuck(Cache(DriveD()) / "locked" / "b.bin");
  if (!stuck.made) GTEST_SKIP() << "this host cannot make a file that cannot be deleted";
  CleanCacheDlg dlg;
  EXPECT_EQ(dlg.DoModal(nullptr), 1);
  EXPECT_EQ(dlg.GetFreedBytes(), 7u + 100u);
  EXPECT_FALSE(fs::exists(Cache(DriveD()) / "a.bin"));
  EXPECT_TRUE(fs::exists(Cache(DriveD()) / "locked" / "b.bin"));
  EXPECT_FALSE(fs::exists(Cache(DriveC())));
}

// A dialog whose cleaning waits at a gate that the test script opens (and tells the test when
// it has cleaned).
class GatedCleanDlg : public RecordingCleanDlg {
 public:
  std::function<void(GatedCleanDlg&, const std::shared_ptr<task_scheduler::Context>&)> gate;
  std::function<void()> cleaned;

 protected:
  void CleanFixedDrives(const std::shared_ptr<task_scheduler::Context>& context) override {
    if (gate) gate(*this, context);
    CleanCacheDlg::CleanFixedDrives(context);
    if (cleaned) cleaned();
  }
};

TEST_F(CleanCacheDlgTest, TheDotsAdvanceEvery500MsOfTheClock) {
  auto clock = std::make_shared<sandpiper::test::FakeClock>();
  platform::ScopedClock scoped(clock);
  WriteBytes(Cache(DriveC()) / "a.bin", 64);
  GatedCleanDlg dlg;
  std::vector<std::wstring> seen;
  dlg.gate = [&](GatedCleanDlg& d, const std::shared_ptr<task_scheduler::Context>&) {
    auto text = [&] {
      std::wstring t;
      d.RunUiTask([&] { t = d.window->FindChildByName(L"text_show_tip")->GetWindowText(); });
      return t;
    };
    seen.push_back(text());
    for (int step = 0; step < 4; ++step) {
      clock->Advance(CleanCacheDlg::kDotsTimerMs);
      const std::wstring before = seen.back();
      std::wstring now = text();
      for (int i = 0; i < 100000 && now == before; ++i) now = text();  // until the timer has run
      seen.push_back(now);
    }
  };
  EXPECT_EQ(dlg.DoModal(nullptr), 1);
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"正在清理缓存.", L"正在清理缓存..", L"正在清理缓存...", L"正在清理缓存.",
                                             L"正在清理缓存.."}));
  EXPECT_EQ(dlg.GetFreedBytes(), 64u);
}

TEST_F(CleanCacheDlgTest, PictureOfTheBar) {
  auto clock = std::make_shared<sandpiper::test::FakeClock>();
  platform::ScopedClock scoped(clock);
  GatedCleanDlg dlg;
  ::testing::AssertionResult matched = ::testing::AssertionFailure() << "no picture was compared";
  CRect bar;
  dlg.gate = [&](GatedCleanDlg& d, const std::shared_ptr<task_scheduler::Context>&) {
    d.RunUiTask([&] {
      d.GetCommonDialog().UpdateWindow();
      bar = d.window->FindChildByName(L"wnd_bar")->GetWindowRect();
      matched = sandpiper::test::MatchesGolden(d.GetCommonDialog().GetSurface(), "clean_cache_tip");
    });
  };
  EXPECT_EQ(dlg.DoModal(nullptr), 1);
  EXPECT_TRUE(matched);
  EXPECT_EQ(bar.Height(), 36);
  EXPECT_LE(std::abs(bar.CenterPoint().x - 500), 1);
  EXPECT_LE(std::abs(bar.CenterPoint().y - 335), 1);
}

// The user's ways out tried while the task waits before cleaning: the dialog stays until the task
// has cleaned every drive, and the caller reads the whole of what was freed.
TEST_F(CleanCacheDlgTest, TheUsersWaysOutWaitForTheCleaning) {
  WriteBytes(Cache(DriveC()) / "a.bin", 640);
  WriteBytes(Cache(DriveD()) / "b" / "c.bin", 300);
  sandpiper::test::TestWindow owner;
  platform::ShowWindow(owner.hwnd(), SW_SHOWNORMAL);
  GatedCleanDlg dlg;
  HWND dialogWnd = nullptr;
  bool stayed = false;
  dlg.gate = [&](GatedCleanDlg& d, const std::shared_ptr<task_scheduler::Context>&) {
    d.RunUiTask([&] {
      dialogWnd = d.window->m_hWnd;
      TryEveryWayOut(d.GetCommonDialog());
      stayed = DlgRecallManager::Instance().GetModalCount() == 1 && platform::IsWindowVisible(dialogWnd);
    });
  };
  std::atomic<bool> upWhenCleaned{false};
  dlg.cleaned = [&] { upWhenCleaned = platform::IsWindow(dialogWnd) && !platform::IsWindowEnabled(owner.hwnd()); };
  EXPECT_EQ(dlg.DoModal(owner.hwnd()), 1);
  EXPECT_EQ(dlg.GetFreedBytes(), 940u);
  EXPECT_TRUE(stayed);
  EXPECT_TRUE(upWhenCleaned.load());
  EXPECT_FALSE(fs::exists(Cache(DriveC())));
  EXPECT_FALSE(fs::exists(Cache(DriveD())));
  EXPECT_TRUE(platform::IsWindowEnabled(owner.hwnd()));
}

TEST_F(CleanCacheDlgTest, AFailingTaskStillEndsTheDialogWithOne) {
  WriteBytes(Cache(DriveC()) / "a.bin", 64);
  GatedCleanDlg dlg;
  dlg.gate = [](GatedCleanDlg&, const std::shared_ptr<task_scheduler::Context>&) {
    throw std::runtime_error("disk gone");
  };
  EXPECT_EQ(dlg.DoModal(nullptr), 1);
  EXPECT_EQ(dlg.GetFreedBytes(), 0u);
  EXPECT_TRUE(fs::exists(Cache(DriveC()) / "a.bin"));
}

TEST_F(CleanCacheDlgTest, ClosedByTheStackWhileCleaningTheDestructorCancelsAndJoinsTheTask) {
  WriteBytes(Cache(DriveC()) / "a.bin", 64);
  std::atomic<bool> cancelled{false};
  std::atomic<bool> waiting{false};
  {
    GatedCleanDlg dlg;
    dlg.gate = [&](GatedCleanDlg& d, const std::shared_ptr<task_scheduler::Context>& context) {
      d.RunUiTask([] { DlgRecallManager::Instance().CloseAll(); });
      waiting = true;
      // Until the destructor cancels the task (bounded by the suite's time-out).
      while (context->GetState() != task_scheduler::Context::kCancel) std::this_thread::yield();
      cancelled = true;
      throw std::runtime_error("stopped");  // nothing is cleaned after a cancel in this test
    };
    EXPECT_EQ(dlg.DoModal(nullptr), 100);
    EXPECT_TRUE(PumpUntil([&] { return waiting.load(); }));
    EXPECT_FALSE(cancelled);
  }  // the destructor: the task's final hand-over finds no window and returns, so the join ends
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(fs::exists(Cache(DriveC()) / "a.bin"));
  EXPECT_FALSE(log->Contains("===END=== 进入清理缓存弹窗结束"));
}

}  // namespace
