#include "RUV/CBLLFileDownloader.h"

#include <algorithm>
#include <limits>

#include "Utility/PathFileDisk.h"
#include "Utility/TextConvert.h"
#include "Utility/UtilityFileSystem.h"
#include "Utility/UtilityText.h"
#include "net/HttpClient.h"
#include "platform/core/Handles.h"
#include "platform/fs/FileApi.h"

namespace {

constexpr std::int32_t kNotSet = -2;
constexpr std::int32_t kWriteFailed = -3;
constexpr std::int32_t kCancelled = -99;
constexpr std::int32_t kNoResponse = -1;

// libcurl hands the body over in pieces of its receive buffer (16 KiB unless set); a larger one
// means far fewer reads, writes and wake-ups for a large file.
constexpr std::int32_t kReceiveBufferBytes = 512 * 1024;

// The HTTP client with the larger receive buffer.
class CDownloadClient : public async_http_client::HttpClient {
 public:
  explicit CDownloadClient(const std::string& url) : HttpClient(url) {
    SetReceiveBufferBytes(kReceiveBufferBytes);
  }
};

// Thrown from the transfer's progress function to end a transfer that a cancel found idle.
struct SCancelled {};

bool EqualsIgnoringAsciiCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool IsPlainName(const std::wstring& name) {
  return name != L"." && name != L".." && name.find_first_of(L"\\/:") == std::wstring::npos;
}

class CFileHandle {
 public:
  explicit CFileHandle(HANDLE handle) : handle_(handle) {}
  ~CFileHandle() { Close(); }
  CFileHandle(const CFileHandle&) = delete;
  CFileHandle& operator=(const CFileHandle&) = delete;
  HANDLE Get() const { return handle_; }
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  void Close() {
    if (Valid()) platform::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

}  // namespace

bool DownloadChunkSink::operator()(const char* data, std::size_t size) {
  // More than the size asked for is never written: the transfer ends at the first such chunk.
  if (downloader_.expectedSize_ > 0 && size > downloader_.expectedSize_ - std::min(received_, downloader_.expectedSize_)) {
    overran_ = true;
    return false;
  }
  received_ += size;
  DWORD written = 0;
  if (!platform::WriteFile(file_, data, static_cast<DWORD>(size), &written, nullptr) || written != size)
    writeFailed_ = true;
  digest_.Add(data, size);
  // Each chunk is handed to the file at once (no buffer of ours holds it), so it is flushed.
  if (downloader_.progress_ && downloader_.expectedSize_ > 0) {
    const double percent =
        static_cast<double>(received_) / static_cast<double>(downloader_.expectedSize_) * 100.0;
    const double limit = static_cast<double>(std::numeric_limits<std::int32_t>::max());
    downloader_.progress_(static_cast<std::int32_t>(percent < limit ? percent : limit));
  }
  return !writeFailed_ && !downloader_.CancelRequested();
}

CBLLFileDownloader::CBLLFileDownloader() = default;

CBLLFileDownloader::CBLLFileDownloader(const std::wstring& url) : url_(url) {}

CBLLFileDownloader::~CBLLFileDownloader() = default;

void CBLLFileDownloader::Reset() {
  saveDir_.clear();
  fileName_.clear();
  cancel_.store(false);
  cancelCheck_ = nullptr;
  progress_ = nullptr;
}

void CBLLFileDownloader::SetUrl(const std::wstring& url) { url_ = url; }

void CBLLFileDownloader::SetSaveDir(const std::wstring& folder) { saveDir_ = Utility::AppendPathSeparator(folder, L'\\'); }

void CBLLFileDownloader::SetSaveFileName(const std::wstring& name) { fileName_ = name; }

void CBLLFileDownloader::SetFileSize(std::uint64_t size) { expectedSize_ = size; }

void CBLLFileDownloader::SetProgressCallback(ProgressCallback callback) { progress_ = std::move(callback); }

void CBLLFileDownloader::SetCancelCheck(std::function<bool()> check) { cancelCheck_ = std::move(check); }

void CBLLFileDownloader::Cancel() { cancel_.store(true); }

bool CBLLFileDownloader::CancelRequested() {
  if (!cancel_.load() && cancelCheck_ && cancelCheck_()) cancel_.store(true);
  return cancel_.load();
}

std::wstring CBLLFileDownloader::GetErrorText() const { return errorText_; }

std::int32_t CBLLFileDownloader::Download(std::wstring& digest) {
  if (url_.empty()) {
    errorText_ = L"未设置下载链接";
    return kNotSet;
  }
  if (saveDir_.empty()) {
    errorText_ = L"未设置保存路径";
    return kNotSet;
  }
  if (fileName_.empty()) {
    errorText_ = L"未设置保存文件名";
    return kNotSet;
  }
  if (!IsPlainName(fileName_)) {
    errorText_ = L"保存文件名无效";
    return kNotSet;
  }
  CreateDirectoryRecursive(saveDir_.c_str());
  const std::wstring path = saveDir_ + fileName_;

  // A link where the file belongs is never taken for the file nor written through: only the link
  // goes, and the file is made in its place.
  if (Utility::IsLink(path)) platform::DeleteFileW(path.c_str());
  if (platform::PathFileExistsW(path.c_str()) && Utility::GetFileSize(path) == expectedSize_) {
    // A file of the right size is taken only when its bytes have the digest asked for: a file
    // cut short and padded, or another file of that size, is fetched again.
    std::string hex;
    const bool hashed = !digest.empty() &&
                        Utility::GetFileMd5(path, hex, [this](std::uint64_t, std::uint64_t) { return !CancelRequested(); });
    if (CancelRequested()) {
      errorText_ = L"用户取消";
      return kCancelled;
    }
    if (hashed && EqualsIgnoringAsciiCase(Utf8ToWide(hex), digest)) {
      if (progress_) progress_(100);
      return 0;
    }
    platform::DeleteFileW(path.c_str());
  }

  CFileHandle file(Utility::CreateFileNoLink(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS));
  if (!file.Valid()) {
    errorText_ = L"写入文件失败";
    return kWriteFailed;
  }

  CStreamDigest digestWork;
  std::uint64_t received = 0;
  DownloadChunkSink sink(received, file.Get(), digestWork, *this);
  async_http_client::Response response;
  bool transferFailed = false;
  std::int32_t failureCode = 0;
  try {
    CDownloadClient client(WideToUtf8(url_));
    // libcurl calls this about once a second while no data arrives, so a cancel also ends a
    // transfer that has stalled.
    const async_http_client::ProgressFunction watchCancel = [this](std::uint64_t, std::uint64_t) {
      if (CancelRequested()) throw SCancelled{};
    };
    response = client.Get([&sink](const char* data, std::size_t size) { return sink(data, size); }, watchCancel);
  } catch (const SCancelled&) {
    // Reported below as a cancel.
  } catch (const async_http_client::LibcurlRuntimeError& error) {
    transferFailed = true;
    failureCode = error.Code() > 0 ? error.Code() : static_cast<std::int32_t>(CURLE_FAILED_INIT);
  } catch (const std::exception&) {
    transferFailed = true;
    failureCode = kNoResponse;
  }
  file.Close();

  const std::string hex = digestWork.FinishHex();

  if (CancelRequested()) {
    errorText_ = L"用户取消";
    return kCancelled;
  }
  if (sink.WriteFailed()) {
    errorText_ = L"写入文件失败";
    return kWriteFailed;
  }
  if (sink.Overran()) {
    errorText_ = L"网络异常";
    return static_cast<std::int32_t>(CURLE_FILESIZE_EXCEEDED);
  }
  if (transferFailed) {
    errorText_ = failureCode > 0 ? L"网络异常" : L"HTTP响应无效";
    return failureCode;
  }
  if (response.CurlCode() != 0) {
    errorText_ = L"网络异常";
    return response.CurlCode();
  }
  if (response.IsValid()) {
    const std::int32_t status = response.Data()->status;
    if (status == 200 && expectedSize_ > 0 && sink.Received() < expectedSize_) {
      // The server said the file is complete, but it is shorter than the file asked for.
      errorText_ = L"网络异常";
      return static_cast<std::int32_t>(CURLE_PARTIAL_FILE);
    }
    if (status == 200) {
      digest = Utf8ToWide(hex);
      if (progress_) progress_(100);
      return 0;
    }
    errorText_ = L"网页访问失败";
    return status;
  }
  errorText_ = L"HTTP响应无效";
  return kNoResponse;
}
