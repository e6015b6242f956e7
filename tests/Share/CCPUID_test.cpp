/*
 * Checks CpuFeatureSet, GetCpuInstructionSets and the CCPUID helpers against scripted CPUID
 * answers. FakeProcessor maps leaf numbers to CpuidLeaf registers and hands out a cpuid::Source
 * callback that records each leaf asked. A CpuFeatureSet is built from that source, or a
 * cpuid::ScopedSource redirects the CCPUID helpers while it is alive. kBits is the expected
 * mapping of all 51 labels to leaf, register and bit, with a vendor restriction where a bit's
 * meaning differs.
 */
#include "Share/CCPUID.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

// A processor described by its leaves; a leaf it does not list reads as zeros.
struct FakeProcessor {
  // Indexed EAX, EBX, ECX, EDX as 0 to 3, matching FeatureBit::reg.
  std::map<std::uint32_t, CpuidLeaf> leaves;
  // Leaves actually queried, so tests can prove hidden ones were never read.
  std::set<std::uint32_t> asked;

  // The callback captures this, so the FakeProcessor must outlive every user of the callback. A
  // nonzero subleaf fails the test.
  cpuid::Source Source() {
    return [this](std::uint32_t leaf, std::uint32_t subleaf) {
      EXPECT_EQ(subleaf, 0u);
      asked.insert(leaf);
      auto it = leaves.find(leaf);
      return it == leaves.end() ? CpuidLeaf{} : it->second;
    };
  }
};

// Copies four bytes in memory order; no terminator is read.
std::uint32_t Text4(const char* four) {
  std::uint32_t v;
  std::memcpy(&v, four, 4);
  return v;
}

// Leaf 0 with the highest standard leaf and a 12-character vendor (EBX, EDX, ECX).
CpuidLeaf VendorLeaf(std::uint32_t highest, const char* vendor) {
  // The vendor text runs EBX, EDX, ECX: GenuineIntel gives Genu, ineI, ntel.
  return {highest, Text4(vendor), Text4(vendor + 8), Text4(vendor + 4)};
}

FakeProcessor Processor(const char* vendor, std::uint32_t highestStandard, std::uint32_t highestExtended) {
  FakeProcessor p;
  p.leaves[0] = VendorLeaf(highestStandard, vendor);
  p.leaves[0x80000000u] = {highestExtended, 0, 0, 0};
  return p;
}

std::uint32_t Bit(int n) { return 1u << n; }

struct FeatureBit {
  const wchar_t* label;
  std::uint32_t leaf;
  int reg;  // 1 EBX, 2 ECX, 3 EDX
  int bit;
  // The values 1 and 2 equal v + 1 for the first two vendors of the first test; HygonGenuine (3)
  // expects only labels marked 0.
  int vendor;  // 0 any, 1 Intel only, 2 AMD only
};

// Every label with the register bit that answers it.
const FeatureBit kBits[] = {
    {L"SSE3", 1, 2, 0, 0},        {L"PCLMULQDQ", 1, 2, 1, 0},   {L"MONITOR", 1, 2, 3, 0},
    {L"SSSE3", 1, 2, 9, 0},       {L"FMA", 1, 2, 12, 0},        {L"CMPXCHG16B", 1, 2, 13, 0},
    {L"SSE4.1", 1, 2, 19, 0},     {L"SSE4.2", 1, 2, 20, 0},     {L"MOVBE", 1, 2, 22, 0},
    {L"POPCNT", 1, 2, 23, 0},     {L"AES", 1, 2, 25, 0},        {L"XSAVE", 1, 2, 26, 0},
    {L"OSXSAVE", 1, 2, 27, 0},    {L"AVX", 1, 2, 28, 0},        {L"F16C", 1, 2, 29, 0},
    {L"RDRAND", 1, 2, 30, 0},     {L"MSR", 1, 3, 5, 0},         {L"CX8", 1, 3, 8, 0},
    {L"SEP", 1, 3, 11, 0},        {L"CLFSH", 1, 3, 19, 0},      {L"MMX", 1, 3, 23, 0},
    {L"FXSR", 1, 3, 24, 0},       {L"SSE", 1, 3, 25, 0},        {L"SSE2", 1, 3, 26, 0},
    {L"FSGSBASE", 7, 1, 0, 0},    {L"BMI1", 7, 1, 3, 0},        {L"HLE", 7, 1, 4, 1},
    {L"AVX2", 7, 1, 5, 0},        {L"BMI2", 7, 1, 8, 0},        {L"ERMS", 7, 1, 9, 0},
    {L"INVPCID", 7, 1, 10, 0},    {L"RTM", 7, 1, 11, 1},        {L"AVX512F", 7, 1, 16, 0},
    {L"RDSEED", 7, 1, 18, 0},     {L"ADX", 7, 1, 19, 0},        {L"AVX512PF", 7, 1, 26, 0},
    {L"AVX512ER", 7, 1, 27, 0},   {L"AVX512CD", 7, 1, 28, 0},   {L"SHA", 7, 1, 29, 0},
    {L"PREFETCHWT1", 7, 2, 0, 0}, {L"LAHF", 0x80000001u, 2, 0, 0}, {L"LZCNT", 0x80000001u, 2, 5, 1},
    {L"ABM", 0x80000001u, 2, 5, 2}, {L"SSE4a", 0x80000001u, 2, 6, 2}, {L"XOP", 0x80000001u, 2, 11, 2},
    {L"TBM", 0x80000001u, 2, 21, 2}, {L"SYSCALL", 0x80000001u, 3, 11, 1}, {L"MMXEXT", 0x80000001u, 3, 22, 2},
    {L"RDTSCP", 0x80000001u, 3, 27, 1}, {L"3DNOWEXT", 0x80000001u, 3, 30, 2}, {L"3DNOW", 0x80000001u, 3, 31, 2},
};

