/*
 * Reads back the parts of a UD boot area from a raw disk handle and logs a step-by-step verdict on
 * each, without writing. VerifyUDPartition runs four steps in a fixed order: the master boot
 * record's stored UD sector, the UD header, the secondary boot record and the FAT16 boot sector.
 * Each step seeks to its own offset before reading, so a failed step does not disturb the next
 * one. The steps share only the `ok` flag, which any of them may clear and none sets back.
 */
#include "disk/UdDiagnostics.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bootrecord/diag.h"
#include "disk/DiskIo.h"
#include "disk/UdBootArea.h"
#include "platform/core/LittleEndian.h"
#include "platform/fs/FileApi.h"

namespace {

using ull = unsigned long long;
using ul = unsigned long;

constexpr char kRule[] = "========================================================";

// True only when the read succeeds and returns exactly `size` bytes; a short read near the end of
// the disk counts as a failure.
bool readAll(HANDLE h, void* buffer, DWORD size) {
  DWORD got = 0;
  return platform::ReadFile(h, buffer, size, &got, nullptr) && got == size;
}

// The block at `offset`, read in whole sectors of the disk: a handle of a disk with large
// sectors reads nothing shorter.
bool readBlock(HANDLE h, std::uint32_t sectorSize, std::vector<BYTE>& out, DWORD size) {
  // Rounds `size` up to whole sectors. For example, 512 bytes on a 4096-byte-sector disk becomes
  // 4096, and on a 512-byte disk it stays 512. `sectorSize` must not be zero, which
  // VerifyUDPartition ensures. The buffer is zero-filled, and callers index only into its first
  // `size` bytes.
  const DWORD whole = (size + sectorSize - 1) / sectorSize * sectorSize;
  out.assign(whole, 0);
  return readAll(h, out.data(), whole);
}

// Step 1: sector 0 must end in the 0xAA55 boot signature and hold the UD area's start sector at
// 0x1B0 as a 32-bit little-endian value. A failed seek or read ends the step with `ok` cleared.
void stepMbr(HANDLE disk, std::uint64_t udStart, std::uint32_t sectorSize, bool& ok) {
  LogPrintf("--- Step 1: Verifying MBR UD LBA at offset 0x1B0 ---");
  std::vector<BYTE> mbr;
  if (!disk_io::SeekTo(disk, 0)) {
    LogPrintf("  ERROR: Failed to seek to MBR");
    ok = false;
    return;
  }
  if (!readBlock(disk, sectorSize, mbr, 512)) {
    LogPrintf("  ERROR: Failed to read MBR");
    ok = false;
    return;
  }
  const std::uint16_t marker = platform::GetLe16(&mbr[510]);
  LogPrintf("  MBR Boot Signature (0x1FE): 0x%04X %s", marker, marker == 0xAA55 ? "[OK]" : "[INVALID]");
  if (marker != 0xAA55) ok = false;
  const std::uint32_t stored = platform::GetLe32(&mbr[0x1B0]);
  // The expected value is a sector number, not a byte offset: a UD area at byte 1048576 on a
  // 512-byte-sector disk gives 2048.
  const std::uint64_t expected = udStart / sectorSize;
  LogPrintf("  UD LBA at 0x1B0: %lu (0x%08lX)", static_cast<ul>(stored), static_cast<ul>(stored));
  LogPrintf("  Expected UD LBA: %llu (0x%08llX)", static_cast<ull>(expected), static_cast<ull>(expected));
  // The whole start sector must match: one beyond 32 bits cannot be held at 0x1B0, and its low
  // 32 bits name another place on the disk.
  if (stored == expected) {
    LogPrintf("  UD LBA verification: [PASSED]");
  } else if (stored != 0) {
    LogPrintf("  UD LBA verification: [FAILED] - Mismatch!");
    ok = false;
  } else {
    LogPrintf("  UD LBA verification: [FAILED] - UD LBA is ZERO!");
    LogPrintf("    MBR boot code will not be able to locate UD area.");
    ok = false;
  }
  LogPrintf("  MBR Boot code first bytes: %02X %02X %02X", mbr[0], mbr[1], mbr[2]);
  // This is only a log line: a first byte that HasBootJump rejects gives a warning but does not
  // clear `ok`.
  if (HasBootJump(mbr[0]))
    LogPrintf("  MBR Boot code validation: [OK]");
  else
    LogPrintf("  MBR Boot code validation: [WARNING] - May be invalid");
  LogHexDump("  MBR 0x1B0-0x1BF region", &mbr[0x1B0], 16, 1);
}

// Step 2: reads kUdHeaderSize bytes at `udStart` into a heap-allocated UD_HEADER. The signature,
// version and checksum lines are printed for the reader only; whether `ok` is cleared rests on
// IsValidUDHeader alone.
void stepHeader(HANDLE disk, std::uint64_t udStart, bool& ok) {
  LogPrintf("--- Step 2: Verifying UD Header ---");
  if (!disk_io::SeekTo(disk, udStart)) {
    LogPrintf("  ERROR: Failed to seek to UD header at offset %llu", static_cast<ull>(udStart));
    ok = false;
    return;
  }
  auto header = std::make_unique<UD_HEADER>();
  if (!readAll(disk, header.get(), kUdHeaderSize)) {
    LogPrintf("  ERROR: Failed to read UD header");
    ok = false;
    return;
  }
  LogPrintf("  UD Header location: offset %llu (0x%llX)", static_cast<ull>(udStart), static_cast<ull>(udStart));
  const std::uint32_t signature = platform::GetLe32(header->Signature);
  // The expected signature is the four ASCII bytes "VTUD" read in the same little-endian way as
  // the stored field, so the two are equal exactly when the bytes match in order.
  const std::uint32_t expectedSignature = platform::GetLe32(reinterpret_cast<const BYTE*>("VTUD"));
  LogPrintf("  Signature: 0x%08lX (expected 0x%08lX) %s", static_cast<ul>(signature), static_cast<ul>(expectedSignature),
            signature == expectedSignature ? "[OK]" : "[INVALID]");
  LogPrintf("  Version: %lu (expected %lu) %s", static_cast<ul>(header->Version), 1ul,
            header->Version == 1 ? "[OK]" : "[MISMATCH]");
  LogPrintf("  UdStartLBA: %llu", static_cast<ull>(header->UdStartLBA));
  LogPrintf("  UdSize: %llu (%s)", static_cast<ull>(header->UdSize), disk_io::SizeText(header->UdSize).c_str());
  LogPrintf("  FsOffset: %llu (0x%llX)", static_cast<ull>(header->FsOffset), static_cast<ull>(header->FsOffset));
  LogPrintf("  FsSize: %llu (%s)", static_cast<ull>(header->FsSize), disk_io::SizeText(header->FsSize).c_str());
  LogPrintf("  SectorSize: %lu", static_cast<ul>(header->SectorSize));
  LogPrintf("  Checksum: 0x%08lX", static_cast<ul>(header->Checksum));
  // The checksum is recomputed from the header as read and compared with the stored field for the
  // log; a mismatch here does not by itself clear `ok`.
  const std::uint32_t computed = ComputeUDHeaderChecksum(header.get());
  LogPrintf("  Calculated Checksum: 0x%08lX %s", static_cast<ul>(computed),
            computed == header->Checksum ? "[OK]" : "[INVALID]");
  if (IsValidUDHeader(header.get())) {
    LogPrintf("  UD Header validation: [PASSED]");
  } else {
    LogPrintf("  UD Header validation: [FAILED]");
    ok = false;
  }
  LogHexDump("  UD Header (first 64 bytes)", header.get(), 64, 4);
}

// Step 3: the secondary boot record lies kUdSbrOffset bytes into the area. Its buffer is allocated
// with nothrow, so running out of memory becomes a failed check instead of an exception.
void stepSbr(HANDLE disk, std::uint64_t udStart, std::uint32_t sectorSize, bool& ok) {
  LogPrintf("--- Step 3: Verifying SBR (Secondary Boot Record) ---");
  std::unique_ptr<BYTE[]> sbr(new (std::nothrow) BYTE[kUdSbrSize]);
  if (!sbr) {
    LogPrintf("  ERROR: Failed to allocate SBR buffer");
    ok = false;
    return;
  }
  const std::uint64_t at = udStart + kUdSbrOffset;
  if (!disk_io::SeekTo(disk, at)) {
    LogPrintf("  ERROR: Failed to seek to SBR at offset %llu", static_cast<ull>(at));
    ok = false;
    return;
  }
  if (!readAll(disk, sbr.get(), kUdSbrSize)) {
    LogPrintf("  ERROR: Failed to read SBR");
    ok = false;
    return;
  }
  LogPrintf("  SBR location: offset %llu (0x%llX)", static_cast<ull>(at), static_cast<ull>(at));
  // The sector number is derived from the byte offset using the same `sectorSize`, and any
  // remainder is dropped.
  LogPrintf("  SBR LBA: %llu", static_cast<ull>(at / sectorSize));
  LogPrintf("  SBR size: %lu bytes", static_cast<ul>(kUdSbrSize));
  // CheckSbrContent alone decides whether this step passes; the first-byte warning below only adds
  // a log line.
  if (CheckSbrContent(sbr.get(), kUdSbrSize)) {
    LogPrintf("  SBR content validation: [PASSED]");
  } else {
    LogPrintf("  SBR content validation: [FAILED] - SBR appears empty or invalid");
    LogPrintf("    The SBR region does not contain valid boot code.");
    LogPrintf("    This is the ROOT CAUSE of boot failure!");
    ok = false;
  }
  LogPrintf("  SBR first instruction: %02X %02X %02X", sbr[0], sbr[1], sbr[2]);
  if (sbr[0] == 0x00 || sbr[0] == 0xFF)
    LogPrintf("    [WARNING] SBR starts with 0x%02X - likely no valid code!", sbr[0]);
  LogHexDump("  SBR (first 64 bytes)", sbr.get(), 64, 4);
}

// Step 4: the FAT16 boot sector lies kUdFsOffset bytes into the area, and its BPB fields are read
// little-endian at the standard FAT offsets.
void stepFat16(HANDLE disk, std::uint64_t udStart, std::uint32_t sectorSize, bool& ok) {
  LogPrintf("--- Step 4: Verifying FAT16 Boot Sector ---");
  const std::uint64_t at = udStart + kUdFsOffset;
  std::vector<BYTE> b;
  if (!disk_io::SeekTo(disk, at)) {
    LogPrintf("  ERROR: Failed to seek to FAT16 boot sector at offset %llu", static_cast<ull>(at));
    ok = false;
    return;
  }
  if (!readBlock(disk, sectorSize, b, 512)) {
    LogPrintf("  ERROR: Failed to read FAT16 boot sector");
    ok = false;
    return;
  }
  LogPrintf("  FAT16 boot sector location: offset %llu (0x%llX)", static_cast<ull>(at), static_cast<ull>(at));
  LogPrintf("  FAT16 LBA: %llu", static_cast<ull>(at / sectorSize));
  const std::uint16_t marker = platform::GetLe16(&b[510]);
  LogPrintf("  FAT16 Boot Signature (0x1FE): 0x%04X %s", marker, marker == 0xAA55 ? "[OK]" : "[INVALID]");
  // Only a bad boot signature fails this step; the hidden-sectors and boot-code findings below are
  // logged without clearing `ok`.
  if (marker != 0xAA55) ok = false;
  LogPrintf("  FAT16 BPB (BIOS Parameter Block):");
  LogPrintf("    Jump boot: %02X %02X %02X", b[0], b[1], b[2]);
  LogPrintf("    OEM Name: %.8s", reinterpret_cast<const char*>(&b[3]));
  LogPrintf("    Bytes per sector: %u", static_cast<unsigned>(platform::GetLe16(&b[11])));
  LogPrintf("    Sectors per cluster: %u", static_cast<unsigned>(b[13]));
  LogPrintf("    Reserved sectors: %u", static_cast<unsigned>(platform::GetLe16(&b[14])));
  LogPrintf("    Number of FATs: %u", static_cast<unsigned>(b[16]));
  LogPrintf("    Root entry count: %u", static_cast<unsigned>(platform::GetLe16(&b[17])));
  LogPrintf("    FAT size (sectors): %u", static_cast<unsigned>(platform::GetLe16(&b[22])));
  const std::uint32_t hidden = platform::GetLe32(&b[28]);
  LogPrintf("    Hidden sectors: %lu (0x%08lX)", static_cast<ul>(hidden), static_cast<ul>(hidden));
  LogPrintf("    FS Type: %.8s", reinterpret_cast<const char*>(&b[54]));
  // Hidden sectors should equal the boot sector's own absolute sector number. The 64-bit quotient
  // is cut to 32 bits to match the width of the BPB field.
  const auto expectedHidden = static_cast<std::uint32_t>(at / sectorSize);
  if (hidden == expectedHidden) {
    LogPrintf("    Hidden sectors verification: [OK]");
  } else if (hidden != 0) {
    LogPrintf("    Hidden sectors verification: [MISMATCH]");
    LogPrintf("      Expected: %lu, Actual: %lu", static_cast<ul>(expectedHidden), static_cast<ul>(hidden));
  } else {
    LogPrintf("    Hidden sectors verification: [WARNING] - Value is 0");
    LogPrintf("      Expected: %lu. This may cause issues with some boot loaders.", static_cast<ul>(expectedHidden));
  }
  bool code = false;
  // Scans the boot-code region from 62 up to the signature at 510 and stops at the first byte that
  // is neither 0x00 nor 0xFF; finding such a byte marks the code as present.
  for (std::size_t i = 62; i < 510 && !code; ++i) code = b[i] != 0x00 && b[i] != 0xFF;
  if (code)
    LogPrintf("    FAT16 boot code (0x3E-0x1FD): [PRESENT]");
  else
    LogPrintf("    FAT16 boot code (0x3E-0x1FD): [EMPTY] - FAT16 not directly bootable");
  LogHexDump("  FAT16 Boot Sector (first 64 bytes)", b.data(), 64, 4);
}

}  // namespace

