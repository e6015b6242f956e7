// Layouts made by sfdisk and sgdisk, read through "\\.\PhysicalDrive0" and compared with what
// sfdisk -J reports of the same image.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/core/Errors.h"
#include "platform/core/Machine.h"
#include "platform/disk/DiskModel.h"
#include "platform/fs/FileApi.h"
#include "tests/platform/disk/DiskTestSupport.h"

using namespace sandpiper::test;

namespace {

// One parameterized case: an image of size bytes, a tool command that writes the layout (empty
// runs nothing, leaving a RAW image), the stdin fed to that tool, the PARTITION_STYLE value the
// layout must report, and how many entries must line up with sfdisk.
struct LayoutCase {
  const char* name;
  std::uint64_t size;
  std::vector<std::string> tool;  // the image path is appended
  std::string input;
  int style;
  std::size_t expectedData;  // data partitions (sfdisk's list, container included)
};

// Lets gtest name a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// Lowercase hex with no prefix or padding, the form sfdisk prints for MBR types once lowered: 0x83
// gives "83", 0x0C gives "c".
std::string hexType(BYTE t) {
  char b[8];
  std::snprintf(b, sizeof b, "%x", t);
  return b;
}

std::string lowerText(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Twenty 1 MiB partitions of type L, more than sixteen entries.
std::string gptTypes20() {
  std::string s = "label: gpt\n";
  for (int i = 0; i < 20; ++i) s += ",1M,L\n";
  return s;
}

// A 4 MiB type c primary, an extended partition over the rest, then n 2 MiB logicals of type 83;
// sfdisk lists the container too, so logicals(18) expects 20.
std::string logicals(int n) {
  std::string s = "label: dos\n,4M,c\n,,E\n";
  for (int i = 0; i < n; ++i) s += ",2M,83\n";
  return s;
}

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, ReadsWhatSfdiskReports) {
  const LayoutCase& c = GetParam();
  TempMachine m("[disk.0]\nImage=disks/d.img\n");
  const auto image = MakeImage(m, "d.img", c.size);
  if (!c.tool.empty()) {
    std::vector<std::string> argv = c.tool;
    argv.push_back(image.string());
    MustRun(argv, c.input);
  }
  // Reloaded only after the tool has written the image, so the disk is opened with its new layout.
  platform::Machine::Reload();

  HANDLE disk = platform::CreateFileW(L"\\\\.\\PhysicalDrive0", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(disk, INVALID_HANDLE_VALUE) << platform::GetLastError();
  const auto bytes = ReadLayout(disk);
  platform::CloseHandle(disk);
  // The first 48 bytes are the layout header up to its entry array, and the rest must be exactly
  // PartitionCount entries; both are memcpy'd into locals so the byte buffer's alignment never
  // matters.
  ASSERT_GE(bytes.size(), 48u);
  DRIVE_LAYOUT_INFORMATION_EX header;
  std::memcpy(&header, bytes.data(), 48);
  EXPECT_EQ(static_cast<int>(header.PartitionStyle), c.style);
  ASSERT_EQ(bytes.size(), 48 + header.PartitionCount * sizeof(PARTITION_INFORMATION_EX));
  std::vector<PARTITION_INFORMATION_EX> entries(header.PartitionCount);
  if (!entries.empty()) std::memcpy(entries.data(), bytes.data() + 48, entries.size() * sizeof(PARTITION_INFORMATION_EX));

  // Ours, in sfdisk's terms: the used slots, then the logical partitions (not the links).
  std::vector<const PARTITION_INFORMATION_EX*> ours;
  // GPT keeps every entry. MBR keeps used entries among the four primary slots and, after them,
  // only the first slot of each group of four, which holds the logical partition; e.g. index 4 and
  // 8 are compared, 5 to 7 are not.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    if (header.PartitionStyle == PARTITION_STYLE_GPT) {
      ours.push_back(&e);
    } else if (e.Mbr.PartitionType != 0 && (i < 4 || (i - 4) % 4 == 0)) {
      ours.push_back(&e);
    }
  }

