/*
 * Sends the storage_io open, control and close calls to whichever IDeviceIo an atomic pointer
 * holds; it starts at a forwarder to the platform calls, and SetDeviceIo swaps it, with null
 * putting the forwarder back. Each call loads the pointer afresh, so a handle opened before a swap
 * is closed by the implementation installed after it.
 */
#include "Utility/StorageDeviceIo.h"

#include <atomic>

#include "Utility/TextConvert.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/fs/FileApi.h"

namespace storage_io {

namespace {

class PlatformDeviceIo : public IDeviceIo {
 public:
  HANDLE Open(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD flags) override {
    return platform::CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
  }
  BOOL Control(HANDLE device, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
               DWORD* returned) override {
    return platform::DeviceIoControl(device, code, in, inSize, out, outSize, returned, nullptr);
  }
  BOOL Close(HANDLE device) override { return platform::CloseHandle(device); }
};

PlatformDeviceIo gPlatform;
std::atomic<IDeviceIo*> gDevices{&gPlatform};

}  // namespace

IDeviceIo* SetDeviceIo(IDeviceIo* devices) {
  // The default is reported as null, so handing the result back to SetDeviceIo, as ScopedDeviceIo
  // does, restores whatever was installed before, including the default.
  IDeviceIo* previous = gDevices.exchange(devices ? devices : &gPlatform);
  return previous == &gPlatform ? nullptr : previous;
}

// The security attributes and template handle are not forwarded. A null name fails here with
// ERROR_INVALID_PARAMETER and never reaches the installed devices.
HANDLE CreateFileW(const wchar_t* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES*, DWORD disposition,
                   DWORD flags, HANDLE) {
  if (!path) {
    platform::SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  return gDevices.load()->Open(path, access, share, disposition, flags);
}

HANDLE CreateFileA(const char* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security, DWORD disposition,
                   DWORD flags, HANDLE templateFile) {
  if (!path) {
    platform::SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // The name is widened and sent through CreateFileW, so installed devices only ever see wide
  // names.
  const std::wstring wide = AnsiToWide(path);
  return CreateFileW(wide.c_str(), access, share, security, disposition, flags, templateFile);
}

// The OVERLAPPED pointer is dropped, so the request reaches the installed devices without it.
BOOL DeviceIoControl(HANDLE device, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                     DWORD* returned, OVERLAPPED*) {
  return gDevices.load()->Control(device, code, in, inSize, out, outSize, returned);
}

BOOL CloseHandle(HANDLE device) { return gDevices.load()->Close(device); }

}  // namespace storage_io
