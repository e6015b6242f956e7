/*
 * Tests the in-process WMI service through the ordinary locator, ConnectServer, ExecQuery and
 * enumerator calls. Client makes those calls. see() turns one property of a returned row into a
 * variant type plus text, so expectations can be written as tables. WbemMachine builds the fixture
 * PC with three drives and holds a wmi::ScopedScript alongside it. The tests cover the Windows
 * forms of each class's properties, WHERE and SELECT filtering, WMI's error codes, enumerator
 * rules, fallbacks when firmware files are missing, scripted results and firmware-to-CIM date
 * conversion.
 */
#include "platform/sysinfo/Wbem.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/ComPtr.h"
#include "platform/core/ComSecurity.h"
#include "tests/fixtures/HostFixture.h"
#include "tests/fixtures/TempMachine.h"

using namespace platform;
using sandpiper::test::HostFixture;
using sandpiper::test::TempMachine;

namespace {

// The result the scripted CoSetProxyBlanket step is made to return, compared against directly.
constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005u);

// What a client sees of one row: each property's variant type and its value as text.
struct Seen {
  // Stays VT_EMPTY when Get fails. Callers tell that case apart only through the hr out-parameter.
  VARTYPE vt = VT_EMPTY;
  std::wstring text;  // BSTR text, the number, or the array as "a,b"
};

// Only BSTR, VT_I4, VT_BOOL and one-dimensional VT_I4 arrays get text. Any other type, VT_NULL
// included, leaves the text empty, which is why NULL cases expect L"". The variant is cleared
// before returning, so the BSTR or array that Get handed over is freed.
Seen see(IWbemClassObject* row, const std::wstring& name, HRESULT* hr = nullptr) {
  VARIANT v;
  VariantInit(&v);
  Seen s;
  const HRESULT got = row->Get(name.c_str(), 0, &v, nullptr, nullptr);
  if (hr) *hr = got;
  if (FAILED(got)) return s;
  s.vt = v.vt;
  if (v.vt == VT_BSTR) s.text.assign(v.bstrVal, SysStringLen(v.bstrVal));
  if (v.vt == VT_I4) s.text = std::to_wstring(v.lVal);
  if (v.vt == VT_BOOL) s.text = v.boolVal ? L"true" : L"false";
  if (v.vt == (VT_ARRAY | VT_I4)) {
    // Defaults of 0 and -1 make the loop run zero times if the bound calls fail. Elements are
    // joined with commas, so a one-element array {10} gives "10".
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(v.parray, 1, &lo);
    SafeArrayGetUBound(v.parray, 1, &hi);
    for (LONG i = lo; i <= hi; ++i) {
      LONG e = 0;
      SafeArrayGetElement(v.parray, &i, &e);
      s.text += (i > lo ? L"," : L"") + std::to_wstring(e);
    }
  }
  VariantClear(&v);
  return s;
}

// A client of the service on the test's thread.
class Client {
 public:
  // Joins the multithreaded apartment, then creates the locator in-process. Neither result is
  // checked here.
  Client() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                     reinterpret_cast<void**>(locator_.Put()));
  }
  // Interfaces are released before CoUninitialize, with the services before the locator that
  // produced them, because COM interfaces must not outlive the apartment.
  ~Client() {
    services_.Reset();
    locator_.Reset();
    CoUninitialize();
  }

  HRESULT Connect(const wchar_t* space = L"ROOT\\CIMV2") {
    BSTR name = SysAllocString(space);
    const HRESULT hr = locator_->ConnectServer(name, nullptr, nullptr, nullptr, 0, nullptr, nullptr, services_.Put());
    SysFreeString(name);
    return hr;
  }

  // Runs a query (connecting first) and takes every row.
  HRESULT Query(const std::wstring& wql, std::vector<ComPtr<IWbemClassObject>>& rows, const wchar_t* language = L"WQL") {
    rows.clear();
    if (!services_) {
      const HRESULT hr = Connect();
      if (FAILED(hr)) return hr;
    }
    BSTR lang = SysAllocString(language);
    BSTR text = SysAllocStringLen(wql.data(), static_cast<UINT>(wql.size()));
    ComPtr<IEnumWbemClassObject> e;
    const HRESULT hr =
        services_->ExecQuery(lang, text, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, e.Put());
    SysFreeString(lang);
    SysFreeString(text);
    if (FAILED(hr)) return hr;
    for (;;) {
      IWbemClassObject* row = nullptr;
      ULONG n = 0;
      // Rows are pulled one at a time until Next returns anything other than WBEM_S_NO_ERROR, so
      // the WBEM_S_FALSE at the end stops the loop.
      if (e->Next(WBEM_INFINITE, 1, &row, &n) != WBEM_S_NO_ERROR || n != 1) break;
      rows.push_back(ComPtr<IWbemClassObject>::Adopt(row));
    }
    return hr;
  }

  IWbemServices* Services() { return services_.Get(); }

 private:
  ComPtr<IWbemLocator> locator_;
  ComPtr<IWbemServices> services_;
};

