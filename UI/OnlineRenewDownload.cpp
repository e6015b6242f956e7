/*
 * Downloads a working set's resource files and its system image into the workspace, reporting
 * progress, errors and finished-download logs along the way. DownloadResourceSet walks the
 * resource records: it finds each file's folder through the road's folderOf, checks the record,
 * and hands the file to FetchResource, which resumes, transfers and verifies it through a
 * CPartFile. DownloadSystemImage resumes a kept image over plain HTTP, or else tries the P2SP
 * library first and falls back to HTTP. Cancellation is the context's state, checked between
 * steps, and errors reach the sink only while it is not cancelled. The two roads differ in log
 * prefixes, folder mapping, network error code, the Wi-Fi backup and the unreadable-space text.
 */
#include "UI/OnlineRenewDownload.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

#include "RUV/CBLLRegedit.h"
#include "Share/Log.h"
#include "Share/UtilityNetwork.h"
#include "Utility/DataSize.h"
#include "Utility/TextConvert.h"
#include "Utility/UtilityFileSystem.h"
#include "bootrecord/diag.h"
#include "net/DownloadHeaders.h"
#include "net/DownloadLogHelper.h"
#include "net/InternetReachable.h"
#include "net/PartFileDownload.h"
#include "net/RequestSign.h"
#include "net/XLDownloaderHelper.h"
#include "platform/core/Clock.h"
#include "platform/core/Errors.h"
#include "platform/fs/FileApi.h"

