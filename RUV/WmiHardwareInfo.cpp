/*
 * Reads hardware and operating-system facts through WMI, built on the client's Connect, ExecQuery
 * and Begin. Init connects with growing pauses between attempts and sets ready_, which every
 * getter checks before querying. Single-row getters read only the first row, fill only the
 * properties that could be read, and report whether a row was there. List getters append to the
 * caller's vector without clearing it, skip rows missing a required text property, and report
 * whether anything was appended. 64-bit figures are accepted either as numbers or as decimal text.
 */
#include "RUV/WmiHardwareInfo.h"

#include <optional>

#include "RUV/RUVUtil.h"
#include "platform/core/Clock.h"

namespace {

// Pauses grow by 100 ms per failed attempt (100, 200, … 1000 ms), with no pause after the
// eleventh, so at most 5.5 s is spent waiting.
constexpr int kConnectAttempts = 11;
constexpr DWORD kPauseStepMs = 100;

// WMI hands 64-bit properties over as decimal text: a number when the property is one, else
// its text read as a decimal number; nothing when neither gives a value.
std::optional<std::uint64_t> read64(const CWmiResultIterator& row, const std::wstring& name) {
  std::uint64_t value = 0;
  if (row.GetUInt64(name, value)) return value;
  std::wstring text;
  if (!row.GetString(name, text)) return std::nullopt;
  bool negative = false;
  // A result marked negative is accepted only when its value is 0, so a negative figure gives
  // nothing.
  if (!RUVUtil::detail::ReadDecimal(text, negative, value) || (negative && value != 0)) return std::nullopt;
  return value;
}

// The field keeps its old value when the property is missing, empty, NULL or not text.
void readText(const CWmiResultIterator& row, const wchar_t* name, std::wstring& field) {
  std::wstring text;
  if (row.GetString(name, text)) field = std::move(text);
}

}  // namespace

bool CWmiHardwareInfo::Init() {
  if (ready_) return true;
  for (int attempt = 1; attempt <= kConnectAttempts; ++attempt) {
    if (Connect()) break;
    if (attempt < kConnectAttempts) platform::Sleep(kPauseStepMs * static_cast<DWORD>(attempt));
  }
  // ready_ follows the connection, so after a failed Init a later call makes another round of
  // attempts.
  ready_ = IsConnected();
  return ready_;
}

bool CWmiHardwareInfo::GetBaseBoard(BaseBoardInfo& info) {
  if (!ready_ || !ExecQuery(L"select Manufacturer, Product from Win32_BaseBoard")) return false;
  CWmiResultIterator row = Begin();
  if (row == End()) return false;
  readText(row, L"Manufacturer", info.Manufacturer);
  readText(row, L"Product", info.Product);
  return true;
}

bool CWmiHardwareInfo::GetComputerSystem(ComputerSystemInfo& info) {
  if (!ready_) return false;
  // Only the ComputerSystem query decides the result; the enclosure part can still set ChassisKind
  // when found is false.
  bool found = false;
  if (ExecQuery(L"select Manufacturer, Model from Win32_ComputerSystem")) {
    CWmiResultIterator row = Begin();
    if (row != End()) {
      found = true;
      readText(row, L"Manufacturer", info.Manufacturer);
      readText(row, L"Model", info.Model);
    }
  }
  if (ExecQuery(L"select ChassisTypes FROM Win32_SystemEnclosure")) {
    CWmiResultIterator row = Begin();
    std::vector<std::int32_t> types;
    if (row != End() && row.GetIntArray(L"ChassisTypes", types)) {
      // Each type is visited and the last recognised one wins: types {10, 3} leave the desktop
      // text. Unrecognised types leave ChassisKind unchanged.
      for (std::int32_t type : types) {
        switch (type) {
          case 8:
          case 9:
          case 10:
          case 14: info.ChassisKind = L"笔记本"; break;
          case 3:
          case 4:
          case 5:
          case 6:
          case 7: info.ChassisKind = L"台式电脑"; break;
          default: break;
        }
      }
    }
  }
  return found;
}

bool CWmiHardwareInfo::GetBios(BiosInfo& info) {
  if (!ready_ || !ExecQuery(L"SELECT SMBIOSBIOSVersion, ReleaseDate FROM Win32_BIOS")) return false;
  CWmiResultIterator row = Begin();
  if (row == End()) return false;
  readText(row, L"SMBIOSBIOSVersion", info.SMBIOSBIOSVersion);
  std::wstring date;
  // The CIM date text is reformatted only when it could be read; otherwise ReleaseDate is left as
  // it was.
  if (row.GetString(L"ReleaseDate", date)) info.ReleaseDate = RUVUtil::FormatCimDateTime(date);
  return true;
}

