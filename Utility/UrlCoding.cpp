/*
 * Percent-encodes and decodes narrow URL texts and builds query strings. UrlEncode and UrlUnescape
 * work byte by byte with small character tests. EncodeUrl and UrlUnescapeToUtf8 unescape first,
 * then use IsUtf8 and Acsi2Utf8 to move text that is not UTF-8 from the ANSI code page to UTF-8.
 * The query builders join a sorted map's pairs, passing them through UrlEncode when asked.
 */
#include "Utility/UrlCoding.h"

#include <cstring>

#include "Utility/StringUtil.h"
#include "Utility/TextConvert.h"

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Callers pass only characters that isHexDigit accepted, so the remaining case is a-f.
  return c - 'a' + 10;
}

bool isAlnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Characters whose escapes the unescaper leaves as typed. A NUL stays escaped too: decoded, it
// would end the text for every reader of C strings (the code-page conversion among them).
bool keptEscaped(unsigned char c) {
  return c == '\0' || isAlnum(c) || std::strchr("@!$&'()*,-./:;=?_", c) != nullptr;
}

// A "%" at position i followed by two hex digits inside the text.
bool escapeAt(const std::string& text, std::size_t i) {
  // The check i + 2 < size keeps both digits inside the text, so a "%" in one of the last two
  // positions is not an escape.
  return text[i] == '%' && i + 2 < text.size() && isHexDigit(text[i + 1]) && isHexDigit(text[i + 2]);
}

std::string ansiToUtf8UnlessUtf8(std::string text) {
  // IsUtf8 is false for pure ASCII, so ASCII texts also pass through Acsi2Utf8.
  if (!IsUtf8(text)) text = Acsi2Utf8(text);
  return text;
}

}  // namespace

std::string UrlEncode(const std::string& text, bool urlMode) {
  std::string out;
  out.reserve(text.size() * 3);
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ' ') {
      out += "%20";
    } else if (c == '+') {
      out += "%2B";
    } else if (urlMode && escapeAt(text, i)) {
      out.append(text, i, 3);
      i += 2;
    } else if (isAlnum(c) || c == '.' || c == '_' || c == '-' || c == '*' ||
               (urlMode && (c == '/' || c == ':' || c == '?' || c == '&' || c == '='))) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high nibble comes first, then the low one: byte 0xE4 becomes "%E4".
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 0x0F];
    }
  }
  return out;
}

std::string UrlUnescape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (escapeAt(text, i)) {
      unsigned char v = static_cast<unsigned char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      if (keptEscaped(v)) {
        // i is not advanced, so the next iterations copy the two hex digits as ordinary
        // characters: "%41" stays "%41", while "%20" becomes a blank.
        out += '%';  // the two digits follow as ordinary characters
      } else if (v == '+') {
        out += ' ';
        i += 2;
      } else {
        out += static_cast<char>(v);
        i += 2;
      }
    } else if (c == '+') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string EncodeUrl(const std::string& text, bool urlMode) {
  return UrlEncode(ansiToUtf8UnlessUtf8(UrlUnescape(text)), urlMode);
}

std::string UrlUnescapeToUtf8(const std::string& text) { return ansiToUtf8UnlessUtf8(UrlUnescape(text)); }

std::string BuildQueryString(const std::map<std::string, std::string>& parameters, bool encode) {
  std::string out;
  for (const auto& [key, value] : parameters) {
    // The "&" goes before every pair except the first.
    if (!out.empty()) out += '&';
    out += encode ? UrlEncode(key, false) : key;
    out += '=';
    out += encode ? UrlEncode(value, false) : value;
  }
  return out;
}

std::string AppendQueryString(const std::string& url, const std::map<std::string, std::string>& parameters,
                              bool encode) {
  return url + "?" + BuildQueryString(parameters, encode);
}
