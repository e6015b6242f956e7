/*
 * Derives the volume list from the disks' partition tables, read anew at every call. ListVolumes
 * reads each device's table through its backend, skips Microsoft reserved and beyond-disk entries,
 * numbers the rest, and names each with a GUID hashed from what identifies it on its disk. The
 * Find functions each rescan through ListVolumes and return the first match, so their numbers and
 * GUIDs agree with it. FindPartitionDevice also reaches partitions that got no volume. ReadTable
 * logs each distinct table problem once per process.
 */
#include "platform/disk/Volumes.h"

#include <cstring>
#include <mutex>
#include <set>

#include "platform/codepage/CodePage.h"
#include "platform/core/LogSink.h"

#include "platform/disk/Backend.h"
#include "platform/disk/Disks.h"
#include "platform/disk/PartitionTableReader.h"
#include "platform/fs/PathMap.h"

namespace platform::disk {

namespace {

// A 128-bit name from a text (two FNV-1a runs), shaped as a version-5-style GUID.
GUID nameGuid(const std::string& key) {
  // Runs FNV-1a over the key's bytes from seed h. The second run is seeded with the first run's
  // result mixed in, so b depends on a as well as on the key.
  auto fnv = [&](std::uint64_t h) {
    for (unsigned char c : key) {
      h ^= c;
      h *= 0x100000001B3ull;
    }
    return h;
  };
  const std::uint64_t a = fnv(0xCBF29CE484222325ull), b = fnv(0x84222325CBF29CE4ull ^ a);
  GUID g;
  g.Data1 = static_cast<DWORD>(a >> 32);
  g.Data2 = static_cast<WORD>(a >> 16);
  // Keeps 12 bits of a and sets the version nibble to 5. The Data4[0] step below sets the variant
  // bits to binary 10.
  g.Data3 = static_cast<WORD>((a & 0x0FFF) | 0x5000);
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<BYTE>(b >> (56 - 8 * i));
  g.Data4[0] = static_cast<BYTE>((g.Data4[0] & 0x3F) | 0x80);
  return g;
}

// Widens byte by byte, which fits ASCII text such as GUID text.
std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

bool isMsr(const Partition& p) { return std::memcmp(&p.typeGuid, &gpt_type::kMicrosoftReserved, sizeof(GUID)) == 0; }

// What the reader passed over goes into the log, once a process for each disk and problem (tables
// are read at every call).
void logProblems(const Device& device, const PartitionTable& table) {
  if (table.problems.empty()) return;
  static std::mutex lock;
  static std::set<std::string> logged;
  std::lock_guard<std::mutex> hold(lock);
  for (const std::string& problem : table.problems) {
    const std::string text = "disk " + std::to_string(device.number) + " (" + device.path.string() + "): " + problem;
    // insert fails for a text already logged in this process, so a damaged table that is reread at
    // every call warns only once.
    if (!logged.insert(text).second) continue;
    const std::wstring wideText = codepage::Utf8ToWideBytes(text);
    log::Write({__FILE__, __LINE__, __func__, log::Level::Warn, wideText});
  }
}

}  // namespace

std::wstring Volume::GuidName() const { return L"\\\\?\\Volume{" + wide(GuidText(guid)) + L"}\\"; }
std::wstring Volume::DevicePath() const { return L"\\Device\\HarddiskVolume" + std::to_wstring(volumeNumber); }

std::optional<PartitionTable> ReadTable(const Device& device) {
  auto backend = OpenBackend(device, false, nullptr);
  if (!backend) return std::nullopt;
  PartitionTable table = ReadPartitionTable(
      [&](ULONGLONG o, void* b, std::size_t n) { return backend->Read(o, b, n); }, device.geometry);
  logProblems(device, table);
  return table;
}

std::vector<Volume> ListVolumes() {
  std::vector<Volume> out;
  DWORD volumeNumber = 0;
  for (const Device& device : ListDevices()) {
    const auto table = ReadTable(device);
    if (!table) continue;
    DWORD partitionNumber = 0;
    for (const Partition* p : table->DataPartitions()) {
      // Counted before the skips, so a skipped reserved or beyond-disk partition still takes its
      // partition number. volumeNumber counts only the partitions that are served.
      ++partitionNumber;
      if (table->style == TableStyle::Gpt && isMsr(*p)) continue;
      if (p->beyondDisk) continue;  // never served
      Volume v;
      v.diskNumber = device.number;
      v.partitionNumber = partitionNumber;
      v.volumeNumber = ++volumeNumber;
      v.style = table->style;
      v.partition = *p;
      std::string key;
      // The key is the disk number for a super-floppy disk. For GPT it is the partition GUID, or
      // the disk GUID plus the slot when that GUID is null. For MBR it is the signature and start,
      // plus the disk number when the signature is 0: two unsigned disks with a partition at 2048
      // give mbr:0:2048:1 and mbr:0:2048:2.
      if (table->superFloppy)
        key = "sfd:" + std::to_string(device.number);
      else if (table->style == TableStyle::Gpt)
        key = "gpt:" + (IsNullGuid(p->id) ? GuidText(table->diskGuid) + ":" + std::to_string(p->slot) : GuidText(p->id));
      else
        key = "mbr:" + std::to_string(table->mbrSignature) + ":" + std::to_string(p->start) +
              (table->mbrSignature == 0 ? ":" + std::to_string(device.number) : "");
      v.guid = nameGuid(key);
      out.push_back(std::move(v));
    }
  }
  return out;
}

std::optional<Volume> FindVolumeByGuid(const std::wstring& guidText) {
  std::string text;
  // A non-ASCII character becomes '?' rather than a truncated byte that could read as a hex digit.
  for (wchar_t c : guidText) text.push_back(static_cast<char>(c < 0x80 ? c : '?'));
  GUID g;
  if (!ParseGuid(text, g)) return std::nullopt;
  for (Volume& v : ListVolumes())
    if (std::memcmp(&v.guid, &g, sizeof g) == 0) return v;
  return std::nullopt;
}

std::optional<Volume> FindVolumeByDevicePath(const std::wstring& devicePath) {
  for (Volume& v : ListVolumes())
    if (fs::EqualNoCase(v.DevicePath(), devicePath)) return v;
  return std::nullopt;
}

std::optional<Volume> FindVolumeByPartition(int diskNumber, DWORD partitionNumber) {
  for (Volume& v : ListVolumes())
    if (v.diskNumber == diskNumber && v.partitionNumber == partitionNumber) return v;
  return std::nullopt;
}

std::optional<Volume> FindPartitionDevice(int diskNumber, DWORD partitionNumber) {
  if (auto v = FindVolumeByPartition(diskNumber, partitionNumber)) return v;
  const auto device = FindDevice(diskNumber);
  // A partitionNumber of 0 is refused before the 1-based index below subtracts one from it.
  if (!device || partitionNumber == 0) return std::nullopt;
  const auto table = ReadTable(*device);
  if (!table) return std::nullopt;
  const auto partitions = table->DataPartitions();
  if (partitionNumber > partitions.size() || partitions[partitionNumber - 1]->beyondDisk) return std::nullopt;
  // Reached for a partition that ListVolumes skipped, such as a reserved one: volumeNumber and
  // guid stay 0.
  Volume v;
  v.diskNumber = diskNumber;
  v.partitionNumber = partitionNumber;
  v.style = table->style;
  v.partition = *partitions[partitionNumber - 1];
  return v;
}

FileSystemInfo ProbeVolume(const Volume& volume) {
  const auto device = FindDevice(volume.diskNumber);
  // Gives an empty FileSystemInfo when the disk is gone or its backend cannot be opened.
  if (!device) return {};
  auto backend = OpenBackend(*device, false, nullptr);
  if (!backend) return {};
  return ProbeFileSystem([&](ULONGLONG o, void* b, std::size_t n) { return backend->Read(o, b, n); },
                         volume.partition.start, volume.partition.length);
}

}  // namespace platform::disk
