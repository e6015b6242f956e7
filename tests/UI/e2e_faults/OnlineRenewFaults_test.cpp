// The online renew workflow's fault runs, each a whole clicked run on the machine of
// tests/fixtures/OnlineRenewMachine.h with one fault: the run must end on its panel (or, closed
// under way, on none), and leave nothing half-made behind: no new object in the boot store and no
// boot sequence (bcdedit stand-in's store: the default one, or the ESP's BCD read with mtools), no
// image left mounted (the dism stand-in's /Get-MountedWimInfo), and every file under a final name
// in the workspace, the PE folder and the program folder verified with md5sum (".part" files may
// stay for a later resume; none is promoted). One run goes on after its fault: the next run on
// the same machine resumes the image that the fault cut short.
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "UI/OnlineRenewHandler.h"
#include "UI/OnlineRenewPreparePe.h"
#include "Utility/TextConvert.h"
#include "platform/core/Clock.h"
#include "platform/core/Machine.h"
#include "platform/disk/VolumeFiles.h"
#include "standins/tools/bcdedit/BcdStore.h"
#include "tests/UI/UiFixture.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/OnlineRenewMachine.h"
#include "tests/fixtures/OnlineRenewProgram.h"
#include "tests/fixtures/PatternBytes.h"
#include "tests/fixtures/RunTool.h"