class WbemMachine : public ::testing::Test {
 protected:
  // Drive C is set up wholly in its own section. D and E are mapped under [drives] to directories
  // created in the body. D is marked removable, and E is given FAT32 and no label.
  WbemMachine()
      : machine_(HostFixture::HostIni() +
                 "[drive.C]\nLabel=System\nFileSystem=NTFS\nSerial=1A2B3C4D\nTotalBytes=512105787392\n"
                 "FreeBytes=100000000000\n"
                 "[drives]\nD=drives/D\nE=drives/E\n"
                 "[drive.D]\nType=removable\nTotalBytes=1000\nFreeBytes=10\n"
                 "[drive.E]\nFileSystem=FAT32\nTotalBytes=2000\nFreeBytes=20\n"),
        host_(machine_) {
    host_.BuildPebblePc();
    std::filesystem::create_directories(machine_.Root() / "drives/D");
    std::filesystem::create_directories(machine_.Root() / "drives/E");
  }

  std::vector<ComPtr<IWbemClassObject>> Rows(const std::wstring& wql) {
    std::vector<ComPtr<IWbemClassObject>> rows;
    // Any status other than WBEM_S_NO_ERROR fails the test and prints the query text. That text is
    // narrowed one character at a time, so only ASCII stays readable.
    EXPECT_EQ(client_.Query(wql, rows), WBEM_S_NO_ERROR) << std::string(wql.begin(), wql.end());
    return rows;
  }

  // Declared first, so it is built before and destroyed after the machine, host and client.
  // client_ comes last, so its COM teardown runs first.
  wmi::ScopedScript script_;
  TempMachine machine_;
  HostFixture host_;
  Client client_;
};

