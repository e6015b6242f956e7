/*
 * Opens a listed disk for raw access and wraps the descriptor in one of two IDiskBackend
 * implementations, one for an image file and one for a block device. OpenBackend chooses by
 * Device::backing, checks the target again at open time and passes the backend the size recorded
 * when the disk was listed; each read, write and discard is bounds-checked against that size.
 * Writes and discards first ask SourceStillHolds whether the source still reaches the end of the
 * range. Block-device errors pass through BlockDeviceError, which reports a vanished or shrunken
 * device as kDeviceGone.
 */
#include "platform/disk/Backend.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/disk/Disks.h"

namespace platform::disk {

namespace {

// Loops until every byte is read, because pread may return fewer bytes than asked. It returns 0 on
// success or an errno value.
int preadAll(int fd, ULONGLONG offset, void* buffer, std::size_t size) {
  auto* p = static_cast<char*>(buffer);
  while (size > 0) {
    const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // End of file before the range is filled is reported as EIO rather than as a short read.
    if (n == 0) return EIO;
    p += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<ULONGLONG>(n);
  }
  return 0;
}

int pwriteAll(int fd, ULONGLONG offset, const void* buffer, std::size_t size) {
  const auto* p = static_cast<const char*>(buffer);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A write that makes no progress is reported as EIO, so the loop cannot spin for ever on a
    // zero return.
    if (n <= 0) return n < 0 ? errno : EIO;
    p += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<ULONGLONG>(n);
  }
  return 0;
}

class ImageFileBackend final : public IDiskBackend {
 public:
  ImageFileBackend(int fd, bool writable, ULONGLONG size) : fd_(fd), writable_(writable), size_(size) {}
  ~ImageFileBackend() override { ::close(fd_); }
  int ReadAt(ULONGLONG offset, void* buffer, std::size_t size) override {
    // Written as size > size_ - offset so that offset plus size cannot overflow. For example, with
    // size_ 100, offset 90 and size 20, 20 > 10 gives EIO.
    if (offset > size_ || size > size_ - offset) return EIO;
    return preadAll(fd_, offset, buffer, size);
  }
  int WriteAt(ULONGLONG offset, const void* buffer, std::size_t size) override {
    if (!writable_) return EROFS;
    if (offset > size_ || size > size_ - offset) return ENOSPC;  // an image never grows
    // SourceStillHolds counts a deleted image (link count 0) as size 0, so a write into it fails
    // too.
    if (const int gone = stillHolds(offset + size)) return gone;
    return pwriteAll(fd_, offset, buffer, size);
  }
  int Flush() override { return ::fdatasync(fd_) == 0 ? 0 : errno; }
  int Discard(ULONGLONG offset, ULONGLONG length) override {
    if (!writable_) return EROFS;
    if (offset > size_ || length > size_ - offset) return ENOSPC;
    if (length == 0) return 0;
    if (const int gone = stillHolds(offset + length)) return gone;
    // Punches out the range while keeping the file's length; the discarded bytes then read back as
    // zeros.
    return ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                       static_cast<off_t>(length)) == 0
               ? 0
               : errno;
  }
  int Lock(ULONGLONG offset, ULONGLONG length) override {
    if (!writable_) return EACCES;  // a write lock needs a descriptor open for writing
    // An open-file-description lock belongs to this descriptor, so it is dropped when the
    // descriptor is closed and conflicts with other opens, even opens made by the same process.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = static_cast<off_t>(length);
    // A conflicting lock held elsewhere is reported as EBUSY; other failures keep their errno.
    if (::fcntl(fd_, F_OFD_SETLK, &lock) != 0) return errno == EAGAIN || errno == EACCES ? EBUSY : errno;
    return 0;
  }
  void Unlock() override {
    struct flock lock {};
    // A zeroed flock with SEEK_SET covers from 0 to the end, so this drops every lock this
    // descriptor holds, whatever range Lock took.
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    ::fcntl(fd_, F_OFD_SETLK, &lock);
  }
  // An image has no partition table in the kernel to reload, so there is nothing to do.
  int Reread() override { return 0; }
  ULONGLONG Size() override { return size_; }
  bool MediaWritable() override { return writable_; }

 private:
  // The image may have shrunk or been deleted since the open (a stick pulled or cut short): a
  // write past its present end would grow the file again, so it fails instead.
  int stillHolds(ULONGLONG end) const { return SourceStillHolds(fd_, end); }

  int fd_;
  bool writable_;
  ULONGLONG size_;
};

