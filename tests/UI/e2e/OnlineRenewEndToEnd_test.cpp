// The online renew workflow from end to end on the test main window, driven by injected clicks
// on the program's own pages and by the fake clock: the catalogue from the maker-api stand-in,
// the chooser, "立即重装", the check list and the consent, the downloads (one file truncated and
// resumed, the image through the P2SP library), the PE preparation (DISM mode on a BIOS machine,
// 7-Zip mode on a UEFI machine), the twelve bcdedit lines, the restart page and "立即重启".
// Everything left behind is read with tools we did not write: md5sum, wimlib-imagex, base64,
// mtools for the EFI system partition. A picture of each page goes to e2e-pages/<run>/.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "UI/OnlineRenewHandler.h"
#include "UI/OnlineRenewPreparePe.h"
#include "platform/core/Clock.h"
#include "platform/disk/VolumeFiles.h"
#include "platform/fs/Resource.h"
#include "standins/tools/bcdedit/BcdStore.h"
#include "tests/UI/UiFixture.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/OnlineRenewMachine.h"
#include "tests/fixtures/OnlineRenewProgram.h"
#include "tests/fixtures/RunTool.h"

namespace {

namespace fs = std::filesystem;
using sandpiper::test::OnlineRenewFirmware;
using sandpiper::test::OnlineRenewMachine;
using sandpiper::test::OnlineRenewPeMode;

std::string E2eLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

struct E2eRun {
  const char* name;
  OnlineRenewFirmware firmware;
  OnlineRenewPeMode mode;
  sandpiper::test::OnlineRenewDrives drives;
};

class OnlineRenewEndToEnd : public uitest::UiTest, public ::testing::WithParamInterface<E2eRun> {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    clock = std::make_shared<sandpiper::test::FakeClock>();
    scopedClock = std::make_unique<platform::ScopedClock>(clock);
    rig = std::make_unique<OnlineRenewMachine>(*machine, GetParam().firmware, GetParam().mode, SANDPIPER_ACCOUNT_MODULE,
                                               GetParam().drives);
    program = std::make_unique<sandpiper::test::OnlineRenewProgram>(clock, fs::current_path() / "e2e-pages" / GetParam().name);
  }
  void TearDown() override {
    // The program's log beside the pictures.
    std::ofstream(fs::current_path() / "e2e-pages" / GetParam().name / "program.log", std::ios::binary) << log->Text();
    program.reset();
    platform::disk::DetachAllVolumeFiles();
    rig.reset();
    scopedClock.reset();
    UiTest::TearDown();
  }

  int WorkPage() const { return program->WorkPage(); }
  std::wstring Text(const wchar_t* name) const { return program->Text(name); }
  void Snapshot(const std::string& name) { program->Snapshot(name); }
  OnlineRenewHandler& Controller() { return program->Controller(); }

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
  std::unique_ptr<sandpiper::test::OnlineRenewProgram> program;
};

