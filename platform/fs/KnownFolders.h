#pragma once
// Standard folders of the machine: the Windows, system and temporary folders and the shell's
// special (CSIDL) and known (FOLDERID) folders. They live under the mapped system drive
// ([windows] SystemDrive, "C:" by default) and the user's profile folder
// "<system drive>\Users\<[windows] UserName, "User" by default>".
//
// Any folder can be set in machine.ini by its name (the names listed at KnownFolderPath):
//   [folders]
//   CommonAppData=C:\ProgramData
//   Documents=                 ; an empty value: the shell cannot name this folder
// A set value is handed out as written (forward slashes included). Folders derived from a set
// one (AppData from Profile, Temp from LocalAppData, System from Windows, ...) follow it.
// Nothing here creates a folder unless a create flag asks for it.
#include <optional>
#include <string>

#include "platform/core/Com.h"  // CoTaskMemAlloc, CoTaskMemFree
#include "platform/core/WinTypes.h"

// CSIDL values.
constexpr int CSIDL_DESKTOP = 0x0000;
constexpr int CSIDL_PROGRAMS = 0x0002;
constexpr int CSIDL_PERSONAL = 0x0005;
constexpr int CSIDL_FAVORITES = 0x0006;
constexpr int CSIDL_STARTUP = 0x0007;
constexpr int CSIDL_RECENT = 0x0008;
constexpr int CSIDL_SENDTO = 0x0009;
constexpr int CSIDL_STARTMENU = 0x000b;
constexpr int CSIDL_MYMUSIC = 0x000d;
constexpr int CSIDL_MYVIDEO = 0x000e;
constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
constexpr int CSIDL_FONTS = 0x0014;
constexpr int CSIDL_TEMPLATES = 0x0015;
constexpr int CSIDL_COMMON_STARTMENU = 0x0016;
constexpr int CSIDL_COMMON_PROGRAMS = 0x0017;
constexpr int CSIDL_COMMON_STARTUP = 0x0018;
constexpr int CSIDL_COMMON_DESKTOPDIRECTORY = 0x0019;
constexpr int CSIDL_APPDATA = 0x001a;
constexpr int CSIDL_LOCAL_APPDATA = 0x001c;
constexpr int CSIDL_INTERNET_CACHE = 0x0020;
constexpr int CSIDL_COOKIES = 0x0021;
constexpr int CSIDL_HISTORY = 0x0022;
constexpr int CSIDL_COMMON_APPDATA = 0x0023;
constexpr int CSIDL_WINDOWS = 0x0024;
constexpr int CSIDL_SYSTEM = 0x0025;
constexpr int CSIDL_PROGRAM_FILES = 0x0026;
constexpr int CSIDL_MYPICTURES = 0x0027;
constexpr int CSIDL_PROFILE = 0x0028;
constexpr int CSIDL_SYSTEMX86 = 0x0029;
constexpr int CSIDL_PROGRAM_FILESX86 = 0x002a;
constexpr int CSIDL_PROGRAM_FILES_COMMON = 0x002b;
constexpr int CSIDL_COMMON_DOCUMENTS = 0x002e;
constexpr int CSIDL_FLAG_DONT_VERIFY = 0x4000;
constexpr int CSIDL_FLAG_CREATE = 0x8000;
constexpr int CSIDL_FLAG_MASK = 0xFF00;

constexpr DWORD SHGFP_TYPE_CURRENT = 0;
constexpr DWORD SHGFP_TYPE_DEFAULT = 1;
constexpr DWORD KF_FLAG_CREATE = 0x00008000;

