/*
 * Turns a PartitionTable into a list of whole-sector writes; the caller applies them.
 * PlanTableWrites branches on the table style. RAW zeroes the identifying parts of sector 0 and
 * both GPT header sectors, and MBR rebuilds sector 0's slots. GPT lays out a protective MBR, the
 * primary header and array at the start, and the backup array and header at the end. Sector 0's
 * boot code comes from read through sectorZero, and for GPT the computed layout values are written
 * back into table.
 */
#include "platform/disk/PartitionTableWriter.h"

#include <algorithm>
#include <cstring>

#include "platform/core/Errors.h"
#include "platform/core/LittleEndian.h"
#include "platform/disk/DiskIoctl.h"

namespace platform::disk {

namespace {

// Mirror of the reader's guidAt: the first three fields little-endian, the last eight bytes
// copied.
void putGuid(unsigned char* p, const GUID& g) {
  PutLe32(p, g.Data1);
  PutLe16(p + 4, g.Data2);
  PutLe16(p + 6, g.Data3);
  std::memcpy(p + 8, g.Data4, 8);
}

// CHS from the geometry: with 255 heads and 63 sectors, LBA 2048 gives cylinder 0, head 32, sector
// 33, stored 32, 33, 0. Cylinder bits 8-9 go into the top two bits of the sector byte; past
// cylinder 1023 the fixed 0xFE 0xFF 0xFF is written.
void putChs(unsigned char* p, std::uint64_t lba, const Geometry& g) {
  const std::uint64_t perCylinder = static_cast<std::uint64_t>(g.tracksPerCylinder) * g.sectorsPerTrack;
  const std::uint64_t c = lba / perCylinder;
  if (c > 1023) {
    p[0] = 0xFE;
    p[1] = 0xFF;
    p[2] = 0xFF;
    return;
  }
  const std::uint64_t h = (lba / g.sectorsPerTrack) % g.tracksPerCylinder, s = lba % g.sectorsPerTrack + 1;
  p[0] = static_cast<unsigned char>(h);
  p[1] = static_cast<unsigned char>(s | ((c >> 2) & 0xC0));
  p[2] = static_cast<unsigned char>(c & 0xFF);
}

// The slot is cleared first, so type 0 leaves it empty; the end CHS is that of the last sector,
// lba + count − 1. The caller has checked that both values fit in 32 bits.
void putMbrEntry(unsigned char* sector, int slot, BYTE boot, BYTE type, std::uint64_t lba, std::uint64_t count,
                 const Geometry& g) {
  unsigned char* e = sector + 446 + 16 * slot;
  std::memset(e, 0, 16);
  if (type == 0) return;
  e[0] = boot;
  putChs(e + 1, lba, g);
  e[4] = type;
  putChs(e + 5, lba + count - 1, g);
  PutLe32(e + 8, static_cast<std::uint32_t>(lba));
  PutLe32(e + 12, static_cast<std::uint32_t>(count));
}

// Pairs are (start, length) sorted by start, so an overlap shows between neighbours: (0,100) then
// (50,10) overlaps since 50 < 100, while (100,10) only touches.
bool overlapping(std::vector<std::pair<ULONGLONG, ULONGLONG>> ranges) {
  std::sort(ranges.begin(), ranges.end());
  for (std::size_t i = 1; i < ranges.size(); ++i)
    if (ranges[i].first < ranges[i - 1].first + ranges[i - 1].second) return true;
  return false;
}

// Keeps only bytes 0-439 of the current sector 0; the signature, slots and marker start at zero,
// and a failed read leaves the whole sector zero.
std::vector<unsigned char> sectorZero(const Geometry& g, const ReadBytes& read) {
  std::vector<unsigned char> s(g.sectorSize, 0);
  std::vector<unsigned char> current(g.sectorSize, 0);
  if (read(0, current.data(), current.size())) std::memcpy(s.data(), current.data(), 440);
  return s;
}

}  // namespace

DWORD PlanTableWrites(PartitionTable& table, const Geometry& g, const ReadBytes& read, std::vector<SectorWrite>& writes) {
  writes.clear();
  const std::uint64_t ss = g.sectorSize, sectors = g.Sectors();
  // At least 64 sectors are required before any style is planned.
  if (ss < 512 || sectors < 64) return ERROR_INVALID_PARAMETER;
  const std::uint64_t last = sectors - 1;

  if (table.style == TableStyle::Raw) {
    std::vector<unsigned char> s0(ss, 0);
    // Clearing bytes 440-511 wipes the disk signature, all four slots and the marker but keeps the
    // boot code; a failed read writes an all-zero sector.
    if (read(0, s0.data(), s0.size())) std::fill(s0.begin() + 440, s0.begin() + 512, 0);
    writes.push_back({0, s0});
    // Sector 1 and the last sector hold the primary and backup GPT headers, so zeroing them stops
    // either from being found.
    writes.push_back({ss, std::vector<unsigned char>(ss, 0)});
    writes.push_back({last * ss, std::vector<unsigned char>(ss, 0)});
    return ERROR_SUCCESS;
  }

  for (const Partition& p : table.partitions) {
    // Partitions become LBAs by division, so unaligned starts or lengths are rejected rather than
    // rounded.
    if (p.start % ss != 0 || p.length % ss != 0) return ERROR_INVALID_PARAMETER;
  }

  if (table.style == TableStyle::Mbr) {
    std::vector<unsigned char> s0 = sectorZero(g, read);
    PutLe32(&s0[440], table.mbrSignature);
    std::vector<std::pair<ULONGLONG, ULONGLONG>> ranges;
    for (const Partition& p : table.partitions) {
      // Any logical partition rejects the whole table; an entry of type 0 is skipped and leaves
      // its slot empty.
      if (p.kind == EntryKind::Logical) return ERROR_NOT_SUPPORTED;
      if (p.type == 0) continue;
      if (p.slot > 3 || p.length == 0) return ERROR_INVALID_PARAMETER;
      const std::uint64_t lba = p.start / ss, count = p.length / ss;
      // LBA 0 would put a partition over the MBR itself, and MBR slots hold only a 32-bit start
      // and count.
      if (lba == 0 || lba + count > sectors || lba > 0xFFFFFFFFull || count > 0xFFFFFFFFull) return ERROR_INVALID_PARAMETER;
      ranges.emplace_back(p.start, p.length);
      putMbrEntry(s0.data(), static_cast<int>(p.slot), p.bootable ? 0x80 : 0, p.type, lba, count, g);
    }
    if (overlapping(ranges)) return ERROR_INVALID_PARAMETER;
    s0[510] = 0x55;
    s0[511] = 0xAA;
    writes.push_back({0, s0});
    return ERROR_SUCCESS;
  }

  // GPT.
  std::uint32_t count = 128;
  // The entry count is at least 128 and covers the highest slot, then is rounded up to a multiple
  // of 4 so four 128-byte entries fill each 512 bytes. Example: slot 200 gives 201, then 204
  // entries, 26112 bytes, 51 sectors of 512.
  for (const Partition& p : table.partitions) count = std::max(count, p.slot + 1);
  count = (count + 3) / 4 * 4;
  const std::uint64_t arrayBytes = static_cast<std::uint64_t>(count) * 128;
  const std::uint64_t arraySectors = (arrayBytes + ss - 1) / ss;
  if (sectors < 2 * arraySectors + 8) return ERROR_INVALID_PARAMETER;
  table.gptEntryCount = count;
  table.gptEntrySize = 128;
  table.gptEntriesLba = 2;
  // The primary array takes LBAs 2 to 1 + arraySectors, the backup array the arraySectors sectors
  // before the last, and the backup header the last; 32 array sectors give first usable 34 and
  // last usable last − 33.
  table.firstUsableLba = 2 + arraySectors;
  table.lastUsableLba = last - arraySectors - 1;

  // The buffer is rounded to whole sectors for writing, but the CRC covers only arrayBytes.
  std::vector<unsigned char> array(static_cast<std::size_t>(arraySectors * ss), 0);
  std::vector<std::pair<ULONGLONG, ULONGLONG>> ranges;
  for (const Partition& p : table.partitions) {
    if (IsNullGuid(p.typeGuid)) continue;
    const std::uint64_t first = p.start / ss, n = p.length / ss;
    if (n == 0 || first < table.firstUsableLba || first + n - 1 > table.lastUsableLba) return ERROR_INVALID_PARAMETER;
    ranges.emplace_back(p.start, p.length);
    // count exceeds every slot by construction, so the entry lies inside the array.
    unsigned char* e = &array[static_cast<std::size_t>(p.slot) * 128];
    putGuid(e, p.typeGuid);
    putGuid(e + 16, p.id);
    PutLe64(e + 32, first);
    PutLe64(e + 40, first + n - 1);
    PutLe64(e + 48, p.attributes);
    // Names are cut at 36 UTF-16 units; shorter ones end at a zero unit because the buffer starts
    // zero-filled.
    for (std::size_t k = 0; k < p.name.size() && k < 36; ++k) PutLe16(e + 56 + 2 * k, p.name[k]);
  }
  if (overlapping(ranges)) return ERROR_INVALID_PARAMETER;
  const std::uint32_t arrayCrc = Crc32(array.data(), static_cast<std::size_t>(arrayBytes));

  // Builds either header copy; the CRC is computed last, over 92 bytes, while its own field is
  // still zero.
  auto header = [&](std::uint64_t my, std::uint64_t alternate, std::uint64_t entriesLba) {
    std::vector<unsigned char> h(ss, 0);
    std::memcpy(h.data(), "EFI PART", 8);
    PutLe32(&h[8], 0x00010000);
    PutLe32(&h[12], 92);
    PutLe64(&h[24], my);
    PutLe64(&h[32], alternate);
    PutLe64(&h[40], table.firstUsableLba);
    PutLe64(&h[48], table.lastUsableLba);
    putGuid(&h[56], table.diskGuid);
    PutLe64(&h[72], entriesLba);
    PutLe32(&h[80], count);
    PutLe32(&h[84], 128);
    PutLe32(&h[88], arrayCrc);
    PutLe32(&h[16], Crc32(h.data(), 92));
    return h;
  };

  std::vector<unsigned char> s0 = sectorZero(g, read);
  PutLe32(&s0[440], 0);
  // The disk signature and all four slots are cleared, then slot 0 becomes one protective entry
  // from LBA 1; 0x00 0x02 0x00 is the CHS of LBA 1 (head 0, sector 2, cylinder 0), and the boot
  // flag stays 0.
  std::memset(&s0[446], 0, 64);
  unsigned char* e = &s0[446];
  e[1] = 0x00;
  e[2] = 0x02;
  e[3] = 0x00;
  e[4] = PARTITION_GPT_PROTECTIVE;
  putChs(e + 5, last, g);
  PutLe32(e + 8, 1);
  // The count is last, covering LBA 1 to the disk's end, capped at 32 bits on larger disks.
  PutLe32(e + 12, static_cast<std::uint32_t>(std::min<std::uint64_t>(last, 0xFFFFFFFFull)));
  s0[510] = 0x55;
  s0[511] = 0xAA;
  // Writes in disk order: the protective MBR, the primary header at LBA 1, the primary array at
  // LBA 2, the backup array, and the backup header at the last LBA, which points back to LBA 1.
  writes.push_back({0, s0});
  writes.push_back({ss, header(1, last, 2)});
  writes.push_back({2 * ss, array});
  writes.push_back({(last - arraySectors) * ss, array});
  writes.push_back({last * ss, header(last, 1, last - arraySectors)});
  return ERROR_SUCCESS;
}

}  // namespace platform::disk