namespace {

namespace fs = std::filesystem;
using sandpiper::test::OnlineRenewDrives;
using sandpiper::test::OnlineRenewFirmware;
using sandpiper::test::OnlineRenewMachine;
using sandpiper::test::OnlineRenewPeMode;

class OnlineRenewFaultRun;

void FaultWriteFile(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Where the run is left to end: a panel (code, and its text where the panel has one), or closed
// by the user at a point of the download step.
enum class FaultEnd { kPanel, kCloseDuringDownloads, kCloseDuringPreparation, kCloseDuringCommands };

struct FaultCase {
  const char* name;
  OnlineRenewFirmware firmware;
  OnlineRenewPeMode mode;
  // Sets the fault up on the machine before the program opens (may skip the run).
  std::function<void(OnlineRenewFaultRun&)> arrange;
  FaultEnd end;
  int code;  // the panel's error code (kPanel)
  std::wstring text;  // the panel's text ("" : the panel has none, or any text)
  int alsoCode = 0;  // another code that counts (two halves of the step meet the same fault)
};

// The file names of the served resource records' JSON form, as the stand-in expects them.
std::string FaultRecordJson(const std::string& url, const OnlineRenewMachine::ServedFile& file) {
  return "{\"file_name\":\"" + file.name + "\",\"file_size\":" + std::to_string(file.size) + ",\"file_md5\":\"" +
         file.md5 + "\",\"url\":\"" + url + "\"}";
}

class OnlineRenewFaultRun : public uitest::UiTest, public ::testing::WithParamInterface<FaultCase> {
 public:
  OnlineRenewMachine& Rig() { return *rig; }
  sandpiper::test::TempMachine& Machine() { return *machine; }

  // A new pe.wim for both PE keys: the served file replaced and its records re-signed to it.
  void ServePe(const std::string& bytes) {
    const fs::path file = rig->Www() / "files" / "pe.wim";
    if (!bytes.empty()) FaultWriteFile(file, bytes);
    OnlineRenewMachine::ServedFile pe{"", "pe.wim", OnlineRenewMachine::Md5sum(file), fs::file_size(file)};
    for (const char* key : {"RERivOD_v2.3_online", "RERivOD_Plus_online"})
      rig->Resources().SetRecord(key, FaultRecordJson(rig->Server().BaseUrl() + "/files/pe.wim", pe));
    servedPe = pe;
  }
  // The catalogue's one image with another stated size.
  void StateImageSize(std::uint64_t bytes) {
    const std::string base = rig->Server().BaseUrl();
    rig->Catalogue().SetCatalogue(
        std::string("{\"code\":200,\"msg\":\"success\",\"result\":[{\"system_val\":\"win10\",\"system_name\":\"") +
        OnlineRenewMachine::kImageSystemName + "\",\"logo_url\":\"\",\"data\":[{\"mirror_val\":\"win10_22h2_pro_x64\"," +
        "\"mirror_name\":\"" + OnlineRenewMachine::kImageMirrorName + "\",\"is_recommend\":1,\"mirror_index\":6," +
        "\"arch\":\"amdx64\",\"mirror_size\":" + std::to_string(bytes) + ",\"update_time\":\"2024-02-20 15:30:00\"," +
        "\"mirror_url\":\"" + base + "/mirror{sp}/" + OnlineRenewMachine::kImageName + "\",\"mirror_suffix\":\"esd\"," +
        "\"mirror_md5\":\"" + rig->ImageMd5() + "\",\"mirror_version\":19045,\"version\":\"22H2\"}]}]}");
  }
  // D: on a tmpfs of `mib` MiB (a real volume that fills); false where the machine cannot mount.
  bool MountSmallD(int mib) {
    const fs::path d = machine->Root() / "drives" / "D";
    fs::create_directories(d);
    if (::geteuid() != 0) return false;
    const std::string options = "size=" + std::to_string(mib) + "m";
    if (::mount("tmpfs", d.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
    mountedD = d;
    return true;
  }

  // The size of a file; 0 when there is none.
  static std::uintmax_t SizeOrZero(const fs::path& file) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    return error ? std::uintmax_t{0} : size;
  }
  // Opens the program and starts the renew; the server stops once the PE preparation is done
  // (it needs the server too, so the image alone meets the fault) and the image's transfer is
  // held by the server with `file` holding at least `atLeast` bytes. The run ends on the network
  // panel and its task ends.
  void StopTheServerMidImage(const fs::path& file, std::uint64_t atLeast,
                             OnlineRenewDownloadHandler::WorkingSetTuner tuner = {}) {
    ASSERT_TRUE(program->Open([this](SOUI::SHostWnd& window) { Show(window); }));
    OnlineRenewDownloadHandler& download = program->Controller().GetDownloadHandler();
    download.SetTaskEndObserver([this] { taskEnded = true; });
    if (tuner) download.SetWorkingSetTuner(std::move(tuner));
    auto prepared = std::make_shared<std::atomic<bool>>(false);
    download.SetPreparePeFunction([prepared](const online_renew::PreparePeArgs& args) {
      online_renew::PreparePe(args);
      *prepared = true;
    });
    ASSERT_TRUE(program->WaitForRecommendation());
    ASSERT_TRUE(program->ChooseInChooser());
    ASSERT_TRUE(program->StartRenew());
    ASSERT_EQ(program->WorkPage(), OnlineRenewMainHandler::kDownloadPage) << ::WideToUtf8(program->ShownError());
    bool stopped = false;
    ASSERT_TRUE(program->WaitForDownloadStep(400, [&] {
      if (!stopped && *prepared && rig->Server().StalledConnections() == 1 && SizeOrZero(file) >= atLeast) {
        rig->Server().Stop();
        stopped = true;
      }
    }));
    ASSERT_TRUE(stopped);
    ASSERT_EQ(program->WorkPage(), OnlineRenewMainHandler::kErrorPage);
    program->Snapshot("network-panel");
    EXPECT_EQ(program->Controller().GetErrorHandler().GetErrorCode(), 11) << ::WideToUtf8(program->ShownError());
    SOUI::SWindow* panel = program->Named(L"wnd_download_error_network");
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->IsVisible(true));
    EXPECT_TRUE(WaitForTaskEnd(400));
  }
  // The run ended on the restart page with the image whole under its name (md5sum) and nothing
  // else in its folder, the resource files as served, the staged PE sound (wimlib-imagex verify)
  // and the one-time boot entry pointing at it.
  void ExpectAGoodRun(const fs::path& image) {
    ASSERT_EQ(program->WorkPage(), OnlineRenewMainHandler::kStartRenewPage)
        << ::WideToUtf8(program->ShownError()) << "\n" << log->Text();
    EXPECT_EQ(OnlineRenewMachine::Md5sum(image), rig->ImageMd5());
    std::vector<std::string> inImageFolder;
    for (const auto& entry : fs::directory_iterator(image.parent_path()))
      inImageFolder.push_back(entry.path().filename().string());
    EXPECT_EQ(inImageFolder, std::vector<std::string>{image.filename().string()});
    ExpectOnlyVerifiedFiles(rig->Workspace());
    ExpectOnlyVerifiedFiles(rig->ProgramDir());
    int code = -1;
    sandpiper::test::RunTool({"wimlib-imagex", "verify", (rig->PeFolder() / "pe.wim").string()}, {}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(program->Controller().GetDownloadHandler().GetBootCommands().size(), 12u);
    const auto store = standin::bcd::ParseStore(rig->StoreText());
    ASSERT_TRUE(store) << rig->StoreText();
    ASSERT_NE(store->BootMgr(), nullptr);
    const std::string* sequence = store->BootMgr()->Find("bootsequence");
    ASSERT_NE(sequence, nullptr) << rig->StoreText();
    const standin::bcd::BcdObject* loader = store->Find(*sequence);
    ASSERT_NE(loader, nullptr) << rig->StoreText();
    ASSERT_NE(loader->Find("device"), nullptr);
    EXPECT_NE(loader->Find("device")->find("pe.wim"), std::string::npos);
  }

  std::optional<OnlineRenewMachine::ServedFile> servedPe;
  std::string skipWhy;

 protected:
  void SetUp() override {
    UiTest::SetUp();
    clock = std::make_shared<sandpiper::test::FakeClock>();
    scopedClock = std::make_unique<platform::ScopedClock>(clock);
    const FaultCase& row = GetParam();
    if (std::string(row.name) == "DiskFillsMidWrite" && !MountSmallD(40)) skipWhy = "no tmpfs can be mounted here";
    // Folder drives: the faults are set on them (free figures in [drive.D], a small tmpfs under D:);
    // the whole runs on NTFS volumes are the end-to-end runs' business.
    rig = std::make_unique<OnlineRenewMachine>(*machine, row.firmware, row.mode, SANDPIPER_ACCOUNT_MODULE,
                                               OnlineRenewDrives::kFolders);
    startStore = OnlineRenewMachine::StartStore();
    program = std::make_unique<sandpiper::test::OnlineRenewProgram>(
        clock, fs::current_path() / "e2e-fault-pages" / row.name);
  }
  void TearDown() override {
    program.reset();
    platform::disk::DetachAllVolumeFiles();
    rig.reset();
    if (!mountedD.empty()) ::umount2(mountedD.c_str(), MNT_DETACH);
    scopedClock.reset();
    UiTest::TearDown();
  }

  // Each file under a final name in `folder` (recursively) that names a served file has that
  // file's digest; the image folder holds only <md5>.esd with that digest (and ".part" files);
  // driver archives named by a digest have it. Staging folders (GUID-named, under pe) are skipped.
  void ExpectOnlyVerifiedFiles(const fs::path& folder) {
    if (!fs::is_directory(folder)) return;
    static const std::regex digestName("([0-9a-fA-F]{32})\\.(zip|esd)");
    std::map<std::string, std::string> served;
    for (const auto& [key, file] : rig->ServedResources()) served[file.name] = file.md5;
    if (servedPe) served["pe.wim"] = servedPe->md5;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
      const std::string name = it->path().filename().string();
      if (it->is_directory()) {
        if (name.size() == 38 && name.front() == '{' && it->path().parent_path().filename() == "pe")
          it.disable_recursion_pending();  // M: what was staged, not downloaded
        continue;
      }
      const std::string where = fs::relative(it->path(), machine->Root()).string();
      // In-progress files: ".part" (ours), ".xltd" and its ".cfg" (the download library's).
      if (name.find(".part") != std::string::npos || name.find(".xltd") != std::string::npos) continue;
      std::smatch match;
      if (std::regex_match(name, match, digestName)) {
        EXPECT_EQ(OnlineRenewMachine::Md5sum(it->path()), match[1].str()) << where;
        continue;
      }
      EXPECT_NE(it->path().parent_path().filename(), "image") << where << ": an image under another name";
      const auto known = served.find(name);
      if (known != served.end() && it->path().parent_path() != rig->PeFolder()) {  // P's pe.wim holds the staging
        EXPECT_EQ(OnlineRenewMachine::Md5sum(it->path()), known->second) << where;
      }
    }
  }

  // What every run leaves: no new store object, no boot sequence, no mount, only verified files.
  void ExpectNothingHalfMade() {
    const std::string text = rig->StoreText();
    const auto store = standin::bcd::ParseStore(text);
    const auto start = standin::bcd::ParseStore(startStore);
    ASSERT_TRUE(store) << text;
    ASSERT_TRUE(start);
    std::set<std::string> ids, startIds;
    for (const auto& object : store->objects) ids.insert(object.id);
    for (const auto& object : start->objects) startIds.insert(object.id);
    EXPECT_EQ(ids, startIds) << text;
    ASSERT_NE(store->BootMgr(), nullptr);
    EXPECT_EQ(store->BootMgr()->Find("bootsequence"), nullptr) << text;
    const std::string mounts =
        sandpiper::test::RunTool({(sandpiper::test::TestBinDir() / "standins" / "tools" / "dism").string(),
                                  "/Get-MountedWimInfo"});
    EXPECT_NE(mounts.find("No mounted images found."), std::string::npos) << mounts;
    ExpectOnlyVerifiedFiles(rig->Workspace());
    ExpectOnlyVerifiedFiles(rig->PeFolder());
    ExpectOnlyVerifiedFiles(rig->ProgramDir());
  }

  // Waits (bounded) for the download task's end, watched from its start.
  bool WaitForTaskEnd(int seconds) {
    return program->PumpFor([&] { return taskEnded.load(); }, seconds);
  }

  std::shared_ptr<sandpiper::test::FakeClock> clock;
  std::unique_ptr<platform::ScopedClock> scopedClock;
  std::unique_ptr<OnlineRenewMachine> rig;
  std::unique_ptr<sandpiper::test::OnlineRenewProgram> program;
  std::string startStore;
  fs::path mountedD;
  std::atomic<bool> taskEnded{false};
};

bool FaultLogHas(sandpiper::test::TempMachine& machine, const std::string& file, std::size_t lines) {
  const fs::path path = machine.Root() / file;
  if (!fs::exists(path)) return false;
  const std::string text = sandpiper::test::ReadFileBytes(path);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines;
}

TEST_P(OnlineRenewFaultRun, EndsOnItsPanelWithNothingHalfMade) {
  const FaultCase& row = GetParam();
  if (!skipWhy.empty()) GTEST_SKIP() << skipWhy;
  if (row.arrange) row.arrange(*this);

  ASSERT_TRUE(program->Open([this](SOUI::SHostWnd& window) { Show(window); }));
  program->Controller().GetDownloadHandler().SetTaskEndObserver([this] { taskEnded = true; });
  ASSERT_TRUE(program->WaitForRecommendation());
  ASSERT_TRUE(program->ChooseInChooser());
  ASSERT_TRUE(program->StartRenew());
  OnlineRenewErrorHandler& errors = program->Controller().GetErrorHandler();

  if (row.end == FaultEnd::kPanel) {
    if (program->WorkPage() == OnlineRenewMainHandler::kDownloadPage) {
      ASSERT_TRUE(program->WaitForDownloadStep(400));
    }
    ASSERT_EQ(program->WorkPage(), OnlineRenewMainHandler::kErrorPage);
    program->Snapshot("panel");
    if (row.alsoCode == 0 || errors.GetErrorCode() != row.alsoCode) {
      EXPECT_EQ(errors.GetErrorCode(), row.code);
    }
    if (!row.text.empty()) {
      const wchar_t* panel = row.code == 9 ? L"wnd_env_error_common" : L"wnd_download_error_common";
      SOUI::SWindow* shown = program->Named(panel);
      ASSERT_NE(shown, nullptr);
      EXPECT_TRUE(shown->IsVisible(true));
      EXPECT_EQ(::WideToUtf8(shown->FindChildByName(L"text_common_error")->GetWindowText()), ::WideToUtf8(row.text));
    }
    // The download task (and the preparation it waits for) ends before anything is looked at.
    if (row.code != 9) {
      EXPECT_TRUE(WaitForTaskEnd(400));
    }
    ExpectNothingHalfMade();
    if (!mountedD.empty()) {
      // The volume really filled under the image, and what the image left is gone.
      EXPECT_NE(log->Text().find("磁盘空间不足"), std::string::npos) << log->Text();
      std::vector<std::string> left;
      for (const auto& entry : fs::directory_iterator(rig->Workspace() / "image"))
        left.push_back(entry.path().filename().string());
      EXPECT_EQ(left, std::vector<std::string>{});
    }
    return;
  }

  // Closed under way: the point is reached, the program closes, nothing shows.
  ASSERT_EQ(program->WorkPage(), OnlineRenewMainHandler::kDownloadPage) << ::WideToUtf8(program->ShownError());
  std::function<bool()> reached;
  if (row.end == FaultEnd::kCloseDuringDownloads)
    reached = [this] { return rig->Server().StalledConnections() > 0; };
  else if (row.end == FaultEnd::kCloseDuringPreparation)
    reached = [this] { return rig->Server().StalledConnections() > 0; };
  else
    reached = [this] { return FaultLogHas(*machine, "bcdedit.log", 3); };
  ASSERT_TRUE(program->PumpFor(reached, 400));
  EXPECT_EQ(errors.GetErrorCode(), 0);
  EXPECT_EQ(program->WorkPage(), OnlineRenewMainHandler::kDownloadPage);
  program->Snapshot("closing");
  const auto before = std::chrono::steady_clock::now();
  program->Close();  // cancels the task and waits for it (and its preparation)
  EXPECT_TRUE(taskEnded.load());
  // Nothing it waits for outlives the close (a hung bcdedit is ended, not waited out).
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
  ExpectNothingHalfMade();
}

const FaultCase kFaultCases[] = {
    {"ResourceRecords500", OnlineRenewFirmware::kBios, OnlineRenewPeMode::kDism,
     [](OnlineRenewFaultRun& run) {
       run.Rig().Server().SetFault(makerapi::Fault::kServerError, makerapi::kResourceInfoPath);
     },
     FaultEnd::kPanel, 9, L"请求网络数据失败"},
    {"Image404", OnlineRenewFirmware::kBios, OnlineRenewPeMode::kDism,
     [](OnlineRenewFaultRun& run) { run.Rig().Server().SetFault(makerapi::Fault::kNotFound, "/mirror/"); },
     FaultEnd::kPanel, 12, L"系统镜像下载失败，请重试"},
    {"ResourceTruncatedTwice", OnlineRenewFirmware::kBios, OnlineRenewPeMode::kDism,
     [](OnlineRenewFaultRun& run) { run.Rig().Server().SetFault(makerapi::Fault::kTruncate, "/files/boot.sdi", 2); },
     FaultEnd::kPanel, 12, L"必要文件下载失败，请重试"},
    {"WrongImageMd5", OnlineRenewFirmware::kBios, OnlineRenewPeMode::kDism,
     [](OnlineRenewFaultRun& run) {
       FaultWriteFile(run.Rig().Www() / "mirror" / OnlineRenewMachine::kImageName,
                                     sandpiper::test::PatternBytes(OnlineRenewMachine::kImageBytes, 99));
     },
     FaultEnd::kPanel, 12, L"系统镜像下载失败，请重试"},
    {"FreeFigureTooSmallOnD", OnlineRenewFirmware::kBios, OnlineRenewPeMode::kDism,
     // D: states 200 GiB free; the image is stated at 300 GiB.
     [](OnlineRenewFaultRun& run) { run.StateImageSize(300ull << 30); }, FaultEnd::kPanel, 10, L""},
    // D: a 40 MiB volume that states 200 GiB free: the 64 MiB image fills it (the space panel),
    // unless the PE preparation, which stages into the same volume beside it, meets the full
    // volume first (its panel 12).
    {"DiskFillsMidWrite", OnlineRenewFirmware::kBios, OnlineRenewPeMode::kDism, nullptr, FaultEnd::kPanel, 10, L"",
     12},
    {"ServerAndReachabilityDown", OnlineRenewFirmware::kBios, OnlineRenewPeMode::kDism,
     [](OnlineRenewFaultRun& run) {
       // Every resource file is cut short, and the first one asked for takes the reachability
       // probe away with it.
       run.Rig().Server().SetFault(makerapi::Fault::kTruncate, "/files/");
       for (const auto& [key, file] : run.Rig().ServedResources()) {
         const fs::path path = run.Rig().Www() / "files" / file.name;
         run.Rig().Server().Route("GET", "/files/" + file.name, [path](const makerapi::SApiRequest&, makerapi::SApiReply& reply) {
           platform::Machine::Set(L"net", L"ReachabilityUrl", L"http://127.0.0.1:9/");
           reply.file = path;
         });
       }
     },
     FaultEnd::kPanel, 11, L""},
    {"DismCannotMount", OnlineRenewFirmware::kBios, OnlineRenewPeMode::kDism,
     [](OnlineRenewFaultRun& run) { run.ServePe(sandpiper::test::PatternBytes(300000, 41)); }, FaultEnd::kPanel, 12,
     L"修改PE内部数据失败！"},
    {"SevenZipOnATwoImageWim", OnlineRenewFirmware::kUefi, OnlineRenewPeMode::kSevenZip,
     [](OnlineRenewFaultRun& run) {
       int code = -1;
       sandpiper::test::RunTool({"wimlib-imagex", "append", run.Rig().PeTree().string(),
                                 (run.Rig().Www() / "files" / "pe.wim").string(), "Second"},
                                {}, &code);
       ASSERT_EQ(code, 0);
       run.ServePe("");
     },
     FaultEnd::kPanel, 12, L"修改PE内部数据失败！"},
    {"BcdeditLineSixFails", OnlineRenewFirmware::kUefi, OnlineRenewPeMode::kDism,
     [](OnlineRenewFaultRun&) { platform::Machine::Set(L"standins", L"bcdedit.fail", L"6"); }, FaultEnd::kPanel, 12,
     L"BCDEdit命令执行失败"},
    {"CloseDuringDownloads", OnlineRenewFirmware::kBios, OnlineRenewPeMode::kDism,
     [](OnlineRenewFaultRun& run) { run.Rig().Server().SetFault(makerapi::Fault::kStall, "/files/boot.sdi"); },
     FaultEnd::kCloseDuringDownloads, 0, L""},
    {"CloseDuringPreparation", OnlineRenewFirmware::kBios, OnlineRenewPeMode::kDism,
     [](OnlineRenewFaultRun& run) {
       run.Rig().Server().SetFault(makerapi::Fault::kStall, "/files/" + run.Rig().DriverPackage().name);
     },
     FaultEnd::kCloseDuringPreparation, 0, L""},
    {"CloseDuringCommands", OnlineRenewFirmware::kBios, OnlineRenewPeMode::kDism,
     [](OnlineRenewFaultRun&) { platform::Machine::Set(L"standins", L"bcdedit.hang", L"3"); },
     FaultEnd::kCloseDuringCommands, 0, L""},
};

INSTANTIATE_TEST_SUITE_P(Faults, OnlineRenewFaultRun, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& run) { return std::string(run.param.name); });

// A run that ends on its fault, then a run after it on the same machine.
class OnlineRenewResumeRun : public OnlineRenewFaultRun {};

// The server stops while the image comes by the plain download (the P2SP route refused, the
// PE preparation done): the run ends on the network panel with the half image kept as its part,
// and nothing half-made. The server back, the next run (the program started again, its pages
// clicked through) resumes the part with one Range request for the rest (the P2SP library is not
// started over it), verifies the image whole (md5sum) and goes on to the restart page with the
// boot entry written.
TEST_P(OnlineRenewResumeRun, TheServerStopsMidImageThenTheNextRunResumes) {
  const std::string p2spPath = std::string("/mirror/downs-win-ph9dhk/") + OnlineRenewMachine::kImageName;
  const std::string plainPath = std::string("/mirror/") + OnlineRenewMachine::kImageName;
  rig->Server().SetFault(makerapi::Fault::kNotFound, p2spPath);
  rig->Server().SetFault(makerapi::Fault::kStall, plainPath, 1);
  const fs::path image = rig->Workspace() / "image" / (rig->ImageMd5() + ".esd");
  const fs::path part = image.string() + ".part";
  const std::uint64_t half = OnlineRenewMachine::kImageBytes / 2;
  ASSERT_NO_FATAL_FAILURE(StopTheServerMidImage(part, half));
  EXPECT_NE(log->Text().find("原因=本地网络不可用"), std::string::npos) << log->Text();
  ExpectNothingHalfMade();
  program->Close();
  const std::uint64_t kept = SizeOrZero(part);
  EXPECT_GE(kept, half);
  EXPECT_LT(kept, OnlineRenewMachine::kImageBytes);
  EXPECT_FALSE(fs::exists(image));
  // The first run sent a record for each resource file; the next one skips them (no record).
  const auto httpRecords = [this] {
    std::size_t count = 0;
    for (const auto& sent : rig->Logs().DownloadLogs())
      count += sent.record.at("download_mode") == "http" && sent.record.at("status") == "200";
    return count;
  };
  const std::size_t httpRecordsBefore = httpRecords();

  // The server back on its address: the program again, its pages clicked through.
  rig->RestartServer();
  rig->Server().ClearFaults();
  rig->Server().ClearRequests();
  taskEnded = false;
  program = std::make_unique<sandpiper::test::OnlineRenewProgram>(
      clock, fs::current_path() / "e2e-fault-pages" / (std::string(GetParam().name) + "-next"));
  ASSERT_TRUE(program->Open([this](SOUI::SHostWnd& window) { Show(window); }));
  ASSERT_TRUE(program->WaitForRecommendation());
  ASSERT_TRUE(program->ChooseInChooser());
  ASSERT_TRUE(program->StartRenew());
  ASSERT_EQ(program->WorkPage(), OnlineRenewMainHandler::kDownloadPage) << ::WideToUtf8(program->ShownError());
  ASSERT_TRUE(program->WaitForDownloadStep(400));
  program->Snapshot("restart");
  ASSERT_NO_FATAL_FAILURE(ExpectAGoodRun(image));

  std::vector<std::string> plainRanges;
  std::size_t p2sp = 0;
  for (const makerapi::SApiRequest& request : rig->Server().Requests()) {
    if (request.path == plainPath) plainRanges.push_back(request.Header("Range"));
    p2sp += request.path == p2spPath;
  }
  EXPECT_EQ(plainRanges, std::vector<std::string>{"bytes=" + std::to_string(kept) + "-"});
  EXPECT_EQ(p2sp, 0u) << "the P2SP library was started over the part";
  EXPECT_NE(log->Text().find("继续下载，偏移量：" + std::to_string(kept)), std::string::npos);
  // One record more: the image's, by the plain route; none by the P2SP route.
  EXPECT_EQ(httpRecords(), httpRecordsBefore + 1);
  for (const auto& sent : rig->Logs().DownloadLogs()) EXPECT_NE(sent.record.at("download_mode"), "xl");

  program->ClickRestartNow();
  const fs::path shutdownLog = machine->Root() / "shutdown.log";
  ASSERT_TRUE(program->PumpFor(
      [&] { return fs::exists(shutdownLog) && !sandpiper::test::ReadFileBytes(shutdownLog).empty(); }, 60));
  EXPECT_EQ(sandpiper::test::ReadFileBytes(shutdownLog), "/r\t/f\t/t\t0\n");
}

// Runs that end on their panel and go on in the same program through "重试".
class OnlineRenewRetryRun : public OnlineRenewFaultRun {
 protected:
  // "重试" of the panel that shows.
  void ClickRetryOn(const wchar_t* panelName) {
    SOUI::SWindow* panel = program->Named(panelName);
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->IsVisible(true));
    uitest::Click(program->Window(), panel->FindChildByName(L"btn_error_retry"));
  }
  // The requests for a path: "<method> <Range>" each.
  std::vector<std::string> AskedFor(const std::string& path) const {
    std::vector<std::string> asked;
    for (const makerapi::SApiRequest& request : rig->Server().Requests())
      if (request.path == path) asked.push_back(request.method + " " + request.Header("Range"));
    return asked;
  }
};