// The size check proves false labels are still listed.
std::set<std::wstring> Present(const CpuFeatureSet& set) {
  std::map<std::wstring, bool> map;
  set.GetInstructionSets(map);
  EXPECT_EQ(map.size(), 51u);
  std::set<std::wstring> present;
  for (const auto& [label, has] : map)
    if (has) present.insert(label);
  return present;
}

// Each table bit is set alone, for each vendor, and must show exactly the labels that share its
// leaf, register and bit and apply to that vendor. Extended ECX bit 5 expects {ABM} on
// AuthenticAMD and nothing on HygonGenuine.
TEST(CpuFeatureSet, EachBitAnswersExactlyItsOwnLabelForEachVendor) {
  ASSERT_EQ(sizeof(kBits) / sizeof(kBits[0]), 51u);
  const char* vendors[] = {"GenuineIntel", "AuthenticAMD", "HygonGenuine"};
  for (int v = 0; v < 3; ++v) {
    for (const FeatureBit& f : kBits) {
      FakeProcessor p = Processor(vendors[v], 7, 0x80000008u);
      // operator[] creates the absent leaf zeroed, so only this bit is set.
      p.leaves[f.leaf][static_cast<std::size_t>(f.reg)] = Bit(f.bit);
      CpuFeatureSet set(p.Source());
      std::set<std::wstring> present = Present(set);
      // Bit 5 of the extended ECX answers LZCNT on Intel and ABM on AMD.
      std::set<std::wstring> expected;
      for (const FeatureBit& g : kBits) {
        if (g.leaf != f.leaf || g.reg != f.reg || g.bit != f.bit) continue;
        if (g.vendor == 0 || g.vendor == v + 1) expected.insert(g.label);
      }
      // Narrowing each wide character is enough for these ASCII labels.
      EXPECT_EQ(present, expected) << vendors[v] << " " << std::string(f.label, f.label + wcslen(f.label));
    }
  }
}

// CentaurHauls matches neither vendor, so both answers are false.
TEST(CpuFeatureSet, LzcntAndAbmShareOneBitByVendor) {
  struct Case {
    const char* vendor;
    bool lzcnt, abm;
  } cases[] = {{"GenuineIntel", true, false}, {"AuthenticAMD", false, true}, {"CentaurHauls", false, false}};
  for (const Case& c : cases) {
    FakeProcessor p = Processor(c.vendor, 1, 0x80000001u);
    p.leaves[0x80000001u] = {0, 0, Bit(5), 0};
    CpuFeatureSet set(p.Source());
    EXPECT_EQ(set.HasLZCNT(), c.lzcnt) << c.vendor;
    EXPECT_EQ(set.HasABM(), c.abm) << c.vendor;
    EXPECT_EQ(set.IsIntel(), std::string(c.vendor) == "GenuineIntel");
    EXPECT_EQ(set.IsAmd(), std::string(c.vendor) == "AuthenticAMD");
    EXPECT_EQ(set.Vendor(), c.vendor);
  }
}

