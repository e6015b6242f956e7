/*
 * Gives the disk layer UTF-8 versions of wide Windows calls. Each wrapper converts its UTF-8
 * inputs to wide text, makes the wide call into wide buffers sized from the caller's, and converts
 * the wide outputs back into the caller's buffers. The wide call's last error is read straight
 * after the call and set again just before returning. The only exception is a failed
 * back-conversion, whose error is kept instead and which turns the result false.
 */
#include "disk/Utf8Wrappers.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "Utility/StorageDeviceIo.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/fs/Volume.h"

namespace {

// Deleter for the wide copies, which Utf8ToWide and calloc allocate, so they are released with
// std::free.
struct FreeWide {
  void operator()(wchar_t* p) const { std::free(p); }
};
using WideText = std::unique_ptr<wchar_t, FreeWide>;

// Wide output back into a UTF-8 buffer; false (with the conversion's error) when it fails.
bool backToUtf8(const wchar_t* wide, char* out, DWORD size) {
  // With no caller buffer there is nothing to fill, so this counts as success rather than failure.
  if (!out || size == 0) return true;
  if (platform::WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, static_cast<int>(size), nullptr, nullptr) == 0)
    return false;
  return true;
}

}  // namespace

wchar_t* Utf8ToWide(const char* text) { return platform::codepage::Utf8ToWideAlloc(text); }

HANDLE CreateFileUtf8(const char* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security, DWORD disposition,
                      DWORD flags, HANDLE templateFile) {
  wchar_t* wide = Utf8ToWide(path);
  HANDLE handle = storage_io::CreateFileW(wide, access, share, security, disposition, flags, templateFile);
  // The error is read before std::free, which may change it, and restored afterwards, so the
  // caller sees CreateFileW's own error.
  const DWORD error = platform::GetLastError();
  std::free(wide);
  platform::SetLastError(error);
  return handle;
}

BOOL GetVolumeInformationUtf8(const char* rootPath, char* volumeName, DWORD volumeNameSize, DWORD* serialNumber,
                              DWORD* maximumComponentLength, DWORD* fileSystemFlags, char* fileSystemName,
                              DWORD fileSystemNameSize) {
  WideText root(Utf8ToWide(rootPath));
  // A wide buffer is allocated only when the caller supplied both a buffer and a non-zero size;
  // otherwise the wide call gets null with size 0 and that output is skipped.
  WideText name(volumeName && volumeNameSize ? static_cast<wchar_t*>(std::calloc(volumeNameSize, sizeof(wchar_t))) : nullptr);
  WideText fs(fileSystemName && fileSystemNameSize
                  ? static_cast<wchar_t*>(std::calloc(fileSystemNameSize, sizeof(wchar_t)))
                  : nullptr);
  BOOL ok = platform::GetVolumeInformationW(root.get(), name.get(), name ? volumeNameSize : 0, serialNumber,
                                            maximumComponentLength, fileSystemFlags, fs.get(),
                                            fs ? fileSystemNameSize : 0);
  // Read at once so that a successful back-conversion does not overwrite it; only a failing one
  // replaces it.
  DWORD error = platform::GetLastError();
  if (ok && name && !backToUtf8(name.get(), volumeName, volumeNameSize)) {
    ok = FALSE;
    error = platform::GetLastError();
  }
  if (ok && fs && !backToUtf8(fs.get(), fileSystemName, fileSystemNameSize)) {
    ok = FALSE;
    error = platform::GetLastError();
  }
  platform::SetLastError(error);
  return ok;
}

BOOL GetDeviceRegistryPropertyUtf8(HDEVINFO list, SP_DEVINFO_DATA* device, DWORD property, DWORD* type, BYTE* buffer,
                                   DWORD size, DWORD* required) {
  constexpr DWORD kRegExpandSz = 2;
  // The wide buffer holds as many UTF-16 characters as the caller's holds bytes.
  std::vector<BYTE> wide(buffer ? static_cast<std::size_t>(size) * 2 : 0);
  // A REG_MULTI_SZ value yields only its first string, because the count stops at the first zero
  // unit. For example, with 10 bytes reported as needed and data "A\0B\0\0", units ends at 1.
  DWORD valueType = 0, needed = 0;
  BOOL ok = device_setup::SetupDiGetDeviceRegistryPropertyW(list, device, property, &valueType,
                                                            buffer ? wide.data() : nullptr,
                                                            static_cast<DWORD>(wide.size()), &needed);
  DWORD error = platform::GetLastError();
  if (type) *type = valueType;
  if (required) *required = needed;
  if (ok && buffer) {
    if (valueType == REG_SZ_TYPE || valueType == kRegExpandSz || valueType == REG_MULTI_SZ_TYPE) {
      std::size_t units = 0;
      while ((units + 1) * 2 <= needed && (wide[units * 2] | wide[units * 2 + 1]) != 0) ++units;
      const std::wstring text = platform::codepage::FromUtf16LEBytes(
          std::string_view(reinterpret_cast<const char*>(wide.data()), units * 2));
      if (!backToUtf8(text.c_str(), reinterpret_cast<char*>(buffer), size)) {
        ok = FALSE;
        error = platform::GetLastError();
      }
    } else if (needed > size) {
      ok = FALSE;
      error = ERROR_INSUFFICIENT_BUFFER;
    } else {
      std::memcpy(buffer, wide.data(), needed);
    }
  }
  platform::SetLastError(error);
  return ok;
}
