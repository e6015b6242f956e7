#pragma once
// One file fetched over HTTP(S) into a folder, its MD5 digest computed from the bytes as they
// arrive, with an optional progress callback and a cancel flag. Synchronous: Download blocks the
// calling thread for the whole transfer and calls the callback there. The body is never held in
// memory: each chunk goes straight to the file, and a copy waits for the digest, which works
// beside the transfer on a thread of its own (at most 8 MiB wait there).
//
// Download's result (32-bit):
//   0     the file is complete (downloaded, or already there: see below)
//   -2    URL, save folder or file name not set ("未设置下载链接", "未设置保存路径",
//         "未设置保存文件名"), or a file name that is not a plain name inside the folder
//         ("保存文件名无效": it holds "\", "/" or ":", or is "." or "..")
//   -3    the file cannot be created or written ("写入文件失败"); the transfer stops there
//   -99   cancelled ("用户取消"), whatever the transfer's own outcome
//   >0    libcurl's result code of a failed transfer ("网络异常"; 18, CURLE_PARTIAL_FILE, also for
//         a 200 answer whose body is shorter than the expected size; 63, CURLE_FILESIZE_EXCEEDED,
//         for a body longer than it, which stops at the first chunk past it), or the HTTP status
//         of an answer other than 200 ("网页访问失败")
//   -1    the transfer ended without any response ("HTTP响应无效")
// The error text (GetErrorText) is that of the last failure; a success leaves it. Nothing is
// logged and no exception leaves Download.
//
// The digest text of Download works both ways: on the way in, a non-empty text lets a file that
// is already there with exactly the expected size stand when the MD5 digest of its bytes is that
// text (any case; result 0, no transfer, progress 100); otherwise, and with an empty text, such
// a file is deleted and fetched again. A cancel while the file is hashed gives -99. On the way out, after a
// successful transfer, it holds the MD5 digest of the bytes as 32 upper-case hexadecimal digits.
//
// Progress: after every chunk the callback hears bytes so far × 100 / expected size (truncated;
// never past 100, since no byte beyond the expected size is written); with an expected size of
// 0 (unknown: no bound) the chunks report nothing. 100 follows a complete file. Cancel may be called from any thread: the
// transfer stops at the next chunk, or within about a second when no data arrives. A cancelled or
// failed transfer leaves the partial file; the next Download starts it over from byte 0.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "Utility/StreamDigest.h"
#include "platform/core/WinTypes.h"

class CBLLFileDownloader;

// The per-transfer writer handed to the HTTP client: counts the bytes, writes them to the open
// file, adds them to the digest, reports progress and says whether to go on.
class DownloadChunkSink {
 public:
  DownloadChunkSink(std::uint64_t& received, HANDLE file, CStreamDigest& digest, CBLLFileDownloader& downloader)
      : received_(received), file_(file), digest_(digest), downloader_(downloader) {}

  // False to stop the transfer: cancel is set, or the bytes could not be written.
  bool operator()(const char* data, std::size_t size);
  bool WriteFailed() const { return writeFailed_; }
  // A chunk would have taken the file past the expected size (none was written).
  bool Overran() const { return overran_; }
  std::uint64_t Received() const { return received_; }

 private:
  std::uint64_t& received_;
  HANDLE file_;
  CStreamDigest& digest_;
  CBLLFileDownloader& downloader_;
  bool writeFailed_ = false;
  bool overran_ = false;
};

class CBLLFileDownloader {
 public:
  using ProgressCallback = std::function<void(std::int32_t percent)>;

  CBLLFileDownloader();
  explicit CBLLFileDownloader(const std::wstring& url);
  ~CBLLFileDownloader();
  CBLLFileDownloader(const CBLLFileDownloader&) = delete;
  CBLLFileDownloader& operator=(const CBLLFileDownloader&) = delete;

  // Empties the save folder and file name, clears cancel, the cancel check and the callback; URL and expected
  // size stay.
  void Reset();
  void SetUrl(const std::wstring& url);
  // Kept with a final "\" unless empty or already ending in "\" or "/".
  void SetSaveDir(const std::wstring& folder);
  void SetSaveFileName(const std::wstring& name);
  void SetFileSize(std::uint64_t size);
  void SetProgressCallback(ProgressCallback callback);
  // A second cancel source for a caller whose cancel lives elsewhere (a task's state): asked
  // with every chunk and about once a second while no data arrives; true acts as Cancel.
  void SetCancelCheck(std::function<bool()> check);
  void Cancel();
  std::wstring GetErrorText() const;

  std::int32_t Download(std::wstring& digest);

 private:
  friend class DownloadChunkSink;

  std::wstring saveDir_;
  std::wstring fileName_;
  std::wstring url_;
  std::uint64_t expectedSize_ = 0;
  bool CancelRequested();

  std::atomic<bool> cancel_{false};
  std::function<bool()> cancelCheck_;
  ProgressCallback progress_;
  std::wstring errorText_;
};
