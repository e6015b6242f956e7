#pragma once
// Where the toolkit's fonts come from: a private fontconfig configuration that holds only the
// application fonts (the Debian CJK font found through the system's fontconfig, plus font files
// the program adds), and a pango font map over it. Face names are resolved here: an installed
// family, an alias (the program's font "Setup" and the usual default UI names map to the CJK
// font), or - for a name that no installed font has - the default family, with an error in the
// log. Keeping the fonts private makes drawing the same on every machine with the same packages.
// The fonts the program registers from memory (platform/gdiplus/FontResource.h) join and leave
// the configuration as they are added and removed: Instance follows the platform's list.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "toolkit/core/SStringUtil.h"

typedef struct _PangoFontMap PangoFontMap;
typedef struct _FcConfig FcConfig;

namespace SOUI {

class SFontMap {
 public:
  // The process-wide font map (made on first use, on the UI thread), with the fonts the process
  // registered from memory as they stand now.
  static SFontMap& Instance();

  PangoFontMap* PangoMap() const { return map_; }
  // The family that draws when nothing else is asked for, and the file it comes from.
  const std::wstring& DefaultFamily() const { return defaultFamily_; }
  const std::string& DefaultFontFile() const { return defaultFile_; }

  // Adds a font file for this process (as the program registers its own font); returns the
  // families it holds, empty when the file is not a font.
  std::vector<std::wstring> AddFontFile(const std::string& path);
  // Makes `alias` draw with `family` (an installed family).
  bool AddAlias(const std::wstring& alias, const std::wstring& family);
  bool IsInstalledFamily(const std::wstring& face) const;
  // The family to draw `face` with: empty -> default; installed -> itself; alias -> its
  // family; otherwise nullopt (the caller logs and uses the default).
  std::optional<std::wstring> Resolve(const std::wstring& face) const;

 private:
  SFontMap();
  void CollectFamilies();
  // Brings the process's memory fonts into the configuration when they changed.
  void FollowProcessFonts();

  FcConfig* config_ = nullptr;
  PangoFontMap* map_ = nullptr;
  std::wstring defaultFamily_;
  std::string defaultFile_;
  std::vector<std::string> addedFiles_;    // AddFontFile's, in order
  std::vector<std::string> processFiles_;  // the memory fonts in the configuration
  std::uint64_t processGeneration_ = 0;
  std::set<std::wstring, NoCaseLess> families_;
  std::map<std::wstring, std::wstring, NoCaseLess> aliases_;
};

}  // namespace SOUI
