#include "platform/disk/FileSystemProbe.h"
#include "platform/core/LittleEndian.h"
#include "platform/disk/FatBootSector.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <vector>

namespace platform::disk {

namespace {

using Reader = std::function<bool(ULONGLONG, void*, std::size_t)>;

// Tables and bitmaps are read and counted in pieces of this size, never whole: a volume's own
// fields never decide how much memory a probe takes. A multiple of 3 and 4, so FAT12's entry
// pairs and FAT16/32 entries never straddle two pieces.
constexpr std::size_t kPiece = 768 * 1024;

// Notes the first thing found wrong with the volume.
void damage(FileSystemInfo& info, const char* what) {
  if (!info.damaged) info.problem = what;
  info.damaged = true;
  info.freeKnown = false;
}

std::wstring trimmedOem(const unsigned char* p, std::size_t n) {
  std::wstring s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<wchar_t>(p[i]));
  while (!s.empty() && (s.back() == L' ' || s.back() == 0)) s.pop_back();
  return s;
}

std::wstring utf16(const unsigned char* p, std::size_t units) {
  std::wstring s;
  for (std::size_t i = 0; i < units; ++i) {
    const char16_t c = static_cast<char16_t>(GetLe16(p + 2 * i));
    if (c == 0) break;
    s.push_back(static_cast<wchar_t>(c));
  }
  return s;
}

// Counts the zero bits of a bitmap read piece by piece, up to a number of bits.
class ZeroBits {
 public:
  explicit ZeroBits(std::uint64_t bits) : left_(bits) {}
  // Reads `bytes` at `at` (in pieces) and counts them; false when a read fails.
  bool Add(const Reader& read, ULONGLONG at, std::uint64_t bytes) {
    std::vector<unsigned char> piece;
    while (bytes > 0 && left_ > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, kPiece));
      piece.resize(n);
      if (!read(at, piece.data(), n)) return false;
      for (std::size_t i = 0; i < n && left_ > 0; ++i) {
        const unsigned bits = static_cast<unsigned>(std::min<std::uint64_t>(left_, 8));
        const unsigned mask = (1u << bits) - 1;
        zeros_ += static_cast<unsigned>(std::popcount(static_cast<unsigned>(~piece[i]) & mask));
        left_ -= bits;
      }
      at += n;
      bytes -= n;
    }
    return true;
  }
  bool Done() const { return left_ == 0; }
  std::uint64_t Zeros() const { return zeros_; }

 private:
  std::uint64_t left_;
  std::uint64_t zeros_ = 0;
};

