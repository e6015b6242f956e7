// The download step's two phases over its working set, against the maker-api stand-in over TLS
// (files with Content-Length and Range, the P2SP token routes, the download log), the netsh
// stand-in, dk.dll or a scripted P2SP library, and the fake clock. Every row also says what is
// left on disk: nothing carries its final name unless it was verified.
#include <gtest/gtest.h>

#include <regex>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Share/VTLogInit.h"
#include "RUV/CBLLRegedit.h"
#include "UI/OnlineRenewDownload.h"
#include "UI/OnlineRenewDownloadHandler.h"
#include "UI/UDiskRenewDownloadHandler.h"
#include "Utility/TextConvert.h"
#include "net/XLDownloaderHelper.h"
#include "platform/core/Clock.h"
#include "platform/core/Machine.h"
#include "standins/maker-api/LogRoutes.h"
#include "standins/maker-api/MakerApiServer.h"
#include "standins/maker-api/P2spTokenRoutes.h"
#include "standins/maker-api/TestCertificates.h"
#include "standins/modules/p2sp/P2spTokens.h"
#include "tests/UI/DownloadSinkRecorder.h"
#include "tests/UI/LinkPlaces.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/FileSizeLimit.h"
#include "tests/fixtures/PatternBytes.h"
#include "tests/fixtures/RunTool.h"
#include "tests/net/AccountFixture.h"

namespace {

using namespace std::chrono_literals;
using online_renew::DownloadWorkingSet;
using online_renew::IDownloadErrorSink;

// Query-signing key written into the client's ini by ExtraIni and given to both the log and the
// token services, so the signed queries the client sends and the services' checks use the same
// key.
constexpr char kDlQueryKey[] = "QueryKey0123456789abcdefABCDEFGH";


// A P2SP library whose tasks do what the test says when started; login and task creation work
// as the real library's do with the stand-in's tokens.
class CScriptedP2spForDownloads {
 public:
  // Called by startTask with the task id, and its result is what startTask returns. The default 1
  // is a start the image phase treats as failed: the "P2SP start fails twice" row relies on it.
  // Rows replace it to write files into the image folder, to change finalState, or to throw.
  std::function<std::int32_t(std::int64_t)> onStart = [](std::int64_t) { return 1; };
  // Copied out by every getTaskState call without taking the mutex. In these tests, status 8 with
  // both sizes equal to the image is a finished task and 5 is a running one; stopTask turns it
  // into 6 when stopEnds is set.
  XlTaskState finalState{};  // what every poll reports once started

  // Builds the function table handed to XLDownloaderHelper. Several lambdas capture this, so the
  // object must outlive the table; the fixture holds it as a member and clears the table in
  // TearDown before the member goes away.
  XlDownloadFunctions Functions() {
    XlDownloadFunctions f;
    f.init = [](const XlInitParams*) { return 0; };
    f.setUploadSwitch = [](std::int32_t) { return 0; };
    // Answers with the session the token module derives from the given token, copied with its
    // terminating NUL, so login succeeds for whatever token the helper sends.
    f.login = [](const char* token, char* buffer) {
      const std::string session = p2sp_tokens::SessionFor(token);
      std::memcpy(buffer, session.c_str(), session.size() + 1);
      return 0;
    };
    // Records each requested file name and URL in call order (ImageRows checks the last pair) and
    // hands out task ids counting up from 500, under the same mutex as the counters.
    f.createP2spTask = [this](const XlP2spTaskParams* p, std::int64_t* id) {
      std::lock_guard lock(mutex);
      createdNames.push_back(p->fileName);
      createdUrls.push_back(p->url);
      *id = nextId++;
      return 0;
    };
    f.setTaskToken = [](std::int64_t, const char*) { return 0; };
    // Counts the start under the lock, then calls onStart outside it, so a script that writes
    // files or changes finalState does not run while the mutex is held.
    f.startTask = [this](std::int64_t id) {
      {
        std::lock_guard lock(mutex);
        ++starts;
      }
      return onStart(id);
    };
    f.getTaskState = [this](std::int64_t, XlTaskState* state) {
      *state = finalState;
      return 0;
    };
    // Every stop is counted. With stopEnds false the status is left as it was, so the task never
    // reaches the stopped state and the phase has to give up after its own bounded number of
    // stops.
    f.stopTask = [this](std::int64_t) {
      std::lock_guard lock(mutex);
      ++stops;
      if (stopEnds) finalState.status = 6;
      return 0;
    };
    // Reports no unfinished tasks, so the library hands nothing left from earlier back to the
    // phase.
    f.getUnfinishedTasks = [](std::int64_t*, std::int32_t* count) {
      *count = 0;
      return 0;
    };
    f.uninit = [] { return 0; };
    return f;
  }

  // Read by stopTask on each call; the stall test clears it halfway through to script a library
  // whose tasks never stop.
  bool stopEnds = true;  // a stop leaves the task stopped (6)
  std::mutex mutex;
  // Counters and records read by the tests after a phase returns; ImageRows resets starts before
  // each row, and the stall test resets stops.
  int starts = 0;
  int stops = 0;
  std::vector<std::string> createdNames;
  std::vector<std::string> createdUrls;
  // First task id; createP2spTask increments it after each use.
  std::int64_t nextId = 500;
};

// Each test gets a fresh TLS test server serving two pattern files, a fake clock, a file logger
// under C:\logs, the scripted P2SP table, and a working set pointing at them. Tests change the
// set's resources or image record and the server's faults, then run DownloadResourceSet or
// DownloadSystemImage.
class DownloadPhasesTest : public nettest::AccountTest {
 protected:
  // Odd sizes, so halves and remainders differ by a byte. For example, 1048593 / 2 = 524296 is
  // sent before a truncation and 524297 bytes remain; for the image, 2097485 / 2 = 1048742.
  static constexpr std::size_t kResourceSize = 1024 * 1024 + 17;
  static constexpr std::size_t kImageSize = 2 * 1024 * 1024 + 333;
  // The workspace as the code under test names it, while Workspace() is the same folder on the
  // machine fixture's drive C as the test reads it.
  static constexpr const wchar_t* kWorkspace = L"C:\\$$Sandpiper$$";

  std::string ExtraIni() override { return std::string("[maker]\nQuerySignKey=") + kDlQueryKey + "\n"; }

