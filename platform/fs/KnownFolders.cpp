/*
 * Maps folder names to paths and serves the Windows and shell calls that ask for system and user
 * folders. Each name is either set in the machine's "folders" settings or built from another
 * folder or from the system drive. A chain such as Temp, LocalAppData, Profile is therefore
 * resolved by recursion. An empty setting leaves a folder unnamed, and every folder built on it is
 * unnamed too. The shell calls turn a CSIDL or KNOWNFOLDERID into one of these names, optionally
 * create the folder, and copy the path out.
 */
#include "platform/fs/KnownFolders.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/core/Machine.h"
#include "platform/fs/PathMap.h"

namespace platform {

namespace fs {
namespace {

// The system drive letter with a colon and no separator, e.g. "C:".
std::wstring systemDrive() { return std::wstring(1, SystemDriveLetter()) + L":"; }

// A set value, or the default built from another folder (nothing when that one is unnamed).
std::optional<std::wstring> under(const std::wstring& name, const std::wstring& base, const wchar_t* rest) {
  if (auto v = Machine::Find(L"folders", name)) {
    if (v->empty()) return std::nullopt;
    return *v;
  }
  auto b = KnownFolderPath(base);
  if (!b) return std::nullopt;
  std::wstring out = *b;
  // A separator is added only when the base lacks one, so a base of "D:\" gives "D:\rest".
  if (!out.empty() && out.back() != L'\\' && out.back() != L'/') out += L'\\';
  return out + rest;
}

// Handles folders at a fixed place on the system drive: with drive C, ProgramData gives
// C:\ProgramData.
std::optional<std::wstring> onDrive(const std::wstring& name, const wchar_t* rest) {
  if (auto v = Machine::Find(L"folders", name)) {
    if (v->empty()) return std::nullopt;
    return *v;
  }
  return systemDrive() + L"\\" + rest;
}

}  // namespace

std::optional<std::wstring> KnownFolderPath(const std::wstring& name) {
  // The folded name is compared with upper-case spellings, while the calls below pass mixed-case
  // names such as "Profile". Names not listed give no path.
  const std::wstring n = FoldCase(name);
  if (n == L"WINDOWS") return onDrive(L"Windows", L"Windows");
  if (n == L"SYSTEM") return under(L"System", L"Windows", L"system32");
  if (n == L"SYSTEMX86") return under(L"SystemX86", L"Windows", L"SysWOW64");
  if (n == L"FONTS") return under(L"Fonts", L"Windows", L"Fonts");
  // Profile ends the chains of user folders. It is a setting, or else the system drive, Users and
  // the UserName value of the "windows" settings, with "User" when that value is not set.
  if (n == L"PROFILE") {
    if (auto v = Machine::Find(L"folders", L"Profile")) {
      if (v->empty()) return std::nullopt;
      return *v;
    }
    return systemDrive() + L"\\Users\\" + Machine::GetString(L"windows", L"UserName", L"User");
  }
  if (n == L"APPDATA") return under(L"AppData", L"Profile", L"AppData\\Roaming");
  if (n == L"LOCALAPPDATA") return under(L"LocalAppData", L"Profile", L"AppData\\Local");
  if (n == L"TEMP") return under(L"Temp", L"LocalAppData", L"Temp");
  if (n == L"COMMONAPPDATA") return onDrive(L"CommonAppData", L"ProgramData");
  if (n == L"DESKTOP") return under(L"Desktop", L"Profile", L"Desktop");
  if (n == L"DOCUMENTS") return under(L"Documents", L"Profile", L"Documents");
  if (n == L"DOWNLOADS") return under(L"Downloads", L"Profile", L"Downloads");
  if (n == L"MUSIC") return under(L"Music", L"Profile", L"Music");
  if (n == L"VIDEOS") return under(L"Videos", L"Profile", L"Videos");
  if (n == L"PICTURES") return under(L"Pictures", L"Profile", L"Pictures");
  if (n == L"FAVORITES") return under(L"Favorites", L"Profile", L"Favorites");
  // The start menu chain runs StartMenu, Programs, Startup. A setting for StartMenu therefore
  // moves all three, unless they have their own settings.
  if (n == L"STARTMENU") return under(L"StartMenu", L"AppData", L"Microsoft\\Windows\\Start Menu");
  if (n == L"PROGRAMS") return under(L"Programs", L"StartMenu", L"Programs");
  if (n == L"STARTUP") return under(L"Startup", L"Programs", L"Startup");
  if (n == L"RECENT") return under(L"Recent", L"AppData", L"Microsoft\\Windows\\Recent");
  if (n == L"SENDTO") return under(L"SendTo", L"AppData", L"Microsoft\\Windows\\SendTo");
  if (n == L"TEMPLATES") return under(L"Templates", L"AppData", L"Microsoft\\Windows\\Templates");
  if (n == L"COOKIES") return under(L"Cookies", L"LocalAppData", L"Microsoft\\Windows\\INetCookies");
  if (n == L"HISTORY") return under(L"History", L"LocalAppData", L"Microsoft\\Windows\\History");
  if (n == L"INTERNETCACHE") return under(L"InternetCache", L"LocalAppData", L"Microsoft\\Windows\\INetCache");
  if (n == L"COMMONSTARTMENU") return under(L"CommonStartMenu", L"CommonAppData", L"Microsoft\\Windows\\Start Menu");
  if (n == L"COMMONPROGRAMS") return under(L"CommonPrograms", L"CommonStartMenu", L"Programs");
  if (n == L"COMMONSTARTUP") return under(L"CommonStartup", L"CommonPrograms", L"Startup");
  if (n == L"COMMONDESKTOP") return onDrive(L"CommonDesktop", L"Users\\Public\\Desktop");
  if (n == L"COMMONDOCUMENTS") return onDrive(L"CommonDocuments", L"Users\\Public\\Documents");
  if (n == L"PROGRAMFILES") return onDrive(L"ProgramFiles", L"Program Files");
  if (n == L"PROGRAMFILESX86") return onDrive(L"ProgramFilesX86", L"Program Files (x86)");
  if (n == L"PROGRAMFILESCOMMON") return under(L"ProgramFilesCommon", L"ProgramFiles", L"Common Files");
  return std::nullopt;
}

}  // namespace fs

namespace {

// Flag bits in CSIDL_FLAG_MASK, such as CSIDL_FLAG_CREATE, are removed before matching.
// CSIDL_DESKTOP and CSIDL_DESKTOPDIRECTORY both give Desktop. Any other value gives nullptr, which
// the callers report as E_INVALIDARG.
const wchar_t* csidlName(int csidl) {
  switch (csidl & ~CSIDL_FLAG_MASK) {
    case CSIDL_DESKTOP: return L"Desktop";
    case CSIDL_DESKTOPDIRECTORY: return L"Desktop";
    case CSIDL_PROGRAMS: return L"Programs";
    case CSIDL_PERSONAL: return L"Documents";
    case CSIDL_FAVORITES: return L"Favorites";
    case CSIDL_STARTUP: return L"Startup";
    case CSIDL_RECENT: return L"Recent";
    case CSIDL_SENDTO: return L"SendTo";
    case CSIDL_STARTMENU: return L"StartMenu";
    case CSIDL_MYMUSIC: return L"Music";
    case CSIDL_MYVIDEO: return L"Videos";
    case CSIDL_MYPICTURES: return L"Pictures";
    case CSIDL_FONTS: return L"Fonts";
    case CSIDL_TEMPLATES: return L"Templates";
    case CSIDL_COMMON_STARTMENU: return L"CommonStartMenu";
    case CSIDL_COMMON_PROGRAMS: return L"CommonPrograms";
    case CSIDL_COMMON_STARTUP: return L"CommonStartup";
    case CSIDL_COMMON_DESKTOPDIRECTORY: return L"CommonDesktop";
    case CSIDL_APPDATA: return L"AppData";
    case CSIDL_LOCAL_APPDATA: return L"LocalAppData";
    case CSIDL_INTERNET_CACHE: return L"InternetCache";
    case CSIDL_COOKIES: return L"Cookies";
    case CSIDL_HISTORY: return L"History";
    case CSIDL_COMMON_APPDATA: return L"CommonAppData";
    case CSIDL_WINDOWS: return L"Windows";
    case CSIDL_SYSTEM: return L"System";
    case CSIDL_PROGRAM_FILES: return L"ProgramFiles";
    case CSIDL_PROFILE: return L"Profile";
    case CSIDL_SYSTEMX86: return L"SystemX86";
    case CSIDL_PROGRAM_FILESX86: return L"ProgramFilesX86";
    case CSIDL_PROGRAM_FILES_COMMON: return L"ProgramFilesCommon";
    case CSIDL_COMMON_DOCUMENTS: return L"CommonDocuments";
    default: return nullptr;
  }
}

// Only these ten ids are known; any other gives nullptr, which is reported as file not found.
const wchar_t* knownFolderName(const KNOWNFOLDERID& id) {
  if (id == FOLDERID_ProgramData) return L"CommonAppData";
  if (id == FOLDERID_Downloads) return L"Downloads";
  if (id == FOLDERID_Windows) return L"Windows";
  if (id == FOLDERID_System) return L"System";
  if (id == FOLDERID_RoamingAppData) return L"AppData";
  if (id == FOLDERID_LocalAppData) return L"LocalAppData";
  if (id == FOLDERID_Profile) return L"Profile";
  if (id == FOLDERID_Desktop) return L"Desktop";
  if (id == FOLDERID_Documents) return L"Documents";
  if (id == FOLDERID_ProgramFiles) return L"ProgramFiles";
  return nullptr;
}

// Parent folders are left to Resolve with kCreateFolders, and the last name is made here. An
// existing entry is accepted, and the final O_DIRECTORY open fails when that entry is not a
// folder. An empty last name, where the path resolves to a folder itself, skips mkdirat.
bool createFolder(const std::wstring& path) {
  auto loc = fs::Locate(path);
  fs::Resolved at;
  if (!loc || fs::Resolve(*loc, fs::kCreateFolders | fs::kFollowLast, at) != 0) return false;
  if (!at.name.empty() && ::mkdirat(at.folder.get(), at.name.c_str(), 0777) != 0 && errno != EEXIST) return false;
  fs::UniqueFd folder(fs::OpenResolved(at, O_PATH | O_DIRECTORY));
  return static_cast<bool>(folder);
}

// Uses the same size rule as the path calls; the Char parameter lets the ANSI call reuse it on
// bytes.
template <typename Char>
UINT copyOut(const std::basic_string<Char>& text, Char* buffer, UINT size) {
  if (!buffer || size < text.size() + 1) return static_cast<UINT>(text.size() + 1);
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return static_cast<UINT>(text.size());
}

// An unknown or unnamed folder fails with ERROR_PATH_NOT_FOUND and returns 0.
UINT folderOut(const wchar_t* name, wchar_t* buffer, UINT size) {
  auto p = fs::KnownFolderPath(name);
  if (!p) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  return copyOut(*p, buffer, size);
}

// Marks the start of each block SHGetSpecialFolderLocation builds; SHGetPathFromIDListW rejects
// blocks without it.
constexpr std::uint32_t kListMagic = 0x4C444950;  // "PIDL"

}  // namespace

UINT GetWindowsDirectoryW(wchar_t* buffer, UINT size) { return folderOut(L"Windows", buffer, size); }

UINT GetWindowsDirectoryA(char* buffer, UINT size) {
  auto p = fs::KnownFolderPath(L"Windows");
  if (!p) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  // The path is converted to ANSI bytes first, so sizes count bytes of the converted text, which
  // can differ from its wide length.
  return copyOut(codepage::WideToAnsiBytes(*p), buffer, size);
}

UINT GetSystemDirectoryW(wchar_t* buffer, UINT size) { return folderOut(L"System", buffer, size); }

DWORD GetTempPathW(DWORD bufferLength, wchar_t* buffer) {
  auto p = fs::KnownFolderPath(L"Temp");
  if (!p) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  std::wstring t = *p;
  if (t.empty() || (t.back() != L'\\' && t.back() != L'/')) t += L'\\';
  return copyOut(t, buffer, bufferLength);
}

HRESULT SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD, wchar_t* path) {
  // The path is cleared first, so every failure below leaves an empty string in a non-null buffer.
  if (path) path[0] = 0;
  const wchar_t* name = csidlName(csidl);
  if (!name || !path) return E_INVALIDARG;
  auto p = fs::KnownFolderPath(name);
  if (!p) return E_FAIL;
  // The caller's buffer is taken to hold MAX_PATH characters. A path that leaves no room for the
  // terminator fails before any folder is made.
  if (p->size() >= static_cast<std::size_t>(MAX_PATH)) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  // Creation happens only with CSIDL_FLAG_CREATE and before the copy, so a failed creation returns
  // no path.
  if ((csidl & CSIDL_FLAG_CREATE) && !createFolder(*p)) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  copyOut(*p, path, MAX_PATH);
  return S_OK;
}

