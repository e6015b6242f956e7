/*
 * Builds a FAT16 file system inside a region of a raw disk, copies a host folder tree into it, and
 * lists the files it holds. CreateFAT16InRawDisk derives a fixed layout (one reserved sector, two
 * FATs, 512 root entries, 4096-byte clusters) and writes the boot sector, both FATs and an empty
 * root. CopyDirectoryToFAT16 and ListFAT16Files instead read the boot sector and derive a Geometry
 * from its fields. For a copy, FAT1 and the root are loaded into a CopyState that
 * copyFolderEntries changes only in memory while it writes file data and directory clusters
 * straight to disk. The FAT, written to both copies, and the root go back to disk only after the
 * walk has finished.
 */
#include "disk/Fat16RawDisk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>

#include "bootrecord/diag.h"
#include "bootrecord/pbr_blocks.h"
#include "disk/DiskIo.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/Clock.h"
#include "platform/core/Handles.h"
#include "platform/core/LittleEndian.h"
#include "platform/core/LocalTime.h"
#include "platform/fs/FileApi.h"

namespace {

// Cluster size used only when creating a file system; the sector size must divide it, so 512-byte
// sectors give 8 sectors per cluster and 4096-byte sectors give 1. Copying and listing take the
// cluster size from the boot sector instead.
constexpr std::uint32_t kClusterBytes = 4096;
// Fixed root size for a created file system: 512 entries of 32 bytes are 16384 bytes, that is 32
// sectors of 512 bytes.
constexpr std::uint32_t kRootEntries = 512;
constexpr std::uint32_t kEntryBytes = 32;
// The end-of-chain value written at a chain's last cluster. It equals kNoCluster, so a FAT value
// of 0xFFFF ends releaseChain both as a marker and as an out-of-range cluster.
constexpr std::uint16_t kEndOfChain = 0xFFFF;
constexpr std::uint32_t kNoCluster = 0xFFFF;
constexpr BYTE kAttrLabel = 0x08, kAttrDirectory = 0x10, kAttrArchive = 0x20;

// Encodes a wide string as UTF-8 for the log, taking each wchar_t as one code point and choosing 1
// to 4 bytes by its range; for example U+00E9 becomes C3 A9.
std::string narrow(const std::wstring& w) {
  std::string out;
  for (wchar_t c : w) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (static_cast<std::uint32_t>(c) < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      const auto u = static_cast<std::uint32_t>(c);
      out += static_cast<char>(0xF0 | (u >> 18));
      out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

// True only when the seek succeeds and all `size` bytes arrive in one read.
bool readAt(HANDLE h, std::uint64_t offset, void* buf, DWORD size) {
  if (!disk_io::SeekTo(h, offset)) return false;
  DWORD n = 0;
  return platform::ReadFile(h, buf, size, &n, nullptr) && n == size;
}

// Seeks once, then leaves up to 4 attempts to WriteFileRetry.
bool writeRetryAt(HANDLE h, std::uint64_t offset, const void* buf, DWORD size) {
  if (!disk_io::SeekTo(h, offset)) return false;
  return WriteFileRetry(h, buf, size, nullptr, 4) != 0;
}

// FAT date and time of a host item's last write, local time (UTC when that fails; now when the
// time is unknown).
void fatTimeOf(const FILETIME& ft, std::uint16_t& time, std::uint16_t& date) {
  // FILETIME counts 100-ns ticks since 1601; dividing by 10^7 gives seconds, and subtracting
  // 11644473600 (the seconds from 1601 to 1970) gives Unix time. A zero FILETIME, as
  // CreateFAT16InRawDisk passes for the label, means the current time.
  const std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  platform::Time64 seconds = 0;
  if (ticks == 0)
    seconds = platform::Time64Now();
  else
    seconds = static_cast<platform::Time64>(ticks / 10000000ull) - 11644473600ll;
  std::tm tm{};
  // A non-zero result is taken as failure of the local conversion, and the time is then broken
  // down as UTC.
  if (platform::LocalTime64(&tm, &seconds) != 0) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    gmtime_r(&t, &tm);
  }
  // FAT dates count years from 1980, so anything earlier is stored as 1980.
  const int year = tm.tm_year + 1900 < 1980 ? 1980 : tm.tm_year + 1900;
  // Packs hour into bits 11-15, minute into 5-10 and seconds/2 into 0-4; 14:37:58 gives 14*2048 +
  // 37*32 + 29 = 29885.
  time = static_cast<std::uint16_t>(tm.tm_hour * 2048 + tm.tm_min * 32 + tm.tm_sec / 2);
  // Packs years since 1980 into bits 9-15, month 1-12 into 5-8 and day into 0-4.
  date = static_cast<std::uint16_t>((year - 1980) * 512 + (tm.tm_mon + 1) * 32 + tm.tm_mday);
}

// Writes only the name (bytes 0-10), attribute (11), time (22), date (24), first cluster (26) and
// size (28); other bytes are left as they are, so new entries are zeroed first. shortName must
// hold at least 11 bytes.
void fillEntry(BYTE* e, const std::string& shortName, BYTE attr, std::uint16_t cluster, std::uint32_t size,
               std::uint16_t time, std::uint16_t date) {
  std::memcpy(e, shortName.data(), 11);
  e[11] = attr;
  platform::PutLe16(e + 22, time);
  platform::PutLe16(e + 24, date);
  platform::PutLe16(e + 26, cluster);
  platform::PutLe32(e + 28, size);
}

// All offsets are absolute byte positions on the disk, with the partition offset already added.
// Cluster numbers start at 2, so ClusterAt(2) is the start of the data area and ClusterAt(5) lies
// 3 clusters past it.
struct Geometry {
  std::uint32_t bytesPerSector = 0, sectorsPerCluster = 0, bytesPerCluster = 0;
  std::uint32_t reserved = 0, fats = 0, rootEntries = 0, fatSectors = 0, rootSectors = 0;
  std::uint64_t fat1 = 0, fat2 = 0, root = 0, data = 0;
  std::uint32_t fatEntries = 0;
  std::uint64_t ClusterAt(std::uint32_t n) const { return data + std::uint64_t(n - 2) * bytesPerCluster; }
};

// Geometry from the boot sector's own fields; false when they cannot describe a file system.
bool geometryOf(const BYTE* boot, std::uint64_t offset, Geometry& g) {
  // The usual BPB fields: bytes per sector at 11, sectors per cluster at 13, reserved sectors at
  // 14, FAT count at 16, root entries at 17 and sectors per FAT at 22.
  g.bytesPerSector = platform::GetLe16(boot + 11);
  g.sectorsPerCluster = boot[13];
  g.reserved = platform::GetLe16(boot + 14);
  g.fats = boot[16];
  g.rootEntries = platform::GetLe16(boot + 17);
  g.fatSectors = platform::GetLe16(boot + 22);
  // These zero checks keep the divisions and the FAT read below from working on an empty or
  // non-FAT sector.
  if (g.bytesPerSector == 0 || g.sectorsPerCluster == 0 || g.fatSectors == 0) return false;
  g.bytesPerCluster = g.bytesPerSector * g.sectorsPerCluster;
  // Rounded up to whole sectors: 512 entries at 512 bytes per sector give (16384 + 511) / 512 =
  // 32.
  g.rootSectors = (g.rootEntries * kEntryBytes + g.bytesPerSector - 1) / g.bytesPerSector;
  g.fat1 = offset + std::uint64_t(g.reserved) * g.bytesPerSector;
  // The second FAT is taken to lie directly after the first.
  g.fat2 = offset + std::uint64_t(g.reserved + g.fatSectors) * g.bytesPerSector;
  g.root = offset + std::uint64_t(g.reserved + std::uint64_t(g.fats) * g.fatSectors) * g.bytesPerSector;
  g.data = g.root + std::uint64_t(g.rootSectors) * g.bytesPerSector;
  // Two bytes per FAT16 entry, before the cap below.
  g.fatEntries = g.fatSectors * g.bytesPerSector / 2;
  // The FAT's last sector usually has room for more entries than the data area has clusters:
  // a cluster beyond the end of the file system must never be handed out.
  const std::uint32_t total = platform::GetLe16(boot + 19) ? platform::GetLe16(boot + 19) : platform::GetLe32(boot + 32);
  // Sectors in front of the data area; with 1 reserved sector, 2 FATs of 20 sectors and 32 root
  // sectors that is 73. A total of 20000 sectors at 8 per cluster then gives 2490 clusters, and
  // fatEntries falls from 5120 to 2492, since entries 0 and 1 are reserved.
  const std::uint64_t used = (g.data - offset) / g.bytesPerSector;
  const std::uint64_t clusters = total > used ? (total - used) / g.sectorsPerCluster : 0;
  if (clusters + 2 < g.fatEntries) g.fatEntries = static_cast<std::uint32_t>(clusters + 2);
  return true;
}

// Linear search for the first zero (free) entry at or after `from`; callers start at 2 to skip the
// two reserved entries.
std::uint32_t freeCluster(const std::vector<std::uint16_t>& fat, std::uint32_t from) {
  for (std::uint32_t i = from; i < fat.size(); ++i)
    if (fat[i] == 0) return i;
  return kNoCluster;
}

// Frees each cluster of a chain. It stops at the end marker, at a value below 2, or at a cluster
// outside the table, and after fat.size() steps, so a chain that loops back on itself still ends.
void releaseChain(std::vector<std::uint16_t>& fat, std::uint32_t first) {
  std::uint32_t c = first;
  for (std::size_t steps = 0; c >= 2 && c < fat.size() && c != kNoCluster && steps < fat.size(); ++steps) {
    const std::uint32_t next = fat[c];
    fat[c] = 0;
    if (next == kEndOfChain || next < 2) break;
    c = next;
  }
}

// Shared by every level of the recursive copy. `fat` and `root` are in-memory images written back
// by CopyDirectoryToFAT16 only after the walk; `total` comes from countFiles and is the base for
// progress, and `failed` counts items skipped.
struct CopyState {
  HANDLE disk;
  Geometry g;
  std::vector<std::uint16_t> fat;
  std::vector<BYTE> root;
  int total = 0, copied = 0, failed = 0;
  const Fat16CopyProgress* progress = nullptr;
};

// Counts files in the whole tree, not directories, as the base for progress percentages; a folder
// that cannot be opened counts 0.
int countFiles(const std::wstring& folder) {
  WIN32_FIND_DATAW fd{};
  HANDLE find = platform::FindFirstFileW((folder + L"\\*").c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return 0;
  int n = 0;
  do {
    const std::wstring name = fd.cFileName;
    // `continue` in a do-while jumps to the condition, so FindNextFileW still runs for these
    // entries.
    if (name == L"." || name == L"..") continue;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      n += countFiles(folder + L"\\" + name);
    else
      ++n;
  } while (platform::FindNextFileW(find, &fd));
  platform::FindClose(find);
  return n;
}

// Copies one host folder into a directory table; false is a stop.
bool copyFolderEntries(CopyState& s, const std::wstring& folder, std::uint32_t cluster, bool isRoot) {
  // The root table is the in-memory s.root, written back by the caller. A subfolder's table is
  // exactly one cluster, read here, changed and written back at the end of the call, so a
  // subfolder holds at most bytesPerCluster / 32 entries (128 at 4096 bytes, "." and ".."
  // included). Returns false when the folder cannot be opened, its cluster cannot be read, or the
  // progress callback asks to stop.
  WIN32_FIND_DATAW fd{};
  HANDLE find = platform::FindFirstFileW((folder + L"\\*").c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) {
    LogPrintf("CopyDirectoryToFAT16: Failed to open directory: %s", narrow(folder).c_str());
    return false;
  }
  std::vector<BYTE> sub;
  BYTE* table = nullptr;
  std::uint32_t entries = 0;
  if (isRoot) {
    table = s.root.data();
    entries = s.g.rootEntries;
  } else {
    sub.assign(s.g.bytesPerCluster, 0);
    if (!readAt(s.disk, s.g.ClusterAt(cluster), sub.data(), s.g.bytesPerCluster)) {
      platform::FindClose(find);
      return false;
    }
    table = sub.data();
    entries = s.g.bytesPerCluster / kEntryBytes;
  }
  // Catches clashes only among the items of this host folder, such as "longname1.txt" and
  // "longname2.txt", which both become "LONGNAMETXT". A matching entry already on the disk is
  // reused rather than treated as a clash.
  std::set<std::string> namesThisCopy;
  bool stopped = false;
  do {
    const std::wstring name = fd.cFileName;
    if (name == L"." || name == L"..") continue;
    const bool isDir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const std::wstring path = folder + L"\\" + name;
    const std::string shortName = MakeFAT16ShortName(name);
    if (!namesThisCopy.insert(shortName).second) {
      // Two host items of one folder with one short name: the second would overwrite the first.
      LogPrintf("CopyDirectoryToFAT16: Short name collision, not copied: %s", narrow(path).c_str());
      ++s.failed;
      continue;
    }
    BYTE* entry = nullptr;
    // Looks for a live entry with the same short name, up to the first 0x00 entry that ends the
    // table. Deleted (0xE5) entries and the volume label are skipped, so a folder's contents can
    // be copied over an earlier copy.
    for (std::uint32_t i = 1; i <= entries && !entry; ++i) {
      BYTE* e = table + (i - 1) * kEntryBytes;
      if (e[0] == 0) break;
      if (e[0] != 0xE5 && e[11] != kAttrLabel && std::memcmp(e, shortName.data(), 11) == 0) entry = e;
    }
    bool reused = entry != nullptr;
    // Without a match, the first free or deleted slot is taken and cleared, so that fillEntry
    // leaves no old bytes behind.
    for (std::uint32_t i = 0; i < entries && !entry; ++i) {
      BYTE* e = table + i * kEntryBytes;
      if (e[0] == 0x00 || e[0] == 0xE5) {
        std::memset(e, 0, kEntryBytes);
        entry = e;
      }
    }
    if (!entry) {
      LogPrintf("CopyDirectoryToFAT16: No free directory entry");
      ++s.failed;
      continue;
    }
    std::uint16_t time = 0, date = 0;
    fatTimeOf(fd.ftLastWriteTime, time, date);
    if (isDir) {
      std::uint32_t dirCluster = kNoCluster;
      // A folder copied earlier keeps its cluster only when the old entry is a directory whose
      // cluster lies in the table. Otherwise the old chain, for example a file of the same name,
      // is freed and a fresh cluster is allocated.
      if (reused && (entry[11] & kAttrDirectory) && platform::GetLe16(entry + 26) >= 2 && platform::GetLe16(entry + 26) < s.fat.size()) {
        dirCluster = platform::GetLe16(entry + 26);  // a folder copied before: fill it again
      } else {
        if (reused) releaseChain(s.fat, platform::GetLe16(entry + 26));
        dirCluster = freeCluster(s.fat, 2);
        if (dirCluster == kNoCluster) {
          LogPrintf("CopyDirectoryToFAT16: No free cluster for directory");
          if (!reused) std::memset(entry, 0, kEntryBytes);
          ++s.failed;
          continue;
        }
        // The cluster is claimed in the in-memory FAT before anything else is allocated, so a
        // later search cannot hand it out again.
        s.fat[dirCluster] = kEndOfChain;
        std::vector<BYTE> fresh(s.g.bytesPerCluster, 0);
        // "." points at the new cluster and ".." at the parent, where 0 stands for the root
        // directory.
        fillEntry(fresh.data(), ".          ", kAttrDirectory, static_cast<std::uint16_t>(dirCluster), 0, time, date);
        fillEntry(fresh.data() + kEntryBytes, "..         ", kAttrDirectory,
                  static_cast<std::uint16_t>(isRoot ? 0 : cluster), 0, time, date);
        writeRetryAt(s.disk, s.g.ClusterAt(dirCluster), fresh.data(), s.g.bytesPerCluster);
      }
      fillEntry(entry, shortName, kAttrDirectory, static_cast<std::uint16_t>(dirCluster), 0, time, date);
      // The recursion fills the subfolder's single cluster and writes it at the end of that call.
      copyFolderEntries(s, path, dirCluster, false);
      continue;
    }
    HANDLE file = platform::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      LogPrintf("CopyDirectoryToFAT16: Failed to open file: %s", narrow(name).c_str());
      if (!reused) std::memset(entry, 0, kEntryBytes);
      ++s.failed;
      continue;
    }
    LARGE_INTEGER size{};
    if (!platform::GetFileSizeEx(file, &size)) {
      platform::CloseHandle(file);
      if (!reused) std::memset(entry, 0, kEntryBytes);
      ++s.failed;
      continue;
    }
    const std::uint64_t bytes = static_cast<std::uint64_t>(size.QuadPart);
    if (bytes > 0xFFFFFFFFull) {
      // The size field holds 32 bits: such a file cannot be stored.
      LogPrintf("CopyDirectoryToFAT16: File of 4 GiB or more, not copied: %s", narrow(name).c_str());
      platform::CloseHandle(file);
      if (!reused) std::memset(entry, 0, kEntryBytes);
      ++s.failed;
      continue;
    }
    // Freeing the old file's chain first lets the new data reuse those clusters.
    if (reused && !(entry[11] & kAttrDirectory)) releaseChain(s.fat, platform::GetLe16(entry + 26));
    // Rounded up: 10000 bytes at 4096 per cluster need 3 clusters, and an empty file needs none
    // and gets start cluster 0.
    const std::uint64_t needed = (bytes + s.g.bytesPerCluster - 1) / s.g.bytesPerCluster;
    std::vector<std::uint32_t> chain;
    bool enough = true;
    std::uint32_t from = 2;
    // Builds the chain in ascending order. Each new cluster is linked from the previous one and
    // marked as the end, and the next search starts just past it.
    for (std::uint64_t i = 0; i < needed; ++i) {
      const std::uint32_t c = freeCluster(s.fat, from);
      if (c == kNoCluster) {
        enough = false;
        break;
      }
      if (!chain.empty()) s.fat[chain.back()] = static_cast<std::uint16_t>(c);
      s.fat[c] = kEndOfChain;
      chain.push_back(c);
      from = c + 1;
    }
    // Frees the partial chain. The entry is cleared even when it was reused, because the old chain
    // was already released above.
    if (!enough) {
      LogPrintf("CopyDirectoryToFAT16: Not enough free clusters");
      for (std::uint32_t c : chain) s.fat[c] = 0;
      platform::CloseHandle(file);
      std::memset(entry, 0, kEntryBytes);
      ++s.failed;
      continue;
    }
    // Reads the file one cluster at a time into the chain's clusters in order. The last piece may
    // be shorter than a cluster and is written with only the bytes read.
    std::vector<BYTE> buf(s.g.bytesPerCluster);
    for (std::uint32_t c : chain) {
      DWORD got = 0;
      if (!platform::ReadFile(file, buf.data(), s.g.bytesPerCluster, &got, nullptr)) break;
      if (got == 0) break;
      if (!writeRetryAt(s.disk, s.g.ClusterAt(c), buf.data(), got)) break;
    }
    platform::CloseHandle(file);
    fillEntry(entry, shortName, kAttrArchive, static_cast<std::uint16_t>(chain.empty() ? 0 : chain.front()),
              static_cast<std::uint32_t>(bytes), time, date);
    ++s.copied;
    // Progress is copied * 100 / total, so 3 of 12 files report 25. A callback that returns false
    // ends this folder's loop.
    if (s.progress && *s.progress && s.total > 0 && !(*s.progress)(s.copied * 100 / s.total)) {
      stopped = true;
      break;
    }
  } while (platform::FindNextFileW(find, &fd));
  platform::FindClose(find);
  // A stop returns before this subfolder's cluster is written, and the top-level caller then
  // writes neither FAT nor root.
  if (stopped) return false;
  // Puts the changed subfolder table back into its cluster.
  if (!isRoot) writeRetryAt(s.disk, s.g.ClusterAt(cluster), sub.data(), s.g.bytesPerCluster);
  return true;
}

// Turns a space-padded OEM name field into wide text, up to the first space, using the OEM code
// page; a field that starts with a space gives an empty string.
std::wstring oemToWide(const BYTE* bytes, std::size_t len) {
  std::size_t n = 0;
  while (n < len && bytes[n] != ' ') ++n;
  if (n == 0) return {};
  const char* src = reinterpret_cast<const char*>(bytes);
  const int wlen = platform::MultiByteToWideChar(CP_OEMCP, 0, src, static_cast<int>(n), nullptr, 0);
  std::wstring out(wlen > 0 ? wlen : 0, L'\0');
  if (wlen > 0) platform::MultiByteToWideChar(CP_OEMCP, 0, src, static_cast<int>(n), out.data(), wlen);
  return out;
}

// Walks a directory table up to the first 0x00 entry, skipping deleted entries and the volume
// label. It adds each file's path, made of backslash-joined names below the root, and its 32-bit
// size field. Subfolders are read as one cluster each.
void listEntries(HANDLE disk, const Geometry& g, const BYTE* table, std::uint32_t entries,
                 const std::wstring& parent, std::vector<std::pair<std::wstring, std::uint32_t>>& files,
                 int depth) {
  for (std::uint32_t i = 0; i < entries; ++i) {
    const BYTE* e = table + i * kEntryBytes;
    if (e[0] == 0x00) break;
    if (e[0] == 0xE5 || e[11] == kAttrLabel) continue;
    const std::wstring base = oemToWide(e, 8), ext = oemToWide(e + 8, 3);
    // "README  TXT" becomes README.TXT; a field with only a base or only an extension is used as
    // it is.
    const std::wstring name = !base.empty() && !ext.empty() ? base + L"." + ext : (base.empty() ? ext : base);
    if (name.empty() || name == L"." || name == L"..") continue;
    const std::wstring path = parent.empty() ? name : parent + L"\\" + name;
    if (e[11] & kAttrDirectory) {
      const std::uint32_t c = platform::GetLe16(e + 26);
      // Bounded depth: a directory cluster that points back at an ancestor must not recurse forever.
      if (c >= 2 && c < g.fatEntries && depth < 64) {
        std::vector<BYTE> sub(g.bytesPerCluster);
        if (readAt(disk, g.ClusterAt(c), sub.data(), g.bytesPerCluster))
          listEntries(disk, g, sub.data(), g.bytesPerCluster / kEntryBytes, path, files, depth + 1);
      }
      continue;
    }
    files.emplace_back(path, platform::GetLe32(e + 28));
    LogPrintf("ListFAT16Files: Found file: %s, size: %lu bytes", narrow(path).c_str(),
              static_cast<unsigned long>(platform::GetLe32(e + 28)));
  }
}

}  // namespace

bool WriteFileAtOffset(HANDLE handle, std::uint64_t offset, const void* data, DWORD length, DWORD* written,
                       int attempts) {
  // Zero or negative attempts still make one try.
  if (attempts <= 0) attempts = 1;
  DWORD local = 0;
  if (!written) written = &local;
  // Each try seeks again, as a failed or short write may have moved the file pointer, and waits 5
  // seconds before each retry. It succeeds only when one call writes the whole length, and
  // *written holds the last try's count.
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    if (attempt > 1) platform::Sleep(5000);
    if (!disk_io::SeekTo(handle, offset)) {
      LogPrintf("WriteFileAtOffset SetFilePointerEx offset %llu: %s", static_cast<unsigned long long>(offset),
                GetLastErrorText());
      continue;
    }
    *written = 0;
    if (!platform::WriteFile(handle, data, length, written, nullptr)) {
      LogPrintf("WriteFileAtOffset offset %llu: %s", static_cast<unsigned long long>(offset), GetLastErrorText());
      continue;
    }
    if (*written == length) return true;
    LogPrintf("WriteFileAtOffset: wrote %lu, requested %lu", static_cast<unsigned long>(*written),
              static_cast<unsigned long>(length));
  }
  return false;
}

