/*
 * Wide-text path helpers built on the shell path functions and a few Win32 queries, with no state
 * shared between calls. Separators are rewritten by NormalizeSlashes and ToForwardSlashes, and
 * folder form comes from NormalizeDirPath. Splitting functions such as SplitFullPath and
 * ChangeFileExtension first build the full path with GetFullPathNormalized and then cut it into
 * pieces. The shell's in-place functions are handed a zero-terminated writable copy made by
 * buffer, so the caller's text stays as it was. Queries on the file system read the path as given.
 */
#include "Utility/PathText.h"

#include <cwctype>
#include <stdexcept>
#include <vector>

#include "Utility/UtilityText.h"
#include "Utility/StringUtil.h"
#include "Utility/TextConvert.h"
#include "Utility/WindowHelpers.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/KnownFolders.h"
#include "platform/fs/ShellPath.h"
#include "platform/module/Module.h"

namespace {

bool isSep(wchar_t c) { return c == L'\\' || c == L'/'; }

// A writable copy of a text for the shell's in-place path functions.
std::vector<wchar_t> buffer(const std::wstring& text) {
  std::vector<wchar_t> b(text.begin(), text.end());
  b.push_back(0);
  return b;
}

}  // namespace

// ---- Separators ---------------------------------------------------------------------------

void NormalizeSlashes(std::wstring& path) {
  // start skips a leading pair of backslashes, so in "\\srv/share" only the '/' after index 2 is
  // turned, giving "\\srv\share".
  std::size_t start = (path.size() > 2 && path[0] == L'\\' && path[1] == L'\\') ? 2 : 0;
  // The explicit form of a host path ("\\?\/usr\share") keeps the '/' that marks it.
  if (path.rfind(L"\\\\?\\/", 0) == 0) start = 5;
  for (std::size_t i = start; i < path.size(); ++i)
    if (path[i] == L'/') path[i] = L'\\';
}

void AppendSlash(std::wstring& path) {
  // The added separator is '/', not '\'. Callers that want backslashes run NormalizeSlashes
  // afterwards, as NormalizeDirPath does. An empty path gets nothing, so the folder form of "" is
  // "".
  if (!path.empty() && !isSep(path.back())) path += L'/';
}

void NormalizeDirPath(std::wstring& path) {
  // The order matters: the '/' added by AppendSlash is turned into '\' by the following
  // NormalizeSlashes, so "C:\a" becomes "C:\a\".
  AppendSlash(path);
  NormalizeSlashes(path);
}

std::wstring ToForwardSlashes(const std::wstring& path) {
  std::wstring out = path;
  // Same leading-pair rule as NormalizeSlashes, so "\\srv\share\x" becomes "\\srv/share/x". The
  // host form "\\?\/" is given no special treatment here.
  std::size_t start = (out.size() > 2 && out[0] == L'\\' && out[1] == L'\\') ? 2 : 0;
  for (std::size_t i = start; i < out.size(); ++i)
    if (out[i] == L'\\') out[i] = L'/';
  return out;
}

std::wstring StripTrailingSeparator(std::wstring& path) {
  // Only one separator goes: "C:\a\\" becomes "C:\a\" and "C:\" becomes "C:". The path changes in
  // place and the return is a copy of it.
  if (!path.empty() && isSep(path.back())) path.pop_back();
  return path;
}

// ---- Comparison ---------------------------------------------------------------------------

std::wstring NormalizePathForCompare(const std::wstring& path) {
  std::wstring p = path;
  NormalizeSlashes(p);
  // Lower case is applied before the separator is stripped, so the comparison ignores case.
  p = ToLowerW(p);
  return StripTrailingSeparator(p);
}

bool IsSamePath(const std::wstring& a, const std::wstring& b) {
  std::wstring x = NormalizePathForCompare(a), y = NormalizePathForCompare(b);
  // "/" and "\" are both empty after stripping, so texts that are only a separator never compare
  // equal.
  if (x.empty() || y.empty()) return false;
  return x == y;
}

