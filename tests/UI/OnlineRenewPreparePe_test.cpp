// The PE preparation of the download step on a machine with a workspace on D: and the PE folder
// on C:, DISM mode through the dism stand-in (over Debian's wimlib-imagex). The staged image is
// read back with wimlib-imagex and base64 (tools we did not write).
#include "UI/OnlineRenewPreparePe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "UI/PeWallpapers.h"
#include "tests/UI/DownloadSinkRecorder.h"
#include "Utility/TextConvert.h"
#include "platform/fs/Resource.h"
#include "tests/fixtures/HostFixture.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

namespace {

namespace fs = std::filesystem;


constexpr char kPreparePeMachineIni[] =
    "[program]\n"
    "Path=C:\\Program Files\\Sandpiper\\Sandpiper.exe\n"
    "[drives]\n"
    "D=drives/D\n"
    "[drive.C]\n"
    "Type=fixed\n"
    "[drive.D]\n"
    "Type=fixed\n"
    "[host]\n"
    "root=host\n";

const std::string kWallpaper0 = std::string("\x89PNG\r\n\x1a\n", 8) + "wallpaper zero";
const std::string kWallpaper1 = std::string("\x89PNG\r\n\x1a\n", 8) + "wallpaper one, a little longer";

class OnlineRenewPreparePeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine = std::make_unique<sandpiper::test::TempMachine>(kPreparePeMachineIni);
    host = std::make_unique<sandpiper::test::HostFixture>(*machine);  // no network adapters
    const fs::path program = machine->DriveC() / "Program Files" / "Sandpiper";
    machine->WriteFile("drives/C/Program Files/Sandpiper/Sandpiper.exe", "program");
    machine->WriteFile("drives/C/Program Files/Sandpiper/x64/KitewingAppPE.exe", "PE side program, x64 build");
    machine->WriteFile("drives/C/Program Files/Sandpiper/x86/KitewingAppPE.exe", "PE side program, x86 build");
    machine->WriteFile("drives/C/Windows/System32/dism.exe", "");
    machine->WriteFile("drives/C/ProgramData/Sandpiper/config.ini", "[App]\r\nsid=777\r\n");
    machine->WriteFile("drives/C/ProgramData/Sandpiper/appset.ini", "[Setting]\r\nA=1\r\n");
    for (const char* sub : {"pe", "image", "main", "config", "driver", "guid", "upgrades", "wifi_backup"})
      fs::create_directories(Workspace() / sub);
    fs::create_directories(PeFolder());
    // A one-image WinPE made by wimlib-imagex.
    const fs::path tree = machine->Root() / "petree";
    machine->WriteFile("petree/Windows/System32/winpeshl.ini", "[LaunchApps]\r\n");
    int code = -1;
    sandpiper::test::RunTool({"wimlib-imagex", "capture", tree.string(), (Workspace() / "pe" / "pe.wim").string(),
                              "WinPE"},
                             {}, &code);
    ASSERT_EQ(code, 0);
    machine->WriteFile("drives/D/$$Sandpiper$$/pe/boot.sdi", std::string(4096, '\x5a'));
    platform::resource::RegisterResource(L"RESDATA", L"#201", kWallpaper0);
    platform::resource::RegisterResource(L"RESDATA", L"#202", kWallpaper1);