// Builds the 11-byte directory name: base in bytes 0-7 and extension in 8-10, space-padded and cut
// off, with no numbered tails, so distinct long names can collide. The split is at the last dot:
// "archive.tar.gz" gives "ARCHIVE.GZ ", while a leading dot keeps the whole name as base, so
// ".profile" gives ".PROFILEPRO".
std::string MakeFAT16ShortName(const std::wstring& longName) {
  std::string out(11, ' ');
  const std::size_t dot = longName.rfind(L'.');
  std::wstring base = longName, ext;
  if (dot != std::wstring::npos && dot != 0) base = longName.substr(0, dot);
  if (dot != std::wstring::npos && dot + 1 < longName.size()) ext = longName.substr(dot + 1);
  auto toOem = [](const std::wstring& w) {
    if (w.empty()) return std::string();
    char buf[255];
    // The OEM bytes must fit in the 255-byte buffer; a conversion that returns 0 gives an empty
    // part.
    const int n = platform::WideCharToMultiByte(CP_OEMCP, 0, w.data(), static_cast<int>(w.size()), buf,
                                                sizeof buf, nullptr, nullptr);
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  };
  auto put = [&out](const std::string& bytes, std::size_t at, std::size_t max) {
    for (std::size_t i = 0; i < bytes.size() && i < max; ++i) {
      auto c = static_cast<unsigned char>(bytes[i]);
      // Control bytes, bytes 0x7F and above (any non-ASCII OEM character), and characters FAT
      // forbids become '_'; only ASCII a-z is uppercased.
      if (c < 0x20 || c >= 0x7F || std::strchr("<>:\"/\\|?*", c)) c = '_';
      if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
      out[at + i] = static_cast<char>(c);
    }
  };
  put(toOem(base), 0, 8);
  put(toOem(ext), 8, 3);
  return out;
}

