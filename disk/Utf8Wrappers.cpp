#include "disk/Utf8Wrappers.h"

#include <cstdlib>
#include <memory>

#include "Utility/StorageDeviceIo.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/fs/Volume.h"

namespace {

struct FreeWide {
  void operator()(wchar_t* p) const { std::free(p); }
};
using WideText = std::unique_ptr<wchar_t, FreeWide>;

// Wide output back into a UTF-8 buffer; false (with the conversion's error) when it fails.
bool backToUtf8(const wchar_t* wide, char* out, DWORD size) {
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
  const DWORD error = platform::GetLastError();
  std::free(wide);
  platform::SetLastError(error);
  return handle;
}

BOOL GetVolumeInformationUtf8(const char* rootPath, char* volumeName, DWORD volumeNameSize, DWORD* serialNumber,
                              DWORD* maximumComponentLength, DWORD* fileSystemFlags, char* fileSystemName,
                              DWORD fileSystemNameSize) {
  WideText root(Utf8ToWide(rootPath));
  WideText name(volumeName && volumeNameSize ? static_cast<wchar_t*>(std::calloc(volumeNameSize, sizeof(wchar_t))) : nullptr);
  WideText fs(fileSystemName && fileSystemNameSize
                  ? static_cast<wchar_t*>(std::calloc(fileSystemNameSize, sizeof(wchar_t)))
                  : nullptr);
  BOOL ok = platform::GetVolumeInformationW(root.get(), name.get(), name ? volumeNameSize : 0, serialNumber,
                                            maximumComponentLength, fileSystemFlags, fs.get(),
                                            fs ? fileSystemNameSize : 0);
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
