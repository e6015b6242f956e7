/*
 * Converts between the partition model and the records of the Windows layout control codes.
 * LayoutHeader takes its entry count from the same list LayoutEntries builds. PartitionRecord
 * hands every non-GPT table to mbrRecord. TableFromLayout goes the other way and keeps only the
 * entries that carry a type.
 */
#include "platform/disk/Layout.h"

#include <cstring>

namespace platform::disk {

namespace {

// Type bytes outside this list still get a record, with RecognizedPartition left at 0.
bool recognized(BYTE type) {
  switch (type) {
    case 0x01: case 0x04: case 0x06: case 0x07: case 0x0B: case 0x0C: case 0x0E: case 0xEF:
      return true;
    default:
      return false;
  }
}

PARTITION_INFORMATION_EX mbrRecord(const Partition& p, DWORD number, const Geometry& g) {
  PARTITION_INFORMATION_EX e{};
  e.PartitionStyle = PARTITION_STYLE_MBR;
  e.StartingOffset = static_cast<LONGLONG>(p.start);
  e.PartitionLength = static_cast<LONGLONG>(p.length);
  e.PartitionNumber = number;
  e.Mbr.PartitionType = p.type;
  e.Mbr.BootIndicator = p.bootable ? 1 : 0;
  e.Mbr.RecognizedPartition = recognized(p.type) ? 1 : 0;
  // A logical partition's hidden sectors count from its own boot record; any other partition's
  // count from the disk's start. For example, a logical partition at 3 MiB whose record sits at 2
  // MiB, on 512-byte sectors, gets 1048576 / 512 = 2048.
  e.Mbr.HiddenSectors = static_cast<DWORD>((p.kind == EntryKind::Logical ? p.start - p.ebrOffset : p.start) / g.sectorSize);
  return e;
}

}  // namespace

PARTITION_INFORMATION_EX PartitionRecord(const PartitionTable& table, const Partition& p, DWORD number,
                                         const Geometry& g) {
  if (table.style != TableStyle::Gpt) return mbrRecord(p, number, g);
  PARTITION_INFORMATION_EX e{};
  e.PartitionStyle = PARTITION_STYLE_GPT;
  e.StartingOffset = static_cast<LONGLONG>(p.start);
  e.PartitionLength = static_cast<LONGLONG>(p.length);
  e.PartitionNumber = number;
  e.Gpt.PartitionType = p.typeGuid;
  e.Gpt.PartitionId = p.id;
  e.Gpt.Attributes = p.attributes;
  // At most 36 name characters are copied; the rest stay zero from the value-initialised record.
  for (std::size_t i = 0; i < p.name.size() && i < 36; ++i) e.Gpt.Name[i] = p.name[i];
  return e;
}

void LayoutHeader(const PartitionTable& table, const Geometry& g, DRIVE_LAYOUT_INFORMATION_EX& h) {
  // Only the fixed part before the entry array is cleared, so entries the caller has already
  // placed after the header are left untouched.
  std::memset(&h, 0, offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry));
  // The count is the length of the full list LayoutEntries builds, with empty slots and link
  // entries included.
  h.PartitionCount = static_cast<DWORD>(LayoutEntries(table, g).size());
  if (table.style == TableStyle::Gpt) {
    h.PartitionStyle = PARTITION_STYLE_GPT;
    h.Gpt.DiskId = table.diskGuid;
    h.Gpt.StartingUsableOffset = static_cast<LONGLONG>(table.firstUsableLba * g.sectorSize);
    // The usable range is inclusive at both ends: a first LBA of 34 and a last of 2047 give 2014
    // sectors.
    h.Gpt.UsableLength = static_cast<LONGLONG>((table.lastUsableLba - table.firstUsableLba + 1) * g.sectorSize);
    h.Gpt.MaxPartitionCount = table.gptEntryCount;
  } else if (table.style == TableStyle::Mbr) {
    h.PartitionStyle = PARTITION_STYLE_MBR;
    h.Mbr.Signature = table.mbrSignature;
  } else {
    h.PartitionStyle = PARTITION_STYLE_RAW;
  }
}

