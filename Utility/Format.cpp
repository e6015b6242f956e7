/*
 * Formats printf-style text into wide or narrow strings by parsing the format here and handing
 * each numeric conversion to the C library's snprintf. run walks the format once and copies plain
 * characters. For each '%' it reads flags, width, precision and a length prefix into a Spec, then
 * takes the next Arg in order and checks its kind against the conversion. Integers are masked to
 * the width the prefix selects and printed again through a rebuilt narrow "%...ll" spec. Strings
 * and characters are converted between widths through the ANSI code page and padded here. Any
 * mismatch stops the walk with false, leaving what was already appended in out.
 */
#include "Utility/Format.h"

#include <cstdio>
#include <cstring>

#include "platform/codepage/CodePage.h"
#include "platform/core/MessageBox.h"

namespace format_detail {

namespace {

// The parsed parts of one conversion. Width and precision are -1 when absent, and size records the
// length prefix, which run maps to a bit count or a string width.
template <typename CharT>
struct Spec {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  int width = -1;
  int precision = -1;
  enum class Size { Default, H, HH, L, LL, Ptr, Wide, Narrow, LongDouble } size = Size::Default;
  CharT conv = 0;
};

// Copies each byte into one character, so it only suits the ASCII text that snprintf produces for
// numbers and the hex digits of "%p".
template <typename CharT>
std::basic_string<CharT> widenAscii(const std::string& s) {
  return std::basic_string<CharT>(s.begin(), s.end());
}

// Turns a string argument into text of the output's width. A pointer of the same width is copied,
// the other width is converted through the ANSI code page, and a null pointer of either kind
// becomes "(null)".
template <typename CharT>
std::basic_string<CharT> toOwn(const Arg& a) {
  if constexpr (std::is_same_v<CharT, wchar_t>) {
    if (a.kind == Arg::Kind::WideStr) return a.ws ? std::wstring(a.ws) : std::wstring(L"(null)");
    return a.ns ? platform::codepage::Decode(CP_ACP, a.ns) : std::wstring(L"(null)");
  } else {
    if (a.kind == Arg::Kind::NarrowStr) return a.ns ? std::string(a.ns) : std::string("(null)");
    return a.ws ? platform::codepage::Encode(CP_ACP, a.ws) : std::string("(null)");
  }
}

// Spaces go after the body when left-justified; otherwise spaces, or zeros when the zero flag is
// set and zeroOk allows it, go before it. Width 5 and body "ab" give "   ab", or "ab   " with '-'.
// A body as long as the width or longer is appended unchanged.
template <typename CharT>
void pad(std::basic_string<CharT>& out, const std::basic_string<CharT>& body, const Spec<CharT>& s, bool zeroOk) {
  int len = static_cast<int>(body.size());
  if (s.width > len) {
    int n = s.width - len;
    if (s.left) {
      out += body;
      out.append(static_cast<std::size_t>(n), CharT(' '));
      return;
    }
    out.append(static_cast<std::size_t>(n), (s.zero && zeroOk) ? CharT('0') : CharT(' '));
  }
  out += body;
}

// Rebuilds a narrow printf spec from the parsed flags: the zero flag, width 8, length "ll" and
// conv 'x' yield "%08llx".
std::string numericSpec(const Spec<char>& s, char conv, const char* length) {
  std::string f = "%";
  if (s.left) f += '-';
  if (s.plus) f += '+';
  if (s.space) f += ' ';
  if (s.alt) f += '#';
  if (s.zero) f += '0';
  if (s.width >= 0) f += std::to_string(s.width);
  if (s.precision >= 0) f += "." + std::to_string(s.precision);
  f += length;
  f += conv;
  return f;
}

// Measures with a null buffer first, then prints into a string one longer for the terminator and
// trims it, so output of any length fits; a negative measure gives an empty string.
std::string snprintfString(const std::string& fmt, auto value) {
  int n = std::snprintf(nullptr, 0, fmt.c_str(), value);
  if (n < 0) return {};
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), fmt.c_str(), value);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

template <typename CharT>
bool run(std::basic_string_view<CharT> f, const std::vector<Arg>& args, std::basic_string<CharT>& out) {
  using S = Spec<CharT>;
  constexpr bool wide = std::is_same_v<CharT, wchar_t>;
  std::size_t next = 0;
  // Hands out arguments strictly left to right, one per '*' and one per conversion; running out
  // makes the caller fail.
  auto take = [&](const Arg*& a) {
    if (next >= args.size()) return false;
    a = &args[next++];
    return true;
  };
  std::size_t i = 0;
  const std::size_t n = f.size();
  while (i < n) {
    CharT c = f[i];
    if (c != CharT('%')) {
      out.push_back(c);
      ++i;
      continue;
    }
    ++i;
    // A lone '%' at the end of the format is malformed.
    if (i >= n) return false;
    if (f[i] == CharT('%')) {
      out.push_back(CharT('%'));
      ++i;
      continue;
    }
    S s;
    // flags
    for (; i < n; ++i) {
      CharT fl = f[i];
      if (fl == CharT('-')) s.left = true;
      else if (fl == CharT('+')) s.plus = true;
      else if (fl == CharT(' ')) s.space = true;
      else if (fl == CharT('#')) s.alt = true;
      else if (fl == CharT('0')) s.zero = true;
      else break;
    }
    // width
    if (i < n && f[i] == CharT('*')) {
      const Arg* a;
      if (!take(a) || a->kind != Arg::Kind::Int) return false;
      // Takes the low 32 bits as a signed int, so a negative value passed for '*' means a
      // left-justified width of its magnitude.
      int w = static_cast<int>(static_cast<std::int32_t>(a->bits));
      if (w < 0) {
        s.left = true;
        w = -w;
      }
      s.width = w;
      ++i;
    } else {
      int w = -1;
      while (i < n && f[i] >= CharT('0') && f[i] <= CharT('9')) {
        // w stays -1 when no digit follows, which marks the width as absent.
        w = (w < 0 ? 0 : w) * 10 + static_cast<int>(f[i] - CharT('0'));
        // Digit runs above a million are refused, so the int cannot overflow and the later padding
        // stays bounded.
        if (w > 1'000'000) return false;
        ++i;
      }
      s.width = w;
    }
    // precision
    if (i < n && f[i] == CharT('.')) {
      ++i;
      if (i < n && f[i] == CharT('*')) {
        const Arg* a;
        if (!take(a) || a->kind != Arg::Kind::Int) return false;
        int p = static_cast<int>(static_cast<std::int32_t>(a->bits));
        // A negative precision from '*' counts as none.
        s.precision = p < 0 ? -1 : p;
        ++i;
      } else {
        // A '.' with no digits gives precision 0.
        int p = 0;
        while (i < n && f[i] >= CharT('0') && f[i] <= CharT('9')) {
          p = p * 10 + static_cast<int>(f[i] - CharT('0'));
          if (p > 1'000'000) return false;
          ++i;
        }
        s.precision = p;
      }
    }
    // length
    if (i < n) {
      CharT l = f[i];
      if (l == CharT('h')) {
        ++i;
        if (i < n && f[i] == CharT('h')) {
          s.size = S::Size::HH;
          ++i;
        } else {
          s.size = S::Size::H;
        }
      } else if (l == CharT('l')) {
        ++i;
        if (i < n && f[i] == CharT('l')) {
          s.size = S::Size::LL;
          ++i;
        } else {
          s.size = S::Size::L;
        }
      } else if (l == CharT('L')) {
        s.size = S::Size::LongDouble;
        ++i;
      } else if (l == CharT('w')) {
        s.size = S::Size::Wide;
        ++i;
      } else if (l == CharT('z') || l == CharT('t') || l == CharT('j')) {
        s.size = S::Size::Ptr;
        ++i;
      } else if (l == CharT('I')) {
        ++i;
        // "I64" selects 64 bits and "I32" the default 32; a bare 'I' consumes only itself and
        // means pointer size, taken as 64 bits.
        if (i + 1 < n && f[i] == CharT('6') && f[i + 1] == CharT('4')) {
          s.size = S::Size::LL;
          i += 2;
        } else if (i + 1 < n && f[i] == CharT('3') && f[i + 1] == CharT('2')) {
          s.size = S::Size::Default;
          i += 2;
        } else {
          s.size = S::Size::Ptr;
        }
      }
    }
    if (i >= n) return false;
    s.conv = f[i++];
    char conv = static_cast<char>(s.conv);
    // Conversion characters outside ASCII would be cut by the narrowing cast above, so they are
    // refused.
    if (static_cast<unsigned>(s.conv) > 0x7F) return false;

    switch (conv) {
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X': {
        const Arg* a;
        if (!take(a) || (a->kind != Arg::Kind::Int && a->kind != Arg::Kind::Pointer)) return false;
        int bits = 32;
        switch (s.size) {
          case S::Size::H: bits = 16; break;
          case S::Size::HH: bits = 8; break;
          case S::Size::LL:
          case S::Size::Ptr: bits = 64; break;
          case S::Size::Default:
          case S::Size::L:
          case S::Size::Wide:
          case S::Size::Narrow: bits = 32; break;
          case S::Size::LongDouble: bits = 64; break;  // MS: L on an integer is 64 bits
        }
        std::uint64_t raw = a->bits;
        // Keeps only the selected width: "%hhu" of 300 gives 300 & 0xFF = 44.
        if (bits < 64) raw &= (std::uint64_t(1) << bits) - 1;
        Spec<char> ns{s.left, s.plus, s.space, s.alt, s.zero, s.width, s.precision, Spec<char>::Size::Default, 0};
        std::string body;
        if (conv == 'd' || conv == 'i') {
          std::int64_t v;
          if (bits < 64) {
            // Sign-extends the masked value from its top bit. "%hd" of 40000 keeps 0x9C40, whose
            // bit 15 is set, so v becomes 40000 - 65536 = -25536.
            std::uint64_t signBit = std::uint64_t(1) << (bits - 1);
            v = (raw & signBit) ? static_cast<std::int64_t>(raw | ~((std::uint64_t(1) << bits) - 1))
                                : static_cast<std::int64_t>(raw);
          } else {
            v = static_cast<std::int64_t>(raw);
          }
          // Always printed as 64 bits, because masking and sign extension are already done and the
          // parsed size was dropped from ns.
          body = snprintfString(numericSpec(ns, 'd', "ll"), static_cast<long long>(v));
        } else {
          body = snprintfString(numericSpec(ns, conv, "ll"), static_cast<unsigned long long>(raw));
        }
        out += widenAscii<CharT>(body);
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A': {
        const Arg* a;
        if (!take(a) || a->kind != Arg::Kind::Double) return false;
        Spec<char> ns{s.left, s.plus, s.space, s.alt, s.zero, s.width, s.precision, Spec<char>::Size::Default, 0};
        out += widenAscii<CharT>(snprintfString(numericSpec(ns, conv, ""), a->d));
        break;
      }
      case 'p': {
        const Arg* a;
        // Any kind but Double is accepted; for string kinds the printed value is the pointer
        // itself.
        if (!take(a) || (a->kind == Arg::Kind::Double)) return false;
        std::uint64_t v = a->kind == Arg::Kind::WideStr   ? reinterpret_cast<std::uintptr_t>(a->ws)
                          : a->kind == Arg::Kind::NarrowStr ? reinterpret_cast<std::uintptr_t>(a->ns)
                                                            : a->bits;
        char buf[32];
        // Always 16 upper-case digits. The zero flag is cleared below, so only space padding can
        // widen the field.
        std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(v));
        S ps = s;
        ps.zero = false;
        pad(out, widenAscii<CharT>(buf), ps, false);
        break;
      }
      case 'c':
      case 'C': {
        const Arg* a;
        if (!take(a) || a->kind != Arg::Kind::Int) return false;
        // h and hh force a narrow character. With no prefix the letter decides: 'c' names the
        // format's own width and 'C' the other. Any other prefix takes a wide character from the
        // low 16 bits.
        bool narrowArg = s.size == S::Size::H || s.size == S::Size::HH ||
                         (s.size == S::Size::Default && ((conv == 'C') == wide));
        std::basic_string<CharT> body;
        if (narrowArg) {
          char ch = static_cast<char>(a->bits & 0xFF);
          if constexpr (wide) {
            // A narrow character in wide output is decoded through the ANSI code page. A wide one
            // in narrow output is encoded, which can give more than one byte.
            body = platform::codepage::Decode(CP_ACP, std::string_view(&ch, 1));
          } else {
            body.assign(1, ch);
          }
        } else {
          wchar_t wc = static_cast<wchar_t>(a->bits & 0xFFFF);
          if constexpr (wide) {
            body.assign(1, wc);
          } else {
            body = platform::codepage::Encode(CP_ACP, std::wstring_view(&wc, 1));
          }
        }
        pad(out, body, s, true);
        break;
      }
      case 's':
      case 'S':
      case 'Z': {
        if (conv == 'Z') return false;
        const Arg* a;
        if (!take(a)) return false;
        bool wantNarrow;
        // Same rule as for %c: h and hh mean narrow, l and w mean wide, and otherwise 's' matches
        // the format's width and 'S' the other.
        if (s.size == S::Size::H || s.size == S::Size::HH) wantNarrow = true;
        else if (s.size == S::Size::L || s.size == S::Size::Wide) wantNarrow = false;
        else wantNarrow = (conv == 's') != wide;
        // A null pointer or nullptr argument is accepted for either width and prints "(null)".
        if (a->kind == Arg::Kind::Pointer && a->bits == 0) {
          // a null string pointer
        } else if (wantNarrow ? a->kind != Arg::Kind::NarrowStr : a->kind != Arg::Kind::WideStr) {
          return false;
        }
        std::basic_string<CharT> body;
        if (a->kind == Arg::Kind::Pointer) {
          body = widenAscii<CharT>("(null)");
        } else {
          body = toOwn<CharT>(*a);
        }
        // Precision cuts the converted text, so in narrow output it counts bytes after encoding.
        if (s.precision >= 0 && body.size() > static_cast<std::size_t>(s.precision))
          body.resize(static_cast<std::size_t>(s.precision));
        pad(out, body, s, true);
        break;
      }
      default:
        return false;  // %n and unknown conversions
    }
  }
  return true;
}

}  // namespace

// Appends to out without clearing it; the header's callers pass an empty string.
bool FormatWide(std::wstring_view format, const std::vector<Arg>& args, std::wstring& out) {
  return run<wchar_t>(format, args, out);
}

bool FormatNarrow(std::string_view format, const std::vector<Arg>& args, std::string& out) {
  return run<char>(format, args, out);
}

}  // namespace format_detail

// The caller's type flags are always combined with MB_SYSTEMMODAL.
void MessageBoxFormat(HWND owner, const wchar_t* format, const wchar_t* caption, UINT type, std::int32_t value) {
  std::wstring text = FormatWString(format, value);
  platform::MessageBoxW(owner, text.c_str(), caption, type | MB_SYSTEMMODAL);
}
