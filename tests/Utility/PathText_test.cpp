/*
 * Checks the path-text helpers. Most are pure string transforms: separator normalisation,
 * comparison, parent and file-name extraction, affixing a name. Others consult the TempMachine's
 * drive C: GetDirectoryOfPath, GetFileExtension, SplitFullPath, the existence and attribute
 * queries, and the standard-folder lookups, whose answers come from the INI given to TempMachine.
 * Table tests run each input and expected output through one function; the rest check single calls
 * in order, some after changing the disk or the INI.
 */
#include <gtest/gtest.h>

#include "Utility/PathText.h"
#include "platform/core/Machine.h"
#include "tests/fixtures/TempMachine.h"

using sandpiper::test::TempMachine;

namespace {

// One input path and the text a helper must turn it into.
struct Row {
  const wchar_t* in;
  const wchar_t* out;
};

TEST(PathText, SeparatorTables) {
  // NormalizeDirPath turns "/" into "\" and appends one trailing backslash unless the text is
  // empty; the "/" straight after a "\\?\" prefix is left as it is.
  const Row dirPath[] = {{L"C:/a/b", L"C:\\a\\b\\"}, {L"C:\\a\\", L"C:\\a\\"}, {L"", L""}, {L"x", L"x\\"},
                         {L"\\\\?\\/work\\app", L"\\\\?\\/work\\app\\"}};
  for (const auto& r : dirPath) {
    std::wstring p = r.in;
    NormalizeDirPath(p);
    EXPECT_EQ(p, r.out);
  }
  // NormalizeSlashes converts separators without collapsing doubles, so "C:/a//b" keeps two
  // backslashes; outside the "\\?\" prefix, a later "/" is still converted.
  const Row slashes[] = {{L"\\\\server/share", L"\\\\server\\share"}, {L"//server/share", L"\\\\server\\share"},
                         {L"C:/a//b", L"C:\\a\\\\b"}, {L"//", L"\\\\"},
                         {L"\\\\?\\/work/app", L"\\\\?\\/work\\app"}};
  for (const auto& r : slashes) {
    std::wstring p = r.in;
    NormalizeSlashes(p);
    EXPECT_EQ(p, r.out);
  }
  // ToForwardSlashes keeps the leading "\\" of a share name and converts the rest.
  EXPECT_EQ(ToForwardSlashes(L"\\\\srv\\a\\b"), L"\\\\srv/a/b");
  EXPECT_EQ(ToForwardSlashes(L"C:\\a\\b"), L"C:/a/b");
  std::wstring s = L"C:\\a\\\\";
  // Only one trailing separator is removed, and the string is changed in place as well as
  // returned.
  EXPECT_EQ(StripTrailingSeparator(s), L"C:\\a\\");
  EXPECT_EQ(s, L"C:\\a\\");
  std::wstring a = L"C:\\x";
  // AppendSlash adds "/" even to a backslash path.
  AppendSlash(a);
  EXPECT_EQ(a, L"C:\\x/");
}

TEST(PathText, Comparison) {
  // Comparison ignores letter case, separator kind and a trailing separator, yet two empty paths
  // are not the same, and a shared prefix ("a" versus "ab") is not enough.
  EXPECT_TRUE(IsSamePath(L"C:/A/b/", L"c:\\a\\B"));
  EXPECT_FALSE(IsSamePath(L"", L""));
  EXPECT_FALSE(IsSamePath(L"C:\\a", L"C:\\ab"));
  EXPECT_EQ(NormalizePathForCompare(L"C:/Windows/"), L"c:\\windows");
}

TEST(PathText, ParentAndFileNames) {
  const Row parents[] = {{L"C:\\a\\b\\", L"C:\\a\\"}, {L"C:\\a\\b", L"C:\\a\\"}, {L"name", L"name\\"}, {L"", L""},
                         {L"C:/a/b", L"C:\\a\\"}};
  // The last component is dropped even with a trailing backslash, and the result always ends in a
  // backslash; a bare name gets "\" appended.
  for (const auto& r : parents) EXPECT_EQ(GetParentDirectory(r.in), r.out) << r.in;
  EXPECT_EQ(GetFileNameFromPath(L"C:\\dir\\img.install.wim", false), L"img.install.wim");
  // With true, only the last extension is removed.
  EXPECT_EQ(GetFileNameFromPath(L"C:\\dir\\img.install.wim", true), L"img.install");
  EXPECT_EQ(GetFileNameFromPath(L"plain", true), L"plain");
}

TEST(PathText, DirectoryOfPathLooksAtTheDisk) {
  TempMachine m;
  std::filesystem::create_directories(m.DriveC() / "a");
  // "C:" comes back unchanged, a missing last name is cut back to its parent, and a bare name
  // leaves nothing.
  EXPECT_EQ(GetDirectoryOfPath(L"C:"), L"C:");
  EXPECT_EQ(GetDirectoryOfPath(L"C:\\a\\b.txt"), L"C:\\a\\");
  EXPECT_EQ(GetDirectoryOfPath(L"C:/a"), L"C:\\a");  // an existing folder comes back as it is
  EXPECT_EQ(GetDirectoryOfPath(L"C:\\missing"), L"C:\\");
  EXPECT_EQ(GetDirectoryOfPath(L"name.txt"), L"");  // nothing to remove but the name itself
  EXPECT_EQ(GetFileExtension(L"C:\\a\\b.txt"), L".txt");
  EXPECT_EQ(GetFileExtension(L"C:\\a\\b"), L"");
  EXPECT_EQ(GetFileExtension(L""), L"");
  std::filesystem::create_directories(m.DriveC() / "dir.d");
  // An existing folder has no extension even when its name holds a dot.
  EXPECT_EQ(GetFileExtension(L"C:\\dir.d"), L"");
}

TEST(PathText, SplitFullPath) {
  TempMachine m;
  std::filesystem::create_directories(m.DriveC() / "Windows/System32");
  std::wstring drive, folder, name, ext, first, driveAndFolder;
  // The outputs are drive, folder path, name, extension, first folder, and drive plus folder.
  ASSERT_TRUE(SplitFullPath(L"C:\\Windows\\System32\\kernel32.dll", drive, folder, name, ext, first, driveAndFolder));
  EXPECT_EQ(drive, L"C:\\");
  EXPECT_EQ(folder, L"Windows\\System32\\");
  EXPECT_EQ(name, L"kernel32");
  EXPECT_EQ(ext, L".dll");
  EXPECT_EQ(first, L"Windows");
  EXPECT_EQ(driveAndFolder, L"C:\\Windows\\System32\\");
  // An existing folder is split as a folder: its name goes into the folder part with a trailing
  // backslash and the name output is empty.
  ASSERT_TRUE(SplitFullPath(L"C:/Windows", drive, folder, name, ext, first, driveAndFolder));
  EXPECT_EQ(folder, L"Windows\\");
  EXPECT_EQ(name, L"");
  EXPECT_EQ(ChangeFileExtension(L"C:\\img\\install.esd", L".wim"), L"C:\\img\\install.wim");
  // A name longer than the splitter allows fails with every output cleared.
  std::wstring longName = L"C:\\" + std::wstring(256, L'n');
  EXPECT_FALSE(SplitFullPath(longName, drive, folder, name, ext, first, driveAndFolder));
  EXPECT_TRUE(drive.empty() && folder.empty() && name.empty() && ext.empty() && first.empty());
  // So does a path whose full form does not fit MAX_PATH (rather than splitting an empty text).
  longName = L"C:\\" + std::wstring(300, L'n') + L".txt";
  EXPECT_FALSE(SplitFullPath(longName, drive, folder, name, ext, first, driveAndFolder));
  EXPECT_TRUE(drive.empty() && folder.empty() && name.empty() && ext.empty() && first.empty());
  // ChangeFileExtension also gives empty text when the path is too long.
  EXPECT_EQ(ChangeFileExtension(longName, L".x"), L"");
}

TEST(PathText, PathAppendName) {
  std::wstring out;
  // The third argument picks where the affix goes: 0 before the name, 1 before the extension, 2
  // both. The result always uses forward slashes and drops a trailing separator.
  ASSERT_TRUE(PathAppendName(L"C:\\data\\img.wim", L"_old", 1, out));
  EXPECT_EQ(out, L"C:/data/img_old.wim");
  ASSERT_TRUE(PathAppendName(L"C:\\data\\img.wim\\", L"x_", 0, out));
  EXPECT_EQ(out, L"C:/data/x_img.wim");
  ASSERT_TRUE(PathAppendName(L"D:/v/a.b.c", L"#", 2, out));
  EXPECT_EQ(out, L"D:/v/#a.b#.c");
  // A name that only starts with a dot has no extension: the affix goes after the whole name.
  ASSERT_TRUE(PathAppendName(L"C:\\home\\.profile", L"_old", 1, out));
  EXPECT_EQ(out, L"C:/home/.profile_old");
  ASSERT_TRUE(PathAppendName(L"C:\\home\\.profile.bak", L"_old", 1, out));
  EXPECT_EQ(out, L"C:/home/.profile_old.bak");
  // An unknown placement returns false and leaves an error message in the output.
  EXPECT_FALSE(PathAppendName(L"C:\\data\\img.wim", L"_old", 7, out));
  EXPECT_EQ(out, L"PathAppendName->未知路径操作类型:7");
}

TEST(PathText, QueriesAndFullPaths) {
  TempMachine m;
  m.WriteFile("drives/C/f.txt", "x");
  // Existence ignores the letter case of the name.
  EXPECT_TRUE(IsPathExist(L"C:\\F.TXT"));
  EXPECT_TRUE(IsPlainFile(L"C:\\f.txt"));
  EXPECT_FALSE(IsPlainFile(L"C:\\"));
  EXPECT_FALSE(IsFileReadOnly(L"C:\\f.txt"));
  std::filesystem::permissions(m.DriveC() / "f.txt", std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  // Read-only follows the owner's write permission on the host file.
  EXPECT_TRUE(IsFileReadOnly(L"C:\\f.txt"));
  EXPECT_TRUE(IsDirectory(L"C:\\"));
  std::wstring full;
  EXPECT_FALSE(GetFullPath(nullptr, full));
  ASSERT_TRUE(GetFullPathNormalized(L"C:/a/../b", full));
  EXPECT_EQ(full, L"C:\\b");
  // A full form that does not fit succeeds with empty text, while a null path fails.
  ASSERT_TRUE(GetFullPath((L"C:\\" + std::wstring(300, L'x')).c_str(), full));
  EXPECT_EQ(full, L"");
}

TEST(PathText, StandardFolders) {
  // The INI supplies the program path and the user name from which LocalAppData is built.
  TempMachine m("[program]\nPath=C:\\app\\x.exe\n[windows]\nUserName=Ada\n");
  std::wstring out;
  ASSERT_TRUE(GetModulePath(out));
  EXPECT_EQ(out, L"C:\\app\\x.exe");
  ASSERT_TRUE(GetModuleDir(out));
  EXPECT_EQ(out, L"C:\\app\\");
  EXPECT_EQ(GetModuleDir(), L"C:\\app\\");
  ASSERT_TRUE(GetSystemDir(out));
  EXPECT_EQ(out, L"C:\\Windows\\system32\\");
  EXPECT_EQ(GetLocalAppDataDir(), L"C:\\Users\\Ada\\AppData\\Local\\");
  // The temporary folder must exist to have a long form.
  EXPECT_EQ(GetTempDir(), L"");
  std::filesystem::create_directories(m.DriveC() / "Users/Ada/AppData/Local/Temp");
  EXPECT_EQ(GetTempDir(), L"C:\\Users\\Ada\\AppData\\Local\\Temp\\");
  auto old = std::filesystem::current_path();
  // The host working directory is mapped back to a drive path and restored afterwards so later
  // tests are unaffected.
  std::filesystem::current_path(m.DriveC() / "Users");
  ASSERT_TRUE(GetCurrentDir(out));
  EXPECT_EQ(out, L"C:\\Users\\");
  std::filesystem::current_path(old);
  // A program path without a backslash has no folder.
  m.WriteIni("[program]\nPath=/opt/x\n");
  EXPECT_FALSE(GetModuleDir(out));
  // An empty LocalAppData entry in the INI makes the lookup return empty text.
  m.WriteIni("[folders]\nLocalAppData=\n");
  EXPECT_EQ(GetLocalAppDataDir(), L"");
}

}  // namespace
