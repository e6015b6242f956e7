// The firmware functions of the boot-entry stage: the UEFI test, the current boot entry read
// from firmware variables, and the device-path walk.
#include "RUV/EfiFirmware.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/core/Errors.h"
#include "tests/fixtures/TempMachine.h"

namespace {

using sandpiper::test::TempMachine;

// The namespace every variable file name carries after the variable's name and a dash.
constexpr const char* kEfiTestSpace = "8be4df61-93ca-11d2-aa0d-00e098032b8c";
// Sixteen recognisable bytes written as the partition signature, to be found again in the walk's
// output.
const std::uint8_t kEfiTestGuid[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                       0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01};

// A device-path node whose length field says `length`; never fewer than its 4 header bytes.
std::string EfiNode(std::uint8_t type, std::uint8_t subtype, std::size_t length, std::uint8_t fill = 0) {
  // At least four bytes, so a header can be written even when the length field says 0 or 3;
  // EfiNode(1, 1, 3) is four bytes whose length field says 3.
  std::string node(std::max<std::size_t>(length, 4), static_cast<char>(fill));
  node[0] = static_cast<char>(type);
  node[1] = static_cast<char>(subtype);
  // The length field is 16 bits, low byte first.
  node[2] = static_cast<char>(length & 0xFF);
  node[3] = static_cast<char>(length >> 8);
  return node;
}

// A hard-drive media node: partition signature at 24, signature type at 41.
std::string EfiHardDriveNode(std::uint8_t signatureType, std::size_t length = 42) {
  // Type 4, subtype 1, 42 bytes by default: just enough to reach the signature type at 41.
  std::string node = EfiNode(4, 1, length);
  std::memcpy(node.data() + 24, kEfiTestGuid, 16);
  node[41] = static_cast<char>(signatureType);
  return node;
}

// Type 0x7F, subtype 0xFF, four bytes: the end node that closes a list.
const std::string kEfiEnd = EfiNode(0x7F, 0xFF, 4);

bool EfiWalk(const std::string& list, std::uint8_t* guid) {
  return FindGptPartitionInDevicePath(reinterpret_cast<const std::uint8_t*>(list.data()), list.size(), guid);
}

TEST(EfiDevicePath, WalkTable) {
  const std::string pci = EfiNode(1, 1, 6);
  const std::string acpi = EfiNode(2, 1, 12);
  // In these rows a list is found when a hard-drive node of signature type 2 and at least 42 bytes
  // comes before the end node, with every node length at least 4 and inside the bytes given; each
  // failing row breaks one of these.
  const struct {
    const char* what;
    std::string list;
    bool found;
  } cases[] = {
      {"acpi, pci, hard drive, end", acpi + pci + EfiHardDriveNode(2) + kEfiEnd, true},
      {"hard drive of more than 42 bytes", EfiHardDriveNode(2, 44) + kEfiEnd, true},
      {"end node first", kEfiEnd + EfiHardDriveNode(2), false},
      {"node under 4 bytes", EfiNode(1, 1, 3) + EfiHardDriveNode(2), false},
      {"node of length 0", EfiNode(1, 1, 0) + EfiHardDriveNode(2), false},
      {"node past the list", EfiHardDriveNode(2).substr(0, 41), false},
      {"MBR signature", EfiHardDriveNode(1) + kEfiEnd, false},
      {"hard drive node of 41 bytes", EfiHardDriveNode(2, 41).substr(0, 41) + kEfiEnd, false},
      {"no end node", pci + acpi, false},
      {"too short", std::string("\x04\x01\x2A", 3), false},
  };
  for (const auto& c : cases) {
    // Zeroed so the compare below sees only what the walk copied.
    std::uint8_t guid[16] = {};
    EXPECT_EQ(EfiWalk(c.list, guid), c.found) << c.what;
    if (c.found) {
      EXPECT_EQ(std::memcmp(guid, kEfiTestGuid, 16), 0) << c.what;
    }
  }
  std::uint8_t guid[16] = {};
  // A null list is refused whatever size is claimed, and so is a null output buffer with a valid
  // list.
  EXPECT_FALSE(FindGptPartitionInDevicePath(nullptr, 50, guid));
  const std::string good = EfiHardDriveNode(2);
  EXPECT_FALSE(FindGptPartitionInDevicePath(reinterpret_cast<const std::uint8_t*>(good.data()), good.size(), nullptr));
  // With no list at all the loader path falls back to the default shown.
  EXPECT_EQ(GetEfiLoaderPath(nullptr, 0), L"\\EFI\\Microsoft\\Boot\\bootmgfw.efi");
}

// A firmware variable file: attributes, then the data.
void EfiPutVariable(TempMachine& m, const std::string& name, const std::string& data) {
  // The file is named by variable and namespace, as efivars/BootCurrent-<namespace>.
  m.WriteFile("efivars/" + name + "-" + kEfiTestSpace, std::string("\x07\x00\x00\x00", 4) + data);
}

// An EFI load option: attributes, list length, the UTF-16 description with its NUL, the list.
std::string EfiLoadOption(const std::u16string& description, const std::string& list, bool withNul = true) {
  // Attribute bytes, then the list length in two bytes, low first; a 42-byte list gives 0x2A then
  // 0x00.
  std::string out("\x01\x00\x00\x00", 4);
  out += static_cast<char>(list.size() & 0xFF);
  out += static_cast<char>(list.size() >> 8);
  // Each UTF-16 unit is written low byte first.
  for (char16_t c : description) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  if (withNul) out += std::string(2, '\0');
  return out + list;
}

TEST(EfiFirmware, UefiTestTable) {
  // The last row is the third plus limited elevation: BootCurrent is there, yet the answer is
  // false, so the read failing under that elevation is not taken for UEFI, as a missing variable
  // is in the fourth row.
  const struct {
    const char* ini;
    bool bootCurrent;
    bool uefi;
  } cases[] = {
      {"[windows]\nFirmware=1\n", true, false},  // GetFirmwareType answers: no variable read
      {"[windows]\nFirmware=2\n", false, true},
      {"[windows]\nFirmware=UEFI\n[modules]\nkernel32.dll=\n", true, true},  // no GetFirmwareType: BootCurrent
      {"[windows]\nFirmware=UEFI\n[modules]\nkernel32.dll=\n", false, true},  // failing otherwise: UEFI
      {"[windows]\nFirmware=BIOS\n[modules]\nkernel32.dll=\n", true, false},  // ERROR_INVALID_FUNCTION
      {"[windows]\nFirmware=\n", true, true},  // GetFirmwareType fails: BootCurrent
      {"[windows]\nFirmware=UEFI\n[modules]\nkernel32.dll=\n[security]\nElevation=limited\n", true, false},
  };
  for (const auto& c : cases) {
    TempMachine m(c.ini);
    // The variable folder exists in every row, so a row without BootCurrent tests a missing
    // variable, not a missing folder.
    std::filesystem::create_directories(m.Root() / "efivars");
    if (c.bootCurrent) EfiPutVariable(m, "BootCurrent", std::string("\x01\x00", 2));
    EXPECT_EQ(IsUefiFirmware(), c.uefi) << c.ini << " BootCurrent " << c.bootCurrent;
  }
}

TEST(EfiFirmware, CurrentBootEntryFromItsLoadOption) {
  TempMachine m;
  // BootCurrent 0x000A picks the load option Boot000A, boot number 10.
  EfiPutVariable(m, "BootCurrent", std::string("\x0A\x00", 2));
  // An ACPI node, a GPT hard-drive node, then the end node.
  const std::string list = EfiNode(2, 1, 12) + EfiHardDriveNode(2) + kEfiEnd;
  EfiPutVariable(m, "Boot000A", EfiLoadOption(u"Windows Boot Manager", list));
  auto entry = GetCurrentEfiBootEntry();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->BootNumber, 10);
  EXPECT_EQ(entry->Description, L"Windows Boot Manager");
  EXPECT_TRUE(entry->HasPartition);
  EXPECT_EQ(std::memcmp(entry->PartitionGuid, kEfiTestGuid, 16), 0);
  EXPECT_EQ(entry->LoaderPath, L"\\EFI\\Microsoft\\Boot\\bootmgfw.efi");

