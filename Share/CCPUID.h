#pragma once
// The processor: a snapshot of its CPUID leaves taken once before the program's entry, the 51
// instruction-set questions answered from it, and the processor signature text.
//
// CPUID goes through a source that tests replace (cpuid::ScopedSource); the default executes
// the instruction (on processors without it every leaf reads as zeros).
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// The four registers of one CPUID leaf, in the order EAX, EBX, ECX, EDX.
using CpuidLeaf = std::array<std::uint32_t, 4>;

namespace cpuid {

using Source = std::function<CpuidLeaf(std::uint32_t leaf, std::uint32_t subleaf)>;

// The processor's own CPUID.
CpuidLeaf ExecuteInstruction(std::uint32_t leaf, std::uint32_t subleaf);

// Replaces the source for CpuidQuery/CpuidQueryEx and for snapshots made afterwards; returns the
// previous one. An empty source restores the instruction.
Source SetSource(Source source);
CpuidLeaf Execute(std::uint32_t leaf, std::uint32_t subleaf);

class ScopedSource {
 public:
  explicit ScopedSource(Source source) : previous_(SetSource(std::move(source))) {}
  ~ScopedSource() { SetSource(std::move(previous_)); }
  ScopedSource(const ScopedSource&) = delete;
  ScopedSource& operator=(const ScopedSource&) = delete;

 private:
  Source previous_;
};

}  // namespace cpuid

class CpuFeatureSet {
 public:
  // Takes a snapshot through the current source.
  CpuFeatureSet();
  // Takes a snapshot through the given source.
  explicit CpuFeatureSet(const cpuid::Source& source);

  // The process-wide snapshot, taken by a static initialiser before the program's entry.
  static const CpuFeatureSet& Instance();

  std::int32_t HighestStandardLeaf() const { return highestStandard_; }
  std::int32_t HighestExtendedLeaf() const { return highestExtended_; }
  const std::string& Vendor() const { return vendor_; }
  const std::string& Brand() const { return brand_; }
  bool IsIntel() const { return isIntel_; }
  bool IsAmd() const { return isAmd_; }
  const std::vector<CpuidLeaf>& StandardLeaves() const { return standard_; }
  const std::vector<CpuidLeaf>& ExtendedLeaves() const { return extended_; }

  // Clears the map and stores the 51 labels with whether their feature is present.
  void GetInstructionSets(std::map<std::wstring, bool>& sets) const;

  bool HasSSE3() const { return bit(f1Ecx_, 0); }
  bool HasPCLMULQDQ() const { return bit(f1Ecx_, 1); }
  bool HasMONITOR() const { return bit(f1Ecx_, 3); }
  bool HasSSSE3() const { return bit(f1Ecx_, 9); }
  bool HasFMA() const { return bit(f1Ecx_, 12); }
  bool HasCMPXCHG16B() const { return bit(f1Ecx_, 13); }
  bool HasSSE4_1() const { return bit(f1Ecx_, 19); }
  bool HasSSE4_2() const { return bit(f1Ecx_, 20); }
  bool HasMOVBE() const { return bit(f1Ecx_, 22); }
  bool HasPOPCNT() const { return bit(f1Ecx_, 23); }
  bool HasAES() const { return bit(f1Ecx_, 25); }
  bool HasXSAVE() const { return bit(f1Ecx_, 26); }
  bool HasOSXSAVE() const { return bit(f1Ecx_, 27); }
  bool HasAVX() const { return bit(f1Ecx_, 28); }
  bool HasF16C() const { return bit(f1Ecx_, 29); }
  bool HasRDRAND() const { return bit(f1Ecx_, 30); }

  bool HasMSR() const { return bit(f1Edx_, 5); }
  bool HasCX8() const { return bit(f1Edx_, 8); }
  bool HasSEP() const { return bit(f1Edx_, 11); }
  bool HasCLFSH() const { return bit(f1Edx_, 19); }
  bool HasMMX() const { return bit(f1Edx_, 23); }
  bool HasFXSR() const { return bit(f1Edx_, 24); }
  bool HasSSE() const { return bit(f1Edx_, 25); }
  bool HasSSE2() const { return bit(f1Edx_, 26); }