  // The base class must be set up first, because every later step uses machine_ and the ini it
  // writes.
  void SetUp() override {
    AccountTest::SetUp();
    // The scoped clock makes every sleep and time read in the code under test go through clock_
    // until TearDown resets it.
    clock_ = std::make_shared<sandpiper::test::FakeClock>();
    scopedClock_.emplace(clock_);
    std::filesystem::create_directories(machine_->DriveC() / "ProgramData" / "Sandpiper");
    auto& registry = VTLogInit::LoggerRegistry::Instance();
    registry.SetLogDirectory(L"C:\\logs", VTLogInit::kLoggerIdVttg);
    registry.CreateLogger(VTLogInit::LoggerKind::File, L"VTLog.log", VTLogInit::kLoggerIdVttg);
    // Seeds the product and server settings before any download runs.
    WriteValues({{"product", {{"version", "3.5.0.1"}, {"machine_code", "0123abcd-4567ef01-89abcdef-01234567"}}},
                 {"server",
                  {{"settings",
                    {{"downloadUA", "Sandpiper/3.5"}, {"downloadToken", "tok-dl-42"}, {"app_id_xl", "XL-APP-42"}}}}}});
    // Generates a CA and a server certificate signed by it. The server presents the certificate,
    // and the CaBundle setting below points the client at the CA, so TLS to the server verifies.
    certs_ = makerapi::MakeCaAndServerCertificate(machine_->Root() / "tls");
    www_ = machine_->Root() / "www";
    std::filesystem::create_directories(www_);
    // The same www_ folder answers under three prefixes. The HTTP image route asks for
    // /mirror/win.iso, while the P2SP task is created for /mirror/downs-win-ph9dhk/win.iso (both
    // are asserted in ImageRows and the end-to-end test).
    server_.ServeFolder("/files/", www_);
    server_.ServeFolder("/mirror/downs-win-ph9dhk/", www_);
    server_.ServeFolder("/mirror/", www_);
    server_.Route("GET", "/probe", [](const makerapi::SApiRequest&, makerapi::SApiReply& reply) {
      reply.SetText(200, "up");
    });
    // The log routes record each download-log record the client posts, and the token routes answer
    // the P2SP token requests. Both must be installed before StartTls.
    logs_.Install(server_);
    tokens_.Install(server_);
    server_.StartTls({certs_.serverCertificate, certs_.serverKey});
    platform::Machine::Set(L"net", L"CaBundle", Wide(certs_.caCertificate.string()));
    platform::Machine::Set(L"maker", L"AppServerUrl", Wide(server_.BaseUrl() + "/"));
    platform::Machine::Set(L"maker", L"LogServerUrl", Wide(server_.BaseUrl() + "/"));
    platform::Machine::Set(L"net", L"ReachabilityUrl", Wide(server_.BaseUrl() + "/probe"));
    // Creates the folders that keys map to (pe, driver, upgrades), the image folder and
    // wifi_backup, so each phase finds its target folder present.
    for (const char* sub : {"pe", "image", "main", "config", "driver", "guid", "upgrades", "wifi_backup"})
      std::filesystem::create_directories(Workspace() / sub);
    // Forgets a login token cached by an earlier test, so the scripted login runs again.
    XLDownloaderHelper::ForgetLoginTokenForTests();
    XLDownloaderHelper::SetFunctionsForTests(p2sp_.Functions());

    // Different seeds give the resource and the image different contents; the image's digest is
    // taken once here and becomes its file name and its expected MD5.
    resourceBytes_ = sandpiper::test::PatternBytes(kResourceSize, 77);
    WriteWww("boot.wim", resourceBytes_);
    imageBytes_ = sandpiper::test::PatternBytes(kImageSize, 99);
    WriteWww("win.iso", imageBytes_);
    imageMd5_ = Md5sum(www_ / "win.iso");

    // The working set both phases read: workspace, cancel context, progress figures, error sink,
    // write callbacks, low-speed limit, resources and image record. Tests change single fields of
    // it.
    set_.workspace = kWorkspace;
    set_.context = std::make_shared<task_scheduler::Context>(std::make_shared<task_scheduler::TopTask>());
    set_.progress = &progress_;
    set_.errors = &sink_;
    // The online step's write callbacks keep the figures, as in the step.
    set_.writeResourceChunk = &OnlineRenewDownloadHandler::WriteChunk;
    set_.writeImageChunk = &OnlineRenewDownloadHandler::WriteImageChunk;
    // An attempt whose transfer stays too slow for this many seconds is ended. Stall tests lower
    // it to 1 so the retry comes quickly, or raise it to 120 so only a cancel can end the attempt
    // within the test's 30 s bound.
    set_.lowSpeedSeconds = 30;
    // The {sp} placeholder is empty on the HTTP route and becomes the downs-win-ph9dhk segment on
    // the P2SP route, so both reach www_/win.iso.
    set_.image.image.mirror_url = server_.BaseUrl() + "/mirror{sp}/win.iso";
    set_.image.image.mirror_suffix = "iso";
    set_.image.image.mirror_md5 = imageMd5_;
    set_.image.image.mirror_size = static_cast<std::int64_t>(kImageSize);
  }

  // Undoes SetUp in reverse order. The real library is uninitialised only when a test loaded it,
  // and that must happen before the function table is cleared.
  void TearDown() override {
    if (realLibrary_) {
      if (auto functions = XLDownloaderHelper::Functions()) functions->uninit();
    }
    XLDownloaderHelper::SetFunctionsForTests(std::nullopt);
    XLDownloaderHelper::ForgetLoginTokenForTests();
    server_.Stop();
    VTLogInit::LoggerRegistry::Instance().Shutdown();
    scopedClock_.reset();
    AccountTest::TearDown();
  }

  // Widens each byte into one wide character, which keeps only ASCII text intact; it is used for
  // URLs and paths.
  static std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }
  std::filesystem::path Workspace() const { return machine_->DriveC() / "$$Sandpiper$$"; }
  void WriteWww(const std::string& name, const std::string& bytes) {
    std::ofstream(www_ / name, std::ios::binary) << bytes;
  }
  static std::string Md5sum(const std::filesystem::path& file) {
    // The first 32 characters of md5sum's output are the hex digest; the file name that follows is
    // dropped.
    return sandpiper::test::RunTool({"md5sum", file.string()}).substr(0, 32);
  }
  std::string ResourceMd5() { return Md5sum(www_ / "boot.wim"); }

  // A record for key that points at urlPath on the test server. Size and MD5 are those of
  // www_/boot.wim unless the caller overwrites them.
  ResourceFileInfo ResourceRecord(const std::string& key, const std::string& urlPath = "/files/boot.wim") {
    ResourceFileInfo info;
    info.key = key;
    info.url = server_.BaseUrl() + urlPath;
    info.file_name = "boot.wim";
    info.file_size = kResourceSize;
    info.file_md5 = ResourceMd5();
    return info;
  }
  // Rebuilds the resource map keyed by record key (so a duplicate key keeps only the last record)
  // and resets the multi-file progress to that many files.
  void UseResources(const std::vector<ResourceFileInfo>& records) {
    set_.resources.clear();
    for (const auto& record : records) set_.resources[record.key] = record;
    set_.resourceProgress = MultiFileProgress();
    set_.resourceProgress.SetFileCount(static_cast<std::uint32_t>(set_.resources.size()));
  }

  // The Range header of every request for a path below a prefix, in order ("" for none).
  std::vector<std::string> RangesAskedFor(const std::string& prefix) const {
    std::vector<std::string> ranges;
    for (const auto& request : server_.Requests())
      if (request.path.rfind(prefix, 0) == 0 && request.method == "GET") ranges.push_back(request.Header("Range"));
    return ranges;
  }
  std::string LogText() const {
    // Flushes the logger first, so lines written just before are in the file when it is read.
    VTLogInit::LoggerRegistry::Instance().Flush(VTLogInit::kLoggerIdVttg);
    return sandpiper::test::ReadFileBytes(machine_->DriveC() / "logs" / "VTLog.log");
  }
  // "http:200", "xl:8" for each download-log record.
  std::vector<std::string> DownloadLogsSent() const {
    std::vector<std::string> out;
    // One entry per recorded download log, in arrival order, so callers can drop the first N
    // entries they saw before a phase.
    for (const auto& log : logs_.DownloadLogs())
      out.push_back(log.record.at("download_mode") + ":" + log.record.at("status"));
    return out;
  }
  // Size of a file, -1 when it does not exist.
  static std::int64_t SizeOf(const std::filesystem::path& path) {
    std::error_code error;
    // file_size sets error for a missing path instead of throwing, so the error turns into -1.
    const auto size = std::filesystem::file_size(path, error);
    return error ? -1 : static_cast<std::int64_t>(size);
  }

