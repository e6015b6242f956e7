/*
 * Drives CBLLFileDownloader against a local HTTP server that serves a pattern file from the temp
 * machine's www folder under /files/, saving into folders of the machine's C drive. Download takes
 * its digest in and out. A file already of the expected size is kept when its MD5 matches the
 * digest handed in, in either case. Otherwise the body is fetched, hashed as it is written, and
 * its upper-case hex digest is returned. Results seen here are 0 on success, -2 for missing or
 * invalid settings, -3 when the file cannot be made, -99 on cancel, and otherwise an HTTP status
 * or libcurl code, with GetErrorText holding the text of the last failure. The last tests feed
 * DownloadChunkSink and CStreamDigest directly, the pieces a transfer writes through.
 */
#include "RUV/CBLLFileDownloader.h"

#include <gtest/gtest.h>

#include <atomic>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Handles.h"
#include "platform/fs/FileApi.h"
#include "standins/maker-api/MakerApiServer.h"
#include "tests/fixtures/PatternBytes.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

namespace fs = std::filesystem;
using sandpiper::test::ReadFileBytes;
using sandpiper::test::RunTool;
using sandpiper::test::TempMachine;

namespace {

// 2,097,485 bytes; the downloader is told this size, so it is also what a complete file and a
// complete transfer are measured against.
constexpr std::size_t kSize = 2 * 1024 * 1024 + 333;

// Every test uses this fixed seed, so the served file and the expected bytes come from calls with
// the same arguments.
std::string Pattern(std::size_t size) { return sandpiper::test::PatternBytes(size, 0x2545F491u); }

// md5sum's digest of the bytes, upper case.
std::wstring ReferenceDigest(const std::string& bytes) {
  // md5sum reads the bytes on standard input and prints 32 hex digits followed by a marker for its
  // input; only the digits are kept.
  const std::string out = RunTool({"md5sum"}, bytes).substr(0, 32);
  std::wstring digest;
  // Upper-cased because the tests compare with == against the digest Download hands back, which is
  // upper case.
  for (char c : out) digest.push_back(static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(c))));
  return digest;
}

// Each test gets a fresh temp machine with www/driver.zip holding kSize pattern bytes, served
// under /files/ by a server started before the test body and stopped after it.
class DownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = std::make_unique<TempMachine>();
    const fs::path www = machine_->Root() / "www";
    fs::create_directories(www);
    bytes_ = Pattern(kSize);
    std::ofstream(www / "driver.zip", std::ios::binary) << bytes_;
    server_.ServeFolder("/files/", www);
    server_.Start();
  }
  void TearDown() override { server_.Stop(); }

  // Each char is widened as it stands, which keeps an ASCII URL unchanged.
  std::wstring Url(const std::string& path = "/files/driver.zip") const {
    const std::string url = server_.BaseUrl() + path;
    return std::wstring(url.begin(), url.end());
  }
  fs::path Saved(const std::string& relative = "Drivers/net/driver.zip") const { return machine_->DriveC() / relative; }

  // A downloader of the file into C:\Drivers\net\driver.zip, expecting its size.
  std::unique_ptr<CBLLFileDownloader> Make(const std::string& path = "/files/driver.zip") {
    // All three settings and the expected size are set, so Download gets past its checks and
    // measures completeness against kSize.
    auto downloader = std::make_unique<CBLLFileDownloader>(Url(path));
    downloader->SetSaveDir(L"C:\\Drivers\\net");
    downloader->SetSaveFileName(L"driver.zip");
    downloader->SetFileSize(kSize);
    return downloader;
  }

  std::unique_ptr<TempMachine> machine_;
  makerapi::CMakerApiServer server_;
  std::string bytes_;
};

