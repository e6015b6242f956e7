#pragma once
// What the stand-ins that change a WIM image through `wimlib-imagex update` share (dism's commit
// of an extracted mount, the 7z front's add into a WIM): a path as the update command language
// carries it. That language has no escapes: a path goes between double quotes, and one holding
// a double quote or a line end cannot be carried at all. Header only: each tool is a program of
// its own.
#include <optional>
#include <string>

namespace wim_update_command {

// The path between double quotes; nothing for a path the command language cannot carry.
inline std::optional<std::string> Quoted(const std::string& path) {
  if (path.find_first_of("\"\r\n") != std::string::npos) return std::nullopt;
  return "\"" + path + "\"";
}

}  // namespace wim_update_command