    peReady.store(false);
    progress.resourcePercent.store(0);
    progress.resourceFilesDone.store(0);
    sink.Clear();
    context = std::make_shared<task_scheduler::Context>(std::make_shared<task_scheduler::TopTask>());
    args.peReady = &peReady;
    args.mainDir = L"D:\\$$Sandpiper$$\\main";
    args.context = context;
    args.configDir = L"D:\\$$Sandpiper$$\\config";
    args.driverDir = L"D:\\$$Sandpiper$$\\driver";
    args.image.system_val = "win11";
    args.image.image.mirror_name = "专业版 23H2";
    args.image.image.mirror_index = 6;
    args.image.image.arch = "amdx64";
    args.image.image.mirror_suffix = "esd";
    args.image.image.mirror_md5 = "0123456789abcdef0123456789abcdef";
    args.image.image.mirror_version = 22631;
    args.workspaceGuidDir = L"D:\\$$Sandpiper$$\\guid";
    args.progress = &progress;
    args.errors = &sink;
    args.peGuidDir = L"C:\\$$SandpiperPE$$\\guid";
    args.workspacePeDir = L"D:\\$$Sandpiper$$\\pe";
    ResourceFileInfo pe;
    pe.file_name = "pe.wim";
    ResourceFileInfo boot;
    boot.file_name = "boot.sdi";
    args.resources[online_renew::PeResourceKey()] = pe;
    args.resources["boot"] = boot;
    args.resources["upgrades"] = ResourceFileInfo{};
    args.peFolder = L"C:\\$$SandpiperPE$$";
  }
  void TearDown() override {
    platform::resource::RemoveResource(L"RESDATA", L"#201");
    platform::resource::RemoveResource(L"RESDATA", L"#202");
    host.reset();
    machine.reset();
  }
  fs::path Workspace() const { return machine->Root() / "drives" / "D" / "$$Sandpiper$$"; }
  fs::path PeFolder() const { return machine->DriveC() / "$$SandpiperPE$$"; }
  fs::path StagedWim() const { return PeFolder() / "pe.wim"; }
  // One file of image 1 of the staged WIM, extracted by wimlib-imagex; nothing when it is absent.
  std::optional<std::string> FromImage(const std::string& pathInImage) {
    const fs::path out = machine->Root() / "extract";
    fs::remove_all(out);
    fs::create_directories(out);
    int code = -1;
    sandpiper::test::RunTool({"wimlib-imagex", "extract", StagedWim().string(), "1", pathInImage,
                              "--dest-dir=" + out.string(), "--no-acls"},
                             {}, &code);
    const fs::path file = out / fs::path(pathInImage).filename();
    if (code != 0 || !fs::exists(file)) return std::nullopt;
    return sandpiper::test::ReadFileBytes(file);
  }
  std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    if (fs::is_directory(folder))
      for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
  }
  int ImageCount() {
    const std::string info = sandpiper::test::RunTool({"wimlib-imagex", "info", StagedWim().string()});
    const auto at = info.find("Image Count:");
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + 12));
  }
  // The staging folders left in W\pe (M), with what each still holds.
  std::vector<fs::path> StagingFolders() {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(Workspace() / "pe"))
      if (entry.is_directory()) found.push_back(entry.path());
    return found;
  }

  std::unique_ptr<sandpiper::test::TempMachine> machine;
  std::unique_ptr<sandpiper::test::HostFixture> host;
  std::shared_ptr<task_scheduler::Context> context;
  std::atomic<bool> peReady{false};
  online_renew::DownloadProgress progress;
  uitest::CDownloadSinkRecorder sink;
  online_renew::PreparePeArgs args;
};

