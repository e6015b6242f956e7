#pragma once
// The machine-root files of the stand-in modules that answer from a JSON file and record their
// calls (vip.dll, adv.dll): header-only, so each module keeps its own copy inside its library.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin {

// <machine root>/<name>; empty without SANDPIPER_MACHINE.
inline std::string MachineFile(const char* name) {
  const char* root = std::getenv("SANDPIPER_MACHINE");
  if (!root || !*root) return std::string();
  return std::string(root) + "/" + name;
}

// The JSON object of a file in the machine root, read afresh; a missing or broken file (or one
// that is not an object) gives an empty object.
inline nlohmann::json ReadMachineJson(const char* name) {
  const std::string path = MachineFile(name);
  if (path.empty()) return nlohmann::json::object();
  std::ifstream in(path, std::ios::binary);
  if (!in) return nlohmann::json::object();
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json values = nlohmann::json::parse(text.str(), nullptr, false);
  return values.is_object() ? values : nlohmann::json::object();
}

// \\, \t, \n and \r escaped, so a field stays one field of one line.
inline std::string EscapeField(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// Appends one line to a record file of the machine root in one write: the fields escaped and
// tab-separated. Nothing without SANDPIPER_MACHINE.
inline void AppendRecord(const char* name, const std::vector<std::string>& fields) {
  const std::string path = MachineFile(name);
  if (path.empty()) return;
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + EscapeField(fields[i]);
  line += "\n";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace standin