  // Runs a phase on a thread of its own and cancels the context once the transfer has stalled
  // with `before` bytes in the part (every byte sent before the stall); the phase's result.
  bool RunAndCancelInStall(const std::function<bool()>& phase, const std::filesystem::path& part, std::size_t before) {
    // The worker writes the result from another thread, hence the atomic.
    std::atomic<bool> ok{true};
    std::thread worker([&] { ok = phase(); });
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Waits in real time, up to 60 s, until the server holds a stalled connection and the part on
    // disk has reached `before` bytes. Only then is the cancel known to land inside the stall.
    while ((server_.StalledConnections() == 0 || SizeOf(part) < static_cast<std::int64_t>(before)) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    EXPECT_EQ(server_.StalledConnections(), 1u);
    // Cancelling through the shared context is what the phase is expected to notice. The join then
    // waits for the phase to return.
    set_.context->SetState(task_scheduler::Context::kCancel);
    worker.join();
    return ok;
  }

  // Clearing the function table makes the helper load the real library, and Init must succeed
  // before any phase runs. TearDown uses realLibrary_ to call uninit.
  void UseRealLibrary() {
    XLDownloaderHelper::SetFunctionsForTests(std::nullopt);
    realLibrary_ = true;
    ASSERT_TRUE(XLDownloaderHelper::Init());
    // The library works on real threads; its polls only advance the fake clock, so give each a
    // moment of real time.
    clock_->beforeSleep = [] { std::this_thread::sleep_for(1ms); };
  }

  std::shared_ptr<sandpiper::test::FakeClock> clock_;
  std::optional<platform::ScopedClock> scopedClock_;
  makerapi::SCertificateFiles certs_;
  makerapi::CMakerApiServer server_;
  makerapi::CLogService logs_{makerapi::SSigningKeys{"", kDlQueryKey}};
  makerapi::CP2spTokenService tokens_{makerapi::SSigningKeys{"(json recipe unused)", kDlQueryKey}};
  std::filesystem::path www_;
  std::string resourceBytes_;
  std::string imageBytes_;
  std::string imageMd5_;
  CScriptedP2spForDownloads p2sp_;
  bool realLibrary_ = false;
  online_renew::DownloadProgress progress_;
  uitest::CDownloadSinkRecorder sink_;
  DownloadWorkingSet set_;
};


TEST_F(DownloadPhasesTest, ResourceFoldersByKey) {
  // The PE-image switch decides which of the two PE keys maps to the pe folder, and the other key
  // maps to "". The remaining keys match exactly: a trailing space or a different case gives "".
  const std::wstring w = kWorkspace;
  // The PE keys follow the PE-image switch, read afresh for each key.
  CBLLRegedit::SetEnablePePlus(false);
  EXPECT_EQ(online_renew::ResourceFolderOf("RERivOD_v2.3_online", w), w + L"\\pe");
  EXPECT_EQ(online_renew::ResourceFolderOf("RERivOD_v2.3_udisk", w), w + L"\\pe");
  EXPECT_EQ(online_renew::ResourceFolderOf("RERivOD_Plus_online", w), L"");
  CBLLRegedit::SetEnablePePlus(true);
  EXPECT_EQ(online_renew::ResourceFolderOf("RERivOD_Plus_online", w), w + L"\\pe");
  EXPECT_EQ(online_renew::ResourceFolderOf("RERivOD_Plus_udisk", w), w + L"\\pe");
  EXPECT_EQ(online_renew::ResourceFolderOf("RERivOD_v2.3_online", w), L"");
  EXPECT_EQ(online_renew::ResourceFolderOf("boot", w), w + L"\\pe");
  EXPECT_EQ(online_renew::ResourceFolderOf("Windows6.1-KB3087873-v2-x86", w), w + L"\\upgrades");
  EXPECT_EQ(online_renew::ResourceFolderOf("Devices_Win10x64_7z", w), w + L"\\driver");
  EXPECT_EQ(online_renew::ResourceFolderOf("DaemonX64_v1.1", w), L"C:\\Program Files\\x64");
  EXPECT_EQ(online_renew::ResourceFolderOf("DaemonX86_v1.1", w), L"C:\\Program Files\\x86");
  EXPECT_EQ(online_renew::ResourceFolderOf("boot ", w), L"");
  EXPECT_EQ(online_renew::ResourceFolderOf("Boot", w), L"");
  // File names are rejected when empty, a dot or dot-dot, or when they hold a slash, a backslash,
  // a drive prefix or a space.
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "C:x", "x y", "..\\boot.wim"})
    EXPECT_FALSE(online_renew::IsPlainResourceFileName(bad)) << bad;
  EXPECT_TRUE(online_renew::IsPlainResourceFileName("Devices_Win10x64.7z"));
}

// One row of ResourceRows, a single-resource run: the arrangement, the expected result, the sink
// calls, the Range headers, the download logs, and what is left on disk.
struct ResourceRowForDownloads {
  const char* name;
  std::string key;
  std::function<void()> arrange;
  bool ok;
  std::vector<std::string> sink;
  std::vector<std::string> ranges;  // of the requests for the file
  std::vector<std::string> logsSent;
  bool finalVerified;  // else: no file under the final name
  std::int64_t partSize;  // -1: no part
  std::string logLine;  // a line the log must hold ("" none)
};

TEST_F(DownloadPhasesTest, ResourceRows) {
  // The Range a resumed request asks for after a truncation: half of the 1048593 bytes, so
  // "bytes=524296-".
  const std::string half = std::to_string(kResourceSize / 2);
  const std::int64_t size = kResourceSize;
  // Daemon keys land in the x64 folder beside the program directory's parent, and every other key
  // used here lands in the workspace's pe folder.
  const auto finalPath = [this](const std::string& key) {
    return key.rfind("Daemon", 0) == 0 ? ProgramDir().parent_path() / "x64" / "boot.wim"
                                       : Workspace() / "pe" / "boot.wim";
  };
  const auto writeFinal = [finalPath](const std::string& bytes, const std::string& key = "boot") {
    std::filesystem::create_directories(finalPath(key).parent_path());
    std::ofstream(finalPath(key), std::ios::binary) << bytes;
  };
  const auto writePart = [finalPath](const std::string& bytes, const std::string& key = "boot") {
    std::filesystem::create_directories(finalPath(key).parent_path());
    std::ofstream(finalPath(key).string() + ".part", std::ios::binary) << bytes;
  };
  // The sink records a call as its code and text joined by a colon. This is the failure the
  // resource phase reports once its tries are used up.
  const std::string failed = "12:必要文件下载失败，请重试";
  // Only a file whose size and MD5 match is kept under the final name. A part that is shorter is
  // resumed, while a final-name file that is too short, any longer file, and a Daemon part of
  // another size are fetched whole. A second truncation fails with the part kept: 524296 + 524297
  // / 2 = 786444 bytes. Corrupt bodies and 404s are tried twice and leave nothing, a 200 answer to
  // a Range request is taken whole, and a 416 drops the part and starts over.
  const std::vector<ResourceRowForDownloads> rows = {
      {"present and valid", "boot", [&]() { writeFinal(resourceBytes_); }, true, {}, {}, {},
       true, -1, "已经存在，跳过下载"},
      {"right size, wrong MD5", "boot",
       [&]() { writeFinal(std::string(kResourceSize, 'w')); }, true, {}, {""}, {"http:200"},
       true, -1, ""},
      {"shorter part", "boot", [&]() { writePart(resourceBytes_.substr(0, 1000)); }, true, {},
       {"bytes=1000-"}, {"http:200"}, true, -1, "继续下载，偏移量：1000"},
      {"shorter under the final name", "boot",
       [&]() { writeFinal(resourceBytes_.substr(0, 1000)); }, true, {}, {""}, {"http:200"},
       true, -1, ""},
      {"longer", "boot", [&]() { writeFinal(resourceBytes_ + "xx"); }, true, {}, {""},
       {"http:200"}, true, -1, ""},
      {"longer part", "boot", [&]() { writePart(resourceBytes_ + "xx"); }, true, {}, {""},
       {"http:200"}, true, -1, ""},
      {"Daemon part of another size", "DaemonX64_v1.1",
       [&]() { writePart(resourceBytes_.substr(0, 1000), "DaemonX64_v1.1"); }, true, {}, {""},
       {"http:200"}, true, -1, ""},
      {"truncated once", "boot",
       [this]() { server_.SetFault(makerapi::Fault::kTruncate, "/files/", 1); }, true, {},
       {"", "bytes=" + half + "-"}, {"http:200"}, true, -1, ""},
      {"truncated twice", "boot",
       [this]() { server_.SetFault(makerapi::Fault::kTruncate, "/files/", 2); }, false, {failed},
       {"", "bytes=" + half + "-"}, {}, false, size / 2 + (size - size / 2) / 2, "原因=文件不完整或校验失败"},
      {"corrupt twice", "boot",
       [this]() { server_.SetFault(makerapi::Fault::kCorrupt, "/files/", 2); }, false, {failed},
       {"", ""}, {}, false, -1, "原因=文件不完整或校验失败"},
      {"404", "boot", [this]() { server_.SetFault(makerapi::Fault::kNotFound, "/files/", -1); },
       false, {failed}, {"", ""}, {}, false, -1, "状态=404"},
      {"200 to the Range request", "boot",
       [&]() {
         writePart(std::string(1000, 'q'));
         server_.SetFault(makerapi::Fault::kIgnoreRange, "/files/", 1);
       },
       true, {}, {"bytes=1000-"}, {"http:200"}, true, -1, ""},
      {"a part the server will not resume (416) is given up, the next try starts over", "boot",
       [&]() {
         writePart(resourceBytes_.substr(0, 1000));
         server_.SetFault(makerapi::Fault::kRefuseRange, "/files/");
       },
       true, {}, {"bytes=1000-", ""}, {"http:200"}, true, -1, "原因=服务器不能续传"},
      {"unknown key", "mystery", []() {}, false, {failed}, {}, {}, false, -1, "原因=无法定位存放目录"},
  };
  // Each row starts from empty target folders, no faults, no recorded requests, a fresh sink and a
  // zero file count, so earlier rows cannot leak into its expectations.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(Workspace() / "pe");
    std::filesystem::create_directories(Workspace() / "pe");
    std::filesystem::remove_all(ProgramDir().parent_path() / "x64");
    server_.ClearFaults();
    server_.ClearRequests();
    row.arrange();
    // Download logs already recorded, so that only this row's logs are compared below.
    const std::size_t logsBefore = logs_.DownloadLogs().size();
    uitest::CDownloadSinkRecorder sink;
    set_.errors = &sink;
    progress_.resourceFilesDone = 0;
    UseResources({ResourceRecord(row.key)});
    EXPECT_EQ(online_renew::DownloadResourceSet(set_), row.ok);
    EXPECT_EQ(sink.Calls(), row.sink);
    EXPECT_EQ(RangesAskedFor("/files/"), row.ranges);
    std::vector<std::string> sent = DownloadLogsSent();
    sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(logsBefore));
    EXPECT_EQ(sent, row.logsSent);
    // An unknown key has no folder, so its row checks the pe path instead, where nothing may
    // appear.
    const auto where = row.key == "mystery" ? Workspace() / "pe" / "boot.wim" : finalPath(row.key);
    if (row.finalVerified) {
      EXPECT_EQ(Md5sum(where), ResourceMd5());
      EXPECT_EQ(progress_.resourceFilesDone, 1);
      EXPECT_EQ(progress_.resourcePercent, 100);
    } else {
      EXPECT_FALSE(std::filesystem::exists(where));
      EXPECT_EQ(progress_.resourceFilesDone, 0);
    }
    EXPECT_EQ(SizeOf(where.string() + ".part"), row.partSize);
    if (!row.logLine.empty()) {
      EXPECT_NE(LogText().find(row.logLine), std::string::npos) << row.logLine;
    }
  }
}