TEST_F(DownloaderTest, MissingSettingsAreReportedInOrder) {
  CBLLFileDownloader empty;
  std::wstring digest;
  // Each call below fixes one more setting, so the error texts show the checks run URL first, then
  // folder, then file name.
  EXPECT_EQ(empty.Download(digest), -2);
  EXPECT_EQ(empty.GetErrorText(), L"未设置下载链接");
  empty.SetUrl(Url());
  EXPECT_EQ(empty.Download(digest), -2);
  EXPECT_EQ(empty.GetErrorText(), L"未设置保存路径");
  empty.SetSaveDir(L"C:\\Drivers");
  EXPECT_EQ(empty.Download(digest), -2);
  EXPECT_EQ(empty.GetErrorText(), L"未设置保存文件名");
  // A name that would leave the folder.
  for (const wchar_t* name : {L"..\\..\\Windows\\evil.zip", L"a/b.zip", L"C:evil.zip", L".."}) {
    // Each of these names has a separator, a drive prefix or is a parent reference, and each is
    // refused with -2 although URL and folder are set.
    empty.SetSaveFileName(name);
    EXPECT_EQ(empty.Download(digest), -2) << name;
    EXPECT_EQ(empty.GetErrorText(), L"保存文件名无效");
  }
  // No failed check got as far as the network: the server saw no request in this whole test.
  EXPECT_EQ(server_.RequestCount(), 0u);
  // Reset empties folder and name but keeps the URL.
  empty.SetSaveFileName(L"x.zip");
  // Had the URL gone too, the text would name the URL; naming the folder shows Reset stopped at
  // folder and name.
  empty.Reset();
  EXPECT_EQ(empty.Download(digest), -2);
  EXPECT_EQ(empty.GetErrorText(), L"未设置保存路径");
}

TEST_F(DownloaderTest, DownloadsWithTheDigestOfTheBytes) {
  auto downloader = Make();
  std::vector<int> calls;
  // Every percentage the downloader reports is recorded in order.
  downloader->SetProgressCallback([&calls](std::int32_t p) { calls.push_back(p); });
  std::wstring digest;
  ASSERT_EQ(downloader->Download(digest), 0);
  EXPECT_EQ(ReadFileBytes(Saved()), bytes_);
  EXPECT_EQ(digest, ReferenceDigest(bytes_));
  // At least three calls means at least one report came before the final two.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[calls.size() - 1], 100);
  EXPECT_EQ(calls[calls.size() - 2], 100);  // the last chunk, then the end
  for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_LE(calls[i - 1], calls[i]);
}

TEST_F(DownloaderTest, SaveDirGainsItsSeparator) {
  CBLLFileDownloader downloader(Url());
  downloader.SetSaveDir(L"C:\\flat");  // stored as "C:\flat\"
  downloader.SetSaveFileName(L"a.zip");
  std::wstring digest;
  // The download lands in C:\flat\a.zip, which needs the separator added between folder and name.
  ASSERT_EQ(downloader.Download(digest), 0);
  EXPECT_TRUE(fs::exists(machine_->DriveC() / "flat" / "a.zip"));
  downloader.SetSaveDir(L"C:/slash/");  // kept as it is
  // Changing the folder alone is enough for a second download on the same object; URL and name are
  // kept.
  ASSERT_EQ(downloader.Download(digest), 0);
  EXPECT_TRUE(fs::exists(machine_->DriveC() / "slash" / "a.zip"));
}

