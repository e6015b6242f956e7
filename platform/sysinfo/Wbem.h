#pragma once
// Windows Management Instrumentation: the locator (CLSID_WbemLocator, made with
// CoCreateInstance), the namespace "ROOT\CIMV2", WQL queries and their rows.
//
// The service answers the classes below from the machine: the host's /sys and /proc through
// platform/host (so a fixture tree stands in with machine.ini [host] root=), machine.ini and the
// drive map (platform/fs). Property values come as Windows hands them over: text as VT_BSTR,
// 8-, 16- and 32-bit integers as VT_I4 (an unsigned 32-bit value above 0x7FFFFFFF reads as a
// negative number), 64-bit integers as decimal text in a VT_BSTR, arrays of 16-bit values as
// VT_ARRAY | VT_I4, dates as CIM date-time text ("yyyymmddHHMMSS.mmmmmmsUUU"), and a value the
// machine does not tell as VT_NULL.
//
//   Win32_BaseBoard          Manufacturer, Product, SerialNumber, Version      /sys/class/dmi/id board_*
//   Win32_ComputerSystem     Manufacturer, Model, Name, SystemType,            dmi sys_vendor, product_name;
//                            TotalPhysicalMemory, NumberOfProcessors,          the host name; processors
//                            NumberOfLogicalProcessors                         and memory below
//   Win32_SystemEnclosure    ChassisTypes, Manufacturer, SerialNumber          dmi chassis_type, chassis_*
//   Win32_BIOS               Manufacturer, SMBIOSBIOSVersion, ReleaseDate,     dmi bios_*, product_serial
//                            SerialNumber
//   Win32_Processor          DeviceID, Name, Manufacturer, MaxClockSpeed,      one row per package
//                            CurrentClockSpeed, NumberOfCores,                 (platform/sysinfo/Processor.h)
//                            NumberOfLogicalProcessors, Architecture
//   Win32_PhysicalMemory     Capacity, DeviceLocator, BankLabel, Manufacturer, SMBIOS memory devices
//                            PartNumber, SerialNumber, Speed                   (Smbios.h); one module of
//                                                                              MemTotal when the table
//                                                                              cannot be read
//   Win32_OperatingSystem    Caption, Version, BuildNumber, OSArchitecture,    machine.ini [windows];
//                            SystemDrive, TotalVisibleMemorySize,              /proc/meminfo
//                            FreePhysicalMemory
//   Win32_VideoController    DeviceID, Name, AdapterCompatibility, AdapterRAM, PCI display devices
//                            PNPDeviceID                                       (class 0x03), other DRM cards
//   Win32_NetworkAdapter     DeviceID, NetConnectionID, Name, MACAddress,      /sys/class/net (loopback
//                            Speed, NetEnabled, PNPDeviceID                    left out)
//   Win32_LogicalDisk        DeviceID, Name, DriveType, VolumeName,            the drive map with its
//                            FileSystem, Size, FreeSpace, VolumeSerialNumber   [drive.<L>] facts and statvfs
//
// Every object also answers "__CLASS". Device ids follow Windows' forms:
// "PCI\VEN_8086&DEV_3E92&SUBSYS_86941043&REV_00\3&0&0&10", "USB\VID_0BDA&PID_8153\<serial>",
// "ROOT\NET\0000", "ROOT\DISPLAY\0000". Device names come from the PCI id database
// (/usr/share/misc/pci.ids or /usr/share/hwdata/pci.ids under the host root) when there is one.
//
// WQL: SELECT <* | property, ...> FROM <class> [WHERE <condition>], where a condition combines
// comparisons (=, <>, !=, <, >, <=, >=, LIKE with % _ [set] [^set], IS [NOT] NULL) with AND, OR,
// NOT and parentheses. Names and text compare without regard to case. In quoted text a
// backslash escapes the next character; only \\, \' and \" are accepted, anything else makes
// the query invalid. Rows hold only the properties asked for; an unknown class gives
// WBEM_E_INVALID_CLASS, an unknown property or a malformed text WBEM_E_INVALID_QUERY.
// Enumerators are forward-only; the rows are taken when the query runs.
//
// machine.ini [wmi] Service=off makes every connection fail (the service is disabled), as on a
// machine where WMI does not answer. Tests script failures and rows (see wmi:: below).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Com.h"
#include "platform/core/ComSecurity.h"
#include "platform/core/Variant.h"

