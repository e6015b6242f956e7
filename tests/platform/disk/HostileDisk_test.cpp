// Disk images are outside input: a stick can hold anything. Tables and volumes whose fields break
// their format's limits or claim more than the disk holds are read without crashing, without
// allocating or reading what the disk cannot hold, and are reported as damaged. Hand-made rows
// for each field, then seeded random mutations of images made by Debian's tools (sfdisk, sgdisk,
// mkfs.fat, mkntfs, mkfs.exfat), all under ASan and UBSan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/core/LittleEndian.h"
#include "platform/core/LogSink.h"
#include "platform/core/Machine.h"
#include "platform/disk/DiskModel.h"
#include "platform/disk/Disks.h"
#include "platform/disk/FileSystemProbe.h"
#include "platform/disk/PartitionTableReader.h"
#include "platform/disk/Volumes.h"
#include "tests/platform/disk/DiskTestSupport.h"

using namespace sandpiper::test;
using namespace platform;
using namespace platform::disk;

namespace {

constexpr std::uint64_t MiB = 1ull << 20;
using Bytes = std::vector<unsigned char>;

// ---- images --------------------------------------------------------------------------------

Bytes Load(const std::filesystem::path& path) {
  Bytes bytes(std::filesystem::file_size(path));
  std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

void Store(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()),
                                                                 static_cast<std::streamsize>(bytes.size()));
}

// An image made by tools in a scratch machine, loaded into memory.
Bytes MakeBytes(std::uint64_t size, const std::function<void(const std::string&)>& make) {
  TempMachine m;
  const auto image = MakeImage(m, "x.img", size);
  make(image.string());
  return Load(image);
}

Bytes MbrFat16() {
  return MakeBytes(16 * MiB, [](const std::string& img) {
    MustRun({"sfdisk", "-q", img}, "label: dos\n2048,,6\n");
    MustRun({"mkfs.fat", "-F", "16", "--offset", "2048", img, std::to_string(15 * 1024)});
  });
}

Bytes MbrLogicals() {
  return MakeBytes(16 * MiB, [](const std::string& img) {
    MustRun({"sfdisk", "-q", img}, "label: dos\n,4M,c\n,,E\n,4M,83\n,,83\n");
  });
}

Bytes GptFat32() {
  return MakeBytes(64 * MiB, [](const std::string& img) {
    MustRun({"sgdisk", "-n1:2048:+60M", "-t1:0700", "-n2:0:0", "-t2:0700", img});
    MustRun({"mkfs.fat", "-F", "32", "--offset", "2048", img, std::to_string(60 * 1024)});
  });
}

Bytes WholeNtfs() {
  return MakeBytes(8 * MiB, [](const std::string& img) { MustRun({"mkntfs", "-F", "-Q", "-q", "-L", "Hostile", img}); });
}

Bytes WholeExfat() {
  return MakeBytes(8 * MiB, [](const std::string& img) { MustRun({"mkfs.exfat", "-L", "Hostile", img}); });
}

// The images are made once per program.
const Bytes& Base(const std::string& name) {
  static std::map<std::string, Bytes> made;
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  Bytes b = name == "mbr-fat16"   ? MbrFat16()
            : name == "mbr-logical" ? MbrLogicals()
            : name == "gpt-fat32"   ? GptFat32()
            : name == "ntfs"        ? WholeNtfs()
                                    : WholeExfat();
  return made.emplace(name, std::move(b)).first->second;
}

// A reader over the bytes that fails past their end (as a back end does) and counts what was
// asked of it.
struct CountingReader {
  const Bytes& bytes;
  std::uint64_t asked = 0;
  ReadBytes Reader() {
    return [this](ULONGLONG offset, void* buffer, std::size_t size) {
      asked += size;
      if (offset > bytes.size() || size > bytes.size() - offset) return false;
      std::memcpy(buffer, bytes.data() + offset, size);
      return true;
    };
  }
};

Geometry GeometryOf(const Bytes& b) {
  Geometry g;
  g.sizeBytes = b.size();
  return g;
}

// ---- GPT fix-ups: a mutated header still passes its CRCs, so the checks behind them are reached ----

