#pragma once
// Ordering of wide keys by their UTF-16 code units, as Windows compares wide strings
// ordinally. Wide text here is UTF-32, so a character above U+FFFF sorts by its high surrogate
// (D800-DBFF): before U+E000-U+FFFF, after everything else in the basic plane.
#include <algorithm>
#include <string>

struct Utf16KeyLess {
  static unsigned long FirstUnit(wchar_t c) {
    auto cp = static_cast<unsigned long>(c);
    return cp >= 0x10000 ? 0xD800 | ((cp - 0x10000) >> 10) : cp;
  }

  bool operator()(const std::wstring& a, const std::wstring& b) const {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (a[i] == b[i]) continue;
      unsigned long ka = FirstUnit(a[i]), kb = FirstUnit(b[i]);
      // Same high surrogate: the low surrogates order as the characters do.
      if (ka != kb) return ka < kb;
      return static_cast<unsigned long>(a[i]) < static_cast<unsigned long>(b[i]);
    }
    return a.size() < b.size();
  }
};
