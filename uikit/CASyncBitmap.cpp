/*
 * Loads an image from memory or a file into a bitmap held under a mutex and gated by an active
 * flag. SetTarget picks the shape and target rectangle that Decode reads under the lock. Shape 0
 * crops the decoded picture to a circle; any other value keeps it as decoded. Each load clears the
 * bitmap first, decodes outside the lock, then stores the result. While inactive, loads change
 * nothing.
 */
#include "uikit/CASyncBitmap.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/fs/PathMap.h"
#include "uikit/ImageConvert.h"

namespace SOUI {

void CASyncBitmap::SetActive(bool on) {
  active_.store(on);
  // Switching off drops the held bitmap, so GetBitmap answers null until a later load made while
  // active.
  if (!on) {
    std::lock_guard<std::mutex> guard(lock_);
    bitmap_ = nullptr;
  }
}

void CASyncBitmap::SetTarget(int plainShape, const RECT& target) {
  std::lock_guard<std::mutex> guard(lock_);
  plainShape_ = plainShape;
  target_ = target;
}

SAutoRefPtr<IBitmap> CASyncBitmap::GetBitmap() const {
  if (!active_.load()) return nullptr;
  return bitmap_;
}

SAutoRefPtr<IBitmap> CASyncBitmap::Decode(const void* data, std::size_t length) {
  int plainShape = 1;
  RECT target{0, 0, 0, 0};
  {
    std::lock_guard<std::mutex> guard(lock_);
    plainShape = plainShape_;
    target = target_;
  }
  SAutoRefPtr<IBitmap> picture = uikit::LoadRenderBitmapFromMemory(data, length);
  if (!picture || plainShape != 0) return picture;

  std::unique_ptr<Gdiplus::Bitmap> source(uikit::RenderBitmapToGdiplus(picture));
  if (!source) return nullptr;
  const std::int64_t width = target.right - target.left;
  const std::int64_t height = target.bottom - target.top;
  // Packs the target size with height in the high 32 bits and width in the low: a 64x48 target
  // gives (48 << 32) | 64.
  const std::int64_t size = (static_cast<std::int64_t>(static_cast<std::uint32_t>(height)) << 32) |
                            static_cast<std::uint32_t>(width);
  std::unique_ptr<Gdiplus::Bitmap> circle(uikit::MakeCircularImage(source.get(), size));
  if (!circle) return nullptr;
  return uikit::GdiplusToRenderBitmap(circle.get());
}

bool CASyncBitmap::LoadFromMemory(const void* data, std::size_t length) {
  // While inactive nothing is loaded; the answer only tells whether a bitmap is already held.
  if (!active_.load()) {
    std::lock_guard<std::mutex> guard(lock_);
    return bitmap_.get() != nullptr;
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    bitmap_ = nullptr;
  }
  if (data == nullptr || length == 0) return false;
  SAutoRefPtr<IBitmap> picture = Decode(data, length);
  std::lock_guard<std::mutex> guard(lock_);
  bitmap_ = picture;
  return bitmap_.get() != nullptr;
}

bool CASyncBitmap::LoadFromFile(const std::wstring& path) {
  if (!active_.load()) {
    std::lock_guard<std::mutex> guard(lock_);
    return bitmap_.get() != nullptr;
  }
  {
    std::lock_guard<std::mutex> guard(lock_);
    bitmap_ = nullptr;
  }
  const auto host = platform::fs::ToHostPath(path);
  if (!host) return false;
  std::error_code error;
  const std::filesystem::path& file = *host;
  const auto size = std::filesystem::file_size(file, error);
  // Missing files, empty files and files over kMaxFileBytes are refused, and the bitmap stays
  // cleared.
  if (error || size == 0 || size > kMaxFileBytes) return false;
  std::vector<char> bytes(static_cast<std::size_t>(size));
  std::ifstream in(file, std::ios::binary);
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return false;
  SAutoRefPtr<IBitmap> picture = Decode(bytes.data(), bytes.size());
  if (!picture) return false;
  std::lock_guard<std::mutex> guard(lock_);
  bitmap_ = picture;
  return true;
}

}  // namespace SOUI