class BlockDeviceBackend final : public IDiskBackend {
 public:
  BlockDeviceBackend(int fd, std::filesystem::path path, bool writable, ULONGLONG size)
      : fd_(fd), path_(std::move(path)), writable_(writable), size_(size) {}
  ~BlockDeviceBackend() override {
    // Releases the exclusive descriptor, if Lock took one, before closing the main descriptor.
    Unlock();
    ::close(fd_);
  }
  int ReadAt(ULONGLONG offset, void* buffer, std::size_t size) override {
    if (offset > size_ || size > size_ - offset) return EIO;
    // A read error is run through BlockDeviceError, so a device that has vanished reports
    // kDeviceGone instead of the raw errno.
    return gone(preadAll(fd_, offset, buffer, size), offset + size);
  }
  // A device pulled or cut down since the open takes no write: its present size is asked first.
  int WriteAt(ULONGLONG offset, const void* buffer, std::size_t size) override {
    if (!writable_) return EROFS;
    if (offset > size_ || size > size_ - offset) return ENOSPC;
    if (const int err = SourceStillHolds(fd_, offset + size)) return gone(err, offset + size);
    return gone(pwriteAll(fd_, offset, buffer, size), offset + size);
  }
  // A flush has no byte range; an end of 1 still lets BlockDeviceError notice a device whose size
  // is now 0.
  int Flush() override { return ::fsync(fd_) == 0 ? 0 : gone(errno, 1); }
  int Discard(ULONGLONG offset, ULONGLONG length) override {
    if (!writable_) return EROFS;
    if (offset > size_ || length > size_ - offset) return ENOSPC;
    if (length == 0) return 0;
    if (const int err = SourceStillHolds(fd_, offset + length)) return gone(err, offset + length);
    // BLKZEROOUT takes a start and a length in bytes; the device writes zeros over that range.
    std::uint64_t range[2] = {offset, length};
    return ::ioctl(fd_, BLKZEROOUT, range) == 0 ? 0 : gone(errno, offset + length);
  }
  // The range is ignored: the lock covers the whole device, and a second call keeps the one
  // already held.
  int Lock(ULONGLONG, ULONGLONG) override {
    if (exclusive_ >= 0) return 0;
    // On Linux, opening a block device with O_EXCL fails with EBUSY while it is mounted or held
    // exclusively by someone else, and holding it open keeps others from doing so.
    exclusive_ = ::open(path_.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    return exclusive_ >= 0 ? 0 : errno;
  }
  void Unlock() override {
    if (exclusive_ >= 0) ::close(exclusive_);
    exclusive_ = -1;
  }
  int Reread() override {
    if (!writable_) return 0;
    // Asks the kernel to reload the partition table, but only on a descriptor opened for writing.
    return ::ioctl(fd_, BLKRRPART) == 0 ? 0 : errno;
  }
  ULONGLONG Size() override { return size_; }
  bool MediaWritable() override {
    int readOnly = 0;
    // When the read-only query itself fails, the device is reported as writable.
    return ::ioctl(fd_, BLKROGET, &readOnly) != 0 || readOnly == 0;
  }

 private:
  // 0 passes through unchanged; any other error is reclassified against the device as it is now.
  int gone(int err, ULONGLONG end) const { return err ? BlockDeviceError(fd_, path_.c_str(), end, err) : 0; }

  int fd_;
  std::filesystem::path path_;
  bool writable_;
  ULONGLONG size_;
  int exclusive_ = -1;
};

}  // namespace

std::optional<ULONGLONG> SourceBytesNow(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  // A regular file with no links left has been deleted and counts as holding 0 bytes.
  if (S_ISREG(st.st_mode)) return st.st_nlink == 0 ? 0 : static_cast<ULONGLONG>(st.st_size);
  std::uint64_t bytes = 0;
  if (S_ISBLK(st.st_mode)) {
    if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) return std::nullopt;
    return bytes;
  }
  // Neither a regular file nor a block device: EINVAL is set so the caller sees an errno value.
  errno = EINVAL;
  return std::nullopt;
}

int SourceStillHolds(int fd, ULONGLONG end) {
  const std::optional<ULONGLONG> bytes = SourceBytesNow(fd);
  // ENODEV or ENXIO from the size query means the device is gone; other errors pass through. For
  // example, with end 4096 and a present size of 0, the result is kDeviceGone.
  if (!bytes) return errno == ENODEV || errno == ENXIO ? kDeviceGone : errno;
  return *bytes < end ? kDeviceGone : 0;
}

int BlockDeviceError(int fd, const char* path, ULONGLONG end, int err) {
  if (err == ENODEV || err == ENXIO) return kDeviceGone;
  // Only EIO and ENOSPC are looked into further; every other error is returned unchanged.
  if (err != EIO && err != ENOSPC) return err;
  // An I/O error is the device's own unless the device has gone: it no longer reaches the
  // bytes asked for (a removed disk's size is 0), or its node is no longer there or another's.
  if (SourceStillHolds(fd, std::max<ULONGLONG>(end, 1)) != 0) return kDeviceGone;
  struct stat st {}, node {};
  // The path no longer names a block device, or names a different one: the device that was opened
  // is gone.
  if (::fstat(fd, &st) != 0 || ::stat(path, &node) != 0 || !S_ISBLK(node.st_mode) || node.st_rdev != st.st_rdev)
    return kDeviceGone;
  return err;
}

std::unique_ptr<IDiskBackend> OpenBackend(const Device& device, bool write, int* error) {
  int dummy = 0;
  // The error out-parameter is optional; without one, the code is written to a local and dropped.
  int& err = error ? *error : dummy;
  err = 0;
  if (device.backing == Backing::ImageFile) {
    // O_NOFOLLOW refuses a symbolic link in the final path component.
    int fd = ::open(device.path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    // Read-write is tried first even when write is false, so an image that allows writing always
    // gets a writable backend.
    bool writable = fd >= 0;
    // A read-only image (its mode, a read-only mount, an immutable file) still opens for reading.
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM) && !write)
      fd = ::open(device.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      err = errno;
      return nullptr;
    }
    // An image is a plain file, whatever was put in its place since the disk was listed.
    struct stat st {};
    // EPERM when the path no longer names a regular file.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      err = EPERM;
      return nullptr;
    }
    // The size is the one recorded when the disk was listed, not the file's present size.
    return std::make_unique<ImageFileBackend>(fd, writable, device.geometry.sizeBytes);
  }
  // A block device: the safety rules once more, at the moment of the open.
  if (const int refusal = CheckBlockDeviceSafety(device.path.filename().string())) {
    err = refusal;
    return nullptr;
  }
  if (write && !device.writable) {
    err = EROFS;
    return nullptr;
  }
  // A block device is opened read-write only when writing was asked for, so the backend's writable
  // flag equals write.
  const int fd = ::open(device.path.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return nullptr;
  }
  return std::make_unique<BlockDeviceBackend>(fd, device.path, write, device.geometry.sizeBytes);
}

}  // namespace platform::disk
