#pragma once
// The check of the image copy on the USB disk (the make task's steps 13 and 14): a thread reads
// the copy back from the USB disk while it is written, always behind the bytes the copy has
// already put on the disk (the unbuffered copy's progress routine hands over each flushed
// count), in large reads, and a second thread hashes what was read (MD5) while the next piece is
// read. So the check costs one read of the image from the disk, overlapped with the copy and
// with its own hashing, and no second pass at the end.
//
// The image-copy percent is half the bytes on the disk and half the bytes read back and hashed,
// each against the image's length; it only grows, stops at 99, and reaches 100 only from the
// task once the digest has been compared. The percents go to the page from the task's thread
// (the progress routine) and from the read-back thread, one at a time and in order.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Share/TaskScheduler.h"
#include "UI/UDiskMakeTypes.h"
#include "Utility/Md5.h"

class CImageReadBack {
 public:
  // The size of one read, and how many pieces are read ahead of the hashing.
  static constexpr std::size_t kReadBytes = 4u << 20;
  static constexpr std::size_t kPieces = 3;
  // The sector size every unbuffered read is a multiple of (4 KiB covers 512-byte sectors too).
  static constexpr std::size_t kSectorBytes = 4096;

  // `copy`: the copy's path on the USB disk; the thread starts at once and stops on the task's
  // cancel. `page` may be null (no percents).
  CImageReadBack(std::wstring copy, IUDiskMakePage* page, const task_scheduler::Context& context);
  // Stops the thread (as Finish(false)) when Finish was not called.
  ~CImageReadBack();
  CImageReadBack(const CImageReadBack&) = delete;
  CImageReadBack& operator=(const CImageReadBack&) = delete;

  // The progress routine's part: `onDisk` of `total` bytes of the copy are on the USB disk.
  void OnFlushed(std::uint64_t onDisk, std::uint64_t total);
  // The copy has ended. When it succeeded, waits until everything it put on the disk has been
  // read back and returns the digest of those bytes (32 lower-case hexadecimal digits); empty
  // when the copy failed, a read failed or came short, or the task was cancelled.
  std::string Finish(bool copied);

  // The bytes read back and hashed so far.
  std::uint64_t ReadBackBytes();

 private:
  // The reading thread (which runs the hashing thread for its life) and the hashing thread.
  void Run();
  void Hash();
  // The percent of the two counts, to the page when it grew (mutex_ held).
  void PublishLocked();

  const std::wstring copy_;
  IUDiskMakePage* const page_;
  const task_scheduler::Context& context_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::uint64_t onDisk_ = 0, total_ = 0, readBack_ = 0;
  bool ended_ = false, failed_ = false;
  int shown_ = -1;
  MD5Context md5_{};
  std::thread thread_;
  // The pieces between the two threads: read and waiting to be hashed, and free (hashMutex_).
  struct Piece {
    std::vector<unsigned char> storage;  // kReadBytes from `bytes` on, which is sector-aligned
    unsigned char* bytes = nullptr;
    std::size_t size = 0;
  };
  std::vector<Piece> pieces_;
  std::mutex hashMutex_;
  std::condition_variable hashWake_;
  std::deque<std::size_t> read_, free_;
  bool noMoreReads_ = false;
};
