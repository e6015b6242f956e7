// The PE preparation of the download step on a machine with a workspace on D: and the PE folder
// on C:, DISM mode through the dism stand-in (over Debian's wimlib-imagex). The staged image is
// read back with wimlib-imagex and base64 (tools we did not write).
#include "UI/OnlineRenewPreparePe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <regex>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "UI/PeWallpapers.h"
#include "tests/UI/DownloadSinkRecorder.h"
#include "tests/UI/OnlineRenewPreparePeArgs.h"
#include "tests/UI/PeImageLinks.h"
#include "Utility/TextConvert.h"
#include "Share/DeviceProbe.h"
#include "Share/VTLogInit.h"
#include "net/AccountModuleBridge.h"
#include "platform/core/Machine.h"
#include "platform/fs/Resource.h"
#include "standins/maker-api/DriverList.h"
#include "standins/maker-api/TestCertificates.h"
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
    args = online_renew_test::WorkspaceOnDPreparePeArgs(&peReady, context, &progress, &sink);
    args.resources["upgrades"] = ResourceFileInfo{};
  }
  void TearDown() override {
    platform::resource::RemoveResource(L"RESDATA", L"#201");
    platform::resource::RemoveResource(L"RESDATA", L"#202");
    host.reset();
    machine.reset();
  }
  // 7-Zip mode: "7z.exe" beside the program, run through the 7z front (Debian's 7z), no DISM.
  void UseSevenZip() {
    machine->WriteIni(std::string(kPreparePeMachineIni) + "[tools]\n7z.exe=" +
                      (sandpiper::test::TestBinDir() / "standins" / "tools" / "7z").string() + "\n");
    machine->WriteFile("drives/C/Program Files/Sandpiper/7z.exe", "");
    fs::remove(machine->DriveC() / "Windows/System32/dism.exe");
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

// appset.ini keeps the images chosen in the chooser: the workspace gets a copy of it when there
// is one; where none was chosen yet there is none, which is no failure (no error line) and leaves
// no earlier copy behind; a copy that cannot be made (a folder in the file's place) is still
// logged as the failure it is. The run goes on to the end every time.
TEST_F(OnlineRenewPreparePeTest, AppsetIniIsCopiedWhenThereIsOneAndItsAbsenceIsNoError) {
  struct Row {
    const char* what;
    std::function<void(const fs::path& source)> arrange;
    std::optional<std::string> copied;  // the workspace's appset.ini afterwards
    bool failureLogged;
  };
  const Row rows[] = {
      {"an image chosen before", [](const fs::path&) {}, "[Setting]\r\nA=1\r\n", false},
      {"none chosen yet",
       [this](const fs::path& source) {
         fs::remove(source);
         machine->WriteFile("drives/D/$$Sandpiper$$/config/appset.ini", "an earlier run's copy");
       },
       std::nullopt, false},
      {"a folder in its place",
       [](const fs::path& source) {
         fs::remove(source);
         fs::create_directories(source);
       },
       std::nullopt, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TearDown();
    SetUp();
    auto& logs = VTLogInit::LoggerRegistry::Instance();
    logs.SetLogDirectory(L"C:\\logs", VTLogInit::kLoggerIdVttg);
    ASSERT_TRUE(logs.CreateLogger(VTLogInit::LoggerKind::File, L"VTLog.log", VTLogInit::kLoggerIdVttg));
    row.arrange(machine->DriveC() / "ProgramData" / "Sandpiper" / "appset.ini");
    online_renew::PreparePe(args);
    logs.Shutdown();
    EXPECT_TRUE(peReady.load());
    EXPECT_TRUE(sink.Calls().empty());
    const fs::path copy = Workspace() / "config" / "appset.ini";
    if (row.copied) {
      EXPECT_EQ(sandpiper::test::ReadFileBytes(copy), *row.copied);
    } else {
      EXPECT_FALSE(fs::exists(copy));
    }
    EXPECT_TRUE(fs::exists(Workspace() / "config" / "config.ini"));
    const std::string log = sandpiper::test::ReadFileBytes(machine->DriveC() / "logs" / "VTLog.log");
    // "[time][error][file:line] 拷贝文件：<source> 到 <target> 失败"; no other copy fails.
    const std::regex failure("\\[error\\]\\[[^\\]]*\\] 拷贝文件：[^\\n]*appset\\.ini 到 [^\\n]* 失败");
    EXPECT_EQ(std::regex_search(log, failure), row.failureLogged) << log;
    if (!row.failureLogged) {
      EXPECT_EQ(log.find("拷贝文件"), std::string::npos) << log;
    }
  }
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
    UseSevenZip();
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

// An image whose folders or files are relative symbolic links (wimlib-imagex captures and applies
// them as they are) leading to D:\elsewhere, beside the workspace: in DISM mode the step never
// creates or writes anything through them and fails with its text; in 7-Zip mode nothing of the
// image is on disk while the step writes (M starts empty). Either way D:\elsewhere keeps what it
// held and gains nothing.
TEST_F(OnlineRenewPreparePeTest, LinksOfTheImageAreNeverWrittenThrough) {
  // What DISM mode shows for each link of pe_links_test::kImageLinks; empty: the run succeeds
  // (this preparation leaves pecmd.ini alone).
  const char* const dismShown[] = {"12:创建唯一资源标识符目录失败！", "12:创建PE背景图片目录失败！",
                                   "12:修改PE内部数据失败！",          "12:复制PE程序失败！",
                                   "12:修改PE内部数据失败！",          ""};
  static_assert(std::size(dismShown) == std::size(pe_links_test::kImageLinks));
  const std::map<std::string, std::string>& elsewhere = pe_links_test::ElsewhereFiles();
  for (const bool sevenZip : {false, true}) {
    for (std::size_t i = 0; i < std::size(dismShown); ++i) {
      const pe_links_test::ImageLink& row = pe_links_test::kImageLinks[i];
      SCOPED_TRACE(std::string(sevenZip ? "7-Zip, " : "DISM, ") + row.link);
      TearDown();
      SetUp();
      if (sevenZip) UseSevenZip();
      for (const auto& [name, bytes] : elsewhere) machine->WriteFile("drives/D/elsewhere/" + name, bytes);
      const fs::path tree = machine->Root() / "petree";
      fs::create_directories((tree / row.link).parent_path());
      fs::create_symlink(row.target, tree / row.link);
      fs::remove(Workspace() / "pe" / "pe.wim");
      int code = -1;
      sandpiper::test::RunTool({"wimlib-imagex", "capture", tree.string(), (Workspace() / "pe" / "pe.wim").string(),
                                "WinPE"},
                               {}, &code);
      ASSERT_EQ(code, 0);
      // The link is in the image as a link (a symbolic-link reparse point).
      const std::string listing = sandpiper::test::RunTool(
          {"wimlib-imagex", "dir", (Workspace() / "pe" / "pe.wim").string(), "1", "--detailed"});
      ASSERT_NE(listing.find("Reparse Tag         = 0xa000000c"), std::string::npos) << listing;

      online_renew::PreparePe(args);
      if (sevenZip || !*dismShown[i]) {
        EXPECT_TRUE(sink.Calls().empty());
        EXPECT_TRUE(peReady.load());
      } else {
        EXPECT_EQ(sink.Calls(), std::vector<std::string>{dismShown[i]});
        EXPECT_FALSE(peReady.load());
      }
      EXPECT_EQ(pe_links_test::FilesBelow(machine->Root() / "drives/D/elsewhere"), elsewhere);
      EXPECT_FALSE(fs::exists(machine->Root() / "drives/D/VAZA"));
      EXPECT_FALSE(fs::exists(machine->Root() / "drives/D/Windows"));
    }
  }
}

}  // namespace

// The network-driver step: one wired PCI adapter in the host tree, the maker-api stand-in's
// driver list over TLS and the archives it names served from a folder beside it.
namespace preparepe_drivers {

// The hardware ids the adapter below gets, and the search list the preparation makes of them.
constexpr char kRevId[] = "PCI\\VEN_8086&DEV_15BC&SUBSYS_86721043&REV_10";
constexpr char kSubsysId[] = "PCI\\VEN_8086&DEV_15BC&SUBSYS_86721043";
constexpr char kVenDevId[] = "PCI\\VEN_8086&DEV_15BC";
constexpr char kClass6Id[] = "PCI\\VEN_8086&DEV_15BC&CC_020000";
constexpr char kClass4Id[] = "PCI\\VEN_8086&DEV_15BC&CC_0200";

// The archives on the server, by label.
const std::map<std::string, std::string> kArchives = {
    {"good", std::string(70000, 'g') + "intel e1000e driver"},
    {"other", std::string(50000, 'o') + "a driver for another card"},
    {"third", std::string(30000, 't') + "the generic driver"},
    {"empty", ""},
};

// One wired adapter on PCI (8086:15bc, subsystem 1043:8672, revision 10) with its driver bound.
void AddWiredPciAdapter(sandpiper::test::HostFixture& host) {
  const std::string dev = "sys/devices/pci0000:00/0000:00:1f.6";
  const std::pair<const char*, const char*> facts[] = {{"class", "0x020000"},          {"vendor", "0x8086"},
                                                        {"device", "0x15bc"},           {"subsystem_vendor", "0x1043"},
                                                        {"subsystem_device", "0x8672"}, {"revision", "0x10"}};
  for (const auto& [name, value] : facts) host.Write(dev + "/" + name, std::string(value) + "\n");
  host.Write(dev + "/resource", "");
  host.Link("../../../devices/pci0000:00/0000:00:1f.6", "sys/bus/pci/devices/0000:00:1f.6");
  std::filesystem::create_directories(host.Tree() / "sys/bus/pci/drivers/e1000e");
  host.Link("../../../bus/pci/drivers/e1000e", dev + "/driver");
  host.Link("../../../bus/pci", dev + "/subsystem");
  host.Write(dev + "/uevent", "DRIVER=e1000e\n");
  const std::string net = dev + "/net/eth0";
  host.Write(net + "/address", "04:d4:c4:aa:bb:cc\n");
  host.Write(net + "/speed", "1000\n");
  host.Write(net + "/operstate", "up\n");
  host.Write(net + "/type", "1\n");
  host.Link("../../../0000:00:1f.6", net + "/device");
  host.Link("../../devices/pci0000:00/0000:00:1f.6/net/eth0", "sys/class/net/eth0");
}

struct DriverCase {
  const char* name;
  // Hardware id -> packages; "{GOOD}" and the like stand for an archive's MD5, "{GOOD_SIZE}" for
  // its size, "{URL}" for the served folder's address.
  std::map<std::string, std::string> table;
  std::vector<std::pair<makerapi::Fault, std::string>> faults;
  // What W\driver\Network holds afterwards: file name ("GUID" for a GUID-named archive) and the
  // label of its content, in name order with the GUID names last.
  std::vector<std::pair<std::string, std::string>> kept;
  // The archives fetched, in order.
  std::vector<std::string> fetched;
};

std::string PackageJson(const std::string& url, const std::string& md5, const std::string& size) {
  std::string text = R"({"device_id":"x","url":")" + url + "\"";
  if (!md5.empty()) text += R"(,"md5":")" + md5 + "\"";
  if (!size.empty()) text += R"(,"size":)" + size;
  return text + "}";
}

const DriverCase kDriverCases[] = {
    {"Md5OnTheFullIdNamesTheArchive",
     {{kRevId, "[" + PackageJson("{URL}good.zip", "{good}", "{good_SIZE}") + "]"}},
     {},
     {{"{good}.zip", "good"}},
     {"good.zip"}},
    {"AnArchiveWhoseMd5DiffersIsDeletedAndTheWalkGoesOn",
     {{kRevId, "[" + PackageJson("{URL}other.zip", "{GOOD}", "{other_SIZE}") + "]"},
      {kSubsysId, "[" + PackageJson("{URL}third.zip", "{THIRD}", "{third_SIZE}") + "]"}},
     {},
     {{"{THIRD}.zip", "third"}},
     {"other.zip", "third.zip"}},
    {"WithoutMd5EveryArchiveOfTheIdIsKeptAtItsStatedSize",
     {{kSubsysId, "[" + PackageJson("{URL}good.zip", "", "{good_SIZE}") + "," +
                      PackageJson("{URL}other.zip", "", "{other_SIZE}") + "]"},
      {kVenDevId, "[" + PackageJson("{URL}third.zip", "{third}", "{third_SIZE}") + "]"}},
     {},
     {{"GUID", "good"}, {"GUID", "other"}},
     {"good.zip", "other.zip"}},
    {"WithoutMd5AnArchiveOfAnotherOrNoStatedSizeIsDeleted",
     {{kRevId, "[" + PackageJson("{URL}good.zip", "", "{good_SIZE_PLUS_1}") + "," +
                   PackageJson("{URL}other.zip", "", "{other_SIZE_MINUS_1}") + "," +
                   PackageJson("{URL}third.zip", "", "") + "]"},
      {kClass4Id, "[" + PackageJson("{URL}good.zip", "{good}", "{good_SIZE}") + "]"}},
     {},
     {{"{good}.zip", "good"}},
     {"good.zip", "other.zip", "third.zip", "good.zip"}},
    // An empty body has the size 0 that a record without a size gives: that is no stated size, so
    // the archive is not kept and does not end the walk.
    {"WithoutMd5OrSizeAnEmptyArchiveIsDeletedAndTheWalkGoesOn",
     {{kRevId, "[" + PackageJson("{URL}empty.zip", "", "") + "]"},
      {kClass4Id, "[" + PackageJson("{URL}good.zip", "{good}", "{good_SIZE}") + "]"}},
     {},
     {{"{good}.zip", "good"}},
     {"empty.zip", "good.zip"}},
    {"AMissingArchiveLeavesNoFile",
     {{kRevId, "[" + PackageJson("{URL}missing.zip", "{other}", "{other_SIZE}") + "]"},
      {kVenDevId, "[" + PackageJson("{URL}good.zip", "{good}", "{good_SIZE}") + "]"}},
     {},
     {{"{good}.zip", "good"}},
     {"missing.zip", "good.zip"}},
    {"ACutShortArchiveLeavesNoFile",
     {{kRevId, "[" + PackageJson("{URL}other.zip", "{other}", "{other_SIZE}") + "]"},
      {kClass6Id, "[" + PackageJson("{URL}good.zip", "{good}", "{good_SIZE}") + "]"}},
     {{makerapi::Fault::kTruncate, "/drivers/other.zip"}},
     {{"{good}.zip", "good"}},
     {"other.zip", "good.zip"}},
    {"ARefusedQueryFetchesNothing",
     {{kRevId, "[" + PackageJson("{URL}good.zip", "{good}", "{good_SIZE}") + "]"}},
     {{makerapi::Fault::kServerError, "/Index/Driver/list"}},
     {},
     {}},
    {"NoAnsweredIdFetchesNothing",
     {{"PCI\\VEN_10EC&DEV_8168", "[" + PackageJson("{URL}good.zip", "{good}", "{good_SIZE}") + "]"}},
     {},
     {},
     {}},
};

class OnlineRenewPreparePeDriverTest : public OnlineRenewPreparePeTest,
                                       public ::testing::WithParamInterface<DriverCase> {
 protected:
  void SetUp() override {
    OnlineRenewPreparePeTest::SetUp();
    AddWiredPciAdapter(*host);
    // The account module gives the query its machine code and version.
    fs::copy_file(SANDPIPER_ACCOUNT_MODULE, machine->DriveC() / "Program Files/Sandpiper/vip.dll",
                  fs::copy_options::overwrite_existing);
    for (const auto& [label, bytes] : kArchives) {
      const fs::path file = machine->WriteFile("served/" + label + ".zip", bytes);
      const std::string md5 = sandpiper::test::RunTool({"md5sum", file.string()}).substr(0, 32);
      std::string upper = md5;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      words["{" + label + "}"] = md5;
      std::string upperLabel = label;
      for (char& c : upperLabel) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      words["{" + upperLabel + "}"] = upper;
      words["{" + label + "_SIZE}"] = std::to_string(bytes.size());
      words["{" + label + "_SIZE_PLUS_1}"] = std::to_string(bytes.size() + 1);
      words["{" + label + "_SIZE_MINUS_1}"] = std::to_string(bytes.size() - 1);
      labelOf[bytes] = label;
    }
    const auto certs = makerapi::MakeCaAndServerCertificate(machine->Root() / "tls");
    server = std::make_unique<makerapi::CMakerApiServer>();
    server->ServeFolder("/drivers/", machine->Root() / "served");
    server->StartTls({certs.serverCertificate, certs.serverKey});
    words["{URL}"] = server->BaseUrl() + "/drivers/";
    platform::Machine::Set(L"net", L"CaBundle", Utf8ToWide(certs.caCertificate.string()));
    platform::Machine::Set(L"maker", L"AppServerUrl", Utf8ToWide(server->BaseUrl() + "/"));
  }
  void TearDown() override {
    if (server) server->Stop();
    server.reset();
    AccountModuleBridge::Release();
    OnlineRenewPreparePeTest::TearDown();
  }
  std::string Fill(std::string text) const {
    for (const auto& [word, value] : words)
      for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + value.size()))
        text.replace(at, word.size(), value);
    return text;
  }
  void ServeTable(const std::map<std::string, std::string>& table) {
    makerapi::DriverTable filled;
    for (const auto& [id, packages] : table) filled[id] = Fill(packages);
    makerapi::SSigningKeys keys;
    keys.jsonKey = "SpDevJsonSignKey2026abcdefgh";  // the development default
    keys.queryKey = "SpDevQuerySignKey2026abcdefghijk";
    makerapi::ServeDriverList(*server, keys, filled);
  }
  // The archives asked for, by file name, in order.
  std::vector<std::string> Fetched() const {
    std::vector<std::string> names;
    for (const makerapi::SApiRequest& request : server->Requests())
      if (request.path.rfind("/drivers/", 0) == 0) names.push_back(request.path.substr(9));
    return names;
  }
  // W\driver\Network's files as (name, content label), GUID names as "GUID" and last.
  std::vector<std::pair<std::string, std::string>> Kept() const {
    static const std::regex guidName("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.zip");
    std::vector<std::pair<std::string, std::string>> named, guids;
    const fs::path folder = Workspace() / "driver" / "Network";
    if (!fs::is_directory(folder)) return named;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string bytes = sandpiper::test::ReadFileBytes(entry.path());
      const auto label = labelOf.find(bytes);
      const std::string content = label == labelOf.end() ? "<" + std::to_string(bytes.size()) + " other bytes>" : label->second;
      const std::string name = entry.path().filename().string();
      if (std::regex_match(name, guidName))
        guids.emplace_back("GUID", content);
      else
        named.emplace_back(name, content);
    }
    std::sort(named.begin(), named.end());
    std::sort(guids.begin(), guids.end());
    named.insert(named.end(), guids.begin(), guids.end());
    return named;
  }

  std::unique_ptr<makerapi::CMakerApiServer> server;
  std::map<std::string, std::string> words;
  std::map<std::string, std::string> labelOf;
};