// Every class of the service from the fixture machine, in the forms Windows hands them over.
TEST_F(WbemMachine, ClassesTellTheMachineInWindowsForms) {
  // One expected property: the class, the row's index in query order, the property name, the
  // variant type, and the text see() gives.
  struct Case {
    const wchar_t* cls;
    std::size_t row;
    const wchar_t* property;
    VARTYPE vt;
    const wchar_t* text;
  };
  // 64-bit quantities such as TotalPhysicalMemory, Capacity, Size and Speed come back as BSTR
  // text, 32-bit ones as VT_I4, and absent facts as VT_NULL. TotalPhysicalMemory 16710037504 is
  // TotalVisibleMemorySize 16318396 kB × 1024. The capped AdapterRAM is 4294967296 - 1048576 =
  // 0xFFF00000, which a signed VT_I4 reads as -1048576.
  const Case cases[] = {
      {L"Win32_BaseBoard", 0, L"Manufacturer", VT_BSTR, L"Pebble Boards Ltd."},
      {L"Win32_BaseBoard", 0, L"Product", VT_BSTR, L"PB-Z390"},
      {L"Win32_ComputerSystem", 0, L"Manufacturer", VT_BSTR, L"Pebble Computers"},
      {L"Win32_ComputerSystem", 0, L"Model", VT_BSTR, L"Pebble Book 14"},
      {L"Win32_ComputerSystem", 0, L"Name", VT_BSTR, L"PEBBLE-PC"},
      {L"Win32_ComputerSystem", 0, L"SystemType", VT_BSTR, L"x64-based PC"},
      {L"Win32_ComputerSystem", 0, L"TotalPhysicalMemory", VT_BSTR, L"16710037504"},
      {L"Win32_ComputerSystem", 0, L"NumberOfLogicalProcessors", VT_I4, L"4"},
      {L"Win32_SystemEnclosure", 0, L"ChassisTypes", VT_ARRAY | VT_I4, L"10"},
      {L"Win32_BIOS", 0, L"SMBIOSBIOSVersion", VT_BSTR, L"F.21"},
      {L"Win32_BIOS", 0, L"ReleaseDate", VT_BSTR, L"20190517000000.000000+000"},
      {L"Win32_Processor", 0, L"DeviceID", VT_BSTR, L"CPU0"},
      {L"Win32_Processor", 0, L"Name", VT_BSTR, L"Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz"},
      {L"Win32_Processor", 0, L"MaxClockSpeed", VT_I4, L"3200"},
      {L"Win32_Processor", 0, L"CurrentClockSpeed", VT_I4, L"2900"},
      {L"Win32_Processor", 0, L"NumberOfCores", VT_I4, L"2"},
      {L"Win32_Processor", 0, L"NumberOfLogicalProcessors", VT_I4, L"4"},
      {L"Win32_Processor", 0, L"Architecture", VT_I4, L"9"},
      {L"Win32_PhysicalMemory", 0, L"Capacity", VT_BSTR, L"8589934592"},
      {L"Win32_PhysicalMemory", 0, L"PartNumber", VT_BSTR, L"PR-8G-2666"},
      {L"Win32_PhysicalMemory", 0, L"Speed", VT_I4, L"2666"},
      {L"Win32_PhysicalMemory", 1, L"Capacity", VT_BSTR, L"34359738368"},
      {L"Win32_PhysicalMemory", 1, L"DeviceLocator", VT_BSTR, L"ChannelB-DIMM0"},
      {L"Win32_OperatingSystem", 0, L"Caption", VT_BSTR, L"Microsoft Windows 10 Pro"},
      {L"Win32_OperatingSystem", 0, L"BuildNumber", VT_BSTR, L"19045"},
      {L"Win32_OperatingSystem", 0, L"Version", VT_BSTR, L"10.0.19045"},
      {L"Win32_OperatingSystem", 0, L"OSArchitecture", VT_BSTR, L"64 位"},
      {L"Win32_OperatingSystem", 0, L"TotalVisibleMemorySize", VT_BSTR, L"16318396"},
      {L"Win32_VideoController", 0, L"Name", VT_BSTR, L"Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]"},
      {L"Win32_VideoController", 0, L"AdapterRAM", VT_I4, L"268435456"},
      {L"Win32_VideoController", 0, L"PNPDeviceID", VT_BSTR, L"PCI\\VEN_8086&DEV_3E92&SUBSYS_86941043&REV_00\\3&0&0&10"},
      {L"Win32_VideoController", 1, L"Name", VT_BSTR, L"NVIDIA Corporation GP104 [GeForce GTX 1080]"},
      // 8 GiB: Windows' figure stops at 4 GiB less 1 MiB, which a VT_I4 shows as negative.
      {L"Win32_VideoController", 1, L"AdapterRAM", VT_I4, L"-1048576"},
      {L"Win32_VideoController", 1, L"PNPDeviceID", VT_BSTR, L"PCI\\VEN_10DE&DEV_1B80&SUBSYS_37021458&REV_A1\\3&0&0&00"},
      {L"Win32_VideoController", 2, L"Name", VT_BSTR, L"vc4-drm"},
      {L"Win32_VideoController", 2, L"PNPDeviceID", VT_BSTR, L"ROOT\\DISPLAY\\0000"},
      {L"Win32_VideoController", 2, L"AdapterRAM", VT_NULL, L""},
      {L"Win32_NetworkAdapter", 0, L"NetConnectionID", VT_BSTR, L"docker0"},
      {L"Win32_NetworkAdapter", 0, L"PNPDeviceID", VT_BSTR, L"ROOT\\NET\\0000"},
      {L"Win32_NetworkAdapter", 0, L"Speed", VT_NULL, L""},
      {L"Win32_NetworkAdapter", 1, L"NetConnectionID", VT_BSTR, L"eth0"},
      {L"Win32_NetworkAdapter", 1, L"Name", VT_BSTR, L"Intel Corporation Ethernet Connection (7) I219-V"},
      {L"Win32_NetworkAdapter", 1, L"MACAddress", VT_BSTR, L"04:D4:C4:AA:BB:CC"},
      {L"Win32_NetworkAdapter", 1, L"Speed", VT_BSTR, L"1000000000"},
      {L"Win32_NetworkAdapter", 1, L"NetEnabled", VT_BOOL, L"true"},
      {L"Win32_NetworkAdapter", 1, L"PNPDeviceID", VT_BSTR, L"PCI\\VEN_8086&DEV_15BC&SUBSYS_86721043&REV_10\\3&0&0&FE"},
      {L"Win32_NetworkAdapter", 2, L"NetConnectionID", VT_BSTR, L"wlan0"},
      {L"Win32_NetworkAdapter", 2, L"PNPDeviceID", VT_BSTR, L"USB\\VID_0BDA&PID_8179\\00E04C0001"},
      {L"Win32_NetworkAdapter", 2, L"Speed", VT_NULL, L""},
      {L"Win32_NetworkAdapter", 2, L"NetEnabled", VT_BOOL, L"false"},
      {L"Win32_LogicalDisk", 0, L"Name", VT_BSTR, L"C:"},
      {L"Win32_LogicalDisk", 0, L"DriveType", VT_I4, L"3"},
      {L"Win32_LogicalDisk", 0, L"VolumeName", VT_BSTR, L"System"},
      {L"Win32_LogicalDisk", 0, L"FileSystem", VT_BSTR, L"NTFS"},
      {L"Win32_LogicalDisk", 0, L"Size", VT_BSTR, L"512105787392"},
      {L"Win32_LogicalDisk", 0, L"FreeSpace", VT_BSTR, L"100000000000"},
      {L"Win32_LogicalDisk", 0, L"VolumeSerialNumber", VT_BSTR, L"1A2B3C4D"},
      {L"Win32_LogicalDisk", 1, L"DriveType", VT_I4, L"2"},
      {L"Win32_LogicalDisk", 2, L"FileSystem", VT_BSTR, L"FAT32"},
      {L"Win32_LogicalDisk", 2, L"VolumeName", VT_BSTR, L""},
  };
  // Each class is queried once and its rows are cached for later cases. A class that returned no
  // rows is queried again on its next case, and then ASSERT_LT stops the test.
  std::map<std::wstring, std::vector<ComPtr<IWbemClassObject>>> rows;
  for (const auto& c : cases) {
    auto& list = rows[c.cls];
    if (list.empty()) list = Rows(std::wstring(L"SELECT * FROM ") + c.cls);
    ASSERT_LT(c.row, list.size()) << std::wstring(c.cls).c_str();
    const Seen s = see(list[c.row].Get(), c.property);
    EXPECT_EQ(s.vt, c.vt) << std::wstring(c.cls).c_str() << "." << std::wstring(c.property).c_str();
    EXPECT_EQ(s.text, c.text) << std::wstring(c.cls).c_str() << "." << std::wstring(c.property).c_str();
  }
  EXPECT_EQ(rows[L"Win32_PhysicalMemory"].size(), 2u) << "the empty slot is no module";
  EXPECT_EQ(rows[L"Win32_NetworkAdapter"].size(), 3u) << "the loopback interface is no adapter";
  EXPECT_EQ(rows[L"Win32_VideoController"].size(), 3u);
  EXPECT_EQ(rows[L"Win32_LogicalDisk"].size(), 3u);
  // __CLASS is a system property, not a column of the fixture, and it names the class the row came
  // from.
  EXPECT_EQ(see(rows[L"Win32_BIOS"][0].Get(), L"__CLASS").text, L"Win32_BIOS");
}