TEST_F(DownloadPhasesTest, ResourceFailuresDiagnosedBySpaceThenNetwork) {
  // Refused connection with the reachability probe down: the network panel.
  platform::Machine::Set(L"net", L"ReachabilityUrl", L"http://127.0.0.1:1/");
  ResourceFileInfo refused = ResourceRecord("boot");
  refused.url = "https://127.0.0.1:1/files/boot.wim";
  UseResources({refused});
  EXPECT_FALSE(online_renew::DownloadResourceSet(set_));
  EXPECT_EQ(sink_.Calls(), std::vector<std::string>{"11"});
  EXPECT_NE(LogText().find("原因=本地网络不可用"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(Workspace() / "pe" / "boot.wim"));
  // A part with no bytes in it is removed rather than left behind.
  EXPECT_FALSE(std::filesystem::exists(Workspace() / "pe" / "boot.wim.part")) << "an empty part is not kept";

  // A short attempt and a free figure below what is still needed: the space panel.
  platform::Machine::Set(L"net", L"ReachabilityUrl", Wide(server_.BaseUrl() + "/probe"));
  // Exactly 1 GiB free. After the first attempt is truncated at 524296 bytes, the rest needs
  // 524297 + 1073741824 = 1074266121 bytes, which is more than is free, so the phase stops with
  // the space panel (code 10) instead of retrying.
  platform::Machine::Set(L"drive.C", L"FreeBytes", L"1073741824");
  server_.SetFault(makerapi::Fault::kTruncate, "/files/", 1);
  uitest::CDownloadSinkRecorder space;
  set_.errors = &space;
  UseResources({ResourceRecord("boot")});
  EXPECT_FALSE(online_renew::DownloadResourceSet(set_));
  EXPECT_EQ(space.Calls(), std::vector<std::string>{"10:C:1024.50MB"});
  const std::uint64_t need = kResourceSize - kResourceSize / 2 + 1073741824ull;
  EXPECT_NE(LogText().find("需求空间=" + std::to_string(need) + " bytes 原因=磁盘空间不足"), std::string::npos);
  EXPECT_EQ(SizeOf(Workspace() / "pe" / "boot.wim.part"), static_cast<std::int64_t>(kResourceSize / 2))
      << "kept for the retry";
  EXPECT_FALSE(std::filesystem::exists(Workspace() / "pe" / "boot.wim"));
}

TEST_F(DownloadPhasesTest, AFullDiskWriteIsLoggedAndNothingGetsTheFinalName) {
  // The file-size limit makes writes past 256 KiB fail. The second request resumes at exactly
  // 262144 and fails the same way, and the phase ends with the generic failure while the log names
  // the failed write.
  const rlim_t limit = 256 * 1024;
  UseResources({ResourceRecord("boot")});
  bool ok = true;
  {
    sandpiper::test::ScopedFileSizeLimit scoped(limit);
    ok = online_renew::DownloadResourceSet(set_);
  }
  EXPECT_FALSE(ok);
  EXPECT_EQ(sink_.Calls(), std::vector<std::string>{"12:必要文件下载失败，请重试"});
  EXPECT_NE(LogText().find("原因=磁盘空间不足(写入失败)"), std::string::npos);
  EXPECT_EQ(RangesAskedFor("/files/"), (std::vector<std::string>{"", "bytes=" + std::to_string(limit) + "-"}));
  EXPECT_EQ(SizeOf(Workspace() / "pe" / "boot.wim.part"), static_cast<std::int64_t>(limit));
  EXPECT_FALSE(std::filesystem::exists(Workspace() / "pe" / "boot.wim"));
}

// A server that sends more than the announced size: both downloads stop at the first block past
// it (never the whole body), fail, and leave neither the file nor its part.
TEST_F(DownloadPhasesTest, MoreThanTheAnnouncedSizeStopsTheTransfer) {
  // The server sends 32 MiB for each file while the records announce 4096 bytes. The announced MD5
  // is that of the first 4096 bytes, so only the length is wrong.
  constexpr std::uint64_t kServed = 32ull << 20;
  constexpr std::uint64_t kAnnounced = 4096;
  const std::string bytes = sandpiper::test::PatternBytes(kServed, 5);
  WriteWww("overlong.bin", bytes);
  WriteWww("win.iso", bytes);
  WriteWww("announced.bin", bytes.substr(0, kAnnounced));
  const std::string announcedMd5 = Md5sum(www_ / "announced.bin");
  ResourceFileInfo info = ResourceRecord("boot", "/files/overlong.bin");
  info.file_name = "boot.wim";
  info.file_size = kAnnounced;
  info.file_md5 = announcedMd5;
  UseResources({info});
  // The image record is given the same announced size and digest, and win.iso is overwritten with
  // the long body.
  set_.image.image.mirror_size = static_cast<std::int64_t>(kAnnounced);
  set_.image.image.mirror_md5 = announcedMd5;
  EXPECT_FALSE(online_renew::DownloadResourceSet(set_));
  EXPECT_FALSE(online_renew::DownloadSystemImage(set_));
  EXPECT_EQ(sink_.Calls(), (std::vector<std::string>{"12:必要文件下载失败，请重试", "12:系统镜像下载失败，请重试"}));
  // Every count the failure lines give stays within a block or so of the announced size.
  const std::string log = LogText();
  // Every downloaded-byte count in the failure lines must stay below 4096 + 1 MiB, and at least
  // one such line must exist.
  const std::regex count("已下载=(\\d+) bytes");
  std::size_t counts = 0;
  for (std::sregex_iterator it(log.begin(), log.end(), count), end; it != end; ++it, ++counts)
    EXPECT_LT(std::stoull((*it)[1]), kAnnounced + (1u << 20)) << it->str();
  EXPECT_GT(counts, 0u) << log;
  // Nothing may remain under the resource's final or part name, and no file at all in the image
  // folder.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Workspace())) {
    if (!entry.is_regular_file()) continue;
    EXPECT_TRUE(entry.path().filename() != "boot.wim" && entry.path().filename() != "boot.wim.part" &&
                entry.path().parent_path().filename() != "image")
        << entry.path();
  }
}

