/*
 * Reads and writes a FAT volume's label where it lives: the root directory's volume-label entry
 * and the boot sector's label field, plus FAT32's backup boot sector. findRootLabel parses the
 * boot sector, gets the root directory's byte runs from rootDirectoryRuns, then scans their
 * 32-byte entries for the label entry and the first free slot. WriteFatLabel encodes the label
 * first, uses those slots to replace, place or delete the entry, then writes the boot-sector
 * field(s) and flushes. ReadFatRootLabel returns only the root entry's 11 raw bytes.
 */
#include "platform/disk/FatLabel.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/core/LittleEndian.h"
#include "platform/core/LocalTime.h"
#include "platform/disk/FatBootSector.h"
#include "platform/disk/FatFileSystem.h"

namespace platform::disk {

namespace {

constexpr std::size_t kLabelBytes = 11;
// A first byte of 0xE5 marks a deleted entry; findRootLabel counts such slots as free.
constexpr BYTE kEntryFree = 0xE5;

// A run of root-directory bytes: where it lies on the disk and how long it is.
struct Run {
  ULONGLONG offset;
  std::size_t length;
};

// The root directory's runs: the fixed area of FAT12/16, the cluster chain of FAT32 (followed
// at most as far as the volume has clusters, so a looping chain ends).
DWORD rootDirectoryRuns(const FatReader& read, ULONGLONG offset, const FatBootSector& g, std::vector<Run>* runs) {
  const ULONGLONG bps = g.bytesPerSector;
  // Sectors before the FATs end; on FAT12/16 the fixed root area starts here, on FAT32 cluster 2
  // does.
  const ULONGLONG dataStart = g.reservedSectors + static_cast<ULONGLONG>(g.fatCount) * g.fatSectors;
  if (!g.fat32Layout) {
    // One run of 32 bytes per root entry, e.g. 512 entries give 16384 bytes.
    runs->push_back({offset + dataStart * bps, static_cast<std::size_t>(g.rootEntries) * 32});
    return ERROR_SUCCESS;
  }
  const ULONGLONG clusterBytes = bps * g.sectorsPerCluster;
  // The count of data clusters, 0 when the data area starts at or past the volume's end, so the
  // loop below then never runs.
  const ULONGLONG clusters = g.totalSectors > dataStart ? (g.totalSectors - dataStart) / g.sectorsPerCluster : 0;
  std::uint32_t cluster = g.rootCluster;
  // Any value outside [2, clusters + 2) ends the chain, which covers free (0) and end marks; the
  // step limit ends a loop in the chain.
  for (ULONGLONG steps = 0; cluster >= 2 && cluster < clusters + 2 && steps < clusters; ++steps) {
    runs->push_back({offset + (dataStart + (cluster - 2ull) * g.sectorsPerCluster) * bps,
                     static_cast<std::size_t>(clusterBytes)});
    BYTE entry[4];
    // FAT32 entries are 4 bytes in the first FAT copy; their top four bits are not part of the
    // cluster number.
    if (!read(offset + g.reservedSectors * bps + cluster * 4ull, entry, 4)) return ERROR_READ_FAULT;
    cluster = GetLe32(entry) & 0x0FFFFFFF;
  }
  return runs->empty() ? ERROR_FILE_INVALID : ERROR_SUCCESS;
}

// Where the root folder's label entry is, and its first free entry (a new label goes there).
struct RootLabelSlots {
  FatBootSector boot;
  bool haveLabel = false, haveFree = false;
  ULONGLONG labelAt = 0, freeAt = 0;
};

// Scanning stops at the first 0x00 entry, the end of the directory. Once a label is found, a free
// slot after it is not recorded; the caller then uses labelAt.
DWORD findRootLabel(const FatReader& read, ULONGLONG offset, RootLabelSlots* out) {
  std::vector<BYTE> boot(512);
  if (!read(offset, boot.data(), boot.size())) return ERROR_READ_FAULT;
  if (!ParseFatBootSector(boot.data(), &out->boot)) return ERROR_NOT_SUPPORTED;
  std::vector<Run> runs;
  if (const DWORD e = rootDirectoryRuns(read, offset, out->boot, &runs)) return e;
  std::vector<BYTE> buffer;
  for (const Run& run : runs) {
    buffer.resize(run.length);
    if (!read(run.offset, buffer.data(), buffer.size())) return ERROR_READ_FAULT;
    for (std::size_t at = 0; at + 32 <= buffer.size(); at += 32) {
      const BYTE* e = buffer.data() + at;
      if (e[0] == 0x00 || e[0] == kEntryFree) {
        if (!out->haveFree) out->haveFree = true, out->freeAt = run.offset + at;
        if (e[0] == 0x00) return ERROR_SUCCESS;
        continue;
      }
      // Long-name pieces also carry the 0x08 bit, so the exact value 0x0F is excluded.
      if ((e[11] & kFatVolumeLabel) && e[11] != kFatLongName) {
        out->haveLabel = true, out->labelAt = run.offset + at;
        return ERROR_SUCCESS;
      }
    }
  }
  return ERROR_SUCCESS;
}

}  // namespace

DWORD EncodeFatLabel(std::wstring_view label, std::string* oemBytes) {
  std::wstring upper(label);
  for (wchar_t& c : upper) {
    if (c < 0x20 || std::wstring_view(L"*?.,;:/\\|+=<>[]\"").find(c) != std::wstring_view::npos)
      return ERROR_INVALID_NAME;
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - 32);
  }
  std::string bytes;
  if (!upper.empty()) {
    // First call only sizes the result; the second converts, and usedDefault reports a character
    // the OEM code page cannot hold.
    const int size = WideCharToMultiByte(CP_OEMCP, 0, upper.data(), static_cast<int>(upper.size()), nullptr, 0,
                                         nullptr, nullptr);
    if (size <= 0) return ERROR_INVALID_NAME;
    bytes.resize(static_cast<std::size_t>(size));
    BOOL usedDefault = FALSE;
    WideCharToMultiByte(CP_OEMCP, 0, upper.data(), static_cast<int>(upper.size()), bytes.data(), size, nullptr,
                        &usedDefault);
    if (usedDefault) return ERROR_INVALID_NAME;
    // The limit is on bytes after conversion, so a double-byte character counts twice.
    if (bytes.size() > kLabelBytes) return ERROR_LABEL_TOO_LONG;
  } else {
    bytes = "NO NAME";
  }
  bytes.resize(kLabelBytes, ' ');
  *oemBytes = bytes;
  return ERROR_SUCCESS;
}

