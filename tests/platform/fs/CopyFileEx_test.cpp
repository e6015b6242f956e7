#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/fs/FileApi.h"
#include "tests/fixtures/FileSizeLimit.h"
#include "tests/fixtures/PageCache.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

namespace {

using sandpiper::test::ReadFileBytes;
using sandpiper::test::ResidentPages;
using sandpiper::test::TempMachine;

// One call of the progress routine.
struct CopyExReport {
  ULONGLONG total, done;
  DWORD reason;
};

// Records every call; answers `answer` from the call numbered `answerAt` on (0 = the stream
// switch), PROGRESS_CONTINUE before it. `raiseCancel` turns the caller's cancel flag on there
// instead.
struct CopyExRecorder {
  std::vector<CopyExReport> reports;
  std::size_t answerAt = SIZE_MAX;
  DWORD answer = PROGRESS_CONTINUE;
  BOOL* raiseCancel = nullptr;

  static DWORD Routine(LARGE_INTEGER total, LARGE_INTEGER done, LARGE_INTEGER streamSize, LARGE_INTEGER streamDone,
                       DWORD stream, DWORD reason, HANDLE, HANDLE, void* data) {
    auto* self = static_cast<CopyExRecorder*>(data);
    EXPECT_EQ(streamSize.QuadPart, total.QuadPart);
    EXPECT_EQ(streamDone.QuadPart, done.QuadPart);
    EXPECT_EQ(stream, 1u);
    self->reports.push_back({static_cast<ULONGLONG>(total.QuadPart), static_cast<ULONGLONG>(done.QuadPart), reason});
    if (self->reports.size() - 1 < self->answerAt) return PROGRESS_CONTINUE;
    if (self->raiseCancel) {
      *self->raiseCancel = TRUE;
      return PROGRESS_CONTINUE;
    }
    return self->answer;
  }
};

std::string CopyExPattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
  return bytes;
}


constexpr std::size_t kCopyExSize = 2 * kCopyFileExChunk + kCopyFileExChunk / 2;

// The chunk a copy with these flags goes in, and a length of two and a half of them.
std::size_t ChunkOf(DWORD flags) { return (flags & COPY_FILE_NO_BUFFERING) ? kCopyFileExUnbufferedChunk : kCopyFileExChunk; }
std::size_t SizeFor(DWORD flags) { return 2 * ChunkOf(flags) + ChunkOf(flags) / 2; }