TEST_F(DownloadPhasesTest, AnUnreadableFreeFigureIsAFailureNotAnException) {
  // A workspace named without its drive: files go to the current drive, but the free figure of
  // "\$$" cannot be read. A short attempt then needs it.
  set_.workspace = L"\\$$Sandpiper$$";
  server_.SetFault(makerapi::Fault::kTruncate, "/files/", 1);
  UseResources({ResourceRecord("boot")});
  bool ok = true;
  EXPECT_NO_THROW(ok = online_renew::DownloadResourceSet(set_));
  EXPECT_FALSE(ok);
  EXPECT_EQ(sink_.Calls(), std::vector<std::string>{"12:必要文件下载失败，请重试"});
  EXPECT_NE(LogText().find("原因=无法读取可用空间"), std::string::npos);
  EXPECT_EQ(RangesAskedFor("/files/").size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(Workspace() / "pe" / "boot.wim"));

  // The same for the image's HTTP route (the P2SP part reads it first and ends the same way).
  uitest::CDownloadSinkRecorder image;
  set_.errors = &image;
  // A throwing start ends the P2SP part, and then the HTTP route meets the same unreadable figure
  // after its truncated attempt.
  p2sp_.onStart = [](std::int64_t) -> std::int32_t { throw std::runtime_error("library gone"); };
  server_.SetFault(makerapi::Fault::kTruncate, "/mirror/win.iso", 1);
  EXPECT_NO_THROW(ok = online_renew::DownloadSystemImage(set_));
  EXPECT_FALSE(ok);
  EXPECT_EQ(image.Calls(), std::vector<std::string>{"12:系统镜像下载失败，请重试"});
  EXPECT_FALSE(std::filesystem::exists(Workspace() / "image" / (imageMd5_ + ".iso")));
}

TEST_F(DownloadPhasesTest, CancelDuringAStallEndsTheTransferWithoutAMessage) {
  // The stall would outlast 120 s, so ending within 30 s shows that the cancel flag ended it.
  set_.lowSpeedSeconds = 120;
  server_.SetFault(makerapi::Fault::kStall, "/files/", 1);
  UseResources({ResourceRecord("boot")});
  const auto started = std::chrono::steady_clock::now();
  const bool ok = RunAndCancelInStall([this] { return online_renew::DownloadResourceSet(set_); },
                                      Workspace() / "pe" / "boot.wim.part", kResourceSize / 2);
  EXPECT_FALSE(ok);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "ended by the cancel flag, not the 120 s limit";
  // A cancel sends nothing to the sink, logs the interruption line, and keeps the 524296-byte part
  // for a later run.
  EXPECT_TRUE(sink_.Calls().empty());
  EXPECT_NE(LogText().find("程序关闭，下载任务中断"), std::string::npos);
  EXPECT_EQ(RangesAskedFor("/files/").size(), 1u);
  EXPECT_EQ(SizeOf(Workspace() / "pe" / "boot.wim.part"), static_cast<std::int64_t>(kResourceSize / 2));
  EXPECT_FALSE(std::filesystem::exists(Workspace() / "pe" / "boot.wim"));
}

TEST_F(DownloadPhasesTest, FourFilesAdvanceThePercentAndTheCountAndExportWifiOnce) {
  // One wireless profile on the machine. After the whole set succeeds it is exported exactly once
  // into the workspace's wifi_backup folder, as the netsh log and the exported file show.
  machine_->WriteFile("wlan/Home.xml", "<WLANProfile><name>Home</name></WLANProfile>");
  WriteWww("a.bin", sandpiper::test::PatternBytes(200000, 1));
  WriteWww("b.bin", sandpiper::test::PatternBytes(300000, 2));
  WriteWww("c.bin", sandpiper::test::PatternBytes(400000, 3));
  // Each record takes its real size and MD5 from www_, and its key picks the folder: driver,
  // driver, pe and upgrades.
  auto record = [&](const std::string& key, const std::string& name) {
    ResourceFileInfo info = ResourceRecord(key, "/files/" + name);
    info.file_name = name;
    info.file_size = static_cast<std::uint64_t>(SizeOf(www_ / name));
    info.file_md5 = Md5sum(www_ / name);
    return info;
  };
  UseResources({record("Devices_Win10x64_7z", "boot.wim"), record("Devices_Win10x64_db", "a.bin"),
                record("boot", "b.bin"), record("win7-fix-KB4490628-x64", "c.bin")});
  // The first file stalls after half its bytes; the low-speed limit ends that attempt and the
  // second one resumes it.
  set_.lowSpeedSeconds = 1;
  server_.SetFault(makerapi::Fault::kStall, "/files/boot.wim", 1);
  std::vector<std::int32_t> beforeEachFile;
  // Records the resource percent at each fake-clock sleep. Four 1000 ms sleeps are expected, taken
  // while the percent stood at 0, 25, 50 and 75.
  clock_->beforeSleep = [&] { beforeEachFile.push_back(progress_.resourcePercent); };
  std::atomic<bool> finished{false};
  std::optional<std::int32_t> duringStall;
  // Looks for the stall while the first file holds half its bytes. A quarter share half done is 25
  // × 0.5 = 12.5, shown as 12.
  std::thread watcher([&] {
    while (!finished) {
      if (server_.StalledConnections() == 1 && progress_.resourcePercent == 12) {
        duringStall = 12;
        return;
      }
      std::this_thread::yield();
    }
  });
  EXPECT_TRUE(online_renew::DownloadResourceSet(set_));
  finished = true;
  watcher.join();
  EXPECT_EQ(duringStall, std::optional<std::int32_t>(12)) << "half of the first of four files";
  EXPECT_EQ(beforeEachFile, (std::vector<std::int32_t>{0, 25, 50, 75}));
  EXPECT_EQ(progress_.resourcePercent, 100);
  EXPECT_EQ(progress_.resourceFilesDone, 4);
  EXPECT_EQ(clock_->Sleeps(), (std::vector<std::uint64_t>{1000, 1000, 1000, 1000}));
  EXPECT_EQ(DownloadLogsSent(), (std::vector<std::string>{"http:200", "http:200", "http:200", "http:200"}));
  EXPECT_EQ(Md5sum(Workspace() / "driver" / "boot.wim"), ResourceMd5());
  EXPECT_EQ(Md5sum(Workspace() / "driver" / "a.bin"), Md5sum(www_ / "a.bin"));
  EXPECT_EQ(Md5sum(Workspace() / "pe" / "b.bin"), Md5sum(www_ / "b.bin"));
  EXPECT_EQ(Md5sum(Workspace() / "upgrades" / "c.bin"), Md5sum(www_ / "c.bin"));
  EXPECT_EQ(sandpiper::test::ReadFileBytes(machine_->Root() / "netsh.log"),
            "wlan\texport\tprofile\tkey=clear\tfolder=C:\\$$Sandpiper$$\\wifi_backup\n")
      << "one export, after the set";
  EXPECT_TRUE(std::filesystem::exists(Workspace() / "wifi_backup" / "WLAN-Home.xml"));
}

