// Drive letters defined and removed at run time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/core/Machine.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/MountTable.h"
#include "platform/fs/PathMap.h"
#include "platform/fs/Volume.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

using namespace platform;
using namespace platform::fs;
using sandpiper::test::ReadFileBytes;
using sandpiper::test::RunTool;
using sandpiper::test::TempMachine;

namespace {

// Gives a letter's bit in the GetLogicalDrives mask, counting from A at bit 0; 'Q' gives 1 << 16.
// Callers pass uppercase letters.
constexpr DWORD bit(wchar_t letter) { return 1u << (letter - L'A'); }

// A volume as the disk layer gives one.
class FakeVolume final : public IMountedVolume {
 public:
  FakeVolume(std::wstring device, std::filesystem::path folder) : device_(std::move(device)), folder_(std::move(folder)) {}
  std::wstring DevicePath() const override { return device_; }
  std::filesystem::path Folder() const override { return folder_; }
  // Adds one to factsAsked on each call, so a test can see exactly when the mount table reads a
  // volume's facts. fileSystem and freeBytes are read fresh each time, so a change to them after
  // the letter is defined shows in the next query. Available bytes are always reported equal to
  // free bytes.
  DriveFacts Facts() const override {
    ++factsAsked;
    DriveFacts f;
    f.type = DRIVE_REMOVABLE;
    f.fileSystem = fileSystem;
    f.label = L"PEBBLE";
    f.serial = 0x12345678;
    f.totalBytes = 8000000000ull;
    f.freeBytes = f.availableBytes = freeBytes;
    return f;
  }
  // Public so a test can change them after the volume is mounted, for example to give a RAW file
  // system or new free space.
  std::wstring fileSystem = L"FAT32";
  ULONGLONG freeBytes = 7000000000ull;
  mutable int factsAsked = 0;  // what a real volume pays for with a read of the disk

