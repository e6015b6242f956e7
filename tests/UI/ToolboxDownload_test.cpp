// The toolbox's file download against the maker-api stand-in over TLS: the probe, the skip of a
// complete file, the rewrite of a stopped one, the 100 ms report interval and the speed per full
// second on the program's clock, the stop test on a stalled transfer, and the completion record.
#include "UI/ToolboxDownload.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "Utility/TextConvert.h"
#include "platform/core/Clock.h"
#include "standins/maker-api/MakerApiServer.h"
#include "standins/maker-api/TestCertificates.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/PatternBytes.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"
#include "tests/UI/UiFixture.h"

namespace {

using sandpiper::test::TempMachine;


struct TbxReport {
  std::int32_t percent;
  std::int32_t speed;
};

class ToolboxDownloadTest : public uitest::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    certs = makerapi::MakeCaAndServerCertificate(machine->Root() / "tls");
    files = machine->Root() / "served";
    std::filesystem::create_directories(files);
    server.ServeFolder("/tools/", files);
    server.StartTls({certs.serverCertificate, certs.serverKey});
    machine->WriteIni(std::string(kMachineIni) + "[maker]\nAppServerUrl=" + server.BaseUrl() + "/\n[net]\nCaBundle=" +
                      certs.caCertificate.string() + "\n");
  }
  void TearDown() override {
    server.Stop();
    UiTest::TearDown();
  }

  std::string Serve(const std::string& name, std::size_t size) {
    const std::string bytes = sandpiper::test::PatternBytes(size, 7);
    std::ofstream(files / name, std::ios::binary) << bytes;
    return bytes;
  }
  std::string Url(const std::string& name) const { return server.BaseUrl() + "/tools/" + name; }
  std::size_t GetsOf(const std::string& name) const {
    std::size_t n = 0;
    for (const auto& r : server.Requests())
      if (r.path == "/tools/" + name) ++n;
    return n;
  }
  std::filesystem::path Local(const char* name) const { return machine->DriveC() / "dl" / "sub" / name; }

  makerapi::SCertificateFiles certs;
  std::filesystem::path files;
  makerapi::CMakerApiServer server;
  const std::wstring folder = L"C:\\dl\\sub";
};

TEST_F(ToolboxDownloadTest, CompleteFileIsSkippedAfterTheProbe) {
  const std::string bytes = Serve("a.exe", 300000);
  platform::ScopedClock clock(std::make_shared<sandpiper::test::FakeClock>());
  std::vector<TbxReport> reports;
  auto progress = [&](std::int32_t p, std::int32_t s) {
    reports.push_back({p, s});
    return true;
  };
  const std::wstring path = DownloadToolFile(folder, L"a.exe", Url("a.exe"), progress);
  EXPECT_EQ(path, L"C:\\dl\\sub\\a.exe");
  EXPECT_TRUE(sandpiper::test::ReadFileBytes(Local("a.exe")) == bytes);
  EXPECT_EQ(GetsOf("a.exe"), 2u) << "a probe and a transfer";
  EXPECT_TRUE(reports.empty()) << "the clock did not move: no report";
  EXPECT_TRUE(toolbox::MatchesCompletionRecord(path));
  EXPECT_EQ(toolbox::CompletedSize(path), 300000);

  DownloadToolFile(folder, L"a.exe", Url("a.exe"), progress);
  EXPECT_EQ(GetsOf("a.exe"), 3u) << "only the probe";
  EXPECT_TRUE(toolbox::MatchesCompletionRecord(path));
}

TEST_F(ToolboxDownloadTest, ReportsEveryHundredMillisecondsWithTheSpeedOfTheLastSecond) {
  constexpr std::size_t kSize = 4 << 20;
  Serve("b.exe", kSize);
  platform::ScopedClock clock(std::make_shared<sandpiper::test::SteppingClock>(7, std::this_thread::get_id()));
  std::vector<TbxReport> reports;
  DownloadToolFile(folder, L"b.exe", Url("b.exe"), [&](std::int32_t p, std::int32_t s) {
    reports.push_back({p, s});
    return true;
  });
  EXPECT_TRUE(toolbox::MatchesCompletionRecord(L"C:\\dl\\sub\\b.exe"));
  ASSERT_GE(reports.size(), 3u);
  // Each block reads the clock once (7 ms on): the k-th report comes at 15 k reads, 105 k ms.
  // The speed is 0 until the first full second has passed (at 143 reads, 1001 ms), so from
  // the tenth report on (1050 ms) and never before it.
  for (std::size_t i = 0; i < reports.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reports[i].speed > 0, i + 1 >= 10);
    if (i) {
      EXPECT_GE(reports[i].percent, reports[i - 1].percent);
    }
  }
  EXPECT_LE(reports.back().percent, 100);
}