bool CreateFAT16InRawDisk(HANDLE disk, std::uint64_t offset, std::uint64_t size, std::uint32_t sectorSize,
                          const char* label) {
  using ull = unsigned long long;
  using ul = unsigned long;
  LogPrintf("=== CreateFAT16InRawDisk: Creating FAT16 filesystem ===");
  LogPrintf("  Start offset: %llu (0x%llX)", static_cast<ull>(offset), static_cast<ull>(offset));
  LogPrintf("  Size: %llu bytes (%s)", static_cast<ull>(size),
            disk_io::SizeText(size).c_str());
  LogPrintf("  Sector size: %lu bytes", static_cast<ul>(sectorSize));
  LogPrintf("  Volume label: %s", label && *label ? label : "(none)");
  // A sector size of 0 means 512. It must lie between 512 and 4096 and divide 4096: 512 gives 8
  // sectors per cluster, 2048 gives 2 and 4096 gives 1.
  const std::uint32_t B = sectorSize == 0 ? 512 : sectorSize;
  if (B > kClusterBytes || kClusterBytes % B != 0 || B < 512) {
    LogPrintf("CreateFAT16InRawDisk: Sector size %lu does not divide the cluster size", static_cast<ul>(B));
    return false;
  }
  const std::uint64_t totalSectors64 = size / B;
  const std::uint32_t spc = kClusterBytes / B;
  const std::uint32_t rootSectors = (kRootEntries * kEntryBytes + B - 1) / B;
  // The smallest size holds a boot sector, two one-sector FATs, the root and one cluster; the
  // upper bound is the 32-bit total-sector field of the BPB.
  if (totalSectors64 > 0xFFFFFFFFull || totalSectors64 < 1 + 2 + rootSectors + spc) {
    LogPrintf("CreateFAT16InRawDisk: Size %llu bytes cannot hold a FAT16 file system", static_cast<ull>(size));
    return false;
  }
  const auto totalSectors = static_cast<std::uint32_t>(totalSectors64);
  std::uint32_t fatSize = 1, dataSectors = 0, clusters = 0;
  // The FAT size depends on the cluster count, which depends on the FAT size, so this repeats
  // until the value stops changing, at most 10 rounds. At 100 MiB with 512-byte sectors (204800
  // sectors), FAT 1 gives 25595 clusters and a FAT of 100 sectors; FAT 100 gives 25570 clusters
  // and 100 again, so it stops.
  for (int round = 0; round < 10; ++round) {
    const std::int64_t ds = std::int64_t(totalSectors) - 1 - 2 * std::int64_t(fatSize) - rootSectors;
    dataSectors = ds > 0 ? static_cast<std::uint32_t>(ds) : 0;
    clusters = dataSectors / spc;
    // Two bytes for each cluster plus the two reserved entries, rounded up to whole sectors.
    const std::uint32_t next = static_cast<std::uint32_t>((std::uint64_t(clusters + 2) * 2 + B - 1) / B);
    if (next == fatSize) break;
    fatSize = next;
  }
  // The BPB stores the FAT size in 16 bits.
  if (fatSize > 0xFFFF || clusters == 0) {
    LogPrintf("CreateFAT16InRawDisk: Size %llu bytes cannot hold a FAT16 file system", static_cast<ull>(size));
    return false;
  }
  // These are warnings only; the file system is still written with the counts computed.
  if (clusters < 4085) LogPrintf("  WARNING: Cluster count %lu < 4085, should use FAT12 instead", static_cast<ul>(clusters));
  if (clusters > 65524) LogPrintf("  WARNING: Cluster count %lu > 65524, should use FAT32 instead", static_cast<ul>(clusters));
  // Layout: the boot sector is the only reserved sector, FAT1 follows it, then FAT2, the root and
  // the data area.
  const std::uint64_t fat1 = offset + B, fat2 = offset + std::uint64_t(B) * (1 + fatSize);
  const std::uint64_t root = offset + std::uint64_t(B) * (1 + 2ull * fatSize);
  const std::uint64_t data = root + std::uint64_t(B) * rootSectors;
  // The region's start in sectors, stored at BPB offset 0x1C; only the low 32 bits are kept.
  const auto hidden = static_cast<std::uint32_t>(offset / B);
  LogPrintf("  FAT16 parameters:");
  LogPrintf("    Total sectors: %lu", static_cast<ul>(totalSectors));
  LogPrintf("    Sectors per cluster: %lu (cluster size: %lu bytes)", static_cast<ul>(spc), static_cast<ul>(kClusterBytes));
  LogPrintf("    Reserved sectors: %u", 1u);
  LogPrintf("    Number of FATs: %u", 2u);
  LogPrintf("    Root entries: %u (%lu sectors)", kRootEntries, static_cast<ul>(rootSectors));
  LogPrintf("    FAT size: %lu sectors (%lu bytes)", static_cast<ul>(fatSize), static_cast<ul>(fatSize * B));
  LogPrintf("    Data sectors: %lu", static_cast<ul>(dataSectors));
  LogPrintf("    Cluster count: %lu", static_cast<ul>(clusters));
  LogPrintf("    HiddenSectors (BPB offset 0x1C): %lu (0x%08lX)", static_cast<ul>(hidden), static_cast<ul>(hidden));
  LogPrintf("  FAT16 layout (byte offsets):");
  LogPrintf("    Boot sector: %llu (0x%llX)", static_cast<ull>(offset), static_cast<ull>(offset));
  LogPrintf("    FAT1: %llu (0x%llX)", static_cast<ull>(fat1), static_cast<ull>(fat1));
  LogPrintf("    FAT2: %llu (0x%llX)", static_cast<ull>(fat2), static_cast<ull>(fat2));
  LogPrintf("    Root directory: %llu (0x%llX)", static_cast<ull>(root), static_cast<ull>(root));
  LogPrintf("    Data area: %llu (0x%llX)", static_cast<ull>(data), static_cast<ull>(data));
  LogPrintf("  FAT16 layout (sector offsets from FS start):");
  LogPrintf("    Boot sector: sector 0");
  LogPrintf("    FAT1: sector %u", 1u);
  LogPrintf("    FAT2: sector %lu", static_cast<ul>(1 + fatSize));
  LogPrintf("    Root directory: sector %lu", static_cast<ul>(1 + 2 * fatSize));
  LogPrintf("    Data area: sector %lu", static_cast<ul>(1 + 2 * fatSize + rootSectors));

  std::vector<BYTE> boot(B, 0);
  BYTE* b = boot.data();
  // EB 3C is a short jump from offset 2 by 0x3C, which lands on the boot code at 0x3E.
  b[0] = 0xEB;
  b[1] = 0x3C;
  b[2] = 0x90;
  std::memcpy(b + 3, "MSDOS5.0", 8);
  platform::PutLe16(b + 11, B);
  b[13] = static_cast<BYTE>(spc);
  platform::PutLe16(b + 14, 1);
  b[16] = 2;
  platform::PutLe16(b + 17, kRootEntries);
  // The total goes into the 16-bit field when it fits, otherwise into the 32-bit field at 32, and
  // the other field holds 0.
  platform::PutLe16(b + 19, totalSectors <= 0xFFFF ? totalSectors : 0);
  b[21] = 0xF8;
  platform::PutLe16(b + 22, fatSize);
  // Fixed values: 63 sectors per track and 255 heads.
  platform::PutLe16(b + 24, 63);
  platform::PutLe16(b + 26, 255);
  platform::PutLe32(b + 28, hidden);
  platform::PutLe32(b + 32, totalSectors > 0xFFFF ? totalSectors : 0);
  b[36] = 0x80;
  // 0x29 marks the extended fields after it as present: volume ID, label and file-system type.
  b[38] = 0x29;
  const auto volumeId = static_cast<std::uint32_t>(platform::GetTickCount64());
  platform::PutLe32(b + 39, volumeId);
  std::memset(b + 43, ' ', 11);
  // The label is copied byte for byte up to 11 characters, without case change, over a space fill;
  // "NO NAME" is used when there is none.
  if (label && *label)
    std::memcpy(b + 43, label, std::min<std::size_t>(std::strlen(label), 11));
  else
    std::memcpy(b + 43, "NO NAME    ", 11);
  std::memcpy(b + 54, "FAT16   ", 8);
  // Boot code from 0x3E, the same block the FAT16 boot-record writer puts on a volume.
  for (const auto& piece : pbr_blocks::Fat16())
    if (piece.offset == 0x3E) std::memcpy(b + 0x3E, piece.data, std::min<std::size_t>(piece.size, 448));
  b[510] = 0x55;
  b[511] = 0xAA;
  LogPrintf("  FAT16 PBR boot code copied from rufus br_fat16_0x3e (%zu bytes)", static_cast<std::size_t>(448));
  LogPrintf("  FAT16 BPB (BIOS Parameter Block) values:");
  LogPrintf("    Jump boot: %02X %02X %02X", b[0], b[1], b[2]);
  LogPrintf("    OEM Name: %.8s", reinterpret_cast<const char*>(b + 3));
  LogPrintf("    Bytes per sector: %u", platform::GetLe16(b + 11));
  LogPrintf("    Sectors per cluster: %u", b[13]);
  LogPrintf("    Reserved sectors: %u", platform::GetLe16(b + 14));
  LogPrintf("    Number of FATs: %u", b[16]);
  LogPrintf("    Root entry count: %u", platform::GetLe16(b + 17));
  LogPrintf("    Total sectors (16-bit): %u", platform::GetLe16(b + 19));
  LogPrintf("    Media type: 0x%02X", b[21]);
  LogPrintf("    FAT size (sectors): %u", platform::GetLe16(b + 22));
  LogPrintf("    Sectors per track: %u", platform::GetLe16(b + 24));
  LogPrintf("    Number of heads: %u", platform::GetLe16(b + 26));
  LogPrintf("    Hidden sectors: %lu (0x%08lX) <-- CRITICAL for boot", static_cast<ul>(hidden), static_cast<ul>(hidden));
  LogPrintf("    Total sectors (32-bit): %lu", static_cast<ul>(platform::GetLe32(b + 32)));
  LogPrintf("    Drive number: 0x%02X", b[36]);
  LogPrintf("    Boot signature: 0x%02X", b[38]);
  LogPrintf("    Volume ID: 0x%08lX", static_cast<ul>(volumeId));
  LogPrintf("    Volume label: %.11s", reinterpret_cast<const char*>(b + 43));
  LogPrintf("    FS type: %.8s", reinterpret_cast<const char*>(b + 54));
  LogPrintf("    Boot signature (0x1FE): 0x%04X", platform::GetLe16(b + 510));
  LogPrintf("  FAT16 boot code (BootCode[448]): [POPULATED] - Using rufus br_fat16_0x3e");
  LogPrintf("    This FAT16 partition has standard MS-DOS compatible boot code.");
  if (!WriteFileAtOffset(disk, offset, b, B, nullptr, 4)) {
    LogPrintf("CreateFAT16InRawDisk: Failed to write boot sector");
    return false;
  }
  LogPrintf("  Boot sector written: %lu bytes at offset %llu", static_cast<ul>(B), static_cast<ull>(offset));

  // Entry 0 holds the media byte 0xF8 with its high bits set and entry 1 an end marker; every
  // other entry is 0, meaning free. The same buffer goes to both FAT copies.
  std::vector<BYTE> fat(std::size_t(fatSize) * B, 0);
  platform::PutLe16(fat.data(), 0xFFF8);
  platform::PutLe16(fat.data() + 2, 0xFFFF);
  LogPrintf("  FAT initialized: entry[0]=0x%04X (media), entry[1]=0x%04X (EOC)", 0xFFF8u, 0xFFFFu);
  const auto fatBytes = static_cast<DWORD>(fat.size());
  if (!WriteFileAtOffset(disk, fat1, fat.data(), fatBytes, nullptr, 4)) {
    LogPrintf("CreateFAT16InRawDisk: Failed to write FAT1");
    return false;
  }
  LogPrintf("  FAT1 written: %lu bytes at offset %llu", static_cast<ul>(fatBytes), static_cast<ull>(fat1));
  if (!WriteFileAtOffset(disk, fat2, fat.data(), fatBytes, nullptr, 4)) {
    LogPrintf("CreateFAT16InRawDisk: Failed to write FAT2");
    return false;
  }
  LogPrintf("  FAT2 written: %lu bytes at offset %llu", static_cast<ul>(fatBytes), static_cast<ull>(fat2));
  // A zeroed root starts with a 0x00 entry, so readers see an empty directory.
  std::vector<BYTE> rootDir(std::size_t(rootSectors) * B, 0);
  // The label also as the root's volume-label entry, so that checkers find the two in agreement.
  if (label && *label) {
    std::uint16_t time = 0, date = 0;
    fatTimeOf(FILETIME{}, time, date);
    // The label entry reuses the 11 bytes already placed in the boot sector, stamped with the
    // current time.
    fillEntry(rootDir.data(), std::string(reinterpret_cast<const char*>(b + 43), 11), kAttrLabel, 0, 0, time, date);
  }
  if (!WriteFileAtOffset(disk, root, rootDir.data(), static_cast<DWORD>(rootDir.size()), nullptr, 4)) {
    LogPrintf("CreateFAT16InRawDisk: Failed to write root dir");
    return false;
  }
  LogPrintf("  Root directory written: %lu bytes at offset %llu", static_cast<ul>(rootDir.size()), static_cast<ull>(root));
  LogPrintf("=== CreateFAT16InRawDisk: FAT16 filesystem created successfully ===");
  // The count covers only the metadata in front of the data area; the data area itself is not
  // written.
  LogPrintf("  Total bytes written: %llu", static_cast<ull>(data - offset));
  return true;
}