TEST_F(WbemMachine, WhereAndSelectShapeTheRows) {
  // The C++ literal gives WQL 'PCI\\%': an escaped backslash, then %. It matches IDs that start
  // with PCI\, and vc4-drm's ROOT\DISPLAY ID does not.
  auto video = Rows(L"SELECT Name, AdapterRAM FROM Win32_VideoController where PNPDeviceID like 'PCI\\\\%'");
  ASSERT_EQ(video.size(), 2u) << "the display device that is not on PCI is left out";
  HRESULT hr = S_OK;
  see(video[0].Get(), L"PNPDeviceID", &hr);
  EXPECT_EQ(hr, WBEM_E_NOT_FOUND) << "rows hold only the properties asked for";
  EXPECT_EQ(see(video[0].Get(), L"Name").vt, VT_BSTR);

  auto net = Rows(L"SELECT NetConnectionID, MACAddress, Speed FROM Win32_NetworkAdapter where PNPDeviceID like 'PCI\\\\%'");
  ASSERT_EQ(net.size(), 1u);
  EXPECT_EQ(see(net[0].Get(), L"NetConnectionID").text, L"eth0");

  auto fixed = Rows(L"SELECT Name, VolumeName, Size, FileSystem FROM Win32_LogicalDisk WHERE DriveType = 3");
  // DriveType 3 keeps C and E, in drive order. D is marked removable in the ini and reports 2.
  ASSERT_EQ(fixed.size(), 2u);
  EXPECT_EQ(see(fixed[0].Get(), L"Name").text, L"C:");
  EXPECT_EQ(see(fixed[1].Get(), L"Name").text, L"E:");

  EXPECT_EQ(Rows(L"select name from win32_logicaldisk where name = 'e:'").size(), 1u) << "names and text ignore case";
}

