/*
 * Collects machine facts: processor, memory, drive sizes, partition style, ARM64 and Apple
 * hardware, and a per-process machine code built from the processor signature and a system-disk
 * serial number. Disk identity asks the disk layer first and falls back to the platform's disk
 * description. When the system disk gives nothing, disks 0 to 254 are walked in turn. The machine
 * code lives in a mutex-guarded string that GetMachineCode fills once and
 * detail::ForgetMachineCode clears. The remaining helpers read the decimal pieces of WMI dates and
 * map catalogue codes to numbers by a case-insensitive whole-text match.
 */
#include "RUV/RUVUtil.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "RUV/WmiClient.h"
#include "Share/Log.h"
#include "disk/DeviceHandles.h"
#include "Share/CCPUID.h"
#include "Utility/CHardDiskInfo.h"
#include "Utility/DigestText.h"
#include "Utility/StorageDeviceIo.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/ComPtr.h"
#include "platform/core/Errors.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/KnownFolders.h"
#include "platform/module/Module.h"
#include "platform/process/Token.h"
#include "platform/registry/Registry.h"
#include "platform/sysinfo/DiskIdentity.h"
#include "platform/sysinfo/Memory.h"
#include "platform/sysinfo/Processor.h"
#include "platform/sysinfo/SystemInfo.h"