// ---- FAT ----------------------------------------------------------------------------------
bool probeFat(const Reader& read, ULONGLONG offset, ULONGLONG length, const unsigned char* b, FileSystemInfo& info) {
  FatBootSector g;
  if ((b[0] != 0xEB && b[0] != 0xE9) || !ParseFatBootSector(b, &g) || g.fatCount > 4 || g.totalSectors == 0)
    return false;
  const std::uint64_t bps = g.bytesPerSector, spc = g.sectorsPerCluster, reserved = g.reservedSectors,
                      fats = g.fatCount, fatSize = g.fatSectors, rootSectors = g.RootSectors();
  const std::uint64_t firstData = g.DataStartSector();
  if (firstData >= g.totalSectors) return false;
  const bool fat32 = g.fat32Layout;
  const int bits = g.FatBits();
  info.name = "FAT" + std::to_string(bits);
  if (fat32 != (bits == 32)) return false;
  const std::uint64_t clusterBytes = spc * bps;
  info.serial = GetLe32(b + (fat32 ? 67 : 39));
  const unsigned char* bpbLabel = b + (fat32 ? 71 : 43);
  if (std::memcmp(bpbLabel, "NO NAME    ", 11) != 0) info.label = trimmedOem(bpbLabel, 11);

  // The clusters the volume really has: no more than its range holds, nor than its FAT maps.
  std::uint64_t clusters = g.ClusterCount();
  const std::uint64_t realSectors = length / bps;
  if (g.totalSectors > realSectors) {
    damage(info, "the volume claims more sectors than its range holds");
    clusters = realSectors > firstData ? (realSectors - firstData) / spc : 0;
  }
  const std::uint64_t fatBytes = fatSize * bps;
  const std::uint64_t mapped = fatBytes * 8 / static_cast<unsigned>(bits);
  if (clusters + 2 > mapped) {
    damage(info, "the FAT is smaller than the volume's clusters");
    clusters = mapped > 2 ? mapped - 2 : 0;
  }
  if (fat32 && clusters > 0x0FFFFFF5) {
    damage(info, "more clusters than FAT32 can number");
    clusters = 0x0FFFFFF5;
  }
  info.totalBytes = clusters * clusterBytes;

  // FAT32 keeps its free count in FSInfo, as Windows reads it: then the FAT is not counted, so the
  // cost stays the same on any size of volume. A count larger than the clusters is not taken.
  std::uint64_t keptFree = UINT64_MAX;
  if (fat32 && g.fsInfoSector && !info.damaged) {
    unsigned char fsInfo[512];
    if (read(offset + static_cast<ULONGLONG>(g.fsInfoSector) * bps, fsInfo, sizeof fsInfo) &&
        GetLe32(fsInfo) == 0x41615252 && GetLe32(fsInfo + 484) == 0x61417272 && GetLe32(fsInfo + 488) <= clusters)
      keptFree = GetLe32(fsInfo + 488);
  }

  const ULONGLONG fatAt = offset + reserved * bps;
  // Entry n of the FAT, whose bytes start at p (two bytes for FAT12/16, four for FAT32).
  auto value = [&](const unsigned char* p, std::uint64_t n) -> std::uint32_t {
    if (bits == 12) return n & 1 ? GetLe16(p) >> 4 : GetLe16(p) & 0xFFF;
    return bits == 16 ? GetLe16(p) : GetLe32(p) & 0x0FFFFFFF;
  };
  // One entry, read from the disk; an end mark where it cannot be read.
  auto entry = [&](std::uint64_t n) -> std::uint32_t {
    unsigned char e[4] = {};
    if (!read(fatAt + n * static_cast<unsigned>(bits) / 8, e, bits == 32 ? 4 : 2)) return 0x0FFFFFFF;
    return value(e, n);
  };

  // Otherwise the free clusters are the zero entries, counted piece by piece.
  if (keptFree != UINT64_MAX) {
    info.freeBytes = keptFree * clusterBytes;
    info.freeKnown = true;
  } else if (!info.damaged) {
    const std::uint64_t entries = clusters + 2;
    const std::uint64_t used = (entries * static_cast<unsigned>(bits) + 7) / 8;
    std::vector<unsigned char> piece;
    std::uint64_t freeClusters = 0;
    bool whole = true;
    for (std::uint64_t at = 0; at < used && whole; at += kPiece) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, used - at));
      piece.resize(n);
      if (!read(fatAt + at, piece.data(), n)) {
        whole = false;
        break;
      }
      // The entries whose bytes lie in this piece (a piece starts at an entry, see kPiece).
      const std::uint64_t first = at * 8 / static_cast<unsigned>(bits);
      const std::uint64_t last = std::min<std::uint64_t>(entries, (at + n) * 8 / static_cast<unsigned>(bits));
      for (std::uint64_t e = std::max<std::uint64_t>(first, 2); e < last; ++e)
        if (value(&piece[static_cast<std::size_t>(e * static_cast<unsigned>(bits) / 8 - at)], e) == 0) ++freeClusters;
    }
    if (whole) {
      info.freeBytes = freeClusters * clusterBytes;
      info.freeKnown = true;
    }
  }

  // The label Windows shows is the root folder's volume-label entry.
  auto labelIn = [&](const std::vector<unsigned char>& folder, bool& end) {
    for (std::size_t at = 0; at + 32 <= folder.size(); at += 32) {
      const unsigned char* e = &folder[at];
      if (e[0] == 0) {
        end = true;
        return;
      }
      if (e[0] == 0xE5 || e[11] == 0x0F || !(e[11] & 0x08)) continue;
      info.label = trimmedOem(e, 11);
      end = true;
      return;
    }
  };
  std::vector<unsigned char> part;
  bool end = false;
  if (!fat32) {
    if ((reserved + fats * fatSize + rootSectors) * bps <= length) {
      part.resize(static_cast<std::size_t>(rootSectors * bps));  // at most 65535 entries
      if (read(offset + (reserved + fats * fatSize) * bps, part.data(), part.size())) labelIn(part, end);
    }
  } else {
    std::uint64_t cluster = g.rootCluster;
    part.resize(static_cast<std::size_t>(clusterBytes));
    for (int hops = 0; hops < 64 && !end && cluster >= 2 && cluster < clusters + 2; ++hops) {
      if (!read(offset + (firstData + (cluster - 2) * spc) * bps, part.data(), part.size())) break;
      labelIn(part, end);
      cluster = entry(cluster);
    }
  }
  return true;
}

