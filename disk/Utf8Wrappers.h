#pragma once
// UTF-8 forms of the wide Windows calls the disk layer makes. Each converts its UTF-8 inputs (a
// null input stays null, an empty one becomes an empty wide text, a failed conversion gives
// null), calls the wide function with wide buffers of the caller's sizes, converts the wide
// outputs back into the caller's buffers, and leaves the wide call's last error (or the
// back-conversion's, which also makes the result false).
#include "Share/DeviceSetup.h"
#include "Utility/PathFileDisk.h"  // FormatMessageUtf8
#include "platform/core/WinTypes.h"

// A newly allocated wide copy of UTF-8 text, freed with std::free; null for null or bad text.
wchar_t* Utf8ToWide(const char* text);

// CreateFileW of a UTF-8 path, through the storage-device calls so that device names ("\\.\C:")
// open too.
HANDLE CreateFileUtf8(const char* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security, DWORD disposition,
                      DWORD flags, HANDLE templateFile);

BOOL GetVolumeInformationUtf8(const char* rootPath, char* volumeName, DWORD volumeNameSize, DWORD* serialNumber,
                              DWORD* maximumComponentLength, DWORD* fileSystemFlags, char* fileSystemName,
                              DWORD fileSystemNameSize);

// SetupDiGetDeviceRegistryPropertyW into a wide buffer of `size` characters; a text property
// (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ: its first string) comes back as UTF-8 in `buffer` of
// `size` bytes, any other property as its bytes. `required` is the wide call's, in bytes of
// UTF-16.
BOOL GetDeviceRegistryPropertyUtf8(HDEVINFO list, SP_DEVINFO_DATA* device, DWORD property, DWORD* type, BYTE* buffer,
                                   DWORD size, DWORD* required);

// FormatMessageUtf8 is Utility/PathFileDisk.h's.
