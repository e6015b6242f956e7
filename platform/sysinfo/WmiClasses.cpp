/*
 * Builds the rows a WMI-style service returns for a fixed set of Win32 machine classes from Linux
 * host facts. The sources are firmware attributes under /sys/class/dmi/id, PCI and USB device
 * folders, network interfaces, the processor, memory and SMBIOS readers, machine settings and
 * mapped drives. Each class function builds its rows from scratch on each call and keeps no state.
 * classes() pairs each function with its class name and typed property list for FindMachineClass.
 * A fact that can't be read is passed on as an empty optional rather than failing the row, and the
 * firmware-based classes yield no rows when the DMI folder is absent.
 */
#include "platform/sysinfo/WmiClasses.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cwchar>
#include <map>

#include "platform/codepage/CodePage.h"
#include "platform/core/FoldCase.h"
#include "platform/core/Machine.h"
#include "platform/fs/PathMap.h"
#include "platform/fs/Volume.h"
#include "platform/host/HostFiles.h"
#include "platform/sysinfo/Memory.h"
#include "platform/sysinfo/Processor.h"
#include "platform/sysinfo/Smbios.h"
#include "platform/sysinfo/SystemInfo.h"

namespace platform::wmi {

namespace {

using Texts = std::vector<std::string>;

// Converts UTF-8 text read from host files into the wide strings that rows hold.
std::wstring wide(const std::string& utf8) { return codepage::Utf8ToWideBytes(utf8); }

// printf-style wide formatting with up to six unsigned arguments; the unused ones default to 0 and
// are ignored when the pattern has fewer conversions.
std::wstring format(const wchar_t* pattern, unsigned a, unsigned b = 0, unsigned c = 0, unsigned d = 0,
                    unsigned e = 0, unsigned f = 0) {
  wchar_t buffer[160];
  const int n = std::swprintf(buffer, 160, pattern, a, b, c, d, e, f);
  // A result that doesn't fit in the 160-character buffer makes swprintf report failure, and any
  // failure yields an empty string rather than a truncated one.
  return n < 0 ? std::wstring() : std::wstring(buffer, static_cast<std::size_t>(n));
}

// ---- Firmware facts: /sys/class/dmi/id -------------------------------------------------------

constexpr const char* kDmi = "/sys/class/dmi/id/";

// Whether the DMI folder can be listed is the test for whether firmware facts exist at all.
bool hasDmi() { return host::ListFolder(kDmi).has_value(); }

std::optional<std::wstring> dmi(const char* name) {
  auto v = host::ReadAttribute(std::string(kDmi) + name);
  // An unreadable attribute gives an empty optional, so the caller's property gets no value rather
  // than an empty string.
  if (!v) return std::nullopt;
  return wide(*v);
}

// ---- PCI and USB devices ---------------------------------------------------------------------

std::optional<unsigned> hexNumber(const std::optional<std::string>& text) {
  // Parses a sysfs hex attribute with or without a "0x" prefix, e.g. "0x1af4" gives 0x1af4; a
  // missing attribute gives nothing.
  if (!text) return std::nullopt;
  std::string_view t(*text);
  // The size > 2 test keeps a bare "0x" from being stripped; it then fails the full-length check
  // below, as does any trailing non-hex text.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t.remove_prefix(2);
  unsigned v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, 16);
  if (ec != std::errc() || end != t.data() + t.size() || t.empty()) return std::nullopt;
  return v;
}

// "0000:00:1f.6": domain, bus, device and function.
bool isPciAddress(const std::string& name, unsigned* devfn = nullptr) {
  // Names must be exactly 12 characters and sscanf must fill exactly four fields; a fifth match on
  // tail means extra text and rejects the name.
  unsigned domain = 0, bus = 0, device = 0, function = 0;
  char tail = 0;
  if (name.size() != 12 ||
      std::sscanf(name.c_str(), "%4x:%2x:%2x.%1x%c", &domain, &bus, &device, &function, &tail) != 4)
    return false;
  // devfn packs the device number above the low three bits and the function into them:
  // "0000:00:1f.6" gives (0x1f << 3) | 6 = 0xFE.
  if (devfn) *devfn = (device << 3) | function;
  return true;
}

// Identity numbers read from one PCI device folder; only vendor and device are required.
struct PciIds {
  unsigned vendor = 0, device = 0, subVendor = 0, subDevice = 0, revision = 0, classCode = 0;
};

std::optional<PciIds> readPci(const std::string& folder) {
  PciIds ids;
  auto vendor = hexNumber(host::ReadAttribute(folder + "/vendor"));
  auto device = hexNumber(host::ReadAttribute(folder + "/device"));
  // Vendor and device must both parse; the other four fall back to 0 when absent or unreadable.
  if (!vendor || !device) return std::nullopt;
  ids.vendor = *vendor;
  ids.device = *device;
  ids.subVendor = hexNumber(host::ReadAttribute(folder + "/subsystem_vendor")).value_or(0);
  ids.subDevice = hexNumber(host::ReadAttribute(folder + "/subsystem_device")).value_or(0);
  ids.revision = hexNumber(host::ReadAttribute(folder + "/revision")).value_or(0);
  ids.classCode = hexNumber(host::ReadAttribute(folder + "/class")).value_or(0);
  return ids;
}

// The SUBSYS field puts the subsystem device before the subsystem vendor, so subDevice 0x1100 and
// subVendor 0x1af4 give SUBSYS_11001AF4. The last field is devfn in two hex digits: device 3,
// function 0 gives 18.
std::wstring pciPnpId(const PciIds& ids, unsigned devfn) {
  return format(L"PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X\\3&0&0&%02X", ids.vendor & 0xFFFF,
                ids.device & 0xFFFF, ids.subDevice & 0xFFFF, ids.subVendor & 0xFFFF, ids.revision & 0xFF, devfn);
}

// Vendor and device names from the PCI id database, when the host has one.
struct PciNames {
  std::optional<std::wstring> vendor, device;
};

// Scans the pci.ids text line by line. Vendor lines start at column 0 as "xxxx  name", their
// device lines follow indented by one tab as "\txxxx  name", and lines indented by two tabs are
// skipped. Keys are four lowercase hex digits, and either name may stay empty.
PciNames pciNames(unsigned vendor, unsigned device) {
  PciNames names;
  // The first readable path wins; with neither file, both names stay empty.
  std::optional<std::string> db = host::ReadText("/usr/share/misc/pci.ids");
  if (!db) db = host::ReadText("/usr/share/hwdata/pci.ids");
  if (!db) return names;
  char vendorKey[8], deviceKey[8];
  std::snprintf(vendorKey, sizeof vendorKey, "%04x", vendor & 0xFFFF);
  std::snprintf(deviceKey, sizeof deviceKey, "%04x", device & 0xFFFF);
  std::string_view rest(*db);
  bool inVendor = false;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without a trailing newline is still handled; rest then becomes empty and the
    // loop ends.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] != '\t') {
      // A column-0 line after the matched vendor starts the next vendor's block, so the device
      // isn't listed and the search stops.
      if (inVendor) break;
      // The two spaces after the four-digit key must be present, so a longer hex prefix can't
      // match.
      if (line.size() > 6 && line.substr(0, 4) == vendorKey && line.substr(4, 2) == "  ") {
        inVendor = true;
        names.vendor = wide(std::string(line.substr(6)));
      }
      continue;
    }
    // line[1] != '\t' leaves out two-tab lines, whose leading digits could equal the device key.
    if (inVendor && line.size() > 7 && line[1] != '\t' && line.substr(1, 4) == deviceKey && line.substr(5, 2) == "  ") {
      names.device = wide(std::string(line.substr(7)));
      break;
    }
  }
  return names;
}