// ---- Joining and splitting ----------------------------------------------------------------

bool PathAppendName(const std::wstring& name, const std::wstring& affix, int mode, std::wstring& out) {
  try {
    std::wstring n = name;
    while (!n.empty() && n.back() == L'\\') n.pop_back();
    while (!n.empty() && n.back() == L'/') n.pop_back();
    // The mode is checked after stripping. Its number goes into the message, which the catch below
    // turns into the text of out.
    if (mode < 0 || mode > 2)
      throw std::runtime_error(WideToAnsi(L"未知路径操作类型:" + std::to_wstring(mode)));
    std::wstring full;
    // An empty name stands for the current folder ("."). GetFullPath returns true with an empty
    // text when the full form exceeds MAX_PATH, hence the extra empty check.
    if (!GetFullPath(n.empty() ? L"." : n.c_str(), full) || full.empty())
      throw std::runtime_error("path too long");
    // The cut is made at the last '/' after conversion, so either separator in the input divides
    // components. A leading "\\" pair stays part of the parent.
    std::wstring generic = ToForwardSlashes(full);
    std::size_t cut = generic.find_last_of(L'/');
    std::wstring parent = cut == std::wstring::npos ? std::wstring() : generic.substr(0, cut);
    std::wstring file = cut == std::wstring::npos ? generic : generic.substr(cut + 1);
    std::wstring stem = file, ext;
    std::size_t dot = file.find_last_of(L'.');
    // The last dot starts the extension unless it is the first character (".config" stays a stem)
    // or the name is "..". Trace "C:\data\img.wim", "_old", 1: parent "C:/data", file "img.wim",
    // dot 3, stem "img", ext ".wim", newStem "img_old".
    if (dot != std::wstring::npos && dot > 0 && file != L"..") {
      stem = file.substr(0, dot);
      ext = file.substr(dot);
    }
    std::wstring newStem = mode == 0 ? affix + stem : mode == 1 ? stem + affix : affix + stem + affix;
    // The parent is rejoined with '/', so the result uses forward slashes throughout, apart from a
    // leading "\\" pair.
    out = parent + L"/" + newStem + ext;
    return true;
  } catch (const std::exception& e) {
    // Every failure ends here. out then holds an error text with this prefix, not a path.
    out = L"PathAppendName->" + GetExceptionTextW(e);
    return false;
  }
}

std::wstring GetParentDirectory(const std::wstring& path) {
  if (path.empty()) return {};
  std::wstring p = path;
  StripTrailingSeparator(p);
  // The last backslash is looked for first; '/' is used only when the text has no backslash at
  // all. For "C:\a\b\": stripped to "C:\a\b", cut at 4, giving "C:\a" and then "C:\a\".
  std::size_t cut = p.find_last_of(L'\\');
  if (cut == std::wstring::npos) cut = p.find_last_of(L'/');
  if (cut != std::wstring::npos) p.erase(cut);
  // With no separator nothing was erased, and folder form turns "name" into "name\".
  NormalizeDirPath(p);
  return p;
}

std::wstring GetDirectoryOfPath(const std::wstring& path) {
  std::wstring p = path;
  NormalizeSlashes(p);
  // An existing folder comes back without a separator added ("C:\dir" stays "C:\dir"). Texts of
  // three characters or fewer, such as "C:\", "C:" or "\", are also returned as they are.
  if (IsDirectory(p) || p.size() <= 3) return p;
  auto b = buffer(p);
  // PathRemoveFileSpecW reports false when nothing could be removed, and that case gives an empty
  // result. "C:\dir\file.txt" becomes "C:\dir" and then "C:\dir\".
  if (!platform::PathRemoveFileSpecW(b.data())) return {};
  std::wstring out(b.data());
  NormalizeDirPath(out);
  return out;
}

std::wstring GetFileNameFromPath(const std::wstring& path, bool withoutExtension) {
  auto b = buffer(path);
  // PathStripPathW keeps the last component in place, and PathRemoveExtensionW then cuts from its
  // last dot.
  platform::PathStripPathW(b.data());
  if (withoutExtension) platform::PathRemoveExtensionW(b.data());
  return std::wstring(b.data());
}

