#pragma once
// Numbers from the start of a wide text, by the C run time's rules: leading blanks, one
// optional sign, then digits up to the first other character; 0 when nothing converts.
// Integers are clamped at the limits of their type.
#include <cstdint>
#include <string>

std::int32_t WideToInt32(const std::wstring& text);
std::int64_t WideToInt64(const std::wstring& text);
// A decimal floating-point number (digits, one point, an optional exponent).
double WideToDouble(const std::wstring& text);
