#pragma once
// The UEFI firmware as the boot-entry stage sees it: whether the machine booted through UEFI,
// the firmware's current boot entry (BootCurrent, Boot####) and the EFI system volumes that hold
// the Windows boot manager, to find the boot store (BCD) the firmware started from.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/WinTypes.h"

// The firmware's current boot entry.
struct EfiBootEntryInfo {
  std::uint16_t BootNumber = 0;
  std::wstring Description;
  std::wstring LoaderPath;  // "\EFI\Microsoft\Boot\bootmgfw.efi" when a GPT partition was found
  std::uint8_t PartitionGuid[16] = {};
  bool HasPartition = false;
};

// A volume that holds the Windows boot manager.
struct EfiVolumeInfo {
  wchar_t DriveLetter = 0;
  std::wstring RootPath;    // "X:\" when the volume has a letter, else VolumePath
  std::wstring VolumePath;  // "\\?\Volume{...}\"
  std::uint8_t PartitionId[16] = {};
  std::wstring BcdPath;     // VolumePath + "EFI\Microsoft\Boot\BCD" when that file exists
  bool HasBcd = false;
};

// The EFI global-variable namespace.
inline constexpr const wchar_t* kEfiGlobalNamespace = L"{8BE4DF61-93CA-11D2-AA0D-00E098032B8C}";

bool IsUefiFirmware();
bool EnableSystemEnvironmentPrivilege();
// The byte count read, 0 on failure (the last error then says why).
DWORD GetEfiGlobalVariable(const wchar_t* name, void* buffer, DWORD size);
std::optional<std::uint16_t> GetEfiBootCurrent();
std::optional<EfiBootEntryInfo> GetCurrentEfiBootEntry();
// Walks the device-path list (never past `length` bytes) for a GPT hard-drive node.
bool FindGptPartitionInDevicePath(const std::uint8_t* list, std::size_t length, std::uint8_t* guid);
std::wstring GetEfiLoaderPath(const std::uint8_t* list, std::size_t length);
std::vector<EfiVolumeInfo> EnumEfiSystemVolumes();
bool HasEfiBootManager(const std::wstring& volumeRoot);
bool FindBcdStoreOnVolume(const std::wstring& volumeRoot, std::wstring& path);
// The store to address: on the current entry's volume, else the first volume with one.
std::optional<std::wstring> FindEfiBcdStore();
