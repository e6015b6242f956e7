/*
 * Builds a signed JSON request listing the hardware ids, posts it to the application server's
 * driver list endpoint, and turns the reply into a map from each requested id to its usable driver
 * packages. SetDevices and SetSystemTag fill the state that Query reads, so they come before it.
 * Query maps each failure stage to a result code and stores a text that GetErrorText returns. The
 * reply is read into a map of its own, which is copied into the caller's only after the whole
 * result has been read.
 */
#include "RUV/CBLLDriverQuery.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "Utility/CjNlohmannJson.h"
#include "Utility/DigestText.h"
#include "Utility/RandomText.h"
#include "Utility/TextConvert.h"
#include "net/HttpClient.h"
#include "net/MakerSettings.h"
#include "platform/net/WebOnly.h"

namespace {

using nlohmann::json;

constexpr std::int32_t kNoResponse = -1;
constexpr std::int32_t kBadResult = -2;

// Thrown while reading "result" when a part has another JSON type than expected.
struct SBadResult {};

// True only for exactly 32 hexadecimal digits, in either case; an empty text is rejected here and
// allowed separately by the caller.
bool IsMd5Text(const std::wstring& text) {
  if (text.size() != 32) return false;
  for (wchar_t c : text)
    if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'))) return false;
  return true;
}

// A member as text: a string as it is, a number in decimal; anything else (or missing) empty.
std::wstring TextMember(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end()) return {};
  if (it->is_string()) return Utf8ToWide(it->get<std::string>());
  if (it->is_number()) return Utf8ToWide(it->dump());
  return {};
}

// The size as a whole number, also when the server sends it as decimal text; 0 otherwise.
std::int64_t SizeMember(const json& object) {
  const auto it = object.find("size");
  if (it == object.end()) return 0;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0
                                                                                        : static_cast<std::int64_t>(value);
  }
  if (!it->is_string()) return 0;
  const std::string text = it->get<std::string>();
  // At most 18 digits keeps the value below 10^18, under the int64 maximum, so the loop cannot
  // overflow; "4096" gives 4096, while "-1" or "1e3" give 0.
  if (text.empty() || text.size() > 18) return 0;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

// A non-object element throws SBadResult, which Query turns into -2 for the whole reply; members
// of a wrong type only come back empty or 0.
DriverPackageInfo ReadPackage(const json& object) {
  if (!object.is_object()) throw SBadResult{};
  DriverPackageInfo package;
  package.device_id = TextMember(object, "device_id");
  package.url = TextMember(object, "url");
  package.md5 = TextMember(object, "md5");
  package.size = SizeMember(object);
  package.name = TextMember(object, "name");
  package.version = TextMember(object, "version");
  package.date = TextMember(object, "date");
  package.manufacturer = TextMember(object, "manufacturer");
  package.class_name = TextMember(object, "class");
  return package;
}

}  // namespace

CBLLDriverQuery::CBLLDriverQuery(const std::wstring& machineId, const std::wstring& versionText)
    : machineId_(machineId), versionText_(versionText) {}

CBLLDriverQuery::~CBLLDriverQuery() = default;

bool CBLLDriverQuery::SetDevices(const std::vector<std::wstring>& hardwareIds) {
  // An empty list returns false and leaves the previous list in place.
  if (hardwareIds.empty()) return false;
  hardwareIds_ = hardwareIds;
  return true;
}

bool CBLLDriverQuery::SetSystemTag(const std::wstring& tag) {
  // Any other tag returns false and keeps the stored tag, which is empty until one is accepted.
  for (const wchar_t* accepted : {L"10.0x64", L"10.0x86", L"6.1x64", L"6.1x86"}) {
    if (tag == accepted) {
      systemTag_ = tag;
      return true;
    }
  }
  return false;
}

std::wstring CBLLDriverQuery::GetErrorText() const { return errorText_; }

std::string CBLLDriverQuery::Sign(const json& request) const {
  json signed_members = json::object();
  // A member missing from the request is signed as an empty string, so the signed object always
  // has these four keys.
  for (const char* name : {"m_id", "nonce_str", "system", "version_information"}) {
    const auto it = request.find(name);
    signed_members[name] = it != request.end() ? *it : json("");
  }
  // nlohmann's object keeps its keys sorted, so the dump lists the four members in byte order, and
  // the key is appended with no separator.
  const std::string text = signed_members.dump() + maker_settings::JsonSignKey();
  return Md5HexOfBytes(text.data(), static_cast<std::int32_t>(text.size()), 0);
}

