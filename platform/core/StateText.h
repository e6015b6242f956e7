#pragma once
// Fields of the platform's line-based state files (the mount table, volume attachments): a
// backslash, tab, line feed and carriage return are written as "\\", "\t", "\n" and "\r", so a
// field never splits its line or its tab-separated columns; reading turns them back.
#include <cstddef>
#include <string>

namespace platform {

inline std::string EscapeStateField(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

// The reverse; a lone backslash at the end is kept as it stands.
inline std::string UnescapeStateField(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}


}  // namespace platform