TEST_P(OnlineRenewPreparePeDriverTest, DriverStepTable) {
  const DriverCase& row = GetParam();
  ServeTable(row.table);
  for (const auto& [fault, path] : row.faults) server->SetFault(fault, path, 1);

  // The adapter as the preparation sees it.
  std::vector<DeviceInfoEntry> adapters;
  ASSERT_EQ(EnumNetAdapters(adapters), 0u);
  ASSERT_EQ(adapters.size(), 1u);
  ASSERT_FALSE(adapters[0].hardwareIds.empty());
  ASSERT_EQ(adapters[0].hardwareIds[0], Utf8ToWide(kRevId));

  online_renew::PreparePe(args);
  EXPECT_TRUE(sink.Calls().empty());
  EXPECT_TRUE(peReady.load());  // nothing in the driver step stops the preparation

  // One query with the adapter's search list and the system tag of a 64-bit Windows 11.
  std::vector<makerapi::SApiRequest> queries;
  for (const makerapi::SApiRequest& request : server->Requests())
    if (request.path == makerapi::kDriverListPath) queries.push_back(request);
  ASSERT_EQ(queries.size(), 1u);
  const nlohmann::json body = nlohmann::json::parse(queries[0].body, nullptr, false);
  ASSERT_TRUE(body.is_object()) << queries[0].body;
  EXPECT_EQ(body.value("system", ""), "10.0x64");
  EXPECT_EQ(body["device_arr"][0]["hardware_ids"],
            nlohmann::json({kRevId, kSubsysId, kVenDevId, kClass6Id, kClass4Id}));

  std::vector<std::pair<std::string, std::string>> kept;
  for (const auto& [name, label] : row.kept) kept.emplace_back(Fill(name), label);
  EXPECT_EQ(Kept(), kept);
  EXPECT_EQ(Fetched(), row.fetched);
}