// Uses "vendor device" from the database only when both names were found; otherwise the kind text
// plus the ids, e.g. "Video Controller (VEN_1AF4&DEV_1050)".
std::wstring deviceName(const PciIds& ids, const wchar_t* kind) {
  PciNames names = pciNames(ids.vendor, ids.device);
  if (names.vendor && names.device) return *names.vendor + L" " + *names.device;
  return std::wstring(kind) + format(L" (VEN_%04X&DEV_%04X)", ids.vendor & 0xFFFF, ids.device & 0xFFFF);
}

std::string parentOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  // A path with no slash, or whose only slash is the leading one ("/sys"), gives an empty parent,
  // which ends the upward walks that use this.
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

std::string lastName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  // Text after the last slash, or the whole path when it has none.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- Classes -----------------------------------------------------------------------------------

std::vector<Row> baseBoard() {
  if (!hasDmi()) return {};
  Row r;
  // One row from the board attributes; any attribute that can't be read goes in as an empty
  // optional.
  r.SetText(L"Manufacturer", dmi("board_vendor"))
      .SetText(L"Product", dmi("board_name"))
      .SetText(L"SerialNumber", dmi("board_serial"))
      .SetText(L"Version", dmi("board_version"));
  return {r};
}

std::optional<std::wstring> computerName() {
  auto name = host::ReadAttribute("/proc/sys/kernel/hostname");
  if (!name || name->empty()) return std::nullopt;
  return FoldCase(wide(*name));
}

