#pragma once
// The record of the identifier file, the hand-over to the PE-side program: which image file
// to install, the image inside it, its architecture, build and type, the kind of Windows, the
// kind of PE run, two display texts and the product's sales identifier.
//
// Its JSON form is one compact object with exactly twelve keys in ascending byte order
// ("ArchType", "ChargePosition", "Guid", "ImageIndex", "ImagePath", "InstallSystemType",
// "ProductSellID", "SystemDisplayName", "SystemFileType", "SystemVersion",
// "VersionDisplayName", "WinPERunType"), UTF-8 without blanks, integers in decimal.
#include <cstdint>
#include <string>

struct SystemImageIdentifier {
  std::wstring Guid;  // "{...}", 38 characters, new for every run
  std::int32_t ArchType = 0;  // 1 = 32-bit, 2 = 64-bit
  std::int32_t ImageIndex = 0;  // index of the image inside the image file
  std::uint32_t SystemVersion = 0;  // Windows build number of the image
  std::int32_t SystemFileType = 0;  // 1 = iso, 2 = esd
  std::int32_t InstallSystemType = 0;  // 1 = win7, 2 = win10, 3 = win11
  std::int32_t WinPERunType = 0;  // 1 = online renew, 2 = USB-disk renew
  std::wstring SystemDisplayName;  // the category's system_val
  std::wstring VersionDisplayName;  // the image's mirror_name
  std::wstring ImagePath;  // file name of the image file
  std::wstring ProductSellID;  // the sales channel ("sid" of [App] in config.ini, "001" when missing)
  std::int32_t ChargePosition = 1;

  // The compact JSON text (UTF-8). Every key is written, also for empty texts. Throws the JSON
  // library's error only for a text that is not valid Unicode.
  std::string ToJson() const;

  // Takes over the fields of a JSON text when it holds a complete and valid identifier. False
  // without any change when one of the eleven required keys ("ChargePosition" is optional) is
  // missing or the text is not a JSON object. The fields are then read in the order Guid,
  // ArchType, ImageIndex, SystemVersion, SystemFileType, InstallSystemType, WinPERunType,
  // SystemDisplayName, VersionDisplayName, ImagePath, ProductSellID, ChargePosition; an empty
  // JSON string gives the field's default ("0" for Guid, "001" for ProductSellID, "" else).
  // The first field that fails its check is reset (texts "", integers 0) and false is returned:
  // fields read before it keep their new values, those after it their old ones. A value of the
  // wrong JSON type (or a number its field cannot hold) also ends the reading with false, the
  // field keeping its old value. Checks: Guid 38 characters from "{" to "}", ArchType 1 or 2,
  // ImageIndex not 0, SystemVersion at least 7601, SystemFileType and InstallSystemType 1 to 3,
  // WinPERunType 1 or 2.
  bool FromJson(const std::string& utf8Json);
};
