// The choice of the image that best suits the running Windows: normalised descriptions of the
// OS and of every image, and their scores.
#include <algorithm>
#include <climits>
#include <string_view>
#include <utility>

#include "RUV/MachineOsFacts.h"
#include "RUV/SystemImageCatalog.h"
#include "Utility/StringUtil.h"
#include "Utility/TextConvert.h"
#include "Utility/UtilityProcess.h"

namespace SystemImageCatalog {

namespace {

// True when part occurs anywhere in text; an empty part is always found.
bool Contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Removes every occurrence, searching from the start again until none is left.
void RemoveAll(std::string& text, std::string_view part) {
  // Searching from the start again also catches an occurrence formed by the join: in "wiwin10n10",
  // removing "win10" at index 2 leaves "win10", which the next search removes too.
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part)) text.erase(at, part.size());
}

// Blanks, tabs and line breaks at both ends are cut off before the wide text is turned into UTF-8.
std::string FromWide(const std::wstring& text) { return WideToUtf8(Utility::TrimChars(text, L" \t\r\n")); }

}  // namespace

// These are the characters NormalizeOsText drops, so "Windows 10 (x64)" and "windows_10-x64" both
// become "win10x64".
bool IsOsTextSeparator(unsigned char c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case '(': case ')': case '+': case ',': case '-': case '.': case '/':
    case '[': case '\\': case ']': case '_': case '{': case '}':
      return true;
    default:
      return false;
  }
}

// Only ASCII capitals are lowered, so UTF-8 bytes such as Chinese edition words pass through
// unchanged; for example, "Microsoft Windows 11 Pro" becomes "microsoftwin11pro".
std::string NormalizeOsText(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // "windows" is shortened before separators are dropped. The search resumes just past the new
  // "win", so replaced text is not scanned again.
  for (auto at = out.find("windows"); at != std::string::npos; at = out.find("windows", at + 3))
    out.replace(at, 7, "win");
  std::erase_if(out, [](char c) { return IsOsTextSeparator(static_cast<unsigned char>(c)); });
  return out;
}

// "AMD64", "x86-64" and "X86_64" all normalise to an alias of "x64". Any other text, such as
// "arm64", comes back normalised but otherwise as it was.
std::string NormalizeArch(const std::string& text) {
  const std::string arch = NormalizeOsText(text);
  if (arch == "amd64" || arch == "amdx64" || arch == "x8664") return "x64";
  if (arch == "x8632" || arch == "wow6432") return "x86";
  return arch;
}

// Empty parts add no blank. Because "windows" is shortened before blanks are removed, the blank
// keeps the word from being formed across two parts.
std::string CombineOsText(const std::string& a, const std::string& b, const std::string& c) {
  std::string text = a;
  for (const std::string* part : {&b, &c}) {
    if (part->empty()) continue;
    if (!text.empty()) text += ' ';
    text += *part;
  }
  return NormalizeOsText(text);
}

// A positive build decides alone: 22000 and up gives win11, 10240 win10, 9200 win8, and any other
// positive build win7 (for example, 19045 gives "win10"). With no build, the name is searched
// instead, and an empty name counts as win10.
std::string OsFamilyFromBuild(std::int64_t build, const std::string& normalizedName) {
  if (build >= 22000) return "win11";
  if (build >= 10240) return "win10";
  if (build >= 9200) return "win8";
  if (build > 0) return "win7";
  if (Contains(normalizedName, "win11")) return "win11";
  if (Contains(normalizedName, "win10")) return "win10";
  if (Contains(normalizedName, "win8")) return "win8";
  if (normalizedName.empty()) return "win10";
  return "win7";
}

// Empty texts and texts already present are skipped, so the list keeps the order in which tags
// were first seen.
void AddUniqueTag(std::vector<std::string>& tags, const std::string& text) {
  if (!text.empty() && std::find(tags.begin(), tags.end(), text) == tags.end()) tags.push_back(text);
}

void AddTag(std::vector<std::string>& tags, const std::string& text) { AddUniqueTag(tags, NormalizeOsText(text)); }

// What is left once the family words and every digit are removed becomes one tag; for example,
// "microsoftwin11pro" gives "microsoftpro".
void ExtractOsTags(const std::string& normalizedName, std::vector<std::string>& tags) {
  std::string rest = normalizedName;
  for (const char* family : {"windows11", "windows10", "windows8", "windows7", "win11", "win10", "win8", "win7"})
    RemoveAll(rest, family);
  std::erase_if(rest, [](char c) { return c >= '0' && c <= '9'; });
  AddUniqueTag(tags, rest);
}

// For each edition found by either word, both the Chinese and the English word become tags, so an
// English caption can still match an image named in Chinese, and the reverse.
void AddEditionTags(const std::string& normalizedName, std::vector<std::string>& tags) {
  static const std::pair<const char*, const char*> kEditions[] = {
      {"专业", "pro"}, {"家庭", "home"}, {"企业", "enterprise"}, {"教育", "education"}, {"工作站", "workstation"}};
  for (const auto& [chinese, english] : kEditions) {
    if (Contains(normalizedName, chinese) || Contains(normalizedName, english)) {
      AddTag(tags, chinese);
      AddTag(tags, english);
    }
  }
}

OsProfile MakeOsProfile(const std::string& name, const std::string& version, const std::string& arch,
                        std::int64_t build) {
  OsProfile profile;
  // The architecture is normalised first, so the combined text carries "x64" rather than "AMD64".
  profile.arch = NormalizeArch(arch);
  profile.build = build;
  profile.name = NormalizeOsText(name);
  profile.version = NormalizeOsText(version);
  profile.combined = CombineOsText(name, version, profile.arch);
  profile.family = OsFamilyFromBuild(build, profile.name);
  ExtractOsTags(profile.name, profile.tags);
  AddEditionTags(profile.name, profile.tags);
  return profile;
}

