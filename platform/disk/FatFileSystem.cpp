#include "platform/disk/FatFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "platform/codepage/CodePage.h"
#include "platform/core/FoldCase.h"
#include "platform/core/LittleEndian.h"
#include "platform/core/LocalTime.h"
#include "platform/disk/Backend.h"
#include "platform/disk/FatBootSector.h"

namespace platform::disk {

namespace {

constexpr std::uint8_t kAttrChangeable = kFatReadOnly | kFatHidden | kFatSystem | kFatArchive;
constexpr std::uint8_t kEntryDeleted = 0xE5;
constexpr std::uint8_t kNtLowerBase = 0x08;
constexpr std::uint8_t kNtLowerExt = 0x10;
constexpr std::size_t kEntryBytes = 32;
constexpr std::size_t kMaxFolderEntries = 65536;  // a folder holds at most 2 MiB of entries
constexpr std::uint64_t kMaxFileSize = 0xFFFFFFFFull;
constexpr std::size_t kMaxLongName = 255;  // UTF-16 units

// A FAT date and time (local) and back.
std::int64_t FromFatTime(std::uint16_t date, std::uint16_t time, int tenths = 0) {
  if (date == 0) return 0;
  std::tm t{};
  t.tm_year = 80 + (date >> 9);
  t.tm_mon = ((date >> 5) & 0x0F) - 1;
  t.tm_mday = date & 0x1F;
  t.tm_hour = time >> 11;
  t.tm_min = (time >> 5) & 0x3F;
  t.tm_sec = (time & 0x1F) * 2 + tenths / 100;
  t.tm_isdst = -1;
  const Time64 value = MakeTime64(&t);
  return value < 0 ? 0 : value;
}

void ToFatTime(std::int64_t seconds, std::uint16_t* date, std::uint16_t* time, std::uint8_t* tenths = nullptr) {
  std::tm t{};
  const Time64 value = seconds;
  if (LocalTime64(&t, &value) != 0 || t.tm_year < 80) {
    *date = (0 << 9) | (1 << 5) | 1;  // 1980-01-01, the first day FAT holds
    *time = 0;
    if (tenths) *tenths = 0;
    return;
  }
  if (t.tm_year > 80 + 127) {
    *date = static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31);
    *time = static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29);
    if (tenths) *tenths = 100;
    return;
  }
  const int sec = std::min(t.tm_sec, 59);
  *date = static_cast<std::uint16_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
  *time = static_cast<std::uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (sec / 2));
  if (tenths) *tenths = static_cast<std::uint8_t>((sec % 2) * 100);
}

// A new entry: zeros, the attributes, and now as its creation, modification and access time.
void NewEntry(std::uint8_t* entry, std::uint8_t attributes) {
  std::memset(entry, 0, kEntryBytes);
  entry[11] = attributes;
  std::uint16_t date = 0, time = 0;
  std::uint8_t tenths = 0;
  ToFatTime(Time64Now(), &date, &time, &tenths);
  entry[13] = tenths;
  PutLe16(entry + 14, time);
  PutLe16(entry + 16, date);
  PutLe16(entry + 18, date);
  PutLe16(entry + 22, time);
  PutLe16(entry + 24, date);
}

std::uint8_t ShortNameChecksum(const std::uint8_t* name) {
  std::uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
  return sum;
}

bool ReadAll(int fd, std::uint64_t at, void* buffer, std::size_t size) {
  auto* p = static_cast<char*>(buffer);
  while (size) {
    const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n, at += static_cast<std::uint64_t>(n), size -= static_cast<std::size_t>(n);
  }
  return true;
}

// 0, or the negative errno value: -ENXIO (kDeviceGone) when the image was cut short or deleted,
// or the device pulled, since the volume was opened; nothing is written then, and the image
// does not grow.
int WriteAll(int fd, std::uint64_t at, const void* data, std::size_t size) {
  if (const int gone = SourceStillHolds(fd, at + size)) return -gone;
  const auto* p = static_cast<const char*>(data);
  while (size) {
    const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return SourceStillHolds(fd, at + size) == kDeviceGone ? -kDeviceGone : -EIO;
    p += n, at += static_cast<std::uint64_t>(n), size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// A path's components; false for a component "." or "..".
bool SplitPath(const std::string& path, std::vector<std::string>* parts) {
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (end > at) {
      std::string part = path.substr(at, end - at);
      if (part == "." || part == "..") return false;
      parts->push_back(std::move(part));
    }
    at = end + 1;
  }
  return true;
}

// A name as Windows stores it: trailing blanks and periods dropped, no character FAT forbids.
int CleanName(const std::string& utf8, std::wstring* name) {
  std::wstring wide = codepage::Utf8ToWideBytes(utf8);
  while (!wide.empty() && (wide.back() == L' ' || wide.back() == L'.')) wide.pop_back();
  if (wide.empty()) return -EINVAL;
  for (const wchar_t c : wide)
    if (c < 0x20 || std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos) return -EINVAL;
  if (codepage::Utf16Length(wide) > kMaxLongName) return -ENAMETOOLONG;
  *name = std::move(wide);
  return 0;
}

// The OEM bytes of one character; empty when the code page cannot hold it.
std::string OemChar(wchar_t c) {
  const std::string bytes = codepage::Encode(GetOEMCP(), std::wstring_view(&c, 1));
  if (bytes.empty() || (bytes == "?" && c != L'?')) return {};
  if (codepage::Decode(GetOEMCP(), bytes) != std::wstring(1, c)) return {};
  return bytes;
}

// The short-name form of one part (base or extension) of a long name: upper case, blanks
// dropped, characters a short name cannot hold as '_'. *lossy when anything changed beyond case.
std::vector<std::string> ShortChars(std::wstring_view part, bool* lossy) {
  std::vector<std::string> out;
  for (wchar_t c : part) {
    if (c == L' ') {
      *lossy = true;
      continue;
    }
    if (c == L'.') {  // periods inside the base
      *lossy = true;
      continue;
    }
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - 32);
    if (std::wstring_view(L"+,;=[]").find(c) != std::wstring_view::npos) {
      out.emplace_back("_");
      *lossy = true;
      continue;
    }
    std::string bytes = c < 0x80 ? std::string(1, static_cast<char>(c)) : OemChar(c);
    if (bytes.empty()) {
      bytes = "_";
      *lossy = true;
    }
    out.push_back(bytes);
  }
  return out;
}

// Joins short-name characters into at most `limit` bytes (a double-byte character is never cut).
std::string Take(const std::vector<std::string>& chars, std::size_t limit, bool* cut) {
  std::string out;
  for (const auto& c : chars) {
    if (out.size() + c.size() > limit) {
      *cut = true;
      break;
    }
    out += c;
  }
  return out;
}

// Whether the name is a plain upper-case 8.3 name, stored without long entries.
bool IsPlainShortName(std::wstring_view name) {
  const std::size_t dot = name.find(L'.');
  const std::wstring_view base = name.substr(0, dot);
  const std::wstring_view ext = dot == std::wstring_view::npos ? std::wstring_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find(L'.') != std::wstring_view::npos) return false;
  if (dot != std::wstring_view::npos && ext.empty()) return false;
  for (const std::wstring_view part : {base, ext})
    for (const wchar_t c : part) {
      const bool ok = (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                      std::wstring_view(L"!#$%&'()-@^_`{}~").find(c) != std::wstring_view::npos;
      if (!ok) return false;
    }
  return true;
}

std::string ShortNameText(const std::uint8_t* raw) {
  std::string base(reinterpret_cast<const char*>(raw), 8), ext(reinterpret_cast<const char*>(raw + 8), 3);
  if (static_cast<std::uint8_t>(base[0]) == 0x05) base[0] = static_cast<char>(0xE5);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  while (!ext.empty() && ext.back() == ' ') ext.pop_back();
  auto lower = [](std::string& s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  };
  if (raw[12] & kNtLowerBase) lower(base);
  if (raw[12] & kNtLowerExt) lower(ext);
  std::wstring wide = codepage::Decode(GetOEMCP(), base);
  if (!ext.empty()) wide += L"." + codepage::Decode(GetOEMCP(), ext);
  return codepage::WideToUtf8Bytes(wide);
}

// A folder's entries as read from the volume.
struct Folder {
  std::uint32_t first = 0;  // 0: the fixed root of FAT12/16
  bool fixedRoot = false;
  std::vector<std::uint32_t> clusters;
  std::vector<std::uint8_t> bytes;
  std::size_t Count() const { return bytes.size() / kEntryBytes; }
  std::uint8_t* Entry(std::size_t i) { return bytes.data() + i * kEntryBytes; }
};

