/*
 * Checks the boot-record sector I/O layer against real image files: the global sector size, reads
 * and writes of any byte range through the run of whole sectors that covers it (with an area
 * offset), whole-sector reads and writes, the retrying file write, the log formatter, error text
 * and UTF-8 conversion. Each test drains the captured log with TakeLog and matches its CRLF-ended
 * lines. The retry tests install a FakeClock through ScopedClock, so waits are recorded instead of
 * slept. Sector size is process-wide state, so the fixture forces it to 512 before and after every
 * test.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <thread>

#include "bootrecord/file.h"
#include "platform/core/Clock.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/PathMap.h"
#include "tests/bootrecord/BootRecordTestSupport.h"
#include "tests/fixtures/FakeClock.h"
#include "platform/codepage/CodePage.h"

using bootrecord_test::ImageFile;
using bootrecord_test::TakeLog;

namespace {
// Captured log entries keep their CRLF ending, so the wanted text is compared with "\r\n"
// appended; true on the first exact match.
bool logHas(const std::vector<std::string>& log, const std::string& line) {
  for (auto& l : log)
    if (l == line + "\r\n") return true;
  return false;
}
// Counts exact matches, so a message logged once per retry can be checked for its number of
// repeats.
int countLines(const std::vector<std::string>& log, const std::string& line) {
  int n = 0;
  for (auto& l : log)
    if (l == line + "\r\n") ++n;
  return n;
}
class SectorIo : public ::testing::Test {
 protected:
  void SetUp() override {
    set_sector_size(512);
    // Draining the log here keeps output from earlier tests out of this test's first TakeLog
    // result.
    TakeLog();
  }
  void TearDown() override { set_sector_size(512); }
};
}  // namespace

// Sizes below 512 or above 65536 fall back to 512; anything within that range is kept, even 1000,
// which is not a power of two.
TEST_F(SectorIo, SetSectorSizeTable) {
  struct {
    std::uint32_t in, want;
  } rows[] = {{4096, 4096}, {511, 512}, {0, 512}, {65537, 512}, {65536, 65536}, {1000, 1000}, {512, 512}};
  for (auto& r : rows) {
    set_sector_size(r.in);
    EXPECT_EQ(get_sector_size(), r.want) << r.in;
  }
}

// Reading 2 bytes at 510 covers bytes 510..511, all in sector 0, so the one-sector image is
// enough; at 511 the span is 511..512 and needs sector 1, which lies past the end, so the call
// returns 0.
TEST_F(SectorIo, CoveringSpanReadsOnlyTheSectorsTouched) {
  ImageFile img(512);  // exactly one sector: anything that needs sector 1 fails
  img.Write(510, {0x55, 0xAA});
  BootRecordHandle fp{img.Open(), 0};
  std::uint8_t b[2] = {};
  EXPECT_EQ(read_data(fp, 510, b, 2), 1);
  EXPECT_EQ(b[0], 0x55);
  EXPECT_EQ(b[1], 0xAA);
  EXPECT_EQ(read_data(fp, 511, b, 2), 0);  // crosses into sector 1
}

// The area offset of 1048576 bytes is sector 2048, so area byte 510 is image byte 2048*512+510;
// read_data and matches_data must both add it.
TEST_F(SectorIo, AreaOffsetMovesEveryByteRange) {
  ImageFile img(1048576 + 512);
  img.Write(2048 * 512 + 510, {0x12, 0x34});
  BootRecordHandle fp{img.Open(), 1048576};
  std::uint8_t b[2] = {};
  ASSERT_EQ(read_data(fp, 510, b, 2), 1);
  EXPECT_EQ(b[0], 0x12);
  EXPECT_EQ(b[1], 0x34);
  const std::uint8_t expect[2] = {0x12, 0x34};
  EXPECT_EQ(matches_data(fp, 510, expect, 2), 1);
  const std::uint8_t other[2] = {0x12, 0x35};
  EXPECT_EQ(matches_data(fp, 510, other, 2), 0);
}

// The covering span may be at most 65536 bytes. Offset 1 with length 65536 touches bytes 1..65536,
// sectors 0..128, and 129 x 512 = 66048 bytes is refused; with 4096-byte sectors, offset 65535
// with length 2 touches only sectors 15 and 16, 8192 bytes, and is accepted.
TEST_F(SectorIo, MaxDataLenTable) {
  ImageFile img(1 << 20);
  BootRecordHandle fp{img.Open(), 0};
  std::vector<std::uint8_t> buf(70000);
  struct Row {
    std::uint32_t sector;
    std::uint64_t offset, len;
    int want;
  } rows[] = {
      {512, 0, 65536, 1},        // 128 sectors from a boundary
      {512, 1, 65536, 0},        // the same length from inside a sector: 129 sectors
      {512, 0, 66048, 0},        // 129 sectors
      {512, 510, 2, 1},
      {4096, 0, 65536, 1},       // 16 sectors of 4096
      {4096, 4096 * 16 - 1, 2, 1},
      {4096, 1, 65536, 0},       // 17 sectors
  };
  for (auto& r : rows) {
    set_sector_size(r.sector);
    // Cleared for each row so the log holds only the messages of that row's read and write.
    TakeLog();
    EXPECT_EQ(read_data(fp, r.offset, buf.data(), r.len), r.want) << r.sector << " " << r.offset << " " << r.len;
    EXPECT_EQ(write_data(fp, r.offset, buf.data(), r.len), r.want);
    auto log = TakeLog();
    if (r.want == 0) {
      EXPECT_TRUE(logHas(log, "read_data: Please increase MAX_DATA_LEN in file"));
      EXPECT_TRUE(logHas(log, "write_data: Please increase MAX_DATA_LEN in file"));
    } else {
      // An accepted range must log nothing at all.
      EXPECT_TRUE(log.empty());
    }
  }
  // A refused write wrote nothing.
  EXPECT_EQ(img.Read(0, 70000), std::vector<std::uint8_t>(70000, 0));
}

// A write inside a sector is a read-modify-write of the covering sectors; comparing all 64 KiB
// with the patterned original shows that no neighbouring byte changed.
TEST_F(SectorIo, WriteDataChangesExactlyTheBytesGiven) {
  for (std::uint32_t sector : {512u, 4096u}) {
    set_sector_size(sector);
    ImageFile img(64 * 1024);
    img.FillPattern();
    auto before = img.Read(0, 64 * 1024);
    BootRecordHandle fp{img.Open(), 0};
    const std::uint8_t two[2] = {0xDE, 0xAD};
    // Straddles a 512-byte boundary, and (for 4096) sits inside one large sector.
    ASSERT_EQ(write_data(fp, sector - 1, two, 2), 1);
    auto after = img.Read(0, 64 * 1024);
    auto expect = before;
    expect[sector - 1] = 0xDE;
    expect[sector] = 0xAD;
    EXPECT_EQ(after, expect) << sector;
  }
}

// Start sector 3 at 512 bytes is byte 1536; two sectors are 1024 bytes, and that byte count, not a
// sector count, is the return value.
TEST_F(SectorIo, WriteSectorsReturnsTheByteCount) {
  ImageFile img(8192);
  BootRecordHandle fp{img.Open(), 0};
  std::vector<std::uint8_t> data(1024, 0x5A);
  EXPECT_EQ(write_sectors(fp.handle, 512, 3, 2, data.data()), 1024);
  EXPECT_EQ(img.Read(1536, 1024), data);
  std::vector<std::uint8_t> back(1024);
  EXPECT_EQ(read_sectors(fp.handle, 512, 3, 2, back.data()), 1024);
  EXPECT_EQ(back, data);
}

// 8388608 x 512 is 2^32, one more than 32 bits hold; the buffer is only 1024 bytes, so the call
// must return -1 before touching it or the file.
TEST_F(SectorIo, FourGigabytesAreRefusedBeforeAnyIo) {
  ImageFile img(4096);
  HANDLE h = img.Open();
  std::uint8_t b[1024];
  EXPECT_EQ(read_sectors(h, 512, 0, 8388608, b), -1);
  EXPECT_TRUE(logHas(TakeLog(), "read_sectors: nSectors x SectorSize is too big"));
  EXPECT_EQ(write_sectors(h, 512, 0, 8388608, b), -1);
  EXPECT_TRUE(logHas(TakeLog(), "write_sectors: nSectors x SectorSize is too big"));
}

// The 1024-byte image holds sectors 0 and 1, so asking for 2 sectors from sector 1 gets only 512
// bytes back and the shortfall is logged. StartSector prints as eight hex digits, while nSectors
// and SectorSize have no padding (0x200 is 512).
TEST_F(SectorIo, ShortReadLogsThreeLinesAndReturnsWhatWasRead) {
  ImageFile img(1024);
  HANDLE h = img.Open();
  std::vector<std::uint8_t> b(2048);
  platform::SetLastError(0);
  EXPECT_EQ(read_sectors(h, 512, 1, 2, b.data()), 512);
  auto log = TakeLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1], "  Read: 512, Expected: 1024\r\n");
  EXPECT_EQ(log[2], "  StartSector: 0x00000001, nSectors: 0x2, SectorSize: 0x200\r\n");
}

// A retry count of 0 still makes one attempt, and success on it needs no wait.
TEST_F(SectorIo, WriteFileRetryZeroAttemptsMakesOne) {
  auto clock = std::make_shared<sandpiper::test::FakeClock>();
  platform::ScopedClock scoped(clock);
  ImageFile img(0);
  HANDLE h = img.Open();
  std::uint32_t written = 0;
  EXPECT_EQ(WriteFileRetry(h, "abc", 3, &written, 0), 1);
  EXPECT_EQ(written, 3u);
  EXPECT_TRUE(clock->Sleeps().empty());
}

// A read-only handle makes every attempt fail: 4 attempts give 4 error lines but only 3 retry
// messages and 3 waits of 5000 ms, since no wait follows the last attempt.
TEST_F(SectorIo, WriteFileRetryFourFailingAttempts) {
  auto clock = std::make_shared<sandpiper::test::FakeClock>();
  platform::ScopedClock scoped(clock);
  ImageFile img(512);
  HANDLE h = img.Open(/*readOnly=*/true);
  EXPECT_EQ(WriteFileRetry(h, "abc", 3, nullptr, 4), 0);
  auto log = TakeLog();
  EXPECT_EQ(countLines(log, "Retrying in 5 seconds..."), 3);
  int writeErrors = 0;
  for (auto& l : log) writeErrors += l.rfind("Write error [0x", 0) == 0;
  EXPECT_EQ(writeErrors, 4);
  EXPECT_EQ(clock->Sleeps(), (std::vector<std::uint64_t>{5000, 5000, 5000}));
}

