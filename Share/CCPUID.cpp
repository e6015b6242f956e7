/*
 * Routes CPUID queries through a replaceable source and builds a snapshot of a processor's leaves
 * from it. cpuid::Execute copies the current source under a lock and falls back to the instruction
 * when that source is empty. CpuFeatureSet's constructor reads leaf 0, every standard leaf up to
 * the highest, then the extended range, and caches the feature registers that the Has getters
 * test. The process snapshot is built during static initialisation with the instruction itself, so
 * later SetSource calls never change it. CCPUID's static queries go through Execute, so SetSource
 * does change them.
 */
#include "Share/CCPUID.h"

#include <cstring>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "Utility/Format.h"

namespace cpuid {

namespace {

std::mutex& sourceLock() {
  static std::mutex lock;
  return lock;
}

Source& currentSource() {
  static Source source;
  return source;
}

}  // namespace

// On targets other than x86 the instruction is not compiled, and the value-initialised r comes
// back as four zeros.
CpuidLeaf ExecuteInstruction(std::uint32_t leaf, std::uint32_t subleaf) {
  CpuidLeaf r{};
#if defined(__x86_64__) || defined(__i386__)
  __cpuid_count(leaf, subleaf, r[0], r[1], r[2], r[3]);
#else
  (void)leaf;
  (void)subleaf;
#endif
  return r;
}

Source SetSource(Source source) {
  std::lock_guard guard(sourceLock());
  // The old source is moved out before the new one goes in, so the caller gets it back;
  // ScopedSource restores it this way on destruction.
  Source previous = std::move(currentSource());
  currentSource() = std::move(source);
  return previous;
}

CpuidLeaf Execute(std::uint32_t leaf, std::uint32_t subleaf) {
  // The source is copied under the lock and called outside it, so a source that itself calls
  // SetSource or Execute does not wait on sourceLock.
  Source source;
  {
    std::lock_guard guard(sourceLock());
    source = currentSource();
  }
  return source ? source(leaf, subleaf) : ExecuteInstruction(leaf, subleaf);
}

}  // namespace cpuid

namespace {

constexpr std::uint32_t kExtendedBase = 0x80000000u;

// The 51 labels and their getters, in the order the instruction-set map is filled.
struct Feature {
  const wchar_t* label;
  bool (CpuFeatureSet::*has)() const;
};
constexpr Feature kFeatures[] = {
    {L"3DNOW", &CpuFeatureSet::Has3DNOW},         {L"3DNOWEXT", &CpuFeatureSet::Has3DNOWEXT},
    {L"ABM", &CpuFeatureSet::HasABM},             {L"ADX", &CpuFeatureSet::HasADX},
    {L"AES", &CpuFeatureSet::HasAES},             {L"AVX", &CpuFeatureSet::HasAVX},
    {L"AVX2", &CpuFeatureSet::HasAVX2},           {L"AVX512CD", &CpuFeatureSet::HasAVX512CD},
    {L"AVX512ER", &CpuFeatureSet::HasAVX512ER},   {L"AVX512F", &CpuFeatureSet::HasAVX512F},
    {L"AVX512PF", &CpuFeatureSet::HasAVX512PF},   {L"BMI1", &CpuFeatureSet::HasBMI1},
    {L"BMI2", &CpuFeatureSet::HasBMI2},           {L"CLFSH", &CpuFeatureSet::HasCLFSH},
    {L"CMPXCHG16B", &CpuFeatureSet::HasCMPXCHG16B}, {L"CX8", &CpuFeatureSet::HasCX8},
    {L"ERMS", &CpuFeatureSet::HasERMS},           {L"F16C", &CpuFeatureSet::HasF16C},
    {L"FMA", &CpuFeatureSet::HasFMA},             {L"FSGSBASE", &CpuFeatureSet::HasFSGSBASE},
    {L"FXSR", &CpuFeatureSet::HasFXSR},           {L"HLE", &CpuFeatureSet::HasHLE},
    {L"INVPCID", &CpuFeatureSet::HasINVPCID},     {L"LAHF", &CpuFeatureSet::HasLAHF},
    {L"LZCNT", &CpuFeatureSet::HasLZCNT},         {L"MMX", &CpuFeatureSet::HasMMX},
    {L"MMXEXT", &CpuFeatureSet::HasMMXEXT},       {L"MONITOR", &CpuFeatureSet::HasMONITOR},
    {L"MOVBE", &CpuFeatureSet::HasMOVBE},         {L"MSR", &CpuFeatureSet::HasMSR},
    {L"OSXSAVE", &CpuFeatureSet::HasOSXSAVE},     {L"PCLMULQDQ", &CpuFeatureSet::HasPCLMULQDQ},
    {L"POPCNT", &CpuFeatureSet::HasPOPCNT},       {L"PREFETCHWT1", &CpuFeatureSet::HasPREFETCHWT1},
    {L"RDRAND", &CpuFeatureSet::HasRDRAND},       {L"RDSEED", &CpuFeatureSet::HasRDSEED},
    {L"RDTSCP", &CpuFeatureSet::HasRDTSCP},       {L"RTM", &CpuFeatureSet::HasRTM},
    {L"SEP", &CpuFeatureSet::HasSEP},             {L"SHA", &CpuFeatureSet::HasSHA},
    {L"SSE", &CpuFeatureSet::HasSSE},             {L"SSE2", &CpuFeatureSet::HasSSE2},
    {L"SSE3", &CpuFeatureSet::HasSSE3},           {L"SSE4.1", &CpuFeatureSet::HasSSE4_1},
    {L"SSE4.2", &CpuFeatureSet::HasSSE4_2},       {L"SSE4a", &CpuFeatureSet::HasSSE4a},
    {L"SSSE3", &CpuFeatureSet::HasSSSE3},         {L"SYSCALL", &CpuFeatureSet::HasSYSCALL},
    {L"TBM", &CpuFeatureSet::HasTBM},             {L"XOP", &CpuFeatureSet::HasXOP},
    {L"XSAVE", &CpuFeatureSet::HasXSAVE},
};
static_assert(sizeof(kFeatures) / sizeof(kFeatures[0]) == 51);

// Bytes of registers in memory order, as the vendor and brand texts are laid out.
void appendRegister(std::string& text, std::uint32_t value) {
  char bytes[4];
  std::memcpy(bytes, &value, 4);
  text.append(bytes, 4);
}

}  // namespace

