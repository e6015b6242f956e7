/*
 * Exercises the disk, folder, path and UTF-8 helpers on a TempMachine, which maps drive letters
 * onto host folders and reports drive space and program settings from INI text. DiskMachine
 * supplies drives C to F with fixed space figures. Tests that need other conditions call WriteIni
 * with kDrives plus extra sections whose later keys change single values. Drive tests measure
 * GetDiskSpace and the functions built on it. Folder tests create and delete real host folders and
 * check the result with std::filesystem. The last groups cover path splitting, the cached
 * executable path and the UTF-8 wrappers that convert their text to wide form.
 */
#include "Utility/PathFileDisk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "Utility/TextConvert.h"
#include "platform/core/Errors.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/KnownFolders.h"
#include "platform/fs/Volume.h"
#include "tests/fixtures/TempMachine.h"

namespace stdfs = std::filesystem;
using sandpiper::test::TempMachine;

namespace {

// Drives C, D (removable) and E, F with the space figures Windows would report.
const char kDrives[] =
    "[drives]\n"
    "D=drives/D\n"
    "E=drives/E\n"
    "F=drives/F\n"
    "[drive.C]\n"
    "TotalBytes=1000000000\n"
    "FreeBytes=200000000\n"
    "AvailableBytes=123456789\n"
    "[drive.D]\n"
    "Type=removable\n"
    "TotalBytes=100000000\n"
    "FreeBytes=9961472\n"
    "AvailableBytes=9961472\n"  // 9.5 MiB
    "[drive.E]\n"
    "TotalBytes=100000000\n"
    "FreeBytes=9437184\n"
    "AvailableBytes=9437184\n"  // exactly 9 MiB: a tie with D in whole mebibytes
    "[drive.F]\n"
    "TotalBytes=100000000\n"
    "FreeBytes=1048575\n"
    "AvailableBytes=1048575\n";  // less than 1 MiB

// Gives every test the four drives from kDrives; the mapped host folders for D, E and F are
// created so those drives exist on disk, and C() returns the host folder behind drive C.
class DiskMachine : public ::testing::Test {
 protected:
  DiskMachine() : machine_(kDrives) {
    for (const char* d : {"D", "E", "F"}) stdfs::create_directories(machine_.Root() / "drives" / d);
  }
  stdfs::path C() const { return machine_.DriveC(); }
  TempMachine machine_;
};

}  // namespace

// ---- Drives -------------------------------------------------------------------------------

TEST_F(DiskMachine, DiskSpaceTable) {
  // Each row names a form of a path on drive C, and each must measure the same root.
  struct Row {
    std::wstring path;
    bool ok;
  } rows[] = {
      {L"C:", true},
      {L"C:\\", true},
      {L"c:\\Windows\\System32", true},  // only the root is measured; the folder need not exist
      {L"\\\\?\\C:\\Windows", true},
      {L"C:/Windows", true},
  };
  for (const Row& r : rows) {
    // Outputs start at 1 and "stale" so the test proves every one is overwritten; free space is
    // AvailableBytes (123456789), not FreeBytes (200000000).
    ULONGLONG freeBytes = 1, totalBytes = 1;
    std::wstring error = L"stale";
    EXPECT_EQ(GetDiskSpace(r.path, freeBytes, totalBytes, error), r.ok) << r.path;
    EXPECT_EQ(freeBytes, 123456789u) << r.path;
    EXPECT_EQ(totalBytes, 1000000000u) << r.path;
    EXPECT_EQ(error, L"") << r.path;
  }
}