// `ok` starts true and is passed by reference to each step, so the result is false as soon as any
// step clears it.
bool VerifyUDPartition(HANDLE disk, std::uint64_t udStart, std::uint32_t sectorSize) {
  bool ok = true;
  LogPrintf("%s", kRule);
  LogPrintf("=== VerifyUDPartition: UD Boot Diagnostics Report ===");
  LogPrintf("%s", kRule);
  LogPrintf("  UD Start Offset: %llu (0x%llX)", static_cast<ull>(udStart), static_cast<ull>(udStart));
  LogPrintf("  Sector Size: %lu bytes", static_cast<ul>(sectorSize));
  // The zero check comes after the sector size is logged, so the report shows the caller's 0 while
  // every step divides and rounds by 512.
  if (sectorSize == 0) sectorSize = 512;
  LogPrintf("%s", "");
  stepMbr(disk, udStart, sectorSize, ok);
  LogPrintf("%s", "");
  stepHeader(disk, udStart, ok);
  LogPrintf("%s", "");
  stepSbr(disk, udStart, sectorSize, ok);
  LogPrintf("%s", "");
  stepFat16(disk, udStart, sectorSize, ok);
  LogPrintf("%s", "");
  LogPrintf("%s", kRule);
  LogPrintf("=== VerifyUDPartition: Diagnostics Summary ===");
  LogPrintf("%s", kRule);
  // On any failure the summary lists the same three hints, whichever step failed.
  if (ok) {
    LogPrintf("  Overall Result: [ALL CHECKS PASSED]");
    LogPrintf("  The UD partition appears to be correctly configured.");
  } else {
    LogPrintf("  Overall Result: [SOME CHECKS FAILED]");
    LogPrintf("  The UD boot process may fail due to the issues above.");
    LogPrintf("%s", "");
    LogPrintf("  Common issues and solutions:");
    LogPrintf("  1. SBR empty/invalid -> vtmbr.dat needs valid SBR code at offset 0x200+");
    LogPrintf("  2. UD LBA is 0 -> MBR needs UD LBA written at offset 0x1B0");
    LogPrintf("  3. Hidden sectors wrong -> FAT16 BPB needs correct hidden sectors value");
  }
  LogPrintf("%s", kRule);
  return ok;
}