BOOL SHGetSpecialFolderPathW(HWND owner, wchar_t* path, int csidl, BOOL create) {
  // The create flag becomes CSIDL_FLAG_CREATE, and any success HRESULT gives TRUE.
  return SUCCEEDED(SHGetFolderPathW(owner, csidl | (create ? CSIDL_FLAG_CREATE : 0), nullptr, SHGFP_TYPE_CURRENT, path));
}

HRESULT SHGetKnownFolderPath(const KNOWNFOLDERID& id, DWORD flags, HANDLE, wchar_t** path) {
  if (!path) return E_INVALIDARG;
  *path = nullptr;
  // *path stays null on every failure. On success the caller owns the copy, which comes from
  // CoTaskMemAlloc. Of the flags, only KF_FLAG_CREATE is looked at.
  const wchar_t* name = knownFolderName(id);
  if (!name) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  auto p = fs::KnownFolderPath(name);
  if (!p) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  if ((flags & KF_FLAG_CREATE) && !createFolder(*p)) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  auto* out = static_cast<wchar_t*>(CoTaskMemAlloc((p->size() + 1) * sizeof(wchar_t)));
  if (!out) return E_OUTOFMEMORY;
  std::copy(p->begin(), p->end(), out);
  out[p->size()] = 0;
  *path = out;
  return S_OK;
}

