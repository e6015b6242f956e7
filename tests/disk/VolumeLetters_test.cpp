// Files written through the drive letters of freshly formatted volumes end up inside their file
// systems: a sparse image is partitioned, formatted by the format dispatcher (FAT16 + FAT32,
// FAT16 + NTFS), given letters, filled with a tree through the file calls, and the letters are
// removed; then fsck.fat, mdir/mcopy and ntfsls/ntfscat read every file back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "disk/DeviceHandles.h"
#include "disk/VolumeFormat.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/disk/VolumeApi.h"
#include "platform/disk/VolumeFiles.h"
#include "platform/fs/FileApi.h"
#include "tests/disk/TwoPartitionDisk.h"
#include "tests/fixtures/DebugLog.h"
#include "tests/platform/disk/DiskTestSupport.h"

using namespace sandpiper::test;

namespace {

// What the tree holds: a path below the root ('\'-separated, as the program writes it) and its
// bytes; a path ending in '\' is a folder.
struct Item {
  std::wstring path;
  std::string bytes;
};

std::string Noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

std::vector<Item> Tree() {
  return {
      {L"readme.txt", "hello from the letter\r\n"},
      {L"empty.bin", ""},
      {L"PE\\", ""},
      {L"PE\\boot\\", ""},
      {L"PE\\boot\\BCD", Noise(12345, 1)},
      {L"A long file name with spaces.data", Noise(3 * kMiB + 17, 2)},
      {L"系统\\", ""},
      {L"系统\\镜像说明.txt", "镜像"},
  };
}

void WriteTree(wchar_t letter) {
  for (const Item& item : Tree()) {
    const std::wstring path = std::wstring(1, letter) + L":\\" + item.path;
    if (item.path.back() == L'\\') {
      ASSERT_TRUE(platform::CreateDirectoryW(path.c_str(), nullptr)) << platform::GetLastError();
      continue;
    }
    HANDLE h = platform::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                     nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << platform::GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(platform::WriteFile(h, item.bytes.data(), static_cast<DWORD>(item.bytes.size()), &written, nullptr));
    ASSERT_EQ(written, item.bytes.size());
    platform::CloseHandle(h);
  }
}

std::string Utf8Slash(const std::wstring& path) {
  std::string s = platform::codepage::WideToUtf8Bytes(path);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// The letter of the partition at `offset`.
void GiveLetter(wchar_t letter, std::uint64_t offset) {
  const std::wstring volume = platform::codepage::Utf8ToWideBytes(GetPartitionVolumeName(0x80, offset, TRUE));
  ASSERT_FALSE(volume.empty());
  const std::wstring root = std::wstring(1, letter) + L":\\";
  ASSERT_TRUE(platform::SetVolumeMountPointW(root.c_str(), volume.c_str())) << platform::GetLastError();
}

void RemoveLetter(wchar_t letter) {
  const std::wstring root = std::wstring(1, letter) + L":\\";
  ASSERT_TRUE(platform::DeleteVolumeMountPointW(root.c_str())) << platform::GetLastError();
}

// fsck.fat finds nothing to mend; mdir lists every name and mcopy gives every file's bytes.
void ExpectTreeInFat(TwoPartitions& d, std::uint64_t offset, std::uint64_t bytes) {
  const auto part = ExtractPartition(d.m, d.image, offset, bytes, "part.img");
  int code = -1;
  const std::string fsck =
      RunTool({"env", "LC_ALL=C.UTF-8", "fsck.fat", "-n", "-c", "936", part.string()}, {}, &code);
  EXPECT_EQ(code, 0) << fsck;
  // Every name, with its whole path (folders end in '/').
  const std::string listing =
      MustRun({"env", "LC_ALL=C.UTF-8", "MTOOLS_SKIP_CHECK=1", "mdir", "-/", "-b", "-a", "-i", part.string(), "::/"});
  std::vector<std::string> names, want;
  for (std::size_t at = 0, end; (end = listing.find('\n', at)) != std::string::npos; at = end + 1)
    names.push_back(listing.substr(at, end - at));
  for (const Item& item : Tree()) want.push_back("::/" + Utf8Slash(item.path));
  std::sort(names.begin(), names.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want) << listing;
  for (const Item& item : Tree()) {
    const std::string path = Utf8Slash(item.path);
    if (path.back() == '/') continue;
    const std::string got = MustRun({"env", "LC_ALL=C.UTF-8", "MTOOLS_SKIP_CHECK=1", "mcopy", "-n", "-i",
                                     part.string(), "::/" + path, "-"});
    EXPECT_EQ(got.size(), item.bytes.size()) << path;
    EXPECT_TRUE(got == item.bytes) << path;
  }
}

bool NtfsThroughFuse() {
  const auto* way = platform::disk::ChooseVolumeFileWay("NTFS");
  return way != nullptr;
}

TEST(VolumeLetters, TreeWrittenUnderLettersOfFat16AndFat32LandsInBoth) {
  TwoPartitions d;
  ASSERT_TRUE(FormatDataPartition(0x80, TwoPartitionLayout(), kFirst, 32768, 0, "VeltrimPE", 0x10002));
  // fsck.fat reads labels byte by byte and takes a double-byte one for damage: this one is ASCII.
  ASSERT_TRUE(FormatDataPartition(0x80, TwoPartitionLayout(), kSecond, 0, 1, "VeltrimData", 0x30003));
  GiveLetter(L'E', kFirst);
  GiveLetter(L'F', kSecond);
  WriteTree(L'E');
  WriteTree(L'F');
  // The letters show what was written, while they stand.
  EXPECT_NE(platform::GetFileAttributesW(L"F:\\PE\\boot\\BCD"), INVALID_FILE_ATTRIBUTES);
  RemoveLetter(L'E');
  RemoveLetter(L'F');
  ExpectTreeInFat(d, kFirst, kFirstBytes);
  ExpectTreeInFat(d, kSecond, kSecondBytes);
  // The labels the format gave are still there.
  EXPECT_EQ(MustRun({"env", "MTOOLS_SKIP_CHECK=1", "mlabel", "-s", "-i", d.image.string() + "@@1M", "::"}),
            " Volume label is VELTRIMPE  \n");
  EXPECT_EQ(MustRun({"env", "MTOOLS_SKIP_CHECK=1", "mlabel", "-s", "-i", d.image.string() + "@@201M", "::"}),
            " Volume label is VELTRIMDATA\n");
}

TEST(VolumeLetters, TreeWrittenUnderLettersOfFat16AndNtfsLandsInBoth) {
  if (!NtfsThroughFuse()) GTEST_SKIP() << "no way to NTFS here (ntfs-3g, FUSE and loop devices need root)";
  TwoPartitions d;
  ASSERT_TRUE(FormatDataPartition(0x80, TwoPartitionLayout(), kFirst, 32768, 0, "VeltrimPE", 0x10002));
  ASSERT_TRUE(FormatDataPartition(0x80, TwoPartitionLayout(), kSecond, 32768, 2, "Veltrim重装", 0x30003));
  GiveLetter(L'E', kFirst);
  GiveLetter(L'F', kSecond);
  WriteTree(L'E');
  WriteTree(L'F');
  RemoveLetter(L'E');
  RemoveLetter(L'F');
  ExpectTreeInFat(d, kFirst, kFirstBytes);

  const auto part = ExtractPartition(d.m, d.image, kSecond, kSecondBytes, "ntfs.img");
  const std::string root = MustRun({"env", "LC_ALL=C.UTF-8", "ntfsls", part.string()});
  const std::string sub = MustRun({"env", "LC_ALL=C.UTF-8", "ntfsls", "-p", "/PE/boot", part.string()});
  EXPECT_NE(sub.find("BCD"), std::string::npos) << sub;
  for (const Item& item : Tree()) {
    const std::string path = Utf8Slash(item.path);
    if (path.find('/') == path.size() - 1 || path.find('/') == std::string::npos) {
      const std::string name = path.back() == '/' ? path.substr(0, path.size() - 1) : path;
      EXPECT_NE(root.find(name + "\n"), std::string::npos) << name << "\n" << root;
    }
    if (path.back() == '/') continue;
    const std::string got = MustRun({"env", "LC_ALL=C.UTF-8", "ntfscat", part.string(), "/" + path});
    EXPECT_EQ(got.size(), item.bytes.size()) << path;
    EXPECT_TRUE(got == item.bytes) << path;
  }
  EXPECT_EQ(MustRun({"env", "LC_ALL=C.UTF-8", "ntfslabel", "--no-action", part.string()}), "Veltrim重装\n");
}

// A format of a volume that has a letter first puts what was written into the old file system,
// lets go of it, and the letter then shows the new, empty one.
TEST(VolumeLetters, FormatUnderALetterShowsTheNewFileSystem) {
  TwoPartitions d;
  ASSERT_TRUE(FormatDataPartition(0x80, TwoPartitionLayout(), kFirst, 32768, 0, "VeltrimPE", 0x10002));
  GiveLetter(L'E', kFirst);
  WriteTree(L'E');
  ASSERT_NE(platform::GetFileAttributesW(L"E:\\readme.txt"), INVALID_FILE_ATTRIBUTES);
  ASSERT_TRUE(FormatDataPartition(0x80, TwoPartitionLayout(), kFirst, 32768, 0, "VeltrimPE", 0x10002));
  EXPECT_EQ(platform::GetFileAttributesW(L"E:\\readme.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(platform::GetLastError(), ERROR_FILE_NOT_FOUND);
  WriteTree(L'E');
  RemoveLetter(L'E');
  ExpectTreeInFat(d, kFirst, kFirstBytes);
}

}  // namespace
