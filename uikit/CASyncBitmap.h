#pragma once
// The picture an image view shows, handed from its loader thread to the UI thread.
//
// The loader decodes into the holder (LoadFromMemory / LoadFromFile); painting takes the
// picture with GetBitmap while it holds Lock(). An inactive holder (the view has no URL) holds
// nothing and decodes nothing. Every successful load adds state bit 1.
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

#include "Share/CStateUtil.h"
#include "platform/window/WindowTypes.h"
#include "toolkit/render/IRender.h"

namespace SOUI {

class CASyncBitmap : public CStateUtil {
 public:
  // The largest picture file LoadFromFile reads.
  static constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;

  CASyncBitmap() = default;
  CASyncBitmap(const CASyncBitmap&) = delete;
  CASyncBitmap& operator=(const CASyncBitmap&) = delete;

  // Off drops the held picture.
  void SetActive(bool on);
  bool IsActive() const { return active_.load(); }
  // plainShape 0 makes later pictures circular, scaled to the rectangle's size (a side of 0 or
  // less keeps the picture's own).
  void SetTarget(int plainShape, const RECT& target);

  // Decodes the bytes. Inactive: nothing is decoded, and the result says whether a picture is
  // still held. Otherwise the old picture goes first; true when the bytes decoded (bytes that do
  // not decode leave no picture and count as a failed load).
  bool LoadFromMemory(const void* data, std::size_t length);
  // The same for a picture file (a Windows path); false (and nothing held) when it cannot be read or decoded.
  bool LoadFromFile(const std::wstring& path);

  // Held while painting draws the picture.
  std::mutex& Lock() { return lock_; }
  // A new reference to the picture while active; empty otherwise. Call with Lock() held.
  SAutoRefPtr<IBitmap> GetBitmap() const;

 private:
  // Decodes and shapes the picture outside the lock; empty when it does not decode.
  SAutoRefPtr<IBitmap> Decode(const void* data, std::size_t length);

  std::mutex lock_;
  std::atomic<bool> active_{true};
  RECT target_{0, 0, 0, 0};
  SAutoRefPtr<IBitmap> bitmap_;
  int plainShape_ = 1;
};

}  // namespace SOUI
