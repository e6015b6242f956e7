// The layout record of disks laid out by sfdisk, sgdisk, fdisk and mkfs.fat, compared field by
// field with what sfdisk -J (fdisk -l for 4096-byte sectors, which sfdisk cannot read from an
// image file) reports of the same image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>

#include "disk/DriveLayout.h"
#include "platform/core/DebugOutput.h"
#include "platform/core/Machine.h"
#include "tests/fixtures/DebugLog.h"
#include "tests/platform/disk/DiskTestSupport.h"

using namespace sandpiper::test;

namespace {

// Joins every captured debug-output line into one string; it is used only as the failure message
// when a log check fails, so the whole log shows.
std::string LogText() {
  std::string text;
  for (const auto& l : platform::debug_output::Snapshot()) text += l;
  return text;
}

// What the reference tool says of the image.
struct Theirs {
  std::string label;  // "dos", "gpt"; empty when the tool finds no table
  std::string id;
  struct Part {
    int number = 0;           // the tool's partition number (1-4 primary, 5... logical)
    std::uint64_t start = 0;  // in sectors
    std::uint64_t size = 0;
    std::string type;         // MBR: hex byte, lower case; GPT: type GUID, upper case
    std::string name;
  };
  // In the order the tool lists them. The tool never lists the boot-record links between logical
  // partitions; the test works those out itself below.
  std::vector<Part> parts;
};

// Reads the digits at the end of a device node: "d.img12" gives 12 and "d.img1" gives 1. A node
// that ends in no digit makes std::stoi throw, which fails the test.
int trailingNumber(const std::string& node) {
  std::size_t at = node.size();
  while (at > 0 && std::isdigit(static_cast<unsigned char>(node[at - 1]))) --at;
  return std::stoi(node.substr(at));
}

// Lower-cases an MBR type so that it compares with the lower-case strings in mbrDataType and the
// checks below. For example, "C" becomes "c".
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

Theirs readWithSfdisk(const std::string& image) {
  Theirs t;
  int code = -1;
  // A non-zero exit, as on an image with no table, returns an empty record. The test then reads it
  // as a raw disk: its label is neither "gpt" nor "dos" and it lists no parts.
  const std::string json = RunTool({"sfdisk", "-J", image}, {}, &code);
  if (code != 0) return t;
  const auto table = nlohmann::json::parse(json)["partitiontable"];
  t.label = table["label"].get<std::string>();
  t.id = table.value("id", std::string());
  // A table without entries may have no "partitions" key; the empty-array default makes the loop
  // run zero times instead of throwing.
  for (const auto& p : table.value("partitions", nlohmann::json::array())) {
    Theirs::Part part;
    part.number = trailingNumber(p["node"].get<std::string>());
    part.start = p["start"].get<std::uint64_t>();
    part.size = p["size"].get<std::uint64_t>();
    // GPT type GUIDs are kept as printed so they compare with kBasicData, kMsr and kEsp; MBR type
    // bytes are lowered.
    part.type = t.label == "gpt" ? p["type"].get<std::string>() : lower(p["type"].get<std::string>());
    part.name = p.value("name", std::string());
    t.parts.push_back(part);
  }
  return t;
}

// fdisk's listing of a disk with 4096-byte sectors (GPT: type GUIDs; MBR: type bytes).
Theirs readWithFdisk4k(const std::string& image) {
  Theirs t;
  // The first, plain listing only learns the label, because the column list of the second run
  // depends on it: GPT needs the type GUID and name, MBR only the type byte.
  const bool gpt = MustRun({"fdisk", "-b", "4096", "-l", image}).find("Disklabel type: gpt") != std::string::npos;
  std::istringstream in(MustRun({"fdisk", "-b", "4096", "-l", "-o", gpt ? "Device,Start,Sectors,Type-UUID,Name" : "Device,Start,Sectors,Id", image}));
  std::string line;
  bool rows = false;
  while (std::getline(in, line)) {
    // substr(16) and substr(17) skip exactly the lengths of the prefixes "Disklabel type: " and
    // "Disk identifier: ".
    if (line.rfind("Disklabel type: ", 0) == 0) t.label = line.substr(16);
    if (line.rfind("Disk identifier: ", 0) == 0) t.id = line.substr(17);
    // Lines before the column header are facts about the disk; each non-empty line after it is one
    // partition row.
    if (line.rfind("Device", 0) == 0) {
      rows = true;
      continue;
    }
    if (!rows || line.empty()) continue;
    std::istringstream row(line);
    Theirs::Part p;
    std::string device;
    // Columns come in the order given to -o. MBR rows have nothing after the type, so their name
    // stays empty.
    row >> device >> p.start >> p.size >> p.type;
    p.number = trailingNumber(device);
    if (t.label == "dos") p.type = lower(p.type);
    // The rest of the row is the GPT name, which may hold spaces. It is trimmed at both ends; an
    // all-space rest becomes empty.
    std::getline(row, p.name);
    p.name.erase(0, p.name.find_first_not_of(' '));
    p.name.erase(p.name.find_last_not_of(' ') + 1);
    t.parts.push_back(p);
  }
  return t;
}

constexpr const char kBasicData[] = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
constexpr const char kMsr[] = "E3C9E316-0B5C-4DB8-817D-F92DF00215AE";
constexpr const char kEsp[] = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B";

// Exact string match against a fixed list of lower-case type bytes without leading zeros, so "0c"
// would not match "c".
bool mbrDataType(const std::string& hex) {
  static const char* const kData[] = {"1", "4", "6", "7", "b", "c", "e", "ef"};
  return std::find_if(std::begin(kData), std::end(kData), [&](const char* t) { return hex == t; }) != std::end(kData);
}

struct LayoutCase {
  const char* name;
  std::uint64_t size;
  DWORD sectorSize;
  std::vector<std::vector<std::string>> tools;  // "{img}" stands for the image path
  std::string input;                            // standard input of the first tool
  // 0 means the disk is partitioned by the tools. Otherwise the test expects the layout read to
  // find one whole-disk file system.
  BYTE superFloppyType;                         // a whole-disk file system of this MBR type
  std::vector<int> uefiNtfs;                    // partition numbers that are UEFI:NTFS boot partitions
  const char* logLine;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// One 4 MiB primary, an extended partition over the rest, then n logical 2 MiB partitions, which
// sfdisk numbers 5 to 4 + n. For example, n = 5 gives 7 listed partitions.
std::string logicals(int n) {
  std::string s = "label: dos\n,4M,c\n,,E\n";
  for (int i = 0; i < n; ++i) s += ",2M,83\n";
  return s;
}

// Eighteen entries with the only basic-data one last, at position 17. The read must still succeed
// because of it, even though its own slot lies past the record.
std::string gpt18WithDataLast() {
  std::string s = "label: gpt\n";
  for (int i = 0; i < 17; ++i) s += ",1M,L\n";
  return s + ",1M," + kBasicData + "\n";
}

class DriveLayoutTable : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(DriveLayoutTable, RecordMatchesTheToolsReport) {
  const LayoutCase& c = GetParam();
  TempMachine m("[disk.0]\nImage=disks/d.img\nSectorSize=" + std::to_string(c.sectorSize) + "\n");
  const std::string image = MakeImage(m, "d.img", c.size).string();
  bool first = true;
  // Runs the tools in order with "{img}" replaced. Only the first tool gets the case's input; the
  // later ones, such as mkfs.fat at an offset, read none.
  for (auto argv : c.tools) {
    for (auto& a : argv)
      if (a == "{img}") a = image;
    MustRun(argv, first ? c.input : std::string());
    first = false;
  }
  platform::Machine::Reload();
  platform::debug_output::Clear();

