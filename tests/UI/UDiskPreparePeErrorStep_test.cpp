// The USB page's controller wires PrepareUDiskPe as its make task's PE step; a DISM mount that
// fails moves the USB page to its error step with the failure's text while the make page keeps
// state 0 (on the test main window, the make task run from a worker thread).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "UI/OnlineRenewDownload.h"
#include "tests/UI/UDiskRenewPageFixture.h"
#include "tests/fixtures/RunTool.h"

namespace {

// The make page of this test: states and texts kept, the disk always there.
class PeErrorStepMakePage final : public IUDiskMakePage {
 public:
  // The make task gets this window through UiWindow and posts its page calls to it, so the pump
  // loop below is what lets those calls run.
  HWND window = nullptr;
  // Each Show call writes its own code here: ShowError 3, ShowDeviceMissing 1, ShowFinished 4. It
  // is atomic because the make task runs on the worker while the test thread reads it; 0 at the
  // end means none of them ran.
  std::atomic<int> state{0};
  std::atomic<int> errors{0};
  HWND UiWindow() const override { return window; }
  void ShowError(const std::wstring&) override {
    ++errors;
    state = 3;
  }
  void ShowDeviceMissing() override { state = 1; }
  void ShowFinished() override { state = 4; }
  void SetStatusText(const std::wstring&) override {}
  // Reporting the disk as always present keeps the run off the device-missing road, so only the PE
  // step can end it.
  bool IsSelectedDevicePresent() override { return true; }
  void SetPreparePercent(int) override {}
  void SetCopyPercent(int) override {}
};

class UDiskPreparePeErrorStepTest : public uitest::UDiskRenewPageTest {};

TEST_F(UDiskPreparePeErrorStepTest, AFailedDismMountShowsTheUsbPagesErrorStepAndTheMakePageKeepsState0) {
  // 7z packs the PE archive below; without it the test skips rather than fails.
  if (sandpiper::test::RunTool({"sh", "-c", "command -v 7z"}).empty()) GTEST_SKIP() << "no 7z";
  namespace fs = std::filesystem;
  MakeMachine("[tools]\n7z.exe=" + (sandpiper::test::TestBinDir() / "standins" / "tools" / "7z").string() + "\n");
  // An empty dism.exe on C: and a winpe.wim that holds plain text give the PE step a DISM mount
  // that is expected to fail.
  machine->WriteFile("drives/C/Windows/System32/dism.exe", "");
  machine->WriteFile("archive/pe/winpe.wim", "this is no WIM");
  fs::create_directories(DriveD() / "ws" / "pe");
  fs::create_directories(DriveD() / "usbpe");
  int code = -1;
  // Packs the machine's archive folder (with pe/winpe.wim) into D:\ws\pe\pe.7z, the file the
  // inputs name for both PE keys.
  sandpiper::test::RunTool({"sh", "-c", "cd '" + (machine->Root() / "archive").string() + "' && 7z a -bd '" +
                                            (DriveD() / "ws" / "pe" / "pe.7z").string() + "' . >/dev/null"},
                           {}, &code);
  ASSERT_EQ(code, 0);
  Make();
  // The USB page starts on tab 0, so reaching kErrorPage later can only come from the make run.
  ASSERT_EQ(page->GetWorkTabIndex(), 0);

  PeErrorStepMakePage makePage;
  makePage.window = window->m_hWnd;
  UDiskRenewStartRenewHandler& make = page->GetStartRenewHandler();
  make.SetMakePage(&makePage);
  UDiskMakeInputs inputs;
  inputs.image.system_val = "win10";
  inputs.image.image.arch = "amdx64";
  inputs.image.image.mirror_suffix = "iso";
  inputs.image.image.mirror_md5 = "0123456789abcdef0123456789abcdef";
  inputs.udiskWorkspacePath = L"D:\\usbpe\\$$Sandpiper$$";
  inputs.workspacePath = L"D:\\ws";
  inputs.pePartitionRoot = L"D:\\usbpe";
  ResourceFileInfo pe;
  pe.file_name = "pe.7z";
  // Both PE keys map to the same record, so the step finds pe.7z whichever PE choice it reads.
  inputs.resources[online_renew::UDiskPeKey(false)] = pe;
  inputs.resources[online_renew::UDiskPeKey(true)] = pe;
  make.SetMakeInputsSource([&inputs] { return inputs; });
  auto context = std::make_shared<task_scheduler::Context>(std::make_shared<task_scheduler::TopTask>());
  std::atomic<int> result{-1};
  // MakeTask runs on a worker while this thread pumps messages every 5 ms until the result leaves
  // -1 or 60 seconds pass; without the pump the calls it posts to the main window would never run.
  std::thread worker([&] { result = make.MakeTask(context); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (result.load() < 0 && std::chrono::steady_clock::now() < deadline) {
    sandpiper::test::PumpMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  worker.join();
  // The task returns 0 even though its PE step failed; the failure shows only on the USB page's
  // error step.
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(page->GetWorkTabIndex(), udisk_renew::kErrorPage);
  EXPECT_EQ(page->GetErrorHandler().GetState(), 4);
  SOUI::SWindow* panel = page->GetErrorHandler().GetShownPanel();
  ASSERT_NE(panel, nullptr);
  SOUI::SWindow* text = panel->FindChildByName(L"text_common_error");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::wstring(text->GetWindowText()), L"修改PE内部数据失败！");
  EXPECT_EQ(makePage.state.load(), 0);
  EXPECT_EQ(makePage.errors.load(), 0) << "the make ended at its PE step, before the image copy";
  EXPECT_EQ(make.GetMakeState(), 0);
}

}  // namespace
