#pragma once
// A machine with one disk image (drive index 0x80) and a program folder on C: as the current
// folder, where the UD-area writers read "vtmbr.dat"; and the boot data files the UD tests use.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>
#include <string>

#include "disk/DeviceHandles.h"
#include "platform/core/DebugOutput.h"
#include "platform/core/Handles.h"
#include "platform/fs/FileApi.h"
#include "tests/platform/disk/DiskTestSupport.h"

namespace sandpiper::test {

constexpr std::uint64_t kUdMiB = 1ull << 20;

struct UdDisk {
  explicit UdDisk(std::uint64_t bytes, std::uint32_t sectorSize = 512)
      : machine("[disk.0]\nImage=disks/u.img\nSectorSize=" + std::to_string(sectorSize) + "\n") {
    image = MakeImage(machine, "u.img", bytes);
    std::filesystem::create_directories(machine.DriveC() / "Program");
    EXPECT_TRUE(platform::SetCurrentDirectoryW(L"C:\\Program"));
  }
  ~UdDisk() { Close(); }
  void WriteBootData(const std::string& bytes) { machine.WriteFile("drives/C/Program/vtmbr.dat", bytes); }
  HANDLE Open(bool write = true) {
    Close();
    disk = OpenPhysicalDrive(0x80, FALSE, write ? TRUE : FALSE, TRUE);
    EXPECT_NE(disk, INVALID_HANDLE_VALUE);
    return disk;
  }
  void Close() {
    if (disk != INVALID_HANDLE_VALUE) platform::CloseHandle(disk);
    disk = INVALID_HANDLE_VALUE;
  }
  std::string Read(std::uint64_t offset, std::size_t size) const { return ReadFileRange(image, offset, size); }
  // Writes bytes straight into the image (a damaged area, a fixture's own boot sector).
  void Poke(std::uint64_t offset, const std::string& bytes) const {
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  TempMachine machine;
  std::filesystem::path image;
  HANDLE disk = INVALID_HANDLE_VALUE;
};

// Code-like bytes: no zero and no 0xFF, each telling its position.
inline std::string CodeBytes(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(1 + (i * 7 + seed + i / 251) % 253);
  return s;
}

// A new-format boot data file (8704 bytes): a boot record starting with a jump, carrying
// "UD-MBR", zero from 0x1B0 and the boot marker; then an 8192-byte secondary boot record of code.
inline std::string NewBootData(bool marker = true) {
  std::string mbr = CodeBytes(512, 3);
  mbr[0] = '\xEB';
  mbr.replace(16, 6, "UD-MBR");
  mbr.replace(0x1B0, 510 - 0x1B0, std::string(510 - 0x1B0, '\0'));
  mbr.replace(510, 2, marker ? std::string("\x55\xAA") : std::string(2, '\0'));
  std::string sbr = CodeBytes(8192, 11);
  sbr[0] = '\xEB';
  return mbr + sbr;
}

// The diagnostic log's lines without their line ends.
inline std::vector<std::string> LogLines() {
  std::vector<std::string> out;
  for (auto l : platform::debug_output::Snapshot()) {
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    out.push_back(l);
  }
  return out;
}

inline bool LogHasLine(const std::string& line) {
  for (const auto& l : LogLines())
    if (l == line) return true;
  return false;
}

}  // namespace sandpiper::test
