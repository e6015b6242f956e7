/*
 * Add fills batch_ on the caller's thread and moves each full batch into queue_ under mutex_. The
 * worker started by the constructor pops batches and feeds MD5Update, and changed_ wakes either
 * side. FinishHex pushes the partial batch, sets finishing_ and joins before finalizing; the
 * destructor calls it if nobody did.
 */
#include "Utility/StreamDigest.h"

CStreamDigest::CStreamDigest() {
  MD5Init(&context_);
  worker_ = std::thread([this] { Work(); });
}

CStreamDigest::~CStreamDigest() {
  if (worker_.joinable()) FinishHex();
}

namespace {
constexpr std::size_t kBatchBytes = 1u << 20;
constexpr std::size_t kMostQueued = 8u << 20;
}  // namespace

void CStreamDigest::Add(const char* data, std::size_t size) {
  batch_.append(data, size);
  if (batch_.size() >= kBatchBytes) PushBatch();
}

void CStreamDigest::PushBatch() {
  const std::size_t size = batch_.size();
  {
    std::unique_lock lock(mutex_);
    // With eight full 1 MiB batches queued, Add blocks here until the worker digests one.
    changed_.wait(lock, [this] { return queuedBytes_ < kMostQueued; });
    queue_.push_back(std::move(batch_));
    queuedBytes_ += size;
    changed_.notify_all();
  }
  batch_.clear();
  batch_.reserve(kBatchBytes + (64u << 10));
}

void CStreamDigest::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !queue_.empty() || finishing_; });
    // The queue is drained before finishing_ ends the loop, so no pushed batch is skipped.
    if (queue_.empty()) return;
    std::string chunk = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    // Hashed outside the lock so Add can keep queuing; only this thread touches context_ until the
    // join.
    MD5Update(&context_, reinterpret_cast<const unsigned char*>(chunk.data()), static_cast<std::uint32_t>(chunk.size()));
    lock.lock();
    queuedBytes_ -= chunk.size();
    changed_.notify_all();
  }
}

std::string CStreamDigest::FinishHex() {
  if (!batch_.empty()) PushBatch();
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
    changed_.notify_all();
  }
  if (worker_.joinable()) worker_.join();
  unsigned char bytes[16];
  MD5Final(bytes, &context_);
  char hex[260];
  MD5DigestToHex(bytes, hex, sizeof hex, 0);
  return hex;
}
