/*
 * Asks the maker API for one resource record per key and turns each outcome into a Reply;
 * FailureOf then maps a non-OK reply to a log line and what to show. KeysFor lists the keys in
 * request order from the image's install type and architecture. Request signs the query, issues a
 * GET, checks the status, the JSON shape, "code" and "result" in that order, and copies the
 * record's members, keeping the record only when IsUsableRecord passes. Request catches every
 * exception and reports it as kStdException or kOtherException.
 */
#include "UI/ResourceRecordRequest.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include <nlohmann/json.hpp>

#include "RUV/RUVUtil.h"
#include "UI/OnlineRenewDownload.h"
#include "Utility/CjNlohmannJson.h"
#include "Utility/ScopeGuard.h"
#include "Utility/TextConvert.h"
#include "net/DownloadHeaders.h"
#include "net/HttpClient.h"
#include "net/MakerSettings.h"
#include "net/PartFileDownload.h"
#include "net/RequestSign.h"
#include "platform/net/WebOnly.h"

namespace resource_record {

namespace {

using json = nlohmann::json;

constexpr int kConnectTimeoutMs = 4000;

// A string member of the record, "" when missing or of another type.
std::string TextMember(const json& object, const char* name) {
  const auto it = object.find(name);
  // A member of the wrong type yields "", which IsUsableRecord then rejects.
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::vector<std::string> KeysFor(const SelectedSystemImageInfo& image, const std::string& peKey) {
  std::vector<std::string> keys = {"boot", peKey};
  const int kind = RUVUtil::ParseInstallSystemType(image.system_val);
  const int arch = RUVUtil::ParseArchType(image.image.arch);
  // Only install type 1 takes the Windows 7 lists; any other type with architecture 2 or 1 takes
  // the two Windows 10 driver keys. For example, type 1 with architecture 2 gives 10 keys, and an
  // unknown architecture gives 4.
  if (kind == 1 && arch == 2)
    keys.insert(keys.end(), {"win7-fix-KB4490628-x64", "Windows6.1-KB2990941-v3-x64", "Windows6.1-KB3087873-v2-x64",
                             "win7-fix-KB4474419-v3-x64", "Devices_Win7x64_db", "Devices_Win7x64_7z"});
  else if (kind == 1 && arch == 1)
    keys.insert(keys.end(), {"win7-fix-KB4490628-x86", "Windows6.1-KB2990941-v3-x86", "Windows6.1-KB3087873-v2-x86",
                             "win7-fix-KB4474419-v3-x86", "Devices_Win7x86_db", "Devices_Win7x86_7z"});
  else if (arch == 2)
    keys.insert(keys.end(), {"Devices_Win10x64_db", "Devices_Win10x64_7z"});
  else if (arch == 1)
    keys.insert(keys.end(), {"Devices_Win10x86_db", "Devices_Win10x86_7z"});
  keys.insert(keys.end(), {"DaemonX64_v1.1", "DaemonX86_v1.1"});
  return keys;
}

bool IsUsableRecord(const ResourceFileInfo& record) {
  // All four conditions must hold; a size of 0 also marks a missing or non-integer "file_size".
  const bool web = platform::net::IsWebUrl(record.url);
  return online_renew::IsPlainResourceFileName(record.file_name) && part_download::IsHex32(record.file_md5) && web &&
         record.file_size > 0;
}

SAnswer Request(const std::string& key, const std::function<void(async_http_client::HttpClient*)>& track) {
  SAnswer answer;
  try {
    const ApiParams params = MakeSignedParams({{"val", key}});
    const std::string url =
        WideToUtf8(maker_settings::AppServerUrl()) + "Index/Winre/getOtherSourceV2?" + JoinQueryParams(params);
    async_http_client::HttpClient client(url);
    client.SetConnectTimeout(kConnectTimeoutMs);
    if (track) track(&client);
    // The guard is declared after the client, so it runs first on every exit, early returns and
    // throws included, and the tracker gets null before the client is destroyed.
    ScopeGuard untrack([&track] {
      if (track) track(nullptr);
    });
    const async_http_client::Response response = client.Get(MakeDownloadHeadersFor(url));
    // No response data gives -1, which fails the status check; a non-zero curl code is also
    // reported as kStatus.
    const int status = response.Data() ? response.Data()->status : -1;
    if (status != 200 || response.CurlCode() != 0) {
      answer.reply = Reply::kStatus;
      return answer;
    }
    const json reply = ParseOutsideJson(response.Data()->body);
    if (reply.is_discarded() || !reply.is_object()) {
      answer.reply = Reply::kNotJson;
      return answer;
    }
    const auto code = reply.find("code");
    // "code" must be an integer equal to 200; a string or a floating value is kCode.
    if (code == reply.end() || !code->is_number_integer() || code->get<std::int64_t>() != 200) {
      answer.reply = Reply::kCode;
      return answer;
    }
    const auto result = reply.find("result");
    if (result == reply.end() || !result->is_object()) {
      answer.reply = Reply::kNoResult;
      return answer;
    }
    ResourceFileInfo& record = answer.record;
    record.key = key;
    record.url = TextMember(*result, "url");
    record.file_name = TextMember(*result, "file_name");
    record.file_md5 = TextMember(*result, "file_md5");
    const auto size = result->find("file_size");
    // Only an unsigned integer is taken; a negative or floating size leaves 0, which makes the
    // record unusable.
    if (size != result->end() && size->is_number_unsigned()) record.file_size = size->get<std::uint64_t>();
    // The later steps build paths and requests from the record: only a sound one is kept.
    answer.reply = IsUsableRecord(record) ? Reply::kOk : Reply::kUnusable;
    // Only a kept record's URL is noted.
    if (answer.reply == Reply::kOk) NoteMakerNamedUrls(url, {record.url});
  } catch (const std::exception& e) {
    answer.reply = Reply::kStdException;
    answer.error = e.what();
  } catch (...) {
    answer.reply = Reply::kOtherException;
  }
  return answer;
}

SFailure FailureOf(const SAnswer& answer, const std::string& key, bool cancelled,
                   const std::function<bool()>& reachable) {
  SFailure failure;
  static constexpr wchar_t kRequestFailed[] = L"请求网络数据失败";
  static constexpr wchar_t kParseFailed[] = L"解析网络数据失败";
  switch (answer.reply) {
    case Reply::kOk:
      break;
    case Reply::kStatus:
      // For a cancelled run a refused request is logged only, and reachable is not asked.
      if (cancelled) {
        failure.logLine = L"请求WSS失败";
      } else if (!reachable()) {
        failure.logLine = L"请求WSS资源失败：" + Utf8ToWide(key) + L"，本地网络不可用！";
        // A network that cannot be reached shows the network panel rather than a text, so shown
        // stays null.
        failure.networkDown = true;
      } else {
        failure.logLine = L"请求WSS失败";
        failure.shown = kRequestFailed;
      }
      break;
    case Reply::kNotJson:
    case Reply::kNoResult:
      failure.logLine = L"解析JSON错误";
      failure.shown = kParseFailed;
      break;
    case Reply::kCode:
      failure.logLine = L"请求WSS失败";
      failure.shown = kRequestFailed;
      break;
    case Reply::kUnusable:
      failure.logLine = L"资源信息不合格：" + Utf8ToWide(key);
      failure.shown = kParseFailed;
      break;
    case Reply::kStdException:
      failure.logLine = L"标准异常，请求WSS失败：" + Utf8ToWide(answer.error);
      failure.shown = kRequestFailed;
      break;
    case Reply::kOtherException:
      failure.logLine = L"非标准异常，请求WSS失败";
      failure.shown = kRequestFailed;
      break;
  }
  return failure;
}

}  // namespace resource_record