// A file of the expected size stands only when its bytes have the digest given.
TEST_F(DownloaderTest, ACompleteFileStandsOnlyWithTheDigestGiven) {
  // One row per existing file: its bytes, the digest handed in, and how many requests Download
  // must make, where 0 means the file was kept.
  struct Row {
    const char* name;
    std::string existing;
    std::wstring digest;
    std::size_t requests;
  };
  // The same digest in lower case, to show the comparison ignores case.
  std::wstring lower = ReferenceDigest(bytes_);
  for (auto& c : lower) c = static_cast<wchar_t>(std::tolower(static_cast<int>(c)));
  const Row rows[] = {
      {"the right bytes", bytes_, ReferenceDigest(bytes_), 0},
      {"the right bytes, digest in lower case", bytes_, lower, 0},
      {"other bytes of that size", std::string(kSize, 'k'), ReferenceDigest(bytes_), 1},
      {"a digest that is no digest", std::string(kSize, 'k'), L"KEEP", 1},
      {"the right bytes with one changed", bytes_.substr(0, kSize - 1) + "!", ReferenceDigest(bytes_), 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The machine's drives/C folder is C:\, so this puts the existing file exactly where Make
    // saves.
    machine_->WriteFile("drives/C/Drivers/net/driver.zip", row.existing);
    // The server counts requests across all rows, so each row measures its own difference.
    const std::size_t before = server_.RequestCount();
    auto downloader = Make();
    std::vector<int> calls;
    downloader->SetProgressCallback([&calls](std::int32_t p) { calls.push_back(p); });
    // The digest goes in as the expected one and comes back as the result.
    std::wstring digest = row.digest;
    EXPECT_EQ(downloader->Download(digest), 0);
    EXPECT_EQ(server_.RequestCount() - before, row.requests);
    EXPECT_TRUE(ReadFileBytes(Saved()) == bytes_);
    // A kept file leaves the digest exactly as given, lower case included, and the only progress
    // report is the final 100.
    if (row.requests == 0) {
      EXPECT_EQ(digest, row.digest);
      EXPECT_EQ(calls, std::vector<int>{100});
    } else {
      // A fetched file reports the digest of the server's bytes in upper case, whatever was handed
      // in.
      EXPECT_EQ(digest, ReferenceDigest(bytes_));
    }
  }
}

// The transfer is complete only with every byte of the expected size.
TEST_F(DownloaderTest, ABodyShorterThanExpectedIsAFailure) {
  // Half of kSize is 1,048,742 bytes, served whole with its own correct length.
  std::ofstream(machine_->Root() / "www" / "short.zip", std::ios::binary) << bytes_.substr(0, kSize / 2);
  struct Row {
    const char* name;
    std::string path;
    // The fault the server applies to the row's path, if any.
    std::optional<makerapi::Fault> fault;
    std::int32_t result;
  };
  // 18 is libcurl's code for a transfer that ended short; a chunked reply carries no length, so in
  // the short chunked row the shortfall can only be seen against the expected size.
  const Row rows[] = {
      {"a whole reply of half the size", "/files/short.zip", std::nullopt, 18},
      {"half the size, chunked", "/files/short.zip", makerapi::Fault::kChunkedWithoutLength, 18},
      {"the connection closed half-way", "/files/driver.zip", makerapi::Fault::kTruncate, 18},
      {"the whole file, chunked", "/files/driver.zip", makerapi::Fault::kChunkedWithoutLength, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Faults stay set on the server between rows, so each row starts from none.
    server_.ClearFaults();
    if (row.fault) server_.SetFault(*row.fault, row.path);
    auto downloader = Make(row.path);
    std::wstring digest;
    EXPECT_EQ(downloader->Download(digest), row.result);
    if (row.result != 0) {
      // Every short ending, whether the server stopped early or the connection closed, gives the
      // same network error text and an empty digest.
      EXPECT_EQ(downloader->GetErrorText(), L"网络异常");
      EXPECT_TRUE(digest.empty());
    } else {
      EXPECT_EQ(digest, ReferenceDigest(bytes_));
    }
  }
}

TEST_F(DownloaderTest, ACompleteFileIsFetchedAgainWithoutADigest) {
  // Exactly kSize bytes but the wrong ones, and no digest is handed in below.
  machine_->WriteFile("drives/C/Drivers/net/driver.zip", std::string(kSize, 'k'));
  auto downloader = Make();
  std::wstring digest;
  EXPECT_EQ(downloader->Download(digest), 0);
  // With an empty digest there is nothing to compare the existing file against, so it is fetched:
  // one request.
  EXPECT_EQ(server_.RequestCount(), 1u);
  EXPECT_EQ(digest, ReferenceDigest(bytes_));
  EXPECT_EQ(ReadFileBytes(Saved()), bytes_);
}

TEST_F(DownloaderTest, APartialFileIsReplacedNotAppendedTo) {
  // Far shorter than kSize, so it cannot count as complete whatever digest is handed in.
  machine_->WriteFile("drives/C/Drivers/net/driver.zip", "partial bytes of an earlier run");
  auto downloader = Make();
  std::wstring digest = L"ANY";
  EXPECT_EQ(downloader->Download(digest), 0);
  // The saved file equals the server's bytes exactly, so the old content was truncated rather than
  // kept in front.
  EXPECT_EQ(ReadFileBytes(Saved()), bytes_);
}

// A link where the driver package belongs is neither written through nor taken for the package,
// whether it leads to another document, to a file that already has the package's bytes, or
// nowhere: the link goes, the package is made in its place and what the link led to is unchanged.
TEST_F(DownloaderTest, ALinkWhereTheFileBelongsIsNotWrittenThroughNorTaken) {
  struct Row {
    const char* name;
    std::optional<std::string> target;  // the bytes of the file the link leads to; none: nowhere
  };
  // Forty bytes, a size different from the package's.
  const std::string document(40, 'd');
  for (const Row& row : {Row{"another document", document}, Row{"the package's bytes", bytes_},
                         Row{"nowhere", std::nullopt}}) {
    SCOPED_TRACE(row.name);
    // The link's target lies outside the save folder, on the machine's C drive under Users.
    const fs::path target = machine_->DriveC() / "Users" / "doc.bin";
    // Rows share the target and link paths, so what the last row left is removed first.
    fs::remove(target);
    fs::create_directories(target.parent_path());
    if (row.target) std::ofstream(target, std::ios::binary) << *row.target;
    fs::create_directories(Saved().parent_path());
    fs::remove(Saved());
    // The save path itself becomes a link to the target, dangling in the nowhere row.
    fs::create_symlink(target, Saved());
    const std::size_t before = server_.RequestCount();
    auto downloader = Make();
    // The right digest is handed in, so in the row whose target holds the package's bytes, only
    // the link check keeps the file from being kept.
    std::wstring digest = ReferenceDigest(bytes_);
    ASSERT_EQ(downloader->Download(digest), 0) << downloader->GetErrorText();
    EXPECT_EQ(server_.RequestCount(), before + 1) << "the link was taken for the package";
    // The link is replaced by a regular file, not followed.
    EXPECT_FALSE(fs::is_symlink(Saved()));
    EXPECT_TRUE(ReadFileBytes(Saved()) == bytes_) << "the package is not the server's bytes";
    if (row.target) {
      EXPECT_TRUE(ReadFileBytes(target) == *row.target) << "what the link led to was written";
    } else {
      // Writing the package does not create the dangling link's target.
      EXPECT_FALSE(fs::exists(target));
    }
  }
}

TEST_F(DownloaderTest, AnHttpErrorGivesItsStatus) {
  auto downloader = Make("/files/missing.zip");
  std::wstring digest;
  // Status 404 comes back unchanged as the result, beside the negative codes for the downloader's
  // own failures.
  EXPECT_EQ(downloader->Download(digest), 404);
  EXPECT_EQ(downloader->GetErrorText(), L"网页访问失败");
  EXPECT_TRUE(digest.empty());
}

TEST_F(DownloaderTest, AnUnreachableHostGivesTheCurlCode) {
  CBLLFileDownloader downloader(L"http://127.0.0.1:9/driver.zip");  // nothing listens there
  downloader.SetSaveDir(L"C:\\Drivers");
  downloader.SetSaveFileName(L"d.zip");
  std::wstring digest;
  EXPECT_EQ(downloader.Download(digest), 7);  // CURLE_COULDNT_CONNECT
  EXPECT_EQ(downloader.GetErrorText(), L"网络异常");
  // A success afterwards leaves the text.
  downloader.SetUrl(Url());
  EXPECT_EQ(downloader.Download(digest), 0);
  EXPECT_EQ(downloader.GetErrorText(), L"网络异常");
}

TEST_F(DownloaderTest, CancelDuringTheTransferWins) {
  auto downloader = Make();
  CBLLFileDownloader* raw = downloader.get();
  // Cancel is called from inside the first progress report, so the transfer stops after its first
  // chunk.
  downloader->SetProgressCallback([raw](std::int32_t) { raw->Cancel(); });
  std::wstring digest;
  EXPECT_EQ(downloader->Download(digest), -99);  // the client saw a write error (23)
  EXPECT_EQ(downloader->GetErrorText(), L"用户取消");
  EXPECT_TRUE(digest.empty());
  // The partly written file is left on disk, smaller than the package.
  EXPECT_LT(fs::file_size(Saved()), kSize);
  // The flag stays until Reset.
  downloader->SetProgressCallback(nullptr);
  EXPECT_EQ(downloader->Download(digest), -99);
  // Reset clears the cancel flag along with folder and name, so both are set again; the URL
  // survives it.
  downloader->Reset();
  downloader->SetSaveDir(L"C:\\Drivers\\net");
  downloader->SetSaveFileName(L"driver.zip");
  EXPECT_EQ(downloader->Download(digest), 0);
}

// A download whose server sends the first half of the body and then nothing: once all of that
// is here, no further chunk comes to see a cancel. `atHalf` runs then; the result follows.
std::int32_t DownloadStalledAtHalf(CBLLFileDownloader& downloader, std::wstring& digest,
                                   const std::function<void()>& atHalf) {
  // Fulfilled once the download reports at least 49 percent: percentages truncate, as 2 of 3 bytes
  // give 66 in the sink test, so half of kSize gives 1,048,742 × 100 / 2,097,485 = 49.
  std::promise<void> halfBody;
  // A promise can be satisfied only once, and reports keep coming, so told keeps later ones from
  // trying again.
  bool told = false;
  downloader.SetProgressCallback([&](std::int32_t percent) {
    if (!told && percent >= 49) {
      told = true;
      halfBody.set_value();
    }
  });
  // Download runs on its own thread so this one can act while the transfer is stalled.
  auto result = std::async(std::launch::async, [&] { return downloader.Download(digest); });
  // Waits until the first half has arrived, when the server stops sending.
  halfBody.get_future().wait();
  atHalf();
  // Returns once the download thread has finished, which the stalled transfer does only after
  // atHalf acted.
  const std::int32_t code = result.get();
  // The callback refers to this function's locals, so it is removed before they go out of scope.
  downloader.SetProgressCallback(nullptr);
  return code;
}

TEST_F(DownloaderTest, CancelFromAnotherThreadEndsAStalledTransfer) {
  server_.SetFault(makerapi::Fault::kStall, "/files/");
  auto downloader = Make();
  std::wstring digest;
  // Cancel is called from the test thread while Download blocks on the other one, and still ends
  // the stalled transfer with -99.
  EXPECT_EQ(DownloadStalledAtHalf(*downloader, digest, [&] { downloader->Cancel(); }), -99);
  EXPECT_EQ(downloader->GetErrorText(), L"用户取消");
}

// The cancel check (a caller's own cancel source) ends a stalled transfer as Cancel does, and goes
// with Reset.
TEST_F(DownloaderTest, TheCancelCheckEndsAStalledTransfer) {
  server_.SetFault(makerapi::Fault::kStall, "/files/", 1);
  auto downloader = Make();
  std::atomic<bool> stop{false};
  // The check reads the caller's own flag; nothing calls Cancel in this test.
  downloader->SetCancelCheck([&stop] { return stop.load(); });
  std::wstring digest;
  EXPECT_EQ(DownloadStalledAtHalf(*downloader, digest, [&] { stop = true; }), -99);
  EXPECT_EQ(downloader->GetErrorText(), L"用户取消");
  // stop is still true here, yet the download after Reset succeeds, so Reset drops the check as
  // well as folder and name.
  downloader->Reset();
  downloader->SetSaveDir(L"C:\\Drivers\\net");
  downloader->SetSaveFileName(L"driver.zip");
  EXPECT_EQ(downloader->Download(digest), 0);
}

TEST_F(DownloaderTest, AFileThatCannotBeCreatedIsAFailure) {
  fs::create_directories(Saved());  // a folder where the file should go
  auto downloader = Make();
  std::wstring digest;
  // The save file is opened before any request, so the folder in its way fails with -3 and the
  // server sees nothing.
  EXPECT_EQ(downloader->Download(digest), -3);
  EXPECT_EQ(downloader->GetErrorText(), L"写入文件失败");
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(DownloaderTest, AnExpectedSizeOfZeroReportsOnlyTheEnd) {
  auto downloader = Make();
  // With zero expected there is no size to take percentages of and none to compare the body's
  // length against, so the body is taken whole.
  downloader->SetFileSize(0);
  std::vector<int> calls;
  downloader->SetProgressCallback([&calls](std::int32_t p) { calls.push_back(p); });
  std::wstring digest;
  EXPECT_EQ(downloader->Download(digest), 0);
  EXPECT_EQ(calls, std::vector<int>{100});
  EXPECT_EQ(ReadFileBytes(Saved()), bytes_);
}

// The driver list said less than the server sends: the transfer ends at the first chunk past the
// size, the file never holds more, and the result is a failure.
TEST_F(DownloaderTest, ABodyLongerThanExpectedStopsAtTheSizeAndFails) {
  auto downloader = Make();
  // 1,000 bytes against a body of 2,097,485.
  downloader->SetFileSize(1000);
  std::vector<int> calls;
  downloader->SetProgressCallback([&calls](std::int32_t p) { calls.push_back(p); });
  std::wstring digest;
  EXPECT_EQ(downloader->Download(digest), 63);  // CURLE_FILESIZE_EXCEEDED
  EXPECT_EQ(downloader->GetErrorText(), L"网络异常");
  EXPECT_EQ(digest, L"");
  const std::string saved = ReadFileBytes(Saved());
  EXPECT_LE(saved.size(), 1000u);
  EXPECT_EQ(saved, bytes_.substr(0, saved.size()));
  for (int p : calls) EXPECT_LE(p, 100);
}

// A driver address of another scheme (a host file here) is never fetched.
TEST_F(DownloaderTest, OnlyHttpAndHttpsAreFetched) {
  const fs::path secret = machine_->Root() / "secret.bin";
  std::ofstream(secret, std::ios::binary) << bytes_;
  // A file URL to bytes identical to the package, on the host outside the machine's drives.
  const std::string url = "file://" + secret.string();
  CBLLFileDownloader downloader(std::wstring(url.begin(), url.end()));
  downloader.SetSaveDir(L"C:\\Drivers\\net");
  downloader.SetSaveFileName(L"driver.zip");
  downloader.SetFileSize(kSize);
  std::wstring digest;
  // Any nonzero result will do; the test fixes only that nothing is fetched and no digest comes
  // back.
  EXPECT_NE(downloader.Download(digest), 0);
  EXPECT_EQ(digest, L"");
  EXPECT_NE(ReadFileBytes(Saved()), bytes_);
}

// ---- The chunk writer ----------------------------------------------------------------------------

class ChunkSinkTest : public ::testing::Test {
 protected:
  void SetUp() override { machine_ = std::make_unique<TempMachine>(); }
  // Read access opens the file as it is or creates it; write access creates it empty, replacing
  // any content.
  HANDLE Open(DWORD access) {
    return platform::CreateFileW(L"C:\\sink.bin", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 access == GENERIC_READ ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  std::unique_ptr<TempMachine> machine_;
};

TEST_F(ChunkSinkTest, ChunksOfThreeHundredOfAThousand) {
  CBLLFileDownloader downloader(L"http://127.0.0.1/");
  downloader.SetFileSize(1000);
  std::vector<int> calls;
  downloader.SetProgressCallback([&calls](std::int32_t p) { calls.push_back(p); });
  platform::UniqueHandle file(Open(GENERIC_WRITE));
  ASSERT_TRUE(file);
  CStreamDigest digest;
  std::uint64_t received = 0;
  // The sink counts into received, writes to the handle, feeds the digest, and takes the expected
  // size and progress callback from the downloader.
  DownloadChunkSink sink(received, file.get(), digest, downloader);
  const std::string bytes = Pattern(1000);
  for (std::size_t at = 0; at < bytes.size(); at += 300)
    EXPECT_TRUE(sink(bytes.data() + at, std::min<std::size_t>(300, bytes.size() - at)));
  // 300, 600, 900 and 1,000 of 1,000 bytes give 30, 60, 90 and 100 percent, one report per chunk.
  EXPECT_EQ(calls, (std::vector<int>{30, 60, 90, 100}));
  EXPECT_EQ(received, 1000u);
  // The handle is closed before the file is read back.
  file.reset();
  EXPECT_EQ(ReadFileBytes(machine_->DriveC() / "sink.bin"), bytes);
  // Upper-case hex of all 1,000 bytes, the same form Download hands back.
  const std::string hex = digest.FinishHex();
  EXPECT_EQ(std::wstring(hex.begin(), hex.end()), ReferenceDigest(bytes));
}

TEST_F(ChunkSinkTest, AWriteThatFailsStopsTheTransfer) {
  machine_->WriteFile("drives/C/sink.bin", "");
  CBLLFileDownloader downloader(L"http://127.0.0.1/");
  platform::UniqueHandle file(Open(GENERIC_READ));  // no write access
  ASSERT_TRUE(file);
  CStreamDigest digest;
  std::uint64_t received = 0;
  DownloadChunkSink sink(received, file.get(), digest, downloader);
  // A handle without write access makes the write fail; the sink returns false so the transfer
  // stops, and records the cause in WriteFailed.
  EXPECT_FALSE(sink("abc", 3));
  EXPECT_TRUE(sink.WriteFailed());
}

TEST(StreamDigest, ManyPiecesGiveTheDigestOfTheWhole) {
  const std::string bytes = Pattern(20u << 20);  // more than the 8 MiB it queues at most
  // Pieces of every size around the 1 MiB batch it hands to its thread, and a last short one.
  for (const std::size_t piece : {std::size_t{1} << 10, std::size_t{70001}, (std::size_t{1} << 20) - 1,
                                  std::size_t{1} << 20, (std::size_t{1} << 20) + 1, std::size_t{3} << 20}) {
    SCOPED_TRACE(piece);
    // 20 MiB less 5 is 20,971,515 bytes, so with 1 MiB pieces the last one is 1,048,571 bytes,
    // short of a whole piece.
    const std::size_t total = bytes.size() - 5;
    CStreamDigest digest;
    for (std::size_t at = 0; at < total; at += piece)
      digest.Add(bytes.data() + at, std::min<std::size_t>(piece, total - at));
    const std::string hex = digest.FinishHex();
    EXPECT_EQ(std::wstring(hex.begin(), hex.end()), ReferenceDigest(bytes.substr(0, total)));
  }
  CStreamDigest empty;
  EXPECT_EQ(empty.FinishHex(), "D41D8CD98F00B204E9800998ECF8427E");
}

TEST_F(ChunkSinkTest, NothingPastTheExpectedSizeIsWritten) {
  CBLLFileDownloader downloader(L"http://127.0.0.1/");
  downloader.SetFileSize(3);
  std::vector<int> calls;
  downloader.SetProgressCallback([&calls](std::int32_t p) { calls.push_back(p); });
  platform::UniqueHandle file(Open(GENERIC_WRITE));
  CStreamDigest digest;
  std::uint64_t received = 0;
  DownloadChunkSink sink(received, file.get(), digest, downloader);
  EXPECT_TRUE(sink("ab", 2));
  // 2 + 2 = 4 bytes would pass the 3 expected, so the whole chunk is refused: nothing of it is
  // written or counted.
  EXPECT_FALSE(sink("cd", 2));  // one byte too many: refused whole
  EXPECT_TRUE(sink.Overran());
  EXPECT_EQ(received, 2u);
  // Only the accepted chunk reports: 2 × 100 / 3 truncates to 66.
  EXPECT_EQ(calls, std::vector<int>{66});
  file.reset();
  EXPECT_EQ(ReadFileBytes(machine_->DriveC() / "sink.bin"), "ab");
}

}  // namespace