TEST(CopyFileEx, ReportsEveryChunkWithTheTotalsAndCopiesTheBytes) {
  for (const DWORD flags : {DWORD{0}, COPY_FILE_NO_BUFFERING}) {
    SCOPED_TRACE(flags);
    TempMachine m;
    const std::size_t chunk = ChunkOf(flags), size = SizeFor(flags);
    const std::string bytes = CopyExPattern(size);
    m.WriteFile("drives/C/src.bin", bytes);
    CopyExRecorder rec;
    ASSERT_TRUE(platform::CopyFileExW(L"C:\\src.bin", L"C:\\dst.bin", &CopyExRecorder::Routine, &rec, nullptr, flags))
        << platform::GetLastError();
    EXPECT_EQ(ReadFileBytes(m.DriveC() / "dst.bin"), bytes);
    ASSERT_EQ(rec.reports.size(), 4u);
    EXPECT_EQ(rec.reports[0].reason, CALLBACK_STREAM_SWITCH);
    EXPECT_EQ(rec.reports[0].done, 0u);
    const ULONGLONG want[] = {chunk, 2 * chunk, size};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(rec.reports[i + 1].reason, CALLBACK_CHUNK_FINISHED);
      EXPECT_EQ(rec.reports[i + 1].done, want[i]);
      EXPECT_EQ(rec.reports[i + 1].total, size);
    }
  }
  // Without a routine, and for an empty file (no chunk at all).
  TempMachine m;
  const std::string bytes = CopyExPattern(kCopyExSize);
  m.WriteFile("drives/C/src.bin", bytes);
  m.WriteFile("drives/C/empty.bin", "");
  CopyExRecorder empty;
  EXPECT_TRUE(platform::CopyFileExW(L"C:\\empty.bin", L"C:\\empty2.bin", &CopyExRecorder::Routine, &empty, nullptr, 0));
  ASSERT_EQ(empty.reports.size(), 1u);
  EXPECT_EQ(empty.reports[0].reason, CALLBACK_STREAM_SWITCH);
  EXPECT_TRUE(platform::CopyFileExW(L"C:\\src.bin", L"C:\\dst2.bin", nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(ReadFileBytes(m.DriveC() / "dst2.bin"), bytes);
}

// An unbuffered copy leaves none of the target's bytes in the page cache: each chunk is on the
// volume and dropped before the routine hears of it (mincore of the target counts cached pages;
// the chunk after the one reported may still be on its way), and none once the copy is done.
TEST(CopyFileEx, AnUnbufferedCopyLeavesTheTargetOutOfTheCache) {
  TempMachine m;
  const std::size_t size = SizeFor(COPY_FILE_NO_BUFFERING);
  m.WriteFile("drives/C/src.bin", CopyExPattern(size));
  struct Seen {
    std::filesystem::path target;
    std::vector<std::size_t> cached;  // resident pages of the reported bytes at each chunk's report
  } seen{m.DriveC() / "dst.bin", {}};
  const auto routine = [](LARGE_INTEGER, LARGE_INTEGER done, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD reason,
                          HANDLE, HANDLE, void* data) -> DWORD {
    auto* s = static_cast<Seen*>(data);
    if (reason == CALLBACK_CHUNK_FINISHED)
      s->cached.push_back(ResidentPages(s->target, static_cast<std::uint64_t>(done.QuadPart)));
    return PROGRESS_CONTINUE;
  };
  ASSERT_TRUE(platform::CopyFileExW(L"C:\\src.bin", L"C:\\dst.bin", routine, &seen, nullptr, COPY_FILE_NO_BUFFERING));
  EXPECT_EQ(seen.cached, (std::vector<std::size_t>{0, 0, 0}));
  EXPECT_EQ(ResidentPages(seen.target), 0u);
  // A buffered copy keeps them (what the check above would see without the flag).
  Seen buffered{m.DriveC() / "dst2.bin", {}};
  ASSERT_TRUE(platform::CopyFileExW(L"C:\\src.bin", L"C:\\dst2.bin", routine, &buffered, nullptr, 0));
  ASSERT_FALSE(buffered.cached.empty());
  EXPECT_GT(buffered.cached.back(), 0u);
}

// How a copy is stopped, and what is left of the target.
TEST(CopyFileEx, StopsTable) {
  struct Case {
    const char* what;
    std::size_t at;  // the routine's call that answers
    DWORD answer;
    bool viaFlag;
    bool partialKept;
  };
  const Case cases[] = {
      {"cancel at the stream switch", 0, PROGRESS_CANCEL, false, false},
      {"cancel after the second chunk", 2, PROGRESS_CANCEL, false, false},
      {"cancel flag after the first chunk", 1, PROGRESS_CONTINUE, true, false},
      {"stop after the first chunk keeps what the routine heard of", 1, PROGRESS_STOP, false, true},
  };
  for (const DWORD flags : {DWORD{0}, COPY_FILE_NO_BUFFERING}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      SCOPED_TRACE(flags);
      TempMachine m;
      m.WriteFile("drives/C/src.bin", CopyExPattern(SizeFor(flags)));
      m.WriteFile("drives/C/dst.bin", "old content");
      BOOL cancel = FALSE;
      CopyExRecorder rec;
      rec.answerAt = c.at;
      rec.answer = c.answer;
      if (c.viaFlag) rec.raiseCancel = &cancel;
      EXPECT_FALSE(platform::CopyFileExW(L"C:\\src.bin", L"C:\\dst.bin", &CopyExRecorder::Routine, &rec, &cancel, flags));
      EXPECT_EQ(platform::GetLastError(), ERROR_REQUEST_ABORTED);
      EXPECT_EQ(rec.reports.size(), c.at + 1) << "no report after the stop";
      EXPECT_EQ(std::filesystem::exists(m.DriveC() / "dst.bin"), c.partialKept);
      if (c.partialKept) {
        EXPECT_EQ(std::filesystem::file_size(m.DriveC() / "dst.bin"), ChunkOf(flags));
      }
    }
  }
}

