#include "net/InternetReachable.h"

#include "net/HttpClient.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/Machine.h"

namespace {
constexpr wchar_t kDefaultProbeUrl[] = L"http://www.baidu.com/";
constexpr std::int32_t kProbeConnectTimeoutMs = 3000;
}  // namespace

std::string InternetProbeUrl() {
  return platform::codepage::WideToUtf8Bytes(platform::Machine::GetString(L"net", L"ReachabilityUrl", kDefaultProbeUrl));
}

bool IsInternetReachable() {
  async_http_client::HttpClient client(InternetProbeUrl());
  client.SetConnectTimeout(kProbeConnectTimeoutMs);
  const async_http_client::Response response = client.Get();
  return response.CurlCode() == 0;
}