void FixGptHeader(Bytes& img, std::uint64_t lba) {
  unsigned char* h = img.data() + lba * 512;
  if (std::memcmp(h, "EFI PART", 8) != 0) return;
  const std::uint64_t entries = GetLe64(h + 72);
  const std::uint64_t arrayBytes = static_cast<std::uint64_t>(GetLe32(h + 80)) * GetLe32(h + 84);
  if (entries < img.size() / 512 && arrayBytes <= img.size() - entries * 512)
    PutLe32(h + 88, Crc32(img.data() + entries * 512, static_cast<std::size_t>(arrayBytes)));
  const std::uint32_t headerSize = std::min<std::uint32_t>(GetLe32(h + 12), 512);
  PutLe32(h + 16, 0);
  PutLe32(h + 16, Crc32(h, headerSize));
}

void FixGpt(Bytes& img) {
  FixGptHeader(img, 1);
  FixGptHeader(img, img.size() / 512 - 1);
}

// ---- GPT headers --------------------------------------------------------------------------

struct GptRow {
  const char* name;
  bool both;  // the backup header is changed too
  std::function<void(unsigned char* header, std::uint64_t sectors)> change;
};

void PrintTo(const GptRow& r, std::ostream* os) { *os << r.name; }

class GptHeaderRows : public ::testing::TestWithParam<GptRow> {};

TEST_P(GptHeaderRows, AHeaderOutsideItsLimitsIsDamagedAndNothingIsAllocatedForIt) {
  const GptRow& row = GetParam();
  Bytes img = Base("gpt-fat32");
  const std::uint64_t sectors = img.size() / 512;
  row.change(img.data() + 512, sectors);
  if (row.both) row.change(img.data() + (sectors - 1) * 512, sectors);
  FixGpt(img);
  CountingReader r{img};
  const PartitionTable t = ReadPartitionTable(r.Reader(), GeometryOf(img));
  EXPECT_LE(r.asked, 2 * img.size());
  ASSERT_FALSE(t.problems.empty());
  EXPECT_EQ(t.problems.front().rfind("GPT: the primary header", 0), 0u) << t.problems.front();
  if (row.both) {
    EXPECT_NE(t.style, TableStyle::Gpt);
  } else {
    EXPECT_EQ(t.style, TableStyle::Gpt);
    EXPECT_TRUE(t.gptFromBackup);
    EXPECT_EQ(t.DataPartitions().size(), 2u);
  }
}

const GptRow kGptRows[] = {
    {"HugeEntrySize", true, [](unsigned char* h, std::uint64_t) { PutLe32(h + 80, 16384), PutLe32(h + 84, 0x80000000u); }},
    {"HugeEntrySizePrimaryOnly", false, [](unsigned char* h, std::uint64_t) { PutLe32(h + 80, 16384), PutLe32(h + 84, 0x80000000u); }},
    {"EntrySizeNot128TimesAPowerOfTwo", true, [](unsigned char* h, std::uint64_t) { PutLe32(h + 80, 100), PutLe32(h + 84, 136); }},
    {"ArrayRunsIntoTheUsableArea", true, [](unsigned char* h, std::uint64_t) { PutLe32(h + 84, 1024); }},
    {"TooManyEntriesForTheGap", true, [](unsigned char* h, std::uint64_t) { PutLe32(h + 80, 16384); }},
    {"NoEntries", true, [](unsigned char* h, std::uint64_t) { PutLe32(h + 80, 0); }},
    {"ArrayInsideTheUsableArea", true, [](unsigned char* h, std::uint64_t) { PutLe64(h + 72, GetLe64(h + 40) + 8); }},
    {"FirstUsableBeforeTheArrayEnds", true, [](unsigned char* h, std::uint64_t) {
       if (GetLe64(h + 72) == 2) PutLe64(h + 40, 3);
       else PutLe64(h + 48, GetLe64(h + 72) + 4);
     }},
    {"HeaderLongerThanItsSector", true, [](unsigned char* h, std::uint64_t) { PutLe32(h + 12, 600); }},
    {"HeaderShorterThanItsFields", true, [](unsigned char* h, std::uint64_t) { PutLe32(h + 12, 60); }},
    {"LastUsablePastTheDisk", true, [](unsigned char* h, std::uint64_t sectors) { PutLe64(h + 48, sectors + 5); }},
};

