/*
 * Builds a private fontconfig configuration that holds only application fonts, puts a pango cairo
 * font map over it, and resolves face names against the families that configuration holds. The
 * constructor loads the bold and italic synthesis rules and picks the default family: the first
 * preferred CJK family the system has, or else the system's sans-serif match. It then creates the
 * map and points the UI aliases at that default. Instance calls FollowProcessFonts on every use,
 * which syncs the platform's memory fonts by generation. Each change to the configuration is
 * followed by pango_fc_font_map_config_changed and CollectFamilies, so the pango map and families_
 * match the files added.
 */
#include "toolkit/render/SFontMap.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>

#include "Share/Log.h"
#include "platform/gdiplus/FontResource.h"

namespace SOUI {

namespace {

// Debian CJK families in order of preference (fonts-wqy-zenhei is the one the dependency
// script installs).
const char* const kCjkFamilies[] = {"WenQuanYi Zen Hei", "Noto Sans CJK SC", "Noto Sans CJK"};

// Names that layouts and the UI definition use for the UI face.
const wchar_t* const kDefaultAliases[] = {L"Setup", L"sans-serif", L"sans", L"宋体", L"SimSun", L"微软雅黑",
                                          L"Microsoft YaHei"};

// Faces the font lacks are made up, as desktop configurations do: bold by emboldening the
// regular outlines, italic by slanting them.
const char kSynthesis[] = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <match target="font">
    <test name="weight" compare="less_eq"><const>medium</const></test>
    <test target="pattern" name="weight" compare="more_eq"><const>bold</const></test>
    <edit name="embolden" mode="assign"><bool>true</bool></edit>
    <edit name="weight" mode="assign"><const>bold</const></edit>
  </match>
  <match target="font">
    <test name="slant"><const>roman</const></test>
    <test target="pattern" name="slant" compare="not_eq"><const>roman</const></test>
    <edit name="matrix" mode="assign">
      <times><name>matrix</name><matrix><double>1</double><double>0.2</double><double>0</double><double>1</double></matrix></times>
    </edit>
    <edit name="slant" mode="assign"><const>oblique</const></edit>
    <edit name="embeddedbitmap" mode="assign"><bool>false</bool></edit>
  </match>
</fontconfig>
)";

// The file of an installed family, through the system's fontconfig; empty when the system has
// no font of that family.
std::string FindSystemFontFile(const char* family) {
  // The null configuration arguments below make fontconfig use the system's current configuration,
  // not config_, so this lookup sees the installed fonts.
  FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(family));
  if (!pat) return {};
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result = FcResultNoMatch;
  // FcFontMatch returns the closest font even when it is of another family, which is why the loop
  // below checks the family names.
  FcPattern* match = FcFontMatch(nullptr, pat, &result);
  std::string file;
  if (match) {
    FcChar8* fam = nullptr;
    FcChar8* path = nullptr;
    bool same = false;
    // A font may carry several family names; a case-insensitive match on any of them counts.
    for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &fam) == FcResultMatch; ++i) {
      if (FcStrCmpIgnoreCase(fam, reinterpret_cast<const FcChar8*>(family)) == 0) same = true;
    }
    // path points into match, so it is copied into file before match is destroyed.
    if (same && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) file = reinterpret_cast<char*>(path);
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pat);
  return file;
}

}  // namespace

SFontMap& SFontMap::Instance() {
  static SFontMap* instance = new SFontMap();  // lives for the process, like the fonts it holds
  // Only a changed generation does work, so calling Instance often costs one comparison.
  instance->FollowProcessFonts();
  return *instance;
}

void SFontMap::FollowProcessFonts() {
  const std::uint64_t generation = platform::fonts::ProcessFontsGeneration();
  if (generation == processGeneration_) return;
  processGeneration_ = generation;
  const std::vector<std::string> now = platform::fonts::ProcessFontFiles();
  // onlyAdded holds when the old list is a prefix of the new one: old {a,b} and new {a,b,c} only
  // adds c, while old {a,b} and new {a,c} rebuilds.
  const bool onlyAdded =
      now.size() >= processFiles_.size() && std::equal(processFiles_.begin(), processFiles_.end(), now.begin());
  if (!onlyAdded) {
    // fontconfig cannot drop one application font: the configuration starts again from the
    // default font and the files added since.
    FcConfigAppFontClear(config_);
    // The rebuild re-adds the default file, then AddFontFile's files in order; clearing
    // processFiles_ makes the loop below add every current memory font.
    if (!defaultFile_.empty()) FcConfigAppFontAddFile(config_, reinterpret_cast<const FcChar8*>(defaultFile_.c_str()));
    for (const std::string& file : addedFiles_) FcConfigAppFontAddFile(config_, reinterpret_cast<const FcChar8*>(file.c_str()));
    processFiles_.clear();
  }
  // The loop starts at the old count, which is 0 after a rebuild and otherwise the start of the
  // new tail.
  for (std::size_t i = processFiles_.size(); i < now.size(); ++i)
    if (!FcConfigAppFontAddFile(config_, reinterpret_cast<const FcChar8*>(now[i].c_str())))
      LOG_ERROR(L"SFontMap::FollowProcessFonts,not a font file,{}", Utf8ToWide(now[i]));
  // Files that failed to load still count as present, so they are tried again only when a rebuild
  // happens.
  processFiles_ = now;
  // Without this, pango keeps its cached fonts and families, and layouts miss the change.
  pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(map_));
  CollectFamilies();
}

