#pragma once
// The symbolic links a hostile WinPE image holds in the tests of both PE preparations, and what
// the folder they lead to holds beforehand. Every target is relative, as wimlib-imagex captures
// and applies it; from the depth of the mount folder M (W\pe\<GUID>) each names the folder
// "elsewhere" at the root of M's drive.
#include <filesystem>
#include <map>
#include <string>

#include "tests/fixtures/RunTool.h"

namespace pe_links_test {

struct ImageLink {
  const char* link;    // in the image's tree
  const char* target;
};

inline constexpr ImageLink kImageLinks[] = {
    {"Program Files", "../../../elsewhere"},
    {"Windows/Web", "../../../../elsewhere"},
    {"Program Files/VAZA/identifier", "../../../../../elsewhere/VAZA/identifier"},
    {"Program Files/VAZA/KitewingAppPE.exe", "../../../../../elsewhere/VAZA/KitewingAppPE.exe"},
    {"Windows/Web/Wallpaper/Windows/img0.jpg", "../../../../../../../elsewhere/img0.jpg"},
    {"Windows/System32/pecmd.ini", "../../../../../elsewhere/pecmd.ini"},
};

// The files of "elsewhere" (names below it) and their bytes.
inline const std::map<std::string, std::string>& ElsewhereFiles() {
  static const std::map<std::string, std::string> files = {
      {"VAZA/identifier", "kept identifier"},
      {"VAZA/KitewingAppPE.exe", "kept program"},
      {"img0.jpg", "kept picture"},
      {"pecmd.ini", "kept script"},
  };
  return files;
}

// The files below a folder (names relative to it) and their bytes.
inline std::map<std::string, std::string> FilesBelow(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (!entry.is_directory())
      files[std::filesystem::relative(entry.path(), folder).string()] = sandpiper::test::ReadFileBytes(entry.path());
  return files;
}

}  // namespace pe_links_test