// A write that stops part-way (the file may not grow further) is a failed attempt: it is
// retried from the saved position and, when it keeps stopping, the call fails.
TEST_F(SectorIo, WriteFileRetryPartialWriteIsAFailedAttempt) {
  auto clock = std::make_shared<sandpiper::test::FakeClock>();
  platform::ScopedClock scoped(clock);
  ImageFile img(0);
  HANDLE h = img.Open();
  // The process may not grow a file past 1000 bytes: the write comes back short.
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit lim = old;
  lim.rlim_cur = 1000;
  ::setrlimit(RLIMIT_FSIZE, &lim);
  std::vector<std::uint8_t> data(2048, 1);
  std::uint32_t written = 0;
  int r = WriteFileRetry(h, data.data(), 2048, &written, 2);
  ::setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(r, 0);
  // written reports the 1000 bytes the file took; the two attempts give two error lines with one
  // retry message between them.
  EXPECT_EQ(written, 1000u);
  auto log = TakeLog();
  int writeErrors = 0;
  for (auto& l : log) writeErrors += l.rfind("Write error [0x", 0) == 0;
  EXPECT_EQ(writeErrors, 2);
  EXPECT_EQ(countLines(log, "Retrying in 5 seconds..."), 1);
  EXPECT_EQ(img.Read(0, 1000), std::vector<std::uint8_t>(1000, 1));
}

