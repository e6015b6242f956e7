#pragma once
// The backends that read and change a disk's bytes, one open per handle: an image file (the
// default) or a host block device (only where machine.ini enables it; see Disks.h for the
// safety rules, checked again at every open).
//
// Exclusive access (what FSCTL_LOCK_VOLUME takes): on an image file an open-file-description
// lock (fcntl F_OFD_SETLK) on the bytes of the disk or of one volume, so two handles of this
// process or of two processes exclude each other, and volumes of one disk do not; on a block
// device a second descriptor opened with O_EXCL, which the kernel refuses while anything
// (a mount, another program) holds the device.
#include <cerrno>
#include <cstddef>
#include <memory>
#include <optional>

#include "platform/core/WinTypes.h"
#include "platform/disk/DiskModel.h"

namespace platform::disk {

// What a write answers when the device no longer holds the bytes it is asked to write: the
// image file shrank below the write's end or was deleted since the open.
inline constexpr int kDeviceGone = ENXIO;

// The bytes an open image file or block device holds now (0 for an image deleted since the
// open: no name leads to it); nothing, with errno set, for anything else or when the host does
// not answer.
std::optional<ULONGLONG> SourceBytesNow(int fd);
// Whether an open image file or block device still holds its bytes up to `end` (a byte offset
// in it): 0, or kDeviceGone when an image was cut short below `end` or deleted, or a block
// device now reports fewer bytes (a loop device cut down, a stick pulled: the kernel sets a
// removed disk's size to 0); another errno value when the host cannot tell. One fstat a call
// (and one size query for a block device), however much the caller then writes. Every write
// of the disk layer into an image or device asks this first: a write past the present end would
// grow an image file again.
int SourceStillHolds(int fd, ULONGLONG end);
// The errno value of a failed read, write or flush of [.., end) of a block device, as the caller
// should see it: kDeviceGone when the device went away under the descriptor (ENODEV, ENXIO; EIO
// or ENOSPC with the device no longer reaching `end`, its size now 0, or its node at `path`
// gone or another device's); `err` itself otherwise.
int BlockDeviceError(int fd, const char* path, ULONGLONG end, int err);

class IDiskBackend {
 public:
  virtual ~IDiskBackend() = default;
  // Exactly `size` bytes at a byte offset: 0 or the errno value (EIO past the end).
  virtual int ReadAt(ULONGLONG offset, void* buffer, std::size_t size) = 0;
  // EROFS when the device is not enabled for writing; kDeviceGone when an image no longer
  // reaches the write's end (nothing is written, the file does not grow).
  virtual int WriteAt(ULONGLONG offset, const void* buffer, std::size_t size) = 0;
  virtual int Flush() = 0;
  // The range reads as zeros afterwards (a hole punched in an image file, BLKZEROOUT on a block
  // device); 0 or the errno value (kDeviceGone as for a write).
  virtual int Discard(ULONGLONG offset, ULONGLONG length) = 0;
  // Exclusive access to a byte range (see above): 0, EBUSY when another holder has it.
  virtual int Lock(ULONGLONG offset, ULONGLONG length) = 0;
  virtual void Unlock() = 0;
  // Tells the host that the table changed (BLKRRPART on a block device; nothing on an image).
  virtual int Reread() = 0;
  virtual ULONGLONG Size() = 0;
  // Whether the medium takes writes at all: an image file that could be opened for writing, a
  // block device the host does not hold read-only.
  virtual bool MediaWritable() = 0;
  bool Read(ULONGLONG offset, void* buffer, std::size_t size) { return ReadAt(offset, buffer, size) == 0; }
};

// Opens the device's bytes (`write`: for writing as well); null with the errno value in *error
// (EROFS: writing asked of a device not enabled for it; EBUSY: the device is in use by the host).
std::unique_ptr<IDiskBackend> OpenBackend(const Device& device, bool write, int* error);

}  // namespace platform::disk
