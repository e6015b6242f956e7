#include "platform/disk/FileSystemProbe.h"
#include "platform/core/LittleEndian.h"
#include "platform/disk/FatBootSector.h"

#include <bit>
#include <cstring>
#include <vector>

namespace platform::disk {

namespace {

using Reader = std::function<bool(ULONGLONG, void*, std::size_t)>;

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

std::uint64_t countZeroBits(const std::vector<unsigned char>& bits, std::uint64_t count) {
  std::uint64_t zeros = 0;
  for (std::uint64_t i = 0; i < count && i / 8 < bits.size(); ++i)
    if (!(bits[static_cast<std::size_t>(i / 8)] & (1u << (i % 8)))) ++zeros;
  return zeros;
}

// ---- FAT ----------------------------------------------------------------------------------
bool probeFat(const Reader& read, ULONGLONG offset, const unsigned char* b, FileSystemInfo& info) {
  FatBootSector g;
  if ((b[0] != 0xEB && b[0] != 0xE9) || !ParseFatBootSector(b, &g) || g.fatCount > 4 || g.totalSectors == 0)
    return false;
  const std::uint64_t bps = g.bytesPerSector, spc = g.sectorsPerCluster, reserved = g.reservedSectors,
                      fats = g.fatCount, fatSize = g.fatSectors, rootSectors = g.RootSectors();
  const std::uint64_t firstData = g.DataStartSector();
  if (firstData >= g.totalSectors) return false;
  const std::uint64_t clusters = g.ClusterCount();
  const bool fat32 = g.fat32Layout;
  info.name = "FAT" + std::to_string(g.FatBits());
  if (fat32 != (info.name == "FAT32")) return false;
  const std::uint64_t clusterBytes = static_cast<std::uint64_t>(spc) * bps;
  info.totalBytes = clusters * clusterBytes;
  info.serial = GetLe32(b + (fat32 ? 67 : 39));
  const unsigned char* bpbLabel = b + (fat32 ? 71 : 43);
  if (std::memcmp(bpbLabel, "NO NAME    ", 11) != 0) info.label = trimmedOem(bpbLabel, 11);

  // FAT32 keeps its free count in FSInfo, as Windows reads it: then the FAT is not read whole,
  // only the entries of the root folder's chain (the cost stays the same on any size of volume).
  const ULONGLONG fatAt = offset + static_cast<ULONGLONG>(reserved) * bps;
  std::uint64_t keptFree = UINT64_MAX;
  if (fat32 && g.fsInfoSector) {
    unsigned char fsInfo[512];
    if (read(offset + static_cast<ULONGLONG>(g.fsInfoSector) * bps, fsInfo, sizeof fsInfo) &&
        GetLe32(fsInfo) == 0x41615252 && GetLe32(fsInfo + 484) == 0x61417272 && GetLe32(fsInfo + 488) <= clusters)
      keptFree = GetLe32(fsInfo + 488);
  }
  // The FAT: free clusters are the zero entries, and the root folder's chain on FAT32.
  std::vector<unsigned char> fat(keptFree == UINT64_MAX ? static_cast<std::size_t>(fatSize * bps) : 0);
  if (!fat.empty() && !read(fatAt, fat.data(), fat.size())) return true;
  auto entry = [&](std::uint64_t n) -> std::uint32_t {
    if (fat.empty()) {
      unsigned char e[4];
      return n < fatSize * bps / 4 && read(fatAt + 4 * n, e, 4) ? GetLe32(e) & 0x0FFFFFFF : 0x0FFFFFFF;
    }
    if (info.name == "FAT12") {
      const std::size_t at = static_cast<std::size_t>(n + n / 2);
      if (at + 1 >= fat.size()) return 0xFFF;
      const std::uint16_t v = GetLe16(&fat[at]);
      return n & 1 ? v >> 4 : v & 0xFFF;
    }
    if (info.name == "FAT16") return 2 * n + 1 < fat.size() ? GetLe16(&fat[static_cast<std::size_t>(2 * n)]) : 0xFFFF;
    return 4 * n + 3 < fat.size() ? GetLe32(&fat[static_cast<std::size_t>(4 * n)]) & 0x0FFFFFFF : 0x0FFFFFFF;
  };
  std::uint64_t freeClusters = keptFree;
  if (fat.size()) {
    freeClusters = 0;
    for (std::uint64_t n = 2; n < clusters + 2; ++n)
      if (entry(n) == 0) ++freeClusters;
  }
  info.freeBytes = freeClusters * clusterBytes;
  info.freeKnown = true;

  // The label Windows shows is the root folder's volume-label entry.
  std::vector<unsigned char> root;
  if (!fat32) {
    root.resize(static_cast<std::size_t>(rootSectors * bps));
    if (!read(offset + (reserved + fats * fatSize) * bps, root.data(), root.size())) root.clear();
  } else {
    std::uint64_t cluster = g.rootCluster;
    for (int hops = 0; hops < 64 && cluster >= 2 && cluster < clusters + 2; ++hops) {
      const std::size_t at = root.size();
      root.resize(at + static_cast<std::size_t>(clusterBytes));
      if (!read(offset + (firstData + (cluster - 2) * spc) * bps, &root[at], static_cast<std::size_t>(clusterBytes))) {
        root.resize(at);
        break;
      }
      cluster = entry(cluster);
    }
  }
  for (std::size_t at = 0; at + 32 <= root.size(); at += 32) {
    const unsigned char* e = &root[at];
    if (e[0] == 0) break;
    if (e[0] == 0xE5 || e[11] == 0x0F || !(e[11] & 0x08)) continue;
    info.label = trimmedOem(e, 11);
    break;
  }
  return true;
}

// ---- exFAT --------------------------------------------------------------------------------
void probeExfat(const Reader& read, ULONGLONG offset, const unsigned char* b, FileSystemInfo& info) {
  info.name = "exFAT";
  const unsigned bpsShift = b[108], spcShift = b[109];
  if (bpsShift < 9 || bpsShift > 12 || spcShift > 25 - bpsShift) return;
  const std::uint64_t bps = 1ull << bpsShift, clusterBytes = bps << spcShift;
  const std::uint64_t fatOffset = GetLe32(b + 80), heap = GetLe32(b + 88), clusterCount = GetLe32(b + 92);
  info.serial = GetLe32(b + 100);
  info.totalBytes = clusterCount * clusterBytes;
  auto clusterAt = [&](std::uint64_t c) { return offset + heap * bps + (c - 2) * clusterBytes; };
  std::vector<unsigned char> root(static_cast<std::size_t>(clusterBytes));
  const std::uint64_t rootCluster = GetLe32(b + 96);
  if (rootCluster < 2 || !read(clusterAt(rootCluster), root.data(), root.size())) return;
  (void)fatOffset;
  for (std::size_t at = 0; at + 32 <= root.size(); at += 32) {
    const unsigned char* e = &root[at];
    if (e[0] == 0) break;
    if (e[0] == 0x83) info.label = utf16(e + 2, std::min<unsigned>(e[1], 11));
    if (e[0] == 0x81 && !(e[1] & 1)) {  // the (first) allocation bitmap
      const std::uint64_t first = GetLe32(e + 20), bytes = GetLe64(e + 24);
      std::vector<unsigned char> bitmap(static_cast<std::size_t>(bytes));
      if (bytes <= (clusterCount + 7) / 8 + clusterBytes && read(clusterAt(first), bitmap.data(), bitmap.size())) {
        info.freeBytes = countZeroBits(bitmap, clusterCount) * clusterBytes;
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
  if (usa + 2 * count > r.size() || count == 0) return false;
  for (std::size_t i = 1; i < count; ++i) {
    const std::size_t end = i * bps - 2;
    if (end + 2 > r.size() || GetLe16(&r[end]) != GetLe16(&r[usa])) return false;
    r[end] = r[usa + 2 * i];
    r[end + 1] = r[usa + 2 * i + 1];
  }
  return true;
}

// The attribute of a type in a record: its offset, or 0.
std::size_t findAttribute(const std::vector<unsigned char>& r, std::uint32_t type) {
  std::size_t at = GetLe16(&r[0x14]);
  while (at + 16 <= r.size()) {
    const std::uint32_t t = GetLe32(&r[at]), len = GetLe32(&r[at + 4]);
    if (t == 0xFFFFFFFF || len < 16 || at + len > r.size()) return 0;
    if (t == type) return at;
    at += len;
  }
  return 0;
}

void probeNtfs(const Reader& read, ULONGLONG offset, const unsigned char* b, FileSystemInfo& info) {
  info.name = "NTFS";
  const unsigned bps = GetLe16(b + 11);
  unsigned spc = b[13];
  if (spc > 0x80) spc = 1u << (256 - spc);
  if (bps < 256 || !std::has_single_bit(bps) || spc == 0) return;
  const std::uint64_t clusterBytes = static_cast<std::uint64_t>(bps) * spc;
  const std::uint64_t totalSectors = GetLe64(b + 0x28);
  const std::uint64_t clusters = totalSectors / spc;
  info.serial = GetLe32(b + 0x48);
  info.totalBytes = clusters * clusterBytes;
  const auto perRecord = static_cast<signed char>(b[0x40]);
  const std::uint64_t recordSize = perRecord < 0 ? 1ull << -perRecord : perRecord * clusterBytes;
  const std::uint64_t mftAt = GetLe64(b + 0x30) * clusterBytes;
  if (recordSize < 512 || recordSize > 65536) return;

  std::vector<unsigned char> r;
  if (mftRecord(read, offset, mftAt, recordSize, bps, 3, r)) {  // $Volume
    const std::size_t a = findAttribute(r, 0x60);
    if (a && r[a + 8] == 0) {
      const std::size_t len = GetLe32(&r[a + 0x10]), at = a + GetLe16(&r[a + 0x14]);
      if (at + len <= r.size()) info.label = utf16(&r[at], len / 2);
    }
  }
  if (!mftRecord(read, offset, mftAt, recordSize, bps, 6, r)) return;  // $Bitmap
  const std::size_t a = findAttribute(r, 0x80);
  if (!a || r[a + 8] == 0) return;
  std::size_t at = a + GetLe16(&r[a + 0x20]);
  std::vector<unsigned char> bitmap;
  const std::uint64_t wanted = (clusters + 7) / 8;
  std::int64_t lcn = 0;
  while (at < r.size() && r[at] != 0 && bitmap.size() < wanted) {
    const unsigned lenBytes = r[at] & 0x0F, offBytes = r[at] >> 4;
    if (lenBytes == 0 || lenBytes > 8 || offBytes > 8 || at + 1 + lenBytes + offBytes > r.size()) return;
    std::uint64_t runLength = 0;
    for (unsigned i = 0; i < lenBytes; ++i) runLength |= static_cast<std::uint64_t>(r[at + 1 + i]) << (8 * i);
    std::int64_t delta = 0;
    for (unsigned i = 0; i < offBytes; ++i) delta |= static_cast<std::int64_t>(r[at + 1 + lenBytes + i]) << (8 * i);
    if (offBytes && (r[at + lenBytes + offBytes] & 0x80)) delta -= static_cast<std::int64_t>(1) << (8 * offBytes);
    lcn += delta;
    at += 1 + lenBytes + offBytes;
    if (offBytes == 0 || lcn < 0) return;  // a sparse run: not a bitmap we can count
    const std::size_t have = bitmap.size();
    const std::uint64_t bytes = std::min<std::uint64_t>(runLength * clusterBytes, wanted - have);
    bitmap.resize(have + static_cast<std::size_t>(bytes));
    if (!read(offset + static_cast<std::uint64_t>(lcn) * clusterBytes, &bitmap[have], static_cast<std::size_t>(bytes)))
      return;
  }
  if (bitmap.size() < wanted) return;
  info.freeBytes = countZeroBits(bitmap, clusters) * clusterBytes;
  info.freeKnown = true;
}

// ---- ext ----------------------------------------------------------------------------------
void probeExt(const unsigned char* sb, FileSystemInfo& info) {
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
  info.totalBytes = blocks * block;
  info.freeBytes = freeBlocks * block;
  info.freeKnown = true;
  info.serial = GetLe32(sb + 104);
  std::wstring label;
  for (int i = 0; i < 16 && sb[120 + i]; ++i) label.push_back(static_cast<wchar_t>(sb[120 + i]));
  info.label = label;
}

}  // namespace

FileSystemInfo ProbeFileSystem(const Reader& read, ULONGLONG offset, ULONGLONG length) {
  FileSystemInfo info;
  unsigned char b[512];
  if (length < 1024 || !read(offset, b, sizeof b)) return info;
  if (std::memcmp(b + 3, "NTFS    ", 8) == 0) {
    probeNtfs(read, offset, b, info);
    return info;
  }
  if (std::memcmp(b + 3, "EXFAT   ", 8) == 0) {
    probeExfat(read, offset, b, info);
    return info;
  }
  if (b[510] == 0x55 && b[511] == 0xAA && probeFat(read, offset, b, info)) return info;
  info = {};
  unsigned char sb[1024];
  if (length >= 2048 && read(offset + 1024, sb, sizeof sb) && sb[56] == 0x53 && sb[57] == 0xEF) {
    probeExt(sb, info);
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