// A FIFO cannot report a file position, so WriteFileRetry warns and makes a single attempt, which
// succeeds without any wait.
TEST_F(SectorIo, WriteFileRetryWithAnUnreadablePositionMakesOneAttempt) {
  auto clock = std::make_shared<sandpiper::test::FakeClock>();
  platform::ScopedClock scoped(clock);
  ImageFile img(0);
  auto fifo = img.Path().parent_path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::wstring p = platform::fs::HostPathText(fifo);
  // Opened for reading and writing so that opening does not wait for a peer.
  HANDLE h = platform::CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(WriteFileRetry(h, "abc", 3, nullptr, 4), 1);
  auto log = TakeLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].rfind("Warning: Could not read file pointer [0x", 0), 0u);
  platform::CloseHandle(h);
  EXPECT_TRUE(clock->Sleeps().empty());
}

// Each call becomes one line: trailing spaces, tabs and line endings are trimmed and CRLF is
// appended, so "   " leaves a bare CRLF. 5000 characters are cut to 4092, and UTF-8 text passes
// through unchanged.
TEST_F(SectorIo, LogPrintfTable) {
  LogPrintf("line\n");
  LogPrintf("   ");
  LogPrintf("%s", std::string(5000, 'x').c_str());
  LogPrintf("中文 %d\t\r\n", 7);
  auto log = TakeLog();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], "line\r\n");
  EXPECT_EQ(log[1], "\r\n");
  EXPECT_EQ(log[2], std::string(4092, 'x') + "\r\n");
  EXPECT_EQ(log[3], "中文 7\r\n");
}