TEST_F(WbemMachine, RefusesWhatWmiRefuses) {
  std::vector<ComPtr<IWbemClassObject>> rows;
  // Here the WQL text is 'PCI\%', and \% is not an escape WQL knows. The whole query is refused
  // rather than matching nothing.
  EXPECT_EQ(client_.Query(L"SELECT Name FROM Win32_VideoController where PNPDeviceID like 'PCI\\%'", rows),
            WBEM_E_INVALID_QUERY)
      << "'PCI\\%' unescaped is an unknown escape";
  EXPECT_EQ(client_.Query(L"SELECT * FROM Win32_Nothing", rows), WBEM_E_INVALID_CLASS);
  EXPECT_EQ(client_.Query(L"SELECT Nothing FROM Win32_BIOS", rows), WBEM_E_INVALID_QUERY);
  EXPECT_EQ(client_.Query(L"SELECT * FROM Win32_BIOS WHERE Nothing = 1", rows), WBEM_E_INVALID_QUERY);
  EXPECT_EQ(client_.Query(L"SELECT * FROM Win32_BIOS", rows, L"SQL"), WBEM_E_INVALID_QUERY_TYPE);

  Client other;
  // Namespaces other than root\cimv2 are refused. The name ignores case and accepts / as the
  // separator.
  EXPECT_EQ(other.Connect(L"ROOT\\DEFAULT"), WBEM_E_INVALID_NAMESPACE);
  EXPECT_EQ(other.Connect(L"root/cimv2"), WBEM_S_NO_ERROR);
}