// One name in a folder: its long entries (if any) and its short entry.
struct Slot {
  std::size_t firstIndex = 0;  // the first long entry, else the short entry
  std::size_t index = 0;       // the short entry
  std::string name;            // long name, else short name (UTF-8)
  std::wstring folded;         // the long name folded, for comparisons
  std::wstring foldedShort;
  std::uint8_t raw[kEntryBytes] = {};
  bool IsFolder() const { return raw[11] & kFatFolder; }
};

constexpr std::size_t kMaxRun = 21;  // entries of one name: 20 long ones and the short one

// A folder with its names parsed, read once and then kept in step with every change made to
// it (its bytes, its names, its short names, where free entries may begin), so a change costs
// the same whatever the folder holds.
struct ParsedFolder {
  Folder folder;
  std::map<std::size_t, Slot> slots;                     // by the short entry's index: folder order
  std::unordered_map<std::wstring, std::size_t> names;  // folded long and short names → slot
  std::unordered_set<std::string> shortNames;           // the 11 bytes of every short name
  std::size_t end = 0;                                   // the end mark: from here on all is free
  // No run of k free entries begins before noRunBefore[k]: where the search for room starts.
  std::size_t noRunBefore[kMaxRun + 1] = {};

  void Insert(Slot slot) {
    const std::size_t index = slot.index;
    names.emplace(slot.folded, index);
    names.emplace(slot.foldedShort, index);
    shortNames.emplace(reinterpret_cast<const char*>(slot.raw), 11);
    slots.emplace(index, std::move(slot));
  }
  // The slot's names go; its entries are marked free in memory (the caller writes them).
  void Erase(const Slot& slot) {
    for (const std::wstring* key : {&slot.folded, &slot.foldedShort})
      if (const auto it = names.find(*key); it != names.end() && it->second == slot.index) names.erase(it);
    shortNames.erase(std::string(reinterpret_cast<const char*>(slot.raw), 11));
    for (std::size_t i = slot.firstIndex; i <= slot.index; ++i) folder.Entry(i)[0] = kEntryDeleted;
    Freed(slot.firstIndex);
    slots.erase(slot.index);
  }
  // Entries from `at` on became free: a run may now begin up to k - 1 entries before it.
  void Freed(std::size_t at) {
    for (std::size_t k = 1; k <= kMaxRun; ++k) noRunBefore[k] = std::min(noRunBefore[k], at >= k - 1 ? at - (k - 1) : 0);
  }
  const Slot* Named(const std::wstring& folded) const {
    const auto it = names.find(folded);
    return it == names.end() ? nullptr : &slots.at(it->second);
  }
};

// An open file.
struct Node {
  std::uint64_t entryAt = 0;  // byte offset of its short entry in the volume
  std::uint32_t folder = 0;   // the first cluster of the folder that holds it
  std::size_t index = 0;      // its short entry's index in that folder
  std::uint32_t first = 0;
  std::uint64_t size = 0;
  std::vector<std::uint32_t> chain;
  bool removed = false;
  bool dirty = false;  // size, first cluster or modification time not yet in the entry
  std::int64_t modified = 0;
  int handles = 0;
};

class Engine final : public FatFileSystem {
 public:
  Engine(int fd, std::uint64_t offset, bool readOnly) : fd_(fd), offset_(offset), readOnly_(readOnly) {}

  int Load(std::uint64_t length);

  std::string Type() const override { return "FAT" + std::to_string(bits_); }
  FatSpace Space() const override { return {clusterBytes_, clusterCount_, freeCount_}; }

  int Stat(const std::string& path, FatEntryInfo* info) override;
  int List(const std::string& path, std::vector<FatEntryInfo>* entries) override;
  int MakeFolder(const std::string& path) override;
  int RemoveFolder(const std::string& path) override;
  int Remove(const std::string& path) override;
  int Rename(const std::string& from, const std::string& to) override;
  int SetTimes(const std::string& path, std::optional<std::int64_t> accessed,
               std::optional<std::int64_t> modified) override;
  int SetAttributes(const std::string& path, std::uint8_t attributes) override;
  int Resize(const std::string& path, std::uint64_t size) override;
  int OpenFile(const std::string& path, bool create, bool exclusive, std::uint64_t* handle) override;
  int Read(std::uint64_t handle, std::uint64_t offset, void* buffer, std::size_t size, std::size_t* done) override;
  int MapRead(std::uint64_t handle, std::uint64_t offset, std::size_t size, std::vector<FatRun>* runs) override;
  int ReadRuns(const std::vector<FatRun>& runs, void* buffer) const override;
  int Write(std::uint64_t handle, std::uint64_t offset, const void* data, std::size_t size) override;
  int ResizeOpen(std::uint64_t handle, std::uint64_t size) override;
  int Close(std::uint64_t handle) override;
  int Flush() override;

 private:
  // Where a path leads: the folder that holds it and its slot there (none for the root).
  struct Place {
    bool root = false;
    std::shared_ptr<ParsedFolder> parent;
    Slot slot;
    std::vector<std::uint32_t> ancestors;  // first clusters of the folders above (root as 0)
  };

  // The FAT in memory.
  std::uint32_t Get(std::uint32_t cluster) const;
  void Set(std::uint32_t cluster, std::uint32_t value);
  bool IsEnd(std::uint32_t value) const { return value >= endMark_; }
  bool InRange(std::uint32_t cluster) const { return cluster >= 2 && cluster < clusterCount_ + 2; }
  std::uint64_t ClusterAt(std::uint32_t cluster) const {
    return dataStart_ + static_cast<std::uint64_t>(cluster - 2) * clusterBytes_;
  }
  int ReadChain(std::uint32_t first, std::vector<std::uint32_t>* chain) const;
  int Allocate(std::size_t count, std::uint32_t after, std::vector<std::uint32_t>* out);
  void FreeChain(const std::vector<std::uint32_t>& chain, std::size_t from);
  int GrowChain(std::vector<std::uint32_t>* chain, std::uint32_t* first, std::size_t count);

  // Folders.
  int LoadFolder(std::uint32_t first, Folder* folder) const;
  std::uint64_t EntryAt(const Folder& folder, std::size_t index) const;
  void ParseSlots(ParsedFolder& parsed) const;
  Slot MakeSlot(const std::uint8_t* shortEntry, std::size_t firstIndex, std::size_t index,
                const std::u16string* longName) const;
  int Parse(std::uint32_t first, std::shared_ptr<ParsedFolder>* out);
  void Forget(std::uint32_t first) { parsed_.erase(first); }
  // Kept within bounds: past 64 MiB of folders, start again. Only between calls, never while a
  // call holds parsed folders (two copies of one folder would part ways).
  void TrimParsed() {
    if (parsedBytes_ <= (64u << 20)) return;
    parsed_.clear();
    parsedBytes_ = 0;
  }
  int Resolve(const std::string& path, Place* place);
  int ResolveParent(const std::string& path, std::shared_ptr<ParsedFolder>* parent, std::wstring* name,
                    std::vector<std::uint32_t>* ancestors);
  std::uint32_t FirstCluster(const std::uint8_t* raw) const;
  void SetFirstCluster(std::uint8_t* raw, std::uint32_t cluster) const;
  int WriteEntries(const Folder& folder, std::size_t from, std::size_t count);
  int PutEntry(ParsedFolder& parsed, std::size_t index, const std::uint8_t* raw);
  int AddEntry(ParsedFolder& parsed, const std::wstring& name, const std::uint8_t* shortEntry, std::uint64_t* entryAt,
               std::size_t* index);
  int MakeShortName(const ParsedFolder& parsed, const std::wstring& name, std::uint8_t* raw, bool* needLong);
  int DeleteSlot(ParsedFolder& parsed, const Slot& slot);
  bool FolderEmpty(std::uint32_t first, int* error) const;
  FatEntryInfo Info(const Slot& slot) const;

  // Files.
  int MapRuns(const Node& node, std::uint64_t at, std::size_t size, std::vector<FatRun>* runs) const;
  int WriteRuns(const Node& node, std::uint64_t at, std::size_t size, const std::uint8_t* data);
  int ZeroRange(const Node& node, std::uint64_t from, std::uint64_t to);
  int SetSize(Node& node, std::uint64_t size);
  int WriteNodeEntry(Node& node);
  std::shared_ptr<Node> OpenNode(const Place& place, int* error);
  void ReleaseNode(const std::shared_ptr<Node>& node);
  std::shared_ptr<Node> NodeAt(std::uint64_t entryAt) const {
    const auto it = nodes_.find(entryAt);
    return it == nodes_.end() ? nullptr : it->second;
  }
  bool ReadVolume(std::uint64_t at, void* buffer, std::size_t size) const {
    return at <= length_ && size <= length_ - at && ReadAll(fd_, offset_ + at, buffer, size);
  }
  // 0 or the negative errno value (-EIO; -ENXIO when the image or device no longer holds the range).
  int WriteVolume(std::uint64_t at, const void* data, std::size_t size) const {
    if (at > length_ || size > length_ - at) return -EIO;
    return WriteAll(fd_, offset_ + at, data, size);
  }