// When no machine facts are available, caption and version stay empty and the build stays 0, so
// the family falls back to "win10". The architecture comes only from the native bitness.
OsProfile GetMachineOsProfile() {
  std::string caption;
  std::string displayVersion;
  std::int64_t build = 0;
  if (const auto facts = GetMachineOsFacts()) {
    caption = FromWide(facts->GetOsCaption());
    displayVersion = FromWide(facts->GetDisplayVersion());
    build = facts->GetCurrentBuild();
  }
  const char* arch = Utility::GetNativeBitness() < 64 ? "x86" : "x64";
  return MakeOsProfile(caption, displayVersion, arch, build);
}

// The parts are the category name, the image name, the version text (or a positive
// mirror_version), then the architecture. For example, "Windows 10", "Pro", 19045 and "amd64" give
// "win10pro19045x64".
std::string MakeImageMatchText(const SystemImageInfo& category, const MirrorImageInfo& image) {
  std::string text = category.system_name;
  if (!image.mirror_name.empty()) {
    if (!text.empty()) text += ' ';
    text += image.mirror_name;
  }
  std::string versionPart;
  if (!image.version.empty())
    versionPart = image.version;
  else if (image.mirror_version > 0)
    versionPart = std::to_string(image.mirror_version);
  return CombineOsText(text, versionPart, NormalizeArch(image.arch));
}

// Only system_name is carried over, which is the only category field the other overload reads, so
// the text equals the one scored during selection.
std::string MakeImageMatchText(const SelectedSystemImageInfo& selected) {
  SystemImageInfo category;
  category.system_name = selected.system_name;
  return MakeImageMatchText(category, selected.image);
}

// The score is a sum of independent bonuses: recommended 5, same architecture 40, build closeness
// up to 60, containment 30, version 20, and any tag 100. For example, a recommended x64 image of
// build 19041 on x64 build 19045 (distance 4) has 85 before the text bonuses.
int ScoreImage(const SystemImageInfo& category, const MirrorImageInfo& image, const OsProfile& profile) {
  const std::string text = MakeImageMatchText(category, image);
  int score = 0;
  if (image.is_recommend) score += 5;

  const std::string arch = NormalizeArch(image.arch);
  if (!arch.empty() && arch == NormalizeArch(profile.arch)) score += 40;

  if (profile.build > 0 && image.mirror_version > 0) {
    // The larger value minus the smaller gives a distance that is never negative. Distances beyond
    // 200 add nothing.
    const std::int64_t distance = profile.build > image.mirror_version ? profile.build - image.mirror_version
                                                                        : image.mirror_version - profile.build;
    if (distance == 0)
      score += 60;
    else if (distance <= 10)
      score += 40;
    else if (distance <= 50)
      score += 25;
    else if (distance <= 200)
      score += 10;
  }

  // Containment counts in either direction, so an image text lying inside the OS text also earns
  // the bonus.
  if (!profile.combined.empty() && !text.empty() &&
      (Contains(text, profile.combined) || Contains(profile.combined, text)))
    score += 30;

  if (!profile.version.empty() && Contains(text, profile.version)) score += 20;

  // The 100 is added once, however many tags match.
  if (std::any_of(profile.tags.begin(), profile.tags.end(),
                  [&](const std::string& tag) { return !tag.empty() && Contains(text, tag); }))
    score += 100;
  return score;
}

// Every image of every category is scored in order. Equal scores go to the higher mirror_version,
// then to the recommended image, and otherwise the first one seen is kept. A catalogue with no
// images gives nullopt.
std::optional<BestImageMatch> SelectBestImage(const std::vector<SystemImageInfo>& catalogue, const OsProfile& profile) {
  if (catalogue.empty()) return std::nullopt;
  int bestScore = INT_MIN;
  std::optional<SelectedSystemImageInfo> best;
  for (const SystemImageInfo& category : catalogue) {
    for (const MirrorImageInfo& image : category.data) {
      const int score = ScoreImage(category, image, profile);
      const bool better =
          !best || score > bestScore ||
          (score == bestScore && image.mirror_version > best->image.mirror_version) ||
          (score == bestScore && image.mirror_version == best->image.mirror_version && image.is_recommend &&
           !best->image.is_recommend);
      if (!better) continue;
      best = SelectedSystemImageInfo{category.system_val, category.system_name, category.logo_url, image};
      bestScore = score;
    }
  }
  if (!best) return std::nullopt;
  BestImageMatch match;
  // The match text is built before the image is moved out of best.
  match.matchText = MakeImageMatchText(*best);
  match.image = std::move(*best);
  return match;
}

std::optional<BestImageMatch> SelectBestImageForMachine(const std::vector<SystemImageInfo>& catalogue) {
  return SelectBestImage(catalogue, GetMachineOsProfile());
}

// Only the chosen image is returned; the match text is dropped. An empty fetched list gives
// nullopt before any OS facts are read.
std::optional<SelectedSystemImageInfo> GetRecommendedImage() {
  const std::vector<SystemImageInfo> catalogue = FetchMirrorList();
  if (catalogue.empty()) return std::nullopt;
  auto match = SelectBestImageForMachine(catalogue);
  if (!match) return std::nullopt;
  return std::move(match->image);
}

}  // namespace SystemImageCatalog
