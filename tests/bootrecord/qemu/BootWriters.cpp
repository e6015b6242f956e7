#include "tests/bootrecord/qemu/BootWriters.h"

#include <cstring>
#include <fstream>
#include <vector>

#include "disk/DriveLayout.h"
#include "disk/UsbBootRecords.h"
#include "platform/core/Errors.h"
#include "platform/core/Machine.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/PathMap.h"

namespace boot_test {

namespace {

constexpr std::uint32_t kErrorFileNotFound = 2;

std::vector<std::uint8_t> readHead(const std::filesystem::path& path, std::size_t max, bool* opened) {
  std::ifstream in(path, std::ios::binary);
  *opened = static_cast<bool>(in);
  std::vector<std::uint8_t> bytes(max);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(max));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

void putLe(std::uint8_t* at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::uint32_t WriteSecondaryBootRecord(HANDLE disk, std::uint32_t sectorSize, std::uint64_t firstPartitionOffset,
                                       std::uint32_t mode, const std::filesystem::path& vtmbr) {
  // The disk layer reads the file from the program's folder, the current folder: put it there.
  // The test process's machine may not have made its C: folder yet.
  std::error_code ec;
  std::filesystem::create_directories(platform::Machine::Root() / "drives" / "C", ec);
  const auto folder = platform::fs::ToHostPath(L"C:\\BootTestProgram");
  if (!folder) return kErrorFileNotFound;
  std::filesystem::create_directories(*folder, ec);
  std::filesystem::copy_file(vtmbr, *folder / "vtmbr.dat", std::filesystem::copy_options::overwrite_existing, ec);
  if (ec || !platform::SetCurrentDirectoryW(L"C:\\BootTestProgram")) return kErrorFileNotFound;
  DriveLayoutInfo layout{};
  layout.SectorSize = sectorSize;
  layout.Partition[0].Offset = firstPartitionOffset;
  return ::WriteSecondaryBootRecord(disk, &layout, mode);
}

std::uint32_t UdHeaderCheckValue(const std::uint8_t* header) {
  std::uint32_t h = 0;
  for (int i = 0; i < 44; ++i) h = h * 33 + header[i];
  return h;
}

bool WriteUdArea(HANDLE disk, std::uint64_t udStart, std::uint64_t udSize, const std::filesystem::path& vtmbr) {
  bool opened = false;
  std::vector<std::uint8_t> file = readHead(vtmbr, 8704, &opened);
  if (!opened || file.size() < 8704) return false;
  set_sector_size(512);
  BootRecordHandle fp{disk, 0};

  std::vector<std::uint8_t> header(4096, 0);
  std::memcpy(header.data(), "VTUD", 4);
  putLe(&header[4], 1, 4);
  putLe(&header[8], udStart / 512, 8);
  putLe(&header[16], udSize, 8);
  putLe(&header[24], 0x3000, 8);
  putLe(&header[32], udSize - 0x3000, 8);
  putLe(&header[40], 512, 4);
  putLe(&header[44], UdHeaderCheckValue(header.data()), 4);
  if (!write_data(fp, udStart, header.data(), header.size())) return false;
  if (!write_data(fp, udStart + 4096, file.data() + 512, 8192)) return false;

  std::uint8_t mbr[512];
  if (!read_data(fp, 0, mbr, sizeof mbr)) return false;
  std::memcpy(mbr, file.data(), 446);
  putLe(&mbr[0x1B0], udStart / 512, 4);
  return write_data(fp, 0, mbr, sizeof mbr) != 0;
}

}  // namespace boot_test
