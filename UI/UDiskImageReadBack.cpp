/*
 * Checks an image copy as it is written: OnFlushed raises the byte count known to be on the disk,
 * the reading thread (started by the constructor) reads the copy up to that count into free
 * pieces, and the hashing thread feeds them to MD5 in the same order and returns them to the free
 * list. Finish ends the reading, joins both threads and yields the digest only when the bytes read
 * back match the whole image.
 */
#include "UI/UDiskImageReadBack.h"

#include <algorithm>

#include "UI/UDiskMakeCalls.h"
#include "platform/core/Handles.h"
#include "platform/fs/FileApi.h"

CImageReadBack::CImageReadBack(std::wstring copy, IUDiskMakePage* page, const task_scheduler::Context& context)
    : copy_(std::move(copy)), page_(page), context_(context) {
  MD5Init(&md5_);
  thread_ = std::thread([this] { Run(); });
}

CImageReadBack::~CImageReadBack() {
  // Without Finish the reading thread would outlive the object it uses.
  if (thread_.joinable()) Finish(false);
}

void CImageReadBack::OnFlushed(std::uint64_t onDisk, std::uint64_t total) {
  {
    std::lock_guard lock(mutex_);
    total_ = total;
    // The count never shrinks and never passes total, so a late or oversized report cannot move
    // the reader backwards.
    onDisk_ = std::max(onDisk_, std::min(onDisk, total));
    PublishLocked();
  }
  // A task cancelled by now reads nothing more.
  wake_.notify_one();
}

std::string CImageReadBack::Finish(bool copied) {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    if (!copied) failed_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  // The digest counts only when every byte of the image reached the disk and was hashed; md5_ is
  // safe to finish here because the hashing thread has already been joined.
  if (failed_ || !copied || readBack_ != onDisk_ || onDisk_ != total_ || udisk_make::IsCancelled(context_)) return {};
  unsigned char digest[16] = {};
  MD5Final(digest, &md5_);
  char text[33] = {};
  MD5DigestToHex(digest, text, sizeof text, 1);
  return text;
}

std::uint64_t CImageReadBack::ReadBackBytes() {
  std::lock_guard lock(mutex_);
  return readBack_;
}

void CImageReadBack::PublishLocked() {
  if (!page_ || total_ == 0) return;
  // Each count weighs half, e.g. 60 of 100 MiB on the disk and 20 read back gives 80 * 50 / 100 =
  // 40.
  const std::uint64_t half = (onDisk_ + readBack_) * 50 / total_;
  const int percent = static_cast<int>(std::min<std::uint64_t>(99, half));
  if (percent <= shown_) return;
  shown_ = percent;
  page_->SetCopyPercent(percent);
}

void CImageReadBack::Run() {
  pieces_.resize(kPieces);
  for (std::size_t i = 0; i < kPieces; ++i) {
    Piece& piece = pieces_[i];
    piece.storage.resize(kReadBytes + kSectorBytes);
    const auto at = reinterpret_cast<std::uintptr_t>(piece.storage.data());
    // Moves to the next sector boundary inside the spare sector, e.g. an address 100 past a
    // boundary advances by 3996; an aligned one by 0.
    piece.bytes = piece.storage.data() + (kSectorBytes - at % kSectorBytes) % kSectorBytes;
    free_.push_back(i);
  }
  std::thread hasher([this] { Hash(); });
  HANDLE file = INVALID_HANDLE_VALUE;
  std::uint64_t position = 0;  // read so far
  bool good = true;
  // What may be read of the bytes on the disk: whole sectors, and the last bytes of the image
  // once they are all there (mutex_ held).
  const auto readable = [this] { return onDisk_ == total_ ? onDisk_ : onDisk_ - onDisk_ % kSectorBytes; };
  while (good) {
    std::uint64_t upTo = 0;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return failed_ || ended_ || readable() > position || udisk_make::IsCancelled(context_); });
      // After an end with nothing new to read, readable equals position and the loop stops; an end
      // with unread bytes still reads them first.
      if (failed_ || udisk_make::IsCancelled(context_) || readable() == position) break;
      upTo = readable();
    }
    // The file is opened only once there is something to read.
    if (file == INVALID_HANDLE_VALUE) {
      // The copy stays open for writing meanwhile, and a failed copy removes it.
      file = platform::CreateFileW(copy_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
      good = file != INVALID_HANDLE_VALUE;
    }
    while (good && position < upTo && !udisk_make::IsCancelled(context_)) {
      std::size_t index = 0;
      {
        std::unique_lock lock(hashMutex_);
        hashWake_.wait(lock, [&] { return !free_.empty(); });
        index = free_.front();
        free_.pop_front();
      }
      Piece& piece = pieces_[index];
      const auto want = static_cast<DWORD>(std::min<std::uint64_t>(kReadBytes, upTo - position));
      // Only the image's last read can end inside a sector: it asks for the whole sector and
      // gets the bytes up to the end of the file.
      const auto ask = static_cast<DWORD>((want + kSectorBytes - 1) / kSectorBytes * kSectorBytes);
      DWORD got = 0;
      // A short read counts as a failure, so its piece goes back to the free list rather than to
      // hashing.
      good = platform::ReadFile(file, piece.bytes, ask, &got, nullptr) && got == want;
      piece.size = good ? got : 0;
      position += piece.size;
      {
        std::lock_guard lock(hashMutex_);
        (good ? read_ : free_).push_back(index);
      }
      hashWake_.notify_all();
    }
  }
  if (!good) {
    std::lock_guard lock(mutex_);
    failed_ = true;
  }
  {
    std::lock_guard lock(hashMutex_);
    // The hashing thread still drains every piece already read before it returns.
    noMoreReads_ = true;
  }
  hashWake_.notify_all();
  hasher.join();
  if (file != INVALID_HANDLE_VALUE) platform::CloseHandle(file);
}

void CImageReadBack::Hash() {
  for (;;) {
    std::size_t index = 0;
    {
      std::unique_lock lock(hashMutex_);
      hashWake_.wait(lock, [&] { return !read_.empty() || noMoreReads_; });
      if (read_.empty()) return;
      index = read_.front();
      read_.pop_front();
    }
    const Piece& piece = pieces_[index];
    // Pieces are taken in the order the reading thread queued them, so the digest follows the
    // file's order; only this thread touches md5_ until it is joined.
    MD5Update(&md5_, piece.bytes, static_cast<std::uint32_t>(piece.size));
    const std::size_t size = piece.size;
    {
      std::lock_guard lock(hashMutex_);
      free_.push_back(index);
    }
    hashWake_.notify_all();
    std::lock_guard lock(mutex_);
    readBack_ += size;
    PublishLocked();
  }
}
