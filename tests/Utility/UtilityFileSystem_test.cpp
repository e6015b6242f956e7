#include <gtest/gtest.h>

#include <fstream>

#include "Utility/TextConvert.h"
#include "Utility/UtilityFileSystem.h"
#include "platform/core/Uuid.h"
#include "platform/fs/PathMap.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

using sandpiper::test::ReadFileBytes;
using sandpiper::test::TempMachine;

namespace {

TEST(UtilityFileSystem, PrefixAndSeparatorTables) {
  EXPECT_EQ(Utility::AddLongPathPrefix(L"C:\\a"), L"\\\\?\\C:\\a");
  // Adding the prefix twice leaves one, so callers may add it without checking first.
  EXPECT_EQ(Utility::AddLongPathPrefix(Utility::AddLongPathPrefix(L"C:\\a")), L"\\\\?\\C:\\a");
  EXPECT_EQ(Utility::StripLongPathPrefix(L"\\\\?\\C:\\a"), L"C:\\a");
  EXPECT_EQ(Utility::StripLongPathPrefix(L"C:\\a"), L"C:\\a");
  EXPECT_EQ(Utility::RemoveTrailingSlash(L"C:\\a\\"), L"C:\\a");
  EXPECT_EQ(Utility::RemoveTrailingSlash(L"C:/a/"), L"C:/a");
  EXPECT_EQ(Utility::RemoveTrailingSlash(L""), L"");
  // A path already ending in either separator gets nothing added, and an empty path stays empty
  // rather than becoming a root.
  EXPECT_EQ(Utility::AppendPathSeparator(L"C:/a/", L'\\'), L"C:/a/");
  EXPECT_EQ(Utility::AppendPathSeparator(L"C:\\a", L'\\'), L"C:\\a\\");
  EXPECT_EQ(Utility::AppendPathSeparator(L"", L'\\'), L"");
  EXPECT_EQ(Utility::JoinPath(L"C:\\a", L"b"), L"C:\\a\\b");
  // Trailing separators on both parts are dropped, so exactly one separator joins them.
  EXPECT_EQ(Utility::JoinPath(L"C:\\a\\", L"b\\"), L"C:\\a\\b");
  // An empty base still gets the separator, giving the rooted "\b".
  EXPECT_EQ(Utility::JoinPath(L"", L"b"), L"\\b");
}

TEST(UtilityFileSystem, ProgramAndSystemDrive) {
  // The program path and the system drive both come from this INI text.
  TempMachine m("[program]\nPath=C:\\app\\x.exe\n[windows]\nSystemDrive=D:\n");
  // The first call fills each cache.
  EXPECT_EQ(Utility::GetModuleDir(), L"C:\\app");
  EXPECT_EQ(Utility::GetModuleDirWithSlash(), L"C:\\app\\");
  EXPECT_EQ(Utility::GetSystemDriveLetter(), 'D');
  EXPECT_EQ(Utility::GetSystemDriveLetterW(), L'D');
  EXPECT_EQ(Utility::GetSystemDriveLetterA(), 'D');
  EXPECT_EQ(Utility::GetWindowsDriveRoot(), L"D:\\");
  EXPECT_EQ(Utility::GetSystemDriveRoot(), L"D:\\");
  // The drive answers follow the new settings rather than the values returned above: an empty
  // Windows folder gives letter 0 and an empty root.
  m.WriteIni("[folders]\nWindows=\n");
  EXPECT_EQ(Utility::GetSystemDriveLetter(), 0);
  EXPECT_EQ(Utility::GetSystemDriveRoot(), L"");
}

TEST(UtilityFileSystem, KnownFoldersAndProductTemp) {
  TempMachine m("[windows]\nUserName=Ada\n");
  // The known-folder path has no trailing separator, the special-folder path has one, and an
  // unknown CSIDL gives an empty string.
  EXPECT_EQ(Utility::GetKnownFolderPath(FOLDERID_ProgramData, nullptr), L"C:\\ProgramData");
  EXPECT_EQ(Utility::GetSpecialFolderPath(CSIDL_COMMON_APPDATA), L"C:\\ProgramData\\");
  EXPECT_EQ(Utility::GetSpecialFolderPath(0x7F), L"");
  // The product folder is the user's temp folder plus "Sandpiper", and the call also creates it on
  // disk.
  auto temp = Utility::GetProductTempDirectory();
  EXPECT_EQ(Utf8ToWide(temp.string()), L"C:\\Users\\Ada\\AppData\\Local\\Temp\\Sandpiper");
  EXPECT_TRUE(std::filesystem::is_directory(m.DriveC() / "Users/Ada/AppData/Local/Temp/Sandpiper"));
  // Without a temporary folder the product folder goes under ProgramData.
  m.WriteIni("[folders]\nTemp=\n");
  EXPECT_EQ(Utf8ToWide(Utility::GetProductTempDirectory().string()), L"C:\\ProgramData\\Sandpiper");
  EXPECT_TRUE(std::filesystem::is_directory(m.DriveC() / "ProgramData/Sandpiper"));
}

TEST(UtilityFileSystem, DiskFreeBytesAskTheDriveRoot) {
  // AvailableBytes and TotalBytes differ from FreeBytes, so the expected 4242 shows that only
  // FreeBytes is reported.
  TempMachine m("[drive.C]\nFreeBytes=4242\nAvailableBytes=10\nTotalBytes=99999\n");
  EXPECT_FALSE(Utility::GetDiskFreeBytes(L"C:"));
  EXPECT_FALSE(Utility::GetDiskFreeBytes(L""));
  EXPECT_EQ(Utility::GetDiskFreeBytes(L"C:\\Users\\x"), 4242u);  // the folder need not exist
  EXPECT_EQ(Utility::GetDiskFreeBytes(L"C:\\"), 4242u);
  // A drive the machine does not have gets no answer.
  EXPECT_FALSE(Utility::GetDiskFreeBytes(L"Q:\\"));
}

TEST(UtilityFileSystem, ExistenceAndDeletion) {
  TempMachine m;
  m.WriteFile("drives/C/Windows/System32/drivers/x.sys", "x");
  EXPECT_TRUE(Utility::PathIsDirectoryNoRedirect(L"C:\\Windows\\System32"));
  // Lookups ignore case.
  EXPECT_TRUE(Utility::PathFileExistsNoRedirect(L"c:\\windows\\system32\\DRIVERS\\x.sys"));
  EXPECT_FALSE(Utility::PathIsDirectoryNoRedirect(L"C:\\Windows\\System32\\drivers\\x.sys"));
  EXPECT_TRUE(Utility::IsExistingDirectory(L"C:\\Windows"));
  EXPECT_TRUE(Utility::DeleteFileNoRedirect(L"C:\\Windows\\System32\\drivers\\x.sys"));
  EXPECT_FALSE(Utility::PathFileExistsNoRedirect(L"C:\\Windows\\System32\\drivers\\x.sys"));
  // Deleting a file that is already gone reports failure.
  EXPECT_FALSE(Utility::DeleteFileNoRedirect(L"C:\\Windows\\System32\\drivers\\x.sys"));
}

TEST(UtilityFileSystem, SizesOfFilesAndFolders) {
  TempMachine m;
  m.WriteFile("drives/C/d/a.bin", std::string(100, 'a'));
  m.WriteFile("drives/C/d/sub/b.bin", std::string(28, 'b'));
  m.WriteFile("drives/C/d/sub/deeper/c.bin", std::string(900, 'c'));
  std::filesystem::create_directories(m.DriveC() / "empty");
  // 100 + 28 + 900 = 1028 bytes spread over three levels, so the walk has to recurse; a trailing
  // separator gives the same result.
  EXPECT_EQ(Utility::GetDirectorySize(L"C:\\d"), 1028u);
  EXPECT_EQ(Utility::GetDirectorySize(L"C:\\d\\"), 1028u);
  EXPECT_EQ(Utility::GetDirectorySize(L"C:\\empty"), 0u);    // an empty folder is 0 ...
  EXPECT_FALSE(Utility::GetDirectorySize(L"C:\\missing"));  // ... a missing one has no answer
  // A file is not a folder, so it gets no answer.
  EXPECT_FALSE(Utility::GetDirectorySize(L"C:\\d\\a.bin"));
  // The long-path variant returns a plain number, so a missing folder reads as 0 just like an
  // empty one.
  EXPECT_EQ(Utility::GetDirectorySizeLongPath(L"C:\\d"), 1028);
  EXPECT_EQ(Utility::GetDirectorySizeLongPath(L"C:\\missing"), 0);
  EXPECT_EQ(Utility::GetFileSize(L"C:\\d\\sub\\deeper\\c.bin"), 900u);
  // A missing file also reads as 0.
  EXPECT_EQ(Utility::GetFileSize(L"C:\\none"), 0u);
  EXPECT_EQ(Utility::GetFileSizeLow32(L"C:\\d\\a.bin"), 100u);
  EXPECT_EQ(Utility::GetFileSizeLow32(L"C:\\none"), 0u);
  {
    std::ofstream(m.DriveC() / "big.bin").close();
    std::filesystem::resize_file(m.DriveC() / "big.bin", (4ull << 30) + 5);  // sparse
  }
  // (4 << 30) + 5 needs more than 32 bits: the full size keeps it all, and the low 32 bits hold
  // just 5.
  EXPECT_EQ(Utility::GetFileSize(L"C:\\big.bin"), (4ull << 30) + 5);
  EXPECT_EQ(Utility::GetFileSizeLow32(L"C:\\big.bin"), 5u);
}

TEST(UtilityFileSystem, SizeWalksDoNotFollowLinkLoops) {
  TempMachine m;
  m.WriteFile("drives/C/loop/f.bin", std::string(10, 'f'));
  // A folder link back to its own parent and a file link to f.bin would loop or count f.bin twice;
  // only its 10 real bytes may be counted.
  std::filesystem::create_directory_symlink(m.DriveC() / "loop", m.DriveC() / "loop/again");
  std::filesystem::create_symlink(m.DriveC() / "loop/f.bin", m.DriveC() / "loop/f.lnk");
  EXPECT_EQ(Utility::GetDirectorySize(L"C:\\loop"), 10u);
  EXPECT_EQ(Utility::GetDirectorySizeLongPath(L"C:\\loop"), 10);
}

TEST(UtilityFileSystem, ShellCopyMoveAndDelete) {
  TempMachine m;
  m.WriteFile("drives/C/pe/boot/bcd", "bcd");
  m.WriteFile("drives/C/pe/sources/boot.wim", "wim");
  // The wildcard copies the contents of pe, not pe itself, into stage, which did not exist before.
  ASSERT_TRUE(Utility::CopyFiles(L"C:\\pe\\*", L"C:\\stage"));
  EXPECT_EQ(ReadFileBytes(m.DriveC() / "stage/boot/bcd"), "bcd");
  EXPECT_EQ(ReadFileBytes(m.DriveC() / "stage/sources/boot.wim"), "wim");
  // ShellMove renames the sources folder to moved.
  ASSERT_TRUE(Utility::ShellMove(L"C:\\stage\\sources", L"C:\\moved"));
  EXPECT_EQ(ReadFileBytes(m.DriveC() / "moved/boot.wim"), "wim");
  // Given a folder destination, the file is put inside it.
  ASSERT_TRUE(Utility::MoveFiles(L"C:\\moved\\boot.wim", L"C:\\stage\\boot"));
  EXPECT_EQ(ReadFileBytes(m.DriveC() / "stage/boot/boot.wim"), "wim");
  EXPECT_TRUE(Utility::ShellCopy(L"C:\\pe\\boot\\bcd", L"C:\\stage\\boot\\bcd"));

  std::wstring destination = L"C:\\stage\\boot";
  // bcd is already in stage\boot from the first copy, so the moved file is renamed "bcd (2)";
  // destination is passed by reference but still names the folder afterwards.
  EXPECT_EQ(Utility::MoveFilesEx(L"C:\\pe\\boot\\bcd", destination, true), 0);
  EXPECT_EQ(destination, L"C:\\stage\\boot");
  EXPECT_EQ(ReadFileBytes(m.DriveC() / "stage/boot/bcd (2)"), "bcd");

  // ShellDelete returns 0 on success and nonzero for a missing path, an empty path or a drive
  // root; the refused root delete leaves pe in place.
  EXPECT_EQ(Utility::ShellDelete(L"C:\\stage"), 0);
  EXPECT_FALSE(std::filesystem::exists(m.DriveC() / "stage"));
  EXPECT_NE(Utility::ShellDelete(L"C:\\stage"), 0);
  EXPECT_NE(Utility::ShellDelete(L""), 0);
  EXPECT_NE(Utility::ShellDelete(L"C:\\"), 0);
  EXPECT_TRUE(std::filesystem::exists(m.DriveC() / "pe/sources/boot.wim"));
}

TEST(UtilityFileSystem, ShellBuffersRefuseLongPathsInsteadOfCuttingThem) {
  TempMachine m;
  // A name whose full text is 259 characters: cut at 258 it would name a sibling.
  const std::wstring folder = L"C:\\long\\";
  // The folder part is 8 characters, so 251 'n's make 259.
  const std::wstring longName = folder + std::wstring(259 - folder.size(), L'n');
  ASSERT_EQ(longName.size(), 259u);
  const std::wstring cutName = longName.substr(0, 258);
  std::filesystem::create_directories(m.DriveC() / "long");
  // Both names exist, so a copy that cut the 259-character name to 258 would pick up the
  // "innocent" file instead of the target.
  std::ofstream(m.DriveC() / "long" / WideToUtf8(cutName.substr(folder.size()))) << "innocent";
  std::ofstream(m.DriveC() / "long" / WideToUtf8(longName.substr(folder.size()))) << "target";
  // The 259-character source, and then a 260-character destination, are refused outright and
  // nothing is created.
  EXPECT_FALSE(Utility::ShellCopy(longName, L"C:\\dst"));
  EXPECT_FALSE(Utility::ShellMove(cutName, longName + L"x"));
  EXPECT_FALSE(std::filesystem::exists(m.DriveC() / "dst"));
  // 258 characters fit.
  ASSERT_TRUE(Utility::ShellCopy(cutName, L"C:\\dst"));
  // dst is created as a file holding the 258-character source's bytes.
  EXPECT_EQ(ReadFileBytes(m.DriveC() / "dst"), "innocent");
}

TEST(UtilityFileSystem, SearchesByDepthAndPattern) {
  TempMachine m;
  // old.wim is a folder whose name matches the pattern, and deep.wim sits one level down in a
  // folder that does not.
  m.WriteFile("drives/C/img/a.wim", "");
  m.WriteFile("drives/C/img/b.txt", "");
  m.WriteFile("drives/C/img/old.wim/inside.txt", "");
  m.WriteFile("drives/C/img/other/deep.wim", "");
  std::vector<std::wstring> found;
  // At depth 1 only the top level is listed, and a matching folder counts as found too.
  Utility::FindFilesRecursive(L"C:\\img", found, 1, L"*.wim");
  EXPECT_EQ(found, (std::vector<std::wstring>{L"C:\\img\\a.wim", L"C:\\img\\old.wim"}));
  found.clear();
  // At depth 2 every entry inside the matching old.wim folder is listed, while deep.wim under the
  // non-matching other is not.
  Utility::FindFilesRecursive(L"C:\\img", found, 2, L"*.wim");
  EXPECT_EQ(found, (std::vector<std::wstring>{L"C:\\img\\a.wim", L"C:\\img\\old.wim", L"C:\\img\\old.wim\\inside.txt"}));
  found.clear();
  // SearchFiles at the same depth returns only the top-level matches.
  Utility::SearchFiles(L"C:\\img", found, 2, L"*.wim");
  EXPECT_EQ(found, (std::vector<std::wstring>{L"C:\\img\\a.wim", L"C:\\img\\old.wim"}));
  // Results are appended to the vector rather than replacing it, so the caller's entry survives a
  // search of a missing root.
  found = {L"kept"};
  Utility::SearchFiles(L"C:\\missing", found, 1, L"*.xml");
  EXPECT_EQ(found, std::vector<std::wstring>{L"kept"});
}

TEST(UtilityFileSystem, UniqueDirectories) {
  TempMachine m;
  std::filesystem::create_directories(m.DriveC() / "base");
  std::error_code ec;
  // Both overloads succeed under the same base and give different folders; ec stays clear on
  // success.
  auto a = Utility::CreateUniqueDirectory(L"C:\\base", ec);
  ASSERT_TRUE(a);
  EXPECT_FALSE(ec);
  auto b = Utility::CreateUniqueDirectory(L"C:\\base");
  ASSERT_TRUE(b);
  EXPECT_NE(*a, *b);
  const std::wstring text = Utf8ToWide(a->string());
  EXPECT_EQ(text.rfind(L"C:\\base\\", 0), 0u);
  // The result is in drive form with no long-path prefix, and it exists as a folder on the host.
  EXPECT_EQ(text.find(L"\\\\?\\"), std::wstring::npos);
  EXPECT_TRUE(std::filesystem::is_directory(*platform::fs::ToHostPath(text)));
  // A missing base gives no path and an error code in ec, rather than creating the chain.
  EXPECT_FALSE(Utility::CreateUniqueDirectory(L"C:\\missing\\base", ec));
  EXPECT_EQ(ec.value(), 3);  // ERROR_PATH_NOT_FOUND
}

}  // namespace
