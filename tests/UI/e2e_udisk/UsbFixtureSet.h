#pragma once
// The files a whole USB-disk renew downloads, made at test time in a folder the maker-api
// stand-in serves: one catalogue image (a pattern file of 64 MiB by default, with its MD5), the
// PE archive (a 7z made by Debian's 7z holding pe\winpe.wim captured by wimlib-imagex with
// Windows\System32\pecmd.ini inside, our BIOS test loader as BOOTMGR and our EFI test program at
// EFI\BOOT\BOOTX64.EFI), the driver archives and lists, the Daemon files and the Windows 7
// hotfixes; with the "getOtherSourceV2" record of every resource key and the catalogue text that
// offers the image.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace e2e_udisk {

// What goes into the set: the builds' own boot programs and the image's size.
struct UsbFixtureInputs {
  std::filesystem::path biosLoader;  // loader.bin (reports "BOOT-OK" on the serial port)
  std::filesystem::path efiProgram;  // efi_marker.efi (reports "EFI-BOOT-OK")
  std::uint64_t imageBytes = 64ull << 20;
  // The image's catalogue facts.
  std::string systemVal = "win10";
  std::string arch = "amdx64";
};

struct UsbFixtureFile {
  std::string fileName;
  std::uint64_t size = 0;
  std::string md5;
};

struct UsbFixtureSet {
  std::filesystem::path folder;            // every file by its name
  std::map<std::string, UsbFixtureFile> byKey;  // resource key → file
  UsbFixtureFile image;                    // "win10_e2e.iso" on the server
  std::string peTreeListing;               // the PE archive's entries as 7z lists them

  // The "getOtherSourceV2" record of a key (CResourceInfoEndpoint::SetRecord); its URL under
  // `base` + "/files/".
  std::string RecordJson(const std::string& key, const std::string& base) const;
  // The catalogue: one family of one image, its URL `base` + "/mirror{sp}/<name>" (the P2SP
  // route put in place of "{sp}", nothing for the plain HTTP download).
  std::string CatalogueJson(const std::string& base, const UsbFixtureInputs& inputs) const {
    return CatalogueJsonFor(base, inputs, image);
  }
  // The same catalogue offering another image (one the server makes as it sends it, say).
  static std::string CatalogueJsonFor(const std::string& base, const UsbFixtureInputs& inputs,
                                      const UsbFixtureFile& offered);
};

// Makes the set in `folder` (created); throws std::runtime_error with a tool's output when a step
// fails.
UsbFixtureSet MakeUsbFixtureSet(const std::filesystem::path& folder, const UsbFixtureInputs& inputs);

// The PE image's start-up script as the archive carries it (UTF-16LE with its byte-order mark).
std::string FixturePecmdBytes();

}  // namespace e2e_udisk