TEST(CopyFileEx, AFullVolumeFailsWithDiskFullAndLeavesNoTarget) {
  // The volume says it has less room than the file needs: nothing is written.
  {
    TempMachine m("[drives]\nD=drives/D\n[drive.D]\nFreeBytes=1000000\n");
    std::filesystem::create_directories(m.Root() / "drives" / "D");
    m.WriteFile("drives/C/src.bin", CopyExPattern(kCopyExSize));
    CopyExRecorder rec;
    EXPECT_FALSE(platform::CopyFileExW(L"C:\\src.bin", L"D:\\dst.bin", &CopyExRecorder::Routine, &rec, nullptr,
                                       COPY_FILE_NO_BUFFERING));
    EXPECT_EQ(platform::GetLastError(), ERROR_DISK_FULL);
    EXPECT_TRUE(rec.reports.empty());
    EXPECT_FALSE(std::filesystem::exists(m.Root() / "drives" / "D" / "dst.bin"));
  }
  // The volume fills while the file is written.
  {
    TempMachine m;
    m.WriteFile("drives/C/src.bin", CopyExPattern(kCopyExSize));
    CopyExRecorder rec;
    BOOL ok = TRUE;
    {
      sandpiper::test::ScopedFileSizeLimit limit(kCopyFileExChunk + kCopyFileExChunk / 4);
      ok = platform::CopyFileExW(L"C:\\src.bin", L"C:\\dst.bin", &CopyExRecorder::Routine, &rec, nullptr, 0);
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(platform::GetLastError(), ERROR_DISK_FULL);
    EXPECT_EQ(rec.reports.size(), 2u) << "the stream switch and the first chunk";
    EXPECT_FALSE(std::filesystem::exists(m.DriveC() / "dst.bin"));
  }
}

// CopyFileW on a volume that fills while the file is written: no partial target stays.
TEST(CopyFileEx, CopyFileWLeavesNoPartialTargetWhenTheVolumeFills) {
  TempMachine m;
  m.WriteFile("drives/C/src.bin", CopyExPattern(kCopyExSize));
  m.WriteFile("drives/C/dst.bin", "an older file");
  BOOL ok = TRUE;
  {
    sandpiper::test::ScopedFileSizeLimit limit(kCopyFileExChunk + kCopyFileExChunk / 4);
    ok = platform::CopyFileW(L"C:\\src.bin", L"C:\\dst.bin", FALSE);
  }
  EXPECT_FALSE(ok);
  EXPECT_EQ(platform::GetLastError(), ERROR_DISK_FULL);
  EXPECT_FALSE(std::filesystem::exists(m.DriveC() / "dst.bin"));
}

TEST(CopyFileEx, FlagsAndExistingTargets) {
  TempMachine m;
  m.WriteFile("drives/C/src.bin", "abc");
  m.WriteFile("drives/C/there.bin", "old");
  EXPECT_FALSE(platform::CopyFileExW(L"C:\\src.bin", L"C:\\there.bin", nullptr, nullptr, nullptr,
                                     COPY_FILE_FAIL_IF_EXISTS));
  EXPECT_EQ(platform::GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(ReadFileBytes(m.DriveC() / "there.bin"), "old");
  EXPECT_FALSE(platform::CopyFileExW(L"C:\\src.bin", L"C:\\x.bin", nullptr, nullptr, nullptr, 0x800));
  EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(platform::CopyFileExW(L"C:\\missing.bin", L"C:\\x.bin", nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(platform::GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(platform::CopyFileExW(L"C:\\src.bin", L"C:\\there.bin", nullptr, nullptr, nullptr,
                                    COPY_FILE_NO_BUFFERING | COPY_FILE_RESTARTABLE));
  EXPECT_EQ(ReadFileBytes(m.DriveC() / "there.bin"), "abc");
}

}  // namespace
