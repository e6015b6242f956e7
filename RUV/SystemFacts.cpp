#include "RUV/SystemFacts.h"

#include <cstring>
#include <cwchar>
#include <mutex>
#include <optional>
#include <vector>

#include "RUV/RUVUtil.h"
#include "RUV/WmiClient.h"
#include "Share/CCPUID.h"
#include "Utility/CRegistryEx.h"
#include "Utility/StringUtil.h"
#include "Utility/UtilityProcess.h"
#include "disk/PartitionScan.h"
#include "platform/core/Clock.h"
#include "platform/fs/KnownFolders.h"

namespace SystemFacts {

namespace {

constexpr wchar_t kCurrentVersionKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr int kConnectAttempts = 11;
constexpr DWORD kPauseStepMs = 100;

std::mutex gCacheLock;
std::int64_t gBuild = 0;
std::wstring OsCaptionCache;
std::wstring OsArchitectureCache;
std::wstring BaseBoardManufacturerCache;

// A text value of the CurrentVersion key; "" when it is missing. Throws when the key cannot be
// opened or the value is not text.
std::wstring currentVersionText(const wchar_t* name) {
  CRegistryEx key(HKEY_LOCAL_MACHINE, L"", L"", TRUE);
  key.Key(kCurrentVersionKey).SetValueName(name);
  return key.GetSz(L"");
}

std::int64_t readBuild() {
  try {
    std::wstring text = currentVersionText(L"CurrentBuild");
    if (text.empty()) text = currentVersionText(L"CurrentBuildNumber");
    if (text.empty()) {
      const std::wstring lab = currentVersionText(L"BuildLabEx");
      const auto dot = lab.find(L'.');
      if (dot != std::wstring::npos) text = lab.substr(0, dot);
    }
    if (text.empty()) return 0;
    bool negative = false;
    std::uint64_t magnitude = 0;
    if (!RUVUtil::detail::ReadDecimal(text, negative, magnitude) || negative ||
        magnitude > static_cast<std::uint64_t>(INT64_MAX))
      return 0;
    return static_cast<std::int64_t>(magnitude);
  } catch (const std::exception&) {
    return 0;
  }
}

// What a row gives for the property: every row (the last read wins), or the first that has it.
enum class Rows { Every, First };

// One WMI fact: connected within eleven attempts, the query's rows walked, the property read
// (and, for the caption, its first "Microsoft" removed).
std::wstring readWmiFact(const wchar_t* query, const wchar_t* property, Rows rows, bool dropMicrosoft) {
  CWmiClient client;
  for (int attempt = 1; attempt <= kConnectAttempts; ++attempt) {
    if (client.Connect()) break;
    if (attempt < kConnectAttempts) platform::Sleep(kPauseStepMs * static_cast<DWORD>(attempt));
  }
  std::wstring result;
  if (client.IsConnected() && client.ExecQuery(query)) {
    for (CWmiResultIterator row = client.Begin(); row != client.End(); row.MoveNext()) {
      std::wstring text;
      if (!row.GetString(property, text)) continue;
      if (dropMicrosoft) {
        const auto at = text.find(L"Microsoft");
        if (at != std::wstring::npos) text.erase(at, 9);
      }
      result = std::move(text);
      if (rows == Rows::First) break;
    }
  }
  client.Release();
  return result;
}

// A cached text fact: the cache when it holds something, else a fresh read kept when not empty.
std::wstring cachedFact(std::wstring& cache, const wchar_t* query, const wchar_t* property, Rows rows,
                        bool dropMicrosoft = false) {
  {
    std::lock_guard guard(gCacheLock);
    if (!cache.empty()) return cache;
  }
  std::wstring value = readWmiFact(query, property, rows, dropMicrosoft);
  std::lock_guard guard(gCacheLock);
  if (!value.empty() && cache.empty()) cache = value;
  return value;
}

void replaceAll(std::string& text, const std::string& what, const std::string& with) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The digits 0 to 9 of `text` from `from` on, in order, as a number; nothing when there is no
// digit, and the name counts as too old when the digits do not fit (more than nine of them).
struct Digits {
  int count = 0;
  std::int64_t value = 0;
  bool overflow = false;
};
Digits digitsFrom(const std::string& text, std::size_t from) {
  Digits d;
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') continue;
    ++d.count;
    if (d.count > 9) d.overflow = true;
    if (!d.overflow) d.value = d.value * 10 + (text[i] - '0');
  }
  return d;
}

// A Ryzen is too old in its first generation only. The generation is the first digit of the
// model number: the first run of four or more digits after "RYZEN" ("RYZEN 7 1700X",
// "RYZEN THREADRIPPER 1950X", "RYZEN 5 PRO 3600"); the tier digit that comes first ("5", "7")
// says nothing of the age. A name without such a number (the three-digit "RYZEN AI 9 HX 370"
// and other newer names) is not too old.
bool ryzenTooOld(const std::string& upper) {
  std::size_t i = upper.find("RYZEN") + 5;
  while (i < upper.size()) {
    if (upper[i] < '0' || upper[i] > '9') {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < upper.size() && upper[end] >= '0' && upper[end] <= '9') ++end;
    if (end - i >= 4) return upper[i] == '1';
    i = end;
  }
  return false;
}

// "CORE ULTRA" and the Core 3/5/7/9 names without an "i" (2023 on) are all new enough; "CORE 2"
// (Core 2 Duo, Quad) is not among them.
bool newIntelCoreName(const std::string& upper) {
  if (contains(upper, "CORE ULTRA")) return true;
  for (const char* name : {"CORE 3 ", "CORE 5 ", "CORE 7 ", "CORE 9 "})
    if (contains(upper, name)) return true;
  return false;
}

class CSystemFactsSource final : public IMachineOsFacts {
 public:
  std::wstring GetOsCaption() override { return getOsCaption(); }
  std::wstring GetDisplayVersion() override { return getDisplayVersion(); }
  std::int64_t GetCurrentBuild() override { return getCurrentBuild(); }
};

}  // namespace