TEST_F(WbemMachine, EnumeratorsGoForwardOnce) {
  Client c;
  ASSERT_EQ(c.Connect(), WBEM_S_NO_ERROR);
  BSTR lang = SysAllocString(L"WQL");
  BSTR text = SysAllocString(L"SELECT * FROM Win32_NetworkAdapter");
  ComPtr<IEnumWbemClassObject> e;
  ASSERT_EQ(c.Services()->ExecQuery(lang, text, 0x30, nullptr, e.Put()), WBEM_S_NO_ERROR);
  SysFreeString(lang);
  SysFreeString(text);
  IWbemClassObject* objects[2] = {};
  ULONG n = 99;
  // Of the three adapters, the first call takes two with WBEM_S_NO_ERROR. The second asks for two
  // but gets the last one with WBEM_S_FALSE, and the third gets none. The caller must release
  // every object returned.
  EXPECT_EQ(e->Next(WBEM_INFINITE, 2, objects, &n), WBEM_S_NO_ERROR);
  EXPECT_EQ(n, 2u);
  for (auto* o : objects) o->Release();
  EXPECT_EQ(e->Next(WBEM_INFINITE, 2, objects, &n), WBEM_S_FALSE);
  EXPECT_EQ(n, 1u);
  objects[0]->Release();
  EXPECT_EQ(e->Next(0, 1, objects, &n), WBEM_S_FALSE);
  EXPECT_EQ(n, 0u);
  // Reset is refused for this enumerator, so its rows can be read only once. A timeout of -2 is
  // rejected as a parameter error.
  EXPECT_EQ(e->Reset(), WBEM_E_INVALID_OPERATION);
  EXPECT_EQ(e->Next(-2, 1, objects, &n), WBEM_E_INVALID_PARAMETER);
}

TEST_F(WbemMachine, WindowsElevenCaptionAndSettingsOverride) {
  // WriteIni replaces the whole ini, and the next query on the same connection sees the change. A
  // CurrentBuild of 22631 alone makes the caption read Windows 11.
  machine_.WriteIni(HostFixture::HostIni() + "[windows]\nCurrentBuild=22631\n");
  auto os = Rows(L"SELECT Caption, OSArchitecture FROM Win32_OperatingSystem");
  ASSERT_EQ(os.size(), 1u);
  EXPECT_EQ(see(os[0].Get(), L"Caption").text, L"Microsoft Windows 11 Pro") << "Windows 11 keeps 10 in its product name";
  // Explicit Caption and OSArchitecture keys in [windows] override the derived text, non-ASCII
  // text included.
  machine_.WriteIni(HostFixture::HostIni() + "[windows]\nCaption=Microsoft Windows 11 专业版\nOSArchitecture=64-bit\n");
  os = Rows(L"SELECT Caption, OSArchitecture FROM Win32_OperatingSystem");
  EXPECT_EQ(see(os[0].Get(), L"Caption").text, L"Microsoft Windows 11 专业版");
  EXPECT_EQ(see(os[0].Get(), L"OSArchitecture").text, L"64-bit");
}

TEST_F(WbemMachine, WithoutFirmwareFacts) {
  // With the DMI and firmware trees gone, classes built only from firmware facts return no rows.
  // Win32_ComputerSystem keeps its one row, with NULL in the properties that need those facts.
  host_.Remove("sys/class/dmi");
  host_.Remove("sys/firmware");
  EXPECT_TRUE(Rows(L"SELECT * FROM Win32_BaseBoard").empty());
  EXPECT_TRUE(Rows(L"SELECT * FROM Win32_BIOS").empty());
  EXPECT_TRUE(Rows(L"SELECT * FROM Win32_SystemEnclosure").empty());
  auto system = Rows(L"SELECT Manufacturer, Model FROM Win32_ComputerSystem");
  ASSERT_EQ(system.size(), 1u);
  EXPECT_EQ(see(system[0].Get(), L"Manufacturer").vt, VT_NULL);
  // Without the SMBIOS table the memory the kernel reports is one module.
  auto memory = Rows(L"SELECT Capacity FROM Win32_PhysicalMemory");
  ASSERT_EQ(memory.size(), 1u);
  // 16710037504 bytes is the fixture's MemTotal, 16318396 kB × 1024.
  EXPECT_EQ(see(memory[0].Get(), L"Capacity").text, L"16710037504");
}