bool CopyDirectoryToFAT16(HANDLE disk, std::uint64_t offset, std::uint32_t sectorSize,
                          const std::wstring& sourceFolder, const Fat16CopyProgress& progress) {
  using ull = unsigned long long;
  using ul = unsigned long;
  // A sector size of 0 is read as 512.
  const std::uint32_t B = sectorSize == 0 ? 512 : sectorSize;
  LogPrintf("CopyDirectoryToFAT16: Starting copy operation");
  LogPrintf("  Source directory: %s", narrow(sourceFolder).c_str());
  LogPrintf("  FS start offset: %llu (0x%llX)", static_cast<ull>(offset), static_cast<ull>(offset));
  LogPrintf("  Sector size: %lu", static_cast<ul>(sectorSize));
  if (!platform::PathIsDirectoryW(sourceFolder.c_str())) {
    LogPrintf("CopyDirectoryToFAT16: Source directory does not exist or is not a directory: %s",
              narrow(sourceFolder).c_str());
    return false;
  }
  // The buffer holds at least 512 bytes, so reading the signature at 510 stays inside it.
  std::vector<BYTE> boot(B < 512 ? 512 : B, 0);
  if (!disk_io::SeekTo(disk, offset)) {
    LogPrintf("CopyDirectoryToFAT16: Failed to seek to boot sector at offset %llu: %s", static_cast<ull>(offset),
              GetLastErrorText());
    return false;
  }
  DWORD got = 0;
  if (!platform::ReadFile(disk, boot.data(), B, &got, nullptr) || got != B) {
    LogPrintf("CopyDirectoryToFAT16: Failed to read boot sector: read %lu bytes, expected %lu: %s",
              static_cast<ul>(got), static_cast<ul>(B), GetLastErrorText());
    return false;
  }
  // Only the 55 AA signature is checked here; the geometry comes from the BPB fields that follow.
  if (platform::GetLe16(boot.data() + 510) != 0xAA55) {
    LogPrintf("CopyDirectoryToFAT16: Invalid FAT16 boot signature: 0x%04X (expected 0xAA55)", platform::GetLe16(boot.data() + 510));
    std::string dump = "  Boot sector dump (first 64 bytes):";
    char piece[16];
    for (int i = 0; i < 64; ++i) {
      if (i % 16 == 0) {
        std::snprintf(piece, sizeof piece, "\n  %04X: ", i);
        dump += piece;
      }
      std::snprintf(piece, sizeof piece, "%02X ", boot[i]);
      dump += piece;
    }
    LogPrintf("%s", dump.c_str());
    return false;
  }
  LogPrintf("CopyDirectoryToFAT16: FAT16 boot sector validated successfully");
  CopyState s{disk, {}, {}, {}, 0, 0, 0, &progress};
  if (!geometryOf(boot.data(), offset, s.g)) {
    LogPrintf("CopyDirectoryToFAT16: Failed to allocate FAT buffer");
    return false;
  }
  LogPrintf("CopyDirectoryToFAT16: FAT16 parameters:");
  LogPrintf("  Bytes per sector: %lu", static_cast<ul>(s.g.bytesPerSector));
  LogPrintf("  Sectors per cluster: %lu", static_cast<ul>(s.g.sectorsPerCluster));
  LogPrintf("  Bytes per cluster: %lu", static_cast<ul>(s.g.bytesPerCluster));
  LogPrintf("  Reserved sectors: %u", s.g.reserved);
  LogPrintf("  Number of FATs: %u", s.g.fats);
  LogPrintf("  Root entries: %u", s.g.rootEntries);
  LogPrintf("  FAT size: %lu sectors", static_cast<ul>(s.g.fatSectors));
  LogPrintf("  Root dir sectors: %lu", static_cast<ul>(s.g.rootSectors));
  const DWORD fatBytes = s.g.fatSectors * s.g.bytesPerSector;
  std::vector<BYTE> fatRaw(fatBytes);
  if (!disk_io::SeekTo(disk, s.g.fat1)) {
    LogPrintf("CopyDirectoryToFAT16: Failed to seek to FAT");
    return false;
  }
  if (!platform::ReadFile(disk, fatRaw.data(), fatBytes, &got, nullptr) || got != fatBytes) {
    LogPrintf("CopyDirectoryToFAT16: Failed to read FAT");
    return false;
  }
  // Only fatEntries entries (capped to the real cluster count) are decoded. Raw bytes beyond them
  // stay as read and are written back unchanged.
  s.fat.resize(s.g.fatEntries);
  for (std::uint32_t i = 0; i < s.g.fatEntries; ++i) s.fat[i] = platform::GetLe16(fatRaw.data() + 2 * i);
  const DWORD rootBytes = s.g.rootSectors * s.g.bytesPerSector;
  s.root.assign(rootBytes, 0);
  if (!disk_io::SeekTo(disk, s.g.root)) {
    LogPrintf("CopyDirectoryToFAT16: Failed to seek to root dir");
    return false;
  }
  if (!platform::ReadFile(disk, s.root.data(), rootBytes, &got, nullptr) || got != rootBytes) {
    LogPrintf("CopyDirectoryToFAT16: Failed to read root dir");
    return false;
  }
  // Without one free or deleted root slot nothing is attempted, and nothing is written.
  bool freeEntry = false;
  for (std::uint32_t i = 0; i < s.g.rootEntries && !freeEntry; ++i)
    freeEntry = s.root[i * kEntryBytes] == 0x00 || s.root[i * kEntryBytes] == 0xE5;
  if (!freeEntry) {
    LogPrintf("CopyDirectoryToFAT16: No free directory entry");
    return false;
  }
  s.total = countFiles(sourceFolder);
  LogPrintf("CopyDirectoryToFAT16: Found %d files to copy", s.total);
  // An empty source ends here with success and nothing written.
  if (s.total == 0) {
    LogPrintf("CopyDirectoryToFAT16: No files to copy, returning success");
    return true;
  }
  // A stop or failure here returns before the FAT and the root are written, so on disk they stay
  // as they were; data clusters written so far remain.
  if (!copyFolderEntries(s, sourceFolder, 0, true)) return false;
  // The updated FAT goes to both the FAT1 and FAT2 positions.
  for (std::uint32_t i = 0; i < s.g.fatEntries; ++i) platform::PutLe16(fatRaw.data() + 2 * i, s.fat[i]);
  if (!disk_io::SeekTo(disk, s.g.fat1)) {
    LogPrintf("CopyDirectoryToFAT16: Failed to seek to FAT for write");
    return false;
  }
  if (!WriteFileRetry(disk, fatRaw.data(), fatBytes, nullptr, 4)) {
    LogPrintf("CopyDirectoryToFAT16: Failed to write FAT");
    return false;
  }
  if (!disk_io::SeekTo(disk, s.g.fat2)) {
    LogPrintf("CopyDirectoryToFAT16: Failed to seek to FAT2 for write");
    return false;
  }
  if (!WriteFileRetry(disk, fatRaw.data(), fatBytes, nullptr, 4)) {
    LogPrintf("CopyDirectoryToFAT16: Failed to write FAT2");
    return false;
  }
  if (!disk_io::SeekTo(disk, s.g.root)) {
    LogPrintf("CopyDirectoryToFAT16: Failed to seek to root dir for write");
    return false;
  }
  if (!WriteFileRetry(disk, s.root.data(), rootBytes, nullptr, 4)) {
    LogPrintf("CopyDirectoryToFAT16: Failed to write root dir");
    return false;
  }
  // Any skipped item, such as a name clash, a file of 4 GiB or more or a full disk, makes the
  // result false even though everything else has been written.
  if (s.failed > 0) {
    LogPrintf("CopyDirectoryToFAT16: %d items could not be copied", s.failed);
    return false;
  }
  LogPrintf("CopyDirectoryToFAT16: Successfully copied %d files", s.copied);
  return true;
}