CpuFeatureSet::CpuFeatureSet() : CpuFeatureSet(cpuid::Source(&cpuid::Execute)) {}

CpuFeatureSet::CpuFeatureSet(const cpuid::Source& source) {
  // An empty source given here means the instruction itself, not the current global source.
  const cpuid::Source query = source ? source : cpuid::Source(&cpuid::ExecuteInstruction);

  const CpuidLeaf leaf0 = query(0, 0);
  // Leaf 0's EAX is the highest standard leaf, and the loop stores leaves 0 through it, so
  // standard_[n] is leaf n. An EAX at or above 0x80000000 becomes negative through the signed
  // cast, and then no leaf is stored.
  highestStandard_ = static_cast<std::int32_t>(leaf0[0]);
  for (std::int32_t i = 0; i <= highestStandard_; ++i)
    standard_.push_back(query(static_cast<std::uint32_t>(i), 0));

  std::string vendor;
  // The vendor text is twelve bytes, from EBX, EDX and ECX in that order; c_str cuts the stored
  // copy at its first zero byte.
  appendRegister(vendor, leaf0[1]);
  appendRegister(vendor, leaf0[3]);
  appendRegister(vendor, leaf0[2]);
  vendor_ = vendor.c_str();
  if (vendor == "GenuineIntel")
    isIntel_ = true;
  else if (vendor == "AuthenticAMD")
    isAmd_ = true;

  // Each feature register is taken only when its leaf exists; otherwise it stays zero and its Has
  // getters return false.
  if (highestStandard_ >= 1) {
    f1Ecx_ = standard_[1][2];
    f1Edx_ = standard_[1][3];
  }
  if (highestStandard_ >= 7) {
    f7Ebx_ = standard_[7][1];
    f7Ecx_ = standard_[7][2];
  }

  // The extended range is walked with unsigned bounds: a processor without extended leaves
  // answers with a value below 0x80000000, which must not start a walk up from there.
  const std::uint32_t highestExtended = query(kExtendedBase, 0)[0];
  highestExtended_ = static_cast<std::int32_t>(highestExtended);
  // With a highest extended leaf of 0x80000004 the loop stores five leaves, so extended_[i] is
  // leaf 0x80000000 + i. The loop breaks on equality because a test of i <= max would never end
  // when max is 0xFFFFFFFF.
  if (highestExtended >= kExtendedBase) {
    for (std::uint32_t i = kExtendedBase;; ++i) {
      extended_.push_back(query(i, 0));
      if (i == highestExtended) break;
    }
  }
  if (highestExtended >= kExtendedBase + 1) {
    f81Ecx_ = extended_[1][2];
    f81Edx_ = extended_[1][3];
  }
  if (highestExtended >= kExtendedBase + 4) {
    std::string brand;
    // The brand comes from leaves 0x80000002 to 0x80000004, four registers each, 48 bytes in all.
    for (int i = 2; i <= 4; ++i)
      for (std::uint32_t reg : extended_[static_cast<std::size_t>(i)]) appendRegister(brand, reg);
    brand_ = brand.c_str();  // a zero-terminated text within the 48 bytes
  }
}

namespace {
// Taken before main by the static initialisers, with the processor's own instruction.
const CpuFeatureSet gSnapshot{cpuid::Source(&cpuid::ExecuteInstruction)};
}  // namespace

const CpuFeatureSet& CpuFeatureSet::Instance() { return gSnapshot; }

void CpuFeatureSet::GetInstructionSets(std::map<std::wstring, bool>& sets) const {
  // Clearing first leaves exactly the 51 labels in the map, which std::map orders by label rather
  // than by table order.
  sets.clear();
  for (const Feature& f : kFeatures) sets[f.label] = (this->*f.has)();
}

int GetCpuInstructionSets(std::map<std::wstring, bool>& sets) {
  CpuFeatureSet::Instance().GetInstructionSets(sets);
  return 0;
}

// Queries subleaf 0 and drops the EAX that the Ex form returns.
void CCPUID::CpuidQuery(std::uint32_t registers[4], std::uint32_t leaf) { CpuidQueryEx(registers, leaf, 0); }

std::uint32_t CCPUID::CpuidQueryEx(std::uint32_t registers[4], std::uint32_t leaf, std::uint32_t subleaf) {
  const CpuidLeaf r = cpuid::Execute(leaf, subleaf);
  for (int i = 0; i < 4; ++i) registers[i] = r[static_cast<std::size_t>(i)];
  return r[0];
}

std::wstring CCPUID::GetCpuIdString() {
  std::uint32_t r[4] = {0, 0, 0, 0};
  CpuidQuery(r, 1);
  // Leaf 1's EDX and then its EAX, each as eight zero-padded digits: EDX 0x0000ABCD with EAX 0x12
  // gives 0000ABCD00000012.
  return FormatWString(L"%08X%08X", r[3], r[0]);
}