  int fd_;
  std::uint64_t offset_;
  std::uint64_t length_ = 0;
  bool readOnly_;
  FatBootSector boot_;
  int bits_ = 0;
  std::uint32_t sectorBytes_ = 0;
  std::uint32_t clusterBytes_ = 0;
  std::uint32_t clusterCount_ = 0;
  std::uint32_t endMark_ = 0;
  std::uint64_t fatStart_ = 0;
  std::uint64_t fatCopyBytes_ = 0;
  std::uint64_t dataStart_ = 0;
  bool fixedRoot_ = false;
  std::uint64_t rootStart_ = 0;
  std::uint32_t rootBytes_ = 0;
  std::uint32_t rootCluster_ = 0;
  std::vector<std::uint8_t> fat_;
  std::vector<std::uint8_t> dirtySectors_;
  // The changed sectors lie in [dirtyLow_, dirtyHigh_): a flush looks only there, so closing a
  // small file costs the same on a FAT of any size.
  std::size_t dirtyLow_ = SIZE_MAX, dirtyHigh_ = 0;
  std::uint32_t freeCount_ = 0;
  std::uint32_t hint_ = 2;
  std::unordered_map<std::uint64_t, std::shared_ptr<Node>> handles_;
  std::map<std::uint64_t, std::shared_ptr<Node>> nodes_;  // open files by their entry's place
  std::vector<std::shared_ptr<Node>> orphans_;             // removed while open
  std::uint64_t nextHandle_ = 1;
  std::unordered_map<std::uint32_t, std::shared_ptr<ParsedFolder>> parsed_;  // by first cluster
  std::size_t parsedBytes_ = 0;
};

int Engine::Load(std::uint64_t length) {
  length_ = length;
  std::vector<std::uint8_t> sector(512);
  if (length < 512) return -EINVAL;
  // The range lies wholly inside its source: an image never grows, a device holds no more.
  const std::optional<std::uint64_t> sourceBytes = SourceBytesNow(fd_);
  if (!sourceBytes || offset_ > *sourceBytes || length > *sourceBytes - offset_) return -ERANGE;
  if (!ReadAll(fd_, offset_, sector.data(), sector.size())) return -EIO;
  if (!ParseFatBootSector(sector.data(), &boot_)) return -EINVAL;
  bits_ = boot_.FatBits();
  if ((bits_ == 32) != boot_.fat32Layout) return -EINVAL;
  sectorBytes_ = boot_.bytesPerSector;
  clusterBytes_ = sectorBytes_ * boot_.sectorsPerCluster;
  const std::uint64_t clusters = boot_.ClusterCount();
  if (clusters == 0 || clusters > 0x0FFFFFF5ull) return -EIO;
  clusterCount_ = static_cast<std::uint32_t>(clusters);
  if (static_cast<std::uint64_t>(boot_.totalSectors) * sectorBytes_ > length) return -EIO;
  endMark_ = bits_ == 12 ? 0xFF8 : bits_ == 16 ? 0xFFF8 : 0x0FFFFFF8;
  fatStart_ = static_cast<std::uint64_t>(boot_.reservedSectors) * sectorBytes_;
  fatCopyBytes_ = static_cast<std::uint64_t>(boot_.fatSectors) * sectorBytes_;
  dataStart_ = boot_.DataStartSector() * sectorBytes_;
  // The part of each FAT copy that maps the volume's clusters.
  const std::uint64_t entries = clusters + 2;
  const std::uint64_t used = bits_ == 12 ? (entries * 3 + 1) / 2 : entries * (bits_ / 8);
  const std::uint64_t held = (used + sectorBytes_ - 1) / sectorBytes_ * sectorBytes_;
  if (held > fatCopyBytes_) return -EIO;  // more clusters than the FAT maps
  fat_.resize(held);
  if (!ReadVolume(fatStart_, fat_.data(), fat_.size())) return -EIO;
  dirtySectors_.assign(held / sectorBytes_, 0);
  fixedRoot_ = bits_ != 32;
  if (fixedRoot_) {
    rootStart_ = fatStart_ + static_cast<std::uint64_t>(boot_.fatCount) * fatCopyBytes_;
    rootBytes_ = boot_.rootEntries * 32;
  } else {
    rootCluster_ = boot_.rootCluster;
    if (!InRange(rootCluster_)) return -EIO;
  }
  for (std::uint32_t c = 2; c < clusterCount_ + 2; ++c)
    if (Get(c) == 0) ++freeCount_;
  // FAT32 keeps where the last allocation ended (FSInfo's next-free hint): new files go on from
  // there rather than into the first hole.
  if (bits_ == 32 && boot_.fsInfoSector) {
    std::vector<std::uint8_t> info(sectorBytes_);
    if (ReadVolume(static_cast<std::uint64_t>(boot_.fsInfoSector) * sectorBytes_, info.data(), info.size()) &&
        GetLe32(info.data()) == 0x41615252 && GetLe32(info.data() + 484) == 0x61417272 &&
        InRange(GetLe32(info.data() + 492)))
      hint_ = GetLe32(info.data() + 492);
  }
  return 0;
}

std::uint32_t Engine::Get(std::uint32_t c) const {
  if (bits_ == 12) {
    const std::size_t at = c + c / 2;
    const std::uint32_t v = fat_[at] | (fat_[at + 1] << 8);
    return c & 1 ? v >> 4 : v & 0x0FFF;
  }
  if (bits_ == 16) return GetLe16(fat_.data() + c * 2ull);
  return GetLe32(fat_.data() + c * 4ull) & 0x0FFFFFFF;
}

void Engine::Set(std::uint32_t c, std::uint32_t v) {
  const std::uint32_t before = Get(c);
  std::size_t at = 0, bytes = 0;
  if (bits_ == 12) {
    at = c + c / 2, bytes = 2;
    v &= 0x0FFF;
    if (c & 1) {
      fat_[at] = static_cast<std::uint8_t>((fat_[at] & 0x0F) | ((v << 4) & 0xF0));
      fat_[at + 1] = static_cast<std::uint8_t>(v >> 4);
    } else {
      fat_[at] = static_cast<std::uint8_t>(v);
      fat_[at + 1] = static_cast<std::uint8_t>((fat_[at + 1] & 0xF0) | ((v >> 8) & 0x0F));
    }
  } else if (bits_ == 16) {
    at = c * 2ull, bytes = 2;
    PutLe16(fat_.data() + at, static_cast<std::uint16_t>(v));
  } else {
    at = c * 4ull, bytes = 4;
    // The top four bits are reserved: kept as they are.
    PutLe32(fat_.data() + at, (GetLe32(fat_.data() + at) & 0xF0000000) | (v & 0x0FFFFFFF));
  }
  dirtySectors_[at / sectorBytes_] = 1;
  dirtySectors_[(at + bytes - 1) / sectorBytes_] = 1;
  dirtyLow_ = std::min<std::size_t>(dirtyLow_, at / sectorBytes_);
  dirtyHigh_ = std::max<std::size_t>(dirtyHigh_, (at + bytes - 1) / sectorBytes_ + 1);
  if (before == 0 && v != 0) --freeCount_;
  if (before != 0 && v == 0) ++freeCount_;
}

// A chain as a list of clusters; -EIO for a chain that leaves the volume, loops or holds a free
// or bad cluster.
int Engine::ReadChain(std::uint32_t first, std::vector<std::uint32_t>* chain) const {
  chain->clear();
  if (first == 0) return 0;
  std::uint32_t c = first;
  for (;;) {
    if (!InRange(c) || chain->size() >= clusterCount_) return -EIO;
    chain->push_back(c);
    const std::uint32_t next = Get(c);
    if (IsEnd(next)) return 0;
    c = next;
  }
}

// `count` free clusters, the first right after `after` where it is free, then next-fit from the
// hint; nothing is taken unless all are there. The clusters are linked in order, the last as
// the chain's end.
int Engine::Allocate(std::size_t count, std::uint32_t after, std::vector<std::uint32_t>* out) {
  out->clear();
  if (count == 0) return 0;
  if (count > freeCount_) return -ENOSPC;
  out->reserve(count);
  std::uint32_t c = InRange(after) && after + 1 < clusterCount_ + 2 && Get(after + 1) == 0 ? after + 1 : hint_;
  if (!InRange(c)) c = 2;
  for (std::uint64_t looked = 0; out->size() < count && looked < clusterCount_; ++looked) {
    if (Get(c) == 0) out->push_back(c);
    if (++c >= clusterCount_ + 2) c = 2;
  }
  if (out->size() < count) {  // a free count that the FAT does not bear out
    out->clear();
    return -EIO;
  }
  for (std::size_t i = 0; i < count; ++i) Set((*out)[i], i + 1 < count ? (*out)[i + 1] : 0x0FFFFFFF);
  hint_ = out->back() + 1 < clusterCount_ + 2 ? out->back() + 1 : 2;
  return 0;
}

