/*
 * Builds sparse 8 GiB disk images for the QEMU boot tests by running sfdisk, mkfs.fat, mkntfs and
 * mcopy on an ImageFile, then writing boot code with the boot-record library and the disk layer.
 * MakeDisk works out the partition offsets for the chosen layout, partitions, formats, writes the
 * partition boot record and loader, then writes the master boot record and, if asked, the
 * secondary boot record. Every tool step throws std::runtime_error carrying the tool's output when
 * the tool exits nonzero. The library's sector size is global, so steps that depend on it set it
 * first.
 */
#include "tests/bootrecord/qemu/BootDisks.h"

#include <cstdlib>
#include <stdexcept>

#include "bootrecord/mbr.h"
#include "bootrecord/ntfs.h"
#include "disk/DriveLayout.h"
#include "disk/UsbBootRecords.h"
#include "tests/bootrecord/PbrVariants.h"
#include "tests/bootrecord/qemu/BootWriters.h"
#include "tests/bootrecord/qemu/Qemu.h"
#include "tests/fixtures/RunTool.h"

namespace boot_test {

using bootrecord_test::ImageFile;
using sandpiper::test::RunTool;

namespace {

constexpr std::uint64_t kMiB = 1ull << 20;
// One track of 63 sectors is 32256 bytes.
constexpr std::uint64_t kTrack = 63 * 512;
constexpr std::uint64_t kAlignment = 32 * 1024;
constexpr std::uint64_t kEspBytes = 500 * kMiB;
// A disk of 8 GiB or more gets the geometry 255 heads / 63 sectors from the BIOS (as USB disks
// of that size do); sfdisk and mkfs.fat write the same geometry into the tables, so reads by
// cylinder/head/sector find the right sectors. The image is sparse.
constexpr std::uint64_t kDiskBytes = 8ull << 30;

// With v = 2*kTrack = 64512 and unit = kAlignment = 32768 the result is 65536, so the EFI
// partition starts at sector 128.
std::uint64_t roundUp(std::uint64_t v, std::uint64_t unit) { return (v + unit - 1) / unit * unit; }

// Whole tracks, then down to the alignment.
std::uint64_t dataSize(std::uint64_t from, std::uint64_t end) {
  // From 1 MiB with 64 MiB wanted: 67108864 / 32256 gives 2080 whole tracks, 67092480 bytes;
  // removing 16384 to reach a multiple of 32768 leaves 67076096 bytes, 131008 sectors.
  std::uint64_t size = (end - from) / kTrack * kTrack;
  return size - size % kAlignment;
}

// Any value other than 32, 16 or 12, including 0 for NTFS, gets type 7.
std::string mbrType(int bits) { return bits == 32 ? "c" : bits == 16 ? "e" : bits == 12 ? "1" : "7"; }

}  // namespace

void Partition(const ImageFile& img, const std::string& script) {
  int rc = -1;
  std::string out = RunTool({"sfdisk", "--quiet", "--no-reread", "--no-tell-kernel", img.Path().string()}, script, &rc);
  if (rc != 0) throw std::runtime_error("sfdisk failed: " + out);
}

void FormatFat(const ImageFile& img, std::uint64_t start, std::uint64_t sectors, int bits, std::uint32_t sectorSize) {
  int rc = -1;
  // -h and --offset both take the partition's start sector, for the hidden-sector field and for
  // where in the image the volume goes; -g repeats the 255/63 geometry.
  std::vector<std::string> argv = {"mkfs.fat", "-F", std::to_string(bits), "-D", "0x80", "-g", "255/63",
                                   "-S", std::to_string(sectorSize), "-h", std::to_string(start),
                                   "--offset", std::to_string(start)};
  // Small FAT32 volumes need one-sector clusters to have enough clusters for FAT32.
  if (bits == 32 && sectorSize == 512 && sectors * 512 < (256ull << 20)) argv.insert(argv.end(), {"-s", "1"});
  argv.push_back(img.Path().string());
  // mkfs.fat takes the size in KiB, so 131008 sectors of 512 bytes give 65504.
  argv.push_back(std::to_string(sectors * sectorSize / 1024));
  std::string out = RunTool(argv, {}, &rc);
  if (rc != 0) throw std::runtime_error("mkfs.fat failed: " + out);
}

void FormatNtfs(const ImageFile& img, std::uint64_t start, std::uint64_t sectors) {
  // mkntfs writes into a file of the volume's own size and never touches the disk image; -p
  // records the partition's start sector in the volume.
  ImageFile volume(sectors * 512, "ntfs.img");
  int rc = -1;
  std::string out = RunTool({"mkntfs", "-Q", "-F", "-q", "-p", std::to_string(start), "-H", "255", "-S", "63",
                             volume.Path().string()},
                            {}, &rc);
  if (rc != 0) throw std::runtime_error("mkntfs failed: " + out);
  // Only the parts that hold data, so the image stays sparse.
  constexpr std::size_t kChunk = 64 * 1024;
  // Chunks that are all zero are skipped, leaving the image's bytes there untouched.
  for (std::uint64_t at = 0; at < sectors * 512; at += kChunk) {
    std::vector<std::uint8_t> chunk = volume.Read(at, kChunk);
    bool empty = true;
    for (std::uint8_t b : chunk) empty = empty && b == 0;
    if (!empty) img.Write(start * 512 + at, chunk);
  }
}

void SetPartitionFlag(const ImageFile& img, int entry, std::uint8_t flag) {
  // The master boot record's entries start at byte 446 and take 16 bytes each; the flag is an
  // entry's first byte.
  img.Write(446 + 16 * static_cast<std::uint64_t>(entry), {flag});
}

void WipeBootSector(const ImageFile& img, std::uint64_t start) {
  img.Write(start * 512, std::vector<std::uint8_t>(512, 0));
}

void CopyIn(const ImageFile& img, std::uint64_t startByte, const std::string& hostFile, const std::string& name) {
  ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
  int rc = -1;
  std::string out = RunTool(
      {"mcopy", "-o", "-i", img.Path().string() + "@@" + std::to_string(startByte), hostFile, "::" + name}, {}, &rc);
  if (rc != 0) throw std::runtime_error("mcopy failed: " + out);
}

void WritePbr(ImageFile& img, std::uint64_t startByte, const std::string& variant, std::uint32_t sectorSize) {
  const pbr_test::Variant* v = nullptr;
  // The loop has no break, so if two variants shared a name the last one would be used.
  for (const pbr_test::Variant& candidate : pbr_test::Variants())
    if (variant == candidate.name) v = &candidate;
  if (!v) throw std::runtime_error("no partition boot record " + variant);
  // Set before writing because the variant writers and drive-number patches use the global size;
  // the handle's area offset makes byte 0 the volume's first byte.
  set_sector_size(sectorSize);
  BootRecordHandle fp{img.Open(), startByte};
  // What the formatter does: the label area written too, then the drive number; FAT32 also in
  // the backup boot record six sectors on.
  if (!v->write(fp, 0)) throw std::runtime_error("the partition boot record writer failed: " + variant);
  if (v->family == pbr_test::Family::Fat1x && !set_fat16_drive_number(fp))
    throw std::runtime_error("drive number");
  if (v->family == pbr_test::Family::Fat32) {
    if (!set_fat32_drive_number(fp)) throw std::runtime_error("drive number");
    // The backup lies six sectors after the volume start, in units of the given sector size.
    BootRecordHandle backup{fp.handle, startByte + 6 * sectorSize};
    if (!v->write(backup, 0) || !set_fat32_drive_number(backup)) throw std::runtime_error("backup boot record");
  }
}

BootDisk MakeDisk(const DiskSpec& spec) {
  BootDisk disk;
  std::string script;
  // All four are byte values; only dataStart and dataSectors are stored as sectors.
  std::uint64_t espStart = 0, espBytes = 0, dataStart = 0, dataBytes = 0;
  switch (spec.layout) {
    case Layout::Single:
      dataStart = spec.singleStart;
      dataBytes = dataSize(dataStart, dataStart + spec.dataBytes);
      script = "label: dos\nlabel-id: 0x5a4e4450\nstart=" + std::to_string(dataStart / 512) +
               ", size=" + std::to_string(dataBytes / 512) + ", type=" + mbrType(spec.fatBits) + "\n";
      break;
    case Layout::EspAndData:
      espStart = roundUp(2 * kTrack, kAlignment);
      espBytes = roundUp(kEspBytes, kTrack);
      dataStart = espStart + espBytes;
      dataBytes = dataSize(dataStart, dataStart + spec.dataBytes);
      script = "label: dos\nlabel-id: 0x5a4e4450\nstart=" + std::to_string(espStart / 512) + ", size=" +
               std::to_string(espBytes / 512) + ", type=ef\nstart=" + std::to_string(dataStart / 512) +
               ", size=" + std::to_string(dataBytes / 512) + ", type=" + mbrType(spec.fatBits) + ", bootable\n";
      break;
    case Layout::Gpt:
      dataStart = kMiB;
      // Gpt takes spec.dataBytes as given, with no trimming to whole tracks.
      dataBytes = spec.dataBytes;
      script = "label: gpt\nstart=" + std::to_string(dataStart / 512) + ", size=" + std::to_string(dataBytes / 512) +
               ", type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, attrs=\"LegacyBIOSBootable\"\n";
      break;
  }
  disk.image = std::make_unique<ImageFile>(kDiskBytes);
  disk.dataStart = dataStart / 512;
  disk.dataSectors = dataBytes / 512;
  // When an EFI partition exists it is the first partition, and the secondary boot record is given
  // its byte offset.
  disk.firstPartition = espBytes ? espStart : dataStart;
  Partition(*disk.image, script);
  // The EFI partition is always FAT32; at about 500 MiB it is above the 256 MiB bound for
  // one-sector clusters.
  if (espBytes) FormatFat(*disk.image, espStart / 512, espBytes / 512, 32);
  if (spec.fatBits)
    FormatFat(*disk.image, disk.dataStart, disk.dataSectors, spec.fatBits);
  else
    FormatNtfs(*disk.image, disk.dataStart, disk.dataSectors);
  // dataStart is still in bytes here, as WritePbr and CopyIn expect.
  if (!spec.pbr.empty()) WritePbr(*disk.image, dataStart, spec.pbr);
  if (!spec.loader.empty()) CopyIn(*disk.image, dataStart, TestBinary("loader.bin").string(), spec.loader);

  set_sector_size(512);
  // No area offset, so this handle addresses the disk from byte 0.
  BootRecordHandle mbr{disk.image->Open(), 0};
  if (spec.mbr) {
    if (!spec.mbr(mbr)) throw std::runtime_error("the MBR writer failed");
  } else {
    // The disk layer's writer: the Grub4DOS-type code the USB disks get.
    DriveLayoutInfo layout{};
    layout.SectorSize = 512;
    // Only SectorSize is filled in; the other layout fields stay zero.
    if (!WriteMasterBootRecord(mbr.handle, &layout, 0, 1)) throw std::runtime_error("the MBR writer failed");
  }
  if (spec.sbr) {
    // Written with mode 0 from the test's vtmbr.dat; a nonzero result is an error code and stops
    // the build.
    std::uint32_t rc = WriteSecondaryBootRecord(mbr.handle, 512, disk.firstPartition, 0, VtmbrDat());
    if (rc != 0) throw std::runtime_error("the secondary boot record was not written: " + std::to_string(rc));
  }
  return disk;
}

}  // namespace boot_test