// ---- The image ----

TEST_F(DownloadPhasesTest, ImageRows) {
  // The image's final name is its MD5 plus the suffix; the HTTP download writes to that name plus
  // ".part".
  const std::filesystem::path image = Workspace() / "image" / (imageMd5_ + ".iso");
  const std::string part = image.string() + ".part";
  const std::string halfImage = std::to_string(kImageSize / 2);
  struct Row {
    const char* name;
    std::function<void()> arrange;
    bool ok;
    std::vector<std::string> sink;
    int p2spStarts;
    std::vector<std::string> httpRanges;  // of the HTTP route's requests
    std::vector<std::string> logsSent;
    bool verified;
    std::int64_t partSize;
    std::string logLine;
  };
  // The library reports 100 % after `write` has left its files in the folder.
  const auto libraryFinishesWith = [this](std::function<void()> write) {
    p2sp_.onStart = [write](std::int64_t) {
      write();
      return 0;
    };
    p2sp_.finalState.totalSize = kImageSize;
    p2sp_.finalState.downloadedSize = kImageSize;
    p2sp_.finalState.status = 8;
  };
  // A verified image skips everything. A failing P2SP start is tried twice before HTTP takes over.
  // A finished task's file is accepted under any name of the right size once it verifies, while a
  // wrong digest or no file of that size falls back to HTTP. An HTTP part from an earlier run is
  // resumed without P2SP, and if its bytes are wrong it is fetched again whole. Corrupt bodies
  // twice, or an unusable suffix, fail with the image message.
  const std::vector<Row> rows = {
      {"present and valid", [&] { std::ofstream(image, std::ios::binary) << imageBytes_; }, true, {}, 0, {}, {}, true,
       -1, ""},
      {"P2SP start fails twice", [] {}, true, {}, 2, {""}, {"http:200"}, true, -1, "原因=迅雷下载不完整"},
      {"P2SP 100 % under another entry",
       [&] {
         libraryFinishesWith([&] {
           std::ofstream(Workspace() / "image" / (imageMd5_ + "_done.tmp"), std::ios::binary) << imageBytes_;
           std::ofstream(Workspace() / "image" / (imageMd5_ + ".iso.part.xltd.cfg"), std::ios::binary) << "cfg";
         });
       },
       true, {}, 1, {}, {"xl:8"}, true, -1, ""},
      {"P2SP 100 % with a wrong digest",
       [&] { libraryFinishesWith([&] { std::ofstream(part, std::ios::binary) << std::string(kImageSize, 'z'); }); },
       true, {}, 1, {""}, {"http:200"}, true, -1, "原因=迅雷下载校验失败"},
      {"P2SP 100 % but no entry of the size",
       [&] {
         libraryFinishesWith(
             [&] { std::ofstream(Workspace() / "image" / (imageMd5_ + "_short.tmp"), std::ios::binary) << "short"; });
       },
       true, {}, 1, {""}, {"http:200"}, true, -1, "原因=迅雷下载不完整"},
      {"the library's partial data is removed by the HTTP part",
       [&] {
         std::ofstream(part + ".xltd", std::ios::binary) << "partial";
         std::ofstream(part + ".xltd.cfg", std::ios::binary) << "cfg";
       },
       true, {}, 2, {""}, {"http:200"}, true, -1, ""},
      {"an HTTP part left by an earlier run is resumed, P2SP not started",
       [&] { std::ofstream(part, std::ios::binary) << imageBytes_.substr(0, 5000); }, true, {}, 0, {"bytes=5000-"},
       {"http:200"}, true, -1, "继续下载，偏移量：5000"},
      {"a resumed part is verified whole: wrong first bytes start it again",
       [&] { std::ofstream(part, std::ios::binary) << std::string(5000, 'z'); }, true, {}, 0, {"bytes=5000-", ""},
       {"http:200"}, true, -1, "继续下载，偏移量：5000"},
      {"HTTP truncated once is resumed",
       [&] { server_.SetFault(makerapi::Fault::kTruncate, "/mirror/win.iso", 1); }, true, {}, 2,
       {"", "bytes=" + halfImage + "-"}, {"http:200"}, true, -1, ""},
      {"a part the server will not resume (416) is given up, the second try starts over",
       [&] {
         std::ofstream(part, std::ios::binary) << imageBytes_.substr(0, 5000);
         server_.SetFault(makerapi::Fault::kRefuseRange, "/mirror/win.iso");
       },
       true, {}, 0, {"bytes=5000-", ""}, {"http:200"}, true, -1, "原因=服务器不能续传"},
      {"HTTP corrupt twice", [&] { server_.SetFault(makerapi::Fault::kCorrupt, "/mirror/win.iso", 2); }, false,
       {"12:系统镜像下载失败，请重试"}, 2, {"", ""}, {}, false, -1, "原因=HTTP下载不完整"},
      {"bad suffix", [&] { set_.image.image.mirror_suffix = "../x"; }, false, {"12:系统镜像下载失败，请重试"}, 0, {}, {},
       false, -1, "原因=镜像记录无效"},
  };
  // Resets the folder, the server, the scripted library and the suffix before each row, so each
  // row sees only its own arrangement.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(Workspace() / "image");
    std::filesystem::create_directories(Workspace() / "image");
    server_.ClearFaults();
    server_.ClearRequests();
    p2sp_.onStart = [](std::int64_t) { return 1; };
    p2sp_.finalState = XlTaskState{};
    p2sp_.starts = 0;
    set_.image.image.mirror_suffix = "iso";
    progress_.imagePercent = 0;
    row.arrange();
    const std::size_t logsBefore = logs_.DownloadLogs().size();
    uitest::CDownloadSinkRecorder sink;
    set_.errors = &sink;
    EXPECT_EQ(online_renew::DownloadSystemImage(set_), row.ok);
    EXPECT_EQ(sink.Calls(), row.sink);
    EXPECT_EQ(p2sp_.starts, row.p2spStarts);
    // A present, valid image leaves the image percent untouched.
    if (std::string(row.name) == "present and valid") {
      EXPECT_EQ(progress_.imagePercent, 0) << "not changed";
    }
    std::vector<std::string> httpRanges;
    // Only requests for the HTTP route's path count here, not those under the P2SP route's prefix.
    for (const auto& request : server_.Requests())
      if (request.path == "/mirror/win.iso") httpRanges.push_back(request.Header("Range"));
    EXPECT_EQ(httpRanges, row.httpRanges);
    std::vector<std::string> sent = DownloadLogsSent();
    sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(logsBefore));
    EXPECT_EQ(sent, row.logsSent);
    if (row.verified) {
      EXPECT_EQ(Md5sum(image), imageMd5_);
    } else {
      EXPECT_FALSE(std::filesystem::exists(image));
    }
    EXPECT_EQ(SizeOf(part), row.partSize);
    if (!row.logLine.empty()) {
      EXPECT_NE(LogText().find(row.logLine), std::string::npos) << row.logLine;
    }
    // Only the image (and nothing of the library's) is left in the folder after a success.
    if (row.ok) {
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(Workspace() / "image"))
        names.push_back(entry.path().filename().string());
      EXPECT_EQ(names, std::vector<std::string>{imageMd5_ + ".iso"});
    }
  }
  // The P2SP tasks were asked for the part's name, over the route.
  ASSERT_FALSE(p2sp_.createdNames.empty());
  EXPECT_EQ(p2sp_.createdNames.back(), imageMd5_ + ".iso.part");
  EXPECT_EQ(p2sp_.createdUrls.back(), server_.BaseUrl() + "/mirror/downs-win-ph9dhk/win.iso");
}