TEST_F(OnlineRenewPreparePeTest, DismModeStagesTheProgramIdentifierAndWallpapersIntoImageOne) {
  online_renew::PreparePe(args);
  EXPECT_TRUE(sink.Calls().empty());
  ASSERT_TRUE(peReady.load());
  EXPECT_EQ(progress.resourcePercent.load(), 100);
  EXPECT_EQ(progress.resourceFilesDone.load(), 3);

  // One G names both markers.
  const std::vector<std::string> workspaceMarkers = Names(Workspace() / "guid");
  ASSERT_EQ(workspaceMarkers.size(), 1u);
  EXPECT_EQ(Names(PeFolder() / "guid"), workspaceMarkers);
  const std::string guid = workspaceMarkers.front();
  EXPECT_EQ(guid.size(), 38u);

  // The program folder and the configuration copies.
  EXPECT_TRUE(fs::exists(Workspace() / "main" / "x64" / "KitewingAppPE.exe"));
  EXPECT_TRUE(fs::exists(Workspace() / "config" / "config.ini"));
  EXPECT_EQ(sandpiper::test::ReadFileBytes(Workspace() / "config" / "appset.ini"), "[Setting]\r\nA=1\r\n");

  // The PE and boot files in P; the image still one image, now with the staged files.
  EXPECT_EQ(sandpiper::test::ReadFileBytes(PeFolder() / "boot.sdi"), std::string(4096, '\x5a'));
  EXPECT_EQ(ImageCount(), 1);
  int verify = -1;
  sandpiper::test::RunTool({"wimlib-imagex", "verify", StagedWim().string()}, {}, &verify);
  EXPECT_EQ(verify, 0);
  EXPECT_EQ(FromImage("/Program Files/VAZA/KitewingAppPE.exe"), std::optional<std::string>("PE side program, x64 build"));
  EXPECT_EQ(FromImage("/Windows/Web/Wallpaper/Windows/img0.jpg"), std::optional<std::string>(kWallpaper0));
  EXPECT_EQ(FromImage("/Windows/Web/Wallpaper/Windows/img1.jpg"), std::optional<std::string>(kWallpaper1));
  EXPECT_TRUE(FromImage("/Windows/System32/winpeshl.ini").has_value());

  // The identifier decodes (base64) to the twelve keys.
  const std::optional<std::string> identifier = FromImage("/Program Files/VAZA/identifier");
  ASSERT_TRUE(identifier.has_value());
  const std::string json = sandpiper::test::RunTool({"base64", "-d"}, *identifier);
  const nlohmann::json decoded = nlohmann::json::parse(json, nullptr, false);
  ASSERT_TRUE(decoded.is_object()) << json;
  EXPECT_EQ(decoded.size(), 12u);
  EXPECT_EQ(decoded.value("Guid", ""), guid);
  EXPECT_EQ(decoded.value("ArchType", 0), 2);
  EXPECT_EQ(decoded.value("ImageIndex", 0), 6);
  EXPECT_EQ(decoded.value("SystemVersion", 0), 22631);
  EXPECT_EQ(decoded.value("SystemFileType", 0), 2);
  EXPECT_EQ(decoded.value("InstallSystemType", 0), 3);
  EXPECT_EQ(decoded.value("WinPERunType", 0), 1);
  EXPECT_EQ(decoded.value("SystemDisplayName", ""), "win11");
  EXPECT_EQ(decoded.value("VersionDisplayName", ""), "专业版 23H2");
  EXPECT_EQ(decoded.value("ImagePath", ""), "0123456789abcdef0123456789abcdef.esd");
  EXPECT_EQ(decoded.value("ProductSellID", ""), "777");
  EXPECT_EQ(decoded.value("ChargePosition", 0), 1);

  // Nothing stays mounted: the staging folder is empty again.
  const std::vector<fs::path> staging = StagingFolders();
  ASSERT_EQ(staging.size(), 1u);
  EXPECT_TRUE(fs::is_empty(staging.front()));
}