// All-ones registers stay hidden above highest standard 6 and highest extended 0x80000000, so only
// leaf 1 features show and the brand stays empty.
TEST(CpuFeatureSet, LowHighestLeavesHideLeafSevenAndExtendedFeatures) {
  FakeProcessor p = Processor("GenuineIntel", 6, 0x80000000u);
  p.leaves[1] = {0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu};
  p.leaves[7] = {0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  p.leaves[0x80000001u] = {0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu};
  p.leaves[0x80000002u] = {Text4("Fake"), 0, 0, 0};
  CpuFeatureSet set(p.Source());
  EXPECT_TRUE(set.HasSSE4_2());
  EXPECT_FALSE(set.HasAVX2());
  EXPECT_FALSE(set.HasPREFETCHWT1());
  EXPECT_FALSE(set.HasLAHF());
  EXPECT_FALSE(set.HasRDTSCP());
  EXPECT_EQ(set.Brand(), "");
  // Leaves 0 to 6, and 0x80000000 alone.
  EXPECT_EQ(set.StandardLeaves().size(), 7u);
  EXPECT_EQ(set.ExtendedLeaves().size(), 1u);
  // Hidden leaves are never even queried.
  EXPECT_EQ(p.asked.count(7), 0u);
  EXPECT_EQ(p.asked.count(0x80000001u), 0u);
}

TEST(CpuFeatureSet, NoExtendedRangeWalksNoExtendedLeaves) {
  // A processor that answers leaf 0x80000000 with a small number has no extended leaves.
  FakeProcessor p = Processor("GenuineIntel", 1, 0x00000004u);
  CpuFeatureSet set(p.Source());
  EXPECT_TRUE(set.ExtendedLeaves().empty());
  // The raw EAX is reported even though it lies below the extended range.
  EXPECT_EQ(set.HighestExtendedLeaf(), 4);
  EXPECT_EQ(p.asked.size(), 3u);  // leaves 0, 1 and 0x80000000
}

// The 48 brand bytes fill leaves 0x80000002 to 0x80000004, 16 each; Brand stops at the first zero.
TEST(CpuFeatureSet, BrandIsTheZeroTerminatedTextOfThreeLeaves) {
  FakeProcessor p = Processor("AuthenticAMD", 1, 0x80000004u);
  char brand[48] = {};
  std::strcpy(brand, "AMD Ryzen 7 5800X 8-Core Processor");
  for (int i = 0; i < 3; ++i) {
    CpuidLeaf l;
    std::memcpy(l.data(), brand + 16 * i, 16);
    p.leaves[0x80000002u + static_cast<std::uint32_t>(i)] = l;
  }
  CpuFeatureSet set(p.Source());
  EXPECT_EQ(set.Brand(), "AMD Ryzen 7 5800X 8-Core Processor");
  EXPECT_EQ(set.ExtendedLeaves().size(), 5u);
  EXPECT_EQ(set.HighestStandardLeaf(), 1);
}

// The map is emptied before filling. On x86-64, leaf 1 ECX bits 20 and 23 read by the compiler
// helper must match SSE4.2 and POPCNT.
TEST(GetCpuInstructionSets, ClearsTheMapAndAnswersFiftyOneKeysFromTheSnapshot) {
  std::map<std::wstring, bool> sets{{L"stale", true}};
  EXPECT_EQ(GetCpuInstructionSets(sets), 0);
  EXPECT_EQ(sets.size(), 51u);
  EXPECT_EQ(sets.count(L"stale"), 0u);
  EXPECT_EQ(sets.count(L"SSE4.2"), 1u);
#if defined(__x86_64__)
  // Every x86-64 processor has SSE2; the answer matches the compiler's own CPUID reading.
  EXPECT_TRUE(sets[L"SSE2"]);
  unsigned a, b, c, d;
  ASSERT_TRUE(__get_cpuid(1, &a, &b, &c, &d));
  EXPECT_EQ(sets[L"SSE4.2"], ((c >> 20) & 1u) != 0);
  EXPECT_EQ(sets[L"POPCNT"], ((c >> 23) & 1u) != 0);
#endif
}

// EDX 0xBFEBFBFF, then EAX 0x000306C3, each as eight uppercase hex digits, give BFEBFBFF000306C3.
TEST(CCPUID, SignatureIsEdxThenEaxOfLeafOneInUpperCaseHex) {
  FakeProcessor p;
  p.leaves[1] = {0x000306C3u, 0x01020304u, 0x7FFAFBFFu, 0xBFEBFBFFu};
  cpuid::ScopedSource scoped(p.Source());
  EXPECT_EQ(CCPUID::GetCpuIdString(), L"BFEBFBFF000306C3");
  std::uint32_t r[4];
  CCPUID::CpuidQuery(r, 1);
  EXPECT_EQ(r[0], 0x000306C3u);
  EXPECT_EQ(r[1], 0x01020304u);
  EXPECT_EQ(r[2], 0x7FFAFBFFu);
  EXPECT_EQ(r[3], 0xBFEBFBFFu);
}

// Leaf 7 subleaf 1 yields 71 only if the subleaf reaches the source and EAX is returned.
TEST(CCPUID, QueryExPassesTheSubleafAndReturnsEax) {
  cpuid::ScopedSource scoped([](std::uint32_t leaf, std::uint32_t subleaf) {
    return CpuidLeaf{leaf * 10 + subleaf, 0, 0, 0};
  });
  std::uint32_t r[4];
  EXPECT_EQ(CCPUID::CpuidQueryEx(r, 7, 1), 71u);
  EXPECT_EQ(r[0], 71u);
}

#if defined(__x86_64__)
// Standard leaves run from 0 to the highest inclusive, hence the + 1.
TEST(CCPUID, DefaultSourceIsTheProcessor) {
  unsigned a, b, c, d;
  ASSERT_TRUE(__get_cpuid(1, &a, &b, &c, &d));
  wchar_t expected[17];
  swprintf(expected, 17, L"%08X%08X", d, a);
  EXPECT_EQ(CCPUID::GetCpuIdString(), expected);
  EXPECT_EQ(CpuFeatureSet::Instance().StandardLeaves().size(),
            static_cast<std::size_t>(CpuFeatureSet::Instance().HighestStandardLeaf()) + 1);
}
#endif

}  // namespace