using CIMTYPE = LONG;
enum CIMTYPE_ENUMERATION : LONG {
  CIM_ILLEGAL = 0xFFF,
  CIM_EMPTY = 0,
  CIM_SINT8 = 16,
  CIM_UINT8 = 17,
  CIM_SINT16 = 2,
  CIM_UINT16 = 18,
  CIM_SINT32 = 3,
  CIM_UINT32 = 19,
  CIM_SINT64 = 20,
  CIM_UINT64 = 21,
  CIM_REAL32 = 4,
  CIM_REAL64 = 5,
  CIM_BOOLEAN = 11,
  CIM_STRING = 8,
  CIM_DATETIME = 101,
  CIM_FLAG_ARRAY = 0x2000,
};

constexpr HRESULT WBEM_S_NO_ERROR = 0;
constexpr HRESULT WBEM_S_FALSE = 1;
constexpr HRESULT WBEM_S_TIMEDOUT = 0x40004;
constexpr HRESULT WBEM_E_FAILED = static_cast<HRESULT>(0x80041001u);
constexpr HRESULT WBEM_E_NOT_FOUND = static_cast<HRESULT>(0x80041002u);
constexpr HRESULT WBEM_E_ACCESS_DENIED = static_cast<HRESULT>(0x80041003u);
constexpr HRESULT WBEM_E_INVALID_PARAMETER = static_cast<HRESULT>(0x80041008u);
constexpr HRESULT WBEM_E_INVALID_NAMESPACE = static_cast<HRESULT>(0x8004100Eu);
constexpr HRESULT WBEM_E_INVALID_CLASS = static_cast<HRESULT>(0x80041010u);
constexpr HRESULT WBEM_E_INVALID_OPERATION = static_cast<HRESULT>(0x80041016u);
constexpr HRESULT WBEM_E_INVALID_QUERY = static_cast<HRESULT>(0x80041017u);
constexpr HRESULT WBEM_E_INVALID_QUERY_TYPE = static_cast<HRESULT>(0x80041018u);
constexpr HRESULT WBEM_E_TRANSPORT_FAILURE = static_cast<HRESULT>(0x80041015u);
// The service is disabled (HRESULT_FROM_WIN32(ERROR_SERVICE_DISABLED)).
constexpr HRESULT WBEM_SERVICE_DISABLED = static_cast<HRESULT>(0x80070422u);

constexpr LONG WBEM_FLAG_RETURN_IMMEDIATELY = 0x10;
constexpr LONG WBEM_FLAG_FORWARD_ONLY = 0x20;
constexpr LONG WBEM_INFINITE = -1;

struct IWbemContext;

// {4590F811-1D3A-11D0-891F-00AA004B2E24}
extern const CLSID CLSID_WbemLocator;
// {DC12A687-737F-11CF-884D-00AA004B2E24}
extern const IID IID_IWbemLocator;
// {9556DC99-828C-11CF-A37E-00AA003240C7}
extern const IID IID_IWbemServices;
// {027947E1-D731-11CE-A357-000000000001}
extern const IID IID_IEnumWbemClassObject;
// {DC12A681-737F-11CF-884D-00AA004B2E24}
extern const IID IID_IWbemClassObject;

struct IWbemClassObject : IUnknown {
  // The property's value (a copy the caller clears) and CIM type; value and type may be null.
  virtual HRESULT Get(const OLECHAR* name, LONG flags, VARIANT* value, CIMTYPE* type, LONG* flavor) = 0;
};

struct IEnumWbemClassObject : IUnknown {
  // WBEM_E_INVALID_OPERATION on a forward-only enumerator.
  virtual HRESULT Reset() = 0;
  // Up to `count` rows (each with one reference for the caller): WBEM_S_NO_ERROR when all
  // came, WBEM_S_FALSE when fewer (none at the end).
  virtual HRESULT Next(LONG timeout, ULONG count, IWbemClassObject** objects, ULONG* returned) = 0;
};