void Engine::FreeChain(const std::vector<std::uint32_t>& chain, std::size_t from) {
  bool lastAllocation = false;  // the tail given back holds the last cluster allocated
  for (std::size_t i = from; i < chain.size(); ++i) {
    Set(chain[i], 0);
    lastAllocation = lastAllocation || chain[i] + 1 == hint_;
  }
  if (from > 0 && from <= chain.size()) Set(chain[from - 1], 0x0FFFFFFF);
  // A file cut down (a writer that sized it large first): the next allocation goes on right
  // after what it kept, so the next small file lies beside it.
  if (from > 0 && from < chain.size() && lastAllocation) hint_ = chain[from];
}

// Adds `count` clusters to a chain (linked after its last one).
int Engine::GrowChain(std::vector<std::uint32_t>* chain, std::uint32_t* first, std::size_t count) {
  std::vector<std::uint32_t> added;
  if (const int e = Allocate(count, chain->empty() ? 0 : chain->back(), &added)) return e;
  if (added.empty()) return 0;
  if (chain->empty())
    *first = added.front();
  else
    Set(chain->back(), added.front());
  chain->insert(chain->end(), added.begin(), added.end());
  return 0;
}

int Engine::LoadFolder(std::uint32_t first, Folder* folder) const {
  folder->first = first;
  folder->clusters.clear();
  if (first == 0) {
    if (!fixedRoot_) return -EIO;
    folder->fixedRoot = true;
    folder->bytes.resize(rootBytes_);
    return ReadVolume(rootStart_, folder->bytes.data(), rootBytes_) ? 0 : -EIO;
  }
  folder->fixedRoot = false;
  if (const int e = ReadChain(first, &folder->clusters)) return e;
  if (folder->clusters.size() * static_cast<std::uint64_t>(clusterBytes_) > kMaxFolderEntries * kEntryBytes)
    return -EIO;
  folder->bytes.resize(folder->clusters.size() * static_cast<std::size_t>(clusterBytes_));
  for (std::size_t i = 0; i < folder->clusters.size(); ++i)
    if (!ReadVolume(ClusterAt(folder->clusters[i]), folder->bytes.data() + i * clusterBytes_, clusterBytes_))
      return -EIO;
  return 0;
}

std::uint64_t Engine::EntryAt(const Folder& folder, std::size_t index) const {
  const std::uint64_t byte = index * kEntryBytes;
  if (folder.fixedRoot) return rootStart_ + byte;
  return ClusterAt(folder.clusters[byte / clusterBytes_]) + byte % clusterBytes_;
}

// Reads the folder's names into `parsed` (whose folder bytes are loaded), and where it ends.
void Engine::ParseSlots(ParsedFolder& parsed) const {
  Folder& folder = parsed.folder;
  std::u16string longName;
  int expected = 0;  // the next long entry's order number; 0 when none is being gathered
  std::uint8_t checksum = 0;
  std::size_t longStart = 0;
  parsed.end = folder.Count();
  for (std::size_t i = 0; i < folder.Count(); ++i) {
    const std::uint8_t* e = folder.Entry(i);
    if (e[0] == 0x00) {
      parsed.end = i;
      break;
    }
    if (e[0] == kEntryDeleted) {
      expected = 0;
      continue;
    }
    if (e[11] == kFatLongName) {
      const int order = e[0] & 0x1F;
      if (e[0] & 0x40) {
        expected = order;
        checksum = e[13];
        longStart = i;
        longName.assign(static_cast<std::size_t>(order) * 13, u'\0');
      } else if (expected == 0 || order != expected || e[13] != checksum) {
        expected = 0;
        continue;
      }
      if (order == 0 || order > 20) {
        expected = 0;
        continue;
      }
      static constexpr int kUnits[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
      for (int u = 0; u < 13; ++u)
        longName[static_cast<std::size_t>(order - 1) * 13 + static_cast<std::size_t>(u)] =
            static_cast<char16_t>(GetLe16(e + kUnits[u]));
      expected = order - 1;
      if (expected == 0) expected = -1;  // complete: the short entry comes next
      continue;
    }
    const bool haveLong = expected == -1 && ShortNameChecksum(e) == checksum;
    expected = 0;
    if ((e[11] & kFatVolumeLabel) && !(e[11] & kFatFolder)) continue;
    if (e[0] == '.' && (e[1] == ' ' || (e[1] == '.' && e[2] == ' '))) continue;
    parsed.Insert(MakeSlot(e, haveLong ? longStart : i, i, haveLong ? &longName : nullptr));
  }
}

// One name's slot: the short entry at `index`, the long name (up to its terminator) when the
// name has long entries from `firstIndex` on.
Slot Engine::MakeSlot(const std::uint8_t* shortEntry, std::size_t firstIndex, std::size_t index,
                      const std::u16string* longName) const {
  Slot slot;
  slot.index = index;
  slot.firstIndex = firstIndex;
  std::memcpy(slot.raw, shortEntry, kEntryBytes);
  slot.name = ShortNameText(shortEntry);
  slot.foldedShort = FoldCase(codepage::Utf8ToWideBytes(slot.name));
  if (longName) {
    const std::size_t end = longName->find(u'\0');
    std::wstring wide = codepage::FromUtf16(std::u16string_view(*longName).substr(0, end));
    slot.name = codepage::WideToUtf8Bytes(wide);
    slot.folded = FoldCase(wide);
  } else {
    slot.folded = slot.foldedShort;
  }
  return slot;
}

int Engine::Parse(std::uint32_t first, std::shared_ptr<ParsedFolder>* out) {
  if (const auto it = parsed_.find(first); it != parsed_.end()) {
    *out = it->second;
    return 0;
  }
  auto parsed = std::make_shared<ParsedFolder>();
  if (const int e = LoadFolder(first, &parsed->folder)) return e;
  ParseSlots(*parsed);
  parsedBytes_ += parsed->folder.bytes.size();
  parsed_[first] = parsed;
  *out = std::move(parsed);
  return 0;
}

std::uint32_t Engine::FirstCluster(const std::uint8_t* raw) const {
  std::uint32_t c = GetLe16(raw + 26);
  if (bits_ == 32) c |= static_cast<std::uint32_t>(GetLe16(raw + 20)) << 16;
  return c;
}

void Engine::SetFirstCluster(std::uint8_t* raw, std::uint32_t cluster) const {
  PutLe16(raw + 26, static_cast<std::uint16_t>(cluster));
  PutLe16(raw + 20, bits_ == 32 ? static_cast<std::uint16_t>(cluster >> 16) : 0);
}

int Engine::Resolve(const std::string& path, Place* place) {
  std::vector<std::string> parts;
  if (!SplitPath(path, &parts)) return -EINVAL;
  place->ancestors.clear();
  if (parts.empty()) {
    place->root = true;
    return 0;
  }
  place->root = false;
  std::uint32_t folder = fixedRoot_ ? 0 : rootCluster_;
  place->ancestors.push_back(0);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::shared_ptr<ParsedFolder> parsed;
    if (const int e = Parse(folder, &parsed)) return e;
    std::wstring name;
    if (const int e = CleanName(parts[i], &name)) return e == -ENAMETOOLONG ? e : -ENOENT;
    const Slot* slot = parsed->Named(FoldCase(name));
    if (!slot) return -ENOENT;
    place->slot = *slot;
    if (i + 1 == parts.size()) place->parent = parsed;
    if (i + 1 < parts.size()) {
      if (!slot->IsFolder()) return -ENOTDIR;
      folder = FirstCluster(slot->raw);
      if (!InRange(folder)) return -EIO;
      if (std::find(place->ancestors.begin(), place->ancestors.end(), folder) != place->ancestors.end()) return -EIO;
      place->ancestors.push_back(folder);
    }
  }
  return 0;
}

int Engine::ResolveParent(const std::string& path, std::shared_ptr<ParsedFolder>* parent, std::wstring* name,
                          std::vector<std::uint32_t>* ancestors) {
  std::vector<std::string> parts;
  if (!SplitPath(path, &parts)) return -EINVAL;
  if (parts.empty()) return -EINVAL;  // the root has no parent
  if (const int e = CleanName(parts.back(), name)) return e;
  std::string above;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) above += "/" + parts[i];
  Place place;
  if (const int e = Resolve(above, &place)) return e;
  std::uint32_t first = fixedRoot_ ? 0 : rootCluster_;
  ancestors->clear();
  if (!place.root) {
    if (!place.slot.IsFolder()) return -ENOTDIR;
    first = FirstCluster(place.slot.raw);
    if (!InRange(first)) return -EIO;
    *ancestors = place.ancestors;
    ancestors->push_back(first);
  }
  return Parse(first, parent);
}