  // An MBR entry: no partition, no loader path.
  EfiPutVariable(m, "Boot000A", EfiLoadOption(u"Legacy", EfiHardDriveNode(1) + kEfiEnd));
  entry = GetCurrentEfiBootEntry();
  ASSERT_TRUE(entry);
  EXPECT_FALSE(entry->HasPartition);
  EXPECT_TRUE(entry->LoaderPath.empty());

  // A list length beyond the bytes read: the walk stops at them.
  std::string cut = EfiLoadOption(u"Cut", EfiHardDriveNode(2));
  // "Cut" takes 6 bytes plus a 2-byte NUL after the 6-byte header, then the 42-byte list; dropping
  // 10 bytes leaves 32 list bytes against the 42 the length field still claims, so the hard-drive
  // node is not read.
  cut = cut.substr(0, cut.size() - 10);
  EfiPutVariable(m, "Boot000A", cut);
  entry = GetCurrentEfiBootEntry();
  ASSERT_TRUE(entry);
  EXPECT_FALSE(entry->HasPartition);

  // A description without its NUL stops at the end of the variable.
  EfiPutVariable(m, "Boot000A", EfiLoadOption(u"NoEnd", "", false));
  entry = GetCurrentEfiBootEntry();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Description, L"NoEnd");
  EXPECT_FALSE(entry->HasPartition);

  // Five bytes or fewer: nothing.
  EfiPutVariable(m, "Boot000A", std::string("\x01\x00\x00\x00\x00", 5));
  EXPECT_FALSE(GetCurrentEfiBootEntry());
  // A BootCurrent of the wrong size: nothing.
  EfiPutVariable(m, "BootCurrent", std::string("\x0A", 1));
  EXPECT_FALSE(GetEfiBootCurrent());
  EXPECT_FALSE(GetCurrentEfiBootEntry());
}