// A symbolic link where a resource's or the image's part or file belongs (to a document
// elsewhere on the drive) is deleted, never written through nor renamed: the document keeps its
// bytes, and both files end verified under their names.
TEST_F(DownloadPhasesTest, ALinkWhereAPartOrAFileBelongsIsNotWrittenThrough) {
  const std::filesystem::path image = Workspace() / "image" / (imageMd5_ + ".iso");
  const std::filesystem::path resource = Workspace() / "pe" / "boot.wim";
  // The helper places a link to doc.txt where a file or part belongs and runs the body for each
  // placement. Both phases must still succeed and leave files with the expected digests.
  uitest::ForEachLinkInAFilesPlace(machine_->DriveC() / "doc.txt", image, resource, [&] {
    UseResources({ResourceRecord("boot")});
    EXPECT_TRUE(online_renew::DownloadResourceSet(set_));
    EXPECT_TRUE(online_renew::DownloadSystemImage(set_));
    EXPECT_EQ(Md5sum(image), imageMd5_);
    EXPECT_EQ(Md5sum(resource), ResourceMd5());
  });
}

TEST_F(DownloadPhasesTest, ImageSpaceNeedWholeForP2spRemainingForHttp) {
  const std::uint64_t gib = 1073741824ull;
  const std::filesystem::path image = Workspace() / "image" / (imageMd5_ + ".iso");
  // Free room short of the whole image + 1 GiB: the P2SP part stops with the space panel.
  platform::Machine::Set(L"drive.C", L"FreeBytes", std::to_wstring(kImageSize + gib - 1));
  p2sp_.finalState.status = 9;
  p2sp_.onStart = [](std::int64_t) { return 0; };
  EXPECT_FALSE(online_renew::DownloadSystemImage(set_));
  EXPECT_EQ(sink_.Calls(), std::vector<std::string>{"10:C:1.00GB"});
  EXPECT_NE(LogText().find("需求空间=" + std::to_string(kImageSize + gib) + " bytes"), std::string::npos);
  EXPECT_TRUE(RangesAskedFor("/mirror/win.iso").empty());

  // The same room is enough for the HTTP part, which needs only what is still to come.
  uitest::CDownloadSinkRecorder second;
  set_.errors = &second;
  // The library now leaves a full-size part of wrong bytes, which fails verification, so HTTP
  // takes over. After a truncation the HTTP route needs only the remaining 1048743 bytes plus 1
  // GiB, which fits within the same free space.
  p2sp_.onStart = [&](std::int64_t) {
    std::ofstream(image.string() + ".part", std::ios::binary) << std::string(kImageSize, 'z');
    return 0;
  };
  p2sp_.finalState.totalSize = p2sp_.finalState.downloadedSize = kImageSize;
  p2sp_.finalState.status = 8;
  server_.SetFault(makerapi::Fault::kTruncate, "/mirror/win.iso", 1);
  EXPECT_TRUE(online_renew::DownloadSystemImage(set_));
  EXPECT_TRUE(second.Calls().empty());
  EXPECT_EQ(Md5sum(image), imageMd5_);

  // With less room than the remaining bytes + 1 GiB, the HTTP part stops with the panel.
  std::filesystem::remove(image);
  // Only 1 GiB free, which is less than 1048743 + 1 GiB. The HTTP route stops after its truncated
  // attempt and keeps the half part.
  platform::Machine::Set(L"drive.C", L"FreeBytes", std::to_wstring(gib));
  p2sp_.onStart = [](std::int64_t) -> std::int32_t { throw std::runtime_error("library gone"); };
  server_.SetFault(makerapi::Fault::kTruncate, "/mirror/win.iso", 1);
  uitest::CDownloadSinkRecorder third;
  set_.errors = &third;
  EXPECT_FALSE(online_renew::DownloadSystemImage(set_));
  EXPECT_EQ(third.Calls(), std::vector<std::string>{"10:C:1.00GB"});
  EXPECT_NE(LogText().find("需求空间=" + std::to_string(kImageSize - kImageSize / 2 + gib) + " bytes"),
            std::string::npos);
  EXPECT_EQ(SizeOf(image.string() + ".part"), static_cast<std::int64_t>(kImageSize / 2));
  EXPECT_FALSE(std::filesystem::exists(image));
}

// A volume that fills under the HTTP image (its free figure still says there is room): the part
// is given up, so the image leaves the disk as it found it, and the space panel asks for the
// whole image.
TEST_F(DownloadPhasesTest, AFullDiskUnderTheImageGivesItsPartUpAndShowsTheSpacePanel) {
  const std::uint64_t gib = 1073741824ull;
  const std::filesystem::path image = Workspace() / "image" / (imageMd5_ + ".iso");
  p2sp_.onStart = [](std::int64_t) -> std::int32_t { throw std::runtime_error("library gone"); };
  // Writes fail at a quarter of the image while the free figure still shows room. The part is
  // deleted, no retry is made, and the panel asks for the whole image plus 1 GiB.
  const rlim_t limit = kImageSize / 4;
  bool ok = true;
  {
    sandpiper::test::ScopedFileSizeLimit scoped(limit);
    ok = online_renew::DownloadSystemImage(set_);
  }
  EXPECT_FALSE(ok);
  EXPECT_EQ(sink_.Calls().size(), 1u);
  EXPECT_EQ(sink_.Calls().empty() ? "" : sink_.Calls()[0].substr(0, 5), "10:C:") << ::testing::PrintToString(sink_.Calls());
  EXPECT_NE(LogText().find("原因=磁盘空间不足(写入失败)"), std::string::npos);
  EXPECT_NE(LogText().find("需求空间=" + std::to_string(kImageSize + gib) + " bytes"), std::string::npos);
  EXPECT_EQ(RangesAskedFor("/mirror/win.iso"), std::vector<std::string>{""});  // no second attempt
  EXPECT_FALSE(std::filesystem::exists(image.string() + ".part"));
  EXPECT_FALSE(std::filesystem::exists(image));
}

TEST_F(DownloadPhasesTest, AStalledP2spTaskIsStoppedAndHttpTakesOver) {
  // The library reports its task running with the same count for ever.
  p2sp_.onStart = [this](std::int64_t) {
    p2sp_.finalState.status = 5;
    return 0;
  };
  p2sp_.finalState.status = 5;
  p2sp_.finalState.totalSize = kImageSize;
  p2sp_.finalState.downloadedSize = 4096;
  EXPECT_TRUE(online_renew::DownloadSystemImage(set_));
  EXPECT_EQ(p2sp_.starts, 2);
  EXPECT_EQ(p2sp_.stops, 2);
  EXPECT_NE(LogText().find("原因=迅雷下载停滞"), std::string::npos);
  // Each attempt waited out the 60 s limit in 100 ms polls on the clock, never for real.
  EXPECT_GE(clock_->Slept(), 2u * 60000u);
  EXPECT_EQ(RangesAskedFor("/mirror/win.iso"), std::vector<std::string>{""});
  EXPECT_EQ(Md5sum(Workspace() / "image" / (imageMd5_ + ".iso")), imageMd5_);

  // A library that never lets its task stop is left after a bounded number of stops.
  std::filesystem::remove(Workspace() / "image" / (imageMd5_ + ".iso"));
  p2sp_.stops = 0;
  // The status never leaves 5 after a stop, so each of the two attempts gives up after 100 stops.
  p2sp_.stopEnds = false;
  p2sp_.finalState.status = 5;
  EXPECT_TRUE(online_renew::DownloadSystemImage(set_));
  EXPECT_EQ(p2sp_.stops, 2 * 100);
}

