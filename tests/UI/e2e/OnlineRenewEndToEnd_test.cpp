// The online renew workflow from end to end on the test main window, driven by injected clicks
// on the program's own pages and by the fake clock: the catalogue from the maker-api stand-in,
// the chooser, "立即重装", the check list and the consent, the downloads (one file truncated and
// resumed, the image through the P2SP library), the PE preparation (DISM mode on a BIOS machine,
// 7-Zip mode on a UEFI machine), the twelve bcdedit lines, the restart page and "立即重启".
// Everything left behind is read with tools we did not write: md5sum, wimlib-imagex, base64,
// mtools for the EFI system partition. A picture of each page goes to e2e-pages/<run>/.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Share/DlgRecallManager.h"
#include "UI/OnlineRenewHandler.h"
#include "UI/OnlineRenewPreparePe.h"
#include "UI/PeWallpapers.h"
#include "net/XLDownloaderHelper.h"
#include "platform/core/Clock.h"
#include "platform/disk/VolumeFiles.h"
#include "platform/fs/Resource.h"
#include "platform/module/Module.h"
#include "platform/window/Window.h"
#include "standins/tools/bcdedit/BcdStore.h"
#include "tests/UI/UiFixture.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/OnlineRenewMachine.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TestMainWindow.h"
#include "toolkit/render/PngCodec.h"

namespace {

namespace fs = std::filesystem;
using sandpiper::test::OnlineRenewFirmware;
using sandpiper::test::OnlineRenewMachine;
using sandpiper::test::OnlineRenewPeMode;

// The message the driver thread posts to the main window: whichever message loop runs (the main
// window's, the chooser's or the consent's) serves it on the UI thread.
constexpr UINT kE2eDriveMessage = WM_USER + 777;

std::string E2eLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

struct E2eRun {
  const char* name;
  OnlineRenewFirmware firmware;
  OnlineRenewPeMode mode;
};

class OnlineRenewEndToEnd : public uitest::UiTest, public ::testing::WithParamInterface<E2eRun> {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    clock = std::make_shared<sandpiper::test::FakeClock>();
    // The P2SP library works on real threads; its polls only move the fake clock, so each takes a
    // moment of real time (its stall limit is 600 polls without progress).
    clock->beforeSleep = [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
    scopedClock = std::make_unique<platform::ScopedClock>(clock);
    rig = std::make_unique<OnlineRenewMachine>(*machine, GetParam().firmware, GetParam().mode, SANDPIPER_ACCOUNT_MODULE);
    online_renew::RegisterPeWallpapers();
    // Kernel32 stays loaded for the process's life, as on Windows: the boot stage looks its
    // GetFirmwareType up and lets it go again, and the stand-in module keeps its machine.ini state
    // in memory that unloading it would strand.
    static const HMODULE kernel32 = platform::LoadLibraryW(L"Kernel32");
    ASSERT_NE(kernel32, nullptr);
    pages = fs::current_path() / "e2e-pages" / GetParam().name;
    fs::remove_all(pages);
    fs::create_directories(pages);
  }
  void TearDown() override {
    StopDriver();
    window.reset();
    controller.reset();
    // The download library is shut down but stays loaded until the process ends, as the
    // program's does (its module keeps state that unloading it would strand).
    if (libraryStarted) {
      if (auto functions = XLDownloaderHelper::Functions()) functions->uninit();
    }
    XLDownloaderHelper::ForgetLoginTokenForTests();
    platform::disk::DetachAllVolumeFiles();
    rig.reset();
    scopedClock.reset();
    UiTest::TearDown();
  }