  DriveLayoutInfo layout;
  // The record is zeroed first, so that any slot the read leaves untouched compares equal to the
  // zero entries expected below.
  std::memset(&layout, 0, sizeof layout);
  const BOOL result = ReadDriveLayoutInfo(0x80, &layout);
  // sfdisk for 512-byte sectors; otherwise fdisk -b 4096, whose listing gives the same fields.
  const Theirs theirs = c.sectorSize == 512 ? readWithSfdisk(image) : readWithFdisk4k(image);
  const bool gpt = theirs.label == "gpt";
  // A partitioned case whose tool lists nothing would make every expectation below hold trivially,
  // so the test stops here.
  if (!c.tools.empty() && c.superFloppyType == 0) {
    ASSERT_FALSE(theirs.parts.empty()) << "the tool lists nothing";
  }
  // Converts the tool's sector counts to bytes. For example, start 2048 at 512 bytes is offset
  // 1048576.
  const std::uint64_t ss = c.sectorSize;

  EXPECT_EQ(layout.DriveIndex, 0x80u);
  EXPECT_EQ(layout.DiskSize, static_cast<std::int64_t>(c.size));
  EXPECT_EQ(layout.SectorSize, c.sectorSize);
  EXPECT_EQ(layout.SectorsPerTrack, 63u);
  EXPECT_EQ(layout.MediaType, 12u);
  EXPECT_EQ(layout.PartitionStyle, gpt ? 1u : 0u);
  EXPECT_TRUE(DebugLogHas(c.logLine)) << c.logLine;

