#include "RUV/SystemImageIdentifier.h"

#include <cstdint>
#include <limits>

#include "Utility/CjNlohmannJson.h"
#include "Utility/TextConvert.h"

std::string SystemImageIdentifier::ToJson() const {
  CjNlohmannJson object(false);
  object.SetInt("ArchType", ArchType);
  object.SetInt("ChargePosition", ChargePosition);
  object.SetString("Guid", Guid);
  object.SetInt("ImageIndex", ImageIndex);
  object.SetString("ImagePath", ImagePath);
  object.SetInt("InstallSystemType", InstallSystemType);
  object.SetString("ProductSellID", ProductSellID);
  object.SetString("SystemDisplayName", SystemDisplayName);
  object.SetInt("SystemFileType", SystemFileType);
  // Builds above 2^31 - 1 are written as the signed 32-bit number; the reader takes both forms.
  object.SetInt("SystemVersion", static_cast<std::int32_t>(SystemVersion));
  object.SetString("VersionDisplayName", VersionDisplayName);
  object.SetInt("WinPERunType", WinPERunType);
  return WideToUtf8(object.ToString(-1));
}

namespace {

// The 32-bit pattern of a number written as a signed or an unsigned 32-bit value; anything
// larger is the JSON library's type error, as for the other integer keys.
std::uint32_t ReadUInt32(const CjNlohmannJson& object, const char* key) {
  const std::int64_t value = object.GetInt64(key, 0);
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::uint32_t>::max())
    throw nlohmann::json::type_error::create(302, "number does not fit 32 bits", nullptr);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(value));
}

}  // namespace

bool SystemImageIdentifier::FromJson(const std::string& utf8Json) {
  static const char* const kRequired[] = {"Guid",           "ArchType",          "ImageIndex",         "SystemVersion",
                                          "SystemFileType", "InstallSystemType", "WinPERunType",       "SystemDisplayName",
                                          "VersionDisplayName", "ImagePath",     "ProductSellID"};
  // A text that does not parse leaves an empty object; a top level that is not an object has
  // none of the keys.
  const CjNlohmannJson object(utf8Json, false);
  if (object.IsArray()) return false;
  for (const char* key : kRequired)
    if (!object.HasKey(key)) return false;

  try {
    Guid = object.GetString("Guid", std::wstring(L"0"));
    if (Guid.size() != 38 || Guid.front() != L'{' || Guid.back() != L'}') {
      Guid.clear();
      return false;
    }
    ArchType = object.GetInt("ArchType", 0);
    if (ArchType != 1 && ArchType != 2) {
      ArchType = 0;
      return false;
    }
    ImageIndex = object.GetInt("ImageIndex", 0);
    if (ImageIndex == 0) return false;
    SystemVersion = ReadUInt32(object, "SystemVersion");
    if (SystemVersion < 7601) {
      SystemVersion = 0;
      return false;
    }
    SystemFileType = object.GetInt("SystemFileType", 0);
    if (SystemFileType < 1 || SystemFileType > 3) {
      SystemFileType = 0;
      return false;
    }
    InstallSystemType = object.GetInt("InstallSystemType", 0);
    if (InstallSystemType < 1 || InstallSystemType > 3) {
      InstallSystemType = 0;
      return false;
    }
    WinPERunType = object.GetInt("WinPERunType", 0);
    if (WinPERunType < 1 || WinPERunType > 2) {
      WinPERunType = 0;
      return false;
    }
    SystemDisplayName = object.GetString("SystemDisplayName", std::wstring());
    VersionDisplayName = object.GetString("VersionDisplayName", std::wstring());
    ImagePath = object.GetString("ImagePath", std::wstring());
    ProductSellID = object.GetString("ProductSellID", std::wstring(L"001"));
    if (object.HasKey("ChargePosition")) ChargePosition = object.GetInt("ChargePosition", 1);
  } catch (...) {
    // A value of the wrong type (the wrapper throws the library's error) refuses the text.
    return false;
  }
  return true;
}
