#include "net/DownloadHeaders.h"

#include <string>

#include "Utility/TextConvert.h"
#include "net/AccountModuleBridge.h"

namespace {

std::string ServerSetting(const wchar_t* key) {
  IAccountServerConfig* config = AccountModuleBridge::Instance().GetServerConfig();
  const wchar_t* value = config ? config->GetSetting(key) : nullptr;
  return value ? WideToUtf8(std::wstring(value)) : std::string();
}

}  // namespace

async_http_client::Headers MakeDownloadHeaders() {
  async_http_client::Headers headers;
  headers.emplace("User-Agent", std::string(kDownloadUserAgentPrefix) + ServerSetting(L"downloadUA"));
  headers.emplace("X-Moorfield-Token", ServerSetting(L"downloadToken"));
  return headers;
}
