#pragma once
// Disk images for the disk tests: sparse files made in the test's machine root, laid out by
// sfdisk/sgdisk and filled by mkfs.*, declared in machine.ini as disks.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/core/WinTypes.h"
#include "platform/disk/DiskIoctl.h"
#include "platform/fs/Devices.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/SyncIo.h"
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

// The file system's bytes as a file of their own, for fsck.fat (offset and size in 4 KiB steps).
inline std::filesystem::path ExtractRange(const std::filesystem::path& image, std::uint64_t offset,
                                          std::uint64_t size) {
  const auto out = image.string() + ".fs";
  std::filesystem::remove(out);
  MustRun({"dd", "if=" + image.string(), "of=" + out, "bs=4096", "skip=" + std::to_string(offset / 4096),
           "count=" + std::to_string(size / 4096), "conv=sparse", "status=none"});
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

// A device whose open hangs, as a stuck disk does: the open waits in the host (on a fifo nobody
// writes) until CancelSynchronousIo names its thread.
class HangingDevices final : public platform::fs::IDeviceNamespace {
 public:
  explicit HangingDevices(std::filesystem::path fifo) : fifo_(std::move(fifo)) {}
  std::shared_ptr<platform::IoObject> Open(const platform::fs::DeviceOpenRequest&) override {
    platform::fs::SynchronousIo io;
    for (;;) {
      const int fd = ::open(fifo_.c_str(), O_RDONLY);  // blocks: nobody writes
      if (fd >= 0) ::close(fd);
      if (io.Cancelled()) break;
    }
    platform::SetLastError(ERROR_OPERATION_ABORTED);
    return nullptr;
  }

 private:
  std::filesystem::path fifo_;
};

}  // namespace sandpiper::test