std::vector<Row> computerSystem() {
  const auto packages = sysinfo::ReadProcessorPackages();
  std::uint32_t logical = 0;
  // NumberOfProcessors counts packages and NumberOfLogicalProcessors sums every package's logical
  // list; a count of zero becomes an empty optional.
  for (const auto& p : packages) logical += static_cast<std::uint32_t>(p.logical.size());
  SYSTEM_INFO info{};
  GetNativeSystemInfo(&info);
  std::optional<std::wstring> systemType;
  // SystemType text follows the native processor architecture; an architecture not listed leaves
  // it empty.
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64: systemType = L"x64-based PC"; break;
    case PROCESSOR_ARCHITECTURE_INTEL: systemType = L"X86-based PC"; break;
    case PROCESSOR_ARCHITECTURE_ARM64: systemType = L"ARM64-based PC"; break;
    case PROCESSOR_ARCHITECTURE_ARM: systemType = L"ARM-based PC"; break;
    case PROCESSOR_ARCHITECTURE_IA64: systemType = L"Itanium (TM) -based System"; break;
    default: break;
  }
  auto memory = sysinfo::ReadMemoryFigures();
  Row r;
  r.SetText(L"Manufacturer", dmi("sys_vendor"))
      .SetText(L"Model", dmi("product_name"))
      .SetText(L"Name", computerName())
      .SetText(L"SystemType", systemType)
      .SetUInt64(L"TotalPhysicalMemory", memory ? std::optional<std::uint64_t>(memory->total) : std::nullopt)
      .SetUInt32(L"NumberOfProcessors",
                 packages.empty() ? std::nullopt : std::optional<std::uint32_t>(static_cast<std::uint32_t>(packages.size())))
      .SetUInt32(L"NumberOfLogicalProcessors", logical ? std::optional<std::uint32_t>(logical) : std::nullopt);
  return {r};
}

std::vector<Row> systemEnclosure() {
  if (!hasDmi()) return {};
  std::optional<std::vector<std::uint16_t>> types;
  // The one chassis type becomes a one-element array only when it reads as a number from 0 to
  // 0xFFFF; otherwise the array is empty.
  if (auto type = host::ReadNumber(std::string(kDmi) + "chassis_type"); type && *type >= 0 && *type <= 0xFFFF)
    types = std::vector<std::uint16_t>{static_cast<std::uint16_t>(*type)};
  Row r;
  r.SetUInt16Array(L"ChassisTypes", types)
      .SetText(L"Manufacturer", dmi("chassis_vendor"))
      .SetText(L"SerialNumber", dmi("chassis_serial"));
  return {r};
}

std::vector<Row> bios() {
  if (!hasDmi()) return {};
  std::optional<std::wstring> released;
  // bios_date is turned into CIM datetime text; a date CimDateFromFirmwareDate rejects leaves
  // ReleaseDate empty.
  if (auto date = host::ReadAttribute(std::string(kDmi) + "bios_date")) released = CimDateFromFirmwareDate(*date);
  Row r;
  r.SetText(L"Manufacturer", dmi("bios_vendor"))
      .SetText(L"SMBIOSBIOSVersion", dmi("bios_version"))
      .SetDateTime(L"ReleaseDate", released)
      .SetText(L"SerialNumber", dmi("product_serial"));
  return {r};
}

