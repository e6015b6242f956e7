/*
 * Fetches the maker's image catalogue with one signed GET, reads the JSON reply member by member
 * into categories and images, and records the image hosts for the download token. It also builds
 * local image file names from the checksum and suffix, and keeps each workflow's last choice in
 * appset.ini. The reply is never trusted for types: every read goes through Member and Int64Of, so
 * a wrong type leaves a field at its default. The machine-facts object is shared through one
 * mutex-guarded slot.
 */
#include "RUV/SystemImageCatalog.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "RUV/MachineOsFacts.h"
#include "Share/AppTheme.h"
#include "Utility/CFileIni.h"
#include "Utility/CjNlohmannJson.h"
#include "Utility/TextConvert.h"
#include "Utility/UtilityFileSystem.h"
#include "net/DownloadHeaders.h"
#include "net/HttpClient.h"
#include "net/MakerSettings.h"
#include "net/RequestSign.h"

namespace SystemImageCatalog {

namespace {

using json = nlohmann::json;

// Passed to SetConnectTimeout; the fetch makes one attempt only.
constexpr std::int32_t kConnectTimeoutMs = 4000;
constexpr wchar_t kLastSelectedKey[] = L"last_selected_image";

// ---- Reading reply values without trusting their types ---------------------------------------
// A member of another type than asked reads as missing: the field keeps its default.

const json* Member(const json& object, const char* key) {
  // Arrays, strings and other non-objects give null, so a malformed element reads as having no
  // members at all.
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Numbers (and booleans, as 0 and 1) as a 64-bit integer; reals are cut towards zero. A number
// outside the 64-bit range reads as missing.
std::optional<std::int64_t> Int64Of(const json& value) {
  // Checked before is_number_integer so that unsigned values above INT64_MAX, for example
  // 18446744073709551615, become missing instead of wrapping negative.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    // -2^63 and 2^63 are exact as doubles; NaN fails both tests.
    const double number = std::trunc(value.get<double>());
    // std::trunc cuts towards zero: 3.9 reads as 3 and -3.9 as -3; 1e19 fails the upper bound.
    if (number >= -9223372036854775808.0 && number < 9223372036854775808.0) return static_cast<std::int64_t>(number);
    return std::nullopt;
  }
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  return std::nullopt;
}

void ReadText(const json& object, const char* key, std::string& field) {
  // A non-string member is ignored, so the field keeps whatever it held before.
  if (const json* value = Member(object, key); value && value->is_string()) field = value->get<std::string>();
}

void ReadInt64(const json& object, const char* key, std::int64_t& field) {
  if (const json* value = Member(object, key))
    if (const auto number = Int64Of(*value)) field = *number;
}

MirrorImageInfo ReadImage(const json& element) {
  MirrorImageInfo image;
  ReadText(element, "mirror_val", image.mirror_val);
  ReadText(element, "mirror_name", image.mirror_name);
  // True is_recommend needs a value that reads as exactly 1: 1, 1.7 (cut to 1) and true pass; 2
  // and "1" do not.
  if (const json* value = Member(element, "is_recommend"))
    if (const auto number = Int64Of(*value)) image.is_recommend = *number == 1;
  // The casts keep the low 32 bits as a signed value: 4294967297 (2^32+1) becomes 1, and -1 stays
  // -1.
  if (const json* value = Member(element, "mirror_index"))
    if (const auto number = Int64Of(*value))
      image.mirror_index = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*number)));
  ReadText(element, "arch", image.arch);
  ReadInt64(element, "mirror_size", image.mirror_size);
  ReadText(element, "update_time", image.update_time);
  ReadText(element, "mirror_url", image.mirror_url);
  ReadText(element, "mirror_suffix", image.mirror_suffix);
  ReadText(element, "mirror_md5", image.mirror_md5);
  ReadInt64(element, "mirror_version", image.mirror_version);
  ReadText(element, "version", image.version);
  return image;
}

// A category, or nothing when it has no image array.
std::optional<SystemImageInfo> ReadCategory(const json& element) {
  SystemImageInfo category;
  ReadText(element, "system_val", category.system_val);
  ReadText(element, "system_name", category.system_name);
  ReadText(element, "logo_url", category.logo_url);
  const json* data = Member(element, "data");
  // A missing or non-array "data" drops the whole category, even when its texts were read.
  if (!data || !data->is_array()) return std::nullopt;
  for (const json& item : *data)
    if (item.is_object()) category.data.push_back(ReadImage(item));
  // Removal comes after reading, so a category holding only x86 images is still returned, with an
  // empty list.
  std::erase_if(category.data, IsX86Mirror);
  return category;
}

// The reply as one JSON value, no deeper than the JSON wrapper's limit; nothing when it does not
// parse.
std::optional<json> ParseBody(const std::string& body) {
  json reply = ParseOutsideJson(body);
  // A discarded value marks a body that did not parse.
  if (reply.is_discarded()) return std::nullopt;
  return reply;
}

// "<ProgramData>\Sandpiper\appset.ini" with the workflow's section.
CFileIni AppSetIni(const wchar_t* section) {
  CFileIni ini;
  ini.SetFile(Utility::GetKnownFolderPath(FOLDERID_ProgramData, nullptr) + L"\\Sandpiper\\appset.ini");
  ini.SetSection(section);
  return ini;
}

