#include "net/DownloadHeaders.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "Utility/TextConvert.h"
#include "net/AccountModuleBridge.h"
#include "net/MakerSettings.h"

namespace {

std::string ServerSetting(const wchar_t* key) {
  IAccountServerConfig* config = AccountModuleBridge::Instance().GetServerConfig();
  const wchar_t* value = config ? config->GetSetting(key) : nullptr;
  return value ? WideToUtf8(std::wstring(value)) : std::string();
}

}  // namespace

bool IsMakerHttpsUrl(const std::string& url) {
  const std::optional<std::string> authority = maker_settings::HttpsAuthority(url);
  if (!authority) return false;
  for (const std::wstring& maker : {maker_settings::AppServerUrl(), maker_settings::LogServerUrl()}) {
    const std::optional<std::string> makerAuthority = maker_settings::HttpsAuthority(WideToUtf8(maker));
    if (makerAuthority && *makerAuthority == *authority) return true;
  }
  return false;
}

async_http_client::Headers MakeDownloadHeadersFor(const std::string& url) {
  async_http_client::Headers headers = MakeDownloadHeaders();
  if (!IsMakerHttpsUrl(url)) headers.erase("X-Moorfield-Token");
  return headers;
}

async_http_client::Headers MakeDownloadHeaders() {
  async_http_client::Headers headers;
  headers.emplace("User-Agent", std::string(kDownloadUserAgentPrefix) + ServerSetting(L"downloadUA"));
  headers.emplace("X-Moorfield-Token", ServerSetting(L"downloadToken"));
  return headers;
}