std::vector<Row> processors() {
  SYSTEM_INFO info{};
  GetNativeSystemInfo(&info);
  std::vector<Row> rows;
  unsigned index = 0;
  // One row per processor package in reading order, with DeviceID CPU0, CPU1 and so on. Empty
  // names and vendors and zero speeds, core counts and logical counts become empty optionals.
  // Architecture is the same native value in every row, stored as a 16-bit CIM value.
  for (const auto& p : sysinfo::ReadProcessorPackages()) {
    auto nonzero = [](std::uint32_t v) { return v ? std::optional<std::uint32_t>(v) : std::nullopt; };
    Row r;
    r.SetText(L"DeviceID", format(L"CPU%u", index++))
        .SetText(L"Name", p.name.empty() ? std::nullopt : std::optional<std::wstring>(p.name))
        .SetText(L"Manufacturer", p.vendor.empty() ? std::nullopt : std::optional<std::wstring>(p.vendor))
        .SetUInt32(L"MaxClockSpeed", nonzero(p.nominalMHz))
        .SetUInt32(L"CurrentClockSpeed", nonzero(p.currentMHz))
        .SetUInt32(L"NumberOfCores", nonzero(p.cores))
        .SetUInt32(L"NumberOfLogicalProcessors", nonzero(static_cast<std::uint32_t>(p.logical.size())))
        .SetUInt32(L"Architecture", info.wProcessorArchitecture, CIM_UINT16);
    rows.push_back(std::move(r));
  }
  return rows;
}

std::vector<Row> physicalMemory() {
  std::vector<Row> rows;
  // One row per memory module listed in the SMBIOS table when it can be read; empty text fields
  // become empty optionals and a zero speed an empty Speed.
  if (auto table = sysinfo::ReadSmbiosTable()) {
    for (const auto& m : sysinfo::MemoryModulesOf(*table)) {
      auto text = [](const std::wstring& t) { return t.empty() ? std::nullopt : std::optional<std::wstring>(t); };
      Row r;
      r.SetUInt64(L"Capacity", m.capacity)
          .SetText(L"DeviceLocator", text(m.deviceLocator))
          .SetText(L"BankLabel", text(m.bankLabel))
          .SetText(L"Manufacturer", text(m.manufacturer))
          .SetText(L"PartNumber", text(m.partNumber))
          .SetText(L"SerialNumber", text(m.serialNumber))
          .SetUInt32(L"Speed", m.speed ? std::optional<std::uint32_t>(m.speed) : std::nullopt);
      rows.push_back(std::move(r));
    }
  }
  // Also reached when the table was read but listed no modules; if memory figures can't be read
  // either, the class has no rows.
  if (rows.empty()) {
    // Without the firmware's table: the memory the kernel reports, as one module.
    if (auto memory = sysinfo::ReadMemoryFigures()) {
      Row r;
      r.SetUInt64(L"Capacity", memory->total);
      rows.push_back(std::move(r));
    }
  }
  return rows;
}