INSTANTIATE_TEST_SUITE_P(Cases, OnlineRenewPreparePeDriverTest, ::testing::ValuesIn(kDriverCases),
                         [](const ::testing::TestParamInfo<DriverCase>& row) { return std::string(row.param.name); });

using OnlineRenewPreparePeDriverCancelTest = OnlineRenewPreparePeDriverTest;

// A cancel while a driver archive hangs half-sent ends the preparation (the task waits for it on
// every exit) and leaves no archive under its final name.
TEST_F(OnlineRenewPreparePeDriverCancelTest, ACancelEndsAStalledDriverDownload) {
  ServeTable({{kRevId, "[" + PackageJson("{URL}good.zip", "{good}", "{good_SIZE}") + "]"}});
  server->SetFault(makerapi::Fault::kStall, "/drivers/good.zip");
  auto run = std::async(std::launch::async, [this] { online_renew::PreparePe(args); });
  for (int round = 0; round < 400 && server->StalledConnections() == 0; ++round)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(server->StalledConnections(), 1u);
  context->SetState(task_scheduler::Context::kCancel);
  const bool ended = run.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!ended) server->Stop();  // lets the stuck run end so the test can report
  run.wait();
  EXPECT_TRUE(ended) << "the preparation did not end on cancel";
  EXPECT_FALSE(peReady.load());
  EXPECT_TRUE(sink.Calls().empty());
  EXPECT_EQ(Kept(), (std::vector<std::pair<std::string, std::string>>{}));
}

}  // namespace preparepe_drivers