std::int32_t CBLLDriverQuery::Query(DriverPackageMap& packages) {
  std::string body;
  try {
    json request = json::object();
    request["m_id"] = WideToUtf8(machineId_);
    request["version_information"] = WideToUtf8(versionText_);
    request["nonce_str"] = WideToUtf8(GetRandomString(32));
    request["system"] = WideToUtf8(systemTag_);
    // Signed before device_arr is added: the signature covers only the four header members, and
    // sign itself is left out.
    request["sign"] = Sign(request);
    json ids = json::array();
    for (const std::wstring& id : hardwareIds_) ids.push_back(WideToUtf8(id));
    json device = json::object();
    device["id"] = "";
    device["compatible_ids"] = json::array();
    device["hardware_ids"] = std::move(ids);
    request["device_arr"] = json::array({std::move(device)});
    body = request.dump();
  } catch (const std::exception&) {
    errorText_ = L"HTTP响应无效";
    return kNoResponse;
  }

  async_http_client::Response response;
  try {
    async_http_client::HttpClient client(WideToUtf8(maker_settings::AppServerUrl()) + "Index/Driver/list");
    response = client.Post(body, "application/json");
  } catch (const async_http_client::LibcurlRuntimeError& error) {
    errorText_ = L"网络异常";
    // A libcurl error with no positive code is reported as CURLE_FAILED_INIT, so a transfer
    // failure never reads as 0 or as one of the negative results.
    return error.Code() > 0 ? error.Code() : static_cast<std::int32_t>(CURLE_FAILED_INIT);
  } catch (const std::exception&) {
    errorText_ = L"HTTP响应无效";
    return kNoResponse;
  }
  if (response.CurlCode() != 0) {
    errorText_ = L"网络异常";
    return response.CurlCode();
  }
  if (!response.IsValid()) {
    errorText_ = L"HTTP响应无效";
    return kNoResponse;
  }
  if (response.Data()->status != 200) {
    errorText_ = L"网页访问失败";
    return response.Data()->status;
  }

  const json reply = ParseOutsideJson(response.Data()->body);
  // A parse failure shows as a discarded value; all three members must be present, and code must
  // be an integer, before any of them is read.
  if (reply.is_discarded() || !reply.is_object() || !reply.contains("code") || !reply.contains("result") ||
      !reply.contains("msg") || !reply["code"].is_number_integer() || !reply["msg"].is_string()) {
    errorText_ = L"返回数据异常";
    return kNoResponse;
  }
  const json& codeValue = reply["code"];
  // The code is checked against the int32 range before narrowing: 4294967296 or -3000000000 is
  // rejected with -1 instead of wrapping into some other code.
  const bool fits = codeValue.is_number_unsigned()
                        ? codeValue.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT32_MAX)
                        : codeValue.get<std::int64_t>() >= INT32_MIN && codeValue.get<std::int64_t>() <= INT32_MAX;
  if (!fits) {
    errorText_ = L"返回数据异常";
    return kNoResponse;
  }
  const auto code = static_cast<std::int32_t>(codeValue.get<std::int64_t>());
  if (code != 200) {
    errorText_ = Utf8ToWide(reply["msg"].get<std::string>());
    return code != 0 ? code : kNoResponse;
  }

  // Filled apart from the caller's map, so a reply that fails partway changes nothing there.
  DriverPackageMap answered;
  try {
    const json& result = reply["result"];
    if (!result.is_array()) throw SBadResult{};
    if (result.empty()) {
      errorText_ = L"Result数据为空";
      return kBadResult;
    }
    const json& first = result.front();
    if (!first.is_object()) throw SBadResult{};
    if (!first.contains("data")) {
      errorText_ = L"Result中，不包含data对象";
      return kBadResult;
    }
    const json& data = first["data"];
    if (!data.is_object()) throw SBadResult{};
    // Walks the requested ids, not the reply's keys: each is looked up by its exact UTF-8 form,
    // and keys nobody asked for are ignored.
    for (const std::wstring& id : hardwareIds_) {
      const auto it = data.find(WideToUtf8(id));
      if (it == data.end()) continue;
      if (!it->is_array()) throw SBadResult{};
      std::vector<DriverPackageInfo> list;
      for (const json& element : *it) {
        DriverPackageInfo package = ReadPackage(element);
        // A package to be fetched from anything but http(s) is not one.
        const bool fetchable = package.url.empty() || platform::net::IsWebUrl(package.url);
        // A package whose md5 is neither empty nor 32 hexadecimal digits is dropped without
        // failing the reply.
        if (fetchable && (package.md5.empty() || IsMd5Text(package.md5))) list.push_back(std::move(package));
      }
      // An id whose packages were all dropped gets no entry, so it reads the same as an id the
      // reply did not answer.
      if (!list.empty()) answered[id] = std::move(list);
    }
  } catch (const SBadResult&) {
    errorText_ = L"解析Result数据失败";
    return kBadResult;
  } catch (const std::exception&) {
    errorText_ = L"解析Result数据失败";
    return kBadResult;
  }
  // Each answered id replaces its whole list in the caller's map; entries for other ids stay as
  // they were.
  for (auto& [id, list] : answered) packages[id] = std::move(list);
  return 0;
}
