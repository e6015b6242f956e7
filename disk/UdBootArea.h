#pragma once
// The UD boot area: a hidden boot area on a USB disk outside every partition. It starts at a byte
// offset of the disk (a multiple of the sector size) and holds
//   0       4096 bytes  the header (UD_HEADER)
//   0x1000  8192 bytes  the secondary boot record, from the boot data file "vtmbr.dat"
//   0x3000  the rest    a FAT16 file system (Fat16RawDisk.h) whose hidden sectors are its own
//                       start sector on the disk
// and is found at boot by a master boot record that holds the area's start sector at 0x1B0.
//
// No workflow calls these; they make and check a UD-style boot disk. Every step is logged with
// LogPrintf. The boot data file is read from the current folder, as the USB boot records do.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "disk/DriveLayout.h"
#include "platform/core/WinTypes.h"

#pragma pack(push, 1)
struct UD_HEADER {
  BYTE Signature[4];         // "VTUD"
  std::uint32_t Version;     // 1
  std::uint64_t UdStartLBA;  // UD start / sector size
  std::uint64_t UdSize;      // bytes of the whole area
  std::uint64_t FsOffset;    // 0x3000
  std::uint64_t FsSize;      // UdSize - 0x3000
  std::uint32_t SectorSize;
  std::uint32_t Checksum;    // over bytes 0-43
  BYTE Reserved[4048];
};
#pragma pack(pop)
static_assert(sizeof(UD_HEADER) == 4096, "the UD header is one 4096-byte block");
static_assert(offsetof(UD_HEADER, Checksum) == 44, "the check value follows the 44 bytes it covers");

constexpr std::uint32_t kUdHeaderSize = 4096;
constexpr std::uint32_t kUdSbrOffset = 0x1000;
constexpr std::uint32_t kUdSbrSize = 8192;
constexpr std::uint64_t kUdFsOffset = 0x3000;
constexpr std::uint64_t kUdMinimumSize = 0x6400000;  // 100 MiB
constexpr std::uint32_t kUdMbrLbaOffset = 0x1B0;
constexpr char kUdVolumeLabel[] = "VeltrimPE";

void InitUDHeader(UD_HEADER* header, std::uint64_t udStartLba, std::uint64_t udSize, std::uint32_t sectorSize);
std::uint32_t ComputeUDHeaderChecksum(const UD_HEADER* header);
// Signature "VTUD", version 1, at least 100 MiB and a check value that fits.
bool IsValidUDHeader(const UD_HEADER* header);
// Stores the check value into `header` first.
bool WriteUDHeader(HANDLE disk, std::uint64_t offset, UD_HEADER* header);
// True when a valid header was read; the bytes read are copied out either way.
bool ReadUDHeader(HANDLE disk, std::uint64_t offset, UD_HEADER* header);
// The places FindUDHeader looks, in order, on a disk laid out as `layout`.
std::vector<std::uint64_t> UDHeaderCandidates(const DriveLayoutInfo& layout);
// Searches the disk of a drive index (0x80-based); false for a disk without data partitions.
bool FindUDHeader(DWORD driveIndex, UD_HEADER* header);

// Writes the header and an empty FAT16 file system labelled "VeltrimPE"; the SBR slot is left as
// it is. `sectorSize` 0 means 512.
bool FormatUDPartition(HANDLE disk, std::uint64_t udStart, std::uint64_t udSize, std::uint32_t sectorSize);
// Sector 0 anew: the boot data file's boot code with the UD start sector at 0x1B0, the disk's
// partition table and boot marker. A start sector that does not fit in 32 bits is refused
// (nothing is written): the boot code could not find the area.
bool WriteMBRWithUDInfo(HANDLE disk, const DriveLayoutInfo* layout, DWORD gpt, DWORD ignored,
                        std::uint64_t udStartLba);
// The boot data file's secondary boot record into the area (only its first 4096 bytes with the
// GPT flag). A Win32 code, 0 on success, also left as the thread's last error.
DWORD WriteSBRToUD(HANDLE disk, std::uint64_t udStart, std::uint32_t sectorSize, DWORD gpt);

void LogHexDump(const char* title, const void* data, std::size_t length, std::size_t maxLines);
// True when the first 512 bytes look like code rather than an empty area.
bool CheckSbrContent(const void* data, std::size_t length);
bool HasBootJump(BYTE firstByte);
// Position of the first occurrence; 0 for an empty needle.
std::optional<std::size_t> FindBytes(const void* haystack, std::size_t haystackLength, const void* needle,
                                     std::size_t needleLength);
