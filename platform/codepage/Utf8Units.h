#pragma once
// UTF-8 one code point at a time, header-only so that stand-in modules built on their own use it
// too. Unlike the code-page conversions (CodePage.h), these take surrogate code points as they
// are: a caller that needs a lone surrogate to survive a round trip (registry names) keeps it,
// one that does not maps it to U+FFFD first.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::codepage {

// Appends the 1- to 4-byte form of c (c above U+10FFFF is written as U+FFFD).
inline void AppendUtf8(std::string& out, std::uint32_t c) {
  if (c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The code point whose sequence starts at text[i], and the sequence's length; 0 (c untouched)
// when the bytes there start no complete sequence, or an overlong one, or one above U+10FFFF.
inline std::size_t ReadUtf8(std::string_view text, std::size_t i, std::uint32_t& c) {
  if (i >= text.size()) return 0;
  const auto b = static_cast<unsigned char>(text[i]);
  const std::size_t length = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (length == 0 || i + length > text.size()) return 0;
  std::uint32_t value = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kLeast[length] || value > 0x10FFFF) return 0;
  c = value;
  return length;
}

}  // namespace platform::codepage
