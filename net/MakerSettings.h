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
//   ContentServerUrl= the content service, handed to the hot-plug plug-in
//   AppWebUrl=       the application web host, handed to the updater
//   OutsideServiceUrl= the outside customer-service provider's web chat host (overseas bar)
//   HelpCourseUrl=   the help centre's page for a failed USB make; by default
//                    AppWebUrl + "support/course/brookmere"
//   BootKeyTutorialUrl= the tutorial on finding a machine's boot key; by default
//                    AppWebUrl + "support/course/bootkey"
//   UpdaterMd5=      the MD5 (hexadecimal) the updater QdUpdateEx.exe must have to be started;
//                    no default: without it the updater is never started
//   JsonSignKey=     28 letters and digits: the key of the JSON signing recipe
//   QuerySignKey=    32 letters and digits: the key of the query signing recipe (also the
//                    application key handed to the account module)
//   LogUploadTimeout= milliseconds a log upload (download log, crash report) may take as a
//                    whole; 20000 unless set
//   CatalogueTimeout= milliseconds the image chooser's catalogue request may take as a whole;
//                    30000 unless set
//   QQSignInHosts=   the hosts ("host" or "host:port", comma-separated) whose HTTPS pages the
//                    QQ sign-in dialog may show; "graph.qq.com" unless set
//
// The development defaults: every address is a host under ".invalid", which never resolves,
// so nothing leaves the machine until real addresses are configured; the keys are
// "SpDevJsonSignKey2026abcdefgh" and "SpDevQuerySignKey2026abcdefghijk". The keys are secrets
// shared with the server: they are never logged or shown.
#include <optional>
#include <string>
#include <vector>

namespace maker_settings {

// Base addresses, each ending in "/".
std::wstring AppServerUrl();
std::wstring WebManageUrl();
std::wstring ProductPageUrl();
std::wstring LogServerUrl();
std::wstring FeedbackUrl();
std::wstring ContentServerUrl();
std::wstring AppWebUrl();
std::wstring OutsideServiceUrl();
// Whole addresses of two pages of the maker's web site (not bases). Callers open them only as
// http(s) addresses.
std::wstring HelpCourseUrl();
std::wstring BootKeyTutorialUrl();
// The pinned digest of the updater in lower case; empty when none is set.
std::wstring UpdaterMd5();

// The address of a path of the log service: LogServerUrl() followed by the path, only when it
// is an HTTPS address (uploads carry machine and user ids); empty otherwise.
std::string LogServiceUrl(const char* path);
// The whole-transfer time-out of a log upload, in milliseconds (at least 1).
int LogUploadTimeoutMs();
// The whole-transfer time-out of the image chooser's catalogue request, in milliseconds (at
// least 1).
int CatalogueTimeoutMs();

// The "host:port" of an https address as the transfer reads it (platform::net::ParseWebUrl: host
// in lower case without a final ".", the port always written, 443 when the address names none);
// none for another scheme, an address IsWebUrl refuses or one with user information.
std::optional<std::string> HttpsAuthority(const std::string& url);
// The QQ sign-in hosts, each as the HttpsAuthority of an https address of it.
std::vector<std::string> QQSignInHosts();
// Whether a page may open `url` in the QQ sign-in dialog: an https address on a QQ sign-in host.
bool IsQQSignInUrl(const std::wstring& url);

// The account module's application key: the query recipe's key, the one value that start-up,
// the caption and the success dialog hand to the module. A secret: never logged.
std::wstring AccountAppKey();

// The signing keys, as the ASCII text that is digested.
std::string JsonSignKey();
std::string QuerySignKey();

}  // namespace maker_settings
