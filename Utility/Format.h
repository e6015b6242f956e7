#pragma once
// printf-style formatting with the Windows C runtime's rules, on our own engine (glibc's wide
// printf treats "%s" differently):
//   - in a wide format "%s" takes a wide string and "%S" a narrow one; in a narrow format "%s"
//     takes a narrow string and "%S" a wide one; "%hs" is always narrow, "%ls"/"%ws" wide;
//   - "%d"/"%u"/"%x" take 32 bits; "l" is 32 bits too; "ll", "I64" and "I" (pointer size) take 64;
//     "h" 16 and "hh" 8 bits; "%p" prints 16 upper-case hex digits; a null string prints "(null)";
//   - "%n" is refused.
// A malformed format (unknown conversion, missing argument, an argument of the wrong kind)
// gives an empty string; nothing throws. Arguments are integers, floating values, enums,
// pointers, character pointers, or std::wstring / std::string (taken as their characters).
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/core/WinTypes.h"

namespace format_detail {

struct Arg {
  enum class Kind { Int, Double, WideStr, NarrowStr, Pointer } kind;
  std::uint64_t bits = 0;  // integer value (sign-extended) or pointer value
  bool isSigned = false;
  double d = 0;
  const wchar_t* ws = nullptr;
  const char* ns = nullptr;
};

template <typename T>
Arg MakeArg(const T& v) {
  using D = std::decay_t<T>;
  Arg a{};
  if constexpr (std::is_same_v<D, bool>) {
    a.kind = Arg::Kind::Int;
    a.bits = v ? 1 : 0;
    a.isSigned = true;
  } else if constexpr (std::is_enum_v<D>) {
    return MakeArg(static_cast<std::underlying_type_t<D>>(v));
  } else if constexpr (std::is_integral_v<D>) {
    a.kind = Arg::Kind::Int;
    a.isSigned = std::is_signed_v<D>;
    a.bits = a.isSigned ? static_cast<std::uint64_t>(static_cast<std::int64_t>(v)) : static_cast<std::uint64_t>(v);
  } else if constexpr (std::is_floating_point_v<D>) {
    a.kind = Arg::Kind::Double;
    a.d = static_cast<double>(v);
  } else if constexpr (std::is_same_v<D, const wchar_t*> || std::is_same_v<D, wchar_t*>) {
    a.kind = Arg::Kind::WideStr;
    a.ws = v;
  } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
    a.kind = Arg::Kind::NarrowStr;
    a.ns = v;
  } else if constexpr (std::is_same_v<D, std::wstring>) {
    a.kind = Arg::Kind::WideStr;
    a.ws = v.c_str();
  } else if constexpr (std::is_same_v<D, std::string>) {
    a.kind = Arg::Kind::NarrowStr;
    a.ns = v.c_str();
  } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
    a.kind = Arg::Kind::Pointer;
  } else if constexpr (std::is_pointer_v<D>) {
    a.kind = Arg::Kind::Pointer;
    a.bits = reinterpret_cast<std::uintptr_t>(v);
  } else {
    static_assert(std::is_pointer_v<D>, "FormatWString: unsupported argument type");
  }
  return a;
}

// Returns false for a malformed format.
bool FormatWide(std::wstring_view format, const std::vector<Arg>& args, std::wstring& out);
bool FormatNarrow(std::string_view format, const std::vector<Arg>& args, std::string& out);

}  // namespace format_detail

template <typename... Args>
std::wstring FormatWString(const wchar_t* format, const Args&... args) {
  if (!format) return {};
  std::vector<format_detail::Arg> list{format_detail::MakeArg(args)...};
  std::wstring out;
  if (!format_detail::FormatWide(format, list, out)) return {};
  return out;
}

template <typename... Args>
std::wstring FormatWString(const std::wstring& format, const Args&... args) {
  return FormatWString(format.c_str(), args...);
}

template <typename... Args>
std::string FormatString(const char* format, const Args&... args) {
  if (!format) return {};
  std::vector<format_detail::Arg> list{format_detail::MakeArg(args)...};
  std::string out;
  if (!format_detail::FormatNarrow(format, list, out)) return {};
  return out;
}

template <typename... Args>
std::string FormatString(const std::string& format, const Args&... args) {
  return FormatString(format.c_str(), args...);
}

// Shows a system-modal message box with FormatWString(format, value); the pressed button is
// not returned.
void MessageBoxFormat(HWND owner, const wchar_t* format, const wchar_t* caption, UINT type, std::int32_t value);