namespace RUVUtil {

namespace {

// Compared with the native machine that IsWow64Process2 reports in IsArm64Machine.
constexpr USHORT IMAGE_FILE_MACHINE_ARM64 = 0xAA64;
// Inclusive upper bound of the disk scan in MachineIdText, so up to 255 disks are tried.
constexpr int kLastDiskNumber = 254;

// Guards gMachineCode. It is held across the whole computation in GetMachineCode, so a second
// first caller waits and then receives the cached value.
std::mutex gMachineCodeLock;
std::wstring gMachineCode;

// A piece of a date-time text read as a decimal number; a piece without digits reads as 0.
int pieceOf(const std::wstring& text, std::size_t at, std::size_t length) {
  bool negative = false;
  std::uint64_t magnitude = 0;
  // No digits or an overflow reads as 0, so "2019xx17" gives the month 00.
  if (!detail::ReadDecimal(std::wstring_view(text).substr(at, length), negative, magnitude)) return 0;
  const int value = static_cast<int>(magnitude);  // at most four digits
  return negative ? -value : value;
}

// What the machine's description says of a disk, when the disk layer cannot answer.
bool describedIdentity(int diskNumber, HardDiskIdentity& identity) {
  // An empty optional means the platform has no description of this disk; that is the only way
  // this function returns false.
  auto facts = platform::sysinfo::ReadDiskIdentity(diskNumber);
  if (!facts) return false;
  identity.VendorId = facts->vendor;
  identity.ProductId = facts->product;
  identity.ProductRevision = facts->revision;
  identity.SerialNumber = facts->serial;
  return true;
}

bool systemDiskIdentity(HardDiskIdentity& identity) {
  CHardDiskInfo disks;
  // The disk layer answers first. Otherwise the drive letter of the system folder is used, e.g.
  // 'C' from "C:\Windows\system32".
  if (disks.getSystemHDInfo(identity)) return true;
  wchar_t folder[MAX_PATH] = {};
  if (platform::GetSystemDirectoryW(folder, MAX_PATH) == 0) return false;
  auto disk = platform::sysinfo::DiskOfDrive(folder[0]);
  // Both the disk lookup and its description must succeed; a drive with no disk number gives
  // false.
  return disk && describedIdentity(*disk, identity);
}

bool diskIdentity(int diskNumber, HardDiskIdentity& identity) {
  CHardDiskInfo disks;
  if (disks.getHDInfoByIndex(diskNumber, identity)) return true;
  return describedIdentity(diskNumber, identity);
}

// The "cannot be told" value of GetPartitionFromDiskLetter; every early exit below returns it,
// while 0 and 1 come straight from the layout.
constexpr int kStyleUnknown = 2;

// The partition style of the disk that holds the volume behind `letter`; `name` names the volume
// in the disk layer's messages.
int partitionStyleOfLetter(char letter, const std::string& name) {
  std::uint64_t offset = 0;
  // A letter without a partition offset fails here, before any volume handle is opened.
  if (!GetPartitionStartOffset(letter, &offset)) {
    LOG_ERROR(L"获取分区起始偏移量失败");
    return kStyleUnknown;
  }
  // The '#' at index 4 is replaced by the letter, so 'D' gives the device path \\.\D:.
  char path[] = "\\\\.\\#:";
  path[4] = letter;
  HANDLE volume = CreateFileUtf8(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (volume == INVALID_HANDLE_VALUE) {
    LOG_ERROR(L"打开系统目录失败, err: {}", platform::GetLastError());
    return kStyleUnknown;
  }
  const int diskNumber = GetDiskNumberOfVolume(volume, name.c_str());
  // The volume handle is only needed for the disk number, so it is closed before any check that
  // could return early.
  platform::CloseHandle(volume);
  if (diskNumber == -1) {
    LOG_ERROR(L"无法获取设备号");
    return kStyleUnknown;
  }
  DriveLayoutInfo layout{};
  if (!ReadDriveLayoutInfo(kDriveIndexFirst + static_cast<DWORD>(diskNumber), &layout)) {
    LOG_ERROR(L"无法获取设备的分区信息");
    return kStyleUnknown;
  }
  return static_cast<int>(layout.PartitionStyle);
}

// True only for a whole match. The text is lower-cased for ASCII A-Z only and word must already be
// lower case, so "AmdX64" matches "amdx64" but "amdx64 " does not.
bool equalsNoCase(const std::string& text, const char* word) {
  std::size_t i = 0;
  for (; text.size() > i && word[i]; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  // The loop stops at the shorter end, and both must end together, so "win1" against "win11"
  // fails.
  return i == text.size() && word[i] == '\0';
}

}  // namespace

namespace detail {

bool ReadDecimal(std::wstring_view text, bool& negative, std::uint64_t& magnitude) {
  std::size_t i = 0;
  // Skips the same six blank characters as C isspace.
  while (i < text.size() && (text[i] == L' ' || text[i] == L'\t' || text[i] == L'\r' || text[i] == L'\n' ||
                             text[i] == L'\v' || text[i] == L'\f'))
    ++i;
  negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
    negative = text[i] == L'-';
    ++i;
  }
  magnitude = 0;
  bool digits = false;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    const std::uint64_t d = static_cast<std::uint64_t>(text[i] - L'0');
    // The bound is checked before multiplying. After 1844674407370955161 a digit 5 still passes
    // and gives exactly UINT64_MAX, while a 6 lowers the bound to 1844674407370955160 and is
    // refused.
    if (magnitude > (UINT64_MAX - d) / 10) return false;
    magnitude = magnitude * 10 + d;
    digits = true;
  }
  // A sign alone or blanks alone give false; negative may still have been set.
  return digits;
}

std::wstring MachineIdText() {
  HardDiskIdentity identity;
  if (!systemDiskIdentity(identity)) {
    // The scan runs only when the system disk gave nothing. Each failed disk clears the record, so
    // the next try starts empty.
    for (int n = 0; n <= kLastDiskNumber; ++n) {
      if (diskIdentity(n, identity)) break;
      identity.Clear();
    }
  }
  // When every disk fails, the serial number is empty and the signature alone remains.
  std::wstring id = CCPUID::GetCpuIdString() + identity.SerialNumber;
  return id.empty() ? L"machinecode_null" : id;
}

std::wstring MachineCodeOf(const std::wstring& idText) {
  const std::wstring digest = Md5HexW(L"Rain" + idText + L"7oak", 1);
  // A digest of any length other than 32 gives the empty text, which GetMachineCode does not
  // cache.
  if (digest.size() != 32) return {};
  // The 32 digits are split 8-8-8-8 with three dashes, 35 characters in all; that is the length
  // GetMachineCode checks.
  return digest.substr(0, 8) + L"-" + digest.substr(8, 8) + L"-" + digest.substr(16, 8) + L"-" + digest.substr(24, 8);
}

void ForgetMachineCode() {
  std::lock_guard guard(gMachineCodeLock);
  gMachineCode.clear();
}

}  // namespace detail

std::wstring FormatCimDateTime(const std::wstring& cimDateTime) {
  // Fourteen characters cover yyyyMMddHHmmss; the fraction and offset after them are never read.
  if (cimDateTime.size() < 14) return {};
  wchar_t buffer[32] = {};
  // The 19-character result fits in 32 wide characters, with room left for wider numbers such as a
  // negative year.
  const int n = std::swprintf(buffer, 32, L"%04d-%02d-%02d %02d:%02d:%02d", pieceOf(cimDateTime, 0, 4),
                              pieceOf(cimDateTime, 4, 2), pieceOf(cimDateTime, 6, 2), pieceOf(cimDateTime, 8, 2),
                              pieceOf(cimDateTime, 10, 2), pieceOf(cimDateTime, 12, 2));
  return n < 0 ? std::wstring() : std::wstring(buffer, static_cast<std::size_t>(n));
}

void GetCpuInfo(bool& x64, std::int32_t& coreCount, std::uint32_t& clockMHz) {
  SYSTEM_INFO info{};
  platform::GetNativeSystemInfo(&info);
  x64 = info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64;

  DWORD length = 0;
  // The first call passes no buffer and only reports the needed length in bytes; the vector is
  // sized by dividing that by the entry size.
  platform::GetLogicalProcessorInformation(nullptr, &length);
  std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> entries(length / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
  if (!entries.empty() && platform::GetLogicalProcessorInformation(entries.data(), &length)) {
    for (std::size_t i = 0; i < length / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION); ++i)
      if (entries[i].Relationship == RelationProcessorCore) ++coreCount;
  }

  clockMHz = 0;
  HKEY key = nullptr;
  if (platform::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", 0, KEY_READ,
                              &key) == ERROR_SUCCESS) {
    DWORD value = 0, size = sizeof value, type = REG_NONE;
    // Only a value exactly the size of a DWORD is taken; any other size leaves clockMHz at 0.
    if (platform::RegQueryValueExW(key, L"~MHz", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
            ERROR_SUCCESS &&
        size == sizeof value)
      clockMHz = value;
    platform::RegCloseKey(key);
  }
}

double GetTotalMemoryGB() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!platform::GlobalMemoryStatusEx(&status)) return 0;
  // Divides by 2^30, so 17179869184 bytes gives 16.0.
  return static_cast<double>(status.ullTotalPhys) / 1073741824.0;
}

