#include "Utility/RandomText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "tests/fixtures/TempMachine.h"

namespace {
bool isAlnumAscii(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9'); }
}  // namespace

TEST(RandomText, LengthAndAlphabet) {
  EXPECT_EQ(GetRandomString(0), L"");
  EXPECT_EQ(GetRandomString(-3), L"");
  for (int length : {1, 8, 32, 500}) {
    std::wstring text = GetRandomString(length);
    ASSERT_EQ(text.size(), static_cast<std::size_t>(length));
    for (wchar_t c : text) ASSERT_TRUE(isAlnumAscii(c)) << static_cast<int>(c);
  }
}

TEST(RandomText, NarrowFormHasTheSameShape) {
  sandpiper::test::TempMachine machine;
  std::string text = GetRandomStringA(32);
  ASSERT_EQ(text.size(), 32u);
  for (char c : text) EXPECT_TRUE(isAlnumAscii(static_cast<wchar_t>(c)));
}

TEST(RandomText, NoncesDoNotRepeat) {
  std::set<std::wstring> seen;
  for (int i = 0; i < 200; ++i) EXPECT_TRUE(seen.insert(GetRandomString(32)).second);
}

TEST(RandomText, ClassesAreEquallyLikely) {
  // 30000 characters: each class expects 10000; the bounds are more than 8 standard deviations
  // (about 82) wide, so a sound generator never fails here.
  std::wstring text = GetRandomString(30000);
  int upper = 0, lower = 0, digit = 0;
  std::map<wchar_t, int> perCharacter;
  for (wchar_t c : text) {
    if (c >= L'A' && c <= L'Z') ++upper;
    else if (c >= L'a' && c <= L'z') ++lower;
    else ++digit;
    ++perCharacter[c];
  }
  for (int n : {upper, lower, digit}) {
    EXPECT_GT(n, 9300);
    EXPECT_LT(n, 10700);
  }
  EXPECT_EQ(perCharacter.size(), 62u);  // every character turns up
  // A given digit (1 in 30) is far more likely than a given letter (1 in 78).
  EXPECT_GT(perCharacter[L'7'], perCharacter[L'q'] + 300);
}

TEST(RandomText, NumberBound) {
  for (int i = 0; i < 1000; ++i) ASSERT_LT(GetRandomNumber(7), 7u);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(GetRandomNumber(1), 0u);
  // Bound 0 gives the whole value: across many draws some exceed any small bound.
  std::uint32_t largest = 0;
  for (int i = 0; i < 64; ++i) largest = std::max(largest, GetRandomNumber(0));
  EXPECT_GT(largest, 1u << 24);
}

namespace {

// Installs a seed source for one test and puts the system's back afterwards.
class ScopedRandomIntSeeds {
 public:
  explicit ScopedRandomIntSeeds(RandomSeedSource source) { SetRandomIntSeedSource(std::move(source)); }
  ~ScopedRandomIntSeeds() { SetRandomIntSeedSource(nullptr); }
};

}  // namespace

// Each call takes one seed and draws the first value of an MT19937 seeded with it, uniformly over
// low .. high - 1 (the standard distribution, so the same seed gives the same pause).
TEST(RandomInt, OneSeedPerCallAndTheStandardDrawOfIt) {
  std::vector<std::uint32_t> seeds = {1, 5489, 0xDEADBEEF, 42, 42};
  std::size_t next = 0;
  ScopedRandomIntSeeds scoped([&] { return seeds.at(next++); });
  const struct {
    int low, high;
  } ranges[] = {{188, 588}, {688, 1688}, {888, 1888}, {888, 1888}, {888, 1888}};
  std::vector<int> drawn;
  for (const auto& r : ranges) {
    const std::size_t seedIndex = next;
    const int value = RandomInt(r.low, r.high);
    EXPECT_EQ(next, seedIndex + 1);
    std::mt19937 generator(seeds[seedIndex]);
    EXPECT_EQ(value, std::uniform_int_distribution<int>(r.low, r.high - 1)(generator));
    drawn.push_back(value);
  }
  EXPECT_EQ(drawn[3], drawn[4]);  // the same seed, the same value: nothing carries over between calls
}

TEST(RandomInt, StaysInTheHalfOpenRange) {
  std::uint32_t seed = 0;
  ScopedRandomIntSeeds scoped([&] { return seed++; });
  int low = 1000, high = 0;
  for (int i = 0; i < 4000; ++i) {
    const int v = RandomInt(188, 192);
    low = std::min(low, v);
    high = std::max(high, v);
  }
  EXPECT_EQ(low, 188);
  EXPECT_EQ(high, 191);
  EXPECT_EQ(RandomInt(7, 8), 7);
  EXPECT_EQ(RandomInt(7, 7), 7);
  EXPECT_EQ(RandomInt(7, 3), 7);
}

TEST(RandomInt, TheSystemSourceByDefault) {
  SetRandomIntSeedSource(nullptr);
  for (int i = 0; i < 100; ++i) {
    const int v = RandomInt(888, 1888);
    EXPECT_GE(v, 888);
    EXPECT_LT(v, 1888);
  }
}
