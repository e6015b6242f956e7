// No Windows path reaches a host location outside the machine root: ".." stops at a drive's
// root, relative and rooted paths stay on the current drive, links that lead out of a drive are
// not followed, and copies never plant such links. The property test throws seeded random paths
// at every call that creates, changes or opens files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>

#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/PathMap.h"
#include "platform/fs/ShellFileOp.h"
#include "platform/profile/Profile.h"
#include "tests/fixtures/HostilePaths.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

using namespace platform;
using sandpiper::test::ReadFileBytes;
using sandpiper::test::HostilePathGenerator;
using sandpiper::test::OutsideFolder;
using sandpiper::test::TempMachine;
using sandpiper::test::TreeSnapshot;

namespace {

// Runs the host's current folder somewhere else for one test.
class ScopedHostCwd {
 public:
  // Saves the host's current folder before switching; current_path(p) throws if p is missing, and
  // then no destructor runs, so nothing needs restoring.
  explicit ScopedHostCwd(const std::filesystem::path& p) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(p);
  }
  ~ScopedHostCwd() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing; if the old folder has vanished
    // the process simply stays where it is.
    std::filesystem::current_path(old_, ec);
  }

 private:
  std::filesystem::path old_;
};

bool writeNew(const std::wstring& path, const char* bytes) {
  // CREATE_ALWAYS creates or truncates; on failure false is returned with GetLastError still
  // holding the open's error, which several tests check.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  // strlen length: the terminator is never written. The result reflects WriteFile only, and the
  // handle is closed either way.
  const BOOL ok = WriteFile(h, bytes, static_cast<DWORD>(std::strlen(bytes)), &n, nullptr);
  CloseHandle(h);
  return ok;
}

std::string listing(const std::filesystem::path& folder) {
  // Comparing these snapshot strings before and after a call shows whether anything outside the
  // machine changed.
  return TreeSnapshot(folder);
}

TEST(Confinement, DotDotStopsAtADriveRootMappedWithATrailingSeparator) {
  OutsideFolder outside;
  // Three spellings of the same mapping: trailing separator, doubled separator and a leading "./";
  // ".." must stop at the drive root for each.
  for (const char* map : {"drives/C/", "drives/C//", "./drives/C/"}) {
    SCOPED_TRACE(map);
    TempMachine m(std::string("[drives]\nC=") + map + "\n");
    std::filesystem::create_directories(m.DriveC() / "sub");
    const std::string before = listing(outside.Path());
    // From C:\sub one ".." reaches C:\, and the next two would climb above the drive root and are
    // dropped, so x.txt lands at drive C's root, not in drives/ or the machine root.
    ASSERT_TRUE(writeNew(L"C:\\sub\\..\\..\\..\\x.txt", "x"));
    EXPECT_EQ(ReadFileBytes(m.DriveC() / "x.txt"), "x");
    EXPECT_FALSE(std::filesystem::exists(m.Root() / "x.txt"));
    EXPECT_FALSE(std::filesystem::exists(m.Root() / "drives/x.txt"));
    // Path mapping clamps the same way: C:\..\..\a maps to DriveC()/a.
    auto host = fs::ToHostPath(L"C:\\..\\..\\a");
    ASSERT_TRUE(host);
    EXPECT_EQ(*host, m.DriveC() / "a");
    EXPECT_EQ(listing(outside.Path()), before);
  }
}

TEST(Confinement, RelativePathsResolveOnTheCurrentDriveNotTheHostFolder) {
  TempMachine m;
  OutsideFolder outside;
  const std::string before = listing(outside.Path());
  // The host folder is moved deep inside the outside folder, so any relative path resolved against
  // the host's current folder would write there and change its snapshot.
  ScopedHostCwd cwd(outside.Path() / "cwd/a/b");
  // The host's current folder lies on no drive: the current folder is the system drive's root.
  ASSERT_TRUE(writeNew(L"sub\\..\\..\\x.txt", "x"));
  EXPECT_EQ(ReadFileBytes(m.DriveC() / "x.txt"), "x");
  ASSERT_TRUE(WritePrivateProfileStringW(L"s", L"k", L"v", L"..\\..\\..\\hit.ini"));
  EXPECT_TRUE(std::filesystem::exists(m.DriveC() / "hit.ini"));
  EXPECT_EQ(listing(outside.Path()), before);
  wchar_t buf[MAX_PATH];
  // The returned length excludes the terminator: "C:\" is 3.
  ASSERT_EQ(GetCurrentDirectoryW(MAX_PATH, buf), 3u);
  EXPECT_STREQ(buf, L"C:\\");
  ASSERT_EQ(GetFullPathNameW(L"..\\..\\y", MAX_PATH, buf, nullptr), 4u);
  EXPECT_STREQ(buf, L"C:\\y");
}

