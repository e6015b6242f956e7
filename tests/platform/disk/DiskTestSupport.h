#pragma once
// Disk images for the disk tests: sparse files made in the test's machine root, laid out by
// sfdisk/sgdisk and filled by mkfs.*, declared in machine.ini as disks.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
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

// Loop devices need root and the loop control device.
inline bool LoopDevicesAvailable() { return ::geteuid() == 0 && ::access("/dev/loop-control", R_OK | W_OK) == 0; }

// A sparse image file of `bytes` below the machine root.
inline std::filesystem::path MakeImage(TempMachine& m, const std::string& name, std::uint64_t bytes) {
  const auto path = m.Root() / "disks" / name;
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::remove(path);
  std::filesystem::resize_file(m.WriteFile("disks/" + name, ""), bytes);
  return path;
}

// The little-endian number of `size` bytes at `at` in `b`.
inline std::uint32_t LittleEndianAt(const std::string& b, std::size_t at, int size) {
  std::uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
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

// fsck.fat -n of the partition that starts 1 MiB into an image (a copy of its bytes in `scratch`):
// its output, empty when it is clean.
inline std::string FsckFatPartitionAt1MiB(const std::filesystem::path& image, const std::filesystem::path& scratch) {
  int code = -1;
  MustRun({"dd", "if=" + image.string(), "of=" + scratch.string(), "bs=1M", "skip=1", "status=none"});
  const std::string out = RunTool({"fsck.fat", "-n", scratch.string()}, {}, &code);
  std::filesystem::remove(scratch);
  return code == 0 ? "" : out;
}

// Nothing holds the disk (`device`, "\\.\PhysicalDriveN"): an exclusive open and a lock succeed.
inline void ExpectDiskOpensAndLocks(const wchar_t* device) {
  HANDLE h = platform::CreateFileW(device, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << "a handle still holds the disk";
  DWORD size = 0;
  EXPECT_TRUE(platform::DeviceIoControl(h, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &size, nullptr))
      << "the disk is still locked";
  platform::DeviceIoControl(h, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &size, nullptr);
  platform::CloseHandle(h);
}

// Writes a whole file through the Windows file calls (a letter's or a volume GUID root's path).
inline bool WriteVolumeText(const std::wstring& path, const std::string& bytes) {
  HANDLE h = platform::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  const bool ok = platform::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) && n == bytes.size();
  platform::CloseHandle(h);
  return ok;
}

// A file's bytes (up to 64 KiB) through the Windows file calls; "<none>" when it does not open.
inline std::string ReadVolumeText(const std::wstring& path) {
  HANDLE h = platform::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<none>";
  std::string out(1 << 16, '\0');
  DWORD n = 0;
  platform::ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &n, nullptr);
  platform::CloseHandle(h);
  out.resize(n);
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

// Devices that fail what a test names, as a driver that refuses a request does: the devices of
// a prefix ("\\.\\PhysicalDrive", "\\.\\Volume{") open as before, but the control codes in
// `failCodes` fail with ERROR_INVALID_FUNCTION and, with `failWrites`, every write fails with
// ERROR_WRITE_FAULT. Registered for a scope with ScopedFailingDevices.
class FailingIo final : public platform::IoObject {
 public:
  FailingIo(std::shared_ptr<platform::IoObject> inner, std::set<DWORD> codes, bool failWrites)
      : inner_(std::move(inner)), codes_(std::move(codes)), failWrites_(failWrites) {}
  BOOL Read(void* b, DWORD n, DWORD* done) override { return inner_->Read(b, n, done); }
  BOOL Write(const void* b, DWORD n, DWORD* done) override {
    return failWrites_ ? fail(ERROR_WRITE_FAULT) : inner_->Write(b, n, done);
  }
  BOOL ReadAt(ULONGLONG at, void* b, DWORD n, DWORD* done) override { return inner_->ReadAt(at, b, n, done); }
  BOOL WriteAt(ULONGLONG at, const void* b, DWORD n, DWORD* done) override {
    return failWrites_ ? fail(ERROR_WRITE_FAULT) : inner_->WriteAt(at, b, n, done);
  }
  BOOL Seek(LONGLONG d, DWORD m, LONGLONG* p) override { return inner_->Seek(d, m, p); }
  BOOL GetSize(LONGLONG* size) override { return inner_->GetSize(size); }
  BOOL SetEnd() override { return inner_->SetEnd(); }
  BOOL Flush() override { return inner_->Flush(); }
  BOOL Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
    if (codes_.count(code)) return fail(ERROR_INVALID_FUNCTION);
    return inner_->Control(code, in, inSize, out, outSize, returned);
  }
  bool Positional() const override { return inner_->Positional(); }

 private:
  static BOOL fail(DWORD error) {
    platform::SetLastError(error);
    return FALSE;
  }
  std::shared_ptr<platform::IoObject> inner_;
  std::set<DWORD> codes_;
  bool failWrites_;
};

class FailingDevices final : public platform::fs::IDeviceNamespace {
 public:
  FailingDevices(std::set<DWORD> codes, bool failWrites) : codes_(std::move(codes)), failWrites_(failWrites) {}
  void SetInner(std::shared_ptr<platform::fs::IDeviceNamespace> inner) { inner_ = std::move(inner); }
  std::shared_ptr<platform::IoObject> Open(const platform::fs::DeviceOpenRequest& request) override {
    auto object = inner_ ? inner_->Open(request) : nullptr;
    if (!object) return nullptr;
    return std::make_shared<FailingIo>(std::move(object), codes_, failWrites_);
  }

 private:
  std::shared_ptr<platform::fs::IDeviceNamespace> inner_;
  std::set<DWORD> codes_;
  bool failWrites_;
};

class ScopedFailingDevices {
 public:
  ScopedFailingDevices(std::wstring prefix, std::set<DWORD> codes, bool failWrites = false)
      : prefix_(std::move(prefix)), devices_(std::make_shared<FailingDevices>(std::move(codes), failWrites)) {
    previous_ = platform::fs::RegisterDevices(prefix_, devices_);
    devices_->SetInner(previous_);
  }
  ~ScopedFailingDevices() { platform::fs::RegisterDevices(prefix_, previous_); }
  ScopedFailingDevices(const ScopedFailingDevices&) = delete;
  ScopedFailingDevices& operator=(const ScopedFailingDevices&) = delete;

 private:
  std::wstring prefix_;
  std::shared_ptr<FailingDevices> devices_;
  std::shared_ptr<platform::fs::IDeviceNamespace> previous_;
};

}  // namespace sandpiper::test
