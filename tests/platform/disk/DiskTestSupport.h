#pragma once
// Disk images for the disk tests: sparse files made in the test's machine root, laid out by
// sfdisk/sgdisk and filled by mkfs.*, declared in machine.ini as disks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/Handles.h"
#include "platform/core/WinTypes.h"
#include "platform/disk/DiskIoctl.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TempMachine.h"

namespace sandpiper::test {

// A sparse image file of `bytes` below the machine root.
inline std::filesystem::path MakeImage(TempMachine& m, const std::string& name, std::uint64_t bytes) {
  const auto path = m.Root() / "disks" / name;
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::remove(path);
  std::filesystem::resize_file(m.WriteFile("disks/" + name, ""), bytes);
  return path;
}

// Runs a tool and fails the test when it does not exit with 0.
inline std::string MustRun(const std::vector<std::string>& argv, const std::string& input = {}) {
  int code = -1;
  std::string out = RunTool(argv, input, &code);
  EXPECT_EQ(code, 0) << argv[0] << " failed: " << out;
  return out;
}

// The layout record of an open disk.
inline std::vector<unsigned char> ReadLayout(HANDLE disk) {
  std::vector<unsigned char> buffer(64 * 1024);
  DWORD returned = 0;
  if (!platform::DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, nullptr, 0, buffer.data(),
                                 static_cast<DWORD>(buffer.size()), &returned, nullptr))
    return {};
  buffer.resize(returned);
  return buffer;
}

}  // namespace sandpiper::test