  // What the record must say, worked out from the tool's report.
  struct Entry {
    std::uint64_t offset = 0, size = 0, layoutOffset = 0;
    std::string name;
  };
  // Sized to the record, default zero, so that slots with no listed partition must be zero in the
  // record too.
  std::vector<Entry> entries(kMaxLayoutPartitions);
  DWORD count = 0;
  bool data = false;
  // 0xFFFFFFFF means that no partition was found; each listed start then lowers it through
  // std::min.
  DWORD firstSector = 0xFFFFFFFF;
  bool protective = false;
  std::vector<int> linkIndexes;
  if (c.superFloppyType != 0) {
    EXPECT_TRUE(theirs.parts.empty());
    // A super-floppy disk always counts one partition, even when the walk ends early and no entry
    // is filled.
    count = 1;
    if (!(c.superFloppyType == 0x04 && c.size > 0x1000000)) {  // a large "FAT16 < 32 MiB" disk ends the walk
      entries[0] = {0, c.size, 0, ""};
      firstSector = 0;
      char hex[4];
      // Formats the type without leading zeros, for example 0x0C as "c", to match mbrDataType's
      // list.
      std::snprintf(hex, sizeof hex, "%x", c.superFloppyType);
      data = mbrDataType(hex);
    }
  } else {
    int position = 0, logicalCount = 0;
    for (const auto& p : theirs.parts) {
      // GPT entries take slots in listing order. For MBR, primaries 1–4 go to slots 0–3, and
      // logical n goes to 4 + 4·(n − 5): partition 5 → 4, 6 → 8, 7 → 12. Slots past the record's
      // size are skipped below but still counted.
      const int i = gpt ? position++ : (p.number <= 4 ? p.number - 1 : 4 + 4 * (p.number - 5));
      const bool uefiNtfs = std::count(c.uefiNtfs.begin(), c.uefiNtfs.end(), p.number) > 0;
      if (i < kMaxLayoutPartitions) entries[i] = {p.start * ss, p.size * ss, p.start * ss, p.name};
      firstSector = std::min(firstSector, static_cast<DWORD>(p.start));
      if (gpt) {
        // A GPT basic-data partition makes the read succeed, unless it is a UEFI:NTFS one.
        if (p.type == kBasicData && !uefiNtfs) data = true;
        // GPT counts every partition except ESP, MSR and UEFI:NTFS ones.
        if (p.type != kMsr && p.type != kEsp && !uefiNtfs) ++count;
      } else {
        if (mbrDataType(p.type)) data = true;
        // MBR counts every entry except type "ea" and UEFI:NTFS ones; the extended container is
        // counted like any other. A type "ee" entry marks a protective MBR.
        if (p.type != "ea" && !uefiNtfs) ++count;
        if (p.type == "ee") protective = true;
        if (p.number >= 5) ++logicalCount;
      }
    }
    // Every logical partition but the last is followed by the link to the next boot record.
    for (int k = 0; k + 1 < logicalCount; ++k) {
      // Each link sits one slot after its logical partition. For k = 0 that is slot 5, between
      // logical 5 in slot 4 and logical 6 in slot 8. For example, MbrExtendedChain lists 1, 2, 5,
      // 6 and 7: five counted plus two links make 7.
      ++count;
      linkIndexes.push_back(4 + 4 * k + 1);
    }
  }