struct IWbemServices : IUnknown {
  virtual HRESULT ExecQuery(const BSTR language, const BSTR query, LONG flags, IWbemContext* context,
                            IEnumWbemClassObject** enumerator) = 0;
};

struct IWbemLocator : IUnknown {
  virtual HRESULT ConnectServer(const BSTR networkResource, const BSTR user, const BSTR password, const BSTR locale,
                                LONG securityFlags, const BSTR authority, IWbemContext* context,
                                IWbemServices** services) = 0;
};

namespace platform::wmi {

// One object of a class: named properties with their CIM type and value.
class Row {
 public:
  Row() = default;
  Row(const Row& other);
  Row& operator=(const Row& other);
  Row(Row&& other) noexcept = default;
  Row& operator=(Row&& other) noexcept = default;
  ~Row();

  // Any value, copied (a later Set of the same name replaces it).
  Row& Set(const std::wstring& name, const VARIANT& value, CIMTYPE type);
  Row& SetNull(const std::wstring& name, CIMTYPE type);
  // The forms of the service (see above); nothing gives VT_NULL.
  Row& SetText(const std::wstring& name, const std::optional<std::wstring>& text);
  Row& SetUInt32(const std::wstring& name, std::optional<std::uint32_t> value, CIMTYPE type = CIM_UINT32);
  Row& SetUInt64(const std::wstring& name, std::optional<std::uint64_t> value);
  Row& SetBool(const std::wstring& name, std::optional<bool> value);
  Row& SetUInt16Array(const std::wstring& name, const std::optional<std::vector<std::uint16_t>>& values);
  Row& SetDateTime(const std::wstring& name, const std::optional<std::wstring>& cimText);

  struct Property {
    std::wstring name;
    CIMTYPE type = CIM_EMPTY;
    VARIANT value{};
  };
  // Null when the row has no such property (names compare without regard to case).
  const Property* Find(const std::wstring& name) const;
  const std::vector<Property>& Properties() const { return properties_; }

 private:
  std::vector<Property> properties_;
};

// The rows the machine gives for a class (name without regard to case); nothing for a class the
// service does not know. Scripted rows take the place of the machine's.
std::optional<std::vector<Row>> ClassRows(const std::wstring& className);
// The property names of a known class.
std::optional<std::vector<std::wstring>> ClassProperties(const std::wstring& className);

// ---- Scripting, for tests (process-wide) ------------------------------------------------------

enum class Step {
  ConnectServer,  // IWbemLocator::ConnectServer
  ProxyBlanket,   // CoSetProxyBlanket on the services
  ExecQuery,      // IWbemServices::ExecQuery
  Next,           // IEnumWbemClassObject::Next
};
// The results of the next calls of a step, in order: S_OK lets a call go on as usual, a
// failure code makes it fail with that code. Calls after the script run as usual.
void ScriptResults(Step step, std::vector<HRESULT> results);
// Rows that take the place of what the machine tells for a class; a class the service does not
// know becomes known, with the properties the rows name.
void ScriptRows(const std::wstring& className, std::vector<Row> rows);
// How often a step was called and the query texts received since the script was cleared.
int Calls(Step step);
std::vector<std::wstring> Queries();
void ClearScript();

class ScopedScript {
 public:
  ScopedScript() { ClearScript(); }
  ~ScopedScript() { ClearScript(); }
  ScopedScript(const ScopedScript&) = delete;
  ScopedScript& operator=(const ScopedScript&) = delete;
};

// ---- Pieces of the service, offered for its tests -----------------------------------------------

// "yyyymmddHHMMSS.000000+000" of a firmware date "MM/DD/YYYY" (or "MM/DD/YY": 70-99 are 19xx);
// nothing for any other text.
std::optional<std::wstring> CimDateFromFirmwareDate(const std::string& date);
// WQL LIKE: % any run, _ one character, [abc] [a-z] [^...] one character of (not of) a set;
// without regard to case.
bool MatchLike(std::wstring_view pattern, std::wstring_view text);

}  // namespace platform::wmi
