// The files of a disk volume under its drive letter: the choice of the way, the FAT staging
// folder and its flush (checked with mdir/mcopy), the FAT driver writing in place (checked with
// mtools and fsck.fat), what a process or a server that died leaves, a volume made anew behind a
// letter, a lock for raw access, and the kernel's own mount of ext4.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/core/LittleEndian.h"
#include "platform/core/LogSink.h"
#include "platform/disk/DiskIoctl.h"
#include "platform/disk/VolumeApi.h"
#include "platform/disk/VolumeFiles.h"
#include "platform/disk/Volumes.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/PathMap.h"
#include "platform/fs/Volume.h"
#include "platform/host/MountInfo.h"
#include "platform/host/ProcessTable.h"
#include "platform/process/ToolMap.h"
#include "tests/platform/disk/DiskTestSupport.h"

using namespace sandpiper::test;
using namespace platform;

namespace {

constexpr std::uint64_t MiB = 1ull << 20;

bool KernelHas(const std::string& type) {
  std::ifstream in("/proc/filesystems");
  std::string line;
  while (std::getline(in, line))
    if (line.size() > type.size() && line.substr(line.size() - type.size() - 1) == "\t" + type &&
        line.rfind("nodev", 0) != 0)
      return true;
  return false;
}

// The FAT driver serves FAT under FUSE where /dev/fuse opens (as root, or with fusermount3).
bool FatDriverRuns() {
  return ::access("/dev/fuse", R_OK | W_OK) == 0 && (::geteuid() == 0 || ::access("/usr/bin/fusermount3", X_OK) == 0);
}

std::string WayOf(const std::string& fileSystem) {
  const auto* way = disk::ChooseVolumeFileWay(fileSystem);
  return way ? way->name : "";
}

TEST(VolumeFileWays, EachFileSystemGoesTheFirstWayThatServesIt) {
  const bool mount = LoopDevicesAvailable();
  const bool fuse = mount && ::access("/dev/fuse", R_OK | W_OK) == 0;
  const std::string fat = mount && KernelHas("vfat") ? "kernel" : FatDriverRuns() ? "fastfat" : "mtools";
  struct Case {
    const char* fileSystem;
    std::string want;
  } cases[] = {
      {"FAT12", fat},
      {"FAT16", fat},
      {"FAT32", fat},
      {"NTFS", mount && KernelHas("ntfs3") ? "kernel" : fuse ? "ntfs-3g" : ""},
      {"ext4", mount && KernelHas("ext4") ? "kernel" : ""},
      {"exFAT", mount && KernelHas("exfat") ? "kernel" : ""},
      {"UDF", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(WayOf(c.fileSystem), c.want) << c.fileSystem;
  std::vector<std::string> names;
  for (const auto* w : disk::VolumeFileWays()) names.push_back(w->name);
  EXPECT_EQ(names, (std::vector<std::string>{"kernel", "ntfs-3g", "fastfat", "mtools"}));
}

// [volumes] Ways= limits the choice to the ways it names.
TEST(VolumeFileWays, TheMachineCanLimitTheWays) {
  struct Case {
    const char* ways;
    const char* fileSystem;
    std::string want;
  } cases[] = {
      {"mtools", "FAT32", "mtools"},
      {" mtools , fastfat", "FAT16", FatDriverRuns() ? "fastfat" : "mtools"},
      {"fastfat", "FAT12", FatDriverRuns() ? "fastfat" : ""},
      {"mtools", "NTFS", ""},
      {"nothing", "FAT32", ""},
  };
  for (const Case& c : cases) {
    TempMachine m(std::string("[volumes]\nWays=") + c.ways + "\n");
    EXPECT_EQ(WayOf(c.fileSystem), c.want) << c.ways << " " << c.fileSystem;
  }
}

// A removable disk with one FAT16 partition at 1 MiB filling it, reached only the way named.
struct FatDisk {
  TempMachine m;
  std::uint64_t mib;
  std::filesystem::path image;
  explicit FatDisk(const std::string& volumeId = "1234abcd", std::uint64_t diskMib = 80,
                   const std::string& way = "mtools")
      : m("[disk.0]\nImage=disks/v.img\nRemovable=1\n[volumes]\nWays=" + way + "\n"),
        mib(diskMib),
        image(MakeImage(m, "v.img", diskMib * MiB)) {
    MustRun({"sfdisk", "-q", image.string()}, "label: dos\n2048,,e\n");
    Format(volumeId);
  }
  ~FatDisk() { disk::DetachAllVolumeFiles(); }
  void Format(const std::string& volumeId) {
    MustRun({"mkfs.fat", "-F", "16", "-i", volumeId, "--offset", "2048", image.string(),
             std::to_string((mib - 1) * 1024)});
  }
  std::wstring VolumeName() const { return disk::FindVolumeByPartition(0, 1)->GuidName(); }
  std::string Spec() const { return image.string() + "@@1M"; }
  std::string Tool(std::vector<std::string> argv) const {
    argv.insert(argv.begin(), {"env", "LC_ALL=C.UTF-8", "MTOOLS_SKIP_CHECK=1"});
    argv.insert(argv.begin() + 4, {"-i", Spec()});
    return MustRun(argv);
  }
  // Every path the volume holds, sorted ("::/a/", "::/a/b.txt").
  std::vector<std::string> Listing() const {
    // mdir fails on an empty root ("No files"); the volume itself is read by minfo first.
    Tool({"minfo", "::"});
    const std::string text = RunTool({"env", "MTOOLS_SKIP_CHECK=1", "mdir", "-/", "-b", "-a", "-i", Spec(), "::/"});
    std::vector<std::string> out;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      out.push_back(text.substr(at, end - at));
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string Cat(const std::string& path) const { return Tool({"mcopy", "-n", "::/" + path, "-"}); }
  // fsck.fat -n of the partition (a copy of its bytes): its output, empty when it is clean.
  std::string Fsck() const { return FsckFatPartitionAt1MiB(image, m.Root() / "part.img"); }
  void Put(const std::string& path, const std::string& bytes) const {
    const auto host = m.Root() / "put.tmp";
    std::ofstream(host, std::ios::binary) << bytes;
    Tool({"mcopy", "-o", host.string(), "::/" + path});
  }
};

// A file of `size` bytes under a letter, made by moving its end (sparse: it costs nothing).
bool SetSize(const std::wstring& path, std::uint64_t size) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(size);
  const bool ok = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h);
  CloseHandle(h);
  return ok;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

HANDLE OpenVolume(const wchar_t* path) {
  return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                     nullptr);
}

// What the letter tests find in the volume before the letter is given.
void SeedTree(const FatDisk& d) {
  d.Tool({"mmd", "::/old", "::/dir2"});
  d.Put("old/keep.txt", "kept");
  d.Put("old/rename.txt", "moved");
  d.Put("gone.txt", "gone");
  d.Put("dir2/x.txt", "x");
}

TEST(FatStaging, LetterShowsTheVolumeAndEachFlushMirrorsEveryChange) {
  FatDisk d;
  SeedTree(d);
  ASSERT_TRUE(SetVolumeMountPointW(L"E:\\", d.VolumeName().c_str())) << GetLastError();
  EXPECT_EQ(ReadVolumeText(L"E:\\OLD\\keep.txt"), "kept");

  ASSERT_TRUE(WriteVolumeText(L"E:\\new.txt", "new file"));
  ASSERT_TRUE(WriteVolumeText(L"E:\\old\\keep.txt", "kept, and longer than before"));
  ASSERT_TRUE(MoveFileW(L"E:\\old\\rename.txt", L"E:\\renamed.txt"));
  ASSERT_TRUE(DeleteFileW(L"E:\\gone.txt"));
  ASSERT_TRUE(DeleteFileW(L"E:\\dir2\\x.txt"));
  ASSERT_TRUE(RemoveDirectoryW(L"E:\\dir2"));
  ASSERT_TRUE(CreateDirectoryW(L"E:\\dir2", nullptr));  // a new folder of an old name
  ASSERT_TRUE(CreateDirectoryW(L"E:\\a", nullptr));
  ASSERT_TRUE(CreateDirectoryW(L"E:\\a\\b", nullptr));
  ASSERT_TRUE(WriteVolumeText(L"E:\\a\\b\\deep.bin", std::string(100000, 'd')));
  // Nothing reaches the volume before a flush.
  EXPECT_EQ(d.Cat("old/keep.txt"), "kept");

  HANDLE v = OpenVolume(L"\\\\.\\E:");
  ASSERT_NE(v, INVALID_HANDLE_VALUE) << GetLastError();
  ASSERT_TRUE(FlushFileBuffers(v)) << GetLastError();
  CloseHandle(v);
  EXPECT_EQ(d.Listing(), (std::vector<std::string>{"::/a/", "::/a/b/", "::/a/b/deep.bin", "::/dir2/", "::/new.txt",
                                                  "::/old/", "::/old/keep.txt", "::/renamed.txt"}));
  EXPECT_EQ(d.Cat("new.txt"), "new file");
  EXPECT_EQ(d.Cat("old/keep.txt"), "kept, and longer than before");
  EXPECT_EQ(d.Cat("renamed.txt"), "moved");
  EXPECT_EQ(d.Cat("a/b/deep.bin"), std::string(100000, 'd'));

  // A folder with everything in it goes whole; the letter's removal is the last flush.
  ASSERT_TRUE(DeleteFileW(L"E:\\a\\b\\deep.bin"));
  ASSERT_TRUE(RemoveDirectoryW(L"E:\\a\\b"));
  ASSERT_TRUE(RemoveDirectoryW(L"E:\\a"));
  ASSERT_TRUE(WriteVolumeText(L"E:\\dir2\\last.txt", "last"));
  ASSERT_TRUE(DeleteVolumeMountPointW(L"E:\\"));
  EXPECT_EQ(d.Listing(), (std::vector<std::string>{"::/dir2/", "::/dir2/last.txt", "::/new.txt", "::/old/",
                                                  "::/old/keep.txt", "::/renamed.txt"}));
  EXPECT_EQ(d.Cat("dir2/last.txt"), "last");
  EXPECT_EQ(d.Fsck(), "");
  // Nothing staged is left behind.
  EXPECT_FALSE(std::filesystem::exists(d.m.Root() / "volumes" / "disk0-1048576" / "files"));
  EXPECT_FALSE(std::filesystem::exists(d.m.Root() / "volumes" / "disk0-1048576" / "state"));
}

// A process gives a letter, writes under it and dies: the letter stays (it belongs to the
// machine), and removing it in another process puts the file into the volume.
TEST(FatStaging, WritesOfAProcessThatDiedReachTheVolumeWhenTheLetterGoes) {
  GTEST_FLAG_SET(death_test_style, "fast");
  FatDisk d;
  EXPECT_EXIT(
      {
        const bool ok = SetVolumeMountPointW(L"E:\\", d.VolumeName().c_str()) && WriteVolumeText(L"E:\\crash.txt", "kept");
        ::_exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadVolumeText(L"E:\\crash.txt"), "kept");
  EXPECT_EQ(d.Listing(), std::vector<std::string>{});
  ASSERT_TRUE(DeleteVolumeMountPointW(L"E:\\")) << GetLastError();
  EXPECT_EQ(d.Listing(), std::vector<std::string>{"::/crash.txt"});
  EXPECT_EQ(d.Cat("crash.txt"), "kept");
}

// The same, but the volume is made anew before anyone comes back: what was staged from the old
// file system never goes into the new one.
TEST(FatStaging, FilesStagedFromAFileSystemThatIsGoneAreDropped) {
  GTEST_FLAG_SET(death_test_style, "fast");
  FatDisk d;
  EXPECT_EXIT(
      {
        const bool ok = SetVolumeMountPointW(L"E:\\", d.VolumeName().c_str()) && WriteVolumeText(L"E:\\old.txt", "old");
        ::_exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  d.Format("5678abcd");
  d.Put("fresh.txt", "fresh");
  // A new letter for the new file system shows it, not the staged files.
  ASSERT_TRUE(SetVolumeMountPointW(L"F:\\", d.VolumeName().c_str())) << GetLastError();
  EXPECT_FALSE(Exists(L"F:\\old.txt"));
  EXPECT_EQ(ReadVolumeText(L"F:\\fresh.txt"), "fresh");
  ASSERT_TRUE(DeleteVolumeMountPointW(L"E:\\"));
  ASSERT_TRUE(DeleteVolumeMountPointW(L"F:\\"));
  EXPECT_EQ(d.Listing(), std::vector<std::string>{"::/fresh.txt"});
}

// Removing the last letter in another process than the one that gave it.
TEST(FatStaging, TheLastLetterRemovedByAnotherProcessPutsTheFilesIn) {
  GTEST_FLAG_SET(death_test_style, "fast");
  FatDisk d;
  ASSERT_TRUE(SetVolumeMountPointW(L"E:\\", d.VolumeName().c_str()));
  ASSERT_TRUE(DefineDosDeviceW(DDD_RAW_TARGET_PATH, L"G:", L"\\Device\\HarddiskVolume1"));
  ASSERT_TRUE(WriteVolumeText(L"G:\\both.txt", "both"));
  ASSERT_TRUE(DeleteVolumeMountPointW(L"E:\\"));  // G: still holds it
  EXPECT_EQ(d.Listing(), std::vector<std::string>{});
  EXPECT_EXIT(::_exit(DefineDosDeviceW(DDD_REMOVE_DEFINITION, L"G:", nullptr) ? 0 : 1), ::testing::ExitedWithCode(0),
              "");
  EXPECT_EQ(d.Cat("both.txt"), "both");
}

// What FAT cannot hold fails the flush, not the write; nothing is lost: the staged files stay
// (also past the letter's removal) until they fit, and a flush that failed half-way neither
// deletes twice nor leaves a file out.
TEST(FatStaging, AFlushThatDoesNotFitFailsAndKeepsTheStagedFiles) {
  FatDisk d("1234abcd", 20);
  d.Put("old.txt", "old");
  ASSERT_TRUE(SetVolumeMountPointW(L"E:\\", d.VolumeName().c_str()));
  ASSERT_TRUE(DeleteFileW(L"E:\\old.txt"));
  ASSERT_TRUE(WriteVolumeText(L"E:\\big.bin", std::string(21 * MiB, 'b')));  // more than the volume
  ASSERT_TRUE(WriteVolumeText(L"E:\\small.txt", "small"));
  HANDLE v = OpenVolume(L"\\\\.\\E:");
  ASSERT_NE(v, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(FlushFileBuffers(v));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  CloseHandle(v);
  EXPECT_EQ(d.Listing(), std::vector<std::string>{});  // the deletion went through
  // The letter goes all the same, and its removal says that files written under it are not on
  // the volume.
  EXPECT_FALSE(DeleteVolumeMountPointW(L"E:\\"));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_FALSE(GetLogicalDrives() & (1u << ('E' - 'A')));
  ASSERT_TRUE(SetVolumeMountPointW(L"F:\\", d.VolumeName().c_str()));
  EXPECT_EQ(ReadVolumeText(L"F:\\small.txt"), "small");
  ASSERT_TRUE(DeleteFileW(L"F:\\big.bin"));
  ASSERT_TRUE(DeleteVolumeMountPointW(L"F:\\"));
  EXPECT_EQ(d.Listing(), std::vector<std::string>{"::/small.txt"});
  EXPECT_EQ(d.Cat("small.txt"), "small");
}

// What FAT cannot hold, or what mtools would take amiss, fails the flush (and leaves the letter's
// staged files for the next attachment) before anything on the volume changes: a file of 4 GiB
// (a sparse one) would become a stray entry sharing another file's clusters; a name with a
// character FAT forbids would be cut at a ':' into another name. A file of 4 GiB - 1 is FAT's
// own but more than the volume holds. fsck.fat finds the volume clean after each.
TEST(FatStaging, WhatFatCannotHoldFailsTheFlushAndChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& folder)> stage;
    DWORD error;
    bool untouched;  // the staged deletion was not made either
  } cases[] = {
      {"4 GiB file", [](const std::filesystem::path&) { ASSERT_TRUE(SetSize(L"E:\\big.iso", 1ull << 32)); },
       ERROR_FILE_TOO_LARGE, true},
      {"8 GiB file in a new folder",
       [](const std::filesystem::path&) {
         ASSERT_TRUE(CreateDirectoryW(L"E:\\sources", nullptr));
         ASSERT_TRUE(SetSize(L"E:\\sources\\install.wim", 8ull << 30));
       },
       ERROR_FILE_TOO_LARGE, true},
      {"name with a colon",
       [](const std::filesystem::path& folder) { std::ofstream(folder / "drive:name.txt") << "x"; },
       ERROR_INVALID_NAME, true},
      {"4 GiB - 1 on a smaller volume",
       [](const std::filesystem::path&) { ASSERT_TRUE(SetSize(L"E:\\max.bin", (1ull << 32) - 1)); },
       ERROR_DISK_FULL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FatDisk d;
    d.Put("a.txt", "aaa");
    d.Put("z.txt", "zzz");
    d.Put("gone.txt", "gone");
    ASSERT_TRUE(SetVolumeMountPointW(L"E:\\", d.VolumeName().c_str()));
    ASSERT_TRUE(WriteVolumeText(L"E:\\new.txt", "new"));
    ASSERT_TRUE(DeleteFileW(L"E:\\gone.txt"));
    c.stage(d.m.Root() / "volumes" / "disk0-1048576" / "files");
    HANDLE v = OpenVolume(L"\\\\.\\E:");
    ASSERT_NE(v, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(FlushFileBuffers(v));
    EXPECT_EQ(GetLastError(), c.error);
    CloseHandle(v);
    if (c.untouched) {
      EXPECT_EQ(d.Listing(), (std::vector<std::string>{"::/a.txt", "::/gone.txt", "::/z.txt"}));
      EXPECT_EQ(d.Cat("gone.txt"), "gone");
    }
    EXPECT_EQ(d.Cat("a.txt"), "aaa");
    EXPECT_EQ(d.Cat("z.txt"), "zzz");
    EXPECT_EQ(d.Fsck(), "");
    // The letter's removal flushes again and fails the same way, and says so: the staged files
    // stay.
    EXPECT_FALSE(DeleteVolumeMountPointW(L"E:\\"));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_FALSE(GetLogicalDrives() & (1u << ('E' - 'A')));
    EXPECT_EQ(d.Fsck(), "");
    EXPECT_TRUE(std::filesystem::exists(d.m.Root() / "volumes" / "disk0-1048576" / "files" / "new.txt"));
  }
}

// Warnings the disk layer hands to the program's log.
std::vector<std::wstring> loggedWarnings;
void RecordWarning(const log::Record& r) {
  if (r.level == log::Level::Warn) loggedWarnings.emplace_back(r.text);
}

// A file of 4 GiB under a FAT letter: the FAT driver refuses the write itself, the staging way
// its flush and the letter's removal; both with ERROR_FILE_TOO_LARGE, and the staging way says
// so in the log and keeps the file for the volume's next letter. Nothing is dropped silently.
TEST(FatWays, AFileFatCannotHoldIsRefusedAlikeAndNeverDroppedSilently) {
  for (const char* way : {"mtools", "fastfat"}) {
    SCOPED_TRACE(way);
    const bool driver = std::string(way) == "fastfat";
    if (driver && !FatDriverRuns()) continue;
    FatDisk d("1234abcd", 80, way);
    loggedWarnings.clear();
    log::SetSink(RecordWarning);
    ASSERT_TRUE(SetVolumeMountPointW(L"E:\\", d.VolumeName().c_str()));
    ASSERT_TRUE(WriteVolumeText(L"E:\\small.txt", "small"));
    SetLastError(0);
    const bool sized = SetSize(L"E:\\big.iso", 1ull << 32);
    const DWORD sizeError = sized ? 0 : GetLastError();
    SetLastError(0);
    const BOOL removed = DeleteVolumeMountPointW(L"E:\\");
    const DWORD removeError = removed ? 0 : GetLastError();
    log::SetSink(nullptr);
    EXPECT_FALSE(GetLogicalDrives() & (1u << ('E' - 'A')));
    if (driver) {
      EXPECT_FALSE(sized);
      EXPECT_EQ(sizeError, ERROR_FILE_TOO_LARGE);
      EXPECT_TRUE(removed) << removeError;
      EXPECT_EQ(d.Listing(), (std::vector<std::string>{"::/big.iso", "::/small.txt"}));  // big.iso empty
    } else {
      EXPECT_TRUE(sized);
      EXPECT_FALSE(removed);
      EXPECT_EQ(removeError, ERROR_FILE_TOO_LARGE);
      ASSERT_EQ(loggedWarnings.size(), 1u);
      EXPECT_NE(loggedWarnings[0].find(L"did not all reach the volume"), std::wstring::npos);
      EXPECT_EQ(d.Listing(), std::vector<std::string>{});
      // The next letter shows what its removal could not write.
      ASSERT_TRUE(SetVolumeMountPointW(L"F:\\", d.VolumeName().c_str()));
      EXPECT_TRUE(Exists(L"F:\\big.iso"));
      EXPECT_EQ(ReadVolumeText(L"F:\\small.txt"), "small");
      ASSERT_TRUE(DeleteFileW(L"F:\\big.iso"));
      EXPECT_TRUE(DeleteVolumeMountPointW(L"F:\\"));
      EXPECT_EQ(d.Listing(), std::vector<std::string>{"::/small.txt"});
    }
    EXPECT_EQ(d.Fsck(), "");
  }
}

// A stick pulled while its letter is given (its image deleted, cut to nothing, or cut below the
// volume's end), with what was written under the letter already on the volume (flushed) or, on
// the staging way, not yet: on every FAT way the letter's removal fails with ERROR_DEVICE_NOT_CONNECTED and says so in
// the log, and nothing is written into the image: a deleted one stays deleted, a cut one keeps its
// size. The staging way keeps what it could not write; the same stick back shows it again and
// puts it in.
TEST(FatWays, ALetterWhoseDiskWentFailsItsRemovalAndNothingGrowsTheImage) {
  enum class Fault { Deleted, CutToNothing, CutShort };
  const struct {
    const char* what;
    Fault fault;
  } faults[] = {{"image deleted", Fault::Deleted}, {"image cut to 0", Fault::CutToNothing},
                {"image cut to 16 MiB", Fault::CutShort}};
  for (const char* way : {"mtools", "fastfat"}) {
    if (std::string(way) == "fastfat" && !FatDriverRuns()) continue;
    for (const auto& f : faults) {
      for (const bool flushed : {false, true}) {
        const bool staged = std::string(way) == "mtools";
        // The driver writes in place; only the FAT sectors of a file just closed may still be on
        // their way, which a flush waits for (a cut meanwhile would race with them).
        if (!staged && !flushed) continue;
        SCOPED_TRACE(std::string(way) + ", " + f.what + (flushed ? ", flushed before" : ", not flushed"));
        FatDisk d("1234abcd", 80, way);
        const std::string bytes = std::string(40000, 'n') + "end";
        ASSERT_TRUE(SetVolumeMountPointW(L"E:\\", d.VolumeName().c_str()));
        ASSERT_TRUE(WriteVolumeText(L"E:\\new.bin", bytes));
        if (flushed) {
          HANDLE v = OpenVolume(L"\\\\.\\E:");
          ASSERT_NE(v, INVALID_HANDLE_VALUE) << GetLastError();
          ASSERT_TRUE(FlushFileBuffers(v)) << GetLastError();
          CloseHandle(v);
        }
        if (f.fault == Fault::Deleted) std::filesystem::remove(d.image);
        if (f.fault == Fault::CutToNothing) std::filesystem::resize_file(d.image, 0);
        if (f.fault == Fault::CutShort) std::filesystem::resize_file(d.image, 16 * MiB);
        loggedWarnings.clear();
        log::SetSink(RecordWarning);
        SetLastError(0);
        const BOOL removed = DeleteVolumeMountPointW(L"E:\\");
        const DWORD error = removed ? 0 : GetLastError();
        log::SetSink(nullptr);
        EXPECT_FALSE(removed);
        EXPECT_EQ(error, ERROR_DEVICE_NOT_CONNECTED);
        ASSERT_EQ(loggedWarnings.size(), 1u);
        EXPECT_NE(loggedWarnings[0].find(L"did not all reach the volume"), std::wstring::npos);
        EXPECT_FALSE(GetLogicalDrives() & (1u << ('E' - 'A')));
        disk::DetachAllVolumeFiles();
        if (f.fault == Fault::Deleted) {
          EXPECT_FALSE(std::filesystem::exists(d.image));
          continue;
        }
        EXPECT_EQ(std::filesystem::file_size(d.image), f.fault == Fault::CutShort ? 16 * MiB : 0);
        if (!staged || f.fault != Fault::CutShort) continue;
        // The staged file waits for the stick: back whole, its next letter shows the file and its
        // removal puts it in (what was flushed before is on the volume already).
        const auto staging = d.m.Root() / "volumes" / "disk0-1048576" / "files";
        EXPECT_EQ(std::filesystem::exists(staging / "new.bin"), !flushed);
        std::filesystem::resize_file(d.image, 80 * MiB);
        ASSERT_TRUE(SetVolumeMountPointW(L"F:\\", d.VolumeName().c_str())) << GetLastError();
        EXPECT_EQ(ReadVolumeText(L"F:\\new.bin"), bytes);
        ASSERT_TRUE(DeleteVolumeMountPointW(L"F:\\")) << GetLastError();
        EXPECT_EQ(d.Cat("new.bin"), bytes);
        EXPECT_EQ(d.Fsck(), "");
      }
    }
  }
}

// An unbuffered copy onto a staged letter counts a byte only once it is on the volume: every
// report with bytes done finds the whole file in the volume (read with mtools from the image,
// nothing flushed or removed meanwhile). A disk deleted or cut short during the copy fails it
// with ERROR_DEVICE_NOT_CONNECTED, the target gone from the letter and the image not grown.
TEST(FatStaging, AnUnbufferedCopyCountsOnlyWhatIsOnTheVolume) {
  const std::string bytes = [] {
    std::string b(2 * kCopyFileExUnbufferedChunk + 1000, '\0');
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>((i * 131) ^ (i >> 12));
    return b;
  }();
  enum class Fault { None, Deleted, CutShort };
  for (const Fault fault : {Fault::None, Fault::Deleted, Fault::CutShort}) {
    SCOPED_TRACE(static_cast<int>(fault));
    FatDisk d;
    d.m.WriteFile("drives/C/source.bin", bytes);
    ASSERT_TRUE(SetVolumeMountPointW(L"E:\\", d.VolumeName().c_str()));
    struct Seen {
      const FatDisk* disk;
      Fault fault;
      std::vector<ULONGLONG> done;
      int wrongOnVolume = 0;
    } seen{&d, fault, {}, 0};
    const LPPROGRESS_ROUTINE routine = [](LARGE_INTEGER total, LARGE_INTEGER done, LARGE_INTEGER, LARGE_INTEGER, DWORD,
                                          DWORD reason, HANDLE, HANDLE, void* data) -> DWORD {
      auto& s = *static_cast<Seen*>(data);
      if (reason != CALLBACK_CHUNK_FINISHED) return PROGRESS_CONTINUE;
      s.done.push_back(static_cast<ULONGLONG>(done.QuadPart));
      if (done.QuadPart > 0) {
        int code = -1;
        const std::string onVolume = RunTool({"env", "MTOOLS_SKIP_CHECK=1", "mcopy", "-n", "-i", s.disk->Spec(),
                                              "::/copy.bin", "-"},
                                             {}, &code);
        if (code != 0 || onVolume.size() != static_cast<std::size_t>(total.QuadPart)) ++s.wrongOnVolume;
      }
      if (s.done.size() == 1 && s.fault == Fault::Deleted) std::filesystem::remove(s.disk->image);
      if (s.done.size() == 1 && s.fault == Fault::CutShort) std::filesystem::resize_file(s.disk->image, 16 * MiB);
      return PROGRESS_CONTINUE;
    };
    SetLastError(0);
    const BOOL copied =
        CopyFileExW(L"C:\\source.bin", L"E:\\copy.bin", routine, &seen, nullptr, COPY_FILE_NO_BUFFERING);
    const DWORD error = copied ? 0 : GetLastError();
    ASSERT_FALSE(seen.done.empty());
    EXPECT_EQ(seen.wrongOnVolume, 0) << "bytes counted before the volume held them";
    if (fault == Fault::None) {
      EXPECT_TRUE(copied) << error;
      EXPECT_EQ(seen.done.back(), bytes.size());
      EXPECT_TRUE(d.Cat("copy.bin") == bytes) << "the volume does not hold the copy";
      EXPECT_EQ(d.Fsck(), "");
      continue;
    }
    EXPECT_FALSE(copied);
    EXPECT_EQ(error, ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(Exists(L"E:\\copy.bin"));
    EXPECT_EQ(std::count_if(seen.done.begin(), seen.done.end(), [](ULONGLONG n) { return n > 0; }), 0);
    DeleteVolumeMountPointW(L"E:\\");
    if (fault == Fault::Deleted) {
      EXPECT_FALSE(std::filesystem::exists(d.image));
    } else {
      EXPECT_EQ(std::filesystem::file_size(d.image), 16 * MiB);
    }
  }
}

// A file opened unbuffered for reading reads what the volume holds, on every FAT way: under the
// staging way what was written under the letter goes in at the open; once the disk is deleted,
// the next read (and the next open) fails with ERROR_DEVICE_NOT_CONNECTED instead of serving the
// bytes a deleted image or the staging folder still holds.
TEST(FatWays, AnUnbufferedReadReadsTheVolumeAndFailsOnceTheDiskWent) {
  constexpr DWORD kPiece = 1u << 20;
  const std::string bytes = [] {
    std::string b(3 * kPiece + 777, '\0');
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>((i * 7) ^ (i >> 9));
    return b;
  }();
  void* buffer = std::aligned_alloc(4096, kPiece);
  ASSERT_NE(buffer, nullptr);
  for (const char* way : {"mtools", "fastfat"}) {
    SCOPED_TRACE(way);
    if (std::string(way) == "fastfat" && !FatDriverRuns()) continue;
    FatDisk d("1234abcd", 80, way);
    ASSERT_TRUE(SetVolumeMountPointW(L"E:\\", d.VolumeName().c_str()));
    ASSERT_TRUE(WriteVolumeText(L"E:\\read.bin", bytes));
    const auto open = [] {
      return CreateFileW(L"E:\\read.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    };
    HANDLE h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    if (std::string(way) == "mtools") {
      EXPECT_TRUE(d.Cat("read.bin") == bytes) << "the open did not put the file in";
    }
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(h, buffer, kPiece, &got, nullptr)) << GetLastError();
    ASSERT_EQ(got, kPiece);
    EXPECT_TRUE(std::string(static_cast<const char*>(buffer), got) == bytes.substr(0, kPiece));
    std::filesystem::remove(d.image);
    SetLastError(0);
    EXPECT_FALSE(ReadFile(h, buffer, kPiece, &got, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    CloseHandle(h);
    SetLastError(0);
    h = open();
    if (h != INVALID_HANDLE_VALUE) {
      EXPECT_FALSE(ReadFile(h, buffer, kPiece, &got, nullptr));
      CloseHandle(h);
    }
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_FALSE(DeleteVolumeMountPointW(L"E:\\"));
    EXPECT_FALSE(std::filesystem::exists(d.image));
  }
  std::free(buffer);
}

// ---- The FAT driver: the letter's folder is the volume itself, written in place ----------------

bool MountedOn(const std::filesystem::path& folder) {
  const auto want = std::filesystem::weakly_canonical(folder.parent_path()) / folder.filename();
  for (const auto& m : host::LiveMounts())
    if (std::filesystem::path(m.mountPoint) == want) return true;
  return false;
}

std::filesystem::path FilesOf(const FatDisk& d) { return d.m.Root() / "volumes" / "disk0-1048576" / "files"; }

// The FAT driver's process serving the folder: its command line names the folder.
int ServerOf(const std::filesystem::path& folder) {
  for (const int pid : host::ListProcessIds()) {
    const auto argv = host::ReadProcessArguments(pid);
    if (argv && argv->size() > 4 && (*argv)[0].ends_with("/fastfat") && (*argv)[4] == folder.string()) return pid;
  }
  return -1;
}

// Whether any process's command line names something below the folder.
bool AnyProcessNames(const std::filesystem::path& folder) {
  for (const int pid : host::ListProcessIds())
    if (const auto argv = host::ReadProcessArguments(pid))
      for (const std::string& arg : *argv)
        if (arg.rfind(folder.string() + "/", 0) == 0) return true;
  return false;
}

TEST(FatDriver, WritesGoStraightIntoTheVolumeAndTheLetterLeavesItClean) {
  if (!FatDriverRuns()) GTEST_SKIP() << "no FUSE here";
  FatDisk d("1234abcd", 80, "fastfat");
  SeedTree(d);
  ASSERT_TRUE(SetVolumeMountPointW(L"E:\\", d.VolumeName().c_str())) << GetLastError();
  EXPECT_TRUE(MountedOn(FilesOf(d)));
  EXPECT_EQ(ReadVolumeText(L"E:\\OLD\\keep.txt"), "kept");
  // The driver finds names without regard to case itself: a path that names nothing is not
  // looked for again through a read of the whole folder. A host folder keeps case.
  {
    fs::UniqueFd files(::open(FilesOf(d).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    fs::UniqueFd host(::open(d.m.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(fs::FolderIgnoresCase(files.get()));
    EXPECT_FALSE(fs::FolderIgnoresCase(host.get()));
  }

  ASSERT_TRUE(WriteVolumeText(L"E:\\new.txt", "new file"));
  ASSERT_TRUE(WriteVolumeText(L"E:\\Long Name 重装.txt", "long"));
  ASSERT_TRUE(WriteVolumeText(L"E:\\old\\keep.txt", "kept, and longer than before"));
  ASSERT_TRUE(MoveFileW(L"E:\\old\\rename.txt", L"E:\\renamed.txt"));
  ASSERT_TRUE(DeleteFileW(L"E:\\gone.txt"));
  ASSERT_TRUE(DeleteFileW(L"E:\\dir2\\x.txt"));
  ASSERT_TRUE(RemoveDirectoryW(L"E:\\dir2"));
  ASSERT_TRUE(CreateDirectoryW(L"E:\\a", nullptr));
  ASSERT_TRUE(CreateDirectoryW(L"E:\\a\\b", nullptr));
  ASSERT_TRUE(WriteVolumeText(L"E:\\a\\b\\deep.bin", std::string(300000, 'd')));
  EXPECT_FALSE(RemoveDirectoryW(L"E:\\a"));  // not empty

  // After a flush of the volume another reader of the disk sees it all, the letter still given.
  HANDLE v = OpenVolume(L"\\\\.\\E:");
  ASSERT_NE(v, INVALID_HANDLE_VALUE) << GetLastError();
  ASSERT_TRUE(FlushFileBuffers(v)) << GetLastError();
  CloseHandle(v);
  const std::vector<std::string> want{"::/Long Name 重装.txt", "::/a/", "::/a/b/", "::/a/b/deep.bin", "::/new.txt",
                                      "::/old/", "::/old/keep.txt", "::/renamed.txt"};
  EXPECT_EQ(d.Listing(), want);
  EXPECT_EQ(d.Fsck(), "");
  EXPECT_EQ(d.Cat("old/keep.txt"), "kept, and longer than before");
  EXPECT_EQ(d.Cat("renamed.txt"), "moved");
  EXPECT_EQ(d.Cat("Long Name 重装.txt"), "long");
  EXPECT_EQ(d.Cat("a/b/deep.bin"), std::string(300000, 'd'));

  ASSERT_TRUE(DeleteVolumeMountPointW(L"E:\\"));
  EXPECT_FALSE(MountedOn(FilesOf(d)));
  EXPECT_EQ(d.Listing(), want);
  EXPECT_EQ(d.Fsck(), "");
  EXPECT_FALSE(std::filesystem::exists(d.m.Root() / "volumes" / "disk0-1048576" / "state"));
}

// The server outlives the process that gave the letter; another process removes the letter.
TEST(FatDriver, TheServerOutlivesTheProcessThatGaveTheLetter) {
  if (!FatDriverRuns()) GTEST_SKIP() << "no FUSE here";
  GTEST_FLAG_SET(death_test_style, "fast");
  FatDisk d("1234abcd", 80, "fastfat");
  EXPECT_EXIT(
      {
        const bool ok = SetVolumeMountPointW(L"E:\\", d.VolumeName().c_str()) && WriteVolumeText(L"E:\\crash.txt", "kept");
        ::_exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(MountedOn(FilesOf(d)));
  EXPECT_EQ(d.Cat("crash.txt"), "kept");  // a closed file is in the volume already
  EXPECT_EQ(ReadVolumeText(L"E:\\crash.txt"), "kept");
  EXPECT_EXIT(::_exit(DeleteVolumeMountPointW(L"E:\\") ? 0 : 1), ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(MountedOn(FilesOf(d)));
  EXPECT_EQ(d.Listing(), std::vector<std::string>{"::/crash.txt"});
  EXPECT_EQ(d.Fsck(), "");
}

// The server is killed: the next process to use the letter finds the dead mount, lets it go and
// serves the volume anew; what was closed before the kill is there.
TEST(FatDriver, AServerThatDiedIsReplacedAndWhatItClosedIsKept) {
  if (!FatDriverRuns()) GTEST_SKIP() << "no FUSE here";
  GTEST_FLAG_SET(death_test_style, "fast");
  FatDisk d("1234abcd", 80, "fastfat");
  EXPECT_EXIT(
      {
        const bool ok = SetVolumeMountPointW(L"E:\\", d.VolumeName().c_str()) &&
                        CreateDirectoryW(L"E:\\dir", nullptr) && WriteVolumeText(L"E:\\dir\\closed.txt", "closed");
        ::_exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  const int pid = ServerOf(FilesOf(d));
  ASSERT_GT(pid, 1);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  for (int i = 0; i < 5000 && ::kill(pid, 0) == 0; ++i) ::usleep(1000);
  EXPECT_EQ(d.Fsck(), "");
  EXPECT_EQ(ReadVolumeText(L"E:\\dir\\closed.txt"), "closed");
  ASSERT_TRUE(WriteVolumeText(L"E:\\after.txt", "after"));
  ASSERT_TRUE(DeleteVolumeMountPointW(L"E:\\"));
  EXPECT_EQ(d.Listing(), (std::vector<std::string>{"::/after.txt", "::/dir/", "::/dir/closed.txt"}));
  EXPECT_EQ(d.Fsck(), "");
}

// Outside programs writing under the letter's folder: 7z extracting an archive and wimlib-imagex
// applying an image (as a USB disk is filled) leave a clean file system holding the same tree.
TEST(FatDriver, ToolsWritingUnderTheLetterLeaveTheSameTree) {
  if (!FatDriverRuns()) GTEST_SKIP() << "no FUSE here";
  FatDisk d("1234abcd", 80, "fastfat");
  const auto source = d.m.Root() / "source";
  std::filesystem::create_directories(source / "boot" / "zh-cn");
  std::filesystem::create_directories(source / "sources" / "空目录");
  std::string big(3 * MiB + 12345, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::ofstream(source / "sources" / "boot.wim.part", std::ios::binary) << big;
  std::ofstream(source / "boot" / "zh-cn" / "bootmgr.efi.mui", std::ios::binary) << "mui";
  std::ofstream(source / "boot" / "BCD", std::ios::binary) << std::string(8192, 'b');
  std::ofstream(source / "重装系统说明.txt", std::ios::binary) << "说明";
  std::ofstream(source / "empty.txt", std::ios::binary).close();
  const auto archive = d.m.Root() / "pe.7z", image = d.m.Root() / "pe.wim";
  MustRun({"7z", "a", "-bd", "-y", archive.string(), (source / ".").string() + "/*"});
  MustRun({"wimlib-imagex", "capture", source.string(), image.string(), "pe"});

  ASSERT_TRUE(SetVolumeMountPointW(L"U:\\", d.VolumeName().c_str())) << GetLastError();
  const auto folder = FilesOf(d);
  ASSERT_TRUE(MountedOn(folder));
  std::filesystem::create_directories(folder / "from7z");
  std::filesystem::create_directories(folder / "fromwim");
  MustRun({"7z", "x", "-bd", "-y", "-o" + (folder / "from7z").string(), archive.string()});
  MustRun({"wimlib-imagex", "apply", image.string(), "1", (folder / "fromwim").string(), "--no-acls"});
  ASSERT_TRUE(DeleteVolumeMountPointW(L"U:\\"));
  EXPECT_FALSE(MountedOn(folder));
  EXPECT_EQ(d.Fsck(), "");

  // mtools copies each tree back out; both equal the source, byte for byte.
  for (const char* tree : {"from7z", "fromwim"}) {
    SCOPED_TRACE(tree);
    const auto out = d.m.Root() / (std::string("out-") + tree);
    std::filesystem::create_directories(out);
    d.Tool({"mcopy", "-s", "-n", std::string("::/") + tree + "/*", out.string() + "/"});
    int code = -1;
    const std::string diff = RunTool({"diff", "-r", source.string(), out.string()}, {}, &code);
    EXPECT_EQ(code, 0) << diff;
  }
}

// The driver serves requests on several threads: writers that flush after every chunk, a
// reader of a file written before, a lister of the folders, and a file cut short and written
// back to its length over and over beside a reader of it, all at once, leave every file whole
// and the volume clean; a read of the file being cut returns its own bytes, however much of it
// there is at that moment.
TEST(FatDriver, WritersFlushesReadersAndListingsAtOnceLeaveEveryFileWhole) {
  if (!FatDriverRuns()) GTEST_SKIP() << "no FUSE here";
  FatDisk d("1234abcd", 80, "fastfat");
  ASSERT_TRUE(SetVolumeMountPointW(L"E:\\", d.VolumeName().c_str())) << GetLastError();
  const auto folder = FilesOf(d);
  ASSERT_TRUE(MountedOn(folder));
  const auto pattern = [](std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(((i + seed) * 2654435761u) >> 13);
    return bytes;
  };
  const std::string before = pattern(3 * MiB + 77, 99);
  std::ofstream(folder / "before.bin", std::ios::binary) << before;
  const std::string cut = pattern(MiB + 333, 7);
  std::ofstream(folder / "cut.bin", std::ios::binary) << cut;

  constexpr unsigned kWriters = 3;
  std::vector<std::string> written(kWriters);
  for (unsigned w = 0; w < kWriters; ++w) written[w] = pattern(2 * MiB + w * 4099, w);
  std::atomic<unsigned> writing{kWriters};
  std::atomic<int> readFaults{0}, writeFaults{0}, reads{0}, listings{0}, cutFaults{0}, cuts{0}, cutReads{0};
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      const auto dir = folder / ("w" + std::to_string(w));
      fs::UniqueFd fd(::mkdir(dir.c_str(), 0755) == 0
                          ? ::open((dir / "f.bin").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644)
                          : -1);
      const std::string& bytes = written[w];
      for (std::size_t at = 0; fd.get() >= 0 && at < bytes.size(); at += 64 * 1024) {
        const std::size_t n = std::min<std::size_t>(64 * 1024, bytes.size() - at);
        if (::pwrite(fd.get(), bytes.data() + at, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n) ||
            ::fdatasync(fd.get()) != 0)
          ++writeFaults;
      }
      if (fd.get() < 0) ++writeFaults;
      --writing;
    });
  }
  // Until every writer is done, and at least a few rounds each.
  threads.emplace_back([&] {
    for (int round = 0; writing.load() > 0 || round < 3; ++round) {
      std::ifstream in(folder / "before.bin", std::ios::binary);
      const std::string got((std::istreambuf_iterator<char>(in)), {});
      if (got != before) ++readFaults;
      ++reads;
    }
  });
  // Opened for writing, so that every read goes to the driver rather than to the kernel's cache.
  threads.emplace_back([&] {
    fs::UniqueFd fd(::open((folder / "cut.bin").c_str(), O_RDWR | O_CLOEXEC));
    for (std::size_t round = 0; fd && (writing.load() > 0 || round < 3); ++round) {
      const std::size_t keep = round * 40961 % cut.size(), rest = cut.size() - keep;
      if (::ftruncate(fd.get(), static_cast<off_t>(keep)) != 0 ||
          ::pwrite(fd.get(), cut.data() + keep, rest, static_cast<off_t>(keep)) != static_cast<ssize_t>(rest))
        ++cutFaults;
      ++cuts;
    }
    if (!fd) ++cutFaults;
  });
  threads.emplace_back([&] {
    fs::UniqueFd fd(::open((folder / "cut.bin").c_str(), O_RDWR | O_CLOEXEC));
    std::string chunk(64 * 1024, '\0');
    for (int round = 0; fd && (writing.load() > 0 || round < 3); ++round) {
      for (std::size_t at = 0; at < cut.size(); at += chunk.size()) {
        const ssize_t n = ::pread(fd.get(), chunk.data(), chunk.size(), static_cast<off_t>(at));
        if (n < 0 || chunk.compare(0, static_cast<std::size_t>(n), cut, at, static_cast<std::size_t>(n)) != 0)
          ++cutFaults;
        if (n <= 0) break;  // the end of the file as it stands now
      }
      ++cutReads;
    }
    if (!fd) ++cutFaults;
  });
  threads.emplace_back([&] {
    for (int round = 0; writing.load() > 0 || round < 3; ++round) {
      std::error_code ec;
      for (auto it = std::filesystem::recursive_directory_iterator(folder, ec); !ec && it != std::filesystem::recursive_directory_iterator();
           it.increment(ec))
        (void)it->is_directory(ec);
      ++listings;
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(writeFaults.load(), 0);
  EXPECT_EQ(readFaults.load(), 0) << reads.load() << " reads";
  EXPECT_GE(listings.load(), 3);
  EXPECT_EQ(cutFaults.load(), 0) << cuts.load() << " cuts, " << cutReads.load() << " reads";

  ASSERT_TRUE(DeleteVolumeMountPointW(L"E:\\"));
  EXPECT_FALSE(MountedOn(folder));
  EXPECT_EQ(d.Fsck(), "");
  EXPECT_EQ(d.Cat("before.bin"), before);
  EXPECT_EQ(d.Cat("cut.bin"), cut);
  for (unsigned w = 0; w < kWriters; ++w) EXPECT_EQ(d.Cat("w" + std::to_string(w) + "/f.bin"), written[w]) << w;
}

// The FAT driver's pause point (standins/tools/fastfat): its two FIFOs, held open here for
// reading and writing, so that neither side's open waits for the other.
class DriverPausePoint {
 public:
  explicit DriverPausePoint(const std::filesystem::path& folder) : folder_(folder) {
    std::filesystem::create_directories(folder);
    for (const char* name : {"events", "go"}) ::mkfifo((folder / name).c_str(), 0600);
    events_ = fs::UniqueFd(::open((folder / "events").c_str(), O_RDWR | O_CLOEXEC));
    go_ = fs::UniqueFd(::open((folder / "go").c_str(), O_RDWR | O_CLOEXEC));
  }
  bool Ready() const { return events_ && go_; }
  // Until the next server started from this process (the variables go with the mount).
  void Arm(const std::string& file) const {
    ::setenv("SANDPIPER_FASTFAT_PAUSE_READS_OF", file.c_str(), 1);
    ::setenv("SANDPIPER_FASTFAT_PAUSE_PIPES", folder_.c_str(), 1);
  }
  static void Disarm() {
    ::unsetenv("SANDPIPER_FASTFAT_PAUSE_READS_OF");
    ::unsetenv("SANDPIPER_FASTFAT_PAUSE_PIPES");
  }
  // The next line the driver or the test wrote; empty when none comes within a minute (a
  // driver that never reaches its pause point fails the test instead of hanging it).
  std::string Next() {
    for (;;) {
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      pollfd p{events_.get(), POLLIN, 0};
      if (::poll(&p, 1, 60'000) != 1) return {};
      char chunk[256];
      const ssize_t n = ::read(events_.get(), chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return {};
      pending_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  void Tell(const std::string& line) const {
    const std::string text = line + "\n";
    EXPECT_EQ(::write(events_.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Lets one paused read go on.
  void Go() const { EXPECT_EQ(::write(go_.get(), "g", 1), 1); }

 private:
  std::filesystem::path folder_;
  fs::UniqueFd events_, go_;
  std::string pending_;
};

// A read moves its bytes outside the engine's lock, after the engine said where they lie. A
// truncation of the file meanwhile frees those clusters, and the next file written takes them
// (the file cut was the last one written, so the next allocation starts where it was cut): the
// truncation waits until the read is done, so the read returns the file's own bytes, never the
// new file's. The driver pauses the read at that point; the truncation is issued and either
// says that it waits or ends; the other file is written; then the read goes on.
TEST(FatDriver, ATruncationWaitsForAReadUnderWay) {
  if (!FatDriverRuns()) GTEST_SKIP() << "no FUSE here";
  FatDisk d("1234abcd", 80, "fastfat");
  DriverPausePoint pause(d.m.Root() / "pause");
  ASSERT_TRUE(pause.Ready());
  pause.Arm("/a.bin");
  const bool given = SetVolumeMountPointW(L"E:\\", d.VolumeName().c_str());
  DriverPausePoint::Disarm();
  ASSERT_TRUE(given) << GetLastError();
  const auto folder = FilesOf(d);
  const auto pattern = [](std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(((i + seed) * 2654435761u) >> 13);
    return bytes;
  };
  constexpr std::size_t kFile = 256 * 1024, kAt = 64 * 1024, kRead = 64 * 1024;
  const std::string a = pattern(kFile, 1), b = pattern(kFile, 2);
  ASSERT_TRUE(std::ofstream(folder / "a.bin", std::ios::binary) << a);
  // Opened for writing: its reads go to the driver, not to the kernel's cache.
  fs::UniqueFd fd(::open((folder / "a.bin").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(fd);

  // No assertion returns before the read is let go: it would wait for that forever.
  std::string got(kRead, '\0');
  auto reader = std::async(std::launch::async, [&] { return ::pread(fd.get(), got.data(), kRead, kAt); });
  const std::string first = pause.Next();
  auto truncation = std::async(std::launch::async, [&] {
    const int r = ::ftruncate(fd.get(), 1);
    pause.Tell("truncated");
    return r;
  });
  const std::string second = first == "read mapped" ? pause.Next() : std::string();
  const bool written = static_cast<bool>(std::ofstream(folder / "b.bin", std::ios::binary) << b);
  pause.Go();
  EXPECT_EQ(first, "read mapped");
  EXPECT_EQ(second, "truncation waits for reads");
  EXPECT_TRUE(written);
  EXPECT_EQ(reader.get(), static_cast<ssize_t>(kRead));
  EXPECT_EQ(truncation.get(), 0);
  EXPECT_TRUE(got == a.substr(kAt, kRead)) << (b.find(got) != std::string::npos ? "the read returned b.bin's bytes"
                                                                                 : "the read returned other bytes");

  fd.reset();
  ASSERT_TRUE(DeleteVolumeMountPointW(L"E:\\"));
  EXPECT_EQ(d.Fsck(), "");
  EXPECT_EQ(d.Cat("a.bin"), a.substr(0, 1));
  EXPECT_EQ(d.Cat("b.bin"), b);
}

// CreateFileW's ways of opening answer under the driver's letter as they do in a host folder.
// The driver finds names without regard to case itself, so a name to be made is not looked for
// first: the exclusive create finds out whether it is there, and what it meets decides.
TEST(FatDriver, EachWayOfOpeningAnswersAsInAHostFolder) {
  if (!FatDriverRuns()) GTEST_SKIP() << "no FUSE here";
  FatDisk d("1234abcd", 80, "fastfat");
  ASSERT_TRUE(SetVolumeMountPointW(L"E:\\", d.VolumeName().c_str())) << GetLastError();
  std::filesystem::create_directories(d.m.DriveC());
  struct Case {
    const wchar_t* name;
    DWORD disposition;
    bool held;            // have.txt is open without sharing meanwhile
    DWORD error;          // with a handle: ERROR_SUCCESS or ERROR_ALREADY_EXISTS
    const char* after;    // what the name holds afterwards (nullptr: nothing to read)
    std::size_t entries;  // in the folder afterwards
  } cases[] = {
      {L"new.txt", CREATE_NEW, false, ERROR_SUCCESS, "", 4},
      {L"have.txt", CREATE_NEW, false, ERROR_FILE_EXISTS, "old", 3},
      {L"HAVE.TXT", CREATE_NEW, false, ERROR_FILE_EXISTS, "old", 3},
      {L"Dir", CREATE_NEW, false, ERROR_FILE_EXISTS, nullptr, 3},
      {L"HAVE.TXT", CREATE_ALWAYS, false, ERROR_ALREADY_EXISTS, "", 3},
      {L"new.txt", CREATE_ALWAYS, false, ERROR_SUCCESS, "", 4},
      {L"Have.Txt", OPEN_ALWAYS, false, ERROR_ALREADY_EXISTS, "old", 3},
      {L"new.txt", OPEN_ALWAYS, false, ERROR_SUCCESS, "", 4},
      {L"dir", CREATE_ALWAYS, false, ERROR_ACCESS_DENIED, nullptr, 3},
      {L"DIR", OPEN_ALWAYS, false, ERROR_ACCESS_DENIED, nullptr, 3},
      {L"ro.txt", CREATE_ALWAYS, false, ERROR_ACCESS_DENIED, "ro", 3},
      {L"RO.TXT", OPEN_ALWAYS, false, ERROR_ACCESS_DENIED, "ro", 3},
      {L"have.txt", OPEN_ALWAYS, true, ERROR_SHARING_VIOLATION, "old", 3},
      {L"HAVE.TXT", CREATE_ALWAYS, true, ERROR_SHARING_VIOLATION, "old", 3},
      {L"have.txt", OPEN_EXISTING, false, ERROR_SUCCESS, "old", 3},
      {L"new.txt", OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr, 3},
      {L"none\\x.txt", CREATE_NEW, false, ERROR_PATH_NOT_FOUND, nullptr, 3},
  };
  int n = 0;
  for (const std::wstring root : {L"C:\\", L"E:\\"}) {
    for (const Case& c : cases) {
      const std::wstring folder = root + L"case" + std::to_wstring(n++) + L"\\";
      SCOPED_TRACE(testing::Message() << (folder + c.name) << " disposition " << c.disposition);
      ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
      ASSERT_TRUE(WriteVolumeText(folder + L"have.txt", "old"));
      ASSERT_TRUE(WriteVolumeText(folder + L"ro.txt", "ro"));
      ASSERT_TRUE(SetFileAttributesW((folder + L"ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
      ASSERT_TRUE(CreateDirectoryW((folder + L"dir").c_str(), nullptr));
      const HANDLE held = c.held ? CreateFileW((folder + L"have.txt").c_str(), GENERIC_READ, 0, nullptr,
                                               OPEN_EXISTING, 0, nullptr)
                                 : INVALID_HANDLE_VALUE;
      ASSERT_EQ(held != INVALID_HANDLE_VALUE, c.held);
      SetLastError(12345);
      const HANDLE h = CreateFileW((folder + c.name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   c.disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
      const DWORD error = GetLastError();
      EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.error == ERROR_SUCCESS || c.error == ERROR_ALREADY_EXISTS);
      EXPECT_EQ(error, c.error);
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
      if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
      if (c.after) {
        EXPECT_EQ(ReadVolumeText(folder + c.name), c.after);
      }
      std::size_t entries = 0;
      WIN32_FIND_DATAW data{};
      const HANDLE find = FindFirstFileW((folder + L"*").c_str(), &data);
      ASSERT_NE(find, INVALID_HANDLE_VALUE);
      do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") ++entries;
      } while (FindNextFileW(find, &data));
      FindClose(find);
      EXPECT_EQ(entries, c.entries);
    }
  }
  ASSERT_TRUE(DeleteVolumeMountPointW(L"E:\\"));
  EXPECT_EQ(d.Fsck(), "");
}

// The read calls a FUSE server has made (each request FUSE hands it is one); -1 when it is gone.
long long ServerReadCalls(int pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string key; io >> key;) {
    long long value = 0;
    io >> value;
    if (key == "syscr:") return value;
  }
  return -1;
}

// Each request to the driver is a round trip between two processes, which is most of what a
// small file costs under the letter. A new file costs four (the exclusive create's look, the
// create, the write, the close), and a listing hands each entry's attributes along, so the
// listing's look at every entry asks the server nothing more.
TEST(FatDriver, NewFilesAndAListingCostTheServerFewRequests) {
  if (!FatDriverRuns()) GTEST_SKIP() << "no FUSE here";
  FatDisk d("1234abcd", 80, "fastfat");
  ASSERT_TRUE(SetVolumeMountPointW(L"E:\\", d.VolumeName().c_str())) << GetLastError();
  ASSERT_TRUE(CreateDirectoryW(L"E:\\Many", nullptr));
  const int server = ServerOf(FilesOf(d));
  ASSERT_GT(server, 0);
  constexpr int kFiles = 200;
  const long long before = ServerReadCalls(server);
  for (int i = 0; i < kFiles; ++i)
    ASSERT_TRUE(WriteVolumeText(L"E:\\Many\\F" + std::to_wstring(i) + L".DLL", std::to_string(i)));
  const long long creates = ServerReadCalls(server) - before;
  // A look first and another by the create make five.
  EXPECT_LE(creates, 4 * kFiles + 10) << creates << " requests";

  const long long beforeListing = ServerReadCalls(server);
  WIN32_FIND_DATAW data{};
  const HANDLE find = FindFirstFileW(L"E:\\Many\\*", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  int files = 0;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    ++files;
    // The sizes are the ones just written: what the listing handed the kernel is current.
    const std::wstring number = name.substr(1, name.find(L'.') - 1);
    EXPECT_EQ(data.nFileSizeLow, std::to_string(std::stoi(number)).size()) << name;
  } while (FindNextFileW(find, &data));
  FindClose(find);
  const long long listing = ServerReadCalls(server) - beforeListing;
  EXPECT_EQ(files, kFiles);
  // One look per entry would make at least 200.
  EXPECT_LT(listing, kFiles / 4) << listing << " requests";
  ASSERT_TRUE(DeleteVolumeMountPointW(L"E:\\"));
  EXPECT_EQ(d.Fsck(), "");
}

// A listing read on while files change hands the kernel each entry as it stands: a file removed
// meanwhile is not shown as there, nor a file written meanwhile at its old size.
TEST(FatDriver, AListingReadWhileFilesChangeShowsThemAsTheyStand) {
  if (!FatDriverRuns()) GTEST_SKIP() << "no FUSE here";
  FatDisk d("1234abcd", 80, "fastfat");
  ASSERT_TRUE(SetVolumeMountPointW(L"E:\\", d.VolumeName().c_str())) << GetLastError();
  const auto folder = FilesOf(d) / "s";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  auto nameOf = [](int i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.txt", i);
    return std::string(name);
  };
  for (int i = 0; i < 300; ++i) std::ofstream(folder / nameOf(i), std::ios::binary) << "abc";
  DIR* dir = ::opendir(folder.c_str());
  ASSERT_NE(dir, nullptr);
  ASSERT_NE(::readdir(dir), nullptr);  // the listing's first part is read, the rest not yet
  ASSERT_EQ(::unlink((folder / nameOf(250)).c_str()), 0);
  std::ofstream(folder / nameOf(260), std::ios::binary | std::ios::app) << "0123456789";
  int listed = 0;
  while (const dirent* e = ::readdir(dir)) listed += e->d_name[0] == 'f';
  ::closedir(dir);
  EXPECT_GE(listed, 298);
  struct stat st {};
  EXPECT_NE(::stat((folder / nameOf(250)).c_str(), &st), 0) << "a removed file shows as there";
  EXPECT_EQ(errno, ENOENT);
  ASSERT_EQ(::stat((folder / nameOf(260)).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 13);
  ASSERT_TRUE(DeleteVolumeMountPointW(L"E:\\"));
  EXPECT_EQ(d.Fsck(), "");
}

// A full volume fails the write itself (FAT's limits show at once), and leaves it clean.
TEST(FatDriver, AFullVolumeFailsTheWriteAndStaysClean) {
  if (!FatDriverRuns()) GTEST_SKIP() << "no FUSE here";
  FatDisk d("1234abcd", 20, "fastfat");
  ASSERT_TRUE(SetVolumeMountPointW(L"E:\\", d.VolumeName().c_str()));
  ASSERT_TRUE(WriteVolumeText(L"E:\\small.txt", "small"));
  EXPECT_FALSE(WriteVolumeText(L"E:\\big.bin", std::string(21 * MiB, 'b')));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  ASSERT_TRUE(DeleteFileW(L"E:\\big.bin"));
  ASSERT_TRUE(DeleteVolumeMountPointW(L"E:\\"));
  EXPECT_EQ(d.Listing(), std::vector<std::string>{"::/small.txt"});
  EXPECT_EQ(d.Fsck(), "");
}

// A stick cut short while its letter is given: a write under the letter that the image no longer
// holds fails at once as a lost device, and the image never grows back.
TEST(FatDriver, AnImageCutShortUnderTheLetterFailsTheWriteAndNeverGrows) {
  if (!FatDriverRuns()) GTEST_SKIP() << "no FUSE here";
  FatDisk d("1234abcd", 80, "fastfat");
  ASSERT_TRUE(SetVolumeMountPointW(L"E:\\", d.VolumeName().c_str()));
  ASSERT_TRUE(WriteVolumeText(L"E:\\first.bin", std::string(4 * MiB, 'f')));
  // The cut leaves the boot sector, the FATs and the root folder; the next file lies past it.
  std::filesystem::resize_file(d.image, 3 * MiB);
  HANDLE h = CreateFileW(L"E:\\second.bin", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  const std::string bytes(MiB, 's');
  DWORD n = 0;
  EXPECT_FALSE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  CloseHandle(h);
  EXPECT_EQ(std::filesystem::file_size(d.image), 3 * MiB);
  DeleteVolumeMountPointW(L"E:\\");
  EXPECT_EQ(std::filesystem::file_size(d.image), 3 * MiB);
}

// A lock for raw access (a format) puts the files in (the staged ones copied, the driver ended
// after its last write) and shows none until it ends; afterwards the letter shows what was
// written meanwhile.
TEST(FatWays, ALockedVolumeShowsNoFilesAndHoldsWhatWasWritten) {
  for (const char* way : {"mtools", "fastfat"}) {
    SCOPED_TRACE(way);
    if (std::string(way) == "fastfat" && !FatDriverRuns()) continue;
    FatDisk d("1234abcd", 80, way);
    ASSERT_TRUE(SetVolumeMountPointW(L"E:\\", d.VolumeName().c_str()));
    ASSERT_TRUE(WriteVolumeText(L"E:\\before.txt", "before"));
    HANDLE v = OpenVolume(L"\\\\.\\E:");
    ASSERT_NE(v, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(DeviceIoControl(v, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &n, nullptr)) << GetLastError();
    EXPECT_FALSE(MountedOn(FilesOf(d)));
    EXPECT_EQ(d.Cat("before.txt"), "before");
    EXPECT_FALSE(Exists(L"E:\\before.txt"));
    d.Put("raw.txt", "written while locked");
    ASSERT_TRUE(DeviceIoControl(v, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &n, nullptr));
    CloseHandle(v);
    EXPECT_EQ(ReadVolumeText(L"E:\\raw.txt"), "written while locked");
    EXPECT_EQ(ReadVolumeText(L"E:\\before.txt"), "before");
    ASSERT_TRUE(DeleteVolumeMountPointW(L"E:\\"));
    EXPECT_EQ(d.Fsck(), "");
  }
}

// A volume whose boot sector claims more sectors than its partition holds is damaged: no way
// serves its files (mtools would follow the claim past the partition's end), whatever the way,
// and its label is not written.
TEST(FatWays, ADamagedVolumeShowsNoFiles) {
  for (const char* way : {"mtools", "fastfat"}) {
    SCOPED_TRACE(way);
    if (std::string(way) == "fastfat" && !FatDriverRuns()) continue;
    FatDisk d("1234abcd", 80, way);
    d.Put("inside.txt", "inside");
    std::string boot = ReadFileRange(d.image, MiB, 512);
    auto* b = reinterpret_cast<unsigned char*>(boot.data());
    ASSERT_EQ(GetLe16(b + 19), 0);
    PutLe32(b + 32, GetLe32(b + 32) + GetLe32(b + 32) / 8);  // an eighth more than the partition
    std::fstream(d.image, std::ios::in | std::ios::out | std::ios::binary).seekp(MiB).write(boot.data(), 512);
    ASSERT_TRUE(disk::ProbeVolume(*disk::FindVolumeByPartition(0, 1)).damaged);
    const auto size = std::filesystem::file_size(d.image);
    const std::string before = ReadFileRange(d.image, 0, static_cast<std::size_t>(size));
    SetVolumeMountPointW(L"E:\\", d.VolumeName().c_str());
    EXPECT_FALSE(Exists(L"E:\\inside.txt"));
    EXPECT_FALSE(WriteVolumeText(L"E:\\new.txt", "new"));
    // Nor is its label written (its root folder is found through the same fields).
    EXPECT_FALSE(SetVolumeLabelW(d.VolumeName().c_str(), L"DAMAGED"));
    EXPECT_EQ(GetLastError(), ERROR_UNRECOGNIZED_VOLUME);
    DeleteVolumeMountPointW(L"E:\\");
    EXPECT_EQ(std::filesystem::file_size(d.image), size);
    EXPECT_TRUE(ReadFileRange(d.image, 0, static_cast<std::size_t>(size)) == before);
  }
}

// A test machine that ends with letters still given lets go of their mounts, servers and loop
// devices (the fixture does it before deleting the machine's folder).
TEST(VolumeFileWays, AMachineEndingWithLettersGivenLeavesNothingBehind) {
  if (!LoopDevicesAvailable() || !FatDriverRuns()) GTEST_SKIP() << "mounts need root and FUSE";
  std::filesystem::path root;
  {
    TempMachine m("[disk.0]\nImage=disks/two.img\n");
    root = std::filesystem::weakly_canonical(m.Root());
    const auto image = MakeImage(m, "two.img", 80 * MiB);
    MustRun({"sfdisk", "-q", image.string()}, "label: dos\n2048,40M,e\n,,7\n");
    MustRun({"mkfs.fat", "-F", "16", "--offset", "2048", image.string(), "40960"});
    const auto part = MakeImage(m, "ntfs.img", 39 * MiB);
    MustRun({"mkntfs", "-Q", "-F", "-q", part.string()});
    MustRun({"dd", "if=" + part.string(), "of=" + image.string(), "bs=1M", "seek=41", "conv=notrunc,sparse",
             "status=none"});
    ASSERT_TRUE(SetVolumeMountPointW(L"F:\\", disk::FindVolumeByPartition(0, 1)->GuidName().c_str()));
    ASSERT_TRUE(SetVolumeMountPointW(L"N:\\", disk::FindVolumeByPartition(0, 2)->GuidName().c_str()));
    ASSERT_TRUE(WriteVolumeText(L"F:\\a.txt", "fat"));
    ASSERT_TRUE(WriteVolumeText(L"N:\\b.txt", "ntfs"));
    int mounts = 0;
    for (const auto& e : host::LiveMounts()) mounts += e.mountPoint.rfind(root.string() + "/", 0) == 0;
    ASSERT_EQ(mounts, 2);
  }
  for (const auto& e : host::LiveMounts()) EXPECT_NE(e.mountPoint.rfind(root.string() + "/", 0), 0u) << e.mountPoint;
  // The servers end and the loop device goes once they let go of it (bounded).
  bool gone = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!gone && std::chrono::steady_clock::now() < deadline) {
    gone = MustRun({"losetup", "--noheadings", "--output", "BACK-FILE"}).find(root.string()) == std::string::npos;
    gone = gone && !AnyProcessNames(root);
    if (!gone) ::usleep(20000);
  }
  EXPECT_TRUE(gone);
  EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(KernelMount, Ext4UnderALetterIsTheKernelsOwnMount) {
  if (WayOf("ext4") != "kernel") GTEST_SKIP() << "the kernel cannot mount ext4 here";
  TempMachine m("[disk.0]\nImage=disks/x.img\n");
  const auto image = MakeImage(m, "x.img", 64 * MiB);
  MustRun({"sfdisk", "-q", image.string()}, "label: dos\n2048,,83\n");
  MustRun({"mke2fs", "-q", "-F", "-t", "ext4", "-E", "offset=1048576", image.string(), "63M"});
  const std::wstring name = disk::FindVolumeByPartition(0, 1)->GuidName();
  ASSERT_TRUE(SetVolumeMountPointW(L"X:\\", name.c_str())) << GetLastError();
  ASSERT_TRUE(CreateDirectoryW(L"X:\\boot", nullptr));
  ASSERT_TRUE(WriteVolumeText(L"X:\\boot\\grub.cfg", "set timeout=5\n"));
  // Written through the kernel: a flush is enough for another reader of the disk.
  std::string mounted = MustRun({"losetup", "--noheadings", "--output", "NAME", "--associated", image.string()});
  ASSERT_FALSE(mounted.empty());
  mounted.erase(mounted.find_last_not_of(" \n") + 1);
  // Another holder of the loop device (as udev's probe is) that lets go only after the letter's
  // removal has asked the kernel to free it: the removal returns once the device is gone.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::dup2(ready[1], 1);
    ::execlp("sh", "sh", "-c", "exec 3<\"$0\"; echo held; sleep 1", mounted.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ready[1]);
  char word[8] = {};
  ASSERT_EQ(::read(ready[0], word, 5), 5);  // the device is held
  ::close(ready[0]);
  ASSERT_TRUE(DeleteVolumeMountPointW(L"X:\\"));
  EXPECT_EQ(MustRun({"losetup", "--noheadings", "--output", "NAME", "--associated", image.string()}), "");
  int status = 0;
  ::waitpid(holder, &status, 0);
  const auto part = m.Root() / "part.img";
  MustRun({"dd", "if=" + image.string(), "of=" + part.string(), "bs=1M", "skip=1", "status=none"});
  MustRun({"e2fsck", "-fn", part.string()});
  EXPECT_EQ(MustRun({"debugfs", "-R", "cat /boot/grub.cfg", part.string()}), "set timeout=5\n");
  disk::DetachAllVolumeFiles();
}

}  // namespace

namespace {

// NTFS and exFAT labels set after the file system was made, read back by their own tools.
// The hidden bit set through an NTFS letter is the volume's own DOS attribute: ntfsinfo reads it
// from the file's standard information after the letter has gone.
// A fixed disk with one NTFS partition at 1 MiB filling it (mkntfs in a file of its own, put in
// place by dd); `part` holds the partition's bytes again after Copy().
struct NtfsDisk {
  TempMachine m{"[disk.0]\nImage=disks/h.img\n"};
  std::filesystem::path image;
  std::filesystem::path part;
  explicit NtfsDisk(std::uint64_t mib) : image(MakeImage(m, "h.img", mib * MiB)), part(MakeImage(m, "hp.img", (mib - 1) * MiB)) {
    MustRun({"sfdisk", "-q", image.string()}, "label: dos\n2048,,7\n");
    MustRun({"mkntfs", "-Q", "-F", "-q", part.string()});
    MustRun({"dd", "if=" + part.string(), "of=" + image.string(), "bs=1M", "seek=1", "conv=notrunc,sparse",
             "status=none"});
  }
  ~NtfsDisk() { disk::DetachAllVolumeFiles(); }
  std::wstring VolumeName() const { return disk::FindVolumeByPartition(0, 1)->GuidName(); }
  void Copy() const { MustRun({"dd", "if=" + image.string(), "of=" + part.string(), "bs=1M", "skip=1", "status=none"}); }
};

TEST(NtfsAttributes, HiddenIsTheVolumesOwnAttribute) {
  if (!LoopDevicesAvailable() || WayOf("NTFS").empty()) GTEST_SKIP() << "NTFS letters need root and FUSE";
  const NtfsDisk d(48);
  const auto& part = d.part;
  ASSERT_TRUE(SetVolumeMountPointW(L"H:\\", d.VolumeName().c_str()));
  ASSERT_TRUE(CreateDirectoryW(L"H:\\$$Sandpiper$$", nullptr));
  ASSERT_TRUE(CreateDirectoryW(L"H:\\shown", nullptr));
  ASSERT_TRUE(SetFileAttributesW(L"H:\\$$Sandpiper$$", FILE_ATTRIBUTE_HIDDEN)) << GetLastError();
  EXPECT_TRUE(GetFileAttributesW(L"H:\\$$Sandpiper$$") & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_FALSE(GetFileAttributesW(L"H:\\shown") & FILE_ATTRIBUTE_HIDDEN);
  ASSERT_TRUE(DeleteVolumeMountPointW(L"H:\\"));
  d.Copy();
  const std::string hidden = MustRun({"ntfsinfo", "-F", "/$$Sandpiper$$", part.string()});
  EXPECT_NE(hidden.find("File attributes:\t HIDDEN"), std::string::npos) << hidden;
  const std::string shown = MustRun({"ntfsinfo", "-F", "/shown", part.string()});
  EXPECT_EQ(shown.find("HIDDEN"), std::string::npos) << shown;
}

// An NTFS volume that fills fails the write itself with ERROR_DISK_FULL, as Windows does, and its
// free figure follows what was written and deleted at once (a download that met a full volume
// reads it, and so does the next one after the room was made).
TEST(NtfsWays, AFullVolumeFailsTheWriteWithDiskFullAndItsRoomIsCurrent) {
  if (!LoopDevicesAvailable() || WayOf("NTFS").empty()) GTEST_SKIP() << "NTFS letters need root and FUSE";
  const NtfsDisk d(48);
  ASSERT_TRUE(SetVolumeMountPointW(L"H:\\", d.VolumeName().c_str()));
  auto free = [] {
    ULARGE_INTEGER available{}, total{}, all{};
    EXPECT_TRUE(GetDiskFreeSpaceExW(L"H:\\", &available, &total, &all)) << GetLastError();
    return all.QuadPart;
  };
  const std::uint64_t empty = free();
  ASSERT_GT(empty, 30 * MiB);
  ASSERT_TRUE(WriteVolumeText(L"H:\\half.bin", std::string(20 * MiB, 'h')));
  EXPECT_LE(free(), empty - 20 * MiB);
  EXPECT_FALSE(WriteVolumeText(L"H:\\big.bin", std::string(40 * MiB, 'b')));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_LT(free(), 2 * MiB);
  ASSERT_TRUE(DeleteFileW(L"H:\\big.bin"));
  ASSERT_TRUE(DeleteFileW(L"H:\\half.bin"));
  EXPECT_GE(free(), empty - MiB);
  ASSERT_TRUE(DeleteVolumeMountPointW(L"H:\\"));
  d.Copy();
  int code = -1;
  const std::string fix = RunTool({"ntfsfix", "-n", d.part.string()}, {}, &code);
  EXPECT_EQ(code, 0) << fix;
}

// The read calls of the ntfs-3g process that serves a loop device over `image` (each request
// FUSE hands it is one read, each of its own device reads another); -1 when none serves it.
long long NtfsServerReadCalls(const std::filesystem::path& image) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(cmdline, arg, '\0');) args.push_back(arg);
    if (args.size() < 2 || std::filesystem::path(args[0]).filename() != "ntfs-3g" || args[1].rfind("/dev/loop", 0) != 0)
      continue;
    std::ifstream backing("/sys/block/" + std::filesystem::path(args[1]).filename().string() + "/loop/backing_file");
    std::string file;
    std::error_code ec;
    if (!std::getline(backing, file) || !std::filesystem::equivalent(file, image, ec)) continue;
    return ServerReadCalls(std::stoi(entry.path().filename().string()));
  }
  return -1;
}

// A large write reaches ntfs-3g in large requests: FUSE otherwise hands it every 4 KiB alone,
// and ntfs-3g answers each with several device reads and writes (a third of the speed of a large
// image copied onto the stick). ntfs-3g takes large requests only on a volume of several GiB.
TEST(NtfsWays, ALargeWriteReachesTheServerInLargeRequests) {
  if (!LoopDevicesAvailable() || WayOf("NTFS") != "ntfs-3g") GTEST_SKIP() << "needs NTFS served by ntfs-3g";
  TempMachine m{"[disk.0]\nImage=disks/h.img\n"};
  const auto image = MakeImage(m, "h.img", 6ull << 30);
  MustRun({"sfdisk", "-q", image.string()}, "label: dos\n2048,,7\n");
  const std::string loop = MustRun({"losetup", "--find", "--show", "--offset", "1048576", image.string()});
  const std::string device = loop.substr(0, loop.find_last_not_of("\n") + 1);
  MustRun({"mkntfs", "-Q", "-F", "-q", device});
  MustRun({"losetup", "-d", device});
  struct Detach {
    ~Detach() { disk::DetachAllVolumeFiles(); }
  } detach;
  ASSERT_TRUE(SetVolumeMountPointW(L"H:\\", disk::FindVolumeByPartition(0, 1)->GuidName().c_str())) << GetLastError();
  ASSERT_TRUE(WriteVolumeText(L"H:\\warm.bin", "w"));
  const long long before = NtfsServerReadCalls(image);
  ASSERT_GE(before, 0) << "no ntfs-3g serves the volume";
  constexpr std::size_t kBytes = 32 * MiB;
  ASSERT_TRUE(WriteVolumeText(L"H:\\large.bin", std::string(kBytes, 'n')));
  const long long calls = NtfsServerReadCalls(image) - before;
  // In 4 KiB requests this is 8192 reads of FUSE requests alone (and about 24 000 in all).
  EXPECT_LT(calls, static_cast<long long>(kBytes / 4096 / 2)) << calls << " read calls";
  ASSERT_TRUE(DeleteVolumeMountPointW(L"H:\\"));
}

TEST(ToolLabels, NtfsAndExfatLabelsAreWrittenByTheirOwnTools) {
  if (!LoopDevicesAvailable()) GTEST_SKIP() << "loop devices need root";
  struct Case {
    const char* name;
    std::vector<std::string> mkfs;   // the partition file is appended
    std::vector<std::string> read;   // the partition file is appended
    std::wstring label;
    std::string shown;               // what `read` prints
    std::wstring tooLong;
  } cases[] = {
      {"NTFS", {"mkntfs", "-Q", "-F", "-q"}, {"ntfslabel", "--no-action"}, L"Veltrim重装", "Veltrim重装\n",
       std::wstring(33, L'n')},
      {"exFAT", {"mkfs.exfat"}, {"exfatlabel"}, L"重装盘", "label: 重装盘\n", std::wstring(12, L'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempMachine m("[disk.0]\nImage=disks/l.img\n");
    const auto image = MakeImage(m, "l.img", 48 * MiB);
    MustRun({"sfdisk", "-q", image.string()}, "label: dos\n2048,,7\n");
    const auto part = MakeImage(m, "p.img", 47 * MiB);
    auto mkfs = c.mkfs;
    mkfs.push_back(part.string());
    MustRun(mkfs);
    MustRun({"dd", "if=" + part.string(), "of=" + image.string(), "bs=1M", "seek=1", "conv=notrunc,sparse",
             "status=none"});
    const std::wstring name = disk::FindVolumeByPartition(0, 1)->GuidName();
    ASSERT_TRUE(SetVolumeMountPointW(L"L:\\", name.c_str()));
    ASSERT_TRUE(SetVolumeLabelW(L"L:\\", c.label.c_str())) << GetLastError();
    EXPECT_FALSE(SetVolumeLabelW(name.c_str(), c.tooLong.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_LABEL_TOO_LONG);
    ASSERT_TRUE(DeleteVolumeMountPointW(L"L:\\"));
    MustRun({"dd", "if=" + image.string(), "of=" + part.string(), "bs=1M", "skip=1", "status=none"});
    auto read = c.read;
    read.insert(read.begin(), {"env", "LC_ALL=C.UTF-8"});
    read.push_back(part.string());
    const std::string shown = MustRun(read);
    EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
    wchar_t label[64] = {};
    ASSERT_TRUE(GetVolumeInformationW(name.c_str(), label, 64, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(std::wstring(label), c.label);
    EXPECT_EQ(MustRun({"losetup", "--noheadings", "--output", "NAME", "--associated", image.string()}), "");
    disk::DetachAllVolumeFiles();
  }
}

// Image names that hold the option separators of a mount (',' and '\'): the volume mounts, the
// mount table names its true source, and nothing in the name becomes an option of the mount.
TEST(FatDriver, ImageNamesNeverBecomeMountOptions) {
  if (!FatDriverRuns()) GTEST_SKIP() << "no FUSE here";
  for (const std::string name : {"usb,2024.img", "img,allow_other,fsname=x", "back\\slash,.img"}) {
    SCOPED_TRACE(name);
    TempMachine m("[disk.0]\nImage=disks/" + name + "\nRemovable=1\n[volumes]\nWays=fastfat\n");
    const auto image = MakeImage(m, name, 24 * MiB);
    MustRun({"sfdisk", "-q", image.string()}, "label: dos\n2048,,e\n");
    MustRun({"mkfs.fat", "-F", "16", "--offset", "2048", image.string(), std::to_string(23 * 1024)});
    const auto volume = disk::FindVolumeByPartition(0, 1);
    ASSERT_TRUE(volume);
    ASSERT_TRUE(SetVolumeMountPointW(L"E:\\", volume->GuidName().c_str())) << GetLastError();
    const auto folder = std::filesystem::weakly_canonical(m.Root() / "volumes" / "disk0-1048576" / "files");
    const host::MountEntry* ours = nullptr;
    const auto mounts = host::LiveMounts();
    for (const host::MountEntry& e : mounts)
      if (std::filesystem::path(e.mountPoint) == folder) ours = &e;
    ASSERT_TRUE(ours);
    EXPECT_EQ(ours->type, "fuse.fastfat");
    EXPECT_EQ(ours->source, "fastfat:" + image.string() + "@1048576");
    EXPECT_EQ(ours->options.find("allow_other"), std::string::npos) << ours->options;
    EXPECT_EQ(ours->superOptions.find("allow_other"), std::string::npos) << ours->superOptions;
    EXPECT_TRUE(WriteVolumeText(L"E:\\named.txt", "named"));
    EXPECT_EQ(ReadVolumeText(L"E:\\named.txt"), "named");
    ASSERT_TRUE(DeleteVolumeMountPointW(L"E:\\"));
    EXPECT_FALSE(MountedOn(folder));
  }
}

// A stick whose table says more than it holds: an 8 MiB image whose partition claims 16 MiB (and
// holds a file system made for 16 MiB). The entry is served by no volume, and the FAT driver
// itself refuses the range: the image stays 8 MiB whatever is written.
TEST(FatDriver, APartitionPastTheEndOfTheImageIsNeverServedAndTheImageNeverGrows) {
  TempMachine m("[disk.0]\nImage=disks/short.img\nRemovable=1\n[volumes]\nWays=fastfat,mtools\n");
  const auto image = MakeImage(m, "short.img", 17 * MiB);
  MustRun({"sfdisk", "-q", image.string()}, "label: dos\n2048,32768,e\n");
  MustRun({"mkfs.fat", "-F", "16", "--offset", "2048", image.string(), std::to_string(16 * 1024)});
  std::filesystem::resize_file(image, 8 * MiB);
  EXPECT_FALSE(disk::FindVolumeByPartition(0, 1));
  EXPECT_TRUE(disk::ListVolumes().empty());
  if (!FatDriverRuns()) GTEST_SKIP() << "no FUSE here";

  const auto folder = m.Root() / "served";
  std::filesystem::create_directories(folder);
  int code = -1;
  const std::string out =
      RunTool({(process::StandinToolFolder() / "fastfat").string(), image.string(), std::to_string(MiB),
               std::to_string(16 * MiB), folder.string(), "--lock", (m.Root() / "server.lock").string()},
              {}, &code);
  EXPECT_NE(code, 0) << out;
  if (MountedOn(folder)) {
    std::ofstream(folder / "big.bin", std::ios::binary) << std::string(6 * MiB, 'b');
    RunTool({"umount", folder.string()});
    const int lock = ::open((m.Root() / "server.lock").c_str(), O_RDWR | O_CLOEXEC);
    ::flock(lock, LOCK_EX);  // the server has written everything and ended
    ::close(lock);
  }
  EXPECT_FALSE(MountedOn(folder));
  EXPECT_EQ(std::filesystem::file_size(image), 8 * MiB);
}

}  // namespace