std::uint64_t GetDriveSizeGB(char letter) {
  std::vector<FixedDriveInfo> drives;
  ListFixedDrives(drives);
  for (const FixedDriveInfo& drive : drives)
    if (drive.Letter == letter) return drive.TotalBytes >> 30;
  return 0;
}

int GetPartitionFromDiskLetter(char letter) {
  // The first character of the template is replaced, e.g. 'E' gives "E:\" as the volume name in
  // messages.
  std::string root = "x:\\";
  root[0] = letter;
  return partitionStyleOfLetter(letter, root);
}

int GetPartitionFromDiskLetter(const FixedDriveInfo& drive) { return partitionStyleOfLetter(drive.Letter, drive.RootPath); }

std::wstring FindWorkspaceDrive(const std::vector<FixedDriveInfo>& drives, const std::wstring& folderName,
                                const std::wstring& fileName) {
  std::wstring found;
  for (const FixedDriveInfo& drive : drives) {
    // The letter goes through unsigned char so that bytes above 127 do not turn into negative wide
    // characters.
    std::wstring candidate = std::wstring(1, static_cast<wchar_t>(static_cast<unsigned char>(drive.Letter))) +
                             L":\\" + folderName;
    const std::wstring marker = candidate + L"\\guid";
    const DWORD attributes = platform::GetFileAttributesW(marker.c_str());
    // The "guid" entry must be a directory and hold fileName. The first drive in list order that
    // matches wins.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        platform::PathFileExistsW((marker + L"\\" + fileName).c_str())) {
      found = std::move(candidate);
      break;
    }
  }
  // The candidate ends in folderName, so "D:\ws" becomes "D:\ws\"; the empty result is returned as
  // it is.
  if (!found.empty() && found.back() != L'\\' && found.back() != L'/') found += L'\\';
  return found;
}

