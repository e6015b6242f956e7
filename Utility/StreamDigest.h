#pragma once
// A byte stream's MD5 digest, worked out beside the stream (file downloads hash the bytes as
// they arrive instead of reading the file again afterwards).
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "Utility/Md5.h"

// The MD5 digest of a byte stream, worked out on a thread of its own so that it runs beside the
// transfer instead of after each chunk. Add copies the bytes into a batch of 1 MiB (so the digest
// thread wakes once a batch, not once a network chunk) and waits only while 8 MiB are still
// waiting to be digested. Add and FinishHex are called from one thread.
class CStreamDigest {
 public:
  CStreamDigest();
  ~CStreamDigest();
  CStreamDigest(const CStreamDigest&) = delete;
  CStreamDigest& operator=(const CStreamDigest&) = delete;

  void Add(const char* data, std::size_t size);
  // Waits for the bytes added so far; their digest as 32 upper-case hexadecimal digits. Nothing
  // may be added afterwards.
  std::string FinishHex();

 private:
  void Work();
  void PushBatch();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string batch_;  // the caller's side: bytes not yet handed to the digest thread
  std::deque<std::string> queue_;
  std::size_t queuedBytes_ = 0;
  bool finishing_ = false;
  MD5Context context_;
  std::thread worker_;
};
