#pragma once
// A FAT12/16/32 file system read and written in place, in a range of an open image file or
// block device: what the FAT driver ("fastfat", standins/tools/fastfat) serves under a drive
// letter's folder.
//
// The FAT is held in memory and written back (every copy, and FAT32's FSInfo) by Flush; file
// data and directory entries are written straight into the range. Long names (VFAT entries)
// are written for every name that is not a plain upper-case 8.3 name; short names are made the
// way Windows makes them ("LONGNA~1.TXT"), in the OEM code page. Files grow in contiguous runs
// where the volume has them, so a large write is one write into the range.
//
// Paths are UTF-8, "/"-separated and relative to the root ("" and "/" are the root); names
// compare without regard to case. Every int result is 0 or a negative errno value (-ENOENT,
// -ENOTDIR, -EISDIR, -EEXIST, -ENOTEMPTY, -ENOSPC, -EROFS, -EIO, -EINVAL, -ENAMETOOLONG,
// -EFBIG past 4 GiB − 1). Not thread-safe: one caller at a time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::disk {

// FAT attribute bits.
inline constexpr std::uint8_t kFatReadOnly = 0x01;
inline constexpr std::uint8_t kFatHidden = 0x02;
inline constexpr std::uint8_t kFatSystem = 0x04;
inline constexpr std::uint8_t kFatFolder = 0x10;
inline constexpr std::uint8_t kFatArchive = 0x20;
inline constexpr std::uint8_t kFatVolumeLabel = 0x08;  // the volume's label entry in the root folder
inline constexpr std::uint8_t kFatLongName = 0x0F;     // a piece of a long name, not an entry itself

struct FatEntryInfo {
  std::string name;             // the long name, else the short one ("README.TXT"); UTF-8
  bool folder = false;
  std::uint64_t size = 0;       // 0 for a folder
  std::uint8_t attributes = 0;  // kFat* bits
  // Seconds since 1970 (UTC); FAT keeps local time, read and written in the host's time zone
  // as mtools does. Access time has a day's resolution, modification two seconds.
  std::int64_t created = 0;
  std::int64_t modified = 0;
  std::int64_t accessed = 0;
  // Where its entry lies in the range (bytes; 0 for the root): one number per entry, the same
  // whatever spelling of the name found it, kept while the entry stays where it is.
  std::uint64_t place = 0;
};

// A piece of an open file's bytes as it lies in the source (bytes from the source's start, not
// the range's).
struct FatRun {
  std::uint64_t at = 0;
  std::size_t bytes = 0;
};

struct FatSpace {
  std::uint32_t clusterBytes = 0;
  std::uint64_t totalClusters = 0;
  std::uint64_t freeClusters = 0;
};

class FatFileSystem {
 public:
  // Reads the boot sector and the FAT of the file system in [offset, offset + length) of `fd`
  // (not owned: it stays open while the object lives). Nothing, with *error set (-EINVAL: not a
  // FAT file system; -EIO; -ERANGE: the range runs past the end of the image file or block
  // device, which is never grown), when it cannot.
  static std::unique_ptr<FatFileSystem> Open(int fd, std::uint64_t offset, std::uint64_t length, bool readOnly,
                                             int* error);
  virtual ~FatFileSystem() = default;  // does not flush

  virtual std::string Type() const = 0;  // "FAT12", "FAT16", "FAT32"
  virtual FatSpace Space() const = 0;

  virtual int Stat(const std::string& path, FatEntryInfo* info) = 0;
  // A folder's entries without "." and ".." (and without the volume label).
  virtual int List(const std::string& path, std::vector<FatEntryInfo>* entries) = 0;
  virtual int MakeFolder(const std::string& path) = 0;  // "." and ".." entries, one cluster
  virtual int RemoveFolder(const std::string& path) = 0;  // -ENOTEMPTY when it holds entries
  virtual int Remove(const std::string& path) = 0;  // a file (-EISDIR for a folder)
  // Moves or renames a file or folder; an existing file at `to` is replaced (an existing folder
  // only by a folder, and only when empty). A folder cannot go below itself (-EINVAL).
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  virtual int SetTimes(const std::string& path, std::optional<std::int64_t> accessed,
                       std::optional<std::int64_t> modified) = 0;
  virtual int SetAttributes(const std::string& path, std::uint8_t attributes) = 0;  // not kFatFolder
  virtual int Resize(const std::string& path, std::uint64_t size) = 0;  // grows with zeros

  // Open files. A handle follows its file through renames; a file removed while open keeps its
  // clusters until its last handle closes.
  virtual int OpenFile(const std::string& path, bool create, bool exclusive, std::uint64_t* handle) = 0;
  // Bytes read into *done (fewer at the end of the file).
  virtual int Read(std::uint64_t handle, std::uint64_t offset, void* buffer, std::size_t size, std::size_t* done) = 0;
  // A read in two halves, for a caller whose lock around this object should not be held while
  // the bytes move: MapRead (under the lock, as every other call) says where [offset, offset +
  // size) of the file lies in the source, cut at the file's end (no runs past it); ReadRuns then
  // reads those runs into `buffer`, one after the other, and may run beside any call but one that
  // shrinks that file (Resize, ResizeOpen), which the caller holds back until the read is done.
  virtual int MapRead(std::uint64_t handle, std::uint64_t offset, std::size_t size, std::vector<FatRun>* runs) = 0;
  virtual int ReadRuns(const std::vector<FatRun>& runs, void* buffer) const = 0;
  // Writes all of `size` or fails; writing past the end grows the file (a gap reads as zeros).
  virtual int Write(std::uint64_t handle, std::uint64_t offset, const void* data, std::size_t size) = 0;
  virtual int ResizeOpen(std::uint64_t handle, std::uint64_t size) = 0;
  virtual int Close(std::uint64_t handle) = 0;

  // Writes what is held in memory (directory entries of open files, the FAT's changed sectors
  // into every copy, FSInfo): the range holds a clean file system afterwards.
  virtual int Flush() = 0;
};

}  // namespace platform::disk