bool IsArm64Machine() {
  // IsWow64Process2 is looked up at run time, so a system without it gives false instead of
  // failing to load.
  HMODULE kernel = platform::LoadLibraryW(L"Kernel32");
  if (!kernel) return false;
  bool arm64 = false;
  using IsWow64Process2Fn = BOOL (*)(HANDLE, USHORT*, USHORT*);
  if (auto entry = reinterpret_cast<IsWow64Process2Fn>(platform::GetProcAddress(kernel, "IsWow64Process2"))) {
    USHORT processMachine = 0, nativeMachine = 0;
    // Only the native machine decides, so an x64 process emulated on ARM64 still gets true.
    arm64 = entry(platform::GetCurrentProcess(), &processMachine, &nativeMachine) &&
            nativeMachine == IMAGE_FILE_MACHINE_ARM64;
  }
  platform::FreeLibrary(kernel);
  return arm64;
}

bool IsAppleMac() {
  // A FAILED result, such as a thread already in another apartment mode, gives false without
  // further calls. Any success, including S_FALSE, is paired with the CoUninitialize at the end.
  if (FAILED(platform::CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return false;
  bool apple = false;
  {
    platform::ComPtr<IWbemLocator> locator;
    platform::ComPtr<IWbemServices> services;
    platform::ComPtr<IEnumWbemClassObject> rows;
    BSTR space = platform::SysAllocString(L"ROOT\\CIMV2");
    BSTR language = platform::SysAllocString(L"WQL");
    BSTR query = platform::SysAllocString(L"SELECT Manufacturer, Model FROM Win32_ComputerSystem");
    // Each step runs only when the one before it succeeded, and rows must also be non-null.
    const bool ready =
        SUCCEEDED(platform::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                             reinterpret_cast<void**>(locator.Put()))) &&
        SUCCEEDED(locator->ConnectServer(space, nullptr, nullptr, nullptr, 0, nullptr, nullptr, services.Put())) &&
        SUCCEEDED(platform::CoSetProxyBlanket(services.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                              RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                                              EOAC_NONE)) &&
        SUCCEEDED(services->ExecQuery(language, query, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                      nullptr, rows.Put())) &&
        rows;
    // The three strings are freed whether or not the query was set up.
    platform::SysFreeString(space);
    platform::SysFreeString(language);
    platform::SysFreeString(query);
    if (ready) {
      for (;;) {
        IWbemClassObject* object = nullptr;
        ULONG returned = 0;
        // Enumeration ends on any status other than WBEM_S_NO_ERROR, on zero rows or on a null
        // object. An object returned anyway is released here because it will not be adopted.
        if (rows->Next(WBEM_INFINITE, 1, &object, &returned) != WBEM_S_NO_ERROR || returned == 0 || !object) {
          if (object) object->Release();
          break;
        }
        // Adopt takes over the object, so it is released when current leaves scope at the end of
        // each row.
        CWmiResultIterator current(rows, platform::ComPtr<IWbemClassObject>::Adopt(object));
        std::wstring text;
        if (current.GetString(L"Manufacturer", text) && text.find(L"Apple Inc.") != std::wstring::npos) apple = true;
        // The model is read only when the manufacturer has not already matched; every row is still
        // visited.
        if (!apple && current.GetString(L"Model", text) && text.find(L"Mac") != std::wstring::npos) apple = true;
      }
    }
  }
  platform::CoUninitialize();
  return apple;
}

std::wstring GetMachineCode() {
  std::lock_guard guard(gMachineCodeLock);
  if (!gMachineCode.empty()) return gMachineCode;
  std::wstring code = detail::MachineCodeOf(detail::MachineIdText());
  // Only a 35-character code is cached. An empty result is returned uncached, so a later call
  // tries again.
  if (code.size() == 35) gMachineCode = code;
  return gMachineCode;
}

int ParseArchType(const std::string& text) {
  // Whole-text matches, so the order of the tests does not matter.
  if (equalsNoCase(text, "amdx64")) return 2;
  if (equalsNoCase(text, "x86")) return 1;
  return 0;
}

int ParseInstallSystemType(const std::string& text) {
  if (equalsNoCase(text, "win11")) return 3;
  if (equalsNoCase(text, "win10")) return 2;
  if (equalsNoCase(text, "win7")) return 1;
  return 0;
}

int ParseSystemFileType(const std::string& text) {
  if (equalsNoCase(text, "iso")) return 1;
  if (equalsNoCase(text, "esd")) return 2;
  return 0;
}

}  // namespace RUVUtil
