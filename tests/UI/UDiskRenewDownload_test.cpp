// The USB-disk page's download task, run on the test's thread against the maker-api stand-in over
// TLS (the resource records, files with Range, the download log), a P2SP library that never
// starts a task (so the image comes over HTTP), the fake clock, and a machine of folder drives
// C: and D: whose file systems and free figures machine.ini gives.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "RUV/CBLLRegedit.h"
#include "RUV/SystemImageCatalog.h"
#include "Share/VTLogInit.h"
#include "UI/UDiskRenewDownloadHandler.h"
#include "Utility/ScopeGuard.h"
#include "Utility/TextConvert.h"
#include "net/DownloadHeaders.h"
#include "net/XLDownloaderHelper.h"
#include "platform/core/Clock.h"
#include "platform/core/Machine.h"
#include "platform/fs/FileApi.h"
#include "standins/maker-api/LogRoutes.h"
#include "standins/maker-api/MakerApiServer.h"
#include "standins/maker-api/P2spTokenRoutes.h"
#include "standins/maker-api/ResourceInfo.h"
#include "standins/maker-api/TestCertificates.h"
#include "standins/modules/p2sp/P2spTokens.h"
#include "tests/UI/NeverStartingP2sp.h"
#include "tests/UI/LinkPlaces.h"
#include "tests/fixtures/CallLines.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/PatternBytes.h"
#include "tests/fixtures/RunTool.h"
#include "tests/net/AccountFixture.h"

namespace {

// Both signing keys go into machine.ini through ExtraIni and into the resource endpoint below, so
// the requests the handler signs and the checks the server makes use the same keys.
constexpr char kUdlJsonKey[] = "UdlJsonKey0123456789abcdefghijk";
constexpr char kUdlQueryKey[] = "UdlQueryKey0123456789abcdefABCDE";
// One GiB in bytes; every free figure and leftover size in these tests is built from it.
constexpr std::uint64_t kUdlGiB = 1073741824ull;

// What reached the page, one line a call: "1", "3", "common:<text>", "space:<d>:<need>", "make".
class CUDiskDownloadUiRecorder : public IUDiskDownloadUi {
 public:
  // The code goes in as it stands: the tables below expect "1" for the workspace panel and "3" for
  // a failed request while the network is down.
  void ShowError(int code) override { lines_.Add(std::to_string(code)); }
  void ShowDownloadError(const std::wstring& text) override { lines_.Add("common:" + WideToUtf8(text)); }
  // The drive letter and the need text are joined with colons, for example "space:D:1024.03MB".
  void ShowDownloadSpaceError(wchar_t drive, const std::wstring& need) override {
    lines_.Add("space:" + WideToUtf8(std::wstring(1, drive)) + ":" + WideToUtf8(need));
  }
  void ShowMakeStep() override { lines_.Add("make"); }
  std::vector<std::string> Calls() { return lines_.Lines(); }
  void Clear() { lines_.Clear(); }

 private:
  sandpiper::test::CallLines lines_;
};

// The account fixture, plus a fake clock whose beforeSleep hook lets a test read progress or
// cancel at each pause, a TLS server serving files, records, logs and tokens, and a handler that
// reports to a recording UI.
class UDiskDownloadTaskTest : public nettest::AccountTest {
 protected:
  // kFileSize / 2 is 32770, the offset where the cancel tests expect the kept part to end.
  static constexpr std::size_t kFileSize = 64 * 1024 + 5;
  static constexpr std::size_t kImageSize = 512 * 1024 + 77;

  // Defaults for every test: D maps to drives/D under the machine root, and both drives are NTFS
  // with 20 GiB free on C and 100 GiB on D; SetDrive changes them while a test runs.
  std::string ExtraIni() override {
    return std::string("[maker]\nJsonSignKey=") + kUdlJsonKey + "\nQuerySignKey=" + kUdlQueryKey +
           "\n[drives]\nD=drives/D\n[drive.C]\nType=fixed\nFileSystem=NTFS\nFreeBytes=" +
           std::to_string(20 * kUdlGiB) + "\n[drive.D]\nType=fixed\nFileSystem=NTFS\nFreeBytes=" +
           std::to_string(100 * kUdlGiB) + "\n";
  }

  void SetUp() override {
    AccountTest::SetUp();
    // The clock is installed before the handler is made, so every pause the handler takes goes
    // through clock_.
    clock_ = std::make_shared<sandpiper::test::FakeClock>();
    scopedClock_.emplace(clock_);
    std::filesystem::create_directories(machine_->Root() / "drives" / "D");
    std::filesystem::create_directories(machine_->DriveC() / "ProgramData" / "Sandpiper");
    auto& registry = VTLogInit::LoggerRegistry::Instance();
    // The log goes to C:\logs\VTLog.log, which LogText reads back from the machine's drive C.
    registry.SetLogDirectory(L"C:\\logs", VTLogInit::kLoggerIdVttg);
    registry.CreateLogger(VTLogInit::LoggerKind::File, L"VTLog.log", VTLogInit::kLoggerIdVttg);
    // downloadToken "tok-udl-7" is the value the token test expects in X-Moorfield-Token headers
    // and never in the log.
    WriteValues({{"product", {{"version", "3.5.0.1"}, {"machine_code", "0123abcd-4567ef01-89abcdef-01234567"}}},
                 {"server", {{"settings", {{"downloadUA", "Sandpiper/3.5"}, {"downloadToken", "tok-udl-7"}, {"app_id_xl", "XL-APP-7"}}}}}});
    certs_ = makerapi::MakeCaAndServerCertificate(machine_->Root() / "tls");
    www_ = machine_->Root() / "www";
    std::filesystem::create_directories(www_);
    // /files/ and /mirror/ both serve www_, so the resource records and the image address reach
    // the same folder.
    server_.ServeFolder("/files/", www_);
    server_.ServeFolder("/mirror/", www_);
    // /probe is set as ReachabilityUrl below; pointing that setting at a closed port turns a
    // server error into the network-down case.
    server_.Route("GET", "/probe", [](const makerapi::SApiRequest&, makerapi::SApiReply& reply) {
      reply.SetText(200, "up");
    });
    logs_.Install(server_);
    tokens_.Install(server_);
    resources_.Install(server_, makerapi::SSigningKeys{kUdlJsonKey, kUdlQueryKey});
    server_.StartTls({certs_.serverCertificate, certs_.serverKey});
    // The client trusts the test CA and sends its maker, log and reachability requests to this
    // server.
    platform::Machine::Set(L"net", L"CaBundle", Wide(certs_.caCertificate.string()));
    platform::Machine::Set(L"maker", L"AppServerUrl", Wide(server_.BaseUrl() + "/"));
    platform::Machine::Set(L"maker", L"LogServerUrl", Wide(server_.BaseUrl() + "/"));
    platform::Machine::Set(L"net", L"ReachabilityUrl", Wide(server_.BaseUrl() + "/probe"));
    XLDownloaderHelper::ForgetLoginTokenForTests();
    // With a P2SP library that never starts a task, the image comes over HTTP unless a test
    // installs other functions.
    XLDownloaderHelper::SetFunctionsForTests(uitest::NeverStartingP2sp());
    // PE Plus is off by default, so the key lists carry RERivOD_v2.3_udisk.
    CBLLRegedit::SetEnablePePlus(false);

    // The image bytes use seed 31; ServeRecordsFor seeds resource files from 1.
    imageBytes_ = sandpiper::test::PatternBytes(kImageSize, 31);
    std::ofstream(www_ / "usb.iso", std::ios::binary) << imageBytes_;
    image_.system_val = "win10";
    image_.system_name = "Windows 10";
    image_.image.arch = "amdx64";
    // The HTTP request path is /mirror/usb.iso once {sp} is removed; the P2SP test shows it
    // replaced for P2SP.
    image_.image.mirror_url = server_.BaseUrl() + "/mirror{sp}/usb.iso";
    image_.image.mirror_suffix = "iso";
    // The digest of the served file, so a whole download verifies; the image's final name is this
    // digest plus ".iso".
    image_.image.mirror_md5 = Md5sum(www_ / "usb.iso");
    image_.image.mirror_size = static_cast<std::int64_t>(kImageSize);

    handler_ = std::make_unique<UDiskRenewDownloadHandler>(nullptr);
    handler_->SetUi(&ui_);
    // The data partition is F and the PE partition G, so a whole run expects F:\$$Sandpiper$$ and
    // G:\.
    handler_->SetInputs({[] { return std::uint8_t{'F'}; }, [] { return std::uint8_t{'G'}; },
                         [this] { return image_; }});
  }