// The two workflows' write callbacks on one chunk: the figure each keeps and whether the
// transfer goes on. The online image shows one less (never 100 before the step ends), the USB
// image its percent up to 99; a resource chunk moves the set's percent by the file's share (the
// second of four files here).
TEST(DownloadWriteCallbacks, EachWorkflowKeepsItsFigureAndStopsOnCancelOrAnEmptyChunk) {
  // Calls each workflow's write callback directly with a chunk {done, length, 1000}. Image figures
  // come from done: the online one shows done × 100 / 1000 − 1, floored at 0 (500 gives 49), while
  // the USB one caps at 99. A resource figure is 25 for two files' shares plus done's part of the
  // 25 % share (500 gives 25 + 12 = 37).
  enum Figure { kImage, kResource };
  struct Row {
    const char* name;
    online_renew::WriteChunkFunction write;
    Figure figure;
    std::uint64_t done;
    std::size_t length;
    bool cancelled;
    std::int32_t shown;
    bool goesOn;
  };
  const Row rows[] = {
      {"online image, start", &OnlineRenewDownloadHandler::WriteImageChunk, kImage, 0, 1, false, 0, true},
      {"online image, half", &OnlineRenewDownloadHandler::WriteImageChunk, kImage, 500, 10, false, 49, true},
      {"online image, whole", &OnlineRenewDownloadHandler::WriteImageChunk, kImage, 1000, 10, false, 99, true},
      {"usb image, half", &UDiskRenewDownloadHandler::WriteImageChunk, kImage, 500, 10, false, 50, true},
      {"usb image, whole", &UDiskRenewDownloadHandler::WriteImageChunk, kImage, 1000, 10, false, 99, true},
      {"usb image, cancelled", &UDiskRenewDownloadHandler::WriteImageChunk, kImage, 10, 10, true, 1, false},
      {"online image, empty chunk", &OnlineRenewDownloadHandler::WriteImageChunk, kImage, 10, 0, false, 0, false},
      {"online resource, half", &OnlineRenewDownloadHandler::WriteChunk, kResource, 500, 10, false, 37, true},
      {"usb resource, whole", &UDiskRenewDownloadHandler::WriteResourceChunk, kResource, 1000, 10, false, 50, true},
      {"usb resource, cancelled", &UDiskRenewDownloadHandler::WriteResourceChunk, kResource, 0, 10, true, 25, false},
      {"online resource, empty", &OnlineRenewDownloadHandler::WriteChunk, kResource, 0, 0, false, 25, false},
  };
  for (const Row& row : rows) {
    online_renew::DownloadProgress progress;
    online_renew::DownloadWorkingSet set;
    set.progress = &progress;
    set.context = std::make_shared<task_scheduler::Context>(std::make_shared<task_scheduler::TopTask>());
    // Cancelling before the call makes the callback refuse the chunk, while the figure is still
    // set from done (10 gives 1, and 0 gives the base 25).
    if (row.cancelled) set.context->SetState(task_scheduler::Context::kCancel);
    // Four files, and two NextFile calls put the base at 25, so a resource chunk moves the figure
    // between 25 and 50.
    set.resourceProgress.SetFileCount(4);
    set.resourceProgress.NextFile();
    set.resourceProgress.NextFile();
    EXPECT_EQ(row.write(set, {row.done, row.length, 1000}), row.goesOn) << row.name;
    EXPECT_EQ(row.figure == kImage ? progress.imagePercent.load() : progress.resourcePercent.load(), row.shown)
        << row.name;
  }
}

TEST_F(DownloadPhasesTest, HttpImagePercentNeverShowsHundred) {
  std::atomic<bool> finished{false};
  std::atomic<std::int32_t> highest{-1};
  // Samples the image percent for the whole run. The HTTP route must never show 100 and must end
  // at 99.
  std::thread watcher([&] {
    while (!finished) {
      highest = std::max<std::int32_t>(highest, progress_.imagePercent);
      std::this_thread::yield();
    }
  });
  EXPECT_TRUE(online_renew::DownloadSystemImage(set_));
  finished = true;
  watcher.join();
  EXPECT_LE(highest, 99);
  EXPECT_EQ(progress_.imagePercent, 99);
  EXPECT_EQ(DownloadLogsSent(), std::vector<std::string>{"http:200"});
}

TEST_F(DownloadPhasesTest, AStalledImageAttemptEndsByTheLowSpeedLimit) {
  // A 1 s limit ends the stalled first request, and the second resumes at 1048742.
  set_.lowSpeedSeconds = 1;
  server_.SetFault(makerapi::Fault::kStall, "/mirror/win.iso", 1);
  EXPECT_TRUE(online_renew::DownloadSystemImage(set_));
  EXPECT_EQ(RangesAskedFor("/mirror/win.iso"),
            (std::vector<std::string>{"", "bytes=" + std::to_string(kImageSize / 2) + "-"}));
  EXPECT_EQ(Md5sum(Workspace() / "image" / (imageMd5_ + ".iso")), imageMd5_);
}

TEST_F(DownloadPhasesTest, CancelDuringAnImageStallUsesTheCancelFlag) {
  set_.lowSpeedSeconds = 120;
  server_.SetFault(makerapi::Fault::kStall, "/mirror/win.iso", 1);
  const auto started = std::chrono::steady_clock::now();
  const bool ok = RunAndCancelInStall([this] { return online_renew::DownloadSystemImage(set_); },
                                      Workspace() / "image" / (imageMd5_ + ".iso.part"), kImageSize / 2);
  EXPECT_FALSE(ok);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "ended by the cancel flag, not the 120 s limit";
  EXPECT_TRUE(sink_.Calls().empty());
  const std::filesystem::path image = Workspace() / "image" / (imageMd5_ + ".iso");
  EXPECT_EQ(SizeOf(image.string() + ".part"), static_cast<std::int64_t>(kImageSize / 2));
  EXPECT_FALSE(std::filesystem::exists(image));
}

TEST_F(DownloadPhasesTest, BothPhasesEndToEndWithTheLibrary) {
  // Runs both phases through the real library. The two resources come over HTTP, the image only
  // through the P2SP route, and each sends one log entry.
  UseRealLibrary();
  UseResources({ResourceRecord("boot"), ResourceRecord("DaemonX86_v1.1")});
  ASSERT_TRUE(online_renew::DownloadResourceSet(set_));
  ASSERT_TRUE(online_renew::DownloadSystemImage(set_));
  EXPECT_EQ(Md5sum(Workspace() / "pe" / "boot.wim"), ResourceMd5());
  EXPECT_EQ(Md5sum(ProgramDir().parent_path() / "x86" / "boot.wim"), ResourceMd5());
  EXPECT_EQ(Md5sum(Workspace() / "image" / (imageMd5_ + ".iso")), imageMd5_);
  EXPECT_EQ(progress_.imagePercent, 100);
  EXPECT_EQ(DownloadLogsSent(), (std::vector<std::string>{"http:200", "http:200", "xl:8"}));
  EXPECT_TRUE(RangesAskedFor("/mirror/win.iso").empty()) << "the image came through the library";
  EXPECT_FALSE(RangesAskedFor("/mirror/downs-win-ph9dhk/").empty());
  // The finished task's record is gone from the task table.
  EXPECT_EQ(sandpiper::test::RunTool({"sqlite3", (machine_->DriveC() / "ProgramData" / "Sandpiper" / "xldk.dat").string(),
                                      "SELECT count(*) FROM tb_task_info"}),
            "0\n");
  // A second run finds everything verified: no request, no log.
  server_.ClearRequests();
  UseResources({ResourceRecord("boot"), ResourceRecord("DaemonX86_v1.1")});
  ASSERT_TRUE(online_renew::DownloadResourceSet(set_));
  ASSERT_TRUE(online_renew::DownloadSystemImage(set_));
  EXPECT_TRUE(RangesAskedFor("/files/").empty());
  EXPECT_TRUE(RangesAskedFor("/mirror/").empty());
  EXPECT_EQ(logs_.DownloadLogs().size(), 3u);
}

}  // namespace