// ---- exFAT --------------------------------------------------------------------------------
void probeExfat(const Reader& read, ULONGLONG offset, ULONGLONG length, const unsigned char* b, FileSystemInfo& info) {
  info.name = "exFAT";
  info.serial = GetLe32(b + 100);
  const unsigned bpsShift = b[108], spcShift = b[109];
  if (bpsShift < 9 || bpsShift > 12 || spcShift > 25 - bpsShift) {
    damage(info, "the sector or cluster size is outside exFAT's");
    return;
  }
  const std::uint64_t bps = 1ull << bpsShift, clusterBytes = bps << spcShift;
  const std::uint64_t heap = GetLe32(b + 88) * bps;
  std::uint64_t clusterCount = GetLe32(b + 92);
  if (heap >= length) {
    damage(info, "the cluster heap starts past the volume's range");
    return;
  }
  const std::uint64_t fits = (length - heap) / clusterBytes;
  if (clusterCount > fits) {
    damage(info, "the volume claims more clusters than its range holds");
    clusterCount = fits;
  }
  info.totalBytes = clusterCount * clusterBytes;
  auto inHeap = [&](std::uint64_t c) { return c >= 2 && c - 2 < clusterCount; };
  auto clusterAt = [&](std::uint64_t c) { return offset + heap + (c - 2) * clusterBytes; };
  const std::uint64_t rootCluster = GetLe32(b + 96);
  if (!inHeap(rootCluster)) {
    damage(info, "the root folder lies outside the cluster heap");
    return;
  }
  std::vector<unsigned char> root(static_cast<std::size_t>(clusterBytes));  // at most 32 MiB, exFAT's limit
  if (!read(clusterAt(rootCluster), root.data(), root.size())) return;
  for (std::size_t at = 0; at + 32 <= root.size(); at += 32) {
    const unsigned char* e = &root[at];
    if (e[0] == 0) break;
    if (e[0] == 0x83) info.label = utf16(e + 2, std::min<unsigned>(e[1], 11));
    if (e[0] == 0x81 && !(e[1] & 1) && !info.damaged) {  // the (first) allocation bitmap
      const std::uint64_t first = GetLe32(e + 20), bytes = GetLe64(e + 24);
      const std::uint64_t needed = (clusterCount + 7) / 8;
      if (!inHeap(first) || bytes < needed || bytes > (clusterCount + 2 - first) * clusterBytes) {
        damage(info, "the allocation bitmap does not fit the cluster heap");
        continue;
      }
      ZeroBits zeros(clusterCount);
      if (zeros.Add(read, clusterAt(first), needed) && zeros.Done()) {
        info.freeBytes = zeros.Zeros() * clusterBytes;
        info.freeKnown = true;
      }
    }
  }
}

// ---- NTFS ---------------------------------------------------------------------------------
// One MFT record with its update sequence applied; false when it cannot be read or is damaged.
bool mftRecord(const Reader& read, ULONGLONG offset, std::uint64_t mftAt, std::uint64_t recordSize, unsigned bps,
               std::uint64_t number, std::vector<unsigned char>& r) {
  r.assign(static_cast<std::size_t>(recordSize), 0);
  if (!read(offset + mftAt + number * recordSize, r.data(), r.size()) || std::memcmp(r.data(), "FILE", 4) != 0)
    return false;
  const std::size_t usa = GetLe16(&r[4]), count = GetLe16(&r[6]);
  if (count == 0 || usa + 2 * count > r.size()) return false;
  for (std::size_t i = 1; i < count; ++i) {
    const std::size_t end = i * bps - 2;
    if (end + 2 > r.size() || GetLe16(&r[end]) != GetLe16(&r[usa])) return false;
    r[end] = r[usa + 2 * i];
    r[end + 1] = r[usa + 2 * i + 1];
  }
  return true;
}

// An attribute of a record: where it starts and how long it is, wholly inside the record.
struct Attribute {
  std::size_t at = 0, length = 0;
};

