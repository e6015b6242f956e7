#pragma once
// The firmware's SMBIOS structure table, read from the host's /sys/firmware/dmi/tables/DMI
// (readable by root only on most systems; a fixture tree can hold one). Each structure is its
// formatted area (the 4-byte header included, so offsets are those of the SMBIOS tables) and
// its strings.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/WinTypes.h"

namespace platform::sysinfo {

struct SmbiosStructure {
  BYTE type = 0;
  WORD handle = 0;
  std::vector<BYTE> formatted;       // from the type byte on
  std::vector<std::string> strings;  // string 1 is strings[0]

  // Fields of the formatted area; nothing past its end.
  std::optional<BYTE> Byte(std::size_t offset) const;
  std::optional<WORD> Word(std::size_t offset) const;
  std::optional<DWORD> Dword(std::size_t offset) const;
  // The string whose number stands at the offset; empty for number 0, a missing string or an
  // offset past the end. Trailing blanks are removed.
  std::string String(std::size_t offset) const;
};

// The structures up to the end-of-table structure (type 127) or the last whole structure.
std::vector<SmbiosStructure> ParseSmbiosTable(std::string_view bytes);
// Nothing when the host's table cannot be read.
std::optional<std::vector<SmbiosStructure>> ReadSmbiosTable();

// A memory device (structure type 17) that holds a module.
struct MemoryModule {
  ULONGLONG capacity = 0;  // bytes
  std::wstring deviceLocator, bankLabel, manufacturer, partNumber, serialNumber;
  DWORD speed = 0;  // MT/s, 0 when unknown
};
// Devices without a module or of unknown size are left out.
std::vector<MemoryModule> MemoryModulesOf(const std::vector<SmbiosStructure>& table);

}  // namespace platform::sysinfo
