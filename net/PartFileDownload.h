#pragma once
// One file of known size and MD5 fetched over HTTP(S) so that nothing unverified ever carries
// the file's final name: the bytes go to "<final name>.part", a later attempt (or run) resumes
// from what the part holds, and the part becomes the final file only after its size and digest
// have passed. A part whose digest does not match is deleted.
//
// What reaches the part is decided at the reply's first body byte: a 200 (which, for a request
// that asked for a Range, empties the part and starts it again at byte 0), or a 206 whose
// Content-Range starts exactly at the part's size. Any other status, or a 206 for another
// offset, ends the transfer before a byte is written (code 23, `refused`). A resume the server
// will not make (416, a 206 for another offset, or one that goes on past the file's size) gives
// the part up: it is deleted, and the next transfer starts at byte 0 (`resumeRefused`).
//
// No name of ours is ever written through a link: a symbolic link found where the part or the
// final file belongs is deleted (only the link), the part is opened without following one, and
// a link is never renamed to the final name.
//
// The part is opened for appending and shared for reading and writing; every chunk is written
// straight through (no buffer of ours), so the part's size is always the resume offset. A part
// written from byte 0 by one transfer is digested as its bytes arrive, on a thread beside the
// transfer, so its check reads nothing again; a resumed part is read once for its digest.
// Nothing here logs; the callers log with the figures the results give.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Utility/StreamDigest.h"
#include "net/HttpClient.h"
#include "platform/core/WinTypes.h"

namespace part_download {

// Asked while a digest is computed and at every progress call of a transfer; false stops.
using Proceed = std::function<bool()>;
// After each chunk has been written: (bytes the part now holds, bytes of this chunk). False
// ends the transfer.
using ChunkFunction = std::function<bool(std::uint64_t done, std::size_t length)>;

enum class Found {
  kComplete,  // the final file has the size and digest (or a whole part passed and was renamed)
  kPartial,  // a part shorter than the size is kept; Done() is its size
  kNothing,  // nothing usable; anything that was there has been deleted
  kCancelled,  // Proceed said stop while a digest was computed; nothing was deleted
};

// The outcome of one transfer into the part.
struct STransfer {
  std::int32_t curlCode = 0;  // libcurl's result (0: the transfer completed)
  std::int32_t status = -1;  // the reply's status; -1 when none was read
  bool refused = false;  // the status or Content-Range was not one we write
  bool restarted = false;  // a 200 to our Range request: the part began again at byte 0
  bool overran = false;  // the reply went on past the file's size; nothing past it was written
  bool resumeRefused = false;  // the server would not continue the part, which has been deleted
  bool writeFailed = false;  // a write to the part failed; writeError is the system's code
  DWORD writeError = 0;
};

// A file's digest as lower-case hex; empty when it cannot be read or proceed says stop.
std::string FileMd5(const std::wstring& path, const Proceed& proceed);
// True when the text is 32 hex digits (an MD5 as text, either case).
bool IsHex32(const std::string& text);
// True when the two hex texts are equal ignoring case and are 32 hex digits.
bool SameMd5(const std::string& a, const std::string& b);

class CPartFile {
 public:
  static constexpr const wchar_t* kPartSuffix = L".part";
  // libcurl's receive buffer for these transfers.
  static constexpr std::int32_t kReceiveBufferBytes = 512 * 1024;

  CPartFile(std::wstring finalPath, std::uint64_t size, std::string md5);
  ~CPartFile();
  CPartFile(const CPartFile&) = delete;
  CPartFile& operator=(const CPartFile&) = delete;

  const std::wstring& FinalPath() const { return finalPath_; }
  const std::wstring& PartPath() const { return partPath_; }
  std::uint64_t Size() const { return size_; }
  // Bytes the part holds: the resume offset before a transfer, then that plus every byte
  // written.
  std::uint64_t Done() const { return done_; }

  // The existing-file test. A link at either name is deleted first (kNothing when one stays). A
  // final file with the size and digest: kComplete. Any other final file is deleted. A part below
  // the size is kept when `keepPartial` (kPartial), a part of the size whose digest matches is
  // renamed (kComplete); every other part is deleted. A delete that fails leaves its result (the
  // shell operation's or the system's, non-zero) and path in LastDelete*.
  Found Inspect(bool keepPartial, const Proceed& proceed);
  int LastDeleteResult() const { return lastDeleteResult_; }
  const std::wstring& LastDeletePath() const { return lastDeletePath_; }

  // Opens the part for appending (a link in its place is deleted first); false with the
  // system's code in `error`.
  bool Open(DWORD& error);
  // One GET through the client (whose time-outs the caller has set) with the headers, a Range
  // from Done() when it is above 0. Proceed is asked at every progress call (libcurl makes one
  // at least once a second, also while nothing arrives); when it says stop the client's cancel
  // flag ends the transfer (code 42).
  STransfer Transfer(async_http_client::HttpClient& client, async_http_client::Headers headers,
                     const ChunkFunction& onChunk, const Proceed& proceed);
  void Close();

  // After a transfer: the part (closed first) with the size and digest becomes the final file
  // (true). A part of the size with another digest is deleted; a shorter one is kept.
  bool Verify(const Proceed& proceed);

  // Closes and deletes the part, so a transfer that found the disk full does not leave it full;
  // the next transfer starts at byte 0. False when the part stays (LastDelete* say why).
  bool Discard();

  // "<final path>.part".
  static std::wstring PartPathOf(const std::wstring& finalPath) { return finalPath + kPartSuffix; }

 private:
  bool WriteChunk(async_http_client::HttpClient& client, const char* data, std::size_t length, bool askedRange,
                  STransfer& result, const ChunkFunction& onChunk);
  bool Delete(const std::wstring& path);
  // Deletes a link at `path` (nothing it leads to); false when one stays there.
  bool DropLink(const std::wstring& path);
  bool Promote();

  std::wstring finalPath_;
  std::wstring partPath_;
  std::uint64_t size_;
  std::string md5_;
  std::uint64_t done_ = 0;
  HANDLE file_ = nullptr;
  // The digest of bytes [0, done_) of the part while every one of them came through this
  // object's writes; null otherwise.
  std::unique_ptr<CStreamDigest> digest_;
  int lastDeleteResult_ = 0;
  std::wstring lastDeletePath_;
};

}  // namespace part_download