// The attribute of a type in a record; nothing when there is none, or when the list runs past
// the record (the volume is then damaged). Every attribute is at least its resident header long
// (0x18 bytes), so its fields up to there can be read.
std::optional<Attribute> findAttribute(const std::vector<unsigned char>& r, std::uint32_t type, FileSystemInfo& info) {
  std::size_t at = r.size() >= 0x18 ? GetLe16(&r[0x14]) : r.size();
  while (at <= r.size() && r.size() - at >= 4) {
    const std::uint32_t t = GetLe32(&r[at]);
    if (t == 0xFFFFFFFF) return std::nullopt;
    const std::uint32_t len = r.size() - at >= 8 ? GetLe32(&r[at + 4]) : 0;
    if (len < 0x18 || len > r.size() - at) break;
    if (t == type) return Attribute{at, len};
    at += len;
  }
  damage(info, "an attribute runs past its MFT record");
  return std::nullopt;
}

void probeNtfs(const Reader& read, ULONGLONG offset, ULONGLONG length, const unsigned char* b, FileSystemInfo& info) {
  info.name = "NTFS";
  info.serial = GetLe32(b + 0x48);
  const unsigned bps = GetLe16(b + 11);
  // Sectors per cluster: 1 to 128, or 2^n (n up to 12) written as 256 - n.
  const unsigned spcField = b[13];
  unsigned spc = 0;
  if (spcField >= 1 && spcField <= 0x80 && std::has_single_bit(spcField)) spc = spcField;
  else if (spcField >= 0xF4) spc = 1u << (256 - spcField);
  if (bps < 256 || bps > 4096 || !std::has_single_bit(bps) || spc == 0) {
    damage(info, "the sector or cluster size is outside NTFS's");
    return;
  }
  const std::uint64_t clusterBytes = static_cast<std::uint64_t>(bps) * spc;
  std::uint64_t totalSectors = GetLe64(b + 0x28);
  if (totalSectors > length / bps) {
    damage(info, "the volume claims more sectors than its range holds");
    totalSectors = length / bps;
  }
  const std::uint64_t clusters = totalSectors / spc;
  info.totalBytes = clusters * clusterBytes;
  // Clusters per record: a count of clusters, or 2^n bytes (n from 9 to 16) written as -n.
  const auto perRecord = static_cast<signed char>(b[0x40]);
  std::uint64_t recordSize = 0;
  if (perRecord <= -9 && perRecord >= -16) recordSize = 1ull << -perRecord;
  else if (perRecord > 0) recordSize = static_cast<std::uint64_t>(perRecord) * clusterBytes;
  if (recordSize < 512 || recordSize > 65536 || recordSize % bps != 0) {
    damage(info, "the MFT record size is outside NTFS's");
    return;
  }
  const std::uint64_t mftCluster = GetLe64(b + 0x30);
  if (mftCluster >= clusters || (clusters - mftCluster) * clusterBytes < 8 * recordSize) {
    damage(info, "the MFT lies outside the volume's range");
    return;
  }
  const std::uint64_t mftAt = mftCluster * clusterBytes;

  std::vector<unsigned char> r;
  if (mftRecord(read, offset, mftAt, recordSize, bps, 3, r)) {  // $Volume
    const auto a = findAttribute(r, 0x60, info);
    if (a && r[a->at + 8] == 0) {
      const std::size_t len = GetLe32(&r[a->at + 0x10]), at = GetLe16(&r[a->at + 0x14]);
      if (at <= a->length && len <= a->length - at) info.label = utf16(&r[a->at + at], len / 2);
      else damage(info, "the volume name runs past its attribute");
    }
  }
  if (info.damaged || !mftRecord(read, offset, mftAt, recordSize, bps, 6, r)) return;  // $Bitmap
  const auto a = findAttribute(r, 0x80, info);
  if (!a || r[a->at + 8] == 0) return;
  if (a->length < 0x40) {
    damage(info, "the bitmap's attribute is shorter than its header");
    return;
  }
  const std::size_t end = a->at + a->length;
  std::size_t at = a->at + GetLe16(&r[a->at + 0x20]);
  ZeroBits zeros(clusters);
  std::uint64_t lcn = 0;
  const std::uint64_t wanted = (clusters + 7) / 8;
  std::uint64_t have = 0;
  while (at < end && r[at] != 0 && have < wanted) {
    const unsigned lenBytes = r[at] & 0x0F, offBytes = r[at] >> 4;
    if (lenBytes == 0 || lenBytes > 8 || offBytes > 8 || 1 + lenBytes + offBytes > end - at) {
      damage(info, "a run of the bitmap runs past its attribute");
      return;
    }
    std::uint64_t runLength = 0;
    for (unsigned i = 0; i < lenBytes; ++i) runLength |= static_cast<std::uint64_t>(r[at + 1 + i]) << (8 * i);
    std::uint64_t delta = 0;
    for (unsigned i = 0; i < offBytes; ++i) delta |= static_cast<std::uint64_t>(r[at + 1 + lenBytes + i]) << (8 * i);
    if (offBytes > 0 && offBytes < 8 && (r[at + lenBytes + offBytes] & 0x80)) delta |= ~0ull << (8 * offBytes);
    at += 1 + lenBytes + offBytes;
    if (offBytes == 0) return;  // a sparse run: not a bitmap we can count
    lcn += delta;               // wraps below 0 as two's complement: then it is past the volume
    if (lcn >= clusters || runLength > clusters - lcn) {
      damage(info, "a run of the bitmap lies outside the volume");
      return;
    }
    const std::uint64_t bytes = std::min<std::uint64_t>(runLength * clusterBytes, wanted - have);
    if (!zeros.Add(read, offset + lcn * clusterBytes, bytes)) return;
    have += bytes;
  }
  if (!zeros.Done()) return;
  info.freeBytes = zeros.Zeros() * clusterBytes;
  info.freeKnown = true;
}