// Reads a machine setting from the "windows" group; a missing or empty value counts as absent.
std::optional<std::wstring> setting(const wchar_t* key) {
  auto v = Machine::Find(L"windows", key);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

std::vector<Row> operatingSystem() {
  // build defaults to 0 when unset, which keeps the Windows 11 rename off and makes the version
  // text end in .0.
  const std::int64_t build = Machine::GetInt(L"windows", L"CurrentBuild", 0);
  std::optional<std::wstring> caption = setting(L"Caption");
  // An explicit Caption wins; otherwise it is built from ProductName, e.g. "Windows 10 Pro" at
  // build 22631 becomes "Microsoft Windows 11 Pro". With neither setting, Caption stays empty.
  if (!caption) {
    if (auto product = setting(L"ProductName")) {
      std::wstring name = *product;
      // Windows 11 keeps "Windows 10" in its product name; its caption says 11.
      if (build >= 22000 && name.compare(0, 10, L"Windows 10") == 0) name.replace(0, 10, L"Windows 11");
      caption = L"Microsoft " + name;
    }
  }
  std::optional<std::wstring> version;
  const std::int64_t major = Machine::GetInt(L"windows", L"CurrentMajorVersionNumber", -1);
  // Version is "major.minor.build", e.g. 10, 0 and 22631 give "10.0.22631"; minor defaults to 0,
  // and without a major version number Version stays empty.
  if (major >= 0)
    version = std::to_wstring(major) + L"." +
              std::to_wstring(Machine::GetInt(L"windows", L"CurrentMinorVersionNumber", 0)) + L"." +
              std::to_wstring(build);
  std::optional<std::wstring> architecture = setting(L"OSArchitecture");
  // The OSArchitecture setting wins; otherwise the text follows the native architecture, with
  // AMD64 and IA64 sharing one text and 32-bit x86 and ARM another, and any other architecture
  // leaves it empty.
  if (!architecture) {
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
      case PROCESSOR_ARCHITECTURE_AMD64:
      case PROCESSOR_ARCHITECTURE_IA64: architecture = L"64 位"; break;
      case PROCESSOR_ARCHITECTURE_ARM64: architecture = L"ARM 64 位处理器"; break;
      case PROCESSOR_ARCHITECTURE_INTEL:
      case PROCESSOR_ARCHITECTURE_ARM: architecture = L"32 位"; break;
      default: break;
    }
  }
  auto memory = sysinfo::ReadMemoryFigures();
  Row r;
  // BuildNumber is the CurrentBuild setting's own text, read apart from the numeric build above.
  // The two memory sizes are the figures shifted right by 10, so 8589934592 becomes 8388608.
  r.SetText(L"Caption", caption)
      .SetText(L"Version", version)
      .SetText(L"BuildNumber", setting(L"CurrentBuild"))
      .SetText(L"OSArchitecture", architecture)
      .SetText(L"SystemDrive", std::wstring(1, fs::SystemDriveLetter()) + L":")
      .SetUInt64(L"TotalVisibleMemorySize", memory ? std::optional<std::uint64_t>(memory->total >> 10) : std::nullopt)
      .SetUInt64(L"FreePhysicalMemory", memory ? std::optional<std::uint64_t>(memory->available >> 10) : std::nullopt);
  return {r};
}

// The memory of a display device: what its driver reports, else its largest memory window;
// Windows caps the figure at 4 GiB less 1 MiB.
std::optional<std::uint32_t> adapterRam(const std::string& folder) {
  std::optional<unsigned long long> bytes;
  // The first source is a positive mem_info_vram_total; zero or unreadable falls through to the
  // resource scan.
  if (auto vram = host::ReadNumber(folder + "/mem_info_vram_total"); vram && *vram > 0)
    bytes = static_cast<unsigned long long>(*vram);
  if (!bytes) {
    const std::string resources = host::ReadText(folder + "/resource").value_or("");
    std::size_t at = 0;
    // Each of up to six resource lines holds start, end and flags in hex. A line counts only when
    // its flags include 0x200 and its end is past its start, and its size is end - start + 1, e.g.
    // 0xe0000000 to 0xefffffff gives 0x10000000 (256 MiB). The largest such window is kept.
    for (int bar = 0; bar < 6 && at < resources.size(); ++bar) {
      std::size_t end = resources.find('\n', at);
      if (end == std::string::npos) end = resources.size();
      unsigned long long start = 0, last = 0, flags = 0;
      if (std::sscanf(resources.substr(at, end - at).c_str(), "%llx %llx %llx", &start, &last, &flags) == 3 &&
          (flags & 0x200) && last > start)
        bytes = std::max(bytes.value_or(0), last - start + 1);
      // On the last line end + 1 passes the text length, so the at < size test stops the loop.
      at = end + 1;
    }
  }
  if (!bytes) return std::nullopt;
  // A reported 8 GiB becomes 0xFFF00000.
  return static_cast<std::uint32_t>(std::min<unsigned long long>(*bytes, 0xFFF00000ull));
}