// The text is "[0x" plus eight hex digits and "]", then the system message, or a fixed note when
// there is none; the call must leave the last error as it was.
TEST_F(SectorIo, GetLastErrorTextForms) {
  platform::SetLastError(5);
  EXPECT_STREQ(GetLastErrorText(), "[0x00000005] Access is denied.");
  EXPECT_EQ(platform::GetLastError(), 5u);
  platform::SetLastError(0x1234);
  EXPECT_STREQ(GetLastErrorText(), "[0x00001234] (NB: This system was unable to provide an English error message)");
  EXPECT_EQ(platform::GetLastError(), 0x1234u);
  // A VDS code (facility 4): the system table alone is asked for its low 16 bits.
  platform::SetLastError(0x80040005);
  EXPECT_STREQ(GetLastErrorText(), "[0x80040005] Access is denied.");
  EXPECT_EQ(platform::GetLastError(), 0x80040005u);
}

// mine is checked only after the other thread has set and formatted its own error; it keeps its
// text because each thread has its own buffer.
TEST_F(SectorIo, ErrorTextAndLogBufferBelongToTheirThread) {
  platform::SetLastError(2);
  const char* mine = GetLastErrorText();
  std::string other;
  std::thread t([&] {
    platform::SetLastError(5);
    other = GetLastErrorText();
  });
  t.join();
  EXPECT_STREQ(mine, "[0x00000002] The system cannot find the file specified.");
  EXPECT_EQ(other, "[0x00000005] Access is denied.");
}

// nullptr maps to nullptr, but an empty string gives an allocated empty wide string; every result
// is released with std::free.
TEST_F(SectorIo, Utf8ToWide) {
  EXPECT_EQ(utf8_to_wide(nullptr), nullptr);
  wchar_t* e = utf8_to_wide("");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e[0], L'\0');
  std::free(e);
  wchar_t* w = utf8_to_wide("盘");
  EXPECT_STREQ(w, L"盘");
  std::free(w);
}