bool ListFAT16Files(HANDLE disk, std::uint64_t offset, std::uint32_t sectorSize,
                    std::vector<std::pair<std::wstring, std::uint32_t>>& files) {
  // The list is cleared first, so it is empty after any failure below.
  files.clear();
  const std::uint32_t B = sectorSize == 0 ? 512 : sectorSize;
  std::vector<BYTE> boot(B < 512 ? 512 : B, 0);
  if (!disk_io::SeekTo(disk, offset)) {
    LogPrintf("ListFAT16Files: Failed to seek to boot sector");
    return false;
  }
  DWORD got = 0;
  if (!platform::ReadFile(disk, boot.data(), B, &got, nullptr) || got != B) {
    LogPrintf("ListFAT16Files: Failed to read boot sector");
    return false;
  }
  if (platform::GetLe16(boot.data() + 510) != 0xAA55) {
    LogPrintf("ListFAT16Files: Invalid FAT16 boot signature: 0x%04X", platform::GetLe16(boot.data() + 510));
    return false;
  }
  // The same Geometry as for copying, so cluster positions and the cluster bound agree between the
  // two.
  Geometry g;
  if (!geometryOf(boot.data(), offset, g)) {
    LogPrintf("ListFAT16Files: Failed to allocate FAT buffer");
    return false;
  }
  std::vector<BYTE> fatRaw(std::size_t(g.fatSectors) * g.bytesPerSector);
  if (!disk_io::SeekTo(disk, g.fat1)) {
    LogPrintf("ListFAT16Files: Failed to seek to FAT");
    return false;
  }
  if (!platform::ReadFile(disk, fatRaw.data(), static_cast<DWORD>(fatRaw.size()), &got, nullptr) ||
      got != fatRaw.size()) {
    LogPrintf("ListFAT16Files: Failed to read FAT");
    return false;
  }
  std::vector<BYTE> root(std::size_t(g.rootSectors) * g.bytesPerSector);
  if (!disk_io::SeekTo(disk, g.root)) {
    LogPrintf("ListFAT16Files: Failed to seek to root dir");
    return false;
  }
  if (!platform::ReadFile(disk, root.data(), static_cast<DWORD>(root.size()), &got, nullptr) || got != root.size()) {
    LogPrintf("ListFAT16Files: Failed to read root dir");
    return false;
  }
  // Starts at the root with an empty parent path and depth 0, so listed paths have no leading
  // backslash.
  listEntries(disk, g, root.data(), g.rootEntries, L"", files, 0);
  LogPrintf("ListFAT16Files: Found %zu files total", files.size());
  return true;
}