  // The program as the main window starts it: the page controller on the window, the download
  // library started, then the window's flag that it is ready.
  void OpenProgram() {
    controller = std::make_unique<OnlineRenewHandler>();
    window = std::make_unique<sandpiper::test::TestMainWindow>();
    window->AddPageHandler(*controller);
    window->SetMessageHook(kE2eDriveMessage, [this](WPARAM, LPARAM) -> std::optional<LRESULT> {
      Drive();
      return 0;
    });
    Show(*window);
    XLDownloaderHelper::ForgetLoginTokenForTests();
    libraryStarted = XLDownloaderHelper::Init();
    ASSERT_TRUE(libraryStarted);
    window->SetDownloaderReady(true);
    driverRunning = true;
    driver = std::thread([this, hwnd = window->m_hWnd] {
      while (driverRunning) {
        platform::PostMessageW(hwnd, kE2eDriveMessage, 0, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  void StopDriver() {
    driverRunning = false;
    if (driver.joinable()) driver.join();
  }

  // One step of the user's part, on the UI thread inside whichever loop runs: the chooser's
  // "确定", the check list's time, the consent's countdown, its box and "继续重装".
  void Drive() {
    if (driving) return;
    driving = true;
    const HWND top = DlgRecallManager::Instance().GetTopWindow();
    SOUI::SHostWnd* dialog = top ? SOUI::SHostWnd::FromHwnd(top) : nullptr;
    if (dialog && dialog != window.get()) {
      SOUI::SWindow* content = dialog->FindChildByName(L"wnd_content");
      SOUI::SWindow* protocol = dialog->FindChildByName(L"chk_protocol");
      if (protocol && !consentClicked) {
        SOUI::SWindow* confirm = dialog->FindChildByName(L"btn_confirm");
        if (!consentShown) {
          consentShown = true;
          Snapshot(*window, "04-check-list");
          Snapshot(*dialog, "05-consent");
        }
        if (confirm->IsDisabled(true)) {
          clock->Advance(1000);  // the countdown
        } else {
          if (!protocol->IsChecked()) uitest::ClickNow(*dialog, L"chk_protocol");
          Snapshot(*dialog, "06-consent-ready");
          uitest::Click(*dialog, L"btn_confirm");
          consentClicked = true;
        }
      } else if (content && content->IsVisible(true) && !chooserClicked) {
        Snapshot(*dialog, "02-chooser");
        uitest::Click(*dialog, L"btn_confirm");
        chooserClicked = true;
      }
    } else if (WorkPage() == OnlineRenewMainHandler::kEnvTestPage && !consentClicked) {
      clock->Advance(250);  // the check list's ticks
    }
    driving = false;
  }

  // A dialog of ours above the main window.
  bool DialogOpen() const {
    const HWND top = DlgRecallManager::Instance().GetTopWindow();
    SOUI::SHostWnd* dialog = top ? SOUI::SHostWnd::FromHwnd(top) : nullptr;
    return dialog && dialog != window.get();
  }
  // The text of the download error panel when it shows.
  std::wstring ShownError() const {
    SOUI::SWindow* panel = Named(L"wnd_download_error_common");
    return panel && panel->IsVisible(true) ? panel->FindChildByName(L"text_common_error")->GetWindowText() : L"";
  }
  int WorkPage() const { return controller->GetMainHandler().GetWorkTabIndex(); }
  SOUI::SWindow* Named(const wchar_t* name) const { return window->FindChildByName(name); }
  std::wstring Text(const wchar_t* name) const { return Named(name)->GetWindowText(); }

  // Serves messages until `done` holds or the time is up.
  bool PumpFor(const std::function<bool()>& done, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      sandpiper::test::PumpMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }

  void Snapshot(SOUI::SHostWnd& host, const std::string& name) {
    host.UpdateWindow();
    SOUI::SAutoRefPtr<SOUI::IBitmap> snap = host.GetSurface()->GetSnapshot();
    EXPECT_TRUE(SOUI::WritePngFile((pages / (name + ".png")).string(), snap->GetPixelBits(), snap->Width(), snap->Height(),
                                   snap->Width() * 4))
        << name;
  }

  std::string Md5(const fs::path& file) const { return OnlineRenewMachine::Md5sum(file); }
  // A file of image 1 of the staged PE, extracted by wimlib-imagex; nothing when absent.
  std::optional<std::string> FromPe(const std::string& inImage) {
    const fs::path out = machine->Root() / "pe-extract";
    fs::remove_all(out);
    fs::create_directories(out);
    int code = -1;
    sandpiper::test::RunTool({"wimlib-imagex", "extract", (rig->PeFolder() / "pe.wim").string(), "1", inImage,
                              "--dest-dir=" + out.string(), "--no-acls"},
                             {}, &code);
    const fs::path file = out / fs::path(inImage).filename();
    if (code != 0 || !fs::exists(file)) return std::nullopt;
    return sandpiper::test::ReadFileBytes(file);
  }
  static std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    if (fs::is_directory(folder))
      for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
  }
  static std::string Resource(int id) {
    HRSRC found = platform::FindResourceW(nullptr, MAKEINTRESOURCEW(id), L"RESDATA");
    if (!found) return {};
    const void* bytes = platform::LockResource(platform::LoadResource(nullptr, found));
    return std::string(static_cast<const char*>(bytes), platform::SizeofResource(nullptr, found));
  }
  // The braced id that follows "/create " in a boot line.
  static std::string CreatedId(const std::string& line) {
    const std::size_t at = line.find("/create {");
    if (at == std::string::npos) return {};
    const std::size_t end = line.find('}', at);
    return line.substr(at + 8, end - at - 7);
  }

  std::shared_ptr<sandpiper::test::FakeClock> clock;
  std::unique_ptr<platform::ScopedClock> scopedClock;
  std::unique_ptr<OnlineRenewMachine> rig;
  std::unique_ptr<OnlineRenewHandler> controller;
  std::unique_ptr<sandpiper::test::TestMainWindow> window;
  fs::path pages;
  bool libraryStarted = false;
  std::atomic<bool> driverRunning{false};
  std::thread driver;
  bool driving = false;
  bool chooserClicked = false;
  bool consentShown = false;
  bool consentClicked = false;
};

TEST_P(OnlineRenewEndToEnd, FromTheCatalogueToRestartNow) {
  // The one truncation: the driver archive's first request ends halfway.
  const auto& served = rig->ServedResources();
  const OnlineRenewMachine::ServedFile& archive = served.at("Devices_Win10x64_7z");
  rig->Server().SetFault(makerapi::Fault::kTruncate, "/files/" + archive.name, 1);

  // 1. The catalogue arrives once the downloader is ready; the recommended image is shown.
  OpenProgram();
  ASSERT_TRUE(PumpFor([&] { return !Text(L"text_select_system").empty(); }, 60));
  EXPECT_EQ(Text(L"text_select_system"),
            Utf8ToWide(std::string(OnlineRenewMachine::kImageSystemName) + " " + OnlineRenewMachine::kImageMirrorName));
  ASSERT_TRUE(PumpFor([&] { return !Named(L"btn_renew")->IsDisabled(true); }, 30));
  Snapshot(*window, "01-select");

  // 2. The chooser, confirmed by a click inside it.
  uitest::Click(*window, L"btn_select_system");
  ASSERT_TRUE(PumpFor([&] { return chooserClicked && !DialogOpen(); }, 60));
  EXPECT_EQ(controller->GetSelectWorkHandler().GetSelectedImage().image.mirror_md5, rig->ImageMd5());

  // 3. "立即重装": the check list runs on the clock, the consent is given, the downloads start.
  Snapshot(*window, "03-select-chosen");
  uitest::Click(*window, L"btn_renew");
  ASSERT_TRUE(PumpFor([&] { return WorkPage() == OnlineRenewMainHandler::kDownloadPage; }, 120)) << WorkPage();
  EXPECT_TRUE(consentClicked);
  EXPECT_EQ(rig->Resources().RequestedKeys().size(), 6u);
  Snapshot(*window, "07-downloads-started");

  // 4. The downloads, the PE and the boot entry: the restart page follows.
  bool pictureMidway = false;
  ASSERT_TRUE(PumpFor(
      [&] {
        if (!pictureMidway && Named(L"page_online_renew_download")->FindChildByName(L"text_download_file_percent")
                                      ->GetWindowText() == L"100") {
          pictureMidway = true;
          Snapshot(*window, "08-downloads-files-done");
        }
        return WorkPage() != OnlineRenewMainHandler::kDownloadPage;
      },
      400))
      << WorkPage();
  ASSERT_EQ(WorkPage(), OnlineRenewMainHandler::kStartRenewPage) << ::WideToUtf8(ShownError()) << "\n" << log->Text();
  EXPECT_EQ(Named(L"page_online_renew_start_renew")->FindChildByName(L"text_dst_system")->GetWindowText(),
            Utf8ToWide(std::string(OnlineRenewMachine::kImageSystemName) + " " + OnlineRenewMachine::kImageMirrorName));
  Snapshot(*window, "09-restart");

  // 5. "立即重启".
  uitest::Click(*window, L"btn_restart");
  const fs::path shutdownLog = machine->Root() / "shutdown.log";
  ASSERT_TRUE(PumpFor([&] { return fs::exists(shutdownLog) && !sandpiper::test::ReadFileBytes(shutdownLog).empty(); }, 60));
  EXPECT_EQ(sandpiper::test::ReadFileBytes(shutdownLog), "/r\t/f\t/t\t0\n");
  StopDriver();

  // Every file under its final name, verified by md5sum.
  const fs::path ws = rig->Workspace();
  const fs::path programs = machine->DriveC() / "Program Files";
  const std::map<std::string, fs::path> places = {
      {"boot", ws / "pe"},
      {online_renew::PeResourceKey(), ws / "pe"},
      {"Devices_Win10x64_db", ws / "driver"},
      {"Devices_Win10x64_7z", ws / "driver"},
      {"DaemonX64_v1.1", programs / "x64"},
      {"DaemonX86_v1.1", programs / "x86"},
  };
  for (const auto& [key, folder] : places) {
    const auto& file = served.at(key);
    EXPECT_EQ(Md5(folder / file.name), file.md5) << key;
    EXPECT_FALSE(fs::exists(folder / (file.name + ".part"))) << key;
  }
  EXPECT_EQ(Md5(ws / "image" / (rig->ImageMd5() + ".esd")), rig->ImageMd5());
  EXPECT_EQ(Names(ws / "image"), std::vector<std::string>{rig->ImageMd5() + ".esd"});
  // The truncated archive was resumed from its half.
  std::vector<std::string> ranges;
  for (const auto& request : rig->Server().Requests())
    if (request.path == "/files/" + archive.name) ranges.push_back(request.Header("Range"));
  EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=" + std::to_string(archive.size / 2) + "-"}));
  // The image came through the P2SP library's route, never the plain one.
  std::size_t p2spRequests = 0, plainRequests = 0;
  for (const auto& request : rig->Server().Requests()) {
    if (request.path == std::string("/mirror/downs-win-ph9dhk/") + OnlineRenewMachine::kImageName) ++p2spRequests;
    if (request.path == std::string("/mirror/") + OnlineRenewMachine::kImageName) ++plainRequests;
  }
  EXPECT_GT(p2spRequests, 0u);
  EXPECT_EQ(plainRequests, 0u);
  std::multiset<std::string> modes;
  for (const auto& sent : rig->Logs().DownloadLogs()) modes.insert(sent.record.at("download_mode") + ":" + sent.record.at("status"));
  EXPECT_EQ(modes.count("xl:8"), 1u);
  // The adapter's driver, named by its digest.
  EXPECT_EQ(Md5(ws / "driver" / "Network" / (rig->DriverPackage().md5 + ".zip")), rig->DriverPackage().md5);

  // The staged PE: one image, sound, holding the program, wallpapers and identifier.
  const fs::path wim = rig->PeFolder() / "pe.wim";
  int code = -1;
  sandpiper::test::RunTool({"wimlib-imagex", "verify", wim.string()}, {}, &code);
  EXPECT_EQ(code, 0);
  const std::string info = sandpiper::test::RunTool({"wimlib-imagex", "info", wim.string()});
  EXPECT_NE(info.find("Image Count:    1\n"), std::string::npos) << info;
  const std::string listing = sandpiper::test::RunTool({"wimlib-imagex", "dir", wim.string(), "1"}, {}, &code);
  EXPECT_EQ(code, 0);
  for (const char* path : {"/Program Files/VAZA/identifier", "/Program Files/VAZA/KitewingAppPE.exe",
                           "/Windows/Web/Wallpaper/Windows/img0.jpg", "/Windows/Web/Wallpaper/Windows/img1.jpg",
                           "/Windows/System32/winpeshl.ini"})
    EXPECT_NE(listing.find(std::string(path) + "\n"), std::string::npos) << path << "\n" << listing;
  EXPECT_EQ(FromPe("/Program Files/VAZA/KitewingAppPE.exe"), std::optional<std::string>(OnlineRenewMachine::kPeProgramX64));
  EXPECT_EQ(FromPe("/Windows/Web/Wallpaper/Windows/img0.jpg"), std::optional<std::string>(Resource(201)));
  EXPECT_EQ(FromPe("/Windows/Web/Wallpaper/Windows/img1.jpg"), std::optional<std::string>(Resource(202)));
  EXPECT_FALSE(Resource(201).empty());
  EXPECT_EQ(Md5(rig->PeFolder() / "boot.sdi"), served.at("boot").md5);
  const std::vector<std::string> markers = Names(ws / "guid");
  ASSERT_EQ(markers.size(), 1u);
  EXPECT_EQ(Names(rig->PeFolder() / "guid"), markers);
  const std::string json = sandpiper::test::RunTool({"base64", "-d"}, FromPe("/Program Files/VAZA/identifier").value_or(""));
  const nlohmann::json identifier = nlohmann::json::parse(json, nullptr, false);
  ASSERT_TRUE(identifier.is_object()) << json;
  EXPECT_EQ(identifier.size(), 12u);
  EXPECT_EQ(identifier.value("Guid", ""), markers.front());
  EXPECT_EQ(identifier.value("ArchType", 0), 2);
  EXPECT_EQ(identifier.value("ImageIndex", 0), 6);
  EXPECT_EQ(identifier.value("SystemVersion", 0), 19045);
  EXPECT_EQ(identifier.value("InstallSystemType", 0), 2);
  EXPECT_EQ(identifier.value("WinPERunType", 0), 1);
  EXPECT_EQ(identifier.value("SystemDisplayName", ""), "win10");
  EXPECT_EQ(identifier.value("VersionDisplayName", ""), OnlineRenewMachine::kImageMirrorName);
  EXPECT_EQ(identifier.value("ImagePath", ""), rig->ImageMd5() + ".esd");
  EXPECT_EQ(identifier.value("ProductSellID", ""), OnlineRenewMachine::kSellId);
  EXPECT_EQ(identifier.value("ChargePosition", 0), 1);
  // DISM mode leaves its staging folder empty (unmounted); 7-Zip mode keeps the staged trees.
  std::vector<fs::path> staging;
  for (const auto& entry : fs::directory_iterator(ws / "pe"))
    if (entry.is_directory()) staging.push_back(entry.path());
  ASSERT_EQ(staging.size(), 1u);
  EXPECT_EQ(fs::is_empty(staging.front()), GetParam().mode == OnlineRenewPeMode::kDism);

  // The twelve lines, heard by the bcdedit stand-in, and the store they wrote.
  const std::vector<std::string>& lines = controller->GetDownloadHandler().GetBootCommands();
  ASSERT_EQ(lines.size(), 12u);
  const std::string calls = sandpiper::test::ReadFileBytes(machine->Root() / "bcdedit.log");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 12) << calls;
  const std::string g2 = CreatedId(lines[1]);
  const std::string g1 = CreatedId(lines[4]);
  ASSERT_FALSE(g1.empty());
  ASSERT_FALSE(g2.empty());
  if (GetParam().firmware == OnlineRenewFirmware::kUefi) {
    EXPECT_NE(lines[0].find("/store \\\\?\\Volume{"), std::string::npos) << lines[0];
    if (auto volume = platform::disk::FindVolumeByPartition(0, 1)) platform::disk::FlushVolumeFiles(*volume);
    EXPECT_FALSE(fs::exists(rig->DefaultStore()));
  } else {
    EXPECT_EQ(lines[0].find("/store"), std::string::npos) << lines[0];
  }
  const auto store = standin::bcd::ParseStore(rig->StoreText());
  ASSERT_TRUE(store) << rig->StoreText();
  const standin::bcd::BcdObject* loader = store->Find(E2eLower(g1));
  const standin::bcd::BcdObject* options = store->Find(E2eLower(g2));
  ASSERT_NE(loader, nullptr) << rig->StoreText();
  ASSERT_NE(options, nullptr) << rig->StoreText();
  EXPECT_EQ(options->type, "device");
  EXPECT_NE(options->Find("ramdisksdipath"), nullptr);
  EXPECT_EQ(loader->type, "osloader");
  ASSERT_NE(loader->Find("device"), nullptr);
  EXPECT_NE(loader->Find("device")->find("pe.wim"), std::string::npos);
  for (const char* element : {"osdevice", "systemroot", "detecthal", "winpe", "ems"})
    EXPECT_NE(loader->Find(element), nullptr) << element;
  ASSERT_NE(store->BootMgr(), nullptr);
  ASSERT_NE(store->BootMgr()->Find("bootsequence"), nullptr);
  EXPECT_EQ(*store->BootMgr()->Find("bootsequence"), E2eLower(g1));
  ASSERT_NE(store->BootMgr()->Find("displayorder"), nullptr);
  EXPECT_EQ(*store->BootMgr()->Find("displayorder"), OnlineRenewMachine::kCurrentLoader);
}

INSTANTIATE_TEST_SUITE_P(Runs, OnlineRenewEndToEnd,
                         ::testing::Values(E2eRun{"BiosDism", OnlineRenewFirmware::kBios, OnlineRenewPeMode::kDism},
                                           E2eRun{"UefiSevenZip", OnlineRenewFirmware::kUefi, OnlineRenewPeMode::kSevenZip}),
                         [](const ::testing::TestParamInfo<E2eRun>& run) { return std::string(run.param.name); });

}  // namespace
