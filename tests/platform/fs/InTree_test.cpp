// Writing into a tree that came from outside (CreateFileInTreeW, CreateFoldersInTreeW): names
// below the tree's folder follow no symbolic link, even one that stays on the drive, and a link
// in any of them fails with ERROR_STOPPED_ON_SYMLINK before anything is created or written.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/fs/FileApi.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

using namespace platform;
using sandpiper::test::ReadFileBytes;
using sandpiper::test::TempMachine;

namespace {

// What a folder holds, file by file (links as "-> target").
std::map<std::string, std::string> InTreeContents(const std::filesystem::path& folder) {
  std::map<std::string, std::string> out;
  for (auto it = std::filesystem::recursive_directory_iterator(folder); it != std::filesystem::recursive_directory_iterator(); ++it) {
    const std::string name = std::filesystem::relative(it->path(), folder).string();
    if (it->is_symlink()) {
      out[name] = "-> " + std::filesystem::read_symlink(it->path()).string();
      it.disable_recursion_pending();
    } else if (!it->is_directory()) {
      out[name] = ReadFileBytes(it->path());
    }
  }
  return out;
}

bool InTreeWrite(const wchar_t* relative, const std::string& bytes, DWORD disposition = CREATE_ALWAYS) {
  HANDLE h = CreateFileInTreeW(L"C:\\mount", relative, GENERIC_WRITE, 0, disposition, FILE_ATTRIBUTE_NORMAL);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  const bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) && done == bytes.size();
  CloseHandle(h);
  return ok;
}

TEST(InTree, FilesAndFoldersAreMadeBelowTheTreeWithoutRegardToCase) {
  TempMachine m;
  m.WriteFile("drives/C/mount/Windows/System32/pecmd.ini", "old");
  EXPECT_EQ(CreateFoldersInTreeW(L"C:\\mount", L"Program Files\\VAZA"), ERROR_SUCCESS);
  EXPECT_EQ(CreateFoldersInTreeW(L"C:\\mount", L"program files/vaza/"), ERROR_SUCCESS);  // already there
  EXPECT_TRUE(std::filesystem::is_directory(m.DriveC() / "mount/Program Files/VAZA"));
  ASSERT_TRUE(InTreeWrite(L"Program Files\\VAZA\\identifier", "id"));
  ASSERT_TRUE(InTreeWrite(L"WINDOWS\\system32\\PECMD.INI", "new"));  // the existing file, in its own case
  EXPECT_EQ(ReadFileBytes(m.DriveC() / "mount/Program Files/VAZA/identifier"), "id");
  EXPECT_EQ(ReadFileBytes(m.DriveC() / "mount/Windows/System32/pecmd.ini"), "new");
  // CreateFileW's dispositions and errors.
  SetLastError(0);
  EXPECT_FALSE(InTreeWrite(L"Program Files\\VAZA\\identifier", "x", CREATE_NEW));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(CreateFileInTreeW(L"C:\\mount", L"Program Files\\missing.txt", GENERIC_READ, 0, OPEN_EXISTING, 0),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(CreateFileInTreeW(L"C:\\mount", L"No Folder\\x.txt", GENERIC_WRITE, 0, CREATE_ALWAYS, 0),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(CreateFoldersInTreeW(L"C:\\mount", L"Program Files\\VAZA\\identifier"), ERROR_FILE_EXISTS);
  EXPECT_EQ(CreateFoldersInTreeW(L"C:\\mount", L"Program Files\\VAZA\\identifier\\deeper"), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(CreateFoldersInTreeW(L"C:\\no such mount", L"a"), ERROR_PATH_NOT_FOUND);
  // Names that would climb out of the tree or name no entry of it.
  for (const wchar_t* bad : {L"..\\x", L"a\\..\\..\\x", L".\\x", L"C:\\x", L"\\x", L"a:b", L"", L"\\\\"}) {
    EXPECT_EQ(CreateFoldersInTreeW(L"C:\\mount", bad), ERROR_INVALID_NAME) << bad;
    EXPECT_FALSE(InTreeWrite(bad, "x")) << bad;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME) << bad;
  }
}

// Links that stay on the drive (relative, as an image applies them) and one that leads out of
// it, at a folder and at a file, first and last: every call that meets one fails with
// ERROR_STOPPED_ON_SYMLINK and nothing changes anywhere, inside the tree or outside.
TEST(InTree, ALinkInAnyNameStopsTheCallAndNothingIsWritten) {
  TempMachine m;
  m.WriteFile("drives/C/elsewhere/VAZA/identifier", "kept");
  m.WriteFile("drives/C/elsewhere/pecmd.ini", "kept script");
  m.WriteFile("outside/pecmd.ini", "outside");
  m.WriteFile("drives/C/mount/Windows/System32/winpeshl.ini", "[LaunchApps]");
  std::filesystem::create_symlink("../elsewhere", m.DriveC() / "mount/Program Files");
  std::filesystem::create_symlink("../../../elsewhere/pecmd.ini", m.DriveC() / "mount/Windows/System32/pecmd.ini");
  std::filesystem::create_symlink(m.Root() / "outside/pecmd.ini", m.DriveC() / "mount/Windows/System32/out.ini");
  std::filesystem::create_symlink("../../elsewhere", m.DriveC() / "mount/Windows/Web");
  const auto before = InTreeContents(m.Root());
  struct Row {
    const wchar_t* relative;
  };
  const Row rows[] = {
      {L"Program Files\\VAZA\\identifier"},       // a folder link first
      {L"program files\\VAZA\\identifier"},       // found without regard to case
      {L"Program Files"},                         // the link itself
      {L"Windows\\System32\\pecmd.ini"},          // a file link last
      {L"Windows\\System32\\out.ini"},            // one that leads out of the drive
      {L"Windows\\Web\\Wallpaper\\Windows\\img0.jpg"},  // a folder link in the middle
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(row.relative)));
    for (DWORD disposition : {CREATE_ALWAYS, OPEN_ALWAYS, TRUNCATE_EXISTING, OPEN_EXISTING, CREATE_NEW}) {
      SetLastError(0);
      EXPECT_FALSE(InTreeWrite(row.relative, "written", disposition));
      EXPECT_EQ(GetLastError(), ERROR_STOPPED_ON_SYMLINK) << disposition;
    }
    SetLastError(0);
    EXPECT_EQ(CreateFileInTreeW(L"C:\\mount", row.relative, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_STOPPED_ON_SYMLINK);
    EXPECT_EQ(CreateFoldersInTreeW(L"C:\\mount", row.relative), ERROR_STOPPED_ON_SYMLINK);
  }
  EXPECT_EQ(InTreeContents(m.Root()), before);
  // The tree's own folder is walked as every path is: a tree reached through a link of the
  // drive is still a tree.
  std::filesystem::create_symlink("mount", m.DriveC() / "mount-link");
  EXPECT_EQ(CreateFoldersInTreeW(L"C:\\mount-link", L"Windows\\Temp"), ERROR_SUCCESS);
  EXPECT_TRUE(std::filesystem::is_directory(m.DriveC() / "mount/Windows/Temp"));
}

}  // namespace