TEST_F(OnlineRenewPreparePeTest, FailuresShowTheirTextAndLeaveTheImageAsCopied) {
  struct Row {
    const char* what;
    std::function<void()> arrange;
    std::string shown;
  };
  const Row rows[] = {
      {"no x64 PE-side program",
       [this] { fs::remove(machine->DriveC() / "Program Files/Sandpiper/x64/KitewingAppPE.exe"); },
       "12:复制PE程序失败！"},
      {"a WIM dism cannot mount",
       [this] { machine->WriteFile("drives/D/$$Sandpiper$$/pe/pe.wim", "not a wim"); },
       "12:修改PE内部数据失败！"},
      {"no boot file", [this] { fs::remove(Workspace() / "pe" / "boot.sdi"); },
       "12:复制Boot.sdi到系统分区失败！"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TearDown();
    SetUp();
    row.arrange();
    online_renew::PreparePe(args);
    EXPECT_FALSE(peReady.load());
    EXPECT_EQ(sink.Calls(), std::vector<std::string>{row.shown});
    EXPECT_EQ(progress.resourcePercent.load(), 0);
    if (fs::exists(StagedWim()) && ImageCount() == 1) {
      // The image was given up without the changes made so far.
      EXPECT_FALSE(FromImage("/Program Files/VAZA/identifier").has_value());
    }
    for (const fs::path& staging : StagingFolders()) EXPECT_TRUE(fs::is_empty(staging)) << staging;
  }
}

TEST_F(OnlineRenewPreparePeTest, ACancelledRunShowsNothingAndLeavesTheFlagDown) {
  context->SetState(task_scheduler::Context::kCancel);
  online_renew::PreparePe(args);
  EXPECT_FALSE(peReady.load());
  EXPECT_TRUE(sink.Calls().empty());
  EXPECT_TRUE(Names(PeFolder() / "guid").empty());
}

TEST_F(OnlineRenewPreparePeTest, X86ImagesTakeTheX86ProgramAndASellIdDefaultsTo001) {
  args.image.image.arch = "x86";
  machine->WriteFile("drives/C/ProgramData/Sandpiper/config.ini", "[App]\r\n");
  online_renew::PreparePe(args);
  ASSERT_TRUE(peReady.load());
  EXPECT_EQ(FromImage("/Program Files/VAZA/KitewingAppPE.exe"), std::optional<std::string>("PE side program, x86 build"));
  const std::string json = sandpiper::test::RunTool({"base64", "-d"}, FromImage("/Program Files/VAZA/identifier").value_or(""));
  const nlohmann::json decoded = nlohmann::json::parse(json, nullptr, false);
  ASSERT_TRUE(decoded.is_object());
  EXPECT_EQ(decoded.value("ProductSellID", ""), "001");
  EXPECT_EQ(decoded.value("ArchType", 0), 1);
}

// The program's own pictures: two different PNG pictures (as `file` reads them) under RESDATA 201
// and 202 once the start-up has registered them.
TEST_F(OnlineRenewPreparePeTest, TheBuiltInWallpapersArePngPictures) {
  online_renew::RegisterPeWallpapers();
  std::vector<std::string> pictures;
  for (int id : {201, 202}) {
    HRSRC found = platform::FindResourceW(nullptr, MAKEINTRESOURCEW(id), L"RESDATA");
    ASSERT_NE(found, nullptr) << id;
    const void* bytes = platform::LockResource(platform::LoadResource(nullptr, found));
    pictures.emplace_back(static_cast<const char*>(bytes), platform::SizeofResource(nullptr, found));
    const fs::path file = machine->WriteFile("picture" + std::to_string(id) + ".png", pictures.back());
    EXPECT_NE(sandpiper::test::RunTool({"file", "-b", file.string()}).find("PNG image data, 1024 x 768"), std::string::npos)
        << id;
  }
  EXPECT_NE(pictures[0], pictures[1]);
}

// 7-Zip mode: "7z.exe" beside the program, run through the 7z front (Debian's 7z); DISM is never
// asked (there is none on this machine).
class OnlineRenewPreparePe7zTest : public OnlineRenewPreparePeTest {
 protected:
  void SetUp() override {
    OnlineRenewPreparePeTest::SetUp();
    machine->WriteIni(std::string(kPreparePeMachineIni) + "[tools]\n7z.exe=" +
                      (sandpiper::test::TestBinDir() / "standins" / "tools" / "7z").string() + "\n");
    machine->WriteFile("drives/C/Program Files/Sandpiper/7z.exe", "");
    fs::remove(machine->DriveC() / "Windows/System32/dism.exe");
  }
};

TEST_F(OnlineRenewPreparePe7zTest, TwoSevenZipRunsAddTheStagedTreesToImageOne) {
  online_renew::PreparePe(args);
  EXPECT_TRUE(sink.Calls().empty());
  ASSERT_TRUE(peReady.load());
  EXPECT_EQ(ImageCount(), 1);
  int verify = -1;
  sandpiper::test::RunTool({"wimlib-imagex", "verify", StagedWim().string()}, {}, &verify);
  EXPECT_EQ(verify, 0);
  EXPECT_EQ(FromImage("/Program Files/VAZA/KitewingAppPE.exe"), std::optional<std::string>("PE side program, x64 build"));
  EXPECT_EQ(FromImage("/Windows/Web/Wallpaper/Windows/img1.jpg"), std::optional<std::string>(kWallpaper1));
  EXPECT_TRUE(FromImage("/Windows/System32/winpeshl.ini").has_value());
  const std::string json = sandpiper::test::RunTool({"base64", "-d"}, FromImage("/Program Files/VAZA/identifier").value_or(""));
  const nlohmann::json decoded = nlohmann::json::parse(json, nullptr, false);
  ASSERT_TRUE(decoded.is_object());
  EXPECT_EQ(decoded.value("Guid", ""), Names(Workspace() / "guid").at(0));
  // The staged trees stay in M.
  const std::vector<fs::path> staging = StagingFolders();
  ASSERT_EQ(staging.size(), 1u);
  EXPECT_TRUE(fs::exists(staging.front() / "Program Files" / "VAZA" / "identifier"));
}

TEST_F(OnlineRenewPreparePe7zTest, ATwoImageWimFailsTheSevenZipRun) {
  const fs::path tree = machine->Root() / "petree";
  int code = -1;
  sandpiper::test::RunTool({"wimlib-imagex", "append", tree.string(), (Workspace() / "pe" / "pe.wim").string(), "Second"},
                           {}, &code);
  ASSERT_EQ(code, 0);
  online_renew::PreparePe(args);
  EXPECT_FALSE(peReady.load());
  EXPECT_EQ(sink.Calls(), std::vector<std::string>{"12:修改PE内部数据失败！"});
  EXPECT_EQ(progress.resourcePercent.load(), 0);
}

}  // namespace
