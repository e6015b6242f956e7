#pragma once
// The one place that says which addresses the program fetches: http and https only, redirects
// included. libcurl speaks many more protocols (file, gopher, dict, ...): a URL of a server's
// answer must never copy a host file or send a server's bytes to any host and port. Every
// libcurl handle made by the program, and by the stand-ins that fetch on its behalf, passes
// through RestrictToWeb; URLs taken from answers are checked with IsWebUrl before use.
#include <string_view>

#include <curl/curl.h>

namespace platform::net {

// Limits the handle, and the redirects it follows, to http and https; false when libcurl
// refused the setting (then the handle must not be used).
bool RestrictToWeb(CURL* handle);

// "http://" or "https://" (any letter case) followed by a host: no blank or control character
// anywhere.
bool IsWebUrl(std::string_view url);
bool IsWebUrl(std::wstring_view url);

}  // namespace platform::net
