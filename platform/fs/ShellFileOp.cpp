/*
 * Carries out shell copy, move, rename and delete on whole trees, and folder creation with
 * parents, working on host folders opened as descriptors. SHFileOperationW splits the double-NUL
 * lists and expands each source through expand into Place values, each holding an open parent
 * folder and the entry's host name. Each Place then goes to removeEntry, to a direct renameat, or
 * to transfer, which picks copyEntry or moveEntry. Every step after the walk uses *at calls with
 * no-follow flags relative to an open folder, so a link is examined as a link. The first nonzero
 * result stops everything and is returned unchanged.
 */
#include "platform/fs/ShellFileOp.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/core/Machine.h"
#include "platform/fs/PathMap.h"

namespace platform {

namespace {

namespace sfs = std::filesystem;

// Each item runs to its NUL and the pointer then skips that NUL: for L"a\0bc\0\0" it takes "a"
// (advance 2), then "bc" (advance 3), and stops on the empty item. A null list gives an empty
// vector, and every item returned is non-empty.
std::vector<std::wstring> splitList(const wchar_t* list) {
  std::vector<std::wstring> out;
  if (!list) return out;
  while (*list) {
    std::wstring item(list);
    list += item.size() + 1;
    out.push_back(std::move(item));
  }
  return out;
}

// Drops trailing separators but keeps a root ("C:\", "/").
std::wstring trimSeparators(std::wstring text) {
  // "dir\\\\" becomes "dir", "C:\\\\" stops at "C:\\" (size 3 with a colon) and "/" is kept by the
  // size guard.
  while (text.size() > 1 && (text.back() == L'\\' || text.back() == L'/')) {
    if (text.size() == 3 && text[1] == L':') break;
    text.pop_back();
  }
  return text;
}

// Maps an errno value to the Win32 code this file returns: ENOSPC and EFBIG become
// ERROR_DISK_FULL, ELOOP and EXDEV become ERROR_ACCESS_DENIED, and anything else goes through
// ErrnoToWin32.
int errnoError(int e) {
  if (e == ENOSPC || e == EFBIG) return static_cast<int>(ERROR_DISK_FULL);
  if (e == ELOOP || e == EXDEV) return static_cast<int>(ERROR_ACCESS_DENIED);  // a link where none may be
  return static_cast<int>(ErrnoToWin32(e));
}

// A walked entry: its location, the folder that holds it and its real name.
struct Place {
  fs::Location loc;
  fs::Resolved at;
  std::wstring name;  // the name as a Windows name
};

// Walks a path to its last component; 0 or the failure.
int walkTo(const std::wstring& text, unsigned flags, Place& p) {
  // A Locate failure is mapped by LocateError and a Resolve failure by WalkError. On success p.at
  // holds the open parent folder and the host name, and p.name holds the same name in wide form.
  auto loc = fs::Locate(text);
  if (!loc) return static_cast<int>(fs::LocateError(text));
  p.loc = std::move(*loc);
  if (int e = fs::Resolve(p.loc, flags, p.at)) return static_cast<int>(fs::WalkError(e));
  p.name = fs::HostNameToWide(p.at.name);
  return 0;
}

// An empty name stats the folder itself; otherwise the entry is stated without following a final
// link, so a link reports S_ISLNK. When st is given it is written even on failure, as zeros.
bool present(int folder, const std::string& name, struct stat* st = nullptr) {
  struct stat s {};
  const bool ok = name.empty() ? ::fstat(folder, &s) == 0 : ::fstatat(folder, name.c_str(), &s, AT_SYMLINK_NOFOLLOW) == 0;
  if (st) *st = s;
  return ok;
}
bool present(const Place& p, struct stat* st = nullptr) { return present(p.at.folder.get(), p.at.name, st); }

// A drive's folder, the machine root or the host's root.
bool isProtectedRoot(const Place& p) {
  // An empty name means the walk ended on a folder with no last component, and such a place is
  // always treated as protected.
  if (p.at.name.empty()) return true;
  const sfs::path n = p.at.host.lexically_normal();
  // Compared lexically on normalised host paths: the host filesystem root, the machine root, or
  // any drive A to Z whose DriveFolder is non-empty.
  if (n == n.root_path() || n == Machine::Root().lexically_normal()) return true;
  for (wchar_t l = L'A'; l <= L'Z'; ++l) {
    const sfs::path f = fs::DriveFolder(l);
    if (!f.empty() && f == n) return true;
  }
  return false;
}

std::vector<std::string> entriesOf(int folder) {
  std::vector<std::string> names;
  // Callers pass O_PATH folder descriptors, which readdir cannot use, so "." is reopened readable.
  // After fdopendir succeeds, closedir closes fd; fd is closed by hand only when fdopendir fails.
  // Any failure gives an empty list.
  int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return names;
  }
  while (const dirent* e = ::readdir(dir)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(dir);
  // Sorted bytewise, so recursive copies, moves and removals visit children in a fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

// The first free name "stem (N).ext" in a folder.
std::string freeName(int folder, const std::string& taken, bool isFolder) {
  // For "report.txt" it tries "report (2).txt", then "report (3).txt", and so on. Folders, and
  // names whose only dot is the first character, keep the whole name as stem, so ".profile" gives
  // ".profile (2)". There is no upper bound on n.
  const std::wstring name = fs::HostNameToWide(taken);
  std::wstring stem = name, ext;
  if (!isFolder) {
    std::size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos && dot > 0) {
      stem = name.substr(0, dot);
      ext = name.substr(dot);
    }
  }
  for (int n = 2;; ++n) {
    const std::string candidate =
        fs::EntryName(folder, fs::WideToHostName(stem + L" (" + std::to_wstring(n) + L")" + ext));
    if (!present(folder, candidate)) return candidate;
  }
}

// The tree a copy works on: the folder given as the source and the names below it of the
// folder being copied.
struct Tree {
  // root is the outermost folder being copied. names lists the components from root down to the
  // entry being checked, and is pushed and popped around each level.
  int root = -1;
  std::vector<std::string> names;
};

// Copies one entry (a whole folder tree) without ever following a link. A link is copied only
// when it leads, inside the tree being copied, to an entry of that tree: anything else would
// plant in the copy a link to somewhere else (ERROR_ACCESS_DENIED, nothing made for it).
int copyEntry(int srcDir, const std::string& srcName, int dstDir, const std::string& dstName, Tree* tree) {
  struct stat st {}, dst {};
  if (!present(srcDir, srcName, &st)) return static_cast<int>(ERROR_FILE_NOT_FOUND);
  const bool targetExists = present(dstDir, dstName, &dst);
  if (S_ISLNK(st.st_mode)) {
    // With no tree the link is the top entry of the copy (a source, or the entry a cross-volume
    // move copies), and it is always refused.
    if (!tree) return static_cast<int>(ERROR_ACCESS_DENIED);
    // srcName is pushed only while LinkStaysInTree judges the link from its own position, then
    // popped.
    tree->names.push_back(srcName);
    const bool stays = fs::LinkStaysInTree(tree->root, tree->names);
    tree->names.pop_back();
    if (!stays) return static_cast<int>(ERROR_ACCESS_DENIED);
    if (targetExists) {
      if (S_ISDIR(dst.st_mode)) return DE_FILEDESTISFLD;
      if (::unlinkat(dstDir, dstName.c_str(), 0) != 0) return errnoError(errno);
    }
    // The buffer is one byte longer than st_size, and it is resized to the length readlinkat
    // reports, so no terminator is kept.
    std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
    ssize_t n = ::readlinkat(srcDir, srcName.c_str(), target.data(), target.size());
    if (n < 0) return errnoError(errno);
    target.resize(static_cast<std::size_t>(n));
    if (::symlinkat(target.c_str(), dstDir, dstName.c_str()) != 0) return errnoError(errno);
    return 0;
  }
  if (S_ISDIR(st.st_mode)) {
    if (targetExists && !S_ISDIR(dst.st_mode)) return DE_FLDDESTISFILE;
    // The permission bits are kept, and S_IRWXU is added so that a read-only source folder still
    // gives a copy that can be filled.
    if (!targetExists && ::mkdirat(dstDir, dstName.c_str(), (st.st_mode & 07777) | S_IRWXU) != 0)
      return errnoError(errno);
    fs::UniqueFd from(::openat(srcDir, srcName.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    fs::UniqueFd to(::openat(dstDir, dstName.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!from || !to) return errnoError(errno);
    // At the top level the copied folder becomes the root with an empty name list; nested calls
    // share the caller's tree and add srcName for the duration.
    Tree own{from.get(), {}};
    Tree* t = tree ? tree : &own;
    if (tree) tree->names.push_back(srcName);
    int r = 0;
    for (const auto& c : entriesOf(from.get())) {
      r = copyEntry(from.get(), c, to.get(), fs::EntryName(to.get(), c), t);
      // The first failing child stops the loop, and the entries already copied are left in place.
      if (r) break;
    }
    if (tree) tree->names.pop_back();
    return r;
  }
  if (targetExists) {
    if (S_ISDIR(dst.st_mode)) return DE_FILEDESTISFLD;
    // Checked before the unlink, so a file copied onto itself is never removed.
    if (dst.st_dev == st.st_dev && dst.st_ino == st.st_ino) return DE_SAMEFILE;
    // The newcomer replaces the old entry (read-only files and links included); it is never
    // written through it.
    if (::unlinkat(dstDir, dstName.c_str(), 0) != 0) return errnoError(errno);
  }
  fs::UniqueFd in(::openat(srcDir, srcName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) return errnoError(errno);
  // O_EXCL after the unlink means the data always goes into a newly created entry with mode 0600.
  fs::UniqueFd out(::openat(dstDir, dstName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return errnoError(errno);
  if (int e = fs::CopyOpenFile(in.get(), out.get())) return errnoError(e);
  return 0;
}

// Removes one entry with its whole tree; links are removed, never followed.
int removeEntry(int dir, const std::string& name) {
  struct stat st {};
  // A missing entry counts as removed; this is what lets a delete list hold an item already gone
  // with an earlier folder.
  if (!present(dir, name, &st)) return 0;
  if (S_ISDIR(st.st_mode)) {
    fs::UniqueFd folder(::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return errnoError(errno);
    // Children are removed depth-first, and the first failure stops the removal.
    for (const auto& c : entriesOf(folder.get()))
      if (int r = removeEntry(folder.get(), c)) return r;
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) return errnoError(errno);
    return 0;
  }
  // ENOENT is ignored here as well, for an entry that vanished after the check.
  if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) return errnoError(errno);
  return 0;
}

// A plain move, used when the target is absent or neither side is a folder, tries renameat on the
// same volume; renameat replaces an existing target file. File onto folder and folder onto file
// fail. Folder onto folder merges child by child, recursively.
int moveEntry(int srcDir, const std::string& srcName, int dstDir, const std::string& dstName, bool sameVolume) {
  struct stat st {}, dst {};
  if (!present(srcDir, srcName, &st)) return static_cast<int>(ERROR_FILE_NOT_FOUND);
  const bool targetExists = present(dstDir, dstName, &dst);
  if (!targetExists || (!S_ISDIR(st.st_mode) && !S_ISDIR(dst.st_mode))) {
    if (sameVolume && ::renameat(srcDir, srcName.c_str(), dstDir, dstName.c_str()) == 0) return 0;
    // Only EXDEV falls through to copying. On another volume the rename is not tried at all.
    if (sameVolume && errno != EXDEV) return errnoError(errno);
    int r = copyEntry(srcDir, srcName, dstDir, dstName, nullptr);
    // The source is removed only after the whole copy succeeded. A copy with no tree refuses any
    // link at its top.
    return r ? r : removeEntry(srcDir, srcName);
  }
  if (!S_ISDIR(st.st_mode)) return DE_FILEDESTISFLD;
  if (!S_ISDIR(dst.st_mode)) return DE_FLDDESTISFILE;
  // Folder onto folder: merge the children, then drop the emptied source.
  fs::UniqueFd from(::openat(srcDir, srcName.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  fs::UniqueFd to(::openat(dstDir, dstName.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!from || !to) return errnoError(errno);
  for (const auto& c : entriesOf(from.get()))
    if (int r = moveEntry(from.get(), c, to.get(), fs::EntryName(to.get(), c), sameVolume)) return r;
  // AT_REMOVEDIR fails if any entry is still left in the source.
  if (::unlinkat(srcDir, srcName.c_str(), AT_REMOVEDIR) != 0) return errnoError(errno);
  return 0;
}

// Expands one source text. `wildcard` tells whether its last component was a pattern.
int expand(const std::wstring& text, bool filesOnly, std::vector<Place>& out, bool& wildcard) {
  const std::wstring t = trimSeparators(text);
  const std::size_t cut = t.find_last_of(L"\\/");
  const std::wstring last = cut == std::wstring::npos ? t : t.substr(cut + 1);
  wildcard = fs::HasWildcard(last);
  // A pattern before the last separator, as in "a*\\b", is refused with DE_INVALIDFILES.
  if (cut != std::wstring::npos && fs::HasWildcard(t.substr(0, cut + 1))) return DE_INVALIDFILES;
  if (!wildcard) {
    Place p;
    int r = walkTo(t, 0, p);
    // A missing parent folder is reported the same way as a missing entry.
    if (r == static_cast<int>(ERROR_PATH_NOT_FOUND)) return static_cast<int>(ERROR_FILE_NOT_FOUND);
    if (r) return r;
    if (!present(p)) return static_cast<int>(ERROR_FILE_NOT_FOUND);
    out.push_back(std::move(p));
    return 0;
  }
  Place folder;
  // The folder part, or "." when there is no separator, is walked with kFollowLast, so a link to a
  // folder is listed through.
  if (int r = walkTo(cut == std::wstring::npos ? L"." : t.substr(0, cut + 1), fs::kFollowLast, folder)) return r;
  fs::UniqueFd dir(fs::OpenResolved(folder.at, O_PATH | O_DIRECTORY));
  if (!dir) return static_cast<int>(errno == ELOOP ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
  std::vector<Place> found;
  for (const auto& n : entriesOf(dir.get())) {
    const std::wstring name = fs::HostNameToWide(n);
    if (!fs::MatchWildcard(last, name)) continue;
    struct stat st {};
    if (!present(dir.get(), n, &st)) continue;
    if (filesOnly && S_ISDIR(st.st_mode)) continue;
    Place p;
    // Each match gets a Location built from the folder's drive, base and resolved names plus the
    // entry, and is resolved again. Matches that fail to resolve are skipped without an error.
    p.loc.drive = folder.loc.drive;
    p.loc.base = folder.loc.base;
    p.loc.names = folder.at.names;
    if (!folder.at.name.empty()) p.loc.names.push_back(folder.at.name);
    p.loc.names.push_back(n);
    if (fs::Resolve(p.loc, 0, p.at) != 0) continue;
    p.name = name;
    found.push_back(std::move(p));
  }
  // Sorted by case-folded wide name. With no matches out gets nothing and the result is still 0.
  std::sort(found.begin(), found.end(),
            [](const Place& a, const Place& b) { return fs::FoldCase(a.name) < fs::FoldCase(b.name); });
  for (auto& p : found) out.push_back(std::move(p));
  return 0;
}

bool inside(const sfs::path& child, const sfs::path& folder) {
  // "/x/a/b" against "/x/a" gives "b" (inside) and "/x/c" gives "../c" (outside). Equal paths give
  // ".", which counts as inside. An empty result means no relative path exists.
  auto rel = child.lexically_normal().lexically_relative(folder.lexically_normal());
  return !rel.empty() && *rel.begin() != "..";
}

bool onSameVolume(const Place& a, const Place& b) {
  // Drive letters decide whenever either side has one. Otherwise the device numbers of the two
  // parent folders are compared, and a failed fstat answers false, which sends a move down the
  // copy path.
  if (a.loc.drive || b.loc.drive) return a.loc.drive == b.loc.drive;
  struct stat sa {}, sb {};
  return ::fstat(a.at.folder.get(), &sa) == 0 && ::fstat(b.at.folder.get(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

// Copies or moves one source to `name` in the open folder `dstDir` (whose place is `dest`).
int transfer(UINT func, const Place& src, const Place& dest, int dstDir, std::string name, bool renameOnCollision) {
  struct stat st {}, dst {};
  if (!present(src, &st)) return static_cast<int>(ERROR_FILE_NOT_FOUND);
  if (func == FO_MOVE && isProtectedRoot(src)) return DE_ROOTDIR;
  const bool isFolder = S_ISDIR(st.st_mode);
  // same means the destination name already is the source's inode.
  const bool same = present(dstDir, name, &dst) && dst.st_dev == st.st_dev && dst.st_ino == st.st_ino;
  // The subtree test runs on host paths, so a folder copied or moved into itself or below itself
  // is refused before anything is made.
  if (isFolder && !same && inside(dest.at.host / name, src.at.host)) return DE_DESTSUBTREE;
  if (same) {
    // Only a copy with FOF_RENAMEONCOLLISION may land on itself, under a free name; a move onto
    // itself always gives DE_SAMEFILE.
    if (!renameOnCollision || func != FO_COPY) return DE_SAMEFILE;
    name = freeName(dstDir, name, isFolder);
  } else if (renameOnCollision && present(dstDir, name)) {
    name = freeName(dstDir, name, isFolder);
  }
  const int srcDir = src.at.folder.get();
  return func == FO_COPY ? copyEntry(srcDir, src.at.name, dstDir, name, nullptr)
                         : moveEntry(srcDir, src.at.name, dstDir, name, onSameVolume(src, dest));
}

}  // namespace

int SHFileOperationW(SHFILEOPSTRUCTW* op) {
  if (!op) return static_cast<int>(ERROR_INVALID_PARAMETER);
  // It is cleared at the start of every call and never set true.
  op->fAnyOperationsAborted = FALSE;
  const std::vector<std::wstring> sources = splitList(op->pFrom);
  if (sources.empty()) return DE_ROOTDIR;
  for (const auto& s : sources)
    if (trimSeparators(s).empty()) return DE_ROOTDIR;
  const bool filesOnly = op->fFlags & FOF_FILESONLY;

  // Every source is expanded and checked for protected roots before anything is removed, so a bad
  // source anywhere in the list leaves everything untouched. A pattern with no matches adds
  // nothing and is not an error.
  if (op->wFunc == FO_DELETE) {
    // Check every source before deleting anything.
    std::vector<Place> all;
    for (const auto& s : sources) {
      bool wildcard = false;
      std::vector<Place> items;
      int r = expand(s, filesOnly, items, wildcard);
      if (r) return r;
      if (!wildcard && items.empty()) return static_cast<int>(ERROR_FILE_NOT_FOUND);
      for (const auto& i : items)
        if (isProtectedRoot(i)) return DE_ROOTDIR;
      for (auto& i : items) all.push_back(std::move(i));
    }
    for (const auto& i : all) {
      int r = removeEntry(i.at.folder.get(), i.at.name);  // gone with an earlier folder of the list: nothing to do
      if (r) return r;
    }
    return 0;
  }

  if (op->wFunc != FO_COPY && op->wFunc != FO_MOVE && op->wFunc != FO_RENAME)
    return static_cast<int>(ERROR_INVALID_PARAMETER);
  const std::vector<std::wstring> dests = splitList(op->pTo);
  if (dests.empty()) return static_cast<int>(ERROR_INVALID_PARAMETER);
  const bool multiDest = op->fFlags & FOF_MULTIDESTFILES;
  // FOF_MULTIDESTFILES needs at least one destination per source, and extra destinations are
  // ignored.
  if (multiDest && dests.size() < sources.size()) return static_cast<int>(ERROR_INVALID_PARAMETER);
  const bool renameOnCollision = op->fFlags & FOF_RENAMEONCOLLISION;

  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::wstring destText = trimSeparators(multiDest ? dests[i] : dests[0]);
    bool wildcard = false;
    std::vector<Place> items;
    int r = expand(sources[i], filesOnly, items, wildcard);
    if (r) return r;
    // This also covers a pattern with no matches, unlike delete.
    if (items.empty()) return static_cast<int>(ERROR_FILE_NOT_FOUND);

    if (op->wFunc == FO_RENAME) {
      // Rename takes one non-pattern source and uses renameat directly, with no copy fallback. The
      // destination must have a last component and must not exist.
      if (wildcard || items.size() != 1) return DE_INVALIDFILES;
      if (isProtectedRoot(items[0])) return DE_ROOTDIR;
      Place dest;
      if ((r = walkTo(destText, 0, dest))) return r;
      if (dest.at.name.empty() || present(dest)) return static_cast<int>(ERROR_ALREADY_EXISTS);
      if (::renameat(items[0].at.folder.get(), items[0].at.name.c_str(), dest.at.folder.get(), dest.at.name.c_str()) != 0)
        return errnoError(errno);
      continue;
    }

    // The destination's folders are made as needed (never a drive's own folder).
    Place dest;
    // kCreateFolders makes the destination's missing parents.
    if ((r = walkTo(destText, fs::kCreateFolders, dest))) return r;
    struct stat dst {};
    bool destIsFolder = present(dest, &dst) && S_ISDIR(dst.st_mode);
    // dst still holds the stat from the line above. When following the link does not reach a
    // folder, the link itself stays the destination, and a transferred file replaces it.
    if (present(dest) && S_ISLNK(dst.st_mode)) {
      // A link to a folder of the same drive stands for that folder.
      Place through;
      if (walkTo(destText, fs::kFollowLast, through) == 0 && present(through, &dst) && S_ISDIR(dst.st_mode)) {
        dest = std::move(through);
        destIsFolder = true;
      }
    }
    // With pFrom "a.txt\0b.txt\0\0" and pTo "out", both go into "out", which is created with mode
    // 0777 when missing.
    const bool intoFolder = wildcard || (sources.size() > 1 && !multiDest) || destIsFolder;
    fs::UniqueFd dstDir;
    if (intoFolder) {
      if (present(dest) && !destIsFolder) return DE_FLDDESTISFILE;
      if (!present(dest) && ::mkdirat(dest.at.folder.get(), dest.at.name.c_str(), 0777) != 0) return errnoError(errno);
      dstDir.reset(fs::OpenResolved(dest.at, O_PATH | O_DIRECTORY));
      if (!dstDir) return errnoError(errno);
    } else {
      // For a single renamed source the open folder is a duplicate of the destination's parent,
      // and dest.at.name is the new name.
      dstDir.reset(::fcntl(dest.at.folder.get(), F_DUPFD_CLOEXEC, 0));
      if (!dstDir) return errnoError(errno);
    }
    for (const auto& item : items) {
      const std::string name =
          intoFolder ? fs::EntryName(dstDir.get(), item.at.name) : dest.at.name;
      Place into;
      into.loc = dest.loc;
      // The host path is the destination folder, or the parent of the new name, so transfer tests
      // the subtree on host / name. The duplicated folder descriptor is what onSameVolume stats.
      into.at.host = intoFolder ? dest.at.host : dest.at.host.parent_path();
      into.at.folder.reset(::fcntl(dstDir.get(), F_DUPFD_CLOEXEC, 0));
      r = transfer(op->wFunc, item, into, dstDir.get(), name, renameOnCollision);
      if (r) return r;
    }
  }
  return 0;
}

int SHCreateDirectoryExW(HWND, const wchar_t* path, SECURITY_ATTRIBUTES*) {
  if (!path || !*path) return static_cast<int>(ERROR_BAD_PATHNAME);
  std::wstring t(path);
  std::wstring hostText = t;
  const fs::WindowsPathParts parts = fs::ParseWindowsPath(t);
  // Only a text TakeHostPathText accepts (tested on a copy), a drive-absolute path or a UNC path
  // is taken; anything else is ERROR_BAD_PATHNAME.
  if (!fs::TakeHostPathText(hostText) && parts.kind != fs::PathKind::DriveAbsolute && parts.kind != fs::PathKind::Unc)
    return static_cast<int>(ERROR_BAD_PATHNAME);
  Place p;
  int r = walkTo(t, 0, p);
  if (r == 0 && present(p)) {
    Place through;
    struct stat st {};
    // An existing entry is a folder, directly or through a final link, only when following it
    // reaches a folder; anything else holding the name is ERROR_FILE_EXISTS.
    if (walkTo(t, fs::kFollowLast, through) == 0 && present(through, &st) && S_ISDIR(st.st_mode))
      return static_cast<int>(ERROR_ALREADY_EXISTS);
    return static_cast<int>(ERROR_FILE_EXISTS);
  }
  // Only a missing parent lets creation go on.
  if (r && r != static_cast<int>(ERROR_PATH_NOT_FOUND)) return r;
  // Every missing folder is made; a drive's own folder never is.
  if ((r = walkTo(t, fs::kCreateFolders, p))) return r;
  // An empty name, a drive's own folder, needs nothing made. EEXIST from a concurrent creation
  // still counts as success.
  if (!p.at.name.empty() && ::mkdirat(p.at.folder.get(), p.at.name.c_str(), 0777) != 0 && errno != EEXIST)
    return errno == ENOTDIR ? static_cast<int>(ERROR_PATH_NOT_FOUND) : errnoError(errno);
  return 0;
}

}  // namespace platform