std::int64_t getCurrentBuild() {
  {
    std::lock_guard guard(gCacheLock);
    if (gBuild > 0) return gBuild;
  }
  const std::int64_t build = readBuild();
  std::lock_guard guard(gCacheLock);
  gBuild = build > 0 ? build : 0;
  return gBuild;
}

std::wstring getDisplayVersion() {
  try {
    return currentVersionText(L"DisplayVersion");
  } catch (const std::exception&) {
    return {};
  }
}

std::wstring getOsCaption() {
  return cachedFact(OsCaptionCache, L"SELECT Caption FROM Win32_OperatingSystem", L"Caption", Rows::Every, true);
}

std::wstring getOsArchitecture() {
  return cachedFact(OsArchitectureCache, L"SELECT OSArchitecture FROM Win32_OperatingSystem", L"OSArchitecture",
                    Rows::First);
}

std::wstring getBaseBoardManufacturer() {
  return cachedFact(BaseBoardManufacturerCache, L"SELECT Manufacturer FROM Win32_BaseBoard", L"Manufacturer", Rows::First);
}

std::wstring getOsDisplayName() {
  const std::wstring architecture = getOsArchitecture();
  const std::wstring version = getDisplayVersion();
  const std::wstring caption = getOsCaption();
  return caption + L" " + version + L" " + architecture;
}

std::wstring getArchName() {
  switch (Utility::GetNativeBitness()) {
    case 64:
      return L"amdx64";
    case 32:
      return L"x86";
    default:
      return {};
  }
}

std::wstring getSystemDiskPartitionStyle() {
  wchar_t folder[MAX_PATH] = {};
  int style = 2;
  if (platform::GetWindowsDirectoryW(folder, MAX_PATH) != 0 && folder[0] > 0 && folder[0] < 0x80)
    style = RUVUtil::GetPartitionFromDiskLetter(static_cast<char>(folder[0]));
  if (style == 0) return L"MBR";
  if (style == 1) return L"GPT";
  return L"RAW";
}