using KNOWNFOLDERID = GUID;
// Known-folder ids.
inline constexpr KNOWNFOLDERID FOLDERID_ProgramData = {0x62AB5D82, 0xFDC1, 0x4DC3, {0xA9, 0xDD, 0x07, 0x0D, 0x1D, 0x49, 0x5D, 0x97}};
inline constexpr KNOWNFOLDERID FOLDERID_Downloads = {0x374DE290, 0x123F, 0x4565, {0x91, 0x64, 0x39, 0xC4, 0x92, 0x5E, 0x46, 0x7B}};
inline constexpr KNOWNFOLDERID FOLDERID_Windows = {0xF38BF404, 0x1D43, 0x42F2, {0x93, 0x05, 0x67, 0xDE, 0x0B, 0x28, 0xFC, 0x23}};
inline constexpr KNOWNFOLDERID FOLDERID_System = {0x1AC14E77, 0x02E7, 0x4E5D, {0xB7, 0x44, 0x2E, 0xB1, 0xAE, 0x51, 0x98, 0xB7}};
inline constexpr KNOWNFOLDERID FOLDERID_RoamingAppData = {0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};
inline constexpr KNOWNFOLDERID FOLDERID_LocalAppData = {0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};
inline constexpr KNOWNFOLDERID FOLDERID_Profile = {0x5E6C858F, 0x0E22, 0x4760, {0x9A, 0xFE, 0xEA, 0x33, 0x17, 0xB6, 0x71, 0x73}};
inline constexpr KNOWNFOLDERID FOLDERID_Desktop = {0xB4BFCC3A, 0xDB2C, 0x424C, {0xB0, 0x29, 0x7F, 0xE9, 0x9A, 0x87, 0xC6, 0x41}};
inline constexpr KNOWNFOLDERID FOLDERID_Documents = {0xFDD39AD0, 0x238F, 0x46AF, {0xAD, 0xB4, 0x6C, 0x85, 0x48, 0x03, 0x69, 0xC7}};
inline constexpr KNOWNFOLDERID FOLDERID_ProgramFiles = {0x905E63B6, 0xC1BF, 0x494E, {0xB2, 0x9C, 0x65, 0xB7, 0x32, 0xD3, 0xD2, 0x1A}};

struct ITEMIDLIST;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;

namespace platform {

namespace fs {
// A folder by its setting name: Windows, System, SystemX86, Temp, Profile, AppData,
// LocalAppData, CommonAppData, Desktop, CommonDesktop, Documents, CommonDocuments, Downloads,
// Music, Videos, Pictures, Favorites, Recent, SendTo, Templates, StartMenu, Programs, Startup,
// CommonStartMenu, CommonPrograms, CommonStartup, Fonts, ProgramFiles, ProgramFilesX86,
// ProgramFilesCommon, Cookies, History, InternetCache. Nothing when the folder cannot be named.
std::optional<std::wstring> KnownFolderPath(const std::wstring& name);
}  // namespace fs

// "C:\Windows", "C:\Windows\system32", "C:\Users\User\AppData\Local\Temp\" (with its final
// backslash). Length without the NUL, or the size needed (with it) when the buffer is too
// small; 0 with a last error when the folder cannot be named.
UINT GetWindowsDirectoryW(wchar_t* buffer, UINT size);
UINT GetWindowsDirectoryA(char* buffer, UINT size);
UINT GetSystemDirectoryW(wchar_t* buffer, UINT size);
DWORD GetTempPathW(DWORD bufferLength, wchar_t* buffer);

// CSIDL folder into a MAX_PATH buffer: S_OK, E_INVALIDARG for an unknown CSIDL, E_FAIL when the
// folder cannot be named. CSIDL_FLAG_CREATE creates the folder with its parents.
HRESULT SHGetFolderPathW(HWND owner, int csidl, HANDLE token, DWORD flags, wchar_t* path);
BOOL SHGetSpecialFolderPathW(HWND owner, wchar_t* path, int csidl, BOOL create);
// Known folder as text that the caller releases with CoTaskMemFree (*path is null on failure).
HRESULT SHGetKnownFolderPath(const KNOWNFOLDERID& id, DWORD flags, HANDLE token, wchar_t** path);
// CSIDL folder as an item list released with CoTaskMemFree; SHGetPathFromIDListW gives its path
// (a MAX_PATH buffer).
HRESULT SHGetSpecialFolderLocation(HWND owner, int csidl, PIDLIST_ABSOLUTE* list);
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, wchar_t* path);

// The shell's allocator is the one of platform/core/Com.h.

}  // namespace platform
