/*
 * Builds, finds and writes the UD boot area through a raw disk handle: a checked 4096-byte header,
 * a secondary boot record copied from the boot data file, and a FAT16 file system behind them,
 * plus sector-0 boot code that points at the area. FormatUDPartition writes the header and file
 * system, WriteSBRToUD fills the record slot between them, and WriteMBRWithUDInfo rewrites sector
 * 0 with the area's start sector (byte offset divided by sector size). FindUDHeader reads the
 * drive layout, derives candidate offsets and keeps the first header that passes IsValidUDHeader.
 * A failed step logs and returns without undoing the writes before it.
 */
#include "disk/UdBootArea.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "bootrecord/diag.h"
#include "disk/DeviceHandles.h"
#include "disk/DiskIo.h"
#include "disk/Fat16RawDisk.h"
#include "disk/UsbBootRecords.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/fs/FileApi.h"

namespace {

using ull = unsigned long long;
using ul = unsigned long;

// The header's first four bytes; InitUDHeader copies them in and IsValidUDHeader compares against
// them.
constexpr BYTE kSignature[4] = {'V', 'T', 'U', 'D'};
constexpr std::uint64_t kMiB = 1ull << 20;
// Size of a boot data file carrying a 512-byte boot sector followed by the full 8192-byte
// secondary record; only an exact match of the queried file size selects this layout.
constexpr std::uint32_t kBootDataNewSize = 8704;
// Size of the other recognised boot data file; its record is still read from offset 512, so 7680
// of its bytes reach the disk.
constexpr std::uint32_t kBootDataOldSize = 8192;
// Attempt count handed to every disk write in this file.
constexpr int kWriteAttempts = 4;

// Reads until `size` bytes arrived or the source has no more; the count read.
DWORD readUpTo(HANDLE h, BYTE* buffer, DWORD size) {
  // Loops because one ReadFile may return fewer bytes than asked; a failed call or a zero-byte
  // read ends it, so a short file gives a count below size rather than an error, and callers
  // compare the count.
  DWORD total = 0;
  while (total < size) {
    DWORD got = 0;
    if (!platform::ReadFile(h, buffer + total, size - total, &got, nullptr) || got == 0) break;
    total += got;
  }
  return total;
}

// Closes the handle on every return path of its scope; null and INVALID_HANDLE_VALUE are both
// passed over, so it may wrap a failed open.
struct HandleCloser {
  HANDLE h;
  ~HandleCloser() {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) platform::CloseHandle(h);
  }
};

