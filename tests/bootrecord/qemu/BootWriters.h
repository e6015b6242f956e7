#pragma once
// The boot-data writers the boot tests use. The secondary boot record is the disk layer's own
// writer (disk/UsbBootRecords.h), given the file in a program folder on C: as its current folder.
// The UD boot area is still a stand-in for the disk layer's UD-area writer until that exists;
// it follows the layout the disk layer will write (header, secondary boot record, file system)
// with its master boot record.
#include <cstdint>
#include <filesystem>

#include "bootrecord/file.h"

namespace boot_test {

// The disk layer's WriteSecondaryBootRecord on a layout whose first partition starts at
// firstPartitionOffset, with `vtmbr` as the program folder's "vtmbr.dat". 0 or a Win32 code.
std::uint32_t WriteSecondaryBootRecord(HANDLE disk, std::uint32_t sectorSize, std::uint64_t firstPartitionOffset,
                                       std::uint32_t mode, const std::filesystem::path& vtmbr);

// The UD boot area at byte udStart of the disk, udSize bytes: the 4096-byte header ("VTUD",
// version 1, start sector, size, file-system offset 0x3000 and size, sector size, check value),
// the file's 8192-byte secondary boot record 4096 bytes in, and the file's boot code (bytes
// 0-445) over the disk's master boot record with the UD start sector at 0x1B0 (the partition
// table and the boot marker stay the disk's). The file system itself is the caller's.
bool WriteUdArea(HANDLE disk, std::uint64_t udStart, std::uint64_t udSize, const std::filesystem::path& vtmbr);

// The UD header's check value over its first 44 bytes.
std::uint32_t UdHeaderCheckValue(const std::uint8_t* header);

}  // namespace boot_test
