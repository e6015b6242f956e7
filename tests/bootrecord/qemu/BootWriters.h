#pragma once
// The boot-data writers the boot tests use: the disk layer's own (disk/UsbBootRecords.h,
// disk/UdBootArea.h), given the boot data file in a program folder on C: as their current folder.
#include <cstdint>
#include <filesystem>

#include "bootrecord/file.h"

namespace boot_test {

// The disk layer's WriteSecondaryBootRecord on a layout whose first partition starts at
// firstPartitionOffset, with `vtmbr` as the program folder's "vtmbr.dat". 0 or a Win32 code.
std::uint32_t WriteSecondaryBootRecord(HANDLE disk, std::uint32_t sectorSize, std::uint64_t firstPartitionOffset,
                                       std::uint32_t mode, const std::filesystem::path& vtmbr);

// The UD boot area at byte udStart of the disk, udSize bytes, made by the disk layer's own
// writers (disk/UdBootArea.h): FormatUDPartition (header and an empty FAT16 file system),
// WriteSBRToUD and WriteMBRWithUDInfo, with `vtmbr` as the program folder's "vtmbr.dat". The
// caller copies its files into the file system afterwards.
bool WriteUdArea(HANDLE disk, std::uint64_t udStart, std::uint64_t udSize, const std::filesystem::path& vtmbr);

}  // namespace boot_test
