/*
 * Gives each disk's identity as machine.ini describes it and maps a drive letter to its disk.
 * ReadDiskIdentity starts from the sysfs attributes of the section's Device, via
 * ReadBlockDeviceIdentity, then lets each key the section sets replace that field. Every string
 * passes through trimmed.
 */
#include "platform/sysinfo/DiskIdentity.h"

#include "platform/codepage/CodePage.h"
#include "platform/core/Machine.h"
#include "platform/host/HostFiles.h"

namespace platform::sysinfo {

namespace {

// sysfs attributes end in a newline and may be padded, so "ATA     \n" becomes "ATA"; NULs are
// stripped too.
std::wstring trimmed(std::wstring text) {
  const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\0'; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && blank(text[start])) ++start;
  return text.substr(start);
}

std::wstring attribute(const std::string& path) {
  return trimmed(codepage::Utf8ToWideBytes(host::ReadAttribute(path).value_or("")));
}

// The unit serial number page: a 4-byte header (page code 0x80 in byte 1, the length in bytes
// 2 and 3, big-endian) followed by the serial number in ASCII.
std::wstring vpdSerial(const std::string& path) {
  auto page = host::ReadText(path);
  // A short page or a wrong page code gives an empty serial.
  if (!page || page->size() < 4 || static_cast<unsigned char>((*page)[1]) != 0x80) return {};
  // Bytes 0x00 and 0x0C in positions 2 and 3 give a length of 12.
  const std::size_t length =
      (static_cast<std::size_t>(static_cast<unsigned char>((*page)[2])) << 8) | static_cast<unsigned char>((*page)[3]);
  // substr stops at the end of the data, so a length larger than what was read keeps only the
  // bytes present.
  return trimmed(codepage::Utf8ToWideBytes(page->substr(4, length)));
}

}  // namespace

std::optional<DiskIdentityFacts> ReadBlockDeviceIdentity(const std::string& name) {
  // These names could leave /sys/block, as ".." or "a/b" would.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return std::nullopt;
  const std::string base = "/sys/block/" + name;
  // Only the folder must exist; an attribute that cannot be read gives an empty string.
  if (!host::ListFolder(base)) return std::nullopt;
  DiskIdentityFacts facts;
  facts.vendor = attribute(base + "/device/vendor");
  facts.product = attribute(base + "/device/model");
  facts.revision = attribute(base + "/device/rev");
  if (facts.revision.empty()) facts.revision = attribute(base + "/device/firmware_rev");
  facts.serial = attribute(base + "/device/serial");
  if (facts.serial.empty()) facts.serial = attribute(base + "/serial");
  if (facts.serial.empty()) facts.serial = vpdSerial(base + "/device/vpd_pg80");
  return facts;
}

std::optional<DiskIdentityFacts> ReadDiskIdentity(int diskNumber) {
  if (diskNumber < 0) return std::nullopt;
  const std::wstring section = L"disk." + std::to_wstring(diskNumber);
  // A section without keys counts as absent.
  if (Machine::Keys(section).empty()) return std::nullopt;
  DiskIdentityFacts facts;
  if (auto device = Machine::Find(section, L"Device"))
    facts = ReadBlockDeviceIdentity(codepage::WideToUtf8Bytes(trimmed(*device))).value_or(DiskIdentityFacts{});
  const auto take = [&](const wchar_t* key, std::wstring& field) {
    // A key given but blank clears the sysfs value.
    if (auto v = Machine::Find(section, key)) field = trimmed(*v);
  };
  take(L"Vendor", facts.vendor);
  take(L"Product", facts.product);
  take(L"Revision", facts.revision);
  take(L"Serial", facts.serial);
  return facts;
}

std::optional<int> DiskOfDrive(wchar_t letter) {
  const std::wstring section = std::wstring(L"drive.") + letter;
  const std::int64_t disk = Machine::GetInt(section, L"Disk", -1);
  // A missing key reads as -1 and gives nothing.
  if (disk < 0 || disk > 254) return std::nullopt;
  return static_cast<int>(disk);
}

}  // namespace platform::sysinfo