// The server stops while the image comes through the P2SP library, and comes back as a service
// started again, which knows no session of the login token the program holds. "重试" on the
// network panel resumes the library's partial data: one Range request for the rest on the
// P2SP route, none by the plain download, and a good run to the restart page.
TEST_P(OnlineRenewRetryRun, TheServerStopsMidP2spImageAndRetryResumesIt) {
  const std::string p2spPath = std::string("/mirror/downs-win-ph9dhk/") + OnlineRenewMachine::kImageName;
  const std::string plainPath = std::string("/mirror/") + OnlineRenewMachine::kImageName;
  // The size query, then the transfer held halfway.
  rig->Server().SetFault(makerapi::Fault::kStall, p2spPath, 2);
  const fs::path image = rig->Workspace() / "image" / (rig->ImageMd5() + ".esd");
  const fs::path libraryData = image.string() + ".part.xltd";
  // The library writes in blocks of 1 MiB: what it holds is the half sent, less one block. Its
  // held transfer does not count as stalled before the server goes.
  ASSERT_NO_FATAL_FAILURE(StopTheServerMidImage(
      libraryData, OnlineRenewMachine::kImageBytes / 2 - (1u << 20),
      [](online_renew::DownloadWorkingSet& set) { set.p2spStallSeconds = 24 * 3600; }));
  const std::uintmax_t kept = SizeOrZero(libraryData);
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, OnlineRenewMachine::kImageBytes);

  // Back on its address, started again: the sessions it gave out are gone.
  rig->Tokens().ForgetSessions();
  rig->RestartServer();
  rig->Server().ClearFaults();
  rig->Server().ClearRequests();
  taskEnded = false;
  ClickRetryOn(L"wnd_download_error_network");
  ASSERT_TRUE(program->PumpFor([&] { return program->WorkPage() != OnlineRenewMainHandler::kErrorPage; }, 60));
  ASSERT_TRUE(program->WaitForDownloadStep(400));
  program->Snapshot("retried");
  EXPECT_EQ(AskedFor(p2spPath), (std::vector<std::string>{"HEAD ", "GET bytes=" + std::to_string(kept) + "-"}));
  EXPECT_EQ(AskedFor(plainPath), std::vector<std::string>{});
  EXPECT_EQ(log->Text().find("xl创建任务失败"), std::string::npos) << log->Text();
  ExpectAGoodRun(image);
}