bool SaveLastSelected(const wchar_t* section, const SelectedSystemImageInfo& image) {
  CFileIni ini = AppSetIni(section);
  // Only mirror_val is stored, converted from UTF-8 to wide; LoadLastSelected converts it back.
  return ini.WriteString(kLastSelectedKey, Utf8ToWide(image.image.mirror_val));
}

std::string LoadLastSelected(const wchar_t* section) {
  return WideToUtf8(AppSetIni(section).GetString(kLastSelectedKey, L""));
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::mutex& FactsMutex() {
  static std::mutex mutex;
  return mutex;
}
// Function-local statics are built on first use; the slot is read or written only under
// FactsMutex.
std::shared_ptr<IMachineOsFacts>& FactsSlot() {
  static std::shared_ptr<IMachineOsFacts> facts;
  return facts;
}

}  // namespace

std::vector<SystemImageInfo> FetchMirrorList() {
  const ApiParams params = MakeSignedParams({{"dev", "soui"}, {"theme", WideToUtf8(GetAppTheme())}});
  const std::string url =
      WideToUtf8(maker_settings::AppServerUrl()) + "Index/Winre/getMirrorList?" + JoinQueryParams(params);
  async_http_client::HttpClient client(url);
  client.SetConnectTimeout(kConnectTimeoutMs);
  const async_http_client::Response response = client.Get();
  // Data() is read only after IsValid succeeds; a failed exchange and a status other than 200 both
  // give an empty catalogue.
  if (!response.IsValid() || response.Data()->status != 200) return {};
  std::vector<SystemImageInfo> catalogue = ParseMirrorList(response.Data()->body);
  // Runs whenever the status was 200, even when parsing produced nothing; an empty list is passed
  // then.
  NoteImageHosts(url, catalogue);
  return catalogue;
}

void NoteImageHosts(const std::string& answerUrl, const std::vector<SystemImageInfo>& catalogue) {
  std::vector<std::string> urls;
  for (const SystemImageInfo& category : catalogue)
    for (const MirrorImageInfo& image : category.data) {
      std::string url = image.mirror_url;
      if (const auto at = url.find("{sp}"); at != std::string::npos) url.erase(at, 4);
      urls.push_back(std::move(url));
    }
  NoteMakerNamedUrls(answerUrl, urls);
}

std::vector<SystemImageInfo> ParseMirrorList(const std::string& body) {
  const std::optional<json> reply = ParseBody(body);
  if (!reply || !reply->is_object()) return {};
  const json* code = Member(*reply, "code");
  if (!code) return {};
  const auto codeValue = Int64Of(*code);
  // The code must read as 200 through Int64Of: 200 and 200.0 pass, while "200" and true fail.
  if (!codeValue || *codeValue != 200) return {};
  const json* result = Member(*reply, "result");
  if (!result || !result->is_array()) return {};

  std::vector<SystemImageInfo> catalogue;
  for (const json& element : *result) {
    // A throw while reading one element loses that element only; the loop continues with the next.
    try {
      if (auto category = ReadCategory(element)) catalogue.push_back(std::move(*category));
    } catch (const std::exception&) {
      // This element is lost; the others are read.
    }
  }
  return catalogue;
}

bool IsX86Mirror(const MirrorImageInfo& image) { return image.arch == "x86"; }

std::string MakeImageFileName(const MirrorImageInfo& image) {
  const std::string& md5 = image.mirror_md5;
  const std::string& suffix = image.mirror_suffix;
  // Example: a 32-hex-digit checksum with suffix "iso" gives "<md5>.iso". A suffix such as "is/o",
  // "..", or one of 17 characters gives "", so no separator or dot from the reply enters a path.
  if (md5.size() != 32 || !std::all_of(md5.begin(), md5.end(), IsHexDigit)) return {};
  if (suffix.empty() || suffix.size() > 16 || !std::all_of(suffix.begin(), suffix.end(), IsAsciiAlnum)) return {};
  return md5 + "." + suffix;
}

bool SaveLastSelectedOnlineImage(const SelectedSystemImageInfo& image) { return SaveLastSelected(L"OnlineRenew", image); }
bool SaveLastSelectedUDiskImage(const SelectedSystemImageInfo& image) { return SaveLastSelected(L"UDiskRenew", image); }
std::string LoadLastSelectedOnlineImage() { return LoadLastSelected(L"OnlineRenew"); }
std::string LoadLastSelectedUDiskImage() { return LoadLastSelected(L"UDiskRenew"); }

void SetMachineOsFacts(std::shared_ptr<IMachineOsFacts> facts) {
  std::lock_guard lock(FactsMutex());
  FactsSlot() = std::move(facts);
}

std::shared_ptr<IMachineOsFacts> GetMachineOsFacts() {
  std::lock_guard lock(FactsMutex());
  // Returns a copy of the shared pointer, so the caller's object stays alive even if
  // SetMachineOsFacts replaces the slot afterwards.
  return FactsSlot();
}

}  // namespace SystemImageCatalog
