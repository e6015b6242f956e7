// Device names reach the namespace registered for them, and the handle calls reach the device's
// I/O object; files answer what they do not have with the error a real device gives.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/core/Sync.h"
#include "platform/fs/AsyncIo.h"
#include "platform/fs/Devices.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/PathMap.h"
#include "tests/fixtures/TempMachine.h"

using namespace platform;
using sandpiper::test::TempMachine;

namespace {

// A disk-like device over bytes in memory that records what reached it.
class FakeDisk final : public IoObject {
 public:
  // The disk is 64 bytes of '.', so any write shows up as changed dots around untouched ones.
  // rest_ holds the part of the opened name after the registered prefix.
  explicit FakeDisk(std::wstring rest) : rest_(std::move(rest)), bytes_(64, '.') {}

  // Read and Write use the positional calls at the current position. Because of &&, the position
  // moves only after a successful transfer, and only by the bytes actually moved. ReadAt and
  // WriteAt record nothing in calls themselves, so only the handle-level Read/Write shows up
  // there.
  BOOL Read(void* buffer, DWORD size, DWORD* done) override {
    calls.push_back("read");
    return ReadAt(static_cast<ULONGLONG>(position_), buffer, size, done) && advance(*done);
  }
  BOOL Write(const void* buffer, DWORD size, DWORD* done) override {
    calls.push_back("write");
    return WriteAt(static_cast<ULONGLONG>(position_), buffer, size, done) && advance(*done);
  }
  BOOL ReadAt(ULONGLONG offset, void* buffer, DWORD size, DWORD* done) override {
    // Reads are clamped to the 64 bytes and are never an error: offset 60 with size 8 gives 4
    // bytes, and an offset at or past the end gives 0.
    const std::size_t n = offset >= bytes_.size() ? 0 : std::min<std::size_t>(size, bytes_.size() - offset);
    std::memcpy(buffer, bytes_.data() + offset, n);
    *done = static_cast<DWORD>(n);
    return TRUE;
  }
  BOOL WriteAt(ULONGLONG offset, const void* buffer, DWORD size, DWORD* done) override {
    // A write that would run past the end is refused whole, with nothing copied. For example,
    // offset 62 with 7 bytes reaches 69 > 64, which gives ERROR_SECTOR_NOT_FOUND; the test below
    // relies on this.
    if (offset + size > bytes_.size()) {
      SetLastError(ERROR_SECTOR_NOT_FOUND);
      return FALSE;
    }
    std::memcpy(bytes_.data() + offset, buffer, size);
    *done = size;
    return TRUE;
  }
  // The base is 0, the current position or the size (64) for FILE_BEGIN, FILE_CURRENT or FILE_END.
  // From position 14, a move of -6 with FILE_CURRENT gives 8.
  BOOL Seek(LONGLONG distance, DWORD method, LONGLONG* newPosition) override {
    calls.push_back("seek");
    const LONGLONG base = method == FILE_BEGIN ? 0 : method == FILE_CURRENT ? position_ : static_cast<LONGLONG>(bytes_.size());
    position_ = base + distance;
    if (newPosition) *newPosition = position_;
    return TRUE;
  }
  BOOL GetSize(LONGLONG* size) override {
    *size = static_cast<LONGLONG>(bytes_.size());
    return TRUE;
  }
  BOOL Flush() override {
    calls.push_back("flush");
    return TRUE;
  }
  // Every control call is recorded, even one that fails. The answer is always the 8 bytes
  // "geometry", so an output buffer smaller than 8 fails with ERROR_INSUFFICIENT_BUFFER.
  BOOL Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override {
    calls.push_back("control");
    lastCode = code;
    lastInput.assign(static_cast<const char*>(in), inSize);
    const std::string answer = "geometry";
    if (outSize < answer.size()) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    std::memcpy(out, answer.data(), answer.size());
    *returned = static_cast<DWORD>(answer.size());
    return TRUE;
  }
  bool Positional() const override { return true; }

  const std::wstring& Rest() const { return rest_; }
  const std::string& Bytes() const { return bytes_; }
  // Public so tests can check the order of handle-level calls and the last control code and input
  // that reached the device.
  std::vector<std::string> calls;
  DWORD lastCode = 0;
  std::string lastInput;