TEST(EfiFirmware, NoEntryOnBiosFirmware) {
  TempMachine m("[windows]\nFirmware=BIOS\n");
  EfiPutVariable(m, "BootCurrent", std::string("\x0A\x00", 2));
  EfiPutVariable(m, "Boot000A", EfiLoadOption(u"Windows Boot Manager", EfiHardDriveNode(2) + kEfiEnd));
  // Valid variables are present, so the missing entry comes from the BIOS firmware answer alone.
  EXPECT_FALSE(GetCurrentEfiBootEntry());
}

TEST(EfiFirmware, BootManagerAndStoreFilesOnARoot) {
  TempMachine m;
  std::wstring path;
  EXPECT_FALSE(HasEfiBootManager(L"C:\\"));
  EXPECT_FALSE(FindBcdStoreOnVolume(L"C:\\", path));
  m.WriteFile("drives/C/EFI/Microsoft/Boot/bootmgfw.efi", "MZ");
  std::filesystem::create_directories(m.DriveC() / "EFI" / "Microsoft" / "Boot" / "BCD");  // a folder is no store
  EXPECT_TRUE(HasEfiBootManager(L"C:\\"));
  EXPECT_FALSE(FindBcdStoreOnVolume(L"C:\\", path));
  EXPECT_TRUE(path.empty());
  std::filesystem::remove(m.DriveC() / "EFI" / "Microsoft" / "Boot" / "BCD");
  m.WriteFile("drives/C/EFI/Microsoft/Boot/BCD", "store");
  EXPECT_TRUE(FindBcdStoreOnVolume(L"C:\\", path));
  // The found path is built on the root given, in backslash form.
  EXPECT_EQ(path, L"C:\\EFI\\Microsoft\\Boot\\BCD");
}

}  // namespace