INSTANTIATE_TEST_SUITE_P(Hostile, GptHeaderRows, ::testing::ValuesIn(kGptRows),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- entries past the end of the disk --------------------------------------------------------

std::vector<std::wstring>* g_logged = nullptr;
void RecordLog(const log::Record& r) {
  if (g_logged) g_logged->emplace_back(r.text);
}

struct PastEndRow {
  const char* name;
  const char* base;
  std::function<void(Bytes&)> change;
  std::size_t badIndex;       // among the table's data partitions
  DWORD goodPartitionNumber;  // a partition that keeps its volume and number
};

void PrintTo(const PastEndRow& r, std::ostream* os) { *os << r.name; }

class PastEndRows : public ::testing::TestWithParam<PastEndRow> {};

TEST_P(PastEndRows, AnEntryPastTheEndIsReportedAndGetsNoVolume) {
  const PastEndRow& row = GetParam();
  Bytes img = Base(row.base);
  row.change(img);
  TempMachine m("[disk.0]\nImage=disks/d.img\nRemovable=1\n");
  Store(MakeImage(m, "d.img", 0), img);
  Machine::Reload();

  std::vector<std::wstring> logged;
  g_logged = &logged;
  log::SetSink(&RecordLog);
  const auto device = FindDevice(0);
  ASSERT_TRUE(device);
  const auto table = ReadTable(*device);
  const auto volumes = ListVolumes();
  log::SetSink(nullptr);
  g_logged = nullptr;

  ASSERT_TRUE(table);
  const auto data = table->DataPartitions();
  ASSERT_GT(data.size(), row.badIndex);
  EXPECT_TRUE(data[row.badIndex]->beyondDisk);
  const bool reported = std::any_of(table->problems.begin(), table->problems.end(),
                                    [](const std::string& p) { return p.find("past the end of the disk") != std::string::npos; });
  EXPECT_TRUE(reported);
  EXPECT_TRUE(std::any_of(logged.begin(), logged.end(),
                          [](const std::wstring& t) { return t.find(L"past the end of the disk") != std::wstring::npos; }));
  for (const Volume& v : volumes) {
    EXPECT_LE(v.partition.start + v.partition.length, img.size());
    EXPECT_NE(v.partitionNumber, row.badIndex + 1);
  }
  EXPECT_FALSE(FindPartitionDevice(0, static_cast<DWORD>(row.badIndex + 1)));
  EXPECT_TRUE(FindVolumeByPartition(0, row.goodPartitionNumber));
}

const PastEndRow kPastEndRows[] = {
    {"MbrPrimary", "mbr-logical", [](Bytes& b) { PutLe32(b.data() + 446 + 12, 64 * 2048); }, 0, 3},
    {"MbrLogical", "mbr-logical",
     [](Bytes& b) {
       const std::uint64_t ebr = GetLe32(b.data() + 446 + 16 + 8);  // the container's start
       PutLe32(b.data() + ebr * 512 + 446 + 12, 64 * 2048);
     },
     1, 1},
    {"GptEntry", "gpt-fat32",
     [](Bytes& b) {
       // The second entry (index 1) in both arrays ends far past the disk.
       for (const std::uint64_t header : {std::uint64_t{1}, b.size() / 512 - 1}) {
         const std::uint64_t entries = GetLe64(b.data() + header * 512 + 72);
         PutLe64(b.data() + entries * 512 + 128 + 40, b.size() / 512 + 4096);
       }
       FixGpt(b);
     },
     1, 1},
};

INSTANTIATE_TEST_SUITE_P(Hostile, PastEndRows, ::testing::ValuesIn(kPastEndRows),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- volumes ------------------------------------------------------------------------------

// Where a volume starts in its base image.
std::uint64_t VolumeStart(const std::string& base) { return base == "ntfs" || base == "exfat" ? 0 : MiB; }

// NTFS: the MFT record `n` of a whole-disk NTFS image, and the offset of an attribute of a type
// in it (0 when there is none).
std::uint64_t MftRecordAt(const Bytes& b, std::uint64_t n) {
  const std::uint64_t cluster = static_cast<std::uint64_t>(GetLe16(b.data() + 11)) * b[13];
  const auto perRecord = static_cast<signed char>(b[0x40]);
  const std::uint64_t recordSize = perRecord < 0 ? 1ull << -perRecord : perRecord * cluster;
  return GetLe64(b.data() + 0x30) * cluster + n * recordSize;
}
std::uint64_t RecordSize(const Bytes& b) {
  const auto perRecord = static_cast<signed char>(b[0x40]);
  return perRecord < 0 ? 1ull << -perRecord : perRecord * static_cast<std::uint64_t>(GetLe16(b.data() + 11)) * b[13];
}
std::uint64_t AttributeAt(const Bytes& b, std::uint64_t record, std::uint32_t type) {
  std::uint64_t at = record + GetLe16(b.data() + record + 0x14);
  while (GetLe32(b.data() + at) != 0xFFFFFFFF && GetLe32(b.data() + at + 4) >= 16) {
    if (GetLe32(b.data() + at) == type) return at;
    at += GetLe32(b.data() + at + 4);
  }
  return 0;
}

// exFAT: the root folder's entry of a type (0x81 the allocation bitmap).
std::uint64_t ExfatRootEntry(const Bytes& b, unsigned char type) {
  const std::uint64_t bps = 1ull << b[108], cluster = bps << b[109];
  const std::uint64_t root = GetLe32(b.data() + 88) * bps + (GetLe32(b.data() + 96) - 2) * cluster;
  for (std::uint64_t at = root; at < root + cluster; at += 32)
    if (b[at] == type) return at;
  return 0;
}

struct VolumeRow {
  const char* name;
  const char* base;
  std::function<void(Bytes& image, unsigned char* boot)> change;
};

void PrintTo(const VolumeRow& r, std::ostream* os) { *os << r.name; }

class VolumeRows : public ::testing::TestWithParam<VolumeRow> {};

TEST_P(VolumeRows, AVolumeOutsideItsLimitsIsDamagedAndBoundedByItsRange) {
  const VolumeRow& row = GetParam();
  Bytes img = Base(row.base);
  const std::uint64_t start = VolumeStart(row.base);
  row.change(img, img.data() + start);
  const std::uint64_t length = img.size() - start - (std::string(row.base) == "gpt-fat32" ? 3 * MiB : 0);
  CountingReader r{img};
  const FileSystemInfo info = ProbeFileSystem(r.Reader(), start, length);
  EXPECT_TRUE(info.damaged) << info.name;
  EXPECT_FALSE(info.problem.empty());
  EXPECT_FALSE(info.freeKnown);
  EXPECT_LE(info.totalBytes, length);
  EXPECT_LE(r.asked, 2 * length);
}

const VolumeRow kVolumeRows[] = {
    // FAT32: a FAT of 8 TiB on a volume of 60 MiB.
    {"FatSizeBeyondTheVolume", "gpt-fat32",
     [](Bytes&, unsigned char* b) {
       PutLe16(b + 11, 4096);
       b[13] = 1;
       b[16] = 1;
       PutLe32(b + 32, 0xFFFFFFFFu);
       PutLe32(b + 36, 0x7FFFFFF0u);
     }},
    // 2^32 - 1 one-sector clusters claimed by a volume of 60 MiB.
    {"ClustersBeyondTheVolume", "gpt-fat32",
     [](Bytes&, unsigned char* b) {
       b[13] = 1;
       PutLe32(b + 32, 0xFFFFFFFFu);
     }},
    // Still FAT16 by its cluster count, but eight times the partition.
    {"Fat16SectorsBeyondTheVolume", "mbr-fat16", [](Bytes&, unsigned char* b) {
       PutLe16(b + 19, 0);
       PutLe32(b + 32, 60000u * b[13]);
     }},
    // exFAT: an allocation bitmap of 1 PiB.
    {"ExfatBitmapBeyondTheVolume", "exfat",
     [](Bytes& img, unsigned char*) { PutLe64(img.data() + ExfatRootEntry(img, 0x81) + 24, 1ull << 50); }},
    {"ExfatClustersBeyondTheVolume", "exfat", [](Bytes&, unsigned char* b) { PutLe32(b + 92, 0xFFFFFFF0u); }},
    {"ExfatHeapBeyondTheVolume", "exfat", [](Bytes&, unsigned char* b) { PutLe32(b + 88, 0xFFFFFFF0u); }},
    // NTFS: the shifts and sizes of the boot sector.
    {"NtfsSectorsPerClusterShiftTooLarge", "ntfs", [](Bytes&, unsigned char* b) { b[13] = 0x81; }},
    {"NtfsRecordShiftTooLarge", "ntfs", [](Bytes&, unsigned char* b) { b[0x40] = 0x80; }},
    {"NtfsSectorsBeyondTheVolume", "ntfs", [](Bytes&, unsigned char* b) { PutLe64(b + 0x28, 1ull << 40); }},
    {"NtfsMftBeyondTheVolume", "ntfs", [](Bytes&, unsigned char* b) { PutLe64(b + 0x30, 1ull << 60); }},
    // NTFS: attributes that run past their record, or runs past their attribute.
    {"NtfsBitmapAttributeAtTheRecordsEnd", "ntfs",
     [](Bytes& img, unsigned char*) {
       const std::uint64_t rec = MftRecordAt(img, 6), size = RecordSize(img);
       PutLe16(img.data() + rec + 0x14, static_cast<std::uint16_t>(size - 16));
       PutLe32(img.data() + rec + size - 16, 0x80);
       PutLe32(img.data() + rec + size - 12, 16);
       img[rec + size - 8] = 1;  // non-resident: its run list offset lies at +0x20
     }},
    {"NtfsVolumeNameAttributeAtTheRecordsEnd", "ntfs",
     [](Bytes& img, unsigned char*) {
       const std::uint64_t rec = MftRecordAt(img, 3), size = RecordSize(img);
       PutLe16(img.data() + rec + 0x14, static_cast<std::uint16_t>(size - 16));
       PutLe32(img.data() + rec + size - 16, 0x60);
       PutLe32(img.data() + rec + size - 12, 16);
       img[rec + size - 8] = 0;  // resident: its value's length lies at +0x10
       // The bitmap's record is damaged too, so the row is only about the name.
       img[MftRecordAt(img, 6)] = 'X';
     }},
    {"NtfsRunOffsetOfEightBytes", "ntfs",
     [](Bytes& img, unsigned char*) {
       const std::uint64_t a = AttributeAt(img, MftRecordAt(img, 6), 0x80);
       const std::uint64_t run = a + GetLe16(img.data() + a + 0x20);
       img[run] = 0x81;
       img[run + 1] = 1;
       for (int i = 0; i < 8; ++i) img[run + 2 + i] = 0xFF;
     }},
    {"NtfsRunPastTheVolume", "ntfs",
     [](Bytes& img, unsigned char*) {
       const std::uint64_t a = AttributeAt(img, MftRecordAt(img, 6), 0x80);
       const std::uint64_t run = a + GetLe16(img.data() + a + 0x20);
       const unsigned lenBytes = img[run] & 0x0F, offBytes = img[run] >> 4;
       for (unsigned i = 0; i < offBytes; ++i) img[run + 1 + lenBytes + i] = i + 1 == offBytes ? 0x7F : 0xFF;
     }},
};

INSTANTIATE_TEST_SUITE_P(Hostile, VolumeRows, ::testing::ValuesIn(kVolumeRows),
                         [](const auto& p) { return std::string(p.param.name); });

// The unchanged images are read whole and are not damaged.
TEST(HostileImages, TheUnchangedImagesAreWhole) {
  for (const char* base : {"mbr-fat16", "gpt-fat32", "ntfs", "exfat"}) {
    SCOPED_TRACE(base);
    const Bytes& img = Base(base);
    CountingReader r{img};
    const PartitionTable t = ReadPartitionTable(r.Reader(), GeometryOf(img));
    EXPECT_TRUE(t.problems.empty());
    ASSERT_FALSE(t.DataPartitions().empty());
    const Partition& p = *t.DataPartitions().front();
    EXPECT_FALSE(p.beyondDisk);
    const FileSystemInfo info = ProbeFileSystem(r.Reader(), p.start, p.length);
    EXPECT_FALSE(info.name.empty());
    EXPECT_FALSE(info.damaged) << info.problem;
    EXPECT_TRUE(info.freeKnown);
    EXPECT_GT(info.freeBytes, 0u);
    EXPECT_LE(info.freeBytes, info.totalBytes);
    EXPECT_LE(info.totalBytes, p.length);
  }
}

// ---- seeded mutations ------------------------------------------------------------------------

// The parts of an image whose bytes the readers look at.
std::vector<std::pair<std::uint64_t, std::uint64_t>> Regions(const std::string& base, const Bytes& b) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out{{0, 1024}};
  if (base == "gpt-fat32") {
    out.push_back({0, 34 * 512});                   // MBR, header, array
    out.push_back({b.size() - 33 * 512, 33 * 512});  // backup array and header
    out.push_back({MiB, 64 * 1024});                // boot sector, FSInfo, reserved, the FAT's start
  } else if (base == "mbr-fat16" || base == "mbr-logical") {
    out.push_back({MiB, 64 * 1024});
    out.push_back({5 * MiB, 4096});  // the chain's first record
  } else if (base == "ntfs") {
    out.push_back({MftRecordAt(b, 0), RecordSize(b) * 8});
  } else {
    const std::uint64_t bps = 1ull << b[108], cluster = bps << b[109];
    out.push_back({GetLe32(b.data() + 88) * bps + (GetLe32(b.data() + 96) - 2) * cluster, 512});
  }
  return out;
}

TEST(HostileImages, SeededMutationsAreReadWithinTheirBounds) {
  const char* bases[] = {"mbr-fat16", "mbr-logical", "gpt-fat32", "ntfs", "exfat"};
  std::size_t damaged = 0, tables = 0, rounds = 0;
  for (const char* base : bases) {
    const Bytes& original = Base(base);
    const auto regions = Regions(base, original);
    std::mt19937_64 random(0x5A17D15Cull ^ std::hash<std::string>{}(base));
    Bytes img = original;
    for (int round = 0; round < 1000; ++round, ++rounds) {
      // The last round's changes undone (they lie in the regions and the GPT headers).
      for (const auto& [at, size] : regions) std::memcpy(img.data() + at, original.data() + at, size);
      for (const std::uint64_t header : {std::uint64_t{512}, img.size() - 512})
        std::memcpy(img.data() + header, original.data() + header, 512);
      const int changes = 1 + static_cast<int>(random() % 8);
      for (int k = 0; k < changes; ++k) {
        const auto& region = regions[random() % regions.size()];
        const std::uint64_t at = region.first + random() % region.second;
        switch (random() % 4) {
          case 0: img[at] = static_cast<unsigned char>(random()); break;
          case 1: img[at] ^= static_cast<unsigned char>(1u << (random() % 8)); break;
          case 2: img[at] = random() % 2 ? 0xFF : 0x00; break;
          default:  // a whole field of extremes
            for (std::uint64_t i = 0; i < 4 && at + i < region.first + region.second; ++i) img[at + i] = random() % 2 ? 0xFF : 0x80;
        }
      }
      if (random() % 2) FixGpt(img);
      SCOPED_TRACE(std::string(base) + " round " + std::to_string(round));
      CountingReader r{img};
      const PartitionTable t = ReadPartitionTable(r.Reader(), GeometryOf(img));
      tables += t.style != TableStyle::Raw;
      for (const Partition* p : t.DataPartitions()) {
        if (p->beyondDisk) continue;
        ASSERT_LE(p->start + p->length, img.size());
        r.asked = 0;
        const FileSystemInfo info = ProbeFileSystem(r.Reader(), p->start, p->length);
        damaged += info.damaged;
        EXPECT_LE(info.totalBytes, p->length) << info.name;
        if (info.freeKnown) {
          EXPECT_LE(info.freeBytes, info.totalBytes) << info.name;
        }
        EXPECT_LE(r.asked, 2 * p->length + 64 * MiB) << info.name;
      }
      // The volume at the image's own start, whatever the table says.
      r.asked = 0;
      const std::uint64_t start = VolumeStart(base);
      const FileSystemInfo info = ProbeFileSystem(r.Reader(), start, img.size() - start);
      damaged += info.damaged;
      EXPECT_LE(info.totalBytes, img.size() - start) << info.name;
      EXPECT_LE(r.asked, 2 * img.size() + 64 * MiB) << info.name;
    }
  }
  // The mutations reach past the first checks: some tables are still read, some volumes damaged.
  EXPECT_GT(tables, rounds / 4);
  EXPECT_GT(damaged, 0u);
}

}  // namespace