 private:
  // Always TRUE so it can be chained after ReadAt or WriteAt with &&.
  BOOL advance(DWORD n) {
    position_ += n;
    return TRUE;
  }
  std::wstring rest_;
  std::string bytes_;
  LONGLONG position_ = 0;
};

// Opens "<prefix>N" for N in `numbers`, remembering every device and request it made.
class FakeDisks final : public fs::IDeviceNamespace {
 public:
  // Each request is recorded before it is judged, so tests can count asks even for names that are
  // refused or unknown.
  std::shared_ptr<IoObject> Open(const fs::DeviceOpenRequest& request) override {
    requests.push_back(request);
    if (request.rest == L"9") {  // a device that exists but refuses this caller
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    // Unknown numbers give null without setting an error; the tests expect such opens to fail with
    // ERROR_FILE_NOT_FOUND.
    if (request.rest != L"0" && request.rest != L"1") return nullptr;  // no such disk
    auto disk = std::make_shared<FakeDisk>(request.rest);
    // Kept so a test can inspect the device after the handle has taken it.
    opened.push_back(disk);
    return disk;
  }
  std::vector<fs::DeviceOpenRequest> requests;
  std::vector<std::shared_ptr<FakeDisk>> opened;
};

// Opens an existing name for read and write with shared read and write; flags go in as the
// flags-and-attributes argument.
HANDLE openName(const std::wstring& name, DWORD flags = 0) {
  return CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, flags, nullptr);
}

TEST(Devices, HandleCallsReachTheRegisteredDevice) {
  TempMachine m;
  auto disks = std::make_shared<FakeDisks>();
  // The prefix stays registered only while scope lives.
  fs::ScopedDevices scope(L"\\\\.\\FakeDrive", disks);

  HANDLE h = openName(L"\\\\.\\FakeDrive1");
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  ASSERT_EQ(disks->opened.size(), 1u);
  FakeDisk& disk = *disks->opened[0];
  EXPECT_EQ(disk.Rest(), L"1");
  EXPECT_EQ(disks->requests[0].name, L"\\\\.\\FakeDrive1");
  EXPECT_EQ(disks->requests[0].access, GENERIC_READ | GENERIC_WRITE);
  EXPECT_EQ(disks->requests[0].disposition, static_cast<DWORD>(OPEN_EXISTING));

  DWORD n = 0;
  LARGE_INTEGER to{}, now{};
  to.QuadPart = 10;
  // The seek to 10 puts "BOOT" at 10..13 and leaves the position at 14; -6 then brings it to 8, so
  // reading 6 bytes gives "..BOOT".
  ASSERT_TRUE(SetFilePointerEx(h, to, &now, FILE_BEGIN));
  EXPECT_EQ(now.QuadPart, 10);
  ASSERT_TRUE(WriteFile(h, "BOOT", 4, &n, nullptr));
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(disk.Bytes().substr(8, 8), "..BOOT..");
  to.QuadPart = -6;
  ASSERT_TRUE(SetFilePointerEx(h, to, &now, FILE_CURRENT));
  EXPECT_EQ(now.QuadPart, 8);
  char buf[8] = {};
  ASSERT_TRUE(ReadFile(h, buf, 6, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "..BOOT");
  LARGE_INTEGER size{};
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 64);
  EXPECT_TRUE(FlushFileBuffers(h));

  char out[16] = {};
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(h, 0x00070000, "in", 2, out, sizeof out, &returned, nullptr));
  EXPECT_EQ(std::string(out, returned), "geometry");
  EXPECT_EQ(disk.lastCode, 0x00070000u);
  EXPECT_EQ(disk.lastInput, "in");
  // A 4-byte output buffer is too small for "geometry"; the failure must also leave returned at 0.
  EXPECT_FALSE(DeviceIoControl(h, 0x00070000, nullptr, 0, out, 4, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(returned, 0u);

  // What the device does not have is an invalid function, as on Windows.
  EXPECT_FALSE(SetEndOfFile(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);

  // GetFileSizeEx and the refused SetEndOfFile add nothing here, while the failed control call
  // does.
  EXPECT_EQ(disk.calls, (std::vector<std::string>{"seek", "write", "seek", "read", "flush", "control", "control"}));
  EXPECT_TRUE(CloseHandle(h));
}

// Matching ignores case, treats "\\?\" and "//./" like "\\.\", and prefers the longer prefix.
// "FakeDrive0" matches both "Fake" and "FAKEDRIVE", and the longer one wins with rest "0".
TEST(Devices, NamesMatchByTheLongestPrefixWhateverTheCaseAndTheNamespacePrefix) {
  TempMachine m;
  auto wide = std::make_shared<FakeDisks>();
  auto narrow = std::make_shared<FakeDisks>();
  fs::ScopedDevices a(L"\\\\.\\Fake", wide);
  fs::ScopedDevices b(L"\\\\?\\FAKEDRIVE", narrow);  // registered with the other prefix

  struct Case {
    const wchar_t* name;
    FakeDisks* expected;
    const wchar_t* rest;
  };
  const Case cases[] = {
      {L"\\\\.\\FakeDrive0", narrow.get(), L"0"},
      {L"\\\\?\\fakedrive1", narrow.get(), L"1"},
      {L"//./FakeDrive0", narrow.get(), L"0"},
      {L"\\\\.\\Fake1", wide.get(), L"1"},
  };
  // Each name must reach exactly one new request on the expected namespace, carrying the remaining
  // text.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "name " << std::string(c.name, c.name + std::wcslen(c.name)));
    const std::size_t before = c.expected->requests.size();
    HANDLE h = openName(c.name);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_EQ(c.expected->requests.size(), before + 1);
    EXPECT_EQ(c.expected->requests.back().rest, c.rest);
    CloseHandle(h);
  }
}

// The first two names reach the namespace; the others match no registered prefix.
TEST(Devices, UnknownDevicesAreNotFoundAndARefusalComesThrough) {
  TempMachine m;
  auto disks = std::make_shared<FakeDisks>();
  {
    fs::ScopedDevices scope(L"\\\\.\\FakeDrive", disks);
    struct Case {
      const wchar_t* name;
      DWORD error;
    };
    const Case cases[] = {
        {L"\\\\.\\FakeDrive7", ERROR_FILE_NOT_FOUND},   // the namespace knows no such device
        {L"\\\\.\\FakeDrive9", ERROR_ACCESS_DENIED},    // its own refusal
        {L"\\\\.\\NoSuchThing", ERROR_FILE_NOT_FOUND},  // no namespace serves the name
        {L"\\\\.\\PhysicalDrive0", ERROR_FILE_NOT_FOUND},
        {L"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}", ERROR_FILE_NOT_FOUND},
        {L"\\\\.\\Q:", ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "name " << std::string(c.name, c.name + std::wcslen(c.name)));
      EXPECT_EQ(openName(c.name), INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
  // The scope has ended: the name is unknown again and the namespace is not asked.
  const std::size_t asked = disks->requests.size();
  // After the scope, the same name fails as not found, and the request count shows the namespace
  // was not called.
  EXPECT_EQ(openName(L"\\\\.\\FakeDrive1"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(disks->requests.size(), asked);
}

// DeviceNameOf turns a "\\?\" device name into its "\\.\" form and keeps the rest as written. A
// path that continues past a drive letter, UNC forms and a bare "\\.\" all give an empty name.
TEST(Devices, DeviceNamesAreToldFromPaths) {
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"\\\\.\\PhysicalDrive0", L"\\\\.\\PhysicalDrive0"},
      {L"\\\\?\\Volume{abc}\\", L"\\\\.\\Volume{abc}\\"},
      {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume7", L"\\\\.\\GLOBALROOT\\Device\\HarddiskVolume7"},
      {L"\\\\.\\C:", L"\\\\.\\C:"},
      {L"\\\\?\\c:", L"\\\\.\\c:"},
      {L"\\\\.\\pipe\\x", L"\\\\.\\pipe\\x"},
      {L"\\\\.\\C:\\a", L""},  // a file on C:
      {L"\\\\?\\C:\\", L""},   // C:'s root folder
      {L"C:\\a", L""},
      {L"\\\\server\\share", L""},
      {L"\\\\?\\UNC\\server\\share", L""},
      {L"\\\\.\\", L""},
  };
  for (const auto& [path, device] : cases) {
    SCOPED_TRACE(testing::Message() << "path " << std::string(path, path + std::wcslen(path)));
    EXPECT_EQ(fs::DeviceNameOf(path), device);
  }
  // A host path in its explicit form ("\\?\/tmp\image.bin") is a file.
  EXPECT_EQ(fs::DeviceNameOf(fs::HostPathText("/tmp/image.bin")), L"");
}

TEST(Devices, FilesHaveNoControlCodesAndFilePathsAreNotDevices) {
  TempMachine m;
  auto disks = std::make_shared<FakeDisks>();
  // "\\.\C:" is registered as a device so the test can show that file paths under it bypass the
  // namespace.
  fs::ScopedDevices scope(L"\\\\.\\C:", disks);
  // "\\.\C:\name" is a file on C:, not the volume.
  HANDLE h = CreateFileW(L"\\\\.\\C:\\plain.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(disks->requests.empty());
  char out[8];
  // returned starts at 7 so the check below shows a failed control call clears it.
  DWORD returned = 7;
  EXPECT_FALSE(DeviceIoControl(h, 0x00070000, nullptr, 0, out, sizeof out, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
  EXPECT_EQ(returned, 0u);
  CloseHandle(h);
  // After CloseHandle, the same handle value is rejected as invalid.
  EXPECT_FALSE(DeviceIoControl(h, 0x00070000, nullptr, 0, out, sizeof out, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // "\\?\C:" is the volume.
  EXPECT_EQ(openName(L"\\\\?\\C:"), INVALID_HANDLE_VALUE);
  ASSERT_EQ(disks->requests.size(), 1u);
  EXPECT_EQ(disks->requests[0].name, L"\\\\.\\C:");
  EXPECT_EQ(disks->requests[0].rest, L"");
}

// The handle has no FILE_FLAG_OVERLAPPED, yet a record is passed. The request is done before the
// call returns, at the record's offset, with the event set and the count stored in the record.
TEST(Devices, RequestsWithARecordOnAHandleForSynchronousIoAreDoneAtOnce) {
  TempMachine m;
  auto disks = std::make_shared<FakeDisks>();
  fs::ScopedDevices scope(L"\\\\.\\FakeDrive", disks);
  HANDLE h = openName(L"\\\\.\\FakeDrive0");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED o{};
  o.Offset = 20;
  o.hEvent = event;
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "MBR", 3, &n, &o));
  EXPECT_EQ(n, 3u);
  // Offset 20 puts "MBR" at 20..22, so bytes 19..23 read ".MBR.".
  EXPECT_EQ(disks->opened[0]->Bytes().substr(19, 5), ".MBR.");
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(HasOverlappedIoCompleted(&o));
  DWORD moved = 0;
  EXPECT_TRUE(GetOverlappedResult(h, &o, &moved, FALSE));
  EXPECT_EQ(moved, 3u);

  // A failure is kept in the record as well.
  ResetEvent(event);
  o = OVERLAPPED{};
  o.Offset = 62;
  o.hEvent = event;
  // Offset 62 with 7 bytes runs past the 64-byte disk, so WriteAt refuses it. Both the call and
  // GetOverlappedResult report ERROR_SECTOR_NOT_FOUND.
  EXPECT_FALSE(WriteFile(h, "toolong", 7, &n, &o));
  EXPECT_EQ(GetLastError(), ERROR_SECTOR_NOT_FOUND);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_FALSE(GetOverlappedResult(h, &o, &moved, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_SECTOR_NOT_FOUND);

  // A control code with a record.
  o = OVERLAPPED{};
  char out[16];
  // This record has no event; the result still comes back through both n and the record.
  ASSERT_TRUE(DeviceIoControl(h, 0x2D1400, nullptr, 0, out, sizeof out, &n, &o));
  EXPECT_EQ(n, 8u);
  EXPECT_TRUE(GetOverlappedResult(h, &o, &moved, FALSE));
  EXPECT_EQ(moved, 8u);
  CloseHandle(event);
  CloseHandle(h);
}

// The file is opened with FILE_FLAG_OVERLAPPED, so each request may finish later and is waited on
// through GetOverlappedResult.
TEST(Devices, OverlappedFileRequestsUseTheRecordsOffset) {
  TempMachine m;
  HANDLE h = CreateFileW(L"C:\\image.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_OVERLAPPED,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED o{};
  o.Offset = 4;
  o.hEvent = event;
  BOOL ok = WriteFile(h, "data", 4, nullptr, &o);
  // Either finishing at once or ERROR_IO_PENDING is accepted.
  ASSERT_TRUE(ok || GetLastError() == ERROR_IO_PENDING);
  DWORD n = 0;
  ASSERT_TRUE(GetOverlappedResult(h, &o, &n, TRUE));
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);

  ResetEvent(event);
  char buf[8] = {};
  o = OVERLAPPED{};
  o.Offset = 2;
  o.hEvent = event;
  ok = ReadFile(h, buf, sizeof buf, nullptr, &o);
  ASSERT_TRUE(ok || GetLastError() == ERROR_IO_PENDING);
  ASSERT_TRUE(GetOverlappedResult(h, &o, &n, TRUE));
  // Writing at offset 4 made the file 8 bytes with zeros in 0..3. A read from offset 2 into an
  // 8-byte buffer stops at the end, giving 6 bytes.
  ASSERT_EQ(n, 6u);
  EXPECT_EQ(std::string(buf, 6), std::string("\0\0data", 6));
  // The handle's own position stays where it was.
  LARGE_INTEGER zero{}, pos{};
  ASSERT_TRUE(SetFilePointerEx(h, zero, &pos, FILE_CURRENT));
  EXPECT_EQ(pos.QuadPart, 0);
  // Nothing is running: there is nothing to cancel.
  EXPECT_FALSE(CancelIoEx(h, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
  CloseHandle(event);
  CloseHandle(h);
}

}  // namespace
