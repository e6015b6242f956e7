/*
 * Supplies what a PE preparation places into an image's tree: the 7z.exe marker and PE-side
 * program paths next to the running module, the product sell id from an INI file, an identifier
 * record built from a selected image, and two writers that put files below a tree. Both writers
 * create their files only through the in-tree create call, which takes the tree and a relative
 * name rather than one joined path. CopyIntoTree streams an existing file in chunks.
 * WriteWallpapers dumps two embedded resources and attempts both even when the first is refused.
 */
#include "UI/PeImageParts.h"

#include <vector>

#include "RUV/RUVUtil.h"
#include "Share/Log.h"
#include "Utility/CFileIni.h"
#include "Utility/ScopeGuard.h"
#include "Utility/TextConvert.h"
#include "Utility/UtilityFileSystem.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/KnownFolders.h"
#include "platform/fs/Resource.h"

namespace pe_image {

namespace {

// False only when a link stopped the write.
bool WriteWallpaper(int id, const std::wstring& tree, const std::wstring& relative) {
  // A resource missing from the module counts as success: that picture is skipped without a log
  // line.
  HRSRC found = platform::FindResourceW(nullptr, MAKEINTRESOURCEW(id), L"RESDATA");
  if (!found) return true;
  HGLOBAL loaded = platform::LoadResource(nullptr, found);
  // The target file is created below even when the bytes could not be locked; ok is then false, so
  // the file stays empty and the failure is logged.
  const void* bytes = loaded ? platform::LockResource(loaded) : nullptr;
  const DWORD size = platform::SizeofResource(nullptr, found);
  HANDLE file = platform::CreateFileInTreeW(tree.c_str(), relative.c_str(), GENERIC_ALL, FILE_SHARE_WRITE,
                                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  bool ok = bytes && file != INVALID_HANDLE_VALUE;
  DWORD written = 0;
  if (ok) ok = platform::WriteFile(file, bytes, size, &written, nullptr) && written == size;
  // The error is read before CloseHandle can replace it; on success it stays 0, so the link check
  // below passes.
  const DWORD error = ok ? 0 : platform::GetLastError();
  if (file != INVALID_HANDLE_VALUE) platform::CloseHandle(file);
  if (!ok) LOG_ERROR(L"复制PE背景图片资源失败：{}", error);
  // Only a refused symbolic link fails the caller; any other failure, such as a short write, has
  // been logged and is passed over.
  return error != ERROR_STOPPED_ON_SYMLINK;
}

}  // namespace

std::wstring SevenZipBesideProgram() { return Utility::GetModuleDir() + L"\\7z.exe"; }

bool HasSevenZipBesideProgram() {
  const std::wstring path = SevenZipBesideProgram();
  // A folder named 7z.exe does not count as the marker.
  return Utility::PathFileExistsNoRedirect(path) && !Utility::PathIsDirectoryNoRedirect(path);
}

std::wstring ProductSellId() {
  CFileIni ini;
  ini.SetFile(Utility::GetKnownFolderPath(FOLDERID_ProgramData, nullptr) + L"\\Sandpiper\\config.ini");
  ini.SetSection(L"App");
  std::wstring sid = ini.GetString(L"sid", L"001");
  // A key that is present but empty falls back to "001", the same as a missing key.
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
  // The image file name joins the MD5 text and the suffix with a dot, e.g. MD5 text M and suffix
  // "wim" give "M.wim".
  identifier.ImagePath = Utf8ToWide(image.image.mirror_md5 + "." + image.image.mirror_suffix);
  identifier.ProductSellID = ProductSellId();
  identifier.ChargePosition = chargePosition;
  return identifier;
}

std::wstring PeProgramSource(std::int32_t archType) {
  // Only ArchType 2 picks x64; every other value, unknown ones included, picks x86.
  return Utility::GetModuleDir() + (archType == 2 ? L"\\x64" : L"\\x86") + L"\\KitewingAppPE.exe";
}

bool CopyIntoTree(const std::wstring& source, const std::wstring& tree, const std::wstring& relative) {
  HANDLE in = platform::CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  // The guard closes the source on every return below; the destination is closed by hand so that
  // its close result can join ok.
  ScopeGuard closeIn([in] { platform::CloseHandle(in); });
  HANDLE out = platform::CreateFileInTreeW(tree.c_str(), relative.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL);
  if (out == INVALID_HANDLE_VALUE) return false;
  std::vector<char> buffer(1 << 16);
  bool ok = true;
  // The loop ends on a failed read, a zero-byte read (end of file), or a failed or short write.
  for (DWORD got = 0; ok;) {
    ok = platform::ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) != FALSE;
    if (!ok || got == 0) break;
    DWORD put = 0;
    ok = platform::WriteFile(out, buffer.data(), got, &put, nullptr) && put == got;
  }
  // The read or write error is kept across the close and restored, so the caller's GetLastError
  // reports it; when only the close fails, the close's own last error remains.
  const DWORD error = ok ? ERROR_SUCCESS : platform::GetLastError();
  ok = platform::CloseHandle(out) && ok;
  if (error != ERROR_SUCCESS) platform::SetLastError(error);
  return ok;
}

bool WriteWallpapers(const std::wstring& tree) {
  const std::wstring folder = std::wstring(kWallpaperFolder) + L"\\";
  const bool first = WriteWallpaper(201, tree, folder + L"img0.jpg");
  // first is computed before this call, so the second picture is written even when the first was
  // refused.
  return WriteWallpaper(202, tree, folder + L"img1.jpg") && first;
}

}  // namespace pe_image
