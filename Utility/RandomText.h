#pragma once
// Random numbers and random texts from the system's cryptographic generator.
#include <cstdint>
#include <string>

// One value from the secure generator, modulo bound; the whole value when bound is 0.
std::uint32_t GetRandomNumber(std::uint32_t bound);

// Exactly `length` characters over A-Z, a-z and 0-9 (an empty text for 0 or less). Each of the
// three classes is drawn with equal chance, then a character within the class.
std::wstring GetRandomString(int length);
// GetRandomString converted to the narrow code page (the characters are all ASCII).
std::string GetRandomStringA(int length);
