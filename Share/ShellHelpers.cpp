/*
 * Gathers free-standing helpers: locating the executable's folder and the user's special folders,
 * checking and gaining administrator rights, bringing a running instance or a window to the front,
 * reading the primary monitor and display scale, extracting resources and tidying files, picking
 * output names that do not yet exist, formatting UTC time texts and converting text. The only
 * changing state kept between calls lives in function-local statics: the single-instance mutex
 * handle, the cached display scale, the sequence counter and the lock of MakeUniqueConvertPath.
 */
#include "Share/ShellHelpers.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "Share/UtilityNetwork.h"
#include "Utility/Format.h"
#include "Utility/ScopeGuard.h"
#include "Utility/TextConvert.h"
#include "platform/core/Clock.h"
#include "platform/core/Com.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/core/Machine.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/KnownFolders.h"
#include "platform/module/Module.h"
#include "platform/fs/Resource.h"
#include "platform/fs/Volume.h"
#include "platform/ipc/Mutex.h"
#include "platform/process/ShellExecute.h"
#include "platform/process/Token.h"
#include "platform/window/Window.h"

namespace {

// Takes the executable's full path (cut at MAX_PATH) and drops the last backslash and the file
// name; a path without a backslash is returned whole.
std::wstring exeDirectory() {
  wchar_t path[MAX_PATH] = {};
  platform::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring text = path;
  const std::size_t cut = text.rfind(L'\\');
  return cut == std::wstring::npos ? text : text.substr(0, cut);
}

// Resolves a CSIDL folder to a file-system path; any failure, including a folder with no
// file-system path, yields an empty string. The guard frees the ID list on every return after it
// is obtained.
std::wstring specialFolder(int csidl) {
  PIDLIST_ABSOLUTE list = nullptr;
  if (FAILED(platform::SHGetSpecialFolderLocation(nullptr, csidl, &list)) || !list) return {};
  ScopeGuard free([list] { platform::CoTaskMemFree(list); });
  wchar_t path[MAX_PATH] = {};
  if (!platform::SHGetPathFromIDListW(list, path)) return {};
  return path;
}

std::tm utcNow(int shiftHours = 0) {
  // The shift is added before conversion, so gmtime_r yields the fields of UTC plus that many
  // hours; utcNow(8) gives the UTC+8 wall clock.
  const auto now = platform::Clock().SystemNow() + std::chrono::hours(shiftHours);
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

// The candidates of the unique names: 0 the path, 1 title + suffix, n >= 2 with "(n - 2)".
std::wstring uniqueCandidate(const std::wstring& path, const std::wstring& suffix, int n) {
  // For C:\v\a.mp4 and suffix _convert: n 1 gives C:\v\a_convert.mp4, n 2 C:\v\a_convert(0).mp4, n
  // 3 C:\v\a_convert(1).mp4. With an empty suffix n 1 rebuilds the path itself, which still
  // exists, so the search moves on to a(0).mp4.
  if (n == 0) return path;
  const std::wstring folder = GetFolderWithSeparator(path);
  const std::wstring title = GetFileTitle(path);
  // A name without an extension keeps having none (the extension text would be the whole path).
  const std::wstring name = path.substr(folder.size());
  const std::wstring extension = name.find(L'.') == std::wstring::npos ? L"" : L"." + GetExtensionText(path);
  std::wstring candidate = folder + title + suffix;
  if (n >= 2) candidate += FormatWString(L"(%d)", n - 2);
  return candidate + extension;
}

std::wstring firstFreeName(const std::wstring& path, const std::wstring& suffix) {
  std::wstring candidate = path;
  // Tries candidates 0, 1, 2 and on until one names nothing existing, or stops at INT_MAX and
  // returns that candidate whether or not it exists.
  for (int n = 0; platform::PathFileExistsW(candidate.c_str()) && n < INT_MAX;) candidate = uniqueCandidate(path, suffix, ++n);
  return candidate;
}

}  // namespace

// ---- Program folder and working directory ---------------------------------------------------

std::wstring GetExeDirectory() { return exeDirectory(); }

void GetExeDirectoryBuf(wchar_t (&buffer)[MAX_PATH]) {
  const std::wstring folder = exeDirectory();
  // Folders longer than MAX_PATH - 1 characters are cut so the NUL always fits.
  const std::size_t n = std::min<std::size_t>(folder.size(), MAX_PATH - 1);
  std::copy(folder.begin(), folder.begin() + static_cast<std::ptrdiff_t>(n), buffer);
  buffer[n] = L'\0';
}

// The separator is appended to the folder exeDirectory returns; the result is the BOOL of the
// directory change.
BOOL SetCurrentDirToExe() { return platform::SetCurrentDirectoryW((exeDirectory() + L"\\").c_str()); }

// Ends with a separator; when the local application-data folder cannot be found the result is just
// \Sandpiper\.
std::wstring GetAppDataFolder() { return GetLocalAppDataFolder() + L"\\" + L"Sandpiper" + L"\\"; }

// A failed directory change is ignored.
void SetCurrentDirToAppData() { platform::SetCurrentDirectoryW(GetAppDataFolder().c_str()); }

std::wstring GetLocalAppDataFolder() { return specialFolder(CSIDL_LOCAL_APPDATA); }
std::wstring GetMyVideosFolder() { return specialFolder(CSIDL_MYVIDEO); }

void GetDesktopFolder(wchar_t (&buffer)[MAX_PATH]) {
  const std::wstring folder = specialFolder(CSIDL_DESKTOP);
  if (folder.empty()) return;  // the buffer stays untouched
  const std::size_t n = std::min<std::size_t>(folder.size(), MAX_PATH - 1);
  std::copy(folder.begin(), folder.begin() + static_cast<std::ptrdiff_t>(n), buffer);
  buffer[n] = L'\0';
}

// ---- Elevation and rights -------------------------------------------------------------------

bool IsAdminGroupMember() {
  HANDLE token = nullptr;
  if (!platform::OpenProcessToken(platform::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  ScopeGuard close([token] { platform::CloseHandle(token); });
  // TokenGroups must fit in 1024 bytes; a longer group list makes GetTokenInformation fail and the
  // answer is false. The alignment lets the buffer be read as TOKEN_GROUPS.
  alignas(8) BYTE buffer[1024] = {};
  DWORD size = 0;
  if (!platform::GetTokenInformation(token, TokenGroups, buffer, sizeof buffer, &size)) return false;
  PSID admins = nullptr;
  // Builds the SID of the built-in Administrators alias (NT authority, builtin domain, admins RID)
  // to compare against.
  if (!platform::AllocateAndInitializeSid(&SECURITY_NT_AUTHORITY_VALUE, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                          DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &admins))
    return false;
  ScopeGuard freeSid([admins] { platform::FreeSid(admins); });
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer);
  // Entries are compared regardless of their attributes, so a group present only for deny still
  // counts as membership.
  const auto* entries = reinterpret_cast<const SID_AND_ATTRIBUTES*>(buffer + offsetof(TOKEN_GROUPS, Groups));
  for (DWORD i = 0; i < groups->GroupCount; ++i)
    if (platform::EqualSid(entries[i].Sid, admins)) return true;
  return false;
}

bool RelaunchElevated() {
  // Already an administrator: nothing is started and false is returned.
  if (platform::IsUserAnAdmin()) return false;
  wchar_t path[MAX_PATH] = {};
  platform::GetModuleFileNameW(nullptr, path, MAX_PATH);
  // The runas verb starts an elevated copy of this executable with no arguments; the result is not
  // checked, so true only means the attempt was made.
  platform::ShellExecuteW(nullptr, L"runas", path, L"", L"", SW_SHOWNORMAL);
  return true;
}

// ---- Windows and instances ------------------------------------------------------------------

bool ActivateOtherInstance(const std::wstring& windowTitle) {
  // The handle stays open for the process's life: it is what marks this instance.
  static HANDLE mutex = nullptr;
  // GetLastError is read right after creation: ERROR_ALREADY_EXISTS means a mutex of this name
  // already existed, even though a handle is returned.
  HANDLE created = platform::CreateMutexW(nullptr, FALSE, L"Sandpiper.exe");
  const DWORD error = platform::GetLastError();
  if (created) {
    // A later call in the same process closes its extra handle so only the first stays in the
    // static.
    if (mutex)
      platform::CloseHandle(created);
    else
      mutex = created;
  }
  // Any other result, including a failed creation, answers false. A repeat call in this process
  // sees its own mutex and takes the activation path.
  if (error != ERROR_ALREADY_EXISTS) return false;
  // The window is looked up by class CMainDlg and the exact given title.
  HWND window = platform::FindWindowW(L"CMainDlg", windowTitle.c_str());
  platform::SetForegroundWindow(window);
  platform::ShowWindow(window, SW_SHOW);
  constexpr UINT kNoOwnerZOrder = 0x0200;  // SWP_NOOWNERZORDER
  platform::SetWindowPos(window, nullptr, 0, 0, 0, 0, kNoOwnerZOrder | SWP_NOMOVE | SWP_NOSIZE);
  return true;
}

int ActivateWindow(HWND window) {
  if (!platform::IsWindow(window)) return 0;
  // A minimised window is restored through its own system-command handling before being shown.
  if (platform::IsIconic(window)) platform::SendMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
  platform::ShowWindow(window, SW_SHOW);
  platform::SetForegroundWindow(window);  // stands for SetActiveWindow on this machine
  platform::SetFocus(window);
  // Setting and then clearing topmost lifts the window to the top of the z-order without leaving
  // it always on top.
  platform::SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  platform::SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  platform::SetForegroundWindow(window);
  return 1;
}

void SetTaskbarButton(HWND, bool) {
  // {56FDF344-FD6D-11D0-958A-006097C9A090}: the shell's task-bar list.
  static const CLSID taskbarList = {0x56FDF344, 0xFD6D, 0x11D0, {0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90}};
  // {56FDF342-FD6D-11D0-958A-006097C9A090}
  static const IID taskbarListIid = {0x56FDF342, 0xFD6D, 0x11D0, {0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90}};
  IUnknown* list = nullptr;
  if (FAILED(platform::CoCreateInstance(taskbarList, nullptr, CLSCTX_INPROC_SERVER, taskbarListIid,
                                        reinterpret_cast<void**>(&list))) ||
      !list)
    return;  // no task bar on this machine: the object is never offered
  list->Release();
}

// ---- Monitors and scale ---------------------------------------------------------------------

std::vector<MONITORINFO> GetMonitorInfos() {
  // This machine has one monitor, the primary one.
  std::vector<MONITORINFO> monitors;
  // The null window yields the primary monitor through MONITOR_DEFAULTTOPRIMARY; if its
  // information cannot be read the list is empty and GetMonitorCount gives 0.
  HMONITOR monitor = platform::MonitorFromWindow(nullptr, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (monitor && platform::GetMonitorInfoW(monitor, &info)) monitors.push_back(info);
  return monitors;
}

int GetMonitorCount() { return static_cast<int>(GetMonitorInfos().size()); }

namespace {
struct DpiScale {
  double x, y;
};
const DpiScale& dpiScale() {
  // Computed once on the first call and kept for the process's life; a setting of 144 gives 1.5,
  // the default 96 gives 1.0.
  static const DpiScale scale{static_cast<double>(platform::Machine::GetInt(L"display", L"DpiX", 96)) / 96.0,
                              static_cast<double>(platform::Machine::GetInt(L"display", L"DpiY", 96)) / 96.0};
  return scale;
}
}  // namespace

double GetDpiScaleX() { return dpiScale().x; }
double GetDpiScaleY() { return dpiScale().y; }

void FitSizeInBox(double& width, double& height) {
  // Shrinks the size into a 395 by 295 box keeping height/width. For 800 by 600 (r 0.75) the
  // height step gives 393.33 by 295, already inside. For 1000 by 100 (r 0.1) only the width step
  // runs: 395 by 39.5. Sizes already inside are left alone; smaller ones are never enlarged.
  constexpr double kWidth = 395, kHeight = 295;
  if (width <= 0) return;  // no aspect ratio to keep
  const double r = height / width;
  if (height >= kHeight) {
    width = kHeight / r;
    height = kHeight;
    if (width > kWidth) {
      width = kWidth;
      height = kWidth * r;
    }
  }
  if (width >= kWidth) {
    if (kWidth * r < kHeight) {
      width = kWidth;
      height = kWidth * r;
    } else {
      width = kHeight / r;
      height = kHeight;
    }
  }
}

// ---- Files and resources --------------------------------------------------------------------

bool ExtractResourceToFile(int id, const wchar_t* type, const std::wstring& path) {
  HRSRC resource = platform::FindResourceW(nullptr, MAKEINTRESOURCEW(id), type);
  if (!resource) return false;
  HGLOBAL loaded = platform::LoadResource(nullptr, resource);
  if (!loaded) return false;
  ScopeGuard free([loaded] { platform::FreeResource(loaded); });
  const void* bytes = platform::LockResource(loaded);
  const DWORD size = platform::SizeofResource(nullptr, resource);
  // CREATE_ALWAYS replaces any existing file at the path.
  HANDLE file = platform::CreateFileW(path.c_str(), GENERIC_ALL, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = platform::WriteFile(file, bytes, size, &written, nullptr);
  platform::CloseHandle(file);
  // Success needs every byte written; an empty resource writes nothing and still succeeds.
  return ok && written == size;
}

bool DeleteFilesInFolder(const std::wstring& folder) {
  WIN32_FIND_DATAW data{};
  // The folder text must already end in a separator, since the pattern and each file name are
  // appended directly.
  HANDLE find = platform::FindFirstFileW((folder + L"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return true;
  do {
    // Subfolders, including . and .., are skipped; failed deletions are ignored and the result is
    // true in every case, also when nothing matches.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      platform::DeleteFileW((folder + data.cFileName).c_str());
  } while (platform::FindNextFileW(find, &data));
  platform::FindClose(find);
  return true;
}

DWORD GetFileSizeLow(const std::wstring& path) {
  WIN32_FIND_DATAW data{};
  HANDLE find = platform::FindFirstFileW(path.c_str(), &data);
  // Only the low 32 bits of the size: a missing file and an empty file both give 0, and files of 4
  // GiB or more report only the low part.
  if (find == INVALID_HANDLE_VALUE) return 0;
  platform::FindClose(find);
  return data.nFileSizeLow;
}

ULONGLONG GetFreeBytesAvailable(const std::wstring& path) {
  ULARGE_INTEGER available{};
  // Bytes available to the calling user, which quotas can make smaller than the disk's total free
  // space; 0 on failure.
  if (!platform::GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) return 0;
  return available.QuadPart;
}

std::wstring GetExtensionText(const std::wstring& path) {
  const std::size_t dot = path.rfind(L'.');
  // No dot returns the whole path. The dot is searched in the whole path, so C:\a.b\c gives b\c.
  return dot == std::wstring::npos ? path : path.substr(dot + 1);
}

std::wstring GetFileTitle(const std::wstring& path) {
  const std::size_t slash = path.rfind(L'\\');
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind(L'.');
  // Only the last dot is cut: a.tar.gz gives a.tar, and a name starting with a dot gives an empty
  // title.
  if (dot != std::wstring::npos) name.resize(dot);
  return name;
}

std::wstring GetFolderWithSeparator(const std::wstring& path) {
  const std::size_t slash = path.rfind(L'\\');
  // Keeps the trailing separator so a name can be appended directly; empty when the path has none.
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// ---- Unique output names --------------------------------------------------------------------

std::wstring MakeUniqueConvertPath(const std::wstring& path, bool addSuffix) {
  static std::mutex lock;
  // The lock plus the empty file created below make picking and reserving the name one step, so a
  // concurrent or later call finds it taken and moves on.
  std::lock_guard guard(lock);
  const std::wstring candidate = firstFreeName(path, addSuffix ? L"_convert" : L"");
  // A failure to create the file is ignored and the name is returned anyway.
  if (std::FILE* f = platform::_wfopen(candidate.c_str(), L"wb")) std::fclose(f);
  return candidate;
}

std::wstring MakeUniqueAudioPath(const std::wstring& path, bool addSuffix) {
  // Unlike MakeUniqueConvertPath this takes no lock and creates no file.
  return firstFreeName(path, addSuffix ? L"_sdAudio" : L"");
}

// ---- Time texts -----------------------------------------------------------------------------

std::wstring GetUtcDateText() {
  const std::tm t = utcNow();
  return FormatWString(L"%04d / %02d / %02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

std::wstring GetUtcPlus8StampText() {
  const std::tm t = utcNow(8);
  return FormatWString(L"%04d-%02d-%02d-%02d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                       t.tm_min, t.tm_sec);
}

std::int64_t GetUtcTimeNumber() {
  const std::tm t = utcNow();
  // Packs the UTC time as the decimal digits YYMMDDhhmmss, the year reduced to its last two
  // digits.
  return static_cast<std::int64_t>((t.tm_year + 1900) % 100) * 10000000000LL +
         static_cast<std::int64_t>(t.tm_mon + 1) * 100000000LL + static_cast<std::int64_t>(t.tm_mday) * 1000000LL +
         static_cast<std::int64_t>(t.tm_hour) * 10000LL + static_cast<std::int64_t>(t.tm_min) * 100LL + t.tm_sec;
}

std::wstring NextSequenceText() {
  static std::atomic<std::int64_t> counter{0};
  // Process-wide and atomic: 0 on the first call, then 1, 2 and on across all threads.
  return std::to_wstring(counter.fetch_add(1));
}

// ---- Text -----------------------------------------------------------------------------------

void StringReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  if (what.empty()) return;
  // The search resumes after the inserted text, so a replacement containing the searched text is
  // not replaced again.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

void AsciiToLowerInPlace(std::wstring& text) {
  for (wchar_t& c : text)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + 32);
}

bool StripQuotes(std::wstring& text) {
  if (text.empty()) return false;
  // Drops the last quote and everything after it, then the first character whatever it is: "abc"
  // gives abc and true; "" gives empty and false; x"y gives empty and false.
  const std::size_t last = text.rfind(L'"');
  if (last == std::wstring::npos) return false;
  text.resize(last);
  if (!text.empty()) text.erase(0, 1);
  return !text.empty();
}

std::string WideToOemA(const std::wstring& text) { return WideToOem(text); }
std::string WideToUtf8A(const std::wstring& text) { return WideToUtf8(text); }
std::wstring Utf8ToWideS(const std::string& text) { return Utf8ToWide(text); }

// ---- Network --------------------------------------------------------------------------------

bool IsNetworkListConnected() {
  // S_FALSE, returned when COM is already set up on this thread, also counts as success and is
  // balanced by the uninitialise; a failure such as a different threading mode skips it.
  const bool initialised = SUCCEEDED(platform::CoInitialize(nullptr));
  ScopeGuard uninit([initialised] {
    if (initialised) platform::CoUninitialize();
  });
  return Utility::NetworkListConnectedToInternet();
}