int Engine::WriteEntries(const Folder& folder, std::size_t from, std::size_t count) {
  for (std::size_t i = from; i < from + count; ++i)
    if (const int e = WriteVolume(EntryAt(folder, i), folder.bytes.data() + i * kEntryBytes, kEntryBytes)) return e;
  return 0;
}

// A name's short entry changed in place (size, cluster, times, attributes): in the volume and in
// the parsed folder.
int Engine::PutEntry(ParsedFolder& parsed, std::size_t index, const std::uint8_t* raw) {
  std::memcpy(parsed.folder.Entry(index), raw, kEntryBytes);
  if (const auto it = parsed.slots.find(index); it != parsed.slots.end()) std::memcpy(it->second.raw, raw, kEntryBytes);
  return WriteEntries(parsed.folder, index, 1);
}

// The short name for a new entry in a folder (a "~N" tail where the basis is
// lossy or taken); *needLong when long entries must carry the name.
int Engine::MakeShortName(const ParsedFolder& parsed, const std::wstring& name, std::uint8_t* raw,
                          bool* needLong) {
  std::memset(raw, ' ', 11);
  auto taken = [&](const std::uint8_t* candidate) {
    return parsed.shortNames.count(std::string(reinterpret_cast<const char*>(candidate), 11)) != 0;
  };
  if (IsPlainShortName(name)) {
    const std::size_t dot = name.find(L'.');
    const std::wstring base = name.substr(0, dot);
    const std::wstring ext = dot == std::wstring::npos ? std::wstring() : name.substr(dot + 1);
    for (std::size_t i = 0; i < base.size(); ++i) raw[i] = static_cast<std::uint8_t>(base[i]);
    for (std::size_t i = 0; i < ext.size(); ++i) raw[8 + i] = static_cast<std::uint8_t>(ext[i]);
    *needLong = false;
    return taken(raw) ? -EEXIST : 0;
  }
  *needLong = true;
  std::wstring_view rest(name);
  bool lossy = false;
  while (!rest.empty() && rest.front() == L'.') rest.remove_prefix(1), lossy = true;
  const std::size_t dot = rest.rfind(L'.');
  std::vector<std::string> base = ShortChars(rest.substr(0, dot), &lossy);
  std::vector<std::string> ext;
  if (dot != std::wstring_view::npos) ext = ShortChars(rest.substr(dot + 1), &lossy);
  bool cut = false;
  std::string extBytes = Take(ext, 3, &cut);
  std::string baseBytes = Take(base, 8, &cut);
  if (cut) lossy = true;
  if (baseBytes.empty()) baseBytes = "_", lossy = true;
  std::memcpy(raw + 8, extBytes.data(), extBytes.size());
  if (!lossy) {
    std::memcpy(raw, baseBytes.data(), baseBytes.size());
    if (!taken(raw)) {
      if (static_cast<std::uint8_t>(raw[0]) == kEntryDeleted) raw[0] = 0x05;
      return 0;
    }
  }
  if (base.empty()) base.push_back("_");
  auto tryTail = [&](const std::vector<std::string>& stemChars, const std::string& tail) {
    bool unused = false;
    const std::string stem = Take(stemChars, 8 - tail.size(), &unused);
    std::memset(raw, ' ', 8);
    std::memcpy(raw, stem.data(), stem.size());
    std::memcpy(raw + stem.size(), tail.data(), tail.size());
    if (static_cast<std::uint8_t>(raw[0]) == kEntryDeleted) raw[0] = 0x05;
    return !taken(raw);
  };
  // "~1" to "~4" on the basis; then, as Windows does, two characters of it, four hex digits
  // from the long name and "~1".."~9", so many similar names do not try every number in turn.
  for (int n = 1; n <= 4; ++n)
    if (tryTail(base, "~" + std::to_string(n))) return 0;
  std::uint16_t hash = 0;
  for (const char16_t unit : codepage::ToUtf16(name)) hash = static_cast<std::uint16_t>(hash * 37 + unit);
  for (int round = 0; round < 64; ++round, hash = static_cast<std::uint16_t>(hash * 31 + 7)) {
    bool unused = false;
    std::vector<std::string> stem;
    for (const auto& c : base) {
      if (Take(stem, 2, &unused).size() + c.size() > 2) break;
      stem.push_back(c);
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4) stem.emplace_back(1, kHex[(hash >> shift) & 0xF]);
    for (int n = 1; n <= 9; ++n)
      if (tryTail(stem, "~" + std::to_string(n))) return 0;
  }
  for (int n = 5; n < 1000000; ++n)
    if (tryTail(base, "~" + std::to_string(n))) return 0;
  return -ENOSPC;
}

