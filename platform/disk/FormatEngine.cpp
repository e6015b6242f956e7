#include "platform/disk/FormatEngine.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/disk/Backend.h"
#include "platform/disk/Disks.h"
#include "platform/disk/FatLabel.h"
#include "platform/disk/VolumeFiles.h"
#include "platform/disk/Volumes.h"
#include "platform/fs/PathMap.h"
#include "platform/process/HostCommand.h"

namespace platform::disk {

namespace {

std::mutex engineLock;
std::optional<FormatEngine> scopedEngine;

constexpr ULONGLONG MiB = 1ull << 20;
constexpr ULONGLONG kCopyChunk = 4 * MiB;
constexpr std::uint64_t kToolTimeoutMs = 30 * 60 * 1000;

std::string utf8(const wchar_t* text) { return text ? codepage::WideToUtf8Bytes(text) : std::string(); }

// Tells the callback; false when it asks to stop.
bool tell(FormatExCallbackFunction callback, DWORD command, void* data) { return callback(command, 0, data) != 0; }
void done(FormatExCallbackFunction callback, bool success) {
  BOOLEAN ok = success ? 1 : 0;
  tell(callback, FMIFS_DONE, &ok);
}
void refuse(FormatExCallbackFunction callback, DWORD command) {
  if (tell(callback, command, nullptr)) done(callback, false);
}

// A scratch file that is removed with its descriptor.
struct Scratch {
  std::string path;
  int fd = -1;
  ~Scratch() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

bool powerOfTwo(DWORD v) { return v && (v & (v - 1)) == 0; }

// The tool's argument vector for the scratch file, or nothing for a name the engine does not make.
std::optional<std::vector<std::string>> toolCommand(const std::string& name, const Volume& volume, const Device& device,
                                                    DWORD clusterSize, const std::string& label,
                                                    const std::string& target, DWORD* refusal) {
  const DWORD bps = device.geometry.sectorSize;
  const ULONGLONG length = volume.partition.length;
  const std::string hidden = std::to_string(volume.partition.start / bps);
  auto fold = [](std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return s;
  };
  const std::string n = fold(name);
  if (n == "FAT" || n == "FAT32") {
    const bool fat32 = n == "FAT32";
    if (!fat32 && length > 4096 * MiB) return *refusal = FMIFS_VOLUME_TOO_BIG, std::nullopt;
    // "FAT" is FAT12 where FAT16 would have too few clusters, else FAT16.
    const bool fat12 = clusterSize ? length / clusterSize < 4085 : length < 16 * MiB;
    // The disk's own geometry goes into the BPB: boot code that reads by cylinder/head/sector
    // computes with it, so it must be what the BIOS reports for the disk.
    const std::string geometry =
        std::to_string(device.geometry.tracksPerCylinder) + "/" + std::to_string(device.geometry.sectorsPerTrack);
    std::vector<std::string> argv = {"mkfs.fat", "-F", fat32 ? "32" : (fat12 ? "12" : "16"), "-S", std::to_string(bps),
                                     "-h", hidden, "-g", geometry, "-M", "0xF8"};
    if (clusterSize) {
      if (clusterSize < bps || clusterSize / bps > 128) return *refusal = FMIFS_CLUSTER_SIZE_TOO_SMALL, std::nullopt;
      argv.insert(argv.end(), {"-s", std::to_string(clusterSize / bps)});
    }
    argv.push_back(target);
    return argv;
  }
  if (n == "NTFS") {
    std::vector<std::string> argv = {"mkntfs", "-Q", "-F", "-q", "-s", std::to_string(bps), "-p", hidden,
                                     "-H", std::to_string(device.geometry.tracksPerCylinder), "-S",
                                     std::to_string(device.geometry.sectorsPerTrack)};
    if (clusterSize) {
      if (clusterSize < bps) return *refusal = FMIFS_CLUSTER_SIZE_TOO_SMALL, std::nullopt;
      argv.insert(argv.end(), {"-c", std::to_string(clusterSize)});
    }
    if (!label.empty()) argv.insert(argv.end(), {"-L", label});
    argv.insert(argv.end(), {target, std::to_string(length / bps)});
    return argv;
  }
  if (n == "EXFAT") {
    std::vector<std::string> argv = {"mkfs.exfat"};
    if (clusterSize) {
      if (clusterSize < bps) return *refusal = FMIFS_CLUSTER_SIZE_TOO_SMALL, std::nullopt;
      argv.insert(argv.end(), {"-c", std::to_string(clusterSize)});
    }
    if (!label.empty()) argv.insert(argv.end(), {"-L", label});
    argv.push_back(target);
    return argv;
  }
  if (n == "EXT2" || n == "EXT3" || n == "EXT4") {
    std::vector<std::string> argv = {"mkfs.ext" + std::string(1, n[3]), "-F", "-q"};
    if (clusterSize) {
      if (clusterSize < 1024 || clusterSize > 65536) return *refusal = FMIFS_CLUSTER_SIZE_TOO_SMALL, std::nullopt;
      argv.insert(argv.end(), {"-b", std::to_string(clusterSize)});
    }
    if (!label.empty()) argv.insert(argv.end(), {"-L", label});
    argv.push_back(target);
    return argv;
  }
  *refusal = FMIFS_INCOMPATIBLE_FILE_SYSTEM;
  return std::nullopt;
}

// Copies the scratch file into the volume's range: data extents are written, holes discarded.
// False on a failure, with *gone set when the device no longer holds the range.
bool copyIn(IDiskBackend& disk, const Scratch& scratch, ULONGLONG start, ULONGLONG length,
            FormatExCallbackFunction callback, bool* stopped, bool* gone) {
  std::vector<char> buffer(kCopyChunk);
  auto failed = [gone](int err) {
    if (err == kDeviceGone) *gone = true;
    return false;
  };
  ULONGLONG at = 0;
  DWORD lastPercent = 0;
  while (at < length) {
    off_t data = ::lseek(scratch.fd, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0) data = static_cast<off_t>(length);  // ENXIO: only a hole remains
    const ULONGLONG dataAt = std::min<ULONGLONG>(static_cast<ULONGLONG>(data), length);
    if (dataAt > at)
      if (const int err = disk.Discard(start + at, dataAt - at)) return failed(err);
    if (dataAt >= length) break;
    off_t hole = ::lseek(scratch.fd, data, SEEK_HOLE);
    const ULONGLONG holeAt = hole < 0 ? length : std::min<ULONGLONG>(static_cast<ULONGLONG>(hole), length);
    for (ULONGLONG p = dataAt; p < holeAt;) {
      const std::size_t n = static_cast<std::size_t>(std::min<ULONGLONG>(kCopyChunk, holeAt - p));
      if (::pread(scratch.fd, buffer.data(), n, static_cast<off_t>(p)) != static_cast<ssize_t>(n)) return false;
      if (const int err = disk.WriteAt(start + p, buffer.data(), n)) return failed(err);
      p += n;
    }
    at = holeAt;
    DWORD percent = static_cast<DWORD>(at * 100 / length);
    if (percent != lastPercent) {
      lastPercent = percent;
      if (!tell(callback, FMIFS_PROGRESS, &percent)) return *stopped = true, false;
    }
  }
  return disk.Flush() == 0;
}

}  // namespace

FormatEngine CurrentFormatEngine() {
  std::lock_guard<std::mutex> guard(engineLock);
  if (scopedEngine) return *scopedEngine;
  return {SystemFormatEx, SystemEnableVolumeCompression};
}

ScopedFormatEngine::ScopedFormatEngine(FormatEngine engine) {
  std::lock_guard<std::mutex> guard(engineLock);
  hadPrevious_ = scopedEngine.has_value();
  if (hadPrevious_) previous_ = *scopedEngine;
  scopedEngine = engine;
}

ScopedFormatEngine::~ScopedFormatEngine() {
  std::lock_guard<std::mutex> guard(engineLock);
  if (hadPrevious_)
    scopedEngine = previous_;
  else
    scopedEngine.reset();
}

void SystemFormatEx(const wchar_t* driveRoot, DWORD, const wchar_t* fileSystem, const wchar_t* label, BOOL,
                    DWORD clusterSize, FormatExCallbackFunction callback) {
  if (!callback) return;
  std::wstring root = driveRoot ? driveRoot : L"";
  if (!root.empty() && root.back() == L'\\') root.pop_back();
  const std::wstring prefix = L"\\\\?\\Volume{";
  std::optional<Volume> volume;
  if (root.size() > prefix.size() && fs::EqualNoCase(root.substr(0, prefix.size()), prefix))
    volume = FindVolumeByGuid(root.substr(prefix.size() - 1));
  const std::optional<Device> device = volume ? FindDevice(volume->diskNumber) : std::nullopt;
  if (!volume || !device) return refuse(callback, FMIFS_DEVICE_NOT_READY);
  if (!device->writable) return refuse(callback, FMIFS_MEDIA_WRITE_PROTECTED);
  if (clusterSize && !powerOfTwo(clusterSize)) return refuse(callback, FMIFS_CLUSTER_SIZE_TOO_SMALL);

  const std::string name = utf8(fileSystem);
  const std::wstring wideLabel = label ? label : L"";
  const bool fat = name == "FAT" || name == "FAT32";
  std::string oemLabel;
  if (fat && EncodeFatLabel(wideLabel, &oemLabel) != ERROR_SUCCESS) return refuse(callback, FMIFS_BAD_LABEL);

  // The scratch file lies beside the image (the same file system, which holds sparse files of
  // the disk's size), or in the host's temporary folder for a block device.
  Scratch scratch;
  const std::string folder = device->backing == Backing::ImageFile ? device->path.parent_path().string()
                                                                    : std::string(P_tmpdir);
  std::string templ = folder + "/.format-XXXXXX";
  scratch.fd = ::mkstemp(templ.data());
  if (scratch.fd < 0) return refuse(callback, FMIFS_ACCESS_DENIED);
  scratch.path = templ;
  if (::ftruncate(scratch.fd, static_cast<off_t>(volume->partition.length)) != 0)
    return refuse(callback, FMIFS_VOLUME_TOO_BIG);

  DWORD refusal = 0;
  const auto argv = toolCommand(name, *volume, *device, clusterSize, fat ? std::string() : utf8(wideLabel.c_str()),
                                scratch.path, &refusal);
  if (!argv) return refuse(callback, refusal);

  int error = 0;
  auto disk = OpenBackend(*device, true, &error);
  if (!disk) return refuse(callback, error == EROFS ? FMIFS_MEDIA_WRITE_PROTECTED : FMIFS_ACCESS_DENIED);
  // The volume's files go into it and are let go before it is made anew.
  DetachVolumeFiles(*volume);
  if (disk->Lock(volume->partition.start, volume->partition.length)) return refuse(callback, FMIFS_VOLUME_IN_USE);

  DWORD percent = 0;
  if (!tell(callback, FMIFS_PROGRESS, &percent)) return disk->Unlock();
  process::HostCommand command;
  command.argv = *argv;
  command.timeoutMs = kToolTimeoutMs;
  // The tools read labels in the locale's character set.
  command.environment = {{"LC_ALL", "C.UTF-8"}};
  const process::HostCommandResult result = process::RunHostCommand(command);
  bool success = result.Succeeded();
  // A tool that failed says why; that text goes to the caller as the engine's own messages do.
  // What a tool prints on success (its version line, its summary) is no message of the engine.
  if (!success) {
    const std::string output = result.out + result.err;
    if (!output.empty()) {
      const std::string oem = codepage::Encode(CP_OEMCP, codepage::Utf8ToWideBytes(output));
      TEXTOUTPUT text{static_cast<DWORD>(std::count(oem.begin(), oem.end(), '\n')), oem.c_str()};
      if (!tell(callback, FMIFS_OUTPUT, &text)) return disk->Unlock();
    }
  }
  bool stopped = false, gone = false;
  if (success)
    success = copyIn(*disk, scratch, volume->partition.start, volume->partition.length, callback, &stopped, &gone);
  if (gone) {
    // The stick was pulled or cut short under the copy: its media is no longer there.
    disk->Unlock();
    return refuse(callback, FMIFS_NO_MEDIA_IN_DRIVE);
  }
  if (success && fat && !wideLabel.empty())
    success = WriteFatLabel(*disk, volume->partition.start, wideLabel) == ERROR_SUCCESS;
  disk->Unlock();
  if (!stopped) done(callback, success);
}

BOOLEAN SystemEnableVolumeCompression(const wchar_t*, WORD) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return 0;
}

}  // namespace platform::disk
