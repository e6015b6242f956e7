/*
 * Parses the raw SMBIOS table from /sys/firmware/dmi/tables/DMI into structures and extracts
 * memory-module records. ParseSmbiosTable splits the bytes into each structure's formatted part
 * and its string set. The accessors read little-endian fields and string references from the
 * formatted part, with bounds checks. MemoryModulesOf picks the type 17 memory devices and decodes
 * their sizes and strings.
 */
#include "platform/sysinfo/Smbios.h"

#include <cstring>

#include "platform/codepage/CodePage.h"
#include "platform/host/HostFiles.h"

namespace platform::sysinfo {

namespace {
constexpr BYTE kEndOfTable = 127;
constexpr BYTE kMemoryDevice = 17;
}  // namespace

// Offsets count from the structure's start, header included; an out-of-range read gives nothing
// rather than a value.
std::optional<BYTE> SmbiosStructure::Byte(std::size_t offset) const {
  if (offset >= formatted.size()) return std::nullopt;
  return formatted[offset];
}

std::optional<WORD> SmbiosStructure::Word(std::size_t offset) const {
  if (offset + 2 > formatted.size()) return std::nullopt;
  return static_cast<WORD>(formatted[offset] | (formatted[offset + 1] << 8));
}

std::optional<DWORD> SmbiosStructure::Dword(std::size_t offset) const {
  if (offset + 4 > formatted.size()) return std::nullopt;
  DWORD v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | formatted[offset + static_cast<std::size_t>(i)];
  return v;
}

// A string field holds a 1-based index into strings; 0 or an index past the end gives an empty
// string, and trailing blanks are trimmed.
std::string SmbiosStructure::String(std::size_t offset) const {
  auto number = Byte(offset);
  if (!number || *number == 0 || *number > strings.size()) return {};
  std::string s = strings[*number - 1u];
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

std::vector<SmbiosStructure> ParseSmbiosTable(std::string_view bytes) {
  std::vector<SmbiosStructure> table;
  std::size_t at = 0;
  while (at + 4 <= bytes.size()) {
    const auto length = static_cast<BYTE>(bytes[at + 1]);
    // A length under 4, or one running past the data, ends parsing; the structures read so far are
    // kept.
    if (length < 4 || at + length > bytes.size()) break;
    SmbiosStructure s;
    s.type = static_cast<BYTE>(bytes[at]);
    s.handle = static_cast<WORD>(static_cast<BYTE>(bytes[at + 2]) | (static_cast<BYTE>(bytes[at + 3]) << 8));
    s.formatted.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
    // The strings follow, each ended by a NUL; two NULs end the set (also when it is empty).
    std::size_t p = at + length;
    bool ended = false;
    // An empty string set is written as two NULs directly after the formatted part.
    if (p + 1 < bytes.size() && bytes[p] == '\0' && bytes[p + 1] == '\0') {
      p += 2;
      ended = true;
    } else {
      while (p < bytes.size()) {
        const std::size_t nul = bytes.find('\0', p);
        if (nul == std::string_view::npos) break;
        s.strings.emplace_back(bytes.substr(p, nul - p));
        p = nul + 1;
        if (p < bytes.size() && bytes[p] == '\0') {
          ++p;
          ended = true;
          break;
        }
      }
    }
    // A structure whose strings run off the end is dropped, and parsing stops there.
    if (!ended) break;
    const bool last = s.type == kEndOfTable;
    table.push_back(std::move(s));
    // Type 127 ends the table, so anything after it is ignored.
    if (last) break;
    at = p;
  }
  return table;
}

std::optional<std::vector<SmbiosStructure>> ReadSmbiosTable() {
  auto bytes = host::ReadText("/sys/firmware/dmi/tables/DMI");
  if (!bytes) return std::nullopt;
  return ParseSmbiosTable(*bytes);
}

std::vector<MemoryModule> MemoryModulesOf(const std::vector<SmbiosStructure>& table) {
  std::vector<MemoryModule> modules;
  for (const auto& s : table) {
    if (s.type != kMemoryDevice) continue;
    auto size = s.Word(0x0C);
    // A size of 0 marks an empty slot and 0xFFFF an unknown size; both are skipped.
    if (!size || *size == 0 || *size == 0xFFFF) continue;
    MemoryModule m;
    // 0x7FFF moves the size to the 32-bit field at 0x1C, in MiB with bit 31 masked off, so 16384
    // gives 16 GiB. Otherwise bit 15 selects KiB, else MiB: 0x2000 is 8192 MiB and 0x8200 is 512
    // KiB.
    if (*size == 0x7FFF) {
      auto extended = s.Dword(0x1C);
      if (!extended) continue;
      m.capacity = static_cast<ULONGLONG>(*extended & 0x7FFFFFFFu) << 20;
    } else if (*size & 0x8000) {
      m.capacity = static_cast<ULONGLONG>(*size & 0x7FFF) << 10;
    } else {
      m.capacity = static_cast<ULONGLONG>(*size) << 20;
    }
    if (m.capacity == 0) continue;
    auto wide = [](const std::string& t) { return codepage::Utf8ToWideBytes(t); };
    m.deviceLocator = wide(s.String(0x10));
    m.bankLabel = wide(s.String(0x11));
    m.manufacturer = wide(s.String(0x17));
    m.serialNumber = wide(s.String(0x18));
    m.partNumber = wide(s.String(0x1A));
    // The speed is read from 0x15, and 0xFFFF is reported as 0.
    m.speed = s.Word(0x15).value_or(0);
    if (m.speed == 0xFFFF) m.speed = 0;
    modules.push_back(std::move(m));
  }
  return modules;
}

}  // namespace platform::sysinfo
