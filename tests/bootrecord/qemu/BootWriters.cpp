/*
 * Lets the boot tests call the disk layer's writers for the secondary boot record and the UD area,
 * which read vtmbr.dat from the current folder. Each wrapper first copies the given file into a
 * folder on the emulated C: drive and makes that folder current, then fills a DriveLayoutInfo with
 * only the fields the call needs.
 */
#include "tests/bootrecord/qemu/BootWriters.h"

#include "disk/DriveLayout.h"
#include "disk/UdBootArea.h"
#include "disk/UsbBootRecords.h"
#include "platform/core/Errors.h"
#include "platform/core/Machine.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/PathMap.h"

namespace boot_test {

namespace {

// Returned by WriteSecondaryBootRecord when vtmbr.dat could not be put in place.
constexpr std::uint32_t kErrorFileNotFound = 2;

// The disk layer reads "vtmbr.dat" from the program's folder, the current folder: put it there.
// The test process's machine may not have made its C: folder yet.
bool placeBootData(const std::filesystem::path& vtmbr) {
  std::error_code ec;
  std::filesystem::create_directories(platform::Machine::Root() / "drives" / "C", ec);
  const auto folder = platform::fs::ToHostPath(L"C:\\BootTestProgram");
  if (!folder) return false;
  std::filesystem::create_directories(*folder, ec);
  std::filesystem::copy_file(vtmbr, *folder / "vtmbr.dat", std::filesystem::copy_options::overwrite_existing, ec);
  // A std::filesystem call that takes an error_code clears it on success, so ec here reflects the
  // copy; both the copy and the folder change must succeed.
  return !ec && platform::SetCurrentDirectoryW(L"C:\\BootTestProgram");
}

}  // namespace

std::uint32_t WriteSecondaryBootRecord(HANDLE disk, std::uint32_t sectorSize, std::uint64_t firstPartitionOffset,
                                       std::uint32_t mode, const std::filesystem::path& vtmbr) {
  if (!placeBootData(vtmbr)) return kErrorFileNotFound;
  DriveLayoutInfo layout{};
  layout.SectorSize = sectorSize;
  layout.Partition[0].Offset = firstPartitionOffset;
  return ::WriteSecondaryBootRecord(disk, &layout, mode);
}

bool WriteUdArea(HANDLE disk, std::uint64_t udStart, std::uint64_t udSize, const std::filesystem::path& vtmbr) {
  if (!placeBootData(vtmbr)) return false;
  if (!FormatUDPartition(disk, udStart, udSize, 512)) return false;
  // The steps run in order and stop at the first failure: format the UD area, write the secondary
  // boot record into it, then the master boot record carrying the UD start sector, udStart / 512.
  if (::WriteSBRToUD(disk, udStart, 512, 0) != 0) return false;
  DriveLayoutInfo layout{};
  layout.SectorSize = 512;
  return WriteMBRWithUDInfo(disk, &layout, 0, 0, udStart / 512);
}

}  // namespace boot_test
