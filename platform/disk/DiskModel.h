#pragma once
// The disk model: what a disk is, apart from the backends that read and change it
// (Backend.h). A Device is one disk of the machine (its number, geometry, identity and where
// its bytes live); a PartitionTable is what its first and last sectors say (MBR with its
// extended-partition chain, GPT, or nothing); a Partition is one entry of that table. The
// reader (PartitionTableReader.h) builds a table from a disk's bytes; the writer
// (PartitionTableWriter.h) turns a table into bytes; the device objects (DeviceObjects.cpp)
// answer the Windows control codes from the model.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/WinTypes.h"

namespace platform::disk {

// ---- Device -------------------------------------------------------------------------------
// Geometry as Windows reports it: the sector size of the device and its translation, 255 heads
// and 63 sectors a track unless machine.ini gives the disk others (Heads=, SectorsPerTrack=).
struct Geometry {
  ULONGLONG sizeBytes = 0;
  DWORD sectorSize = 512;
  DWORD sectorsPerTrack = 63;
  DWORD tracksPerCylinder = 255;
  ULONGLONG Sectors() const { return sectorSize ? sizeBytes / sectorSize : 0; }
  LONGLONG Cylinders() const {
    return static_cast<LONGLONG>(Sectors() / (static_cast<ULONGLONG>(sectorsPerTrack) * tracksPerCylinder));
  }
};

// What the device says of itself (the storage descriptor).
struct Identity {
  std::string vendor, product, revision, serial;
  DWORD busType = 0;       // BusType* of DiskIoctl.h
  bool removable = false;  // removable media (a USB stick, a card)
};

enum class Backing { ImageFile, BlockDevice };

struct Device {
  int number = 0;  // the Windows disk number; its drive index is 0x80 + number
  DWORD Index() const { return 0x80u + static_cast<DWORD>(number); }
  Geometry geometry;
  Identity identity;
  Backing backing = Backing::ImageFile;
  std::filesystem::path path;  // the image file, or /dev/<name>
  bool writable = true;        // an image always; a block device only when machine.ini enables it
};

// ---- Partition table ----------------------------------------------------------------------
enum class TableStyle { Raw, Mbr, Gpt };

enum class EntryKind {
  Primary,   // one of the four MBR slots, or a GPT entry
  Extended,  // the MBR slot that holds the extended-partition chain
  Logical,   // a partition inside the chain
};

struct Partition {
  EntryKind kind = EntryKind::Primary;
  // The table's own position of the entry: the MBR slot (0-3) for primary and extended
  // entries, 4, 5, ... along the chain for logical ones (as Linux numbers them, less one); the
  // GPT entry's index in the entry array.
  std::uint32_t slot = 0;
  ULONGLONG start = 0;   // bytes from the start of the disk
  ULONGLONG length = 0;  // bytes
  // The entry runs past the end of the disk (or ends before it starts): the reader keeps it so
  // the table's slots stay as they are, notes it in the table's problems, and it is never served
  // (no partition device, no volume).
  bool beyondDisk = false;
  // MBR
  BYTE type = 0;
  bool bootable = false;
  ULONGLONG ebrOffset = 0;  // logical: the byte offset of the boot record that describes it
  // GPT
  GUID typeGuid{};
  GUID id{};
  ULONGLONG attributes = 0;
  std::u16string name;
};

struct PartitionTable {
  TableStyle style = TableStyle::Raw;
  // A whole-disk file system without a table (sector 0 is its boot sector): Windows lists it
  // as an MBR disk with one partition that starts at 0.
  bool superFloppy = false;
  DWORD mbrSignature = 0;
  GUID diskGuid{};
  ULONGLONG firstUsableLba = 0, lastUsableLba = 0;
  DWORD gptEntryCount = 0;     // entries in the array
  DWORD gptEntrySize = 128;
  ULONGLONG gptEntriesLba = 0;   // where the primary array starts
  bool gptFromBackup = false;  // the primary header or its array was damaged; the backup was read
  std::vector<Partition> partitions;  // in table order: the four slots, then the chain; GPT by index
  std::vector<std::string> problems;  // what the reader passed over (damaged CRCs, loops, ...)

  // The partitions that hold data: every entry but the extended container and empty slots.
  std::vector<const Partition*> DataPartitions() const;
};

// ---- GUIDs --------------------------------------------------------------------------------
// "C12A7328-F81F-11D2-BA4B-00A0C93EC93B" (upper case, no braces) and back.
std::string GuidText(const GUID& guid);
bool ParseGuid(const std::string& text, GUID& guid);
bool IsNullGuid(const GUID& guid);

namespace gpt_type {
extern const GUID kBasicData;       // EBD0A0A2-B9E5-4433-87C0-68B6B72699C7
extern const GUID kMicrosoftReserved;  // E3C9E316-0B5C-4DB8-817D-F92DF00215AE
extern const GUID kEfiSystem;       // C12A7328-F81F-11D2-BA4B-00A0C93EC93B
}  // namespace gpt_type

// The CRC-32 of GPT headers and entry arrays (the IEEE polynomial, as zlib computes it).
std::uint32_t Crc32(const void* data, std::size_t size, std::uint32_t crc = 0);

}  // namespace platform::disk