  void TearDown() override {
    // The handler goes first, before the P2SP functions, server, logger and clock it uses are
    // reset.
    handler_.reset();
    XLDownloaderHelper::SetFunctionsForTests(std::nullopt);
    XLDownloaderHelper::ForgetLoginTokenForTests();
    server_.Stop();
    VTLogInit::LoggerRegistry::Instance().Shutdown();
    CBLLRegedit::SetEnablePePlus(false);
    scopedClock_.reset();
    AccountTest::TearDown();
  }

  // Widens byte by byte, so it holds only for ASCII text such as URLs and paths here.
  static std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }
  static std::string Md5sum(const std::filesystem::path& file) {
    // md5sum prints the 32 hex digits and then the file name; substr keeps the digits.
    return sandpiper::test::RunTool({"md5sum", file.string()}).substr(0, 32);
  }
  std::filesystem::path Drive(char letter) const { return machine_->Root() / "drives" / std::string(1, letter); }
  // The handler reports this folder as "<letter>:\$$Sandpiper$$".
  std::filesystem::path WorkspaceOn(char letter) const { return Drive(letter) / "$$Sandpiper$$"; }
  void SetDrive(char letter, const std::string& fileSystem, std::uint64_t freeBytes) {
    const std::wstring section = L"drive." + std::wstring(1, static_cast<wchar_t>(letter));
    platform::Machine::Set(section, L"FileSystem", Wide(fileSystem));
    platform::Machine::Set(section, L"FreeBytes", std::to_wstring(freeBytes));
  }

  // A file on the server for every key, its record in the endpoint's table.
  // The records' files sit under `filesBase` (the stand-in's own address unless given).
  void ServeRecordsFor(const std::vector<std::string>& keys, std::string filesBase = "") {
    // Tests that pass another base get records naming another host, as the token test does.
    if (filesBase.empty()) filesBase = server_.BaseUrl();
    // The seed starts at 1 on each call, so the keys of one call get different bytes and a
    // repeated key list writes the same files again.
    std::uint32_t seed = 1;
    for (const std::string& key : keys) {
      const std::string name = key + ".bin";
      std::ofstream(www_ / name, std::ios::binary) << sandpiper::test::PatternBytes(kFileSize, seed++);
      resources_.SetRecord(key, "{\"file_name\":\"" + name + "\",\"file_size\":" + std::to_string(kFileSize) +
                                    ",\"file_md5\":\"" + Md5sum(www_ / name) + "\",\"url\":\"" + filesBase +
                                    "/files/" + name + "\"}");
    }
  }

  std::shared_ptr<task_scheduler::Context> NewContext() {
    return std::make_shared<task_scheduler::Context>(std::make_shared<task_scheduler::TopTask>());
  }
  // The download task runs on this thread; the recorder is cleared first so the result holds only
  // this run's calls.
  std::vector<std::string> Run() {
    ui_.Clear();
    EXPECT_EQ(handler_->DownloadTask(NewContext()), 0);
    return ui_.Calls();
  }
  std::string LogText() const {
    // Flushes first so that lines still buffered show up in the file that is read.
    VTLogInit::LoggerRegistry::Instance().Flush(VTLogInit::kLoggerIdVttg);
    return sandpiper::test::ReadFileBytes(machine_->DriveC() / "logs" / "VTLog.log");
  }

  std::shared_ptr<sandpiper::test::FakeClock> clock_;
  std::optional<platform::ScopedClock> scopedClock_;
  makerapi::SCertificateFiles certs_;
  makerapi::CMakerApiServer server_;
  // The log service is given only the query key.
  makerapi::CLogService logs_{makerapi::SSigningKeys{"", kUdlQueryKey}};
  // The endpoint starts with an empty table; ServeRecordsFor fills it.
  makerapi::CResourceInfoEndpoint resources_{"{}"};
  makerapi::CP2spTokenService tokens_{makerapi::SSigningKeys{"(json recipe unused)", kUdlQueryKey}};
  std::filesystem::path www_;
  std::string imageBytes_;
  SelectedSystemImageInfo image_;
  CUDiskDownloadUiRecorder ui_;
  std::unique_ptr<UDiskRenewDownloadHandler> handler_;
};

// ---- The workspace ------------------------------------------------------------------------------

