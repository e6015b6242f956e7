/*
 * Tests CFileReadWriteBytes and the FileOperations helpers against real files in a TempMachine,
 * addressed by drive paths such as C:\one.bin that map into the machine's drive C folder. Results
 * are checked against std::filesystem, md5sum, and UTF-8 reference files made from the fixtures in
 * SANDPIPER_TEXT_FIXTURE_DIR. Sparse files cover sizes above 4 GiB without writing them, and an
 * open handle covers files held elsewhere.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <fstream>

#include "Utility/CFileReadWriteBytes.h"
#include "Utility/FileOperations.h"
#include "Utility/TextConvert.h"
#include "platform/core/Handles.h"
#include "platform/fs/FileApi.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

using sandpiper::test::ReadFileBytes;
using sandpiper::test::TempMachine;

namespace {

std::filesystem::path Fixture(const char* name) {
  return std::filesystem::path(SANDPIPER_TEXT_FIXTURE_DIR) / name;
}

// The MD5 of a file as md5sum prints it.
std::string md5sum(const std::filesystem::path& p) { return sandpiper::test::RunTool({"md5sum", p.string()}).substr(0, 32); }

// Read fixes the buffer on its first success: a later Read of another file returns the same
// pointer, and Reset only zeroes the size. A failed read fixes nothing, so one.bin can still be
// read after missing.bin.
TEST(CFileReadWriteBytes, ReadsOnceAndKeepsTheFirstFile) {
  TempMachine m;
  m.WriteFile("drives/C/one.bin", std::string("\x01\x00\x02", 3));
  m.WriteFile("drives/C/two.bin", "other");
  CFileReadWriteBytes file;
  EXPECT_EQ(file.Read(L"C:\\missing.bin"), nullptr);
  const unsigned char* bytes = file.Read(L"C:\\one.bin");
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(file.GetSize(), 3);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(bytes[2], 2);
  EXPECT_EQ(bytes[3], 0);  // the extra zero after the data
  EXPECT_EQ(file.Read(L"C:\\two.bin"), bytes);  // a second read returns the first file's bytes
  file.Reset();
  EXPECT_EQ(file.GetSize(), 0);
  EXPECT_EQ(file.Read(L"C:\\two.bin"), bytes);  // the bytes stay after Reset
}

// An empty file still gives a readable buffer holding the extra zero.
TEST(CFileReadWriteBytes, EmptyFileGivesOneZeroByte) {
  TempMachine m;
  m.WriteFile("drives/C/empty", "");
  CFileReadWriteBytes file;
  const unsigned char* bytes = file.Read(L"C:\\empty");
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(file.GetSize(), 0);
  EXPECT_EQ(bytes[0], 0);
}

TEST(CFileReadWriteBytes, FilesOfTwoGibibytesAreRefusedNotCut) {
  TempMachine m;
  {
    std::ofstream(m.DriveC() / "big.bin").close();
    // The file is 4 GiB plus 16 bytes. A size cut to 32 bits would read as 16, so nullptr here
    // shows the full size is checked.
    std::filesystem::resize_file(m.DriveC() / "big.bin", (4ull << 30) + 16);  // sparse
  }
  CFileReadWriteBytes file;
  EXPECT_EQ(file.Read(L"C:\\big.bin"), nullptr);
  EXPECT_EQ(file.GetSize(), 0);
}

TEST(CFileReadWriteBytes, WritesTruncatesAndAppends) {
  TempMachine m;
  std::string data(10000, '\0');
  // Byte i is i*7+3 modulo 256, so the data holds every byte value and no long runs.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
  {
    std::ofstream ref(m.Root() / "ref.bin", std::ios::binary);
    ref << data;
  }
  CFileReadWriteBytes file;
  // The last argument false truncates and true appends, as the sizes below show.
  ASSERT_TRUE(file.Write(L"C:\\out.bin", data.data(), data.size(), false));
  EXPECT_EQ(file.GetPath(), L"C:\\out.bin");
  EXPECT_EQ(file.GetWritten(), 10000);
  EXPECT_EQ(md5sum(m.DriveC() / "out.bin"), md5sum(m.Root() / "ref.bin"));
  ASSERT_TRUE(file.Write(L"C:\\out.bin", nullptr, 0, true));
  EXPECT_EQ(std::filesystem::file_size(m.DriveC() / "out.bin"), 10000u);  // append with nothing keeps it
  ASSERT_TRUE(file.WriteString(L"C:\\out.bin", "tail", true));
  EXPECT_EQ(std::filesystem::file_size(m.DriveC() / "out.bin"), 10004u);
  EXPECT_EQ(file.GetWritten(), 10004);
  ASSERT_TRUE(file.Write(L"C:\\out.bin", data.data(), 0, false));
  EXPECT_EQ(std::filesystem::file_size(m.DriveC() / "out.bin"), 0u);  // zero length truncates
  // A missing parent folder is not created, so the write fails.
  EXPECT_FALSE(file.Write(L"C:\\nofolder\\x.bin", data.data(), 1, false));
}

TEST(FileOperations, WriteBytesToFile) {
  TempMachine m;
  // Zero length, an empty path or null data all give 0 and create no file.
  EXPECT_EQ(WriteBytesToFile(L"C:\\w.bin", "abc", 0), 0);
  EXPECT_FALSE(std::filesystem::exists(m.DriveC() / "w.bin"));
  EXPECT_EQ(WriteBytesToFile(L"", "abc", 3), 0);
  EXPECT_EQ(WriteBytesToFile(L"C:\\w.bin", nullptr, 3), 0);
  EXPECT_EQ(WriteBytesToFile(L"C:\\w.bin", "abc", 3), 1);
  EXPECT_EQ(ReadFileBytes(m.DriveC() / "w.bin"), "abc");
  // A second write replaces the content rather than appending to it.
  EXPECT_EQ(WriteBytesToFile(L"C:\\w.bin", "z", 1), 1);
  EXPECT_EQ(ReadFileBytes(m.DriveC() / "w.bin"), "z");
  EXPECT_EQ(WriteBytesToFile(L"C:\\no\\w.bin", "z", 1), 0);
}

TEST(FileOperations, DeleteCopyAndMovePaths) {
  TempMachine m;
  m.WriteFile("drives/C/tmp/x/a.txt", "A");
  m.WriteFile("drives/C/tmp/x/sub/b.txt", "B");
  m.WriteFile("drives/C/tmp/y.log", "Y");
  m.WriteFile("drives/C/tmp/z.log", "Z");
  // Both slash forms work, and the copy creates C:/backup/x with its subfolders.
  ASSERT_TRUE(CopyPath(L"C:/tmp/x", L"C:/backup/x", false));
  EXPECT_EQ(ReadFileBytes(m.DriveC() / "backup/x/sub/b.txt"), "B");
  // The file is copied into backup\x, which already holds a.txt, so with the flag true the new
  // copy is named a (2).txt.
  ASSERT_TRUE(CopyPath(L"C:\\tmp\\x\\a.txt", L"C:\\backup\\x", true));
  EXPECT_EQ(ReadFileBytes(m.DriveC() / "backup/x/a (2).txt"), "A");
  // A wildcard moves every match into C:\logs, which did not exist before.
  ASSERT_TRUE(MovePath(L"C:\\tmp\\*.log", L"C:\\logs", false));
  EXPECT_EQ(ReadFileBytes(m.DriveC() / "logs/z.log"), "Z");
  EXPECT_FALSE(std::filesystem::exists(m.DriveC() / "tmp/y.log"));
  // Deleting a folder leaves its parent; a second delete of the gone folder returns false.
  ASSERT_TRUE(DeletePath(L"C:/tmp/x"));
  EXPECT_FALSE(std::filesystem::exists(m.DriveC() / "tmp/x"));
  EXPECT_TRUE(std::filesystem::exists(m.DriveC() / "tmp"));
  EXPECT_FALSE(DeletePath(L"C:/tmp/x"));
  // A wildcard delete empties the folder but keeps it.
  ASSERT_TRUE(DeletePath(L"C:\\logs\\*.log"));
  EXPECT_TRUE(std::filesystem::is_empty(m.DriveC() / "logs"));
  // Refused: nothing is touched.
  EXPECT_FALSE(DeletePath(L""));
  EXPECT_FALSE(DeletePath(L"C:\\"));
  EXPECT_FALSE(DeletePath(L"c:/"));
  EXPECT_TRUE(std::filesystem::exists(m.DriveC() / "backup/x/a.txt"));
}

TEST(FileOperations, SizesAndAccess) {
  TempMachine m;
  m.WriteFile("drives/C/s.bin", std::string(1234, 's'));
  // -1 marks a missing file, a null path and a folder; sizes beyond 32 bits come back whole.
  EXPECT_EQ(GetFileSizeByPath(L"C:\\s.bin"), 1234);
  EXPECT_EQ(GetFileSizeByPath(L"C:\\none.bin"), -1);
  EXPECT_EQ(GetFileSizeByPath(nullptr), -1);
  EXPECT_EQ(GetFileSizeByPath(L"C:\\"), -1);  // a folder does not open as a file
  {
    std::ofstream(m.DriveC() / "huge.bin").close();
    std::filesystem::resize_file(m.DriveC() / "huge.bin", 5ull << 30);  // sparse 5 GiB
  }
  EXPECT_EQ(GetFileSizeByPath(L"C:\\huge.bin"), static_cast<std::int64_t>(5ull << 30));

  EXPECT_TRUE(IsFileReadable(L"C:\\s.bin"));
  EXPECT_TRUE(IsFileWritable(L"C:\\s.bin"));
  // This handle shares read and write, yet both checks fail while it is open, so they need the
  // file not to be open anywhere else.
  HANDLE h = platform::CreateFileW(L"C:\\s.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(IsFileReadable(L"C:\\s.bin"));  // held open elsewhere
  EXPECT_FALSE(IsFileWritable(L"C:\\s.bin"));
  platform::CloseHandle(h);
  EXPECT_TRUE(IsFileReadable(L"C:\\s.bin"));
  EXPECT_FALSE(IsFileReadable(L"C:\\none"));
}

TEST(FileOperations, ReadsUtf16TextAcrossPieces) {
  TempMachine m;
  std::filesystem::copy_file(Fixture("utf16le.txt"), m.DriveC() / "u.txt");
  std::wstring text;
  ASSERT_TRUE(ReadWideTextFile(L"C:\\u.txt", text));
  // The reference is iconv's UTF-8 form of the same file; the mark stays as U+FEFF.
  EXPECT_EQ(text, Utf8ToWide(ReadFileBytes(Fixture("utf16le.utf8.txt"))));
  EXPECT_EQ(text[0], L'\uFEFF');
  // wchar_t holds the whole code point here, so the reader joins the two surrogate halves even
  // across its pieces.
  EXPECT_EQ(text[258], static_cast<wchar_t>(0x1F600));  // its halves lie in two pieces
  EXPECT_FALSE(ReadWideTextFile(L"C:\\none.txt", text));
  // A failed read leaves the text empty.
  EXPECT_TRUE(text.empty());
  // A NUL ends its piece.
  std::string withNul = std::string("a\0b\0\0\0c\0", 8);
  m.WriteFile("drives/C/n.txt", withNul);
  ASSERT_TRUE(ReadWideTextFile(L"C:\\n.txt", text));
  EXPECT_EQ(text, L"ab");
}

TEST(FileOperations, ReadsGbkTextWithoutTouchingTheLocale) {
  TempMachine m;
  std::filesystem::copy_file(Fixture("gbk.txt"), m.DriveC() / "g.txt");
  const std::string before = std::setlocale(LC_ALL, nullptr);
  // The stale content shows that the read replaces the text rather than appending to it.
  std::wstring text = L"stale";
  ASSERT_TRUE(ReadGbkFileToString(L"C:\\g.txt", text));
  const std::wstring expected = Utf8ToWide(ReadFileBytes(Fixture("gbk.utf8.txt")));
  EXPECT_EQ(text, expected);
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
  EXPECT_FALSE(ReadGbkFileToString(L"", text));
  EXPECT_FALSE(ReadGbkFileToString(L"C:\\none.txt", text));

  const std::size_t fileBytes = std::filesystem::file_size(m.DriveC() / "g.txt");
  std::vector<char16_t> buffer(200, u'#');
  // The size is given in bytes: 200 units times 2.
  ASSERT_TRUE(ReadGbkFileToBuffer(L"C:\\g.txt", buffer.data(), buffer.size() * 2));
  EXPECT_EQ(std::u16string(buffer.data(), expected.size()), std::u16string(expected.begin(), expected.end()));
  EXPECT_EQ(buffer[expected.size()], u'#');  // no terminator added
  // The file must be smaller than the buffer, and its text must fit.
  EXPECT_FALSE(ReadGbkFileToBuffer(L"C:\\g.txt", buffer.data(), fileBytes));
  // One byte more than the file passes the size rule, yet the converted text still needs more
  // room.
  EXPECT_FALSE(ReadGbkFileToBuffer(L"C:\\g.txt", buffer.data(), fileBytes + 1));
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
}

}  // namespace
