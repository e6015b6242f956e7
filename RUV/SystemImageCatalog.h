#pragma once
// The maker's catalogue of installable Windows images, the remembered last choice of each
// workflow, and the choice of the image that best suits the running Windows.
//
// Catalogue and image records hold UTF-8 texts exactly as the API sends them. Categories and
// images keep the order of the reply everywhere: the choice breaks ties by that order.
//
// Nothing here logs or shows anything. The fetch blocks its caller for the whole exchange and is
// called on worker threads; every failure of it is an empty catalogue.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One installable image of the catalogue.
struct MirrorImageInfo {
  std::string mirror_val;  // the image's identifying value (what the remembered choice stores)
  std::string mirror_name;  // display name
  bool is_recommend = false;  // the JSON integer equals 1
  std::int32_t mirror_index = 0;  // index of the image inside its image file
  std::string arch;  // "amdx64" (64-bit) or "x86" (32-bit)
  std::int64_t mirror_size = 0;  // size of the image file
  std::string update_time;  // as the reply carries it
  std::string mirror_url;  // download address of the image file
  std::string mirror_suffix;  // file type: "iso" or "esd"
  std::string mirror_md5;  // MD5 of the image file, hexadecimal
  std::int64_t mirror_version = 0;  // Windows build number of the image
  std::string version;  // version text; may be empty
};
using MirrorInfo = MirrorImageInfo;

// One category of the catalogue (one Windows family) with its 64-bit images.
struct SystemImageInfo {
  std::string system_val;  // "win7", "win10", "win11"
  std::string system_name;
  std::string logo_url;
  std::vector<MirrorImageInfo> data;
};
using MirrorGroup = SystemImageInfo;

// A chosen image together with its category's texts.
struct SelectedSystemImageInfo {
  std::string system_val;
  std::string system_name;
  std::string logo_url;
  MirrorImageInfo image;
};
using SystemImageItem = SelectedSystemImageInfo;

// The normalised description of an OS or of an image, used for matching.
struct OsProfile {
  std::string name;  // normalised name
  std::string version;  // normalised version text
  std::string combined;  // name, version and architecture joined and normalised
  std::string arch;  // "x64", "x86" or the normalised input
  std::int64_t build = 0;  // 0 or less: not known
  std::string family;  // "win11", "win10", "win8" or "win7"
  std::vector<std::string> tags;  // edition words, no duplicates, in insertion order
};
using OsImageKey = OsProfile;

// The chosen image and its match text.
struct BestImageMatch {
  SelectedSystemImageInfo image;
  std::string matchText;
};

namespace SystemImageCatalog {

// ---- The catalogue ----------------------------------------------------------------------------
// GET "<AppServerUrl>Index/Winre/getMirrorList?<signed query>" with the parameters "dev" = "soui"
// and "theme" = the program's theme, a connection time-out of 4 s and no retry. Empty when the
// exchange fails, the status is not 200, or the reply is not a JSON object whose "code" is the
// integer 200 and whose "result" is an array. A "result" element without an array "data" is left
// out; a "data" element that is not an object is skipped; a value of another JSON type than its
// field's (text for a number, a number for a text, a number out of range) counts as missing.
// 32-bit images (IsX86Mirror) are removed; a category left without images stays.
// Errors of the HTTP client while it is set up (async_http_client::RuntimeError) reach the caller.
std::vector<SystemImageInfo> FetchMirrorList();

// The catalogue in a reply body (the steps of FetchMirrorList after the status check).
std::vector<SystemImageInfo> ParseMirrorList(const std::string& body);

// The hosts the catalogue's image addresses name ("{sp}" taken out) become hosts the download
// token goes to over HTTPS, when the catalogue came over HTTPS from a maker host (`answerUrl`,
// the address it was fetched from). FetchMirrorList does this for its own catalogue.
void NoteImageHosts(const std::string& answerUrl, const std::vector<SystemImageInfo>& catalogue);

// True when the image's arch is exactly "x86".
bool IsX86Mirror(const MirrorImageInfo& image);

// The local file name of an image: mirror_md5 + "." + mirror_suffix, but only when mirror_md5 is
// 32 hexadecimal digits and mirror_suffix is 1 to 16 ASCII letters and digits; otherwise "".
// Catalogue values become part of a path only through this function.
std::string MakeImageFileName(const MirrorImageInfo& image);

// ---- The last choice of each workflow (appset.ini in ProgramData\Sandpiper) -------------------
// Sections "OnlineRenew" and "UDiskRenew", key "last_selected_image" = mirror_val. A save is
// false when the file cannot be written (for example when the folder does not exist); a load is
// "" when nothing was saved.
bool SaveLastSelectedOnlineImage(const SelectedSystemImageInfo& image);
bool SaveLastSelectedUDiskImage(const SelectedSystemImageInfo& image);
std::string LoadLastSelectedOnlineImage();
std::string LoadLastSelectedUDiskImage();

// ---- The choice of the best image ----------------------------------------------------------
// The best image of a freshly fetched catalogue for the running machine; empty when the
// catalogue is empty or holds no image.
std::optional<SelectedSystemImageInfo> GetRecommendedImage();
// SelectBestImage with GetMachineOsProfile.
std::optional<BestImageMatch> SelectBestImageForMachine(const std::vector<SystemImageInfo>& catalogue);
// Scores every image against the profile (see ScoreImage); the highest score wins, then the
// greater mirror_version, then a recommended image over one that is not, then catalogue order.
std::optional<BestImageMatch> SelectBestImage(const std::vector<SystemImageInfo>& catalogue, const OsProfile& profile);
// The score of one image (0 to 255): 5 when recommended; 40 for the same non-empty architecture;
// by build distance 60 (equal), 40 (up to 10), 25 (11 to 50), 10 (51 to 200); 30 when the match
// text and the profile's combined text contain one another; 20 when the match text contains
// the profile's version; 100 when it contains one of the profile's tags.
int ScoreImage(const SystemImageInfo& category, const MirrorImageInfo& image, const OsProfile& profile);

// The profile of the running Windows: caption, display version and build from the machine's
// facts (MachineOsFacts.h), "x86" or "x64" from the native bitness.
OsProfile GetMachineOsProfile();
OsProfile MakeOsProfile(const std::string& name, const std::string& version, const std::string& arch,
                        std::int64_t build);

// The category's system_name, the image's mirror_name, its version (or the decimal
// mirror_version when the version is empty and the build greater than 0) and its normalised
// architecture, joined and normalised.
std::string MakeImageMatchText(const SystemImageInfo& category, const MirrorImageInfo& image);
std::string MakeImageMatchText(const SelectedSystemImageInfo& selected);

// ASCII letters to lower case, every "windows" to "win", then blanks and the characters
// ()+,-./[\]_{} removed. Other bytes (those of non-ASCII characters) stay as they are.
std::string NormalizeOsText(const std::string& text);
// NormalizeOsText, then "amd64", "amdx64", "x8664" -> "x64" and "x8632", "wow6432" -> "x86".
std::string NormalizeArch(const std::string& text);

// Internal steps, open for tests.
std::string CombineOsText(const std::string& a, const std::string& b, const std::string& c);
std::string OsFamilyFromBuild(std::int64_t build, const std::string& normalizedName);
void ExtractOsTags(const std::string& normalizedName, std::vector<std::string>& tags);
void AddEditionTags(const std::string& normalizedName, std::vector<std::string>& tags);
void AddTag(std::vector<std::string>& tags, const std::string& text);
void AddUniqueTag(std::vector<std::string>& tags, const std::string& text);
bool IsOsTextSeparator(unsigned char c);

}  // namespace SystemImageCatalog