TEST(UDiskDownloadWorkspaceOrder, TheSystemDriveSortsLastTheOthersByLetter) {
  auto drive = [](char letter) {
    FixedDriveInfo d;
    d.Letter = letter;
    return d;
  };
  std::vector<FixedDriveInfo> drives = {drive('C'), drive('F'), drive('D'), drive('e')};
  std::sort(drives.begin(), drives.end(), [](const FixedDriveInfo& a, const FixedDriveInfo& b) {
    return UDiskRenewDownloadHandler::CompareWorkspaceDrives(a, b, 'C');
  });
  std::string order;
  for (const auto& d : drives) order += d.Letter;
  // Non-system drives sort by letter regardless of case (D, e, F) and the system drive C goes
  // last.
  EXPECT_EQ(order, "DeFC");
  // A drive never sorts before itself, as std::sort needs.
  EXPECT_FALSE(UDiskRenewDownloadHandler::CompareWorkspaceDrives(drive('C'), drive('C'), 'C'));
  // The system letter also matches regardless of case: with 'a' as the system drive, Z sorts
  // before A.
  EXPECT_TRUE(UDiskRenewDownloadHandler::CompareWorkspaceDrives(drive('Z'), drive('A'), 'a'));
}

struct UDiskWorkspaceRow {
  const char* name;
  std::function<void()> arrange;
  // expected 0 means PickWorkspace returns false and the path keeps its "#" letter.
  char expected;  // 0: none
  std::vector<std::string> calls;
};

