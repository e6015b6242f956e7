/*
 * Loads one file whole into a buffer the object keeps, and writes byte buffers to files through C
 * streams opened by the platform _wfopen. Read fills data_ and size_ once. Write and WriteString
 * add to written_ and remember the last path they wrote bytes to. FilePtr closes a stream on every
 * early return.
 */
#include "Utility/CFileReadWriteBytes.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/fs/FileApi.h"

namespace {
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;
constexpr std::size_t kPiece = 4096;
}  // namespace

CFileReadWriteBytes::CFileReadWriteBytes() { Reset(); }

CFileReadWriteBytes::~CFileReadWriteBytes() = default;

void CFileReadWriteBytes::Reset() {
  size_ = 0;
  written_ = 0;
}

const unsigned char* CFileReadWriteBytes::Read(const std::wstring& path) {
  if (data_) return data_.get();
  FilePtr f(platform::_wfopen(path.c_str(), L"rb"));
  if (!f) return nullptr;
  if (std::fseek(f.get(), 0, SEEK_END) != 0) return nullptr;
  long end = std::ftell(f.get());
  // The length is a signed 32-bit count: a file of 2 GiB or more is out of range, never read
  // in part.
  if (end < 0 || end > INT_MAX) return nullptr;
  const auto length = static_cast<std::size_t>(end);
  if (std::fseek(f.get(), 0, SEEK_SET) != 0) return nullptr;
  // One extra zeroed byte stays after the file's bytes; nothrow turns a failed allocation into a
  // null return.
  std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[length + 1]());
  if (!bytes) return nullptr;
  std::size_t got = 0;
  do {
    got = std::fread(bytes.get(), 1, length, f.get());
    if (std::ferror(f.get())) return nullptr;
  } while (got == 0 && length > 0 && !std::feof(f.get()));
  if (got != length) return nullptr;
  data_ = std::move(bytes);
  size_ = static_cast<std::int64_t>(length);
  return data_.get();
}

bool CFileReadWriteBytes::Write(const std::wstring& path, const void* bytes, std::uint64_t length, bool append) {
  FilePtr f(platform::_wfopen(path.c_str(), append ? L"a+b" : L"w+b"));
  if (!f) return false;
  if (bytes && length) {
    // path_ and written_ change only when there are bytes to write.
    path_ = path;
    written_ += static_cast<std::int64_t>(length);
    const auto* p = static_cast<const unsigned char*>(bytes);
    std::uint64_t done = 0;
    while (done < length) {
      std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, length - done));
      if (std::fwrite(p + done, 1, piece, f.get()) != piece) return false;
      done += piece;
    }
  }
  // release hands the stream to fclose, so a failed close, which can hold back buffered bytes,
  // shows in the result, and FilePtr does not close it a second time.
  return std::fclose(f.release()) == 0;
}

bool CFileReadWriteBytes::WriteString(const std::wstring& path, const std::string& text, bool append) {
  return Write(path, text.data(), text.size(), append);
}
