/*
 * Parses a disk's partition table through a caller-supplied byte reader and fills a
 * PartitionTable. ReadPartitionTable reads sector 0 first; when the sector has the boot marker and
 * a protective slot, it tries readGpt. readGpt checks the primary header and its entry array by
 * CRC and falls back to the backup copy. When GPT is not taken, the disk becomes either a single
 * super-floppy partition for a recognised whole-disk file system, or the four MBR slots plus the
 * first extended partition's EBR chain walked by readChain. Anything skipped or out of range is
 * recorded as text in table.problems rather than failing the call.
 */
#include "platform/disk/PartitionTableReader.h"

#include <bit>
#include <cstring>
#include <set>
#include <vector>

#include "platform/core/LittleEndian.h"
#include "platform/disk/DiskIoctl.h"
#include "platform/disk/FileSystemProbe.h"

namespace platform::disk {

namespace {

// The largest GPT entry array read: 16384 entries of 256 bytes (the tools make 128 of 128).
constexpr std::uint64_t kMaxGptArrayBytes = 4ull << 20;

// Three MBR type codes mark a container whose first sector starts an extended boot record chain;
// both the slot loop and the chain walker use this test.
bool isExtendedType(BYTE type) {
  return type == PARTITION_EXTENDED || type == PARTITION_XINT13_EXTENDED || type == PARTITION_LINUX_EXTENDED;
}

// One 16-byte MBR slot reduced to its boot flag, type byte, starting LBA and sector count; the CHS
// fields are not kept.
struct MbrEntry {
  BYTE boot = 0, type = 0;
  std::uint32_t lba = 0, count = 0;
};

// Slot i (0-3) sits at byte 446 + 16·i; e.g. slot 2 starts at 478, with the type at +4, the
// starting LBA at +8 and the count at +12, all little-endian.
MbrEntry mbrEntry(const unsigned char* sector, int i) {
  const unsigned char* e = sector + 446 + 16 * i;
  return {e[0], e[4], GetLe32(e + 8), GetLe32(e + 12)};
}

// Only bytes 510-511 are checked, so the vector must hold at least 512 bytes; callers size it to
// sectorSize, which ReadPartitionTable requires to be at least 512.
bool hasMarker(const std::vector<unsigned char>& sector) { return sector[510] == 0x55 && sector[511] == 0xAA; }

// GPT stores the first three GUID fields little-endian and the last eight bytes as they are, so
// each field is assembled separately rather than copying 16 bytes.
GUID guidAt(const unsigned char* p) {
  GUID g;
  g.Data1 = GetLe32(p);
  g.Data2 = static_cast<WORD>(p[4] | p[5] << 8);
  g.Data3 = static_cast<WORD>(p[6] | p[7] << 8);
  std::memcpy(g.Data4, p + 8, 8);
  return g;
}

// Fields decoded from a GPT header; headerCrcGood is set before the range checks, so a caller can
// tell a CRC-valid header whose other values were rejected.
struct GptHeader {
  std::uint64_t myLba = 0, alternateLba = 0, firstUsable = 0, lastUsable = 0, entriesLba = 0;
  GUID diskGuid{};
  std::uint32_t entryCount = 0, entrySize = 0, entriesCrc = 0;
  bool headerCrcGood = false;
};

// Reads and checks the header at `lba`; false when it is no valid header there.
bool readGptHeader(const ReadBytes& read, const Geometry& g, std::uint64_t lba, GptHeader& h, std::string& why) {
  const std::uint64_t sectors = g.Sectors();
  std::vector<unsigned char> s(g.sectorSize);
  // The LBA is checked against the sector count before multiplying, so the offset passed to read
  // stays on the disk.
  if (lba >= sectors || !read(lba * g.sectorSize, s.data(), s.size())) {
    why = "cannot be read";
    return false;
  }
  if (std::memcmp(s.data(), "EFI PART", 8) != 0) {
    why = "has no signature";
    return false;
  }
  const std::uint32_t headerSize = GetLe32(&s[12]);
  // 92 bytes hold the defined header fields; a larger size is accepted while it fits in one
  // sector, since the CRC covers headerSize bytes.
  if (headerSize < 92 || headerSize > g.sectorSize) {
    why = "has a bad size";
    return false;
  }
  const std::uint32_t crc = GetLe32(&s[16]);
  // The CRC is computed with its own field zeroed, so the stored value is taken out first and the
  // field cleared in the local copy.
  std::memset(&s[16], 0, 4);
  h.headerCrcGood = Crc32(s.data(), headerSize) == crc;
  h.myLba = GetLe64(&s[24]);
  h.alternateLba = GetLe64(&s[32]);
  h.firstUsable = GetLe64(&s[40]);
  h.lastUsable = GetLe64(&s[48]);
  h.diskGuid = guidAt(&s[56]);
  h.entriesLba = GetLe64(&s[72]);
  h.entryCount = GetLe32(&s[80]);
  h.entrySize = GetLe32(&s[84]);
  h.entriesCrc = GetLe32(&s[88]);
  if (!h.headerCrcGood) {
    why = "fails its CRC";
    return false;
  }
  // The header must sit where it claims, the usable range must be ordered and on the disk, and the
  // header's own sector must not fall inside the usable range.
  if (h.myLba != lba || h.firstUsable > h.lastUsable || h.lastUsable >= sectors || h.entriesLba >= sectors ||
      (h.myLba >= h.firstUsable && h.myLba <= h.lastUsable)) {
    why = "holds values outside the disk";
    return false;
  }
  // The entry array: 128 × 2^n bytes an entry, and no more than the format's tools ever make; it
  // lies wholly on the disk, after the MBR and this header's own sector, and outside the usable
  // area (before the first usable sector, or after the last one).
  if (h.entrySize < 128 || !std::has_single_bit(h.entrySize) || h.entryCount == 0 || h.entryCount > 16384 ||
      static_cast<std::uint64_t>(h.entryCount) * h.entrySize > kMaxGptArrayBytes) {
    why = "has an entry array of a size GPT does not allow";
    return false;
  }
  // Rounded up to whole sectors: 128 entries of 128 bytes with 512-byte sectors is 16384 bytes, 32
  // sectors, so an array at LBA 2 ends before LBA 34 and a first usable LBA of 34 satisfies
  // beforeUsable.
  const std::uint64_t arraySectors =
      (static_cast<std::uint64_t>(h.entryCount) * h.entrySize + g.sectorSize - 1) / g.sectorSize;
  const std::uint64_t arrayEnd = h.entriesLba + arraySectors;  // one past its last sector
  const bool beforeUsable = arrayEnd <= h.firstUsable;
  const bool afterUsable = h.entriesLba > h.lastUsable;
  const bool clearOfHeader = h.myLba < h.entriesLba || h.myLba >= arrayEnd;
  if (h.entriesLba < 2 || arrayEnd > sectors || !(beforeUsable || afterUsable) || !clearOfHeader) {
    why = "places its entry array where it does not fit";
    return false;
  }
  return true;
}

// Reads the whole array in one call, entryCount × entrySize bytes, which readGptHeader has bounded
// to 4 MiB; array is overwritten even when the read fails.
bool readGptEntries(const ReadBytes& read, const Geometry& g, const GptHeader& h, std::vector<unsigned char>& array,
                    std::string& why) {
  array.assign(static_cast<std::size_t>(h.entryCount) * h.entrySize, 0);
  if (!read(h.entriesLba * g.sectorSize, array.data(), array.size())) {
    why = "its entry array cannot be read";
    return false;
  }
  if (Crc32(array.data(), array.size()) != h.entriesCrc) {
    why = "its entry array fails its CRC";
    return false;
  }
  return true;
}

bool readGpt(const ReadBytes& read, const Geometry& g, PartitionTable& table) {
  GptHeader h;
  std::vector<unsigned char> array;
  std::string why;
  bool fromBackup = false;
  // A bad header and an array that fails its CRC both send the reader to the backup; the primary's
  // reason is saved before the second attempt overwrites why.
  if (!readGptHeader(read, g, 1, h, why) || !readGptEntries(read, g, h, array, why)) {
    const std::string primaryWhy = why;
    // The backup header lies where the primary says, or in the last sector.
    std::uint64_t backupLba = g.Sectors() - 1;
    // alternateLba is used only from a header whose CRC matched; headerCrcGood stays false when
    // readGptHeader stopped before the CRC check, and the last sector is tried then.
    if (h.headerCrcGood && h.alternateLba > 1 && h.alternateLba < g.Sectors()) backupLba = h.alternateLba;
    GptHeader b;
    if (!readGptHeader(read, g, backupLba, b, why) || !readGptEntries(read, g, b, array, why)) {
      // With both copies bad the note is kept and false returned, so ReadPartitionTable goes on to
      // read sector 0 as MBR.
      table.problems.push_back("GPT: the primary header " + primaryWhy + " and the backup " + why);
      return false;
    }
    table.problems.push_back("GPT: the primary header " + primaryWhy + "; the backup was read");
    h = b;
    fromBackup = true;
  }
  table.style = TableStyle::Gpt;
  table.gptFromBackup = fromBackup;
  table.diskGuid = h.diskGuid;
  table.firstUsableLba = h.firstUsable;
  table.lastUsableLba = h.lastUsable;
  table.gptEntryCount = h.entryCount;
  table.gptEntrySize = h.entrySize;
  table.gptEntriesLba = fromBackup ? 2 : h.entriesLba;
  // Every entry of the array is scanned; an all-zero type GUID marks an unused one, and the array
  // index becomes the slot, so gaps between used entries are kept.
  for (std::uint32_t i = 0; i < h.entryCount; ++i) {
    const unsigned char* e = &array[static_cast<std::size_t>(i) * h.entrySize];
    Partition p;
    p.typeGuid = guidAt(e);
    if (IsNullGuid(p.typeGuid)) continue;
    p.kind = EntryKind::Primary;
    p.slot = i;
    p.id = guidAt(e + 16);
    const std::uint64_t first = GetLe64(e + 32), last = GetLe64(e + 40);
    p.start = first * g.sectorSize;
    // Entries hold inclusive first and last LBAs: first 2048 and last 4095 with 512-byte sectors
    // give 2048 sectors, 1 MiB. A reversed pair gets length 0 and is flagged.
    p.length = last >= first ? (last - first + 1) * g.sectorSize : 0;
    if (last < first) {
      p.beyondDisk = true;
      table.problems.push_back("GPT: entry " + std::to_string(i) + " ends before it starts");
    } else if (last >= g.Sectors()) {
      p.beyondDisk = true;
      table.problems.push_back("GPT: entry " + std::to_string(i) + " runs past the end of the disk");
    }
    p.attributes = GetLe64(e + 48);
    // The name is up to 36 UTF-16 code units at offset 56, read until the first zero unit or the
    // field's end.
    for (int k = 0; k < 36; ++k) {
      const char16_t c = static_cast<char16_t>(e[56 + 2 * k] | e[57 + 2 * k] << 8);
      if (c == 0) break;
      p.name.push_back(c);
    }
    table.partitions.push_back(std::move(p));
  }
  return true;
}

// Sanity test for sector 0's used slots: boot flag 0 or 0x80, nonzero start and count, and the
// range on the disk. The protective type is exempt from the end-of-disk test.
bool entriesPlausible(const unsigned char* sector, std::uint64_t sectors) {
  for (int i = 0; i < 4; ++i) {
    const MbrEntry e = mbrEntry(sector, i);
    if (e.type == 0) continue;
    if ((e.boot != 0 && e.boot != 0x80) || e.lba == 0 || e.count == 0) return false;
    if (static_cast<std::uint64_t>(e.lba) + e.count > sectors && e.type != PARTITION_GPT_PROTECTIVE) return false;
  }
  return true;
}

bool anyEntry(const unsigned char* sector) {
  for (int i = 0; i < 4; ++i)
    if (mbrEntry(sector, i).type != 0) return true;
  return false;
}

// Walks the EBR chain from the container's first sector. Each EBR's first slot is a logical
// partition relative to that EBR; its second slot links to the next EBR relative to the
// container's start. Example: container at 2048 and link LBA 100000 put the next EBR at 102048,
// where a logical LBA of 63 starts at 102111.
void readChain(const ReadBytes& read, const Geometry& g, const MbrEntry& container, PartitionTable& table) {
  const std::uint64_t extStart = container.lba;
  std::uint64_t ebr = extStart;
  std::set<std::uint64_t> seen;
  // Logical partitions are numbered from 4, after the four primary slots.
  std::uint32_t slot = 4;
  std::vector<unsigned char> s(g.sectorSize);
  while (true) {
    // Revisiting an EBR sector means the links form a cycle; the same set also caps the walk at
    // 256 records.
    if (!seen.insert(ebr).second) {
      table.problems.push_back("MBR: the extended-partition chain loops");
      return;
    }
    if (seen.size() > 256) {
      table.problems.push_back("MBR: the extended-partition chain is too long");
      return;
    }
    // An unreadable or unmarked EBR ends the walk; logical partitions already found stay in the
    // table.
    if (ebr >= g.Sectors() || !read(ebr * g.sectorSize, s.data(), s.size()) || !hasMarker(s)) {
      table.problems.push_back("MBR: an extended boot record cannot be read or has no boot marker");
      return;
    }
    const MbrEntry logical = mbrEntry(s.data(), 0);
    const MbrEntry next = mbrEntry(s.data(), 1);
    // An EBR with an empty first slot adds no partition but may still link onward.
    if (logical.type != 0 && logical.count != 0) {
      Partition p;
      p.kind = EntryKind::Logical;
      p.slot = slot++;
      p.type = logical.type;
      p.bootable = logical.boot == 0x80;
      p.start = (ebr + logical.lba) * g.sectorSize;
      p.length = static_cast<ULONGLONG>(logical.count) * g.sectorSize;
      p.ebrOffset = ebr * g.sectorSize;
      table.partitions.push_back(std::move(p));
    }
    // The chain ends at an empty link or one whose type is not an extended type.
    if (next.type == 0 || next.count == 0 || !isExtendedType(next.type)) return;
    ebr = extStart + next.lba;
  }
}

}  // namespace

BYTE SuperFloppyType(const std::string& fileSystem, ULONGLONG sizeBytes) {
  if (fileSystem == "FAT12") return 0x01;
  if (fileSystem == "FAT16") return sizeBytes < 32ull * 1024 * 1024 ? 0x04 : 0x06;
  if (fileSystem == "FAT32") return 0x0C;
  if (fileSystem == "NTFS" || fileSystem == "exFAT") return 0x07;
  return 0;
}

PartitionTable ReadPartitionTable(const ReadBytes& read, const Geometry& g) {
  PartitionTable table;
  // Sector sizes under 512 and disks of fewer than two sectors yield a default table with no
  // problem noted.
  if (g.sectorSize < 512 || g.Sectors() < 2) return table;
  std::vector<unsigned char> s0(g.sectorSize);
  if (!read(0, s0.data(), s0.size())) {
    table.problems.push_back("sector 0 cannot be read");
    return table;
  }
  if (!hasMarker(s0)) return table;  // RAW

  bool protective = false;
  for (int i = 0; i < 4; ++i) protective |= mbrEntry(s0.data(), i).type == PARTITION_GPT_PROTECTIVE;
  // Any slot holding the protective type triggers a GPT read; if readGpt fails, its problem text
  // stays in the table and sector 0 is then read as MBR.
  if (protective && readGpt(read, g, table)) return table;

  const bool plausible = entriesPlausible(s0.data(), g.Sectors());
  // When the slots are implausible or all empty, a file system recognised at byte 0 makes the disk
  // one whole-disk partition; otherwise the slots are still read as MBR below, plausible or not.
  if (!plausible || !anyEntry(s0.data())) {
    const FileSystemInfo fs = ProbeFileSystem(read, 0, g.sizeBytes);
    const BYTE type = SuperFloppyType(fs.name, g.sizeBytes);
    if (type != 0) {
      table.style = TableStyle::Mbr;
      table.superFloppy = true;
      Partition p;
      p.type = type;
      p.start = 0;
      p.length = g.sizeBytes;
      table.partitions.push_back(std::move(p));
      return table;
    }
  }

  table.style = TableStyle::Mbr;
  // The 32-bit disk signature sits at byte 440, just before the slot table.
  table.mbrSignature = GetLe32(&s0[440]);
  std::vector<MbrEntry> containers;
  for (int i = 0; i < 4; ++i) {
    const MbrEntry e = mbrEntry(s0.data(), i);
    if (e.type == 0) continue;
    Partition p;
    // Extended containers are listed as entries of their own, besides the logical partitions found
    // in their chain.
    p.kind = isExtendedType(e.type) ? EntryKind::Extended : EntryKind::Primary;
    p.slot = static_cast<std::uint32_t>(i);
    p.type = e.type;
    p.bootable = e.boot == 0x80;
    p.start = static_cast<ULONGLONG>(e.lba) * g.sectorSize;
    p.length = static_cast<ULONGLONG>(e.count) * g.sectorSize;
    table.partitions.push_back(std::move(p));
    if (isExtendedType(e.type)) containers.push_back(e);
  }
  if (containers.size() > 1) table.problems.push_back("MBR: more than one extended partition; the first is read");
  // Only the first container's chain is walked.
  if (!containers.empty()) readChain(read, g, containers.front(), table);
  for (Partition& p : table.partitions) {
    // Written as a subtraction so start + length cannot overflow: on a 1000-byte disk, start 800
    // with length 300 fails because 300 > 200. Logical partitions from the chain are checked here
    // too.
    if (p.start <= g.sizeBytes && p.length <= g.sizeBytes - p.start) continue;
    p.beyondDisk = true;
    table.problems.push_back(std::string("MBR: the ") + (p.kind == EntryKind::Logical ? "logical " : "") +
                             "partition in slot " + std::to_string(p.slot) + " runs past the end of the disk");
  }
  return table;
}

}  // namespace platform::disk