namespace online_renew {

namespace {

using part_download::CPartFile;
using part_download::Found;

// Added to the bytes still missing in each free-space check; e.g. a 500 MiB file with 200 MiB kept
// needs 300 MiB + 1 GiB free.
constexpr std::uint64_t kSpaceMargin = 1073741824;  // 1 GiB beyond what is still to come
constexpr DWORD kBeforeEachFileMs = 1000;
constexpr DWORD kP2spPollMs = 100;
constexpr DWORD kP2spSettleMs = 3000;
// Stopping a P2SP task polls at most 100 times, 100 ms apart, so it gives up after roughly ten
// seconds of the library reporting the task as running.
constexpr int kP2spStopRounds = 100;
constexpr std::uint8_t kP2spRunning = 5;
constexpr std::uint8_t kP2spComplete = 8;
constexpr std::uint8_t kP2spFailed = 9;
constexpr std::int32_t kXlLogStatus = 8;
constexpr std::int32_t kHttpLogStatus = 200;
constexpr wchar_t kResourceFailed[] = L"必要文件下载失败，请重试";
constexpr wchar_t kResourceNotCreated[] = L"必要文件下载失败，无法创建该文件";
constexpr wchar_t kImageFailed[] = L"系统镜像下载失败，请重试";
constexpr wchar_t kImageNotCreated[] = L"系统镜像文件下载失败，无法创建该文件";
constexpr wchar_t kCancelledLine[] = L"程序关闭，下载任务中断";

// The workflow's write callback for the chunk, or the plain rule when it has none.
bool WriteThrough(WriteChunkFunction write, DownloadWorkingSet& set, const SWrittenChunk& chunk) {
  // With no workflow callback, the transfer goes on only while the chunk carries bytes and the
  // context is not cancelled; returning false stops the transfer.
  return write ? write(set, chunk) : chunk.length != 0 && !IsCancelled(set);
}

part_download::Proceed ProceedOf(const DownloadWorkingSet& set) {
  // The predicate captures the working set by reference, so it must not outlive the set it was
  // made from.
  return [&set] { return !IsCancelled(set); };
}

// The error sink, unless the context is cancelled.
template <typename Show>
void Report(const DownloadWorkingSet& set, Show show) {
  // Cancelled work stays silent, and a set without an error sink reports nothing at all.
  if (!IsCancelled(set) && set.errors) show(*set.errors);
}

std::int64_t NowSeconds() {
  // Whole seconds since the epoch on the system clock; these are the start and end times passed to
  // UploadDownloadLog.
  return std::chrono::duration_cast<std::chrono::seconds>(platform::Clock().SystemNow().time_since_epoch()).count();
}

std::wstring NeedText(std::uint64_t need) { return Utility::SizeInUnits(need).ToAutoDataSize().ToStringW(2); }

std::wstring LastErrorText() { return Utf8ToWide(GetLastErrorText()); }

// These are the same two keys that ResourceFolderOf maps to the x64 and x86 folders beside the
// program folder.
bool IsDaemonKey(const std::string& key) { return key == "DaemonX64_v1.1" || key == "DaemonX86_v1.1"; }

// A fresh client is made for each attempt, using the road's connect timeout and the set's
// low-speed abort rule.
std::unique_ptr<async_http_client::HttpClient> MakeClient(const DownloadWorkingSet& set, const std::string& url) {
  auto client = std::make_unique<async_http_client::HttpClient>(url);
  client->SetConnectTimeout(set.road.fileConnectTimeoutMs);
  client->SetLowSpeedLimit(set.lowSpeedBytesPerSecond);
  client->SetLowSpeedTime(set.lowSpeedSeconds);
  return client;
}

void LogDeleteFailure(const CPartFile& part) {
  // Only a failed delete is logged; a zero result means the last delete succeeded or none was
  // attempted.
  if (part.LastDeleteResult() != 0)
    LOG_ERROR(L"删除文件：{} 失败，错误码：{}", part.LastDeletePath(), part.LastDeleteResult());
}

// The server would not continue a kept part: it has been given up, the next attempt starts over.
void LogResumeRefused(const wchar_t* prefix, const std::wstring& path, const std::wstring& url, std::int32_t status,
                      const CPartFile& part) {
  LOG_ERROR(L"{} 下载失败：文件={} URL={} 状态={} 原因=服务器不能续传，已删除未完成的文件", prefix, path, url, status);
  LogDeleteFailure(part);
}

// The folder that holds the program's folder, with "x64" or "x86" appended; made when it is not
// a folder yet.
std::wstring DaemonFolder(const wchar_t* leaf) {
  // E.g. a module folder "C:\A\B\" is trimmed to "C:\A\B", cut at its last separator and becomes
  // "C:\A\x64". A path with no separator gives an empty result, which DownloadResourceSet treats
  // as a failure.
  std::wstring programDir = Utility::RemoveTrailingSlash(Utility::GetModuleDir());
  const std::size_t cut = programDir.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return {};
  return programDir.substr(0, cut) + L"\\" + leaf;
}

// ---- One resource file ------------------------------------------------------------------------

struct ResourceFile {
  const wchar_t* prefix;  // the road's log prefix
  // key and info refer into the working set's resource records, so a ResourceFile is only valid
  // while that record lives.
  const std::string& key;
  const ResourceFileInfo& info;
  std::wstring folder;  // F
  std::wstring name;  // N
  std::wstring path;  // F\N
  std::wstring url;  // for the logs
  // Seconds since the epoch when this file's turn began, used for its download log.
  std::int64_t start = 0;
  // Set only when the file was already whole and verified on the first attempt, so no download log
  // is uploaded for it.
  bool skipped = false;
  // Bytes last known to be on disk or in flight, shown in the failure logs.
  std::uint64_t reported = 0;
};

// Always returns false so that callers can write `return ResourceFails(...)`.
bool ResourceFails(DownloadWorkingSet& set, const wchar_t* text) {
  Report(set, [&](IDownloadErrorSink& sink) { sink.ShowDownloadError(text); });
  return false;
}

void LogResourceErrorCode(const ResourceFile& file, DWORD error, const std::wstring& errorText) {
  LOG_ERROR(L"{} 下载失败：文件={} URL={} 已下载={} bytes 目标大小={} bytes 错误码=0x{:X} 错误信息={}", file.prefix, file.path,
            file.url, file.reported, file.info.file_size, error, errorText);
}

// Attempts on one file; true once the file under its final name is verified.
bool FetchResource(DownloadWorkingSet& set, ResourceFile& file) {
  const ResourceFileInfo& info = file.info;
  CPartFile part(file.path, info.file_size, info.file_md5);
  const part_download::Proceed proceed = ProceedOf(set);
  bool verified = false;
  // Because the counter is decremented before it is tested, starting at 3 gives two passes
  // (attempts 2, then 1).
  int attempts = 3;
  while (--attempts != 0) {
    if (IsCancelled(set)) {
      LOG_TRACE(kCancelledLine);
      return false;
    }
    auto client = MakeClient(set, info.url);
    // A Daemon file is never resumed: anything but the whole verified file is fetched again.
    const Found found = part.Inspect(!IsDaemonKey(file.key), proceed);
    LogDeleteFailure(part);
    if (found == Found::kComplete) {
      // attempts == 2 means this is the first pass, so the file was already whole before this call
      // rather than finished by a previous pass.
      if (attempts == 2) {
        file.skipped = true;
        file.reported = info.file_size;
        LOG_INFO(L"文件：{} 已经存在，跳过下载", file.path);
      }
      verified = true;
      break;
    }
    if (found == Found::kPartial) {
      file.reported = part.Done();
      LOG_INFO(L"文件：{} 继续下载，偏移量：{}", file.path, part.Done());
    }
    if (IsCancelled(set)) {
      LOG_TRACE(kCancelledLine);
      return false;
    }
    DWORD openError = 0;
    // Failing to create or open the part file ends the file at once, without a retry.
    if (!part.Open(openError)) {
      LOG_ERROR(L"{} 下载失败：文件={} URL={} 保存路径={} 原因=无法创建文件 系统错误=0x{:X}", file.prefix, file.path, file.url,
                file.folder, openError);
      return ResourceFails(set, kResourceNotCreated);
    }
    const part_download::STransfer transfer = part.Transfer(
        *client, MakeDownloadHeadersFor(info.url),
        [&](std::uint64_t done, std::size_t length) {
          // done is the running byte count including this chunk, so a server sending more than the
          // record's size stops the transfer when the first excess chunk arrives.
          file.reported = done;
          // More than the record's size can never verify: stop at once.
          return done <= info.file_size && WriteThrough(set.writeResourceChunk, set, {done, length, info.file_size});
        },
        proceed);
    part.Close();
    // After Close, Done() is re-read so that the logs and the checks below count what actually
    // reached the part file.
    file.reported = part.Done();
    if (transfer.writeFailed) {
      if (transfer.writeError == ERROR_DISK_FULL)
        LOG_ERROR(L"{} 下载失败：文件={} URL={} 已下载={} bytes 目标大小={} bytes 原因=磁盘空间不足(写入失败)", file.prefix,
                  file.path, file.url, file.reported, info.file_size);
      else
      {
        // Loads the write error into the thread's last error so that LastErrorText describes it
        // rather than some later call.
        platform::SetLastError(transfer.writeError);
        LogResourceErrorCode(file, transfer.writeError, LastErrorText());
      }
    }
    if (transfer.refused)
      LOG_ERROR(L"{} 下载失败：文件={} URL={} 状态={} 原因=服务器回复不可用", file.prefix, file.path, file.url, transfer.status);
    if (transfer.resumeRefused) LogResumeRefused(file.prefix, file.path, file.url, transfer.status, part);
    if (IsCancelled(set)) {
      LOG_TRACE(kCancelledLine);
      return false;
    }
    // A short file is diagnosed in order: unreadable free space, too little space, then local
    // network loss. If none of these applies, the file is retried.
    if (part.Done() < info.file_size) {
      const std::optional<std::uint64_t> free = Utility::GetDiskFreeBytes(file.folder);
      if (!free) {
        LOG_ERROR(L"{} 下载失败：文件={} URL={} 原因=无法读取可用空间", file.prefix, file.path, file.url);
        return ResourceFails(set, set.road.unreadableSpaceText ? set.road.unreadableSpaceText : kResourceFailed);
      }
      // Only the missing bytes plus the margin are needed, because the kept part is resumed.
      const std::uint64_t need = info.file_size - part.Done() + kSpaceMargin;
      if (*free < need) {
        LOG_ERROR(
            L"{} 下载失败：文件={} URL={} 已下载={} bytes 目标大小={} bytes 可用空间={} bytes 需求空间={} bytes "
            L"原因=磁盘空间不足", file.prefix,
            file.path, file.url, file.reported, info.file_size, *free, need);
        // The space panel is given the folder's drive letter (its first character) and the needed
        // size as text.
        Report(set, [&](IDownloadErrorSink& sink) { sink.ShowDownloadSpaceError(file.folder[0], NeedText(need)); });
        return false;
      }
      const DWORD error = platform::GetLastError();
      LogResourceErrorCode(file, error, LastErrorText());
      // A reply we refused came from the server: the network is there.
      if (transfer.curlCode != 0 && !transfer.refused && !IsInternetReachable()) {
        LOG_ERROR(L"{} 下载失败：文件={} URL={} 已下载={} bytes 目标大小={} bytes CURL错误={} 原因=本地网络不可用", file.prefix,
                  file.path, file.url, file.reported, info.file_size, transfer.curlCode);
        Report(set, [&set](IDownloadErrorSink& sink) { sink.ShowError(set.road.networkErrorCode); });
        return false;
      }
      // Goes to the next attempt, which inspects the part again and resumes it.
      continue;
    }
    // Only a full-size part reaches verification; a pass that fails verification logs the delete
    // result and counts as a used attempt.
    if (part.Verify(proceed)) {
      verified = true;
      break;
    }
    LogDeleteFailure(part);
  }
  if (!verified) {
    // Reached after both passes end without a verified file; this logs the file name rather than
    // its full path.
    LOG_ERROR(L"{} 下载失败：文件={} URL={} 已下载={} bytes 目标大小={} bytes 原因=文件不完整或校验失败", file.prefix, file.name,
              file.url, file.reported, info.file_size);
    return ResourceFails(set, kResourceFailed);
  }
  return true;
}

// ---- The image ------------------------------------------------------------------------------

struct ImageFile {
  const wchar_t* prefix = L"";  // the road's log prefix
  std::wstring folder;  // D
  std::wstring name;  // S
  std::wstring path;  // D\S
  // The image's MD5 text, used to find the P2SP library's files inside the image folder.
  std::string stem;  // the MD5 text
  std::uint64_t size = 0;
  std::string md5;
  std::uint64_t done = 0;
  std::uint64_t reported = 0;
};

// Only the first occurrence is replaced; text without the marker comes back unchanged.
std::string ReplaceFirst(std::string text, const std::string& what, const std::string& with) {
  const std::size_t at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

void LogImageErrorCode(const ImageFile& image, const std::wstring& url, std::uint64_t done) {
  // Reads whatever last error the thread holds at this moment, so callers log right after the
  // failing step.
  const DWORD error = platform::GetLastError();
  LOG_ERROR(L"{} 下载失败：文件={} URL={} 已下载={} bytes 目标大小={} bytes 错误码=0x{:X} 错误信息={}", image.prefix, image.path,
            url, done, image.size, error, LastErrorText());
}

bool ImageSpaceFails(DownloadWorkingSet& set, const ImageFile& image, const std::wstring& url, std::uint64_t done,
                     std::uint64_t free, std::uint64_t need) {
  LOG_ERROR(
      L"{} 下载失败：文件={} URL={} 已下载={} bytes 目标大小={} bytes 可用空间={} bytes 需求空间={} bytes "
      L"原因=磁盘空间不足", image.prefix,
      image.path, url, done, image.size, free, need);
  // Always returns false after logging and notifying the sink, so the image functions can return
  // its result directly.
  Report(set, [&](IDownloadErrorSink& sink) { sink.ShowDownloadSpaceError(image.folder[0], NeedText(need)); });
  return false;
}

bool ImageFails(DownloadWorkingSet& set, const wchar_t* text) {
  Report(set, [&](IDownloadErrorSink& sink) { sink.ShowDownloadError(text); });
  return false;
}

// kVerified: the image is whole and verified. kEnded: stop with no HTTP fallback, because of
// cancellation or a reported error. kHandOver: HTTP takes over.
enum class P2spOutcome { kVerified, kHandOver, kEnded };

// The P2SP part. kHandOver: the HTTP part takes over.
P2spOutcome FetchImageByP2sp(DownloadWorkingSet& set, ImageFile& image, CPartFile& part) {
  const MirrorImageInfo& mirror = set.image.image;
  // The download route fills the "{sp}" marker in the mirror URL; FetchImageByHttp fills the same
  // marker with nothing.
  const std::string route = WideToUtf8(GetDownloadRoute());
  // The library fetches into the part's name, so that its finished file is checked like ours.
  const std::wstring taskName = image.name + CPartFile::kPartSuffix;
  const std::int64_t start = NowSeconds();
  std::string url;
  int attempts = 3;
  while (--attempts != 0) {
    if (IsCancelled(set)) {
      LOG_TRACE(kCancelledLine);
      return P2spOutcome::kEnded;
    }
    url = ReplaceFirst(mirror.mirror_url, "{sp}", route);
    // A task id of zero, a missing function table or a failed startTask skips the polling, and the
    // attempt goes straight to the checks below.
    const std::int64_t id =
        XLDownloaderHelper::GetTaskID(WideToAnsi(image.folder), WideToAnsi(taskName), url);
    const auto functions = XLDownloaderHelper::Functions();
    if (functions && id != 0 && functions->startTask(id) == 0) {
      // A task whose byte count does not move for the stall limit ends the attempt.
      std::uint64_t lastCount = 0;
      std::uint64_t lastMove = platform::Clock().NowMs();
      while (!IsCancelled(set)) {
        XlTaskState state{};
        functions->getTaskState(id, &state);
        // Percent truncates toward zero; e.g. 3 GiB of 4 GiB gives 75. Without a total size, the
        // previous percent is kept.
        if (state.totalSize > 0)
          set.progress->imagePercent = static_cast<std::int32_t>(static_cast<double>(state.downloadedSize) /
                                                                 static_cast<double>(state.totalSize) * 100);
        image.done = state.downloadedSize;
        if (state.status == kP2spComplete || state.status == kP2spFailed) break;
        const std::uint64_t now = platform::Clock().NowMs();
        if (state.downloadedSize != lastCount) {
          lastCount = state.downloadedSize;
          lastMove = now;
        } else if (now - lastMove >= static_cast<std::uint64_t>(set.p2spStallSeconds) * 1000) {
          LOG_ERROR(L"{} 下载失败：文件={} 已下载={} bytes 目标大小={} bytes 原因=迅雷下载停滞", image.prefix, image.path,
                    image.done, image.size);
          break;
        }
        platform::Sleep(kP2spPollMs);
      }
      // Waits before and after the stop rounds so that the library can settle the task's state and
      // files.
      platform::Sleep(kP2spSettleMs);
      // Stops a task that still runs; a library that keeps reporting it running is left after
      // a bounded number of rounds.
      for (int round = 0; round < kP2spStopRounds; ++round) {
        platform::Sleep(kP2spPollMs);
        XlTaskState state{};
        // A failed state query or any state other than running ends the rounds.
        if (functions->getTaskState(id, &state) != 0 || state.status != kP2spRunning) break;
        functions->stopTask(id);
      }
      platform::Sleep(kP2spSettleMs);
    }
    if (IsCancelled(set)) return P2spOutcome::kEnded;
    const std::wstring wideUrl = Utf8ToWide(url);
    // A full percent is the only way to verification. Anything less falls to the space and network
    // checks and then to another pass.
    if (set.progress->imagePercent == 100) {
      sqlite_db::Database database;
      if (XLDownloaderHelper::OpenTaskDatabase(database)) XLDownloaderHelper::DeleteTaskRecord(database, id);
      std::vector<std::wstring> entries;
      // Searches only one level deep in the image folder. Files named with the MD5 stem and of the
      // exact image size are moved onto the part path; other such files are deleted.
      Utility::FindFilesRecursive(image.folder, entries, 1, L"*");
      const std::wstring stem = Utf8ToWide(image.stem);
      for (const std::wstring& entry : entries) {
        if (entry.find(stem) == std::wstring::npos || Utility::PathIsDirectoryNoRedirect(entry)) continue;
        const std::uint64_t size = Utility::GetFileSize(entry);
        if (size == image.size) {
          if (entry != part.PartPath()) {
            Utility::ShellDelete(part.PartPath());
            Utility::MoveFiles(entry, part.PartPath());
          }
        } else {
          Utility::ShellDelete(entry);
        }
      }
      // Done only with the catalogue's size and digest.
      const bool whole = Utility::PathFileExistsNoRedirect(part.PartPath()) &&
                         Utility::GetFileSize(part.PartPath()) == image.size;
      if (whole && part.Verify(ProceedOf(set))) {
        DownloadLogHelper::UploadDownloadLog(url, "xl", image.size, start, NowSeconds(), image.size, kXlLogStatus);
        return P2spOutcome::kVerified;
      }
      if (IsCancelled(set)) return P2spOutcome::kEnded;
      if (whole)
        LOG_ERROR(L"{} 下载失败：文件={} URL={} 已下载={} bytes 目标大小={} bytes 原因=迅雷下载校验失败", image.prefix,
                  image.name, wideUrl, image.done, image.size);
      else
        LOG_ERROR(L"{} 下载失败：文件={} URL={} 已下载={} bytes 目标大小={} bytes 原因=迅雷下载不完整", image.prefix, image.name,
                  wideUrl, image.done, image.size);
      // A finished but bad P2SP result goes straight to HTTP without a second P2SP pass.
      return P2spOutcome::kHandOver;
    }
    const std::optional<std::uint64_t> free = Utility::GetDiskFreeBytes(image.path);
    if (!free) {
      LOG_ERROR(L"{} 下载失败：文件={} URL={} 原因=无法读取可用空间", image.prefix, image.path, wideUrl);
      ImageFails(set, set.road.unreadableSpaceText ? set.road.unreadableSpaceText : kImageFailed);
      return P2spOutcome::kEnded;
    }
    // The library needs room for the whole image, whatever it already holds.
    const std::uint64_t need = image.size + kSpaceMargin;
    if (*free < need) {
      ImageSpaceFails(set, image, wideUrl, image.done, *free, need);
      return P2spOutcome::kEnded;
    }
    LogImageErrorCode(image, wideUrl, image.done);
    if (!IsInternetReachable()) {
      LOG_ERROR(L"{} 下载失败：文件={} URL={} 已下载={} bytes 目标大小={} bytes 原因=本地网络不可用", image.prefix, image.path,
                wideUrl, image.done, image.size);
      Report(set, [&set](IDownloadErrorSink& sink) { sink.ShowError(set.road.networkErrorCode); });
      return P2spOutcome::kEnded;
    }
  }
  LOG_ERROR(L"{} 下载失败：文件={} URL={} 已下载={} bytes 目标大小={} bytes 原因=迅雷下载不完整", image.prefix, image.name,
            Utf8ToWide(url), image.done, image.size);
  // Both passes used up without a verified image: HTTP is given its turn.
  return P2spOutcome::kHandOver;
}

bool FetchImageByHttp(DownloadWorkingSet& set, ImageFile& image, CPartFile& part) {
  const MirrorImageInfo& mirror = set.image.image;
  const part_download::Proceed proceed = ProceedOf(set);
  const std::string url = ReplaceFirst(mirror.mirror_url, "{sp}", "");
  const std::wstring wideUrl = Utf8ToWide(url);
  // The library's leftovers sit beside the part: "<part>.xltd" and "<part>.xltd.cfg".
  const std::wstring libraryData = part.PartPath() + L".xltd";
  const std::int64_t start = NowSeconds();
  // Reset so the final log does not report a count carried over from the P2SP part.
  image.reported = 0;
  int attempts = 3;
  while (--attempts != 0) {
    if (IsCancelled(set)) return false;
    image.done = 0;
    auto client = MakeClient(set, url);
    const Found found = part.Inspect(true, proceed);
    LogDeleteFailure(part);
    // A part found whole and verified returns true without uploading a download log.
    if (found == Found::kComplete) return true;
    if (found == Found::kPartial) {
      image.done = part.Done();
      image.reported = image.done;
    }
    if (IsCancelled(set)) {
      LOG_TRACE(kCancelledLine);
      return false;
    }
    DWORD openError = 0;
    if (!part.Open(openError)) {
      LOG_ERROR(L"{} 下载失败：文件={} URL={} 保存路径={} 原因=无法创建文件 系统错误=0x{:X}", image.prefix, image.path, wideUrl,
                image.folder, openError);
      return ImageFails(set, kImageNotCreated);
    }
    // The library's partial data of this image is of no use to a plain transfer.
    for (const std::wstring& leftover : {libraryData, libraryData + L".cfg"})
      if (Utility::PathFileExistsNoRedirect(leftover)) Utility::DeleteFileNoRedirect(leftover);
    const part_download::STransfer transfer = part.Transfer(
        *client, MakeDownloadHeadersFor(url),
        [&](std::uint64_t done, std::size_t length) {
          image.done = done;
          image.reported = done;
          return done <= image.size && WriteThrough(set.writeImageChunk, set, {done, length, image.size});
        },
        proceed);
    part.Close();
    image.done = part.Done();
    image.reported = image.done;
    if (IsCancelled(set)) {
      LOG_TRACE(kCancelledLine);
      return false;
    }
    if (transfer.resumeRefused) LogResumeRefused(image.prefix, image.path, wideUrl, transfer.status, part);
    if (transfer.writeFailed && transfer.writeError == ERROR_DISK_FULL) {
      // The volume is full whatever its free figure says: the part is given up (a partial image
      // would keep it full) and the space panel asks for room for the whole image.
      LOG_ERROR(L"{} 下载失败：文件={} URL={} 已下载={} bytes 目标大小={} bytes 原因=磁盘空间不足(写入失败)", image.prefix,
                image.path, wideUrl, image.reported, image.size);
      if (!part.Discard()) LogDeleteFailure(part);
      // A free figure that cannot be read is logged as 0; the need is the whole image plus the
      // margin, because the part was discarded.
      return ImageSpaceFails(set, image, wideUrl, image.reported, Utility::GetDiskFreeBytes(image.path).value_or(0),
                             image.size + kSpaceMargin);
    }
    if (image.done < image.size) {
      const std::optional<std::uint64_t> free = Utility::GetDiskFreeBytes(image.path);
      if (!free) {
        LOG_ERROR(L"{} 下载失败：文件={} URL={} 原因=无法读取可用空间", image.prefix, image.path, wideUrl);
        return ImageFails(set, set.road.unreadableSpaceText ? set.road.unreadableSpaceText : kImageFailed);
      }
      // Resuming, so only the missing bytes plus the margin count; e.g. 2 GiB missing needs 3 GiB
      // free.
      const std::uint64_t need = image.size - image.done + kSpaceMargin;
      if (*free < need) return ImageSpaceFails(set, image, wideUrl, image.reported, *free, need);
      LogImageErrorCode(image, wideUrl, image.reported);
      if (transfer.curlCode != 0 && !transfer.refused && !IsInternetReachable()) {
        LOG_ERROR(
            L"{} 下载失败：文件={} URL={} 已下载={} bytes 目标大小={} bytes CURL错误={} 原因=本地网络不可用", image.prefix,
            image.path, wideUrl, image.reported, image.size, transfer.curlCode);
        Report(set, [&set](IDownloadErrorSink& sink) { sink.ShowError(set.road.networkErrorCode); });
        return false;
      }
      continue;
    }
    if (part.Verify(proceed)) {
      DownloadLogHelper::UploadDownloadLog(url, "http", image.size, start, NowSeconds(), image.size, kHttpLogStatus);
      return true;
    }
    LogDeleteFailure(part);
  }
  // Logs the part file's real size when it exists; otherwise the last reported count.
  const std::uint64_t onDisk =
      Utility::PathFileExistsNoRedirect(part.PartPath()) ? Utility::GetFileSize(part.PartPath()) : image.reported;
  LOG_ERROR(L"{} 下载失败：文件={} URL={} 已下载={} bytes 目标大小={} bytes 原因=HTTP下载不完整", image.prefix, image.name,
            wideUrl, onDisk, image.size);
  return ImageFails(set, kImageFailed);
}

}  // namespace

bool IsCancelled(const DownloadWorkingSet& set) {
  // A set without a context is never considered cancelled.
  return set.context && set.context->GetState() == task_scheduler::Context::kCancel;
}

std::int64_t FilePercentOf(const SWrittenChunk& chunk) {
  // E.g. 512 of 1024 bytes gives 50; fractions truncate toward zero.
  return static_cast<std::int64_t>(static_cast<double>(chunk.done) / static_cast<double>(chunk.size) * 100);
}

void KeepResourcePercent(DownloadWorkingSet& set, const SWrittenChunk& chunk) {
  // Negative percents are raised to 0 before being combined into the set's total through
  // resourceProgress.
  const std::int64_t filePercent = std::max<std::int64_t>(FilePercentOf(chunk), 0);
  set.progress->resourcePercent =
      static_cast<std::int32_t>(set.resourceProgress.GetTotalPercent(static_cast<std::uint64_t>(filePercent)));
}

bool IsPlainResourceFileName(const std::string& name) {
  // Allows at most 200 characters, only ASCII letters, digits, '.', '_' and '-', so the name
  // cannot hold a path separator or a drive colon; "." and ".." are refused.
  if (name.empty() || name.size() > 200 || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
  });
}

std::wstring ResourceFolderOf(const std::string& key, const std::wstring& workspace) {
  static const char* const kUpgrades[] = {
      "win7-fix-KB4490628-x64",      "win7-fix-KB4490628-x86",      "Windows6.1-KB2990941-v3-x64",
      "Windows6.1-KB2990941-v3-x86", "Windows6.1-KB3087873-v2-x64", "Windows6.1-KB3087873-v2-x86",
      "win7-fix-KB4474419-v3-x64",   "win7-fix-KB4474419-v3-x86"};
  static const char* const kDrivers[] = {"Devices_Win7x86_db",  "Devices_Win7x86_7z",  "Devices_Win7x64_db",
                                         "Devices_Win7x64_7z",  "Devices_Win10x86_db", "Devices_Win10x86_7z",
                                         "Devices_Win10x64_db", "Devices_Win10x64_7z"};
  // Exact, case-sensitive comparison of the key against each listed name.
  auto named = [&key](const auto& list) {
    return std::any_of(std::begin(list), std::end(list), [&key](const char* k) { return key == k; });
  };
  if (key == "boot") return workspace + L"\\pe";
  // The PE keys follow the PE-image flag, read afresh for each comparison.
  if (key == OnlinePeKey(CBLLRegedit::IsEnablePePlus())) return workspace + L"\\pe";
  if (key == UDiskPeKey(CBLLRegedit::IsEnablePePlus())) return workspace + L"\\pe";
  if (named(kUpgrades)) return workspace + L"\\upgrades";
  if (named(kDrivers)) return workspace + L"\\driver";
  if (key == "DaemonX64_v1.1") return DaemonFolder(L"x64");
  if (key == "DaemonX86_v1.1") return DaemonFolder(L"x86");
  // An unknown key yields an empty folder, which makes DownloadResourceSet report a failure and
  // stop.
  return {};
}

// Default road: its fields keep whatever defaults DownloadRoad declares.
DownloadRoad OnlineRoad() { return DownloadRoad(); }

DownloadRoad UDiskRoad() {
  // The U-disk road uses its own log prefixes, folder mapping, network error code and
  // unreadable-space text, and skips the Wi-Fi backup.
  DownloadRoad road;
  road.resourceLogPrefix = L"[U盘资源]";
  road.imageLogPrefix = L"[U盘系统镜像]";
  road.folderOf = UDiskResourceFolderOf;
  road.networkErrorCode = 3;
  road.backupWifiProfiles = false;
  road.unreadableSpaceText = L"资源下载失败，请重试！";
  return road;
}

std::wstring UDiskResourceFolderOf(const std::string& key, const std::wstring& workspace) {
  // Keys for the online variant, such as OnlinePeKey's, get no folder on this road, so such a
  // record fails the set.
  if (key.ends_with("_online")) return {};
  return ResourceFolderOf(key, workspace);
}

std::string OnlinePeKey(bool pePlus) { return pePlus ? "RERivOD_Plus_online" : "RERivOD_v2.3_online"; }
std::string UDiskPeKey(bool pePlus) { return pePlus ? "RERivOD_Plus_udisk" : "RERivOD_v2.3_udisk"; }

bool DownloadResourceSet(DownloadWorkingSet& set) {
  for (const auto& [key, info] : set.resources) {
    // Waits one second before each file, including the first.
    platform::Sleep(kBeforeEachFileMs);
    set.resourceProgress.NextFile();
    // The path stays empty until the record has been checked below.
    ResourceFile file{set.road.resourceLogPrefix, key, info, set.road.folderOf(key, set.workspace), Utf8ToWide(info.file_name), {},
                      Utf8ToWide(info.url)};
    file.start = NowSeconds();
    // Checked before the record's name so that an unmapped key fails on its own; the log then
    // shows an empty target folder.
    if (file.folder.empty()) {
      Report(set, [](IDownloadErrorSink& sink) { sink.ShowDownloadError(kResourceFailed); });
      LOG_ERROR(L"{} 下载失败：文件={} URL={} 目标目录={} 原因=无法定位存放目录", file.prefix, file.name, file.url, file.folder);
      return false;
    }
    // Record values become a path only when they are a plain name and a digest.
    if (!IsPlainResourceFileName(info.file_name) || !part_download::IsHex32(info.file_md5)) {
      LOG_ERROR(L"{} 下载失败：文件={} URL={} 原因=文件记录无效", file.prefix, file.name, file.url);
      return ResourceFails(set, kResourceFailed);
    }
    // Only the Daemon folders may be missing; they are created here, and a failed create shows up
    // later when the part file cannot be opened.
    if (IsDaemonKey(key) && !Utility::PathIsDirectoryNoRedirect(file.folder))
      platform::CreateDirectoryW(file.folder.c_str(), nullptr);
    file.path = Utility::JoinPath(file.folder, file.name);
    LOG_TRACE(L"正在下载文件：{}", file.name);
    if (!FetchResource(set, file)) return false;
    LOG_INFO(L"文件：{} 下载完成", file.name);
    if (!file.skipped)
      DownloadLogHelper::UploadDownloadLog(info.url, "http", info.file_size, file.start, NowSeconds(), info.file_size,
                                           kHttpLogStatus);
    // A finished or skipped file counts as 100% before the set's total is computed.
    set.progress->resourcePercent = static_cast<std::int32_t>(set.resourceProgress.GetTotalPercent(100));
    ++set.progress->resourceFilesDone;
  }
  // Once for the whole set, into the private folder (the profiles' keys are in clear text).
  if (set.road.backupWifiProfiles) Utility::BackupWifiProfiles(set.workspace + L"\\wifi_backup");
  return true;
}

bool DownloadSystemImage(DownloadWorkingSet& set) {
  const MirrorImageInfo& mirror = set.image.image;
  ImageFile image;
  image.prefix = set.road.imageLogPrefix;
  // The image always goes to "<workspace>\image", whatever road is used.
  image.folder = set.workspace + L"\\image";
  const std::string fileName = SystemImageCatalog::MakeImageFileName(mirror);
  // A record without a usable file name or with a non-positive size fails before any file work.
  if (fileName.empty() || mirror.mirror_size <= 0) {
    LOG_ERROR(L"{} 下载失败：文件={} URL={} 原因=镜像记录无效", image.prefix, Utf8ToWide(mirror.mirror_md5),
              Utf8ToWide(mirror.mirror_url));
    return ImageFails(set, kImageFailed);
  }
  image.name = Utf8ToWide(fileName);
  image.path = Utility::JoinPath(image.folder, image.name);
  image.stem = mirror.mirror_md5;
  image.size = static_cast<std::uint64_t>(mirror.mirror_size);
  image.md5 = mirror.mirror_md5;
  CPartFile part(image.path, image.size, image.md5);
  // An exception thrown anywhere in this block is logged and handed to the plain download below,
  // like kHandOver.
  try {
    // A part of ours from an earlier attempt or run is kept and resumed by the plain download
    // (a Range request for the rest); the P2SP library cannot take it over, and starting it
    // would throw away what is there.
    const Found found = part.Inspect(true, ProceedOf(set));
    LogDeleteFailure(part);
    // A whole, verified image is done at once, with no network use and no download log.
    if (found == Found::kComplete) return true;
    if (found == Found::kPartial) {
      LOG_INFO(L"文件：{} 继续下载，偏移量：{}", image.path, part.Done());
      // A kept part goes to HTTP alone; if that fails, the result is not passed on to P2SP.
      return FetchImageByHttp(set, image, part);
    }
    switch (FetchImageByP2sp(set, image, part)) {
      case P2spOutcome::kVerified:
        return true;
      case P2spOutcome::kEnded:
        return false;
      case P2spOutcome::kHandOver:
        break;
    }
  } catch (const std::exception& error) {
    LOG_ERROR(L"{} 迅雷下载异常：{}", image.prefix, Utf8ToWide(error.what()));
  }
  // Reached after kHandOver or an exception, reusing the same part object and its state.
  return FetchImageByHttp(set, image, part);
}

}  // namespace online_renew
