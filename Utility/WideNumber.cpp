/*
 * Parses a number at the start of a wide string, following the C run time's rules for leading
 * blanks and a sign, but never failing. Whatever character stops the scan ends the number, and
 * text with nothing to convert gives 0. The integer parsers share scanSign and clamp at their
 * limits instead of wrapping. The floating-point parser copies the accepted characters into a
 * narrow string and passes it to std::from_chars.
 */
#include "Utility/WideNumber.h"

#include <charconv>
#include <cwctype>
#include <limits>
#include <string>

namespace {

// The blanks, sign and digits as the C run time takes them; negative is set for a minus sign.
std::size_t scanSign(const std::wstring& text, bool& negative) {
  std::size_t i = 0;
  while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i]))) ++i;
  negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  return i;
}

}  // namespace

std::int64_t WideToInt64(const std::wstring& text) {
  bool negative = false;
  std::size_t i = scanSign(text, negative);
  // Accumulate as a negative number so the minimum value fits.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t v = 0;
  bool overflow = false;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    int d = static_cast<int>(text[i] - L'0');
    if (overflow) continue;
    // This check runs before the multiply. With kMin = -9223372036854775808, the text
    // "9223372036854775808" reaches v = -922337203685477580 with d = 8. (kMin + 8) / 10 equals v,
    // so the step is allowed and v becomes kMin. Digits after an overflow are still consumed.
    if (v < (kMin + d) / 10) {
      overflow = true;
      continue;
    }
    v = v * 10 - d;
  }
  if (overflow) return negative ? kMin : std::numeric_limits<std::int64_t>::max();
  if (negative) return v;
  // A positive kMin cannot be negated, so it clamps to the maximum.
  return v == kMin ? std::numeric_limits<std::int64_t>::max() : -v;
}

std::int32_t WideToInt32(const std::wstring& text) {
  std::int64_t v = WideToInt64(text);
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

double WideToDouble(const std::wstring& text) {
  bool negative = false;
  std::size_t i = scanSign(text, negative);
  std::string digits;
  std::size_t start = i;
  while (i < text.size() && text[i] >= L'0' && text[i] <= L'9') digits += static_cast<char>(text[i++]);
  if (i < text.size() && text[i] == L'.') {
    digits += '.';
    ++i;
    while (i < text.size() && text[i] >= L'0' && text[i] <= L'9') digits += static_cast<char>(text[i++]);
  }
  // Text with no digits, such as "" or ".", converts to 0.
  if (i == start || (i == start + 1 && text[start] == L'.')) return 0.0;
  if (i < text.size() && (text[i] == L'e' || text[i] == L'E')) {
    std::size_t j = i + 1;
    std::string exponent = "e";
    if (j < text.size() && (text[j] == L'+' || text[j] == L'-')) exponent += static_cast<char>(text[j++]);
    std::size_t firstDigit = j;
    while (j < text.size() && text[j] >= L'0' && text[j] <= L'9') exponent += static_cast<char>(text[j++]);
    // The exponent counts only when at least one digit follows, so "1e" and "1e+" both read as 1.
    if (j > firstDigit) digits += exponent;
  }
  double value = 0.0;
  // from_chars accepts no leading '+' and this call gets no sign at all, so the sign scanned
  // earlier is applied at the end.
  auto [end, ec] = std::from_chars(digits.c_str(), digits.c_str() + digits.size(), value);
  (void)end;
  if (ec == std::errc::result_out_of_range) {
    // Too large becomes infinity, too small becomes zero, as the run time gives them.
    bool hugeExponent = digits.find("e-") == std::string::npos;
    value = hugeExponent ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc()) {
    return 0.0;
  }
  return negative ? -value : value;
}