bool isSystemDiskGpt() { return getSystemDiskPartitionStyle() == L"GPT"; }

bool isSystemDriveBitLocker() {
  wchar_t folder[MAX_PATH] = {};
  if (platform::GetSystemDirectoryW(folder, MAX_PATH) == 0 || folder[0] == 0) return false;
  wchar_t volume[8] = {};
  std::swprintf(volume, 8, L"\\\\?\\%c:", folder[0]);
  return GetVolumeBitLockerState(volume) == kBitLockerOn;
}

std::string getCpuShortName() {
  const CpuidLeaf top = cpuid::Execute(0x80000000u, 0);
  if (top[0] < 0x80000004u) return "Unknown";
  char brand[49] = {};
  for (std::uint32_t i = 0; i < 3; ++i) {
    const CpuidLeaf leaf = cpuid::Execute(0x80000002u + i, 0);
    std::memcpy(brand + 16 * i, leaf.data(), 16);
  }
  return detail::ShortenBrand(brand);
}

bool isCpuTooOldForWin11(const std::string& cpuName) {
  std::string upper = cpuName;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');

  const bool intel = contains(upper, "INTEL") || contains(upper, "PENTIUM") || contains(upper, "CELERON") ||
                     contains(upper, "XEON");
  if (!intel) {
    if (!contains(upper, "AMD")) return true;
    if (contains(upper, "RYZEN")) return ryzenTooOld(upper);
    for (const char* old : {"FX", "A4", "A6", "A8", "A10", "A12", "ATHLON"})
      if (contains(upper, old)) return true;
    return false;
  }

  if (contains(upper, "CORE I") && contains(upper, "-")) {
    const Digits d = digitsFrom(upper, upper.find('-') + 1);
    if (d.overflow || d.count < 3) return true;
    return d.value / 1000 <= 6;
  }
  if (newIntelCoreName(upper)) return false;
  if (contains(upper, "XEON")) return !contains(upper, "V6");
  const bool pentiumOrCeleron = contains(upper, "PENTIUM") || contains(upper, "CELERON");
  if (pentiumOrCeleron && contains(upper, "G")) {
    const Digits d = digitsFrom(upper, upper.find('G') + 1);
    if (d.overflow || d.count == 0) return true;
    if (d.value >= 4560 && d.value <= 4620) return false;
    return d.value < 4900;
  }
  if (pentiumOrCeleron && contains(upper, "N")) {
    const Digits d = digitsFrom(upper, upper.find('N') + 1);
    if (d.overflow || d.count == 0) return true;
    return d.value < 3000;
  }
  return true;
}

std::shared_ptr<IMachineOsFacts> MakeMachineOsFacts() { return std::make_shared<CSystemFactsSource>(); }

namespace detail {

std::string ShortenBrand(std::string brand) {
  for (const char* mark : {"(R)", "(TM)", "(tm)", "CPU", "Dual-Core Processor", "Triple-Core Processor",
                           "Quad-Core Processor", "Six-Core Processor", "Eight-Core Processor", "64-Core Processor",
                           "32-Core Processor", "24-Core Processor", "16-Core Processor", "12-Core Processor",
                           "8-Core Processor", "6-Core Processor"})
    replaceAll(brand, mark, "");
  for (int i = 0; i < 10; ++i) replaceAll(brand, "  ", " ");
  const auto at = brand.rfind('@');
  if (at != std::string::npos) brand.erase(at);
  return TrimA(brand);
}

void ForgetCaches() {
  std::lock_guard guard(gCacheLock);
  gBuild = 0;
  OsCaptionCache.clear();
  OsArchitectureCache.clear();
  BaseBoardManufacturerCache.clear();
}

}  // namespace detail

}  // namespace SystemFacts