std::wstring GetFileExtension(const std::wstring& path) {
  // An existing folder has no extension even when its name holds a dot, as in "C:\v1.2".
  if (path.empty() || IsDirectory(path)) return {};
  // PathFindExtensionW points at the dot or at the terminating zero, so a name without an
  // extension yields an empty text.
  return std::wstring(platform::PathFindExtensionW(path.c_str()));
}

std::wstring ChangeFileExtension(const std::wstring& path, const std::wstring& suffix) {
  std::wstring drive, folder, name, extension, firstFolder, driveAndFolder;
  if (!SplitFullPath(path, drive, folder, name, extension, firstFolder, driveAndFolder)) return {};
  // The old extension is replaced and no dot is added: "C:\a\f.txt" with ".bak" gives
  // "C:\a\f.bak". A relative path comes back absolute.
  return driveAndFolder + name + suffix;
}

bool SplitFullPath(const std::wstring& path, std::wstring& drive, std::wstring& folder, std::wstring& name,
                   std::wstring& extension, std::wstring& firstFolder, std::wstring& driveAndFolder) {
  // Every output is cleared first, so each false return leaves all of them empty.
  drive.clear();
  folder.clear();
  name.clear();
  extension.clear();
  firstFolder.clear();
  driveAndFolder.clear();
  std::wstring full;
  // The result is not used: a null path and a full form that exceeds MAX_PATH both leave full
  // empty, and the next line catches both.
  GetFullPathNormalized(path.c_str(), full);
  if (full.empty()) return false;  // no full form (too long): nothing to split
  // The final separator makes _wsplitpath_s take the whole folder as the folder part, leaving name
  // and extension empty.
  if (IsDirectory(full)) NormalizeDirPath(full);
  wchar_t d[_MAX_DRIVE], f[_MAX_DIR], n[_MAX_FNAME], e[_MAX_EXT];
  // A nonzero result means the split was rejected, for instance because a piece overflowed its
  // fixed buffer.
  if (platform::_wsplitpath_s(full.c_str(), d, _MAX_DRIVE, f, _MAX_DIR, n, _MAX_FNAME, e, _MAX_EXT) != 0) return false;
  drive = d;
  // "C:" becomes "C:\". A network path has no drive, and an empty text stays empty.
  NormalizeDirPath(drive);
  folder = f;
  NormalizeDirPath(folder);
  name = n;
  extension = e;
  if (!folder.empty()) {
    // In a drive path ("C:\...") full[1] is ':', so the folder's leading "\" is dropped:
    // "\Windows\System32\" becomes "Windows\System32\". A text that starts with "\", such as
    // "\\srv\share\f", keeps it, so driveAndFolder rebuilds the original.
    const bool rootedText = (!full.empty() && full[0] == L'\\') || (full.size() > 1 && full[1] == L'\\');
    if (!rootedText)
      while (!folder.empty() && folder[0] == L'\\') folder.erase(0, 1);
    std::vector<std::wstring> pieces;
    SplitString(folder, L"\\", pieces, true);
    for (const auto& piece : pieces)
      if (!piece.empty()) {
        // The first non-empty piece is taken: "Windows" for the example, "srv" for
        // "\\srv\share\f".
        firstFolder = piece;
        break;
      }
  }
  driveAndFolder = drive + folder;
  return true;
}

// ---- Full paths and queries -----------------------------------------------------------------

bool GetFullPath(const wchar_t* path, std::wstring& out) {
  if (!path) return false;
  wchar_t buf[MAX_PATH];
  DWORD n = platform::GetFullPathNameW(path, MAX_PATH, buf, nullptr);
  // On success n counts the characters without the terminator. When the buffer is too small, n is
  // the needed size including the terminator, so n >= MAX_PATH means the result does not fit. out
  // is then emptied while true is still returned.
  out = (n == 0 || n >= static_cast<DWORD>(MAX_PATH)) ? std::wstring() : std::wstring(buf, n);
  return true;
}

