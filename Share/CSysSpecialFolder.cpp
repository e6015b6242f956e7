/*
 * Maps shell folder ids to paths. GetFolderPath asks SHGetSpecialFolderPathW first, falls back to
 * SHGetFolderPathW, and normalizes what it gets. Most getters pass one CSIDL to it. GetDocuments
 * builds a path from the profile when its own lookup fails, and GetDownloads uses the known-folder
 * API instead.
 */
#include "Share/CSysSpecialFolder.h"

#include "Utility/PathText.h"
#include "Utility/UtilityFileSystem.h"
#include "platform/fs/KnownFolders.h"

std::wstring CSysSpecialFolder::GetFolderPath(int csidl) {
  wchar_t buf[264] = {};
  // FALSE means a missing folder is not created.
  if (!platform::SHGetSpecialFolderPathW(nullptr, buf, csidl, FALSE)) {
    // The buffer is cleared before the fallback query.
    buf[0] = 0;
    // The fallback returns an HRESULT. Only negative values count as failure, so S_FALSE (1) still
    // yields whatever the buffer holds.
    if (platform::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buf) < 0) return {};
  }
  std::wstring path(buf);
  NormalizeDirPath(path);
  return path;
}

std::wstring CSysSpecialFolder::GetCommonAppData() { return GetFolderPath(CSIDL_COMMON_APPDATA); }
std::wstring CSysSpecialFolder::GetAppData() { return GetFolderPath(CSIDL_APPDATA); }
std::wstring CSysSpecialFolder::GetStartup() { return GetFolderPath(CSIDL_STARTUP); }
std::wstring CSysSpecialFolder::GetWindows() { return GetFolderPath(CSIDL_WINDOWS); }
std::wstring CSysSpecialFolder::GetProfile() { return GetFolderPath(CSIDL_PROFILE); }

std::wstring CSysSpecialFolder::GetDocuments() {
  std::wstring documents = GetFolderPath(CSIDL_PERSONAL);
  if (!documents.empty()) return documents;
  std::wstring profile = GetProfile();
  if (profile.empty()) return {};
  return profile + L"Documents";
}

std::wstring CSysSpecialFolder::GetVideos() { return GetFolderPath(CSIDL_MYVIDEO); }
std::wstring CSysSpecialFolder::GetPictures() { return GetFolderPath(CSIDL_MYPICTURES); }
std::wstring CSysSpecialFolder::GetMusic() { return GetFolderPath(CSIDL_MYMUSIC); }
std::wstring CSysSpecialFolder::GetFonts() { return GetFolderPath(CSIDL_FONTS); }
std::wstring CSysSpecialFolder::GetFavorites() { return GetFolderPath(CSIDL_FAVORITES); }
std::wstring CSysSpecialFolder::GetDesktop() { return GetFolderPath(CSIDL_DESKTOP); }
std::wstring CSysSpecialFolder::GetDesktopDirectory() { return GetFolderPath(CSIDL_DESKTOPDIRECTORY); }
std::wstring CSysSpecialFolder::GetCommonDesktop() { return GetFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY); }
std::wstring CSysSpecialFolder::GetCommonDesktopDirectory() { return GetFolderPath(CSIDL_COMMON_DESKTOPDIRECTORY); }
std::wstring CSysSpecialFolder::GetRecent() { return GetFolderPath(CSIDL_RECENT); }
std::wstring CSysSpecialFolder::GetPrograms() { return GetFolderPath(CSIDL_PROGRAMS); }
std::wstring CSysSpecialFolder::GetCommonPrograms() { return GetFolderPath(CSIDL_COMMON_PROGRAMS); }
std::wstring CSysSpecialFolder::GetProgramFiles() { return GetFolderPath(CSIDL_PROGRAM_FILES); }

// Downloads has no CSIDL value, so it is looked up by its known-folder id.
std::wstring CSysSpecialFolder::GetDownloads() { return Utility::GetKnownFolderPath(FOLDERID_Downloads, nullptr); }