 private:
  std::wstring device_;
  std::filesystem::path folder_;
};

// True only when the path opens as an existing file for reading. The handle is closed at once, so
// the probe holds nothing open.
bool opens(const wchar_t* path) {
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

TEST(MountTable, AFolderGivenALetterIsADriveUntilItIsRemoved) {
  TempMachine m;
  const auto folder = m.Root() / "stick";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "readme.txt") << "hi";
  // Q must be free at the start, or the checks that it appears and disappears would prove nothing.
  EXPECT_FALSE(GetLogicalDrives() & bit(L'Q'));

  // The letter is accepted in lowercase, and the lookups below use 'Q', so letters are matched
  // without regard to case.
  ASSERT_TRUE(DefineDriveFolder(L'q', folder));
  EXPECT_TRUE(GetLogicalDrives() & bit(L'Q'));
  EXPECT_EQ(DriveFolder(L'Q'), folder);
  EXPECT_EQ(ToHostPath(L"Q:\\readme.txt"), folder / "readme.txt");
  // The mapping works both ways: a host path under the folder comes back under the letter.
  EXPECT_EQ(ToWindowsPath(folder / "readme.txt"), L"Q:\\readme.txt");
  EXPECT_TRUE(opens(L"q:\\README.TXT"));
  // A plain folder has no volume to give a type, and it reports DRIVE_FIXED.
  EXPECT_EQ(GetDriveTypeW(L"Q:\\"), DRIVE_FIXED);
  // A file made through the letter lands in the folder.
  HANDLE h = CreateFileW(L"Q:\\new.bin", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(std::filesystem::exists(folder / "new.bin"));

  ASSERT_TRUE(RemoveDriveDefinition(L'Q'));
  EXPECT_FALSE(GetLogicalDrives() & bit(L'Q'));
  EXPECT_FALSE(ToHostPath(L"Q:\\readme.txt"));
  EXPECT_FALSE(opens(L"Q:\\readme.txt"));
  EXPECT_EQ(GetDriveTypeW(L"Q:\\"), DRIVE_NO_ROOT_DIR);
  // Removing the letter drops only the mapping: the folder and its files are left on the host.
  EXPECT_TRUE(std::filesystem::exists(folder / "readme.txt"));  // the files stay where they are
  // Nothing is left to remove, so the second removal fails with ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(RemoveDriveDefinition(L'Q'));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(MountTable, DefinitionsStackOverMachineIniWhoseTextIsLeftAlone) {
  // The extra text includes a comment line, so the byte-for-byte check at the end shows the file
  // was never rewritten.
  const std::string extra = "; the stick's letter comes at run time\n[drives]\nD=elsewhere/data\n";
  TempMachine m(extra);
  const std::string iniBefore = ReadFileBytes(m.Root() / "machine.ini");
  std::filesystem::create_directories(m.Root() / "elsewhere/data");
  std::filesystem::create_directories(m.Root() / "first");
  std::filesystem::create_directories(m.Root() / "second");

  ASSERT_TRUE(DefineDriveFolder(L'D', m.Root() / "first", L"\\Device\\First"));
  ASSERT_TRUE(DefineDriveFolder(L'D', m.Root() / "second", L"\\Device\\Second"));
  EXPECT_EQ(DriveFolder(L'D'), m.Root() / "second");
  auto all = DriveDefinitions(L'D');
  // Definitions are listed newest first: the two made at run time, then the one from machine.ini
  // last.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].target, L"\\Device\\Second");
  EXPECT_EQ(all[1].target, L"\\Device\\First");
  EXPECT_TRUE(all[2].fromMachineIni);
  EXPECT_EQ(all[2].folder, m.Root() / "elsewhere/data");

  // A target picks the definition: a prefix, or the exact text.
  EXPECT_FALSE(RemoveDriveDefinition(L'D', L"\\Device\\Fir", true));
  // With the final flag set, the target must match the whole text, so a prefix alone finds
  // nothing.
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Without the flag, the target is a prefix matched without regard to case. It removes First even
  // though Second is newer.
  ASSERT_TRUE(RemoveDriveDefinition(L'D', L"\\device\\fir"));
  EXPECT_EQ(DriveFolder(L'D'), m.Root() / "second");
  // Without one the newest goes, and machine.ini's comes back.
  ASSERT_TRUE(RemoveDriveDefinition(L'D'));
  // Removing the newest uncovers the next one down, here the machine.ini entry.
  EXPECT_EQ(DriveFolder(L'D'), m.Root() / "elsewhere/data");
  EXPECT_TRUE(CurrentDriveDefinition(L'D')->fromMachineIni);
  // machine.ini's is removed like the others.
  ASSERT_TRUE(RemoveDriveDefinition(L'D'));
  // Once the machine.ini entry is removed, D has no definition, no bit in the mask and no host
  // path.
  EXPECT_FALSE(CurrentDriveDefinition(L'D'));
  EXPECT_FALSE(GetLogicalDrives() & bit(L'D'));
  EXPECT_FALSE(ToHostPath(L"D:\\"));
  // Removing the machine.ini definition leaves that file's text exactly as it was.
  EXPECT_EQ(ReadFileBytes(m.Root() / "machine.ini"), iniBefore);

  // Another machine starts from its own machine.ini.
  TempMachine other(extra);
  std::filesystem::create_directories(other.Root() / "elsewhere/data");
  // A fresh TempMachine built from the same ini text has D again, so a removal does not carry over
  // to another machine.
  EXPECT_EQ(DriveFolder(L'D'), other.Root() / "elsewhere/data");
}

TEST(MountTable, AVolumeTellsItsOwnFacts) {
  // The ini gives U a label, and the checks below show the volume's own label wins.
  TempMachine m("[drive.U]\nLabel=NOT-THIS-ONE\n");
  const auto folder = m.Root() / "volume-files";
  std::filesystem::create_directories(folder);
  auto volume = std::make_shared<FakeVolume>(L"\\Device\\HarddiskVolume7", folder);
  ASSERT_TRUE(DefineDriveVolume(L'U', volume));

  EXPECT_TRUE(GetLogicalDrives() & bit(L'U'));
  // The type comes from the volume's Facts (removable), not the DRIVE_FIXED a plain folder gets.
  EXPECT_EQ(GetDriveTypeW(L"U:\\"), DRIVE_REMOVABLE);
  wchar_t label[32], fileSystem[32];
  DWORD serial = 0;
  ASSERT_TRUE(GetVolumeInformationW(L"U:\\", label, 32, &serial, nullptr, nullptr, fileSystem, 32));
  EXPECT_EQ(std::wstring(label), L"PEBBLE");
  EXPECT_EQ(std::wstring(fileSystem), L"FAT32");
  EXPECT_EQ(serial, 0x12345678u);
  ULARGE_INTEGER avail{}, total{}, free{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(L"U:\\", &avail, &total, &free));
  EXPECT_EQ(total.QuadPart, 8000000000ull);
  EXPECT_EQ(free.QuadPart, 7000000000ull);
  // The facts are the volume's as they are now.
  volume->freeBytes = 5;
  ASSERT_TRUE(GetDiskFreeSpaceExW(L"U:\\", &avail, &total, &free));
  EXPECT_EQ(free.QuadPart, 5u);
  EXPECT_EQ(ToHostPath(L"U:\\boot\\bcd"), folder / "boot/bcd");
  auto current = CurrentDriveDefinition(L'U');
  ASSERT_TRUE(current);
  EXPECT_EQ(current->target, L"\\Device\\HarddiskVolume7");
  // The current definition holds the same shared volume object that was passed in.
  EXPECT_EQ(current->volume, volume);

  ASSERT_TRUE(RemoveDriveDefinition(L'U', L"\\Device\\HarddiskVolume7", true));
  EXPECT_FALSE(GetLogicalDrives() & bit(L'U'));
  EXPECT_FALSE(GetVolumeInformationW(L"U:\\", label, 32, &serial, nullptr, nullptr, fileSystem, 32));
  // Once the letter is gone, volume queries fail with ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// Paths under a volume's letter need only its folder: no lookup, open, listing or change asks
// the volume for its facts (free space, label), which a disk volume reads from its disk. Asking
// for them asks the volume once.
TEST(MountTable, ALookupDoesNotAskTheVolumeForItsFacts) {
  TempMachine m;
  const auto folder = m.Root() / "volume-files";
  std::filesystem::create_directories(folder / "sources");
  std::ofstream(folder / "sources" / "install.wim") << "wim";
  auto volume = std::make_shared<FakeVolume>(L"\\Device\\HarddiskVolume8", folder);
  ASSERT_TRUE(DefineDriveVolume(L'V', volume));
  // Defining the letter may itself read the facts, since a child process later sees facts recorded
  // at definition. The count is reset so only the calls below are counted.
  volume->factsAsked = 0;

  EXPECT_NE(GetFileAttributesW(L"V:\\sources\\install.wim"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW(L"V:\\missing.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(opens(L"V:\\sources\\INSTALL.WIM"));
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW(L"V:\\sources\\*", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  FindClose(find);
  ASSERT_TRUE(CreateDirectoryW(L"V:\\boot", nullptr));
  ASSERT_TRUE(MoveFileW(L"V:\\sources\\install.wim", L"V:\\boot\\boot.wim"));
  EXPECT_EQ(ToHostPath(L"V:\\boot\\boot.wim"), folder / "boot/boot.wim");
  EXPECT_EQ(ToWindowsPath(folder / "boot"), L"V:\\boot");
  EXPECT_TRUE(GetLogicalDrives() & bit(L'V'));
  // Attribute reads, a case-blind open, a listing, a folder creation, a move, both path mappings
  // and the drive mask all left the count at zero.
  EXPECT_EQ(volume->factsAsked, 0);

  ULARGE_INTEGER avail{}, total{}, free{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(L"V:\\", &avail, &total, &free));
  EXPECT_EQ(free.QuadPart, 7000000000ull);
  // Exactly one read for one free-space query.
  EXPECT_EQ(volume->factsAsked, 1);
  ASSERT_TRUE(RemoveDriveDefinition(L'V'));
}

TEST(MountTable, AVolumeWithoutReachableFilesIsADriveWhereNothingOpens) {
  TempMachine m;
  // The folder is empty, so the drive has facts but no files on the host.
  auto raw = std::make_shared<FakeVolume>(L"\\Device\\HarddiskVolume9", std::filesystem::path());
  raw->fileSystem = L"RAW";
  ASSERT_TRUE(DefineDriveVolume(L'R', raw));
  EXPECT_TRUE(GetLogicalDrives() & bit(L'R'));
  // Facts still come from the volume, even though no path under R maps to the host.
  EXPECT_EQ(GetDriveFacts(L'R')->fileSystem, L"RAW");
  EXPECT_FALSE(ToHostPath(L"R:\\x"));
  EXPECT_FALSE(opens(L"R:\\x"));
}

TEST(MountTable, AnotherProcessOfTheMachineSeesTheLetters) {
  TempMachine m;
  const auto folder = m.Root() / "shared";
  std::filesystem::create_directories(folder);
  auto ask = [](const char* letter) { return RunTool({SANDPIPER_DRIVE_CHILD, letter}); };
  // The child prints folder, drive mask in hex, and file system. With no definition for S, the
  // folder is empty and the mask is 4, which is C alone.
  EXPECT_EQ(ask("S"), "|4|-\n");  // C: only

  ASSERT_TRUE(DefineDriveFolder(L'S', folder));
  // The mask 40004 is C's bit 4 plus S's bit 1 << 18 = 0x40000. A folder drive reports NTFS.
  EXPECT_EQ(ask("S"), folder.string() + "|40004|NTFS\n");
  auto volume = std::make_shared<FakeVolume>(L"\\Device\\HarddiskVolume3", folder);
  ASSERT_TRUE(DefineDriveVolume(L'T', volume));
  // The child has no volume object: it sees the facts recorded when the letter was given.
  EXPECT_EQ(ask("T"), folder.string() + "|c0004|FAT32\n");

  ASSERT_TRUE(RemoveDriveDefinition(L'S'));
  ASSERT_TRUE(RemoveDriveDefinition(L'T'));
  // After both removals, the child sees C alone again.
  EXPECT_EQ(ask("S"), "|4|-\n");
}

TEST(MountTable, LettersAreCheckedAndADamagedStateFileIsLeftAside) {
  TempMachine m;
  // Only letters are accepted; a digit, like the '?' below, fails with ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(DefineDriveFolder(L'1', m.Root()));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(DefineDriveVolume(L'V', nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(RemoveDriveDefinition(L'?'));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A state file that is not ours hides nothing.
  std::ofstream(m.Root() / "mounts.state") << "garbage\nH\tC\n";
  EXPECT_TRUE(GetLogicalDrives() & bit(L'C'));
  EXPECT_EQ(DriveFolder(L'C'), m.DriveC());
}

}  // namespace

namespace {

// Records each device path passed to the handler, in call order. It persists across tests, so each
// test that uses it clears it first.
std::vector<std::wstring> released;
// What recordRelease returns, set per test and reset at the end.
DWORD releaseAnswer = ERROR_SUCCESS;
DWORD recordRelease(const std::wstring& devicePath) {
  released.push_back(devicePath);
  return releaseAnswer;
}

TEST(MountTable, AVolumeIsReleasedWhenItsLastLetterGoes) {
  TempMachine m;
  released.clear();
  SetVolumeReleaseHandler(recordRelease);
  const auto folder = m.Root() / "vol";
  std::filesystem::create_directories(folder);
  auto volume = std::make_shared<FakeVolume>(L"\\Device\\HarddiskVolume4", folder);
  ASSERT_TRUE(DefineDriveVolume(L'K', volume));
  ASSERT_TRUE(DefineDriveVolume(L'L', volume));
  // L now has a folder on top of the volume. Removing that folder definition leaves the volume
  // definition under it.
  ASSERT_TRUE(DefineDriveFolder(L'L', folder));  // a folder on top of L: is no volume
  ASSERT_TRUE(RemoveDriveDefinition(L'L'));
  ASSERT_TRUE(RemoveDriveDefinition(L'K'));
  // K is gone, but L's remaining volume definition still refers to the volume, so nothing is
  // released.
  EXPECT_TRUE(released.empty());  // L: still holds the volume
  ASSERT_TRUE(RemoveDriveDefinition(L'L'));
  EXPECT_EQ(released, std::vector<std::wstring>{L"\\Device\\HarddiskVolume4"});
  // A failed removal does not call the handler again.
  EXPECT_FALSE(RemoveDriveDefinition(L'L'));
  EXPECT_EQ(released.size(), 1u);
  // What the handler answers reaches the caller that asks; the letter is gone either way.
  ASSERT_TRUE(DefineDriveVolume(L'K', volume));
  releaseAnswer = ERROR_DISK_FULL;
  DWORD releaseError = 0;
  // The removal itself succeeds and reports the handler's answer through releaseError.
  EXPECT_TRUE(RemoveDriveDefinition(L'K', {}, false, &releaseError));
  EXPECT_EQ(releaseError, ERROR_DISK_FULL);
  EXPECT_EQ(released.size(), 2u);
  // With no definition left on K, the call fails and releaseError is reset to ERROR_SUCCESS.
  EXPECT_FALSE(RemoveDriveDefinition(L'K', {}, false, &releaseError));
  EXPECT_EQ(releaseError, ERROR_SUCCESS);
  releaseAnswer = ERROR_SUCCESS;
  // The handler and its answer are globals, so both are restored and later tests start clean.
  SetVolumeReleaseHandler(nullptr);
}

}  // namespace