  int code = -1;
  const std::string json = RunTool({"sfdisk", "-J", image.string()}, {}, &code);
  // On a RAW image sfdisk must fail and the layout must list nothing; no other field is compared.
  if (c.style == PARTITION_STYLE_RAW) {
    EXPECT_NE(code, 0) << "sfdisk found a table on a RAW image";
    EXPECT_TRUE(entries.empty());
    return;
  }
  ASSERT_EQ(code, 0) << json;
  const auto table = nlohmann::json::parse(json)["partitiontable"];
  const auto theirs = table.value("partitions", nlohmann::json::array());
  // Counts must agree before the loop indexes theirs with ours' positions.
  ASSERT_EQ(ours.size(), theirs.size());
  EXPECT_EQ(ours.size(), c.expectedData);
  for (std::size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE("partition " + std::to_string(i));
    const auto& t = theirs[i];
    // sfdisk reports start and size in 512-byte sectors, so start 2048 must equal an offset of
    // 1048576.
    EXPECT_EQ(ours[i]->StartingOffset, t["start"].get<LONGLONG>() * 512);
    EXPECT_EQ(ours[i]->PartitionLength, t["size"].get<LONGLONG>() * 512);
    if (header.PartitionStyle == PARTITION_STYLE_GPT) {
      EXPECT_EQ(platform::disk::GuidText(ours[i]->Gpt.PartitionType), t["type"].get<std::string>());
      EXPECT_EQ(platform::disk::GuidText(ours[i]->Gpt.PartitionId), t["uuid"].get<std::string>());
      std::string name;
      // The name holds at most 36 UTF-16 units and stops at the first zero; each unit is narrowed
      // to char, so only ASCII names can match.
      for (int k = 0; k < 36 && ours[i]->Gpt.Name[k]; ++k) name.push_back(static_cast<char>(ours[i]->Gpt.Name[k]));
      EXPECT_EQ(name, t.value("name", std::string()));
    } else {
      EXPECT_EQ(hexType(ours[i]->Mbr.PartitionType), lowerText(t["type"].get<std::string>()));
      // sfdisk leaves out bootable when it is not set, hence the false default.
      EXPECT_EQ(ours[i]->Mbr.BootIndicator != 0, t.value("bootable", false));
    }
  }
  if (header.PartitionStyle == PARTITION_STYLE_GPT) {
    EXPECT_EQ(lowerText(platform::disk::GuidText(header.Gpt.DiskId)), lowerText(table["id"].get<std::string>()));
    EXPECT_EQ(header.Gpt.StartingUsableOffset, table["firstlba"].get<LONGLONG>() * 512);
    // firstlba and lastlba are inclusive sectors, so the usable range ends at (lastlba + 1) * 512.
    EXPECT_EQ(header.Gpt.StartingUsableOffset + header.Gpt.UsableLength, (table["lastlba"].get<LONGLONG>() + 1) * 512);
  } else {
    char id[16];
    // The MBR signature as sfdisk prints it: 0x and eight lowercase hex digits.
    std::snprintf(id, sizeof id, "0x%08x", header.Mbr.Signature);
    EXPECT_EQ(std::string(id), table["id"].get<std::string>());
  }
}

const LayoutCase kLayouts[] = {
    {"MbrPrimaries", 64 << 20, {"sfdisk", "-q"}, "label: dos\n,16M,c,*\n,16M,7\n,,83\n", PARTITION_STYLE_MBR, 3},
    {"MbrExtendedChain", 64 << 20, {"sfdisk", "-q"}, "label: dos\n,8M,c\n,,E\n,8M,7\n,8M,83\n,,b\n", PARTITION_STYLE_MBR, 5},
    {"MbrMoreThan16Entries", 64 << 20, {"sfdisk", "-q"}, logicals(18), PARTITION_STYLE_MBR, 20},
    {"GptEspMsrData", 128 << 20, {"sgdisk", "-n1:0:+16M", "-t1:ef00", "-c1:EFI system partition", "-n2:0:+16M", "-t2:0c01",
     "-n3:0:0", "-t3:0700", "-c3:Basic data partition"}, "", PARTITION_STYLE_GPT, 3},
    {"GptMoreThan16Entries", 64 << 20, {"sfdisk", "-q"}, gptTypes20(), PARTITION_STYLE_GPT, 20},
    {"ProtectiveOnly", 64 << 20, {"sfdisk", "-q"}, "label: dos\n,,ee\n", PARTITION_STYLE_MBR, 1},
    {"Raw", 16 << 20, {}, "", PARTITION_STYLE_RAW, 0},
};

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutTest, ::testing::ValuesIn(kLayouts),
                         [](const auto& p) { return std::string(p.param.name); });

// A whole-disk FAT file system: sfdisk sees no partition; Windows (and we) list one that starts
// at 0 and spans the disk.
TEST(SuperFloppy, OneEntryAtOffsetZero) {
  TempMachine m("[disk.0]\nImage=disks/sfd.img\nRemovable=1\n");
  const auto image = MakeImage(m, "sfd.img", 48 << 20);
  MustRun({"mkfs.fat", "-F", "32", "-I", image.string()});
  const auto json = nlohmann::json::parse(MustRun({"sfdisk", "-J", image.string()}));
  EXPECT_FALSE(json["partitiontable"].contains("partitions"));

  HANDLE disk = platform::CreateFileW(L"\\\\.\\PhysicalDrive0", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(disk, INVALID_HANDLE_VALUE);
  const auto bytes = ReadLayout(disk);
  platform::CloseHandle(disk);
  ASSERT_EQ(bytes.size(), 48 + sizeof(PARTITION_INFORMATION_EX));
  PARTITION_INFORMATION_EX e;
  std::memcpy(&e, bytes.data() + 48, sizeof e);
  // The single entry spans the whole 48 MiB image from byte 0 with type 0x0C, the FAT32 that
  // mkfs.fat wrote.
  EXPECT_EQ(e.StartingOffset, 0);
  EXPECT_EQ(e.PartitionLength, 48 << 20);
  EXPECT_EQ(e.Mbr.PartitionType, 0x0C);
}

}  // namespace
