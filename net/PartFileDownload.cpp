/*
 * Checks, resumes and verifies one HTTP download of known size and MD5 through a ".part" file
 * beside the final name. Inspect decides what an earlier run left. Open, then Transfer (which
 * feeds each body chunk to WriteChunk), then Verify handle one attempt. done_ is the resume offset
 * and stays equal to the part's size. digest_ exists only while the part was written from byte 0
 * by this object, so Verify can skip rereading it. Promote is the only step that moves the part to
 * the final name, and every entry point drops symbolic links first.
 */
#include "net/PartFileDownload.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "Utility/UtilityFileSystem.h"
#include "Utility/UtilityText.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/fs/FileApi.h"

namespace part_download {

namespace {

std::string Lower(std::string text) {
  // The cast through unsigned char keeps bytes above 0x7F out of tolower's undefined range.
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

// The first offset of a Content-Range value "bytes <first>-<last>/<total>"; false when the text
// has another form.
bool ContentRangeStart(const std::string& value, std::uint64_t& first) {
  std::size_t pos = 0;
  while (pos < value.size() && value[pos] == ' ') ++pos;
  const std::string unit = "bytes";
  if (value.compare(pos, unit.size(), unit) != 0) return false;
  pos += unit.size();
  // At least one space or '=' must follow the unit, so "bytesX" is rejected.
  if (pos >= value.size() || (value[pos] != ' ' && value[pos] != '=')) return false;
  while (pos < value.size() && (value[pos] == ' ' || value[pos] == '=')) ++pos;
  const std::size_t digits = pos;
  std::uint64_t number = 0;
  while (pos < value.size() && std::isdigit(static_cast<unsigned char>(value[pos]))) {
    const std::uint64_t next = number * 10 + static_cast<std::uint64_t>(value[pos] - '0');
    // If number*10+digit wraps past 64 bits, dividing back by 10 no longer gives number, so an
    // oversized offset fails instead of wrapping.
    if (next / 10 != number) return false;
    number = next;
    ++pos;
  }
  // Needs at least one digit followed directly by '-'.
  if (pos == digits || pos >= value.size() || value[pos] != '-') return false;
  first = number;
  return true;
}

}  // namespace

std::string FileMd5(const std::wstring& path, const Proceed& proceed) {
  std::string hex;
  // The byte counts are ignored. Only proceed decides whether hashing continues, and without one
  // it always continues.
  const bool done = Utility::GetFileMd5(path, hex, [&](std::uint64_t, std::uint64_t) { return !proceed || proceed(); });
  // An empty result covers both a read failure and a stop. Callers ask proceed again to tell them
  // apart.
  return done ? Lower(hex) : std::string();
}

bool IsHex32(const std::string& text) {
  if (text.size() != 32) return false;
  for (char ch : text)
    if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
  return true;
}

// Both texts must be well-formed, so an empty or short expected MD5 never matches anything.
bool SameMd5(const std::string& a, const std::string& b) { return IsHex32(a) && IsHex32(b) && Lower(a) == Lower(b); }

CPartFile::CPartFile(std::wstring finalPath, std::uint64_t size, std::string md5)
    : finalPath_(std::move(finalPath)), partPath_(PartPathOf(finalPath_)), size_(size), md5_(std::move(md5)) {}

CPartFile::~CPartFile() { Close(); }

bool CPartFile::Delete(const std::wstring& path) {
  const int result = Utility::ShellDelete(path);
  // Only failures are recorded, so a later successful delete does not erase the reason of an
  // earlier failure.
  if (result != 0) {
    lastDeleteResult_ = result;
    lastDeletePath_ = path;
  }
  return result == 0;
}

bool CPartFile::DropLink(const std::wstring& path) {
  // Returns true when there is no link at all or the link itself was removed.
  if (!Utility::IsLink(path) || Utility::DeleteFileNoRedirect(path)) return true;
  lastDeleteResult_ = static_cast<int>(platform::GetLastError());
  lastDeletePath_ = path;
  return false;
}

bool CPartFile::Discard() {
  // Closing first means the open handle cannot hold the file. Close alone already deletes a part
  // that got no byte.
  Close();
  digest_.reset();
  done_ = 0;
  return !Utility::PathFileExistsNoRedirect(partPath_) || Delete(partPath_);
}

bool CPartFile::Promote() {
  // A link put in the part's place would carry the final name to wherever it leads.
  if (Utility::IsLink(partPath_)) {
    // The part is refused even when the link is dropped, so the caller downloads again.
    DropLink(partPath_);
    return false;
  }
  if (!DropLink(finalPath_)) return false;
  // The explicit delete goes through the shell helper, whose failure result is recorded; the
  // rename below only replaces what is left.
  if (Utility::PathFileExistsNoRedirect(finalPath_) && !Delete(finalPath_)) return false;
  return platform::MoveFileExW(partPath_.c_str(), finalPath_.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

Found CPartFile::Inspect(bool keepPartial, const Proceed& proceed) {
  // Every piece of per-attempt state, including the last delete failure, is reset so the result
  // describes this inspection only.
  Close();
  digest_.reset();
  lastDeleteResult_ = 0;
  lastDeletePath_.clear();
  done_ = 0;
  // What a link leads to is no file of ours: neither measured, nor kept, nor written.
  if (!DropLink(finalPath_) || !DropLink(partPath_)) return Found::kNothing;
  if (Utility::PathFileExistsNoRedirect(finalPath_)) {
    if (Utility::GetFileSize(finalPath_) == size_) {
      const std::string digest = FileMd5(finalPath_, proceed);
      // An empty digest is a cancel only if proceed now says stop; otherwise it is a read failure
      // and the file is treated as wrong.
      if (digest.empty() && proceed && !proceed()) return Found::kCancelled;
      if (SameMd5(digest, md5_)) {
        // A matching final file makes any part redundant.
        if (Utility::PathFileExistsNoRedirect(partPath_)) Delete(partPath_);
        return Found::kComplete;
      }
    }
    // Reached for a wrong size, a wrong digest or an unreadable final file.
    Delete(finalPath_);
  }
  if (!Utility::PathFileExistsNoRedirect(partPath_)) return Found::kNothing;
  const std::uint64_t held = Utility::GetFileSize(partPath_);
  if (held < size_ && keepPartial) {
    done_ = held;
    // An empty part gives kNothing with done_ at 0, so the next transfer starts at byte 0.
    return held > 0 ? Found::kPartial : Found::kNothing;
  }
  if (held == size_) {
    const std::string digest = FileMd5(partPath_, proceed);
    if (digest.empty() && proceed && !proceed()) return Found::kCancelled;
    // If Promote fails, the part is deleted below like a mismatch.
    if (SameMd5(digest, md5_) && Promote()) return Found::kComplete;
  }
  Delete(partPath_);
  return Found::kNothing;
}

bool CPartFile::Open(DWORD& error) {
  Close();
  // OPEN_ALWAYS creates an empty part or reopens an existing one to append to.
  HANDLE file = Utility::CreateFileNoLink(partPath_, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS);
  if (file == INVALID_HANDLE_VALUE) {
    error = platform::GetLastError();
    return false;
  }
  LARGE_INTEGER end{};
  LARGE_INTEGER zero{};
  // Seeking to the end both positions writes there and reports the current size, which becomes the
  // resume offset.
  if (!platform::SetFilePointerEx(file, zero, &end, FILE_END)) {
    error = platform::GetLastError();
    platform::CloseHandle(file);
    return false;
  }
  file_ = file;
  done_ = static_cast<std::uint64_t>(end.QuadPart);
  digest_.reset();
  // Streaming is only possible when the digest can cover every byte from 0.
  if (done_ == 0) digest_ = std::make_unique<CStreamDigest>();
  return true;
}

void CPartFile::Close() {
  if (file_) {
    platform::CloseHandle(file_);
    file_ = nullptr;
    // A part that never got a byte is not kept.
    if (done_ == 0) platform::DeleteFileW(partPath_.c_str());
  }
}

// Returning false makes the HTTP client abort the transfer. The STransfer flags record which
// reason applied.
bool CPartFile::WriteChunk(async_http_client::HttpClient& client, const char* data, std::size_t length,
                           bool askedRange, STransfer& result, const ChunkFunction& onChunk) {
  // status stays -1 until the first body chunk, so the acceptance check below runs once per
  // transfer.
  if (result.status == -1) {
    // The first body bytes: decide whether this reply may land in the part at all.
    result.status = client.GetResponseCode();
    if (result.status == 200) {
      if (askedRange) {
        LARGE_INTEGER zero{};
        // A 200 to a Range request carries the whole file, so the part is truncated to 0 rather
        // than appended to.
        if (!platform::SetFilePointerEx(file_, zero, nullptr, FILE_BEGIN) || !platform::SetEndOfFile(file_)) {
          result.writeFailed = true;
          result.writeError = platform::GetLastError();
          return false;
        }
        done_ = 0;
        digest_ = std::make_unique<CStreamDigest>();
        result.restarted = true;
      }
    } else {
      std::uint64_t first = 0;
      const bool ours = result.status == 206 && askedRange &&
                        ContentRangeStart(client.GetReplyHeader("Content-Range"), first) && first == done_;
      if (!ours) {
        result.refused = true;
        return false;
      }
    }
  }
  // The file's size is known: a reply that goes on past it is not the file, and nothing past the
  // size ever reaches the part.
  if (length > size_ - std::min(done_, size_)) {
    result.overran = true;
    return false;
  }
  std::size_t written = 0;
  while (written < length) {
    // Steps of at most 1 GiB keep each length within WriteFile's DWORD.
    const std::size_t step = std::min<std::size_t>(length - written, 1u << 30);
    DWORD wrote = 0;
    const BOOL ok = platform::WriteFile(file_, data + written, static_cast<DWORD>(step), &wrote, nullptr);
    // Only bytes the system reports written are digested, so the digest follows the file even on a
    // partial write.
    if (digest_ && wrote) digest_->Add(data + written, wrote);
    written += wrote;
    if (!ok) {
      // After a failed write the streamed digest is dropped, so Verify reads the file itself.
      digest_.reset();
      result.writeFailed = true;
      result.writeError = platform::GetLastError();
      // done_ counts the bytes that reached the disk before the failure.
      done_ += written;
      return false;
    }
  }
  done_ += length;
  return !onChunk || onChunk(done_, length);
}

STransfer CPartFile::Transfer(async_http_client::HttpClient& client, async_http_client::Headers headers,
                              const ChunkFunction& onChunk, const Proceed& proceed) {
  STransfer result;
  // Decided once before the request; WriteChunk judges the reply against this same value.
  const bool askedRange = done_ > 0;
  client.SetReceiveBufferBytes(kReceiveBufferBytes);
  // Example: 4096 bytes held gives "Range: bytes=4096-".
  if (askedRange) headers.emplace("Range", "bytes=" + std::to_string(done_) + "-");
  const async_http_client::WriteFunction write = [&](const char* data, std::size_t length) {
    return WriteChunk(client, data, length, askedRange, result, onChunk);
  };
  const async_http_client::ProgressFunction progress = [&](std::uint64_t, std::uint64_t) {
    if (proceed && !proceed()) client.Cancel();
  };
  async_http_client::Response response = client.Get(headers, write, progress);
  result.curlCode = response.CurlCode();
  // Covers replies that end without a body chunk, such as a bodiless 416.
  if (result.status == -1 && response.Data()) result.status = response.Data()->status;
  // A part the server will not continue stays of no use: the next transfer starts at byte 0.
  if (askedRange && (result.status == 416 || (result.status == 206 && (result.refused || result.overran)))) {
    result.resumeRefused = true;
    Discard();
  }
  return result;
}

bool CPartFile::Verify(const Proceed& proceed) {
  // Closing flushes the handle and deletes a part that received no byte.
  Close();
  if (!DropLink(partPath_) || !Utility::PathFileExistsNoRedirect(partPath_)) return false;
  const std::uint64_t held = Utility::GetFileSize(partPath_);
  // The digest is taken out, so a second Verify has to read the file.
  std::unique_ptr<CStreamDigest> streamed = std::move(digest_);
  if (held != size_) {
    // An oversized part can never become right and is deleted. A shorter part is kept for
    // resuming.
    if (held > size_) Delete(partPath_);
    return false;
  }
  // The streamed digest is used only when done_ equals the file's size, which means every byte on
  // disk passed through WriteChunk.
  const std::string digest = streamed && done_ == held ? Lower(streamed->FinishHex()) : FileMd5(partPath_, proceed);
  // A read failure or a stop leaves the part in place.
  if (digest.empty()) return false;
  if (SameMd5(digest, md5_)) return Promote();
  Delete(partPath_);
  return false;
}

}  // namespace part_download
