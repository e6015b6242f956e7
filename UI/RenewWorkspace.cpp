/*
 * Implements the shared workspace rules: the workspace folder name on a drive, a directory test
 * that rejects reparse points, and the space need reduced by what earlier runs left, counted as
 * the sizes of the reusable whole or partial image and PE files.
 */
#include "UI/RenewWorkspace.h"

#include "UI/OnlineRenewDownload.h"
#include "Utility/TextConvert.h"
#include "Utility/UtilityFileSystem.h"
#include "platform/fs/FileApi.h"

namespace renew_workspace {

std::wstring FolderOn(wchar_t letter) {
  std::wstring folder(kFolderTemplate);
  // The template's first character, '#', becomes the drive letter.
  folder[0] = letter;
  return folder;
}

bool IsPlainDirectory(const std::wstring& path) {
  const DWORD a = platform::GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// No underflow: 3 GiB of leftovers gives 5 GiB, and 9 GiB gives 0.
std::uint64_t Need(std::uint64_t leftoverBytes) { return leftoverBytes >= kNeedBytes ? 0 : kNeedBytes - leftoverBytes; }

namespace {

// The size of the first of path + suffix that exists, else 0.
std::uint64_t FirstExistingSize(const std::wstring& path, std::initializer_list<const wchar_t*> suffixes) {
  // Suffixes are tried in order, so a whole file wins over its partial forms.
  for (const wchar_t* suffix : suffixes)
    if (Utility::PathFileExistsNoRedirect(path + suffix)) return Utility::GetFileSize(path + suffix);
  return 0;
}

}  // namespace

std::uint64_t LeftoverBytes(const std::wstring& workspace, const MirrorImageInfo& image,
                            const std::string& peFileName) {
  std::uint64_t total = 0;
  const std::string imageName = SystemImageCatalog::MakeImageFileName(image);
  if (!imageName.empty())
    total += FirstExistingSize(workspace + L"\\image\\" + Utf8ToWide(imageName), {L"", L".xltd", L".part"});
  if (online_renew::IsPlainResourceFileName(peFileName))
    total += FirstExistingSize(workspace + L"\\pe\\" + Utf8ToWide(peFileName), {L"", L".part"});
  return total;
}

}  // namespace renew_workspace
