#include "platform/net/WebOnly.h"

#include <cstdint>
#include <string>

namespace platform::net {
namespace {

template <typename Char>
bool StartsWithScheme(std::basic_string_view<Char> url, std::string_view scheme) {
  if (url.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    Char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<Char>(c - 'A' + 'a');
    if (c != static_cast<Char>(scheme[i])) return false;
  }
  return true;
}

template <typename Char>
bool IsWeb(std::basic_string_view<Char> url) {
  for (Char c : url) {
    if (static_cast<std::uint32_t>(c) <= 0x20 || c == 0x7F) return false;
  }
  std::size_t hostStart = 0;
  if (StartsWithScheme(url, "https://")) {
    hostStart = 8;
  } else if (StartsWithScheme(url, "http://")) {
    hostStart = 7;
  } else {
    return false;
  }
  return hostStart < url.size() && url[hostStart] != '/' && url[hostStart] != '?' && url[hostStart] != '#';
}

}  // namespace

bool RestrictToWeb(CURL* handle) {
  return handle && curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
}

bool IsWebUrl(std::string_view url) { return IsWeb(url); }
bool IsWebUrl(std::wstring_view url) { return IsWeb(url); }

}  // namespace platform::net