// A path with no drive colon fails with the invalid-path message and zeroed outputs; a well-formed
// root on an unmapped drive fails with the capacity message, the root and the last error code.
TEST_F(DiskMachine, DiskSpaceFailures) {
  ULONGLONG freeBytes = 1, totalBytes = 1;
  std::wstring error;
  EXPECT_FALSE(GetDiskSpace(L"C", freeBytes, totalBytes, error));
  EXPECT_EQ(error, L"Err:GetDiskSpace,路径非法,C");
  EXPECT_EQ(freeBytes, 0u);
  EXPECT_EQ(totalBytes, 0u);

  EXPECT_FALSE(GetDiskSpace(L"", freeBytes, totalBytes, error));
  EXPECT_EQ(error, L"Err:GetDiskSpace,路径非法,");

  EXPECT_FALSE(GetDiskSpace(L"Q:\\data", freeBytes, totalBytes, error));
  // Read straight after the failing call so the number at the end of the message can be compared
  // with it.
  DWORD code = platform::GetLastError();
  EXPECT_NE(code, 0u);
  EXPECT_EQ(error, L"Err:GetDiskSpace,无法获取磁盘容量,Q:\\," + std::to_wstring(code));

  // A share yields a root of a backslash pair and one letter, which fails.
  EXPECT_FALSE(GetDiskSpace(L"\\\\server\\share\\dir", freeBytes, totalBytes, error));
  // rfind with position 0 is a prefix test; the root taken from a share path is its first three
  // characters, a backslash pair and "s".
  EXPECT_EQ(error.rfind(L"Err:GetDiskSpace,无法获取磁盘容量,\\\\s,", 0), 0u) << error;

  // A long path is cut to its first three characters before anything is reported.
  EXPECT_FALSE(GetDiskSpace(std::wstring(400, L'x'), freeBytes, totalBytes, error));
  EXPECT_EQ(error.rfind(L"Err:GetDiskSpace,无法获取磁盘容量,xxx,", 0), 0u) << error;
  // Because only three characters of the 400 are quoted, the message stays short.
  EXPECT_LT(error.size(), 40u);
}

// The second and third amounts are added and compared with the 123456789 available bytes:
// 123456000 + 789 equals it and passes, one byte more fails, and an unmapped drive fails even when
// nothing is needed.
TEST_F(DiskMachine, EnoughSpaceAndRatio) {
  EXPECT_TRUE(HasEnoughDiskSpace(L"C:\\dl", 123456789, 0));
  EXPECT_TRUE(HasEnoughDiskSpace(L"C:\\dl", 123456000, 789));
  EXPECT_FALSE(HasEnoughDiskSpace(L"C:\\dl", 123456789, 1));
  EXPECT_FALSE(HasEnoughDiskSpace(L"Q:\\dl", 0, 0));

  float ratio = -1;
  std::wstring error;
  EXPECT_TRUE(GetDiskFreeRatio(L"C:\\", ratio, error));
  // The ratio is available over total: 123456789 / 1000000000.
  EXPECT_FLOAT_EQ(ratio, 0.123456789f);
  ratio = -1;
  EXPECT_FALSE(GetDiskFreeRatio(L"C", ratio, error));
  // On failure the ratio is reset to 0 and the message is the one GetDiskSpace produces.
  EXPECT_EQ(ratio, 0.0f);
  EXPECT_EQ(error, L"Err:GetDiskSpace,路径非法,C");
}

// Space is compared in whole MiB: C has 123456789 / 1048576 = 117.7, so 117; D has 9.5, so 9; E
// has exactly 9; F is below 1. The second argument names a drive type to skip: DRIVE_FIXED skips C
// and E, leaving D.
TEST_F(DiskMachine, DriveWithMostFreeSpace) {
  // C has 117 whole MiB available and wins.
  EXPECT_EQ(FindDriveWithMostFreeSpace(false, DRIVE_UNKNOWN), L"C:\\");
  EXPECT_EQ(FindDriveWithMostFreeSpace(false, DRIVE_FIXED), L"D:\\");
  // D and E tie at 9 MiB: the earlier drive wins; with removable drives excluded E does.
  machine_.WriteIni(std::string(kDrives) + "[drive.C]\nAvailableBytes=5242880\n");
  EXPECT_EQ(FindDriveWithMostFreeSpace(false, DRIVE_UNKNOWN), L"D:\\");
  EXPECT_EQ(FindDriveWithMostFreeSpace(false, DRIVE_REMOVABLE), L"E:\\");
  // With only F (under 1 MiB) left, nothing qualifies.
  machine_.WriteIni(std::string(kDrives) + "[drives]\nC=\nD=\nE=\n");
  EXPECT_EQ(FindDriveWithMostFreeSpace(false, DRIVE_UNKNOWN), L"");
}

// With the first argument true each candidate drive is tried by creating a file; every host folder
// must be empty afterwards.
TEST_F(DiskMachine, DriveWithMostFreeSpaceWritableTestLeavesNothingBehind) {
  machine_.WriteIni(std::string(kDrives) + "[drive.C]\nAvailableBytes=5242880\n");
  EXPECT_EQ(FindDriveWithMostFreeSpace(true, DRIVE_UNKNOWN), L"D:\\");
  for (const char* d : {"C", "D", "E", "F"})
    EXPECT_TRUE(stdfs::is_empty(machine_.Root() / "drives" / d)) << d;
}