std::vector<PARTITION_INFORMATION_EX> LayoutEntries(const PartitionTable& table, const Geometry& g) {
  std::vector<PARTITION_INFORMATION_EX> out;
  if (table.style == TableStyle::Raw) return out;
  DWORD number = 0;
  if (table.style == TableStyle::Gpt) {
    for (const Partition& p : table.partitions) out.push_back(PartitionRecord(table, p, ++number, g));
    return out;
  }
  if (table.superFloppy) {
    for (const Partition& p : table.partitions) out.push_back(mbrRecord(p, ++number, g));
    return out;
  }
  PARTITION_INFORMATION_EX empty{};
  empty.PartitionStyle = PARTITION_STYLE_MBR;
  // Four empty slots come first, so each primary lands at its own slot index and gaps stay empty
  // records; a slot past 3 is dropped. Primaries get number 0 here and are numbered just below.
  out.assign(4, empty);
  std::vector<const Partition*> logical;
  for (const Partition& p : table.partitions) {
    if (p.kind == EntryKind::Logical) {
      logical.push_back(&p);
      continue;
    }
    if (p.slot > 3) continue;
    out[p.slot] = mbrRecord(p, 0, g);
  }
  // Numbers: the primaries in slot order, then the logical partitions.
  for (auto& e : out)
    if (e.Mbr.PartitionType != 0 && e.Mbr.PartitionType != 0x05 && e.Mbr.PartitionType != 0x0F &&
        e.Mbr.PartitionType != 0x85)
      e.PartitionNumber = ++number;
  // Each logical partition adds four entries: its record, a type-0x05 link that runs from the next
  // boot record's offset to the end of the next partition, and two empty entries. The last link
  // stays empty. Two primaries and two logical partitions give 4 + 8 = 12 entries, numbered 1 to
  // 4.
  for (std::size_t i = 0; i < logical.size(); ++i) {
    out.push_back(mbrRecord(*logical[i], ++number, g));
    PARTITION_INFORMATION_EX link = empty;
    if (i + 1 < logical.size()) {
      link.Mbr.PartitionType = 0x05;
      link.StartingOffset = static_cast<LONGLONG>(logical[i + 1]->ebrOffset);
      link.PartitionLength = static_cast<LONGLONG>(logical[i + 1]->start + logical[i + 1]->length - logical[i + 1]->ebrOffset);
    }
    out.push_back(link);
    out.push_back(empty);
    out.push_back(empty);
  }
  return out;
}

PartitionTable TableFromLayout(const DRIVE_LAYOUT_INFORMATION_EX& h, const PARTITION_INFORMATION_EX* entries, DWORD count) {
  PartitionTable t;
  if (h.PartitionStyle == PARTITION_STYLE_GPT) {
    t.style = TableStyle::Gpt;
    t.diskGuid = h.Gpt.DiskId;
    for (DWORD i = 0; i < count; ++i) {
      const PARTITION_INFORMATION_EX& e = entries[i];
      // Entries with a null type GUID are skipped, so slot counts only the kept entries and can
      // differ from the entry's index.
      if (IsNullGuid(e.Gpt.PartitionType)) continue;
      Partition p;
      p.slot = static_cast<std::uint32_t>(t.partitions.size());
      p.start = static_cast<ULONGLONG>(e.StartingOffset);
      p.length = static_cast<ULONGLONG>(e.PartitionLength);
      p.typeGuid = e.Gpt.PartitionType;
      p.id = e.Gpt.PartitionId;
      p.attributes = e.Gpt.Attributes;
      for (int k = 0; k < 36 && e.Gpt.Name[k]; ++k) p.name.push_back(e.Gpt.Name[k]);
      t.partitions.push_back(std::move(p));
    }
    return t;
  }
  t.style = h.PartitionStyle == PARTITION_STYLE_MBR ? TableStyle::Mbr : TableStyle::Raw;
  t.mbrSignature = h.Mbr.Signature;
  for (DWORD i = 0; i < count; ++i) {
    const PARTITION_INFORMATION_EX& e = entries[i];
    if (e.Mbr.PartitionType == 0) continue;
    Partition p;
    // Only the first four entries can be primary or extended. Every later entry, links included,
    // comes back as logical.
    p.kind = i < 4 ? (e.Mbr.PartitionType == 0x05 || e.Mbr.PartitionType == 0x0F ? EntryKind::Extended : EntryKind::Primary)
                   : EntryKind::Logical;
    p.slot = i;
    p.type = e.Mbr.PartitionType;
    p.bootable = e.Mbr.BootIndicator != 0;
    p.start = static_cast<ULONGLONG>(e.StartingOffset);
    p.length = static_cast<ULONGLONG>(e.PartitionLength);
    t.partitions.push_back(std::move(p));
  }
  return t;
}

}  // namespace platform::disk
