/*
 * Exercises the platform's Win32 file, folder, volume and known-folder calls against a throwaway
 * machine whose drives are host folders, such as drives/C under the machine root. Each test builds
 * its own TempMachine, makes host files or settings, calls the Win32-style function and checks
 * both its return value and GetLastError. Where it matters, the test also inspects the host file
 * directly through DriveC() or Root(). The Win32 error is read straight after the call it belongs
 * to, because any later call may overwrite it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <fstream>
#include <set>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/KnownFolders.h"
#include "platform/fs/Volume.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

using namespace platform;
using sandpiper::test::ReadFileBytes;
using sandpiper::test::TempMachine;

namespace {

// Collects every name matching the pattern, in the order the listing yields them; callers compare
// against ordered vectors, so the enumeration order is part of what is tested.
std::vector<std::wstring> listNames(const wchar_t* pattern) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileW(pattern, &d);
  // A failed first lookup yields an empty list, so this helper cannot tell "no match" from "no
  // folder"; tests that need the error call FindFirstFileW themselves.
  if (h == INVALID_HANDLE_VALUE) return names;
  do names.push_back(d.cFileName);
  while (FindNextFileW(h, &d));
  // The loop must end because the names ran out, not because FindNextFileW failed, and the error
  // is checked before FindClose can overwrite it.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(h));
  return names;
}

// Round trip on one handle: 11 bytes written, a seek to 6 leaves 5 to read, a read at the end
// succeeds with 0 bytes, and truncation shortens the host file.
TEST(FileApi, CreateReadWriteSeekAndSize) {
  TempMachine m;
  // Taken before the open so that the final check proves CloseHandle released the handle's slot.
  const std::size_t handlesBefore = OpenHandleCount();
  HANDLE h = CreateFileW(L"C:\\data.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
  EXPECT_EQ(n, 11u);
  LARGE_INTEGER pos{}, where{};
  pos.QuadPart = 6;
  ASSERT_TRUE(SetFilePointerEx(h, pos, &where, FILE_BEGIN));
  EXPECT_EQ(where.QuadPart, 6);
  char buf[16] = {};
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(std::string(buf, n), "world");
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 0u);  // end of file
  LARGE_INTEGER size{};
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 11);
  // SetFilePointer returns the new low 32 bits of the position, and SetEndOfFile cuts the file
  // there, leaving 5 bytes, "hello".
  EXPECT_EQ(SetFilePointer(h, 5, nullptr, FILE_BEGIN), 5u);
  ASSERT_TRUE(SetEndOfFile(h));
  // The sentinel 99 proves GetFileSize writes the high half rather than leaving it untouched.
  DWORD high = 99;
  EXPECT_EQ(GetFileSize(h, &high), 5u);
  EXPECT_EQ(high, 0u);
  // From position 5, a move of -100 would land at -95, before the start, so the call must fail.
  pos.QuadPart = -100;
  EXPECT_FALSE(SetFilePointerEx(h, pos, nullptr, FILE_CURRENT));
  ASSERT_TRUE(CloseHandle(h));
  // Checked on the host file to show the truncation reached the disk, not just the handle's view.
  EXPECT_EQ(ReadFileBytes(m.DriveC() / "data.bin"), "hello");
  EXPECT_EQ(OpenHandleCount(), handlesBefore);
}

TEST(FileApi, DispositionsAndTheirErrors) {
  TempMachine m;
  m.WriteFile("drives/C/a.txt", "abc");
  HANDLE h = CreateFileW(L"C:\\a.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  h = CreateFileW(L"C:\\missing.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The parent folder is missing, so the error is PATH_NOT_FOUND rather than FILE_NOT_FOUND.
  h = CreateFileW(L"C:\\nofolder\\x.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // A different case still finds a.txt, and OPEN_ALWAYS reports the existing file through
  // ERROR_ALREADY_EXISTS while still succeeding.
  h = CreateFileW(L"C:\\A.TXT", GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(h);
  EXPECT_EQ(ReadFileBytes(m.DriveC() / "a.txt"), "abc");  // OPEN_ALWAYS keeps the bytes
  h = CreateFileW(L"C:\\a.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(h);
  EXPECT_EQ(ReadFileBytes(m.DriveC() / "a.txt"), "");  // CREATE_ALWAYS truncates
  // A folder opens only with backup semantics.
  EXPECT_EQ(CreateFileW(L"C:\\", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // With backup semantics, even zero access rights open the folder.
  h = CreateFileW(L"C:\\", 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  // Read-only files refuse writers.
  ASSERT_TRUE(SetFileAttributesW(L"C:\\a.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(GetFileAttributesW(L"C:\\a.txt") & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(CreateFileW(L"C:\\a.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// Covers the share-mode rules between concurrent handles, including DeleteFileW, which counts as
// an open that needs delete sharing.
TEST(FileApi, SharingModesBetweenHandles) {
  TempMachine m;
  m.WriteFile("drives/C/s.txt", "x");
  HANDLE reader = CreateFileW(L"C:\\s.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  HANDLE second = CreateFileW(L"C:\\s.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(second, INVALID_HANDLE_VALUE);
  CloseHandle(second);
  // The reader shared only reading, so a new writer is refused even though the writer itself would
  // share everything.
  EXPECT_EQ(CreateFileW(L"C:\\s.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                        nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // Sharing nothing conflicts with the reader already open, even for a read-only request.
  EXPECT_EQ(CreateFileW(L"C:\\s.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // The open reader did not share deletion, so the delete is refused and the file survives.
  EXPECT_FALSE(DeleteFileW(L"C:\\s.txt"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(reader);
  // A file open for writing refuses a second open that shares only reading, even a reader.
  HANDLE writer = CreateFileW(L"C:\\s.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  // The existing writer's access must be allowed by the newcomer's share mode; sharing read alone
  // excludes it.
  EXPECT_EQ(CreateFileW(L"C:\\s.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  HANDLE sharing = CreateFileW(L"C:\\s.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               0, nullptr);
  EXPECT_NE(sharing, INVALID_HANDLE_VALUE);
  CloseHandle(sharing);
  CloseHandle(writer);
  // Once every handle is closed, an exclusive open works again, which shows the closes cleared the
  // sharing state.
  HANDLE exclusive = CreateFileW(L"C:\\s.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(exclusive, INVALID_HANDLE_VALUE);
  CloseHandle(exclusive);
  EXPECT_TRUE(DeleteFileW(L"C:\\s.txt"));
}

TEST(FileApi, DeleteOnCloseRemovesTheFile) {
  TempMachine m;
  HANDLE h = CreateFileW(L"C:\\t.tmp", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The file is visible on the host while the handle is open and goes away on CloseHandle.
  EXPECT_TRUE(std::filesystem::exists(m.DriveC() / "t.tmp"));
  CloseHandle(h);
  EXPECT_FALSE(std::filesystem::exists(m.DriveC() / "t.tmp"));
}

TEST(FileApi, ListingWithWildcardsAndDots) {
  TempMachine m;
  m.WriteFile("drives/C/w/b.WIM", "12345");
  m.WriteFile("drives/C/w/a.wim", "1");
  m.WriteFile("drives/C/w/c.esd", "");
  std::filesystem::create_directories(m.DriveC() / "w/sub");
  // A non-root folder lists "." and ".." first, and names keep their host spelling, such as b.WIM.
  EXPECT_EQ(listNames(L"C:\\w\\*"), (std::vector<std::wstring>{L".", L"..", L"a.wim", L"b.WIM", L"c.esd", L"sub"}));
  // A lowercase drive letter, forward slashes and a differently cased folder all resolve, and
  // *.wim matches b.WIM without regard to case.
  EXPECT_EQ(listNames(L"c:/W/*.wim"), (std::vector<std::wstring>{L"a.wim", L"b.WIM"}));
  EXPECT_EQ(listNames(L"\\\\?\\C:\\w\\*.esd"), std::vector<std::wstring>{L"c.esd"});
  // A drive root lists no dots.
  auto root = listNames(L"C:\\*");
  EXPECT_EQ(root, std::vector<std::wstring>{L"w"});
  WIN32_FIND_DATAW d;
  // An exact name in another case finds the entry and reports the host's spelling and its 5-byte
  // size.
  HANDLE h = FindFirstFileW(L"C:\\w\\B.wim", &d);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(d.cFileName, L"b.WIM");
  EXPECT_EQ(d.nFileSizeLow, 5u);
  EXPECT_EQ(d.nFileSizeHigh, 0u);
  EXPECT_FALSE(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  FindClose(h);
  // No match in an existing folder gives FILE_NOT_FOUND; a missing folder gives PATH_NOT_FOUND.
  EXPECT_EQ(FindFirstFileW(L"C:\\w\\*.iso", &d), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FindFirstFileW(L"C:\\nowhere\\*", &d), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(FileApi, SymbolicLinksListAsReparsePoints) {
  TempMachine m;
  std::filesystem::create_directories(m.DriveC() / "loop/inner");
  // The link points back at its own ancestor, making a cycle; the lookup below must report the
  // link itself rather than walk into it.
  std::filesystem::create_directory_symlink(m.DriveC() / "loop", m.DriveC() / "loop/inner/back");
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileW(L"C:\\loop\\inner\\back", &d);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_TRUE(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  // The entry reported is the link, not the folder it points to, so its size is 0.
  EXPECT_EQ(d.nFileSizeLow, 0u);
  FindClose(h);
}

// FILE_FLAG_OPEN_REPARSE_POINT follows no link in the last name: every disposition that meets a
// link there (to a file, to a folder, to nothing) fails with ERROR_STOPPED_ON_SYMLINK (CREATE_NEW
// with ERROR_FILE_EXISTS) and nothing is created, emptied or written anywhere; a file that is no
// link opens as ever, and a link on the way to the last name is still followed. Without the flag
// the link is followed.
TEST(FileApi, OpenReparsePointFollowsNoLinkInTheLastName) {
  TempMachine m;
  m.WriteFile("drives/C/doc.txt", "forty bytes of a document nobody may lose");
  std::filesystem::create_directories(m.DriveC() / "folder");
  std::filesystem::create_directories(m.DriveC() / "dl");
  // Three last-name links (to a file, to a folder, to a missing target) plus "via", a link used as
  // a middle component.
  std::filesystem::create_symlink(m.DriveC() / "doc.txt", m.DriveC() / "dl/to-file");
  std::filesystem::create_directory_symlink(m.DriveC() / "folder", m.DriveC() / "dl/to-folder");
  std::filesystem::create_symlink(m.DriveC() / "nowhere.txt", m.DriveC() / "dl/to-nothing");
  std::filesystem::create_directory_symlink(m.DriveC() / "dl", m.DriveC() / "via");
  const auto before = ReadFileBytes(m.DriveC() / "doc.txt");
  // TO-FILE checks that a link is still recognised when found through a case-insensitive match.
  for (const wchar_t* name : {L"C:\\dl\\to-file", L"C:\\dl\\TO-FILE", L"C:\\dl\\to-folder", L"C:\\dl\\to-nothing",
                              L"C:\\via\\to-file"}) {
    for (const DWORD disposition : {CREATE_NEW, CREATE_ALWAYS, OPEN_EXISTING, OPEN_ALWAYS, TRUNCATE_EXISTING}) {
      SCOPED_TRACE(testing::Message() << std::filesystem::path(name).string() << " " << disposition);
      // Clearing the error first stops a value left by an earlier iteration from satisfying the
      // check.
      SetLastError(0);
      HANDLE h = CreateFileW(name, GENERIC_WRITE, 0, nullptr, disposition,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      EXPECT_EQ(h, INVALID_HANDLE_VALUE);
      // An unexpected success is closed so that its exclusive open cannot disturb later
      // iterations.
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
      // A new file cannot be made where any entry is, a link included.
      EXPECT_EQ(GetLastError(), disposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_STOPPED_ON_SYMLINK);
    }
  }
  // No disposition may have reached a target: the document is unchanged, the dangling target was
  // not created and the linked folder stays empty.
  EXPECT_EQ(ReadFileBytes(m.DriveC() / "doc.txt"), before);
  EXPECT_FALSE(std::filesystem::exists(m.DriveC() / "nowhere.txt"));
  EXPECT_TRUE(std::filesystem::is_empty(m.DriveC() / "folder"));

  // A plain file, and a new one behind a link on the way.
  HANDLE h = CreateFileW(L"C:\\via\\plain.bin", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(h, "abc", 3, &written, nullptr));
  CloseHandle(h);
  // Opening through dl directly finds the same file, confirming where the write went.
  h = CreateFileW(L"C:\\dl\\plain.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                  nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(ReadFileBytes(m.DriveC() / "dl/plain.bin"), "abc");

  // The link itself can then go, and a file take its place.
  ASSERT_TRUE(DeleteFileW(L"C:\\dl\\to-file"));
  EXPECT_EQ(ReadFileBytes(m.DriveC() / "doc.txt"), before);
  h = CreateFileW(L"C:\\dl\\to-file", GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_FALSE(std::filesystem::is_symlink(m.DriveC() / "dl/to-file"));

  // Without the flag a link on the drive is followed.
  h = CreateFileW(L"C:\\dl\\to-nothing", GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(std::filesystem::exists(m.DriveC() / "nowhere.txt"));
}

TEST(FileApi, CopyAndMoveFiles) {
  // The settings text maps drive D; its host folder is created below because the mapping alone
  // does not make it.
  TempMachine m("[drives]\nD=drives/D\n");
  std::filesystem::create_directories(m.Root() / "drives/D");
  m.WriteFile("drives/C/src.txt", "payload");
  // TRUE means fail if the target exists, which the second copy then relies on.
  ASSERT_TRUE(CopyFileW(L"C:\\src.txt", L"C:\\copy.txt", TRUE));
  EXPECT_EQ(ReadFileBytes(m.DriveC() / "copy.txt"), "payload");
  EXPECT_FALSE(CopyFileW(L"C:\\src.txt", L"C:\\copy.txt", TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  // A folder, here the drive root, cannot be copied as a file.
  EXPECT_FALSE(CopyFileW(L"C:\\", L"C:\\x", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  // Without MOVEFILE_REPLACE_EXISTING an existing target stops the move.
  EXPECT_FALSE(MoveFileExW(L"C:\\copy.txt", L"C:\\src.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  ASSERT_TRUE(MoveFileExW(L"C:\\copy.txt", L"C:\\renamed.txt", 0));
  EXPECT_FALSE(std::filesystem::exists(m.DriveC() / "copy.txt"));
  // Another drive is another volume: a file needs MOVEFILE_COPY_ALLOWED, a folder cannot go.
  EXPECT_FALSE(MoveFileExW(L"C:\\renamed.txt", L"D:\\r.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
  ASSERT_TRUE(MoveFileExW(L"C:\\renamed.txt", L"D:\\r.txt", MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(ReadFileBytes(m.Root() / "drives/D/r.txt"), "payload");
  EXPECT_FALSE(std::filesystem::exists(m.DriveC() / "renamed.txt"));
  std::filesystem::create_directories(m.DriveC() / "folder");
  EXPECT_FALSE(MoveFileExW(L"C:\\folder", L"D:\\folder", MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
  // Moves scheduled for reboot are not supported, so they fail instead of being silently dropped.
  EXPECT_FALSE(MoveFileExW(L"C:\\src.txt", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(FileApi, FoldersAndAttributes) {
  TempMachine m;
  // CreateDirectoryW makes no missing parents, so C:\a must exist first.
  EXPECT_FALSE(CreateDirectoryW(L"C:\\a\\b", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  ASSERT_TRUE(CreateDirectoryW(L"C:\\a", nullptr));
  // A name differing only in case already exists.
  EXPECT_FALSE(CreateDirectoryW(L"C:\\A", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  m.WriteFile("drives/C/a/f", "1");
  EXPECT_FALSE(RemoveDirectoryW(L"C:\\a"));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  // DeleteFileW refuses folders, so a folder is never removed through it.
  EXPECT_FALSE(DeleteFileW(L"C:\\a"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(PathIsDirectoryW(L"c:\\A"));
  EXPECT_TRUE(PathFileExistsW(L"C:\\a\\F"));
  EXPECT_FALSE(PathIsDirectoryW(L"C:\\a\\f"));
  EXPECT_EQ(GetFileAttributesW(L"C:\\none"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A UNC path is not mapped to any drive, so it has no attributes.
  EXPECT_EQ(GetFileAttributesW(L"\\\\server\\share"), INVALID_FILE_ATTRIBUTES);
}

// Hidden and system are stored beside the entry (files and folders alike), read back by
// GetFileAttributesW and the listing, and cleared again; read-only stays the write permission.
TEST(FileApi, HiddenAndSystemAreKeptForFilesAndFolders) {
  TempMachine m;
  ASSERT_TRUE(CreateDirectoryW(L"C:\\$$Sandpiper$$", nullptr));
  m.WriteFile("drives/C/f.txt", "1");
  // Each case sets an attribute mix on a path and names the bit the entry always carries, such as
  // DIRECTORY for folders.
  struct Case {
    const wchar_t* path;
    DWORD set;
    DWORD kind;  // what the entry is besides what was set
  } cases[] = {
      {L"C:\\$$Sandpiper$$", FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_DIRECTORY},
      {L"C:\\$$SANDPIPER$$", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_DIRECTORY},
      {L"C:\\f.txt", FILE_ATTRIBUTE_HIDDEN, 0},
      {L"C:\\f.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY, 0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SetFileAttributesW(c.path, c.set)) << GetLastError();
    const DWORD a = GetFileAttributesW(c.path);
    // Only these four bits are compared, since other bits, such as ARCHIVE on files, may be
    // reported as well.
    EXPECT_EQ(a & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY),
              c.set | c.kind)
        << a;
    WIN32_FIND_DATAW d;
    HANDLE h = FindFirstFileW(c.path, &d);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The listing must report exactly the same full attribute value as GetFileAttributesW.
    EXPECT_EQ(d.dwFileAttributes, a);
    FindClose(h);
  }
  // The record is the platform's own extended attribute.
  char value[4] = {};
  // The folder was last given HIDDEN | SYSTEM, which is 0x6 and fits in the first byte of the
  // 4-byte record.
  ASSERT_EQ(::getxattr((m.DriveC() / "$$Sandpiper$$").c_str(), "user.sandpiper.attributes", value, 4), 4);
  EXPECT_EQ(value[0], static_cast<char>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  // NORMAL clears the stored bits: the folder then reports only DIRECTORY and the file only
  // ARCHIVE, with read-only gone as well.
  ASSERT_TRUE(SetFileAttributesW(L"C:\\$$Sandpiper$$", FILE_ATTRIBUTE_NORMAL));
  ASSERT_TRUE(SetFileAttributesW(L"C:\\f.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(L"C:\\$$Sandpiper$$"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(L"C:\\f.txt"), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_FALSE(SetFileAttributesW(L"C:\\none", FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(FileApi, FullPathNamesByText) {
  TempMachine m;
  wchar_t buf[MAX_PATH];
  wchar_t* part = nullptr;
  // "." is dropped and "b\.." cancels, giving C:\a\c.txt; the 10 returned excludes the NUL, and
  // the file part points at c.txt.
  EXPECT_EQ(GetFullPathNameW(L"C:/a/./b/../c.txt", MAX_PATH, buf, &part), 10u);
  EXPECT_STREQ(buf, L"C:\\a\\c.txt");
  EXPECT_STREQ(part, L"c.txt");
  // ".." at a drive root stays at the root, giving C:\x.
  EXPECT_EQ(GetFullPathNameW(L"C:\\..\\x", MAX_PATH, buf, nullptr), 4u);
  EXPECT_STREQ(buf, L"C:\\x");
  EXPECT_EQ(GetFullPathNameW(L"\\\\?\\C:\\a\\..", MAX_PATH, buf, nullptr), 11u);
  EXPECT_STREQ(buf, L"\\\\?\\C:\\a\\..");
  EXPECT_EQ(GetFullPathNameW(L"C:\\abc", 3, buf, nullptr), 7u);  // size needed with the NUL
  // One character too small: the size needed, and nothing written into or past the buffer.
  wchar_t guarded[16];
  std::fill(std::begin(guarded), std::end(guarded), L'#');
  part = guarded;
  // Six characters need 7 slots, so a buffer of 6 is one short: the needed size comes back and no
  // slot changes.
  EXPECT_EQ(GetFullPathNameW(L"C:\\abc", 6, guarded, &part), 7u);
  EXPECT_EQ(std::wstring(guarded, 16), std::wstring(16, L'#'));
  EXPECT_EQ(part, guarded);  // the file part is not set either
  // With exactly 7 slots the copy fits, returns the length 6, and slot 7 keeps its guard
  // character.
  EXPECT_EQ(GetFullPathNameW(L"C:\\abc", 7, guarded, &part), 6u);
  EXPECT_STREQ(guarded, L"C:\\abc");
  EXPECT_EQ(guarded[7], L'#');
  // Relative names join the current folder.
  std::filesystem::create_directories(m.DriveC() / "work");
  // Changing the current folder moves the host process's working folder, so it is restored at the
  // end for later tests.
  auto old = std::filesystem::current_path();
  ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\work"));
  EXPECT_EQ(GetCurrentDirectoryW(MAX_PATH, buf), 7u);
  EXPECT_STREQ(buf, L"C:\\work");
  // From C:\work, "..\x\y" climbs to the root and gives C:\x\y.
  GetFullPathNameW(L"..\\x\\y", MAX_PATH, buf, nullptr);
  EXPECT_STREQ(buf, L"C:\\x\\y");
  // A leading backslash means the root of the current drive.
  GetFullPathNameW(L"\\top", MAX_PATH, buf, nullptr);
  EXPECT_STREQ(buf, L"C:\\top");
  std::filesystem::current_path(old);
}

TEST(FileApi, TempFileNames) {
  TempMachine m;
  std::filesystem::create_directories(m.DriveC() / "tmp");
  wchar_t name[MAX_PATH];
  // With a nonzero unique number, the name is built from the first three prefix characters, the
  // number in hex and .TMP, that number is returned, and no file is created.
  EXPECT_EQ(GetTempFileNameW(L"C:\\tmp", L"Tidewell", 0x1A2B, name), 0x1A2Bu);
  EXPECT_STREQ(name, L"C:\\tmp\\Tid1A2B.TMP");
  EXPECT_FALSE(std::filesystem::exists(m.DriveC() / "tmp/Tid1A2B.TMP"));
  std::set<std::wstring> seen;
  for (int i = 0; i < 3; ++i) {
    // With 0, each call picks a free name and creates the file; the set proves three calls gave
    // three names, and the trailing backslash is accepted.
    UINT n = GetTempFileNameW(L"C:\\tmp\\", L"ab", 0, name);
    ASSERT_NE(n, 0u);
    EXPECT_TRUE(PathFileExistsW(name));
    EXPECT_TRUE(seen.insert(name).second);
  }
  // A missing folder yields 0 with ERROR_DIRECTORY.
  EXPECT_EQ(GetTempFileNameW(L"C:\\missing", L"x", 0, name), 0u);
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
}

TEST(FileApi, RuntimeCallsOverTheDriveMap) {
  TempMachine m;
  m.WriteFile("drives/C/r.bin", std::string(300, 'z'));
  // C runtime calls map drive paths the same way, including the case-insensitive match of R.BIN.
  std::FILE* f = _wfopen(L"C:\\R.BIN", L"rb");
  ASSERT_NE(f, nullptr);
  std::fseek(f, 0, SEEK_END);
  EXPECT_EQ(std::ftell(f), 300);
  std::fclose(f);
  struct _stat64 st {};
  ASSERT_EQ(_wstat64(L"C:\\r.bin", &st), 0);
  EXPECT_EQ(st.st_size, 300);
  EXPECT_EQ(_wstat64(L"C:\\none", &st), -1);
  // The sentinel 1 shows that the disable call overwrites the value with nullptr, which the revert
  // then accepts.
  void* old = reinterpret_cast<void*>(1);
  EXPECT_TRUE(Wow64DisableWow64FsRedirection(&old));
  EXPECT_EQ(old, nullptr);
  EXPECT_TRUE(Wow64RevertWow64FsRedirection(old));
}

TEST(Volume, FreeSpaceTypeAndLabelFromMachineIni) {
  TempMachine m(
      "[drives]\nE=drives/E\n[drive.E]\nType=removable\nFileSystem=FAT32\nLabel=USB\nSerial=C0FFEE\n"
      "TotalBytes=1000\nFreeBytes=600\nAvailableBytes=500\n");
  std::filesystem::create_directories(m.Root() / "drives/E/dir");
  ULARGE_INTEGER avail{}, total{}, free{};
  // A subfolder answers with its drive's figures from the settings text: 500 available, 1000
  // total, 600 free.
  ASSERT_TRUE(GetDiskFreeSpaceExW(L"E:\\dir", &avail, &total, &free));
  EXPECT_EQ(avail.QuadPart, 500u);
  EXPECT_EQ(total.QuadPart, 1000u);
  EXPECT_EQ(free.QuadPart, 600u);
  // The folder must exist even when only one figure is asked for.
  EXPECT_FALSE(GetDiskFreeSpaceExW(L"E:\\missing", &avail, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // Without figures in machine.ini the host file system answers.
  ASSERT_TRUE(GetDiskFreeSpaceExW(L"C:\\", &avail, &total, &free));
  EXPECT_GT(total.QuadPart, 0u);
  EXPECT_LE(free.QuadPart, total.QuadPart);

  EXPECT_EQ(GetDriveTypeW(L"E:\\"), DRIVE_REMOVABLE);
  EXPECT_EQ(GetDriveTypeW(L"C:\\"), DRIVE_FIXED);
  EXPECT_EQ(GetDriveTypeA("c:"), DRIVE_FIXED);
  EXPECT_EQ(GetDriveTypeW(L"Q:\\"), DRIVE_NO_ROOT_DIR);
  // Only a drive root names a drive; a folder path below the root gives DRIVE_NO_ROOT_DIR.
  EXPECT_EQ(GetDriveTypeW(L"C:\\Windows\\"), DRIVE_NO_ROOT_DIR);

  wchar_t label[32], fsName[32];
  DWORD serial = 0, maxLen = 0, flags = 0;
  ASSERT_TRUE(GetVolumeInformationW(L"E:\\", label, 32, &serial, &maxLen, &flags, fsName, 32));
  EXPECT_STREQ(label, L"USB");
  EXPECT_STREQ(fsName, L"FAT32");
  // Serial is read as hexadecimal.
  EXPECT_EQ(serial, 0xC0FFEEu);
  EXPECT_EQ(maxLen, 255u);
  char fsA[8];
  // Drive C, with no settings, reports NTFS.
  ASSERT_TRUE(GetVolumeInformationA("C:\\", nullptr, 0, nullptr, nullptr, nullptr, fsA, sizeof fsA));
  EXPECT_STREQ(fsA, "NTFS");
  // A 2-character label buffer cannot hold "USB" plus NUL, so the call fails.
  EXPECT_FALSE(GetVolumeInformationW(L"E:\\", label, 2, nullptr, nullptr, nullptr, nullptr, 0));

  // Bit 2 is C and bit 4 is E; the unmapped letters set no bit.
  EXPECT_EQ(GetLogicalDrives(), (1u << 2) | (1u << 4));
  wchar_t list[16];
  // The list "C:\", NUL, "E:\", NUL, NUL is 9 characters; on success the count leaves out the
  // final NUL.
  ASSERT_EQ(GetLogicalDriveStringsW(16, list), 8u);
  EXPECT_EQ(std::wstring(list, 9), std::wstring(L"C:\\\0E:\\\0\0", 9));
  // With no buffer, the count is the full 9 needed, final NUL included.
  EXPECT_EQ(GetLogicalDriveStringsW(0, nullptr), 9u);
}

TEST(KnownFolders, LiveUnderTheSystemDriveAndFollowSettings) {
  TempMachine m("[windows]\nUserName=Ada\n");
  wchar_t path[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
  EXPECT_STREQ(path, L"C:\\ProgramData");
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, path), S_OK);
  EXPECT_STREQ(path, L"C:\\Users\\Ada\\AppData\\Roaming");
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_SYSTEM, FALSE));
  EXPECT_STREQ(path, L"C:\\Windows\\system32");
  // 0x7F names no folder this table knows, so the call returns E_INVALIDARG.
  EXPECT_EQ(SHGetFolderPathW(nullptr, 0x7F, nullptr, 0, path), E_INVALIDARG);
  // The temp path ends in a backslash, making 32 characters.
  EXPECT_EQ(GetTempPathW(MAX_PATH, path), 32u);
  EXPECT_STREQ(path, L"C:\\Users\\Ada\\AppData\\Local\\Temp\\");
  EXPECT_EQ(GetWindowsDirectoryW(path, MAX_PATH), 10u);
  EXPECT_STREQ(path, L"C:\\Windows");
  // Too small a buffer returns the size needed, 10 characters plus the NUL.
  EXPECT_EQ(GetWindowsDirectoryW(path, 5), 11u);
  char pathA[MAX_PATH];
  EXPECT_EQ(GetWindowsDirectoryA(pathA, MAX_PATH), 10u);
  EXPECT_EQ(GetSystemDirectoryW(path, MAX_PATH), 19u);

  wchar_t* known = nullptr;
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &known), S_OK);
  EXPECT_STREQ(known, L"C:\\Users\\Ada\\Downloads");
  CoTaskMemFree(known);
  // KF_FLAG_CREATE makes the folder on the host, as the next check shows.
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_CREATE, nullptr, &known), S_OK);
  CoTaskMemFree(known);
  EXPECT_TRUE(std::filesystem::is_directory(m.DriveC() / "ProgramData"));

  PIDLIST_ABSOLUTE list = nullptr;
  ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_LOCAL_APPDATA, &list), S_OK);
  ASSERT_TRUE(SHGetPathFromIDListW(list, path));
  EXPECT_STREQ(path, L"C:\\Users\\Ada\\AppData\\Local");
  CoTaskMemFree(list);

  // Settings: another system drive, a folder given with forward slashes, an unnamed folder.
  std::filesystem::create_directories(m.Root() / "drives/D");
  // The settings are rewritten in the middle of the test, and the calls below must follow them
  // without building a new machine.
  m.WriteIni("[windows]\nSystemDrive=D:\n[folders]\nCommonAppData=D:/Data\nDocuments=\nProfile=D:\\Home\n");
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_WINDOWS, nullptr, 0, path), S_OK);
  EXPECT_STREQ(path, L"D:\\Windows");
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, path), S_OK);
  // A configured folder comes back exactly as written, forward slashes included.
  EXPECT_STREQ(path, L"D:/Data");
  // An empty setting leaves the folder unnamed: SHGetFolderPathW gives E_FAIL, and the
  // known-folder call gives a not-found HRESULT with a null pointer.
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, 0, path), E_FAIL);
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_DESKTOP, nullptr, 0, path), S_OK);
  // Desktop is derived from the configured profile folder.
  EXPECT_STREQ(path, L"D:\\Home\\Desktop");
  EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &known), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(known, nullptr);
}

}  // namespace

TEST(FileApi, CreateDirectoryNeverMakesADrive) {
  TempMachine m;
  // Q is not mapped, so neither form of its root may create a host folder under drives/Q.
  EXPECT_FALSE(CreateDirectoryW(L"Q:", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(CreateDirectoryW(L"Q:\\", nullptr));
  EXPECT_FALSE(std::filesystem::exists(m.Root() / "drives" / "Q"));
  EXPECT_FALSE(PathFileExistsW(L"Q:\\"));
  // A mapped drive's root already exists and cannot be created.
  EXPECT_FALSE(CreateDirectoryW(L"C:\\", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Nor is an empty drive's folder removed.
  EXPECT_FALSE(RemoveDirectoryW(L"C:\\"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // "C:\sub\.." resolves to the root, so it is refused as well, even though sub does not exist.
  EXPECT_FALSE(RemoveDirectoryW(L"C:\\sub\\.."));
  EXPECT_TRUE(std::filesystem::is_directory(m.DriveC()));
  // Ordinary folder creation still works after the refusals.
  EXPECT_TRUE(CreateDirectoryW(L"C:\\new", nullptr));
}

// Windows runs a file by its extension: a program file the program creates can be started.
TEST(FileApi, NewProgramFilesAreExecutable) {
  TempMachine m;
  struct Case {
    const wchar_t* path;
    const char* host;
    bool executable;
  } cases[] = {
      {L"C:\\tool.exe", "tool.exe", true},
      {L"C:\\TOOL2.EXE", "TOOL2.EXE", true},
      {L"C:\\edit.com", "edit.com", true},
      {L"C:\\notes.txt", "notes.txt", false},
      {L"C:\\exe", "exe", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    HANDLE h = CreateFileW(c.path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    struct stat st {};
    // The mode is read from the host file, where the execute bit decides whether the host can
    // start it.
    ASSERT_EQ(::stat((m.DriveC() / c.host).c_str(), &st), 0);
    EXPECT_EQ((st.st_mode & S_IXUSR) != 0, c.executable);
  }
}