TEST_F(ToolboxDownloadTest, StoppedTransferIsRewrittenNextTime) {
  const std::string bytes = Serve("c.exe", 2 << 20);
  {
    platform::ScopedClock clock(std::make_shared<sandpiper::test::SteppingClock>(50));
    int calls = 0;
    DownloadToolFile(folder, L"c.exe", Url("c.exe"), [&](std::int32_t, std::int32_t) { return ++calls < 2; });
    EXPECT_EQ(calls, 2);
  }
  const auto partial = std::filesystem::file_size(Local("c.exe"));
  EXPECT_GT(partial, 0u);
  EXPECT_LT(partial, bytes.size());
  EXPECT_FALSE(toolbox::MatchesCompletionRecord(L"C:\\dl\\sub\\c.exe"));
  EXPECT_EQ(toolbox::CompletedSize(L"C:\\dl\\sub\\c.exe"), -1);

  platform::ScopedClock clock(std::make_shared<sandpiper::test::FakeClock>());
  DownloadToolFile(folder, L"c.exe", Url("c.exe"), {});
  EXPECT_TRUE(sandpiper::test::ReadFileBytes(Local("c.exe")) == bytes);
  EXPECT_TRUE(toolbox::MatchesCompletionRecord(L"C:\\dl\\sub\\c.exe"));
}

TEST_F(ToolboxDownloadTest, ProbeWithoutASize) {
  Serve("d.exe", 5000);
  server.SetFault(makerapi::Fault::kChunkedWithoutLength, "/tools/d.exe");
  platform::ScopedClock clock(std::make_shared<sandpiper::test::FakeClock>());
  // A missing file counts as complete: nothing is transferred.
  DownloadToolFile(folder, L"d.exe", Url("d.exe"), {});
  EXPECT_EQ(GetsOf("d.exe"), 1u);
  EXPECT_FALSE(std::filesystem::exists(Local("d.exe")));
  // A file of another size is fetched again, but never counts as completed.
  std::ofstream(Local("d.exe"), std::ios::binary) << "old";
  DownloadToolFile(folder, L"d.exe", Url("d.exe"), {});
  EXPECT_EQ(GetsOf("d.exe"), 3u);
  EXPECT_EQ(std::filesystem::file_size(Local("d.exe")), 5000u);
  EXPECT_FALSE(toolbox::MatchesCompletionRecord(L"C:\\dl\\sub\\d.exe"));
}

TEST_F(ToolboxDownloadTest, ShortBodyAndErrorStatusLeaveNoRecord) {
  Serve("e.exe", 100000);
  platform::ScopedClock clock(std::make_shared<sandpiper::test::FakeClock>());
  server.SetFault(makerapi::Fault::kTruncate, "/tools/e.exe", 2);
  DownloadToolFile(folder, L"e.exe", Url("e.exe"), {});
  EXPECT_FALSE(toolbox::MatchesCompletionRecord(L"C:\\dl\\sub\\e.exe"));
  server.ClearFaults();
  server.SetFault(makerapi::Fault::kServerError, "/tools/e.exe", 2);
  DownloadToolFile(folder, L"e.exe", Url("e.exe"), {});
  EXPECT_FALSE(toolbox::MatchesCompletionRecord(L"C:\\dl\\sub\\e.exe"));
}

TEST_F(ToolboxDownloadTest, StopEndsAStalledTransfer) {
  Serve("f.exe", 1 << 20);
  server.SetFault(makerapi::Fault::kStall, "/tools/f.exe");
  platform::ScopedClock clock(std::make_shared<sandpiper::test::FakeClock>());
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    for (int i = 0; i < 20000 && server.StalledConnections() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
  });
  const auto start = std::chrono::steady_clock::now();
  DownloadToolFile(folder, L"f.exe", Url("f.exe"), {}, [&] { return stop.load(); });
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(toolbox::MatchesCompletionRecord(L"C:\\dl\\sub\\f.exe"));
}

