#pragma once
// The maker's addresses and the two request-signing keys. They are settings of the machine
// (machine.ini, section [maker]); a missing or empty setting gives the development default.
//
//   [maker]
//   AppServerUrl=    application server, base of the API and of the account pages
//   WebManageUrl=    web-management server
//   ProductPageUrl=  the product's page on the maker's web site
//   LogServerUrl=    the usage-log server
//   FeedbackUrl=     the feedback site
//   JsonSignKey=     28 letters and digits: the key of the JSON signing recipe
//   QuerySignKey=    32 letters and digits: the key of the query signing recipe (also the
//                    application key handed to the account module)
//
// The development defaults: every address is a host under ".invalid", which never resolves,
// so nothing leaves the machine until real addresses are configured; the keys are
// "SpDevJsonSignKey2026abcdefgh" and "SpDevQuerySignKey2026abcdefghijk". The keys are secrets
// shared with the server: they are never logged or shown.
#include <string>

namespace maker_settings {

// Base addresses, each ending in "/".
std::wstring AppServerUrl();
std::wstring WebManageUrl();
std::wstring ProductPageUrl();
std::wstring LogServerUrl();
std::wstring FeedbackUrl();

// The signing keys, as the ASCII text that is digested.
std::string JsonSignKey();
std::string QuerySignKey();

}  // namespace maker_settings
