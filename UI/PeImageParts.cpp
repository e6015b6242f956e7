#include "UI/PeImageParts.h"

#include "RUV/RUVUtil.h"
#include "Share/Log.h"
#include "Utility/CFileIni.h"
#include "Utility/TextConvert.h"
#include "Utility/UtilityFileSystem.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/KnownFolders.h"
#include "platform/fs/Resource.h"

namespace pe_image {

namespace {

void WriteWallpaper(int id, const std::wstring& path) {
  HRSRC found = platform::FindResourceW(nullptr, MAKEINTRESOURCEW(id), L"RESDATA");
  if (!found) return;
  HGLOBAL loaded = platform::LoadResource(nullptr, found);
  const void* bytes = loaded ? platform::LockResource(loaded) : nullptr;
  const DWORD size = platform::SizeofResource(nullptr, found);
  HANDLE file = platform::CreateFileW(path.c_str(), GENERIC_ALL, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  bool ok = bytes && file != INVALID_HANDLE_VALUE;
  DWORD written = 0;
  if (ok) ok = platform::WriteFile(file, bytes, size, &written, nullptr) && written == size;
  const DWORD error = ok ? 0 : platform::GetLastError();
  if (file != INVALID_HANDLE_VALUE) platform::CloseHandle(file);
  if (!ok) LOG_ERROR(L"复制PE背景图片资源失败：{}", error);
}

}  // namespace

std::wstring SevenZipBesideProgram() { return Utility::GetModuleDir() + L"\\7z.exe"; }

bool HasSevenZipBesideProgram() {
  const std::wstring path = SevenZipBesideProgram();
  return Utility::PathFileExistsNoRedirect(path) && !Utility::PathIsDirectoryNoRedirect(path);
}

std::wstring ProductSellId() {
  CFileIni ini;
  ini.SetFile(Utility::GetKnownFolderPath(FOLDERID_ProgramData, nullptr) + L"\\Sandpiper\\config.ini");
  ini.SetSection(L"App");
  std::wstring sid = ini.GetString(L"sid", L"001");
  return sid.empty() ? L"001" : sid;
}

SystemImageIdentifier MakeIdentifier(const SelectedSystemImageInfo& image, std::int32_t winPeRunType,
                                     std::int32_t chargePosition) {
  SystemImageIdentifier identifier;
  identifier.ArchType = RUVUtil::ParseArchType(image.image.arch);
  identifier.ImageIndex = image.image.mirror_index;
  identifier.SystemVersion = static_cast<std::uint32_t>(image.image.mirror_version);
  identifier.SystemFileType = RUVUtil::ParseSystemFileType(image.image.mirror_suffix);
  identifier.InstallSystemType = RUVUtil::ParseInstallSystemType(image.system_val);
  identifier.WinPERunType = winPeRunType;
  identifier.SystemDisplayName = Utf8ToWide(image.system_val);
  identifier.VersionDisplayName = Utf8ToWide(image.image.mirror_name);
  identifier.ImagePath = Utf8ToWide(image.image.mirror_md5 + "." + image.image.mirror_suffix);
  identifier.ProductSellID = ProductSellId();
  identifier.ChargePosition = chargePosition;
  return identifier;
}

std::wstring PeProgramSource(std::int32_t archType) {
  return Utility::GetModuleDir() + (archType == 2 ? L"\\x64" : L"\\x86") + L"\\KitewingAppPE.exe";
}

void WriteWallpapers(const std::wstring& folder) {
  WriteWallpaper(201, folder + L"\\img0.jpg");
  WriteWallpaper(202, folder + L"\\img1.jpg");
}

}  // namespace pe_image
