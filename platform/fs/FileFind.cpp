/*
 * Serves FindFirstFileW and FindNextFileW from a listing taken once, when the search opens. The
 * pattern is split into a folder and a last-component spec. The folder is walked and read in full,
 * and its names are sorted by case-folded name. For each name the spec matches, a WIN32_FIND_DATAW
 * record is built from the entry's own status, with "." and ".." placed first except at a root.
 * The records are kept in a FindObject registered as a handle; FindNextFileW hands them out in
 * order, so changes made to the folder after FindFirstFileW are not seen.
 */
#include "platform/fs/FileApi.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/fs/FileApiDetail.h"
#include "platform/fs/PathMap.h"

namespace platform {

using namespace fileapi;

namespace {

// The listing is fixed at FindFirstFileW; `next` indexes the record FindNextFileW returns next,
// and it starts at 1 because record 0 goes back at once.
class FindObject : public KernelObject {
 public:
  std::vector<WIN32_FIND_DATAW> entries;
  std::size_t next = 0;
};

// Names longer than MAX_PATH - 1 characters are cut there, and the buffer is always terminated; a
// 300-character name keeps its first 259.
void fillName(wchar_t (&dst)[MAX_PATH], const std::wstring& name) {
  std::size_t n = std::min<std::size_t>(name.size(), MAX_PATH - 1);
  std::copy_n(name.begin(), n, dst);
  dst[n] = 0;
}

// An entry of a listed folder: `lst` is its own status, `loc` its location.
void entryData(const fs::Location& loc, int folder, const std::string& hostName, const std::wstring& name,
               const struct stat& lst, WIN32_FIND_DATAW& d) {
  std::memset(&d, 0, sizeof d);
  d.dwFileAttributes = attributesOf(loc, folder, hostName, lst);
  // The dots get the plain directory attribute, overriding any hidden or system bits attributesOf
  // found.
  if (name == L"." || name == L"..") d.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  // The status is the entry's own, not its target's, so a link reports size 0, as a folder does.
  const bool plainFile = !S_ISDIR(lst.st_mode) && !S_ISLNK(lst.st_mode);
  const std::uint64_t size = plainFile ? static_cast<std::uint64_t>(lst.st_size) : 0;
  d.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  d.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
  d.ftCreationTime = FileTimeFromUnix(lst.st_ctim.tv_sec, lst.st_ctim.tv_nsec);
  d.ftLastAccessTime = FileTimeFromUnix(lst.st_atim.tv_sec, lst.st_atim.tv_nsec);
  d.ftLastWriteTime = FileTimeFromUnix(lst.st_mtim.tv_sec, lst.st_mtim.tv_nsec);
  fillName(d.cFileName, name);
}

}  // namespace

// ---- Listing ------------------------------------------------------------------------------

HANDLE FindFirstFileW(const wchar_t* pattern, WIN32_FIND_DATAW* data) {
  if (!pattern || !*pattern || !data) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const std::wstring raw(pattern);
  std::wstring text = raw;
  std::replace(text.begin(), text.end(), L'/', L'\\');
  std::size_t cut = text.find_last_of(L'\\');
  std::wstring folderText = cut == std::wstring::npos ? L"." : raw.substr(0, cut + 1);
  std::wstring spec = cut == std::wstring::npos ? text : text.substr(cut + 1);
  // "C:*.txt" has no separator: without this the folder would be "." and the spec would hold the
  // drive.
  if (cut == std::wstring::npos && text.size() >= 2 && text[1] == L':') {
    folderText = text.substr(0, 2);
    spec = text.substr(2);
  }
  // A pattern ending in a separator, such as "C:\a\", leaves nothing to match.
  if (spec.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // Wildcards are honoured only in the last component.
  if (fs::HasWildcard(folderText)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  Target t;
  if (!walkTo(folderText.c_str(), fs::kFollowLast, t)) return INVALID_HANDLE_VALUE;
  const int fd = fs::OpenResolved(t.at, O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    SetLastError(errno == ELOOP ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  DIR* dir = ::fdopendir(fd);
  // Until fdopendir succeeds the DIR does not own fd, so the failure path closes it by hand.
  if (!dir) {
    SetLastErrorFromErrno(errno);
    ::close(fd);
    return INVALID_HANDLE_VALUE;
  }
  const fs::Location folderLoc = entryLocation(t.loc, t.at);
  struct Entry {
    std::wstring name;
    std::string hostName;
  };
  std::vector<Entry> children;
  // readdir's own dots are dropped here; they are added ahead of the sorted names, and only below
  // a root.
  while (const dirent* e = ::readdir(dir)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    children.push_back({fs::HostNameToWide(n), n});
  }
  // Names that fold equal are ordered by exact name, so "A" comes before "a" and the order does
  // not depend on readdir.
  std::sort(children.begin(), children.end(), [](const Entry& a, const Entry& b) {
    auto fa = fs::FoldCase(a.name), fb = fs::FoldCase(b.name);
    return fa != fb ? fa < fb : a.name < b.name;
  });
  auto obj = std::make_shared<FindObject>();
  const bool root = folderLoc.names.empty();  // a drive's root (or the host's) lists no dots
  struct stat st {};
  if (!root) {
    // "." takes the folder's own status; ".." is looked up following links.
    if (fs::MatchWildcard(spec, L".") && ::fstat(::dirfd(dir), &st) == 0) {
      obj->entries.emplace_back();
      entryData(folderLoc, ::dirfd(dir), "", L".", st, obj->entries.back());
    }
    if (fs::MatchWildcard(spec, L"..") && ::fstatat(::dirfd(dir), "..", &st, 0) == 0) {
      obj->entries.emplace_back();
      entryData(folderLoc, ::dirfd(dir), "..", L"..", st, obj->entries.back());
    }
  }
  for (const auto& c : children) {
    if (!fs::MatchWildcard(spec, c.name)) continue;
    // An entry whose status fails, for example one removed since readdir, is left out rather than
    // failing the search.
    if (::fstatat(::dirfd(dir), c.hostName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    obj->entries.emplace_back();
    entryData(folderLoc.Child(c.hostName), ::dirfd(dir), c.hostName, c.name, st, obj->entries.back());
  }
  ::closedir(dir);
  if (obj->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *data = obj->entries[0];
  obj->next = 1;
  SetLastError(ERROR_SUCCESS);
  return RegisterHandle(obj);
}

BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) {
  auto obj = LookupHandleAs<FindObject>(find);
  if (!obj || !data) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Past the last record every call fails the same way, because next is not advanced.
  if (obj->next >= obj->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *data = obj->entries[obj->next++];
  return TRUE;
}

BOOL FindClose(HANDLE find) {
  // The type check keeps FindClose from closing a handle that belongs to another kind of object.
  if (!LookupHandleAs<FindObject>(find)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(find);
}

}  // namespace platform