// A server that answers every resume with 416: the image part a stopped plain download left is
// given up after that one refused try, and the second try fetches the image whole and verified.
TEST_P(OnlineRenewRetryRun, AServerThatRefusesEveryResumeGetsTheImageWholeOnTheSecondTry) {
  const std::string plainPath = std::string("/mirror/") + OnlineRenewMachine::kImageName;
  const fs::path image = rig->Workspace() / "image" / (rig->ImageMd5() + ".esd");
  fs::create_directories(image.parent_path());
  const std::string bytes = sandpiper::test::ReadFileBytes(rig->Www() / "mirror" / OnlineRenewMachine::kImageName);
  FaultWriteFile(image.string() + ".part", bytes.substr(0, bytes.size() / 3));
  rig->Server().SetFault(makerapi::Fault::kRefuseRange, plainPath);

  ASSERT_TRUE(program->Open([this](SOUI::SHostWnd& window) { Show(window); }));
  program->Controller().GetDownloadHandler().SetTaskEndObserver([this] { taskEnded = true; });
  ASSERT_TRUE(program->WaitForRecommendation());
  ASSERT_TRUE(program->ChooseInChooser());
  ASSERT_TRUE(program->StartRenew());
  ASSERT_TRUE(program->WaitForDownloadStep(400));
  program->Snapshot("refused-then-whole");
  EXPECT_EQ(AskedFor(plainPath),
            (std::vector<std::string>{"GET bytes=" + std::to_string(bytes.size() / 3) + "-", "GET "}));
  EXPECT_NE(log->Text().find("原因=服务器不能续传"), std::string::npos) << log->Text();
  ExpectAGoodRun(image);
}

const FaultCase kRetryCases[] = {
    {"Retry", OnlineRenewFirmware::kBios, OnlineRenewPeMode::kDism, nullptr, FaultEnd::kPanel, 11, L""},
};

INSTANTIATE_TEST_SUITE_P(Retry, OnlineRenewRetryRun, ::testing::ValuesIn(kRetryCases),
                         [](const ::testing::TestParamInfo<FaultCase>& run) { return std::string(run.param.name); });

const FaultCase kResumeCases[] = {
    {"ServerStopsMidImage", OnlineRenewFirmware::kBios, OnlineRenewPeMode::kDism, nullptr, FaultEnd::kPanel, 11, L""},
};

INSTANTIATE_TEST_SUITE_P(Resume, OnlineRenewResumeRun, ::testing::ValuesIn(kResumeCases),
                         [](const ::testing::TestParamInfo<FaultCase>& run) { return std::string(run.param.name); });

}  // namespace