// G has about 762 MiB available, so it wins on space alone; once writability is checked it is
// passed over and C wins.
TEST_F(DiskMachine, DriveWithMostFreeSpacePassesOverADriveThatTakesNoFile) {
  // G is mapped onto a kernel folder in which nobody, the superuser included, can create a file.
  machine_.WriteIni(std::string(kDrives) +
                    "[drives]\nG=/sys\n[drive.G]\nTotalBytes=900000000\nFreeBytes=800000000\n"
                    "AvailableBytes=800000000\n");
  EXPECT_EQ(FindDriveWithMostFreeSpace(false, DRIVE_UNKNOWN), L"G:\\");
  EXPECT_EQ(FindDriveWithMostFreeSpace(true, DRIVE_UNKNOWN), L"C:\\");
}

// ---- Folders ------------------------------------------------------------------------------

TEST_F(DiskMachine, CreateDirectoryRecursiveTable) {
  machine_.WriteFile("drives/C/file.txt", "x");
  struct Row {
    std::wstring path;
    int result;
    // Null means the row fails and nothing is checked on disk.
    const char* created;  // host folder below drive C that must exist afterwards
  } rows[] = {
      {L"C:\\a\\b\\", 0, "a/b"},
      {L"C:/x\\y/z", 0, "x/y/z"},
      {L"c:\\数据\\子目录", 0, "数据/子目录"},
      {L"C:\\a\\b", 0, "a/b"},             // exists already
      {L"C:\\file.txt\\sub", -1, nullptr},  // the parent is a file
      {L"C:\\file.txt", -1, nullptr},       // a file holds the name
      {L"\\lead\\sep", -1, nullptr},        // the empty first prefix fails
      {L"Q:\\a", -1, nullptr},              // no such drive
  };
  // Rows run in order, so "C:\a\b" comes after "C:\a\b\" has made it and shows an existing folder
  // returns 0.
  for (const Row& r : rows) {
    EXPECT_EQ(CreateDirectoryRecursive(r.path.c_str()), r.result) << r.path;
    if (r.created) {
      EXPECT_TRUE(stdfs::is_directory(C() / r.created)) << r.path;
    }
  }
  // A null path returns 22, not -1; the failed rows must not have left a folder under the file.
  EXPECT_EQ(CreateDirectoryRecursive(nullptr), 22);
  EXPECT_FALSE(stdfs::exists(C() / "file.txt" / "sub"));
}