// Puts a name (its long entries when needed, then `shortEntry` whose name part is made here)
// into the first free run of the folder, growing the folder by zeroed clusters when it has
// none; the parsed folder learns the new name.
int Engine::AddEntry(ParsedFolder& parsed, const std::wstring& name, const std::uint8_t* shortEntry,
                     std::uint64_t* entryAt, std::size_t* index) {
  if (parsed.Named(FoldCase(name))) return -EEXIST;
  Folder& folder = parsed.folder;
  std::uint8_t entry[kEntryBytes];
  std::memcpy(entry, shortEntry, kEntryBytes);
  bool needLong = false;
  if (const int e = MakeShortName(parsed, name, entry, &needLong)) return e;
  entry[12] = 0;  // no lower-case flags: a name in other case has long entries
  const std::u16string units = codepage::ToUtf16(name);
  const std::size_t longCount = needLong ? (units.size() + 12) / 13 : 0;
  const std::size_t need = longCount + 1;
  if (need > kMaxRun) return -ENAMETOOLONG;

  // The first run of `need` free entries (deleted ones, and everything from the end mark on),
  // searched from where one can begin.
  std::size_t start = 0, run = 0;
  for (std::size_t i = parsed.noRunBefore[need]; i < folder.Count() && run < need; ++i) {
    if (i >= parsed.end || folder.Entry(i)[0] == kEntryDeleted) {
      if (run++ == 0) start = i;
    } else {
      run = 0;
    }
  }
  if (run < need) {
    // The run reaches the folder's end (or there is none): new zeroed clusters carry it on.
    if (run == 0) start = folder.Count();
    if (folder.fixedRoot) return -ENOSPC;
    const std::size_t perCluster = clusterBytes_ / kEntryBytes;
    const std::size_t add = (need - run + perCluster - 1) / perCluster;
    if (folder.Count() + add * perCluster > kMaxFolderEntries) return -ENOSPC;
    std::vector<std::uint32_t> added;
    if (const int e = Allocate(add, folder.clusters.back(), &added)) return e;
    const std::vector<std::uint8_t> zeros(clusterBytes_, 0);
    for (const std::uint32_t c : added)
      if (const int e = WriteVolume(ClusterAt(c), zeros.data(), zeros.size())) {
        FreeChain(added, 0);
        return e;
      }
    Set(folder.clusters.back(), added.front());
    folder.clusters.insert(folder.clusters.end(), added.begin(), added.end());
    folder.bytes.resize(folder.bytes.size() + add * clusterBytes_, 0);
    parsedBytes_ += add * clusterBytes_;
  }
  parsed.noRunBefore[need] = start;
  // Entries used past the end mark: the one after them must still read as the end.
  if (start + need > parsed.end) {
    if (start + need < folder.Count()) {
      std::uint8_t* after = folder.Entry(start + need);
      if (after[0] != 0x00) {
        std::memset(after, 0, kEntryBytes);
        if (const int e = WriteEntries(folder, start + need, 1)) return e;
      }
    }
    parsed.end = start + need;
  }
  const std::uint8_t sum = ShortNameChecksum(entry);
  for (std::size_t k = 0; k < longCount; ++k) {
    const std::size_t order = longCount - k;  // physical order: last part first
    std::uint8_t* e = folder.Entry(start + k);
    std::memset(e, 0, kEntryBytes);
    e[0] = static_cast<std::uint8_t>(order | (k == 0 ? 0x40 : 0));
    e[11] = kFatLongName;
    e[13] = sum;
    static constexpr int kUnits[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (std::size_t u = 0; u < 13; ++u) {
      const std::size_t at = (order - 1) * 13 + u;
      const std::uint16_t unit = at < units.size() ? units[at] : at == units.size() ? 0x0000 : 0xFFFF;
      PutLe16(e + kUnits[u], unit);
    }
  }
  std::memcpy(folder.Entry(start + longCount), entry, kEntryBytes);
  parsed.Insert(MakeSlot(entry, start, start + longCount, needLong ? &units : nullptr));
  if (const int e = WriteEntries(folder, start, need)) return e;
  *entryAt = EntryAt(folder, start + longCount);
  *index = start + longCount;
  return 0;
}

int Engine::DeleteSlot(ParsedFolder& parsed, const Slot& slot) {
  const Slot gone = slot;  // `slot` may be the parsed folder's own
  parsed.Erase(gone);
  return WriteEntries(parsed.folder, gone.firstIndex, gone.index - gone.firstIndex + 1);
}

bool Engine::FolderEmpty(std::uint32_t first, int* error) const {
  Folder folder;
  if ((*error = LoadFolder(first, &folder))) return false;
  for (std::size_t i = 0; i < folder.Count(); ++i) {
    const std::uint8_t* e = folder.Entry(i);
    if (e[0] == 0x00) break;
    if (e[0] == kEntryDeleted || e[11] == kFatLongName) continue;
    if (e[0] == '.' && (e[1] == ' ' || (e[1] == '.' && e[2] == ' '))) continue;
    return false;
  }
  return true;
}

FatEntryInfo Engine::Info(const Slot& slot) const {
  FatEntryInfo info;
  info.name = slot.name;
  info.folder = slot.IsFolder();
  info.attributes = slot.raw[11];
  info.size = info.folder ? 0 : GetLe32(slot.raw + 28);
  info.created = FromFatTime(GetLe16(slot.raw + 16), GetLe16(slot.raw + 14), slot.raw[13]);
  info.modified = FromFatTime(GetLe16(slot.raw + 24), GetLe16(slot.raw + 22));
  info.accessed = FromFatTime(GetLe16(slot.raw + 18), 0);
  return info;
}

int Engine::Stat(const std::string& path, FatEntryInfo* info) {
  TrimParsed();
  Place place;
  if (const int e = Resolve(path, &place)) return e;
  if (place.root) {
    *info = FatEntryInfo{};
    info->folder = true;
    info->attributes = kFatFolder;
    return 0;
  }
  *info = Info(place.slot);
  info->place = EntryAt(place.parent->folder, place.slot.index);
  if (const auto node = NodeAt(info->place)) {
    info->size = node->size;
    if (node->dirty) info->modified = node->modified;
  }
  return 0;
}

int Engine::List(const std::string& path, std::vector<FatEntryInfo>* entries) {
  TrimParsed();
  Place place;
  if (const int e = Resolve(path, &place)) return e;
  std::uint32_t first = fixedRoot_ ? 0 : rootCluster_;
  if (!place.root) {
    if (!place.slot.IsFolder()) return -ENOTDIR;
    first = FirstCluster(place.slot.raw);
    if (!InRange(first)) return -EIO;
  }
  std::shared_ptr<ParsedFolder> parsed;
  if (const int e = Parse(first, &parsed)) return e;
  entries->clear();
  entries->reserve(parsed->slots.size());
  for (const auto& [index, slot] : parsed->slots) {
    entries->push_back(Info(slot));
    entries->back().place = EntryAt(parsed->folder, slot.index);
    if (const auto node = NodeAt(entries->back().place)) {
      entries->back().size = node->size;
      if (node->dirty) entries->back().modified = node->modified;
    }
  }
  return 0;
}

int Engine::MakeFolder(const std::string& path) {
  TrimParsed();
  if (readOnly_) return -EROFS;
  std::shared_ptr<ParsedFolder> parent;
  std::wstring name;
  std::vector<std::uint32_t> ancestors;
  if (const int e = ResolveParent(path, &parent, &name, &ancestors)) return e;
  if (parent->Named(FoldCase(name))) return -EEXIST;
  std::vector<std::uint32_t> cluster;
  if (const int e = Allocate(1, 0, &cluster)) return e;
  std::uint8_t entry[kEntryBytes];
  NewEntry(entry, kFatFolder);
  SetFirstCluster(entry, cluster[0]);
  // The new folder's own cluster: "." and "..", the rest zeros.
  std::vector<std::uint8_t> bytes(clusterBytes_, 0);
  std::memcpy(bytes.data(), entry, kEntryBytes);
  std::memset(bytes.data(), ' ', 11);
  bytes[0] = '.';
  std::memcpy(bytes.data() + kEntryBytes, entry, kEntryBytes);
  std::memset(bytes.data() + kEntryBytes, ' ', 11);
  bytes[kEntryBytes] = '.', bytes[kEntryBytes + 1] = '.';
  SetFirstCluster(bytes.data() + kEntryBytes,
                  parent->folder.fixedRoot || parent->folder.first == rootCluster_ ? 0 : parent->folder.first);
  Forget(cluster[0]);
  if (const int e = WriteVolume(ClusterAt(cluster[0]), bytes.data(), bytes.size())) {
    FreeChain(cluster, 0);
    return e;
  }
  std::uint64_t at = 0;
  std::size_t index = 0;
  if (const int e = AddEntry(*parent, name, entry, &at, &index)) {
    FreeChain(cluster, 0);
    return e;
  }
  return 0;
}

int Engine::RemoveFolder(const std::string& path) {
  TrimParsed();
  if (readOnly_) return -EROFS;
  Place place;
  if (const int e = Resolve(path, &place)) return e;
  if (place.root) return -EBUSY;
  if (!place.slot.IsFolder()) return -ENOTDIR;
  const std::uint32_t first = FirstCluster(place.slot.raw);
  if (!InRange(first)) return -EIO;
  int error = 0;
  if (!FolderEmpty(first, &error)) return error ? error : -ENOTEMPTY;
  std::vector<std::uint32_t> chain;
  if (const int e = ReadChain(first, &chain)) return e;
  if (const int e = DeleteSlot(*place.parent, place.slot)) return e;
  Forget(first);
  FreeChain(chain, 0);
  return 0;
}

int Engine::Remove(const std::string& path) {
  TrimParsed();
  if (readOnly_) return -EROFS;
  Place place;
  if (const int e = Resolve(path, &place)) return e;
  if (place.root || place.slot.IsFolder()) return -EISDIR;
  const std::uint64_t at = EntryAt(place.parent->folder, place.slot.index);
  if (const auto node = NodeAt(at)) {
    if (const int e = DeleteSlot(*place.parent, place.slot)) return e;
    // Its clusters stay taken until the last handle closes.
    node->removed = true;
    nodes_.erase(at);
    orphans_.push_back(node);
    return 0;
  }
  std::vector<std::uint32_t> chain;
  if (const int e = ReadChain(FirstCluster(place.slot.raw), &chain)) return e;
  if (const int e = DeleteSlot(*place.parent, place.slot)) return e;
  FreeChain(chain, 0);
  return 0;
}

int Engine::Rename(const std::string& from, const std::string& to) {
  TrimParsed();
  if (readOnly_) return -EROFS;
  Place source;
  if (const int e = Resolve(from, &source)) return e;
  if (source.root) return -EINVAL;
  std::shared_ptr<ParsedFolder> target;
  std::wstring name;
  std::vector<std::uint32_t> ancestors;
  if (const int e = ResolveParent(to, &target, &name, &ancestors)) return e;
  const bool sameFolder = target->folder.first == source.parent->folder.first;
  if (sameFolder) target = source.parent;  // one parsed folder, whatever the cache did meanwhile
  ParsedFolder& s = *source.parent;
  ParsedFolder& t = *target;
  const bool folder = source.slot.IsFolder();
  const std::uint32_t first = FirstCluster(source.slot.raw);
  if (folder) {
    if (!InRange(first)) return -EIO;
    if (t.folder.first == first || std::find(ancestors.begin(), ancestors.end(), first) != ancestors.end())
      return -EINVAL;
  }
  const std::uint64_t sourceAt = EntryAt(s.folder, source.slot.index);
  // The names that go: taken out of the parsed folder first (their entries free in memory),
  // written only once the new name is in; put back as they were when it does not fit.
  std::optional<Slot> replaced;
  std::shared_ptr<Node> replacedNode;
  std::vector<std::uint32_t> replacedChain;
  if (const Slot* existing = t.Named(FoldCase(name))) {
    const std::uint64_t existingAt = EntryAt(t.folder, existing->index);
    if (existingAt == sourceAt) {
      if (existing->name == codepage::WideToUtf8Bytes(name)) return 0;  // the same name
    } else {
      // Replaced: a file by a file, an empty folder by a folder.
      if (existing->IsFolder() && !folder) return -EISDIR;
      if (!existing->IsFolder() && folder) return -ENOTDIR;
      if (existing->IsFolder()) {
        int error = 0;
        const std::uint32_t oldFirst = FirstCluster(existing->raw);
        if (!InRange(oldFirst)) return -EIO;
        if (!FolderEmpty(oldFirst, &error)) return error ? error : -ENOTEMPTY;
      }
      replacedNode = NodeAt(existingAt);
      if (!replacedNode)
        if (const int e = ReadChain(FirstCluster(existing->raw), &replacedChain)) return e;
      replaced = *existing;
    }
  }
  // The entry as it stands (an open file's size and first cluster included), under its new name.
  const auto node = NodeAt(sourceAt);
  if (node)
    if (const int e = WriteNodeEntry(*node)) return e;
  std::uint8_t entry[kEntryBytes];
  std::memcpy(entry, s.folder.Entry(source.slot.index), kEntryBytes);
  // Taken out of the target: the replaced name, and the old name itself in the same folder (so
  // a change of case alone finds no clash).
  std::vector<std::pair<Slot, std::vector<std::uint8_t>>> out;
  auto takeOut = [&](const Slot& slot) {
    const std::uint8_t* bytes = t.folder.Entry(slot.firstIndex);
    out.emplace_back(slot, std::vector<std::uint8_t>(bytes, bytes + (slot.index - slot.firstIndex + 1) * kEntryBytes));
    t.Erase(slot);
  };
  if (replaced) takeOut(*replaced);
  if (sameFolder) takeOut(source.slot);
  std::uint64_t at = 0;
  std::size_t index = 0;
  if (const int e = AddEntry(t, name, entry, &at, &index)) {
    for (auto& [slot, bytes] : out) {
      std::memcpy(t.folder.Entry(slot.firstIndex), bytes.data(), bytes.size());
      t.Insert(slot);
    }
    return e;
  }
  // Entries of the old names that the new one did not take are written as free.
  int result = 0;
  for (const auto& [slot, bytes] : out)
    for (std::size_t i = slot.firstIndex; i <= slot.index; ++i)
      if (t.folder.Entry(i)[0] == kEntryDeleted)
        if (const int e = WriteEntries(t.folder, i, 1)) result = e;
  if (replaced) {
    if (replacedNode) {
      replacedNode->removed = true;
      nodes_.erase(replacedNode->entryAt);
      orphans_.push_back(replacedNode);
    } else {
      if (replaced->IsFolder()) Forget(FirstCluster(replaced->raw));
      FreeChain(replacedChain, 0);
    }
  }
  if (!sameFolder)
    if (const int e = DeleteSlot(s, source.slot)) result = e;
  if (node) {
    nodes_.erase(sourceAt);
    node->entryAt = at;
    node->folder = t.folder.first;
    node->index = index;
    nodes_[at] = node;
  }
  if (folder && !sameFolder) {
    // ".." follows the folder to its new parent (0 for the root).
    std::shared_ptr<ParsedFolder> moved;
    if (const int e = Parse(first, &moved)) return e;
    if (moved->folder.Count() >= 2) {
      std::uint8_t dotdot[kEntryBytes];
      std::memcpy(dotdot, moved->folder.Entry(1), kEntryBytes);
      if (dotdot[0] == '.' && dotdot[1] == '.') {
        SetFirstCluster(dotdot, t.folder.fixedRoot || t.folder.first == rootCluster_ ? 0 : t.folder.first);
        if (const int e = PutEntry(*moved, 1, dotdot)) return e;
      }
    }
  }
  return result;
}

int Engine::SetTimes(const std::string& path, std::optional<std::int64_t> accessed,
                     std::optional<std::int64_t> modified) {
  TrimParsed();
  if (readOnly_) return -EROFS;
  Place place;
  if (const int e = Resolve(path, &place)) return e;
  if (place.root) return 0;  // the root keeps no times
  const auto node = NodeAt(EntryAt(place.parent->folder, place.slot.index));
  if (node)
    if (const int e = WriteNodeEntry(*node)) return e;
  std::uint8_t entry[kEntryBytes];
  std::memcpy(entry, place.parent->folder.Entry(place.slot.index), kEntryBytes);
  std::uint16_t date = 0, time = 0;
  if (accessed) {
    ToFatTime(*accessed, &date, &time);
    PutLe16(entry + 18, date);
  }
  if (modified) {
    ToFatTime(*modified, &date, &time);
    PutLe16(entry + 22, time);
    PutLe16(entry + 24, date);
  }
  return PutEntry(*place.parent, place.slot.index, entry);
}

int Engine::SetAttributes(const std::string& path, std::uint8_t attributes) {
  TrimParsed();
  if (readOnly_) return -EROFS;
  Place place;
  if (const int e = Resolve(path, &place)) return e;
  if (place.root) return -EINVAL;
  std::uint8_t entry[kEntryBytes];
  std::memcpy(entry, place.parent->folder.Entry(place.slot.index), kEntryBytes);
  entry[11] = static_cast<std::uint8_t>((entry[11] & ~kAttrChangeable) | (attributes & kAttrChangeable));
  return PutEntry(*place.parent, place.slot.index, entry);
}

int Engine::Resize(const std::string& path, std::uint64_t size) {
  if (readOnly_) return -EROFS;
  std::uint64_t handle = 0;
  if (const int e = OpenFile(path, false, false, &handle)) return e;
  const int e = ResizeOpen(handle, size);
  const int c = Close(handle);
  return e ? e : c;
}

std::shared_ptr<Node> Engine::OpenNode(const Place& place, int* error) {
  const std::uint64_t entryAt = EntryAt(place.parent->folder, place.slot.index);
  if (auto node = NodeAt(entryAt)) return node;
  auto node = std::make_shared<Node>();
  node->entryAt = entryAt;
  node->folder = place.parent->folder.first;
  node->index = place.slot.index;
  node->first = FirstCluster(place.slot.raw);
  node->size = GetLe32(place.slot.raw + 28);
  if ((*error = ReadChain(node->first, &node->chain))) return nullptr;
  if (node->chain.size() * static_cast<std::uint64_t>(clusterBytes_) < node->size) {
    *error = -EIO;  // a size the chain cannot hold
    return nullptr;
  }
  nodes_[entryAt] = node;
  return node;
}

int Engine::OpenFile(const std::string& path, bool create, bool exclusive, std::uint64_t* handle) {
  TrimParsed();
  Place place;
  int e = Resolve(path, &place);
  std::shared_ptr<Node> node;
  if (e == -ENOENT && create) {
    if (readOnly_) return -EROFS;
    std::shared_ptr<ParsedFolder> parent;
    std::wstring name;
    std::vector<std::uint32_t> ancestors;
    if ((e = ResolveParent(path, &parent, &name, &ancestors))) return e;
    std::uint8_t entry[kEntryBytes];
    NewEntry(entry, kFatArchive);
    std::uint64_t at = 0;
    std::size_t index = 0;
    if ((e = AddEntry(*parent, name, entry, &at, &index))) return e;
    node = std::make_shared<Node>();
    node->entryAt = at;
    node->folder = parent->folder.first;
    node->index = index;
    nodes_[at] = node;
  } else if (e) {
    return e;
  } else {
    if (place.root || place.slot.IsFolder()) return -EISDIR;
    if (create && exclusive) return -EEXIST;
    if ((node = OpenNode(place, &e)) == nullptr) return e;
  }
  ++node->handles;
  *handle = nextHandle_++;
  handles_[*handle] = node;
  return 0;
}

// Where [at, at + size) of a file whose clusters are all there lies in the source: one run per
// stretch of consecutive clusters.
int Engine::MapRuns(const Node& node, std::uint64_t at, std::size_t size, std::vector<FatRun>* runs) const {
  runs->clear();
  std::size_t done = 0;
  while (done < size) {
    const std::uint64_t position = at + done;
    std::size_t index = static_cast<std::size_t>(position / clusterBytes_);
    const std::uint64_t within = position % clusterBytes_;
    if (index >= node.chain.size()) return -EIO;
    std::uint64_t runBytes = clusterBytes_ - within;
    while (runBytes < size - done && index + 1 < node.chain.size() &&
           node.chain[index + 1] == node.chain[index] + 1) {
      ++index;
      runBytes += clusterBytes_;
    }
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(runBytes, size - done));
    const std::uint64_t volumeAt = ClusterAt(node.chain[position / clusterBytes_]) + within;
    if (volumeAt > length_ || piece > length_ - volumeAt) return -EIO;
    runs->push_back({offset_ + volumeAt, piece});
    done += piece;
  }
  return 0;
}