TEST_F(WbemMachine, ScriptedFailuresAndRows) {
  // Scripted results are consumed one per call, in order. Once they are used up, calls run the
  // service normally, and Calls counts all three.
  wmi::ScriptResults(wmi::Step::ConnectServer, {WBEM_E_TRANSPORT_FAILURE, S_OK});
  Client c;
  EXPECT_EQ(c.Connect(), WBEM_E_TRANSPORT_FAILURE);
  EXPECT_EQ(c.Connect(), WBEM_S_NO_ERROR);
  EXPECT_EQ(c.Connect(), WBEM_S_NO_ERROR) << "after the script, calls run as usual";
  EXPECT_EQ(wmi::Calls(wmi::Step::ConnectServer), 3);
  // Unscripted, CoSetProxyBlanket on the service interface succeeds.
  EXPECT_EQ(CoSetProxyBlanket(c.Services(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                              RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE),
            S_OK);

  wmi::ScriptResults(wmi::Step::ProxyBlanket, {kAccessDenied});
  EXPECT_EQ(CoSetProxyBlanket(c.Services(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                              RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE),
            kAccessDenied);

  wmi::Row disk;
  // SetText and SetUInt32 return the row, so setters chain.
  disk.SetText(L"Name", std::wstring(L"Z:")).SetUInt32(L"DriveType", 3);
  // Scripted rows replace what the fixture would give for the class. WHERE and SELECT still apply
  // to them, which is why Z: with DriveType 3 passes the filter.
  wmi::ScriptRows(L"Win32_LogicalDisk", {disk});
  auto rows = Rows(L"SELECT Name, VolumeName FROM Win32_LogicalDisk WHERE DriveType = 3");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(see(rows[0].Get(), L"Name").text, L"Z:");
  EXPECT_EQ(see(rows[0].Get(), L"VolumeName").vt, VT_NULL) << "a property the scripted row leaves out is NULL";

  // ExecQuery fails by script, yet Queries still records the text, so the log includes refused
  // queries.
  wmi::ScriptResults(wmi::Step::ExecQuery, {WBEM_E_FAILED});
  std::vector<ComPtr<IWbemClassObject>> none;
  EXPECT_EQ(client_.Query(L"SELECT * FROM Win32_BIOS", none), WBEM_E_FAILED);
  EXPECT_EQ(wmi::Queries().back(), L"SELECT * FROM Win32_BIOS");
}

TEST(WbemService, DisabledOnTheMachine) {
  wmi::ScopedScript script;
  // This machine ini holds only the [wmi] section with Service=off, and Connect on it fails.
  TempMachine machine("[wmi]\nService=off\n");
  Client c;
  EXPECT_EQ(c.Connect(), WBEM_SERVICE_DISABLED);
}

TEST(WbemDates, FirmwareDatesBecomeCimDates) {
  // Dates are month/day/year, and two-digit years map as shown: 99 becomes 1999 and 03 becomes
  // 2003. A month of 13, year-first order, trailing text and an empty string all give no value.
  const std::pair<const char*, const wchar_t*> cases[] = {
      {"05/17/2019", L"20190517000000.000000+000"},
      {"12/31/99", L"19991231000000.000000+000"},
      {"01/02/03", L"20030102000000.000000+000"},
      {"13/01/2019", nullptr},
      {"2019-05-17", nullptr},
      {"05/17/2019x", nullptr},
      {"", nullptr},
  };
  for (const auto& [date, cim] : cases) {
    auto got = wmi::CimDateFromFirmwareDate(date);
    if (cim) {
      EXPECT_EQ(got, std::wstring(cim)) << date;
    } else {
      EXPECT_FALSE(got) << date;
    }
  }
}

}  // namespace