DWORD WriteFatLabel(IDiskBackend& disk, ULONGLONG offset, std::wstring_view label) {
  std::string name;
  if (const DWORD e = EncodeFatLabel(label, &name)) return e;
  // A directory entry whose name begins with 0xE5 would read as deleted: FAT stores 0x05.
  std::string entryName = name;
  // Only the directory entry's copy gets 0x05; the boot-sector field keeps the real first byte.
  if (static_cast<BYTE>(entryName[0]) == kEntryFree) entryName[0] = 0x05;

  const FatReader read = [&disk](ULONGLONG at, void* buffer, std::size_t size) { return disk.Read(at, buffer, size); };
  RootLabelSlots slots;
  if (const DWORD e = findRootLabel(read, offset, &slots)) return e;
  const FatBootSector& g = slots.boot;
  const bool haveLabel = slots.haveLabel, haveFree = slots.haveFree;
  const ULONGLONG labelAt = slots.labelAt, freeAt = slots.freeAt;

  BYTE entry[32] = {};
  const bool removing = label.empty();
  if (removing) {
    if (haveLabel) {
      // Only the first byte changes, leaving the rest of the entry as it was. Without a label
      // entry nothing is written here, but the boot field below still becomes "NO NAME".
      if (!disk.Read(labelAt, entry, 32)) return ERROR_READ_FAULT;
      entry[0] = kEntryFree;
      if (disk.WriteAt(labelAt, entry, 32)) return ERROR_WRITE_FAULT;
    }
  } else {
    if (!haveLabel && !haveFree) return ERROR_DISK_FULL;
    SYSTEMTIME now{};
    GetLocalTime(&now);
    std::memcpy(entry, entryName.data(), kLabelBytes);
    entry[11] = kFatVolumeLabel;
    // Example: 14:30:45 gives (14 << 11) | (30 << 5) | 22 = 29654, since seconds are stored
    // halved.
    PutLe16(entry + 22, static_cast<std::uint16_t>((now.wHour << 11) | (now.wMinute << 5) | (now.wSecond / 2)));
    // Years before 1980 cannot be stored and clamp to 0.
    const int years = now.wYear >= 1980 ? now.wYear - 1980 : 0;
    PutLe16(entry + 24, static_cast<std::uint16_t>((years << 9) | (now.wMonth << 5) | now.wDay));
    // An existing label entry is rewritten in place, else the first free slot is used.
    if (disk.WriteAt(haveLabel ? labelAt : freeAt, entry, 32)) return ERROR_WRITE_FAULT;
  }
  if (g.labelField) {
    if (disk.WriteAt(offset + g.labelField, name.data(), kLabelBytes)) return ERROR_WRITE_FAULT;
    // FAT32 keeps a copy of the boot sector; the two must not differ.
    const std::uint32_t backup = g.backupBootSector;
    // A backup sector number of 0 means there is no copy to update.
    if (backup &&
        disk.WriteAt(offset + static_cast<ULONGLONG>(backup) * g.bytesPerSector + g.labelField, name.data(),
                     kLabelBytes))
      return ERROR_WRITE_FAULT;
  }
  // Flushed only after every write has succeeded; any earlier failure returns without flushing.
  return disk.Flush() ? ERROR_WRITE_FAULT : ERROR_SUCCESS;
}

DWORD ReadFatRootLabel(const FatReader& read, ULONGLONG offset, std::string* oemBytes) {
  // Cleared first, so a volume without a label entry yields an empty string with ERROR_SUCCESS.
  oemBytes->clear();
  RootLabelSlots slots;
  if (const DWORD e = findRootLabel(read, offset, &slots)) return e;
  if (!slots.haveLabel) return ERROR_SUCCESS;
  char entry[kLabelBytes];
  // The bytes come back as stored, trailing blanks included.
  if (!read(slots.labelAt, entry, kLabelBytes)) return ERROR_READ_FAULT;
  oemBytes->assign(entry, kLabelBytes);
  // A stored 0x05 stands for a first byte 0xE5 (which would mark the entry free).
  if ((*oemBytes)[0] == 0x05) (*oemBytes)[0] = static_cast<char>(kEntryFree);
  return ERROR_SUCCESS;
}

}  // namespace platform::disk
