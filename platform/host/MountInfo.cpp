/*
 * Parses the kernel's mountinfo text into MountEntry records, one per well-formed line, undoing
 * the kernel's octal escapes in paths and sources. LiveMounts reads this process's own table
 * directly from /proc, not through the host root.
 */
#include "platform/host/MountInfo.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace platform::host {

namespace {

// A backslash followed by exactly three octal digits becomes one byte, e.g. "\040" -> 32, a blank;
// any other backslash stays as written.
std::string unescape(const std::string& text) {
  std::string out;
  auto octal = [&](std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '7'; };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out += static_cast<char>(((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) | (text[i + 3] - '0'));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

// A line: id parent major:minor root mount-point options [optional fields...] - type source
// super-options.
std::vector<MountEntry> ParseMountInfo(std::string_view text) {
  std::vector<MountEntry> out;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string id, parent, field;
    MountEntry e;
    // The id and parent are read only to move past them; a line with fewer than six fields is
    // skipped.
    if (!(fields >> id >> parent >> e.devNumber >> e.root >> e.mountPoint >> e.options)) continue;
    // Skips the optional fields up to "-"; without a "-", type, source and superOptions stay
    // empty.
    while (fields >> field && field != "-") {
    }
    if (field == "-") fields >> e.type >> e.source >> e.superOptions;
    e.root = unescape(e.root);
    e.mountPoint = unescape(e.mountPoint);
    e.source = unescape(e.source);
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<MountEntry> LiveMounts() {
  std::ifstream in("/proc/self/mountinfo");
  if (!in) return {};
  return ParseMountInfo(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

}  // namespace platform::host
