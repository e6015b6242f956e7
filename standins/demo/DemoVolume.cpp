// demo-volume: gives a drive letter to a partition of one of the machine's image disks, the way
// the system's mount manager gives the system volume its letter, and prints the host folder
// that shows the volume's files. scripts/demo-machine.sh uses it for the demo's NTFS C:.
//
//   SANDPIPER_MACHINE=<root> demo-volume LETTER DISK OFFSET
//
// DISK is the disk's number in machine.ini ([disk.N]), OFFSET the partition's first byte. The
// letter is kept in the machine's mount table (mounts.state), so the program finds it; the
// volume's files stay attached (ntfs-3g, the kernel or the FAT driver) after this ends.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "disk/DeviceHandles.h"
#include "platform/fs/PathMap.h"

int main(int argc, char** argv) {
  if (argc != 4 || std::string(argv[1]).size() != 1) {
    std::fprintf(stderr, "usage: demo-volume LETTER DISK OFFSET\n");
    return 2;
  }
  const char letter = argv[1][0];
  char* end = nullptr;
  const unsigned long disk = std::strtoul(argv[2], &end, 10);
  if (*end != '\0' || disk > 64) return 2;
  const unsigned long long offset = std::strtoull(argv[3], &end, 10);
  if (*end != '\0') return 2;
  const std::string volume = GetPartitionVolumeName(0x80 + static_cast<DWORD>(disk), offset, TRUE);
  if (volume.empty()) {
    std::fprintf(stderr, "demo-volume: disk %lu has no volume at byte %llu\n", disk, offset);
    return 1;
  }
  const std::string mountPoint = std::string(1, letter) + ":\\";
  if (!MountPartitionVolume(mountPoint.c_str(), volume.c_str())) {
    std::fprintf(stderr, "demo-volume: %s could not be given to %s\n", mountPoint.c_str(), volume.c_str());
    return 1;
  }
  const auto folder = platform::fs::ToHostPath(std::wstring(1, static_cast<wchar_t>(letter)) + L":\\");
  if (!folder || folder->empty()) {
    std::fprintf(stderr, "demo-volume: %s shows no files here\n", mountPoint.c_str());
    return 1;
  }
  std::printf("%s\n", folder->c_str());
  return 0;
}