// Opens kBootDataFileName relative to the current folder, read-only and shared for reading;
// callers check for INVALID_HANDLE_VALUE.
HANDLE openBootDataFile() {
  return platform::CreateFileW(kBootDataFileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Leaves the code as the thread's last error as well as returning it, ERROR_SUCCESS included, so
// callers of WriteSBRToUD may use either.
DWORD finish(DWORD code) {
  platform::SetLastError(code);
  return code;
}

}  // namespace

void InitUDHeader(UD_HEADER* header, std::uint64_t udStartLba, std::uint64_t udSize, std::uint32_t sectorSize) {
  if (!header) return;
  // Zeroing first leaves Reserved all zero, so two headers built from the same values are
  // identical byte for byte.
  std::memset(header, 0, sizeof *header);
  std::memcpy(header->Signature, kSignature, 4);
  header->Version = 1;
  header->UdStartLBA = udStartLba;
  header->UdSize = udSize;
  header->FsOffset = kUdFsOffset;
  // With a 100 MiB area: 104857600 - 12288 = 104845312 bytes for the file system. Nothing here
  // stops a size below kUdFsOffset from wrapping; FormatUDPartition refuses such sizes before
  // calling.
  header->FsSize = udSize - kUdFsOffset;
  // A sector size of 0 is stored as 512, the same default the writers below use.
  header->SectorSize = sectorSize == 0 ? 512 : sectorSize;
  // Computed last, after every covered field is set; any later change to the first 44 bytes needs
  // a new check value, which WriteUDHeader recomputes.
  header->Checksum = ComputeUDHeaderChecksum(header);
}

std::uint32_t ComputeUDHeaderChecksum(const UD_HEADER* header) {
  const auto* bytes = reinterpret_cast<const BYTE*>(header);
  std::uint32_t h = 0;
  // Multiply by 33 and add, over bytes 0..43, wrapping modulo 2^32: 'V' (86) then 'T' (84) take
  // the value to 86, then 86*33+84 = 2922. Checksum and Reserved lie outside the covered bytes.
  for (std::size_t i = 0; i < offsetof(UD_HEADER, Checksum); ++i) h = h * 33 + bytes[i];
  return h;
}

bool IsValidUDHeader(const UD_HEADER* header) {
  // A null pointer gives false. An area formatted below kUdMinimumSize is written by
  // FormatUDPartition but fails here, so ReadUDHeader and FindUDHeader do not report it.
  return header && std::memcmp(header->Signature, kSignature, 4) == 0 && header->Version == 1 &&
         header->UdSize >= kUdMinimumSize && header->Checksum == ComputeUDHeaderChecksum(header);
}

bool WriteUDHeader(HANDLE disk, std::uint64_t offset, UD_HEADER* header) {
  // Refreshed in the caller's struct, so what is written and what the caller holds carry the same
  // check value.
  header->Checksum = ComputeUDHeaderChecksum(header);
  UD_HEADER copy;
  std::memcpy(&copy, header, sizeof copy);
  // One 4096-byte header at the byte offset, with up to kWriteAttempts tries; failure logs the
  // last error text.
  if (!WriteFileAtOffset(disk, offset, &copy, kUdHeaderSize, nullptr, kWriteAttempts)) {
    LogPrintf("WriteUDHeader: Failed to write UD header at offset %llu: %s", static_cast<ull>(offset),
              GetLastErrorText());
    return false;
  }
  LogPrintf("WriteUDHeader: UD header written at offset %llu", static_cast<ull>(offset));
  return true;
}

bool ReadUDHeader(HANDLE disk, std::uint64_t offset, UD_HEADER* header) {
  // Seek then a single read; a short read is a failure and is not retried.
  if (!disk_io::SeekTo(disk, offset)) {
    LogPrintf("ReadUDHeader: Failed to seek to offset %llu: %s", static_cast<ull>(offset), GetLastErrorText());
    return false;
  }
  // The caller's struct is filled only after the full 4096 bytes arrived, so a seek or read
  // failure leaves it untouched.
  auto buffer = std::make_unique<UD_HEADER>();
  DWORD got = 0;
  if (!platform::ReadFile(disk, buffer.get(), kUdHeaderSize, &got, nullptr) || got != kUdHeaderSize) {
    LogPrintf("ReadUDHeader: Failed to read UD header: %s", GetLastErrorText());
    return false;
  }
  std::memcpy(header, buffer.get(), kUdHeaderSize);
  // Judged on the copied-out bytes: on this false the caller still holds exactly what was on disk.
  if (!IsValidUDHeader(header)) {
    std::uint32_t signature = 0;
    std::memcpy(&signature, header->Signature, 4);
    LogPrintf("ReadUDHeader: Invalid UD header (signature=0x%08X, version=%d)", signature,
              static_cast<int>(header->Version));
    return false;
  }
  LogPrintf("ReadUDHeader: Valid UD header found at offset %llu", static_cast<ull>(offset));
  LogPrintf("  - UD Size: %s", disk_io::SizeText(header->UdSize).c_str());
  LogPrintf("  - FS Offset: %llu, Size: %s", static_cast<ull>(header->FsOffset), disk_io::SizeText(header->FsSize).c_str());
  return true;
}

std::vector<std::uint64_t> UDHeaderCandidates(const DriveLayoutInfo& layout) {
  std::vector<std::uint64_t> out;
  // A zero or negative disk size becomes 0, so no candidate passes the comparisons below and the
  // list is empty.
  const auto diskSize = static_cast<std::uint64_t>(layout.DiskSize > 0 ? layout.DiskSize : 0);
  if (layout.PartitionCount > 0) {
    const std::uint64_t end = layout.Partition[0].Offset + layout.Partition[0].Size;
    // First candidate: the end of partition 0 rounded up to a MiB. A partition at 1 MiB with 999.5
    // MiB ends at 1000.5 MiB and gives 1001 MiB; an end already on a boundary stays.
    const std::uint64_t rounded = (end + kMiB - 1) / kMiB * kMiB;
    if (rounded < diskSize) out.push_back(rounded);
  }
  // Then 500, 256, 128 and 100 MiB before the disk end, rounded down to a MiB: an 8000.5 MiB disk
  // adds 7500, 7744, 7872 and 7900 MiB. Distances not below the disk size are dropped.
  for (std::uint64_t back : {500 * kMiB, 256 * kMiB, 128 * kMiB, 100 * kMiB})
    if (back < diskSize) out.push_back((diskSize - back) / kMiB * kMiB);
  return out;
}

bool FindUDHeader(DWORD driveIndex, UD_HEADER* header) {
  DriveLayoutInfo layout{};
  // Without a layout no candidate can be derived, so the disk is not opened.
  if (!ReadDriveLayoutInfo(driveIndex, &layout)) return false;
  HANDLE disk = OpenPhysicalDrive(driveIndex, FALSE, FALSE, TRUE);
  if (disk == INVALID_HANDLE_VALUE) return false;
  HandleCloser closer{disk};
  // Tried in list order, first valid header wins; after a miss, header holds whatever the last
  // full read copied out.
  for (std::uint64_t at : UDHeaderCandidates(layout))
    if (ReadUDHeader(disk, at, header)) return true;
  return false;
}

bool FormatUDPartition(HANDLE disk, std::uint64_t udStart, std::uint64_t udSize, std::uint32_t sectorSize) {
  if (sectorSize == 0) sectorSize = 512;
  LogPrintf("Formatting UD partition at offset %llu, size %s", static_cast<ull>(udStart), disk_io::SizeText(udSize).c_str());
  // A size below the header and boot record leaves no room for a file system; the header's
  // file-system size would wrap around.
  if (udSize <= kUdFsOffset) {
    LogPrintf("FormatUDPartition: UD size %llu is too small", static_cast<ull>(udSize));
    return false;
  }
  auto header = std::make_unique<UD_HEADER>();
  // Start sector by division: 1001 MiB at 512-byte sectors gives 2050048; an offset that is not a
  // multiple of the sector size is truncated.
  InitUDHeader(header.get(), udStart / sectorSize, udSize, sectorSize);
  LogPrintf("FormatUDPartition: UD layout:");
  LogPrintf("  UD Header: offset %llu (0x%llX), size %lu", static_cast<ull>(udStart), static_cast<ull>(udStart),
            static_cast<ul>(kUdHeaderSize));
  LogPrintf("  SBR: offset %llu (0x%llX), size %lu", static_cast<ull>(udStart + kUdSbrOffset),
            static_cast<ull>(udStart + kUdSbrOffset), static_cast<ul>(kUdSbrSize));
  LogPrintf("  FAT16 FS: offset %llu (0x%llX), size %s", static_cast<ull>(udStart + header->FsOffset),
            static_cast<ull>(udStart + header->FsOffset), disk_io::SizeText(header->FsSize).c_str());
  // The header goes first; if the FAT16 step fails, the written header stays on disk.
  if (!WriteUDHeader(disk, udStart, header.get())) {
    LogPrintf("FormatUDPartition: Failed to write UD header");
    return false;
  }
  LogPrintf("Formatting UD filesystem at offset %llu, size %s...", static_cast<ull>(udStart + kUdFsOffset),
            disk_io::SizeText(header->FsSize).c_str());
  // The file system runs from 0x3000 past the start for FsSize bytes, ending exactly at udStart +
  // udSize; the record slot at 0x1000..0x2FFF is not written here, which is WriteSBRToUD's job.
  if (!CreateFAT16InRawDisk(disk, udStart + kUdFsOffset, header->FsSize, sectorSize, kUdVolumeLabel)) {
    LogPrintf("FormatUDPartition: Failed to format UD filesystem");
    return false;
  }
  LogPrintf("UD partition formatted successfully");
  return true;
}

bool WriteMBRWithUDInfo(HANDLE disk, const DriveLayoutInfo* layout, DWORD gpt, DWORD /*ignored*/,
                        std::uint64_t udStartLba) {
  // A zero sector size is taken as 512 for the buffers; the log line below prints the raw field.
  const std::uint32_t sectorSize = layout->SectorSize ? layout->SectorSize : 512;
  LogPrintf("=== WriteMBRWithUDInfo: Starting MBR write with UD info ===");
  LogPrintf("  Target UD LBA: %llu (0x%llX)", static_cast<ull>(udStartLba), static_cast<ull>(udStartLba));
  LogPrintf("  Sector size: %lu bytes", static_cast<ul>(layout->SectorSize));
  LogPrintf("  Partition type: %s", gpt ? "GPT" : "MBR");
  // The boot code reads a 32-bit sector number: a larger one would send it elsewhere on the disk.
  if (udStartLba > 0xFFFFFFFFull) {
    LogPrintf("WriteMBRWithUDInfo: UD LBA %llu does not fit in 32 bits", static_cast<ull>(udStartLba));
    platform::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // Sector-sized buffers: the disk is read and written in whole sectors.
  std::vector<BYTE> current(std::max<std::uint32_t>(sectorSize, 512), 0);
  if (!disk_io::SeekTo(disk, 0)) {
    LogPrintf("WriteMBRWithUDInfo: Failed to seek to MBR");
    return false;
  }
  DWORD got = 0;
  // At least 512 bytes must arrive, since the partition table and boot marker are taken from them.
  if (!platform::ReadFile(disk, current.data(), static_cast<DWORD>(current.size()), &got, nullptr) ||
      got < 512) {
    LogPrintf("WriteMBRWithUDInfo: Failed to read current MBR");
    return false;
  }
  LogPrintf("  Current MBR boot signature: 0x%02X%02X", current[510], current[511]);
  LogPrintf("  Current MBR disk signature: 0x%02X%02X%02X%02X", current[440], current[441], current[442],
            current[443]);
  LogHexDump("  Current MBR (first 32 bytes)", current.data(), 32, 2);

  BYTE file[512];
  {
    // Scoped so the boot data file is closed before any disk write.
    HANDLE f = openBootDataFile();
    if (f == INVALID_HANDLE_VALUE) {
      LogPrintf("WriteMBRWithUDInfo: Failed to open vtmbr.dat");
      return false;
    }
    HandleCloser closer{f};
    // Only the first 512 bytes of the boot data file are used here, whichever layout it has.
    if (readUpTo(f, file, sizeof file) < sizeof file) {
      LogPrintf("WriteMBRWithUDInfo: Failed to read MBR from vtmbr.dat");
      return false;
    }
  }
  LogPrintf("  vtmbr.dat MBR loaded successfully");
  LogHexDump("  vtmbr.dat MBR (first 32 bytes)", file, 32, 2);
  // The check only logs; an unexpected first byte does not stop the write.
  if (HasBootJump(file[0])) {
    LogPrintf("  vtmbr.dat MBR boot code validation: PASSED");
  } else {
    LogPrintf("  WARNING: vtmbr.dat MBR boot code may be invalid!");
    LogPrintf("  First instruction byte: 0x%02X (expected 0xEB, 0xE9, or 0xFA)", file[0]);
  }

  std::vector<BYTE> mbr = current;  // the rest of a large sector stays the disk's
  // Bytes 0..445 come from the file, including 0x1B0 and 0x1B8; only the four bytes at 0x1B0 are
  // replaced next.
  std::memcpy(mbr.data(), file, 446);
  const auto lba32 = static_cast<std::uint32_t>(udStartLba);
  // Must follow the boot code copy, which covers 0x1B0 and would overwrite it. Little-endian:
  // start sector 2050048 (0x1F4800) becomes 00 48 1F 00 at 0x1B0..0x1B3.
  for (int i = 0; i < 4; ++i) mbr[kUdMbrLbaOffset + i] = static_cast<BYTE>(lba32 >> (8 * i));
  // Partition table (446..509) and boot marker (510..511) restored from the disk, so existing
  // partitions survive the rewrite.
  std::memcpy(mbr.data() + 446, current.data() + 446, 64);
  mbr[510] = current[510];
  mbr[511] = current[511];

  // 4096 / 512 = 8 header sectors, so the record is reported at start sector + 8; this value is
  // only logged.
  const std::uint32_t headerSectors = kUdHeaderSize / sectorSize;
  const std::uint64_t sbrLba = udStartLba + headerSectors;
  LogPrintf("  Writing UD LBA to MBR offset 0x1B0:");
  LogPrintf("    UD Start LBA: %llu (0x%08llX)", static_cast<ull>(udStartLba), static_cast<ull>(udStartLba));
  LogPrintf("    Written value at 0x1B0: 0x%02X%02X%02X%02X", mbr[0x1B0], mbr[0x1B1], mbr[0x1B2], mbr[0x1B3]);
  LogPrintf("  SBR location calculation:");
  LogPrintf("    UD Header size: %lu bytes (%lu sectors)", static_cast<ul>(kUdHeaderSize), static_cast<ul>(headerSectors));
  LogPrintf("    SBR Start LBA: %llu (UD LBA %llu + %lu)", static_cast<ull>(sbrLba), static_cast<ull>(udStartLba),
            static_cast<ul>(headerSectors));
  LogPrintf("  Final MBR layout:");
  LogHexDump("    Boot code (0x000-0x01F)", mbr.data(), 32, 2);
  LogPrintf("    UD LBA area (0x1B0-0x1B7): %02X %02X %02X %02X %02X %02X %02X %02X", mbr[0x1B0], mbr[0x1B1],
            mbr[0x1B2], mbr[0x1B3], mbr[0x1B4], mbr[0x1B5], mbr[0x1B6], mbr[0x1B7]);
  LogPrintf("    Disk signature (0x1B8-0x1BB): %02X %02X %02X %02X", mbr[0x1B8], mbr[0x1B9], mbr[0x1BA], mbr[0x1BB]);
  LogPrintf("    Boot signature (0x1FE-0x1FF): %02X %02X", mbr[0x1FE], mbr[0x1FF]);

  // Seek again: the read moved the file position past sector 0.
  if (!disk_io::SeekTo(disk, 0)) {
    LogPrintf("WriteMBRWithUDInfo: Failed to seek to MBR for write");
    return false;
  }
  std::uint32_t written = 0;
  // The whole buffer is written, so on a sector larger than 512 bytes its tail goes back exactly
  // as it was read.
  if (!WriteFileRetry(disk, mbr.data(), static_cast<std::uint32_t>(mbr.size()), &written, kWriteAttempts)) {
    LogPrintf("WriteMBRWithUDInfo: Failed to write MBR with UD info");
    return false;
  }
  LogPrintf("=== WriteMBRWithUDInfo: MBR written successfully ===");
  LogPrintf("  Bytes written: %lu", static_cast<ul>(written));
  LogPrintf("  UD LBA at 0x1B0: %llu", static_cast<ull>(udStartLba));
  LogPrintf("  UD SBR location: LBA %llu (UD LBA %llu + %lu sectors)", static_cast<ull>(sbrLba),
            static_cast<ull>(udStartLba), static_cast<ul>(headerSectors));
  return true;
}

DWORD WriteSBRToUD(HANDLE disk, std::uint64_t udStart, std::uint32_t sectorSize, DWORD gpt) {
  if (sectorSize == 0) sectorSize = 512;
  LogPrintf("=== WriteSBRToUD: Starting SBR write to UD area ===");
  LogPrintf("  UD start offset: %llu (0x%llX)", static_cast<ull>(udStart), static_cast<ull>(udStart));
  LogPrintf("  Sector size: %lu bytes", static_cast<ul>(sectorSize));
  LogPrintf("  Partition type: %s", gpt ? "GPT" : "MBR");
  std::vector<BYTE> buffer;
  try {
    // An allocation failure becomes ERROR_OUTOFMEMORY instead of an exception leaving the
    // function.
    buffer.assign(kBootDataNewSize, 0);
  } catch (const std::bad_alloc&) {
    LogPrintf("WriteSBRToUD: Failed to allocate buffer");
    return finish(ERROR_OUTOFMEMORY);
  }
  HANDLE f = openBootDataFile();
  if (f == INVALID_HANDLE_VALUE) {
    const DWORD error = platform::GetLastError();
    LogPrintf("WriteSBRToUD: Failed to open vtmbr.dat");
    // A zero open error is replaced by ERROR_FILE_NOT_FOUND, so a failure never returns 0.
    return finish(error != ERROR_SUCCESS ? error : ERROR_FILE_NOT_FOUND);
  }
  DWORD read = 0;
  bool newFormat = false;
  {
    HandleCloser closer{f};
    LARGE_INTEGER size{};
    // A failed size query counts as size 0: the unexpected-size branch logs, and reading still
    // goes ahead.
    if (!platform::GetFileSizeEx(f, &size)) size.QuadPart = 0;
    const auto fileSize = static_cast<long long>(size.QuadPart);
    LogPrintf("  vtmbr.dat file size: %lld bytes (0x%llX)", fileSize, static_cast<ull>(fileSize));
    if (fileSize == kBootDataNewSize) {
      newFormat = true;
      LogPrintf("  Detected NEW vtmbr.dat format (MBR 512 + SBR 8192 = 8704 bytes)");
    } else if (fileSize == kBootDataOldSize) {
      LogPrintf("  Detected OLD vtmbr.dat format (8192 bytes, Grub4DOS compatible)");
    } else {
      LogPrintf("  WARNING: Unexpected vtmbr.dat size: %lld bytes", fileSize);
      LogPrintf("    Expected: %d (new format) or %d (old format)", static_cast<int>(kBootDataNewSize),
                static_cast<int>(kBootDataOldSize));
    }
    // Always asks for up to 8704 bytes whatever the detected layout; an 8192-byte file yields
    // 8192.
    read = readUpTo(f, buffer.data(), kBootDataNewSize);
  }
  // The 8704-byte layout must arrive complete; any layout needs at least 8192 bytes.
  if (newFormat && read < kBootDataNewSize) {
    LogPrintf("WriteSBRToUD: Failed to read complete vtmbr.dat, got %u bytes", static_cast<unsigned>(read));
    return finish(ERROR_MORE_DATA);
  }
  if (read < kBootDataOldSize) {
    LogPrintf("WriteSBRToUD: vtmbr.dat too small, got %u bytes", static_cast<unsigned>(read));
    return finish(ERROR_MORE_DATA);
  }
  LogPrintf("  vtmbr.dat loaded: %lu bytes", static_cast<ul>(read));
  if (newFormat) {
    // Marker read little-endian from bytes 510..511; this check and the search below only log.
    const unsigned marker = buffer[510] | (buffer[511] << 8);
    LogPrintf("  MBR boot signature: 0x%04X %s", marker, marker == 0xAA55 ? "[OK]" : "[INVALID]");
    if (marker != 0xAA55) LogPrintf("  WARNING: MBR in vtmbr.dat may be invalid!");
    if (FindBytes(buffer.data(), 512, "UD-MBR", 6))
      LogPrintf("  Custom UD-MBR signature found [OK]");
    else
      LogPrintf("  Note: Using standard/Grub4DOS MBR (no UD-MBR signature)");
  }
  // The record starts at offset 512 in every layout.
  const BYTE* sbr = buffer.data() + 512;
  // Other sizes: bytes after 512, capped at 8192; the 8192-byte file gives 7680.
  DWORD sbrSize = newFormat ? kUdSbrSize : std::min<DWORD>(read - 512, kUdSbrSize);
  LogPrintf("  SBR data offset in vtmbr.dat: 0x%lX (%lu)", 512ul, 512ul);
  LogPrintf("  SBR data size: %lu bytes (0x%lX)", static_cast<ul>(sbrSize), static_cast<ul>(sbrSize));
  LogPrintf("  Validating SBR content...");
  LogHexDump("  SBR (first 64 bytes)", sbr, 64, 4);
  // The verdict is logged only; a failing record is still written.
  if (CheckSbrContent(sbr, sbrSize)) {
    LogPrintf("  SBR content validation: PASSED");
  } else {
    LogPrintf("  ERROR: SBR content validation FAILED!");
    LogPrintf("  The SBR region in vtmbr.dat may not contain valid boot code.");
    LogPrintf("  This will cause the UD boot process to fail!");
  }
  LogPrintf("  SBR first instruction byte: 0x%02X", sbr[0]);
  if (sbr[0] == 0x00 || sbr[0] == 0xFF) LogPrintf("  WARNING: SBR starts with 0x%02X - likely no valid boot code!", sbr[0]);
  // Only gpt equal to 1 caps the record at 4096 bytes; the log lines treat any nonzero value as
  // GPT.
  if (gpt == 1) {
    LogPrintf("  Writing protective message SBR to UD (GPT mode)");
    sbrSize = std::min<DWORD>(sbrSize, 4096);
  } else {
    LogPrintf("  Writing standard SBR to UD (MBR mode)");
  }
  const std::uint64_t at = udStart + kUdSbrOffset;
  LogPrintf("  UD area layout:");
  LogPrintf("    UD Header: offset %llu (0x%llX), size %lu bytes", static_cast<ull>(udStart), static_cast<ull>(udStart),
            static_cast<ul>(kUdHeaderSize));
  LogPrintf("    SBR: offset %llu (0x%llX), size %lu bytes", static_cast<ull>(at), static_cast<ull>(at),
            static_cast<ul>(sbrSize));
  LogPrintf("    FAT16 FS: offset %llu (0x%llX)", static_cast<ull>(udStart + kUdFsOffset),
            static_cast<ull>(udStart + kUdFsOffset));
  LogPrintf("  SBR LBA (for MBR reference): %llu", static_cast<ull>(at / sectorSize));

  // The disk takes whole sectors: an old-format file's shorter record is written zero-padded to
  // the next sector boundary (its slot is 8192 bytes, so nothing beyond the slot is touched).
  const DWORD padded = (sbrSize + sectorSize - 1) / sectorSize * sectorSize;
  // Example: 7680 bytes at 4096-byte sectors are padded to 8192; at 512-byte sectors no padding is
  // added.
  std::vector<BYTE> out(std::max<DWORD>(padded, sbrSize), 0);
  std::memcpy(out.data(), sbr, sbrSize);
  if (!disk_io::SeekTo(disk, at)) {
    const DWORD error = platform::GetLastError();
    LogPrintf("WriteSBRToUD: Failed to seek to UD SBR position at offset %llu: %s", static_cast<ull>(at),
              GetLastErrorText());
    // A seek failure with no last error returns ERROR_SEEK, so the result is never 0 on failure.
    return finish(error != ERROR_SUCCESS ? error : ERROR_SEEK);
  }
  std::uint32_t written = 0;
  if (!WriteFileRetry(disk, out.data(), static_cast<std::uint32_t>(out.size()), &written, kWriteAttempts)) {
    const DWORD error = platform::GetLastError();
    LogPrintf("WriteSBRToUD: Failed to write SBR to UD area: %s", GetLastErrorText());
    // Likewise ERROR_WRITE_FAULT for a write failure that left no last error.
    return finish(error != ERROR_SUCCESS ? error : ERROR_WRITE_FAULT);
  }
  LogPrintf("=== WriteSBRToUD: SBR written successfully ===");
  LogPrintf("  Written to offset: %llu (0x%llX)", static_cast<ull>(at), static_cast<ull>(at));
  // Logs the unpadded record size, not the padded count that went to disk.
  LogPrintf("  Bytes written: %lu", static_cast<ul>(sbrSize));
  return finish(ERROR_SUCCESS);
}

void LogHexDump(const char* title, const void* data, std::size_t length, std::size_t maxLines) {
  const auto* bytes = static_cast<const BYTE*>(data);
  LogPrintf("%s Hex dump (%zu bytes):", title, length);
  // At most maxLines lines of 16 bytes: 64 bytes with maxLines 4 give four full lines.
  const std::size_t lines = std::min((length + 15) / 16, maxLines);
  for (std::size_t line = 0; line < lines; ++line) {
    char hex[128];
    char text[17];
    // The offset prefix plus sixteen "XX " entries take 56 characters, within the 128-byte buffer.
    int used = std::snprintf(hex, sizeof hex, "  %04zX: ", line * 16);
    std::size_t n = 0;
    for (; n < 16 && line * 16 + n < length; ++n) {
      const BYTE b = bytes[line * 16 + n];
      used += std::snprintf(hex + used, sizeof hex - static_cast<std::size_t>(used), "%02X ", b);
      // Printable ASCII is shown as itself, every other byte as '.'.
      text[n] = b >= 32 && b <= 126 ? static_cast<char>(b) : '.';
    }
    text[n] = '\0';
    LogPrintf("%s |%s|", hex, text);
  }
  // Only when lines were cut: 64 bytes with maxLines 2 report 32 more bytes.
  if (lines < (length + 15) / 16) LogPrintf("  ... (%zu more bytes)", length - maxLines * 16);
}

bool CheckSbrContent(const void* data, std::size_t length) {
  const auto* bytes = static_cast<const BYTE*>(data);
  // Only the first 512 bytes are judged; shorter input is judged on what it has.
  const std::size_t n = std::min<std::size_t>(length, 512);
  ul zeros = 0, ffs = 0, other = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (bytes[i] == 0x00)
      ++zeros;
    else if (bytes[i] == 0xFF)
      ++ffs;
    else
      ++other;
  }
  // More than 460 zero bytes, or more than 460 0xFF bytes, counts as an empty area.
  if (zeros > 460 || ffs > 460) {
    LogPrintf("  WARNING: SBR appears to be empty (zeros: %lu, FFs: %lu, valid: %lu)", zeros, ffs, other);
    return false;
  }
  // At least 50 bytes other than 0x00 and 0xFF are needed: 450 zeros, 20 0xFF bytes and 42 others
  // pass the first test but fail this one.
  if (other >= 50) return true;
  LogPrintf("  WARNING: SBR has very few valid bytes (%lu)", other);
  return false;
}

// The three first-byte values that the warning in WriteMBRWithUDInfo names.
bool HasBootJump(BYTE firstByte) { return firstByte == 0xEB || firstByte == 0xE9 || firstByte == 0xFA; }

std::optional<std::size_t> FindBytes(const void* haystack, std::size_t haystackLength, const void* needle,
                                     std::size_t needleLength) {
  // An empty needle matches at 0 before any null check.
  if (needleLength == 0) return 0;
  // A null pointer, or a needle longer than the haystack, gives no match.
  if (!haystack || !needle || needleLength > haystackLength) return std::nullopt;
  const auto* h = static_cast<const BYTE*>(haystack);
  const auto* n = static_cast<const BYTE*>(needle);
  const BYTE* end = h + haystackLength;
  const BYTE* found = std::search(h, end, n, n + needleLength);
  if (found == end) return std::nullopt;
  return static_cast<std::size_t>(found - h);
}
