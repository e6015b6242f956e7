/*
 * Tests the platform's SHFileOperationW and SHCreateDirectoryExW against a TempMachine whose drive
 * C is a host folder, checking each outcome through host paths. The fixture seeds a small tree
 * under C:\src before every test. The helper run wraps one source and one destination into lists
 * and returns the operation's result code. The cases cover copying, moving and merging, wildcards,
 * renaming on collision, a folder into its own subtree, deletion, refused roots and empty lists,
 * symbolic links, several sources and destinations, and creating folders with their parents.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/core/Errors.h"
#include "platform/fs/PathMap.h"
#include "platform/fs/ShellFileOp.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

using namespace platform;
using sandpiper::test::ReadFileBytes;
using sandpiper::test::TempMachine;

namespace {

// A double-NUL list from one path.
std::wstring list(const std::wstring& path) { return path + L'\0'; }

// The result is 0 on success, or a DE_ code or Win32 error that the tests compare against. An
// empty destination becomes a null pTo, which is what the delete cases pass.
int run(UINT func, const std::wstring& from, const std::wstring& to, WORD flags = FOF_NO_UI) {
  // list adds one NUL, and c_str supplies the second, so each buffer ends in the double NUL the
  // operation expects.
  std::wstring f = list(from), t = list(to);
  SHFILEOPSTRUCTW op{};
  op.wFunc = func;
  op.pFrom = f.c_str();
  op.pTo = to.empty() ? nullptr : t.c_str();
  op.fFlags = flags;
  return SHFileOperationW(&op);
}

// Each test gets a fresh TempMachine. The seeded files have distinct contents of distinct lengths,
// so a check can tell which source a copied file came from.
class ShellFileOp : public ::testing::Test {
 protected:
  void SetUp() override {
    m_.WriteFile("drives/C/src/a.wim", "AAAA");
    m_.WriteFile("drives/C/src/b.wim", "BB");
    m_.WriteFile("drives/C/src/c.txt", "C");
    m_.WriteFile("drives/C/src/deep/inner/d.bin", "DDD");
  }
  // Maps a path relative to drive C onto its host folder, for checks made outside the platform
  // layer.
  std::filesystem::path C(const char* rel) const { return m_.DriveC() / rel; }
  TempMachine m_;
};

// The first copy goes to a missing name, so dst becomes the copy itself. The second copy, written
// with forward slashes, finds dst already existing and nests the tree as dst/src.
TEST_F(ShellFileOp, CopiesAWholeTreeIntoANewName) {
  ASSERT_EQ(run(FO_COPY, L"C:\\src", L"C:\\dst"), 0);
  EXPECT_EQ(ReadFileBytes(C("dst/a.wim")), "AAAA");
  EXPECT_EQ(ReadFileBytes(C("dst/deep/inner/d.bin")), "DDD");
  EXPECT_TRUE(std::filesystem::exists(C("src/a.wim")));
  // Copying again into the now existing folder puts the tree inside it.
  ASSERT_EQ(run(FO_COPY, L"C:/src", L"C:/dst"), 0);
  EXPECT_EQ(ReadFileBytes(C("dst/src/c.txt")), "C");
}

TEST_F(ShellFileOp, WildcardsInTheLastComponentCopyEveryMatch) {
  // The pattern matches without regard to case: *.WIM takes a.wim and b.wim but not c.txt. The
  // missing folder out\images is created for them.
  ASSERT_EQ(run(FO_COPY, L"C:\\src\\*.WIM", L"C:\\out\\images"), 0);
  EXPECT_EQ(ReadFileBytes(C("out/images/a.wim")), "AAAA");
  EXPECT_EQ(ReadFileBytes(C("out/images/b.wim")), "BB");
  EXPECT_FALSE(std::filesystem::exists(C("out/images/c.txt")));
  // A pattern that matches nothing gives ERROR_FILE_NOT_FOUND. A wildcard in a component other
  // than the last gives DE_INVALIDFILES.
  EXPECT_EQ(run(FO_COPY, L"C:\\src\\*.iso", L"C:\\out"), static_cast<int>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(run(FO_COPY, L"C:\\s*\\a.wim", L"C:\\out"), DE_INVALIDFILES);
}

// dst/src already exists, so the move merges into it. a.wim is replaced ("old" becomes "AAAA"),
// keep.txt survives, and the source folder is gone afterwards.
TEST_F(ShellFileOp, MovesMergeIntoAnExistingFolderAndReplaceFiles) {
  m_.WriteFile("drives/C/dst/src/a.wim", "old");
  m_.WriteFile("drives/C/dst/src/keep.txt", "keep");
  ASSERT_EQ(run(FO_MOVE, L"C:\\src", L"C:\\dst"), 0);
  EXPECT_FALSE(std::filesystem::exists(C("src")));
  EXPECT_EQ(ReadFileBytes(C("dst/src/a.wim")), "AAAA");
  EXPECT_EQ(ReadFileBytes(C("dst/src/keep.txt")), "keep");
  EXPECT_EQ(ReadFileBytes(C("dst/src/deep/inner/d.bin")), "DDD");
}

TEST_F(ShellFileOp, MovesAcrossDrivesByCopying) {
  // The ini maps drive D to drives/D, and the folder must exist beforehand. Moving src\* moves
  // only the contents, so src stays behind, empty.
  m_.WriteIni("[drives]\nD=drives/D\n");
  std::filesystem::create_directories(m_.Root() / "drives/D");
  ASSERT_EQ(run(FO_MOVE, L"C:\\src\\*", L"D:\\pe"), 0);
  EXPECT_EQ(ReadFileBytes(m_.Root() / "drives/D/pe/deep/inner/d.bin"), "DDD");
  EXPECT_TRUE(std::filesystem::is_empty(C("src")));
}

// Numbering starts at 2. The copy becomes "a (2).wim"; the later move finds that name taken and
// becomes "a (3).wim".
TEST_F(ShellFileOp, RenameOnCollisionKeepsBoth) {
  m_.WriteFile("drives/C/dst/a.wim", "old");
  ASSERT_EQ(run(FO_COPY, L"C:\\src\\a.wim", L"C:\\dst", FOF_NO_UI | FOF_RENAMEONCOLLISION), 0);
  EXPECT_EQ(ReadFileBytes(C("dst/a.wim")), "old");
  EXPECT_EQ(ReadFileBytes(C("dst/a (2).wim")), "AAAA");
  ASSERT_EQ(run(FO_MOVE, L"C:\\src\\a.wim", L"C:\\dst", FOF_NO_UI | FOF_RENAMEONCOLLISION), 0);
  EXPECT_EQ(ReadFileBytes(C("dst/a (3).wim")), "AAAA");
  // A copy onto itself is renamed with the flag and refused without it.
  EXPECT_EQ(run(FO_COPY, L"C:\\src\\b.wim", L"C:\\src\\b.wim"), DE_SAMEFILE);
  ASSERT_EQ(run(FO_COPY, L"C:\\src\\b.wim", L"C:\\src", FOF_NO_UI | FOF_RENAMEONCOLLISION), 0);
  EXPECT_EQ(ReadFileBytes(C("src/b (2).wim")), "BB");
  // A name that only starts with a dot has no extension: the number goes after the whole name.
  m_.WriteFile("drives/C/src/.profile", "P");
  m_.WriteFile("drives/C/dst/.profile", "old");
  ASSERT_EQ(run(FO_COPY, L"C:\\src\\.profile", L"C:\\dst", FOF_NO_UI | FOF_RENAMEONCOLLISION), 0);
  EXPECT_EQ(ReadFileBytes(C("dst/.profile")), "old");
  EXPECT_EQ(ReadFileBytes(C("dst/.profile (2)")), "P");
}

// Neither a copy nor a move may put a folder into its own subtree, even under a name that does not
// exist yet. The source is left untouched.
TEST_F(ShellFileOp, AFolderCannotGoIntoItself) {
  EXPECT_EQ(run(FO_COPY, L"C:\\src", L"C:\\src\\deep"), DE_DESTSUBTREE);
  EXPECT_EQ(run(FO_MOVE, L"C:\\src", L"C:\\src\\deep\\x"), DE_DESTSUBTREE);
  EXPECT_TRUE(std::filesystem::exists(C("src/a.wim")));
}

TEST_F(ShellFileOp, DeletesTreesFilesAndMatches) {
  // Deleting with a pattern removes only the matches. The later delete finds "C:/SRC" regardless
  // of case and slash style and removes the whole tree. A third delete of the now missing folder
  // gives ERROR_FILE_NOT_FOUND.
  ASSERT_EQ(run(FO_DELETE, L"C:\\src\\*.wim", L""), 0);
  EXPECT_FALSE(std::filesystem::exists(C("src/a.wim")));
  EXPECT_TRUE(std::filesystem::exists(C("src/c.txt")));
  ASSERT_EQ(run(FO_DELETE, L"C:/SRC", L""), 0);
  EXPECT_FALSE(std::filesystem::exists(C("src")));
  EXPECT_EQ(run(FO_DELETE, L"C:\\src", L""), static_cast<int>(ERROR_FILE_NOT_FOUND));
}

// Drive roots in every spelling are refused as DE_ROOTDIR. So are the machine's host root, drive
// C's host folder, a move from a root, and an empty list. The tree must survive all of them.
TEST_F(ShellFileOp, RefusesRootsAndEmptyLists) {
  EXPECT_EQ(run(FO_DELETE, L"C:\\", L""), DE_ROOTDIR);
  EXPECT_EQ(run(FO_DELETE, L"C:", L""), DE_ROOTDIR);
  EXPECT_EQ(run(FO_DELETE, L"\\\\?\\C:\\", L""), DE_ROOTDIR);
  EXPECT_EQ(run(FO_DELETE, L"/", L""), DE_ROOTDIR);
  EXPECT_EQ(run(FO_DELETE, fs::HostPathText(m_.Root()), L""), DE_ROOTDIR);
  EXPECT_EQ(run(FO_DELETE, fs::HostPathText(m_.DriveC()), L""), DE_ROOTDIR);
  EXPECT_EQ(run(FO_MOVE, L"C:\\", L"C:\\x"), DE_ROOTDIR);
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_DELETE;
  // The first NUL ends the list at once, so it names no path at all.
  const wchar_t empty[2] = {0, 0};
  op.pFrom = empty;
  EXPECT_EQ(SHFileOperationW(&op), DE_ROOTDIR);
  EXPECT_TRUE(std::filesystem::exists(C("src/a.wim")));
}

TEST_F(ShellFileOp, SymbolicLinksAreNotFollowed) {
  // "up" points back at src. Copying must keep it as a link rather than descend into it, and
  // deleting the copy must remove only the link.
  std::filesystem::create_directory_symlink("..", C("src/deep/up"));
  ASSERT_EQ(run(FO_COPY, L"C:\\src", L"C:\\copy"), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(C("copy/deep/up")));
  ASSERT_EQ(run(FO_DELETE, L"C:\\copy", L""), 0);
  EXPECT_TRUE(std::filesystem::exists(C("src/a.wim")));  // the link's target survives
}

TEST_F(ShellFileOp, SeveralSourcesAndSeveralDestinations) {
  std::wstring from = std::wstring(L"C:\\src\\a.wim") + L'\0' + L"C:\\src\\c.txt" + L'\0';
  std::wstring to = std::wstring(L"C:\\x\\one.wim") + L'\0' + L"C:\\y\\two.txt" + L'\0';
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_COPY;
  op.pFrom = from.c_str();
  op.pTo = to.c_str();
  // FOF_MULTIDESTFILES pairs the nth source with the nth destination. The second call clears it,
  // so the single destination is a folder that receives both files.
  op.fFlags = FOF_NO_UI | FOF_MULTIDESTFILES;
  ASSERT_EQ(SHFileOperationW(&op), 0);
  EXPECT_EQ(ReadFileBytes(C("x/one.wim")), "AAAA");
  EXPECT_EQ(ReadFileBytes(C("y/two.txt")), "C");
  op.fFlags = FOF_NO_UI;
  std::wstring into = list(L"C:\\z");
  op.pTo = into.c_str();
  ASSERT_EQ(SHFileOperationW(&op), 0);
  EXPECT_EQ(ReadFileBytes(C("z/a.wim")), "AAAA");
  EXPECT_EQ(ReadFileBytes(C("z/c.txt")), "C");
}

// Missing parents are created. Re-creating an existing path (matched regardless of case) gives
// ERROR_ALREADY_EXISTS, a path that is a file gives ERROR_FILE_EXISTS, and a relative path gives
// ERROR_BAD_PATHNAME. An unmapped drive letter gives ERROR_PATH_NOT_FOUND and creates no host
// folder for it.
TEST_F(ShellFileOp, CreateDirectoryWithParents) {
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, L"C:\\p\\q\\r", nullptr), 0);
  EXPECT_TRUE(std::filesystem::is_directory(C("p/q/r")));
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, L"C:\\P\\Q", nullptr), static_cast<int>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, L"C:\\src\\a.wim", nullptr), static_cast<int>(ERROR_FILE_EXISTS));
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, L"relative\\x", nullptr), static_cast<int>(ERROR_BAD_PATHNAME));
  // A drive without a folder is not created.
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, L"Q:\\x", nullptr), static_cast<int>(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(std::filesystem::exists(m_.Root() / "drives/Q"));
}

}  // namespace
