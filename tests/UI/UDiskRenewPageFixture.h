#pragma once
// The USB-disk page's tests: the page controller on the test main window (page 0 the online renew
// page, page 1 the USB-disk page, shown), with the fake clock, scripted machine services
// (devices, downloader flag, reachability, recommendation) and scripted dialogs that record every
// box they are asked to show.
#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Share/MainThreadDispatcher.h"
#include "UI/UDiskRenewHandler.h"
#include "platform/core/Clock.h"
#include "tests/UI/UiFixture.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/TestMainWindow.h"
#include "uikit/SComboBoxEx.h"

namespace uitest {

// A USB disk record as the enumeration gives it.
inline DriveDeviceInfo UsbDiskRecord(const std::string& name, std::uint64_t size, std::vector<char> letters = {'E'}) {
  DriveDeviceInfo d;
  d.Id = "USBSTOR\\DISK&VEN_TEST\\" + name;
  d.Name = name;
  std::string text;
  for (char c : letters) text += std::string(1, c) + ":";
  d.DisplayName = text + " | " + name;
  d.DriveIndex = 0x81;
  d.Size = size;
  d.Letters = std::move(letters);
  return d;
}

inline SelectedSystemImageInfo TestImage(std::int64_t mirrorSize = 3000000000LL) {
  SelectedSystemImageInfo image;
  image.system_val = "win10";
  image.system_name = "Windows 10";
  image.image.mirror_val = "w10_pro_22h2";
  image.image.mirror_name = "专业版 22H2";
  image.image.mirror_size = mirrorSize;
  image.image.mirror_url = "https://mirror.example/win10.iso";
  return image;
}

// The USB-disk page on a test main window (page 0 the online renew page, page 1 the USB-disk
// page): the page's handler added, 32773 served with RunTextTaskRecord, the downloader ready, the
// window shown by `show` with page 1 selected and painted.
template <class Window = sandpiper::test::TestMainWindow>
std::unique_ptr<Window> ShowUDiskPageWindow(UDiskRenewHandler& page, const std::function<void(SOUI::SHostWnd&)>& show) {
  auto window = std::make_unique<Window>(
      sandpiper::test::TestMainWindow::PageLayouts{L"XML_PAGE_ONLINE_RENEW", L"XML_PAGE_UDISK_RENEW"});
  window->AddPageHandler(page);
  window->SetMessageHook(WM_RUN_TEXT_TASK, [](WPARAM w, LPARAM) -> std::optional<LRESULT> {
    return RunTextTaskRecord(w);
  });
  window->SetDownloaderReady(true);
  show(*window);
  window->MainTab()->SetCurSel(1);
  window->UpdateWindow();
  return window;
}

class UDiskRenewPageTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // Where appset.ini goes (the remembered image choice).
    std::filesystem::create_directories(DriveC() / "ProgramData" / "Sandpiper");
    app->RegisterWindowClass<SOUI::SListBoxEx>();
    app->RegisterWindowClass<SOUI::SComboBoxEx>();
    clock = std::make_shared<sandpiper::test::FakeClock>();
    scopedClock = std::make_unique<platform::ScopedClock>(clock);
    services.enumerate = [this](std::vector<DriveDeviceInfo>& out) {
      std::lock_guard lock(fakeLock);
      ++enumerations;
      out.insert(out.end(), fakeDevices.begin(), fakeDevices.end());
      return TRUE;
    };
    services.downloaderReady = [] { return true; };
    services.internetReachable = [] { return false; };
    services.recommendedImage = [] { return std::optional<SelectedSystemImageInfo>(); };
    dialogs.textBox = [this](const UDiskTextBox& box, HWND) {
      boxes.push_back(box);
      return boxAnswers.empty() ? INT_PTR{1} : TakeFront(boxAnswers);
    };
    dialogs.selectSystem = [this](SelectedSystemImageInfo& image, HWND) {
      ++chooserRuns;
      if (chooserResult == 1) image = chooserImage;
      return chooserResult;
    };
    dialogs.bootKeys = [this](HWND) { ++bootKeyRuns; };
    dialogs.bootMenu = [this](HWND) { ++bootMenuRuns; };
    dialogs.format = [this](HWND, const DriveDeviceInfo& device, bool makeBootDisk, bool largeImage) {
      formats.push_back({device, makeBootDisk, largeImage});
      return formatAnswer;
    };
  }
  void TearDown() override {
    window.reset();  // the window goes first: it calls into the page
    page.reset();
    scopedClock.reset();
    UiTest::TearDown();
  }

  void SetDevices(std::vector<DriveDeviceInfo> devices) {
    std::lock_guard lock(fakeLock);
    fakeDevices = std::move(devices);
  }

  // The page on the main window's page 1, shown, with its first enumeration done.
  void Make() {
    page = std::make_unique<UDiskRenewHandler>();
    page->GetSelectWorkHandler().SetServices(services);
    page->GetSelectWorkHandler().SetDialogs(dialogs);
    window = ShowUDiskPageWindow(*page, [this](SOUI::SHostWnd& host) { Show(host); });
    Settle();
    if (waitForStartTasks) WaitForStartTasks();
  }

  // Serves the window until the page's start-up tasks have ended (the recommendation pauses on the
  // clock when it finds no network: the tests' clock moves only as they say once it has).
  void WaitForStartTasks() {
    auto* scheduler = page->GetSelectWorkHandler().GetScheduler();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (scheduler->GetWorkerCount() != 0 && std::chrono::steady_clock::now() < deadline) {
      sandpiper::test::PumpMessages();
      std::this_thread::yield();
    }
    ASSERT_EQ(scheduler->GetWorkerCount(), 0u);
  }

  // Serves the window until no enumeration task is queued or running (its UI step has then run:
  // the task waits for it).
  void Settle() {
    auto* scheduler = page->GetSelectWorkHandler().GetScheduler();
    auto done = [&] {
      bool mayStart = false;
      scheduler->QueryNamedTask(UDiskRenewSelectWorkHandler::kUpdateDevicesTask, mayStart);
      return mayStart;
    };
    // Bounded in real time: a real enumeration under the sanitizers takes a while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      sandpiper::test::PumpMessages();
      std::this_thread::yield();
    }
    ASSERT_TRUE(done());
    sandpiper::test::PumpMessages();
  }
  // Moves the clock on and serves the timers that fell due.
  void Advance(std::uint64_t ms) {
    clock->Advance(ms);
    sandpiper::test::PumpMessages();
    Settle();
  }

  // Names inside the USB-disk page (the online page's select step uses some of the same names).
  SOUI::SWindow* Named(const std::wstring& name) {
    SOUI::SWindow* udiskPage = window->FindChildByName(L"page_udisk_renew");
    return udiskPage ? udiskPage->FindChildByName(name) : nullptr;
  }
  SOUI::SComboBoxEx* Combo() { return window->FindChildByName2<SOUI::SComboBoxEx>(L"cbx_select_udisk"); }
  SOUI::STabCtrl* Tab(const wchar_t* name) { return window->FindChildByName2<SOUI::STabCtrl>(name); }
  int WorkTab() { return page->GetWorkTabIndex(); }
  int TimerFirings(UINT_PTR id) {
    int n = 0;
    for (UINT_PTR t : window->UnclaimedTimers()) n += t == id;
    return n;
  }
  UDiskRenewSelectWorkHandler& Select() { return page->GetSelectWorkHandler(); }
  // A command event from the named window inside `within` (the whole window when null).
  int Command(const wchar_t* name, SOUI::SWindow* within = nullptr) {
    SOUI::SWindow* w = within ? within->FindChildByName(name) : window->FindChildByName(name);
    if (!w) return -1;
    SOUI::EventCmd e(w);
    return page->_HandleEvent(&e);
  }

  template <class T>
  static T TakeFront(std::vector<T>& v) {
    T front = v.front();
    v.erase(v.begin());
    return front;
  }

  struct FormatCall {
    DriveDeviceInfo device;
    bool makeBootDisk;
    bool largeImage;
  };

  std::shared_ptr<sandpiper::test::FakeClock> clock;
  std::unique_ptr<platform::ScopedClock> scopedClock;
  UDiskSelectServices services;
  UDiskSelectDialogs dialogs;
  std::mutex fakeLock;
  std::vector<DriveDeviceInfo> fakeDevices;
  std::atomic<int> enumerations{0};
  std::vector<UDiskTextBox> boxes;
  std::vector<INT_PTR> boxAnswers;
  INT_PTR chooserResult = 2;
  SelectedSystemImageInfo chooserImage;
  int chooserRuns = 0;
  int bootKeyRuns = 0;
  int bootMenuRuns = 0;
  std::vector<FormatCall> formats;
  UDiskFormatResult formatAnswer;
  // Make waits for the start-up tasks (off for a test whose task never ends by itself).
  bool waitForStartTasks = true;
  std::unique_ptr<UDiskRenewHandler> page;
  std::unique_ptr<sandpiper::test::TestMainWindow> window;
};

}  // namespace uitest