HRESULT SHGetSpecialFolderLocation(HWND, int csidl, PIDLIST_ABSOLUTE* list) {
  if (!list) return E_INVALIDARG;
  *list = nullptr;
  const wchar_t* name = csidlName(csidl);
  if (!name) return E_INVALIDARG;
  auto p = fs::KnownFolderPath(name);
  if (!p) return E_FAIL;
  // The block is the 4-byte marker followed by the path and its terminator, so C:\Windows (10
  // characters) takes 4 + 11 * sizeof(wchar_t) bytes. It is not a real item list; only
  // SHGetPathFromIDListW here reads it.
  const std::size_t bytes = sizeof(std::uint32_t) + (p->size() + 1) * sizeof(wchar_t);
  auto* block = static_cast<unsigned char*>(CoTaskMemAlloc(bytes));
  if (!block) return E_OUTOFMEMORY;
  std::memcpy(block, &kListMagic, sizeof kListMagic);
  auto* text = reinterpret_cast<wchar_t*>(block + sizeof(std::uint32_t));
  std::copy(p->begin(), p->end(), text);
  text[p->size()] = 0;
  *list = reinterpret_cast<PIDLIST_ABSOLUTE>(block);
  return S_OK;
}

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, wchar_t* path) {
  if (!list || !path) return FALSE;
  const auto* block = reinterpret_cast<const unsigned char*>(list);
  std::uint32_t magic = 0;
  // The marker is copied out with memcpy rather than read through a cast, so the block needs no
  // particular alignment.
  std::memcpy(&magic, block, sizeof magic);
  if (magic != kListMagic) {
    path[0] = 0;
    return FALSE;
  }
  std::wstring text(reinterpret_cast<const wchar_t*>(block + sizeof(std::uint32_t)));
  // A marked path too long for a MAX_PATH buffer gives an empty string and FALSE, just as an
  // unmarked list does.
  if (text.size() >= static_cast<std::size_t>(MAX_PATH)) {
    path[0] = 0;
    return FALSE;
  }
  copyOut(text, path, MAX_PATH);
  return TRUE;
}


}  // namespace platform