std::vector<Row> videoControllers() {
  std::vector<Row> rows;
  // DeviceID numbering starts at 1 and continues through both loops, so display devices off the
  // PCI bus follow the PCI ones.
  unsigned index = 1;
  for (const auto& address : host::ListFolder("/sys/bus/pci/devices").value_or(Texts{})) {
    const std::string folder = "/sys/bus/pci/devices/" + address;
    unsigned devfn = 0;
    auto ids = readPci(folder);
    // Keeps only folders with readable ids, a valid PCI address name and a base class byte (bits
    // 16 to 23 of the class code) equal to 0x03.
    if (!ids || !isPciAddress(address, &devfn) || (ids->classCode >> 16) != 0x03) continue;
    Row r;
    r.SetText(L"DeviceID", format(L"VideoController%u", index++))
        .SetText(L"Name", deviceName(*ids, L"Video Controller"))
        .SetText(L"AdapterCompatibility", pciNames(ids->vendor, ids->device).vendor)
        .SetUInt32(L"AdapterRAM", adapterRam(folder))
        .SetText(L"PNPDeviceID", pciPnpId(*ids, devfn));
    rows.push_back(std::move(r));
  }
  // Display devices that are not on a PCI bus (system-on-chip graphics).
  unsigned other = 0;
  for (const auto& card : host::ListFolder("/sys/class/drm").value_or(Texts{})) {
    // Only entries whose names start with "card" and hold no '-'.
    if (card.compare(0, 4, "card") != 0 || card.find('-') != std::string::npos) continue;
    auto device = host::ResolveLink("/sys/class/drm/" + card + "/device");
    // Cards whose device link can't be resolved, or that have a PCI or USB ancestor, are left out
    // here.
    if (!device || PnpDeviceIdOf(*device)) continue;
    auto driver = host::ResolveLink(*device + "/driver");
    Row r;
    r.SetText(L"DeviceID", format(L"VideoController%u", index++))
        .SetText(L"Name", driver ? wide(lastName(*driver)) : std::wstring(L"Display adapter"))
        .SetNull(L"AdapterRAM", CIM_UINT32)
        .SetText(L"PNPDeviceID", format(L"ROOT\\DISPLAY\\%04u", other++));
    rows.push_back(std::move(r));
  }
  return rows;
}

std::vector<Row> networkAdapters() {
  std::vector<Row> rows;
  // index numbers every interface kept, from 0; virtualIndex numbers only those without a PCI or
  // USB device id.
  unsigned index = 0, virtualIndex = 0;
  for (const auto& name : host::ListFolder("/sys/class/net").value_or(Texts{})) {
    const std::string base = "/sys/class/net/" + name;
    // An unreadable type compares unequal to 772, so such an interface is kept.
    if (host::ReadNumber(base + "/type") == 772) continue;  // the loopback interface
    std::optional<std::wstring> mac;
    if (auto address = host::ReadAttribute(base + "/address"); address && !address->empty()) {
      std::wstring text = FoldCase(wide(*address));
      // The MAC is case-folded; one made only of '0' and ':' characters is treated as absent.
      if (text.find_first_not_of(L"0:") != std::wstring::npos) mac = text;
    }
    std::optional<std::uint64_t> speed;
    // The speed file gives Mbps; non-positive values are dropped and others scaled to bits per
    // second, e.g. 1000 gives 1000000000.
    if (auto mbps = host::ReadNumber(base + "/speed"); mbps && *mbps > 0)
      speed = static_cast<std::uint64_t>(*mbps) * 1000000ull;
    auto device = host::ResolveLink(base + "/device");
    std::optional<std::wstring> pnp = device ? PnpDeviceIdOf(*device) : std::nullopt;
    // Name order: the nearest PCI ancestor's database or id name, else the driver's folder name,
    // else the interface name.
    std::wstring product = wide(name);
    if (device) {
      std::string at = *device;
      unsigned devfn = 0;
      while (!at.empty() && !isPciAddress(lastName(at), &devfn)) at = parentOf(at);
      if (auto ids = at.empty() ? std::nullopt : readPci(at)) product = deviceName(*ids, L"Network Adapter");
      else if (auto driver = host::ResolveLink(*device + "/driver")) product = wide(lastName(*driver));
    }
    // Interfaces without a device link or without a PCI or USB ancestor get ROOT\NET\0000,
    // ROOT\NET\0001 and so on.
    if (!pnp) pnp = format(L"ROOT\\NET\\%04u", virtualIndex++);
    Row r;
    // NetEnabled is true only when operstate reads exactly "up"; an unreadable operstate gives
    // false.
    r.SetText(L"DeviceID", std::to_wstring(index++))
        .SetText(L"NetConnectionID", wide(name))
        .SetText(L"Name", product)
        .SetText(L"MACAddress", mac)
        .SetUInt64(L"Speed", speed)
        .SetBool(L"NetEnabled", host::ReadAttribute(base + "/operstate") == "up")
        .SetText(L"PNPDeviceID", pnp);
    rows.push_back(std::move(r));
  }
  return rows;
}