  // The boot code's kind (the tools write none) is reported for a partitioned MBR disk only; a
  // super-floppy disk numbers its partition from 0.
  if (c.superFloppyType != 0) {
    // A super-floppy disk gets no boot-code report. Its only partition is logged as "Partition 0:"
    // unless the walk ended early.
    EXPECT_FALSE(DebugLogHas("Master Boot Record")) << LogText();
    if (!(c.superFloppyType == 0x04 && c.size > 0x1000000)) {
      EXPECT_TRUE(DebugLogHas("Partition 0:")) << LogText();
    }
  } else if (theirs.label == "dos") {
    // The tools leave the boot code zeroed, so a partitioned MBR disk must report it as such.
    EXPECT_TRUE(DebugLogHas("Drive has a Zeroed Master Boot Record")) << LogText();
  }
  // The read returns TRUE exactly when some data-type partition was found. For example,
  // ProtectiveOnly and GptLinuxOnly must return FALSE.
  EXPECT_EQ(result != FALSE, data);
  EXPECT_EQ(layout.PartitionCount, count);
  EXPECT_EQ(layout.FirstDataSector, firstSector);
  EXPECT_EQ(layout.HasProtectiveMbr, protective ? 1u : 0u);
  // The marker is expected only for a partitioned MBR disk whose tool-reported ID equals that one
  // value.
  EXPECT_EQ(layout.HasUefiMarker, !gpt && c.superFloppyType == 0 && theirs.id == "0x49464555" ? 1u : 0u);
  for (int i = 0; i < kMaxLayoutPartitions; ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const DriveLayoutPartition& p = layout.Partition[i];
    std::string name;
    // Copies the UTF-16 name up to its first zero or 36 units, narrowing each unit to char; this
    // only works for ASCII names.
    for (int k = 0; k < 36 && p.Name[k]; ++k) name.push_back(static_cast<char>(p.Name[k]));
    // The tool does not list links, so they are checked by position only: in the link slot, past
    // the end of the logical before it, and before the start of the logical three slots on.
    if (std::count(linkIndexes.begin(), linkIndexes.end(), i)) {
      // A link: the next logical partition's boot record, between this one's end and the next one's start.
      EXPECT_EQ(p.Offset, p.LayoutOffset);
      EXPECT_GE(p.LayoutOffset, layout.Partition[i - 1].Offset + layout.Partition[i - 1].Size);
      // The next logical's slot may lie past the record, as in MbrMoreThan16Entries; then only the
      // lower bound is checked.
      if (i + 3 < kMaxLayoutPartitions) {
        EXPECT_LT(p.LayoutOffset, layout.Partition[i + 3].Offset);
      }
      EXPECT_GT(p.Size, 0u);
      continue;
    }
    EXPECT_EQ(p.Offset, entries[i].offset);
    EXPECT_EQ(p.Size, entries[i].size);
    EXPECT_EQ(p.LayoutOffset, entries[i].layoutOffset);
    EXPECT_EQ(name, entries[i].name);
  }
}

// The second partition of MbrUefiNtfs starts at 9 MiB, after sfdisk's 1 MiB alignment and the 8
// MiB first partition. That is 18432 sectors, so mkfs.fat writes its file system exactly there.
const LayoutCase kCases[] = {
    {"MbrPrimaries", 64 << 20, 512, {{"sfdisk", "-q", "{img}"}}, "label: dos\n,16M,c,*\n,16M,7\n,,83\n", 0, {},
     "Partition type: MBR, NB Partitions: 3"},
    {"MbrUefiMarker", 16 << 20, 512, {{"sfdisk", "-q", "{img}"}}, "label: dos\nlabel-id: 0x49464555\n,,c\n", 0, {},
     "Disk ID: 0x49464555 (UEFI target)"},
    {"MbrGapBeforeSecondSlot", 32 << 20, 512, {{"sfdisk", "-q", "{img}"}}, "label: dos\nd2 : start=4096, size=16384, type=7\n", 0, {},
     "Partition type: MBR, NB Partitions: 1"},
    {"MbrExtendedChain", 64 << 20, 512, {{"sfdisk", "-q", "{img}"}}, "label: dos\n,8M,c\n,,E\n,8M,7\n,8M,83\n,,b\n", 0,
     {}, "Partition type: MBR, NB Partitions: 7"},
    {"MbrMoreThan16Entries", 64 << 20, 512, {{"sfdisk", "-q", "{img}"}}, logicals(5), 0, {},
     "Partition type: MBR, NB Partitions: 11"},
    {"MbrOnlyLinuxTypes", 32 << 20, 512, {{"sfdisk", "-q", "{img}"}}, "label: dos\n,8M,83\n,,82\n", 0, {},
     "Partition type: MBR, NB Partitions: 2"},
    {"MbrBiosCompatibilityEntry", 32 << 20, 512, {{"sfdisk", "-q", "{img}"}}, "label: dos\n,8M,7\n,4M,ea\n", 0, {},
     "Partition type: MBR, NB Partitions: 2"},
    {"MbrUefiNtfs", 32 << 20, 512,
     {{"sfdisk", "-q", "{img}"}, {"mkfs.fat", "-F", "12", "-n", "UEFI_NTFS", "--offset", "18432", "{img}", "1024"}},
     "label: dos\n,8M,7\n,1M,ef\n", 0, {2}, "Partition 2 (UEFI:NTFS):"},
    {"MbrEfiTypeWithoutUefiNtfs", 32 << 20, 512,
     {{"sfdisk", "-q", "{img}"}, {"mkfs.fat", "-F", "12", "-n", "ESP", "--offset", "2048", "{img}", "1024"}},
     "label: dos\n,1M,ef\n", 0, {}, "Partition 1:"},
    {"GptEspMsrData", 128 << 20, 512,
     {{"sgdisk", "-n1:0:+16M", "-t1:ef00", "-c1:EFI system partition", "-n2:0:+16M", "-t2:0c01", "-n3:0:0", "-t3:0700",
       "-c3:Basic data partition", "{img}"}},
     "", 0, {}, "Partition type: GPT, NB Partitions: 3"},
    {"GptUefiNtfs", 32 << 20, 512, {{"sfdisk", "-q", "{img}"}},
     std::string("label: gpt\nsize=8M, type=") + kBasicData + "\nsize=1M, type=" + kBasicData + ", name=\"UEFI:NTFS\"\n",
     0, {2}, "Partition 2 (UEFI:NTFS):"},
    {"GptLinuxOnly", 32 << 20, 512, {{"sfdisk", "-q", "{img}"}}, "label: gpt\n,8M,L\n,,S\n", 0, {},
     "Partition type: GPT, NB Partitions: 2"},
    {"GptMoreThan16Entries", 64 << 20, 512, {{"sfdisk", "-q", "{img}"}}, gpt18WithDataLast(), 0, {},
     "Partition type: GPT, NB Partitions: 18"},
    {"ProtectiveOnly", 64 << 20, 512, {{"sfdisk", "-q", "{img}"}}, "label: dos\n,,ee\n", 0, {},
     "Partition type: MBR, NB Partitions: 1"},
    {"Raw", 16 << 20, 512, {}, "", 0, {}, "Partition type: RAW"},
    {"SuperFloppyFat32", 48 << 20, 512, {{"mkfs.fat", "-F", "32", "-I", "{img}"}}, "", 0x0C, {},
     "Partition type: SFD (Super Floppy Disk) or unpartitioned"},
    {"SuperFloppySmallFat16", 12 << 20, 512, {{"mkfs.fat", "-F", "16", "-I", "{img}"}}, "", 0x04, {},
     "Partition type: SFD (Super Floppy Disk) or unpartitioned"},
    {"SuperFloppyFat16Over16MiB", 24 << 20, 512, {{"mkfs.fat", "-F", "16", "-I", "{img}"}}, "", 0x04, {},
     "Partition type: SFD (Super Floppy Disk) or unpartitioned"},
    {"FourKnGpt", 64 << 20, 4096, {{"fdisk", "-b", "4096", "{img}"}},
     "g\nn\n1\n\n+8M\nt\n1\nn\n2\n\n+4M\nt\n2\n10\nn\n3\n\n\nt\n3\n11\nw\n", 0, {},
     "Partition type: GPT, NB Partitions: 3"},
    {"FourKnMbr", 64 << 20, 4096, {{"fdisk", "-b", "4096", "{img}"}}, "o\nn\np\n1\n\n+8M\nt\nc\nn\np\n2\n\n\nt\n2\n7\nw\n",
     0, {}, "Partition type: MBR, NB Partitions: 2"},
};

// Each case is named after its name field, so a failure reports, for example,
// "Layouts/DriveLayoutTable.RecordMatchesTheToolsReport/MbrExtendedChain".
INSTANTIATE_TEST_SUITE_P(Layouts, DriveLayoutTable, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

// A disk that reports sectors of 256 bytes is read as one of 512, with a warning; the geometry
// alone is corrected without one.
TEST(DriveLayoutSectorSize, Reported256IsStoredAs512) {
  TempMachine m("[disk.0]\nImage=disks/s.img\nSectorSize=256\n");
  MakeImage(m, "s.img", 8 << 20);
  platform::Machine::Reload();
  platform::debug_output::Clear();
  DriveLayoutInfo layout{};
  // Here the sector size is corrected with a warning and the corrected size is then logged.
  ReadDriveLayoutInfo(0x80, &layout);
  EXPECT_EQ(layout.SectorSize, 512u);
  EXPECT_TRUE(DebugLogHas("Warning: Drive 0x80 reports a sector size of 256 - Correcting to 512 bytes."));
  EXPECT_TRUE(DebugLogHas("Sector size: 512 bytes"));
  // The log is cleared so the geometry read can be shown to write nothing at all while still
  // storing 512.
  platform::debug_output::Clear();
  DriveLayoutInfo geometry{};
  ASSERT_TRUE(ReadDriveGeometryInfo(0x80, &geometry));
  EXPECT_EQ(geometry.SectorSize, 512u);
  EXPECT_TRUE(platform::debug_output::Snapshot().empty());
}

}  // namespace