// Writes [at, at + size) of a file whose clusters are all there: one system call per run.
int Engine::WriteRuns(const Node& node, std::uint64_t at, std::size_t size, const std::uint8_t* data) {
  std::vector<FatRun> runs;
  if (const int e = MapRuns(node, at, size, &runs)) return e;
  for (const FatRun& run : runs) {
    if (const int e = WriteAll(fd_, run.at, data, run.bytes)) return e;
    data += run.bytes;
  }
  return 0;
}

int Engine::ReadRuns(const std::vector<FatRun>& runs, void* buffer) const {
  // An image deleted or cut short, or a device pulled, since the volume was opened reads as gone:
  // never the bytes a deleted image's inode still holds.
  std::uint64_t end = 0;
  for (const FatRun& run : runs) end = std::max<std::uint64_t>(end, run.at + run.bytes);
  if (end > 0)
    if (const int gone = SourceStillHolds(fd_, end)) return -gone;
  auto* p = static_cast<std::uint8_t*>(buffer);
  for (const FatRun& run : runs) {
    if (!ReadAll(fd_, run.at, p, run.bytes))
      return SourceStillHolds(fd_, run.at + run.bytes) == kDeviceGone ? -kDeviceGone : -EIO;
    p += run.bytes;
  }
  return 0;
}

