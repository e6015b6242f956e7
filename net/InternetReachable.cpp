/*
 * Builds the probe address from a machine setting with a fallback, then runs one GET whose only
 * test of success is libcurl's result code; the HTTP status is never looked at.
 */
#include "net/InternetReachable.h"

#include "net/HttpClient.h"
#include "net/MakerSettings.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/Machine.h"

namespace {
constexpr std::int32_t kProbeConnectTimeoutMs = 3000;
}  // namespace

std::string InternetProbeUrl() {
  std::wstring url = platform::Machine::GetString(L"net", L"ReachabilityUrl", L"");
  if (url.empty()) url = maker_settings::AppServerUrl();
  return platform::codepage::WideToUtf8Bytes(url);
}

bool IsInternetReachable() {
  async_http_client::HttpClient client(InternetProbeUrl());
  client.SetConnectTimeout(kProbeConnectTimeoutMs);
  const async_http_client::Response response = client.Get();
  // A 404 or 500 reply still gives result code 0 and so counts as reachable.
  return response.CurlCode() == 0;
}