bool CWmiHardwareInfo::GetProcessor(ProcessorInfo& info) {
  if (!ready_ || !ExecQuery(L"SELECT Name, MaxClockSpeed, NumberOfCores FROM Win32_Processor")) return false;
  CWmiResultIterator row = Begin();
  if (row == End()) return false;
  readText(row, L"Name", info.Name);
  std::uint32_t value = 0;
  // value is reused; each field is set only when its own read succeeded.
  if (row.GetUInt32(L"MaxClockSpeed", value)) info.MaxClockSpeed = value;
  if (row.GetUInt32(L"NumberOfCores", value)) info.NumberOfCores = value;
  return true;
}

bool CWmiHardwareInfo::GetPhysicalMemory(std::vector<std::uint64_t>& capacities) {
  if (!ready_ || !ExecQuery(L"SELECT Capacity FROM Win32_PhysicalMemory")) return false;
  bool appended = false;
  // Rows whose capacity cannot be read are skipped, so the result is true only when at least one
  // capacity was appended.
  for (CWmiResultIterator row = Begin(); row != End(); row.MoveNext()) {
    if (auto capacity = read64(row, L"Capacity")) {
      capacities.push_back(*capacity);
      appended = true;
    }
  }
  return appended;
}

bool CWmiHardwareInfo::GetOperatingSystem(OperatingSystemInfo& info) {
  if (!ready_ || !ExecQuery(L"SELECT Caption, BuildNumber, OSArchitecture FROM Win32_OperatingSystem")) return false;
  CWmiResultIterator row = Begin();
  if (row == End()) return false;
  readText(row, L"Caption", info.Caption);
  readText(row, L"BuildNumber", info.BuildNumber);
  readText(row, L"OSArchitecture", info.OSArchitecture);
  return true;
}

bool CWmiHardwareInfo::GetVideoControllers(std::vector<VideoControllerInfo>& controllers) {
  if (!ready_ || !ExecQuery(L"SELECT Name, AdapterRAM FROM Win32_VideoController where PNPDeviceID like 'PCI\\%'"))
    return false;
  bool appended = false;
  for (CWmiResultIterator row = Begin(); row != End(); row.MoveNext()) {
    VideoControllerInfo controller;
    // A controller without a readable name is skipped entirely.
    if (!row.GetString(L"Name", controller.Name)) continue;
    // A 32-bit figure keeps its bits: a 4 GB adapter less 1 MB is not a negative number.
    std::uint32_t small = 0;
    if (!row.GetUInt64(L"AdapterRAM", controller.AdapterRAM))
      controller.AdapterRAM = row.GetUInt32(L"AdapterRAM", small) ? small : read64(row, L"AdapterRAM").value_or(0);
    controllers.push_back(std::move(controller));
    appended = true;
  }
  return appended;
}

bool CWmiHardwareInfo::GetNetworkAdapters(std::vector<NetworkAdapterInfo>& adapters) {
  if (!ready_ ||
      !ExecQuery(L"SELECT NetConnectionID, MACAddress, Speed FROM Win32_NetworkAdapter where PNPDeviceID like 'PCI\\%'"))
    return false;
  bool appended = false;
  for (CWmiResultIterator row = Begin(); row != End(); row.MoveNext()) {
    NetworkAdapterInfo adapter;
    // Both the connection name and the MAC address must be readable, so adapters without a
    // connection ID are dropped.
    if (!row.GetString(L"NetConnectionID", adapter.NetConnectionID) || !row.GetString(L"MACAddress", adapter.MACAddress))
      continue;
    // A missing or unreadable speed is stored as 0 rather than dropping the adapter.
    adapter.Speed = read64(row, L"Speed").value_or(0);
    adapters.push_back(std::move(adapter));
    appended = true;
  }
  return appended;
}

bool CWmiHardwareInfo::GetLogicalDisks(std::vector<LogicalDiskInfo>& disks) {
  // DriveType 3 restricts the query to local fixed disks. A disk whose VolumeName is NULL fails
  // GetString and is skipped.
  if (!ready_ || !ExecQuery(L"SELECT Name, VolumeName, Size, FileSystem FROM Win32_LogicalDisk WHERE DriveType = 3"))
    return false;
  bool appended = false;
  for (CWmiResultIterator row = Begin(); row != End(); row.MoveNext()) {
    LogicalDiskInfo disk;
    if (!row.GetString(L"Name", disk.Name) || !row.GetString(L"VolumeName", disk.VolumeName) ||
        !row.GetString(L"FileSystem", disk.FileSystem))
      continue;
    // The size falls back to 0 when it is neither a number nor decimal text.
    disk.Size = read64(row, L"Size").value_or(0);
    disks.push_back(std::move(disk));
    appended = true;
  }
  return appended;
}