TEST_F(UDiskDownloadTaskTest, WorkspaceTable) {
  const std::string imageName = image_.image.mirror_md5 + ".iso";
  // Sparse leftovers of a given size.
  auto leftover = [](const std::filesystem::path& path, std::uint64_t size) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).close();
    std::filesystem::resize_file(path, size);
  };
  // Rows for a need of more than 8 GiB: D first as non-system, then C; a drive with 8 GiB exactly
  // is not enough.
  const std::vector<UDiskWorkspaceRow> rows = {
      {"only C is NTFS", [&] { SetDrive('D', "FAT32", 100 * kUdlGiB); }, 'C', {}},
      {"C and D with room: D, though C has more", [&] {
         SetDrive('C', "NTFS", 500 * kUdlGiB);
         // The "ntfs" in lower case still counts as NTFS.
         SetDrive('D', "ntfs", 9 * kUdlGiB);
       }, 'D', {}},
      {"D with exactly 8 GiB: C", [&] { SetDrive('D', "NTFS", 8 * kUdlGiB); }, 'C', {}},
      {"no NTFS drive with room: the workspace panel", [&] {
         // C at exactly 8 GiB is short and exFAT on D is not NTFS, so no drive fits and the panel
         // code "1" is shown.
         SetDrive('C', "NTFS", 8 * kUdlGiB);
         SetDrive('D', "exFAT", 100 * kUdlGiB);
       }, 0, {"1"}},
      {"leftovers on D lower the need", [&] {
         // 5 GiB free plus a 3 GiB + 1 leftover image comes to 8 GiB + 1, just over the need.
         SetDrive('D', "NTFS", 5 * kUdlGiB);
         leftover(WorkspaceOn('D') / "image" / imageName, 3 * kUdlGiB + 1);
       }, 'D', {}},
      {"a P2SP leftover counts", [&] {
         SetDrive('D', "NTFS", 5 * kUdlGiB);
         // A P2SP leftover (".xltd") of the image counts the same as the image itself.
         leftover(WorkspaceOn('D') / "image" / (imageName + ".xltd"), 3 * kUdlGiB + 1);
       }, 'D', {}},
      {"the PE file counts", [&] {
         SetDrive('D', "NTFS", 5 * kUdlGiB);
         // 5 GiB free + 2 GiB image + (1 GiB + 1) PE archive is 8 GiB + 1.
         leftover(WorkspaceOn('D') / "image" / imageName, 2 * kUdlGiB);
         leftover(WorkspaceOn('D') / "pe" / "RERivOD_v2.3_udisk", kUdlGiB + 1);
       }, 'D', {}},
      {"8 GiB of leftovers: any free space", [&] {
         // An 8 GiB leftover image with 1 byte free is over 8 GiB by that one byte.
         SetDrive('D', "NTFS", 1);
         leftover(WorkspaceOn('D') / "image" / imageName, 8 * kUdlGiB);
       }, 'D', {}},
      {"leftovers just short", [&] {
         SetDrive('D', "NTFS", 5 * kUdlGiB);
         // 5 GiB + 3 GiB is exactly 8 GiB, not over it, so the pick falls to C.
         leftover(WorkspaceOn('D') / "image" / imageName, 3 * kUdlGiB);
       }, 'C', {}},
      {"a subfolder that cannot be made: the next drive", [&] {
         std::filesystem::create_directories(WorkspaceOn('D'));
         // A file named driver blocks that subfolder on D, and the pick moves on to C.
         std::ofstream(WorkspaceOn('D') / "driver") << "a file in the way";
       }, 'C', {}},
      {"no subfolders anywhere: the panel", [&] {
         for (char letter : {'C', 'D'}) {
           std::filesystem::create_directories(WorkspaceOn(letter));
           std::ofstream(WorkspaceOn(letter) / "upgrades") << "a file in the way";
         }
       }, 0, {"1"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row starts clean: both workspaces gone and the default free figures back.
    for (char letter : {'C', 'D'}) std::filesystem::remove_all(WorkspaceOn(letter));
    SetDrive('C', "NTFS", 20 * kUdlGiB);
    SetDrive('D', "NTFS", 100 * kUdlGiB);
    row.arrange();
    ui_.Clear();
    const bool picked = handler_->PickWorkspace(NewContext(), image_);
    EXPECT_EQ(picked, row.expected != 0);
    EXPECT_EQ(ui_.Calls(), row.calls);
    if (row.expected) {
      EXPECT_EQ(handler_->GetWorkspacePath(), std::wstring(1, static_cast<wchar_t>(row.expected)) + L":\\$$Sandpiper$$");
      for (const char* sub : {"pe", "image", "upgrades", "driver"})
        EXPECT_TRUE(std::filesystem::is_directory(WorkspaceOn(row.expected) / sub)) << sub;
      const std::wstring path = handler_->GetWorkspacePath();
      const DWORD attributes = platform::GetFileAttributesW(path.c_str());
      // The chosen workspace folder is made hidden.
      EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
    } else {
      EXPECT_EQ(handler_->GetWorkspacePath(), L"#:\\$$Sandpiper$$");
    }
  }
}

TEST_F(UDiskDownloadTaskTest, ACancelledRunPicksNoWorkspaceAndShowsNothing) {
  SetDrive('C', "NTFS", 1);
  SetDrive('D', "FAT32", 1);
  auto context = NewContext();
  // A context cancelled before the pick returns false and shows nothing, though neither drive
  // would fit.
  context->SetState(task_scheduler::Context::kCancel);
  EXPECT_FALSE(handler_->PickWorkspace(context, image_));
  EXPECT_TRUE(ui_.Calls().empty());
}

// ---- The resource keys ----------------------------------------------------------------------------

struct UDiskKeyRow {
  const char* name;
  const char* system;
  const char* arch;
  bool pePlus;
  std::vector<std::string> requested;
};

TEST_F(UDiskDownloadTaskTest, KeyTableRequestOrderAndMapOrder) {
  const std::vector<std::string> win7x64 = {"boot", "RERivOD_v2.3_udisk", "win7-fix-KB4490628-x64",
                                            "Windows6.1-KB2990941-v3-x64", "Windows6.1-KB3087873-v2-x64",
                                            "win7-fix-KB4474419-v3-x64", "Devices_Win7x64_db", "Devices_Win7x64_7z",
                                            "DaemonX64_v1.1", "DaemonX86_v1.1"};
  const std::vector<UDiskKeyRow> rows = {
      {"win7 x64", "win7", "amdx64", false, win7x64},
      {"win7 x86", "win7", "x86", false,
       {"boot", "RERivOD_v2.3_udisk", "win7-fix-KB4490628-x86", "Windows6.1-KB2990941-v3-x86",
        "Windows6.1-KB3087873-v2-x86", "win7-fix-KB4474419-v3-x86", "Devices_Win7x86_db", "Devices_Win7x86_7z",
        "DaemonX64_v1.1", "DaemonX86_v1.1"}},
      {"win10 of no known architecture", "win10", "arm64", false,
       {"boot", "RERivOD_v2.3_udisk", "DaemonX64_v1.1", "DaemonX86_v1.1"}},
      {"win11 x64, PE Plus", "win11", "amdx64", true,
       {"boot", "RERivOD_Plus_udisk", "Devices_Win10x64_db", "Devices_Win10x64_7z", "DaemonX64_v1.1",
        "DaemonX86_v1.1"}},
      {"win10 x86", "win10", "x86", false,
       {"boot", "RERivOD_v2.3_udisk", "Devices_Win10x86_db", "Devices_Win10x86_7z", "DaemonX64_v1.1",
        "DaemonX86_v1.1"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    image_.system_val = row.system;
    image_.image.arch = row.arch;
    CBLLRegedit::SetEnablePePlus(row.pePlus);
    // The request order: boot and the PE first, then architecture fixes and drivers, then both
    // Daemon files; an unknown architecture gets neither fixes nor drivers.
    EXPECT_EQ(UDiskRenewDownloadHandler::ResourceKeys(image_, row.pePlus), row.requested);
    ServeRecordsFor(row.requested);
    const std::size_t before = resources_.RequestedKeys().size();
    // Stop after the records: a cancel from the first file's pause on.
    auto context = NewContext();
    // The first pause comes before the first file, so the run stops right after asking for all the
    // records.
    clock_->beforeSleep = [context] { context->SetState(task_scheduler::Context::kCancel); };
    ui_.Clear();
    handler_->DownloadTask(context);
    clock_->beforeSleep = nullptr;
    EXPECT_TRUE(ui_.Calls().empty());
    std::vector<std::string> asked = resources_.RequestedKeys();
    // RequestedKeys keeps growing across rows, so the keys asked for by earlier rows are dropped.
    asked.erase(asked.begin(), asked.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(asked, row.requested);
    std::vector<std::string> sorted = row.requested;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> inMap;
    for (const auto& [key, record] : handler_->GetResourceMap()) inMap.push_back(key);
    // The map is ordered by std::string, where 'D' (0x44) comes before 'b' and 'a' before 'e', so
    // "DaemonX64_v1.1" comes before "Devices_..." and "boot".
    EXPECT_EQ(inMap, sorted);  // byte order: upper case first
    EXPECT_EQ(inMap.front(), row.requested.size() == 4 ? "DaemonX64_v1.1" : "DaemonX64_v1.1");
  }
}

// ---- The replies ------------------------------------------------------------------------------------

struct UDiskReplyRow {
  const char* name;
  std::function<void()> arrange;
  std::vector<std::string> calls;
  const char* logLine;
};

TEST_F(UDiskDownloadTaskTest, ReplyTable) {
  // Records for the default keys; each row then restores "boot" and breaks one reply.
  ServeRecordsFor(UDiskRenewDownloadHandler::ResourceKeys(image_, false));
  const std::vector<UDiskReplyRow> rows = {
      {"500 with the network up", [&] { resources_.SetBadReply(makerapi::BadResourceReply::kServerError, "boot"); },
       {"common:请求网络数据失败"}, "请求WSS失败"},
      {"500 with the network down", [&] {
         resources_.SetBadReply(makerapi::BadResourceReply::kServerError, "boot");
         platform::Machine::Set(L"net", L"ReachabilityUrl", L"http://127.0.0.1:1/");
       },
       {"3"}, "请求WSS资源失败：boot，本地网络不可用！"},
      {"not JSON", [&] { resources_.SetBadReply(makerapi::BadResourceReply::kNotJson, "boot"); },
       {"common:解析网络数据失败"}, "解析JSON错误"},
      {"code 400", [&] { resources_.SetBadReply(makerapi::BadResourceReply::kCode400, "DaemonX86_v1.1"); },
       {"common:请求网络数据失败"}, "请求WSS失败"},
      {"result an array", [&] { resources_.SetBadReply(makerapi::BadResourceReply::kResultArray, "boot"); },
       {"common:解析网络数据失败"}, "解析JSON错误"},
      {"a file name with a path in it", [&] {
         // A file name holding "..\" is rejected as an unfit record, not written outside the
         // folder.
         resources_.SetRecord("boot", "{\"file_name\":\"..\\\\evil.bin\",\"file_size\":5,\"file_md5\":\"" +
                                          std::string(32, 'a') + "\",\"url\":\"https://x/y\"}");
       },
       {"common:解析网络数据失败"}, "资源信息不合格：boot"},
      {"an address that makes the client throw", [&] {
         // An empty server address makes the client throw; the run catches it and shows the same
         // text as a failed request.
         platform::Machine::Set(L"maker", L"AppServerUrl", L"");
       },
       {"common:请求网络数据失败"}, "请求WSS失败"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears bad replies for each key the rows use, "" included, so one row's fault doesn't carry
    // into the next.
    for (const char* key : {"", "boot", "DaemonX86_v1.1"}) resources_.SetBadReply(makerapi::BadResourceReply::kNone, key);
    ServeRecordsFor({"boot"});
    // Rows change these two settings, so they are set back before each row.
    platform::Machine::Set(L"net", L"ReachabilityUrl", Wide(server_.BaseUrl() + "/probe"));
    platform::Machine::Set(L"maker", L"AppServerUrl", Wide(server_.BaseUrl() + "/"));
    row.arrange();
    EXPECT_EQ(Run(), row.calls);
    EXPECT_NE(LogText().find(row.logLine), std::string::npos) << row.logLine;
  }
}

// ---- A whole run --------------------------------------------------------------------------------

TEST_F(UDiskDownloadTaskTest, AWholeRunFillsTheWorkspaceAndMovesToTheMakeStep) {
  image_.image.arch = "arm64";  // four keys: boot, the PE, the two Daemon files
  const auto keys = UDiskRenewDownloadHandler::ResourceKeys(image_, false);
  ASSERT_EQ(keys.size(), 4u);
  ServeRecordsFor(keys);
  std::vector<std::int32_t> percents;
  // Records the resource percent at every pause the run takes.
  clock_->beforeSleep = [this, &percents] { percents.push_back(handler_->GetProgress().resourcePercent.load()); };
  EXPECT_EQ(Run(), std::vector<std::string>{"make"});
  clock_->beforeSleep = nullptr;
  // One pause before each file: the percent of the files before it.
  std::vector<std::int32_t> atFileStarts(percents.begin(), percents.begin() + 4);
  EXPECT_EQ(atFileStarts, (std::vector<std::int32_t>{0, 25, 50, 75}));
  auto& progress = handler_->GetProgress();
  EXPECT_EQ(progress.imagePercent, 100);
  EXPECT_EQ(progress.imagesDone, 1);
  EXPECT_EQ(progress.resourcePercent, 100);
  EXPECT_EQ(progress.resourceFilesDone, 4);
  // D with 100 GiB wins over C as the non-system drive.
  EXPECT_EQ(handler_->GetWorkspacePath(), L"D:\\$$Sandpiper$$");
  EXPECT_EQ(handler_->GetUDiskWorkspacePath(), L"F:\\$$Sandpiper$$");
  EXPECT_EQ(handler_->GetPePartitionRoot(), L"G:\\");
  EXPECT_EQ(handler_->GetResourceMap().size(), 4u);
  EXPECT_EQ(Md5sum(WorkspaceOn('D') / "pe" / "boot.bin"), Md5sum(www_ / "boot.bin"));
  EXPECT_EQ(Md5sum(WorkspaceOn('D') / "pe" / "RERivOD_v2.3_udisk.bin"), Md5sum(www_ / "RERivOD_v2.3_udisk.bin"));
  // The Daemon files go to x64 and x86 beside the program folder, not into the workspace.
  EXPECT_EQ(Md5sum(ProgramDir().parent_path() / "x64" / "DaemonX64_v1.1.bin"), Md5sum(www_ / "DaemonX64_v1.1.bin"));
  EXPECT_EQ(Md5sum(ProgramDir().parent_path() / "x86" / "DaemonX86_v1.1.bin"), Md5sum(www_ / "DaemonX86_v1.1.bin"));
  // The downloaded image's digest equals mirror_md5, so it was verified before taking its final
  // name.
  EXPECT_EQ(Md5sum(WorkspaceOn('D') / "image" / (image_.image.mirror_md5 + ".iso")), image_.image.mirror_md5);
  // The USB road: no Wi-Fi export, the USB log prefix on the P2SP failure.
  EXPECT_FALSE(std::filesystem::exists(WorkspaceOn('D') / "wifi_backup"));
  EXPECT_NE(LogText().find("[U盘系统镜像] 下载失败"), std::string::npos);
  EXPECT_EQ(LogText().find("[在线"), std::string::npos);

  // Without a PE partition the PE root is the data partition's.
  handler_->SetInputs({[] { return std::uint8_t{'F'}; }, [] { return std::uint8_t{255}; }, [this] { return image_; }});
  EXPECT_EQ(Run(), std::vector<std::string>{"make"});
  EXPECT_EQ(handler_->GetPePartitionRoot(), L"F:\\");
}

// A symbolic link where the image's or the PE archive's part or file belongs (to a document
// elsewhere on the drive) is deleted, never written through nor renamed: the document keeps its
// bytes and the run goes on to the make step with both files verified.
TEST_F(UDiskDownloadTaskTest, ALinkWhereAPartOrAFileBelongsIsNotWrittenThrough) {
  const auto keys = UDiskRenewDownloadHandler::ResourceKeys(image_, false);
  ServeRecordsFor(keys);
  const std::filesystem::path image = WorkspaceOn('D') / "image" / (image_.image.mirror_md5 + ".iso");
  const std::filesystem::path archive = WorkspaceOn('D') / "pe" / "RERivOD_v2.3_udisk.bin";
  std::filesystem::create_directories(image.parent_path());
  std::filesystem::create_directories(archive.parent_path());
  uitest::ForEachLinkInAFilesPlace(Drive('D') / "doc.txt", image, archive, [&] {
    EXPECT_EQ(Run(), std::vector<std::string>{"make"});
    EXPECT_EQ(Md5sum(image), image_.image.mirror_md5);
    EXPECT_EQ(Md5sum(archive), Md5sum(www_ / "RERivOD_v2.3_udisk.bin"));
  });
}

// A server that answers every resume with 416: the image's kept part is given up after that one
// try, and the second try fetches it whole and verified.
TEST_F(UDiskDownloadTaskTest, APartTheServerWillNotResumeIsGivenUpOnce) {
  ServeRecordsFor(UDiskRenewDownloadHandler::ResourceKeys(image_, false));
  const std::filesystem::path image = WorkspaceOn('D') / "image" / (image_.image.mirror_md5 + ".iso");
  std::filesystem::create_directories(image.parent_path());
  // A 4000-byte part is left where the image's ".part" file goes.
  std::ofstream(image.string() + ".part", std::ios::binary) << imageBytes_.substr(0, 4000);
  // Every Range request for the image is refused from here on.
  server_.SetFault(makerapi::Fault::kRefuseRange, "/mirror/usb.iso");
  EXPECT_EQ(Run(), std::vector<std::string>{"make"});
  std::vector<std::string> ranges;
  for (const auto& request : server_.Requests())
    if (request.path == "/mirror/usb.iso") ranges.push_back(request.Header("Range"));
  // The first request resumes at 4000; the second carries no Range header and fetches the file
  // whole.
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=4000-", ""}));
  EXPECT_EQ(Md5sum(image), image_.image.mirror_md5);
  // Once verified, the part is gone and only the final name remains.
  EXPECT_FALSE(std::filesystem::exists(image.string() + ".part"));
  EXPECT_NE(LogText().find("原因=服务器不能续传"), std::string::npos) << LogText();
}

TEST_F(UDiskDownloadTaskTest, AChangedPeChoiceStartsFromAnEmptyMap) {
  image_.image.arch = "arm64";
  ServeRecordsFor(UDiskRenewDownloadHandler::ResourceKeys(image_, false));
  // The Plus record is served as well, so the second run with PE Plus on can fetch it.
  ServeRecordsFor({"RERivOD_Plus_udisk"});
  EXPECT_EQ(Run(), std::vector<std::string>{"make"});
  CBLLRegedit::SetEnablePePlus(true);
  // The earlier run's v2.3 key would have no folder rule now.
  EXPECT_EQ(Run(), std::vector<std::string>{"make"});
  // The second run's map holds no key from the first run's PE choice.
  EXPECT_EQ(handler_->GetResourceMap().count("RERivOD_v2.3_udisk"), 0u);
  EXPECT_EQ(handler_->GetResourceMap().count("RERivOD_Plus_udisk"), 1u);
  EXPECT_TRUE(std::filesystem::exists(WorkspaceOn('D') / "pe" / "RERivOD_Plus_udisk.bin"));
}

TEST_F(UDiskDownloadTaskTest, ResourceSpaceShortShowsTheNeedOfTheWorkspaceDrive) {
  image_.image.arch = "arm64";
  ServeRecordsFor(UDiskRenewDownloadHandler::ResourceKeys(image_, false));
  // boot.bin is cut short on every request, so the resource can never finish.
  server_.SetFault(makerapi::Fault::kTruncate, "/files/boot.bin", -1);
  // Room for the workspace, not for 1 GiB beyond the file.
  SetDrive('D', "NTFS", 8 * kUdlGiB + 1);
  std::vector<std::string> calls;
  {
    // The free figure drops once the workspace is chosen.
    bool dropped = false;
    // Only the first pause lowers D to half a GiB; later pauses leave it.
    clock_->beforeSleep = [&] {
      if (!dropped) SetDrive('D', "NTFS", kUdlGiB / 2);
      dropped = true;
    };
    calls = Run();
    clock_->beforeSleep = nullptr;
  }
  // 1 GiB beyond the half the server did not send.
  EXPECT_EQ(calls, std::vector<std::string>{"space:D:1024.03MB"});
  EXPECT_NE(LogText().find("[U盘资源] 下载失败"), std::string::npos);
  EXPECT_NE(LogText().find("原因=磁盘空间不足"), std::string::npos);
}

TEST_F(UDiskDownloadTaskTest, AWrongImageDigestOnHttpFailsWithTheImageText) {
  image_.image.arch = "arm64";
  ServeRecordsFor(UDiskRenewDownloadHandler::ResourceKeys(image_, false));
  // Every image reply is corrupted, so the digest check fails on each try.
  server_.SetFault(makerapi::Fault::kCorrupt, "/mirror/", -1);
  EXPECT_EQ(Run(), std::vector<std::string>{"common:系统镜像下载失败，请重试"});
  const auto image = WorkspaceOn('D') / "image" / (image_.image.mirror_md5 + ".iso");
  EXPECT_FALSE(std::filesystem::exists(image));  // nothing unverified under the final name
  // The image percent never reaches 100 and no image counts as done.
  EXPECT_LE(handler_->GetProgress().imagePercent, 99);
  EXPECT_EQ(handler_->GetProgress().imagesDone, 0);
}

TEST_F(UDiskDownloadTaskTest, AnUnreadableFreeFigureEndsOnTheCommonPanel) {
  // A workspace named without its drive: the free figure of "\$$" cannot be read.
  server_.SetFault(makerapi::Fault::kTruncate, "/files/", 1);
  ServeRecordsFor({"boot"});
  // "\$$Sandpiper$$" has no drive letter, so it resolves on the current drive C, where its pe
  // folder is made.
  std::filesystem::create_directories(WorkspaceOn('C') / "pe");  // the current drive's
  CUDiskDownloadUiRecorder ui;
  // Forwards the resource set's errors to a recorder of its own, apart from the handler's.
  struct SUdlSink : online_renew::IDownloadErrorSink {
    CUDiskDownloadUiRecorder* to;
    void ShowError(int code) override { to->ShowError(code); }
    void ShowDownloadError(const std::wstring& text) override { to->ShowDownloadError(text); }
    void ShowDownloadSpaceError(wchar_t d, const std::wstring& need) override { to->ShowDownloadSpaceError(d, need); }
  } sink;
  sink.to = &ui;
  online_renew::DownloadProgress progress;
  online_renew::DownloadWorkingSet set;
  // The USB road gives the "[U盘资源]" log prefix the checks below look for.
  set.road = online_renew::UDiskRoad();
  set.workspace = L"\\$$Sandpiper$$";
  set.context = NewContext();
  set.progress = &progress;
  set.errors = &sink;
  ResourceFileInfo record;
  record.key = "boot";
  record.url = server_.BaseUrl() + "/files/boot.bin";
  record.file_name = "boot.bin";
  record.file_size = kFileSize;
  record.file_md5 = Md5sum(www_ / "boot.bin");
  set.resources["boot"] = record;
  set.resourceProgress.SetFileCount(1);
  bool ok = true;
  // The failed free-space read must come back as false and the common resource text, not as an
  // exception.
  EXPECT_NO_THROW(ok = online_renew::DownloadResourceSet(set));
  EXPECT_FALSE(ok);
  EXPECT_EQ(ui.Calls(), std::vector<std::string>{"common:资源下载失败，请重试！"});
  EXPECT_NE(LogText().find("[U盘资源] 下载失败"), std::string::npos);
  EXPECT_NE(LogText().find("原因=无法读取可用空间"), std::string::npos);
}

TEST_F(UDiskDownloadTaskTest, TheImageGoesOverHttpWhenTheP2spTaskNeverStarts) {
  image_.image.arch = "arm64";
  ServeRecordsFor(UDiskRenewDownloadHandler::ResourceKeys(image_, false));
  // A library that logs in and makes tasks, but never starts one.
  std::vector<std::string> names;
  std::vector<std::string> urls;
  int starts = 0;
  XlDownloadFunctions f = uitest::NeverStartingP2sp();
  // Login writes the session for the given token into the library's buffer with its terminating
  // zero.
  f.login = [](const char* token, char* buffer) {
    const std::string session = p2sp_tokens::SessionFor(token);
    std::memcpy(buffer, session.c_str(), session.size() + 1);
    return 0;
  };
  // Each task made is recorded and gets an id from 701 upward.
  f.createP2spTask = [&](const XlP2spTaskParams* p, std::int64_t* id) {
    names.push_back(p->fileName);
    urls.push_back(p->url);
    *id = 700 + static_cast<std::int64_t>(names.size());
    return 0;
  };
  // A start that returns 1 never starts, so each try fails.
  f.startTask = [&](std::int64_t) {
    ++starts;
    return 1;
  };
  XLDownloaderHelper::SetFunctionsForTests(f);
  EXPECT_EQ(Run(), std::vector<std::string>{"make"});
  EXPECT_EQ(starts, 2);  // two attempts, then HTTP
  ASSERT_FALSE(urls.empty());
  // "{sp}" replaced by the route for P2SP, removed for HTTP.
  EXPECT_EQ(urls.back(), server_.BaseUrl() + "/mirror/downs-win-ph9dhk/usb.iso");
  // P2SP is asked to write to the image's ".part" name, not the final one.
  EXPECT_EQ(names.back(), image_.image.mirror_md5 + ".iso.part");
  int httpImageRequests = 0;
  for (const auto& request : server_.Requests()) httpImageRequests += request.path == "/mirror/usb.iso";
  // After the P2SP tries the image is fetched once over HTTP.
  EXPECT_EQ(httpImageRequests, 1);
  EXPECT_NE(LogText().find("[U盘系统镜像] 下载失败"), std::string::npos);
  EXPECT_NE(LogText().find("原因=迅雷下载不完整"), std::string::npos);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(WorkspaceOn('D') / "image"))
    left.push_back(entry.path().filename().string());
  // Only the final image is left in the folder: no part or P2SP leftovers.
  EXPECT_EQ(left, std::vector<std::string>{image_.image.mirror_md5 + ".iso"});
}

// ---- Cancel ------------------------------------------------------------------------------------------

TEST_F(UDiskDownloadTaskTest, CancelDuringAResourceEndsQuietlyAndTheNextRunResumes) {
  image_.image.arch = "arm64";
  ServeRecordsFor(UDiskRenewDownloadHandler::ResourceKeys(image_, false));
  // The first request for boot.bin is held open after sending part of the file.
  server_.SetFault(makerapi::Fault::kStall, "/files/boot.bin", 1);
  const auto part = WorkspaceOn('D') / "pe" / "boot.bin.part";
  auto context = NewContext();
  std::thread worker([&] { handler_->DownloadTask(context); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Waits until the server holds the connection and the part on disk has at least half the file.
  while ((server_.StalledConnections() == 0 || !std::filesystem::exists(part) ||
          std::filesystem::file_size(part) < kFileSize / 2) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_EQ(server_.StalledConnections(), 1u);
  const auto cancelledAt = std::chrono::steady_clock::now();
  // The cancel comes while the reply is held; only the context's state ends the wait.
  context->SetState(task_scheduler::Context::kCancel);
  worker.join();
  // A stalled reply is held until the client leaves: only the cancel ends the wait this early
  // (the bound leaves room for a loaded machine).
  EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, std::chrono::seconds(10));
  EXPECT_TRUE(ui_.Calls().empty());
  EXPECT_FALSE(std::filesystem::exists(WorkspaceOn('D') / "pe" / "boot.bin"));  // nothing unverified
  ASSERT_TRUE(std::filesystem::exists(part));
  const auto kept = std::filesystem::file_size(part);
  // The kept part is exactly half the file, 32770 bytes.
  EXPECT_EQ(kept, kFileSize / 2);
  server_.ClearFaults();
  server_.ClearRequests();
  // With the faults cleared, the next run resumes from the kept offset and completes the file.
  EXPECT_EQ(Run(), std::vector<std::string>{"make"});
  std::vector<std::string> ranges;
  for (const auto& request : server_.Requests())
    if (request.path == "/files/boot.bin") ranges.push_back(request.Header("Range"));
  EXPECT_EQ(ranges, std::vector<std::string>{"bytes=" + std::to_string(kept) + "-"});
  EXPECT_NE(LogText().find("继续下载，偏移量：" + std::to_string(kept)), std::string::npos);
  EXPECT_EQ(Md5sum(WorkspaceOn('D') / "pe" / "boot.bin"), Md5sum(www_ / "boot.bin"));
}

TEST_F(UDiskDownloadTaskTest, CancelDuringTheRecordRequestEndsQuietly) {
  ServeRecordsFor(UDiskRenewDownloadHandler::ResourceKeys(image_, false));
  // The record reply of "boot" never comes.
  server_.SetFault(makerapi::Fault::kStall, "/Index/Winre/getOtherSourceV2", 1);
  auto context = NewContext();
  std::thread worker([&] { handler_->DownloadTask(context); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (server_.StalledConnections() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(server_.StalledConnections(), 1u);
  const auto cancelledAt = std::chrono::steady_clock::now();
  context->SetState(task_scheduler::Context::kCancel);
  handler_->CancelMake();  // cuts the request under way
  worker.join();
  // The record request has no time limit of its own: without the cut it would wait for ever.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, std::chrono::seconds(10));
  EXPECT_TRUE(ui_.Calls().empty());
}

// ---- The launch -----------------------------------------------------------------------------------------

TEST_F(UDiskDownloadTaskTest, ANewStartWaitsForTheCancelledRunAndResumesItsPart) {
  image_.image.arch = "arm64";
  ServeRecordsFor(UDiskRenewDownloadHandler::ResourceKeys(image_, false));
  server_.SetFault(makerapi::Fault::kStall, "/files/boot.bin", 1);
  const auto part = WorkspaceOn('D') / "pe" / "boot.bin.part";
  auto waitFor = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    return done();
  };
  // StartDownload runs the task on the handler's scheduler, so this thread only waits and checks.
  handler_->StartDownload();
  ASSERT_TRUE(waitFor([&] {
    return server_.StalledConnections() == 1 && std::filesystem::exists(part) &&
           std::filesystem::file_size(part) >= kFileSize / 2;
  }));
  // The cancel, then a second start, which finds the first run still ending and waits for it (a
  // cancel ends the launches started before it, never a later one).
  handler_->CancelMake();
  // 42 is set so the next line can show that a start resets it to 0.
  handler_->GetProgress().resourcePercent = 42;
  handler_->StartDownload();
  EXPECT_EQ(handler_->GetProgress().resourcePercent, 0);  // a start resets the counters
  ASSERT_TRUE(waitFor([&] { return ui_.Calls() == std::vector<std::string>{"make"}; }));
  // Waits until the scheduler has no workers left, so the log and requests below are final.
  ASSERT_TRUE(waitFor([&] { return handler_->GetScheduler()->GetWorkerCount() == 0 || !ui_.Calls().empty(); }));
  std::vector<std::string> ranges;
  for (const auto& request : server_.Requests())
    if (request.path == "/files/boot.bin") ranges.push_back(request.Header("Range"));
  // The first run asked for the whole file; the second resumed from the half the first run kept.
  EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=" + std::to_string(kFileSize / 2) + "-"}));
  const std::string log = LogText();
  std::size_t begins = 0;
  for (std::size_t at = log.find("===BEGIN===  在线重装 资源下载 开始"); at != std::string::npos;
       at = log.find("===BEGIN===  在线重装 资源下载 开始", at + 1))
    ++begins;
  // One BEGIN line for each of the two launches.
  EXPECT_EQ(begins, 2u);
  EXPECT_NE(log.find("===END===  在线重装 资源下载 结束 ===END==="), std::string::npos);
}

// ---- The download token ----------------------------------------------------------------------------

TEST_F(UDiskDownloadTaskTest, TheTokenGoesOverHttpsToMakerHostsAndTheHostsTheirAnswersName) {
  // Clears the known hosts now and again on leaving, so hosts noted here don't carry into other
  // tests.
  ForgetMakerNamedHostsForTests();
  ScopeGuard forget([] { ForgetMakerNamedHostsForTests(); });
  const std::string base = server_.BaseUrl();  // https://127.0.0.1:<port>
  const std::string authority = base.substr(std::string("https://").size());
  struct SUdlTokenRow {
    std::string url;
    bool token;
  };
  const auto check = [](const std::vector<SUdlTokenRow>& rows) {
    for (const auto& row : rows) {
      SCOPED_TRACE(row.url);
      const auto headers = MakeDownloadHeadersFor(row.url);
      EXPECT_EQ(headers.count("X-Moorfield-Token"), row.token ? 1u : 0u);
      EXPECT_EQ(headers.count("User-Agent"), 1u);
    }
  };
  // The token goes only over HTTPS to the maker's own host and port; the scheme matches regardless
  // of case, a query is fine, and plain HTTP, another port, a user part before another host or the
  // authority in a path get none.
  check({
      {base + "/files/boot.bin", true},
      {"HTTPS://" + authority + "/files/boot.bin", true},
      {base + "?x=1", true},
      {"http://" + authority + "/files/boot.bin", false},
      {"https://mirror.example/files/boot.bin", false},
      {"https://127.0.0.1:1/files/boot.bin", false},
      {"https://" + authority + "@mirror.example/files/boot.bin", false},
      {"https://mirror.example/" + authority, false},
      {"", false},
  });
  // Answers that came in clear text or from another host name nothing.
  NoteMakerNamedUrls("http://" + authority + "/Index/Winre/getMirrorList", {"https://mirror.example/a.iso"});
  NoteMakerNamedUrls("https://mirror.example/Index/Winre/getMirrorList", {"https://mirror.example/a.iso"});
  check({{"https://mirror.example/files/boot.bin", false}});
  // The maker's catalogue names the image host: its HTTPS addresses get the token, plain HTTP never.
  SystemImageInfo category;
  category.data.resize(2);
  // The catalogue's HTTPS host is noted regardless of case; its plain-HTTP host is not noted.
  category.data[0].mirror_url = "https://Mirror.example/{sp}w.iso";
  category.data[1].mirror_url = "http://plain.example/w.iso";
  SystemImageCatalog::NoteImageHosts(base + "/Index/Winre/getMirrorList?dev=soui", {category});
  // Only the noted host on HTTPS and its default port gets the token; a user part or another port
  // does not.
  check({
      {"https://mirror.example/files/boot.bin", true},
      {"https://MIRROR.example/w.iso?x=1", true},
      {"http://mirror.example/files/boot.bin", false},
      {"https://mirror.example:8443/files/boot.bin", false},
      {"https://plain.example/w.iso", false},
      {"https://user@mirror.example/w.iso", false},
  });
  // A whole run whose resource records name another host ("localhost" beside the maker's
  // "127.0.0.1"): every file request carries the token; the log never does.
  image_.image.arch = "arm64";
  // The same server under the name localhost, which the maker's records now name.
  const std::string otherHost = "https://localhost:" + base.substr(base.rfind(':') + 1);
  ServeRecordsFor(UDiskRenewDownloadHandler::ResourceKeys(image_, false), otherHost);
  EXPECT_EQ(Run(), std::vector<std::string>{"make"});
  int files = 0;
  for (const auto& request : server_.Requests()) {
    // Counts the record requests and the resource file requests, four of each for the four keys,
    // so 8; the image requests under /mirror/ are left out.
    if (request.path.rfind("/files/", 0) != 0 && request.path.rfind("/Index/Winre/", 0) != 0) continue;
    ++files;
    EXPECT_EQ(request.Header("X-Moorfield-Token"), "tok-udl-7") << request.path;
  }
  EXPECT_EQ(files, 8);
  // The token is sent in headers but never written to the log.
  EXPECT_EQ(LogText().find("tok-udl-7"), std::string::npos);
}

}  // namespace