SFontMap::SFontMap() {
  FcInit();
  // A new configuration loads no system configuration files and no fonts, so the map sees only the
  // files added to it here and later.
  config_ = FcConfigCreate();
  if (!FcConfigParseAndLoadFromMemory(config_, reinterpret_cast<const FcChar8*>(kSynthesis), FcTrue)) {
    LOG_ERROR(L"SFontMap::SFontMap,the bold and italic rules did not load");
  }
  // The loop stops at the first family whose file is found and loads, so array order is the
  // preference order.
  for (const char* family : kCjkFamilies) {
    std::string file = FindSystemFontFile(family);
    if (file.empty()) continue;
    if (FcConfigAppFontAddFile(config_, reinterpret_cast<const FcChar8*>(file.c_str()))) {
      defaultFamily_ = Utf8ToWide(family);
      defaultFile_ = file;
      break;
    }
  }
  if (defaultFamily_.empty()) {
    // No CJK font: take whatever the system draws sans-serif with, so text still shows.
    LOG_ERROR(L"SFontMap::SFontMap,no CJK font installed (fonts-wqy-zenhei),Chinese text will not show");
    FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result = FcResultNoMatch;
    // When the match lacks a file or family, or the file fails to load, defaultFamily_ and
    // defaultFile_ both stay empty.
    if (FcPattern* match = FcFontMatch(nullptr, pat, &result)) {
      FcChar8* path = nullptr;
      FcChar8* fam = nullptr;
      if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch &&
          FcPatternGetString(match, FC_FAMILY, 0, &fam) == FcResultMatch &&
          FcConfigAppFontAddFile(config_, path)) {
        defaultFile_ = reinterpret_cast<char*>(path);
        defaultFamily_ = Utf8ToWide(reinterpret_cast<char*>(fam));
      }
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pat);
  }
  // The PANGO_FC_FONT_MAP casts need a fontconfig-backed map, which the FreeType font type gives.
  map_ = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map_), config_);
  CollectFamilies();
  // The aliases are set directly rather than through AddAlias, so they exist even when
  // defaultFamily_ is empty.
  for (const wchar_t* alias : kDefaultAliases) aliases_[alias] = defaultFamily_;
}

void SFontMap::CollectFamilies() {
  families_.clear();
  // The application set is everything config_ holds, since no system fonts were loaded into it.
  FcFontSet* set = FcConfigGetFonts(config_, FcSetApplication);
  if (!set) return;
  for (int i = 0; i < set->nfont; ++i) {
    FcChar8* fam = nullptr;
    // Every name of every font is recorded, so a face resolves by any of its names; the
    // case-insensitive set folds names that differ only in case.
    for (int k = 0; FcPatternGetString(set->fonts[i], FC_FAMILY, k, &fam) == FcResultMatch; ++k) {
      families_.insert(Utf8ToWide(reinterpret_cast<char*>(fam)));
    }
  }
}

std::vector<std::wstring> SFontMap::AddFontFile(const std::string& path) {
  // The families present before the add are kept so that the difference afterwards is what the
  // file brought. Re-adding a file whose families are already present succeeds but returns an
  // empty list.
  std::set<std::wstring, NoCaseLess> before = families_;
  if (!FcConfigAppFontAddFile(config_, reinterpret_cast<const FcChar8*>(path.c_str()))) {
    LOG_ERROR(L"SFontMap::AddFontFile,not a font file,{}", Utf8ToWide(path));
    return {};
  }
  // Kept so that FollowProcessFonts' rebuild adds this file again.
  addedFiles_.push_back(path);
  pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(map_));
  CollectFamilies();
  std::vector<std::wstring> added;
  for (const std::wstring& f : families_) {
    if (!before.count(f)) added.push_back(f);
  }
  return added;
}

bool SFontMap::AddAlias(const std::wstring& alias, const std::wstring& family) {
  // The target must be installed when the alias is made; an existing alias of the same name
  // (ignoring case) is replaced.
  if (alias.empty() || !IsInstalledFamily(family)) return false;
  aliases_[alias] = family;
  return true;
}

bool SFontMap::IsInstalledFamily(const std::wstring& face) const { return families_.count(face) > 0; }

std::optional<std::wstring> SFontMap::Resolve(const std::wstring& face) const {
  if (face.empty()) return defaultFamily_;
  // Installed families are checked before aliases, so an alias spelled like an installed family
  // never takes effect.
  if (IsInstalledFamily(face)) return face;
  auto it = aliases_.find(face);
  if (it != aliases_.end()) return it->second;
  return std::nullopt;
}

}  // namespace SOUI