// ---- ext ----------------------------------------------------------------------------------
void probeExt(ULONGLONG length, const unsigned char* sb, FileSystemInfo& info) {
  const std::uint32_t compat = GetLe32(sb + 92), incompat = GetLe32(sb + 96), roCompat = GetLe32(sb + 100);
  if (incompat & (0x40 | 0x80 | 0x200 | 0x400 | 0x1000 | 0x8000 | 0x10000) || roCompat & (0x8 | 0x10 | 0x20 | 0x40 | 0x400))
    info.name = "ext4";
  else if (compat & 0x4)
    info.name = "ext3";
  else
    info.name = "ext2";
  const std::uint64_t block = 1024ull << std::min<std::uint32_t>(GetLe32(sb + 24), 16);
  const bool wide = incompat & 0x80;
  const std::uint64_t blocks = GetLe32(sb + 4) | (wide ? static_cast<std::uint64_t>(GetLe32(sb + 0x150)) << 32 : 0);
  const std::uint64_t freeBlocks = GetLe32(sb + 12) | (wide ? static_cast<std::uint64_t>(GetLe32(sb + 0x158)) << 32 : 0);
  info.serial = GetLe32(sb + 104);
  std::wstring label;
  for (int i = 0; i < 16 && sb[120 + i]; ++i) label.push_back(static_cast<wchar_t>(sb[120 + i]));
  info.label = label;
  if (blocks > length / block) {
    damage(info, "the volume claims more blocks than its range holds");
    info.totalBytes = length / block * block;
    return;
  }
  info.totalBytes = blocks * block;
  info.freeBytes = std::min(freeBlocks, blocks) * block;
  info.freeKnown = true;
}

}  // namespace

FileSystemInfo ProbeFileSystem(const Reader& read, ULONGLONG offset, ULONGLONG length) {
  FileSystemInfo info;
  unsigned char b[512];
  if (length < 1024 || !read(offset, b, sizeof b)) return info;
  if (std::memcmp(b + 3, "NTFS    ", 8) == 0) {
    probeNtfs(read, offset, length, b, info);
    return info;
  }
  if (std::memcmp(b + 3, "EXFAT   ", 8) == 0) {
    probeExfat(read, offset, length, b, info);
    return info;
  }
  if (b[510] == 0x55 && b[511] == 0xAA && probeFat(read, offset, length, b, info)) return info;
  info = {};
  unsigned char sb[1024];
  if (length >= 2048 && read(offset + 1024, sb, sizeof sb) && sb[56] == 0x53 && sb[57] == 0xEF) {
    probeExt(length, sb, info);
    return info;
  }
  unsigned char vd[8];
  if (length >= 32768 + 2048 && read(offset + 32768, vd, sizeof vd)) {
    if (std::memcmp(vd + 1, "CD001", 5) == 0) info.name = "ISO9660";
    if (std::memcmp(vd + 1, "BEA01", 5) == 0) info.name = "UDF";
  }
  return info;
}

std::wstring WindowsFileSystemName(const std::string& name) {
  if (name == "FAT12" || name == "FAT16") return L"FAT";
  if (name == "FAT32") return L"FAT32";
  if (name == "NTFS") return L"NTFS";
  if (name == "exFAT") return L"exFAT";
  if (name == "UDF") return L"UDF";
  if (name == "ISO9660") return L"CDFS";
  return L"RAW";
}

}  // namespace platform::disk
