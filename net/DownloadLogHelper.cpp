/*
 * Builds and sends the download log. UploadDownloadLog logs the call and runs Upload inside a
 * catch-all. Upload reads the version text and machine code from the account module, builds the
 * record with a fresh 32-character nonce, wraps and signs it, and POSTs it as JSON to the log
 * service with the headers from MakeDownloadHeadersFor. The two builders take every input as an
 * argument and read no other state, so they can be checked on their own.
 */
#include "net/DownloadLogHelper.h"

#include <exception>

#include "Utility/CjNlohmannJson.h"
#include "Utility/DigestText.h"
#include "Utility/Format.h"
#include "Utility/RandomText.h"
#include "Utility/TextConvert.h"
#include "net/AccountModuleBridge.h"
#include "net/DownloadHeaders.h"
#include "net/HttpClient.h"
#include "net/MakerSettings.h"
#include "platform/core/DebugOutput.h"
#include "platform/core/LocalTime.h"

namespace DownloadLogHelper {

namespace {

// One line of the developer's log: "[local time][DownloadLogHelper.cpp:line] message". It goes
// to the debug output (the debug console exists but nothing in the program opens it).
template <typename... Args>
void LogLine(int line, const wchar_t* format, const Args&... args) {
  SYSTEMTIME now{};
  platform::GetLocalTime(&now);
  // The %02d and %03d fields pad the parts, e.g. month 3 becomes "03" and 45 ms becomes "045".
  const std::wstring prefix = FormatWString(L"[%d-%02d-%02d %02d:%02d:%02d.%03d][DownloadLogHelper.cpp:%d] ", now.wYear,
                                            now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                                            now.wMilliseconds, line);
  platform::OutputDebugStringW((prefix + FormatWString(format, args...)).c_str());
}

// Constructing a std::wstring from a null pointer is undefined, so a null product string becomes
// empty text.
std::wstring Text(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

void Upload(const std::string& fileUrl, const std::string& downloadMode, std::uint64_t fileSize,
            std::int64_t startTime, std::int64_t endTime, std::uint64_t downloadedSize, std::int32_t status) {
  IAccountProduct* product = AccountModuleBridge::Instance().GetProduct();
  // Without a product, both texts are empty and the log is still sent.
  const std::string versionText = product ? WideToUtf8(Text(product->GetVersionText())) : std::string();
  const std::string machineCode = product ? WideToUtf8(Text(product->GetMachineCode())) : std::string();

  LogLine(__LINE__, L"构建下载日志JSON数据");
  // A new nonce on each call makes two logs of the same download differ in record text and
  // signature.
  const std::string record = BuildRecordText(fileUrl, downloadMode, fileSize, startTime, endTime, downloadedSize,
                                             status, machineCode, GetRandomStringA(32));
  const std::string envelope = BuildEnvelopeText(record, versionText, maker_settings::QuerySignKey());

  const std::string url = maker_settings::LogServiceUrl(kUploadPath);
  LogLine(__LINE__, L"日志上传URL: %s", Utf8ToWide(url));
  // An empty URL means no log service address could be formed; nothing is sent.
  if (url.empty()) {
    LogLine(__LINE__, L"日志上传失败，日志服务地址不是HTTPS: %s", maker_settings::LogServerUrl());
    return;
  }
  async_http_client::HttpClient client(url);
  client.SetConnectTimeout(kConnectTimeoutMs);
  client.SetTimeout(maker_settings::LogUploadTimeoutMs());

  LogLine(__LINE__, L"发送日志上传请求");
  // The token header is added only when this URL is an HTTPS maker address.
  const async_http_client::Headers headers = MakeDownloadHeadersFor(url);
  const auto response = client.Post(headers, envelope, "application/json");
  // A response without data counts as status -1, which is logged as a failure.
  const std::int32_t httpStatus = response.Data() ? response.Data()->status : -1;
  LogLine(__LINE__, L"日志上传响应状态: %d", httpStatus);
  if (httpStatus == 200) {
    LogLine(__LINE__, L"日志上传成功");
  } else {
    LogLine(__LINE__, L"日志上传失败，状态码: %d", httpStatus);
  }
}

}  // namespace

std::string BuildRecordText(const std::string& fileUrl, const std::string& downloadMode, std::uint64_t fileSize,
                            std::int64_t startTime, std::int64_t endTime, std::uint64_t downloadedSize,
                            std::int32_t status, const std::string& machineCode, const std::string& nonce) {
  CjNlohmannJson record(false);
  record.SetString("file_url", fileUrl);
  record.SetString("download_mode", downloadMode);
  // Numbers go in as decimal text, e.g. a size of 1048576 becomes the string "1048576", so every
  // member of the record is a string.
  record.SetString("file_size", std::to_string(fileSize));
  record.SetString("start_time", std::to_string(startTime));
  record.SetString("end_time", std::to_string(endTime));
  record.SetString("downloaded_size", std::to_string(downloadedSize));
  record.SetString("status", std::to_string(status));
  record.SetString("m_id", machineCode);
  record.SetString("nonce_str", nonce);
  // The signature is computed over exactly this compact text, so the receiver must check it
  // against the same bytes.
  return WideToUtf8(record.ToString(-1));
}

std::string BuildEnvelopeText(const std::string& recordText, const std::string& versionText,
                              const std::string& signKey) {
  CjNlohmannJson envelope(false);
  envelope.SetString("source_sys", versionText);
  envelope.SetString("data", recordText);
  // The key itself is never sent; only its digest combined with the record text is.
  envelope.SetString("sign", Md5Hex((recordText + signKey).c_str(), 0));
  return WideToUtf8(envelope.ToString(-1));
}

void UploadDownloadLog(const std::string& fileUrl, std::string downloadMode, std::uint64_t fileSize,
                       std::int64_t startTime, std::int64_t endTime, std::uint64_t downloadedSize,
                       std::int32_t status) {
  // Best effort: whatever goes wrong ends here, in a log line.
  try {
    // This line is inside the try, so a failure in formatting or text conversion is caught too.
    LogLine(__LINE__, L"UploadDownloadLog - 开始上传下载日志，URL: %s，模式: %s，文件大小: %zu，已下载: %zu，状态: %d",
            Utf8ToWide(fileUrl), Utf8ToWide(downloadMode), fileSize, downloadedSize, status);
    Upload(fileUrl, downloadMode, fileSize, startTime, endTime, downloadedSize, status);
  } catch (const std::exception& error) {
    // Errors from the account module, the client or JSON writing end here; the caller never sees
    // them.
    LogLine(__LINE__, L"日志上传失败，%s", Utf8ToWide(error.what()));
  } catch (...) {
    LogLine(__LINE__, L"日志上传失败");
  }
}

}  // namespace DownloadLogHelper
