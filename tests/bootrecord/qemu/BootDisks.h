#pragma once
// USB disk images as the system makes them, for the boot tests: partitioned by sfdisk in one of
// the disk layer's two layouts, formatted by mkfs.fat, then given the system's own master boot
// record, secondary boot record ("vtmbr.dat") and partition boot record, and a loader file.
#include <cstdint>
#include <memory>
#include <string>

#include "bootrecord/file.h"
#include "tests/bootrecord/BootRecordTestSupport.h"

namespace boot_test {

// On an 8 GiB disk (sparse): one data partition at 1 MiB, not active; or a 500 MiB EFI system
// partition (type 0xEF) at 64 KiB followed by the data partition, active (512-byte sectors, 63 a
// track, 32 KiB alignment). The data partition is cut to about DiskSpec::dataBytes instead of
// reaching the end of the disk. Gpt: a GUID partition table with one data partition marked
// legacy-BIOS bootable.
enum class Layout { Single, EspAndData, Gpt };

using MbrWriter = int (*)(const BootRecordHandle&);

struct DiskSpec {
  Layout layout = Layout::Single;
  int fatBits = 32;                          // 12, 16 or 32; 0: NTFS (mkntfs)
  std::string pbr = "fat32";                 // variant name (tests/bootrecord/PbrVariants.h), "" none
  std::string loader = "IO.SYS";             // name of the test loader in the root folder, "" none
  MbrWriter mbr = nullptr;                   // nullptr: the "Tidewell" block, as the disk layer writes
  bool sbr = true;                           // the secondary boot record from "vtmbr.dat"
  std::uint64_t dataBytes = 64ull << 20;     // about this much for the data partition
  std::uint64_t singleStart = 1ull << 20;    // Single: where the data partition starts (bytes)
};

struct BootDisk {
  std::unique_ptr<bootrecord_test::ImageFile> image;
  std::uint64_t dataStart = 0;    // sector of the data partition
  std::uint64_t dataSectors = 0;
  std::uint64_t firstPartition = 0;  // byte offset of the first partition
};

// Builds the disk; throws std::runtime_error (with the tool's output) when a step fails.
BootDisk MakeDisk(const DiskSpec& spec);

// The tools' steps, usable on their own.
void Partition(const bootrecord_test::ImageFile& img, const std::string& script);
void FormatFat(const bootrecord_test::ImageFile& img, std::uint64_t start, std::uint64_t sectors, int bits,
               std::uint32_t sectorSize = 512);
void CopyIn(const bootrecord_test::ImageFile& img, std::uint64_t startByte, const std::string& hostFile,
            const std::string& name);
// Formats an NTFS volume (mkntfs, in a file of its own) and copies it into the image.
void FormatNtfs(const bootrecord_test::ImageFile& img, std::uint64_t start, std::uint64_t sectors);
// Changes the flag byte of a partition entry of the master boot record.
void SetPartitionFlag(const bootrecord_test::ImageFile& img, int entry, std::uint8_t flag);
// Zeroes the first sector of the partition at `start` (its boot record, marker included).
void WipeBootSector(const bootrecord_test::ImageFile& img, std::uint64_t start);
// Writes a partition boot record variant (and the drive-number patch, and the FAT32 backup) on
// the volume at `startByte`, with the library sector size set to `sectorSize`; throws when a
// writer refuses.
void WritePbr(bootrecord_test::ImageFile& img, std::uint64_t startByte, const std::string& variant,
              std::uint32_t sectorSize = 512);

}  // namespace boot_test