int Engine::ZeroRange(const Node& node, std::uint64_t from, std::uint64_t to) {
  static const std::vector<std::uint8_t> zeros(1 << 20, 0);
  while (from < to) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(to - from, zeros.size()));
    if (const int e = WriteRuns(node, from, piece, zeros.data())) return e;
    from += piece;
  }
  return 0;
}

// Grows (clusters linked, the new bytes zeroed) or shrinks (the tail freed) an open file.
int Engine::SetSize(Node& node, std::uint64_t size) {
  if (size > kMaxFileSize) return -EFBIG;
  const std::size_t need = static_cast<std::size_t>((size + clusterBytes_ - 1) / clusterBytes_);
  if (size > node.size) {
    const std::size_t had = node.chain.size();
    if (need > had)
      if (const int e = GrowChain(&node.chain, &node.first, need - had)) return e;
    if (const int e = ZeroRange(node, node.size, size)) return e;
  } else if (need < node.chain.size()) {
    FreeChain(node.chain, need);
    node.chain.resize(need);
    if (need == 0) node.first = 0;
  }
  node.size = size;
  node.dirty = true;
  node.modified = Time64Now();
  return 0;
}

int Engine::WriteNodeEntry(Node& node) {
  if (!node.dirty || node.removed) return 0;
  std::shared_ptr<ParsedFolder> parsed;
  if (const int e = Parse(node.folder, &parsed)) return e;
  if (node.index >= parsed->folder.Count() || EntryAt(parsed->folder, node.index) != node.entryAt) return -EIO;
  std::uint8_t entry[kEntryBytes];
  std::memcpy(entry, parsed->folder.Entry(node.index), kEntryBytes);
  SetFirstCluster(entry, node.first);
  PutLe32(entry + 28, static_cast<std::uint32_t>(node.size));
  std::uint16_t date = 0, time = 0;
  ToFatTime(node.modified, &date, &time);
  PutLe16(entry + 22, time);
  PutLe16(entry + 24, date);
  PutLe16(entry + 18, date);
  entry[11] |= kFatArchive;
  if (const int e = PutEntry(*parsed, node.index, entry)) return e;
  node.dirty = false;
  return 0;
}

int Engine::MapRead(std::uint64_t handle, std::uint64_t offset, std::size_t size, std::vector<FatRun>* runs) {
  runs->clear();
  const auto it = handles_.find(handle);
  if (it == handles_.end()) return -EINVAL;
  const Node& node = *it->second;
  if (offset >= node.size) return 0;
  return MapRuns(node, offset, static_cast<std::size_t>(std::min<std::uint64_t>(size, node.size - offset)), runs);
}

int Engine::Read(std::uint64_t handle, std::uint64_t offset, void* buffer, std::size_t size, std::size_t* done) {
  *done = 0;
  std::vector<FatRun> runs;
  if (const int e = MapRead(handle, offset, size, &runs)) return e;
  if (const int e = ReadRuns(runs, buffer)) return e;
  for (const FatRun& run : runs) *done += run.bytes;
  return 0;
}

int Engine::Write(std::uint64_t handle, std::uint64_t offset, const void* data, std::size_t size) {
  if (readOnly_) return -EROFS;
  const auto it = handles_.find(handle);
  if (it == handles_.end()) return -EINVAL;
  Node& node = *it->second;
  if (size == 0) return 0;
  if (offset > kMaxFileSize || size > kMaxFileSize - offset) return -EFBIG;
  const std::uint64_t end = offset + size;
  if (end > node.size) {
    // Clusters first (all or none), then the gap before the new bytes zeroed.
    const std::size_t need = static_cast<std::size_t>((end + clusterBytes_ - 1) / clusterBytes_);
    if (need > node.chain.size())
      if (const int e = GrowChain(&node.chain, &node.first, need - node.chain.size())) return e;
    if (offset > node.size)
      if (const int e = ZeroRange(node, node.size, offset)) return e;
  }
  if (const int e = WriteRuns(node, offset, size, static_cast<const std::uint8_t*>(data))) return e;
  node.size = std::max(node.size, end);
  node.dirty = true;
  node.modified = Time64Now();
  return 0;
}

int Engine::ResizeOpen(std::uint64_t handle, std::uint64_t size) {
  if (readOnly_) return -EROFS;
  const auto it = handles_.find(handle);
  if (it == handles_.end()) return -EINVAL;
  return SetSize(*it->second, size);
}

void Engine::ReleaseNode(const std::shared_ptr<Node>& node) {
  if (node->removed) {
    FreeChain(node->chain, 0);
    orphans_.erase(std::remove(orphans_.begin(), orphans_.end(), node), orphans_.end());
  } else {
    nodes_.erase(node->entryAt);
  }
}

int Engine::Close(std::uint64_t handle) {
  TrimParsed();
  const auto it = handles_.find(handle);
  if (it == handles_.end()) return -EINVAL;
  const std::shared_ptr<Node> node = it->second;
  handles_.erase(it);
  if (--node->handles > 0) return 0;
  const int e = readOnly_ ? 0 : WriteNodeEntry(*node);
  ReleaseNode(node);
  return e;
}

int Engine::Flush() {
  TrimParsed();
  if (readOnly_) return 0;
  int result = 0;
  for (auto& [at, node] : nodes_)
    if (const int e = WriteNodeEntry(*node)) result = e;
  // Files removed while open have no entry: on the volume their clusters are free (in memory
  // they stay taken until the last handle closes).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> held;
  for (const auto& node : orphans_)
    for (const std::uint32_t c : node->chain) held.emplace_back(c, Get(c));
  const std::uint32_t freeInMemory = freeCount_;
  for (const auto& [c, value] : held) Set(c, 0);
  const std::size_t low = dirtyLow_, high = std::min(dirtyHigh_, dirtySectors_.size());
  dirtyLow_ = SIZE_MAX, dirtyHigh_ = 0;
  for (std::size_t s = low; s < high;) {
    if (!dirtySectors_[s]) {
      ++s;
      continue;
    }
    std::size_t end = s;
    while (end < high && dirtySectors_[end]) ++end;
    const std::uint64_t at = static_cast<std::uint64_t>(s) * sectorBytes_;
    const std::size_t bytes = (end - s) * sectorBytes_;
    int failed = 0;
    for (std::uint32_t copy = 0; copy < boot_.fatCount; ++copy)
      if (const int e = WriteVolume(fatStart_ + copy * fatCopyBytes_ + at, fat_.data() + at, bytes)) failed = e;
    if (!failed)
      std::fill(dirtySectors_.begin() + static_cast<std::ptrdiff_t>(s),
                dirtySectors_.begin() + static_cast<std::ptrdiff_t>(end), 0);
    else
      result = failed, dirtyLow_ = std::min(dirtyLow_, s), dirtyHigh_ = std::max(dirtyHigh_, end);
    s = end;
  }
  const std::uint32_t freeOnDisk = freeCount_;
  for (const auto& [c, value] : held) Set(c, value);  // marks those sectors again for the next flush
  freeCount_ = freeInMemory;
  if (bits_ == 32 && boot_.fsInfoSector) {
    std::vector<std::uint8_t> info(sectorBytes_);
    const std::uint64_t at = static_cast<std::uint64_t>(boot_.fsInfoSector) * sectorBytes_;
    if (!ReadVolume(at, info.data(), info.size())) return -EIO;
    if (GetLe32(info.data()) == 0x41615252 && GetLe32(info.data() + 484) == 0x61417272) {
      PutLe32(info.data() + 488, freeOnDisk);
      PutLe32(info.data() + 492, hint_);
      if (const int e = WriteVolume(at + 488, info.data() + 488, 8)) result = e;
    }
  }
  return result;
}

}  // namespace

std::unique_ptr<FatFileSystem> FatFileSystem::Open(int fd, std::uint64_t offset, std::uint64_t length,
                                                   bool readOnly, int* error) {
  auto engine = std::make_unique<Engine>(fd, offset, readOnly);
  const int e = engine->Load(length);
  if (error) *error = e;
  if (e) return nullptr;
  return engine;
}

}  // namespace platform::disk
