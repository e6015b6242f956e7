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

// The lower-case "host:port" of an https address, none for another scheme or an address with
// user information.
std::optional<std::string> HttpsAuthority(std::string url) {
  std::transform(url.begin(), url.end(), url.begin(), [](unsigned char c) { return std::tolower(c); });
  constexpr char kScheme[] = "https://";
  if (url.rfind(kScheme, 0) != 0) return std::nullopt;
  const std::string rest = url.substr(sizeof(kScheme) - 1);
  const std::string authority = rest.substr(0, rest.find_first_of("/?#\\"));
  if (authority.empty() || authority.find('@') != std::string::npos) return std::nullopt;
  return authority;
}

}  // namespace

bool IsMakerHttpsUrl(const std::string& url) {
  const std::optional<std::string> authority = HttpsAuthority(url);
  if (!authority) return false;
  for (const std::wstring& maker : {maker_settings::AppServerUrl(), maker_settings::LogServerUrl()}) {
    const std::optional<std::string> makerAuthority = HttpsAuthority(WideToUtf8(maker));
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