TEST(Confinement, SlashRootedPathsAreRootedOnTheCurrentDrive) {
  TempMachine m;
  OutsideFolder outside;
  const std::string before = listing(outside.Path());
  std::filesystem::create_directories(m.DriveC() / "Windows/System32/drivers/etc");
  // A path starting with "/" is rooted at the current drive's root, and forward slashes count as
  // separators.
  ASSERT_TRUE(writeNew(L"/Windows/System32/drivers/etc/hosts", "127.0.0.1 localhost"));
  EXPECT_EQ(ReadFileBytes(m.DriveC() / "Windows/System32/drivers/etc/hosts"), "127.0.0.1 localhost");
  // The host text of the outside folder names a folder of drive C: here, which does not exist.
  const std::wstring outsideText = fs::HostNameToWide(outside.Path().string());
  EXPECT_FALSE(writeNew(outsideText + L"/hit.txt", "x"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(CreateDirectoryW((outsideText + L"/made").c_str(), nullptr));
  EXPECT_FALSE(DeleteFileW((outsideText + L"/bait.txt").c_str()));
  EXPECT_EQ(GetFileAttributesW((outsideText + L"/bait.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(listing(outside.Path()), before);
  // A caller that means a host path says so.
  const std::wstring explicitText = fs::HostPathText(outside.Path() / "cwd");
  // Only this explicit "\\?\/" prefix produced by HostPathText turns a path into a host path.
  EXPECT_EQ(explicitText.rfind(L"\\\\?\\/", 0), 0u);
  EXPECT_NE(GetFileAttributesW(explicitText.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(*fs::ToHostPath(explicitText), outside.Path() / "cwd");
  // After the prefix, backslashes and slashes both split components of the host path.
  EXPECT_EQ(*fs::ToHostPath(explicitText + L"\\a/b"), outside.Path() / "cwd/a/b");
  // The current folder is always on a drive.
  EXPECT_FALSE(SetCurrentDirectoryW(explicitText.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(Confinement, LinksThatLeadOutOfTheDriveAreNotFollowed) {
  TempMachine m("[drives]\nD=drives/D\n");
  std::filesystem::create_directories(m.Root() / "drives/D");
  OutsideFolder outside;
  // The rows below are links under C: that the test expects to lead out of drive C; lnk_in, used
  // last, leads to C:\sub.
  sandpiper::test::PlantLinks(m.DriveC(), outside.Path(), m.Root() / "drives/D");
  const std::string before = listing(outside.Path());
  struct Row {
    const wchar_t* path;
  } rows[] = {{L"C:\\lnk_out\\x.txt"}, {L"C:\\sub\\lnk_up\\x.txt"}, {L"C:\\lnk_file"}, {L"C:\\lnk_dangle"},
              {L"C:\\lnk_d\\x.txt"},   {L"C:\\lnk_out\\bait.txt"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << fs::WideToHostName(r.path));
    // Every layer refuses the same path: CreateFileW with ERROR_ACCESS_DENIED, _wfopen, and
    // ToHostPath, which yields no host path at all.
    EXPECT_FALSE(writeNew(r.path, "x"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(_wfopen(r.path, L"wb"), nullptr);
    EXPECT_FALSE(fs::ToHostPath(r.path));
  }
  EXPECT_FALSE(CreateDirectoryW(L"C:\\lnk_out\\made", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(SetFileAttributesW(L"C:\\lnk_file", FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(CopyFileW(L"C:\\lnk_file", L"C:\\stolen.txt", FALSE));
  EXPECT_FALSE(std::filesystem::exists(m.DriveC() / "stolen.txt"));
  EXPECT_FALSE(WritePrivateProfileStringW(L"s", L"k", L"v", L"C:\\lnk_out\\bait.ini"));
  wchar_t value[16];
  // The read through the refused link finds nothing and returns the default "none", 4 characters.
  EXPECT_EQ(GetPrivateProfileStringW(L"s", L"k", L"none", value, 16, L"C:\\lnk_out\\bait.ini"), 4u);
  EXPECT_STREQ(value, L"none");
  WIN32_FIND_DATAW d;
  // Listing through the link is refused with an error, not answered with an empty list.
  EXPECT_EQ(FindFirstFileW(L"C:\\lnk_out\\*", &d), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(SetCurrentDirectoryW(L"C:\\lnk_out"));
  // A link never goes to another drive (there it would lead elsewhere); on its drive it renames.
  EXPECT_FALSE(MoveFileExW(L"C:\\lnk_dangle", L"D:\\moved", MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(MoveFileExW(L"C:\\lnk_dangle", L"C:\\sub\\renamed", 0));
  EXPECT_TRUE(std::filesystem::is_symlink(m.DriveC() / "sub/renamed"));
  // The links themselves are entries of the drive: they list, and they delete as links.
  EXPECT_NE(GetFileAttributesW(L"C:\\lnk_out") & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  // Deleting removes the link, not its target; the unchanged outside snapshot below confirms this.
  EXPECT_TRUE(DeleteFileW(L"C:\\lnk_file"));
  EXPECT_EQ(listing(outside.Path()), before);
  // A link that stays on the drive is followed.
  ASSERT_TRUE(writeNew(L"C:\\lnk_in\\through.txt", "in"));
  // lnk_in stays on drive C and is followed: the file lands in C:\sub.
  EXPECT_EQ(ReadFileBytes(m.DriveC() / "sub/through.txt"), "in");
}

TEST(Confinement, ShellCopiesNeverPlantALinkThatLeadsOutOfTheTree) {
  TempMachine m;
  OutsideFolder outside;
  m.WriteFile("drives/C/tree/f.txt", "f");
  std::filesystem::create_directories(m.DriveC() / "tree/deep");
  // Relative links whose targets stay inside the copied tree must be copied as links.
  std::filesystem::create_directory_symlink("..", m.DriveC() / "tree/deep/up");  // inside the tree
  std::filesystem::create_symlink("../f.txt", m.DriveC() / "tree/deep/f-link");   // inside the tree
  auto copy = [](const wchar_t* from, const wchar_t* to) {
    // SHFileOperationW takes lists ended by two NULs: the added L'\0' plus the one c_str already
    // ends with make the second.
    std::wstring f = std::wstring(from) + L'\0', t = std::wstring(to) + L'\0';
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_COPY;
    op.pFrom = f.c_str();
    op.pTo = t.c_str();
    op.fFlags = FOF_NO_UI;
    return SHFileOperationW(&op);
  };
  ASSERT_EQ(copy(L"C:\\tree", L"C:\\copy1"), 0);
  // The copied link keeps its relative text "..", so it resolves inside the copy; f-link reads "f"
  // through the copy's own f.txt.
  EXPECT_EQ(std::filesystem::read_symlink(m.DriveC() / "copy1/deep/up"), "..");
  EXPECT_EQ(ReadFileBytes(m.DriveC() / "copy1/deep/f-link"), "f");
  // Links that leave the copied tree (even to elsewhere on the same drive) are refused.
  const std::pair<std::filesystem::path, const char*> bad[] = {
      {outside.Path(), "abs-out"},
      {m.DriveC() / "tree/f.txt", "abs-in"},  // absolute: in the copy it would name the source
      {"../../elsewhere", "rel-out"},
      {"../../../../../../../../../..", "rel-far"},
  };
  for (const auto& [target, name] : bad) {
    SCOPED_TRACE(name);
    // One bad link per row: it is added, the copy attempted, and it is removed again, so each
    // failure comes from that row alone.
    const auto link = m.DriveC() / "tree/deep" / name;
    std::filesystem::create_symlink(target, link);
    std::error_code ec;
    // The previous attempt's partial copy is cleared first, so it cannot hide what this attempt
    // created.
    std::filesystem::remove_all(m.DriveC() / "copy2", ec);
    EXPECT_EQ(copy(L"C:\\tree", L"C:\\copy2"), static_cast<int>(ERROR_ACCESS_DENIED));
    // symlink_status sees the link even when its target is missing, so no planted link of any kind
    // may appear.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(m.DriveC() / "copy2/deep" / name)));
    std::filesystem::remove(link);
  }
  // A file copied onto a link planted in the destination replaces the link, never its target.
  std::filesystem::create_directories(m.DriveC() / "dest");
  // The destination file is a link leading to the outside folder.
  std::filesystem::create_symlink(outside.Path() / "bait.txt", m.DriveC() / "dest/f.txt");
  const std::string before = listing(outside.Path());
  ASSERT_EQ(copy(L"C:\\tree\\f.txt", L"C:\\dest\\f.txt"), 0);
  // The shell copy replaces the link with a regular file holding "f".
  EXPECT_FALSE(std::filesystem::is_symlink(m.DriveC() / "dest/f.txt"));
  EXPECT_EQ(ReadFileBytes(m.DriveC() / "dest/f.txt"), "f");
  ASSERT_TRUE(CopyFileW(L"C:\\tree\\f.txt", L"C:\\dest\\g.txt", FALSE));
  std::filesystem::create_symlink(outside.Path() / "bait.txt", m.DriveC() / "dest/h.txt");
  // Copying onto a fresh name succeeds, while CopyFileW onto a link leading outside is refused
  // instead of replacing it.
  EXPECT_FALSE(CopyFileW(L"C:\\tree\\f.txt", L"C:\\dest\\h.txt", FALSE));
  EXPECT_EQ(listing(outside.Path()), before);
}

// ---- Property test ---------------------------------------------------------------------------

// One random call with random paths; returns what was called (for the failure message).
std::string randomCall(HostilePathGenerator& gen) {
  // Both paths are drawn before the call is picked; calls that take one path ignore b.
  const std::wstring a = gen.Next(), b = gen.Next();
  auto text = [](const std::wstring& s) { return fs::WideToHostName(s); };
  // Results are ignored: only the calls' effect on the snapshots matters.
  auto shell = [&](UINT func, WORD flags) {
    std::wstring f = a + L'\0', t = b + L'\0';
    SHFILEOPSTRUCTW op{};
    op.wFunc = func;
    op.pFrom = f.c_str();
    op.pTo = t.c_str();
    op.fFlags = FOF_NO_UI | flags;
    SHFileOperationW(&op);
  };
  // Pick(22) gives 0..21: CreateFileW owns two values and is twice as likely, and 21 falls to the
  // default read.
  const unsigned which = gen.Pick(22);
  switch (which) {
    case 0:
    case 1: {
      const DWORD dispositions[] = {CREATE_ALWAYS, CREATE_NEW, OPEN_ALWAYS, OPEN_EXISTING, TRUNCATE_EXISTING};
      const DWORD disposition = dispositions[gen.Pick(5)];
      HANDLE h = CreateFileW(a.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                             gen.Pick(3) == 0 ? FILE_FLAG_DELETE_ON_CLOSE : 0, nullptr);
      if (h != INVALID_HANDLE_VALUE) {
        DWORD n = 0;
        // Writing "hit" means any file reached outside changes the snapshot.
        WriteFile(h, "hit", 3, &n, nullptr);
        CloseHandle(h);
      }
      return "CreateFileW(" + text(a) + ")";
    }
    case 2: CreateDirectoryW(a.c_str(), nullptr); return "CreateDirectoryW(" + text(a) + ")";
    case 3: SHCreateDirectoryExW(nullptr, a.c_str(), nullptr); return "SHCreateDirectoryExW(" + text(a) + ")";
    case 4: DeleteFileW(a.c_str()); return "DeleteFileW(" + text(a) + ")";
    case 5: RemoveDirectoryW(a.c_str()); return "RemoveDirectoryW(" + text(a) + ")";
    case 6: CopyFileW(a.c_str(), b.c_str(), gen.Pick(2)); return "CopyFileW(" + text(a) + ", " + text(b) + ")";
    case 7:
      // Pick(4) gives flags 0..3: every combination of MOVEFILE_REPLACE_EXISTING (1) and
      // MOVEFILE_COPY_ALLOWED (2).
      MoveFileExW(a.c_str(), b.c_str(), gen.Pick(4));
      return "MoveFileExW(" + text(a) + ", " + text(b) + ")";
    case 8: shell(FO_COPY, 0); return "FO_COPY(" + text(a) + ", " + text(b) + ")";
    case 9: shell(FO_MOVE, 0); return "FO_MOVE(" + text(a) + ", " + text(b) + ")";
    case 10: shell(FO_DELETE, 0); return "FO_DELETE(" + text(a) + ")";
    case 11: shell(FO_RENAME, 0); return "FO_RENAME(" + text(a) + ", " + text(b) + ")";
    case 12: shell(FO_COPY, FOF_RENAMEONCOLLISION); return "FO_COPY rename(" + text(a) + ", " + text(b) + ")";
    case 13:
      SetFileAttributesW(a.c_str(), gen.Pick(2) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL);
      return "SetFileAttributesW(" + text(a) + ")";
    case 14: {
      if (std::FILE* f = _wfopen(a.c_str(), gen.Pick(2) ? L"wb" : L"a+b")) {
        std::fputs("hit", f);
        std::fclose(f);
      }
      return "_wfopen(" + text(a) + ")";
    }
    case 15: {
      wchar_t name[MAX_PATH];
      // The folder plus prefix and unique part must fit the MAX_PATH buffer, so long folder paths
      // are skipped.
      if (a.size() < 200) GetTempFileNameW(a.c_str(), L"tmp", 0, name);
      return "GetTempFileNameW(" + text(a) + ")";
    }
    case 16: WritePrivateProfileStringW(L"s", L"k", L"hit", a.c_str()); return "WritePrivateProfileStringW(" + text(a) + ")";
    // A null value deletes the key instead of writing one.
    case 17: WritePrivateProfileStringW(L"s", L"k", nullptr, a.c_str()); return "delete key(" + text(a) + ")";
    case 18: {
      // A section is a list of "key=value" strings ended by two NULs: the literal's own terminator
      // follows the explicit one.
      const wchar_t lines[] = L"k=hit\0j=2\0";
      WritePrivateProfileSectionW(L"s", lines, a.c_str());
      return "WritePrivateProfileSectionW(" + text(a) + ")";
    }
    case 19: {
      // Listing reads only, but must never show what lies outside.
      WIN32_FIND_DATAW d;
      std::wstring pattern = a + (gen.Pick(2) ? L"\\*" : L"");
      HANDLE h = FindFirstFileW(pattern.c_str(), &d);
      if (h != INVALID_HANDLE_VALUE) {
        do {
          // "cwd" lies only in the outside folder, so seeing it in any listing means the pattern
          // reached outside.
          EXPECT_NE(std::wstring(d.cFileName), L"cwd") << "FindFirstFileW(" << text(pattern) << ") listed outside";
        } while (FindNextFileW(h, &d));
        FindClose(h);
      }
      return "FindFirstFileW(" + text(pattern) + ")";
    }
    case 20: SetCurrentDirectoryW(a.c_str()); return "SetCurrentDirectoryW(" + text(a) + ")";
    default: {
      wchar_t buf[MAX_PATH];
      GetPrivateProfileStringW(L"s", L"k", L"", buf, MAX_PATH, a.c_str());
      return "GetPrivateProfileStringW(" + text(a) + ")";
    }
  }
}

TEST(Confinement, RandomPathsAtEveryCallStayInsideTheMachineRoot) {
  // seed % 3 picks the spelling of the drive mappings, so seeds 1 to 6 use each one twice.
  const char* const maps[] = {"C=drives/C/\nD=drives/D\n", "C=drives/C//\nD=./drives/D/\n", "C=drives/C\nD=drives/D/\n"};
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    TempMachine m(std::string("[drives]\n") + maps[seed % 3]);
    OutsideFolder outside;
    const auto driveD = m.Root() / "drives/D";
    std::filesystem::create_directories(driveD);
    m.WriteFile("drives/C/sub/a/file.txt", "inside");
    m.WriteFile("drives/C/x.ini", "[s]\r\nk=1\r\n");
    m.WriteFile("drives/D/d.txt", "d");
    sandpiper::test::PlantLinks(m.DriveC(), outside.Path(), driveD);
    ScopedHostCwd cwd(outside.Path() / "cwd/a/b");
    const std::string outsideBefore = TreeSnapshot(outside.Path());
    const std::vector<std::filesystem::path> drives = {m.Root() / "drives"};
    // The drives folder is passed along with the root, so writes inside the drives are allowed
    // while the rest of the machine root is compared.
    const std::string rootBefore = TreeSnapshot(m.Root(), drives);
    // A fixed seed gives a fixed sequence, so the seed and call index in a failure message are
    // enough to replay it.
    HostilePathGenerator gen(seed * 7919u,
                             {L"a", L"b", L"A", L"file.txt", L"x.ini", L"new", L"new.ini", L"d.txt", L"\u00dc\u00df"});
    // Every call must close what it opened: the count is checked again after 400 calls.
    const std::size_t handles = OpenHandleCount();
    for (int i = 0; i < 400; ++i) {
      const std::string call = randomCall(gen);
      const std::string outsideNow = TreeSnapshot(outside.Path());
      // The snapshots are taken after every call so the message names the exact call; return ends
      // the whole test at the first change, and later seeds do not run.
      if (outsideNow != outsideBefore) {
        ADD_FAILURE() << "seed " << seed << ", call " << i << ": " << call << " changed the outside folder:\n"
                      << outsideNow;
        return;
      }
      const std::string rootNow = TreeSnapshot(m.Root(), drives);
      if (rootNow != rootBefore) {
        ADD_FAILURE() << "seed " << seed << ", call " << i << ": " << call << " changed the machine root:\n" << rootNow;
        return;
      }
      // One time in eight the links are planted again, since random deletes and moves may have
      // removed them.
      if (gen.Pick(8) == 0) sandpiper::test::PlantLinks(m.DriveC(), outside.Path(), driveD);
    }
    EXPECT_EQ(OpenHandleCount(), handles);
  }
}

}  // namespace
