/*
 * Implements the model helpers that need no backend. These pick a table's data partitions, convert
 * a GUID to and from its text, test for the all-zero GUID, define the three GPT type GUIDs from
 * the control header, and compute the CRC-32 that GPT headers and entry arrays carry.
 */
#include "platform/disk/DiskModel.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "platform/disk/DiskIoctl.h"

namespace platform::disk {

// Keeps table order. A Raw table loses only Extended entries. The returned pointers point into
// `partitions` and stop being valid once that vector changes.
std::vector<const Partition*> PartitionTable::DataPartitions() const {
  std::vector<const Partition*> out;
  for (const Partition& p : partitions) {
    if (p.kind == EntryKind::Extended) continue;
    if (style == TableStyle::Mbr && p.type == 0) continue;
    if (style == TableStyle::Gpt && IsNullGuid(p.typeGuid)) continue;
    out.push_back(&p);
  }
  return out;
}

std::string GuidText(const GUID& g) {
  char text[40];
  // The text is 32 hex digits plus 4 hyphens, 36 characters in all, which fits in 40 with the NUL.
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", static_cast<unsigned>(g.Data1),
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return text;
}

bool ParseGuid(const std::string& text, GUID& guid) {
  std::string t = text;
  // Braces are stripped only when both are present on a 38-character text. Any other form must
  // already be the bare 36 characters.
  if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
  // Checking the hyphen positions (8, 13, 18, 23) and the length before any write means a false
  // return leaves `guid` untouched.
  if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') return false;
  std::string hex;
  for (char c : t)
    if (c != '-') hex += c;
  for (char c : hex)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  // `hex` holds exactly 32 digits: Data1 is digits 0 to 7, Data2 is 8 to 11, Data3 is 12 to 15,
  // and each Data4 byte takes two digits from 16 on.
  auto field = [&](std::size_t at, std::size_t n) { return std::stoull(hex.substr(at, n), nullptr, 16); };
  guid.Data1 = static_cast<DWORD>(field(0, 8));
  guid.Data2 = static_cast<WORD>(field(8, 4));
  guid.Data3 = static_cast<WORD>(field(12, 4));
  for (std::size_t i = 0; i < 8; ++i) guid.Data4[i] = static_cast<BYTE>(field(16 + 2 * i, 2));
  return true;
}

bool IsNullGuid(const GUID& guid) {
  static const GUID zero{};
  // The comparison is bytewise against a value-initialized GUID, so every field, padding aside,
  // must be zero.
  return std::memcmp(&guid, &zero, sizeof guid) == 0;
}

namespace gpt_type {
const GUID kBasicData = PARTITION_BASIC_DATA_GUID;
const GUID kMicrosoftReserved = PARTITION_MSFT_RESERVED_GUID;
const GUID kEfiSystem = PARTITION_SYSTEM_GUID;
}  // namespace gpt_type

std::uint32_t Crc32(const void* data, std::size_t size, std::uint32_t crc) {
  // Each entry is the reflected CRC of one byte value after eight shift-and-xor steps. The table
  // is built once, on the first call.
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  const auto* p = static_cast<const unsigned char*>(data);
  // The value is inverted on entry and on exit, so passing an earlier result continues a running
  // CRC. Crc32(b, nb, Crc32(a, na)) equals the CRC of a followed by b; the default 0 starts fresh.
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace platform::disk
