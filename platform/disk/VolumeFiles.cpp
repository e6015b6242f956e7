#include "platform/disk/VolumeFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/core/Clock.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/core/Machine.h"
#include "platform/core/StateText.h"
#include "platform/disk/Backend.h"
#include "platform/disk/Disks.h"
#include "platform/disk/FatFileSystem.h"
#include "platform/disk/FileSystemProbe.h"
#include "platform/fs/PathMap.h"
#include "platform/host/MountInfo.h"
#include "platform/process/HostCommand.h"
#include "platform/process/ToolMap.h"

namespace platform::disk {

namespace {

namespace stdfs = std::filesystem;
using fs::UniqueFd;

constexpr std::uint64_t kMountTimeoutMs = 120'000;
constexpr std::uint64_t kCopyTimeoutMs = 3'600'000;  // a flush may carry gigabytes
constexpr std::size_t kBatch = 64;                    // paths per mtools call
constexpr std::uint64_t kLoopSettleMs = 10'000;      // a detached loop device's last holder

process::HostCommandResult run(std::vector<std::string> argv, std::uint64_t timeoutMs = kMountTimeoutMs) {
  process::HostCommand c;
  c.argv = std::move(argv);
  c.timeoutMs = timeoutMs;
  // mtools takes names in the locale's character set; it must not ask anything.
  c.environment = {{"LC_ALL", "C.UTF-8"}, {"MTOOLS_SKIP_CHECK", "1"}, {"MTOOLSRC", "/dev/null"}};
  return process::RunHostCommand(c);
}

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin:/usr/sbin:/sbin");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && ::access((stdfs::path(dir) / program).c_str(), X_OK) == 0) return true;
  return false;
}

bool canUseLoop() { return ::geteuid() == 0 && ::access("/dev/loop-control", R_OK | W_OK) == 0; }

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// Polls `done` through the process clock until it holds or `limitMs` have passed.
bool waitUntil(const std::function<bool()>& done, std::uint64_t limitMs) {
  const std::uint64_t deadline = Clock().NowMs() + limitMs;
  while (!done()) {
    if (Clock().NowMs() > deadline) return false;
    Clock().SleepMs(2);
  }
  return true;
}

// Whether the source still holds the volume's range: ERROR_SUCCESS, or ERROR_DEVICE_NOT_CONNECTED
// when the image was deleted or cut below the range's end, or the device pulled (its size 0).
// `bytes` gets the source's present size, `imageFile` whether it is an image file.
DWORD sourceHoldsRange(const VolumeFilesState& s, ULONGLONG* bytes = nullptr, bool* imageFile = nullptr) {
  UniqueFd fd(::open(s.source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_DEVICE_NOT_CONNECTED;
  const std::optional<ULONGLONG> now = SourceBytesNow(fd.get());
  if (!now || *now < s.offset + s.length) return ERROR_DEVICE_NOT_CONNECTED;
  struct stat st {};
  if (bytes) *bytes = *now;
  if (imageFile) *imageFile = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
  return ERROR_SUCCESS;
}

// ---- Loop devices and mounts ----------------------------------------------------------------

bool mountedOn(const stdfs::path& folder);

DWORD attachLoop(VolumeFilesState& s) {
  // A mount whose file system died (a FUSE process that was killed) still covers the folder.
  if (!s.folder.empty() && mountedOn(s.folder)) run({"umount", "--lazy", s.folder.string()});
  std::vector<std::string> argv{"losetup", "--find", "--show", "--offset", std::to_string(s.offset), "--sizelimit",
                                std::to_string(s.length)};
  if (s.readOnly) argv.push_back("--read-only");
  argv.push_back(s.source.string());
  const auto r = run(argv);
  if (!r.Succeeded() || trim(r.out).rfind("/dev/loop", 0) != 0) return ERROR_NOT_READY;
  s.loopDevice = trim(r.out);
  return ERROR_SUCCESS;
}

std::string readSys(const stdfs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return trim(line);
}

// Whether the loop device still shows our range (a leftover of a crash may have been reused).
bool loopIsOurs(const VolumeFilesState& s) {
  if (s.loopDevice.rfind("/dev/loop", 0) != 0) return false;
  const stdfs::path sys = stdfs::path("/sys/block") / stdfs::path(s.loopDevice).filename() / "loop";
  std::error_code ec;
  const stdfs::path backing = readSys(sys / "backing_file");
  return !backing.empty() && stdfs::equivalent(backing, s.source, ec) && readSys(sys / "offset") == std::to_string(s.offset);
}

// Waits (bounded) until nothing holds the device exclusively: a mount's file system lets go of
// it a moment after the unmount returns (ntfs-3g writes its last records then).
bool waitUntilFree(const std::string& device) {
  return waitUntil(
      [&] {
        const int fd = ::open(device.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
        if (fd < 0) return errno != EBUSY;
        ::close(fd);
        return true;
      },
      60'000);
}

// Frees our loop device. The kernel lets it go only when its last holder closes it (a file
// system finishing its unmount, udev probing it): unless `settle` is false (a lazy unmount whose
// files are still open), this waits (bounded) until it has, so whoever removed the letter finds
// the disk let go.
void releaseLoop(VolumeFilesState& s, bool settle = true) {
  if (loopIsOurs(s)) {
    run({"losetup", "--detach", s.loopDevice});  // a busy one is freed when let go
    if (settle) waitUntil([&] { return !loopIsOurs(s); }, kLoopSettleMs);
  }
  s.loopDevice.clear();
}

// Whether something is mounted on the folder.
bool mountedOn(const stdfs::path& folder) {
  // The folder itself is not looked at: a mount whose FUSE server died answers ENOTCONN.
  std::error_code ec;
  const stdfs::path want = stdfs::weakly_canonical(folder.parent_path(), ec) / folder.filename();
  for (const host::MountEntry& m : host::LiveMounts())
    if (stdfs::path(m.mountPoint) == want) return true;
  return false;
}

// Mounted and answering (a FUSE mount whose process died answers ENOTCONN).
bool mountAlive(const stdfs::path& folder) {
  struct stat st {};
  return mountedOn(folder) && ::stat(folder.c_str(), &st) == 0;
}

DWORD syncFolder(const VolumeFilesState& s) {
  UniqueFd dir(::open(s.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return ERROR_NOT_READY;
  if (::syncfs(dir.get()) != 0 && errno != ENOSYS) return ERROR_WRITE_FAULT;
  if (!s.loopDevice.empty()) {
    UniqueFd loop(::open(s.loopDevice.c_str(), O_RDONLY | O_CLOEXEC));
    if (loop) ::fsync(loop.get());
  }
  return ERROR_SUCCESS;
}

// ---- "kernel" ---------------------------------------------------------------------------------

std::string kernelType(const std::string& fileSystem) {
  if (fileSystem.rfind("FAT", 0) == 0) return "vfat";
  if (fileSystem == "NTFS") return "ntfs3";
  if (fileSystem == "exFAT") return "exfat";
  if (fileSystem == "ext2" || fileSystem == "ext3" || fileSystem == "ext4") return fileSystem;
  return {};
}

bool kernelServes(const std::string& fileSystem) {
  const std::string type = kernelType(fileSystem);
  if (type.empty() || !canUseLoop()) return false;
  std::ifstream in("/proc/filesystems");
  std::string line;
  while (std::getline(in, line)) {
    const auto tab = line.rfind('\t');
    if ((tab == std::string::npos ? line : line.substr(tab + 1)) == type) return line.rfind("nodev", 0) != 0;
  }
  return false;
}

DWORD kernelAttach(VolumeFilesState& s) {
  if (const DWORD e = attachLoop(s)) return e;
  std::vector<std::string> argv{"mount", "-t", kernelType(s.fileSystem)};
  std::string options = s.readOnly ? "ro" : "rw";
  if (kernelType(s.fileSystem) == "vfat") options += ",utf8=1,shortname=mixed";
  argv.insert(argv.end(), {"-o", options, s.loopDevice, s.folder.string()});
  if (!run(argv).Succeeded()) {
    releaseLoop(s);
    return ERROR_UNRECOGNIZED_VOLUME;
  }
  return ERROR_SUCCESS;
}

DWORD kernelFlush(VolumeFilesState& s) { return syncFolder(s); }

DWORD kernelDetach(VolumeFilesState& s) {
  bool lazy = false;
  if (mountedOn(s.folder)) {
    syncFolder(s);
    if (!run({"umount", s.folder.string()}).Succeeded()) {
      run({"umount", "--lazy", s.folder.string()});
      lazy = true;
    }
  }
  releaseLoop(s, !lazy);
  return ERROR_SUCCESS;
}

// ---- "ntfs-3g" --------------------------------------------------------------------------------

bool ntfs3gServes(const std::string& fileSystem) {
  return fileSystem == "NTFS" && canUseLoop() && ::access("/dev/fuse", R_OK | W_OK) == 0 && onPath("ntfs-3g") &&
         onPath("fusermount");
}

DWORD ntfs3gAttach(VolumeFilesState& s) {
  if (const DWORD e = attachLoop(s)) return e;
  // ntfs-3g serves the mount from a process that outlives this call: it starts in a session of
  // its own, which the command's job does not end.
  // big_writes: without it FUSE hands ntfs-3g every write in 4 KiB requests, each of which
  // ntfs-3g answers with several reads and writes of the device (a third of the speed for a
  // large file; ntfs-3g takes the option on volumes of several GiB and up).
  std::vector<std::string> argv{"setsid", "--wait", "ntfs-3g", s.loopDevice, s.folder.string(),
                                "-o", s.readOnly ? "ro,big_writes" : "big_writes"};
  if (!run(argv).Succeeded() || !mountAlive(s.folder)) {
    releaseLoop(s);
    return ERROR_UNRECOGNIZED_VOLUME;
  }
  return ERROR_SUCCESS;
}

DWORD ntfs3gFlush(VolumeFilesState& s) { return syncFolder(s); }

DWORD ntfs3gDetach(VolumeFilesState& s) {
  if (mountedOn(s.folder)) {
    syncFolder(s);
    if (!run({"fusermount", "-u", s.folder.string()}).Succeeded()) run({"fusermount", "-u", "-z", s.folder.string()});
  }
  // Only our own loop device is waited for (a crash's leftover may have been reused since).
  const bool free = !loopIsOurs(s) || waitUntilFree(s.loopDevice);
  releaseLoop(s);
  return free ? ERROR_SUCCESS : ERROR_BUSY;
}

// ---- "fastfat" ---------------------------------------------------------------------------------
//
// The FAT driver (standins/tools/fastfat) serves the range under FUSE and writes in place. It
// holds "server.lock" beside the folder until its last write, so a detach can wait for it.

stdfs::path fastfatProgram() { return process::StandinToolFolder() / "fastfat"; }
stdfs::path serverLockOf(const VolumeFilesState& s) { return s.home / "server.lock"; }

bool fastfatServes(const std::string& fileSystem) {
  return fileSystem.rfind("FAT", 0) == 0 && ::access("/dev/fuse", R_OK | W_OK) == 0 &&
         ::access(fastfatProgram().c_str(), X_OK) == 0 && (::geteuid() == 0 || onPath("fusermount3"));
}

// Waits (bounded) until no server holds the lock: it has written everything and ended.
bool waitForServer(const VolumeFilesState& s) {
  UniqueFd lock(::open(serverLockOf(s).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!lock) return false;
  bool failed = false;
  const bool free = waitUntil(
      [&] {
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return true;
        failed = errno != EWOULDBLOCK && errno != EINTR;
        return failed;
      },
      60'000);
  return free && !failed;
}

DWORD fastfatAttach(VolumeFilesState& s) {
  if (mountedOn(s.folder)) run({"umount", "--lazy", s.folder.string()});  // a server that died
  if (!waitForServer(s)) return ERROR_BUSY;
  std::vector<std::string> argv{"setsid", "--wait", fastfatProgram().string(), s.source.string(),
                                std::to_string(s.offset), std::to_string(s.length), s.folder.string(),
                                "--lock", serverLockOf(s).string()};
  if (s.readOnly) argv.push_back("--read-only");
  const auto r = run(argv);
  if (r.Succeeded() && mountAlive(s.folder)) return ERROR_SUCCESS;
  switch (r.exitCode) {
    case 3: return ERROR_ACCESS_DENIED;
    case 4: return ERROR_UNRECOGNIZED_VOLUME;
    case 16: return ERROR_BUSY;
    default: return ERROR_NOT_READY;
  }
}

// FlushFileBuffers: the folder's fsync reaches the server, which writes what it holds and syncs
// the range.
DWORD fastfatFlush(VolumeFilesState& s) {
  if (!mountAlive(s.folder)) return ERROR_NOT_READY;
  UniqueFd dir(::open(s.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return ERROR_NOT_READY;
  if (::fsync(dir.get()) == 0) return ERROR_SUCCESS;
  return errno == ENOSPC ? ERROR_DISK_FULL : ERROR_WRITE_FAULT;
}

DWORD fastfatDetach(VolumeFilesState& s) {
  if (mountedOn(s.folder)) {
    const std::vector<std::string> unmount =
        ::geteuid() == 0 ? std::vector<std::string>{"umount", s.folder.string()}
                         : std::vector<std::string>{"fusermount3", "-u", s.folder.string()};
    if (!run(unmount).Succeeded()) {
      // Busy (a file still open under it): the folder lets go now, the server when the last
      // file closes.
      if (::geteuid() == 0) run({"umount", "--lazy", s.folder.string()});
      else run({"fusermount3", "-u", "-z", s.folder.string()});
    }
  }
  return waitForServer(s) ? ERROR_SUCCESS : ERROR_BUSY;
}

// ---- "mtools" -----------------------------------------------------------------------------------
//
// The staging folder is the letter's folder; the manifest lists what the volume holds of it as
// of the last flush (kind, size, modification time, inode of every entry). A flush compares the
// folder with the manifest and makes the volume match: removed entries are deleted, new folders
// made, new and changed files copied whole.

struct Entry {
  bool folder = false;
  std::uintmax_t size = 0;
  std::int64_t mtimeNs = 0;
  ino_t inode = 0;
  bool operator==(const Entry&) const = default;
};
using Tree = std::map<std::string, Entry>;  // relative path ("a/b.txt") → entry

// What the staging folder holds now: folders and regular files (links and the rest are not
// carried into the volume).
Tree scan(const stdfs::path& folder) {
  Tree tree;
  std::error_code ec;
  for (auto it = stdfs::recursive_directory_iterator(folder, ec); !ec && it != stdfs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    Entry e;
    if (S_ISDIR(st.st_mode)) {
      e.folder = true;
    } else if (S_ISREG(st.st_mode)) {
      e.size = static_cast<std::uintmax_t>(st.st_size);
      e.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
      e.inode = st.st_ino;
    } else {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    tree[it->path().lexically_relative(folder).generic_string()] = e;
  }
  return tree;
}

stdfs::path manifestOf(const VolumeFilesState& s) { return s.home / "manifest"; }

bool saveTree(const stdfs::path& file, const Tree& tree) {
  const stdfs::path temp = file.string() + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    for (const auto& [path, e] : tree)
      out << (e.folder ? 'D' : 'F') << '\t' << e.size << '\t' << e.mtimeNs << '\t' << e.inode << '\t'
          << EscapeStateField(path) << '\n';
    out.flush();
    if (!out) return false;
  }
  return ::rename(temp.c_str(), file.c_str()) == 0;
}

Tree loadTree(const stdfs::path& file) {
  Tree tree;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind, size, mtime, inode, path;
    if (!std::getline(fields, kind, '\t') || !std::getline(fields, size, '\t') || !std::getline(fields, mtime, '\t') ||
        !std::getline(fields, inode, '\t') || !std::getline(fields, path))
      continue;
    Entry e;
    e.folder = kind == "D";
    try {
      e.size = std::stoull(size);
      e.mtimeNs = std::stoll(mtime);
      e.inode = static_cast<ino_t>(std::stoull(inode));
    } catch (...) {
      continue;
    }
    tree[UnescapeStateField(path)] = e;
  }
  return tree;
}

std::string imageSpec(const VolumeFilesState& s) { return s.source.string() + "@@" + std::to_string(s.offset); }
std::string inVolume(const std::string& relative) { return "::/" + relative; }

// What an mtools call did. Its exit status is not enough: some complaints leave it 0 ("File
// \"x\" too big" for a file of 4 GiB, after which mcopy has written a stray entry), so its words
// count as a failure too.
DWORD mtoolsError(const process::HostCommandResult& r) {
  const std::string text = r.out + r.err;
  auto says = [&](const char* words) { return text.find(words) != std::string::npos; };
  if (says("too big")) return ERROR_FILE_TOO_LARGE;
  if (says("Disk full") || says("No free")) return ERROR_DISK_FULL;
  if (says("not found")) return ERROR_FILE_NOT_FOUND;
  if (says("File exists") || says("already exists")) return ERROR_ALREADY_EXISTS;
  if (says("no match for target") || says("Bad target")) return ERROR_PATH_NOT_FOUND;
  if (says("not supported") || says("Cannot initialize") || says("Bad filename")) return ERROR_INVALID_NAME;
  return r.Succeeded() ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

// What FAT cannot hold is refused before the volume is touched: mtools would copy a file of
// 4 GiB or more as a stray entry that shares another file's clusters, and would silently take
// "a:b" as a drive and a name ("b").
constexpr std::uintmax_t kFatMaxFileSize = 0xFFFFFFFFull;

DWORD fatCanHold(const Tree& before, const Tree& now) {
  for (const auto& [path, e] : now) {
    const auto it = before.find(path);
    if (it != before.end() && it->second == e) continue;
    if (!e.folder && e.size > kFatMaxFileSize) return ERROR_FILE_TOO_LARGE;
    const std::string name = stdfs::path(path).filename().string();
    for (const char c : name)
      if (static_cast<unsigned char>(c) < 0x20 || std::string_view("\\:*?\"<>|").find(c) != std::string_view::npos)
        return ERROR_INVALID_NAME;
  }
  return ERROR_SUCCESS;
}

// Runs `head` + each batch of `items` (as `arg` gives them) + `tail`, each a write into the
// volume of `s`; `done` hears of each batch that succeeded. mtools writes where the volume's
// fields say, through the image's name, so an image cut short would grow again: each batch runs
// only while the source holds the whole range (ERROR_DEVICE_NOT_CONNECTED otherwise), and no
// write of it may reach past the image's size as it was then (a file-size limit on the tool).
DWORD runBatches(const VolumeFilesState& s, const std::vector<std::string>& head, const std::vector<std::string>& items,
                 const std::function<std::string(const std::string&)>& arg, const std::vector<std::string>& tail,
                 const std::function<void(const std::string&)>& done) {
  for (std::size_t i = 0; i < items.size(); i += kBatch) {
    ULONGLONG bytes = 0;
    bool imageFile = false;
    if (const DWORD gone = sourceHoldsRange(s, &bytes, &imageFile)) return gone;
    std::vector<std::string> argv;
    if (imageFile) argv = {"prlimit", "--fsize=" + std::to_string(bytes), "--core=0", "--"};
    argv.insert(argv.end(), head.begin(), head.end());
    const std::size_t end = std::min(items.size(), i + kBatch);
    for (std::size_t j = i; j < end; ++j) argv.push_back(arg(items[j]));
    argv.insert(argv.end(), tail.begin(), tail.end());
    if (const DWORD e = mtoolsError(run(argv, kCopyTimeoutMs))) {
      if (const DWORD gone = sourceHoldsRange(s)) return gone;
      return e;
    }
    for (std::size_t j = i; j < end; ++j) done(items[j]);
  }
  return ERROR_SUCCESS;
}

bool mtoolsServes(const std::string& fileSystem) {
  return fileSystem.rfind("FAT", 0) == 0 && onPath("mcopy") && onPath("mdeltree");
}

// The staged files go only where nothing is mounted (never through a mount into a volume).
bool removeStaging(const VolumeFilesState& s) {
  if (mountedOn(s.folder)) return false;
  std::error_code ec;
  stdfs::remove_all(s.folder, ec);
  stdfs::remove(manifestOf(s), ec);
  return !ec;
}

DWORD mtoolsAttach(VolumeFilesState& s) {
  std::error_code ec;
  if (!removeStaging(s)) return ERROR_BUSY;
  stdfs::create_directories(s.folder, ec);
  if (ec) return ERROR_CANNOT_MAKE;
  const auto list = run({"mdir", "-b", "-a", "-i", imageSpec(s), "::/"});
  if (!list.Succeeded()) return ERROR_UNRECOGNIZED_VOLUME;
  if (!trim(list.out).empty()) {
    const auto copy = run({"mcopy", "-s", "-p", "-n", "-m", "-i", imageSpec(s), "::/*", s.folder.string() + "/"},
                          kCopyTimeoutMs);
    if (!copy.Succeeded()) return ERROR_READ_FAULT;
  }
  return saveTree(manifestOf(s), scan(s.folder)) ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

// Whether the range still holds the file system the files were staged from: staged files are
// never written into another one (a volume made anew behind the letter's back).
bool sameFileSystem(const VolumeFilesState& s) {
  UniqueFd fd(::open(s.source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  const FileSystemInfo info = ProbeFileSystem(
      [&](ULONGLONG offset, void* buffer, std::size_t size) {
        return ::pread(fd.get(), buffer, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
      },
      s.offset, s.length);
  return info.name == s.fileSystem && info.serial == s.serial;
}

// Whether the staged files still have their volume: ERROR_SUCCESS; ERROR_DEVICE_NOT_CONNECTED
// when the disk is gone or cut short; ERROR_FILE_INVALID when the range holds another file system.
DWORD stagedVolumeThere(const VolumeFilesState& s) {
  if (const DWORD gone = sourceHoldsRange(s)) return gone;
  return sameFileSystem(s) ? ERROR_SUCCESS : ERROR_FILE_INVALID;
}

// Whether the staging folder holds changes the volume lacks.
bool stagedChangesPending(const VolumeFilesState& s) { return loadTree(manifestOf(s)) != scan(s.folder); }

DWORD mtoolsFlush(VolumeFilesState& s) {
  if (const DWORD there = stagedVolumeThere(s)) return there;
  const Tree before = loadTree(manifestOf(s));
  const Tree now = scan(s.folder);
  if (before == now) return ERROR_SUCCESS;
  if (s.readOnly) return ERROR_WRITE_PROTECT;
  if (const DWORD err = fatCanHold(before, now)) return err;
  const std::string spec = imageSpec(s);
  // What the volume holds as the steps succeed: a flush that fails half-way records what it
  // did, so the next one neither deletes twice nor skips a copy.
  Tree done = before;
  auto finish = [&](DWORD err) {
    if (!saveTree(manifestOf(s), done) && err == ERROR_SUCCESS) err = ERROR_CANTWRITE;
    return err;
  };
  auto fromVolume = [](const std::string& path) { return inVolume(path); };

  // Gone (or changed kind): folders with everything below them, then files.
  std::vector<std::string> goneFolders, goneFiles;
  for (const auto& [path, e] : before) {
    const auto it = now.find(path);
    if (it != now.end() && it->second.folder == e.folder) continue;
    const bool below = std::any_of(goneFolders.begin(), goneFolders.end(),
                                   [&](const std::string& f) { return path.rfind(f + "/", 0) == 0; });
    if (!below) (e.folder ? goneFolders : goneFiles).push_back(path);
  }
  auto forgetTree = [&](const std::string& folder) {
    for (auto it = done.begin(); it != done.end();)
      it = it->first == folder || it->first.rfind(folder + "/", 0) == 0 ? done.erase(it) : std::next(it);
  };
  if (const DWORD err = runBatches(s, {"mdeltree", "-i", spec}, goneFolders, fromVolume, {}, forgetTree))
    return finish(err);
  if (const DWORD err = runBatches(s, {"mdel", "-i", spec}, goneFiles, fromVolume, {},
                                   [&](const std::string& path) { done.erase(path); }))
    return finish(err);

  // New folders, parents first (the map's order); then new and changed files, by folder.
  std::vector<std::string> newFolders;
  std::map<std::string, std::vector<std::string>> filesByFolder;
  for (const auto& [path, e] : now) {
    const auto it = before.find(path);
    if (it != before.end() && it->second == e) continue;
    if (e.folder) {
      if (it == before.end() || !it->second.folder) newFolders.push_back(path);
      continue;
    }
    filesByFolder[stdfs::path(path).parent_path().generic_string()].push_back(path);
  }
  auto record = [&](const std::string& path) { done[path] = now.at(path); };
  if (const DWORD err = runBatches(s, {"mmd", "-D", "s", "-i", spec}, newFolders, fromVolume, {}, record))
    return finish(err);
  for (const auto& [parent, files] : filesByFolder) {
    const DWORD err = runBatches(
        s, {"mcopy", "-o", "-D", "o", "-m", "-i", spec}, files,
        [&](const std::string& path) { return (s.folder / path).string(); },
        {parent.empty() ? "::/" : inVolume(parent) + "/"}, record);
    if (err) return finish(err);
  }
  return finish(ERROR_SUCCESS);
}

DWORD mtoolsDetach(VolumeFilesState& s) {
  if (const DWORD there = stagedVolumeThere(s)) {
    const bool pending = stagedChangesPending(s);
    // The disk is gone or cut short: what was written under the letter stays staged for it (the
    // same file system, back, attaches it again), and the removal says it did not reach it.
    if (pending && there == ERROR_DEVICE_NOT_CONNECTED) return there;
    // Another file system in the range: staged files have nowhere to go; dropped, and said so
    // when there were changes among them.
    if (!removeStaging(s)) return ERROR_BUSY;
    return pending ? there : ERROR_SUCCESS;
  }
  if (const DWORD err = mtoolsFlush(s)) return err;  // the staged files stay for the next attach
  return removeStaging(s) ? ERROR_SUCCESS : ERROR_BUSY;
}

const VolumeFileOps kKernel{"kernel", kernelServes, kernelAttach, kernelFlush, kernelDetach};
const VolumeFileOps kNtfs3g{"ntfs-3g", ntfs3gServes, ntfs3gAttach, ntfs3gFlush, ntfs3gDetach};
const VolumeFileOps kFastfat{"fastfat", fastfatServes, fastfatAttach, fastfatFlush, fastfatDetach};
const VolumeFileOps kMtools{"mtools", mtoolsServes, mtoolsAttach, mtoolsFlush, mtoolsDetach};

const VolumeFileOps* wayNamed(const std::string& name) {
  for (const VolumeFileOps* w : VolumeFileWays())
    if (name == w->name) return w;
  return nullptr;
}

bool isMount(const VolumeFileOps* way) { return way != &kMtools; }

// ---- State files ----------------------------------------------------------------------------

stdfs::path volumesRoot() { return Machine::Root() / "volumes"; }

stdfs::path homeOf(const Volume& v) {
  return volumesRoot() / ("disk" + std::to_string(v.diskNumber) + "-" + std::to_string(v.partition.start));
}

bool writeState(const VolumeFilesState& s) {
  const stdfs::path file = s.home / "state", temp = s.home / "state.new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << "way=" << s.way << "\ndevice=" << EscapeStateField(fs::WideToHostName(s.devicePath))
        << "\nsource=" << EscapeStateField(s.source.string()) << "\noffset=" << s.offset << "\nlength=" << s.length
        << "\nfs=" << s.fileSystem << "\nserial=" << s.serial << "\nreadonly=" << (s.readOnly ? 1 : 0)
        << "\nloop=" << s.loopDevice << "\n";
    out.flush();
    if (!out) return false;
  }
  return ::rename(temp.c_str(), file.c_str()) == 0;
}

std::optional<VolumeFilesState> readState(const stdfs::path& home) {
  std::ifstream in(home / "state", std::ios::binary);
  if (!in) return std::nullopt;
  std::map<std::string, std::string> values;
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = UnescapeStateField(line.substr(eq + 1));
  }
  VolumeFilesState s;
  try {
    s.way = values.at("way");
    s.devicePath = fs::HostNameToWide(values.at("device"));
    s.source = values.at("source");
    s.offset = std::stoull(values.at("offset"));
    s.length = std::stoull(values.at("length"));
    s.fileSystem = values.at("fs");
    s.serial = static_cast<DWORD>(std::stoul(values.at("serial")));
    s.readOnly = values.at("readonly") == "1";
    s.loopDevice = values.at("loop");
  } catch (...) {
    return std::nullopt;
  }
  s.home = home;
  s.folder = home / "files";
  return s;
}

// One attachment at a time per volume, across processes.
class HomeLock {
 public:
  explicit HomeLock(const stdfs::path& home) {
    std::error_code ec;
    stdfs::create_directories(home, ec);
    fd_ = UniqueFd(::open((home / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (fd_)
      while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  bool Held() const { return static_cast<bool>(fd_); }

 private:
  UniqueFd fd_;
};

// Detaches what the state describes; the state goes once the files are inside the volume. A
// volume whose disk went (an image deleted or cut below the volume's end, a device pulled) is
// let go all the same, and the detach says it is gone.
DWORD detachState(VolumeFilesState& s) {
  const VolumeFileOps* way = wayNamed(s.way);
  DWORD err = way ? way->detach(s) : ERROR_SUCCESS;
  if (err == ERROR_SUCCESS) {
    std::error_code ec;
    stdfs::remove(s.home / "state", ec);
    return sourceHoldsRange(s);
  }
  writeState(s);
  return err;
}

// Attachments this process knows to be current, by home: the state file's identity then.
struct Known {
  std::mutex mutex;
  std::map<stdfs::path, std::pair<ino_t, std::int64_t>> homes;
};
Known& known() {
  static Known* k = new Known;
  return *k;
}

std::optional<std::pair<ino_t, std::int64_t>> stateIdentity(const stdfs::path& home) {
  struct stat st {};
  if (::stat((home / "state").c_str(), &st) != 0) return std::nullopt;
  return std::make_pair(st.st_ino, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec);
}

void remember(const stdfs::path& home, bool current) {
  Known& k = known();
  std::lock_guard lock(k.mutex);
  const auto id = current ? stateIdentity(home) : std::nullopt;
  if (id) k.homes[home] = *id;
  else k.homes.erase(home);
}

// Flushes the attachment of `home` (its lock held): ERROR_SUCCESS when there is none.
DWORD flushHome(const stdfs::path& home) {
  auto s = readState(home);
  if (!s) return ERROR_SUCCESS;
  const VolumeFileOps* way = wayNamed(s->way);
  const DWORD err = way ? way->flush(*s) : ERROR_SUCCESS;
  remember(home, true);
  return err;
}

// The staged attachment whose folder holds `hostFile`: its home, and the file's path in the
// volume ("a/b.txt"); nothing for a file outside every staging folder.
struct StagedPlace {
  stdfs::path home;
  std::string inVolume;
};
std::optional<StagedPlace> stagedPlaceOf(const stdfs::path& hostFile) {
  const stdfs::path relative = hostFile.lexically_normal().lexically_relative(volumesRoot().lexically_normal());
  auto part = relative.begin();
  if (part == relative.end() || *part == ".." || *part == "." || part->empty()) return std::nullopt;
  StagedPlace place{volumesRoot() / *part, {}};
  if (++part == relative.end() || *part != "files") return std::nullopt;
  for (++part; part != relative.end(); ++part) {
    if (part->empty()) continue;
    if (*part == "..") return std::nullopt;
    place.inVolume += (place.inVolume.empty() ? "" : "/") + part->string();
  }
  if (place.inVolume.empty()) return std::nullopt;
  const auto s = readState(place.home);
  if (!s || s->way != kMtools.name) return std::nullopt;
  return place;
}

// One file's bytes as the volume holds them, read in place with the FAT engine (read-only): each
// read asks the source first, so a disk gone or cut short fails it.
class VolumeFileReader final : public fs::IVolumeFileReader {
 public:
  static std::unique_ptr<VolumeFileReader> Open(const VolumeFilesState& s, const std::string& path, DWORD* error) {
    auto reader = std::unique_ptr<VolumeFileReader>(new VolumeFileReader);
    reader->source_ = UniqueFd(::open(s.source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!reader->source_) {
      *error = ERROR_DEVICE_NOT_CONNECTED;
      return nullptr;
    }
    int e = 0;
    reader->fat_ = FatFileSystem::Open(reader->source_.get(), s.offset, s.length, true, &e);
    if (!reader->fat_) {
      *error = e == -ERANGE || e == -kDeviceGone ? ERROR_DEVICE_NOT_CONNECTED : ERROR_UNRECOGNIZED_VOLUME;
      return nullptr;
    }
    e = reader->fat_->OpenFile(path, false, false, &reader->handle_);
    if (e) {
      *error = e == -ENOENT || e == -ENOTDIR ? ERROR_FILE_NOT_FOUND : e == -kDeviceGone ? ERROR_DEVICE_NOT_CONNECTED
                                                                                           : ERROR_READ_FAULT;
      return nullptr;
    }
    reader->open_ = true;
    return reader;
  }
  ~VolumeFileReader() override {
    if (open_) fat_->Close(handle_);
  }
  DWORD ReadAt(ULONGLONG offset, void* buffer, DWORD size, DWORD* done) override {
    std::size_t got = 0;
    const int e = fat_->Read(handle_, offset, buffer, size, &got);
    *done = e ? 0 : static_cast<DWORD>(got);
    if (e == 0) return ERROR_SUCCESS;
    return e == -kDeviceGone ? ERROR_DEVICE_NOT_CONNECTED : ERROR_READ_FAULT;
  }

 private:
  VolumeFileReader() = default;
  UniqueFd source_;  // outlives the engine, which reads through it
  std::unique_ptr<FatFileSystem> fat_;
  std::uint64_t handle_ = 0;
  bool open_ = false;
};

}  // namespace

const std::vector<const VolumeFileOps*>& VolumeFileWays() {
  static const std::vector<const VolumeFileOps*> ways{&kKernel, &kNtfs3g, &kFastfat, &kMtools};
  return ways;
}

const VolumeFileOps* ChooseVolumeFileWay(const std::string& fileSystem) {
  // [volumes] Ways= limits the choice to the ways it lists (comma-separated names).
  const std::string allowed = fs::WideToHostName(Machine::GetString(L"volumes", L"Ways", L""));
  auto allowedWay = [&](const char* name) {
    if (allowed.empty()) return true;
    std::stringstream names(allowed);
    std::string n;
    while (std::getline(names, n, ',')) {
      n.erase(0, n.find_first_not_of(' '));
      if (trim(n) == name) return true;
    }
    return false;
  };
  for (const VolumeFileOps* w : VolumeFileWays())
    if (allowedWay(w->name) && w->serves(fileSystem)) return w;
  return nullptr;
}

std::optional<stdfs::path> AttachVolumeFiles(const Volume& volume) {
  const stdfs::path home = homeOf(volume);
  {
    Known& k = known();
    std::lock_guard lock(k.mutex);
    const auto it = k.homes.find(home);
    if (it != k.homes.end() && stateIdentity(home) == it->second) return home / "files";
  }
  const auto device = FindDevice(volume.diskNumber);
  if (!device) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  HomeLock lock(home);
  if (!lock.Held()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return std::nullopt;
  }
  const FileSystemInfo info = ProbeVolume(volume);
  if (auto s = readState(home)) {
    const VolumeFileOps* way = wayNamed(s->way);
    const bool same = s->source == device->path && s->offset == volume.partition.start &&
                      s->length == volume.partition.length && s->fileSystem == info.name && s->serial == info.serial;
    // Another process's attachment, or one a crash left: a live mount is used as it is; staged
    // files of the same file system are kept (the next flush puts them into the volume).
    if (same && way && (isMount(way) ? mountAlive(s->folder) : stdfs::is_directory(s->folder))) {
      s->devicePath = volume.DevicePath();
      writeState(*s);
      remember(home, true);
      return s->folder;
    }
    // What it left is let go: a dead mount unmounted, its loop device freed; staged files of a
    // file system that is no longer there are dropped.
    if (way && isMount(way)) {
      way->detach(*s);
    } else if (!removeStaging(*s)) {
      SetLastError(ERROR_BUSY);
      return std::nullopt;
    }
    std::error_code ec;
    stdfs::remove(home / "state", ec);
  }
  // A damaged volume is served by no way: its files would be found through fields that point
  // past its range.
  if (info.name.empty() || info.damaged) {
    SetLastError(ERROR_UNRECOGNIZED_VOLUME);
    return std::nullopt;
  }
  const VolumeFileOps* way = ChooseVolumeFileWay(info.name);
  if (!way) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return std::nullopt;
  }
  // A volume held locked for raw access (a format) shows no files.
  {
    int error = 0;
    auto backend = OpenBackend(*device, device->writable, &error);
    if (!backend) {
      SetLastError(ERROR_ACCESS_DENIED);
      return std::nullopt;
    }
    if (device->writable && backend->Lock(volume.partition.start, volume.partition.length) != 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return std::nullopt;
    }
    backend->Unlock();
  }
  VolumeFilesState s;
  s.way = way->name;
  s.devicePath = volume.DevicePath();
  s.source = device->path;
  s.offset = volume.partition.start;
  s.length = volume.partition.length;
  s.fileSystem = info.name;
  s.serial = info.serial;
  s.readOnly = !device->writable;
  s.home = home;
  s.folder = home / "files";
  std::error_code ec;
  stdfs::create_directories(s.folder, ec);
  if (const DWORD err = way->attach(s)) {
    SetLastError(err);
    return std::nullopt;
  }
  if (!writeState(s)) {
    way->detach(s);
    SetLastError(ERROR_CANTWRITE);
    return std::nullopt;
  }
  remember(home, true);
  return s.folder;
}

std::optional<ULONGLONG> MountedVolumeFreeBytes(const Volume& volume) {
  const stdfs::path home = homeOf(volume);
  if (!stateIdentity(home)) return std::nullopt;
  const auto s = readState(home);
  if (!s) return std::nullopt;
  const VolumeFileOps* way = wayNamed(s->way);
  if (!way || !isMount(way) || s->offset != volume.partition.start || !mountAlive(s->folder)) return std::nullopt;
  struct statvfs sv {};
  if (::statvfs(s->folder.c_str(), &sv) != 0) return std::nullopt;
  return static_cast<ULONGLONG>(sv.f_bfree) * sv.f_frsize;
}

DWORD FlushVolumeFiles(const Volume& volume) {
  const stdfs::path home = homeOf(volume);
  if (!stateIdentity(home)) return ERROR_SUCCESS;
  HomeLock lock(home);
  return flushHome(home);
}

bool IsStagedVolumeFile(const stdfs::path& hostFile) { return stagedPlaceOf(hostFile).has_value(); }

DWORD WriteStagedVolumeThrough(const stdfs::path& hostFile) {
  const auto place = stagedPlaceOf(hostFile);
  if (!place) return ERROR_SUCCESS;
  HomeLock lock(place->home);
  return flushHome(place->home);
}

std::unique_ptr<fs::IVolumeFileReader> OpenStagedFileOnVolume(const stdfs::path& hostFile, DWORD* error) {
  DWORD dummy = 0;
  DWORD& err = error ? *error : dummy;
  const auto place = stagedPlaceOf(hostFile);
  if (!place) {
    err = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  HomeLock lock(place->home);
  const auto s = readState(place->home);
  if (!s) {
    err = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  if ((err = flushHome(place->home)) != ERROR_SUCCESS) return nullptr;
  return VolumeFileReader::Open(*s, place->inVolume, &err);
}

DWORD DetachVolumeFiles(const Volume& volume) {
  const stdfs::path home = homeOf(volume);
  if (!stateIdentity(home)) return ERROR_SUCCESS;
  HomeLock lock(home);
  auto s = readState(home);
  remember(home, false);
  return s ? detachState(*s) : ERROR_SUCCESS;
}

DWORD DetachVolumeFilesOf(const std::wstring& devicePath) {
  std::error_code ec;
  DWORD result = ERROR_SUCCESS;
  for (const auto& entry : stdfs::directory_iterator(volumesRoot(), ec)) {
    auto peek = readState(entry.path());
    if (!peek || !fs::EqualNoCase(peek->devicePath, devicePath)) continue;
    HomeLock lock(entry.path());
    auto s = readState(entry.path());
    remember(entry.path(), false);
    if (s && fs::EqualNoCase(s->devicePath, devicePath))
      if (const DWORD err = detachState(*s)) result = err;
  }
  return result;
}

DWORD WriteToolVolumeLabel(const Volume& volume, const std::wstring& label) {
  const FileSystemInfo info = ProbeVolume(volume);
  const bool ntfs = info.name == "NTFS", exfat = info.name == "exFAT";
  if ((!ntfs && !exfat) || !canUseLoop()) return ERROR_NOT_SUPPORTED;
  if (label.size() > (ntfs ? 32u : 11u)) return ERROR_LABEL_TOO_LONG;
  const auto device = FindDevice(volume.diskNumber);
  if (!device) return ERROR_FILE_NOT_FOUND;
  if (!device->writable) return ERROR_WRITE_PROTECT;
  if (const DWORD err = DetachVolumeFiles(volume)) return err;
  VolumeFilesState s;
  s.source = device->path;
  s.offset = volume.partition.start;
  s.length = volume.partition.length;
  if (const DWORD err = attachLoop(s)) return err;
  const auto r = run({ntfs ? "ntfslabel" : "exfatlabel", s.loopDevice, fs::WideToHostName(label)});
  releaseLoop(s);
  return r.Succeeded() ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

void DetachAllVolumeFiles() {
  std::error_code ec;
  for (const auto& entry : stdfs::directory_iterator(volumesRoot(), ec)) {
    HomeLock lock(entry.path());
    remember(entry.path(), false);
    if (auto s = readState(entry.path())) detachState(*s);
  }
}

}  // namespace platform::disk
