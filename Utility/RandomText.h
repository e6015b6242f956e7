#pragma once
// Random numbers and random texts from the system's cryptographic generator.
#include <cstdint>
#include <functional>
#include <string>

// One value from the secure generator, modulo bound; the whole value when bound is 0.
std::uint32_t GetRandomNumber(std::uint32_t bound);

// A uniform integer of the closed range low to high - 1: every call seeds an MT19937 generator
// with one value of the seed source and draws once. low when high <= low.
int RandomInt(int low, int high);
// Where RandomInt takes its seeds: the system's non-deterministic source (std::random_device)
// unless a test installs its own; an empty function restores it. Returns the one it replaces.
using RandomSeedSource = std::function<std::uint32_t()>;
RandomSeedSource SetRandomIntSeedSource(RandomSeedSource source);

// Exactly `length` characters over A-Z, a-z and 0-9 (an empty text for 0 or less). Each of the
// three classes is drawn with equal chance, then a character within the class.
std::wstring GetRandomString(int length);
// GetRandomString converted to the narrow code page (the characters are all ASCII).
std::string GetRandomStringA(int length);