std::vector<Row> logicalDisks() {
  std::vector<Row> rows;
  // One row per mapped drive letter; DeviceID and Name are text such as "C:", and DriveType is
  // asked of the root "C:\".
  for (wchar_t letter : fs::MappedDrives()) {
    const std::wstring name = std::wstring(1, letter) + L":";
    const std::wstring root = name + L"\\";
    auto facts = fs::GetDriveFacts(letter);
    Row r;
    r.SetText(L"DeviceID", name)
        .SetText(L"Name", name)
        .SetUInt32(L"DriveType", GetDriveTypeW(root.c_str()));
    // Without drive facts the row holds only DeviceID, Name and DriveType. The serial is written
    // as eight uppercase hex digits, e.g. 0x1234abcd gives "1234ABCD".
    if (facts) {
      r.SetText(L"VolumeName", facts->label)
          .SetText(L"FileSystem", facts->fileSystem)
          .SetUInt64(L"Size", facts->totalBytes)
          .SetUInt64(L"FreeSpace", facts->freeBytes)
          .SetText(L"VolumeSerialNumber", format(L"%08X", facts->serial));
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

const std::vector<ClassSpec>& classes() {
  // Built once on first use and never changed, so the ClassSpec pointers FindMachineClass hands
  // out stay valid. Each entry lists a class's property names and CIM types next to the function
  // that makes its rows; ChassisTypes is the only array property.
  static const std::vector<ClassSpec> all = {
      {L"Win32_BaseBoard",
       {{L"Manufacturer", CIM_STRING}, {L"Product", CIM_STRING}, {L"SerialNumber", CIM_STRING}, {L"Version", CIM_STRING}},
       &baseBoard},
      {L"Win32_ComputerSystem",
       {{L"Manufacturer", CIM_STRING},
        {L"Model", CIM_STRING},
        {L"Name", CIM_STRING},
        {L"SystemType", CIM_STRING},
        {L"TotalPhysicalMemory", CIM_UINT64},
        {L"NumberOfProcessors", CIM_UINT32},
        {L"NumberOfLogicalProcessors", CIM_UINT32}},
       &computerSystem},
      {L"Win32_SystemEnclosure",
       {{L"ChassisTypes", CIM_UINT16 | CIM_FLAG_ARRAY}, {L"Manufacturer", CIM_STRING}, {L"SerialNumber", CIM_STRING}},
       &systemEnclosure},
      {L"Win32_BIOS",
       {{L"Manufacturer", CIM_STRING},
        {L"SMBIOSBIOSVersion", CIM_STRING},
        {L"ReleaseDate", CIM_DATETIME},
        {L"SerialNumber", CIM_STRING}},
       &bios},
      {L"Win32_Processor",
       {{L"DeviceID", CIM_STRING},
        {L"Name", CIM_STRING},
        {L"Manufacturer", CIM_STRING},
        {L"MaxClockSpeed", CIM_UINT32},
        {L"CurrentClockSpeed", CIM_UINT32},
        {L"NumberOfCores", CIM_UINT32},
        {L"NumberOfLogicalProcessors", CIM_UINT32},
        {L"Architecture", CIM_UINT16}},
       &processors},
      {L"Win32_PhysicalMemory",
       {{L"Capacity", CIM_UINT64},
        {L"DeviceLocator", CIM_STRING},
        {L"BankLabel", CIM_STRING},
        {L"Manufacturer", CIM_STRING},
        {L"PartNumber", CIM_STRING},
        {L"SerialNumber", CIM_STRING},
        {L"Speed", CIM_UINT32}},
       &physicalMemory},
      {L"Win32_OperatingSystem",
       {{L"Caption", CIM_STRING},
        {L"Version", CIM_STRING},
        {L"BuildNumber", CIM_STRING},
        {L"OSArchitecture", CIM_STRING},
        {L"SystemDrive", CIM_STRING},
        {L"TotalVisibleMemorySize", CIM_UINT64},
        {L"FreePhysicalMemory", CIM_UINT64}},
       &operatingSystem},
      {L"Win32_VideoController",
       {{L"DeviceID", CIM_STRING},
        {L"Name", CIM_STRING},
        {L"AdapterCompatibility", CIM_STRING},
        {L"AdapterRAM", CIM_UINT32},
        {L"PNPDeviceID", CIM_STRING}},
       &videoControllers},
      {L"Win32_NetworkAdapter",
       {{L"DeviceID", CIM_STRING},
        {L"NetConnectionID", CIM_STRING},
        {L"Name", CIM_STRING},
        {L"MACAddress", CIM_STRING},
        {L"Speed", CIM_UINT64},
        {L"NetEnabled", CIM_BOOLEAN},
        {L"PNPDeviceID", CIM_STRING}},
       &networkAdapters},
      {L"Win32_LogicalDisk",
       {{L"DeviceID", CIM_STRING},
        {L"Name", CIM_STRING},
        {L"DriveType", CIM_UINT32},
        {L"VolumeName", CIM_STRING},
        {L"FileSystem", CIM_STRING},
        {L"Size", CIM_UINT64},
        {L"FreeSpace", CIM_UINT64},
        {L"VolumeSerialNumber", CIM_STRING}},
       &logicalDisks},
  };
  return all;
}

}  // namespace

const ClassSpec* FindMachineClass(const std::wstring& name) {
  // Case-insensitive linear search over classes(); null when no class name matches.
  for (const auto& c : classes())
    if (EqualNoCase(c.name, name)) return &c;
  return nullptr;
}

std::optional<std::wstring> PnpDeviceIdOf(const std::string& devicePath) {
  // Walks from devicePath toward the root, stopping at /sys/devices or when parentOf gives empty;
  // the first PCI address folder or USB folder met decides.
  for (std::string at = devicePath; !at.empty() && at != "/sys/devices"; at = parentOf(at)) {
    const std::string name = lastName(at);
    unsigned devfn = 0;
    if (isPciAddress(name, &devfn)) {
      auto ids = readPci(at);
      // A PCI ancestor whose ids can't be read ends the walk with nothing rather than looking
      // further up.
      if (!ids) return std::nullopt;
      return pciPnpId(*ids, devfn);
    }
    auto vendor = hexNumber(host::ReadAttribute(at + "/idVendor"));
    auto product = hexNumber(host::ReadAttribute(at + "/idProduct"));
    // A folder with both idVendor and idProduct counts as a USB device.
    if (vendor && product) {
      std::wstring instance = wide(host::ReadAttribute(at + "/serial").value_or(""));
      // Without a serial the instance is "5&0&0&" plus the folder name: folder "1-2" with vendor
      // 0x1234 and product 0x5678 gives USB\VID_1234&PID_5678\5&0&0&1-2.
      if (instance.empty()) instance = L"5&0&0&" + wide(name);
      return format(L"USB\\VID_%04X&PID_%04X\\", *vendor & 0xFFFF, *product & 0xFFFF) + instance;
    }
  }
  return std::nullopt;
}

std::optional<std::wstring> CimDateFromFirmwareDate(const std::string& date) {
  unsigned month = 0, day = 0, year = 0;
  char tail = 0;
  int yearDigits = 0;
  // Accepts "MM/DD/YYYY" or "MM/DD/YY". With no slash at all, find gives npos and npos + 1 wraps
  // to 0, so the second search fails too and nothing is returned.
  const std::size_t second = date.find('/', date.find('/') + 1);
  if (second == std::string::npos) return std::nullopt;
  // The characters after the second slash tell two-digit from four-digit years.
  yearDigits = static_cast<int>(date.size() - second - 1);
  // Exactly three fields must be read; a fourth (tail) means trailing text.
  if (std::sscanf(date.c_str(), "%2u/%2u/%4u%c", &month, &day, &year, &tail) != 3) return std::nullopt;
  // Two-digit years pivot at 70: "07/04/98" gives 1998 and "03/15/19" gives 2019.
  if (yearDigits == 2) year += year >= 70 ? 1900 : 2000;
  else if (yearDigits != 4) return std::nullopt;
  // The checks are coarse; day 31 passes for any month.
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  // "03/15/2019" becomes "20190315000000.000000+000", midnight with zero offset.
  return format(L"%04u%02u%02u000000.000000+000", year, month, day);
}

}  // namespace platform::wmi
