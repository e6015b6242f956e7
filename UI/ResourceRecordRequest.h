#pragma once
// The maker API's record of one resource key, as both workflows ask for it: a signed GET of
// "Index/Winre/getOtherSourceV2" with {"val": key}, connect time-out 4000 ms, the download
// headers. The answer says what came back; each workflow decides what to show for it.
#include <functional>
#include <string>
#include <vector>

#include "RUV/SystemImageCatalog.h"
#include "UI/ResourceFileInfo.h"

namespace async_http_client {
class HttpClient;
}

namespace resource_record {

enum class Reply {
  kOk,              // a usable record
  kStatus,          // no reply, or a status other than 200
  kNotJson,         // the body is not a JSON object
  kCode,            // "code" missing or not 200
  kNoResult,        // "result" missing or not an object
  kUnusable,        // a record later steps may not use (see IsUsableRecord)
  kStdException,    // a std::exception while asking (text in `error`)
  kOtherException,  // anything else thrown
};

struct SAnswer {
  Reply reply = Reply::kStatus;
  ResourceFileInfo record;  // filled for kOk
  std::string error;        // what() of a std::exception
};

// The resource keys an image needs, in request order: "boot", the PE key, for a Windows 7 image
// the four hotfixes then the two driver keys of its architecture, for any other image the two
// Windows 10 driver keys of its architecture (an architecture other than x86/amdx64 adds none),
// then "DaemonX64_v1.1" and "DaemonX86_v1.1".
std::vector<std::string> KeysFor(const SelectedSystemImageInfo& image, const std::string& peKey);
// Whether a record may be used by the later steps: a plain file name ([A-Za-z0-9._-], not "."
// or ".."), 32 hexadecimal digits of MD5, an http(s) URL and a size above 0.
bool IsUsableRecord(const ResourceFileInfo& record);

// Asks for the record of `key`. `track` (may be empty) is given the client before the transfer
// and null after it, so that another thread can cancel the request under way.
SAnswer Request(const std::string& key, const std::function<void(async_http_client::HttpClient*)>& track);

// What a workflow does with an answer other than kOk: the error line to log, and either the
// network panel (`networkDown`) or the common text to show (`shown`, null for nothing: a refused
// request of a cancelled run). `reachable` is asked only for a refused request.
struct SFailure {
  std::wstring logLine;
  bool networkDown = false;
  const wchar_t* shown = nullptr;
};
SFailure FailureOf(const SAnswer& answer, const std::string& key, bool cancelled,
                   const std::function<bool()>& reachable);

}  // namespace resource_record