bool GetFullPathNormalized(const wchar_t* path, std::wstring& out) {
  if (!GetFullPath(path, out)) return false;
  NormalizeSlashes(out);
  return true;
}

bool IsPathExist(const std::wstring& path) { return platform::PathFileExistsW(path.c_str()) != FALSE; }

bool IsDirectory(const std::wstring& path) { return platform::PathIsDirectoryW(path.c_str()) != FALSE; }

bool IsPlainFile(const std::wstring& path) {
  DWORD a = platform::GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES &&
         !(a & (FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_SYSTEM));
}

bool IsFileReadOnly(const std::wstring& path) {
  DWORD a = platform::GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
}

// ---- Standard folders ---------------------------------------------------------------------

bool GetModulePath(std::wstring& out) {
  wchar_t buf[MAX_PATH];
  DWORD n = platform::GetModuleFileNameW(nullptr, buf, MAX_PATH);
  // GetModuleFileNameW returns MAX_PATH when it cuts the name short, so that value is treated as
  // failure.
  if (n == 0 || n >= static_cast<DWORD>(MAX_PATH)) return false;  // a cut path is no path
  out.assign(buf, n);
  return true;
}

bool GetModuleDir(std::wstring& out) {
  std::wstring p;
  if (!GetModulePath(p)) return false;
  // "C:\app\tool.exe" is cut at its last backslash and ends as "C:\app\".
  std::size_t cut = p.find_last_of(L'\\');
  if (cut == std::wstring::npos) return false;
  p.erase(cut);
  NormalizeDirPath(p);
  out = p;
  return true;
}

std::wstring GetModuleDir() {
  std::wstring out;
  // A failure is ignored here and gives an empty text.
  GetModuleDir(out);
  return out;
}

bool GetSystemDir(std::wstring& out) {
  wchar_t buf[MAX_PATH];
  UINT n = platform::GetSystemDirectoryW(buf, MAX_PATH);
  if (n == 0 || n >= static_cast<UINT>(MAX_PATH)) return false;
  out.assign(buf, n);
  // n is above zero at this point, so out is never empty when back() is read.
  if (out.back() != L'\\') out += L'\\';
  return true;
}

bool GetCurrentDir(std::wstring& out) {
  // The buffer holds 2048 characters rather than MAX_PATH. A result of that size or more has not
  // fit and counts as failure.
  std::vector<wchar_t> buf(2048);
  DWORD n = platform::GetCurrentDirectoryW(2048, buf.data());
  if (n == 0 || n >= 2048) return false;
  out.assign(buf.data(), n);
  if (out.back() != L'\\') out += L'\\';
  return true;
}

std::wstring GetTempDir() {
  wchar_t temp[MAX_PATH], longName[MAX_PATH];
  DWORD n = platform::GetTempPathW(MAX_PATH, temp);
  if (n == 0 || n >= static_cast<DWORD>(MAX_PATH)) return {};
  // GetTempPathW can return short 8.3 names, and GetLongPathNameW expands them. It fails when the
  // folder does not exist, which also gives an empty result.
  DWORD m = platform::GetLongPathNameW(temp, longName, MAX_PATH);
  if (m == 0 || m >= static_cast<DWORD>(MAX_PATH)) return {};
  std::wstring out(longName, m);
  NormalizeDirPath(out);
  return out;
}

std::wstring GetLocalAppDataDir() {
  PIDLIST_ABSOLUTE list = nullptr;
  if (FAILED(platform::SHGetSpecialFolderLocation(nullptr, CSIDL_LOCAL_APPDATA, &list)) || !list) return {};
  wchar_t buf[MAX_PATH];
  const bool ok = platform::SHGetPathFromIDListW(list, buf);
  // The item list is freed before ok is checked, so it is released on both outcomes.
  platform::CoTaskMemFree(list);
  if (!ok) return {};
  std::wstring out(buf);
  NormalizeDirPath(out);
  return out;
}
