#pragma once
// Where Windows keeps its well-known folders. Every getter is static, keeps no state and may
// run on any thread; a folder the shell cannot name gives an empty text. Results end in "\"
// except GetDocuments' fallback and GetDownloads. Nothing is created here.
#include <string>

class CSysSpecialFolder {
 public:
  CSysSpecialFolder() = default;
  virtual ~CSysSpecialFolder() = default;

  // The folder of a CSIDL value, with backslashes and one final "\".
  static std::wstring GetFolderPath(int csidl);
  static std::wstring GetCommonAppData();
  static std::wstring GetAppData();
  static std::wstring GetStartup();
  static std::wstring GetWindows();
  static std::wstring GetProfile();
  // CSIDL_PERSONAL; when that cannot be named, the profile folder followed by "Documents"
  // (without a final "\").
  static std::wstring GetDocuments();
  static std::wstring GetVideos();
  static std::wstring GetPictures();
  static std::wstring GetMusic();
  static std::wstring GetFonts();
  static std::wstring GetFavorites();
  static std::wstring GetDesktop();
  static std::wstring GetDesktopDirectory();
  static std::wstring GetCommonDesktop();
  static std::wstring GetCommonDesktopDirectory();
  static std::wstring GetRecent();
  static std::wstring GetPrograms();
  static std::wstring GetCommonPrograms();
  static std::wstring GetProgramFiles();
  // The Downloads known folder as the shell gives it (no final separator added).
  static std::wstring GetDownloads();
};
