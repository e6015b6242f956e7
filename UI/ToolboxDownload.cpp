/*
 * Downloads a toolbox program and runs the gates it must pass before it may run. DownloadToolFile
 * first sends a GET that it cancels once the size is known. It keeps a file already of that size;
 * otherwise it rewrites the file from the first byte, hashing each written block. A clean transfer
 * of exactly the announced bytes leaves a ".complete" record of size and MD5. The toolbox
 * functions read that record back and fetch the ".sig" file beside it, and ToolRunVerdict chains
 * the URL, presence, record and trust checks; DiscardToolFile removes all three files together.
 */
#include "UI/ToolboxDownload.h"


#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "Share/Log.h"
#include "Utility/PathFileDisk.h"
#include "Utility/StreamDigest.h"
#include "Utility/TextConvert.h"
#include "Utility/UtilityFileSystem.h"
#include "Utility/UtilityText.h"
#include "net/DownloadHeaders.h"
#include "net/HttpClient.h"
#include "net/MakerSettings.h"
#include "platform/core/Clock.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/fs/FileApi.h"
#include "platform/process/WinTrust.h"

namespace {

// The connection limit shared by the probe, the transfer and the signature request.
constexpr std::int32_t kConnectTimeoutMs = 3000;
// Progress goes to the caller no more often than this, measured with GetTickCount64 as each block
// arrives.
constexpr std::uint64_t kReportIntervalMs = 100;
// The window whose byte count becomes the reported speed: bytesPerSecond is the total of the last
// window that closed, so reports in the first second show 0.
constexpr std::uint64_t kSpeedIntervalMs = 1000;
// A signature body that would grow past this is refused mid-transfer, and FetchToolSignature then
// returns false.
constexpr std::size_t kMaxSignatureBytes = 4096;

// Deleter for UniqueFile; both null and INVALID_HANDLE_VALUE mean there is no handle to close.
struct FileCloser {
  void operator()(HANDLE h) const {
    if (h && h != INVALID_HANDLE_VALUE) platform::CloseHandle(h);
  }
};
using UniqueFile = std::unique_ptr<void, FileCloser>;

// Never through a link: one in the file's place is deleted and the file made anew.
UniqueFile CreateForWriting(const std::wstring& path) {
  // Share mode 0 keeps others out while the file is open, and CREATE_ALWAYS truncates an existing
  // file to zero bytes.
  HANDLE h = Utility::CreateFileNoLink(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
  return UniqueFile(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

// One WriteFile call; a short write counts as failure, so callers do not loop.
bool WriteAll(HANDLE file, const char* data, std::size_t size) {
  DWORD written = 0;
  return platform::WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
}

// The handle closes when `file` leaves scope; false when the file could not be created or fully
// written.
bool WriteTextFile(const std::wstring& path, const std::string& text) {
  UniqueFile file = CreateForWriting(path);
  return file && WriteAll(file.get(), text.data(), text.size());
}

// A single ReadFile of at most `limit` bytes; anything past that is ignored, and a missing or
// unreadable file gives an empty string, which the record parsers reject.
std::string ReadSmallFile(const std::wstring& path, std::size_t limit) {
  HANDLE h = platform::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  UniqueFile file(h);
  std::string text(limit, '\0');
  DWORD read = 0;
  if (!platform::ReadFile(h, text.data(), static_cast<DWORD>(limit), &read, nullptr)) return {};
  text.resize(read);
  return text;
}

// For "a.exe" these are "a.exe.complete" and "a.exe.sig", the files DiscardToolFile removes with
// the program.
std::wstring RecordPath(const std::wstring& path) { return path + L".complete"; }
std::wstring SignaturePath(const std::wstring& path) { return path + L".sig"; }

}  // namespace

std::wstring DownloadToolFile(const std::wstring& folder, const std::wstring& fileName, const std::string& url,
                              const ToolDownloadProgress& progress, const ToolDownloadStop& stop) {
  // A folder that still cannot be made shows up later, when CreateForWriting returns null.
  if (!Utility::PathIsDirectoryNoRedirect(folder)) CreateDirectoryRecursive(folder.c_str());
  const std::wstring path = Utility::JoinPath(folder, fileName);
  // An empty stop function never stops.
  auto stopped = [&stop] { return stop && stop(); };
  // Nothing is written on an early stop; the caller's later checks decide what the path is worth.
  if (stopped()) return path;

  // The probe: the announced size, and no more than the first block once it is known.
  std::uint64_t total = 0;
  {
    async_http_client::HttpClient probe(url);
    probe.SetConnectTimeout(kConnectTimeoutMs);
    // The write callback accepts blocks only while the size is still 0, so the first block after
    // the size is known ends the probe.
    const async_http_client::Response reply = probe.Get(
        MakeDownloadHeaders(), [&total](const char*, std::size_t) { return total == 0; },
        [&total, &probe, &stopped](std::uint64_t, std::uint64_t expected) {
          total = expected;
          // Once the size is known the probe has done its work, also when no further block
          // comes (a stalled reply): the next progress call ends it.
          if (total > 0 || stopped()) probe.Cancel();
        });
    // A small body can arrive whole before libcurl reports any progress: the size is then the
    // reply's announced length.
    if (total == 0 && reply.Data() && reply.Data()->status == 200 && reply.Data()->HasHeader("Content-Length"))
      total = reply.Data()->GetHeaderValueU64("Content-Length");
  }
  // Checked again, since stop may have cancelled the probe.
  if (stopped()) return path;
  // What a link in the file's place leads to is not the tool: the link goes, the file is fetched.
  if (Utility::IsLink(path)) Utility::DeleteFileNoRedirect(path);
  // Example: the probe announces 5000000 and the file on disk has 5000000 bytes: nothing is
  // fetched and an existing record stays.
  if (Utility::GetFileSize(path) == total) return path;

  // A file about to be rewritten is no longer the completed one.
  Utility::DeleteFileNoRedirect(RecordPath(path));
  // The record goes before the file is truncated, so a partial file is never left with a record.
  UniqueFile file = CreateForWriting(path);
  if (!file) {
    LOG_ERROR(L"工具文件无法写入: {}", path);
    return path;
  }

  // downloaded counts every accepted byte; secondBytes counts the open speed window and becomes
  // bytesPerSecond when it closes.
  std::uint64_t downloaded = 0, secondBytes = 0, bytesPerSecond = 0;
  std::uint64_t lastReport = platform::GetTickCount64();
  std::uint64_t lastSecond = lastReport;
  bool writeFailed = false;
  bool overran = false;
  CStreamDigest digest;
  async_http_client::HttpClient client(url);
  client.SetConnectTimeout(kConnectTimeoutMs);
  // A second request, written whole into the freshly truncated file.
  const async_http_client::Response response = client.Get(
      MakeDownloadHeaders(),
      [&](const char* data, std::size_t size) {
        if (stopped()) return false;
        // The probe announced the size: not a byte past it is written.
        if (total > 0 && size > total - std::min(downloaded, total)) {
          overran = true;
          return false;
        }
        downloaded += size;
        secondBytes += size;
        if (!WriteAll(file.get(), data, size)) {
          writeFailed = true;
          return false;
        }
        // The digest sees exactly the bytes written, in order, so it describes the file when the
        // transfer completes.
        digest.Add(data, size);
        bool answer = true;
        const std::uint64_t now = platform::GetTickCount64();
        if (now - lastReport >= kReportIntervalMs) {
          lastReport = now;
          // Example: 2500000 of 10000000 bytes gives 25; an unknown total keeps the percentage at
          // 0.
          const auto percent =
              total ? static_cast<std::int32_t>(static_cast<double>(downloaded) / static_cast<double>(total) * 100.0) : 0;
          // A false from progress ends the transfer after this block was written; the speed passed
          // is the previous window's.
          answer = !progress || progress(percent, static_cast<std::int32_t>(bytesPerSecond));
        }
        // A window closes at the first block at least 1000 ms after the last close, so the speed
        // is one window's bytes, not an average.
        if (now - lastSecond >= kSpeedIntervalMs) {
          lastSecond = now;
          bytesPerSecond = secondBytes;
          secondBytes = 0;
        }
        return answer;
      },
      [&client, &stopped](std::uint64_t, std::uint64_t) {
        if (stopped()) client.Cancel();
      });
  // The handle is released before the file is measured or deleted below, since it was opened
  // without sharing.
  file.reset();
  const std::string md5 = digest.FinishHex();

  if (writeFailed) {
    LOG_ERROR(L"工具文件写入失败，已删除: {}", path);
    Utility::DeleteFileNoRedirect(path);
    return path;
  }
  if (overran) {
    LOG_ERROR(L"工具文件超过服务器告知的 {} 字节，已停止并删除: {}", total, path);
    Utility::DeleteFileNoRedirect(path);
    return path;
  }
  const int status = response.Data() ? response.Data()->status : -1;
  // Example: curl code 0, status 200, total and downloaded both 10000000 writes "10000000
  // <md5>\n"; a short or stopped transfer leaves no record, so ToolRunVerdict reports the file
  // incomplete.
  if (response.CurlCode() == 0 && status == 200 && total > 0 && downloaded == total) {
    // The digest of the bytes written, taken while they came; the file must hold exactly them.
    if (!md5.empty() && Utility::GetFileSize(path) == total)
      WriteTextFile(RecordPath(path), std::to_string(total) + " " + md5 + "\n");
  } else {
    LOG_WARN(L"工具文件下载未完成: HTTP {}，传输码 {}，{}/{} 字节", status, response.CurlCode(), downloaded, total);
  }
  return path;
}

namespace toolbox {

// A URL without an https authority never matches; a configured address without one yields nullopt
// and so cannot equal the URL's value.
bool IsMakerToolUrl(const std::string& url) {
  const std::optional<std::string> authority = maker_settings::HttpsAuthority(url);
  if (!authority) return false;
  for (const std::wstring& base :
       {maker_settings::AppServerUrl(), maker_settings::WebManageUrl(), maker_settings::ProductPageUrl()})
    if (maker_settings::HttpsAuthority(WideToUtf8(base)) == authority) return true;
  return false;
}

// Parses "<size> <md5>" from at most 128 bytes; a size of 0 or below, or a missing digest word,
// counts as no record. The digest is read but not compared here.
std::int64_t CompletedSize(const std::wstring& path) {
  const std::string record = ReadSmallFile(RecordPath(path), 128);
  std::int64_t size = -1;
  char md5[40] = {};
  long long value = 0;
  // %32s stores at most 32 characters plus the terminator in the 40-byte buffer.
  if (std::sscanf(record.c_str(), "%lld %32s", &value, md5) == 2 && value > 0) size = value;
  return size;
}

// The size is compared first, so a wrong-sized file is rejected before it is hashed.
bool MatchesCompletionRecord(const std::wstring& path) {
  const std::string record = ReadSmallFile(RecordPath(path), 128);
  long long size = 0;
  char md5[40] = {};
  if (std::sscanf(record.c_str(), "%lld %32s", &size, md5) != 2 || size <= 0) return false;
  if (Utility::GetFileSize(path) != static_cast<std::uint64_t>(size)) return false;
  std::string actual;
  // The comparison is exact, letter case included.
  return Utility::GetFileMd5(path, actual, {}) && actual == md5;
}

bool FetchToolSignature(const std::string& url, const std::wstring& path, const ToolDownloadStop& stop) {
  // Any old signature goes first, so a failed fetch leaves none beside the file.
  Utility::DeleteFileNoRedirect(SignaturePath(path));
  std::string body;
  async_http_client::HttpClient client(url + ".sig");
  client.SetConnectTimeout(kConnectTimeoutMs);
  const async_http_client::Response response = client.Get(
      MakeDownloadHeaders(),
      [&body](const char* data, std::size_t size) {
        // Example: 4000 bytes held and a 200-byte block arriving: 4200 > 4096 aborts the transfer
        // and the function returns false.
        if (body.size() + size > kMaxSignatureBytes) return false;
        body.append(data, size);
        return true;
      },
      [&client, &stop](std::uint64_t, std::uint64_t) {
        if (stop && stop()) client.Cancel();
      });
  const int status = response.Data() ? response.Data()->status : -1;
  // An empty body also fails, so no empty signature is written.
  if (response.CurlCode() != 0 || status != 200 || body.empty()) return false;
  return WriteTextFile(SignaturePath(path), body);
}

// The cheapest checks come first: URL, presence, then the record (which hashes the file), then the
// trust check.
ToolVerdict ToolRunVerdict(const std::string& url, const std::wstring& path) {
  if (!IsMakerToolUrl(url)) return ToolVerdict::kForeignUrl;
  if (!Utility::PathFileExistsNoRedirect(path)) return ToolVerdict::kNoFile;
  if (!MatchesCompletionRecord(path)) return ToolVerdict::kIncomplete;
  if (platform::VerifyFileTrust(path.c_str()) != ERROR_SUCCESS) return ToolVerdict::kUntrusted;
  return ToolVerdict::kRun;
}

// Each deletion is attempted on its own and its result ignored.
void DiscardToolFile(const std::wstring& path) {
  Utility::DeleteFileNoRedirect(path);
  Utility::DeleteFileNoRedirect(RecordPath(path));
  Utility::DeleteFileNoRedirect(SignaturePath(path));
}

}  // namespace toolbox
