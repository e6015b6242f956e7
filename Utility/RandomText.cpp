/*
 * Random values come from rand_s, and random texts are drawn one character at a time from them.
 * RandomInt instead seeds a fresh MT19937 per call from a seed source guarded by a lock, which
 * tests can replace.
 */
#include "Utility/RandomText.h"

#include <mutex>
#include <random>
#include <utility>

#include "Utility/TextConvert.h"
#include "platform/core/Random.h"

std::uint32_t GetRandomNumber(std::uint32_t bound) {
  unsigned int value = 0;
  platform::rand_s(&value);
  // For example, bound 26 gives 0 to 25.
  return bound == 0 ? value : value % bound;
}

namespace {

std::mutex& SeedSourceLock() {
  static std::mutex lock;
  return lock;
}

RandomSeedSource& SeedSource() {
  static RandomSeedSource source;
  return source;
}

std::uint32_t NextSeed() {
  // The lock stays held while an installed source runs, so that source must not call
  // SetRandomIntSeedSource.
  std::lock_guard lock(SeedSourceLock());
  if (SeedSource()) return SeedSource()();
  std::random_device device;
  return device();
}

}  // namespace

int RandomInt(int low, int high) {
  if (high <= low) return low;
  std::mt19937 generator(NextSeed());
  // The distribution is closed at both ends, hence high - 1: RandomInt(1, 7) gives 1 to 6.
  std::uniform_int_distribution<int> distribution(low, high - 1);
  return distribution(generator);
}

RandomSeedSource SetRandomIntSeedSource(RandomSeedSource source) {
  std::lock_guard lock(SeedSourceLock());
  return std::exchange(SeedSource(), std::move(source));
}

std::wstring GetRandomString(int length) {
  std::wstring text;
  if (length <= 0) return text;
  text.reserve(static_cast<std::size_t>(length));
  for (int i = 0; i < length; ++i) {
    // The class is picked first, so each digit is more likely than each letter (1/30 against
    // 1/78).
    switch (GetRandomNumber(3)) {
      case 0:
        text += static_cast<wchar_t>(L'A' + GetRandomNumber(26));
        break;
      case 1:
        text += static_cast<wchar_t>(L'a' + GetRandomNumber(26));
        break;
      default:
        text += static_cast<wchar_t>(L'0' + GetRandomNumber(10));
        break;
    }
  }
  return text;
}

std::string GetRandomStringA(int length) { return WideByte2Acsi(GetRandomString(length)); }