TEST_F(DiskMachine, CreateDirectoryRecursiveLeavesAnExistingFolderAlone) {
  stdfs::create_directories(C() / "keep");
  struct stat before {};
  ASSERT_EQ(::stat((C() / "keep").c_str(), &before), 0);
  ::chmod((C() / "keep").c_str(), 0700);
  EXPECT_EQ(CreateDirectoryRecursive(L"C:\\keep"), 0);
  struct stat after {};
  ASSERT_EQ(::stat((C() / "keep").c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 0777, 0700u);
}

// The narrow form takes text in the machine's ANSI code page and must reach the same folder as the
// wide name checked below; null also returns 22.
TEST_F(DiskMachine, CreateDirectoryRecursiveFromTheAnsiCodePage) {
  EXPECT_EQ(CreateDirectoryRecursiveA("C:\\\xCA\xFD\xBE\xDD\\a"), 0);  // 数据 in GBK
  EXPECT_TRUE(stdfs::is_directory(C() / "数据" / "a"));
  EXPECT_EQ(CreateDirectoryRecursiveA(nullptr), 22);
}

TEST_F(DiskMachine, CreateFolderAndParentFolder) {
  machine_.WriteFile("drives/C/file.txt", "x");
  EXPECT_EQ(CreateFolder(L"C:\\one\\two"), 0);
  EXPECT_TRUE(stdfs::is_directory(C() / "one" / "two"));
  EXPECT_EQ(CreateFolder(L"C:\\one\\two"), 0);
  // CreateFolder returns 0 for any existing path, even a file, but fails below a file or on an
  // unmapped drive.
  EXPECT_EQ(CreateFolder(L"C:\\file.txt"), 0);  // an existing path of any kind
  EXPECT_EQ(CreateFolder(L"C:\\file.txt\\x"), -1);
  EXPECT_EQ(CreateFolder(L"Q:\\x"), -1);

  // Only the folders up to the last separator are created, never the final name; for a file in the
  // root the parent already exists.
  EXPECT_EQ(CreateParentFolder(L"C:\\p\\q\\name.iso"), 0);
  EXPECT_TRUE(stdfs::is_directory(C() / "p" / "q"));
  EXPECT_FALSE(stdfs::exists(C() / "p" / "q" / "name.iso"));
  EXPECT_EQ(CreateParentFolder(L"C:\\file.txt"), 0);
}

// The pattern matches case-insensitively (B.LOG). A matching folder is entered: without the flag
// its files are removed at every depth while its subfolders stay, and a non-matching folder is not
// entered.
TEST_F(DiskMachine, DeleteFolderContentsByPattern) {
  machine_.WriteFile("drives/C/tmp/a.log", "1");
  machine_.WriteFile("drives/C/tmp/B.LOG", "2");
  machine_.WriteFile("drives/C/tmp/keep.txt", "3");
  machine_.WriteFile("drives/C/tmp/x.log/inner.txt", "4");  // a folder whose name matches
  machine_.WriteFile("drives/C/tmp/x.log/deeper/f.bin", "5");
  machine_.WriteFile("drives/C/tmp/other/c.log", "6");  // not entered
  EXPECT_TRUE(DeleteFolderContents(L"C:\\tmp\\*.log", false));
  EXPECT_FALSE(stdfs::exists(C() / "tmp/a.log"));
  EXPECT_FALSE(stdfs::exists(C() / "tmp/B.LOG"));
  EXPECT_TRUE(stdfs::exists(C() / "tmp/keep.txt"));
  EXPECT_TRUE(stdfs::is_directory(C() / "tmp/x.log/deeper"));
  EXPECT_TRUE(stdfs::is_empty(C() / "tmp/x.log/deeper"));
  EXPECT_FALSE(stdfs::exists(C() / "tmp/x.log/inner.txt"));
  EXPECT_TRUE(stdfs::exists(C() / "tmp/other/c.log"));

  // With the flag set, the matching folder itself is removed; non-matching files stay.
  EXPECT_TRUE(DeleteFolderContents(L"C:\\tmp\\*.log", true));
  EXPECT_FALSE(stdfs::exists(C() / "tmp/x.log"));
  EXPECT_TRUE(stdfs::exists(C() / "tmp/keep.txt"));
}

// Without the flag, files go at every depth but folders stay; with it, subfolders go too while the
// named folder itself remains. A trailing separator and forward slashes are accepted, and a
// missing folder counts as success.
TEST_F(DiskMachine, DeleteFolderContentsOfAFolder) {
  machine_.WriteFile("drives/C/tmp/a.txt", "1");
  machine_.WriteFile("drives/C/tmp/noext", "2");
  machine_.WriteFile("drives/C/tmp/sub/b.txt", "3");
  machine_.WriteFile("drives/C/tmp/sub/deep/c.txt", "4");
  EXPECT_TRUE(DeleteFolderContents(L"C:\\tmp", false));
  EXPECT_TRUE(stdfs::is_directory(C() / "tmp/sub/deep"));
  EXPECT_TRUE(stdfs::is_empty(C() / "tmp/sub/deep"));
  EXPECT_FALSE(stdfs::exists(C() / "tmp/noext"));
  EXPECT_FALSE(stdfs::exists(C() / "tmp/a.txt"));

  EXPECT_TRUE(DeleteFolderContents(L"C:/tmp/", true));
  EXPECT_TRUE(stdfs::is_directory(C() / "tmp"));
  EXPECT_TRUE(stdfs::is_empty(C() / "tmp"));

  EXPECT_TRUE(DeleteFolderContents(L"C:\\missing", true));

  machine_.WriteFile("drives/C/gone/sub/x.txt", "x");
  EXPECT_FALSE(DeleteFolder(L"C:\\gone", false));  // the empty subfolder stays, so the folder does
  EXPECT_TRUE(stdfs::is_directory(C() / "gone/sub"));
  EXPECT_TRUE(DeleteFolder(L"C:\\gone", true));
  EXPECT_FALSE(stdfs::exists(C() / "gone"));
}

// The link inside the folder is removed or kept as a link; its target folder and file stay
// untouched in both calls.
TEST_F(DiskMachine, DeleteFolderContentsNeverFollowsALinkOutOfTheFolder) {
  machine_.WriteFile("drives/C/elsewhere/precious.txt", "keep me");
  machine_.WriteFile("drives/C/tmp/a.txt", "1");
  stdfs::create_directory_symlink(C() / "elsewhere", C() / "tmp" / "link");
  EXPECT_TRUE(DeleteFolderContents(L"C:\\tmp", false));
  EXPECT_TRUE(stdfs::exists(C() / "elsewhere/precious.txt"));
  EXPECT_TRUE(stdfs::is_symlink(C() / "tmp/link"));
  EXPECT_TRUE(DeleteFolder(L"C:\\tmp", true));
  EXPECT_FALSE(stdfs::exists(C() / "tmp"));
  EXPECT_TRUE(stdfs::exists(C() / "elsewhere/precious.txt"));
}

// ---- Path pieces --------------------------------------------------------------------------

TEST(PathPieces, LastComponentAndParent) {
  // Both functions split at the last separator, ignoring one trailing separator: "C:\dir\" gives
  // name "dir" and parent "C:\". A bare root, a single name and one- or two-character texts have
  // neither.
  struct Row {
    std::wstring path;
    bool hasName;
    std::wstring name;
    bool hasParent;
    std::wstring parent;
  } rows[] = {
      {L"C:\\dir\\file.txt", true, L"file.txt", true, L"C:\\dir\\"},
      {L"C:\\dir\\", true, L"dir", true, L"C:\\"},
      {L"C:\\", false, L"", false, L""},
      {L"a//", false, L"", true, L"a/"},
      {L"a", false, L"", false, L""},
      {L"", false, L"", false, L""},
      {L"ab", false, L"", false, L""},
      {L"C:/x\\y", true, L"x\\y", true, L"C:/"},  // the last "/" wins when both kinds occur
      {L"/x", true, L"x", true, L"/"},
  };
  // The preset values show the name is always written (empty on failure) while the parent is
  // written only on success.
  for (const Row& r : rows) {
    std::wstring name = L"stale";
    EXPECT_EQ(GetPathLastComponent(r.path, name), r.hasName) << r.path;
    EXPECT_EQ(name, r.name) << r.path;
    std::wstring parent = L"untouched";
    EXPECT_EQ(GetPathParent(r.path, parent), r.hasParent) << r.path;
    EXPECT_EQ(parent, r.hasParent ? r.parent : L"untouched") << r.path;
  }
}

// ---- The executable and the UTF-8 functions -----------------------------------------------

TEST(ExecutablePaths, FromTheModuleFileAndCached) {
  // The program path comes from the [program] section of the machine's INI.
  TempMachine machine("[program]\nPath=C:\\Program Files\\派普\\Sandpiper.exe\n");
  EXPECT_EQ(GetExePath(), L"C:\\Program Files\\派普\\Sandpiper.exe");
  EXPECT_EQ(GetExeDir().string(), "C:\\Program Files\\派普");
  // GetExeDir is a std::filesystem::path, so appending uses the host separator "/" after the
  // backslash text.
  EXPECT_EQ((GetExeDir() / "logs").string(), "C:\\Program Files\\派普/logs");
  // Found once, never cleared.
  machine.WriteIni("[program]\nPath=C:\\Other\\x.exe\n");
  EXPECT_EQ(GetExePath(), L"C:\\Program Files\\派普\\Sandpiper.exe");
  EXPECT_EQ(GetExeDir().string(), "C:\\Program Files\\派普");
}

// The result is heap memory released with std::free; null gives null, and empty text gives a
// one-character buffer holding only the terminator.
TEST(Utf8PathFunctions, WideAlloc) {
  EXPECT_EQ(Utf8ToWideAlloc(nullptr), nullptr);
  wchar_t* empty = Utf8ToWideAlloc("");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], L'\0');
  std::free(empty);
  wchar_t* text = Utf8ToWideAlloc("C:\\数据");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::wstring(text), L"C:\\数据");
  std::free(text);
}

