#pragma once
// Asks the maker's API which driver packages it holds for a list of device hardware ids
// (POST "Index/Driver/list" on the application server, a signed JSON body). Synchronous; the
// object is used on one thread.
//
// Query's result (32-bit) and the error text it leaves (GetErrorText; a success leaves it):
//   0            the reply was read; the map holds, for every listed id the reply answers with
//                at least one usable package, the list of its packages in reply order
//   >0 CURLcode  the transfer failed ("网络异常")
//   HTTP status  the server answered with a status other than 200 ("网页访问失败")
//   -1           no response ("HTTP响应无效"); a body that is not a JSON object with "code"
//                (an integer), "msg" (a text) and "result" ("返回数据异常")
//   the code     the reply's "code" is not 200: its "msg" text (a code of 0 gives -1 instead, so
//                a refusal never reads as success)
//   -2           "result" empty ("Result数据为空"); its first element has no "data"
//                ("Result中，不包含data对象"); "result", "data" or a package list of another
//                JSON type ("解析Result数据失败")
// The map is changed only on result 0 (entries of the answered ids are set; others stay).
// Nothing is logged and no exception leaves Query.
//
// A package's "md5" is either empty or 32 hexadecimal digits: callers name the package's file after
// its digest and check the download against it (a package without one is named by a new GUID and
// kept only at its stated size), so a package whose md5 is some other text, which would name a
// file anywhere, is dropped.
//
// The body: {"device_arr":[{"compatible_ids":[],"hardware_ids":[...],"id":""}],"m_id":..,
// "nonce_str":..,"sign":..,"system":..,"version_information":..}, compact, members in byte
// order, non-ASCII text as raw UTF-8. The signature is the MD5 (upper-case hexadecimal) of the
// compact JSON of the four members m_id, nonce_str, system and version_information, followed
// directly by the JSON signing key (machine.ini [maker] JsonSignKey), as UTF-8 bytes.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

struct DriverPackageInfo {
  std::wstring device_id;
  std::wstring url;
  std::wstring md5;
  std::int64_t size = 0;
  std::wstring name;
  std::wstring version;
  std::wstring date;
  std::wstring manufacturer;
  std::wstring class_name;  // the reply's "class"
};

// Hardware id -> its packages in reply order; ids in plain character order.
using DriverPackageMap = std::map<std::wstring, std::vector<DriverPackageInfo>>;

class CBLLDriverQuery {
 public:
  CBLLDriverQuery(const std::wstring& machineId, const std::wstring& versionText);
  ~CBLLDriverQuery();

  // False for an empty list, which changes nothing; otherwise the list is copied.
  bool SetDevices(const std::vector<std::wstring>& hardwareIds);
  // Only "10.0x64", "10.0x86", "6.1x64" and "6.1x86" (exactly, case included) are taken.
  bool SetSystemTag(const std::wstring& tag);
  std::int32_t Query(DriverPackageMap& packages);
  std::wstring GetErrorText() const;
  // The signature of the request object: its m_id, nonce_str, system and
  // version_information members.
  std::string Sign(const nlohmann::json& request) const;

 private:
  std::wstring machineId_;
  std::wstring versionText_;
  std::vector<std::wstring> hardwareIds_;
  std::wstring systemTag_;
  std::wstring errorText_;
};
