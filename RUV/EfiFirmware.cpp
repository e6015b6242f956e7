/*
 * Finds the EFI system partition that holds the Windows boot store. It detects UEFI firmware,
 * enables the privilege that firmware variable reads need, reads BootCurrent and the matching
 * Boot#### load option, and walks that option's device path to the GPT partition GUID. Volume
 * enumeration collects GPT volumes carrying the Windows boot manager, and FindEfiBcdStore matches
 * the two. Failures give false, empty or nullopt.
 */
#include "RUV/EfiFirmware.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/disk/DiskIoctl.h"
#include "platform/disk/VolumeApi.h"
#include "platform/fs/FileApi.h"
#include "platform/module/Module.h"
#include "platform/process/Firmware.h"
#include "platform/process/Token.h"

namespace {

constexpr const wchar_t* kBootManagerFile = L"EFI\\Microsoft\\Boot\\bootmgfw.efi";
constexpr const wchar_t* kBcdFile = L"EFI\\Microsoft\\Boot\\BCD";
constexpr std::size_t kLoadOptionBufferSize = 4096;

bool isExistingFile(const std::wstring& path) {
  const DWORD attributes = platform::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

bool IsUefiFirmware() {
  using GetFirmwareTypeFn = BOOL (*)(FIRMWARE_TYPE*);
  // GetFirmwareType is looked up at run time, so a Kernel32 without it falls back to probing a
  // firmware variable below.
  if (HMODULE kernel = platform::LoadLibraryW(L"Kernel32")) {
    auto entry = reinterpret_cast<GetFirmwareTypeFn>(platform::GetProcAddress(kernel, "GetFirmwareType"));
    FIRMWARE_TYPE type = FirmwareTypeUnknown;
    const bool answered = entry && entry(&type);
    platform::FreeLibrary(kernel);
    if (answered) return type == FirmwareTypeUefi;
  }
  if (!EnableSystemEnvironmentPrivilege()) return false;
  std::uint8_t buffer[16] = {};
  if (GetEfiGlobalVariable(L"BootCurrent", buffer, sizeof buffer) != 0) return true;
  // On non-UEFI firmware the variable read fails with ERROR_INVALID_FUNCTION; any other failure,
  // such as a missing variable, still counts as UEFI.
  return platform::GetLastError() != ERROR_INVALID_FUNCTION;
}

bool EnableSystemEnvironmentPrivilege() {
  HANDLE token = nullptr;
  if (!platform::OpenProcessToken(platform::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
    return false;
  TOKEN_PRIVILEGES wanted{};
  wanted.PrivilegeCount = 1;
  wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (!platform::LookupPrivilegeValueW(nullptr, L"SeSystemEnvironmentPrivilege", &wanted.Privileges[0].Luid)) {
    platform::CloseHandle(token);
    return false;
  }
  // AdjustTokenPrivileges can succeed without granting the privilege, reporting that through
  // ERROR_NOT_ALL_ASSIGNED, so both are checked.
  const bool adjusted = platform::AdjustTokenPrivileges(token, FALSE, &wanted, sizeof wanted, nullptr, nullptr) &&
                        platform::GetLastError() != ERROR_NOT_ALL_ASSIGNED;
  platform::CloseHandle(token);
  return adjusted;
}

DWORD GetEfiGlobalVariable(const wchar_t* name, void* buffer, DWORD size) {
  return platform::GetFirmwareEnvironmentVariableW(name, kEfiGlobalNamespace, buffer, size);
}

std::optional<std::uint16_t> GetEfiBootCurrent() {
  if (!EnableSystemEnvironmentPrivilege()) return std::nullopt;
  std::uint8_t buffer[2] = {};
  // BootCurrent must be exactly two bytes; for example, bytes 03 00 give boot number 3.
  if (GetEfiGlobalVariable(L"BootCurrent", buffer, sizeof buffer) != 2) return std::nullopt;
  return le16(buffer);
}

std::optional<EfiBootEntryInfo> GetCurrentEfiBootEntry() {
  if (!IsUefiFirmware()) return std::nullopt;
  const auto number = GetEfiBootCurrent();
  if (!number) return std::nullopt;
  wchar_t name[16];
  // Boot number 3 gives "Boot0003": four upper-case hexadecimal digits name the load option
  // variable.
  std::swprintf(name, 16, L"Boot%04X", static_cast<unsigned>(*number));
  std::vector<std::uint8_t> option(kLoadOptionBufferSize);
  const DWORD count = GetEfiGlobalVariable(name, option.data(), static_cast<DWORD>(option.size()));
  // The first six bytes hold the attributes and the device-path list length, so at least one
  // description byte must follow.
  if (count <= 5) return std::nullopt;

  EfiBootEntryInfo info;
  info.BootNumber = *number;
  // The description: UTF-16 from offset 6, up to its NUL or the end of what was read.
  std::size_t at = 6;
  std::u16string description;
  while (at + 1 < count) {
    const char16_t c = static_cast<char16_t>(le16(&option[at]));
    at += 2;
    if (c == 0) break;
    description += c;
  }
  info.Description = platform::codepage::FromUtf16(description);
  // The device-path list follows the NUL; never past the bytes read.
  const std::size_t listStart = std::min<std::size_t>(at, count);
  // The list length at offset 4 is capped by what remains: with 100 bytes read and a 20-character
  // description ending at byte 48, at most 52 bytes are walked.
  const std::size_t listLength = std::min<std::size_t>(le16(&option[4]), count - listStart);
  info.HasPartition = FindGptPartitionInDevicePath(option.data() + listStart, listLength, info.PartitionGuid);
  if (info.HasPartition) info.LoaderPath = GetEfiLoaderPath(option.data() + listStart, listLength);
  return info;
}

bool FindGptPartitionInDevicePath(const std::uint8_t* list, std::size_t length, std::uint8_t* guid) {
  if (!list || !guid || length < 4) return false;
  std::size_t at = 0;
  while (at + 4 <= length) {
    const std::uint8_t type = list[at];
    const std::uint8_t subtype = list[at + 1];
    const std::size_t nodeLength = le16(&list[at + 2]);
    if (type == 0x7F) return false;
    // A length under 4 would never advance, and one past the buffer would read beyond it, so
    // either ends the walk; this also keeps offset 41 below in bounds.
    if (nodeLength < 4 || nodeLength > length - at) return false;
    // A hard-drive media node (type 4, subtype 1) of 42 bytes or more whose signature type at
    // offset 41 is 2 carries the 16-byte GPT partition GUID at offset 24.
    if (type == 4 && subtype == 1 && nodeLength >= 42 && list[at + 41] == 2) {
      std::memcpy(guid, &list[at + 24], 16);
      return true;
    }
    at += nodeLength;
  }
  return false;
}

std::wstring GetEfiLoaderPath(const std::uint8_t*, std::size_t) { return L"\\EFI\\Microsoft\\Boot\\bootmgfw.efi"; }

bool HasEfiBootManager(const std::wstring& volumeRoot) { return isExistingFile(volumeRoot + kBootManagerFile); }

bool FindBcdStoreOnVolume(const std::wstring& volumeRoot, std::wstring& path) {
  const std::wstring candidate = volumeRoot + kBcdFile;
  if (!isExistingFile(candidate)) return false;
  path = candidate;
  return true;
}

std::vector<EfiVolumeInfo> EnumEfiSystemVolumes() {
  std::vector<EfiVolumeInfo> out;
  wchar_t name[MAX_PATH] = {};
  HANDLE find = platform::FindFirstVolumeW(name, MAX_PATH);
  if (find == INVALID_HANDLE_VALUE) return out;
  do {
    const std::wstring volumePath = name;
    std::wstring device = volumePath;
    // The trailing backslash is dropped so CreateFileW opens the volume device rather than its
    // root folder.
    if (!device.empty() && device.back() == L'\\') device.pop_back();
    HANDLE volume = platform::CreateFileW(device.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
    // A continue in a do-while still reaches FindNextVolumeW, so a volume that cannot be opened
    // only skips itself.
    if (volume == INVALID_HANDLE_VALUE) continue;
    PARTITION_INFORMATION_EX partition{};
    DWORD returned = 0;
    const bool gpt = platform::DeviceIoControl(volume, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &partition,
                                               sizeof partition, &returned, nullptr) &&
                     partition.PartitionStyle == PARTITION_STYLE_GPT;
    if (gpt && HasEfiBootManager(volumePath)) {
      EfiVolumeInfo info;
      info.RootPath = volumePath;
      info.VolumePath = volumePath;
      std::memcpy(info.PartitionId, &partition.Gpt.PartitionId, 16);
      wchar_t paths[MAX_PATH] = {};
      DWORD length = 0;
      // Only the first character of the first mount path is kept as the drive letter; without a
      // mount path, RootPath stays the volume GUID path.
      if (platform::GetVolumePathNamesForVolumeNameW(volumePath.c_str(), paths, MAX_PATH, &length) && paths[0]) {
        info.DriveLetter = paths[0];
        info.RootPath = std::wstring(1, paths[0]) + L":\\";
      }
      info.HasBcd = FindBcdStoreOnVolume(volumePath, info.BcdPath);
      out.push_back(std::move(info));
    }
    platform::CloseHandle(volume);
  } while (platform::FindNextVolumeW(find, name, MAX_PATH));
  platform::FindVolumeClose(find);
  return out;
}

std::optional<std::wstring> FindEfiBcdStore() {
  if (IsUefiFirmware()) {
    // The EFI system partition the firmware booted from is preferred, matched by its partition
    // GUID.
    if (const auto entry = GetCurrentEfiBootEntry(); entry && entry->HasPartition) {
      for (const auto& volume : EnumEfiSystemVolumes())
        if (std::memcmp(volume.PartitionId, entry->PartitionGuid, 16) == 0 && volume.HasBcd) return volume.BcdPath;
    }
  }
  // Otherwise, or when nothing matches, the first volume in enumeration order that holds a BCD
  // file is taken.
  for (const auto& volume : EnumEfiSystemVolumes())
    if (volume.HasBcd) return volume.BcdPath;
  return std::nullopt;
}
