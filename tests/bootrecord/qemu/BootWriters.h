#pragma once
// Stand-ins for the disk layer's boot-data writers, which read "vtmbr.dat" and put its parts on
// a USB disk. The disk layer does not exist yet; until it does, the boot tests use these, and
// this file is the one place to replace with calls of the real writers. They follow the
// layouts the disk layer will write: the secondary boot record behind sector 0 (or behind a GUID
// partition table's 34 sectors in the protective mode), and the UD boot area (header, secondary
// boot record, file system) with its master boot record.
#include <cstdint>
#include <filesystem>

#include "bootrecord/file.h"

namespace boot_test {

// Bytes 512-8191 of the file at disk byte 512 (mode 0), or the first 4096 of them at byte 0x4400
// (mode 1). Returns 0, or a Win32 code: the open error, 234 for a file under 8192 bytes, 223 when
// the record would reach the first partition (at firstPartitionOffset, low 32 bits), the write
// error.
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
