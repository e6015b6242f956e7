#include "platform/disk/Backend.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/disk/Disks.h"

namespace platform::disk {

namespace {

int preadAll(int fd, ULONGLONG offset, void* buffer, std::size_t size) {
  auto* p = static_cast<char*>(buffer);
  while (size > 0) {
    const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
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
    if (offset > size_ || size > size_ - offset) return EIO;
    return preadAll(fd_, offset, buffer, size);
  }
  int WriteAt(ULONGLONG offset, const void* buffer, std::size_t size) override {
    if (!writable_) return EROFS;
    if (offset > size_ || size > size_ - offset) return ENOSPC;  // an image never grows
    if (const int gone = stillHolds(offset + size)) return gone;
    return pwriteAll(fd_, offset, buffer, size);
  }
  int Flush() override { return ::fdatasync(fd_) == 0 ? 0 : errno; }
  int Discard(ULONGLONG offset, ULONGLONG length) override {
    if (!writable_) return EROFS;
    if (offset > size_ || length > size_ - offset) return ENOSPC;
    if (length == 0) return 0;
    if (const int gone = stillHolds(offset + length)) return gone;
    return ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                       static_cast<off_t>(length)) == 0
               ? 0
               : errno;
  }
  int Lock(ULONGLONG offset, ULONGLONG length) override {
    if (!writable_) return EACCES;  // a write lock needs a descriptor open for writing
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = static_cast<off_t>(length);
    if (::fcntl(fd_, F_OFD_SETLK, &lock) != 0) return errno == EAGAIN || errno == EACCES ? EBUSY : errno;
    return 0;
  }
  void Unlock() override {
    struct flock lock {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    ::fcntl(fd_, F_OFD_SETLK, &lock);
  }
  int Reread() override { return 0; }
  ULONGLONG Size() override { return size_; }
  bool MediaWritable() override { return writable_; }

 private:
  // The image may have shrunk or been deleted since the open (a stick pulled or cut short): a
  // write past its present end would grow the file again, so it fails instead. One fstat a
  // call, however many sectors the call writes.
  int stillHolds(ULONGLONG end) const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return errno;
    if (st.st_nlink == 0 || static_cast<ULONGLONG>(st.st_size) < end) return kDeviceGone;
    return 0;
  }

  int fd_;
  bool writable_;
  ULONGLONG size_;
};

class BlockDeviceBackend final : public IDiskBackend {
 public:
  BlockDeviceBackend(int fd, std::filesystem::path path, bool writable, ULONGLONG size)
      : fd_(fd), path_(std::move(path)), writable_(writable), size_(size) {}
  ~BlockDeviceBackend() override {
    Unlock();
    ::close(fd_);
  }
  int ReadAt(ULONGLONG offset, void* buffer, std::size_t size) override {
    if (offset > size_ || size > size_ - offset) return EIO;
    return preadAll(fd_, offset, buffer, size);
  }
  int WriteAt(ULONGLONG offset, const void* buffer, std::size_t size) override {
    if (!writable_) return EROFS;
    if (offset > size_ || size > size_ - offset) return ENOSPC;
    return pwriteAll(fd_, offset, buffer, size);
  }
  int Flush() override { return ::fsync(fd_) == 0 ? 0 : errno; }
  int Discard(ULONGLONG offset, ULONGLONG length) override {
    if (!writable_) return EROFS;
    if (offset > size_ || length > size_ - offset) return ENOSPC;
    if (length == 0) return 0;
    std::uint64_t range[2] = {offset, length};
    return ::ioctl(fd_, BLKZEROOUT, range) == 0 ? 0 : errno;
  }
  int Lock(ULONGLONG, ULONGLONG) override {
    if (exclusive_ >= 0) return 0;
    exclusive_ = ::open(path_.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    return exclusive_ >= 0 ? 0 : errno;
  }
  void Unlock() override {
    if (exclusive_ >= 0) ::close(exclusive_);
    exclusive_ = -1;
  }
  int Reread() override {
    if (!writable_) return 0;
    return ::ioctl(fd_, BLKRRPART) == 0 ? 0 : errno;
  }
  ULONGLONG Size() override { return size_; }
  bool MediaWritable() override {
    int readOnly = 0;
    return ::ioctl(fd_, BLKROGET, &readOnly) != 0 || readOnly == 0;
  }

 private:
  int fd_;
  std::filesystem::path path_;
  bool writable_;
  ULONGLONG size_;
  int exclusive_ = -1;
};

}  // namespace

std::unique_ptr<IDiskBackend> OpenBackend(const Device& device, bool write, int* error) {
  int dummy = 0;
  int& err = error ? *error : dummy;
  err = 0;
  if (device.backing == Backing::ImageFile) {
    int fd = ::open(device.path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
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
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      err = EPERM;
      return nullptr;
    }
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
  const int fd = ::open(device.path.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return nullptr;
  }
  return std::make_unique<BlockDeviceBackend>(fd, device.path, write, device.geometry.sizeBytes);
}

}  // namespace platform::disk