  bool HasFSGSBASE() const { return bit(f7Ebx_, 0); }
  bool HasBMI1() const { return bit(f7Ebx_, 3); }
  bool HasHLE() const { return isIntel_ && bit(f7Ebx_, 4); }
  bool HasAVX2() const { return bit(f7Ebx_, 5); }
  bool HasBMI2() const { return bit(f7Ebx_, 8); }
  bool HasERMS() const { return bit(f7Ebx_, 9); }
  bool HasINVPCID() const { return bit(f7Ebx_, 10); }
  bool HasRTM() const { return isIntel_ && bit(f7Ebx_, 11); }
  bool HasAVX512F() const { return bit(f7Ebx_, 16); }
  bool HasRDSEED() const { return bit(f7Ebx_, 18); }
  bool HasADX() const { return bit(f7Ebx_, 19); }
  bool HasAVX512PF() const { return bit(f7Ebx_, 26); }
  bool HasAVX512ER() const { return bit(f7Ebx_, 27); }
  bool HasAVX512CD() const { return bit(f7Ebx_, 28); }
  bool HasSHA() const { return bit(f7Ebx_, 29); }

  bool HasPREFETCHWT1() const { return bit(f7Ecx_, 0); }

  bool HasLAHF() const { return bit(f81Ecx_, 0); }
  bool HasLZCNT() const { return isIntel_ && bit(f81Ecx_, 5); }
  bool HasABM() const { return isAmd_ && bit(f81Ecx_, 5); }
  bool HasSSE4a() const { return isAmd_ && bit(f81Ecx_, 6); }
  bool HasXOP() const { return isAmd_ && bit(f81Ecx_, 11); }
  bool HasTBM() const { return isAmd_ && bit(f81Ecx_, 21); }

  bool HasSYSCALL() const { return isIntel_ && bit(f81Edx_, 11); }
  bool HasMMXEXT() const { return isAmd_ && bit(f81Edx_, 22); }
  bool HasRDTSCP() const { return isIntel_ && bit(f81Edx_, 27); }
  bool Has3DNOWEXT() const { return isAmd_ && bit(f81Edx_, 30); }
  bool Has3DNOW() const { return isAmd_ && bit(f81Edx_, 31); }

 private:
  static bool bit(std::uint32_t set, int n) { return ((set >> n) & 1u) != 0; }

  std::int32_t highestStandard_ = 0;
  std::int32_t highestExtended_ = 0;
  std::string vendor_;
  std::string brand_;
  bool isIntel_ = false;
  bool isAmd_ = false;
  std::uint32_t f1Ecx_ = 0, f1Edx_ = 0, f7Ebx_ = 0, f7Ecx_ = 0, f81Ecx_ = 0, f81Edx_ = 0;
  std::vector<CpuidLeaf> standard_;
  std::vector<CpuidLeaf> extended_;
};

// Fills the map from the start-up snapshot (51 keys, whatever the processor); returns 0.
int GetCpuInstructionSets(std::map<std::wstring, bool>& sets);

class CCPUID {
 public:
  CCPUID() { Init(); }
  virtual ~CCPUID() { Uninit(); }
  virtual bool IsValid() { return true; }
  virtual bool Uninit() { return true; }
  virtual void Init() {}

  // EAX, EBX, ECX, EDX of the leaf (subleaf 0).
  static void CpuidQuery(std::uint32_t registers[4], std::uint32_t leaf);
  // The same with a subleaf; returns EAX.
  static std::uint32_t CpuidQueryEx(std::uint32_t registers[4], std::uint32_t leaf, std::uint32_t subleaf);
  // EDX then EAX of leaf 1 as 16 upper-case hexadecimal digits.
  static std::wstring GetCpuIdString();
};