TEST(Utf8PathFunctions, ExistsTempAndModuleDir) {
  TempMachine machine("[program]\nPath=C:\\Program Files\\派普\\Sandpiper.exe\n");
  machine.WriteFile("drives/C/数据/x.bin", "x");
  // Both separator kinds are accepted; a null path reports false.
  EXPECT_TRUE(PathFileExistsUtf8("C:\\数据\\x.bin"));
  EXPECT_TRUE(PathFileExistsUtf8("C:/数据"));
  EXPECT_FALSE(PathFileExistsUtf8("C:\\数据\\y.bin"));
  EXPECT_FALSE(PathFileExistsUtf8(nullptr));

  char buffer[MAX_PATH];
  // The return is the byte count written including the terminator.
  int n = GetModuleDirUtf8(MAX_PATH, buffer);
  EXPECT_EQ(std::string(buffer), "C:\\Program Files\\派普");
  EXPECT_EQ(n, static_cast<int>(std::string(buffer).size() + 1));

  platform::SetLastError(0);
  // A null buffer returns 0 and sets ERROR_OUTOFMEMORY.
  EXPECT_EQ(GetModuleDirUtf8(MAX_PATH, nullptr), 0);
  EXPECT_EQ(platform::GetLastError(), ERROR_OUTOFMEMORY);

  // The folder fits in 16 characters but its UTF-8 form (22 bytes) does not fit in 16 bytes.
  machine.WriteIni("[program]\nPath=C:\\派普派普派普\\x.exe\n");
  // "C:\" is 3 bytes and six three-byte characters add 18, so 21 bytes plus the terminator make
  // 22.
  EXPECT_EQ(GetModuleDirUtf8(MAX_PATH, buffer), 22);
  EXPECT_EQ(std::string(buffer), "C:\\派普派普派普");
  EXPECT_EQ(GetModuleDirUtf8(16, buffer), 0);
  EXPECT_EQ(platform::GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  // The expected temporary path is the platform's wide answer converted to UTF-8.
  wchar_t wideTemp[MAX_PATH] = {};
  ASSERT_GT(platform::GetTempPathW(MAX_PATH, wideTemp), 0u);
  n = GetTempPathUtf8(MAX_PATH, buffer);
  EXPECT_EQ(std::string(buffer), WideToUtf8(wideTemp));
  EXPECT_EQ(n, static_cast<int>(std::string(buffer).size() + 1));
  EXPECT_EQ(GetTempPathUtf8(4, buffer), 0);  // too small: nothing is reported as written
  EXPECT_EQ(platform::GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(Utf8PathFunctions, TempFileNameAndMessages) {
  TempMachine machine;
  stdfs::create_directories(machine.DriveC() / "临时");
  char name[MAX_PATH] = {};
  // The file is created as well as named, starting with the folder, a backslash and the prefix;
  // the return is the length plus the terminator.
  int n = GetTempFileNameUtf8("C:\\临时", "dlx", 0, name);
  ASSERT_GT(n, 0);
  std::string text = name;
  EXPECT_EQ(n, static_cast<int>(text.size() + 1));
  EXPECT_EQ(text.rfind("C:\\临时\\dlx", 0), 0u) << text;
  EXPECT_TRUE(PathFileExistsUtf8(name));

  // A missing folder gives 0 and leaves a nonzero last error.
  EXPECT_EQ(GetTempFileNameUtf8("C:\\missing", "dlx", 0, name), 0);
  EXPECT_NE(platform::GetLastError(), 0u);

  wchar_t wide[MAX_PATH] = {};
  ASSERT_GT(platform::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND, 0, wide, MAX_PATH, nullptr),
            0u);
  char message[MAX_PATH] = {};
  // The UTF-8 message must equal the platform's wide message converted, and the return counts the
  // terminator.
  n = FormatMessageUtf8(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND, 0, message, MAX_PATH, nullptr);
  EXPECT_EQ(std::string(message), WideToUtf8(wide));
  EXPECT_EQ(n, static_cast<int>(std::string(message).size() + 1));
  // An unknown message id gives 0 and ERROR_MR_MID_NOT_FOUND.
  EXPECT_EQ(FormatMessageUtf8(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0xFFFFFF, 0, message, MAX_PATH, nullptr), 0);
  EXPECT_EQ(platform::GetLastError(), ERROR_MR_MID_NOT_FOUND);
}