TEST_P(OnlineRenewEndToEnd, FromTheCatalogueToRestartNow) {
  // The one truncation: the driver archive's first request ends halfway.
  const auto& served = rig->ServedResources();
  const OnlineRenewMachine::ServedFile& archive = served.at("Devices_Win10x64_7z");
  rig->Server().SetFault(makerapi::Fault::kTruncate, "/files/" + archive.name, 1);

  // 1. The catalogue arrives once the downloader is ready; the recommended image is shown.
  ASSERT_TRUE(program->Open([this](SOUI::SHostWnd& window) { Show(window); }));
  ASSERT_TRUE(program->WaitForRecommendation());
  const std::wstring target =
      Utf8ToWide(std::string(OnlineRenewMachine::kImageSystemName) + " " + OnlineRenewMachine::kImageMirrorName);
  EXPECT_EQ(Text(L"text_select_system"), target);
  Snapshot("01-select");

  // 2. The chooser, confirmed by a click inside it.
  ASSERT_TRUE(program->ChooseInChooser());
  EXPECT_EQ(Controller().GetSelectWorkHandler().GetSelectedImage().image.mirror_md5, rig->ImageMd5());
  Snapshot("03-select-chosen");

  // 3. "立即重装": the check list runs on the clock, the consent is given, the downloads start.
  ASSERT_TRUE(program->StartRenew());
  ASSERT_EQ(WorkPage(), OnlineRenewMainHandler::kDownloadPage) << ::WideToUtf8(program->ShownError()) << "\n" << log->Text();
  EXPECT_TRUE(program->ConsentAnswered());
  EXPECT_EQ(rig->Resources().RequestedKeys().size(), 6u);
  Snapshot("07-downloads-started");

  // 4. The downloads, the PE and the boot entry: the restart page follows. The image row never
  // reads done (100 or its icon) beside a count of 0: the P2SP library's own 100 is not the end.
  bool pictureMidway = false;
  std::wstring doneTooEarly;
  SOUI::SWindow* downloadPage = program->Named(L"page_online_renew_download");
  ASSERT_TRUE(program->WaitForDownloadStep(400, [&] {
    if (!pictureMidway && downloadPage->FindChildByName(L"text_download_file_percent")->GetWindowText() == L"100") {
      pictureMidway = true;
      Snapshot("08-downloads-files-done");
    }
    const std::wstring percent = downloadPage->FindChildByName(L"text_download_system_percent")->GetWindowText();
    const bool icon = downloadPage->FindChildByName(L"icon_success_download_system")->IsVisible(false);
    if (doneTooEarly.empty() && (percent == L"100" || icon) &&
        downloadPage->FindChildByName(L"text_download_system_count")->GetWindowText() != L"1") {
      doneTooEarly = percent + (icon ? L"% with its icon" : L"%");
      Snapshot("08-image-row-done-too-early");
    }
  }));
  EXPECT_EQ(doneTooEarly, L"") << "the image row read done before the step ended";
  ASSERT_EQ(WorkPage(), OnlineRenewMainHandler::kStartRenewPage) << ::WideToUtf8(program->ShownError()) << "\n" << log->Text();
  EXPECT_EQ(program->Named(L"page_online_renew_start_renew")->FindChildByName(L"text_dst_system")->GetWindowText(), target);
  Snapshot("09-restart");

  // 5. "立即重启".
  program->ClickRestartNow();
  const fs::path shutdownLog = machine->Root() / "shutdown.log";
  ASSERT_TRUE(program->PumpFor(
      [&] { return fs::exists(shutdownLog) && !sandpiper::test::ReadFileBytes(shutdownLog).empty(); }, 60));
  EXPECT_EQ(sandpiper::test::ReadFileBytes(shutdownLog), "/r\t/f\t/t\t0\n");

  // Every file under its final name, verified by md5sum.
  const fs::path ws = rig->Workspace();
  const fs::path programs = rig->DriveC() / "Program Files";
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
  // The twelve keys, Guid the markers' name.
  const nlohmann::json expected = {{"Guid", markers.front()},
                                   {"ArchType", 2},
                                   {"ImageIndex", 6},
                                   {"SystemVersion", 19045},
                                   {"SystemFileType", 2},
                                   {"InstallSystemType", 2},
                                   {"WinPERunType", 1},
                                   {"SystemDisplayName", "win10"},
                                   {"VersionDisplayName", OnlineRenewMachine::kImageMirrorName},
                                   {"ImagePath", rig->ImageMd5() + ".esd"},
                                   {"ProductSellID", OnlineRenewMachine::kSellId},
                                   {"ChargePosition", 1}};
  EXPECT_EQ(identifier, expected) << identifier.dump() << "\n" << expected.dump();
  // DISM mode leaves its staging folder empty (unmounted); 7-Zip mode keeps the staged trees.
  std::vector<fs::path> staging;
  for (const auto& entry : fs::directory_iterator(ws / "pe"))
    if (entry.is_directory()) staging.push_back(entry.path());
  ASSERT_EQ(staging.size(), 1u);
  EXPECT_EQ(fs::is_empty(staging.front()), GetParam().mode == OnlineRenewPeMode::kDism);

  // The twelve lines, heard by the bcdedit stand-in, and the store they wrote.
  const std::vector<std::string>& lines = Controller().GetDownloadHandler().GetBootCommands();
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

  // ntfs-3g's own tools on the volumes once the program has gone: D: let go by its letter, C:
  // flushed (it holds the account module, which stays mapped until the process ends).
  if (!rig->NtfsVolumes()) return;
  const std::string peMd5 = Md5(rig->PeFolder() / "pe.wim");
  program.reset();
  const auto dVolume = rig->VolumeBytes(L'D', true);
  const auto cVolume = rig->VolumeBytes(L'C', false);
  const std::string& d = dVolume->Device();
  const std::string& c = cVolume->Device();
  const std::string imageName = rig->ImageMd5() + ".esd";
  EXPECT_EQ(sandpiper::test::MustRun({"ntfsls", "-p", "/$$Sandpiper$$/image", d}), ".\n..\n" + imageName + "\n");
  EXPECT_EQ(sandpiper::test::MustRun({"md5sum"}, sandpiper::test::MustRun({"ntfscat", d, "/$$Sandpiper$$/image/" + imageName}))
                .substr(0, 32),
            rig->ImageMd5());
  EXPECT_NE(sandpiper::test::MustRun({"ntfsinfo", "-F", "/$$Sandpiper$$", d}).find("File attributes:\t HIDDEN"),
            std::string::npos);
  const std::string peFolder = sandpiper::test::MustRun({"ntfsls", "--force", "-p", "/$$SandpiperPE$$", c});
  for (const char* name : {"boot.sdi\n", "guid\n", "pe.wim\n"})
    EXPECT_NE(peFolder.find(name), std::string::npos) << name << peFolder;
  EXPECT_EQ(sandpiper::test::MustRun({"md5sum"}, sandpiper::test::MustRun({"ntfscat", "--force", c, "/$$SandpiperPE$$/pe.wim"})).substr(0, 32),
            peMd5);
  EXPECT_EQ(sandpiper::test::MustRun({"ntfsls", "--force", "-p", "/$$SandpiperPE$$/guid", c}), ".\n..\n" + markers.front() + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Runs, OnlineRenewEndToEnd,
    ::testing::Values(
        E2eRun{"BiosDism", OnlineRenewFirmware::kBios, OnlineRenewPeMode::kDism,
               sandpiper::test::OnlineRenewDrives::kNtfsWhereAvailable},
        E2eRun{"UefiSevenZip", OnlineRenewFirmware::kUefi, OnlineRenewPeMode::kSevenZip,
               sandpiper::test::OnlineRenewDrives::kNtfsWhereAvailable},
        // What a machine without FUSE runs: folder drives.
        E2eRun{"BiosDismFolderDrives", OnlineRenewFirmware::kBios, OnlineRenewPeMode::kDism,
               sandpiper::test::OnlineRenewDrives::kFolders}),
    [](const ::testing::TestParamInfo<E2eRun>& run) { return std::string(run.param.name); });

}  // namespace
