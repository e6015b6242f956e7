/*
 * Checks the path layer's text handling and its drive mapping. The text side covers parsing
 * Windows path forms into kind, drive, prefix and components, Windows wildcard matching, and case
 * folding that needs no locale. The mapping side covers how a TempMachine and its machine.ini turn
 * drive-letter paths into host paths and back. Each mapping test builds its own TempMachine, and
 * WriteIni or Machine::Set changes are seen by the next lookup. Drive facts from machine.ini and
 * shell-style path helpers such as PathRemoveFileSpecW and _wsplitpath_s are covered last.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/core/Machine.h"
#include "platform/fs/PathMap.h"
#include "platform/fs/ShellPath.h"
#include "tests/fixtures/TempMachine.h"

using namespace platform;
using namespace platform::fs;
using sandpiper::test::TempMachine;

namespace {

// Expected parse of one path. drive is 0 for forms without a letter, and components hold only the
// names after the drive, share or device part.
struct GrammarRow {
  const wchar_t* text;
  PathKind kind;
  wchar_t drive;
  bool longPrefix;
  std::vector<std::wstring> components;
  bool trailing;
};

TEST(PathGrammar, ParsesEveryForm) {
  // The rows cover these cases: doubled separators collapse, "//?/" counts as the long prefix like
  // "\\?\", a bare "C:" is drive-relative with no components, and "\\.\C:" is a device, not a
  // drive path.
  const GrammarRow rows[] = {
      {L"C:\\a\\b", PathKind::DriveAbsolute, L'C', false, {L"a", L"b"}, false},
      {L"c:/a/b/", PathKind::DriveAbsolute, L'C', false, {L"a", L"b"}, true},
      {L"C:/a\\\\b", PathKind::DriveAbsolute, L'C', false, {L"a", L"b"}, false},
      {L"\\\\?\\D:\\x", PathKind::DriveAbsolute, L'D', true, {L"x"}, false},
      {L"//?/D:/x", PathKind::DriveAbsolute, L'D', true, {L"x"}, false},
      {L"C:rel\\x", PathKind::DriveRelative, L'C', false, {L"rel", L"x"}, false},
      {L"C:", PathKind::DriveRelative, L'C', false, {}, false},
      {L"\\top\\x", PathKind::Rooted, 0, false, {L"top", L"x"}, false},
      {L"a\\b", PathKind::Relative, 0, false, {L"a", L"b"}, false},
      {L"\\\\server\\share\\d", PathKind::Unc, 0, false, {L"d"}, false},
      {L"\\\\?\\UNC\\server\\share", PathKind::Unc, 0, true, {}, false},
      {L"\\\\.\\PhysicalDrive0", PathKind::Device, 0, false, {}, false},
      {L"\\\\.\\C:", PathKind::Device, 0, false, {}, false},
  };
  for (const auto& r : rows) {
    // Each wchar_t is narrowed to a char for the trace, which is readable here because every row
    // is ASCII.
    SCOPED_TRACE(testing::Message() << std::string(r.text, r.text + std::wcslen(r.text)));
    auto p = ParseWindowsPath(r.text);
    EXPECT_EQ(p.kind, r.kind);
    EXPECT_EQ(p.drive, r.drive);
    EXPECT_EQ(p.longPrefix, r.longPrefix);
    EXPECT_EQ(p.components, r.components);
    EXPECT_EQ(p.trailingSeparator, r.trailing);
  }
  // A long-prefix UNC path still yields its server and share, which are kept apart from
  // components.
  auto unc = ParseWindowsPath(L"\\\\?\\UNC\\server\\share");
  EXPECT_EQ(unc.server, L"server");
  EXPECT_EQ(unc.share, L"share");
  EXPECT_EQ(ParseWindowsPath(L"\\\\.\\PhysicalDrive0").device, L"PhysicalDrive0");
}

TEST(PathGrammar, WildcardsFollowWindowsRules) {
  struct Row {
    const wchar_t* pattern;
    const wchar_t* name;
    bool match;
  } rows[] = {
      {L"*", L"anything.txt", true},   {L"*.*", L"noext", true},      {L"*.wim", L"INSTALL.WIM", true},
      {L"*.wim", L"install.esd", false}, {L"a?c", L"abc", true},        {L"a?c", L"ac", false},
      {L"*.", L"noext", true},         {L"*.", L"has.ext", false},    {L"b*d*", L"bxxdyy", true},
      {L"b*d", L"bxxdyy", false},      {L"\u0444*.txt", L"\u0424\u0430\u0439\u043b.TXT", true},
  };
  // Matching ignores case, including Cyrillic. "*.*" matches a name with no dot, "*." matches only
  // names with no extension, and a pattern without a trailing star must match to the end.
  for (std::size_t i = 0; i < std::size(rows); ++i)
    EXPECT_EQ(MatchWildcard(rows[i].pattern, rows[i].name), rows[i].match) << "row " << i;
  EXPECT_TRUE(HasWildcard(L"C:\\a\\*.txt"));
  EXPECT_FALSE(HasWildcard(L"C:\\a\\b.txt"));
  // The "?" in the "\\?\" prefix is not a wildcard, but one later in the path is.
  EXPECT_FALSE(HasWildcard(L"\\\\?\\C:\\a"));
  EXPECT_TRUE(HasWildcard(L"\\\\?\\C:\\a?"));
}

// Covers Latin-1 accents, Cyrillic and Greek, and checks that two distinct CJK characters stay
// different.
TEST(PathGrammar, CaseFoldingDoesNotNeedTheLocale) {
  EXPECT_TRUE(EqualNoCase(L"Program Files", L"PROGRAM FILES"));
  EXPECT_TRUE(EqualNoCase(L"\u00e9t\u00e9", L"\u00c9T\u00c9"));
  EXPECT_TRUE(EqualNoCase(L"\u043f\u0430\u043f\u043a\u0430", L"\u041f\u0410\u041f\u041a\u0410"));
  EXPECT_TRUE(EqualNoCase(L"\u03b1\u03b2", L"\u0391\u0392"));
  EXPECT_FALSE(EqualNoCase(L"abc", L"abd"));
  EXPECT_FALSE(EqualNoCase(L"\u4e2d", L"\u4e2e"));
}

TEST(DriveMap, RoundTripsBetweenWindowsAndHostPaths) {
  TempMachine m("[drives]\nD=elsewhere/data\n");
  std::filesystem::create_directories(m.Root() / "elsewhere/data/sub");
  std::filesystem::create_directories(m.DriveC() / "Windows/System32");
  auto c = ToHostPath(L"C:\\Windows\\System32");
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, m.DriveC() / "Windows/System32");
  EXPECT_EQ(ToWindowsPath(*c), L"C:\\Windows\\System32");
  auto d = ToHostPath(L"d:/sub");
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, m.Root() / "elsewhere/data/sub");
  EXPECT_EQ(ToWindowsPath(*d), L"D:\\sub");
  // The drive's folder itself maps to the letter's root, "D:\".
  EXPECT_EQ(ToWindowsPath(m.Root() / "elsewhere/data"), L"D:\\");
  // A drive folder nested inside another maps to the inner letter, whichever way it is written.
  std::filesystem::create_directories(m.DriveC() / "mnt/e/x");
  // E's folder lies inside C's and is written with a trailing slash. The longest enclosing folder
  // wins, so paths under it map to E.
  m.WriteIni("[drives]\nD=elsewhere/data\nE=drives/C/mnt/e/\n");
  EXPECT_EQ(ToWindowsPath(m.DriveC() / "mnt/e/x"), L"E:\\x");
  EXPECT_EQ(ToWindowsPath(m.DriveC() / "mnt/e"), L"E:\\");
  EXPECT_EQ(ToWindowsPath(m.DriveC() / "mnt/x"), L"C:\\mnt\\x");
  EXPECT_EQ(DriveOfHostPath(m.DriveC() / "mnt/e/x"), L'E');
  // A ".." under the long prefix is resolved against the name before it.
  EXPECT_EQ(*ToHostPath(L"\\\\?\\C:\\Windows\\..\\Windows\\System32"), m.DriveC() / "Windows/System32");
  // ".." stops at the drive root.
  EXPECT_EQ(*ToHostPath(L"C:\\..\\..\\Windows"), m.DriveC() / "Windows");
  // A path outside every drive comes back in the explicit host form, and only that form names
  // a host path: "/usr/share" is a Windows path rooted on the current drive.
  EXPECT_EQ(ToWindowsPath("/usr/share"), L"\\\\?\\/usr\\share");
  // Only the "\\?\" prefix followed by a host path names a host path directly.
  EXPECT_EQ(*ToHostPath(L"\\\\?\\/usr/share"), std::filesystem::path("/usr/share"));
  EXPECT_EQ(*ToHostPath(L"/usr/share"), m.DriveC() / "usr/share");
  // HostPathText gives text that ToHostPath turns back into the same host path.
  EXPECT_EQ(*ToHostPath(HostPathText(m.DriveC() / "Windows")), m.DriveC() / "Windows");
}

TEST(DriveMap, UncDevicesAndUnmappedLettersHaveNoHostPath) {
  // An empty value leaves E unmapped, even though the ini names it.
  TempMachine m("[drives]\nE=\n");
  EXPECT_FALSE(ToHostPath(L"\\\\server\\share\\file"));
  EXPECT_FALSE(ToHostPath(L"\\\\?\\UNC\\server\\share"));
  EXPECT_FALSE(ToHostPath(L"\\\\.\\PhysicalDrive0"));
  EXPECT_FALSE(ToHostPath(L"E:\\x"));
  EXPECT_FALSE(ToHostPath(L""));
}

TEST(DriveMap, LookupIgnoresCaseButPrefersTheExactName) {
  TempMachine m;
  std::filesystem::create_directories(m.DriveC() / "ProgramData/Sandpiper");
  EXPECT_EQ(*ToHostPath(L"c:\\PROGRAMDATA\\sandpiper\\config.ini"),
            m.DriveC() / "ProgramData/Sandpiper/config.ini");
  std::filesystem::create_directories(m.DriveC() / "Папка");
  EXPECT_EQ(*ToHostPath(L"C:\\ПАПКА"), m.DriveC() / "Папка");
  std::filesystem::create_directories(m.DriveC() / "same");
  std::filesystem::create_directories(m.DriveC() / "SAME");
  // When folders differing only in case both exist, the exact name wins; with one folder, any case
  // finds it.
  EXPECT_EQ(*ToHostPath(L"C:\\SAME"), m.DriveC() / "SAME");
  EXPECT_EQ(*ToHostPath(L"C:\\same"), m.DriveC() / "same");
}

TEST(DriveMap, FactsComeFromMachineIni) {
  TempMachine m(
      "[drive.C]\nType=removable\nFileSystem=FAT32\nLabel=PEBBLE\nSerial=1a2b3c4d\n"
      "TotalBytes=8000000000\nFreeBytes=123456789\n");
  auto f = GetDriveFacts(L'c');
  ASSERT_TRUE(f);
  EXPECT_EQ(f->type, DRIVE_REMOVABLE);
  EXPECT_EQ(f->fileSystem, L"FAT32");
  EXPECT_EQ(f->label, L"PEBBLE");
  // Serial is read as hex: "1a2b3c4d" gives 0x1A2B3C4D.
  EXPECT_EQ(f->serial, 0x1A2B3C4Du);
  EXPECT_EQ(f->totalBytes, 8000000000ull);
  EXPECT_EQ(f->freeBytes, 123456789ull);
  // With no separate available figure in the ini, available bytes equal FreeBytes.
  EXPECT_EQ(f->availableBytes, 123456789ull);
  EXPECT_FALSE(GetDriveFacts(L'Q'));  // no folder
  Machine::Set(L"drive.C", L"Type", L"cdrom");
  // Machine::Set changes the ini value, and the next GetDriveFacts sees it.
  EXPECT_EQ(GetDriveFacts(L'C')->type, DRIVE_CDROM);
}

TEST(DriveMap, MappedDrivesFollowExistingFolders) {
  TempMachine m;
  EXPECT_EQ(MappedDrives(), std::vector<wchar_t>{L'C'});
  std::filesystem::create_directories(m.Root() / "drives/F");
  // Drives follow the folders under drives/: making drives/F adds F without any ini entry.
  EXPECT_EQ(MappedDrives(), (std::vector<wchar_t>{L'C', L'F'}));
  EXPECT_EQ(SystemDriveLetter(), L'C');
  m.WriteIni("[windows]\nSystemDrive=f:\n");
  // SystemDrive is read in lowercase with a colon and comes back as the uppercase letter.
  EXPECT_EQ(SystemDriveLetter(), L'F');
}

TEST(ShellPath, TextFunctions) {
  wchar_t buf[MAX_PATH];
  struct Row {
    const wchar_t* in;
    const wchar_t* out;
    BOOL changed;
  } removeSpec[] = {
      {L"C:\\a\\b.txt", L"C:\\a", TRUE}, {L"C:\\a", L"C:\\", TRUE}, {L"C:\\", L"C:\\", FALSE},
      {L"C:", L"C:", FALSE},             {L"name", L"", TRUE},      {L"C:\\a\\", L"C:\\a", TRUE},
  };
  // A root is never stripped: "C:\a" becomes "C:\" and "C:\" is left unchanged with FALSE. A bare
  // name empties the buffer, and a trailing separator is dropped.
  for (const auto& r : removeSpec) {
    std::wcscpy(buf, r.in);
    EXPECT_EQ(PathRemoveFileSpecW(buf), r.changed);
    EXPECT_STREQ(buf, r.out);
  }
  EXPECT_STREQ(PathFindFileNameW(L"C:\\a\\b.txt"), L"b.txt");
  // A trailing separator stays part of the last name.
  EXPECT_STREQ(PathFindFileNameW(L"C:\\a\\b\\"), L"b\\");
  EXPECT_STREQ(PathFindExtensionW(L"C:\\a.d\\b.tar.gz"), L".gz");
  // A dot in a folder name is not an extension, so a file without a dot gets the empty string.
  EXPECT_STREQ(PathFindExtensionW(L"C:\\a.d\\b"), L"");
  std::wcscpy(buf, L"C:\\x\\file.name.ext");
  PathRemoveExtensionW(buf);
  EXPECT_STREQ(buf, L"C:\\x\\file.name");
  PathStripPathW(buf);
  EXPECT_STREQ(buf, L"file.name");

  wchar_t drive[_MAX_DRIVE], dir[_MAX_DIR], name[_MAX_FNAME], ext[_MAX_EXT];
  ASSERT_EQ(_wsplitpath_s(L"C:\\Windows\\System32\\kernel32.dll", drive, _MAX_DRIVE, dir, _MAX_DIR, name, _MAX_FNAME,
                          ext, _MAX_EXT),
            0);
  EXPECT_STREQ(drive, L"C:");
  EXPECT_STREQ(dir, L"\\Windows\\System32\\");
  EXPECT_STREQ(name, L"kernel32");
  EXPECT_STREQ(ext, L".dll");
  wchar_t tiny[2];
  // The two-character name buffer is too small, so the call fails with ERANGE, and the dir output
  // is left empty as well.
  EXPECT_EQ(_wsplitpath_s(L"C:\\a\\longname.txt", drive, _MAX_DRIVE, dir, _MAX_DIR, tiny, 2, ext, _MAX_EXT), ERANGE);
  EXPECT_STREQ(dir, L"");
  // A null path fails with EINVAL.
  EXPECT_EQ(_wsplitpath_s(nullptr, drive, _MAX_DRIVE, nullptr, 0, nullptr, 0, nullptr, 0), EINVAL);
}

}  // namespace