TEST_F(ToolboxDownloadTest, MakerUrlTable) {
  const std::string base = server.BaseUrl();
  const std::string http = "http://" + base.substr(std::string("https://").size());
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {
      {base + "/tools/a.exe", true},
      {"HTTPS://127.0.0.1:" + std::to_string(server.Port()) + "/x", true},
      {http + "/tools/a.exe", false},
      {"https://127.0.0.1:1/tools/a.exe", false},
      {"https://evil.example/tools/a.exe", false},
      {"https://user@127.0.0.1:" + std::to_string(server.Port()) + "/x", false},
      {base + "/a b.exe", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(toolbox::IsMakerToolUrl(c.url), c.ok);
  }
}


// A write that fails (the file-size limit: EFBIG, the disk-full answer) stops the transfer at
// that block and leaves no partial file.
TEST_F(ToolboxDownloadTest, AWriteErrorStopsTheTransferAndDeletesThePartialFile) {
  Serve("g.exe", 8 << 20);
  platform::ScopedClock clock(std::make_shared<sandpiper::test::SteppingClock>(100));
  int lastPercent = -1;
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = 1 << 20;
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  DownloadToolFile(folder, L"g.exe", Url("g.exe"), [&](std::int32_t p, std::int32_t) {
    lastPercent = p;
    return true;
  });
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(std::filesystem::exists(Local("g.exe")));
  EXPECT_FALSE(toolbox::MatchesCompletionRecord(L"C:\\dl\\sub\\g.exe"));
  EXPECT_LE(lastPercent, 13) << "no block after the failed one";
}

// The probe hears 1 000 bytes; the transfer's reply then goes on for 4 MiB. Not a byte past the
// announced size is written: the transfer stops at the first block beyond it and the partial
// file is deleted (it used to be written whole).
TEST_F(ToolboxDownloadTest, ATransferLongerThanTheProbeSaidStopsAndLeavesNothing) {
  Serve("small.bin", 1000);
  Serve("large.bin", 4 << 20);
  auto asked = std::make_shared<std::atomic<int>>(0);
  server.Route("GET", "/tools/grow.exe", [this, asked](const makerapi::SApiRequest&, makerapi::SApiReply& reply) {
    reply.file = (*asked)++ == 0 ? files / "small.bin" : files / "large.bin";
  });
  platform::ScopedClock clock(std::make_shared<sandpiper::test::SteppingClock>(100));
  int highest = 0;
  DownloadToolFile(folder, L"grow.exe", Url("grow.exe"), [&](std::int32_t p, std::int32_t) {
    highest = std::max(highest, p);
    return true;
  });
  EXPECT_EQ(asked->load(), 2);
  EXPECT_FALSE(std::filesystem::exists(Local("grow.exe")));
  EXPECT_FALSE(toolbox::MatchesCompletionRecord(L"C:\\dl\\sub\\grow.exe"));
  EXPECT_LE(highest, 100);
}

// A symbolic link where the program file, its completion record or its signature belongs (to a
// document elsewhere on the drive, or to a copy of the very file) is deleted, never written
// through: the document and the copy keep their bytes, and the three files are the tool's own.
TEST_F(ToolboxDownloadTest, ALinkWhereAToolFileBelongsIsNotWrittenThrough) {
  const std::string bytes = Serve("l.exe", 200000);
  const std::string signature = Serve("l.exe.sig", 256);
  const std::filesystem::path document = machine->DriveC() / "doc.txt";
  const std::filesystem::path copy = machine->DriveC() / "copy.exe";
  const std::string text = "a document of forty bytes, not the tool";
  struct Case {
    const char* name;
    const char* linkName;
    std::filesystem::path target;
  };
  const Case cases[] = {
      {"program file to a document", "l.exe", document},
      {"program file to a copy of the tool", "l.exe", copy},
      {"record to a document", "l.exe.complete", document},
      {"signature to a document", "l.exe.sig", document},
  };
  platform::ScopedClock clock(std::make_shared<sandpiper::test::FakeClock>());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(Local("l.exe").parent_path());
    for (const char* name : {"l.exe", "l.exe.complete", "l.exe.sig"}) std::filesystem::remove(Local(name));
    std::ofstream(document, std::ios::binary | std::ios::trunc) << text;
    std::ofstream(copy, std::ios::binary | std::ios::trunc) << bytes;
    std::filesystem::create_symlink(c.target, Local(c.linkName));
    const std::wstring path = DownloadToolFile(folder, L"l.exe", Url("l.exe"), {});
    EXPECT_TRUE(toolbox::FetchToolSignature(Url("l.exe"), path));
    EXPECT_EQ(sandpiper::test::ReadFileBytes(document), text);
    EXPECT_EQ(sandpiper::test::ReadFileBytes(copy), bytes);
    for (const char* name : {"l.exe", "l.exe.complete", "l.exe.sig"})
      EXPECT_FALSE(std::filesystem::is_symlink(Local(name))) << name;
    EXPECT_EQ(sandpiper::test::ReadFileBytes(Local("l.exe")), bytes);
    EXPECT_EQ(sandpiper::test::ReadFileBytes(Local("l.exe.sig")), signature);
    EXPECT_TRUE(toolbox::MatchesCompletionRecord(path));
  }
}

}  // namespace
